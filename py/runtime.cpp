// Runtime core: start-up, operators, calls, attributes, iteration.
#include "py/runtime.h"

#include "py/gc.h"
#include "py/objcomplex.h"
#include "py/objexcept.h"
#include "py/objfloat.h"
#include "py/objfun.h"
#include "py/objgenerator.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objiter.h"
#include "py/objtype.h"
#include "py/smallint.h"
#include "py/stream.h"

// Carries out what running code asks of objects: looking up names, applying operators, calling,
// reading and setting attributes, unpacking, iterating and raising. Small ints and exact tuples,
// lists and dicts have short paths; other objects are reached through the slots of their type or
// through their Python methods. Name lookups start from dict_locals and dict_globals, which
// qn_init must set up first. QN_OBJ_NULL stands for a missing result and QN_OBJ_STOP_ITERATION for
// the end of an iteration. Errors leave by nlr_jump, so code after a raise does not run unless an
// nlr_buf_t catches it.
const uint8_t qn_unary_op_method_name[QN_UNARY_OP_NUM_RUNTIME] = {
    QN_QSTR___pos__, QN_QSTR___neg__, QN_QSTR___invert__, QN_QSTRnull, QN_QSTR___bool__, QN_QSTR___len__,
    QN_QSTR___hash__, QN_QSTR___abs__, QN_QSTR___int__, QN_QSTR___float__, QN_QSTR___complex__, QN_QSTRnull,
};

// Both name tables are indexed by operator number, so their order must follow the operator enums.
// An entry is one byte, so the ids used here must stay below 256. Of the in-place operators, +=
// and -= have names of their own and the others hold QN_QSTRnull.
const uint8_t qn_binary_op_method_name[QN_BINARY_OP_NUM_RUNTIME] = {
    QN_QSTR___lt__, QN_QSTR___gt__, QN_QSTR___eq__, QN_QSTR___le__, QN_QSTR___ge__, QN_QSTR___ne__,
    QN_QSTRnull, QN_QSTRnull, QN_QSTRnull, QN_QSTRnull, QN_QSTRnull, QN_QSTRnull, QN_QSTRnull, QN_QSTRnull,
    QN_QSTR___iadd__, QN_QSTR___isub__, QN_QSTRnull, QN_QSTRnull, QN_QSTRnull, QN_QSTRnull, QN_QSTRnull, QN_QSTRnull,
    QN_QSTR___or__, QN_QSTR___xor__, QN_QSTR___and__, QN_QSTR___lshift__, QN_QSTR___rshift__, QN_QSTR___add__,
    QN_QSTR___sub__, QN_QSTR___mul__, QN_QSTR___matmul__, QN_QSTR___floordiv__, QN_QSTR___truediv__,
    QN_QSTR___mod__, QN_QSTR___pow__, QN_QSTR___divmod__, QN_QSTR___contains__, QN_QSTR___ror__,
    QN_QSTR___rxor__, QN_QSTR___rand__, QN_QSTR___rlshift__, QN_QSTR___rrshift__, QN_QSTR___radd__,
    QN_QSTR___rsub__, QN_QSTR___rmul__, QN_QSTR___rmatmul__, QN_QSTR___rfloordiv__, QN_QSTR___rtruediv__,
    QN_QSTR___rmod__, QN_QSTR___rpow__, QN_QSTRnull, QN_QSTRnull,
};

// The order matters: interned strings come first because later steps use names, and dict_main has
// to be initialised before __name__ is stored in it.
void qn_init(void) {
    qstr_init();
    QN_STATE_THREAD(qn_pending_exception) = QN_OBJ_NULL;
    qn_obj_exception_init_static();
    QN_STATE_VM(qn_optimise_value) = 0;
    qn_obj_dict_init(&QN_STATE_VM(qn_loaded_modules_dict), 3);
    qn_obj_dict_init(&QN_STATE_VM(dict_main), 1);
    qn_obj_dict_store(QN_OBJ_FROM_PTR(&QN_STATE_VM(dict_main)), QN_OBJ_NEW_QSTR(QN_QSTR___name__),
        QN_OBJ_NEW_QSTR(QN_QSTR___main__));
    // Locals and globals start as the same dictionary. qn_load_name compares the two pointers to
    // see that one search is enough.
    QN_STATE_THREAD(dict_locals) = &QN_STATE_VM(dict_main);
    QN_STATE_THREAD(dict_globals) = &QN_STATE_VM(dict_main);
    QN_STATE_VM(qn_module_builtins_override_dict) = nullptr;
    qn_obj_t empty = QN_OBJ_NEW_QSTR(QN_QSTR_);
    QN_STATE_VM(sys_mutable)[0] = qn_obj_new_list(1, &empty);
    QN_STATE_VM(qn_sys_argv_obj) = qn_obj_new_list(0, nullptr);
}

void qn_deinit(void) {
}

// ---- Names --------------------------------------------------------------------------------

