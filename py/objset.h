// set and frozenset: hash sets of objects.
#pragma once

#include "py/map.h"
#include "py/obj.h"

struct qn_obj_set_t {
    qn_obj_base_t base;
    qn_set_t set;
};

extern const qn_obj_type_t qn_type_set;
extern const qn_obj_type_t qn_type_frozenset;

// A set with room for n items, filled from items (set displays).
qn_obj_t qn_obj_new_set(size_t n, const qn_obj_t *items);
// Adds one item (set comprehensions).
void qn_obj_set_store(qn_obj_t self_in, qn_obj_t item);
