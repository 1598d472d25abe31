// dict and OrderedDict objects, their views and the view iterator.
#include <string.h>

#include "py/map.h"
#include "py/objexcept.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Builds the dict and OrderedDict types on top of qn_map_t, which handles lookup and storage. Both
// types share the same functions and differ through the object's type pointer and the map's
// is_ordered flag. Printing, comparing, views and merging walk the entries with dict_iter_next,
// while additions go through qn_map_lookup, which returns the slot whose value the caller then
// fills in. Views and iterators hold a reference to the dict rather than a copy, so they show
// later changes. Storing, removing, clearing and updating call qn_ensure_not_fixed before they
// touch the map.
const qn_obj_dict_t qn_const_empty_dict_obj = {{&qn_type_dict}, {1, 1, 1, 0, 0, NULL}};

static qn_obj_t dict_update(size_t n_args, const qn_obj_t *args, qn_map_t *kwargs);

// The next filled slot at or after *cur, or none at the end; the dict may change between steps.
static qn_map_elem_t *dict_iter_next(qn_obj_dict_t *dict, size_t *cur) {
    const qn_map_t *map = &dict->map;
    // An ordered map packs its entries into the first used slots, so the walk stops there;
    // otherwise entries may sit anywhere up to alloc. The limit is read again on each call, so a
    // cursor beyond the end of a shrunken map finds nothing and is set back to the end.
    size_t end = map->is_ordered ? map->used : map->alloc;
    for (size_t i = *cur; i < end; ++i) {
        if (qn_map_slot_is_filled(map, i)) {
            *cur = i + 1;
            return &map->table[i];
        }
    }
    *cur = end;
    return NULL;
}

void qn_ensure_not_fixed(const qn_obj_dict_t *dict) {
    if (dict->map.is_fixed) {
        qn_raise_obj(qn_obj_new_exception(&qn_type_TypeError));
    }
}

static void dict_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    qn_obj_dict_t *self = (qn_obj_dict_t *)QN_OBJ_TO_PTR(self_in);
    const char *item_separator = ", ";
    const char *key_separator = ": ";
    bool wrap = false;
    if (kind == PRINT_JSON) {
        // PRINT_JSON requires a printer that really is a qn_print_ext_t; with a plain qn_print_t
        // the separators would be read from beyond the record.
        const qn_print_ext_t *print_ext = (const qn_print_ext_t *)print;
        item_separator = print_ext->item_separator;
        key_separator = print_ext->key_separator;
    } else {
        // Every kind but JSON becomes repr, so strings print in their quoted form even under
        // str(). A type other than plain dict wraps the braces, as in OrderedDict({'a': 1}).
        kind = PRINT_REPR;
        wrap = self->base.type != &qn_type_dict;
    }
    if (wrap) {
        qn_printf(print, "%q(", self->base.type->name);
    }
    qn_print_str(print, "{");
    size_t cur = 0;
    qn_map_elem_t *next;
    bool first = true;
    while ((next = dict_iter_next(self, &cur)) != NULL) {
        if (!first) {
            qn_print_str(print, item_separator);
        }
        first = false;
        // JSON keys must be strings, so a key such as 1 gets added quotes and prints as "1";
        // strings and bytes are left to their own printing.
        bool quote_key = kind == PRINT_JSON && !qn_obj_is_str_or_bytes(next->key);
        if (quote_key) {
            qn_print_str(print, "\"");
        }
        qn_obj_print_helper(print, next->key, kind);
        if (quote_key) {
            qn_print_str(print, "\"");
        }
        qn_print_str(print, key_separator);
        qn_obj_print_helper(print, next->value, kind);
    }
    qn_print_str(print, "}");
    if (wrap) {
        qn_print_str(print, ")");
    }
}

static qn_obj_t dict_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num_sig(n_args, n_kw, QN_OBJ_FUN_MAKE_SIG(0, 1, true));
    qn_obj_t dict_out = qn_obj_new_dict(0);
    qn_obj_dict_t *dict = (qn_obj_dict_t *)QN_OBJ_TO_PTR(dict_out);
    // qn_obj_new_dict sets up a plain dict, so the type is replaced here. is_ordered must be set
    // before the first entry goes in, because it decides how the map lays its entries out.
    dict->base.type = type;
    if (type == &qn_type_ordereddict) {
        dict->map.is_ordered = 1;
    }
    if (n_args > 0 || n_kw > 0) {
        // With keywords only, n_args + 1 is 1, so dict_update does not read the null second
        // argument. The keyword pairs follow the positional arguments in args and are wrapped as a
        // fixed map.
        qn_obj_t update_args[2] = {dict_out, n_args > 0 ? args[0] : QN_OBJ_NULL};
        qn_map_t kwargs;
        qn_map_init_fixed_table(&kwargs, n_kw, args + n_args);
        dict_update(n_args + 1, update_args, &kwargs);
    }
    return dict_out;
}

