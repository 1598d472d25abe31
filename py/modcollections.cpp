// The collections module: named tuples, ordered dictionaries and bounded deques.
#include "py/objdeque.h"
#include "py/objmodule.h"
#include "py/objnamedtuple.h"
#include "py/runtime.h"

// Builds the constant module object for collections: the table ties each Python name to a type or
// function object defined elsewhere, the dictionary wraps the table, and the module object points
// at the dictionary.
static const qn_rom_map_elem_t collections_module_globals_table[] = {
    {QN_ROM_QSTR(QN_QSTR___name__), QN_ROM_QSTR(QN_QSTR_collections)},
    {QN_ROM_QSTR(QN_QSTR_namedtuple), QN_ROM_PTR(&qn_namedtuple_obj)},
    {QN_ROM_QSTR(QN_QSTR_OrderedDict), QN_ROM_PTR(&qn_type_ordereddict)},
    {QN_ROM_QSTR(QN_QSTR_deque), QN_ROM_PTR(&qn_type_deque)},
};
static QN_DEFINE_CONST_DICT(collections_module_globals, collections_module_globals_table);

const qn_obj_module_t qn_module_collections = {{&qn_type_module}, (qn_obj_dict_t *)&collections_module_globals};
