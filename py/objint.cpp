// The int type: small ints in the object word, larger values as objects holding an mpz_t.
#include "py/objint.h"

#include <math.h>

#include "py/objcomplex.h"
#include "py/objfloat.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parsenum.h"
#include "py/runtime.h"

// ---- Objects and conversions --------------------------------------------------------------

static qn_obj_int_t *int_new(void) {
    // Gives an int object holding zero for an mpz routine to fill in. Callers return it as it is,
    // so such a result stays an object even when its value would fit a small int.
    qn_obj_int_t *o = qn_obj_malloc(qn_obj_int_t, &qn_type_int);
    mpz_init_zero(&o->mpz);
    return o;
}

// A result computed in a local mpz_t: a small int when it fits (the digits are freed), else a
// new object that takes the digits over.
static qn_obj_t int_from_mpz(mpz_t *z) {
    qn_int_t val;
    // Two tests are needed: the value must fit a machine word, and then also the narrower
    // small-int range, -2^30 to 2^30 - 1.
    if (mpz_as_int_checked(z, &val) && QN_SMALL_INT_FITS(val)) {
        mpz_deinit(z);
        return QN_OBJ_NEW_SMALL_INT(val);
    }
    qn_obj_int_t *o = qn_obj_malloc(qn_obj_int_t, &qn_type_int);
    // The struct copy moves ownership of the digits to the object, so the caller must neither free
    // nor reuse its local afterwards.
    o->mpz = *z;
    return QN_OBJ_FROM_PTR(o);
}

// The mpz of an integer; a small int is wrapped in the caller's storage, without allocation.
static const mpz_t *int_as_mpz(qn_const_obj_t o, mpz_t *tmp, mpz_dig_t *dig) {
    if (qn_obj_is_small_int(o)) {
        // The returned pointer refers to tmp and its digits to dig, so both must stay in scope for
        // as long as the result is used. For an int object neither is touched, and the pointer
        // leads into the object itself.
        mpz_init_fixed_from_int(tmp, dig, MPZ_NUM_DIG_FOR_INT, QN_OBJ_SMALL_INT_VALUE(o));
        return tmp;
    }
    return &((const qn_obj_int_t *)QN_OBJ_TO_PTR(o))->mpz;
}

// An int object of a 64-bit value in one allocation: the digits follow the record. It points
// only into itself, so the collector need not scan it.
static qn_obj_t int_new_64(long long val, bool is_signed) {
    qn_obj_int_t *o = (qn_obj_int_t *)m_malloc_helper(
        sizeof(qn_obj_int_t) + MPZ_NUM_DIG_FOR_LL * sizeof(mpz_dig_t), M_MALLOC_RAISE_ERROR);
    o->base.type = &qn_type_int;
    // The digits start right behind the record, at o + 1, and the allocation above reserves
    // MPZ_NUM_DIG_FOR_LL of them, enough for any 64-bit value.
    mpz_init_fixed_from_ll(&o->mpz, (mpz_dig_t *)(o + 1), MPZ_NUM_DIG_FOR_LL, val, is_signed);
    return QN_OBJ_FROM_PTR(o);
}

// A small int when the value fits, else an int object.
static qn_obj_t int_from_ll(long long val) {
    if (val >= QN_SMALL_INT_MIN && val <= QN_SMALL_INT_MAX) {
        return QN_OBJ_NEW_SMALL_INT((qn_int_t)val);
    }
    return int_new_64(val, true);
}

// The value of an integer strictly between -2^63 and 2^63.
static bool int_get_ll(qn_const_obj_t o, long long *val) {
    if (qn_obj_is_small_int(o)) {
        *val = QN_OBJ_SMALL_INT_VALUE(o);
        return true;
    }
    // False means that the value is too large, in which case callers go on with the mpz code.
    return mpz_as_ll_checked(&((const qn_obj_int_t *)QN_OBJ_TO_PTR(o))->mpz, val);
}

qn_obj_t qn_obj_new_int(qn_int_t value) {
    if (QN_SMALL_INT_FITS(value)) {
        return QN_OBJ_NEW_SMALL_INT(value);
    }
    return qn_obj_new_int_from_ll(value);
}

qn_obj_t qn_obj_new_int_from_uint(qn_uint_t value) {
    // The limit is cast to unsigned so that the comparison is not done on a value turned negative:
    // anything above the largest small int, the top half of the word range included, goes to the
    // object path.
    if (value <= (qn_uint_t)QN_SMALL_INT_MAX) {
        return QN_OBJ_NEW_SMALL_INT(value);
    }
    return qn_obj_new_int_from_ull(value);
}

qn_obj_t qn_obj_new_int_from_ll(long long val) {
    // Makes an object for any value, even 5. Code that wants the compact form tests the range
    // first, as qn_obj_new_int does.
    return int_new_64(val, true);
}

