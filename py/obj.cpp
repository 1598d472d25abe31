// Generic operations on object words.
#include "py/obj.h"

#include "py/objcomplex.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/qnprint.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "supervisor/shared/safe_mode.h"

// Implements the type-independent operations on object words: printing, truth, equality, number
// conversion, indexing, length, subscripting and buffer access. Words with a direct answer, such
// as small ints and the bool constants, are often handled first; the rest are dispatched through
// the slots of the object's type, where a missing slot or a QN_OBJ_NULL result means unsupported.
// The _maybe functions report that to the caller, while their plain counterparts turn it into a
// TypeError.
const char *qn_obj_get_type_str(qn_const_obj_t o) {
    return qstr_str(qn_obj_get_type(o)->name);
}

qn_obj_t qn_identity(qn_obj_t self) {
    return self;
}

// Recognises the type by its binary_op slot, so each type that shares qn_obj_str_binary_op counts.
// Qstrs and other words that are not object pointers must be settled first, because they have no
// header from which to load a type.
bool qn_obj_is_str_or_bytes(qn_const_obj_t o) {
    if (qn_obj_is_qstr(o)) {
        return true;
    }
    if (!qn_obj_is_obj(o)) {
        return false;
    }
    const qn_obj_type_t *type = ((const qn_obj_base_t *)o)->type;
    return QN_OBJ_TYPE_HAS_SLOT(type, binary_op) && QN_OBJ_TYPE_GET_SLOT(type, binary_op) == qn_obj_str_binary_op;
}

// Compares the type's name, not its address, so different function types can all match if they
// carry the same name.
bool qn_obj_is_fun(qn_const_obj_t o) {
    return qn_obj_is_obj(o) && ((const qn_obj_base_t *)o)->type->name == QN_QSTR_function;
}

// Having the tuple's own iterator function in the iter slot is the test, so a type other than
// plain tuple passes if it uses that function.
bool qn_obj_is_tuple_compatible(qn_const_obj_t o) {
    const qn_obj_type_t *type = qn_obj_get_type(o);
    return QN_OBJ_TYPE_HAS_SLOT(type, iter) && QN_OBJ_TYPE_GET_SLOT(type, iter) == (const void *)qn_obj_tuple_getiter;
}

void qn_obj_print_helper(const qn_print_t *print, qn_obj_t o, qn_print_kind_t kind) {
    // Print slots of containers can come back here for their elements, so the depth is checked on
    // each entry.
    qn_stack_check();
    qn_handle_pending_background();
    // With an exception pending nothing more is printed, so the output can stop partway through a
    // nested object.
    if (QN_STATE_THREAD(qn_pending_exception) != QN_OBJ_NULL) {
        return;
    }
    if (o == QN_OBJ_NULL) {
        qn_print_str(print, "(nil)");
        return;
    }
    const qn_obj_type_t *type = qn_obj_get_type(o);
    // Tested before the slot is called, so an unsupported object raises without writing any text
    // of its own.
    if (kind == PRINT_JSON && !(type->flags & QN_TYPE_FLAG_PRINT_JSON)) {
        qn_raise_msg_varg(&qn_type_TypeError, QN_ERROR_TEXT("can't convert %q to %q"), type->name, QN_QSTR_json);
    }
    if (QN_OBJ_TYPE_HAS_SLOT(type, print)) {
        QN_OBJ_TYPE_GET_SLOT(type, print)(print, o, kind);
    } else {
        qn_printf(print, "<%q>", type->name);
    }
}

void qn_obj_print(qn_obj_t o, qn_print_kind_t kind) {
    qn_obj_print_helper(&qn_plat_print, o, kind);
}

bool qn_obj_is_callable(qn_obj_t o) {
    const qn_obj_type_t *type = qn_obj_get_type(o);
    if (!QN_OBJ_TYPE_HAS_SLOT(type, call)) {
        return false;
    }
    // Every class has the call slot; its instances are callable only with __call__.
    return QN_OBJ_TYPE_GET_SLOT(type, call) != qn_obj_instance_call || qn_obj_instance_is_callable(o);
}

bool qn_obj_is_true_obj(qn_obj_t arg) {
    const qn_obj_type_t *type = qn_obj_get_type(arg);
    if (QN_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        // A non-null answer is final: the qn_const_true word means true and anything else means
        // false. Only QN_OBJ_NULL moves on to the length test, and an object with neither answer
        // is true.
        qn_obj_t result = QN_OBJ_TYPE_GET_SLOT(type, unary_op)(QN_UNARY_OP_BOOL, arg);
        if (result != QN_OBJ_NULL) {
            return result == qn_const_true;
        }
    }
    qn_obj_t len = qn_obj_len_maybe(arg);
    if (len != QN_OBJ_NULL) {
        return len != QN_OBJ_NEW_SMALL_INT(0);
    }
    return true;
}

