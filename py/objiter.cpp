// Lazy iterator objects and the two internal iterators of the runtime.
#include "py/argcheck.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objiter.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// ---- Polymorphic iterator ------------------------------------------------------------------------

static qn_obj_t polymorph_it_iternext(qn_obj_t self_in) {
    // The call goes through a function pointer stored in the object, so one type can serve many
    // unrelated iterators. The object is passed on whole, which lets the target cast it to its own
    // struct. That struct therefore has to begin with the fields of qn_obj_polymorph_iter_t.
    qn_obj_polymorph_iter_t *self = (qn_obj_polymorph_iter_t *)QN_OBJ_TO_PTR(self_in);
    return self->iternext(self_in);
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_polymorph_iter, QN_QSTR_iterator, QN_TYPE_FLAG_ITER_IS_ITERNEXT,
    iter, polymorph_it_iternext);

// ---- Subscription iterator -----------------------------------------------------------------------

struct qn_obj_getitem_iter_t {
    qn_obj_base_t base;
    qn_obj_t obj;
    // The next subscript to try, counting up from 0.
    size_t index;
};

// qn_obj_new_getitem_iter lays this struct over a caller's buffer, so a field added here must not
// push it past the buffer's size.
static_assert(sizeof(qn_obj_getitem_iter_t) <= sizeof(qn_obj_iter_buf_t), "fits an iterator buffer");

static qn_obj_t getitem_it_iternext(qn_obj_t self_in) {
    qn_obj_getitem_iter_t *self = (qn_obj_getitem_iter_t *)QN_OBJ_TO_PTR(self_in);
    nlr_buf_t nlr;
    // nlr_push returns 0 when the handler is set up, and control comes back here with a nonzero
    // value if the subscript raises.
    if (nlr_push(&nlr) == 0) {
        qn_obj_t value = qn_obj_subscr(self->obj, QN_OBJ_NEW_SMALL_INT(self->index), QN_OBJ_SENTINEL);
        // The handler must be unlinked before returning, because nlr lives in this stack frame.
        nlr_pop();
        // Reached only after a successful fetch, so a call that ended in an exception leaves the
        // index as it was and the next call tries the same subscript again.
        self->index++;
        return value;
    }
    qn_obj_t exc = QN_OBJ_FROM_PTR(nlr.ret_val);
    // Running off the end shows up as IndexError, and StopIteration from the subscript counts as
    // the end too. Both become the sentinel, while other exceptions are raised again below.
    if (qn_obj_exception_match(exc, &qn_type_IndexError) || qn_obj_exception_match(exc, &qn_type_StopIteration)) {
        return QN_OBJ_STOP_ITERATION;
    }
    nlr_jump(nlr.ret_val);
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_it, QN_QSTR_iterator, QN_TYPE_FLAG_ITER_IS_ITERNEXT, iter, getitem_it_iternext);

qn_obj_t qn_obj_new_getitem_iter(qn_obj_t obj, qn_obj_iter_buf_t *iter_buf) {
    // With a buffer from the caller nothing is allocated, and the iterator is valid only as long
    // as that buffer. NULL asks for one on the heap.
    if (iter_buf == NULL) {
        iter_buf = m_new_obj(qn_obj_iter_buf_t);
    }
    qn_obj_getitem_iter_t *it = (qn_obj_getitem_iter_t *)iter_buf;
    it->base.type = &qn_type_it;
    it->obj = obj;
    it->index = 0;
    return QN_OBJ_FROM_PTR(it);
}

// ---- enumerate -----------------------------------------------------------------------------------

struct qn_obj_enumerate_t {
    qn_obj_base_t base;
    qn_obj_t iter;
    qn_obj_t cur; // an int object once the count leaves the small-int range
};

// enumerate(iterable, start=0)
static qn_obj_t enumerate_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    static const qn_arg_t allowed[] = {
        {QN_QSTR_iterable, QN_ARG_FLAG_REQUIRED | QN_ARG_OBJ, {.u_rom_obj = QN_ROM_NONE}},
        {QN_QSTR_start, QN_ARG_KIND_INT, {.u_int = 0}},
    };
    qn_arg_val_t vals[QN_ARRAY_SIZE(allowed)];
    qn_arg_parse_all_kw_array(n_args, n_kw, args, QN_ARRAY_SIZE(allowed), allowed, vals);
    // Getting the iterator first means that a non-iterable argument raises before the enumerate
    // object is allocated.
    qn_obj_t iter = qn_getiter(vals[0].u_obj, NULL);
    qn_obj_enumerate_t *o = qn_obj_malloc(qn_obj_enumerate_t, type);
    o->iter = iter;
    o->cur = qn_obj_new_int(vals[1].u_int);
    return QN_OBJ_FROM_PTR(o);
}

