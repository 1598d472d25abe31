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
