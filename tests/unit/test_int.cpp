// The int type: promotion, operators on big values, conversions, construction and methods.
#include <cmath>
#include <cstring>
#include <string>

#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/smallint.h"
#include "tests/unit/qn_test.h"

namespace {

// Exercises int through the runtime's operators, type call and methods, mostly with tables of
// inputs and expected text. A value has two forms, a small int or an int object, and many cases
// check which form a result takes or that both forms act alike. The helpers big, small and int_of
// choose the form of an operand, while text and raised turn a result or an exception into a
// string, so one table column can hold either. Where two qn_obj_t are compared directly, small
// ints match by value but int objects only by identity.
class IntTest : public QnTest {};

// An int object (never a small int) of a decimal text with an optional '-'.
qn_obj_t big(const char *text) {
    // The flag doubles as an offset: for "-255" digits starts at the first 2 and the sign is
    // passed separately as neg.
    bool neg = text[0] == '-';
    const char *digits = text + neg;
    return qn_obj_new_int_from_str_len(&digits, strlen(digits), neg, 10);
}

qn_obj_t small(qn_int_t v) {
    return QN_OBJ_NEW_SMALL_INT(v);
}

// A small int where the value fits, else an int object.
qn_obj_t int_of(long long v) {
    // The small range runs from -1073741824 to 1073741823. The test is needed because
    // qn_obj_new_int_from_ll makes an object even for a value that would fit.
    return v >= QN_SMALL_INT_MIN && v <= QN_SMALL_INT_MAX ? small((qn_int_t)v) : qn_obj_new_int_from_ll(v);
}

std::string text(qn_obj_t o) {
    return qn_test_print(o);
}

// "Type: message" of what fn raises, or "" when it returns.
template <typename F>
std::string raised(F fn) {
    // Code after the raising call inside fn is skipped, so callers set their result variable to
    // QN_OBJ_NULL first and use it only when the returned string is empty.
    qn_obj_t exc = qn_test_catch(fn);
    return exc == QN_OBJ_NULL ? "" : qn_test_exception_text(exc);
}

std::string bytes_of(qn_obj_t o) {
    size_t len;
    const char *data = qn_obj_str_get_data(o, &len);
    return std::string(data, len);
}

// One keyword argument for call_method, which places it after the positional ones as a name and
// value pair.
struct Kw {
    qstr name;
    qn_obj_t value;
};

// self.name(*args, **kw). Only trivially destructible locals: exceptions jump over this frame.
qn_obj_t call_method(
    qn_obj_t self, qstr name, std::initializer_list<qn_obj_t> args, std::initializer_list<Kw> kw = {}) {
    // The first two words are filled by qn_load_method, and arguments follow from index 2. Two
    // plus the positional count plus twice the keyword count must not exceed 16; the largest call
    // here needs 6.
    qn_obj_t words[16];
    qn_load_method(self, name, words);
    size_t n = 2;
    for (qn_obj_t a : args) {
        words[n++] = a;
    }
    for (const Kw &k : kw) {
        words[n++] = QN_OBJ_NEW_QSTR(k.name);
        words[n++] = k.value;
    }
    return qn_call_method_n_kw(args.size(), kw.size(), words);
}

// Calls the type object itself, as int(...) does in Python, without keywords.
qn_obj_t make_int(size_t n_args, const qn_obj_t *args) {
    return qn_call_function_n_kw(QN_OBJ_FROM_PTR(&qn_type_int), n_args, 0, args);
}

TEST_F(IntTest, PromotionAtThirtyOneBits) {
    EXPECT_TRUE(qn_obj_is_small_int(qn_obj_new_int(QN_SMALL_INT_MAX)));
    EXPECT_TRUE(qn_obj_is_small_int(qn_obj_new_int(QN_SMALL_INT_MIN)));
    qn_obj_t above = qn_obj_new_int(QN_SMALL_INT_MAX + 1);
    qn_obj_t below = qn_obj_new_int(QN_SMALL_INT_MIN - 1);
    EXPECT_TRUE(qn_obj_is_exact_type(above, &qn_type_int));
    EXPECT_EQ(text(above), "1073741824");
    EXPECT_EQ(text(below), "-1073741825");
    // 0x3fffffff is 1073741823, the largest small int, so the unsigned constructor is expected to
    // yield the compact form for it.
    EXPECT_TRUE(qn_obj_is_small_int(qn_obj_new_int_from_uint(0x3fffffff)));
    EXPECT_EQ(text(qn_obj_new_int_from_uint(0xffffffff)), "4294967295");
    EXPECT_EQ(text(qn_obj_new_int_from_ll(-0x7fffffffffffffffLL - 1)), "-9223372036854775808");
    EXPECT_EQ(text(qn_obj_new_int_from_ull(0xffffffffffffffffULL)), "18446744073709551615");
    // This constructor does not reduce 5 to a small int. Other tests use that to get int objects
    // holding small values.
    EXPECT_FALSE(qn_obj_is_small_int(qn_obj_new_int_from_ll(5)));

    // QN_SMALL_INT_MIN negated leaves the small ints; 2**30 - 1 comes back.
    qn_obj_t two_30 = qn_unary_op(QN_UNARY_OP_NEGATIVE, small(QN_SMALL_INT_MIN));
    EXPECT_TRUE(qn_obj_is_exact_type(two_30, &qn_type_int));
    EXPECT_EQ(text(two_30), "1073741824");
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_SUBTRACT, two_30, small(1)), small(QN_SMALL_INT_MAX));
    // 2**30 is one past the largest small int, so the power has to produce an object although both
    // operands are small.
    EXPECT_TRUE(qn_obj_is_exact_type(qn_binary_op(QN_BINARY_OP_POWER, small(2), small(30)), &qn_type_int));

    // -(2**30) by negation stays an object but equals and hashes like the small int.
    qn_obj_t neg = qn_unary_op(QN_UNARY_OP_NEGATIVE, two_30);
    EXPECT_TRUE(qn_obj_is_exact_type(neg, &qn_type_int));
    EXPECT_TRUE(qn_obj_equal(neg, small(QN_SMALL_INT_MIN)));
    EXPECT_TRUE(qn_obj_equal(small(QN_SMALL_INT_MIN), neg));
    // Equal values must hash alike whatever their form; otherwise a dict entry stored under one
    // form would be missed when looked up with the other.
    EXPECT_EQ(qn_unary_op(QN_UNARY_OP_HASH, neg), qn_unary_op(QN_UNARY_OP_HASH, small(QN_SMALL_INT_MIN)));
    EXPECT_EQ(qn_unary_op(QN_UNARY_OP_HASH, big("12345")), small(12345));
}

