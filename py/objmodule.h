// Module objects, the built-in module tables and the import of built-in modules.
#pragma once

#include "py/map.h"
#include "py/obj.h"
#include "py/objstr.h"
#include "py/qnprint.h"

// The firmware's identity, as sys and help() show it.
#define QUILLON_FIRMWARE_VERSION "10.3.0-alpha.4"
#define QUILLON_BUILD_DATE "2026-07-23"
#define QUILLON_MACHINE "APARD32690 with max32690"

extern const qn_obj_type_t qn_type_module;

// The built-in modules.
extern const qn_obj_module_t qn_module_builtins;
extern const qn_obj_module_t qn_module_sys;
extern const qn_obj_module_t qn_module_gc;
extern const qn_obj_module_t qn_module_errno;
extern const qn_obj_module_t qn_module_array;
extern const qn_obj_module_t qn_module_struct;
extern const qn_obj_module_t qn_module_io;
extern const qn_obj_module_t qn_module_json;
extern const qn_obj_module_t qn_module_math;
extern const qn_obj_module_t qn_module_random;
extern const qn_obj_module_t qn_module_time;
extern const qn_obj_module_t qn_module_traceback;
extern const qn_obj_module_t qn_module_collections;
extern const qn_obj_module_t qn_module_quillon;
extern const qn_obj_module_t qn_module___future__;
extern const qn_obj_module_t qn_module___main__;

// Name -> module. A fixed module always wins over a file of the same name; a file on sys.path
// shadows an extensible one.
extern const qn_map_t qn_builtin_module_table;
extern const qn_map_t qn_builtin_extensible_module_table;

// The module registered in sys.modules under name, or a new empty one, registered.
qn_obj_t qn_obj_new_module(qstr module_name);
// The built-in module of that name (after running its __init__), or QN_OBJ_NULL.
qn_obj_t qn_module_get_builtin(qstr module_name, bool extensible);
// Attributes kept outside a fixed module table: keys is a zero-terminated list of names and
// values the slots that hold them. A load sets dest[0]; a store or delete (dest[0] ==
// QN_OBJ_SENTINEL) writes dest[1] into the slot and sets dest[0] to QN_OBJ_NULL. Unknown
// names leave dest untouched.
void qn_module_generic_attr(qstr attr, qn_obj_t *dest, const uint16_t *keys, qn_obj_t *values);
// sys.argv and the mutable sys.path, which live in the interpreter state.
void qn_module_sys_state_attr(qstr attr, qn_obj_t *dest);
// A print sink writing to stream: through its stream write operation, else through its write
// method called with str pieces; OSError "stream operation not supported" when it has neither.
void qn_sys_stream_get_print(qn_obj_t stream, qn_print_t *print);
// print(..., flush=True): the stream's flush request, else the object's flush method if any.
void qn_sys_stream_flush(qn_obj_t stream);

// The built-in __import__(name, globals, locals, fromlist, level).
qn_obj_t qn_builtin___import___default(size_t n_args, const qn_obj_t *args);
extern const qn_obj_fun_builtin_var_t qn_builtin___import___obj;

// A str object in flash; its hash is computed by the compiler.
constexpr size_t qn_rom_str_hash(const char *text, size_t len) {
    uint32_t hash = 5381;
    for (size_t i = 0; i < len; ++i) {
        hash = (hash * 33) ^ (uint8_t)text[i];
    }
    return (hash & 0xff) == 0 ? 1 : (hash & 0xff);
}
#define QN_DEFINE_ROM_STR_OBJ(obj_name, text) \
    const qn_obj_str_t obj_name = {           \
        {&qn_type_str}, qn_rom_str_hash(text, sizeof(text) - 1), sizeof(text) - 1, (const uint8_t *)(text)}