qn_obj_t qn_load_name(qstr qst) {
    // When both pointers name the same dictionary the local search is skipped, since
    // qn_load_global would only repeat it.
    if (QN_STATE_THREAD(dict_locals) != QN_STATE_THREAD(dict_globals)) {
        qn_map_elem_t *elem = qn_map_lookup_cached(&QN_STATE_THREAD(dict_locals)->map, QN_OBJ_NEW_QSTR(qst), QN_MAP_LOOKUP);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    return qn_load_global(qst);
}

// Where LOAD_GLOBAL last found a name that the lookup cache did not place, by the name's
// lookup-cache index: in the globals map (elem is its slot) or past it in the builtins (the
// name is absent from the globals). Valid
// while the globals map is the same, with the same table and count of entries, and the map
// epoch stays; never used with a builtins override dictionary.
struct global_cache_entry_t {
    // Names can share an entry, so the key is compared before the entry is used.
    qn_obj_t key;
    const qn_map_t *globals;
    const qn_map_elem_t *table;
    // A new global that hides a builtin raises this count, so an entry that points into the
    // builtins stops matching.
    size_t used;
    size_t epoch;
    // The slot is kept rather than the value, so a value overwritten in that slot is seen by the
    // next load.
    const qn_map_elem_t *elem;
};
// Static storage starts zeroed, and a null globals pointer equals no real map, so an unused entry
// cannot match.
static global_cache_entry_t global_cache[64];

// Tries the map lookup cache, then global_cache, and then searches the globals, the override
// dictionary if there is one, and the builtins. That order lets a global hide a builtin of the
// same name. A name found nowhere raises NameError.
qn_obj_t qn_load_global(qstr qst) {
    qn_obj_t key = QN_OBJ_NEW_QSTR(qst);
    qn_map_t *globals = &QN_STATE_THREAD(dict_globals)->map;
    qn_map_elem_t *elem = qn_map_lookup_cache_slot(globals, key);
    if (elem != nullptr) {
        return elem->value;
    }
    // The index is folded into 64 entries, so indexes 6 and 70 both use entry 6 and the later name
    // replaces the earlier one.
    global_cache_entry_t *entry = &global_cache[qn_map_lookup_cache_index(key) % QN_ARRAY_SIZE(global_cache)];
    if (entry->key == key && entry->globals == globals && entry->table == globals->table &&
        entry->used == globals->used && entry->epoch == qn_map_epoch) {
        return entry->elem->value;
    }
    elem = qn_map_lookup_cached(globals, key, QN_MAP_LOOKUP);
    // An override dictionary sits between the globals and the builtins, and an entry has no field
    // that records it, so results are stored only while there is none.
    bool cacheable = QN_STATE_VM(qn_module_builtins_override_dict) == nullptr;
    if (elem == nullptr && !cacheable) {
        elem = qn_map_lookup_cached(&QN_STATE_VM(qn_module_builtins_override_dict)->map, key, QN_MAP_LOOKUP);
    }
    if (elem == nullptr) {
        elem = qn_map_lookup_cached((qn_map_t *)&qn_module_builtins_globals.map, key, QN_MAP_LOOKUP);
    }
    if (elem == nullptr) {
        qn_raise_msg_varg(&qn_type_NameError, QN_ERROR_TEXT("name '%q' isn't defined"), qst);
    }
    if (cacheable) {
        *entry = {key, globals, globals->table, globals->used, qn_map_epoch, elem};
    }
    return elem->value;
}

void qn_store_name(qstr qst, qn_obj_t obj) {
    qn_obj_dict_store(QN_OBJ_FROM_PTR(QN_STATE_THREAD(dict_locals)), QN_OBJ_NEW_QSTR(qst), obj);
}

// Deleting looks at the locals alone; unlike loading, it does not go on to the globals.
void qn_delete_name(qstr qst) {
    qn_obj_dict_delete(QN_OBJ_FROM_PTR(QN_STATE_THREAD(dict_locals)), QN_OBJ_NEW_QSTR(qst));
}

void qn_store_global(qstr qst, qn_obj_t obj) {
    qn_obj_dict_store(QN_OBJ_FROM_PTR(QN_STATE_THREAD(dict_globals)), QN_OBJ_NEW_QSTR(qst), obj);
}

void qn_delete_global(qstr qst) {
    qn_obj_dict_delete(QN_OBJ_FROM_PTR(QN_STATE_THREAD(dict_globals)), QN_OBJ_NEW_QSTR(qst));
}

// Finds the function behind class statements. The globals are not searched, so a global named
// __build_class__ has no effect here, while an override dictionary can replace the builtin.
qn_obj_t qn_load_build_class(void) {
    qn_obj_t key = QN_OBJ_NEW_QSTR(QN_QSTR___build_class__);
    qn_map_elem_t *elem = nullptr;
    if (QN_STATE_VM(qn_module_builtins_override_dict) != nullptr) {
        elem = qn_map_lookup_cached(&QN_STATE_VM(qn_module_builtins_override_dict)->map, key, QN_MAP_LOOKUP);
    }
    if (elem == nullptr) {
        elem = qn_map_lookup_cached((qn_map_t *)&qn_module_builtins_globals.map, key, QN_MAP_LOOKUP);
    }
    if (elem == nullptr) {
        qn_raise_msg_varg(&qn_type_NameError, QN_ERROR_TEXT("name '%q' isn't defined"), QN_QSTR___build_class__);
    }
    return elem->value;
}

// ---- Operators ----------------------------------------------------------------------------

qn_obj_t qn_unary_op(qn_unary_op_t op, qn_obj_t arg) {
    // Negation needs only the truth value, so it is settled before the type is asked for an
    // operator.
    if (op == QN_UNARY_OP_NOT) {
        return qn_obj_new_bool(!qn_obj_is_true(arg));
    }
    if (qn_obj_is_small_int(arg)) {
        qn_int_t val = QN_OBJ_SMALL_INT_VALUE(arg);
        switch (op) {
            case QN_UNARY_OP_BOOL:
                return qn_obj_new_bool(val != 0);
            case QN_UNARY_OP_HASH:
            case QN_UNARY_OP_POSITIVE:
            case QN_UNARY_OP_INT_MAYBE:
                // A small int is its own hash, its own positive and its own int conversion.
                return arg;
            case QN_UNARY_OP_NEGATIVE:
                return qn_obj_new_int(-val); // -(-2^30) does not fit and becomes an int object
            case QN_UNARY_OP_ABS:
                return val >= 0 ? arg : qn_obj_new_int(-val);
            case QN_UNARY_OP_INVERT:
                // ~val equals -val - 1, which maps the small int range onto itself (-2^30 becomes
                // 2^30 - 1), so no int object is needed.
                return QN_OBJ_NEW_SMALL_INT(~val);
            default:
                // FLOAT_MAYBE, COMPLEX_MAYBE, LEN and SIZEOF are answered below.
                break;
        }
    } else if (op == QN_UNARY_OP_HASH && qn_obj_is_str_or_bytes(arg)) {
        return QN_OBJ_NEW_SMALL_INT(qn_obj_str_get_hash(arg));
    }
    const qn_obj_type_t *type = qn_obj_get_type(arg);
    // A slot can decline with QN_OBJ_NULL, and the defaults at the end then apply. A type that has
    // the slot but declines to hash therefore ends in the TypeError, while a type without the slot
    // gets the identity hash.
    if (QN_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        qn_obj_t result = QN_OBJ_TYPE_GET_SLOT(type, unary_op)(op, arg);
        if (result != QN_OBJ_NULL) {
            return result;
        }
    } else if (op == QN_UNARY_OP_HASH) {
        // The hash is the object's own word shifted left with the low bit set: word 0x1000 gives
        // 0x2001. It follows identity, so two objects with equal contents hash differently.
        return QN_OBJ_FROM_UINT((QN_OBJ_TO_UINT(arg) << 1) | 1);
    }
    // An object whose type says nothing about truth counts as true. The MAYBE conversions hand
    // back QN_OBJ_NULL instead of raising, which leaves the decision to the caller.
    switch (op) {
        case QN_UNARY_OP_BOOL:
            return qn_const_true;
        case QN_UNARY_OP_INT_MAYBE:
        case QN_UNARY_OP_FLOAT_MAYBE:
        case QN_UNARY_OP_COMPLEX_MAYBE:
            return QN_OBJ_NULL;
        default:
            qn_raise_TypeError_varg(QN_ERROR_TEXT("unsupported type for %q: '%s'"), qn_unary_op_method_name[op],
                qn_obj_get_type_str(arg));
    }
}

// Tests lhs against one exception type or a tuple of them. Any other rhs clears supported, which
// qn_binary_op turns into a TypeError. An empty tuple is supported and matches nothing.
static bool exception_match_any(qn_obj_t lhs, qn_obj_t rhs, bool *supported) {
    *supported = true;
    if (qn_obj_is_exception_type(rhs)) {
        return qn_obj_exception_match(lhs, (const qn_obj_type_t *)QN_OBJ_TO_PTR(rhs));
    }
    if (qn_obj_is_exact_type(rhs, &qn_type_tuple)) {
        size_t len;
        qn_obj_t *items;
        qn_obj_tuple_get(rhs, &len, &items);
        bool matched = false;
        for (size_t i = 0; i < len; i++) {
            if (!qn_obj_is_exception_type(items[i])) {
                *supported = false;
                return false;
            }
            // The loop goes on after a match so that the remaining items are still checked: with
            // (ValueError, 3) the 3 makes the test unsupported even when ValueError matched.
            matched = matched || qn_obj_exception_match(lhs, (const qn_obj_type_t *)QN_OBJ_TO_PTR(items[i]));
        }
        return matched;
    }
    *supported = false;
    return false;
}

// Both operands small ints. Returns QN_OBJ_NULL to continue with int objects, or
// QN_OBJ_SENTINEL when the operator is unsupported for ints.
static qn_obj_t small_int_binary_op(qn_binary_op_t op, qn_int_t lhs_val, qn_int_t rhs_val) {
    switch (op) {
        case QN_BINARY_OP_LESS:
            return qn_obj_new_bool(lhs_val < rhs_val);
        case QN_BINARY_OP_MORE:
            return qn_obj_new_bool(lhs_val > rhs_val);
        case QN_BINARY_OP_LESS_EQUAL:
            return qn_obj_new_bool(lhs_val <= rhs_val);
        case QN_BINARY_OP_MORE_EQUAL:
            return qn_obj_new_bool(lhs_val >= rhs_val);
        case QN_BINARY_OP_OR:
        case QN_BINARY_OP_INPLACE_OR:
            // Or, xor and and of two small ints stay within the small int range, so the result
            // needs no check.
            return QN_OBJ_NEW_SMALL_INT(lhs_val | rhs_val);
        case QN_BINARY_OP_XOR:
        case QN_BINARY_OP_INPLACE_XOR:
            return QN_OBJ_NEW_SMALL_INT(lhs_val ^ rhs_val);
        case QN_BINARY_OP_AND:
        case QN_BINARY_OP_INPLACE_AND:
            return QN_OBJ_NEW_SMALL_INT(lhs_val & rhs_val);
        case QN_BINARY_OP_LSHIFT:
        case QN_BINARY_OP_INPLACE_LSHIFT:
            if (rhs_val < 0) {
                qn_raise_ValueError(QN_ERROR_TEXT("negative shift count"));
            }
            // The limits are shifted down instead of shifting the value up, so nothing overflows
            // during the test. For a shift by 28 the upper limit is (2^30 - 1) >> 28 = 3: 3 << 28
            // fits, 4 << 28 would be 2^30 and goes on to int objects. The count is tested first
            // because shifting by the full word width or more is undefined.
            if (rhs_val < 31 && lhs_val >= (QN_SMALL_INT_MIN >> rhs_val) && lhs_val <= (QN_SMALL_INT_MAX >> rhs_val)) {
                // The shift is done unsigned because shifting a negative signed value left is
                // undefined in older C++ standards.
                return QN_OBJ_NEW_SMALL_INT((qn_int_t)((qn_uint_t)lhs_val << rhs_val));
            }
            return QN_OBJ_NULL;
        case QN_BINARY_OP_RSHIFT:
        case QN_BINARY_OP_INPLACE_RSHIFT:
            if (rhs_val < 0) {
                qn_raise_ValueError(QN_ERROR_TEXT("negative shift count"));
            }
            // The count is capped at 31, which already leaves nothing but the sign: 5 >> 100 gives
            // 0 and -5 >> 100 gives -1.
            return QN_OBJ_NEW_SMALL_INT(lhs_val >> (rhs_val < 31 ? rhs_val : 31));
        case QN_BINARY_OP_ADD:
        case QN_BINARY_OP_INPLACE_ADD:
            // Two small ints add up to a value between -2^31 and 2^31 - 2, so the sum itself
            // cannot overflow; qn_obj_new_int takes care of sums too large for a small int.
            return qn_obj_new_int(lhs_val + rhs_val);
        case QN_BINARY_OP_SUBTRACT:
        case QN_BINARY_OP_INPLACE_SUBTRACT:
            return qn_obj_new_int(lhs_val - rhs_val);
        case QN_BINARY_OP_MULTIPLY:
        case QN_BINARY_OP_INPLACE_MULTIPLY: {
            // The product of two small ints is at most 2^60 in size, so long long holds it
            // exactly. If narrowing to qn_int_t changes it, QN_OBJ_NULL sends the operands on to
            // the int type.
            long long product = (long long)lhs_val * rhs_val;
            if (product != (qn_int_t)product) {
                return QN_OBJ_NULL;
            }
            return qn_obj_new_int((qn_int_t)product);
        }
        case QN_BINARY_OP_FLOOR_DIVIDE:
        case QN_BINARY_OP_INPLACE_FLOOR_DIVIDE:
            if (rhs_val == 0) {
                qn_raise_ZeroDivisionError();
            }
            // The quotient can leave the small int range in one case, -2^30 // -1 = 2^30, so it
            // goes through qn_obj_new_int.
            return qn_obj_new_int(qn_small_int_floor_divide(lhs_val, rhs_val));
        case QN_BINARY_OP_MODULO:
        case QN_BINARY_OP_INPLACE_MODULO:
            if (rhs_val == 0) {
                qn_raise_ZeroDivisionError();
            }
            // A remainder is smaller in size than the divisor, so it fits a small int without a
            // check.
            return QN_OBJ_NEW_SMALL_INT(qn_small_int_modulo(lhs_val, rhs_val));
        case QN_BINARY_OP_DIVMOD: {
            if (rhs_val == 0) {
                qn_raise_ZeroDivisionError();
            }
            qn_obj_t tuple[2] = {qn_obj_new_int(qn_small_int_floor_divide(lhs_val, rhs_val)),
                QN_OBJ_NEW_SMALL_INT(qn_small_int_modulo(lhs_val, rhs_val))};
            return qn_obj_new_tuple(2, tuple);
        }
        case QN_BINARY_OP_TRUE_DIVIDE:
        case QN_BINARY_OP_INPLACE_TRUE_DIVIDE:
            if (rhs_val == 0) {
                qn_raise_ZeroDivisionError();
            }
            return qn_obj_new_float((qn_float_t)lhs_val / (qn_float_t)rhs_val);
        case QN_BINARY_OP_POWER:
        case QN_BINARY_OP_INPLACE_POWER: {
            // A negative exponent gives a fraction, so the float code takes over: 2 ** -1 is 0.5.
            if (rhs_val < 0) {
                return qn_obj_float_binary_op(op, (qn_float_t)lhs_val, QN_OBJ_NEW_SMALL_INT(rhs_val));
            }
            // Power by repeated squaring, one exponent bit per round. For 3 ** 5 the bits are 101:
            // ans becomes 3, base goes to 9 and then 81, and the last bit makes ans 3 * 81 = 243.
            // An exponent of 0 skips the loop and gives 1.
            long long ans = 1, base = lhs_val;
            while (rhs_val > 0) {
                if (rhs_val & 1) {
                    ans *= base;
                    // Both factors fit qn_int_t before the multiplication, so checking after each
                    // step is early enough; a result that no longer fits is left to int objects.
                    if (ans != (qn_int_t)ans) {
                        return QN_OBJ_NULL;
                    }
                }
                rhs_val >>= 1;
                // The base is squared only while exponent bits remain. Without this test a last,
                // unused square could overflow and give up on a result that fits.
                if (rhs_val > 0) {
                    base *= base;
                    if (base != (qn_int_t)base) {
                        return QN_OBJ_NULL;
                    }
                }
            }
            return qn_obj_new_int((qn_int_t)ans);
        }
        default:
            // Operators with no meaning between two ints, such as @ or in, come out here and end
            // as a TypeError.
            return QN_OBJ_SENTINEL;
    }
}

// Membership for containers that have no answer of their own: items are compared one by one and
// the first equal one ends the search. An endless iterator without a match does not return. The
// iterator may live in iter_buf, so it must not be kept after this function.
static qn_obj_t contains_by_iteration(qn_obj_t container, qn_obj_t value) {
    qn_obj_iter_buf_t iter_buf;
    qn_obj_t iter = qn_getiter(container, &iter_buf);
    qn_obj_t next;
    while ((next = qn_iternext(iter)) != QN_OBJ_STOP_ITERATION) {
        if (qn_obj_equal(next, value)) {
            return qn_const_true;
        }
    }
    return qn_const_false;
}

qn_obj_t qn_binary_op(qn_binary_op_t op, qn_obj_t lhs, qn_obj_t rhs) {
    // Equality has its own routine and takes no part in the dispatch further down, so it finds no
    // reflected method here.
    if (op == QN_BINARY_OP_EQUAL || op == QN_BINARY_OP_NOT_EQUAL) {
        return qn_obj_equal_not_equal(op, lhs, rhs);
    }
    if (op == QN_BINARY_OP_IS) {
        // Identity compares the object words. Small ints are held in the word itself, so equal
        // small ints are also identical.
        return qn_obj_new_bool(lhs == rhs);
    }
    if (op == QN_BINARY_OP_EXCEPTION_MATCH) {
        bool supported;
        bool matched = exception_match_any(lhs, rhs, &supported);
        if (supported) {
            return qn_obj_new_bool(matched);
        }
        goto unsupported;
    }

    if (qn_obj_is_small_int(lhs)) {
        if (qn_obj_is_small_int(rhs)) {
            qn_obj_t result = small_int_binary_op(op, QN_OBJ_SMALL_INT_VALUE(lhs), QN_OBJ_SMALL_INT_VALUE(rhs));
            if (result == QN_OBJ_SENTINEL) {
                goto unsupported;
            }
            if (result != QN_OBJ_NULL) {
                return result;
            }
            // Overflow: the int type's operator below takes small ints on both sides.
        } else if (qn_obj_is_float(rhs)) {
            // The int is converted first, so 1 + 2.5 is computed as 1.0 + 2.5. A QN_OBJ_NULL
            // answer is final here and in the complex case below: the generic dispatch is not
            // tried.
            qn_obj_t result = qn_obj_float_binary_op(op, (qn_float_t)QN_OBJ_SMALL_INT_VALUE(lhs), rhs);
            if (result == QN_OBJ_NULL) {
                goto unsupported;
            }
            return result;
        } else if (qn_obj_is_exact_type(rhs, &qn_type_complex)) {
            qn_obj_t result = qn_obj_complex_binary_op(op, (qn_float_t)QN_OBJ_SMALL_INT_VALUE(lhs), 0, rhs);
            if (result == QN_OBJ_NULL) {
                goto unsupported;
            }
            return result;
        }
    }

    // Generic dispatch: in-place falls back to plain, plain to reflected.
    if (op == QN_BINARY_OP_IN) {
        // "x in c" is a question for the container, so the operands are swapped to put c on the
        // left, where the loop looks for the type to ask.
        op = QN_BINARY_OP_CONTAINS;
        qn_obj_t temp = lhs;
        lhs = rhs;
        rhs = temp;
    }
    // Offers the operation in up to three forms until a type accepts it. For a -= b, the type of a
    // is asked for the in-place form, then for the plain one, and last the type of b gets the
    // reflected form with the operands swapped.
    for (;;) {
        const qn_obj_type_t *type = qn_obj_get_type(lhs);
        if (QN_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
            qn_obj_t result = QN_OBJ_TYPE_GET_SLOT(type, binary_op)(op, lhs, rhs);
            if (result != QN_OBJ_NULL) {
                return result;
            }
        }
        if (op >= QN_BINARY_OP_INPLACE_OR && op <= QN_BINARY_OP_INPLACE_POWER) {
            // Moving between forms by adding a fixed distance works only while the in-place, plain
            // and reverse groups of the enum list their operators in the same order.
            op = (qn_binary_op_t)(op + (QN_BINARY_OP_OR - QN_BINARY_OP_INPLACE_OR));
        } else if (op >= QN_BINARY_OP_OR && op <= QN_BINARY_OP_POWER) {
            // Comparisons, divmod and contains lie outside this range, so they are offered to the
            // left operand's type alone.
            op = (qn_binary_op_t)(op + (QN_BINARY_OP_REVERSE_OR - QN_BINARY_OP_OR));
            qn_obj_t temp = lhs;
            lhs = rhs;
            rhs = temp;
        } else {
            break;
        }
    }
    // Undoes the reflection, so the error below names the operator and the operand types in the
    // order they were written.
    if (op >= QN_BINARY_OP_REVERSE_OR && op <= QN_BINARY_OP_REVERSE_POWER) {
        op = (qn_binary_op_t)(op - (QN_BINARY_OP_REVERSE_OR - QN_BINARY_OP_OR));
        qn_obj_t temp = lhs;
        lhs = rhs;
        rhs = temp;
    }
    if (op == QN_BINARY_OP_CONTAINS) {
        // lhs is the container by now, because of the swap made for "in".
        return contains_by_iteration(lhs, rhs);
    }

unsupported:
    qn_raise_TypeError_varg(QN_ERROR_TEXT("unsupported types for %q: '%q', '%q'"), qn_binary_op_method_name[op],
        qn_obj_get_type(lhs)->name, qn_obj_get_type(rhs)->name);
}

// ---- Calls --------------------------------------------------------------------------------

qn_obj_t qn_call_function_0(qn_obj_t fun) {
    return qn_call_function_n_kw(fun, 0, 0, nullptr);
}

qn_obj_t qn_call_function_1(qn_obj_t fun, qn_obj_t arg) {
    // The parameter itself serves as the argument array of one element.
    return qn_call_function_n_kw(fun, 1, 0, &arg);
}

qn_obj_t qn_call_function_2(qn_obj_t fun, qn_obj_t arg1, qn_obj_t arg2) {
    qn_obj_t args[2] = {arg1, arg2};
    return qn_call_function_n_kw(fun, 2, 0, args);
}

void qn_raise_not_callable(qn_obj_t fun) {
    qn_raise_TypeError_varg(QN_ERROR_TEXT("'%q' object isn't callable"), qn_obj_get_type(fun)->name);
}

// Room for the positional words of a call with expanded arguments, grown in place on the
// Python stack (it is the newest block there).
struct var_args_t {
    qn_obj_t *args;
    // Counted in words, as is len; a keyword argument takes two, its name and its value.
    size_t alloc;
    size_t len;
};

// The block must be on top of the Python stack when it grows. Whatever was allocated there since
// has to be freed first, or the new block would not start at the old address.
static void var_args_ensure(var_args_t *a, size_t extra) {
    if (a->len + extra <= a->alloc) {
        return;
    }
    // Doubling keeps repeated single pushes cheap, and adding extra makes the room sufficient even
    // from alloc 0. A full block of 4 words that needs 1 more grows to 9.
    size_t new_alloc = 2 * a->alloc + extra;
    qn_obj_t *old = a->args;
    qn_pystack_free(old);
    a->args = (qn_obj_t *)qn_pystack_alloc(new_alloc * sizeof(qn_obj_t));
    // The block starts where the old one did, so the words already copied are still in place.
    qn_assert(a->args == old);
    a->alloc = new_alloc;
}

static void var_args_push(var_args_t *a, qn_obj_t o) {
    var_args_ensure(a, 1);
    a->args[a->len++] = o;
}

// Copies the pairs of a ** mapping; keys must be strings and are interned.
static void var_args_push_mapping(var_args_t *a, qn_obj_t mapping) {
    // Only an exact dict is read straight from its table. A subclass can define its own keys or
    // __getitem__, so it takes the method path below.
    if (qn_obj_is_exact_type(mapping, &qn_type_dict)) {
        qn_map_t *map = qn_obj_dict_get_map(mapping);
        // The table has empty slots between its entries, so the walk covers alloc slots and not
        // the number of entries.
        for (size_t i = 0; i < map->alloc; i++) {
            if (qn_map_slot_is_filled(map, i)) {
                var_args_push(a, QN_OBJ_NEW_QSTR(qn_obj_str_get_qstr(map->table[i].key)));
                var_args_push(a, map->table[i].value);
            }
        }
        return;
    }
    // Three words: the method, its self, and room for the key passed to __getitem__.
    qn_obj_t dest[3];
    qn_load_method(mapping, QN_QSTR_keys, dest);
    qn_obj_t iterable = qn_call_method_n_kw(0, 0, dest);
    qn_obj_t iter = qn_getiter(iterable, nullptr);
    // This overwrites the loaded keys method, so keys must have been called before this point.
    qn_load_method(mapping, QN_QSTR___getitem__, dest);
    qn_obj_t key;
    while ((key = qn_iternext(iter)) != QN_OBJ_STOP_ITERATION) {
        qn_obj_t value;
        dest[2] = key;
        value = qn_call_method_n_kw(1, 0, dest);
        var_args_push(a, QN_OBJ_NEW_QSTR(qn_obj_str_get_qstr(key)));
        var_args_push(a, value);
    }
}

// Calls with * and ** arguments expanded. args holds the function, self if have_self, the
// positionals, the keyword pairs and a last small int whose bit i marks positional i as starred.
// For f(a, *b, k=v) that is f, a, b, k, v, 2, with n_args_n_kw = 0x0102: 2 positionals in the low
// byte, 1 keyword in the next.
qn_obj_t qn_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const qn_obj_t *args) {
    size_t n_args = n_args_n_kw & 0xff;
    size_t n_kw = (n_args_n_kw >> 8) & 0xff;
    qn_obj_t fun = args[0];
    const qn_obj_t *pos = args + 1 + (have_self ? 1 : 0);
    const qn_obj_t *kw = pos + n_args;
    qn_uint_t star_bitmap = QN_OBJ_SMALL_INT_VALUE(kw[2 * n_kw]);

    // First estimate of the room needed.
    size_t n_pos = (have_self ? 1 : 0) + n_args;
    size_t n_kw_words = 2 * n_kw;
    for (size_t i = 0; i < n_args; i++) {
        if (star_bitmap & (1u << i)) {
            qn_obj_t len = qn_obj_len_maybe(pos[i]);
            if (len != QN_OBJ_NULL) {
                // The starred word was counted once already, hence the -1: a, *b with three items
                // in b needs 2 + 3 - 1 = 4 words. An empty b takes its own word off again.
                n_pos += QN_OBJ_SMALL_INT_VALUE(len) - 1;
            }
        }
    }
    for (size_t i = 0; i < n_kw; i++) {
        if (kw[2 * i] == QN_OBJ_NULL && qn_obj_is_exact_type(kw[2 * i + 1], &qn_type_dict)) {
            // The pair was already counted as two words, so a dict of 3 adds 6 - 2 = 4. For an
            // empty dict the unsigned sum wraps and comes out two lower, which is the right total.
            n_kw_words += 2 * qn_obj_dict_len(kw[2 * i + 1]) - 2;
        }
    }

    var_args_t a;
    a.alloc = n_pos + n_kw_words;
    a.len = 0;
    a.args = (qn_obj_t *)qn_pystack_alloc(a.alloc * sizeof(qn_obj_t));
    if (have_self) {
        // Needs no room check: self was counted in n_pos, and an empty starred argument removes no
        // more than its own word.
        a.args[a.len++] = args[1];
    }
    for (size_t i = 0; i < n_args; i++) {
        qn_obj_t arg = pos[i];
        if (!(star_bitmap & (1u << i))) {
            var_args_push(&a, arg);
        } else if (qn_obj_is_exact_type(arg, &qn_type_tuple) || qn_obj_is_exact_type(arg, &qn_type_list)) {
            size_t len;
            qn_obj_t *items;
            qn_obj_get_array(arg, &len, &items);
            // The estimate is no guarantee here, since an earlier iterable of unknown length may
            // have used up the room counted for this one.
            var_args_ensure(&a, len);
            memcpy(a.args + a.len, items, len * sizeof(qn_obj_t));
            a.len += len;
        } else {
            qn_obj_iter_buf_t iter_buf;
            qn_obj_t iter = qn_getiter(arg, &iter_buf);
            qn_obj_t item;
            while ((item = qn_iternext(iter)) != QN_OBJ_STOP_ITERATION) {
                var_args_push(&a, item);
            }
        }
    }
    // Everything pushed from here on is a name and value pair, so this mark separates the
    // positionals from the keywords.
    size_t total_pos = a.len;
    for (size_t i = 0; i < n_kw; i++) {
        // A null name marks the value as a ** mapping to expand.
        if (kw[2 * i] != QN_OBJ_NULL) {
            var_args_push(&a, kw[2 * i]);
            var_args_push(&a, kw[2 * i + 1]);
        } else {
            var_args_push_mapping(&a, kw[2 * i + 1]);
        }
    }
    qn_obj_t res = qn_call_function_n_kw(fun, total_pos, (a.len - total_pos) / 2, a.args);
    // Freed only after the call, because the callee is given its arguments in this block.
    qn_pystack_free(a.args);
    return res;
}