TEST_F(IntTest, UnaryOperations) {
    // This is -(2**40). Inversion gives -x - 1, which is 2**40 - 1 or 1099511627775.
    qn_obj_t x = big("-1099511627776");
    struct {
        qn_unary_op_t op;
        const char *result;
    } cases[] = {
        {QN_UNARY_OP_POSITIVE, "-1099511627776"}, {QN_UNARY_OP_NEGATIVE, "1099511627776"},
        {QN_UNARY_OP_INVERT, "1099511627775"}, {QN_UNARY_OP_ABS, "1099511627776"},
        {QN_UNARY_OP_BOOL, "True"}, {QN_UNARY_OP_INT_MAYBE, "-1099511627776"},
    };
    for (auto c : cases) {
        EXPECT_EQ(text(qn_unary_op(c.op, x)), c.result) << c.op;
    }
    // Compared by identity: plus on an int object returns that same object, as does abs on a
    // positive one below.
    EXPECT_EQ(qn_unary_op(QN_UNARY_OP_POSITIVE, x), x);
    qn_obj_t pos = big("1099511627776");
    EXPECT_EQ(qn_unary_op(QN_UNARY_OP_ABS, pos), pos);
    // An object can hold zero too, so truth has to depend on the value and not on the form.
    EXPECT_EQ(qn_unary_op(QN_UNARY_OP_BOOL, qn_obj_new_int_from_ll(0)), qn_const_false);
    EXPECT_EQ(text(qn_unary_op(QN_UNARY_OP_INVERT, qn_obj_new_int_from_ll(0))), "-1");
    // Called directly, the type's handler answers an unsupported operator with QN_OBJ_NULL instead
    // of raising.
    EXPECT_EQ(qn_obj_int_unary_op(QN_UNARY_OP_LEN, x), QN_OBJ_NULL);
}

