// collections.deque: a ring of maxlen + 1 slots; one slot always stays empty.
#include "py/objdeque.h"
#include "py/objexcept.h"
#include "py/objiter.h"
#include "py/runtime.h"

// Implements a bounded double-ended queue on a ring buffer. i_get is the slot of the leftmost item
// and i_put the empty slot just past the rightmost one, and the step helpers wrap both around the
// table. Items run from i_get up to i_put, so equal indices mean an empty deque, and the spare
// slot keeps a full one from looking the same. Appends restore that gap by dropping an item from
// the opposite end, unless the overflow flag makes them raise first.
static inline qn_obj_deque_t *deque_of(qn_obj_t o) {
    return (qn_obj_deque_t *)QN_OBJ_TO_PTR(o);
}

static inline size_t deque_step(const qn_obj_deque_t *self, size_t i) {
    return i + 1 == self->alloc ? 0 : i + 1;
}

static inline size_t deque_step_back(const qn_obj_deque_t *self, size_t i) {
    return (i == 0 ? self->alloc : i) - 1;
}

// When i_put has wrapped behind i_get, alloc is added before the subtraction so the unsigned
// result stays in range: alloc 4, i_get 3 and i_put 1 give 1 + 4 - 3 = 2 items.
static size_t deque_len(const qn_obj_deque_t *self) {
    return self->i_put >= self->i_get ? self->i_put - self->i_get : self->i_put + self->alloc - self->i_get;
}

// Must run before an append writes a slot or moves an index, so that a raised IndexError leaves
// the ring as it was. Full means that one more step of i_put would reach i_get.
static void deque_check_overflow(const qn_obj_deque_t *self) {
    if ((self->flags & QN_DEQUE_FLAG_CHECK_OVERFLOW) && deque_step(self, self->i_put) == self->i_get) {
        qn_raise_IndexError(QN_ERROR_TEXT("full"));
    }
}

