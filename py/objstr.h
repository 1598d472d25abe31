// str and bytes: the shared record, constructors, accessors and the shared method set.
#pragma once

#include "py/map.h"
#include "py/obj.h"

struct qn_obj_str_t {
    qn_obj_base_t base;
    size_t hash; // qstr hash of the data; 0 = not computed yet
    size_t len;  // bytes, not characters
    const uint8_t *data; // followed by a zero byte; never changed
};

// The element code of bytearray buffers: an object exporting it counts as bytes-like.
#define QN_BYTEARRAY_TYPECODE (1)

// ---- Construction ---------------------------------------------------------------------------
// A str from outside bytes: UTF-8 checked, the interned string when the text is interned.
qn_obj_t qn_obj_new_str(const char *data, size_t len);
// Always a new record with a copy of the data (no check, no interning).
qn_obj_t qn_obj_new_str_copy(const qn_obj_type_t *type, const uint8_t *data, size_t len);
qn_obj_t qn_obj_new_str_via_qstr(const char *data, size_t len); // always interns
// Take over the buffer of vstr (which is left empty).
qn_obj_t qn_obj_new_str_from_vstr(vstr_t *vstr);
qn_obj_t qn_obj_new_str_from_utf8_vstr(vstr_t *vstr); // text known to be valid UTF-8
qn_obj_t qn_obj_new_bytes(const uint8_t *data, size_t len);
qn_obj_t qn_obj_new_bytes_from_vstr(vstr_t *vstr);
qn_obj_t qn_obj_new_bytes_of_zeros(size_t len);
// str, bytes or a bytes-like type such as bytearray.
qn_obj_t qn_obj_new_str_of_type(const qn_obj_type_t *type, const uint8_t *data, size_t len);
qn_obj_t qn_obj_new_str_type_from_vstr(const qn_obj_type_t *type, vstr_t *vstr);
// As the two above, for text known to be valid UTF-8 (whole characters of a str, ASCII, ...).
qn_obj_t qn_obj_new_str_type_valid(const qn_obj_type_t *type, const uint8_t *data, size_t len);
qn_obj_t qn_obj_new_str_type_from_valid_vstr(const qn_obj_type_t *type, vstr_t *vstr);
// A result of known length: qn_str_data_alloc gives room for len bytes (never scanned by the
// collector), the caller fills them, and qn_obj_new_str_type_from_data takes the block over.
uint8_t *qn_str_data_alloc(size_t len);
qn_obj_t qn_obj_new_str_type_from_data(const qn_obj_type_t *type, uint8_t *data, size_t len);

// ---- Access ---------------------------------------------------------------------------------
bool qn_obj_str_equal(qn_obj_t s1, qn_obj_t s2);
qn_uint_t qn_obj_str_get_hash(qn_obj_t self_in);
size_t qn_obj_str_get_len(qn_obj_t self_in);
qstr qn_obj_str_get_qstr(qn_obj_t self_in);
const char *qn_obj_str_get_str(qn_obj_t self_in);
const char *qn_obj_str_get_data(qn_obj_t self_in, size_t *len);
// The bytes of a str, a bytes or any object with a readable buffer (a bytearray receiver).
const uint8_t *qn_obj_str_or_buffer_get_data(qn_obj_t self_in, size_t *len);
// bytes, or an object whose buffer is a bytearray's: the two count as one type.
bool qn_obj_is_bytes_or_bytearray(qn_obj_t o);
// TypeError "can't convert '%q' object to %q implicitly" for a text argument of the wrong kind.
QN_NORETURN void qn_str_bad_implicit_conversion(qn_obj_t arg);

// ---- Operations -----------------------------------------------------------------------------
qn_obj_t qn_obj_str_binary_op(qn_binary_op_t op, qn_obj_t lhs_in, qn_obj_t rhs_in);
void qn_str_print_quoted(const qn_print_t *print, const uint8_t *str_data, size_t str_len, bool is_bytes);
void qn_str_print_json(const qn_print_t *print, const uint8_t *str_data, size_t str_len);
// str.format: args[0] is the format, the result has its type; kwargs may be null.
qn_obj_t qn_obj_str_format(size_t n_args, const qn_obj_t *args, qn_map_t *kwargs);
// fmt % values.
qn_obj_t qn_str_modulo_format(qn_obj_t fmt, qn_obj_t values);
// Position of needle in haystack, scanning from the front (direction 1) or the back (-1); null if
// absent. An empty needle matches at the first position scanned.
const uint8_t *find_subbytes(const uint8_t *haystack, size_t hlen, const uint8_t *needle, size_t nlen, int direction);
// Hex dump of the buffer of args[0], with the separator args[1] if n_args is 2.
qn_obj_t qn_obj_bytes_hex(size_t n_args, const qn_obj_t *args, const qn_obj_type_t *result_type);
// Where index (a slice bound when is_slice: clamped, None excluded) points in a text of the type:
// characters of a str, bytes otherwise.
const uint8_t *qn_str_locate(const qn_obj_type_t *type, const uint8_t *data, size_t len, qn_obj_t index, bool is_slice);

