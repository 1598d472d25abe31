// array.array, bytearray and memoryview: one record and one implementation.
#pragma once

#include "py/obj.h"

// For a memoryview, bit 7 of typecode marks a writable view.
#define QN_ARRAY_TYPECODE_WRITABLE (0x80)
// The largest value of the 24-bit free field (a memoryview's offset).
#define QN_ARRAY_FREE_MAX (0xffffff)

struct qn_obj_array_t {
    qn_obj_base_t base;
    size_t typecode : 8;
    // array and bytearray: spare element slots after len; memoryview: offset of the first
    // element, in elements, from items.
    size_t free : 24;
    size_t len;
    // Element storage; for a memoryview the start of the viewed buffer. Storage that an array
    // leaves when it grows is not freed: a memoryview may still refer to it.
    void *items;
};

extern const qn_obj_type_t qn_type_array;
extern const qn_obj_type_t qn_type_memoryview;

// A bytearray holding a copy of the n bytes at items.
qn_obj_t qn_obj_new_bytearray(size_t n, const void *items);
// A bytearray over the caller's n bytes (no copy); growing it moves to heap storage.
qn_obj_t qn_obj_new_bytearray_by_ref(size_t n, void *items);
// A view of n elements at items; typecode may carry QN_ARRAY_TYPECODE_WRITABLE.
qn_obj_t qn_obj_new_memoryview(uint8_t typecode, size_t n, void *items);