// With maxlen 3 (alloc 4), i_get 0 and i_put 3, the item lands in slot 3, i_put wraps to 0 and
// meets i_get, so i_get becomes 1 and slot 0 is cleared. With maxlen 0 both indices stay at 0 and
// the new item is cleared straight away.
static qn_obj_t deque_append(qn_obj_t self_in, qn_obj_t item) {
    qn_obj_deque_t *self = deque_of(self_in);
    deque_check_overflow(self);
    self->items[self->i_put] = item;
    self->i_put = deque_step(self, self->i_put);
    if (self->i_put == self->i_get) {
        // Full: the oldest item goes, and its slot becomes the empty one.
        self->i_get = deque_step(self, self->i_get);
        self->items[self->i_put] = QN_OBJ_NULL;
    }
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_2(deque_append_obj, deque_append);

// Here the index moves before the write, since i_get names the first item itself, while i_put
// names the free slot after the last.
static qn_obj_t deque_appendleft(qn_obj_t self_in, qn_obj_t item) {
    qn_obj_deque_t *self = deque_of(self_in);
    deque_check_overflow(self);
    self->i_get = deque_step_back(self, self->i_get);
    self->items[self->i_get] = item;
    if (self->i_get == self->i_put) {
        // Full: the newest item goes.
        self->i_put = deque_step_back(self, self->i_put);
        self->items[self->i_put] = QN_OBJ_NULL;
    }
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_2(deque_appendleft_obj, deque_appendleft);

static void deque_extend_from(qn_obj_t self_in, qn_obj_t iterable) {
    qn_obj_iter_buf_t iter_buf;
    qn_obj_t iter = qn_getiter(iterable, &iter_buf);
    qn_obj_t item;
    while ((item = qn_iternext(iter)) != QN_OBJ_STOP_ITERATION) {
        deque_append(self_in, item);
    }
}

static qn_obj_t deque_extend(qn_obj_t self_in, qn_obj_t iterable) {
    deque_extend_from(self_in, iterable);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_2(deque_extend_obj, deque_extend);

static void deque_check_not_empty(const qn_obj_deque_t *self) {
    if (self->i_get == self->i_put) {
        qn_raise_IndexError(QN_ERROR_TEXT("empty"));
    }
}

static qn_obj_t deque_pop(qn_obj_t self_in) {
    qn_obj_deque_t *self = deque_of(self_in);
    deque_check_not_empty(self);
    self->i_put = deque_step_back(self, self->i_put);
    qn_obj_t item = self->items[self->i_put];
    self->items[self->i_put] = QN_OBJ_NULL;
    return item;
}
static QN_DEFINE_CONST_FUN_OBJ_1(deque_pop_obj, deque_pop);

static qn_obj_t deque_popleft(qn_obj_t self_in) {
    qn_obj_deque_t *self = deque_of(self_in);
    deque_check_not_empty(self);
    qn_obj_t item = self->items[self->i_get];
    // Clearing the slot drops the ring's reference to the item, which would otherwise stay
    // reachable until the slot was reused.
    self->items[self->i_get] = QN_OBJ_NULL;
    self->i_get = deque_step(self, self->i_get);
    return item;
}
static QN_DEFINE_CONST_FUN_OBJ_1(deque_popleft_obj, deque_popleft);

// deque(iterable, maxlen[, flags])
static qn_obj_t deque_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num_sig(n_args, n_kw, QN_OBJ_FUN_MAKE_SIG(2, 3, false));
    qn_int_t maxlen = qn_obj_get_int(args[1]);
    if (maxlen < 0) {
        qn_raise_obj(qn_obj_new_exception(&qn_type_ValueError));
    }
    qn_int_t flags = n_args > 2 ? qn_obj_get_int(args[2]) : 0;
    size_t alloc = (size_t)maxlen + 1;
    if (alloc > SIZE_MAX / sizeof(qn_obj_t)) {
        m_malloc_fail(SIZE_MAX); // the table's byte size would wrap around
    }
    qn_obj_t *items = m_new0(qn_obj_t, alloc);
    qn_obj_deque_t *o = qn_obj_malloc(qn_obj_deque_t, type);
    o->alloc = alloc;
    o->i_get = 0;
    o->i_put = 0;
    o->flags = flags;
    o->items = items;
    // The iterable goes through deque_append, so alloc, both indices and flags must be set by now.
    // Without the overflow flag, [1, 2, 3] with maxlen 2 keeps 2 and 3; with it, the third append
    // raises IndexError.
    deque_extend_from(QN_OBJ_FROM_PTR(o), args[0]);
    return QN_OBJ_FROM_PTR(o);
}

static qn_obj_t deque_unary_op(qn_unary_op_t op, qn_obj_t self_in) {
    const qn_obj_deque_t *self = deque_of(self_in);
    switch (op) {
        case QN_UNARY_OP_BOOL:
            return qn_obj_new_bool(self->i_get != self->i_put);
        case QN_UNARY_OP_LEN:
            return QN_OBJ_NEW_SMALL_INT(deque_len(self));
        default:
            return QN_OBJ_NULL;
    }
}

static qn_obj_t deque_subscr(qn_obj_t self_in, qn_obj_t index, qn_obj_t value) {
    if (value == QN_OBJ_NULL) {
        return QN_OBJ_NULL; // deletion is not supported
    }
    qn_obj_deque_t *self = deque_of(self_in);
    size_t i = qn_get_index(self->base.type, deque_len(self), index, false);
    // i_get and i are each below alloc, so one subtraction is enough to wrap: alloc 4, i_get 3 and
    // index 2 give 5, then slot 1.
    size_t slot = self->i_get + i;
    if (slot >= self->alloc) {
        slot -= self->alloc;
    }
    if (value == QN_OBJ_SENTINEL) {
        return self->items[slot];
    }
    self->items[slot] = value;
    return qn_const_none;
}

// Walks the ring from i_get to i_put; the bounds are read at every step.
static qn_obj_t deque_it_iternext(qn_obj_t self_in) {
    qn_obj_polymorph_iter_t *it = (qn_obj_polymorph_iter_t *)QN_OBJ_TO_PTR(self_in);
    const qn_obj_deque_t *deque = deque_of(it->obj);
    if (it->cur == deque->i_put) {
        return QN_OBJ_STOP_ITERATION;
    }
    qn_obj_t item = deque->items[it->cur];
    it->cur = deque_step(deque, it->cur);
    return item;
}

static qn_obj_t deque_getiter(qn_obj_t self_in, qn_obj_iter_buf_t *iter_buf) {
    // The cursor is a slot number, not a position counted from the left, so it starts at i_get.
    return qn_obj_new_polymorph_iter(deque_it_iternext, self_in, deque_of(self_in)->i_get, iter_buf);
}

static const qn_rom_map_elem_t deque_locals_dict_table[] = {
    {QN_ROM_QSTR(QN_QSTR_append), QN_ROM_PTR(&deque_append_obj)},
    {QN_ROM_QSTR(QN_QSTR_appendleft), QN_ROM_PTR(&deque_appendleft_obj)},
    {QN_ROM_QSTR(QN_QSTR_extend), QN_ROM_PTR(&deque_extend_obj)},
    {QN_ROM_QSTR(QN_QSTR_pop), QN_ROM_PTR(&deque_pop_obj)},
    {QN_ROM_QSTR(QN_QSTR_popleft), QN_ROM_PTR(&deque_popleft_obj)},
};
static QN_DEFINE_CONST_DICT(deque_locals_dict, deque_locals_dict_table);

QN_DEFINE_CONST_OBJ_TYPE(qn_type_deque, QN_QSTR_deque, QN_TYPE_FLAG_NONE,
    make_new, deque_make_new,
    unary_op, deque_unary_op,
    subscr, deque_subscr,
    iter, deque_getiter,
    locals_dict, &deque_locals_dict);