// ---- Methods --------------------------------------------------------------------------------
extern const qn_obj_fun_builtin_var_t qn_str_find_obj, qn_str_rfind_obj, qn_str_index_obj, qn_str_rindex_obj;
extern const qn_obj_fun_builtin_fixed_t qn_str_join_obj;
extern const qn_obj_fun_builtin_var_t qn_str_split_obj, qn_str_splitlines_obj, qn_str_rsplit_obj;
extern const qn_obj_fun_builtin_var_t qn_str_startswith_obj, qn_str_endswith_obj;
extern const qn_obj_fun_builtin_var_t qn_str_strip_obj, qn_str_lstrip_obj, qn_str_rstrip_obj;
extern const qn_obj_fun_builtin_var_t qn_str_format_obj, qn_str_replace_obj, qn_str_count_obj;
extern const qn_obj_fun_builtin_fixed_t qn_str_partition_obj, qn_str_rpartition_obj, qn_str_center_obj;
extern const qn_obj_fun_builtin_fixed_t qn_str_lower_obj, qn_str_upper_obj, qn_str_isspace_obj, qn_str_isalpha_obj;
extern const qn_obj_fun_builtin_fixed_t qn_str_isdigit_obj, qn_str_isupper_obj, qn_str_islower_obj;
extern const qn_obj_fun_builtin_var_t qn_str_encode_obj, qn_bytes_decode_obj, qn_bytes_hex_obj;
extern const qn_rom_obj_static_class_method_t qn_bytes_fromhex_obj;

// The methods common to str, bytes and bytearray, as member table entries in table order.
#define QN_STR_COMMON_METHODS                                                   \
    {QN_ROM_QSTR(QN_QSTR_find), QN_ROM_PTR(&qn_str_find_obj)},                  \
    {QN_ROM_QSTR(QN_QSTR_rfind), QN_ROM_PTR(&qn_str_rfind_obj)},                \
    {QN_ROM_QSTR(QN_QSTR_index), QN_ROM_PTR(&qn_str_index_obj)},                \
    {QN_ROM_QSTR(QN_QSTR_rindex), QN_ROM_PTR(&qn_str_rindex_obj)},              \
    {QN_ROM_QSTR(QN_QSTR_join), QN_ROM_PTR(&qn_str_join_obj)},                  \
    {QN_ROM_QSTR(QN_QSTR_split), QN_ROM_PTR(&qn_str_split_obj)},                \
    {QN_ROM_QSTR(QN_QSTR_splitlines), QN_ROM_PTR(&qn_str_splitlines_obj)},      \
    {QN_ROM_QSTR(QN_QSTR_rsplit), QN_ROM_PTR(&qn_str_rsplit_obj)},              \
    {QN_ROM_QSTR(QN_QSTR_startswith), QN_ROM_PTR(&qn_str_startswith_obj)},      \
    {QN_ROM_QSTR(QN_QSTR_endswith), QN_ROM_PTR(&qn_str_endswith_obj)},          \
    {QN_ROM_QSTR(QN_QSTR_strip), QN_ROM_PTR(&qn_str_strip_obj)},                \
    {QN_ROM_QSTR(QN_QSTR_lstrip), QN_ROM_PTR(&qn_str_lstrip_obj)},              \
    {QN_ROM_QSTR(QN_QSTR_rstrip), QN_ROM_PTR(&qn_str_rstrip_obj)},              \
    {QN_ROM_QSTR(QN_QSTR_format), QN_ROM_PTR(&qn_str_format_obj)},              \
    {QN_ROM_QSTR(QN_QSTR_replace), QN_ROM_PTR(&qn_str_replace_obj)},            \
    {QN_ROM_QSTR(QN_QSTR_count), QN_ROM_PTR(&qn_str_count_obj)},                \
    {QN_ROM_QSTR(QN_QSTR_partition), QN_ROM_PTR(&qn_str_partition_obj)},        \
    {QN_ROM_QSTR(QN_QSTR_rpartition), QN_ROM_PTR(&qn_str_rpartition_obj)},      \
    {QN_ROM_QSTR(QN_QSTR_center), QN_ROM_PTR(&qn_str_center_obj)},              \
    {QN_ROM_QSTR(QN_QSTR_lower), QN_ROM_PTR(&qn_str_lower_obj)},                \
    {QN_ROM_QSTR(QN_QSTR_upper), QN_ROM_PTR(&qn_str_upper_obj)},                \
    {QN_ROM_QSTR(QN_QSTR_isspace), QN_ROM_PTR(&qn_str_isspace_obj)},            \
    {QN_ROM_QSTR(QN_QSTR_isalpha), QN_ROM_PTR(&qn_str_isalpha_obj)},            \
    {QN_ROM_QSTR(QN_QSTR_isdigit), QN_ROM_PTR(&qn_str_isdigit_obj)},            \
    {QN_ROM_QSTR(QN_QSTR_isupper), QN_ROM_PTR(&qn_str_isupper_obj)},            \
    {QN_ROM_QSTR(QN_QSTR_islower), QN_ROM_PTR(&qn_str_islower_obj)}

// The bytes methods in table order; bytearray lists them after its own append and extend.
#define QN_BYTES_METHODS                                                        \
    {QN_ROM_QSTR(QN_QSTR_hex), QN_ROM_PTR(&qn_bytes_hex_obj)},                  \
    {QN_ROM_QSTR(QN_QSTR_fromhex), QN_ROM_PTR(&qn_bytes_fromhex_obj)},          \
    {QN_ROM_QSTR(QN_QSTR_decode), QN_ROM_PTR(&qn_bytes_decode_obj)},            \
    QN_STR_COMMON_METHODS

// Text and length of an interned or heap str/bytes, without type checks.
#define GET_STR_DATA_LEN(str_obj_in, str_data, str_len)                                \
    const uint8_t *str_data;                                                           \
    size_t str_len;                                                                    \
    if (qn_obj_is_qstr(str_obj_in)) {                                                  \
        str_data = qstr_data(QN_OBJ_QSTR_VALUE(str_obj_in), &str_len);                 \
    } else {                                                                           \
        str_len = ((const qn_obj_str_t *)QN_OBJ_TO_PTR(str_obj_in))->len;              \
        str_data = ((const qn_obj_str_t *)QN_OBJ_TO_PTR(str_obj_in))->data;            \
    }