qn_obj_t qn_obj_new_int_from_ull(unsigned long long val) {
    // The cast keeps the bit pattern and the false flag has it read as unsigned: 2^64 - 1 is
    // passed on as -1 but stored as 2^64 - 1.
    return int_new_64((long long)val, false);
}

// Advances the caller's pointer by the number of characters consumed, so that the caller can tell
// where the digits ended.
qn_obj_t qn_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base) {
    qn_obj_int_t *o = int_new();
    *str += mpz_set_from_str(&o->mpz, *str, len, neg, base);
    return QN_OBJ_FROM_PTR(o);
}

qn_obj_t qn_obj_new_int_from_float(qn_float_t val) {
    // NaN and the infinities have no integer value and must be turned away before the cast and the
    // mpz conversion below.
    if (isnan(val)) {
        qn_raise_ValueError_varg(QN_ERROR_TEXT("can't convert %s to int"), "NaN");
    }
    if (isinf(val)) {
        qn_raise_OverflowError_varg(QN_ERROR_TEXT("can't convert %s to int"), "inf");
    }
    // No float lies strictly between -2^30 - 1 and -2^30, so this is the truncation's range.
    if (val >= (qn_float_t)QN_SMALL_INT_MIN && val < -(qn_float_t)QN_SMALL_INT_MIN) {
        return QN_OBJ_NEW_SMALL_INT((qn_int_t)val);
    }
    qn_obj_int_t *o = int_new();
    mpz_set_from_float(&o->mpz, val);
    return QN_OBJ_FROM_PTR(o);
}

qn_int_t qn_obj_int_get_truncated(qn_const_obj_t self_in) {
    if (qn_obj_is_small_int(self_in)) {
        return QN_OBJ_SMALL_INT_VALUE(self_in);
    }
    // There is no range check here: a large value is reduced to a word by mpz_hash, which the hash
    // operator uses as well. Use the checked variant below where losing bits matters.
    return mpz_hash(&((const qn_obj_int_t *)QN_OBJ_TO_PTR(self_in))->mpz);
}

qn_int_t qn_obj_int_get_checked(qn_const_obj_t self_in) {
    if (qn_obj_is_small_int(self_in)) {
        return QN_OBJ_SMALL_INT_VALUE(self_in);
    }
    qn_int_t value;
    // The limit is the machine word, not the small-int range, so an int object between the two
    // converts without an error.
    if (!mpz_as_int_checked(&((const qn_obj_int_t *)QN_OBJ_TO_PTR(self_in))->mpz, &value)) {
        qn_raise_msg(&qn_type_OverflowError, QN_ERROR_TEXT("overflow converting long int to machine word"));
    }
    return value;
}

int qn_obj_int_sign(qn_const_obj_t self_in) {
    if (qn_obj_is_small_int(self_in)) {
        qn_int_t val = QN_OBJ_SMALL_INT_VALUE(self_in);
        // The difference of the two comparisons is -1, 0 or 1: for -7 it is 0 - 1.
        return (val > 0) - (val < 0);
    }
    const mpz_t *z = &((const qn_obj_int_t *)QN_OBJ_TO_PTR(self_in))->mpz;
    // Zero is tested first because an int object may hold it; the results made through int_new are
    // not reduced to small ints.
    return mpz_is_zero(z) ? 0 : mpz_is_neg(z) ? -1 : 1;
}

qn_float_t qn_obj_int_as_float_impl(qn_obj_t self_in) {
    if (qn_obj_is_small_int(self_in)) {
        return (qn_float_t)QN_OBJ_SMALL_INT_VALUE(self_in);
    }
    return mpz_as_float(&((const qn_obj_int_t *)QN_OBJ_TO_PTR(self_in))->mpz);
}

// ---- Text ---------------------------------------------------------------------------------

// floor(log2(base)) for bases 1-16.
static const uint8_t log_base2_floor[] = {0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4};

// Gives an upper bound for the text, not its exact length. Rounding log2(base) down counts too few
// bits per digit and so too many digits. For 32 bits in base 10 without separators: 32 / 3 = 10
// digits, plus 3, makes 13 bytes.
size_t qn_int_format_size(size_t num_bits, int base, const char *prefix, char comma) {
    qn_assert(base >= 2 && base <= 16);
    size_t num_digits = num_bits / log_base2_floor[base - 1];
    // Separators come every three digits in base 10 and every four in other bases.
    size_t num_commas = comma ? num_digits / (base == 10 ? 3 : 4) : 0;
    size_t prefix_len = prefix ? strlen(prefix) : 0;
    // Sign, terminating NUL and the digit the division may round off.
    return num_digits + num_commas + prefix_len + 3;
}