TEST_F(IntTest, FloorDivisionOnAllSignCombinations) {
    // Small ints take the runtime's fast path, the same values as objects the big-integer path.
    const long long scales[] = {1, 1LL << 40};
    for (long long scale : scales) {
        for (long long a : {-7LL, 7LL, -8LL, 8LL, 0LL, -1LL}) {
            for (long long b : {2LL, -2LL, 3LL, -3LL, 1LL}) {
                // At the large scale, a is added once more, so -7 becomes -7 * (2**40 + 1) and the
                // dividend is not just a shifted small number. The divisor is left unscaled.
                long long sa = a * scale + (scale > 1 ? a : 0), q = sa / b, r = sa % b;
                // C division truncates toward zero while Python rounds down. For -7 by 2, C gives
                // q = -3 and r = -1; the signs of r and b differ, so this becomes q = -4 and r =
                // 1. An exact division needs no correction.
                if (r != 0 && ((r < 0) != (b < 0))) {
                    q -= 1;
                    r += b;
                }
                // The second pass makes both operands objects. In the first, a large dividend is
                // still an object while the divisor is small, so mixed operands are covered as
                // well.
                for (bool as_objects : {false, true}) {
                    qn_obj_t lhs = as_objects ? qn_obj_new_int_from_ll(sa) : int_of(sa);
                    qn_obj_t rhs = as_objects ? qn_obj_new_int_from_ll(b) : int_of(b);
                    std::string what = std::to_string(sa) + " by " + std::to_string(b);
                    EXPECT_EQ(text(qn_binary_op(QN_BINARY_OP_FLOOR_DIVIDE, lhs, rhs)), std::to_string(q)) << what;
                    EXPECT_EQ(text(qn_binary_op(QN_BINARY_OP_MODULO, lhs, rhs)), std::to_string(r)) << what;
                    EXPECT_EQ(text(qn_binary_op(QN_BINARY_OP_DIVMOD, lhs, rhs)),
                        "(" + std::to_string(q) + ", " + std::to_string(r) + ")")
                        << what;
                }
            }
        }
    }
    // These call the small int helpers directly, which take and return plain integers. That is why
    // the minimum divided by -1 can give 1073741824, a quotient outside the small range. For the
    // minimum by 7, 7 * -153391690 is -1073741830, which leaves the remainder 6.
    struct {
        qn_int_t a, b, q, r;
    } small_cases[] = {
        {-7, 2, -4, 1}, {7, -2, -4, -1}, {-7, -2, 3, -1}, {7, 2, 3, 1}, {0, -5, 0, 0}, {-6, 3, -2, 0},
        {QN_SMALL_INT_MIN, -1, -QN_SMALL_INT_MIN, 0}, {QN_SMALL_INT_MIN, 7, -153391690, 6},
        {QN_SMALL_INT_MAX, -QN_SMALL_INT_MAX, -1, 0}, {QN_SMALL_INT_MAX, QN_SMALL_INT_MIN, -1, -1},
    };
    for (auto c : small_cases) {
        EXPECT_EQ(qn_small_int_floor_divide(c.a, c.b), c.q) << c.a << " // " << c.b;
        EXPECT_EQ(qn_small_int_modulo(c.a, c.b), c.r) << c.a << " % " << c.b;
    }
}

