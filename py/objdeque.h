// collections.deque: a bounded ring buffer.
#pragma once

#include "py/obj.h"

struct qn_obj_deque_t {
    qn_obj_base_t base;
    size_t alloc; // maxlen + 1 slots
    size_t i_get;
    size_t i_put; // empty when i_get == i_put
    qn_int_t flags;
    qn_obj_t *items;
};

// Bit 0 of the flags: appending to a full deque raises instead of dropping an item.
#define QN_DEQUE_FLAG_CHECK_OVERFLOW (1)

extern const qn_obj_type_t qn_type_deque;