// Writes the text into the caller's buffer when it is large enough, else into a new one stored
// through buf and buf_size. The old buffer is not freed, so the caller has to compare pointers to
// learn whether it now owns heap memory. The text is returned as *buf and its length through
// fmt_size.
char *qn_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, qn_const_obj_t self_in, int base,
    const char *prefix, char base_char, char comma) {
    if (prefix == nullptr) {
        prefix = "";
    }
    mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
    mpz_t tmp;
    const mpz_t *z = int_as_mpz(self_in, &tmp, dig);
    // For an int object the size counts whole mpz digits, so unused high bits are included and the
    // estimate stays on the large side.
    size_t num_bits = qn_obj_is_small_int(self_in) ? 32 : z->len * MPZ_DIG_SIZE;
    size_t needed = qn_int_format_size(num_bits, base, prefix, comma);
    if (needed > *buf_size) {
        *buf = m_new(char, needed);
        *buf_size = needed;
    }
    *fmt_size = mpz_as_str_inpl(z, (unsigned)base, prefix, base_char, comma, *buf);
    return *buf;
}

void qn_obj_int_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    (void)kind;
    if (qn_obj_is_small_int(self_in)) {
        qn_print_qn_int(print, self_in, 10, 'a', 0, ' ', 0, 0); // no big-integer code
        return;
    }
    // Sixteen bytes are enough for up to 41 bits in base 10, as 41 / 3 + 3 = 16; longer values
    // make the formatter allocate.
    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size;
    char *str = qn_obj_int_formatted(&buf, &buf_size, &fmt_size, self_in, 10, nullptr, '\0', '\0');
    print->print_strn(print->data, str, fmt_size);
    // A changed pointer means the formatter allocated, and it updated buf_size to the size that
    // has to be freed.
    if (buf != stack_buf) {
        m_del(char, buf, buf_size);
    }
}

// ---- Construction -------------------------------------------------------------------------

qn_obj_t qn_obj_int_make_new(const qn_obj_type_t *type_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    (void)type_in;
    qn_arg_check_num_sig(n_args, n_kw, QN_OBJ_FUN_MAKE_SIG(0, 2, false));
    if (n_args == 0) {
        return QN_OBJ_NEW_SMALL_INT(0);
    }
    size_t len;
    // With an explicit base the first argument must be text; a number is not accepted there.
    if (n_args == 2) {
        const char *text = qn_obj_str_get_data(args[0], &len);
        return qn_parse_num_integer(text, len, qn_obj_get_int(args[1]), nullptr);
    }
    qn_obj_t arg = args[0];
    // The object is asked for an integer value first. Null means that its type offers none, and
    // the text, buffer and float conversions are tried in turn.
    qn_obj_t as_int = qn_unary_op(QN_UNARY_OP_INT_MAYBE, arg);
    if (as_int != QN_OBJ_NULL) {
        return as_int;
    }
    if (qn_obj_is_str_or_bytes(arg)) {
        const char *text = qn_obj_str_get_data(arg, &len);
        return qn_parse_num_integer(text, len, 10, nullptr);
    }
    qn_buffer_info_t bufinfo;
    // Covers objects that are neither str nor bytes but expose their memory, whose contents are
    // then parsed as decimal text and not as binary data.
    if (qn_get_buffer(arg, &bufinfo, QN_BUFFER_READ)) {
        return qn_parse_num_integer((const char *)bufinfo.buf, bufinfo.len, 10, nullptr);
    }
    if (qn_obj_is_float(arg)) {
        return qn_obj_new_int_from_float(qn_obj_float_get(arg));
    }
    qn_raise_TypeError_int_conversion(arg);
}

// ---- Operators ----------------------------------------------------------------------------

// Also reached with small ints, for the operators the runtime leaves to the type.
qn_obj_t qn_obj_int_unary_op(qn_unary_op_t op, qn_obj_t o_in) {
    // Like the general path below, these make an int object even where a small int would do.
    long long val;
    // The range excludes -2^63, so the negations below cannot overflow. Operators not in this
    // switch go on to the mpz code.
    if (int_get_ll(o_in, &val)) {
        switch (op) {
            case QN_UNARY_OP_NEGATIVE:
                return int_new_64(-val, true);
            case QN_UNARY_OP_INVERT:
                // In two's complement ~val is -val - 1, so 5 gives -6, and the result always stays
                // within 64 bits.
                return int_new_64(~val, true);
            case QN_UNARY_OP_ABS:
                // Ints are immutable, so a value that is not negative can be returned as the same
                // object.
                return val < 0 ? int_new_64(-val, true) : o_in;
            default:
                break;
        }
    }
    // Reached by values outside the 64-bit range and, for truth, hash and the identity operators,
    // by small ones too; hence the wrapping of small ints.
    mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
    mpz_t tmp;
    const mpz_t *z = int_as_mpz(o_in, &tmp, dig);
    qn_obj_int_t *result;
    switch (op) {
        case QN_UNARY_OP_BOOL:
            return qn_obj_new_bool(!mpz_is_zero(z));
        case QN_UNARY_OP_HASH:
            return QN_OBJ_NEW_SMALL_INT(mpz_hash(z));
        case QN_UNARY_OP_POSITIVE:
        case QN_UNARY_OP_INT_MAYBE:
            return o_in;
        case QN_UNARY_OP_NEGATIVE:
            result = int_new();
            mpz_neg_inpl(&result->mpz, z);
            return QN_OBJ_FROM_PTR(result);
        case QN_UNARY_OP_INVERT:
            result = int_new();
            mpz_not_inpl(&result->mpz, z);
            return QN_OBJ_FROM_PTR(result);
        case QN_UNARY_OP_ABS:
            if (!mpz_is_neg(z)) {
                return o_in;
            }
            result = int_new();
            mpz_abs_inpl(&result->mpz, z);
            return QN_OBJ_FROM_PTR(result);
        default:
            // Null tells the runtime that the operator is not supported.
            return QN_OBJ_NULL;
    }
}