bool qn_obj_is_dict_or_ordereddict(qn_const_obj_t o) {
    // Both types use dict_make_new as their constructor, so comparing that slot tests for either
    // at once. The object test comes first because a small integer or other immediate value has no
    // type pointer to read.
    return qn_obj_is_obj(o) &&
           QN_OBJ_TYPE_GET_SLOT_OR_NULL(((const qn_obj_base_t *)o)->type, make_new) == dict_make_new;
}

static bool dict_equal(qn_obj_dict_t *self, qn_obj_t other_in) {
    qn_stack_check(); // nested dicts compare recursively
    if (!qn_obj_is_obj(other_in)) {
        return false;
    }
    qn_obj_dict_t *other = (qn_obj_dict_t *)QN_OBJ_TO_PTR(other_in);
    size_t cur = 0;
    qn_map_elem_t *next;
    // Two OrderedDicts are compared pairwise with one cursor each, so {a: 1, b: 2} and {b: 2, a:
    // 1} differ at the first pair although they hold the same entries.
    if (self->base.type == &qn_type_ordereddict && other->base.type == &qn_type_ordereddict) {
        // Same entries in the same order.
        if (self->map.used != other->map.used) {
            return false;
        }
        size_t other_cur = 0;
        while ((next = dict_iter_next(self, &cur)) != NULL) {
            qn_map_elem_t *other_next = dict_iter_next(other, &other_cur);
            if (other_next == NULL || !qn_obj_equal(next->key, other_next->key) ||
                !qn_obj_equal(next->value, other_next->value)) {
                return false;
            }
        }
        return true;
    }
    // other may be any heap object, so its type is tested before other->map is read. With equal
    // counts, finding each key of self in other proves that the key sets match, and no second pass
    // from other is needed.
    if (other->base.type != &qn_type_dict || self->map.used != other->map.used) {
        return false;
    }
    while ((next = dict_iter_next(self, &cur)) != NULL) {
        qn_map_elem_t *other_elem = qn_map_lookup(&other->map, next->key, QN_MAP_LOOKUP);
        if (other_elem == NULL || !qn_obj_equal(next->value, other_elem->value)) {
            return false;
        }
    }
    return true;
}

static qn_obj_t dict_unary_op(qn_unary_op_t op, qn_obj_t self_in) {
    qn_obj_dict_t *self = (qn_obj_dict_t *)QN_OBJ_TO_PTR(self_in);
    switch (op) {
        case QN_UNARY_OP_BOOL:
            return qn_obj_new_bool(self->map.used != 0);
        case QN_UNARY_OP_LEN:
            return QN_OBJ_NEW_SMALL_INT(self->map.used);
        default:
            return QN_OBJ_NULL;
    }
}

static qn_obj_t dict_binary_op(qn_binary_op_t op, qn_obj_t lhs_in, qn_obj_t rhs_in) {
    qn_obj_dict_t *lhs = (qn_obj_dict_t *)QN_OBJ_TO_PTR(lhs_in);
    switch (op) {
        case QN_BINARY_OP_CONTAINS:
            return qn_obj_new_bool(qn_map_lookup(&lhs->map, rhs_in, QN_MAP_LOOKUP) != NULL);
        case QN_BINARY_OP_EQUAL:
            return qn_obj_new_bool(dict_equal(lhs, rhs_in));
        case QN_BINARY_OP_OR: {
            // The result starts as a copy of the left operand, so it takes the left type, and for
            // a shared key the right value wins. A right side that is not a dict gives null,
            // meaning unsupported.
            if (!qn_obj_is_dict_or_ordereddict(rhs_in)) {
                return QN_OBJ_NULL;
            }
            qn_obj_t update_args[2] = {qn_obj_dict_copy(lhs_in), rhs_in};
            dict_update(2, update_args, NULL);
            return update_args[0];
        }
        case QN_BINARY_OP_INPLACE_OR: {
            // Unlike the plain operator, this accepts whatever dict_update does, such as a list of
            // pairs. It changes the left dict itself, and so raises when that dict is fixed.
            qn_obj_t update_args[2] = {lhs_in, rhs_in};
            dict_update(2, update_args, NULL);
            return lhs_in;
        }
        default:
            return QN_OBJ_NULL;
    }
}

