// The math module: single-precision functions with the language's error behaviour.
#include <float.h>
#include <math.h>

#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Converts script arguments to single-precision floats, calls the C library, and turns its NaN and
// infinity results into the language's exceptions. One-argument functions that need nothing more
// are generated by a macro around check_result; the others are written out because their error
// rules or argument types differ. Logarithms split huge ints into leading bits and a power of two,
// and the integer functions stay in machine words until a value outgrows them. No state is kept
// between calls, and the table at the end publishes the function objects.
#define MATH_LN2 (0.693147180559945309f)
#define MATH_LOG10_2 (0.301029995663981195f)

QN_NORETURN static void math_domain_error(void) {
    qn_raise_ValueError(QN_ERROR_TEXT("math domain error"));
}

QN_NORETURN static void math_range_error(void) {
    qn_raise_msg(&qn_type_OverflowError, QN_ERROR_TEXT("math range error"));
}

// A boxed float is read in place; anything else goes through the generic conversion.
static inline qn_float_t float_arg(qn_obj_t o) {
    return QN_LIKELY(qn_obj_is_float(o)) ? qn_obj_float_get(o) : qn_obj_get_float(o);
}

// r computed from x: NaN from a non-NaN argument is outside the domain; an infinity from a
// finite argument is an overflow, or a singularity (a domain error) when it cannot overflow.
static inline void check_result(qn_float_t x, qn_float_t r, bool can_overflow) {
    // A NaN argument passes through quietly, so sqrt(nan) is nan, while sqrt(-1) raises
    // ValueError.
    if (QN_UNLIKELY(isnan(r)) && !isnan(x)) {
        math_domain_error();
    }
    // An infinite argument may give an infinite result: exp(inf) returns inf, but exp(100), too
    // large for a float, raises OverflowError.
    if (QN_UNLIKELY(isinf(r)) && isfinite(x)) {
        if (can_overflow) {
            math_range_error();
        }
        // Reached only when can_overflow is false, since math_range_error does not return.
        // atanh(1) ends here.
        math_domain_error();
    }
}

