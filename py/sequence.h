// Routines shared by the sequence types: slice bounds, repetition, comparison, index and count.
#pragma once

#include "py/obj.h"
#include "py/objslice.h"

// Normalises a slice for copying: with a positive step the items are start … stop - 1 (stop is
// at least start); with a negative step they run from start down to stop (stop at most
// start + 1). True when the step is 1, the contiguous case.
bool qn_seq_get_fast_slice_indexes(size_t len, qn_obj_t slice, qn_bound_slice_t *indexes);
// A new list of the items that bounds from qn_seq_get_fast_slice_indexes select, for any step.
qn_obj_t qn_seq_extract_slice(const qn_obj_t *items, const qn_bound_slice_t *indexes);

// item_size × count, the byte length of count copies of item_size bytes; OverflowError when it
// does not fit a signed 32-bit integer.
size_t qn_seq_multiply_len(size_t item_size, size_t count);
// times copies of the len items of item_size bytes at items, back to back at dest.
void qn_seq_multiply(const void *items, size_t item_size, size_t len, size_t times, void *dest);

// Lexicographic comparison; op is LESS, MORE, EQUAL, LESS_EQUAL or MORE_EQUAL.
bool qn_seq_cmp_bytes(qn_binary_op_t op, const uint8_t *data1, size_t len1, const uint8_t *data2, size_t len2);

// The object-sequence routines take the addresses of a sequence's item pointer and length and
// read them again after every comparison: an __eq__ method may resize a list while it is read.
bool qn_seq_cmp_objs(qn_binary_op_t op, qn_obj_t *const *items1, const size_t *len1, qn_obj_t *const *items2,
    const size_t *len2);
// The index(value[, start[, end]]) method; args are the method's: self, value, start, end.
qn_obj_t qn_seq_index_obj(qn_obj_t *const *items, const size_t *len, size_t n_args, const qn_obj_t *args);
// The count(value) method.
qn_obj_t qn_seq_count_obj(qn_obj_t *const *items, const size_t *len, qn_obj_t value);