qn_obj_t qn_obj_equal_not_equal(qn_binary_op_t op, qn_obj_t o1, qn_obj_t o2) {
    // These are the answers for "equal" and "unequal" under the requested operator. For != they
    // are swapped, so the code below can reason about equality alone.
    qn_obj_t local_true = (op == QN_BINARY_OP_NOT_EQUAL) ? qn_const_false : qn_const_true;
    qn_obj_t local_false = (op == QN_BINARY_OP_NOT_EQUAL) ? qn_const_true : qn_const_false;
    int pass_number = 0;

    // The same word on both sides settles the matter, except for types flagged as able to differ
    // from themselves, the way a floating-point NaN does.
    if (o1 == o2 && (qn_obj_is_small_int(o1) || !(qn_obj_get_type(o1)->flags & QN_TYPE_FLAG_EQ_NOT_REFLEXIVE))) {
        return local_true;
    }
    if (qn_obj_is_str(o1)) {
        if (qn_obj_is_str(o2)) {
            return qn_obj_str_equal(o1, o2) ? local_true : local_false;
        }
        // A string against a non-string skips its own slot. For 'a' == x, the jump raises
        // pass_number to 1 and swaps, so the loop body runs once, with x as the left operand.
        goto skip_one_pass;
    } else if (qn_obj_is_small_int(o1)) {
        if (qn_obj_is_small_int(o2)) {
            // Identical words were answered above, so two small ints that get here must differ.
            return local_false;
        }
        goto skip_one_pass;
    }

    while (pass_number < 2) {
        {
            const qn_obj_type_t *type = qn_obj_get_type(o1);
            // Without the EQ_CHECKS_OTHER_TYPE flag, a slot is called only when both operands have
            // the same type, so it need not handle foreign ones.
            if (QN_OBJ_TYPE_HAS_SLOT(type, binary_op) &&
                ((type->flags & QN_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE) || qn_obj_get_type(o2) == type)) {
                if (op == QN_BINARY_OP_NOT_EQUAL && (type->flags & QN_TYPE_FLAG_EQ_HAS_NEQ_TEST)) {
                    qn_obj_t r = QN_OBJ_TYPE_GET_SLOT(type, binary_op)(QN_BINARY_OP_NOT_EQUAL, o1, o2);
                    if (r != QN_OBJ_NULL) {
                        return r;
                    }
                }
                qn_obj_t r = QN_OBJ_TYPE_GET_SLOT(type, binary_op)(QN_BINARY_OP_EQUAL, o1, o2);
                if (r != QN_OBJ_NULL) {
                    // The slot's result is returned unchanged for ==, even if it is not a bool.
                    // For != it is reduced to its truth value and inverted: a slot answering 0
                    // gives 0 for == and True for !=.
                    if (op == QN_BINARY_OP_EQUAL) {
                        return r;
                    }
                    return qn_obj_is_true(r) ? local_true : local_false;
                }
            }
        }
    skip_one_pass:
        ++pass_number;
        qn_obj_t temp = o1;
        o1 = o2;
        o2 = temp;
    }
    // No slot gave an answer, so identity decides. Both paths swap twice, which leaves the
    // operands in their original order.
    return o1 == o2 ? local_true : local_false;
}

bool qn_obj_equal(qn_obj_t o1, qn_obj_t o2) {
    return qn_obj_equal_not_equal(QN_BINARY_OP_EQUAL, o1, o2) == qn_const_true;
}

// Returns false without touching *value when arg has no integer form, so callers must test the
// result before reading it.
bool qn_obj_get_int_maybe(qn_const_obj_t arg, qn_int_t *value) {
    if (arg == qn_const_false) {
        *value = 0;
    } else if (arg == qn_const_true) {
        *value = 1;
    } else if (qn_obj_is_small_int(arg)) {
        *value = QN_OBJ_SMALL_INT_VALUE(arg);
    } else if (qn_obj_is_exact_type(arg, &qn_type_int)) {
        *value = qn_obj_int_get_checked(arg);
    } else {
        // Other types are asked through their unary operator, and the reply is accepted only if it
        // is an int.
        qn_obj_t res = qn_unary_op(QN_UNARY_OP_INT_MAYBE, (qn_obj_t)arg);
        if (res == QN_OBJ_NULL || !qn_obj_is_int(res)) {
            return false;
        }
        *value = qn_obj_is_small_int(res) ? QN_OBJ_SMALL_INT_VALUE(res) : qn_obj_int_get_checked(res);
    }
    return true;
}

qn_int_t qn_obj_get_int(qn_const_obj_t arg) {
    qn_int_t value;
    if (!qn_obj_get_int_maybe(arg, &value)) {
        qn_raise_TypeError_int_conversion(arg);
    }
    return value;
}

