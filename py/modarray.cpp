// The array module.
#include "py/objarray.h"
#include "py/objmodule.h"

// Publishes the built-in array type under the name array in a constant module object, whose
// globals dictionary wraps this read-only table.
static const qn_rom_map_elem_t array_module_globals_table[] = {
    {QN_ROM_QSTR(QN_QSTR___name__), QN_ROM_QSTR(QN_QSTR_array)},
    {QN_ROM_QSTR(QN_QSTR_array), QN_ROM_PTR(&qn_type_array)},
};
static QN_DEFINE_CONST_DICT(array_module_globals, array_module_globals_table);

const qn_obj_module_t qn_module_array = {{&qn_type_module}, (qn_obj_dict_t *)&array_module_globals};