TEST_F(IntTest, BitwiseAndShiftsOnBigValues) {
    qn_obj_t two_40 = big("1099511627776");
    qn_obj_t minus_two_40 = big("-1099511627776");
    // Negative values act as two's complement with endless sign bits: 2**40 & -1 keeps 2**40, and
    // -1 ^ 2**40 equals ~2**40. Right shifts round down, so -5 >> 1 is -3 and -(2**40) >> 100 ends
    // at -1, not 0. The last row passes the shift count as an int object.
    struct {
        qn_binary_op_t op;
        qn_obj_t lhs, rhs;
        const char *result;
    } cases[] = {
        {QN_BINARY_OP_AND, two_40, small(-1), "1099511627776"},
        {QN_BINARY_OP_OR, minus_two_40, small(1), "-1099511627775"},
        {QN_BINARY_OP_XOR, small(-1), two_40, "-1099511627777"},
        {QN_BINARY_OP_INPLACE_XOR, two_40, two_40, "0"},
        {QN_BINARY_OP_RSHIFT, minus_two_40, small(100), "-1"},
        {QN_BINARY_OP_RSHIFT, small(-5), small(1), "-3"},
        {QN_BINARY_OP_RSHIFT, two_40, small(39), "2"},
        {QN_BINARY_OP_LSHIFT, small(1), small(31), "2147483648"},
        {QN_BINARY_OP_INPLACE_LSHIFT, small(-3), small(70), "-3541774862152233910272"},
        {QN_BINARY_OP_LSHIFT, two_40, big("2"), "4398046511104"},
    };
    for (auto c : cases) {
        EXPECT_EQ(text(qn_binary_op(c.op, c.lhs, c.rhs)), c.result) << c.op << " " << c.result;
    }
    EXPECT_EQ(text(qn_unary_op(QN_UNARY_OP_INVERT, two_40)), "-1099511627777");
    EXPECT_EQ(raised([&] { qn_binary_op(QN_BINARY_OP_LSHIFT, two_40, small(-1)); }),
        "ValueError: negative shift count");
    EXPECT_EQ(raised([&] { qn_binary_op(QN_BINARY_OP_RSHIFT, minus_two_40, small(-3)); }),
        "ValueError: negative shift count");
    // The count is negative too, but it does not fit a machine word, so the conversion error is
    // the one reported.
    EXPECT_EQ(raised([&] { qn_binary_op(QN_BINARY_OP_RSHIFT, two_40, minus_two_40); }),
        "OverflowError: overflow converting long int to machine word");
    EXPECT_EQ(raised([&] { qn_binary_op(QN_BINARY_OP_LSHIFT, small(1), two_40); }),
        "OverflowError: overflow converting long int to machine word");
}

TEST_F(IntTest, ArithmeticAgainstFloatsAndZeroDivisors) {
    qn_obj_t two_40 = big("1099511627776");
    qn_obj_t two_20 = small(1 << 20);
    // True division yields a float even for an exact quotient; 2**40 / 2**20 is 2**20, which a
    // float holds exactly.
    qn_obj_t quotient = qn_binary_op(QN_BINARY_OP_TRUE_DIVIDE, two_40, two_20);
    ASSERT_TRUE(qn_obj_is_float(quotient));
    EXPECT_EQ(qn_obj_float_get(quotient), 1048576.0f);
    // A negative exponent moves the power into floats, giving 2**-40.
    qn_obj_t inverse = qn_binary_op(QN_BINARY_OP_POWER, two_40, small(-1));
    ASSERT_TRUE(qn_obj_is_float(inverse));
    EXPECT_FLOAT_EQ(qn_obj_float_get(inverse), ldexpf(1.0f, -40));
    qn_obj_t sum = qn_binary_op(QN_BINARY_OP_ADD, two_40, qn_obj_new_float(0.5f));
    ASSERT_TRUE(qn_obj_is_float(sum));
    // Floats near 2**40 are 131072 apart in single precision, so the added 0.5 is rounded away and
    // the sum is exactly 2**40.
    EXPECT_EQ(qn_obj_float_get(sum), ldexpf(1.0f, 40));
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_LESS, two_40, qn_obj_new_float(1e20f)), qn_const_true);
    EXPECT_TRUE(qn_obj_equal(two_40, qn_obj_new_float(ldexpf(1.0f, 40))));
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_MORE_EQUAL, small(-1), big("-1099511627776")), qn_const_true);

    // Zero as an int object, so that the divisor check is tested on both forms.
    qn_obj_t zero = qn_obj_new_int_from_ll(0);
    for (qn_binary_op_t op : {QN_BINARY_OP_FLOOR_DIVIDE, QN_BINARY_OP_MODULO, QN_BINARY_OP_DIVMOD,
             QN_BINARY_OP_TRUE_DIVIDE, QN_BINARY_OP_INPLACE_FLOOR_DIVIDE}) {
        EXPECT_EQ(raised([&] { qn_binary_op(op, two_40, small(0)); }), "ZeroDivisionError: division by zero") << op;
        EXPECT_EQ(raised([&] { qn_binary_op(op, small(5), zero); }), "ZeroDivisionError: division by zero") << op;
    }
    // Both operands are small, yet the result needs 101 bits.
    EXPECT_EQ(text(qn_binary_op(QN_BINARY_OP_POWER, small(2), small(100))), "1267650600228229401496703205376");
    EXPECT_EQ(text(qn_binary_op(QN_BINARY_OP_MULTIPLY, two_40, big("-1099511627776"))), "-1208925819614629174706176");
}

