// Argument checking of built-in functions: count checks, the keyword-aware argument parser and
// the validators with the system's standard messages.
#pragma once

#include "py/map.h"
#include "py/obj.h"

// Kinds (bits 7..0 of the flags) and flags of an argument description.
#define QN_ARG_KIND_MASK (0x00ff)
#define QN_ARG_KIND_BOOL (0x0001) // stored as a bool
#define QN_ARG_KIND_INT (0x0002)  // converted with qn_obj_get_int
#define QN_ARG_OBJ (0x0003)       // the object itself
#define QN_ARG_FLAG_REQUIRED (0x0100)
#define QN_ARG_FLAG_KW_ONLY (0x0200)

// One parsed argument, or a default.
union qn_arg_val_t {
    bool u_bool;
    qn_int_t u_int;
    qn_obj_t u_obj;
    qn_rom_obj_t u_rom_obj;
};

// One accepted argument, in the order of the parser's table.
struct qn_arg_t {
    uint16_t qst;
    uint16_t flags;
    qn_arg_val_t defval;
};

// sig: QN_OBJ_FUN_MAKE_SIG(min, max, takes_kw).
void qn_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig);
// Fills out[0 .. n_allowed - 1] from the positional values and the keyword map (may be null).
void qn_arg_parse_all(size_t n_pos, const qn_obj_t *pos, qn_map_t *kws, size_t n_allowed, const qn_arg_t *allowed,
    qn_arg_val_t *out);
// The same with the n_kw key/value pairs that follow the positional values in args.
void qn_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const qn_obj_t *args, size_t n_allowed,
    const qn_arg_t *allowed, qn_arg_val_t *out);

// Validators: each returns the checked value or raises.
qn_int_t qn_arg_validate_int(qn_int_t i, qn_int_t required_i, qstr arg_name);
qn_int_t qn_arg_validate_int_min(qn_int_t i, qn_int_t min, qstr arg_name);
qn_int_t qn_arg_validate_int_range(qn_int_t i, qn_int_t min, qn_int_t max, qstr arg_name);
qn_int_t qn_arg_validate_length(qn_int_t length, qn_int_t required_length, qstr arg_name);
qn_int_t qn_arg_validate_length_min(qn_int_t length, qn_int_t min, qstr arg_name);
qn_int_t qn_arg_validate_length_max(qn_int_t length, qn_int_t max, qstr arg_name);
qn_int_t qn_arg_validate_length_range(qn_int_t length, qn_int_t min, qn_int_t max, qstr arg_name);
qn_int_t qn_arg_validate_index_range(qn_int_t index, qn_int_t min, qn_int_t max, qstr arg_name);
// The object's type must be exactly type.
qn_obj_t qn_arg_validate_type(qn_obj_t obj, const qn_obj_type_t *type, qstr arg_name);
// Interned strings and exact str objects pass.
qn_obj_t qn_arg_validate_type_string(qn_obj_t obj, qstr arg_name);
QN_NORETURN void qn_arg_error_invalid(qstr arg_name);
QN_NORETURN void qn_arg_error_unimpl_kw(void);
