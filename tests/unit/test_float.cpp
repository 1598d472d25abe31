// Float text conversion, the float and complex types and their arithmetic.
#include <cmath>
#include <cstring>
#include <string>

#include "py/formatfloat.h"
#include "py/objcomplex.h"
#include "py/objfloat.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "tests/unit/qn_test.h"

namespace {

// Gives the raw bits of f, so a test can tell 0.0f (0) from -0.0f (0x80000000), which compare
// equal as floats. memcpy is used because reading a float through a uint32_t pointer would break
// the aliasing rules.
uint32_t bits_of(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

// The inverse of bits_of. It lets ReprReadsBackToTheSameObject build denormals, infinities and
// NaNs straight from bit patterns.
float float_of(uint32_t u) {
    float f;
    memcpy(&f, &u, 4);
    return f;
}

// Formats into a local array and checks that the returned length matches the text and leaves room
// for the terminator. buf_size is only the size reported to the formatter, so it may be smaller
// than 33 but must not exceed it.
std::string format(float f, char fmt, int prec, char sign = '\0', size_t buf_size = 33) {
    char buf[33];
    int len = qn_format_float(f, buf, buf_size, fmt, prec, sign);
    EXPECT_EQ((size_t)len, strlen(buf));
    EXPECT_LT((size_t)len, buf_size);
    return buf;
}

// Boxing may change the lowest bits of f: 2e-45f comes back as 0.0. Expected values therefore have
// to describe the boxed number, not the literal passed in.
qn_obj_t F(float f) {
    return qn_obj_new_float(f);
}

// v must fit a small int. Tests that need more, such as 1LL << 40, build the object with
// qn_obj_new_int_from_ll.
qn_obj_t I(qn_int_t v) {
    return QN_OBJ_NEW_SMALL_INT(v);
}

// A zero imaginary part still gives a complex object, which the tests use to compare C(1, 0) with
// plain 1.
qn_obj_t C(float real, float imag) {
    return qn_obj_new_complex(real, imag);
}

std::string repr(qn_obj_t o) {
    return qn_test_print(o);
}

// "Type: message" of what fn raises, or "" when it returns.
template <typename F>
std::string raised(F fn) {
    // A raise leaves fn by a jump back into qn_test_catch. If fn returns normally the result is
    // "", so a missing exception shows up as a mismatch with the expected message.
    qn_obj_t exc = qn_test_catch(fn);
    return exc == QN_OBJ_NULL ? "" : qn_test_exception_text(exc);
}

// Calls the type object with positional arguments only. args.begin() points into the list's
// backing array, which outlives the call.
qn_obj_t construct(const qn_obj_type_t *type, std::initializer_list<qn_obj_t> args) {
    return qn_call_function_n_kw(QN_OBJ_FROM_PTR(type), args.size(), 0, args.begin());
}

qn_obj_t str(const char *text) {
    return qn_obj_new_str(text, strlen(text));
}

// Needs no interpreter, since the formatter only fills a local buffer. A precision of -1 means six
// digits, and rounding works on the stored value: 2.675f is slightly less than 2.675 and gives
// 2.67, while 1234.5f is exact and its half rounds up to 1.235e+03.
TEST(FormatFloat, Formats) {
    struct {
        float value;
        char fmt;
        int prec;
        char sign;
        const char *expected;
    } cases[] = {
        {1234.5f, 'e', 3, 0, "1.235e+03"},
        {1234.5f, 'E', 3, 0, "1.235E+03"},
        {1234.5f, 'e', -1, 0, "1.234500e+03"},
        {1234.5f, 'e', 0, 0, "1e+03"},
        {9.5f, 'e', 0, 0, "1e+01"}, // the carry moves the exponent
        {0.0f, 'e', 2, 0, "0.00e+00"},
        {-2.5f, 'e', 1, 0, "-2.5e+00"},
        {1e-45f, 'e', 1, 0, "1.4e-45"},
        {0.5f, 'f', 3, 0, "0.500"},
        {9.9999f, 'f', 2, 0, "10.00"},
        {0.0006f, 'f', 3, 0, "0.001"},
        {0.0004f, 'f', 3, 0, "0.000"},
        {0.000123f, 'f', 6, 0, "0.000123"},
        {123.456f, 'f', 6, 0, "123.456000"},
        {1.5f, 'f', 0, 0, "2"},
        {2.675f, 'f', 2, 0, "2.67"}, // 2.67499995...
        {1e30f, 'f', 6, 0, "1e+30"},  // too long for positional notation
        {1.0f, 'g', -1, 0, "1"},
        {1e-5f, 'g', -1, 0, "1e-05"},
        {1e-4f, 'g', -1, 0, "0.0001"},
        {123456.0f, 'g', -1, 0, "123456"},
        {1234567.0f, 'g', -1, 0, "1.23457e+06"},
        {1234567.0f, 'G', 3, 0, "1.23E+06"},
        {0.5f, 'g', 0, 0, "0.5"},
        {100.0f, 'g', 2, 0, "1e+02"},
        {1.5f, 'g', -1, '+', "+1.5"},
        {1.5f, 'g', -1, ' ', " 1.5"},
        {-1.5f, 'g', -1, '+', "-1.5"},
        {-0.0f, 'g', -1, '+', "-0"},
        {INFINITY, 'f', 2, 0, "inf"},
        {-INFINITY, 'E', 2, 0, "-INF"},
        {NAN, 'g', 2, '+', "+nan"},
        {-NAN, 'F', 2, 0, "NAN"},
    };
    for (auto c : cases) {
        // The left side is a std::string, so the texts are compared by content and not by pointer.
        // format adds its own length checks for each row.
        EXPECT_EQ(format(c.value, c.fmt, c.prec, c.sign), c.expected) << c.value << " " << c.fmt << c.prec;
    }
}

TEST(FormatFloat, PrecisionIsLimitedByTheBuffer) {
    // 19 bytes is the smallest buffer; the text and its terminator always fit.
    EXPECT_EQ(format(1.5f, 'f', 30, '\0', 19), "1.500000000000000");
    // This text has 19 characters and needs 20 bytes with its terminator, so it fits the default
    // 33.
    EXPECT_EQ(format(1e15f, 'f', 1, '+'), "+1000000000000000.0");
    // One byte too few for the positional text above, so the formatter switches to exponent form
    // instead of cutting digits off.
    EXPECT_EQ(format(1e15f, 'f', 1, '+', 19), "+1e+15");
    // Of the 30 digits asked for, 11 remain: sign, "1.", 11 digits and "e+00" make 18 characters,
    // which with the terminator fill the 19 bytes exactly.
    EXPECT_EQ(format(-1.5f, 'e', 30, '\0', 19), "-1.50000000000e+00");
    // Positional notation would need 39 digits before the point. The exponent form that replaces
    // it has no padding zeros: 3.4, not 3.40.
    EXPECT_EQ(format(-3.4028235e38f, 'f', 2, '+', 19), "-3.4e+38");
    EXPECT_EQ(format(1.17549435e-38f, 'g', 40, '\0', 19), "1.1754944e-38");
    // Floats this small are about 1.4e-45 apart, and the one nearest to 1e-40 is about
    // 9.99995e-41, hence the nines.
    EXPECT_EQ(format(-1e-40f, 'g', QN_FLOAT_REPR_PREC, '\0', 19), "-9.9999e-41");
    // Digits beyond the nine that single precision carries are zeros.
    EXPECT_EQ(format(0.1f, 'f', 12, '\0', 33), "0.100000000000");
}

class FloatTest : public QnTest {};

// Covers what repr adds to plain formatting: integral values keep a ".0", and exponent form starts
// at 1e16 and below 0.0001. Long integral values are filled up with zeros after the significant
// digits, so 123456789.0f prints as 123456770.0.
TEST_F(FloatTest, ReprOfValues) {
    struct {
        float value;
        const char *text;
    } cases[] = {
        {0.1f, "0.1"},
        {1.0f, "1.0"},
        {1.0f / 3.0f, "0.3333333"},
        {2.0f / 3.0f, "0.6666666"}, // the stored value is 0.66666663
        {1e10f, "10000000000.0"},
        {1e-7f, "1e-07"},
        {123456789.0f, "123456770.0"},
        {16777216.0f, "16777220.0"}, // reads back to the same stored value
        {3.4028235e38f, "3.402823e+38"},
        {-3.4028235e38f, "-3.402823e+38"},
        {1.17549435e-38f, "1.1754944e-38"},
        {5.877472e-39f, "5.877472e-39"}, // a denormal
        {2e-45f, "0.0"},                 // the smallest denormals do not survive boxing
        {1e15f, "1000000000000000.0"},
        {1e16f, "1e+16"},
        {0.0001f, "0.0001"},
        {2.5e-5f, "2.5e-05"},
        {6.02e23f, "6.02e+23"},
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {INFINITY, "inf"},
        {-INFINITY, "-inf"},
        {NAN, "nan"},
    };
    for (auto c : cases) {
        // The failure message prints the raw float, so a change made by boxing can be seen beside
        // the text.
        EXPECT_EQ(repr(F(c.value)), c.text) << c.value;
    }
}

// The property that matters for repr: parsing the text gives back the identical object. The seed
// is fixed, so a failure repeats on the next run.
TEST_F(FloatTest, ReprReadsBackToTheSameObject) {
    uint32_t state = 12345;
    for (int i = 0; i < 20000; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
        state = state * 1664525u + 1013904223u;
        // Every exponent, including denormals, infinities and NaNs.
        uint32_t u = i < 256 ? (uint32_t)i << 23 | (state >> 9) : state;
        // The value is boxed before printing, and the parsed result is compared with this object
        // and not with u, because boxing may already have changed the low bits.
        qn_obj_t o = F(float_of(u));
        std::string text = repr(o);
        ASSERT_LE(text.size(), 19u) << text; // sign, 16 digits and ".0"
        qn_obj_t back = qn_parse_num_decimal(text.data(), text.size(), false, false, nullptr);
        // Comparing object words covers NaN, which is unequal to itself, and keeps -0.0 apart from
        // 0.0. ASSERT stops at the first mismatch instead of reporting thousands.
        ASSERT_EQ(QN_OBJ_TO_UINT(back), QN_OBJ_TO_UINT(o)) << std::hex << u << " " << text;
    }
}

// Floor division rounds down and the remainder takes the sign of the divisor: -7 is -4 * 2 + 1,
// and 7 % -2 is -1. This holds for zero remainders too, so 0 % -1 is -0.0 while -4 % 2 is +0.0.
TEST_F(FloatTest, Arithmetic) {
    struct {
        qn_binary_op_t op;
        qn_obj_t lhs;
        qn_obj_t rhs;
        float expected;
    } cases[] = {
        {QN_BINARY_OP_FLOOR_DIVIDE, F(-7), F(2), -4},
        {QN_BINARY_OP_MODULO, F(-7), F(2), 1},
        {QN_BINARY_OP_MODULO, F(7), F(-2), -1},
        {QN_BINARY_OP_MODULO, F(0), F(-1), -0.0f},
        {QN_BINARY_OP_MODULO, F(-4), F(2), 0.0f},
        {QN_BINARY_OP_MODULO, F(5), F(-INFINITY), -INFINITY},
        {QN_BINARY_OP_FLOOR_DIVIDE, F(7), F(2), 3},
        {QN_BINARY_OP_FLOOR_DIVIDE, F(-0.5f), F(1), -1},
        {QN_BINARY_OP_FLOOR_DIVIDE, F(0), F(-3), -0.0f},
        {QN_BINARY_OP_FLOOR_DIVIDE, F(7.5f), I(2), 3},
        {QN_BINARY_OP_INPLACE_FLOOR_DIVIDE, F(-7), F(2), -4},
        {QN_BINARY_OP_TRUE_DIVIDE, F(1), F(4), 0.25f},
        {QN_BINARY_OP_TRUE_DIVIDE, I(1), F(4), 0.25f},
        {QN_BINARY_OP_ADD, F(1.5f), I(2), 3.5f},
        {QN_BINARY_OP_MULTIPLY, F(1.5f), qn_const_true, 1.5f},
        {QN_BINARY_OP_INPLACE_SUBTRACT, F(5), F(1.5f), 3.5f},
        {QN_BINARY_OP_SUBTRACT, I(5), F(1.5f), 3.5f},
        {QN_BINARY_OP_POWER, F(2), F(-1), 0.5f},
        {QN_BINARY_OP_POWER, F(-2), F(3), -8},
        {QN_BINARY_OP_POWER, F(0), F(-INFINITY), INFINITY},
        {QN_BINARY_OP_POWER, F(0), F(0), 1},
        {QN_BINARY_OP_POWER, F(-8), F(INFINITY), INFINITY},
        {QN_BINARY_OP_INPLACE_POWER, F(4), F(0.5f), 2},
    };
    for (auto c : cases) {
        qn_obj_t result = qn_binary_op(c.op, c.lhs, c.rhs);
        ASSERT_TRUE(qn_obj_is_float(result)) << c.op << " " << repr(c.lhs) << " " << repr(c.rhs);
        // Bits are compared because -0.0f == 0.0f would hide a wrong sign. This works only while
        // the expected values pass through boxing unchanged, so new rows should use simple ones
        // such as 0.25 or 3.5.
        EXPECT_EQ(bits_of(qn_obj_float_get(result)), bits_of(c.expected))
            << c.op << " " << repr(c.lhs) << " " << repr(c.rhs) << " = " << repr(result);
    }
    EXPECT_EQ(repr(qn_binary_op(QN_BINARY_OP_DIVMOD, F(7.5f), F(2))), "(3.0, 1.5)");
    EXPECT_EQ(repr(qn_binary_op(QN_BINARY_OP_DIVMOD, F(-7), I(2))), "(-4.0, 1.0)");
    // Kept out of the table because a NaN has many bit patterns, and comparing bits would demand
    // one of them.
    EXPECT_EQ(repr(qn_binary_op(QN_BINARY_OP_POWER, F(-1), F(NAN))), "nan");
}

// -0.0, the int 0 and False all count as zero divisors. Zero to a negative finite power is an
// error as well, whereas Arithmetic expects infinity for zero to the power of minus infinity.
TEST_F(FloatTest, ZeroDivisorsAndUnsupportedOperands) {
    struct {
        qn_binary_op_t op;
        qn_obj_t lhs;
        qn_obj_t rhs;
        const char *error;
    } cases[] = {
        {QN_BINARY_OP_TRUE_DIVIDE, F(1), F(0), "ZeroDivisionError: division by zero"},
        {QN_BINARY_OP_TRUE_DIVIDE, F(1), F(-0.0f), "ZeroDivisionError: division by zero"},
        {QN_BINARY_OP_INPLACE_TRUE_DIVIDE, F(1), I(0), "ZeroDivisionError: division by zero"},
        {QN_BINARY_OP_FLOOR_DIVIDE, F(1), qn_const_false, "ZeroDivisionError: division by zero"},
        {QN_BINARY_OP_MODULO, F(1), F(0), "ZeroDivisionError: division by zero"},
        {QN_BINARY_OP_DIVMOD, F(1), F(0), "ZeroDivisionError: division by zero"},
        {QN_BINARY_OP_POWER, F(0), F(-1), "ZeroDivisionError: division by zero"},
        {QN_BINARY_OP_POWER, F(-0.0f), F(-0.5f), "ZeroDivisionError: division by zero"},
        {QN_BINARY_OP_ADD, F(1), qn_const_none, "TypeError: unsupported types for __add__: 'float', 'NoneType'"},
        {QN_BINARY_OP_OR, F(1), F(2), "TypeError: unsupported types for __or__: 'float', 'float'"},
    };
    for (auto c : cases) {
        EXPECT_EQ(raised([&] { qn_binary_op(c.op, c.lhs, c.rhs); }), c.error) << c.op;
    }
}

// The result is the principal cube root of -8, 2 * (cos 60° + i sin 60°) = 1 + 1.7320508i, and not
// the real root -2. The exponent is only close to 1/3, hence the tolerances.
TEST_F(FloatTest, NegativeBaseToAFractionalPowerIsComplex) {
    qn_obj_t result = qn_binary_op(QN_BINARY_OP_POWER, F(-8), F(1.0f / 3.0f));
    ASSERT_TRUE(qn_obj_is_type(result, &qn_type_complex));
    float real, imag;
    qn_obj_complex_get(result, &real, &imag);
    EXPECT_NEAR(real, 1.0f, 1e-5f);
    EXPECT_NEAR(imag, 1.7320508f, 1e-5f);
}

// Mixed operands compare by value, True counting as 1. The NaN rows make sure that two identical
// object words are not taken as equal without looking at the value.
TEST_F(FloatTest, Comparisons) {
    struct {
        qn_binary_op_t op;
        qn_obj_t lhs;
        qn_obj_t rhs;
        bool expected;
    } cases[] = {
        {QN_BINARY_OP_LESS, F(1), F(2), true},
        {QN_BINARY_OP_MORE, F(2), I(1), true},
        {QN_BINARY_OP_LESS_EQUAL, F(1), F(1), true},
        {QN_BINARY_OP_MORE_EQUAL, F(1), qn_const_true, true},
        {QN_BINARY_OP_EQUAL, F(1), I(1), true},
        {QN_BINARY_OP_EQUAL, I(1), F(1), true},
        {QN_BINARY_OP_EQUAL, F(-0.0f), F(0), true},
        {QN_BINARY_OP_NOT_EQUAL, F(1.5f), I(1), true},
        {QN_BINARY_OP_EQUAL, F(1), str("1"), false},
        {QN_BINARY_OP_EQUAL, F(NAN), F(NAN), false}, // the same word
        {QN_BINARY_OP_NOT_EQUAL, F(NAN), F(NAN), true},
        {QN_BINARY_OP_LESS, F(NAN), F(1), false},
        {QN_BINARY_OP_MORE_EQUAL, F(NAN), F(1), false},
    };
    for (auto c : cases) {
        // Compares object words, so the result must be the true or false object itself; an int 1
        // would not pass.
        EXPECT_EQ(qn_binary_op(c.op, c.lhs, c.rhs), qn_obj_new_bool(c.expected))
            << c.op << " " << repr(c.lhs) << " " << repr(c.rhs);
    }
}

// A fractional value hashes as its integer part, cut towards zero: -2.5 gives -2, not -3. Infinity
// and NaN hash to 0.
TEST_F(FloatTest, UnaryOperations) {
    struct {
        float value;
        qn_int_t hash;
    } hashes[] = {
        {3.0f, 3}, {1.5f, 1}, {-2.5f, -2}, {0.0f, 0}, {-0.0f, 0}, {1e6f, 1000000}, {INFINITY, 0}, {NAN, 0},
    };
    for (auto c : hashes) {
        EXPECT_EQ(qn_unary_op(QN_UNARY_OP_HASH, F(c.value)), I(c.hash)) << c.value;
    }
    // Integral floats hash like the equal ints, also beyond the small-int range (values chosen to
    // survive boxing unchanged).
    for (long long v : {1LL << 40, -(1LL << 40) - (1LL << 24), 1LL << 62}) {
        // Equal numbers must hash alike, or a dict could miss a key stored as the other type. The
        // second value is 65537 * 2^24, whose 17 significant bits fit a float exactly.
        EXPECT_EQ(qn_unary_op(QN_UNARY_OP_HASH, F((float)v)), qn_unary_op(QN_UNARY_OP_HASH, qn_obj_new_int_from_ll(v)))
            << v;
    }
    EXPECT_EQ(qn_unary_op(QN_UNARY_OP_HASH, F(3.0f)), qn_unary_op(QN_UNARY_OP_HASH, I(3)));

    EXPECT_EQ(bits_of(qn_obj_float_get(qn_unary_op(QN_UNARY_OP_ABS, F(-0.0f)))), 0u);
    EXPECT_EQ(repr(qn_unary_op(QN_UNARY_OP_ABS, F(-2.5f))), "2.5");
    EXPECT_EQ(repr(qn_unary_op(QN_UNARY_OP_NEGATIVE, F(2.5f))), "-2.5");
    // Negation must flip the sign bit; computing 0 - x would give +0.0 here.
    EXPECT_EQ(repr(qn_unary_op(QN_UNARY_OP_NEGATIVE, F(0))), "-0.0");
    qn_obj_t x = F(2.5f);
    EXPECT_EQ(qn_unary_op(QN_UNARY_OP_POSITIVE, x), x);
    // Both zeros are false. NaN is true because it is not zero, and 1e-30f checks that the value
    // is not cut to an integer first.
    EXPECT_FALSE(qn_obj_is_true(F(0)));
    EXPECT_FALSE(qn_obj_is_true(F(-0.0f)));
    EXPECT_TRUE(qn_obj_is_true(F(NAN)));
    EXPECT_TRUE(qn_obj_is_true(F(1e-30f)));
}

// Text that is out of range is not an error: too large gives inf, too small gives 0.0. Surrounding
// spaces are accepted, but trailing characters such as the x in "1.5x" are not.
TEST_F(FloatTest, Construction) {
    struct {
        qn_obj_t arg;
        const char *expected;
    } cases[] = {
        {str("1.5"), "1.5"},
        {str("  -2 "), "-2.0"},
        {str("1e39"), "inf"},
        {str("1e100"), "inf"},
        {str("1e-50"), "0.0"},
        {str("-nan"), "nan"},
        {qn_obj_new_bytes((const uint8_t *)"3.25", 4), "3.25"},
        {qn_const_true, "1.0"},
        {I(-7), "-7.0"},
        {qn_obj_new_int_from_ll(1LL << 40), "1099512000000.0"},
    };
    for (auto c : cases) {
        EXPECT_EQ(repr(construct(&qn_type_float, {c.arg})), c.expected) << repr(c.arg);
    }
    EXPECT_EQ(repr(construct(&qn_type_float, {})), "0.0");
    qn_obj_t x = F(2.5f);
    // Converting a float gives back the same object word.
    EXPECT_EQ(construct(&qn_type_float, {x}), x);

    EXPECT_EQ(raised([] { construct(&qn_type_float, {str("1.5x")}); }), "ValueError: invalid syntax for number");
    EXPECT_EQ(raised([] { construct(&qn_type_float, {qn_const_none}); }), "TypeError: can't convert NoneType to float");
    EXPECT_EQ(raised([] { construct(&qn_type_float, {I(1), I(2)}); }),
        "TypeError: function expected at most 1 arguments, got 2");
}

class ComplexTest : public QnTest {};

// With a zero real part only the imaginary part is printed, without parentheses. Integral parts
// drop the ".0" of float repr, and the imaginary part always carries a sign after a real one, even
// for inf and nan.
TEST_F(ComplexTest, Printing) {
    struct {
        float real;
        float imag;
        const char *text;
    } cases[] = {
        {0, 2, "2j"},
        {0, 0, "0j"},
        {0, -0.5f, "-0.5j"},
        {1, -2, "(1-2j)"},
        {1.5f, 0, "(1.5+0j)"},
        {-1, 1, "(-1+1j)"},
        {1, INFINITY, "(1+infj)"},
        {1, NAN, "(1+nanj)"},
        {1e16f, 1.0f / 3.0f, "(1e+16+0.3333333j)"},
    };
    for (auto c : cases) {
        EXPECT_EQ(repr(C(c.real, c.imag)), c.text) << c.real << " " << c.imag;
    }
}

// Two arguments mean first + second * 1j, where either may itself be complex: 1j + 1j * 1j is
// -1+1j, and (1+2j) + 0.5j is 1+2.5j.
TEST_F(ComplexTest, Construction) {
    struct {
        std::initializer_list<qn_obj_t> args;
        const char *expected;
    } cases[] = {
        {{}, "0j"},
        {{I(1)}, "(1+0j)"},
        {{F(2.5f)}, "(2.5+0j)"},
        {{str("1+2j")}, "(1+2j)"},
        {{str("j")}, "1j"},
        {{I(1), I(2)}, "(1+2j)"},
        {{C(0, 1), C(0, 1)}, "(-1+1j)"},
        {{C(1, 2), F(0.5f)}, "(1+2.5j)"},
    };
    // The backing arrays of the argument lists live as long as cases itself, so c.args stays valid
    // throughout the loop.
    for (auto &c : cases) {
        EXPECT_EQ(repr(construct(&qn_type_complex, c.args)), c.expected);
    }
    qn_obj_t z = C(1, 2);
    EXPECT_EQ(construct(&qn_type_complex, {z}), z);
    EXPECT_EQ(raised([] { construct(&qn_type_complex, {str("1+2")}); }), "ValueError: invalid syntax for number");
    // Text is parsed only when it is the sole argument; beside a second one it is a type error.
    EXPECT_EQ(raised([] { construct(&qn_type_complex, {str("1"), I(2)}); }),
        "TypeError: can't convert str to complex");
}

// One complex operand on either side makes the result complex. For the quotient, (3+4j) / (1+2j) =
// (3+4j)(1-2j) / 5 = (11-2j) / 5 = 2.2-0.4j. A zero base gives 1 for the power 0 and 0 for the
// power 2.
TEST_F(ComplexTest, Arithmetic) {
    struct {
        qn_binary_op_t op;
        qn_obj_t lhs;
        qn_obj_t rhs;
        const char *expected;
    } cases[] = {
        {QN_BINARY_OP_MULTIPLY, C(1, 2), C(3, 4), "(-5+10j)"},
        {QN_BINARY_OP_ADD, C(1, 2), C(3, 4), "(4+6j)"},
        {QN_BINARY_OP_INPLACE_SUBTRACT, C(1, 2), F(0.5f), "(0.5+2j)"},
        {QN_BINARY_OP_TRUE_DIVIDE, C(1, 2), I(2), "(0.5+1j)"},
        {QN_BINARY_OP_TRUE_DIVIDE, C(1, 2), C(0, 2), "(1-0.5j)"},
        {QN_BINARY_OP_TRUE_DIVIDE, C(3, 4), C(1, 2), "(2.2-0.4j)"},
        {QN_BINARY_OP_POWER, C(0, 0), I(0), "(1+0j)"},
        {QN_BINARY_OP_POWER, C(0, 0), F(2), "0j"},
        {QN_BINARY_OP_POWER, C(3, 4), I(0), "(1+0j)"},
        {QN_BINARY_OP_ADD, F(1.5f), C(0, 2), "(1.5+2j)"},
        {QN_BINARY_OP_MULTIPLY, I(2), C(1, 1), "(2+2j)"},
        {QN_BINARY_OP_SUBTRACT, qn_obj_new_int_from_ll(1LL << 40), C(0, 1), "(1099512000000-1j)"},
    };
    for (auto c : cases) {
        EXPECT_EQ(repr(qn_binary_op(c.op, c.lhs, c.rhs)), c.expected)
            << c.op << " " << repr(c.lhs) << " " << repr(c.rhs);
    }

    float real, imag;
    // Complex powers may be off by rounding, so 1j ** 2 is only required to be close to -1.
    qn_obj_complex_get(qn_binary_op(QN_BINARY_OP_POWER, C(0, 1), I(2)), &real, &imag);
    EXPECT_NEAR(real, -1.0f, 1e-6f);
    EXPECT_NEAR(imag, 0.0f, 1e-6f);
    qn_obj_complex_get(qn_binary_op(QN_BINARY_OP_POWER, C(2, 0), C(0.5f, 0)), &real, &imag);
    EXPECT_NEAR(real, 1.4142135f, 1e-6f);
    // No tolerance here: a positive real base with a real exponent must leave no imaginary
    // residue.
    EXPECT_EQ(imag, 0.0f);
}

// A float divided by a complex zero reports the complex error, not the float one. Zero to the
// power 1+1j fails although the real part of the exponent is positive. Ordering is unsupported,
// while equality works.
TEST_F(ComplexTest, Errors) {
    struct {
        qn_binary_op_t op;
        qn_obj_t lhs;
        qn_obj_t rhs;
        const char *error;
    } cases[] = {
        {QN_BINARY_OP_TRUE_DIVIDE, C(1, 2), I(0), "ZeroDivisionError: complex divide by zero"},
        {QN_BINARY_OP_TRUE_DIVIDE, F(1), C(0, 0), "ZeroDivisionError: complex divide by zero"},
        {QN_BINARY_OP_POWER, C(0, 0), I(-1), "ZeroDivisionError: 0.0 to a complex power"},
        {QN_BINARY_OP_POWER, C(0, 0), C(1, 1), "ZeroDivisionError: 0.0 to a complex power"},
        {QN_BINARY_OP_FLOOR_DIVIDE, C(1, 2), I(2), "TypeError: can't truncate-divide a complex number"},
        {QN_BINARY_OP_INPLACE_FLOOR_DIVIDE, C(1, 2), I(2), "TypeError: can't truncate-divide a complex number"},
        {QN_BINARY_OP_LESS, C(1, 2), C(1, 3), "TypeError: unsupported types for __lt__: 'complex', 'complex'"},
        {QN_BINARY_OP_ADD, C(1, 2), qn_const_none, "TypeError: unsupported types for __add__: 'complex', 'NoneType'"},
    };
    for (auto c : cases) {
        EXPECT_EQ(raised([&] { qn_binary_op(c.op, c.lhs, c.rhs); }), c.error) << c.op;
    }
}

TEST_F(ComplexTest, EqualityUnaryAndAttributes) {
    EXPECT_TRUE(qn_obj_equal(C(1, 0), F(1)));
    // The float is on the left here, so equality must hold whichever operand is the complex one.
    EXPECT_TRUE(qn_obj_equal(F(1), C(1, 0)));
    EXPECT_TRUE(qn_obj_equal(I(1), C(1, 0)));
    EXPECT_FALSE(qn_obj_equal(C(1, 1), I(1)));
    EXPECT_TRUE(qn_obj_equal(C(1, 2), C(1, 2)));
    EXPECT_FALSE(qn_obj_equal(C(1, 2), str("x")));

    EXPECT_EQ(repr(qn_unary_op(QN_UNARY_OP_ABS, C(3, 4))), "5.0");
    // Squaring the parts directly would give 9e60, far beyond the single-precision maximum of
    // about 3.4e38.
    EXPECT_EQ(repr(qn_unary_op(QN_UNARY_OP_ABS, C(3e30f, 4e30f))), "5e+30"); // no overflow on the way
    EXPECT_EQ(repr(qn_unary_op(QN_UNARY_OP_NEGATIVE, C(1, 2))), "(-1-2j)");
    qn_obj_t z = C(1, 2);
    EXPECT_EQ(qn_unary_op(QN_UNARY_OP_POSITIVE, z), z);
    EXPECT_FALSE(qn_obj_is_true(C(0, 0)));
    EXPECT_TRUE(qn_obj_is_true(C(0, 1)));
    EXPECT_EQ(qn_unary_op(QN_UNARY_OP_HASH, C(3, 0)), qn_unary_op(QN_UNARY_OP_HASH, I(3)));
    // The hashes of the two parts are combined by exclusive or: 1.5 hashes to 1 and 2.0 to 2,
    // giving 3. A zero imaginary part leaves the hash of the real part, so 3+0j matches the int 3.
    EXPECT_EQ(qn_unary_op(QN_UNARY_OP_HASH, C(1.5f, 2)), I(1 ^ 2));

    // The parts come back as float objects, so they print as "1.0" and "2.0" where the complex
    // repr shows 1 and 2.
    qn_obj_t real = qn_load_attr(z, QN_QSTR_real);
    qn_obj_t imag = qn_load_attr(z, QN_QSTR_imag);
    ASSERT_TRUE(qn_obj_is_float(real));
    EXPECT_EQ(repr(real), "1.0");
    EXPECT_EQ(repr(imag), "2.0");
}

} // namespace