TEST_F(IntTest, OperandKindsAtTheBinaryOperator) {
    qn_obj_t three = qn_obj_new_int_from_ll(3);
    // The handler is called without the generic operator around it, so an unsupported case shows
    // up as QN_OBJ_NULL and not as a TypeError. Bools take part as 1 and 0: 3 + True is 4. EQUAL
    // is answered here, whereas NOT_EQUAL and the reversed add are not.
    struct {
        qn_binary_op_t op;
        qn_obj_t lhs, rhs;
        const char *result; // nullptr: unsupported here
    } cases[] = {
        {QN_BINARY_OP_ADD, small(QN_SMALL_INT_MAX), small(1), "1073741824"},
        {QN_BINARY_OP_SUBTRACT, small(4), three, "1"},
        {QN_BINARY_OP_ADD, three, qn_const_true, "4"},
        {QN_BINARY_OP_MULTIPLY, three, qn_const_false, "0"},
        {QN_BINARY_OP_EQUAL, three, small(3), "True"},
        {QN_BINARY_OP_ADD, three, qn_const_none, nullptr},
        {QN_BINARY_OP_NOT_EQUAL, three, small(3), nullptr},
        {QN_BINARY_OP_REVERSE_ADD, three, small(3), nullptr},
        {QN_BINARY_OP_MAT_MULTIPLY, three, small(3), nullptr},
        {QN_BINARY_OP_SUBTRACT, three, QN_OBJ_NEW_QSTR(QN_QSTR_big), nullptr},
    };
    for (auto c : cases) {
        qn_obj_t r = qn_obj_int_binary_op(c.op, c.lhs, c.rhs);
        if (c.result == nullptr) {
            EXPECT_EQ(r, QN_OBJ_NULL) << c.op;
        } else {
            // Stops the test before text() would be handed a null object.
            ASSERT_NE(r, QN_OBJ_NULL) << c.op;
            EXPECT_EQ(text(r), c.result) << c.op;
        }
    }
}

TEST_F(IntTest, ThreeArgumentPower) {
    // The result takes the sign of the modulus: (-2)**3 is -8, and modulo -5 that is -3. Rows mix
    // small ints and int objects, and a bool exponent is refused although addition accepts bools.
    struct {
        qn_obj_t base, exp, mod;
        const char *result; // or the error
    } cases[] = {
        {small(3), small(4), small(5), "1"}, {small(2), small(10), small(1), "0"}, {small(2), small(-1), small(5), "0"},
        {big("-2"), small(3), big("-5"), "-3"}, {big("1099511627776"), big("1099511627777"), small(1000003), "883639"},
        {small(2), small(3), small(0), "ValueError: divide by zero"},
        {small(2), small(3), qn_obj_new_int_from_ll(0), "ValueError: pow() 3rd argument cannot be 0"},
        {qn_obj_new_float(2.0f), small(3), small(5), "TypeError: pow() with 3 arguments requires integers"},
        {small(2), qn_const_true, small(5), "TypeError: pow() with 3 arguments requires integers"},
    };
    for (auto c : cases) {
        qn_obj_t r = QN_OBJ_NULL;
        std::string error = raised([&] { r = qn_obj_int_pow3(c.base, c.exp, c.mod); });
        if (error.empty()) {
            // Even a result such as 1 is expected as an int object, so the value is compared
            // through its text and not with a small int.
            EXPECT_TRUE(qn_obj_is_exact_type(r, &qn_type_int)) << c.result;
            EXPECT_EQ(text(r), c.result);
        } else {
            EXPECT_EQ(error, c.result);
        }
    }
}

