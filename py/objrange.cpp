// range: a lazy sequence of machine integers.
#include "py/objint.h"
#include "py/objslice.h"
#include "py/runtime.h"

// step is not zero: range_make_new refuses it, and range_count divides by it.
struct qn_obj_range_t {
    qn_obj_base_t base;
    qn_int_t start;
    qn_int_t stop;
    qn_int_t step;
};

// Holds its own copy of the bounds, so iteration does not need the range object again.
struct qn_obj_range_it_t {
    qn_obj_base_t base;
    qn_int_t cur;
    qn_int_t stop;
    qn_int_t step;
};

static qn_obj_t range_it_iternext(qn_obj_t o_in) {
    qn_obj_range_it_t *o = (qn_obj_range_it_t *)QN_OBJ_TO_PTR(o_in);
    // The sign of step decides which side of stop counts as the end, so an empty range finishes on
    // the first call.
    if ((o->step > 0 && o->cur < o->stop) || (o->step < 0 && o->cur > o->stop)) {
        qn_obj_t result = qn_obj_new_int(o->cur);
        // Stepping past the end may overflow 32 bits; clamp at the stop.
        long long next = (long long)o->cur + o->step;
        // With cur 2147483646, stop 2147483647 and step 5, next is 2147483651. That is past stop,
        // so cur becomes stop and the following call ends the iteration instead of continuing from
        // a wrapped value.
        o->cur = (o->step > 0 && next > o->stop) || (o->step < 0 && next < o->stop) ? o->stop : (qn_int_t)next;
        return result;
    }
    return QN_OBJ_STOP_ITERATION;
}

static QN_DEFINE_CONST_OBJ_TYPE(qn_type_range_it, QN_QSTR_iterator, QN_TYPE_FLAG_ITER_IS_ITERNEXT, iter,
    range_it_iternext);

// Number of items, in 64 bits: stop - start alone may overflow a machine integer.
static long long range_count(long long start, long long stop, long long step) {
    // Division rounded up, away from start. 0, 10, 3 gives (10 + 2) / 3 = 4 items (0, 3, 6, 9),
    // and 10, 0, -3 gives -12 / -3 = 4 items (10, 7, 4, 1). Bounds that run against the step, such
    // as 5, 0, 1, give -5, which becomes 0.
    long long len = step > 0 ? (stop - start + step - 1) / step : (stop - start + step + 1) / step;
    return len < 0 ? 0 : len;
}

static long long range_len(const qn_obj_range_t *self) {
    return range_count(self->start, self->stop, self->step);
}

static QN_NORETURN void range_overflow(void) {
    qn_raise_OverflowError_varg(QN_ERROR_TEXT("small int overflow"));
}

static void range_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    (void)kind;
    qn_obj_range_t *self = (qn_obj_range_t *)QN_OBJ_TO_PTR(self_in);
    qn_printf(print, "range(%d, %d", (int)self->start, (int)self->stop);
    // start is printed even when it was not given, and step just when it differs from 1: range(5)
    // shows as range(0, 5).
    if (self->step == 1) {
        qn_print_str(print, ")");
    } else {
        qn_printf(print, ", %d)", (int)self->step);
    }
}

static qn_obj_range_t *range_new(qn_int_t start, qn_int_t stop, qn_int_t step) {
    qn_obj_range_t *o = qn_obj_malloc(qn_obj_range_t, &qn_type_range);
    o->start = start;
    o->stop = stop;
    o->step = step;
    return o;
}

static qn_obj_t range_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    (void)type;
    qn_arg_check_num_sig(n_args, n_kw, QN_OBJ_FUN_MAKE_SIG(1, 3, false));
    // A single argument is the stop, not the start.
    if (n_args == 1) {
        return QN_OBJ_FROM_PTR(range_new(0, qn_obj_get_int(args[0]), 1));
    }
    qn_int_t step = n_args == 3 ? qn_obj_get_int(args[2]) : 1;
    if (step == 0) {
        qn_raise_ValueError_varg(QN_ERROR_TEXT("%q step cannot be zero"), QN_QSTR_range);
    }
    return QN_OBJ_FROM_PTR(range_new(qn_obj_get_int(args[0]), qn_obj_get_int(args[1]), step));
}

static qn_obj_t range_unary_op(qn_unary_op_t op, qn_obj_t self_in) {
    qn_obj_range_t *self = (qn_obj_range_t *)QN_OBJ_TO_PTR(self_in);
    switch (op) {
        case QN_UNARY_OP_BOOL:
            // Truth is taken from the 64-bit count, so a range too long for len() can still be
            // tested.
            return qn_obj_new_bool(range_len(self) > 0);
        case QN_UNARY_OP_LEN: {
            long long len = range_len(self);
            // The bounds allow up to 4294967295 items, so the count has to be checked before it is
            // packed into a small int.
            if (len > QN_SMALL_INT_MAX) {
                range_overflow();
            }
            return QN_OBJ_NEW_SMALL_INT(len);
        }
        default:
            return QN_OBJ_NULL;
    }
}

