// set and frozenset: both types share every routine; the type pointer decides mutability (the
// frozenset member table lacks the mutating methods) and hashability.
#include <string.h>

#include "py/objexcept.h"
#include "py/objiter.h"
#include "py/objset.h"
#include "py/runtime.h"

// Does not check the type: o must already be known to be a set or frozenset. The pointer refers
// into the object itself, so writing through it changes the set.
static inline qn_set_t *set_table(qn_obj_t o) {
    return &((qn_obj_set_t *)QN_OBJ_TO_PTR(o))->set;
}

static bool is_set_or_frozenset(qn_obj_t o) {
    return qn_obj_is_type(o, &qn_type_set) || qn_obj_is_type(o, &qn_type_frozenset);
}

// n is the capacity to start with, not a number of items; the new set is empty.
static qn_obj_set_t *set_new(const qn_obj_type_t *type, size_t n) {
    qn_obj_set_t *o = qn_obj_malloc(qn_obj_set_t, type);
    qn_set_init(&o->set, n);
    return o;
}

// The next filled slot at or after *cur, or null at the end. Bounds are read at every step, so
// the set may change (even be rehashed or cleared) between steps.
static qn_obj_t set_next(const qn_set_t *set, size_t *cur) {
    // *cur is a slot index, not a count of items. With slots a, null, b the calls return a (cur
    // becomes 1), b (cur becomes 3) and then null. Slots holding null or the sentinel carry no
    // item and are passed over.
    for (size_t i = *cur; i < set->alloc; ++i) {
        qn_obj_t item = set->table[i];
        if (item != QN_OBJ_NULL && item != QN_OBJ_SENTINEL) {
            *cur = i + 1;
            return item;
        }
    }
    *cur = set->alloc;
    return QN_OBJ_NULL;
}

