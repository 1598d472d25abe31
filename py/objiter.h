// Lazy iterator objects: enumerate, filter, map, zip, reversed, the subscription iterator and the
// polymorphic iterator record.
#pragma once

#include "py/obj.h"

extern const qn_obj_type_t qn_type_enumerate;
extern const qn_obj_type_t qn_type_filter;
extern const qn_obj_type_t qn_type_map;
extern const qn_obj_type_t qn_type_zip;
extern const qn_obj_type_t qn_type_reversed;

// Polymorphic iterator: its next operation calls the stored function with the record, so a
// container can iterate inside the caller's iterator buffer without a type of its own.
struct qn_obj_polymorph_iter_t {
    qn_obj_base_t base;
    qn_iternext_fun_t iternext;
    qn_obj_t obj;
    size_t cur;
};
extern const qn_obj_type_t qn_type_polymorph_iter;

static_assert(sizeof(qn_obj_polymorph_iter_t) <= sizeof(qn_obj_iter_buf_t), "fits an iterator buffer");

static inline qn_obj_t qn_obj_new_polymorph_iter(
    qn_iternext_fun_t iternext, qn_obj_t obj, size_t cur, qn_obj_iter_buf_t *iter_buf) {
    qn_obj_polymorph_iter_t *it = (qn_obj_polymorph_iter_t *)iter_buf;
    it->base.type = &qn_type_polymorph_iter;
    it->iternext = iternext;
    it->obj = obj;
    it->cur = cur;
    return QN_OBJ_FROM_PTR(it);
}

// Subscription iterator: obj[0], obj[1], ... until an IndexError or StopIteration. Built in
// iter_buf, or on the heap when iter_buf is null.
extern const qn_obj_type_t qn_type_it;
qn_obj_t qn_obj_new_getitem_iter(qn_obj_t obj, qn_obj_iter_buf_t *iter_buf);