TEST_F(IntTest, Construction) {
    // The table lives on the stack, where the collector finds the objects.
    struct {
        // args has three slots in every row, so the number in use has to be given separately.
        // Floats are cut toward zero, -1.5 giving -1, and the rows at plus and minus 2**30 lie on
        // either side of the small range's limits. With base 0 the text itself decides the base;
        // plain digits are read as decimal.
        size_t n_args;
        qn_obj_t args[3];
        const char *result; // or the error
    } cases[] = {
        {0, {}, "0"},
        {1, {qn_obj_new_float(2684354560.0f)}, "2684354560"},
        {1, {qn_obj_new_float(-1.5f)}, "-1"},
        {1, {qn_obj_new_float(-1073741824.0f)}, "-1073741824"},
        {1, {qn_obj_new_float(1073741824.0f)}, "1073741824"},
        {1, {qn_obj_new_float(NAN)}, "ValueError: can't convert NaN to int"},
        {1, {qn_obj_new_float(-INFINITY)}, "OverflowError: can't convert inf to int"},
        {1, {qn_const_true}, "1"},
        {1, {big("-99999999999999999999")}, "-99999999999999999999"},
        {1, {qn_obj_new_str(" -12 ", 5)}, "-12"},
        {1, {qn_obj_new_bytes((const uint8_t *)"42", 2)}, "42"},
        {1, {qn_obj_new_str("0x10", 4)}, "ValueError: invalid syntax for integer with base 10"},
        {2, {qn_obj_new_str("ff", 2), small(16)}, "255"},
        {2, {qn_obj_new_str("12345678901234567890", 20), small(0)}, "12345678901234567890"},
        {1, {qn_const_none}, "TypeError: can't convert NoneType to int"},
        {2, {small(1), small(2)}, "TypeError: can't convert 'int' object to str implicitly"},
        {3, {small(1), small(2), small(3)}, "TypeError: function expected at most 2 arguments, got 3"},
    };
    for (auto &c : cases) {
        qn_obj_t r = QN_OBJ_NULL;
        std::string error = raised([&] { r = make_int(c.n_args, c.args); });
        EXPECT_EQ(error.empty() ? text(r) : error, c.result);
    }
    qn_obj_t x = big("1099511627776");
    // int(x) on an int object hands back the same object, so the two words are equal.
    EXPECT_EQ(make_int(1, &x), x);
}

TEST_F(IntTest, ToBytes) {
    qn_obj_t big_q = QN_OBJ_NEW_QSTR(QN_QSTR_big), little_q = QN_OBJ_NEW_QSTR(QN_QSTR_little);
    struct {
        qn_obj_t self, length, order;
        bool is_signed;
        // A std::string built with an explicit length, because a plain literal would end at its
        // first zero byte, as in "\x00\x12\x34".
        std::string result; // or the error
    } cases[] = {
        {small(255), small(1), big_q, false, "\xff"},
        {small(256), small(1), big_q, false, "OverflowError: value must fit in 1 byte(s)"},
        {small(-1), small(2), little_q, true, "\xff\xff"},
        {small(-1), small(4), big_q, false, "OverflowError: value must fit in 4 byte(s)"},
        {small(-1), small(8), big_q, true, "\xff\xff\xff\xff\xff\xff\xff\xff"},
        {small(0x1234), small(3), big_q, false, std::string("\x00\x12\x34", 3)},
        {small(0x1234), small(3), little_q, false, std::string("\x34\x12\x00", 3)},
        {small(-129), small(1), big_q, true, "OverflowError: value must fit in 1 byte(s)"},
        {small(0), small(0), big_q, false, ""},
        {big("1099511627776"), small(6), little_q, false, std::string("\x00\x00\x00\x00\x00\x01", 6)},
        {big("1099511627776"), small(5), little_q, false, "OverflowError: value must fit in 5 byte(s)"},
        {big("-1099511627776"), small(6), big_q, true, std::string("\xff\x00\x00\x00\x00\x00", 6)},
        {big("-1099511627776"), small(6), big_q, false, "OverflowError: value must fit in 6 byte(s)"},
        {small(5), small(1), QN_OBJ_NEW_QSTR(QN_QSTR_int), false, "ValueError: Invalid byteorder"},
    };
    // Sizes at the limit decide most of these rows: 2**40 has 41 bits, so five bytes are one bit
    // short and six are enough. One signed byte reaches down to -128, so -129 fails, and without
    // signed a negative value is refused at whatever length the table gives.
    for (auto &c : cases) {
        qn_obj_t r = QN_OBJ_NULL;
        std::string error = raised([&] {
            qn_obj_t is_signed = qn_obj_new_bool(c.is_signed);
            r = call_method(c.self, QN_QSTR_to_bytes, {c.length, c.order}, {{QN_QSTR_signed, is_signed}});
        });
        EXPECT_EQ(error.empty() ? bytes_of(r) : error, c.result) << text(c.self);
    }
    // With no arguments the length defaults to 1.
    EXPECT_EQ(bytes_of(call_method(small(1), QN_QSTR_to_bytes, {})), std::string("\x01", 1));
    // A negative length is a ValueError without a message.
    EXPECT_EQ(raised([&] { call_method(small(5), QN_QSTR_to_bytes, {small(-1)}); }).rfind("ValueError", 0), 0u);
    // The length is given by position and again by keyword, which leaves the keyword over.
    EXPECT_EQ(raised([&] { call_method(small(1), QN_QSTR_to_bytes, {small(1)}, {{QN_QSTR_length, small(2)}}); }),
        "TypeError: extra keyword arguments given");
    EXPECT_EQ(raised([&] { call_method(small(1), QN_QSTR_to_bytes, {}, {{QN_QSTR_bytes, small(2)}}); }),
        "TypeError: unexpected keyword argument 'bytes'");
    // Keywords for every argument.
    qn_obj_t r = call_method(small(0x0102), QN_QSTR_to_bytes, {},
        {{QN_QSTR_byteorder, little_q}, {QN_QSTR_length, small(2)}});
    EXPECT_EQ(bytes_of(r), "\x02\x01");
}