qn_obj_t qn_obj_int_binary_op_extra_cases(qn_binary_op_t op, qn_obj_t lhs_in, qn_obj_t rhs_in) {
    // A bool is replaced by 1 or 0 and the operation dispatched again, so 5 + True is computed as
    // 5 + 1.
    if (qn_obj_is_bool(rhs_in)) {
        return qn_binary_op(op, lhs_in, QN_OBJ_NEW_SMALL_INT(rhs_in == qn_const_true));
    }
    if (op == QN_BINARY_OP_MULTIPLY && (qn_obj_is_str_or_bytes(rhs_in) || qn_obj_is_type(rhs_in, &qn_type_tuple) ||
                                          qn_obj_is_type(rhs_in, &qn_type_list))) {
        // Repetition: the sequence's own operator.
        return qn_binary_op(op, rhs_in, lhs_in);
    }
    return QN_OBJ_NULL;
}

// Operands within 64 bits, in machine arithmetic. QN_OBJ_NULL leaves the operation to the
// general path: overflow, errors to raise, and the operators not handled here.
static qn_obj_t int_binary_op_64(qn_binary_op_t op, long long lhs, long long rhs) {
    long long res;
    switch (op) {
        case QN_BINARY_OP_LESS:
            return qn_obj_new_bool(lhs < rhs);
        case QN_BINARY_OP_MORE:
            return qn_obj_new_bool(lhs > rhs);
        case QN_BINARY_OP_EQUAL:
            return qn_obj_new_bool(lhs == rhs);
        case QN_BINARY_OP_LESS_EQUAL:
            return qn_obj_new_bool(lhs <= rhs);
        case QN_BINARY_OP_MORE_EQUAL:
            return qn_obj_new_bool(lhs >= rhs);
        // Negative operands need no special care: Python defines the bitwise operators on two's
        // complement of unlimited width, and sign extension from 64 bits gives the same result.
        case QN_BINARY_OP_OR:
        case QN_BINARY_OP_INPLACE_OR:
            res = lhs | rhs;
            break;
        case QN_BINARY_OP_XOR:
        case QN_BINARY_OP_INPLACE_XOR:
            res = lhs ^ rhs;
            break;
        case QN_BINARY_OP_AND:
        case QN_BINARY_OP_INPLACE_AND:
            res = lhs & rhs;
            break;
        case QN_BINARY_OP_ADD:
        case QN_BINARY_OP_INPLACE_ADD:
            // The builtin reports overflow instead of wrapping, and the null return makes the
            // caller repeat the operation with mpz numbers.
            if (__builtin_add_overflow(lhs, rhs, &res)) {
                return QN_OBJ_NULL;
            }
            break;
        case QN_BINARY_OP_SUBTRACT:
        case QN_BINARY_OP_INPLACE_SUBTRACT:
            if (__builtin_sub_overflow(lhs, rhs, &res)) {
                return QN_OBJ_NULL;
            }
            break;
        case QN_BINARY_OP_MULTIPLY:
        case QN_BINARY_OP_INPLACE_MULTIPLY:
            if (__builtin_mul_overflow(lhs, rhs, &res)) {
                return QN_OBJ_NULL;
            }
            break;
        case QN_BINARY_OP_LSHIFT:
        case QN_BINARY_OP_INPLACE_LSHIFT:
            // A negative count has to raise, which the general path does. Counts of 63 and more
            // are left to it as well, as 64 or more would be undefined in C.
            if (rhs < 0 || rhs >= 63) {
                return QN_OBJ_NULL;
            }
            // Shifting as unsigned avoids signed overflow, and shifting back shows whether bits
            // were lost. For 2^62 << 1 the result reads as -2^63, which shifted back gives -2^62
            // and not 2^62, so the mpz path takes over.
            res = (long long)((unsigned long long)lhs << rhs);
            if ((res >> rhs) != lhs) {
                return QN_OBJ_NULL;
            }
            break;
        case QN_BINARY_OP_RSHIFT:
        case QN_BINARY_OP_INPLACE_RSHIFT:
            if (rhs < 0 || rhs >= 63) {
                return QN_OBJ_NULL;
            }
            // The arithmetic shift rounds towards minus infinity as Python requires: -5 >> 1 is
            // -3.
            res = lhs >> rhs;
            break;
        case QN_BINARY_OP_FLOOR_DIVIDE:
        case QN_BINARY_OP_INPLACE_FLOOR_DIVIDE:
        case QN_BINARY_OP_MODULO:
        case QN_BINARY_OP_INPLACE_MODULO:
        case QN_BINARY_OP_DIVMOD: {
            // Division by zero is left to the general path, which raises the exception.
            if (rhs == 0) {
                return QN_OBJ_NULL;
            }
            // Truncating division, then rounded towards minus infinity.
            long long quo = lhs / rhs;
            long long rem = lhs % rhs;
            // C gives the remainder the sign of the dividend, Python that of the divisor. For -7
            // by 2, C yields -3 and -1; the signs differ, so the pair becomes -4 and 1, and -4 * 2
            // + 1 is still -7. An exact division needs no correction.
            if (rem != 0 && (rem < 0) != (rhs < 0)) {
                --quo;
                rem += rhs;
            }
            if (op == QN_BINARY_OP_DIVMOD) {
                qn_obj_t items[2] = {int_from_ll(quo), int_from_ll(rem)};
                return qn_obj_new_tuple(2, items);
            }
            res = op == QN_BINARY_OP_MODULO || op == QN_BINARY_OP_INPLACE_MODULO ? rem : quo;
            break;
        }
        // True division and power end up here and are done by the caller.
        default:
            return QN_OBJ_NULL;
    }
    return int_from_ll(res);
}

