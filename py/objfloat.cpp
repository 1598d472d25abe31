// The float type: single-precision values boxed in the object word.
#include "py/objfloat.h"

#include <math.h>

#include "py/formatfloat.h"
#include "py/objcomplex.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parsenum.h"
#include "py/runtime.h"

// Floats from 2^55 up are multiples of 2^32: the low 32 bits of their integer value are zero.
#define FLOAT_HASH_ZERO_FROM (36028797018963968.0f)

// Implements Python's float: construction, printing, hashing, unary operators and arithmetic with
// mixed operands. The type's binary slot unboxes the left operand and passes it to
// qn_obj_float_binary_op, which converts the right one, hands complex cases to the complex type
// and boxes the result. Floor division, modulo and divmod share qn_obj_float_divmod, which expects
// a nonzero divisor, so each caller checks for zero first.
qn_int_t qn_float_hash(qn_float_t f) {
    // Written as a negated less-than so that NaN, for which the comparison is false, also takes
    // this branch. Converting NaN or an infinity to an integer below would be undefined.
    if (!(fabsf(f) < FLOAT_HASH_ZERO_FROM)) {
        return 0;
    }
    // The low 32 bits of the truncated value, as for an equal integer.
    return (qn_int_t)(uint32_t)(long long)f;
}

static void float_print(const qn_print_t *print, qn_obj_t o_in, qn_print_kind_t kind) {
    (void)kind;
    qn_print_float(print, qn_obj_float_get(o_in), 'g', PF_FLAG_ALWAYS_DECIMAL, '\0', 0, QN_FLOAT_REPR_PREC);
}

static qn_obj_t float_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    (void)type;
    // Takes zero or one positional argument and no keywords.
    qn_arg_check_num_sig(n_args, n_kw, QN_OBJ_FUN_MAKE_SIG(0, 1, false));
    if (n_args == 0) {
        return qn_obj_new_float(0);
    }
    qn_obj_t arg = args[0];
    if (qn_obj_is_str_or_bytes(arg)) {
        size_t len;
        const char *text = qn_obj_str_get_data(arg, &len);
        return qn_parse_num_decimal(text, len, false, false, NULL);
    }
    if (qn_obj_is_float(arg)) {
        // A float is immutable, so the same object can be returned.
        return arg;
    }
    return qn_obj_new_float(qn_obj_get_float(arg));
}

static qn_obj_t float_unary_op(qn_unary_op_t op, qn_obj_t o_in) {
    qn_float_t val = qn_obj_float_get(o_in);
    switch (op) {
        case QN_UNARY_OP_BOOL:
            return qn_obj_new_bool(val != 0);
        case QN_UNARY_OP_HASH:
            return QN_OBJ_NEW_SMALL_INT(qn_float_hash(val));
        case QN_UNARY_OP_POSITIVE:
            return o_in;
        case QN_UNARY_OP_NEGATIVE:
            return qn_obj_new_float(-val);
        case QN_UNARY_OP_ABS:
            // Tests the sign bit because -0.0 < 0 is false; abs(-0.0) must still give 0.0.
            return signbit(val) ? qn_obj_new_float(-val) : o_in;
        default:
            // Null reports an operator this type does not support.
            return QN_OBJ_NULL;
    }
}

static qn_obj_t float_binary_op(qn_binary_op_t op, qn_obj_t lhs_in, qn_obj_t rhs_in) {
    return qn_obj_float_binary_op(op, qn_obj_float_get(lhs_in), rhs_in);
}

// NaN differs from itself, so identity must not be taken as equality, hence the not-reflexive
// flag. Equality with other types is also decided here, so that 1.0 == 1 holds.
QN_DEFINE_CONST_OBJ_TYPE(qn_type_float, QN_QSTR_float,
    QN_TYPE_FLAG_EQ_NOT_REFLEXIVE | QN_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE | QN_TYPE_FLAG_PRINT_JSON,
    make_new, float_make_new,
    print, float_print,
    unary_op, float_unary_op,
    binary_op, float_binary_op);