static qn_obj_t enumerate_iternext(qn_obj_t self_in) {
    qn_obj_enumerate_t *self = (qn_obj_enumerate_t *)QN_OBJ_TO_PTR(self_in);
    qn_obj_t next = qn_iternext(self->iter);
    if (next == QN_OBJ_STOP_ITERATION) {
        return QN_OBJ_STOP_ITERATION;
    }
    // The pair takes the count before it is advanced: with start=5 the first two results are (5,
    // a) and (6, b).
    qn_obj_t items[2] = {self->cur, next};
    qn_obj_t tuple = qn_obj_new_tuple(2, items);
    // The comparison is strict so that adding 1 still fits a small int. At QN_SMALL_INT_MAX itself
    // the generic addition takes over and yields an int object, which later steps keep adding to
    // the same way.
    if (qn_obj_is_small_int(self->cur) && QN_OBJ_SMALL_INT_VALUE(self->cur) < QN_SMALL_INT_MAX) {
        self->cur = QN_OBJ_NEW_SMALL_INT(QN_OBJ_SMALL_INT_VALUE(self->cur) + 1);
    } else {
        self->cur = qn_binary_op(QN_BINARY_OP_ADD, self->cur, QN_OBJ_NEW_SMALL_INT(1));
    }
    return tuple;
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_enumerate, QN_QSTR_enumerate, QN_TYPE_FLAG_ITER_IS_ITERNEXT,
    make_new, enumerate_make_new,
    iter, enumerate_iternext);

// ---- filter --------------------------------------------------------------------------------------

struct qn_obj_filter_t {
    qn_obj_base_t base;
    qn_obj_t fun;
    qn_obj_t iter;
};

// filter(function, iterable)
static qn_obj_t filter_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num_sig(n_args, n_kw, QN_OBJ_FUN_MAKE_SIG(2, 2, false));
    qn_obj_t iter = qn_getiter(args[1], NULL);
    qn_obj_filter_t *o = qn_obj_malloc(qn_obj_filter_t, type);
    o->fun = args[0];
    o->iter = iter;
    return QN_OBJ_FROM_PTR(o);
}

static qn_obj_t filter_iternext(qn_obj_t self_in) {
    qn_obj_filter_t *self = (qn_obj_filter_t *)QN_OBJ_TO_PTR(self_in);
    qn_obj_t next;
    // Rejected elements are consumed within the same call, so one call may advance the source many
    // times, and it does not return while an endless source yields no match.
    while ((next = qn_iternext(self->iter)) != QN_OBJ_STOP_ITERATION) {
        // With None as the function the element's own truth decides: filter(None, [0, 3, 5])
        // yields 3 and 5.
        qn_obj_t verdict = self->fun == qn_const_none ? next : qn_call_function_1(self->fun, next);
        if (qn_obj_is_true(verdict)) {
            return next;
        }
    }
    return QN_OBJ_STOP_ITERATION;
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_filter, QN_QSTR_filter, QN_TYPE_FLAG_ITER_IS_ITERNEXT,
    make_new, filter_make_new,
    iter, filter_iternext);

// ---- map -----------------------------------------------------------------------------------------

struct qn_obj_map_t {
    qn_obj_base_t base;
    size_t n_iters;
    qn_obj_t fun;
    qn_obj_t iters[];
};

// map(function, iterable, ...)
static qn_obj_t map_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num_sig(n_args, n_kw, QN_OBJ_FUN_MAKE_SIG(2, QN_OBJ_FUN_ARGS_MAX, false));
    // One slot per iterable, as args[0] is the function: map(f, a, b) has n_args 3 and gets two
    // slots, with args[1] going to iters[0] and args[2] to iters[1].
    qn_obj_map_t *o = qn_obj_malloc_var(qn_obj_map_t, iters, qn_obj_t, n_args - 1, type);
    o->n_iters = 0;
    o->fun = args[0];
    // n_iters counts the iterators made so far, so a collection meanwhile sees no garbage.
    for (size_t i = 1; i < n_args; ++i) {
        o->iters[i - 1] = qn_getiter(args[i], NULL);
        o->n_iters = i;
    }
    return QN_OBJ_FROM_PTR(o);
}

static qn_obj_t map_iternext(qn_obj_t self_in) {
    qn_obj_map_t *self = (qn_obj_map_t *)QN_OBJ_TO_PTR(self_in);
    // With a single iterable the element is passed directly, and no argument array is needed.
    if (self->n_iters == 1) {
        qn_obj_t next = qn_iternext(self->iters[0]);
        return next == QN_OBJ_STOP_ITERATION ? next : qn_call_function_1(self->fun, next);
    }
    // The arguments live on the Python stack; a jump resets it.
    qn_obj_t *items = (qn_obj_t *)qn_pystack_alloc(self->n_iters * sizeof(qn_obj_t));
    for (size_t i = 0; i < self->n_iters; ++i) {
        items[i] = qn_iternext(self->iters[i]);
        // The shortest iterable ends the map, and elements already taken from earlier ones in this
        // round are dropped. For map(f, [1, 2, 3], [10]) the second call takes 2 from the first
        // list before it finds the second exhausted.
        if (items[i] == QN_OBJ_STOP_ITERATION) {
            qn_pystack_free(items);
            return QN_OBJ_STOP_ITERATION;
        }
    }
    qn_obj_t result = qn_call_function_n_kw(self->fun, self->n_iters, 0, items);
    // Released only after the call, which reads its arguments from this array.
    qn_pystack_free(items);
    return result;
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_map, QN_QSTR_map, QN_TYPE_FLAG_ITER_IS_ITERNEXT,
    make_new, map_make_new,
    iter, map_iternext);