// Tries 64-bit arithmetic first and repeats the operation on mpz numbers when that declines. The
// left operand is an integer; the right one may be of another type, which is sorted out before the
// integer operators.
qn_obj_t qn_obj_int_binary_op(qn_binary_op_t op, qn_obj_t lhs_in, qn_obj_t rhs_in) {
    long long lhs_ll, rhs_ll;
    if (qn_obj_is_int(rhs_in) && int_get_ll(lhs_in, &lhs_ll) && int_get_ll(rhs_in, &rhs_ll)) {
        qn_obj_t result = int_binary_op_64(op, lhs_ll, rhs_ll);
        if (result != QN_OBJ_NULL) {
            return result;
        }
    }
    mpz_dig_t lhs_dig[MPZ_NUM_DIG_FOR_INT], rhs_dig[MPZ_NUM_DIG_FOR_INT];
    mpz_t lhs_tmp, rhs_tmp;
    const mpz_t *lhs = int_as_mpz(lhs_in, &lhs_tmp, lhs_dig);
    // The left side is converted to float and the float code decides on the operator, including
    // whether it is supported.
    if (qn_obj_is_float(rhs_in)) {
        return qn_obj_float_binary_op(op, mpz_as_float(lhs), rhs_in);
    }
    if (qn_obj_is_type(rhs_in, &qn_type_complex)) {
        return qn_obj_complex_binary_op(op, mpz_as_float(lhs), 0, rhs_in);
    }
    if (!qn_obj_is_int(rhs_in)) {
        return qn_obj_int_binary_op_extra_cases(op, lhs_in, rhs_in);
    }
    const mpz_t *rhs = int_as_mpz(rhs_in, &rhs_tmp, rhs_dig);

    // The comparisons and true division return without writing to res. The other integer operators
    // fill it, and its digits are either released or handed to the result object.
    mpz_t res;
    mpz_init_zero(&res);
    switch (op) {
        case QN_BINARY_OP_LESS:
            return qn_obj_new_bool(mpz_cmp(lhs, rhs) < 0);
        case QN_BINARY_OP_MORE:
            return qn_obj_new_bool(mpz_cmp(lhs, rhs) > 0);
        case QN_BINARY_OP_EQUAL:
            return qn_obj_new_bool(mpz_cmp(lhs, rhs) == 0);
        case QN_BINARY_OP_LESS_EQUAL:
            return qn_obj_new_bool(mpz_cmp(lhs, rhs) <= 0);
        case QN_BINARY_OP_MORE_EQUAL:
            return qn_obj_new_bool(mpz_cmp(lhs, rhs) >= 0);

        case QN_BINARY_OP_OR:
        case QN_BINARY_OP_INPLACE_OR:
            mpz_or_inpl(&res, lhs, rhs);
            break;
        case QN_BINARY_OP_XOR:
        case QN_BINARY_OP_INPLACE_XOR:
            mpz_xor_inpl(&res, lhs, rhs);
            break;
        case QN_BINARY_OP_AND:
        case QN_BINARY_OP_INPLACE_AND:
            mpz_and_inpl(&res, lhs, rhs);
            break;
        case QN_BINARY_OP_ADD:
        case QN_BINARY_OP_INPLACE_ADD:
            mpz_add_inpl(&res, lhs, rhs);
            break;
        case QN_BINARY_OP_SUBTRACT:
        case QN_BINARY_OP_INPLACE_SUBTRACT:
            mpz_sub_inpl(&res, lhs, rhs);
            break;
        case QN_BINARY_OP_MULTIPLY:
        case QN_BINARY_OP_INPLACE_MULTIPLY:
            mpz_mul_inpl(&res, lhs, rhs);
            break;

        case QN_BINARY_OP_LSHIFT:
        case QN_BINARY_OP_INPLACE_LSHIFT:
        case QN_BINARY_OP_RSHIFT:
        case QN_BINARY_OP_INPLACE_RSHIFT: {
            // A count too large for a machine word raises OverflowError here, before the sign is
            // looked at.
            qn_int_t count = qn_obj_int_get_checked(rhs_in);
            if (count < 0) {
                qn_raise_ValueError(QN_ERROR_TEXT("negative shift count"));
            }
            if (op == QN_BINARY_OP_LSHIFT || op == QN_BINARY_OP_INPLACE_LSHIFT) {
                mpz_shl_inpl(&res, lhs, (size_t)count);
            } else {
                // Also serves small values shifted far, such as 1 >> 100, which the 64-bit code
                // declined because of the count.
                mpz_shr_inpl(&res, lhs, (size_t)count);
            }
            break;
        }

        case QN_BINARY_OP_FLOOR_DIVIDE:
        case QN_BINARY_OP_INPLACE_FLOOR_DIVIDE:
        case QN_BINARY_OP_MODULO:
        case QN_BINARY_OP_INPLACE_MODULO:
        case QN_BINARY_OP_DIVMOD: {
            // Covers the zero divisors that the 64-bit code passed on.
            if (mpz_is_zero(rhs)) {
                qn_raise_ZeroDivisionError();
            }
            mpz_t rem;
            mpz_init_zero(&rem);
            mpz_divmod_inpl(&res, &rem, lhs, rhs);
            if (op == QN_BINARY_OP_DIVMOD) {
                qn_obj_t items[2];
                // Each half is reduced separately, so one may be a small int and the other an
                // object. Both locals give up their digits here, and nothing is left to free.
                items[0] = int_from_mpz(&res);
                items[1] = int_from_mpz(&rem);
                return qn_obj_new_tuple(2, items);
            }
            if (op == QN_BINARY_OP_MODULO || op == QN_BINARY_OP_INPLACE_MODULO) {
                // Only one of the two results is wanted, and the other must be freed by hand,
                // since only the returned one goes through int_from_mpz.
                mpz_deinit(&res);
                return int_from_mpz(&rem);
            }
            mpz_deinit(&rem);
            break;
        }

        case QN_BINARY_OP_TRUE_DIVIDE:
        case QN_BINARY_OP_INPLACE_TRUE_DIVIDE:
            if (mpz_is_zero(rhs)) {
                qn_raise_ZeroDivisionError();
            }
            // Each operand is rounded to a float before dividing, so the quotient carries the
            // rounding of both conversions.
            return qn_obj_new_float(mpz_as_float(lhs) / mpz_as_float(rhs));

        case QN_BINARY_OP_POWER:
        case QN_BINARY_OP_INPLACE_POWER:
            if (mpz_is_neg(rhs)) {
                // A negative exponent gives a float, as in 2 ** -1 = 0.5. The plain operator is
                // passed for the in-place form too, and the exponent stays an int object, which
                // the float code accepts.
                return qn_obj_float_binary_op(QN_BINARY_OP_POWER, mpz_as_float(lhs), rhs_in);
            }
            mpz_pow_inpl(&res, lhs, rhs);
            break;

        default:
            // Other comparisons and the reversed operators are left to the runtime.
            return QN_OBJ_NULL;
    }
    return int_from_mpz(&res);
}

