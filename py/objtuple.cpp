// Tuples.
#include "py/objtuple.h"

#include "py/runtime.h"

const qn_obj_tuple_t qn_const_empty_tuple_obj = {{&qn_type_tuple}, 0, {}};

qn_obj_t qn_obj_new_tuple(size_t n, const qn_obj_t *items) {
    if (n == 0) {
        return qn_const_empty_tuple;
    }
    qn_obj_tuple_t *o = qn_obj_malloc_var(qn_obj_tuple_t, items, qn_obj_t, n, &qn_type_tuple);
    o->len = n;
    if (items != nullptr) {
        memcpy(o->items, items, n * sizeof(qn_obj_t));
    }
    return QN_OBJ_FROM_PTR(o);
}

void qn_obj_tuple_get(qn_obj_t self_in, size_t *len, qn_obj_t **items) {
    qn_obj_tuple_t *self = (qn_obj_tuple_t *)QN_OBJ_TO_PTR(self_in);
    *len = self->len;
    *items = self->items;
}

void qn_obj_tuple_print(const qn_print_t *print, qn_obj_t o_in, qn_print_kind_t kind) {
    qn_obj_tuple_t *o = (qn_obj_tuple_t *)QN_OBJ_TO_PTR(o_in);
    const char *open = kind == PRINT_JSON ? "[" : "(";
    const char *close = kind == PRINT_JSON ? "]" : ")";
    const char *sep = ", ";
    if (kind == PRINT_JSON) {
        sep = ((const qn_print_ext_t *)print)->item_separator;
    } else {
        kind = PRINT_REPR;
    }
    qn_print_str(print, open);
    for (size_t i = 0; i < o->len; i++) {
        if (i > 0) {
            qn_print_str(print, sep);
        }
        qn_obj_print_helper(print, o->items[i], kind);
    }
    if (o->len == 1 && kind != PRINT_JSON) {
        qn_print_str(print, ",");
    }
    qn_print_str(print, close);
}

qn_obj_t qn_obj_tuple_unary_op(qn_unary_op_t op, qn_obj_t self_in) {
    qn_obj_tuple_t *self = (qn_obj_tuple_t *)QN_OBJ_TO_PTR(self_in);
    switch (op) {
        case QN_UNARY_OP_BOOL:
            return qn_obj_new_bool(self->len != 0);
        case QN_UNARY_OP_LEN:
            return QN_OBJ_NEW_SMALL_INT(self->len);
        case QN_UNARY_OP_HASH: {
            qn_int_t hash = (qn_int_t)(uintptr_t)QN_OBJ_FROM_PTR(qn_const_empty_tuple);
            for (size_t i = 0; i < self->len; i++) {
                hash += QN_OBJ_SMALL_INT_VALUE(qn_unary_op(QN_UNARY_OP_HASH, self->items[i]));
            }
            return QN_OBJ_NEW_SMALL_INT(hash);
        }
        default:
            return QN_OBJ_NULL;
    }
}

qn_obj_t qn_obj_tuple_binary_op(qn_binary_op_t op, qn_obj_t lhs, qn_obj_t rhs) {
    if (op != QN_BINARY_OP_EQUAL || !qn_obj_is_tuple_compatible(rhs)) {
        return QN_OBJ_NULL;
    }
    qn_obj_tuple_t *a = (qn_obj_tuple_t *)QN_OBJ_TO_PTR(lhs);
    qn_obj_tuple_t *b = (qn_obj_tuple_t *)QN_OBJ_TO_PTR(rhs);
    if (a->len != b->len) {
        return qn_const_false;
    }
    for (size_t i = 0; i < a->len; i++) {
        if (!qn_obj_equal(a->items[i], b->items[i])) {
            return qn_const_false;
        }
    }
    return qn_const_true;
}

qn_obj_t qn_obj_tuple_subscr(qn_obj_t self_in, qn_obj_t index, qn_obj_t value) {
    if (value != QN_OBJ_SENTINEL) {
        return QN_OBJ_NULL;
    }
    qn_obj_tuple_t *self = (qn_obj_tuple_t *)QN_OBJ_TO_PTR(self_in);
    return self->items[qn_get_index(self->base.type, self->len, index, false)];
}

// Light iterator living in the caller's iteration buffer.
struct qn_obj_tuple_it_t {
    qn_obj_base_t base;
    qn_obj_tuple_t *tuple;
    size_t cur;
};

static qn_obj_t tuple_it_iternext(qn_obj_t self_in) {
    qn_obj_tuple_it_t *self = (qn_obj_tuple_it_t *)QN_OBJ_TO_PTR(self_in);
    if (self->cur < self->tuple->len) {
        return self->tuple->items[self->cur++];
    }
    return QN_OBJ_STOP_ITERATION;
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_tuple_it, QN_QSTR_iterator, QN_TYPE_FLAG_ITER_IS_ITERNEXT, iter, tuple_it_iternext);

qn_obj_t qn_obj_tuple_getiter(qn_obj_t o_in, qn_obj_iter_buf_t *iter_buf) {
    static_assert(sizeof(qn_obj_tuple_it_t) <= sizeof(qn_obj_iter_buf_t), "iterator fits the buffer");
    qn_obj_tuple_it_t *o = (qn_obj_tuple_it_t *)iter_buf;
    o->base.type = &qn_type_tuple_it;
    o->tuple = (qn_obj_tuple_t *)QN_OBJ_TO_PTR(o_in);
    o->cur = 0;
    return QN_OBJ_FROM_PTR(o);
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_tuple, QN_QSTR_tuple, QN_TYPE_FLAG_PRINT_JSON, print, qn_obj_tuple_print, unary_op,
    qn_obj_tuple_unary_op, binary_op, qn_obj_tuple_binary_op, subscr, qn_obj_tuple_subscr, iter, qn_obj_tuple_getiter);