// Calls fun where no exception may escape: an exception is printed and QN_OBJ_NULL returned, so a
// caller can tell failure from a function that returned None.
qn_obj_t qn_call_function_1_protected(qn_obj_t fun, qn_obj_t arg) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        qn_obj_t ret = qn_call_function_1(fun, arg);
        // The handler must come off before the return, since nlr lives in this stack frame and a
        // later jump to it would land in a dead one.
        nlr_pop();
        return ret;
    }
    qn_obj_print_exception(&qn_plat_print, QN_OBJ_FROM_PTR(nlr.ret_val));
    return QN_OBJ_NULL;
}

// ---- Attributes ---------------------------------------------------------------------------

void qn_convert_member_lookup(qn_obj_t self, const qn_obj_type_t *type, qn_obj_t member, qn_obj_t *dest) {
    // Splits a raw member into dest[0], the value or callable, and dest[1], the first argument to
    // pass with it. Several branches leave dest[1] untouched, so the caller must have set it to
    // QN_OBJ_NULL beforehand.
    if (qn_obj_is_obj(member)) {
        const qn_obj_type_t *m_type = ((qn_obj_base_t *)QN_OBJ_TO_PTR(member))->type;
        if (m_type->flags & QN_TYPE_FLAG_BINDS_SELF) {
            // A built-in function found through a type flagged as an instance type is handed out
            // unbound, so a call through the object passes no self.
            if ((m_type->flags & QN_TYPE_FLAG_BUILTIN_FUN) && (type->flags & QN_TYPE_FLAG_INSTANCE_TYPE)) {
                dest[0] = member;
            } else if (self == QN_OBJ_NULL && type != &qn_type_object && (m_type->flags & QN_TYPE_FLAG_BUILTIN_FUN)) {
                // With no object to bind, the built-in function is wrapped together with its type.
                // The type object itself is exempt and yields the bare function.
                dest[0] = qn_obj_new_checked_fun(type, member);
            } else {
                dest[0] = member;
                // With a null self this leaves dest[1] empty, so the member stays an ordinary
                // function.
                dest[1] = self;
            }
            return;
        }
        if (m_type == &qn_type_staticmethod) {
            dest[0] = QN_OBJ_FROM_PTR(((qn_rom_obj_static_class_method_t *)QN_OBJ_TO_PTR(member))->fun);
            return;
        }
        if (m_type == &qn_type_classmethod) {
            // The class passed to a class method is that of the object used for the lookup, or the
            // object itself if it is a class, so a method inherited from a base still receives the
            // derived class.
            if (self != QN_OBJ_NULL) {
                type = qn_obj_is_type(self, &qn_type_type) ? (const qn_obj_type_t *)QN_OBJ_TO_PTR(self)
                                                           : qn_obj_get_type(self);
            }
            dest[0] = QN_OBJ_FROM_PTR(((qn_rom_obj_static_class_method_t *)QN_OBJ_TO_PTR(member))->fun);
            dest[1] = QN_OBJ_FROM_PTR(type);
            return;
        }
        // The getter runs during the lookup and dest[0] is its result. For instance types, or with
        // no object, the property object itself falls through to the last line.
        if (m_type == &qn_type_property && self != QN_OBJ_NULL && !(type->flags & QN_TYPE_FLAG_INSTANCE_TYPE)) {
            qn_obj_t getter = ((qn_obj_property_t *)QN_OBJ_TO_PTR(member))->proxy[0];
            if (getter == qn_const_none) {
                qn_raise_AttributeError(QN_ERROR_TEXT("unreadable attribute"));
            }
            dest[0] = qn_call_function_1(getter, self);
            return;
        }
    }
    dest[0] = member;
}

