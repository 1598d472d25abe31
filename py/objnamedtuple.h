// Tuples with field names: named tuple types made at run time and built-in attribute tuples.
#pragma once

#include "py/objtuple.h"

// A named tuple type is a type record with room for every slot (QN_OBJ_TYPE_FULL_SIZE bytes)
// followed by this table; its instances are tuple records of that type.
struct qn_obj_namedtuple_fields_t {
    size_t n_fields;
    qstr fields[];
};

// collections.namedtuple(name, fields): fields is a str of whitespace-separated names or a list
// or tuple of str. The collections module binds it to the name `namedtuple`.
extern const qn_obj_fun_builtin_fixed_t qn_namedtuple_obj;

// Attribute tuples: the item array is followed by one word, the address of a table of one qstr
// per item (for example the fields of sys.implementation).
extern const qn_obj_type_t qn_type_attrtuple;

// fields must outlive the tuple (normally a table in flash).
qn_obj_t qn_obj_new_attrtuple(const qstr *fields, size_t n, const qn_obj_t *items);

// An attribute tuple constant in flash.
#define QN_DEFINE_ATTRTUPLE(name, fields, n, ...)                                    \
    const struct {                                                                   \
        qn_obj_base_t base;                                                          \
        size_t len;                                                                  \
        qn_rom_obj_t items[n];                                                       \
        const qstr *field_names;                                                     \
    } name = {{&qn_type_attrtuple}, n, {__VA_ARGS__}, fields}