// Each use defines math_<name> and its function object math_<name>_obj, which the module table
// refers to. The last line has no semicolon, so the use supplies it. can_overflow only selects
// which exception an infinity raises.
#define MATH_FUN_1(py_name, c_fun, can_overflow)                 \
    static qn_obj_t math_##py_name(qn_obj_t x_in) {              \
        qn_float_t x = float_arg(x_in);                          \
        qn_float_t r = c_fun(x);                                 \
        check_result(x, r, can_overflow);                        \
        return qn_obj_new_float(r);                              \
    }                                                            \
    static QN_DEFINE_CONST_FUN_OBJ_1(math_##py_name##_obj, math_##py_name)

MATH_FUN_1(sqrt, sqrtf, false);
// Only exp, sinh and cosh pass true: they grow past the float range for ordinary finite arguments.
MATH_FUN_1(exp, expf, true);
MATH_FUN_1(sin, sinf, false);
MATH_FUN_1(cos, cosf, false);
MATH_FUN_1(tan, tanf, false);
MATH_FUN_1(asin, asinf, false);
MATH_FUN_1(acos, acosf, false);
MATH_FUN_1(atan, atanf, false);
MATH_FUN_1(sinh, sinhf, true);
MATH_FUN_1(cosh, coshf, true);
MATH_FUN_1(tanh, tanhf, false);
MATH_FUN_1(asinh, asinhf, false);
MATH_FUN_1(acosh, acoshf, false);
MATH_FUN_1(atanh, atanhf, false);
MATH_FUN_1(fabs, fabsf, false);

// ---- Logarithms -----------------------------------------------------------------------------

// x as lead * 2^shift for a logarithm: shift is 0 except for ints beyond the float range,
// which are taken from their leading bits.
static qn_float_t log_argument(qn_obj_t x_in, size_t *shift) {
    *shift = 0;
    // Small ints have no mpz to read, so only int objects may take this branch; the rest fall
    // through to the plain conversion.
    if (qn_obj_is_exact_type(x_in, &qn_type_int)) {
        const mpz_t *z = &((qn_obj_int_t *)QN_OBJ_TO_PTR(x_in))->mpz;
        size_t bits = mpz_bit_length(z);
        // FLT_MAX_EXP is 128 for IEEE floats, so this path starts at 2^127, slightly before the
        // float range ends. Negative ints are left to the plain conversion, as their logarithm is
        // an error in any case.
        if (!mpz_is_neg(z) && bits >= FLT_MAX_EXP) {
            *shift = bits - 32;
            // The shift writes to a temporary, because z belongs to the caller's int object and
            // must not change. The 32 bits kept exceed the 24 of a float's significand, so the
            // dropped ones hardly affect the result.
            mpz_t lead;
            mpz_init_zero(&lead);
            mpz_shr_inpl(&lead, z, *shift);
            qn_float_t x = mpz_as_float(&lead);
            mpz_deinit(&lead);
            return x;
        }
    }
    return float_arg(x_in);
}

// log_fun(x) for a logarithm function whose value at 2 is log_of_2.
static qn_float_t logarithm(qn_obj_t x_in, qn_float_t (*log_fun)(qn_float_t), qn_float_t log_of_2) {
    // Uses log(lead * 2^shift) = log(lead) + shift * log(2). For log2 of 2^200, which has 201
    // bits, shift is 169 and lead is 2^31, giving 31 + 169 = 200.
    size_t shift;
    qn_float_t x = log_argument(x_in, &shift);
    qn_float_t r = log_fun(x);
    // Checked before the shift is added. Passing false makes log(0), an infinity from a finite
    // argument, a domain error instead of an overflow.
    check_result(x, r, false);
    return shift == 0 ? r : r + (qn_float_t)shift * log_of_2;
}

// log(x[, base])
static qn_obj_t math_log(size_t n_args, const qn_obj_t *args) {
    // The first argument is checked before the base is looked at, so log(0, 1) reports the domain
    // error and not the division by zero.
    qn_float_t ln = logarithm(args[0], logf, MATH_LN2);
    if (n_args == 1) {
        return qn_obj_new_float(ln);
    }
    qn_float_t ln_base = logarithm(args[1], logf, MATH_LN2);
    // A base of 1 has logarithm 0 and must be caught before the division, which in C would quietly
    // give an infinity or NaN.
    if (ln_base == 0) {
        qn_raise_msg(&qn_type_ZeroDivisionError, QN_ERROR_TEXT("float division by zero"));
    }
    return qn_obj_new_float(ln / ln_base);
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(math_log_obj, 1, 2, math_log);

static qn_obj_t math_log2(qn_obj_t x_in) {
    // The last argument is log2(2), which is exactly 1, so the shift is added unscaled.
    return qn_obj_new_float(logarithm(x_in, log2f, 1));
}
static QN_DEFINE_CONST_FUN_OBJ_1(math_log2_obj, math_log2);

static qn_obj_t math_log10(qn_obj_t x_in) {
    return qn_obj_new_float(logarithm(x_in, log10f, MATH_LOG10_2));
}
static QN_DEFINE_CONST_FUN_OBJ_1(math_log10_obj, math_log10);

// ---- Two arguments --------------------------------------------------------------------------

static qn_obj_t math_pow(qn_obj_t x_in, qn_obj_t y_in) {
    qn_float_t x = float_arg(x_in);
    qn_float_t y = float_arg(y_in);
    qn_float_t r = powf(x, y);
    // A negative base with a fractional exponent gives NaN, as in pow(-8, 0.5). A NaN argument is
    // not an error, and C even defines pow(nan, 0) and pow(1, nan) as 1.
    if (isnan(r) && !isnan(x) && !isnan(y)) {
        math_domain_error();
    }
    if (isinf(r) && isfinite(x) && isfinite(y)) {
        // A finite base gives an infinity by overflow, or by a negative power of zero.
        if (x == 0) {
            math_domain_error();
        }
        // Only a nonzero finite base gets here, for example pow(10, 100).
        math_range_error();
    }
    return qn_obj_new_float(r);
}
static QN_DEFINE_CONST_FUN_OBJ_2(math_pow_obj, math_pow);

static qn_obj_t math_atan2(qn_obj_t y_in, qn_obj_t x_in) {
    // No result check is needed: atan2f is defined for all pairs, including two zeros and
    // infinities, and gives NaN only for a NaN argument.
    return qn_obj_new_float(atan2f(float_arg(y_in), float_arg(x_in)));
}
static QN_DEFINE_CONST_FUN_OBJ_2(math_atan2_obj, math_atan2);

static qn_obj_t math_fmod(qn_obj_t x_in, qn_obj_t y_in) {
    qn_float_t x = float_arg(x_in);
    qn_float_t y = float_arg(y_in);
    // The result takes the sign of x, so fmod(-7, 3) is -1.
    qn_float_t r = fmodf(x, y);
    // A zero y or an infinite x gives NaN and is a domain error; an infinite y with a finite x
    // simply returns x.
    if (isnan(r) && !isnan(x) && !isnan(y)) {
        math_domain_error();
    }
    return qn_obj_new_float(r);
}
static QN_DEFINE_CONST_FUN_OBJ_2(math_fmod_obj, math_fmod);

static qn_obj_t math_copysign(qn_obj_t x_in, qn_obj_t y_in) {
    return qn_obj_new_float(copysignf(float_arg(x_in), float_arg(y_in)));
}
static QN_DEFINE_CONST_FUN_OBJ_2(math_copysign_obj, math_copysign);

// hypot(*coordinates): the Euclidean norm, scaled by the largest magnitude so that squaring
// neither overflows nor underflows.
static qn_obj_t math_hypot(size_t n_args, const qn_obj_t *args) {
    // hypotf already avoids overflow and underflow in the intermediate squares, so two coordinates
    // need no scaling here.
    if (n_args == 2) {
        return qn_obj_new_float(hypotf(float_arg(args[0]), float_arg(args[1])));
    }
    qn_float_t max = 0;
    bool found_nan = false;
    for (size_t i = 0; i < n_args; i++) {
        qn_float_t x = fabsf(float_arg(args[i]));
        found_nan |= isnan(x);
        // A comparison with NaN is false, so max ends as the largest magnitude among the other
        // coordinates; found_nan remembers the NaN separately.
        if (x > max) {
            max = x;
        }
    }
    // Tested before NaN because an infinite coordinate makes the length infinite whatever the
    // others are, as C's hypot also rules. It also keeps infinity out of the divisions below.
    if (isinf(max)) {
        return qn_obj_new_float(max);
    }
    if (found_nan) {
        return qn_const_float_nan;
    }
    // Covers both no arguments and all zeros, where the scaling would divide zero by zero.
    if (max == 0) {
        return qn_obj_new_float(0);
    }
    qn_float_t sum = 0;
    for (size_t i = 0; i < n_args; i++) {
        // Each ratio lies in [-1, 1] and at least one has magnitude 1, so sum is between 1 and
        // about n_args. For hypot(2, 3, 6), max is 6, sum is 1/9 + 1/4 + 1 = 49/36, and the result
        // is 6 * 7/6 = 7.
        qn_float_t x = float_arg(args[i]) / max;
        sum += x * x;
    }
    return qn_obj_new_float(max * sqrtf(sum));
}
static QN_DEFINE_CONST_FUN_OBJ_VAR(math_hypot_obj, 0, math_hypot);

// ---- Rounding to ints -----------------------------------------------------------------------

static inline qn_obj_t rounded_to_int(qn_obj_t x_in, qn_float_t (*round_fun)(qn_float_t)) {
    // Ints are returned unchanged: a trip through a float would lose digits beyond its 24-bit
    // significand.
    if (qn_obj_is_int(x_in)) {
        return x_in;
    }
    // round_fun alone decides the direction: for -1.5, floorf gives -2, while ceilf and truncf
    // give -1.
    return qn_obj_new_int_from_float(round_fun(float_arg(x_in)));
}

static qn_obj_t math_floor(qn_obj_t x_in) {
    return rounded_to_int(x_in, floorf);
}
static QN_DEFINE_CONST_FUN_OBJ_1(math_floor_obj, math_floor);

static qn_obj_t math_ceil(qn_obj_t x_in) {
    return rounded_to_int(x_in, ceilf);
}
static QN_DEFINE_CONST_FUN_OBJ_1(math_ceil_obj, math_ceil);

static qn_obj_t math_trunc(qn_obj_t x_in) {
    return rounded_to_int(x_in, truncf);
}
static QN_DEFINE_CONST_FUN_OBJ_1(math_trunc_obj, math_trunc);

// ---- Parts of a float -----------------------------------------------------------------------

static qn_obj_t math_modf(qn_obj_t x_in) {
    qn_float_t int_part;
    qn_float_t frac_part = modff(float_arg(x_in), &int_part);
    // The fraction comes first, and both parts are floats carrying the sign of x: modf(-2.5) gives
    // (-0.5, -2.0).
    qn_obj_t items[2] = {qn_obj_new_float(frac_part), qn_obj_new_float(int_part)};
    return qn_obj_new_tuple(2, items);
}
static QN_DEFINE_CONST_FUN_OBJ_1(math_modf_obj, math_modf);

static qn_obj_t math_frexp(qn_obj_t x_in) {
    qn_float_t x = float_arg(x_in);
    int exponent = 0;
    // Zero, infinities and NaN are their own mantissa, with exponent 0.
    qn_float_t mantissa = (isfinite(x) && x != 0) ? frexpf(x, &exponent) : x;
    // A nonzero finite x equals mantissa * 2^exponent with the mantissa's magnitude in [0.5, 1),
    // so 8 gives (0.5, 4). Float exponents are small enough to become a small int without a range
    // check.
    qn_obj_t items[2] = {qn_obj_new_float(mantissa), QN_OBJ_NEW_SMALL_INT(exponent)};
    return qn_obj_new_tuple(2, items);
}
static QN_DEFINE_CONST_FUN_OBJ_1(math_frexp_obj, math_frexp);

// Exponents beyond this take every float to zero or infinity.
#define LDEXP_EXPONENT_LIMIT (1000)

static qn_obj_t math_ldexp(qn_obj_t x_in, qn_obj_t i_in) {
    qn_float_t x = float_arg(x_in);
    qn_int_t exponent;
    if (qn_obj_is_exact_type(i_in, &qn_type_int)) {
        // Beyond the machine-word range only the sign matters.
        exponent = qn_obj_int_sign(i_in) * LDEXP_EXPONENT_LIMIT;
    } else {
        exponent = qn_obj_get_int(i_in);
    }
    // Clamping leaves the result unchanged and keeps the value well inside the int parameter of
    // ldexpf.
    if (exponent > LDEXP_EXPONENT_LIMIT) {
        exponent = LDEXP_EXPONENT_LIMIT;
    } else if (exponent < -LDEXP_EXPONENT_LIMIT) {
        exponent = -LDEXP_EXPONENT_LIMIT;
    }
    qn_float_t r = ldexpf(x, exponent);
    // ldexp(1, 128) overflows and raises, whereas a result too small for a float quietly becomes
    // zero. Zero and infinite x keep their value for every exponent.
    if (isinf(r) && isfinite(x)) {
        math_range_error();
    }
    return qn_obj_new_float(r);
}
static QN_DEFINE_CONST_FUN_OBJ_2(math_ldexp_obj, math_ldexp);

// ---- Classification -------------------------------------------------------------------------

// Ints are finite whatever their size.
static qn_obj_t math_isfinite(qn_obj_t x_in) {
    return qn_obj_new_bool(qn_obj_is_int(x_in) || isfinite(float_arg(x_in)));
}
static QN_DEFINE_CONST_FUN_OBJ_1(math_isfinite_obj, math_isfinite);

static qn_obj_t math_isinf(qn_obj_t x_in) {
    // The int test comes first so that an int beyond the float range is never converted, which
    // could not give a finite float.
    return qn_obj_new_bool(!qn_obj_is_int(x_in) && isinf(float_arg(x_in)));
}
static QN_DEFINE_CONST_FUN_OBJ_1(math_isinf_obj, math_isinf);

static qn_obj_t math_isnan(qn_obj_t x_in) {
    return qn_obj_new_bool(!qn_obj_is_int(x_in) && isnan(float_arg(x_in)));
}
static QN_DEFINE_CONST_FUN_OBJ_1(math_isnan_obj, math_isnan);

// ---- Angles ---------------------------------------------------------------------------------

static qn_obj_t math_degrees(qn_obj_t x_in) {
    // The factor is 180 / pi, rounded to a float.
    return qn_obj_new_float(float_arg(x_in) * 57.2957795130823209f);
}
static QN_DEFINE_CONST_FUN_OBJ_1(math_degrees_obj, math_degrees);

static qn_obj_t math_radians(qn_obj_t x_in) {
    return qn_obj_new_float(float_arg(x_in) * 0.0174532925199432958f);
}
static QN_DEFINE_CONST_FUN_OBJ_1(math_radians_obj, math_radians);

// ---- Integer functions ----------------------------------------------------------------------

// An int argument (bools count as 0 and 1) as an object on which int operators work.
static qn_obj_t integer_arg(qn_obj_t o) {
    // Bools are replaced by small ints here so that the callers need not handle them.
    if (qn_obj_is_bool(o)) {
        return QN_OBJ_NEW_SMALL_INT(o == qn_const_true);
    }
    if (!qn_obj_is_int(o)) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("'%s' object cannot be interpreted as an integer"),
            qn_obj_get_type_str(o));
    }
    return o;
}

