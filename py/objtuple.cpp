// Tuples.
#include "py/objtuple.h"

#include "py/objtype.h"
#include "py/runtime.h"
#include "py/sequence.h"

// Shared instance for zero-length tuples. It is static and const, so code that fills or frees a
// tuple compares against it first.
const qn_obj_tuple_t qn_const_empty_tuple_obj = {{&qn_type_tuple}, 0, {}};

// With null items the entries are left unset, and the caller must fill all n before the tuple is
// used. For n == 0 the shared empty tuple comes back, which must not be written to.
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

// Hands out the tuple's own array, not a copy, so it stays valid as long as the tuple does and
// must not be modified. The type is not checked here.
void qn_obj_tuple_get(qn_obj_t self_in, size_t *len, qn_obj_t **items) {
    qn_obj_tuple_t *self = (qn_obj_tuple_t *)QN_OBJ_TO_PTR(self_in);
    *len = self->len;
    *items = self->items;
}

// Frees the storage at once, so no other reference to the tuple may remain. The shared empty tuple
// was not allocated on the heap and is skipped.
void qn_obj_tuple_del(qn_obj_t self_in) {
    qn_assert(qn_obj_is_exact_type(self_in, &qn_type_tuple));
    if (self_in != qn_const_empty_tuple) {
        m_free(QN_OBJ_TO_PTR(self_in));
    }
}

static qn_obj_t tuple_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    (void)type;
    qn_arg_check_num_sig(n_args, n_kw, QN_OBJ_FUN_MAKE_SIG(0, 1, false));
    if (n_args == 0) {
        return qn_const_empty_tuple;
    }
    qn_obj_t iterable = args[0];
    // A tuple is immutable, so an exact tuple can stand for its own copy. Subclasses and other
    // tuple-like objects go on to be converted to a plain tuple.
    if (qn_obj_is_exact_type(iterable, &qn_type_tuple)) {
        return iterable;
    }
    size_t len;
    qn_obj_t *items;
    // The length and array are directly available here, so the items are copied in one step
    // without running an iterator.
    if (qn_obj_is_tuple_compatible(iterable) || qn_obj_is_exact_type(iterable, &qn_type_list)) {
        qn_obj_get_array(iterable, &len, &items);
        return qn_obj_new_tuple(len, items);
    }
    // Any other iterable: collected in a temporary array that doubles when full.
    size_t alloc = 4;
    len = 0;
    items = m_new(qn_obj_t, alloc);
    qn_obj_iter_buf_t iter_buf;
    qn_obj_t iter = qn_getiter(iterable, &iter_buf);
    qn_obj_t item;
    while ((item = qn_iternext(iter)) != QN_OBJ_STOP_ITERATION) {
        if (len == alloc) {
            // The old size is passed along with the new one, so alloc may be doubled only after
            // this call. A fifth item takes the array from 4 to 8 slots.
            items = m_renew(qn_obj_t, items, alloc, alloc * 2);
            alloc *= 2;
        }
        items[len++] = item;
    }
    // Copies the collected items into a block of exactly len entries, which is why the temporary
    // array can be released right after. An iterable that yields nothing gives the shared empty
    // tuple.
    qn_obj_t tuple = qn_obj_new_tuple(len, items);
    m_del(qn_obj_t, items, alloc);
    return tuple;
}

void qn_obj_tuple_print(const qn_print_t *print, qn_obj_t o_in, qn_print_kind_t kind) {
    qn_obj_tuple_t *o = (qn_obj_tuple_t *)QN_OBJ_TO_PTR(o_in);
    const char *sep = ", ";
    if (kind == PRINT_JSON) {
        // For JSON output, print must point to the extended record, since the separator is read
        // from it; tuples come out as JSON arrays.
        sep = ((const qn_print_ext_t *)print)->item_separator;
        qn_print_str(print, "[");
    } else {
        // Elements are shown in repr form even under str(), so ("a",) prints with the quotes
        // around a.
        kind = PRINT_REPR;
        qn_print_str(print, "(");
    }
    for (size_t i = 0; i < o->len; i++) {
        if (i > 0) {
            qn_print_str(print, sep);
        }
        qn_obj_print_helper(print, o->items[i], kind);
    }
    if (kind == PRINT_JSON) {
        qn_print_str(print, "]");
    } else {
        // A single element needs the trailing comma, as in (1,), because (1) would read as a
        // parenthesised value.
        qn_print_str(print, o->len == 1 ? ",)" : ")");
    }
}

