// Lists.
#pragma once

#include "py/obj.h"

struct qn_obj_list_t {
    qn_obj_base_t base;
    size_t alloc;
    size_t len;
    qn_obj_t *items; // slots from len to alloc - 1 hold QN_OBJ_NULL
};

qn_obj_t qn_obj_new_list(size_t n, const qn_obj_t *items);
qn_obj_t qn_obj_list_append(qn_obj_t self_in, qn_obj_t arg);
void qn_obj_list_get(qn_obj_t self_in, size_t *len, qn_obj_t **items);