void qn_load_method_maybe(qn_obj_t obj, qstr attr, qn_obj_t *dest) {
    // Both words start empty because later steps may set just one of them. dest[0] still empty on
    // return means the attribute was not found; nothing is raised for that here.
    dest[0] = QN_OBJ_NULL;
    dest[1] = QN_OBJ_NULL;
    const qn_obj_type_t *type = qn_obj_get_type(obj);
    if (attr == QN_QSTR___class__) {
        dest[0] = QN_OBJ_FROM_PTR(type);
        return;
    }
    // Types that iterate through a native function need no __next__ in their dictionary: the
    // generic next function is bound to the object instead.
    if (attr == QN_QSTR___next__ && (type->flags & (QN_TYPE_FLAG_ITER_IS_ITERNEXT | QN_TYPE_FLAG_ITER_IS_CUSTOM))) {
        dest[0] = QN_OBJ_FROM_PTR(&qn_builtin_next_obj);
        dest[1] = obj;
        return;
    }
    // The slot has the last word, even when it finds nothing, unless it puts QN_OBJ_SENTINEL in
    // dest[1] to ask for the search in locals_dict as well.
    if (QN_OBJ_TYPE_HAS_SLOT(type, attr)) {
        QN_OBJ_TYPE_GET_SLOT(type, attr)(obj, attr, dest);
        if (dest[1] != QN_OBJ_SENTINEL) {
            return;
        }
        // The marker has to go, or it would be taken for a self to pass.
        dest[1] = QN_OBJ_NULL;
    }
    if (QN_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        qn_map_t *locals_map = &QN_OBJ_TYPE_GET_SLOT(type, locals_dict)->map;
        qn_map_elem_t *elem = qn_map_lookup_cached(locals_map, QN_OBJ_NEW_QSTR(attr), QN_MAP_LOOKUP);
        // Built-in types that declare properties say so with HAS_SPECIAL_ACCESSORS.
        if (elem != nullptr && (!qn_obj_is_type(elem->value, &qn_type_property) ||
                                   (type->flags & QN_TYPE_FLAG_HAS_SPECIAL_ACCESSORS))) {
            qn_convert_member_lookup(obj, type, elem->value, dest);
        }
    }
}