qn_obj_t qn_obj_tuple_unary_op(qn_unary_op_t op, qn_obj_t self_in) {
    qn_obj_tuple_t *self = (qn_obj_tuple_t *)QN_OBJ_TO_PTR(self_in);
    switch (op) {
        case QN_UNARY_OP_BOOL:
            return qn_obj_new_bool(self->len != 0);
        case QN_UNARY_OP_LEN:
            return QN_OBJ_NEW_SMALL_INT(self->len);
        case QN_UNARY_OP_HASH: {
            qn_stack_check(); // nested tuples hash recursively
            // The hash is this start value plus the sum of the element hashes, so (1, 2) and (2,
            // 1) collide. That is allowed: equal tuples still hash equal, and lookups compare the
            // elements.
            qn_uint_t hash = (qn_uint_t)(uintptr_t)&qn_const_empty_tuple_obj;
            for (size_t i = 0; i < self->len; i++) {
                hash += (qn_uint_t)QN_OBJ_SMALL_INT_VALUE(qn_unary_op(QN_UNARY_OP_HASH, self->items[i]));
            }
            return QN_OBJ_NEW_SMALL_INT(hash);
        }
        default:
            return QN_OBJ_NULL;
    }
}

// The right operand as a tuple record: a tuple-compatible object or the tuple of a subclass
// instance; null for anything else.
static qn_obj_tuple_t *tuple_operand(qn_obj_t rhs) {
    if (!qn_obj_is_tuple_compatible(rhs)) {
        rhs = qn_obj_cast_to_native_base(rhs, &qn_type_tuple);
    }
    // A failed cast gives a null object, which becomes the null pointer the callers test for.
    return (qn_obj_tuple_t *)QN_OBJ_TO_PTR(rhs);
}

qn_obj_t qn_obj_tuple_binary_op(qn_binary_op_t op, qn_obj_t lhs, qn_obj_t rhs) {
    qn_obj_tuple_t *self = (qn_obj_tuple_t *)QN_OBJ_TO_PTR(lhs);
    switch (op) {
        case QN_BINARY_OP_ADD:
        case QN_BINARY_OP_INPLACE_ADD: {
            qn_obj_tuple_t *other = tuple_operand(rhs);
            if (other == nullptr) {
                return QN_OBJ_NULL;
            }
            // Allocated with unset entries, then filled by the two copies below. When both
            // operands are empty the result is the shared constant, and the copies are skipped.
            qn_obj_t sum = qn_obj_new_tuple(self->len + other->len, nullptr);
            if (sum != qn_const_empty_tuple) {
                qn_obj_tuple_t *s = (qn_obj_tuple_t *)QN_OBJ_TO_PTR(sum);
                memcpy(s->items, self->items, self->len * sizeof(qn_obj_t));
                memcpy(s->items + self->len, other->items, other->len * sizeof(qn_obj_t));
            }
            return sum;
        }
        case QN_BINARY_OP_MULTIPLY:
        case QN_BINARY_OP_INPLACE_MULTIPLY: {
            qn_int_t times;
            if (!qn_obj_get_int_maybe(rhs, &times)) {
                return QN_OBJ_NULL;
            }
            // Zero or negative counts give an empty tuple, as Python defines. Leaving here also
            // guarantees that the product below has at least one entry, so it is a fresh tuple
            // that may be written to.
            if (times <= 0 || self->len == 0) {
                return qn_const_empty_tuple;
            }
            // The length helper works in bytes, so the result is divided back into entries: 3
            // items times 2 gives 6.
            size_t len = qn_seq_multiply_len(self->len * sizeof(qn_obj_t), times) / sizeof(qn_obj_t);
            qn_obj_t product = qn_obj_new_tuple(len, nullptr);
            qn_seq_multiply(self->items, sizeof(qn_obj_t), self->len, times,
                ((qn_obj_tuple_t *)QN_OBJ_TO_PTR(product))->items);
            return product;
        }
        case QN_BINARY_OP_EQUAL:
        case QN_BINARY_OP_LESS:
        case QN_BINARY_OP_LESS_EQUAL:
        case QN_BINARY_OP_MORE:
        case QN_BINARY_OP_MORE_EQUAL: {
            qn_obj_tuple_t *other = tuple_operand(rhs);
            if (other == nullptr) {
                return QN_OBJ_NULL;
            }
            qn_obj_t *items1 = self->items;
            qn_obj_t *items2 = other->items;
            // Sequences compare element by element, and the first difference decides: (1, 5) is
            // less than (2, 0).
            return qn_obj_new_bool(qn_seq_cmp_objs(op, &items1, &self->len, &items2, &other->len));
        }
        default:
            return QN_OBJ_NULL;
    }
}