TEST_F(IntTest, FromBytes) {
    // The class method through an instance, which binds the instance's type.
    qn_obj_t cls = small(0);
    qn_obj_t big_q = QN_OBJ_NEW_QSTR(QN_QSTR_big), little_q = QN_OBJ_NEW_QSTR(QN_QSTR_little);
    // The length is passed along because the data contains zero bytes, which strlen would stop at.
    auto data = [](const char *s, size_t n) { return qn_obj_new_bytes((const uint8_t *)s, n); };
    struct {
        qn_obj_t bytes, order;
        const char *result;
        // The form follows the value and not the number of bytes: 0x3fffffff is small, 0x40000000
        // is not, and eight bytes that hold 7 still give a small int.
        bool is_small;
    } cases[] = {
        {data("\xff\xff\xff\xff\xff\xff\xff\xff", 8), big_q, "18446744073709551615", false},
        {data("\x01\x02", 2), little_q, "513", true},
        {data("\x01\x02", 2), big_q, "258", true},
        {data("\x3f\xff\xff\xff", 4), big_q, "1073741823", true},
        {data("\x40\x00\x00\x00", 4), big_q, "1073741824", false},
        {data("\x00\x00\x00\x00\x00\x00\x00\x07", 8), big_q, "7", true},
        {data("", 0), little_q, "0", true},
    };
    for (auto &c : cases) {
        qn_obj_t r = call_method(cls, QN_QSTR_from_bytes, {c.bytes, c.order});
        EXPECT_EQ(text(r), c.result);
        EXPECT_EQ(qn_obj_is_small_int(r), c.is_small) << c.result;
    }
    // Without an order the first byte is the most significant, so 01 00 reads as 256; the other
    // order would give 1.
    EXPECT_EQ(text(call_method(cls, QN_QSTR_from_bytes, {data("\x01\x00", 2)})), "256");
    EXPECT_EQ(raised([&] { call_method(cls, QN_QSTR_from_bytes, {data("\x01", 1), QN_OBJ_NEW_QSTR(QN_QSTR_int)}); }),
        "ValueError: Invalid byteorder");
    EXPECT_EQ(
        raised([&] { call_method(cls, QN_QSTR_from_bytes, {data("\x01", 1)}, {{QN_QSTR_signed, qn_const_true}}); }),
        "NotImplementedError: signed=True");
    EXPECT_EQ(raised([&] { call_method(cls, QN_QSTR_from_bytes, {}); }), "TypeError: 'bytes' argument required");

    // Round trips through both byte orders.
    for (const char *value :
        {"0", "1", "255", "65536", "1073741823", "1073741824", "340282366920938463463374607431768211455"}) {
        // big makes an int object even for "0", so to_bytes is tested on objects holding small
        // values. The largest value, 2**128 - 1, fills 16 bytes, and the 17th has to come out as
        // zero padding.
        qn_obj_t v = big(value);
        for (qn_obj_t order : {big_q, little_q}) {
            qn_obj_t b = call_method(v, QN_QSTR_to_bytes, {small(17), order});
            EXPECT_EQ(text(call_method(cls, QN_QSTR_from_bytes, {b, order})), value);
        }
    }
}