// qn_load_method_maybe with a missing attribute turned into AttributeError, so on return dest[0]
// is set.
void qn_load_method(qn_obj_t base, qstr attr, qn_obj_t *dest) {
    qn_load_method_maybe(base, attr, dest);
    if (dest[0] != QN_OBJ_NULL) {
        return;
    }
    // For a class the message gives the name of the class itself; the type of a class would say
    // little.
    if (qn_obj_is_type(base, &qn_type_type)) {
        qn_raise_AttributeError_varg(QN_ERROR_TEXT("type object '%q' has no attribute '%q'"),
            ((qn_obj_type_t *)QN_OBJ_TO_PTR(base))->name, attr);
    }
    qn_raise_AttributeError_varg(QN_ERROR_TEXT("'%s' object has no attribute '%q'"), qn_obj_get_type_str(base), attr);
}

// Returns a single object, so a method that comes with a self is packed into a bound method
// object. Callers that are about to make the call can use qn_load_method and do without that
// object.
qn_obj_t qn_load_attr(qn_obj_t base, qstr attr) {
    qn_obj_t dest[2];
    qn_load_method(base, attr, dest);
    if (dest[1] == QN_OBJ_NULL) {
        return dest[0];
    }
    return qn_obj_new_bound_meth(dest[0], dest[1]);
}