qn_obj_t qn_obj_dict_get(qn_obj_t self_in, qn_obj_t index) {
    qn_obj_dict_t *self = (qn_obj_dict_t *)QN_OBJ_TO_PTR(self_in);
    qn_map_elem_t *elem = qn_map_lookup(&self->map, index, QN_MAP_LOOKUP);
    if (elem == NULL) {
        qn_raise_type_arg(&qn_type_KeyError, index);
    }
    return elem->value;
}

static qn_obj_t dict_subscr(qn_obj_t self_in, qn_obj_t index, qn_obj_t value) {
    // value selects the operation: null deletes, the sentinel loads and anything else is stored.
    // dict_getitem, dict_setitem and dict_delitem rely on this coding.
    if (value == QN_OBJ_NULL) {
        qn_obj_dict_delete(self_in, index);
    } else if (value == QN_OBJ_SENTINEL) {
        return qn_obj_dict_get(self_in, index);
    } else {
        qn_obj_dict_store(self_in, index, value);
    }
    return qn_const_none;
}

// ---- Views and their iterator ---------------------------------------------------------------

struct qn_obj_dict_view_it_t {
    // The iterator is built inside the caller's qn_obj_iter_buf_t instead of a heap record, so it
    // is valid only as long as that buffer, and an added field must still pass the size assertion
    // below.
    qn_obj_base_t base;
    qn_dict_view_kind_t kind;
    qn_obj_t dict;
    size_t cur;
};

struct qn_obj_dict_view_t {
    qn_obj_base_t base;
    qn_obj_t dict;
    qn_dict_view_kind_t kind;
};

static qn_obj_t dict_view_it_iternext(qn_obj_t self_in) {
    qn_obj_dict_view_it_t *self = (qn_obj_dict_view_it_t *)QN_OBJ_TO_PTR(self_in);
    qn_map_elem_t *next = dict_iter_next((qn_obj_dict_t *)QN_OBJ_TO_PTR(self->dict), &self->cur);
    if (next == NULL) {
        return QN_OBJ_STOP_ITERATION;
    }
    switch (self->kind) {
        case QN_DICT_VIEW_ITEMS: {
            qn_obj_t items[2] = {next->key, next->value};
            return qn_obj_new_tuple(2, items);
        }
        case QN_DICT_VIEW_KEYS:
            return next->key;
        default:
            return next->value;
    }
}

static QN_DEFINE_CONST_OBJ_TYPE(qn_type_dict_view_it, QN_QSTR_iterator, QN_TYPE_FLAG_ITER_IS_ITERNEXT,
    iter, dict_view_it_iternext);

static_assert(sizeof(qn_obj_dict_view_it_t) <= sizeof(qn_obj_iter_buf_t), "view iterator fits an iterator buffer");

static qn_obj_t dict_new_view_it(qn_obj_t dict, qn_dict_view_kind_t kind, qn_obj_iter_buf_t *iter_buf) {
    qn_obj_dict_view_it_t *it = (qn_obj_dict_view_it_t *)iter_buf;
    it->base.type = &qn_type_dict_view_it;
    it->kind = kind;
    it->dict = dict;
    it->cur = 0;
    return QN_OBJ_FROM_PTR(it);
}

static qn_obj_t dict_getiter(qn_obj_t self_in, qn_obj_iter_buf_t *iter_buf) {
    return dict_new_view_it(self_in, QN_DICT_VIEW_KEYS, iter_buf);
}

static qn_obj_t dict_view_getiter(qn_obj_t self_in, qn_obj_iter_buf_t *iter_buf) {
    qn_obj_dict_view_t *self = (qn_obj_dict_view_t *)QN_OBJ_TO_PTR(self_in);
    return dict_new_view_it(self->dict, self->kind, iter_buf);
}

