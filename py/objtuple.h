// Tuples.
#pragma once

#include "py/map.h"
#include "py/obj.h"

struct qn_obj_tuple_t {
    qn_obj_base_t base;
    size_t len;
    qn_obj_t items[];
};

// A tuple constant in flash.
#define QN_DEFINE_CONST_TUPLE(name, n, ...) \
    const struct { qn_obj_base_t base; size_t len; qn_rom_obj_t items[n]; } name = {{&qn_type_tuple}, n, {__VA_ARGS__}}

// The empty constant when n is 0; without items the caller fills the n slots.
qn_obj_t qn_obj_new_tuple(size_t n, const qn_obj_t *items);
// Any tuple-compatible object (qn_obj_is_tuple_compatible).
void qn_obj_tuple_get(qn_obj_t self_in, size_t *len, qn_obj_t **items);
// Frees a plain tuple that the caller knows to be unreferenced.
void qn_obj_tuple_del(qn_obj_t self_in);

// The tuple's slots and methods, shared by the tuple forms with field names.
qn_obj_t qn_obj_tuple_getiter(qn_obj_t o_in, qn_obj_iter_buf_t *iter_buf);
void qn_obj_tuple_print(const qn_print_t *print, qn_obj_t o_in, qn_print_kind_t kind);
qn_obj_t qn_obj_tuple_unary_op(qn_unary_op_t op, qn_obj_t self_in);
qn_obj_t qn_obj_tuple_binary_op(qn_binary_op_t op, qn_obj_t lhs, qn_obj_t rhs);
qn_obj_t qn_obj_tuple_subscr(qn_obj_t base, qn_obj_t index, qn_obj_t value);
extern const qn_obj_dict_t qn_obj_tuple_locals_dict;