// Sets an attribute, or deletes it when value is QN_OBJ_NULL. QN_OBJ_SENTINEL in dest[0] tells the
// slot that this is not a load, and the slot reports success by clearing dest[0]. A type with an
// attr slot does not get the property search below.
void qn_store_attr(qn_obj_t base, qstr attr, qn_obj_t value) {
    const qn_obj_type_t *type = qn_obj_get_type(base);
    if (QN_OBJ_TYPE_HAS_SLOT(type, attr)) {
        qn_obj_t dest[2] = {QN_OBJ_SENTINEL, value};
        QN_OBJ_TYPE_GET_SLOT(type, attr)(base, attr, dest);
        if (dest[0] == QN_OBJ_NULL) {
            return;
        }
    } else if (QN_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        // A property of a built-in type: its setter, or for a delete its deleter.
        qn_map_t *locals_map = &QN_OBJ_TYPE_GET_SLOT(type, locals_dict)->map;
        qn_map_elem_t *elem = qn_map_lookup_cached(locals_map, QN_OBJ_NEW_QSTR(attr), QN_MAP_LOOKUP);
        if (elem != nullptr && qn_obj_is_type(elem->value, &qn_type_property)) {
            const qn_obj_t *proxy = ((qn_obj_property_t *)QN_OBJ_TO_PTR(elem->value))->proxy;
            qn_obj_t fun = proxy[value == QN_OBJ_NULL ? 2 : 1];
            // An absent setter or deleter is None, and the assignment then ends in the
            // AttributeError at the end.
            if (fun != qn_const_none) {
                qn_obj_t args[2] = {base, value};
                // A deleter receives the object alone, a setter the object and the value.
                qn_call_function_n_kw(fun, value == QN_OBJ_NULL ? 1 : 2, 0, args);
                return;
            }
        }
    }
    qn_raise_AttributeError_varg(QN_ERROR_TEXT("can't set attribute '%q'"), attr);
}

// Looks up a method where a failing lookup should read as a missing attribute. AttributeError is
// absorbed in either mode; other exceptions are passed on unless catch_all is set.
void qn_load_method_protected(qn_obj_t obj, qstr attr, qn_obj_t *dest, bool catch_all) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        qn_load_method_maybe(obj, attr, dest);
        nlr_pop();
    } else {
        if (!catch_all && !qn_obj_exception_match(QN_OBJ_FROM_PTR(nlr.ret_val), &qn_type_AttributeError)) {
            nlr_jump(nlr.ret_val);
        }
        // The lookup may have written to dest before it raised, so both words are cleared again.
        dest[0] = QN_OBJ_NULL;
        dest[1] = QN_OBJ_NULL;
    }
}

// ---- Unpacking ----------------------------------------------------------------------------

static QN_NORETURN void unpack_too_short(size_t have) {
    qn_raise_ValueError_varg(QN_ERROR_TEXT("need more than %d values to unpack"), (int)have);
}

static QN_NORETURN void unpack_too_long(size_t expected) {
    qn_raise_ValueError_varg(QN_ERROR_TEXT("too many values to unpack (expected %d)"), (int)expected);
}

// Stores the values in reverse: unpacking (1, 2, 3) fills items with 3, 2, 1. The number of values
// has to match num exactly.
void qn_unpack_sequence(qn_obj_t seq, size_t num, qn_obj_t *items) {
    if (qn_obj_is_exact_type(seq, &qn_type_tuple) || qn_obj_is_exact_type(seq, &qn_type_list)) {
        size_t len;
        qn_obj_t *seq_items;
        qn_obj_get_array(seq, &len, &seq_items);
        if (len < num) {
            unpack_too_short(len);
        } else if (len > num) {
            unpack_too_long(num);
        }
        for (size_t i = 0; i < num; i++) {
            items[i] = seq_items[num - 1 - i];
        }
        return;
    }
    qn_obj_iter_buf_t iter_buf;
    qn_obj_t iter = qn_getiter(seq, &iter_buf);
    for (size_t i = 0; i < num; i++) {
        qn_obj_t item = qn_iternext(iter);
        if (item == QN_OBJ_STOP_ITERATION) {
            unpack_too_short(i);
        }
        items[num - 1 - i] = item;
    }
    // One more item is requested to prove that the iterator has ended, so an iterator that is too
    // long loses num + 1 items before the error.
    if (qn_iternext(iter) != QN_OBJ_STOP_ITERATION) {
        unpack_too_long(num);
    }
}