static void dict_view_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    (void)kind;
    // Indexed by qn_dict_view_kind_t, so the order of the names must match the enum's values:
    // items, keys, values.
    static const char *const view_names[] = {"dict_items", "dict_keys", "dict_values"};
    qn_obj_dict_view_t *self = (qn_obj_dict_view_t *)QN_OBJ_TO_PTR(self_in);
    qn_print_str(print, view_names[self->kind]);
    qn_print_str(print, "([");
    size_t cur = 0;
    qn_map_elem_t *next;
    bool first = true;
    while ((next = dict_iter_next((qn_obj_dict_t *)QN_OBJ_TO_PTR(self->dict), &cur)) != NULL) {
        if (!first) {
            qn_print_str(print, ", ");
        }
        first = false;
        // An item prints as its 2-tuple would, without building the tuple.
        if (self->kind == QN_DICT_VIEW_ITEMS) {
            qn_print_str(print, "(");
        }
        if (self->kind != QN_DICT_VIEW_VALUES) {
            qn_obj_print_helper(print, next->key, PRINT_REPR);
        }
        if (self->kind == QN_DICT_VIEW_ITEMS) {
            qn_print_str(print, ", ");
        }
        if (self->kind != QN_DICT_VIEW_KEYS) {
            qn_obj_print_helper(print, next->value, PRINT_REPR);
        }
        if (self->kind == QN_DICT_VIEW_ITEMS) {
            qn_print_str(print, ")");
        }
    }
    qn_print_str(print, "])");
}

static qn_obj_t dict_view_unary_op(qn_unary_op_t op, qn_obj_t self_in) {
    qn_obj_dict_view_t *self = (qn_obj_dict_view_t *)QN_OBJ_TO_PTR(self_in);
    // A values view hashes by its own identity, taken from the object word. Other operations go to
    // the dict, so len() and truth follow its current contents, and hashing a keys or items view
    // yields null because dict_unary_op has no hash case.
    if (op == QN_UNARY_OP_HASH && self->kind == QN_DICT_VIEW_VALUES) {
        return QN_OBJ_NEW_SMALL_INT(QN_OBJ_TO_UINT(self_in));
    }
    return dict_unary_op(op, self->dict);
}

static qn_obj_t dict_view_binary_op(qn_binary_op_t op, qn_obj_t lhs_in, qn_obj_t rhs_in) {
    qn_obj_dict_view_t *lhs = (qn_obj_dict_view_t *)QN_OBJ_TO_PTR(lhs_in);
    // Only membership in a keys view maps onto a dict lookup; null reports every other combination
    // as unsupported.
    if (op != QN_BINARY_OP_CONTAINS || lhs->kind != QN_DICT_VIEW_KEYS) {
        return QN_OBJ_NULL;
    }
    return dict_binary_op(op, lhs->dict, rhs_in);
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_dict_view, QN_QSTR_dict_view, QN_TYPE_FLAG_NONE,
    print, dict_view_print,
    unary_op, dict_view_unary_op,
    binary_op, dict_view_binary_op,
    iter, dict_view_getiter);

static qn_obj_t dict_new_view(qn_obj_t dict, qn_dict_view_kind_t kind) {
    qn_obj_dict_view_t *view = qn_obj_malloc(qn_obj_dict_view_t, &qn_type_dict_view);
    view->dict = dict;
    view->kind = kind;
    return QN_OBJ_FROM_PTR(view);
}

// ---- Methods ----------------------------------------------------------------------------------

