// Tuples.
#pragma once

#include "py/obj.h"

struct qn_obj_tuple_t {
    qn_obj_base_t base;
    size_t len;
    qn_obj_t items[];
};

// A tuple constant in flash.
#define QN_DEFINE_CONST_TUPLE(name, n, ...) \
    const struct { qn_obj_base_t base; size_t len; qn_rom_obj_t items[n]; } name = {{&qn_type_tuple}, n, {__VA_ARGS__}}

qn_obj_t qn_obj_new_tuple(size_t n, const qn_obj_t *items);
void qn_obj_tuple_get(qn_obj_t self_in, size_t *len, qn_obj_t **items);
qn_obj_t qn_obj_tuple_getiter(qn_obj_t o_in, qn_obj_iter_buf_t *iter_buf);
void qn_obj_tuple_print(const qn_print_t *print, qn_obj_t o_in, qn_print_kind_t kind);
qn_obj_t qn_obj_tuple_unary_op(qn_unary_op_t op, qn_obj_t self_in);
qn_obj_t qn_obj_tuple_binary_op(qn_binary_op_t op, qn_obj_t lhs, qn_obj_t rhs);
qn_obj_t qn_obj_tuple_subscr(qn_obj_t base, qn_obj_t index, qn_obj_t value);
