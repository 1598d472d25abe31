// The quillon and __future__ modules.
#include "py/objmodule.h"
#include "py/runtime.h"

// const(x) is x; the parser folds it in constant definitions itself.
static QN_DEFINE_CONST_FUN_OBJ_1(quillon_const_obj, qn_identity);

// A call to const that is still executed at run time finds an ordinary function here, whose body
// is the runtime's identity function.
static const qn_rom_map_elem_t quillon_module_globals_table[] = {
    {QN_ROM_QSTR(QN_QSTR___name__), QN_ROM_QSTR(QN_QSTR_quillon)},
    {QN_ROM_QSTR(QN_QSTR_const), QN_ROM_PTR(&quillon_const_obj)},
};
static QN_DEFINE_CONST_DICT(quillon_module_globals, quillon_module_globals_table);

const qn_obj_module_t qn_module_quillon = {{&qn_type_module}, (qn_obj_dict_t *)&quillon_module_globals};

// Gives an import of annotations from __future__ a name to bind. The value is plain True, and the
// entry by itself switches nothing on.
static const qn_rom_map_elem_t future_module_globals_table[] = {
    {QN_ROM_QSTR(QN_QSTR___name__), QN_ROM_QSTR(QN_QSTR___future__)},
    {QN_ROM_QSTR(QN_QSTR_annotations), QN_ROM_TRUE},
};
static QN_DEFINE_CONST_DICT(future_module_globals, future_module_globals_table);

const qn_obj_module_t qn_module___future__ = {{&qn_type_module}, (qn_obj_dict_t *)&future_module_globals};