static qn_obj_t dict_clear(qn_obj_t self_in) {
    qn_obj_dict_t *self = (qn_obj_dict_t *)QN_OBJ_TO_PTR(self_in);
    qn_ensure_not_fixed(self);
    qn_map_clear(&self->map);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_1(dict_clear_obj, dict_clear);

qn_obj_t qn_obj_dict_copy(qn_obj_t self_in) {
    qn_obj_dict_t *self = (qn_obj_dict_t *)QN_OBJ_TO_PTR(self_in);
    // The new table gets the same number of slots, so the raw copy below can keep each entry in
    // its place without rehashing. The copy is shallow: keys and values are shared. is_fixed is
    // not carried over, so the copy of a fixed dict can be changed.
    qn_obj_t other_out = qn_obj_new_dict(self->map.alloc);
    qn_obj_dict_t *other = (qn_obj_dict_t *)QN_OBJ_TO_PTR(other_out);
    other->base.type = self->base.type;
    other->map.used = self->map.used;
    other->map.all_keys_are_qstrs = self->map.all_keys_are_qstrs;
    other->map.is_ordered = self->map.is_ordered;
    // A dict with no slots may have a null table, and memcpy must not be given a null pointer even
    // for zero bytes.
    if (self->map.alloc > 0) {
        memcpy(other->map.table, self->map.table, self->map.alloc * sizeof(qn_map_elem_t));
    }
    return other_out;
}
static QN_DEFINE_CONST_FUN_OBJ_1(dict_copy_obj, qn_obj_dict_copy);

// fromkeys(cls, iterable[, value])
static qn_obj_t dict_fromkeys(size_t n_args, const qn_obj_t *args) {
    qn_obj_iter_buf_t iter_buf;
    qn_obj_t iter = qn_getiter(args[1], &iter_buf);
    qn_obj_t value = n_args > 2 ? args[2] : qn_const_none;
    // The length, when known, sizes the table up front. It is only a capacity hint, because
    // duplicate keys share one slot: for 'aba' room for 3 is requested and 2 entries result.
    qn_obj_t len = qn_obj_len_maybe(args[1]);
    qn_obj_t self_out = qn_obj_new_dict(len == QN_OBJ_NULL ? 0 : QN_OBJ_SMALL_INT_VALUE(len));
    qn_obj_dict_t *self = (qn_obj_dict_t *)QN_OBJ_TO_PTR(self_out);
    if (args[0] == QN_OBJ_FROM_PTR(&qn_type_ordereddict)) {
        self->base.type = &qn_type_ordereddict;
        self->map.is_ordered = 1;
    }
    qn_obj_t next;
    while ((next = qn_iternext(iter)) != QN_OBJ_STOP_ITERATION) {
        // A repeated key returns its existing slot. All keys get the same value object, so a
        // mutable value is shared among them.
        qn_map_lookup(&self->map, next, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    }
    return self_out;
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_fromkeys_fun_obj, 2, 3, dict_fromkeys);
static QN_DEFINE_CONST_CLASSMETHOD_OBJ(dict_fromkeys_obj, &dict_fromkeys_fun_obj);

// get, setdefault and pop: (self, key[, default]).
static qn_obj_t dict_get_helper(size_t n_args, const qn_obj_t *args, qn_map_lookup_kind_t lookup_kind) {
    qn_obj_dict_t *self = (qn_obj_dict_t *)QN_OBJ_TO_PTR(args[0]);
    // The check comes before the lookup, because an adding or removing lookup changes the map at
    // once. On a fixed dict, setdefault therefore raises TypeError even when the key is already
    // present.
    if (lookup_kind != QN_MAP_LOOKUP) {
        qn_ensure_not_fixed(self);
    }
    qn_map_elem_t *elem = qn_map_lookup(&self->map, args[1], lookup_kind);
    qn_obj_t value;
    // A newly added slot is told from an existing one by its null value. elem can be null only for
    // get and pop, since an adding lookup supplies a slot, which is why setdefault may write
    // through it below.
    if (elem == NULL || elem->value == QN_OBJ_NULL) {
        // Absent, or just added by setdefault.
        if (n_args > 2) {
            value = args[2];
        } else if (lookup_kind == QN_MAP_LOOKUP_REMOVE_IF_FOUND) {
            qn_raise_type_arg(&qn_type_KeyError, args[1]);
        } else {
            value = qn_const_none;
        }
        if (lookup_kind == QN_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            elem->value = value;
        }
    } else {
        value = elem->value;
        if (lookup_kind == QN_MAP_LOOKUP_REMOVE_IF_FOUND) {
            elem->value = QN_OBJ_NULL; // the removed slot no longer keeps the value alive
        }
    }
    return value;
}

static qn_obj_t dict_get(size_t n_args, const qn_obj_t *args) {
    return dict_get_helper(n_args, args, QN_MAP_LOOKUP);
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_get_obj, 2, 3, dict_get);

static qn_obj_t dict_items(qn_obj_t self_in) {
    return dict_new_view(self_in, QN_DICT_VIEW_ITEMS);
}
static QN_DEFINE_CONST_FUN_OBJ_1(dict_items_obj, dict_items);

static qn_obj_t dict_keys(qn_obj_t self_in) {
    return dict_new_view(self_in, QN_DICT_VIEW_KEYS);
}
static QN_DEFINE_CONST_FUN_OBJ_1(dict_keys_obj, dict_keys);

// move_to_end(self, key, last=True)
static qn_obj_t dict_move_to_end(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args) {
    qn_obj_t self_in = args[0];
    if (!qn_obj_is_exact_type(self_in, &qn_type_ordereddict)) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("%q must be of type %q, not %q"), QN_QSTR_self, QN_QSTR_OrderedDict,
            qn_obj_get_type(self_in)->name);
    }
    qn_obj_t last = n_args > 2 ? args[2] : qn_const_true;
    for (size_t i = 0; kw_args != NULL && i < kw_args->alloc; ++i) {
        if (!qn_map_slot_is_filled(kw_args, i)) {
            continue;
        }
        // Keyword names are interned, so comparing the object words is enough. Giving last both by
        // position and by keyword is refused just below.
        if (kw_args->table[i].key != QN_OBJ_NEW_QSTR(QN_QSTR_last)) {
            qn_raise_TypeError_varg(QN_ERROR_TEXT("unexpected keyword argument '%q'"),
                QN_OBJ_QSTR_VALUE(kw_args->table[i].key));
        }
        if (n_args > 2) {
            qn_raise_TypeError(QN_ERROR_TEXT("extra keyword arguments given"));
        }
        last = kw_args->table[i].value;
    }

    qn_map_t *map = &((qn_obj_dict_t *)QN_OBJ_TO_PTR(self_in))->map;
    qn_map_elem_t *elem = qn_map_lookup(map, args[1], QN_MAP_LOOKUP);
    if (elem == NULL) {
        qn_raise_type_arg(&qn_type_KeyError, args[1]);
    }
    // The entry is copied out first because memmove overwrites its slot. For a, b, c, d with pos
    // 1, moving b to the end shifts 4 - 1 - 1 = 2 entries down and writes b to slot 3; moving it
    // to the front shifts 1 entry up and writes slot 0.
    qn_map_elem_t entry = *elem;
    size_t pos = elem - map->table;
    if (qn_obj_is_true(last)) {
        memmove(elem, elem + 1, (map->used - 1 - pos) * sizeof(qn_map_elem_t));
        map->table[map->used - 1] = entry;
    } else {
        memmove(map->table + 1, map->table, pos * sizeof(qn_map_elem_t));
        map->table[0] = entry;
    }
    return qn_const_none;
}
static const qn_obj_fun_builtin_var_t dict_move_to_end_obj = {
    {&qn_type_fun_builtin_var}, QN_OBJ_FUN_MAKE_SIG(2, 3, true), {.kw = dict_move_to_end}};

