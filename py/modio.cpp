// The io module: the in-memory streams.
#include "py/objmodule.h"
#include "py/objstringio.h"

// Constant tables let scripts reach the two stream types by name, with nothing built at run time.
static const qn_rom_map_elem_t io_module_globals_table[] = {
    {QN_ROM_QSTR(QN_QSTR___name__), QN_ROM_QSTR(QN_QSTR_io)},
    {QN_ROM_QSTR(QN_QSTR_StringIO), QN_ROM_PTR(&qn_type_stringio)},
    {QN_ROM_QSTR(QN_QSTR_BytesIO), QN_ROM_PTR(&qn_type_bytesio)},
};
static QN_DEFINE_CONST_DICT(io_module_globals, io_module_globals_table);

// The cast drops const, but the map stays marked fixed: plain lookups only.
const qn_obj_module_t qn_module_io = {{&qn_type_module}, (qn_obj_dict_t *)&io_module_globals};