// Computes the power modulo the third argument on mpz numbers throughout, wrapping small ints in
// local storage. The result is an int object even for small values, such as pow(2, 3, 5) = 3.
qn_obj_t qn_obj_int_pow3(qn_obj_t base, qn_obj_t exponent, qn_obj_t modulus) {
    if (!qn_obj_is_int(base) || !qn_obj_is_int(exponent) || !qn_obj_is_int(modulus)) {
        qn_raise_TypeError(QN_ERROR_TEXT("pow() with 3 arguments requires integers"));
    }
    // This word comparison recognises only the small int 0. A zero held in an int object is caught
    // by the mpz test further down, with a different message.
    if (modulus == QN_OBJ_NEW_SMALL_INT(0)) {
        qn_raise_ValueError(QN_ERROR_TEXT("divide by zero"));
    }
    mpz_dig_t base_dig[MPZ_NUM_DIG_FOR_INT], exp_dig[MPZ_NUM_DIG_FOR_INT], mod_dig[MPZ_NUM_DIG_FOR_INT];
    mpz_t base_tmp, exp_tmp, mod_tmp;
    const mpz_t *mod = int_as_mpz(modulus, &mod_tmp, mod_dig);
    if (mpz_is_zero(mod)) {
        qn_raise_ValueError(QN_ERROR_TEXT("pow() 3rd argument cannot be 0"));
    }
    qn_obj_int_t *result = int_new();
    mpz_pow3_inpl(&result->mpz, int_as_mpz(base, &base_tmp, base_dig), int_as_mpz(exponent, &exp_tmp, exp_dig), mod);
    return QN_OBJ_FROM_PTR(result);
}

