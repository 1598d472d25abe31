// Built-in functions.
#include "py/objfun.h"
#include "py/runtime.h"

static qn_obj_t builtin_next(size_t n_args, const qn_obj_t *args) {
    qn_obj_t ret = qn_iternext_allow_raise(args[0]);
    if (ret != QN_OBJ_STOP_ITERATION) {
        return ret;
    }
    if (n_args > 1) {
        return args[1];
    }
    qn_raise_StopIteration(QN_STATE_THREAD(stop_iteration_arg));
}
QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(qn_builtin_next_obj, 1, 2, builtin_next);

static const qn_rom_map_elem_t qn_module_builtins_globals_table[] = {
    {QN_ROM_QSTR(QN_QSTR___name__), QN_ROM_QSTR(QN_QSTR_builtins)},
    {QN_ROM_QSTR(QN_QSTR_next), QN_ROM_PTR(&qn_builtin_next_obj)},
};
QN_DEFINE_CONST_DICT(qn_module_builtins_globals, qn_module_builtins_globals_table);