// ---- zip -----------------------------------------------------------------------------------------

struct qn_obj_zip_t {
    qn_obj_base_t base;
    size_t n_iters;
    qn_obj_t iters[];
};

// zip(*iterables)
static qn_obj_t zip_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num_sig(n_args, n_kw, QN_OBJ_FUN_MAKE_SIG(0, QN_OBJ_FUN_ARGS_MAX, false));
    qn_obj_zip_t *o = qn_obj_malloc_var(qn_obj_zip_t, iters, qn_obj_t, n_args, type);
    o->n_iters = 0;
    for (size_t i = 0; i < n_args; ++i) {
        o->iters[i] = qn_getiter(args[i], NULL);
        // Raised only once the slot is filled, so the count never covers an unset slot if
        // qn_getiter raises or triggers a collection.
        o->n_iters = i + 1;
    }
    return QN_OBJ_FROM_PTR(o);
}

static qn_obj_t zip_iternext(qn_obj_t self_in) {
    qn_obj_zip_t *self = (qn_obj_zip_t *)QN_OBJ_TO_PTR(self_in);
    // Without this test zip() with no arguments would yield empty tuples forever, since no
    // iterator could signal the end.
    if (self->n_iters == 0) {
        return QN_OBJ_STOP_ITERATION;
    }
    // Created without contents and filled in place below, which saves a temporary array.
    qn_obj_t tuple = qn_obj_new_tuple(self->n_iters, NULL);
    qn_obj_t *items = ((qn_obj_tuple_t *)QN_OBJ_TO_PTR(tuple))->items;
    for (size_t i = 0; i < self->n_iters; ++i) {
        items[i] = qn_iternext(self->iters[i]);
        if (items[i] == QN_OBJ_STOP_ITERATION) {
            // The partly filled tuple has not been handed to anyone yet, so it can be freed at
            // once.
            qn_obj_tuple_del(tuple);
            return QN_OBJ_STOP_ITERATION;
        }
    }
    return tuple;
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_zip, QN_QSTR_zip, QN_TYPE_FLAG_ITER_IS_ITERNEXT,
    make_new, zip_make_new,
    iter, zip_iternext);

// ---- reversed ------------------------------------------------------------------------------------

struct qn_obj_reversed_t {
    qn_obj_base_t base;
    qn_obj_t seq;
    // Elements still to be yielded; the next one is at remaining - 1.
    size_t remaining;
};

// reversed(seq): seq.__reversed__() when it has one, else an iterator over seq[len - 1] ... seq[0].
static qn_obj_t reversed_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num_sig(n_args, n_kw, QN_OBJ_FUN_MAKE_SIG(1, 1, false));
    qn_obj_t dest[2];
    qn_load_method_maybe(args[0], QN_QSTR___reversed__, dest);
    if (dest[0] != QN_OBJ_NULL) {
        // Whatever __reversed__ returns is the result, so it need not be an object of this type.
        return qn_call_method_n_kw(0, 0, dest);
    }
    // The length is read once here, so elements appended later are not visited.
    size_t len = QN_OBJ_SMALL_INT_VALUE(qn_obj_len(args[0]));
    qn_obj_reversed_t *o = qn_obj_malloc(qn_obj_reversed_t, type);
    o->seq = args[0];
    o->remaining = len;
    return QN_OBJ_FROM_PTR(o);
}

static qn_obj_t reversed_iternext(qn_obj_t self_in) {
    qn_obj_reversed_t *self = (qn_obj_reversed_t *)QN_OBJ_TO_PTR(self_in);
    // Tested before the decrement, because remaining is unsigned and would wrap around from 0.
    if (self->remaining == 0) {
        return QN_OBJ_STOP_ITERATION;
    }
    // For three elements the indexes are 2, 1, 0. The count drops before the read, so a subscript
    // that raises still uses up its position.
    size_t index = --self->remaining;
    // Lists and tuples are read directly while the index is in range.
    if (qn_obj_is_exact_type(self->seq, &qn_type_list) || qn_obj_is_tuple_compatible(self->seq)) {
        size_t len;
        qn_obj_t *items;
        // Fetched anew on each call, since a list may have been resized or its storage moved
        // between calls.
        qn_obj_get_array(self->seq, &len, &items);
        if (index < len) {
            return items[index];
        }
    }
    // Serves other sequence types, and also a list that has shrunk to index or fewer elements
    // since the iterator was made.
    return qn_obj_subscr(self->seq, QN_OBJ_NEW_SMALL_INT(index), QN_OBJ_SENTINEL);
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_reversed, QN_QSTR_reversed, QN_TYPE_FLAG_ITER_IS_ITERNEXT,
    make_new, reversed_make_new,
    iter, reversed_iternext);
