// The shared record of str and bytes.
#pragma once

#include "py/obj.h"

struct qn_obj_str_t {
    qn_obj_base_t base;
    size_t hash; // qstr hash of the data; 0 = not computed yet
    size_t len;  // bytes, not characters
    const uint8_t *data;
};

qn_obj_t qn_obj_new_str(const char *data, size_t len);           // interns short texts
qn_obj_t qn_obj_new_str_copy(const qn_obj_type_t *type, const uint8_t *data, size_t len);
qn_obj_t qn_obj_new_str_from_vstr(vstr_t *vstr);
qn_obj_t qn_obj_new_bytes(const uint8_t *data, size_t len);
qn_obj_t qn_obj_new_bytes_from_vstr(vstr_t *vstr);
qn_obj_t qn_obj_new_str_of_type(const qn_obj_type_t *type, const uint8_t *data, size_t len);
qn_obj_t qn_obj_new_str_via_qstr(const char *data, size_t len); // always interns

bool qn_obj_str_equal(qn_obj_t s1, qn_obj_t s2);
qn_uint_t qn_obj_str_get_hash(qn_obj_t self_in);
size_t qn_obj_str_get_len(qn_obj_t self_in);
qstr qn_obj_str_get_qstr(qn_obj_t self_in);
const char *qn_obj_str_get_str(qn_obj_t self_in);
const char *qn_obj_str_get_data(qn_obj_t self_in, size_t *len);
qn_obj_t qn_obj_str_binary_op(qn_binary_op_t op, qn_obj_t lhs_in, qn_obj_t rhs_in);
void qn_str_print_quoted(const qn_print_t *print, const uint8_t *str_data, size_t str_len, bool is_bytes);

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