// ---- Methods ------------------------------------------------------------------------------

static qn_obj_t int_bit_length(qn_obj_t self_in) {
    mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
    mpz_t tmp;
    // A small int is measured through the local wrapper, so no memory is allocated: 5, binary 101,
    // gives 3.
    return QN_OBJ_NEW_SMALL_INT(mpz_bit_length(int_as_mpz(self_in, &tmp, dig)));
}
static QN_DEFINE_CONST_FUN_OBJ_1(int_bit_length_obj, int_bit_length);

static bool byteorder_is_big(qn_obj_t arg) {
    if (qn_obj_is_str(arg)) {
        if (qn_obj_str_equal(arg, QN_OBJ_NEW_QSTR(QN_QSTR_big))) {
            return true;
        }
        if (qn_obj_str_equal(arg, QN_OBJ_NEW_QSTR(QN_QSTR_little))) {
            return false;
        }
    }
    // Reached by unknown names and by arguments that are not strings, so both get the same
    // ValueError.
    qn_raise_ValueError_varg(QN_ERROR_TEXT("Invalid %q"), QN_QSTR_byteorder);
}

// The arguments after self (or cls) of to_bytes and from_bytes, by position or by keyword:
// (first, byteorder="big", *, signed=False).
struct int_bytes_args_t {
    // Null is kept apart from every Python value because the two callers treat absence
    // differently: from_bytes raises and to_bytes uses a length of 1.
    qn_obj_t first; // QN_OBJ_NULL when not given
    bool big_endian;
    bool is_signed;
};

// Starts from the positional arguments and the defaults, then lets keywords fill in the rest.
// first_name is the keyword for the first argument, bytes or length depending on the caller.
static void int_bytes_args(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args, qstr first_name,
    int_bytes_args_t *out) {
    qn_obj_t first = n_args > 1 ? args[1] : QN_OBJ_NULL;
    qn_obj_t byteorder = n_args > 2 ? args[2] : QN_OBJ_NEW_QSTR(QN_QSTR_big);
    qn_obj_t is_signed = qn_const_false;
    for (size_t i = 0; kw_args != nullptr && i < kw_args->alloc; ++i) {
        // The table is walked by its allocated size, so slots without an entry have to be skipped.
        if (!qn_map_slot_is_filled(kw_args, i)) {
            continue;
        }
        qn_obj_t key = kw_args->table[i].key;
        qn_obj_t *dest = nullptr;
        // Names are interned, so comparing the object words is enough.
        if (key == QN_OBJ_NEW_QSTR(first_name)) {
            dest = &first;
        } else if (key == QN_OBJ_NEW_QSTR(QN_QSTR_byteorder)) {
            dest = &byteorder;
        } else if (key == QN_OBJ_NEW_QSTR(QN_QSTR_signed)) {
            dest = &is_signed;
        }
        if (dest == nullptr) {
            qn_raise_TypeError_varg(QN_ERROR_TEXT("unexpected keyword argument '%q'"), QN_OBJ_QSTR_VALUE(key));
        }
        // A value given both by position and by keyword is an error. The signed flag needs no such
        // test, as the signatures allow at most three positionals, self or cls included.
        if ((dest == &first && n_args > 1) || (dest == &byteorder && n_args > 2)) {
            qn_raise_TypeError(QN_ERROR_TEXT("extra keyword arguments given"));
        }
        *dest = kw_args->table[i].value;
    }
    out->first = first;
    // Converted after the loop so that the byte order is validated once, whether it came by
    // position, by keyword or from the default.
    out->big_endian = byteorder_is_big(byteorder);
    out->is_signed = qn_obj_is_true(is_signed);
}