static qn_obj_t dict_pop(size_t n_args, const qn_obj_t *args) {
    return dict_get_helper(n_args, args, QN_MAP_LOOKUP_REMOVE_IF_FOUND);
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_pop_obj, 2, 3, dict_pop);

static qn_obj_t dict_popitem(qn_obj_t self_in) {
    qn_obj_dict_t *self = (qn_obj_dict_t *)QN_OBJ_TO_PTR(self_in);
    qn_ensure_not_fixed(self);
    qn_map_t *map = &self->map;
    if (map->used == 0) {
        qn_raise_msg_varg(&qn_type_KeyError, QN_ERROR_TEXT("pop from empty %q"), QN_QSTR_dict);
    }
    size_t cur = 0;
    // An ordered map gives up its last entry, at used - 1; otherwise the first filled slot of the
    // table is taken, which need not be the latest added. The walk finds one, as used is not 0
    // here.
    qn_map_elem_t *elem = map->is_ordered ? &map->table[map->used - 1] : dict_iter_next(self, &cur);
    // The tuple is made before the entry goes, so a failed allocation loses nothing.
    qn_obj_t items[2] = {elem->key, elem->value};
    qn_obj_t tuple = qn_obj_new_tuple(2, items);
    // The entry is removed by hand rather than through qn_map_lookup, so the epoch, the count and
    // the slot are all updated here. The sentinel key marks the slot as deleted, and the null
    // value lets go of the object.
    ++qn_map_epoch;
    map->used--;
    elem->key = QN_OBJ_SENTINEL;
    elem->value = QN_OBJ_NULL;
    return tuple;
}
static QN_DEFINE_CONST_FUN_OBJ_1(dict_popitem_obj, dict_popitem);

