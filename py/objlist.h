// Lists.
#pragma once

#include "py/map.h"
#include "py/obj.h"

struct qn_obj_list_t {
    qn_obj_base_t base;
    size_t alloc;
    size_t len;
    qn_obj_t *items; // slots from len to alloc - 1 hold QN_OBJ_NULL
};

// n items copied from items, or n null slots for the caller to fill when items is null.
qn_obj_t qn_obj_new_list(size_t n, const qn_obj_t *items);
// Initialises a list record in place with n null slots.
void qn_obj_list_init(qn_obj_list_t *o, size_t n);
void qn_obj_list_get(qn_obj_t self_in, size_t *len, qn_obj_t **items);
// Truncates the list, or takes in slots up to len that the caller has filled (len <= alloc).
void qn_obj_list_set_len(qn_obj_t self_in, size_t len);
void qn_obj_list_store(qn_obj_t self_in, qn_obj_t index, qn_obj_t value);

// The methods; those taking (n_args, args) receive self in args[0].
qn_obj_t qn_obj_list_append(qn_obj_t self_in, qn_obj_t arg);
qn_obj_t qn_obj_list_remove(qn_obj_t self_in, qn_obj_t value);
qn_obj_t qn_obj_list_insert(qn_obj_t self_in, qn_obj_t index, qn_obj_t value);
qn_obj_t qn_obj_list_pop(size_t n_args, const qn_obj_t *args);
qn_obj_t qn_obj_list_clear(qn_obj_t self_in);
// sort(*, key=None, reverse=False): stable; the key function is called once per item.
qn_obj_t qn_obj_list_sort(size_t n_args, const qn_obj_t *args, qn_map_t *kwargs);
