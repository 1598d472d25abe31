// Lists.
#include "py/objlist.h"

#include "py/runtime.h"

#define LIST_MIN_ALLOC (4)

qn_obj_t qn_obj_new_list(size_t n, const qn_obj_t *items) {
    qn_obj_list_t *o = qn_obj_malloc(qn_obj_list_t, &qn_type_list);
    o->alloc = n < LIST_MIN_ALLOC ? LIST_MIN_ALLOC : n;
    o->len = n;
    o->items = m_new0(qn_obj_t, o->alloc);
    if (items != nullptr) {
        memcpy(o->items, items, n * sizeof(qn_obj_t));
    }
    return QN_OBJ_FROM_PTR(o);
}

void qn_obj_list_get(qn_obj_t self_in, size_t *len, qn_obj_t **items) {
    qn_obj_list_t *self = (qn_obj_list_t *)QN_OBJ_TO_PTR(self_in);
    *len = self->len;
    *items = self->items;
}

qn_obj_t qn_obj_list_append(qn_obj_t self_in, qn_obj_t arg) {
    qn_obj_list_t *self = (qn_obj_list_t *)QN_OBJ_TO_PTR(self_in);
    if (self->len >= self->alloc) {
        self->items = m_renew(qn_obj_t, self->items, self->alloc, self->alloc * 2);
        memset(self->items + self->alloc, 0, self->alloc * sizeof(qn_obj_t));
        self->alloc *= 2;
    }
    self->items[self->len++] = arg;
    return qn_const_none;
}

static void list_print(const qn_print_t *print, qn_obj_t o_in, qn_print_kind_t kind) {
    qn_obj_list_t *o = (qn_obj_list_t *)QN_OBJ_TO_PTR(o_in);
    const char *sep = ", ";
    if (kind == PRINT_JSON) {
        sep = ((const qn_print_ext_t *)print)->item_separator;
    } else {
        kind = PRINT_REPR;
    }
    qn_print_str(print, "[");
    for (size_t i = 0; i < o->len; i++) {
        if (i > 0) {
            qn_print_str(print, sep);
        }
        qn_obj_print_helper(print, o->items[i], kind);
    }
    qn_print_str(print, "]");
}

static qn_obj_t list_unary_op(qn_unary_op_t op, qn_obj_t self_in) {
    qn_obj_list_t *self = (qn_obj_list_t *)QN_OBJ_TO_PTR(self_in);
    switch (op) {
        case QN_UNARY_OP_BOOL:
            return qn_obj_new_bool(self->len != 0);
        case QN_UNARY_OP_LEN:
            return QN_OBJ_NEW_SMALL_INT(self->len);
        default:
            return QN_OBJ_NULL;
    }
}

static qn_obj_t list_subscr(qn_obj_t self_in, qn_obj_t index, qn_obj_t value) {
    qn_obj_list_t *self = (qn_obj_list_t *)QN_OBJ_TO_PTR(self_in);
    if (value == QN_OBJ_NULL) {
        return QN_OBJ_NULL;
    }
    size_t i = qn_get_index(self->base.type, self->len, index, false);
    if (value == QN_OBJ_SENTINEL) {
        return self->items[i];
    }
    self->items[i] = value;
    return qn_const_none;
}

struct qn_obj_list_it_t {
    qn_obj_base_t base;
    qn_obj_list_t *list;
    size_t cur;
};

static qn_obj_t list_it_iternext(qn_obj_t self_in) {
    qn_obj_list_it_t *self = (qn_obj_list_it_t *)QN_OBJ_TO_PTR(self_in);
    if (self->cur < self->list->len) {
        return self->list->items[self->cur++];
    }
    return QN_OBJ_STOP_ITERATION;
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_list_it, QN_QSTR_iterator, QN_TYPE_FLAG_ITER_IS_ITERNEXT, iter, list_it_iternext);

static qn_obj_t list_getiter(qn_obj_t o_in, qn_obj_iter_buf_t *iter_buf) {
    static_assert(sizeof(qn_obj_list_it_t) <= sizeof(qn_obj_iter_buf_t), "iterator fits the buffer");
    qn_obj_list_it_t *o = (qn_obj_list_it_t *)iter_buf;
    o->base.type = &qn_type_list_it;
    o->list = (qn_obj_list_t *)QN_OBJ_TO_PTR(o_in);
    o->cur = 0;
    return QN_OBJ_FROM_PTR(o);
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_list, QN_QSTR_list, QN_TYPE_FLAG_PRINT_JSON, print, list_print, unary_op,
    list_unary_op, subscr, list_subscr, iter, list_getiter);