static qn_obj_t dict_setdefault(size_t n_args, const qn_obj_t *args) {
    return dict_get_helper(n_args, args, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_setdefault_obj, 2, 3, dict_setdefault);

static void dict_update_from(qn_obj_dict_t *self, qn_obj_t other_in) {
    if (qn_obj_is_dict_or_ordereddict(other_in)) {
        // A dict merged into itself already has every entry, so there is nothing to do.
        if (other_in == QN_OBJ_FROM_PTR(self)) {
            return;
        }
        size_t cur = 0;
        qn_map_elem_t *next;
        while ((next = dict_iter_next((qn_obj_dict_t *)QN_OBJ_TO_PTR(other_in), &cur)) != NULL) {
            qn_map_lookup(&self->map, next->key, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = next->value;
        }
        return;
    }
    qn_obj_iter_buf_t iter_buf;
    qn_obj_t iter = qn_getiter(other_in, &iter_buf);
    qn_obj_t next;
    while ((next = qn_iternext(iter)) != QN_OBJ_STOP_ITERATION) {
        qn_obj_iter_buf_t inner_buf;
        qn_obj_t inner = qn_getiter(next, &inner_buf);
        // Each element must yield exactly two values. If the first call already ends, value takes
        // the stop marker without advancing the finished iterator again; (1,) fails on the second
        // step and (1, 2, 3) on the third. Pairs stored before a bad one stay in the dict.
        qn_obj_t key = qn_iternext(inner);
        qn_obj_t value = key == QN_OBJ_STOP_ITERATION ? key : qn_iternext(inner);
        if (value == QN_OBJ_STOP_ITERATION || qn_iternext(inner) != QN_OBJ_STOP_ITERATION) {
            qn_raise_ValueError(QN_ERROR_TEXT("dict update sequence has wrong length"));
        }
        qn_map_lookup(&self->map, key, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    }
}

// update(self[, other], **kwargs)
static qn_obj_t dict_update(size_t n_args, const qn_obj_t *args, qn_map_t *kwargs) {
    qn_obj_dict_t *self = (qn_obj_dict_t *)QN_OBJ_TO_PTR(args[0]);
    qn_ensure_not_fixed(self);
    if (n_args > 1) {
        dict_update_from(self, args[1]);
    }
    // Keywords are applied last, so they override the same key from the other argument: dict({'a':
    // 1}, a=2) holds 2. kwargs is null when the call comes from dict_binary_op.
    if (kwargs != NULL) {
        for (size_t i = 0; i < kwargs->alloc; ++i) {
            if (qn_map_slot_is_filled(kwargs, i)) {
                qn_map_elem_t *kw = &kwargs->table[i];
                qn_map_lookup(&self->map, kw->key, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = kw->value;
            }
        }
    }
    return qn_const_none;
}
static const qn_obj_fun_builtin_var_t dict_update_obj = {
    {&qn_type_fun_builtin_var}, QN_OBJ_FUN_MAKE_SIG(1, 2, true), {.kw = dict_update}};

static qn_obj_t dict_values(qn_obj_t self_in) {
    return dict_new_view(self_in, QN_DICT_VIEW_VALUES);
}
static QN_DEFINE_CONST_FUN_OBJ_1(dict_values_obj, dict_values);

static qn_obj_t dict_getitem(qn_obj_t self_in, qn_obj_t key) {
    return dict_subscr(self_in, key, QN_OBJ_SENTINEL);
}
static QN_DEFINE_CONST_FUN_OBJ_2(dict_getitem_obj, dict_getitem);

static qn_obj_t dict_setitem(qn_obj_t self_in, qn_obj_t key, qn_obj_t value) {
    return dict_subscr(self_in, key, value);
}
static QN_DEFINE_CONST_FUN_OBJ_3(dict_setitem_obj, dict_setitem);

static qn_obj_t dict_delitem(qn_obj_t self_in, qn_obj_t key) {
    return dict_subscr(self_in, key, QN_OBJ_NULL);
}
static QN_DEFINE_CONST_FUN_OBJ_2(dict_delitem_obj, dict_delitem);

static const qn_rom_map_elem_t dict_locals_dict_table[] = {
    {QN_ROM_QSTR(QN_QSTR_clear), QN_ROM_PTR(&dict_clear_obj)},
    {QN_ROM_QSTR(QN_QSTR_copy), QN_ROM_PTR(&dict_copy_obj)},
    {QN_ROM_QSTR(QN_QSTR_fromkeys), QN_ROM_PTR(&dict_fromkeys_obj)},
    {QN_ROM_QSTR(QN_QSTR_get), QN_ROM_PTR(&dict_get_obj)},
    {QN_ROM_QSTR(QN_QSTR_items), QN_ROM_PTR(&dict_items_obj)},
    {QN_ROM_QSTR(QN_QSTR_keys), QN_ROM_PTR(&dict_keys_obj)},
    {QN_ROM_QSTR(QN_QSTR_move_to_end), QN_ROM_PTR(&dict_move_to_end_obj)},
    {QN_ROM_QSTR(QN_QSTR_pop), QN_ROM_PTR(&dict_pop_obj)},
    {QN_ROM_QSTR(QN_QSTR_popitem), QN_ROM_PTR(&dict_popitem_obj)},
    {QN_ROM_QSTR(QN_QSTR_setdefault), QN_ROM_PTR(&dict_setdefault_obj)},
    {QN_ROM_QSTR(QN_QSTR_update), QN_ROM_PTR(&dict_update_obj)},
    {QN_ROM_QSTR(QN_QSTR_values), QN_ROM_PTR(&dict_values_obj)},
    {QN_ROM_QSTR(QN_QSTR___getitem__), QN_ROM_PTR(&dict_getitem_obj)},
    {QN_ROM_QSTR(QN_QSTR___setitem__), QN_ROM_PTR(&dict_setitem_obj)},
    {QN_ROM_QSTR(QN_QSTR___delitem__), QN_ROM_PTR(&dict_delitem_obj)},
};
static QN_DEFINE_CONST_DICT(dict_locals_dict, dict_locals_dict_table);

QN_DEFINE_CONST_OBJ_TYPE(qn_type_dict, QN_QSTR_dict, QN_TYPE_FLAG_PRINT_JSON,
    make_new, dict_make_new,
    print, dict_print,
    unary_op, dict_unary_op,
    binary_op, dict_binary_op,
    subscr, dict_subscr,
    iter, dict_getiter,
    locals_dict, &dict_locals_dict);

// make_new must stay the same function as in qn_type_dict, or qn_obj_is_dict_or_ordereddict would
// no longer recognise this type and dict_update would treat it as a sequence of pairs.
QN_DEFINE_CONST_OBJ_TYPE(qn_type_ordereddict, QN_QSTR_OrderedDict, QN_TYPE_FLAG_PRINT_JSON,
    make_new, dict_make_new,
    print, dict_print,
    unary_op, dict_unary_op,
    binary_op, dict_binary_op,
    subscr, dict_subscr,
    iter, dict_getiter,
    parent, &qn_type_dict,
    locals_dict, &dict_locals_dict);

// ---- Functions for the rest of the system --------------------------------------------------------

void qn_obj_dict_init(qn_obj_dict_t *dict, size_t n_args) {
    // The type starts as plain dict; dict_make_new, dict_fromkeys and qn_obj_dict_copy replace it
    // afterwards where needed. n_args is the number of slots to reserve, not a count of entries.
    dict->base.type = &qn_type_dict;
    ++qn_map_epoch;
    qn_map_init(&dict->map, n_args);
}

qn_obj_t qn_obj_new_dict(size_t n_args) {
    qn_obj_dict_t *o = qn_obj_malloc(qn_obj_dict_t, &qn_type_dict);
    qn_obj_dict_init(o, n_args);
    return QN_OBJ_FROM_PTR(o);
}

size_t qn_obj_dict_len(qn_obj_t self_in) {
    return ((qn_obj_dict_t *)QN_OBJ_TO_PTR(self_in))->map.used;
}

qn_obj_t qn_obj_dict_store(qn_obj_t self_in, qn_obj_t key, qn_obj_t value) {
    qn_obj_dict_t *self = (qn_obj_dict_t *)QN_OBJ_TO_PTR(self_in);
    qn_ensure_not_fixed(self);
    qn_map_lookup(&self->map, key, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return self_in;
}

qn_obj_t qn_obj_dict_delete(qn_obj_t self_in, qn_obj_t key) {
    // With no default passed, a missing key raises KeyError, just as pop does without one; the
    // removed value is dropped.
    qn_obj_t args[2] = {self_in, key};
    dict_get_helper(2, args, QN_MAP_LOOKUP_REMOVE_IF_FOUND);
    return self_in;
}