// Unpacks with one starred name. The low byte of num_in counts the names before it and the next
// byte those after it. items is filled in reverse: for a, *b, c = 1, 2, 3, 4 it receives 4, [2,
// 3], 1.
void qn_unpack_ex(qn_obj_t seq, size_t num_in, qn_obj_t *items) {
    size_t num_left = num_in & 0xff;
    size_t num_right = (num_in >> 8) & 0xff;
    if (qn_obj_is_exact_type(seq, &qn_type_tuple) || qn_obj_is_exact_type(seq, &qn_type_list)) {
        size_t len;
        qn_obj_t *seq_items;
        qn_obj_get_array(seq, &len, &seq_items);
        if (len < num_left + num_right) {
            unpack_too_short(len);
        }
        for (size_t i = 0; i < num_right; i++) {
            items[i] = seq_items[len - 1 - i];
        }
        // The length check above keeps this subtraction from wrapping. It may come to 0, and the
        // starred name then gets an empty list.
        items[num_right] = qn_obj_new_list(len - num_left - num_right, seq_items + num_left);
        for (size_t i = 0; i < num_left; i++) {
            items[num_right + 1 + i] = seq_items[num_left - 1 - i];
        }
        return;
    }
    qn_obj_iter_buf_t iter_buf;
    qn_obj_t iter = qn_getiter(seq, &iter_buf);
    for (size_t i = 0; i < num_left; i++) {
        qn_obj_t item = qn_iternext(iter);
        if (item == QN_OBJ_STOP_ITERATION) {
            unpack_too_short(i);
        }
        items[num_right + num_left - i] = item;
    }
    qn_obj_t rest = qn_obj_new_list(0, nullptr);
    qn_obj_t item;
    // The end of an iterator is known only on reaching it, so everything left is collected first
    // and the values for the right-hand names are cut off afterwards.
    while ((item = qn_iternext(iter)) != QN_OBJ_STOP_ITERATION) {
        qn_obj_list_append(rest, item);
    }
    size_t rest_len;
    qn_obj_t *rest_items;
    // The storage is fetched after the last append, because appending can move it.
    qn_obj_list_get(rest, &rest_len, &rest_items);
    if (rest_len < num_right) {
        unpack_too_short(num_left);
    }
    items[num_right] = rest;
    // With two right-hand names and rest [5, 6, 7], items[1] becomes 6, items[0] becomes 7, and
    // rest is then shortened to [5].
    for (size_t i = 0; i < num_right; i++) {
        items[num_right - 1 - i] = rest_items[rest_len - num_right + i];
    }
    ((qn_obj_list_t *)QN_OBJ_TO_PTR(rest))->len -= num_right;
    // Clears the slots cut off the list, so that they do not keep the moved values alive for the
    // garbage collector.
    memset(rest_items + rest_len - num_right, 0, num_right * sizeof(qn_obj_t));
}

// ---- Iteration ----------------------------------------------------------------------------

qn_obj_t qn_getiter(qn_obj_t o_in, qn_obj_iter_buf_t *iter_buf) {
    const qn_obj_type_t *type = qn_obj_get_type(o_in);
    // An object that produces items natively is its own iterator. Stream types pass this test too,
    // since their flag value includes this one.
    if ((type->flags & QN_TYPE_FLAG_ITER_IS_ITERNEXT) == QN_TYPE_FLAG_ITER_IS_ITERNEXT) {
        return o_in;
    }
    if (QN_OBJ_TYPE_HAS_SLOT(type, iter)) {
        // For a custom type the slot points to a pair of functions, not to a function, so the
        // getiter has to be taken out of the pair.
        qn_getiter_fun_t getiter = (type->flags & QN_TYPE_FLAG_ITER_IS_CUSTOM)
            ? ((const qn_getiter_iternext_custom_t *)QN_OBJ_TYPE_GET_SLOT(type, iter))->getiter
            : (qn_getiter_fun_t)QN_OBJ_TYPE_GET_SLOT(type, iter);
        // A class instance's __iter__ needs no buffer; its built-in base allocates one if needed.
        if (iter_buf == nullptr && getiter != qn_obj_instance_getiter) {
            // An iterator placed in the caller's buffer is valid only as long as that buffer. A
            // caller that passes none gets one from the heap, so the iterator can be kept.
            iter_buf = m_new_obj(qn_obj_iter_buf_t);
        }
        qn_obj_t iter = getiter(o_in, iter_buf);
        // A slot can return QN_OBJ_NULL to decline, and the object then still has its chance
        // through __getitem__.
        if (iter != QN_OBJ_NULL) {
            return iter;
        }
    }
    // Objects with __getitem__ iterate by subscription with 0, 1, 2 ...
    qn_obj_t dest[2];
    qn_load_method_maybe(o_in, QN_QSTR___getitem__, dest);
    if (dest[0] == QN_OBJ_NULL) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("'%q' object isn't iterable"), type->name);
    }
    return qn_obj_new_getitem_iter(o_in, iter_buf);
}

// Picks the native function that yields the next item, or nullptr if there is none. The stream
// flag covers both other bits, so masking with it and comparing the whole result tells the three
// kinds apart.
static qn_iternext_fun_t type_iternext(const qn_obj_type_t *type) {
    if ((type->flags & QN_TYPE_FLAG_ITER_IS_STREAM) == QN_TYPE_FLAG_ITER_IS_STREAM) {
        return qn_stream_unbuffered_iter;
    }
    if ((type->flags & QN_TYPE_FLAG_ITER_IS_STREAM) == QN_TYPE_FLAG_ITER_IS_ITERNEXT) {
        return (qn_iternext_fun_t)QN_OBJ_TYPE_GET_SLOT(type, iter);
    }
    if ((type->flags & QN_TYPE_FLAG_ITER_IS_STREAM) == QN_TYPE_FLAG_ITER_IS_CUSTOM) {
        return ((const qn_getiter_iternext_custom_t *)QN_OBJ_TYPE_GET_SLOT(type, iter))->iternext;
    }
    return nullptr;
}

// The next item from the __next__ method of an object without an iternext form.
static qn_obj_t call_next_method(qn_obj_t o_in) {
    qn_obj_t dest[2];
    qn_load_method_maybe(o_in, QN_QSTR___next__, dest);
    if (dest[0] == QN_OBJ_NULL) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("'%q' object isn't an iterator"), qn_obj_get_type(o_in)->name);
    }
    return qn_call_method_n_kw(0, 0, dest);
}

// Returns the next item, or QN_OBJ_STOP_ITERATION at the end, whichever way the object iterates,
// so callers need no handler for StopIteration. The value carried by the end is left in
// stop_iteration_arg.
qn_obj_t qn_iternext(qn_obj_t o_in) {
    // An iterator that wraps another comes back through here for each level, so deep nesting has
    // to be caught before the stack runs out.
    qn_stack_check();
    const qn_obj_type_t *type = qn_obj_get_type(o_in);
    qn_iternext_fun_t iternext = type_iternext(type);
    if (iternext != nullptr) {
        // Cleared first, so that a value left from an earlier iteration is not taken for the
        // result of this one.
        QN_STATE_THREAD(stop_iteration_arg) = QN_OBJ_NULL;
        return iternext(o_in);
    }
    // A __next__ method ends the iteration by raising StopIteration.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        qn_obj_t ret = call_next_method(o_in);
        nlr_pop();
        return ret;
    }
    qn_obj_t exc = QN_OBJ_FROM_PTR(nlr.ret_val);
    if (!qn_obj_exception_match(exc, &qn_type_StopIteration)) {
        // Anything but StopIteration is a real error and goes on to the next outer handler.
        nlr_jump(nlr.ret_val);
    }
    QN_STATE_THREAD(stop_iteration_arg) = qn_obj_exception_get_value(exc);
    return QN_OBJ_STOP_ITERATION;
}

// Like qn_iternext, but a StopIteration from a __next__ method passes straight through, which
// saves setting up a handler. Callers must be ready for both kinds of ending.
qn_obj_t qn_iternext_allow_raise(qn_obj_t o_in) {
    if (type_iternext(qn_obj_get_type(o_in)) != nullptr) {
        return qn_iternext(o_in);
    }
    qn_stack_check();
    return call_next_method(o_in);
}