// Differs from qn_obj_get_int only for exact ints too large for a small int, which take the
// truncating getter. Everything else, including bools, goes through the ordinary conversion and
// its TypeError.
qn_int_t qn_obj_get_int_truncated(qn_const_obj_t arg) {
    if (qn_obj_is_small_int(arg)) {
        return QN_OBJ_SMALL_INT_VALUE(arg);
    }
    if (qn_obj_is_exact_type(arg, &qn_type_int)) {
        return qn_obj_int_get_truncated(arg);
    }
    return qn_obj_get_int(arg);
}

// Like the integer version, leaves *value alone on failure. qn_obj_get_complex_maybe relies on the
// false result to go on to its complex cases.
bool qn_obj_get_float_maybe(qn_obj_t arg, qn_float_t *value) {
    if (arg == qn_const_false) {
        *value = 0;
    } else if (arg == qn_const_true) {
        *value = 1;
    } else if (qn_obj_is_small_int(arg)) {
        *value = (qn_float_t)QN_OBJ_SMALL_INT_VALUE(arg);
    } else if (qn_obj_is_float(arg)) {
        *value = qn_obj_float_get(arg);
    } else if (qn_obj_is_exact_type(arg, &qn_type_int)) {
        *value = qn_obj_int_as_float_impl(arg);
    } else {
        qn_obj_t res = qn_unary_op(QN_UNARY_OP_FLOAT_MAYBE, arg);
        if (res == QN_OBJ_NULL || !qn_obj_is_float(res)) {
            return false;
        }
        *value = qn_obj_float_get(res);
    }
    return true;
}

qn_float_t qn_obj_get_float(qn_obj_t arg) {
    qn_float_t value;
    if (!qn_obj_get_float_maybe(arg, &value)) {
        qn_raise_msg_varg(&qn_type_TypeError, QN_ERROR_TEXT("can't convert %s to float"), qn_obj_get_type_str(arg));
    }
    return value;
}

bool qn_obj_get_complex_maybe(qn_obj_t arg, qn_float_t *real, qn_float_t *imag) {
    // Whatever converts to float is accepted as a complex number with no imaginary part, so True
    // gives 1 and 0.
    if (qn_obj_get_float_maybe(arg, real)) {
        *imag = 0;
        return true;
    }
    if (qn_obj_is_exact_type(arg, &qn_type_complex)) {
        qn_obj_complex_get(arg, real, imag);
        return true;
    }
    qn_obj_t res = qn_unary_op(QN_UNARY_OP_COMPLEX_MAYBE, arg);
    if (res == QN_OBJ_NULL || !qn_obj_is_exact_type(res, &qn_type_complex)) {
        return false;
    }
    qn_obj_complex_get(res, real, imag);
    return true;
}

void qn_obj_get_complex(qn_obj_t arg, qn_float_t *real, qn_float_t *imag) {
    if (!qn_obj_get_complex_maybe(arg, real, imag)) {
        qn_raise_msg_varg(&qn_type_TypeError, QN_ERROR_TEXT("can't convert %s to complex"), qn_obj_get_type_str(arg));
    }
}

// Tuples are matched by behaviour but lists by exact type, so an instance of a list subclass
// raises TypeError here.
void qn_obj_get_array(qn_obj_t o, size_t *len, qn_obj_t **items) {
    if (qn_obj_is_tuple_compatible(o)) {
        qn_obj_tuple_get(o, len, items);
    } else if (qn_obj_is_exact_type(o, &qn_type_list)) {
        qn_obj_list_get(o, len, items);
    } else {
        qn_raise_msg_varg(&qn_type_TypeError, QN_ERROR_TEXT("object '%s' isn't a tuple or list"),
            qn_obj_get_type_str(o));
    }
}

void qn_obj_get_array_fixed_n(qn_obj_t o, size_t len, qn_obj_t **items) {
    size_t seq_len;
    qn_obj_get_array(o, &seq_len, items);
    if (seq_len != len) {
        qn_raise_ValueError_varg(QN_ERROR_TEXT("requested length %d but object has length %d"), (int)len, (int)seq_len);
    }
}

