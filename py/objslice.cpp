// Slice objects.
#include "py/objslice.h"

#include "py/objint.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Keeps the three slice fields exactly as given and turns them into integers only once a length is
// known. slice_make_new ends in qn_obj_new_slice, while the indices method goes through
// qn_obj_slice_indices, where slice_int and slice_bound do the conversion. Nothing is checked at
// construction, so a field that is not an integer is first noticed there.
qn_obj_t qn_obj_new_slice(qn_obj_t start, qn_obj_t stop, qn_obj_t step) {
    qn_obj_slice_t *o = qn_obj_malloc(qn_obj_slice_t, &qn_type_slice);
    o->start = start;
    o->stop = stop;
    o->step = step;
    return QN_OBJ_FROM_PTR(o);
}

static qn_int_t slice_int(qn_obj_t o) {
    return qn_obj_is_small_int(o) ? QN_OBJ_SMALL_INT_VALUE(o) : qn_obj_get_int(o);
}

// A start or stop given as an object: counted from the end when negative, then clamped to lo … hi.
static qn_int_t slice_bound(qn_obj_t o, qn_int_t length, qn_int_t lo, qn_int_t hi) {
    qn_int_t i = slice_int(o);
    if (i < 0) {
        // With length 5, -2 becomes 3, while -7 becomes -2, which is still below lo and is clamped
        // next.
        i += length;
    }
    return i < lo ? lo : i > hi ? hi : i;
}

void qn_obj_slice_indices(qn_obj_t self_in, qn_int_t length, qn_bound_slice_t *result) {
    qn_obj_slice_t *self = (qn_obj_slice_t *)QN_OBJ_TO_PTR(self_in);
    qn_int_t step = self->step == qn_const_none ? 1 : slice_int(self->step);
    if (step == 0) {
        qn_raise_ValueError_varg(QN_ERROR_TEXT("%q step cannot be zero"), QN_QSTR_slice);
    }
    if (step > 0) {
        result->start = self->start == qn_const_none ? 0 : slice_bound(self->start, length, 0, length);
        result->stop = self->stop == qn_const_none ? length : slice_bound(self->stop, length, 0, length);
    } else {
        // Walking backwards ends before index 0, so -1 is a real end here and not a count from the
        // end. With length 5, slice(None, None, -1) gives 4, -1, -1 and slice(10, -9, -2) gives 4,
        // -1, -2.
        result->start = self->start == qn_const_none ? length - 1 : slice_bound(self->start, length, -1, length - 1);
        result->stop = self->stop == qn_const_none ? -1 : slice_bound(self->stop, length, -1, length - 1);
    }
    result->step = step;
}

static qn_obj_t slice_indices(qn_obj_t self_in, qn_obj_t length_in) {
    qn_bound_slice_t bound;
    qn_obj_slice_indices(self_in, qn_obj_get_int(length_in), &bound);
    qn_obj_t items[3] = {qn_obj_new_int(bound.start), qn_obj_new_int(bound.stop), qn_obj_new_int(bound.step)};
    return qn_obj_new_tuple(3, items);
}
static QN_DEFINE_CONST_FUN_OBJ_2(slice_indices_obj, slice_indices);

static qn_obj_t slice_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    if (type != &qn_type_slice) {
        qn_raise_NotImplementedError(QN_ERROR_TEXT("Cannot subclass slice"));
    }
    qn_arg_check_num_sig(n_args, n_kw, QN_OBJ_FUN_MAKE_SIG(1, 3, false));
    // A single argument is the stop: slice(5) means slice(None, 5, None).
    if (n_args == 1) {
        return qn_obj_new_slice(qn_const_none, args[0], qn_const_none);
    }
    return qn_obj_new_slice(args[0], args[1], n_args == 3 ? args[2] : qn_const_none);
}

static void slice_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    (void)kind;
    qn_obj_slice_t *self = (qn_obj_slice_t *)QN_OBJ_TO_PTR(self_in);
    qn_print_str(print, "slice(");
    qn_obj_print_helper(print, self->start, PRINT_REPR);
    qn_print_str(print, ", ");
    qn_obj_print_helper(print, self->stop, PRINT_REPR);
    qn_print_str(print, ", ");
    qn_obj_print_helper(print, self->step, PRINT_REPR);
    qn_print_str(print, ")");
}

// No operator, not even hash: slices are not hashable.
static qn_obj_t slice_unary_op(qn_unary_op_t op, qn_obj_t self_in) {
    (void)op;
    (void)self_in;
    return QN_OBJ_NULL;
}

static void slice_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    // A load arrives with dest[0] null; any other request is left untouched, so the fields cannot
    // be assigned.
    if (dest[0] != QN_OBJ_NULL) {
        return;
    }
    qn_obj_slice_t *self = (qn_obj_slice_t *)QN_OBJ_TO_PTR(self_in);
    if (attr == QN_QSTR_start) {
        dest[0] = self->start;
    } else if (attr == QN_QSTR_stop) {
        dest[0] = self->stop;
    } else if (attr == QN_QSTR_step) {
        dest[0] = self->step;
    } else if (attr == QN_QSTR_indices) {
        dest[0] = QN_OBJ_FROM_PTR(&slice_indices_obj);
        // Filling dest[1] as well makes this a bound method, called later with the slice as first
        // argument.
        dest[1] = self_in;
    }
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_slice, QN_QSTR_slice, QN_TYPE_FLAG_NONE, make_new, slice_make_new, print,
    slice_print, unary_op, slice_unary_op, attr, slice_attr);
