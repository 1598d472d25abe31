// Slice objects and their normalisation against a sequence length.
#pragma once

#include "py/obj.h"

// start, stop and step are any objects, None where omitted. Subscriptions such as a[i:j] may
// pass a record that lives on the machine stack; subscription slots never keep it.
struct qn_obj_slice_t {
    qn_obj_base_t base;
    qn_obj_t start;
    qn_obj_t stop;
    qn_obj_t step;
};

// A slice normalised against a length.
struct qn_bound_slice_t {
    qn_int_t start;
    qn_int_t stop;
    qn_int_t step;
};

extern const qn_obj_type_t qn_type_slice;

qn_obj_t qn_obj_new_slice(qn_obj_t start, qn_obj_t stop, qn_obj_t step);

// The step is nonzero (None gives 1). A negative start or stop counts from the end; then both are
// clamped to 0 … length for a positive step and to -1 … length - 1 for a negative one.
void qn_obj_slice_indices(qn_obj_t self_in, qn_int_t length, qn_bound_slice_t *result);