TEST_F(IntTest, BitLength) {
    // The count is taken from the magnitude, without the sign: -(2**40) needs 41 bits just like
    // 2**40, -1 needs 1, and zero needs 0. The minimum small int is -(2**30), hence 31.
    struct {
        qn_obj_t value;
        int bits;
    } cases[] = {
        {big("1099511627776"), 41}, {small(0), 0}, {small(-1), 1}, {big("-1099511627776"), 41},
        {small(QN_SMALL_INT_MIN), 31}, {qn_obj_new_int_from_ll(5), 3}, {qn_obj_new_int_from_ll(0), 0},
        {big("18446744073709551615"), 64},
    };
    for (auto c : cases) {
        EXPECT_EQ(call_method(c.value, QN_QSTR_bit_length, {}), small(c.bits)) << text(c.value);
    }
}

TEST_F(IntTest, FormattingGrowsTheBufferAndGroupsDigits) {
    // The separator sets the group size: commas split decimal digits into threes, underscores
    // split hex and octal digits into fours. The sign goes before the prefix, and base_char 'A'
    // gives upper-case digits, as in -0XFF.
    struct {
        qn_obj_t value;
        int base;
        const char *prefix;
        char base_char;
        char comma;
        const char *result;
    } cases[] = {
        {big("1099511627776"), 10, "", 'a', ',', "1,099,511,627,776"},
        {big("1099511627776"), 16, "0x", 'a', '_', "0x100_0000_0000"},
        {small(QN_SMALL_INT_MIN), 8, "0o", 'a', '_', "-0o100_0000_0000"},
        {small(QN_SMALL_INT_MIN), 2, "0b", 'a', 0, "-0b1000000000000000000000000000000"},
        {small(QN_SMALL_INT_MIN), 10, "", 'a', ',', "-1,073,741,824"},
        {big("-255"), 16, "0X", 'A', 0, "-0XFF"},
        {small(0), 16, "0x", 'a', '_', "0x0"},
    };
    for (auto c : cases) {
        // Four bytes hold just "0x0" with its NUL; the other results force the formatter to switch
        // buf to a larger buffer and update buf_size.
        char small_buf[4];
        char *buf = small_buf;
        size_t buf_size = sizeof(small_buf), fmt_size = 0;
        // The text is read through the returned pointer and fmt_size, since it need not begin at
        // the start of buf.
        char *s = qn_obj_int_formatted(&buf, &buf_size, &fmt_size, c.value, c.base, c.prefix, c.base_char, c.comma);
        EXPECT_EQ(std::string(s, fmt_size), c.result);
        EXPECT_LT(fmt_size, buf_size) << c.result; // room for the NUL as well
        EXPECT_EQ(s[fmt_size], '\0');
    }
    // The size estimate covers the longest small int in every base.
    for (int base = 2; base <= 16; ++base) {
        for (qn_int_t v : {QN_SMALL_INT_MIN, QN_SMALL_INT_MAX}) {
            // The estimate is asked for 32 bits with a prefix and a separator, while the values
            // below need at most 31 digits and a sign. The strict comparison leaves one byte for
            // the NUL.
            size_t room = qn_int_format_size(32, base, "0x", '_');
            // Starting with no buffer makes the formatter provide one itself.
            char *buf = nullptr;
            size_t buf_size = 0, fmt_size = 0;
            qn_obj_int_formatted(&buf, &buf_size, &fmt_size, small(v), base, "0x", 'a', '_');
            EXPECT_LT(fmt_size, room) << "base " << base;
        }
    }
    // Printing a value far beyond 64 bits has to return the digits it was parsed from, sign
    // included.
    EXPECT_EQ(text(big("-123456789012345678901234567890")), "-123456789012345678901234567890");
    EXPECT_EQ(text(small(-42)), "-42");
}

} // namespace