qn_obj_t qn_obj_tuple_subscr(qn_obj_t self_in, qn_obj_t index, qn_obj_t value) {
    // The sentinel as value means a read. Anything else is a store or a delete, which tuples
    // refuse because they are immutable.
    if (value != QN_OBJ_SENTINEL) {
        return QN_OBJ_NULL;
    }
    qn_obj_tuple_t *self = (qn_obj_tuple_t *)QN_OBJ_TO_PTR(self_in);
    if (qn_obj_is_type(index, &qn_type_slice)) {
        qn_bound_slice_t bound;
        if (!qn_seq_get_fast_slice_indexes(self->len, index, &bound)) {
            qn_raise_NotImplementedError(QN_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        // A slice covering everything can return the object itself, but only for an exact tuple;
        // slicing a subtype gives a plain tuple.
        if (bound.start == 0 && (size_t)bound.stop == self->len && self->base.type == &qn_type_tuple) {
            return self_in;
        }
        // The items are copied, so the slice does not keep the original tuple alive. For a tuple
        // of 4, bounds 1 and 3 copy 2 items starting at items + 1.
        return qn_obj_new_tuple(bound.stop - bound.start, self->items + bound.start);
    }
    // The index helper resolves negative indexes against the length, so -1 is the last item, and
    // raises when out of range.
    return self->items[qn_get_index(self->base.type, self->len, index, false)];
}

static qn_obj_t tuple_count(qn_obj_t self_in, qn_obj_t value) {
    qn_obj_tuple_t *self = (qn_obj_tuple_t *)QN_OBJ_TO_PTR(self_in);
    // The helper takes the address of the array pointer, so it is given a local variable rather
    // than a field of the tuple.
    qn_obj_t *items = self->items;
    return qn_seq_count_obj(&items, &self->len, value);
}
static QN_DEFINE_CONST_FUN_OBJ_2(tuple_count_obj, tuple_count);

static qn_obj_t tuple_index(size_t n_args, const qn_obj_t *args) {
    qn_obj_tuple_t *self = (qn_obj_tuple_t *)QN_OBJ_TO_PTR(args[0]);
    qn_obj_t *items = self->items;
    return qn_seq_index_obj(&items, &self->len, n_args, args);
}
// Two to four arguments, counting the tuple itself: the value to find, then optional start and
// stop positions.
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tuple_index_obj, 2, 4, tuple_index);

static const qn_rom_map_elem_t tuple_locals_dict_table[] = {
    {QN_ROM_QSTR(QN_QSTR_count), QN_ROM_PTR(&tuple_count_obj)},
    {QN_ROM_QSTR(QN_QSTR_index), QN_ROM_PTR(&tuple_index_obj)},
};
QN_DEFINE_CONST_DICT(qn_obj_tuple_locals_dict, tuple_locals_dict_table);

// Light iterator living in the caller's iteration buffer.
struct qn_obj_tuple_it_t {
    qn_obj_base_t base;
    // Refers to the tuple without copying its items; a fixed length and fixed entries mean cur
    // cannot be invalidated by a change during the loop.
    qn_obj_tuple_t *tuple;
    size_t cur;
};

// Once cur reaches the length it stays there, so further calls keep reporting the end.
static qn_obj_t tuple_it_iternext(qn_obj_t self_in) {
    qn_obj_tuple_it_t *self = (qn_obj_tuple_it_t *)QN_OBJ_TO_PTR(self_in);
    if (self->cur < self->tuple->len) {
        return self->tuple->items[self->cur++];
    }
    return QN_OBJ_STOP_ITERATION;
}

static QN_DEFINE_CONST_OBJ_TYPE(qn_type_tuple_it, QN_QSTR_iterator, QN_TYPE_FLAG_ITER_IS_ITERNEXT, iter,
    tuple_it_iternext);

// Builds the iterator in the caller's buffer instead of on the heap, so a loop over a tuple
// allocates nothing here. The returned object is valid only while that buffer exists.
qn_obj_t qn_obj_tuple_getiter(qn_obj_t o_in, qn_obj_iter_buf_t *iter_buf) {
    // The cast below overlays the iterator on the buffer, so a new field that made it too large
    // would overwrite the caller's memory; this stops the build instead.
    static_assert(sizeof(qn_obj_tuple_it_t) <= sizeof(qn_obj_iter_buf_t), "iterator fits the buffer");
    qn_obj_tuple_it_t *o = (qn_obj_tuple_it_t *)iter_buf;
    o->base.type = &qn_type_tuple_it;
    o->tuple = (qn_obj_tuple_t *)QN_OBJ_TO_PTR(o_in);
    o->cur = 0;
    return QN_OBJ_FROM_PTR(o);
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_tuple, QN_QSTR_tuple, QN_TYPE_FLAG_PRINT_JSON | QN_TYPE_FLAG_SUBSCR_ALLOWS_STACK_SLICE,
    make_new, tuple_make_new, print, qn_obj_tuple_print, unary_op, qn_obj_tuple_unary_op, binary_op,
    qn_obj_tuple_binary_op, subscr, qn_obj_tuple_subscr, iter, qn_obj_tuple_getiter, locals_dict,
    &qn_obj_tuple_locals_dict);