static qn_int_t clamp_to_int(long long v) {
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (qn_int_t)v;
}

// A new range of the items a slice selects. Computed in 64 bits; the stop only has to lie
// beyond the last item and is clamped to the machine integers. OverflowError when the result
// cannot be expressed with machine integers.
static qn_obj_t range_slice(const qn_obj_range_t *self, long long len, qn_obj_t slice) {
    // qn_obj_slice_indices takes the length as a machine integer, so a longer range cannot be
    // sliced even when the selected part is short.
    if (len > INT32_MAX) {
        range_overflow();
    }
    qn_bound_slice_t bound;
    qn_obj_slice_indices(slice, (qn_int_t)len, &bound);
    // The bounds are positions in the range and are mapped to values by start + step * position.
    // For range(10, 0, -2)[1:4] the positions 1, 4, 1 give n = 3 and the values 8, 2, -2, which is
    // the sequence 8, 6, 4.
    long long n = range_count(bound.start, bound.stop, bound.step);
    long long start = self->start + (long long)self->step * bound.start;
    long long stop = self->start + (long long)self->step * bound.stop;
    long long step = (long long)self->step * bound.step;
    qn_obj_range_t *o = range_new(clamp_to_int(start), clamp_to_int(stop), clamp_to_int(step));
    // Clamping may have changed the result, so it is compared with the exact values. start matters
    // only if there is an item, and step only if there is a second one; a changed stop matters
    // only if it alters the count.
    if (range_len(o) != n || (n > 0 && o->start != start) || (n > 1 && o->step != step)) {
        range_overflow();
    }
    return QN_OBJ_FROM_PTR(o);
}

static qn_obj_t range_subscr(qn_obj_t self_in, qn_obj_t index, qn_obj_t value) {
    // The sentinel marks a load. Stores and deletes get null, meaning that the operation is not
    // supported.
    if (value != QN_OBJ_SENTINEL) {
        return QN_OBJ_NULL;
    }
    qn_obj_range_t *self = (qn_obj_range_t *)QN_OBJ_TO_PTR(self_in);
    long long len = range_len(self);
    if (qn_obj_is_type(index, &qn_type_slice)) {
        return range_slice(self, len, index);
    }
    // The length may exceed a machine integer: normalised here in 64 bits.
    qn_int_t i;
    if (!qn_obj_get_int_maybe(index, &i)) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("%q indices must be integers, not %s"), QN_QSTR_range,
            qn_obj_get_type_str(index));
    }
    // range(0, 10, 3)[-1] has len 4, so pos is 3 and the result 0 + 3 * 3 = 9. An index below -len
    // is still negative here and is refused next.
    long long pos = i < 0 ? i + len : i;
    if (pos < 0 || pos >= len) {
        qn_raise_IndexError_varg(QN_ERROR_TEXT("%q out of range"), QN_QSTR_index);
    }
    // The cast cannot lose bits: with pos below len the value lies between start and stop.
    return qn_obj_new_int((qn_int_t)(self->start + pos * self->step));
}

static qn_obj_t range_getiter(qn_obj_t o_in, qn_obj_iter_buf_t *iter_buf) {
    static_assert(sizeof(qn_obj_range_it_t) <= sizeof(qn_obj_iter_buf_t), "iterator fits the buffer");
    qn_obj_range_t *self = (qn_obj_range_t *)QN_OBJ_TO_PTR(o_in);
    // The iterator is built in the caller's buffer, without a heap allocation, and is valid only
    // as long as that buffer. Its type has to be set by hand because no allocator does it.
    qn_obj_range_it_t *o = (qn_obj_range_it_t *)iter_buf;
    o->base.type = &qn_type_range_it;
    o->cur = self->start;
    o->stop = self->stop;
    o->step = self->step;
    return QN_OBJ_FROM_PTR(o);
}

static void range_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    // Stores, deletes and unknown names leave dest untouched, which makes the three bounds
    // read-only.
    if (dest[0] != QN_OBJ_NULL) {
        return;
    }
    qn_obj_range_t *self = (qn_obj_range_t *)QN_OBJ_TO_PTR(self_in);
    if (attr == QN_QSTR_start) {
        dest[0] = qn_obj_new_int(self->start);
    } else if (attr == QN_QSTR_stop) {
        dest[0] = qn_obj_new_int(self->stop);
    } else if (attr == QN_QSTR_step) {
        dest[0] = qn_obj_new_int(self->step);
    }
}

// A slice on the stack is acceptable because range_slice reads it during the call and keeps no
// reference to it in the new range.
QN_DEFINE_CONST_OBJ_TYPE(qn_type_range, QN_QSTR_range, QN_TYPE_FLAG_SUBSCR_ALLOWS_STACK_SLICE, make_new,
    range_make_new, print, range_print, unary_op, range_unary_op, subscr, range_subscr, iter, range_getiter, attr,
    range_attr);
