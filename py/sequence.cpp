// Routines shared by the sequence types.
#include "py/sequence.h"

#include "py/objlist.h"
#include "py/runtime.h"

// Slices, repeats, compares and searches sequences given as raw item or byte arrays. Bounds
// normalised by qn_seq_get_fast_slice_indexes go on to qn_seq_extract_slice, and
// qn_seq_multiply_len vets a byte length of the kind qn_seq_multiply then fills in at dest. Both
// comparisons look for the first difference, fall back to the lengths when there is none, and let
// cmp_result turn a sign into the operator's answer.
bool qn_seq_get_fast_slice_indexes(size_t len, qn_obj_t slice, qn_bound_slice_t *indexes) {
    qn_obj_slice_indices(slice, (qn_int_t)len, indexes);
    if (indexes->step < 0) {
        // The exclusive stop becomes the lowest index allowed: start 3, stop 1 turns into stop 2,
        // selecting 3 and 2. An empty range, such as start 1 and stop 3, is clamped to start + 1.
        indexes->stop++;
        if (indexes->start < indexes->stop) {
            indexes->stop = indexes->start + 1;
        }
    } else if (indexes->stop < indexes->start) {
        indexes->stop = indexes->start;
    }
    return indexes->step == 1;
}

qn_obj_t qn_seq_extract_slice(const qn_obj_t *items, const qn_bound_slice_t *indexes) {
    // 64-bit arithmetic: the step may be any machine integer.
    long long start = indexes->start;
    long long step = indexes->step;
    long long n;
    if (step > 0) {
        long long span = (long long)indexes->stop - start;
        // Start 1, stop 8, step 3 gives span 7 and 6 / 3 + 1 = 3 items: 1, 4, 7. Without the test,
        // an empty span with step 3 would count as one item.
        n = span > 0 ? (span - 1) / step + 1 : 0;
    } else {
        long long span = start - indexes->stop;
        // Stop is inclusive here, so span 0 still means one item; the clamped empty range has span
        // -1.
        n = span >= 0 ? span / -step + 1 : 0;
    }
    qn_obj_t list = qn_obj_new_list((size_t)n, nullptr);
    size_t len;
    qn_obj_t *dest;
    qn_obj_list_get(list, &len, &dest);
    for (long long k = 0; k < n; k++) {
        dest[k] = items[start + k * step];
    }
    return list;
}

size_t qn_seq_multiply_len(size_t item_size, size_t count) {
    // Multiplied in 64 bits so that the product cannot wrap before the limit is tested where
    // size_t has 32 bits.
    unsigned long long total = (unsigned long long)item_size * count;
    if (total > (unsigned long long)INT32_MAX) {
        qn_raise_OverflowError_varg(QN_ERROR_TEXT("small int overflow"));
    }
    return (size_t)total;
}

void qn_seq_multiply(const void *items, size_t item_size, size_t len, size_t times, void *dest) {
    size_t chunk = item_size * len;
    size_t total = chunk * times;
    // With times 0 the first memcpy below would still write a whole chunk.
    if (total == 0) {
        return;
    }
    uint8_t *out = (uint8_t *)dest;
    memcpy(out, items, chunk);
    // Double the copied part until it is complete: log(times) copies instead of times.
    for (size_t done = chunk; done < total;) {
        // Chunk 3 and times 5 copy 3, 6 and then the remaining 3 bytes. As n never exceeds done,
        // source and destination do not overlap.
        size_t n = done < total - done ? done : total - done;
        memcpy(out + done, out, n);
        done += n;
    }
}

// The answer of op for sequences whose first difference compares as cmp (<0, 0, >0).
static bool cmp_result(qn_binary_op_t op, int cmp) {
    switch (op) {
        case QN_BINARY_OP_LESS:
            return cmp < 0;
        case QN_BINARY_OP_MORE:
            return cmp > 0;
        case QN_BINARY_OP_EQUAL:
            return cmp == 0;
        case QN_BINARY_OP_LESS_EQUAL:
            return cmp <= 0;
        case QN_BINARY_OP_MORE_EQUAL:
            return cmp >= 0;
        default:
            return false;
    }
}

static int cmp_lengths(size_t len1, size_t len2) {
    return len1 < len2 ? -1 : len1 > len2 ? 1 : 0;
}

bool qn_seq_cmp_bytes(qn_binary_op_t op, const uint8_t *data1, size_t len1, const uint8_t *data2, size_t len2) {
    if (op == QN_BINARY_OP_EQUAL && len1 != len2) {
        return false;
    }
    // Only the common prefix is compared; if it matches, the shorter one is less, so "ab" < "abc".
    int cmp = memcmp(data1, data2, len1 < len2 ? len1 : len2);
    return cmp_result(op, cmp != 0 ? cmp : cmp_lengths(len1, len2));
}

bool qn_seq_cmp_objs(qn_binary_op_t op, qn_obj_t *const *items1, const size_t *len1, qn_obj_t *const *items2,
    const size_t *len2) {
    qn_stack_check(); // nested sequences compare recursively
    if (op == QN_BINARY_OP_EQUAL && *len1 != *len2) {
        return false;
    }
    for (size_t i = 0; i < *len1 && i < *len2; i++) {
        qn_obj_t a = (*items1)[i];
        qn_obj_t b = (*items2)[i];
        if (!qn_obj_equal(a, b)) {
            // The first difference decides, by the operator applied to that pair.
            return op != QN_BINARY_OP_EQUAL && qn_obj_is_true(qn_binary_op(op, a, b));
        }
    }
    return cmp_result(op, cmp_lengths(*len1, *len2));
}

qn_obj_t qn_seq_index_obj(qn_obj_t *const *items, const size_t *len, size_t n_args, const qn_obj_t *args) {
    const qn_obj_type_t *type = qn_obj_get_type(args[0]);
    size_t start = 0;
    size_t stop = *len;
    if (n_args >= 3) {
        start = qn_get_index(type, *len, args[2], true);
        if (n_args >= 4) {
            stop = qn_get_index(type, *len, args[3], true);
        }
    }
    // Both bounds are needed: stop was fixed before the search, while *len may shrink during a
    // comparison.
    for (size_t i = start; i < stop && i < *len; i++) {
        if (qn_obj_equal((*items)[i], args[1])) {
            return QN_OBJ_NEW_SMALL_INT(i);
        }
    }
    qn_raise_ValueError(QN_ERROR_TEXT("object not in sequence"));
}

qn_obj_t qn_seq_count_obj(qn_obj_t *const *items, const size_t *len, qn_obj_t value) {
    size_t count = 0;
    for (size_t i = 0; i < *len; i++) {
        if (qn_obj_equal((*items)[i], value)) {
            count++;
        }
    }
    return QN_OBJ_NEW_SMALL_INT(count);
}