// from_bytes(cls, bytes, byteorder="big", *, signed=False)
static qn_obj_t int_from_bytes(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args) {
    int_bytes_args_t a;
    int_bytes_args(n_args, args, kw_args, QN_QSTR_bytes, &a);
    if (a.first == QN_OBJ_NULL) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("'%q' argument required"), QN_QSTR_bytes);
    }
    // A true signed flag is refused with an exception, so the code below reads the bytes as an
    // unsigned value.
    if (a.is_signed) {
        qn_raise_NotImplementedError_varg(QN_ERROR_TEXT("%q=%q"), QN_QSTR_signed, QN_QSTR_True);
    }
    qn_buffer_info_t bufinfo;
    qn_get_buffer_raise(a.first, &bufinfo, QN_BUFFER_READ);
    const uint8_t *buf = (const uint8_t *)bufinfo.buf;
    size_t len = bufinfo.len;
    // Most significant byte first, in a word while the value stays a small int.
    qn_uint_t value = 0;
    for (size_t k = 0; k < len; ++k) {
        // The limit is tested before each shift: 0x3fffff followed by 0xff gives 0x3fffffff, the
        // largest small int, while 0x400000 would reach 2^30. Another byte is then still to come,
        // so the object made here never holds a value that fits a small int. Leading zero bytes
        // keep value at 0 and do not trigger it.
        if (value > 0x3fffff) {
            qn_obj_int_t *o = int_new();
            mpz_set_from_bytes(&o->mpz, a.big_endian, len, buf);
            return QN_OBJ_FROM_PTR(o);
        }
        // The bytes 01 02 give 0x0102 = 258 in big-endian order and, read from the end, 0x0201 =
        // 513 in little-endian order. An empty buffer skips the loop and gives 0.
        value = (value << 8) | buf[a.big_endian ? k : len - 1 - k];
    }
    return QN_OBJ_NEW_SMALL_INT(value);
}
static const qn_obj_fun_builtin_var_t int_from_bytes_fun_obj = {
    {&qn_type_fun_builtin_var}, QN_OBJ_FUN_MAKE_SIG(1, 3, true), {.kw = int_from_bytes}};
static QN_DEFINE_CONST_CLASSMETHOD_OBJ(int_from_bytes_obj, &int_from_bytes_fun_obj);

// to_bytes(self, length=1, byteorder="big", *, signed=False)
static qn_obj_t int_to_bytes(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args) {
    int_bytes_args_t a;
    int_bytes_args(n_args, args, kw_args, QN_QSTR_length, &a);
    qn_int_t len = a.first == QN_OBJ_NULL ? 1 : qn_obj_get_int(a.first);
    // A negative length must be stopped before the casts to size_t below, which would turn it into
    // a huge one.
    if (len < 0) {
        qn_raise_ValueError(nullptr);
    }
    mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
    mpz_t tmp;
    const mpz_t *z = int_as_mpz(args[0], &tmp, dig);
    vstr_t vstr;
    vstr_init_len(&vstr, (size_t)len);
    // A negative value never fits an unsigned conversion, whatever the length.
    if (!mpz_as_bytes(z, a.big_endian, a.is_signed, (size_t)len, (uint8_t *)vstr.buf)) {
        // The buffer is released first, because the raise jumps out of this function.
        vstr_clear(&vstr);
        qn_raise_OverflowError_varg(QN_ERROR_TEXT("value must fit in %d byte(s)"), (int)len);
    }
    // The bytes object is made from the buffer itself, so it is not cleared on this path.
    return qn_obj_new_bytes_from_vstr(&vstr);
}
static const qn_obj_fun_builtin_var_t int_to_bytes_obj = {
    {&qn_type_fun_builtin_var}, QN_OBJ_FUN_MAKE_SIG(1, 3, true), {.kw = int_to_bytes}};

static const qn_rom_map_elem_t int_locals_dict_table[] = {
    {QN_ROM_QSTR(QN_QSTR_bit_length), QN_ROM_PTR(&int_bit_length_obj)},
    {QN_ROM_QSTR(QN_QSTR_from_bytes), QN_ROM_PTR(&int_from_bytes_obj)},
    {QN_ROM_QSTR(QN_QSTR_to_bytes), QN_ROM_PTR(&int_to_bytes_obj)},
};
static QN_DEFINE_CONST_DICT(int_locals_dict, int_locals_dict_table);

// This one type serves both representations, so the slot functions have to accept small ints as
// well as objects.
QN_DEFINE_CONST_OBJ_TYPE(qn_type_int, QN_QSTR_int, QN_TYPE_FLAG_PRINT_JSON, make_new, qn_obj_int_make_new, print,
    qn_obj_int_print, unary_op, qn_obj_int_unary_op, binary_op, qn_obj_int_binary_op, locals_dict, &int_locals_dict);
