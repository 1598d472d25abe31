// range: a lazy sequence of machine integers.
#include "py/objint.h"
#include "py/runtime.h"

struct qn_obj_range_t {
    qn_obj_base_t base;
    qn_int_t start;
    qn_int_t stop;
    qn_int_t step;
};

struct qn_obj_range_it_t {
    qn_obj_base_t base;
    qn_int_t cur;
    qn_int_t stop;
    qn_int_t step;
};

static qn_obj_t range_it_iternext(qn_obj_t o_in) {
    qn_obj_range_it_t *o = (qn_obj_range_it_t *)QN_OBJ_TO_PTR(o_in);
    if ((o->step > 0 && o->cur < o->stop) || (o->step < 0 && o->cur > o->stop)) {
        qn_obj_t result = qn_obj_new_int(o->cur);
        // Stepping past the end may overflow 32 bits; clamp at the stop.
        long long next = (long long)o->cur + o->step;
        o->cur = (o->step > 0 && next > o->stop) || (o->step < 0 && next < o->stop) ? o->stop : (qn_int_t)next;
        return result;
    }
    return QN_OBJ_STOP_ITERATION;
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_range_it, QN_QSTR_iterator, QN_TYPE_FLAG_ITER_IS_ITERNEXT, iter, range_it_iternext);

// Number of items, computed in 64 bits so that no range overflows.
static qn_int_t range_len(const qn_obj_range_t *self) {
    long long len;
    if (self->step > 0) {
        len = self->stop > self->start ? ((long long)self->stop - self->start + self->step - 1) / self->step : 0;
    } else {
        len = self->stop < self->start ? ((long long)self->start - self->stop - self->step - 1) / -(long long)self->step : 0;
    }
    return (qn_int_t)len;
}

static void range_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    (void)kind;
    qn_obj_range_t *self = (qn_obj_range_t *)QN_OBJ_TO_PTR(self_in);
    qn_printf(print, "range(%d, %d", (int)self->start, (int)self->stop);
    if (self->step == 1) {
        qn_print_str(print, ")");
    } else {
        qn_printf(print, ", %d)", (int)self->step);
    }
}

static qn_obj_t range_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num_sig(n_args, n_kw, QN_OBJ_FUN_MAKE_SIG(1, 3, false));
    qn_obj_range_t *o = qn_obj_malloc(qn_obj_range_t, type);
    o->start = 0;
    o->step = 1;
    if (n_args == 1) {
        o->stop = qn_obj_get_int(args[0]);
    } else {
        o->start = qn_obj_get_int(args[0]);
        o->stop = qn_obj_get_int(args[1]);
        if (n_args == 3) {
            o->step = qn_obj_get_int(args[2]);
            if (o->step == 0) {
                qn_raise_ValueError_varg(QN_ERROR_TEXT("%q step cannot be zero"), QN_QSTR_range);
            }
        }
    }
    return QN_OBJ_FROM_PTR(o);
}

static qn_obj_t range_unary_op(qn_unary_op_t op, qn_obj_t self_in) {
    qn_obj_range_t *self = (qn_obj_range_t *)QN_OBJ_TO_PTR(self_in);
    switch (op) {
        case QN_UNARY_OP_BOOL:
            return qn_obj_new_bool(range_len(self) > 0);
        case QN_UNARY_OP_LEN:
            return QN_OBJ_NEW_SMALL_INT(range_len(self));
        default:
            return QN_OBJ_NULL;
    }
}

static qn_obj_t range_subscr(qn_obj_t self_in, qn_obj_t index, qn_obj_t value) {
    if (value != QN_OBJ_SENTINEL) {
        return QN_OBJ_NULL;
    }
    qn_obj_range_t *self = (qn_obj_range_t *)QN_OBJ_TO_PTR(self_in);
    size_t i = qn_get_index(self->base.type, range_len(self), index, false);
    return qn_obj_new_int(self->start + (qn_int_t)i * self->step);
}

static qn_obj_t range_getiter(qn_obj_t o_in, qn_obj_iter_buf_t *iter_buf) {
    static_assert(sizeof(qn_obj_range_it_t) <= sizeof(qn_obj_iter_buf_t), "iterator fits the buffer");
    qn_obj_range_t *self = (qn_obj_range_t *)QN_OBJ_TO_PTR(o_in);
    qn_obj_range_it_t *o = (qn_obj_range_it_t *)iter_buf;
    o->base.type = &qn_type_range_it;
    o->cur = self->start;
    o->stop = self->stop;
    o->step = self->step;
    return QN_OBJ_FROM_PTR(o);
}

static void range_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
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

QN_DEFINE_CONST_OBJ_TYPE(qn_type_range, QN_QSTR_range, QN_TYPE_FLAG_NONE, make_new, range_make_new, print,
    range_print, unary_op, range_unary_op, subscr, range_subscr, iter, range_getiter, attr, range_attr);