// Also works when iterable is the object that owns set: each item is then found already present,
// so nothing is added during the walk.
static void set_add_from(qn_set_t *set, qn_obj_t iterable) {
    qn_obj_iter_buf_t iter_buf;
    qn_obj_t iter = qn_getiter(iterable, &iter_buf);
    qn_obj_t item;
    while ((item = qn_iternext(iter)) != QN_OBJ_STOP_ITERATION) {
        qn_set_lookup(set, item, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
}

// Items that are not in set are ignored. The caller must not pass the set that owns this table,
// because the walk would then remove entries from the table it is reading; set_difference_into
// handles that case separately.
static void set_remove_from(qn_set_t *set, qn_obj_t iterable) {
    qn_obj_iter_buf_t iter_buf;
    qn_obj_t iter = qn_getiter(iterable, &iter_buf);
    qn_obj_t item;
    while ((item = qn_iternext(iter)) != QN_OBJ_STOP_ITERATION) {
        qn_set_lookup(set, item, QN_MAP_LOOKUP_REMOVE_IF_FOUND);
    }
}

// The table of o when it is a set or frozenset, else tmp filled from the iterable o; the caller
// frees tmp when it was used.
static qn_set_t *set_or_temporary(qn_obj_t o, qn_set_t *tmp) {
    // The caller learns which case applied by comparing the result with the address of tmp. When o
    // is a set, tmp stays uninitialised and must not be cleared.
    if (is_set_or_frozenset(o)) {
        return set_table(o);
    }
    qn_set_init(tmp, 0);
    set_add_from(tmp, o);
    return tmp;
}

// A new object of the given type with a copy of the whole table (same alloc, same positions).
static qn_obj_t set_copy_as(qn_obj_t self_in, const qn_obj_type_t *type) {
    // Copying slot by slot avoids hashing and comparing the items again. It is valid because alloc
    // stays the same, so each item is still in the place where a lookup expects it.
    const qn_set_t *src = set_table(self_in);
    qn_obj_t *table = NULL;
    // A set without a table gets a null table rather than an allocation of size zero.
    if (src->alloc > 0) {
        table = m_new(qn_obj_t, src->alloc);
        memcpy(table, src->table, src->alloc * sizeof(qn_obj_t));
    }
    qn_obj_set_t *other = qn_obj_malloc(qn_obj_set_t, type);
    other->set.alloc = src->alloc;
    other->set.used = src->used;
    other->set.table = table;
    return QN_OBJ_FROM_PTR(other);
}

// Copying a frozenset gives a new frozenset, so the methods built on this return the type of their
// first operand.
static qn_obj_t set_copy_same_type(qn_obj_t self_in) {
    return set_copy_as(self_in, qn_obj_get_type(self_in));
}

// ---- Algebra shared by the methods and the operators --------------------------------------------

// Removes from target every item of each of others; an argument that is the original set
// (target itself, or the set target was copied from) empties it.
static void set_difference_into(qn_set_t *target, qn_obj_t original, size_t n_others, const qn_obj_t *others) {
    for (size_t i = 0; i < n_others; ++i) {
        // The test is against original because target may be a copy that is not itself an object
        // in the argument list. Subtracting a set from itself leaves nothing, so clearing gives
        // the right result without walking a table while it shrinks.
        if (others[i] == original) {
            qn_set_clear(target);
        } else {
            // Later arguments are still iterated after a clear, even though nothing is left to
            // remove.
            set_remove_from(target, others[i]);
        }
    }
}

// Toggles in target every distinct item of other (target is original or a copy of it).
static void set_symmetric_difference_into(qn_set_t *target, qn_obj_t original, qn_obj_t other) {
    // A set toggled against itself is empty. Handling it here also avoids changing the table that
    // is being walked.
    if (other == original) {
        qn_set_clear(target);
        return;
    }
    // A plain iterable is de-duplicated first: an item seen twice must not be toggled back.
    qn_set_t tmp;
    // For target {1, 2} and other [2, 3, 3] the temporary is {2, 3}: 2 is removed and 3 added,
    // giving {1, 3}. Target is first changed after other has been read completely, so an error
    // while iterating leaves it as it was.
    qn_set_t *src = set_or_temporary(other, &tmp);
    size_t cur = 0;
    qn_obj_t item;
    while ((item = set_next(src, &cur)) != QN_OBJ_NULL) {
        qn_set_lookup(target, item, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND);
    }
    // Only a temporary is cleared; otherwise src is the table of the caller's own set.
    if (src == &tmp) {
        qn_set_clear(&tmp);
    }
}

// The items of other, in its iteration order, that are in self, added to out.
static void set_intersection_into(qn_set_t *out, qn_obj_t self_in, qn_obj_t other) {
    qn_obj_iter_buf_t iter_buf;
    qn_obj_t iter = qn_getiter(other, &iter_buf);
    qn_obj_t item;
    while ((item = qn_iternext(iter)) != QN_OBJ_STOP_ITERATION) {
        // Where equal items are distinct objects, out receives the one from other. Repeated items
        // in other are absorbed by the add. out must not be the table of self, which has to stay
        // complete for these lookups.
        if (qn_set_lookup(set_table(self_in), item, QN_MAP_LOOKUP) != QN_OBJ_NULL) {
            qn_set_lookup(out, item, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
    }
}

static qn_obj_t set_intersection_as(qn_obj_t self_in, qn_obj_t other, const qn_obj_type_t *type) {
    // The intersection of a set with itself is simply a copy, still a new object of the requested
    // type.
    if (other == self_in) {
        return set_copy_as(self_in, type);
    }
    qn_obj_set_t *out = set_new(type, 0);
    set_intersection_into(&out->set, self_in, other);
    return QN_OBJ_FROM_PTR(out);
}

static void set_intersection_in_place(qn_obj_t self_in, qn_obj_t other) {
    if (other == self_in) {
        return;
    }
    // The result is collected separately because self is needed for the lookups until other is
    // exhausted. An error during the iteration therefore leaves self unchanged.
    qn_set_t result;
    qn_set_init(&result, 0);
    set_intersection_into(&result, self_in, other);
    qn_set_t *self = set_table(self_in);
    // The old table is released before the struct assignment replaces it. After that assignment
    // self owns the table of result, so result must not be cleared.
    qn_set_clear(self);
    *self = result;
}

// Whether every item of a is in b; the proper form also needs b to hold more items. Arguments
// that are not sets are turned into temporary sets first.
static bool set_is_subset(qn_obj_t a_in, qn_obj_t b_in, bool proper) {
    qn_set_t tmp_a, tmp_b;
    qn_set_t *a = set_or_temporary(a_in, &tmp_a);
    qn_set_t *b = set_or_temporary(b_in, &tmp_b);
    // Comparing counts first settles many cases without a lookup. It is valid because temporaries
    // are de-duplicated: {1, 2} against [1, 1, 2] compares 2 with 2. In the proper form equal
    // counts give false at once.
    bool result = a->used < b->used || (!proper && a->used == b->used);
    size_t cur = 0;
    qn_obj_t item;
    // The walk stops at the first item of a that is missing from b. An empty a passes without a
    // lookup whenever the counts allow it.
    while (result && (item = set_next(a, &cur)) != QN_OBJ_NULL) {
        result = qn_set_lookup(b, item, QN_MAP_LOOKUP) != QN_OBJ_NULL;
    }
    // The loop leaves result decided either way, so both temporaries are released here on success
    // and on failure alike.
    if (a == &tmp_a) {
        qn_set_clear(&tmp_a);
    }
    if (b == &tmp_b) {
        qn_set_clear(&tmp_b);
    }
    return result;
}

static bool set_equal(qn_obj_t a_in, qn_obj_t b_in) {
    // With equal counts, a being contained in b means both hold the same items, so one direction
    // is enough. Both arguments must be sets, since set_table does not check.
    return set_table(a_in)->used == set_table(b_in)->used && set_is_subset(a_in, b_in, false);
}

// ---- Methods ----------------------------------------------------------------------------------

static qn_obj_t set_add(qn_obj_t self_in, qn_obj_t item) {
    // An item equal to one already present changes nothing.
    qn_set_lookup(set_table(self_in), item, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_2(set_add_obj, set_add);

static qn_obj_t set_clear(qn_obj_t self_in) {
    qn_set_clear(set_table(self_in));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_1(set_clear_obj, set_clear);

static QN_DEFINE_CONST_FUN_OBJ_1(set_copy_obj, set_copy_same_type);

static qn_obj_t set_discard(qn_obj_t self_in, qn_obj_t item) {
    // The result of the lookup is ignored, so a missing item is not an error; set_remove is the
    // strict form.
    qn_set_lookup(set_table(self_in), item, QN_MAP_LOOKUP_REMOVE_IF_FOUND);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_2(set_discard_obj, set_discard);

// difference(self, *others)
static qn_obj_t set_difference(size_t n_args, const qn_obj_t *args) {
    // The copy is what gets changed, while args[0] is passed as the original so that
    // s.difference(s) is recognised. Without further arguments the result is a plain copy.
    qn_obj_t out = set_copy_same_type(args[0]);
    set_difference_into(set_table(out), args[0], n_args - 1, args + 1);
    return out;
}
static QN_DEFINE_CONST_FUN_OBJ_VAR(set_difference_obj, 1, set_difference);

static qn_obj_t set_difference_update(size_t n_args, const qn_obj_t *args) {
    // Here target and original are the same set, and the changes happen in place. Arguments are
    // applied one after the other, so an error in a later one does not undo the earlier removals.
    set_difference_into(set_table(args[0]), args[0], n_args - 1, args + 1);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_VAR(set_difference_update_obj, 1, set_difference_update);

static qn_obj_t set_intersection(qn_obj_t self_in, qn_obj_t other) {
    return set_intersection_as(self_in, other, qn_obj_get_type(self_in));
}
static QN_DEFINE_CONST_FUN_OBJ_2(set_intersection_obj, set_intersection);

static qn_obj_t set_intersection_update(qn_obj_t self_in, qn_obj_t other) {
    set_intersection_in_place(self_in, other);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_2(set_intersection_update_obj, set_intersection_update);

static qn_obj_t set_isdisjoint(qn_obj_t self_in, qn_obj_t other) {
    // Any iterable is accepted and read only up to the first shared item. An empty other gives
    // True.
    qn_obj_iter_buf_t iter_buf;
    qn_obj_t iter = qn_getiter(other, &iter_buf);
    qn_obj_t item;
    while ((item = qn_iternext(iter)) != QN_OBJ_STOP_ITERATION) {
        if (qn_set_lookup(set_table(self_in), item, QN_MAP_LOOKUP) != QN_OBJ_NULL) {
            return qn_const_false;
        }
    }
    return qn_const_true;
}
static QN_DEFINE_CONST_FUN_OBJ_2(set_isdisjoint_obj, set_isdisjoint);

static qn_obj_t set_issubset(qn_obj_t self_in, qn_obj_t other) {
    return qn_obj_new_bool(set_is_subset(self_in, other, false));
}
static QN_DEFINE_CONST_FUN_OBJ_2(set_issubset_obj, set_issubset);

static qn_obj_t set_issuperset(qn_obj_t self_in, qn_obj_t other) {
    // The same test as issubset with the operands swapped: here other may be the one that needs a
    // temporary set.
    return qn_obj_new_bool(set_is_subset(other, self_in, false));
}
static QN_DEFINE_CONST_FUN_OBJ_2(set_issuperset_obj, set_issuperset);

static qn_obj_t set_pop(qn_obj_t self_in) {
    qn_obj_t item = qn_set_remove_first(set_table(self_in));
    // Null from the table means that there was no item to remove, which is reported as a KeyError
    // and not as a null result.
    if (item == QN_OBJ_NULL) {
        qn_raise_msg_varg(&qn_type_KeyError, QN_ERROR_TEXT("pop from empty %q"), QN_QSTR_set);
    }
    return item;
}
static QN_DEFINE_CONST_FUN_OBJ_1(set_pop_obj, set_pop);

static qn_obj_t set_remove(qn_obj_t self_in, qn_obj_t item) {
    // The lookup returns null if the item was absent. The item itself becomes the argument of the
    // KeyError.
    if (qn_set_lookup(set_table(self_in), item, QN_MAP_LOOKUP_REMOVE_IF_FOUND) == QN_OBJ_NULL) {
        qn_raise_type_arg(&qn_type_KeyError, item);
    }
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_2(set_remove_obj, set_remove);

static qn_obj_t set_symmetric_difference(qn_obj_t self_in, qn_obj_t other) {
    // The copy is toggled, and self is passed as the original so that the same-object shortcut
    // still applies.
    qn_obj_t out = set_copy_same_type(self_in);
    set_symmetric_difference_into(set_table(out), self_in, other);
    return out;
}
static QN_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_obj, set_symmetric_difference);

static qn_obj_t set_symmetric_difference_update(qn_obj_t self_in, qn_obj_t other) {
    set_symmetric_difference_into(set_table(self_in), self_in, other);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_update_obj, set_symmetric_difference_update);

static qn_obj_t set_union(qn_obj_t self_in, qn_obj_t other) {
    // Starting from a copy of self means that, for equal items, the object from self is kept. The
    // result has the type of self.
    qn_obj_t out = set_copy_same_type(self_in);
    set_add_from(set_table(out), other);
    return out;
}
static QN_DEFINE_CONST_FUN_OBJ_2(set_union_obj, set_union);

// update(self, *others)
static qn_obj_t set_update(size_t n_args, const qn_obj_t *args) {
    // args[0] is the set itself, so the iterables start at 1. Each is added directly, and items
    // already added stay if a later argument fails.
    for (size_t i = 1; i < n_args; ++i) {
        set_add_from(set_table(args[0]), args[i]);
    }
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_VAR(set_update_obj, 1, set_update);

static qn_obj_t set_contains(qn_obj_t self_in, qn_obj_t item) {
    // Serves both the __contains__ method and the in operator, which set_binary_op sends here.
    return qn_obj_new_bool(qn_set_lookup(set_table(self_in), item, QN_MAP_LOOKUP) != QN_OBJ_NULL);
}
static QN_DEFINE_CONST_FUN_OBJ_2(set_contains_obj, set_contains);

// ---- Slots ------------------------------------------------------------------------------------

static void set_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    (void)kind;
    const qn_set_t *set = set_table(self_in);
    bool frozen = qn_obj_is_type(self_in, &qn_type_frozenset);
    // An empty set needs its own form because {} denotes an empty dict.
    if (set->used == 0) {
        qn_print_str(print, frozen ? "frozenset()" : "set()");
        return;
    }
    qn_print_str(print, frozen ? "frozenset({" : "{");
    size_t cur = 0;
    qn_obj_t item;
    bool first = true;
    // Items appear in slot order, which need not be the order in which they were added. Their repr
    // may run other code, and set_next copes with a table that changes meanwhile.
    while ((item = set_next(set, &cur)) != QN_OBJ_NULL) {
        if (!first) {
            qn_print_str(print, ", ");
        }
        first = false;
        qn_obj_print_helper(print, item, PRINT_REPR);
    }
    qn_print_str(print, frozen ? "})" : "}");
}

static qn_obj_t set_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num_sig(n_args, n_kw, QN_OBJ_FUN_MAKE_SIG(0, 1, false));
    // Shared by both constructors; type decides which object is made. A frozenset can be filled
    // through the ordinary add here because nothing else refers to it yet.
    qn_obj_set_t *self = set_new(type, 0);
    if (n_args == 1) {
        set_add_from(&self->set, args[0]);
    }
    return QN_OBJ_FROM_PTR(self);
}

static qn_obj_t set_unary_op(qn_unary_op_t op, qn_obj_t self_in) {
    const qn_set_t *set = set_table(self_in);
    switch (op) {
        case QN_UNARY_OP_BOOL:
            return qn_obj_new_bool(set->used != 0);
        case QN_UNARY_OP_LEN:
            return QN_OBJ_NEW_SMALL_INT(set->used);
        case QN_UNARY_OP_HASH: {
            // A mutable set gives null, meaning that it has no hash: its contents could change
            // while it serves as a key.
            if (!qn_obj_is_type(self_in, &qn_type_frozenset)) {
                return QN_OBJ_NULL;
            }
            qn_stack_check(); // nested frozensets hash recursively
            // The item hashes are added up because addition does not depend on order: {1, 2} and
            // {2, 1} may use different slots but must hash alike to be equal keys. The type's
            // address is the starting value, and the unsigned sum may wrap.
            qn_uint_t hash = (qn_uint_t)(uintptr_t)&qn_type_frozenset;
            size_t cur = 0;
            qn_obj_t item;
            while ((item = set_next(set, &cur)) != QN_OBJ_NULL) {
                hash += (qn_uint_t)QN_OBJ_SMALL_INT_VALUE(qn_unary_op(QN_UNARY_OP_HASH, item));
            }
            return QN_OBJ_NEW_SMALL_INT(hash);
        }
        default:
            return QN_OBJ_NULL;
    }
}

static qn_obj_t set_binary_op(qn_binary_op_t op, qn_obj_t lhs, qn_obj_t rhs) {
    // Has to come before the check of rhs, since for this operator rhs is the item looked for and
    // usually not a set.
    if (op == QN_BINARY_OP_CONTAINS) {
        return set_contains(lhs, rhs);
    }
    // The operators accept just sets and frozensets, unlike the methods: s.union([1]) works, while
    // s | [1] gets null here for an unsupported operation.
    if (!is_set_or_frozenset(rhs)) {
        return QN_OBJ_NULL;
    }
    // A frozenset answers the in-place forms as the plain operators do: a new object.
    bool in_place = qn_obj_is_type(lhs, &qn_type_set);
    // The left operand decides the type of a new result, so a set combined with a frozenset gives
    // a set.
    const qn_obj_type_t *type = qn_obj_get_type(lhs);
    // set_difference takes an argument array with the set itself first, as when it is called as a
    // method.
    const qn_obj_t operands[2] = {lhs, rhs};
    switch (op) {
        case QN_BINARY_OP_LESS:
            return qn_obj_new_bool(set_is_subset(lhs, rhs, true));
        case QN_BINARY_OP_MORE:
            // Greater-than is the proper subset test with the operands swapped. Sets are only
            // partly ordered: for {1} and {2} both < and > are False.
            return qn_obj_new_bool(set_is_subset(rhs, lhs, true));
        case QN_BINARY_OP_EQUAL:
            // The types are not compared, so a set and a frozenset with the same items are equal.
            return qn_obj_new_bool(set_equal(lhs, rhs));
        case QN_BINARY_OP_LESS_EQUAL:
            return qn_obj_new_bool(set_is_subset(lhs, rhs, false));
        case QN_BINARY_OP_MORE_EQUAL:
            return qn_obj_new_bool(set_is_subset(rhs, lhs, false));
        case QN_BINARY_OP_INPLACE_OR:
            // The in-place forms return lhs itself, so other references to the set see the change.
            // This branch must not be taken for a frozenset, whose hash depends on its contents.
            if (in_place) {
                set_add_from(set_table(lhs), rhs);
                return lhs;
            }
            return set_union(lhs, rhs);
        case QN_BINARY_OP_OR:
            return set_union(lhs, rhs);
        case QN_BINARY_OP_INPLACE_XOR:
            if (in_place) {
                set_symmetric_difference_into(set_table(lhs), lhs, rhs);
                return lhs;
            }
            return set_symmetric_difference(lhs, rhs);
        case QN_BINARY_OP_XOR:
            return set_symmetric_difference(lhs, rhs);
        case QN_BINARY_OP_INPLACE_AND:
            if (in_place) {
                set_intersection_in_place(lhs, rhs);
                return lhs;
            }
            return set_intersection_as(lhs, rhs, type);
        case QN_BINARY_OP_AND:
            return set_intersection_as(lhs, rhs, type);
        case QN_BINARY_OP_INPLACE_SUBTRACT:
            if (in_place) {
                // rhs is a single object, so its address serves as an argument list of length one.
                set_difference_into(set_table(lhs), lhs, 1, &rhs);
                return lhs;
            }
            return set_difference(2, operands);
        case QN_BINARY_OP_SUBTRACT:
            return set_difference(2, operands);
        default:
            return QN_OBJ_NULL;
    }
}

static qn_obj_t set_it_iternext(qn_obj_t self_in) {
    qn_obj_polymorph_iter_t *it = (qn_obj_polymorph_iter_t *)QN_OBJ_TO_PTR(self_in);
    // The null that set_next gives at the end is passed on as the end of the iteration, so this
    // relies on QN_OBJ_STOP_ITERATION being that same value.
    return set_next(set_table(it->obj), &it->cur);
}

static qn_obj_t set_getiter(qn_obj_t self_in, qn_obj_iter_buf_t *iter_buf) {
    // The iterator refers to the set and does not copy it, starting at slot 0. Changes made to the
    // set during a loop can therefore show up in that loop.
    return qn_obj_new_polymorph_iter(set_it_iternext, self_in, 0, iter_buf);
}

static const qn_rom_map_elem_t set_locals_dict_table[] = {
    {QN_ROM_QSTR(QN_QSTR_add), QN_ROM_PTR(&set_add_obj)},
    {QN_ROM_QSTR(QN_QSTR_clear), QN_ROM_PTR(&set_clear_obj)},
    {QN_ROM_QSTR(QN_QSTR_copy), QN_ROM_PTR(&set_copy_obj)},
    {QN_ROM_QSTR(QN_QSTR_discard), QN_ROM_PTR(&set_discard_obj)},
    {QN_ROM_QSTR(QN_QSTR_difference), QN_ROM_PTR(&set_difference_obj)},
    {QN_ROM_QSTR(QN_QSTR_difference_update), QN_ROM_PTR(&set_difference_update_obj)},
    {QN_ROM_QSTR(QN_QSTR_intersection), QN_ROM_PTR(&set_intersection_obj)},
    {QN_ROM_QSTR(QN_QSTR_intersection_update), QN_ROM_PTR(&set_intersection_update_obj)},
    {QN_ROM_QSTR(QN_QSTR_isdisjoint), QN_ROM_PTR(&set_isdisjoint_obj)},
    {QN_ROM_QSTR(QN_QSTR_issubset), QN_ROM_PTR(&set_issubset_obj)},
    {QN_ROM_QSTR(QN_QSTR_issuperset), QN_ROM_PTR(&set_issuperset_obj)},
    {QN_ROM_QSTR(QN_QSTR_pop), QN_ROM_PTR(&set_pop_obj)},
    {QN_ROM_QSTR(QN_QSTR_remove), QN_ROM_PTR(&set_remove_obj)},
    {QN_ROM_QSTR(QN_QSTR_symmetric_difference), QN_ROM_PTR(&set_symmetric_difference_obj)},
    {QN_ROM_QSTR(QN_QSTR_symmetric_difference_update), QN_ROM_PTR(&set_symmetric_difference_update_obj)},
    {QN_ROM_QSTR(QN_QSTR_union), QN_ROM_PTR(&set_union_obj)},
    {QN_ROM_QSTR(QN_QSTR_update), QN_ROM_PTR(&set_update_obj)},
    {QN_ROM_QSTR(QN_QSTR___contains__), QN_ROM_PTR(&set_contains_obj)},
};
static QN_DEFINE_CONST_DICT(set_locals_dict, set_locals_dict_table);

// Holds the methods that leave self unchanged; those that give a set back return a new frozenset.
// A new entry here must not modify its receiver, or a frozenset used as a key could no longer be
// found by its hash.
static const qn_rom_map_elem_t frozenset_locals_dict_table[] = {
    {QN_ROM_QSTR(QN_QSTR_copy), QN_ROM_PTR(&set_copy_obj)},
    {QN_ROM_QSTR(QN_QSTR_difference), QN_ROM_PTR(&set_difference_obj)},
    {QN_ROM_QSTR(QN_QSTR_intersection), QN_ROM_PTR(&set_intersection_obj)},
    {QN_ROM_QSTR(QN_QSTR_isdisjoint), QN_ROM_PTR(&set_isdisjoint_obj)},
    {QN_ROM_QSTR(QN_QSTR_issubset), QN_ROM_PTR(&set_issubset_obj)},
    {QN_ROM_QSTR(QN_QSTR_issuperset), QN_ROM_PTR(&set_issuperset_obj)},
    {QN_ROM_QSTR(QN_QSTR_symmetric_difference), QN_ROM_PTR(&set_symmetric_difference_obj)},
    {QN_ROM_QSTR(QN_QSTR_union), QN_ROM_PTR(&set_union_obj)},
    {QN_ROM_QSTR(QN_QSTR___contains__), QN_ROM_PTR(&set_contains_obj)},
};
static QN_DEFINE_CONST_DICT(frozenset_locals_dict, frozenset_locals_dict_table);

QN_DEFINE_CONST_OBJ_TYPE(qn_type_set, QN_QSTR_set, QN_TYPE_FLAG_NONE,
    make_new, set_make_new,
    print, set_print,
    unary_op, set_unary_op,
    binary_op, set_binary_op,
    iter, set_getiter,
    locals_dict, &set_locals_dict);

// The flag lets a frozenset be compared for equality with an object of another type, which is
// needed for it to equal a set. Except for the member table, the slots are those of set.
QN_DEFINE_CONST_OBJ_TYPE(qn_type_frozenset, QN_QSTR_frozenset, QN_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE,
    make_new, set_make_new,
    print, set_print,
    unary_op, set_unary_op,
    binary_op, set_binary_op,
    iter, set_getiter,
    locals_dict, &frozenset_locals_dict);

// ---- Functions for the rest of the system --------------------------------------------------------

qn_obj_t qn_obj_new_set(size_t n, const qn_obj_t *items) {
    // Room for n items is requested up front. Duplicates in items collapse, so the set may end up
    // with fewer than n.
    qn_obj_set_t *self = set_new(&qn_type_set, n);
    for (size_t i = 0; i < n; ++i) {
        qn_set_lookup(&self->set, items[i], QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    return QN_OBJ_FROM_PTR(self);
}

void qn_obj_set_store(qn_obj_t self_in, qn_obj_t item) {
    // The type is not checked, so self_in must be a set object. Adding an item that is already
    // present has no effect.
    qn_set_lookup(set_table(self_in), item, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}