// Euclid's algorithm. For 12 and 18 the pairs run (18, 12), (12, 6), (6, 0), giving 6. With b = 0
// it returns a, and with a = 0 the first step swaps the two.
static qn_uint_t gcd_word(qn_uint_t a, qn_uint_t b) {
    while (b != 0) {
        qn_uint_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// gcd(*integers): 0 without arguments; always non-negative.
static qn_obj_t math_gcd(size_t n_args, const qn_obj_t *args) {
    // 0 is the neutral start, as gcd(0, b) is the magnitude of b; a single argument therefore
    // comes back as its absolute value.
    qn_obj_t result = QN_OBJ_NEW_SMALL_INT(0);
    for (size_t i = 0; i < n_args; i++) {
        qn_obj_t b = integer_arg(args[i]);
        if (qn_obj_is_small_int(result) && qn_obj_is_small_int(b)) {
            // The magnitudes below are formed by subtracting from 0 in unsigned arithmetic, which
            // cannot overflow.
            qn_int_t x = QN_OBJ_SMALL_INT_VALUE(result);
            qn_int_t y = QN_OBJ_SMALL_INT_VALUE(b);
            // Magnitudes up to 2^30 fit the word; a gcd of 2^30 becomes an int object.
            result = qn_obj_new_int_from_uint(gcd_word(x < 0 ? 0u - (qn_uint_t)x : (qn_uint_t)x,
                y < 0 ? 0u - (qn_uint_t)y : (qn_uint_t)y));
            continue;
        }
        // At least one side is an int object, so the same algorithm runs through the generic
        // operators. Both sides are made non-negative first, which keeps the remainders and the
        // result non-negative.
        qn_obj_t a = result;
        b = qn_unary_op(QN_UNARY_OP_ABS, b);
        a = qn_unary_op(QN_UNARY_OP_ABS, a);
        while (qn_obj_is_true(b)) {
            qn_obj_t r = qn_binary_op(QN_BINARY_OP_MODULO, a, b);
            a = b;
            b = r;
        }
        // If this is a small int again, the next small argument returns to the word path.
        result = a;
    }
    return result;
}
static QN_DEFINE_CONST_FUN_OBJ_VAR(math_gcd_obj, 0, math_gcd);

// The largest n whose factorial is a small int.
#define FACTORIAL_SMALL_MAX (12)

static qn_obj_t math_factorial(qn_obj_t n_in) {
    // integer_arg rejects floats, even whole ones such as 5.0, before the value is read.
    qn_int_t n = qn_obj_get_int(integer_arg(n_in));
    if (n < 0) {
        qn_raise_ValueError(QN_ERROR_TEXT("factorial() not defined for negative values"));
    }
    qn_int_t word = 1;
    qn_int_t k = 2;
    // Stops after 12 because 12! = 479001600 is below 2^30 while 13! = 6227020800 does not even
    // fit 32 bits. For n of 0 or 1 the loop does not run and word stays 1.
    for (; k <= n && k <= FACTORIAL_SMALL_MAX; k++) {
        word *= k;
    }
    if (n <= FACTORIAL_SMALL_MAX) {
        return QN_OBJ_NEW_SMALL_INT(word);
    }
    // Products of consecutive factors are gathered in a word, then multiplied into one int
    // object in place.
    qn_obj_int_t *result = qn_obj_malloc(qn_obj_int_t, &qn_type_int);
    // Starts at 1 and not at 12!, since word still holds that product and k is 13; the loop below
    // carries on from both.
    mpz_init_from_int(&result->mpz, 1);
    // Storage for factor's digits, reused for every batch, so the factor needs no heap block and
    // no release.
    mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
    mpz_t factor;
    for (; k <= n; k++) {
        // Dividing the limit tests whether word * k would pass INT32_MAX without computing it. At
        // k = 13 the 12! in word is flushed; then 13 to 19 gather into 253955520, and k = 20
        // forces the next flush.
        if (word > INT32_MAX / k) {
            mpz_init_fixed_from_int(&factor, dig, MPZ_NUM_DIG_FOR_INT, word);
            mpz_mul_inpl(&result->mpz, &result->mpz, &factor);
            word = 1;
        }
        word *= k;
    }
    // The last batch is still in word: each pass multiplies k in after any flush, so this step is
    // always needed.
    mpz_init_fixed_from_int(&factor, dig, MPZ_NUM_DIG_FOR_INT, word);
    mpz_mul_inpl(&result->mpz, &result->mpz, &factor);
    return QN_OBJ_FROM_PTR(result);
}
static QN_DEFINE_CONST_FUN_OBJ_1(math_factorial_obj, math_factorial);

// ---- The module -----------------------------------------------------------------------------

#define qn_const_float_inf (QN_OBJ_FLOAT_BOX_BITS(0x7f800000))

// Constants are stored as boxed float values directly in the table, while functions are stored as
// pointers to their objects.
static const qn_rom_map_elem_t math_module_globals_table[] = {
    {QN_ROM_QSTR(QN_QSTR___name__), QN_ROM_QSTR(QN_QSTR_math)},
    {QN_ROM_QSTR(QN_QSTR_e), qn_const_float_e},
    {QN_ROM_QSTR(QN_QSTR_pi), qn_const_float_pi},
    {QN_ROM_QSTR(QN_QSTR_inf), qn_const_float_inf},
    {QN_ROM_QSTR(QN_QSTR_nan), qn_const_float_nan},
    {QN_ROM_QSTR(QN_QSTR_sqrt), QN_ROM_PTR(&math_sqrt_obj)},
    {QN_ROM_QSTR(QN_QSTR_pow), QN_ROM_PTR(&math_pow_obj)},
    {QN_ROM_QSTR(QN_QSTR_exp), QN_ROM_PTR(&math_exp_obj)},
    {QN_ROM_QSTR(QN_QSTR_log), QN_ROM_PTR(&math_log_obj)},
    {QN_ROM_QSTR(QN_QSTR_log2), QN_ROM_PTR(&math_log2_obj)},
    {QN_ROM_QSTR(QN_QSTR_log10), QN_ROM_PTR(&math_log10_obj)},
    {QN_ROM_QSTR(QN_QSTR_cos), QN_ROM_PTR(&math_cos_obj)},
    {QN_ROM_QSTR(QN_QSTR_sin), QN_ROM_PTR(&math_sin_obj)},
    {QN_ROM_QSTR(QN_QSTR_tan), QN_ROM_PTR(&math_tan_obj)},
    {QN_ROM_QSTR(QN_QSTR_acos), QN_ROM_PTR(&math_acos_obj)},
    {QN_ROM_QSTR(QN_QSTR_asin), QN_ROM_PTR(&math_asin_obj)},
    {QN_ROM_QSTR(QN_QSTR_atan), QN_ROM_PTR(&math_atan_obj)},
    {QN_ROM_QSTR(QN_QSTR_atan2), QN_ROM_PTR(&math_atan2_obj)},
    {QN_ROM_QSTR(QN_QSTR_cosh), QN_ROM_PTR(&math_cosh_obj)},
    {QN_ROM_QSTR(QN_QSTR_sinh), QN_ROM_PTR(&math_sinh_obj)},
    {QN_ROM_QSTR(QN_QSTR_tanh), QN_ROM_PTR(&math_tanh_obj)},
    {QN_ROM_QSTR(QN_QSTR_acosh), QN_ROM_PTR(&math_acosh_obj)},
    {QN_ROM_QSTR(QN_QSTR_asinh), QN_ROM_PTR(&math_asinh_obj)},
    {QN_ROM_QSTR(QN_QSTR_atanh), QN_ROM_PTR(&math_atanh_obj)},
    {QN_ROM_QSTR(QN_QSTR_ceil), QN_ROM_PTR(&math_ceil_obj)},
    {QN_ROM_QSTR(QN_QSTR_floor), QN_ROM_PTR(&math_floor_obj)},
    {QN_ROM_QSTR(QN_QSTR_trunc), QN_ROM_PTR(&math_trunc_obj)},
    {QN_ROM_QSTR(QN_QSTR_fabs), QN_ROM_PTR(&math_fabs_obj)},
    {QN_ROM_QSTR(QN_QSTR_fmod), QN_ROM_PTR(&math_fmod_obj)},
    {QN_ROM_QSTR(QN_QSTR_modf), QN_ROM_PTR(&math_modf_obj)},
    {QN_ROM_QSTR(QN_QSTR_frexp), QN_ROM_PTR(&math_frexp_obj)},
    {QN_ROM_QSTR(QN_QSTR_ldexp), QN_ROM_PTR(&math_ldexp_obj)},
    {QN_ROM_QSTR(QN_QSTR_copysign), QN_ROM_PTR(&math_copysign_obj)},
    {QN_ROM_QSTR(QN_QSTR_isfinite), QN_ROM_PTR(&math_isfinite_obj)},
    {QN_ROM_QSTR(QN_QSTR_isinf), QN_ROM_PTR(&math_isinf_obj)},
    {QN_ROM_QSTR(QN_QSTR_isnan), QN_ROM_PTR(&math_isnan_obj)},
    {QN_ROM_QSTR(QN_QSTR_degrees), QN_ROM_PTR(&math_degrees_obj)},
    {QN_ROM_QSTR(QN_QSTR_radians), QN_ROM_PTR(&math_radians_obj)},
    {QN_ROM_QSTR(QN_QSTR_hypot), QN_ROM_PTR(&math_hypot_obj)},
    {QN_ROM_QSTR(QN_QSTR_gcd), QN_ROM_PTR(&math_gcd_obj)},
    {QN_ROM_QSTR(QN_QSTR_factorial), QN_ROM_PTR(&math_factorial_obj)},
};
static QN_DEFINE_CONST_DICT(math_module_globals, math_module_globals_table);

const qn_obj_module_t qn_module_math = {{&qn_type_module}, (qn_obj_dict_t *)&math_module_globals};