// Negative indices count from the end, then slices clamp and plain indices raise. With len 5, -2
// gives 3 either way; -7 becomes -2, which is 0 for a slice and an IndexError otherwise; 5 is a
// valid slice bound but out of range as an index.
size_t qn_get_index(const qn_obj_type_t *type, size_t len, qn_obj_t index, bool is_slice) {
    qn_int_t i;
    if (qn_obj_is_small_int(index)) {
        i = QN_OBJ_SMALL_INT_VALUE(index);
    } else if (!qn_obj_get_int_maybe(index, &i)) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("%q indices must be integers, not %s"), type->name,
            qn_obj_get_type_str(index));
    }
    if (i < 0) {
        i += (qn_int_t)len;
    }
    if (is_slice) {
        if (i < 0) {
            i = 0;
        } else if ((size_t)i > len) {
            i = (qn_int_t)len;
        }
    } else if (i < 0 || (size_t)i >= len) {
        qn_raise_IndexError_varg(QN_ERROR_TEXT("%q out of range"), QN_QSTR_index);
    }
    return (size_t)i;
}

qn_obj_t qn_obj_id(qn_obj_t o_in) {
    if (qn_obj_is_obj(o_in)) {
        // An object's address is taken as unsigned, so one in the upper half of the address space
        // does not get a negative id.
        return qn_obj_new_int_from_uint(QN_OBJ_TO_UINT(o_in));
    }
    return qn_obj_new_int((qn_int_t)QN_OBJ_TO_UINT(o_in));
}

// Returns QN_OBJ_NULL when the type has no unary_op slot or the slot declines, which lets the
// truth test try a length without raising. Exact bytes objects skip the slot and read their len
// field.
qn_obj_t qn_obj_len_maybe(qn_obj_t o_in) {
    if (qn_obj_is_exact_type(o_in, &qn_type_bytes)) {
        return QN_OBJ_NEW_SMALL_INT(((qn_obj_str_t *)QN_OBJ_TO_PTR(o_in))->len);
    }
    const qn_obj_type_t *type = qn_obj_get_type(o_in);
    if (QN_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        return QN_OBJ_TYPE_GET_SLOT(type, unary_op)(QN_UNARY_OP_LEN, o_in);
    }
    return QN_OBJ_NULL;
}

qn_obj_t qn_obj_len(qn_obj_t o_in) {
    qn_obj_t len = qn_obj_len_maybe(o_in);
    if (len == QN_OBJ_NULL) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("object of type '%s' has no len()"), qn_obj_get_type_str(o_in));
    }
    return len;
}

// The value argument selects the operation: QN_OBJ_NULL deletes, QN_OBJ_SENTINEL reads and any
// other word is stored. A slot that returns QN_OBJ_NULL has declined, and the same three cases
// then choose the error message.
qn_obj_t qn_obj_subscr(qn_obj_t base, qn_obj_t index, qn_obj_t value) {
    const qn_obj_type_t *type = qn_obj_get_type(base);
    if (QN_OBJ_TYPE_HAS_SLOT(type, subscr)) {
        qn_obj_t ret = QN_OBJ_TYPE_GET_SLOT(type, subscr)(base, index, value);
        assert_heap_ok();
        if (ret != QN_OBJ_NULL) {
            return ret;
        }
    }
    if (value == QN_OBJ_NULL) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("'%s' object doesn't support item deletion"), qn_obj_get_type_str(base));
    } else if (value == QN_OBJ_SENTINEL) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("'%s' object isn't subscriptable"), qn_obj_get_type_str(base));
    } else {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("'%s' object doesn't support item assignment"), qn_obj_get_type_str(base));
    }
}

bool qn_get_buffer(qn_obj_t obj, qn_buffer_info_t *bufinfo, qn_uint_t flags) {
    const qn_obj_type_t *type = qn_obj_get_type(obj);
    // The slot reports success as 0. It receives only the QN_BUFFER_RW bits, since the raise flag
    // is acted on here.
    if (QN_OBJ_TYPE_HAS_SLOT(type, buffer) &&
        QN_OBJ_TYPE_GET_SLOT(type, buffer)(obj, bufinfo, flags & QN_BUFFER_RW) == 0) {
        return true;
    }
    if (flags & QN_BUFFER_RAISE_IF_UNSUPPORTED) {
        qn_raise_TypeError(QN_ERROR_TEXT("object with buffer protocol required"));
    }
    return false;
}

void qn_get_buffer_raise(qn_obj_t obj, qn_buffer_info_t *bufinfo, qn_uint_t flags) {
    qn_get_buffer(obj, bufinfo, flags | QN_BUFFER_RAISE_IF_UNSUPPORTED);
}

// num_bytes must cover the whole object, including its qn_obj_base_t header. Memory arrives
// zeroed, so fields the caller has not yet set read as zero, and the header is written without a
// null test because the allocation is asked to raise on failure.
void *qn_obj_malloc_helper(size_t num_bytes, const qn_obj_type_t *type, bool with_finaliser) {
    qn_obj_base_t *base = (qn_obj_base_t *)m_malloc_helper(num_bytes,
        M_MALLOC_ENSURE_ZEROED | M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT | (with_finaliser ? M_MALLOC_WITH_FINALISER : 0));
    base->type = type;
    return base;
}