// Advances an object being delegated to, by sending a value or throwing an exception into it. The
// return kind says whether *ret_val is a yielded item, the final result or an exception to raise.
// For objects other than generators and coroutines, exceptions from their methods are not caught
// but leave by nlr_jump.
qn_vm_return_kind_t qn_resume(qn_obj_t self_in, qn_obj_t send_value, qn_obj_t throw_value, qn_obj_t *ret_val) {
    const qn_obj_type_t *type = qn_obj_get_type(self_in);
    if (type == &qn_type_gen_instance || type == &qn_type_coro_instance) {
        return qn_obj_gen_resume(self_in, send_value, throw_value, ret_val);
    }
    if (throw_value == QN_OBJ_NULL) {
        qn_iternext_fun_t iternext = type_iternext(type);
        // Sending None means just asking for the next item, so native iterators need no send
        // method.
        if (send_value == qn_const_none && iternext != nullptr) {
            QN_STATE_THREAD(stop_iteration_arg) = QN_OBJ_NULL;
            qn_obj_t ret = iternext(self_in);
            if (ret != QN_OBJ_STOP_ITERATION) {
                *ret_val = ret;
                return QN_VM_RETURN_YIELD;
            }
            // An end without a value leaves this empty, and the result is then send_value, which
            // is None on this path.
            qn_obj_t value = QN_STATE_THREAD(stop_iteration_arg);
            *ret_val = value == QN_OBJ_NULL ? send_value : value;
            return QN_VM_RETURN_NORMAL;
        }
        qn_obj_t dest[3];
        if (send_value == qn_const_none) {
            // A StopIteration from this __next__ is not turned into a normal return; it reaches
            // the enclosing handler as an exception.
            qn_load_method_maybe(self_in, QN_QSTR___next__, dest);
            if (dest[0] != QN_OBJ_NULL) {
                *ret_val = qn_call_method_n_kw(0, 0, dest);
                return QN_VM_RETURN_YIELD;
            }
        }
        // Reached for a value other than None, or without a __next__. Here send is required, and
        // its absence raises AttributeError.
        qn_load_method(self_in, QN_QSTR_send, dest);
        dest[2] = send_value;
        *ret_val = qn_call_method_n_kw(1, 0, dest);
        return QN_VM_RETURN_YIELD;
    }
    qn_obj_t dest[3];
    if (qn_obj_exception_match(throw_value, &qn_type_GeneratorExit)) {
        // GeneratorExit asks the object to finish, so close is called in place of throw and the
        // result counts as a normal end.
        qn_load_method_maybe(self_in, QN_QSTR_close, dest);
        if (dest[0] != QN_OBJ_NULL) {
            *ret_val = qn_call_method_n_kw(0, 0, dest);
            return QN_VM_RETURN_NORMAL;
        }
    } else {
        // A throw that returns has handled the exception, and what it returns counts as a yielded
        // item.
        qn_load_method_maybe(self_in, QN_QSTR_throw, dest);
        if (dest[0] != QN_OBJ_NULL) {
            dest[2] = throw_value;
            *ret_val = qn_call_method_n_kw(1, 0, dest);
            return QN_VM_RETURN_YIELD;
        }
    }
    // Without a method to take it, the exception is handed back to be raised. StopIteration is
    // replaced by RuntimeError, since it would otherwise look like an ordinary end of the
    // iteration.
    if (qn_obj_exception_match(throw_value, &qn_type_StopIteration)) {
        *ret_val = qn_obj_new_exception_msg(&qn_type_RuntimeError, QN_ERROR_TEXT("generator raised StopIteration"));
    } else {
        *ret_val = qn_make_raise_obj(throw_value);
    }
    return QN_VM_RETURN_EXCEPTION;
}

// ---- Raise helpers ------------------------------------------------------------------------

void qn_raise_obj(qn_obj_t exc) {
    nlr_jump(QN_OBJ_TO_PTR(qn_make_raise_obj(exc)));
}

// Makes something raisable: an exception class is called without arguments and an instance is used
// as it is. For anything else the TypeError is returned, not raised, so the caller raises that in
// its place.
qn_obj_t qn_make_raise_obj(qn_obj_t o) {
    if (qn_obj_is_exception_type(o)) {
        return qn_call_function_n_kw(o, 0, 0, nullptr);
    }
    if (qn_obj_is_exception_instance(o)) {
        return o;
    }
    return qn_obj_new_exception_msg(&qn_type_TypeError, QN_ERROR_TEXT("exceptions must derive from BaseException"));
}

// A null msg creates the exception without arguments, which differs from giving it an empty
// message.
void qn_raise_msg(const qn_obj_type_t *exc_type, qn_rom_error_text_t msg) {
    if (msg == nullptr) {
        nlr_jump(QN_OBJ_TO_PTR(qn_obj_new_exception(exc_type)));
    }
    nlr_jump(QN_OBJ_TO_PTR(qn_obj_new_exception_msg(exc_type, msg)));
}

void qn_raise_msg_vlist(const qn_obj_type_t *exc_type, qn_rom_error_text_t fmt, va_list args) {
    nlr_jump(QN_OBJ_TO_PTR(qn_obj_new_exception_msg_vlist(exc_type, fmt, args)));
}

// qn_raise_msg_vlist leaves by nlr_jump, so control does not come back here.
void qn_raise_msg_varg(const qn_obj_type_t *exc_type, qn_rom_error_text_t fmt, ...) {
    va_list args;
    va_start(args, fmt);
    qn_raise_msg_vlist(exc_type, fmt, args);
}

// The text goes in as an argument of "%s", so a percent sign in it is printed as it stands and not
// read as a format.
void qn_raise_msg_str(const qn_obj_type_t *exc_type, const char *msg) {
    qn_raise_msg_varg(exc_type, QN_ERROR_TEXT("%s"), msg);
}

// Defines two functions per exception type: qn_raise_NAME for a fixed message and
// qn_raise_NAME_varg for a formatted one.
#define QN_DEFINE_RAISE_HELPERS(name)                                              \
    void qn_raise_##name(qn_rom_error_text_t msg) {                              \
        qn_raise_msg(&qn_type_##name, msg);                                       \
    }                                                                              \
    void qn_raise_##name##_varg(qn_rom_error_text_t fmt, ...) {                  \
        va_list args;                                                              \
        va_start(args, fmt);                                                       \
        qn_raise_msg_vlist(&qn_type_##name, fmt, args);                           \
    }
QN_DEFINE_RAISE_HELPERS(ValueError)
QN_DEFINE_RAISE_HELPERS(TypeError)
QN_DEFINE_RAISE_HELPERS(AttributeError)
QN_DEFINE_RAISE_HELPERS(RuntimeError)
QN_DEFINE_RAISE_HELPERS(IndexError)
QN_DEFINE_RAISE_HELPERS(NotImplementedError)

void qn_raise_OverflowError_varg(qn_rom_error_text_t fmt, ...) {
    va_list args;
    va_start(args, fmt);
    qn_raise_msg_vlist(&qn_type_OverflowError, fmt, args);
}

// The argument is stored as an object, not turned into text, so a handler gets the same object
// back.
void qn_raise_type_arg(const qn_obj_type_t *exc_type, qn_obj_t arg) {
    nlr_jump(QN_OBJ_TO_PTR(qn_obj_new_exception_arg1(exc_type, arg)));
}

// QN_OBJ_NULL means no value, and the exception is then created without arguments.
void qn_raise_StopIteration(qn_obj_t arg) {
    if (arg == QN_OBJ_NULL) {
        qn_raise_msg(&qn_type_StopIteration, nullptr);
    }
    qn_raise_type_arg(&qn_type_StopIteration, arg);
}

void qn_raise_OSError(int errno_) {
    qn_raise_type_arg(&qn_type_OSError, QN_OBJ_NEW_SMALL_INT(errno_));
}

// The error number comes first and the text second, so the number stays the first argument, as in
// qn_raise_OSError.
void qn_raise_OSError_errno_str(int errno_, qn_obj_t str) {
    qn_obj_t args[2] = {QN_OBJ_NEW_SMALL_INT(errno_), str};
    nlr_jump(QN_OBJ_TO_PTR(qn_obj_new_exception_args(&qn_type_OSError, 2, args)));
}

void qn_raise_ZeroDivisionError(void) {
    qn_raise_msg(&qn_type_ZeroDivisionError, QN_ERROR_TEXT("division by zero"));
}

// The message names the type of arg, not its value.
void qn_raise_TypeError_int_conversion(qn_const_obj_t arg) {
    qn_raise_TypeError_varg(QN_ERROR_TEXT("can't convert %s to int"), qn_obj_get_type_str(arg));
}

void qn_raise_recursion_depth(void) {
    qn_raise_RuntimeError(QN_ERROR_TEXT("maximum recursion depth exceeded"));
}