// Replaces x by the floored quotient and y by the remainder, which takes the divisor's sign. For
// -7 and 2, fmodf gives -1 and div is -3; the signs differ, so they become 1 and -4, and -4 * 2 +
// 1 is -7 again.
void qn_obj_float_divmod(qn_float_t *x, qn_float_t *y) {
    qn_float_t dividend = *x;
    qn_float_t divisor = *y;
    qn_float_t mod = fmodf(dividend, divisor);
    qn_float_t div = (dividend - mod) / divisor;
    if (mod == 0) {
        // A zero remainder takes the divisor's sign too, so 6.0 % -3.0 is -0.0.
        mod = copysignf(0, divisor);
    } else if ((mod < 0) != (divisor < 0)) {
        mod += divisor;
        div -= 1;
    }
    qn_float_t floordiv;
    if (div == 0) {
        // Keeps the sign of a zero quotient: -0.0 // 2.0 stays -0.0.
        floordiv = copysignf(0, dividend / divisor);
    } else {
        floordiv = floorf(div);
        // div should be whole, but rounding can leave it just under: 2.9999998 floors to 2, the
        // gap exceeds 0.5, and the result is corrected to 3.
        if (div - floordiv > 0.5f) {
            floordiv += 1;
        }
    }
    *x = floordiv;
    *y = mod;
}

qn_obj_t qn_obj_float_binary_op(qn_binary_op_t op, qn_float_t lhs_val, qn_obj_t rhs_in) {
    if (op >= QN_BINARY_OP_INPLACE_OR && op <= QN_BINARY_OP_INPLACE_POWER) {
        // Shifts an in-place operator to its plain form, which relies on both groups being listed
        // in the same order in the enum.
        op = (qn_binary_op_t)(op + (QN_BINARY_OP_OR - QN_BINARY_OP_INPLACE_OR));
    }
    if (qn_obj_is_type(rhs_in, &qn_type_complex)) {
        return qn_obj_complex_binary_op(op, lhs_val, 0, rhs_in);
    }
    qn_float_t rhs_val;
    if (!qn_obj_get_float_maybe(rhs_in, &rhs_val)) {
        // Null means the right operand is not a number this type can work with.
        return QN_OBJ_NULL;
    }
    switch (op) {
        case QN_BINARY_OP_ADD:
            lhs_val += rhs_val;
            break;
        case QN_BINARY_OP_SUBTRACT:
            lhs_val -= rhs_val;
            break;
        case QN_BINARY_OP_MULTIPLY:
            lhs_val *= rhs_val;
            break;
        case QN_BINARY_OP_TRUE_DIVIDE:
            if (rhs_val == 0) {
                qn_raise_ZeroDivisionError();
            }
            lhs_val /= rhs_val;
            break;
        case QN_BINARY_OP_FLOOR_DIVIDE:
            if (rhs_val == 0) {
                qn_raise_ZeroDivisionError();
            }
            qn_obj_float_divmod(&lhs_val, &rhs_val);
            break;
        case QN_BINARY_OP_MODULO:
            if (rhs_val == 0) {
                qn_raise_ZeroDivisionError();
            }
            qn_obj_float_divmod(&lhs_val, &rhs_val);
            // The remainder comes back in the second variable, while the shared return at the end
            // boxes lhs_val.
            lhs_val = rhs_val;
            break;
        case QN_BINARY_OP_POWER:
            // 0.0 ** -1.0 raises, but an exponent of minus infinity is left to powf, which returns
            // infinity.
            if (lhs_val == 0 && rhs_val < 0 && isfinite(rhs_val)) {
                qn_raise_ZeroDivisionError();
            }
            // A negative base with a fractional exponent, such as (-8.0) ** 0.5, has a complex
            // result. NaN needs its own test because it also differs from its floor; infinities
            // equal theirs and go to powf.
            if (lhs_val < 0 && rhs_val != floorf(rhs_val) && !isnan(rhs_val)) {
                return qn_obj_complex_binary_op(op, lhs_val, 0, rhs_in);
            }
            lhs_val = powf(lhs_val, rhs_val);
            break;
        case QN_BINARY_OP_DIVMOD: {
            if (rhs_val == 0) {
                qn_raise_ZeroDivisionError();
            }
            qn_obj_float_divmod(&lhs_val, &rhs_val);
            qn_obj_t tuple[2] = {qn_obj_new_float(lhs_val), qn_obj_new_float(rhs_val)};
            return qn_obj_new_tuple(2, tuple);
        }
        case QN_BINARY_OP_LESS:
            return qn_obj_new_bool(lhs_val < rhs_val);
        case QN_BINARY_OP_MORE:
            return qn_obj_new_bool(lhs_val > rhs_val);
        case QN_BINARY_OP_EQUAL:
            return qn_obj_new_bool(lhs_val == rhs_val);
        case QN_BINARY_OP_LESS_EQUAL:
            return qn_obj_new_bool(lhs_val <= rhs_val);
        case QN_BINARY_OP_MORE_EQUAL:
            return qn_obj_new_bool(lhs_val >= rhs_val);
        default:
            return QN_OBJ_NULL;
    }
    return qn_obj_new_float(lhs_val);
}
