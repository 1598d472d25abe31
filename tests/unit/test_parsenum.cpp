// Number literal parsing: integers in every base, single-precision floats, complex numbers, errors.
#include <math.h>
#include <stdlib.h>

#include <string>

#include "py/lexer.h"
#include "py/objcomplex.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/parsenum.h"
#include "tests/unit/qn_test.h"

namespace {

class ParseNumTest : public QnTest {};

// Texts are plain C strings: no object with a destructor may sit on a frame an exception crosses.
qn_obj_t parse_int(const char *text, int base) {
    // With no lexer passed, a bad text raises ValueError; SourceLiterals passes one and gets
    // SyntaxError for the same mistakes.
    return qn_parse_num_integer(text, strlen(text), base, nullptr);
}

// By default a real number is required: "1j" is an error until allow_imag is set, and "1+2j" needs
// force_complex as well.
qn_obj_t parse_decimal(const char *text, bool allow_imag = false, bool force_complex = false) {
    return qn_parse_num_decimal(text, strlen(text), allow_imag, force_complex, nullptr);
}

// The float a text gives, as stored in a float object.
qn_float_t parse_float(const char *text) {
    qn_obj_t o = parse_decimal(text);
    EXPECT_TRUE(qn_obj_is_float(o)) << text;
    return qn_obj_float_get(o);
}

// Sends the expected value through a float object too, so that any precision lost in boxing falls
// on both sides of a comparison.
qn_float_t boxed(qn_float_t f) { return qn_obj_float_get(qn_obj_new_float(f)); }

// Distance in units of the last place between two finite floats of the same sign.
uint32_t ulps(qn_float_t a, qn_float_t b) {
    // For floats of one sign the bit patterns, read as integers, follow the order of magnitude, so
    // neighbours differ by 1: 1.0f is 0x3f800000 and the next float is 0x3f800001. With opposite
    // signs the subtraction can overflow: 1.0f against -1.0f would give 0x80000000, which int32_t
    // cannot hold.
    int32_t ia, ib;
    memcpy(&ia, &a, 4);
    memcpy(&ib, &b, 4);
    return ia > ib ? (uint32_t)(ia - ib) : (uint32_t)(ib - ia);
}

// The text of the exception that fn raises, or "" when it raises none.
template <typename F>
std::string error_of(F fn) {
    // A text that is wrongly accepted yields "", which differs from the expected message, so the
    // comparison in the caller fails rather than passing silently.
    qn_obj_t exc = qn_test_catch(fn);
    return exc == QN_OBJ_NULL ? std::string() : qn_test_exception_text(exc);
}

TEST_F(ParseNumTest, BasePrefix) {
    // skip is the number of prefix characters to pass over. Base 0 asks for detection from the
    // prefix, with 10 as the fallback. The result 1 for "012" makes 0 the sole legal digit, which
    // is why "00" parses in base 0 and "012" does not.
    struct {
        const char *text;
        int base_in;
        size_t skip;
        int base_out;
    } cases[] = {
        {"0x1", 0, 2, 16}, {"0X1", 16, 2, 16}, {"0o7", 0, 2, 8}, {"0B1", 0, 2, 2},
        {"0x1", 10, 0, 10}, // a prefix of another base is not skipped
        {"012", 0, 0, 1},   // leading zero: only zeros may follow
        {"0", 0, 0, 10}, {"12", 0, 0, 10}, {"12", 7, 0, 7}, {"012", 8, 0, 8},
    };
    for (const auto &c : cases) {
        // The base is read and then overwritten through the pointer, so each case works on its own
        // copy.
        int base = c.base_in;
        EXPECT_EQ(qn_parse_num_base(c.text, strlen(c.text), &base), c.skip) << c.text;
        EXPECT_EQ(base, c.base_out) << c.text;
    }
}

TEST_F(ParseNumTest, SmallIntegers) {
    // Signs, surrounding white space, prefixes, single underscores and letters of either case are
    // accepted together. "Zz" in base 36 is 35 * 36 + 35 = 1295, and thirty binary ones make 2^30
    // - 1 = 1073741823, the largest small integer.
    struct {
        const char *text;
        int base;
        qn_int_t value;
    } cases[] = {
        {" -0x1F ", 0, -31}, {"0x1F", 16, 31}, {"1_000", 0, 1000}, {"00", 0, 0}, {"0_0", 0, 0}, {"0", 0, 0},
        {"z", 36, 35}, {"Zz", 36, 35 * 36 + 35}, {"0b101", 0, 5}, {"0o17", 0, 15}, {"\t+7\n", 10, 7},
        {"777", 8, 511}, {"-ff", 16, -255}, {"1073741823", 10, QN_SMALL_INT_MAX},
        {"-1073741823", 0, -QN_SMALL_INT_MAX}, {"0b" "111111111111111111111111111111", 0, QN_SMALL_INT_MAX},
    };
    for (const auto &c : cases) {
        qn_obj_t o = parse_int(c.text, c.base);
        // The value macro below unpacks a small integer without checking, so a result of another
        // kind has to end the test here.
        ASSERT_TRUE(qn_obj_is_small_int(o)) << c.text;
        EXPECT_EQ(QN_OBJ_SMALL_INT_VALUE(o), c.value) << c.text;
    }
}

TEST_F(ParseNumTest, BigIntegers) {
    // The values start at 2^30, one past the small-integer maximum. "0xffffffffffffffff" is 2^64 -
    // 1, and fourteen z digits in base 36 are 36^14 - 1.
    struct {
        const char *text;
        int base;
        const char *printed;
    } cases[] = {
        {"12345678901234567890", 0, "12345678901234567890"},
        {" -12345678901234567890 ", 10, "-12345678901234567890"},
        {"1073741824", 0, "1073741824"},
        {"-1073741824", 0, "-1073741824"},
        {"0xffffffffffffffff", 0, "18446744073709551615"},
        {"zzzzzzzzzzzzzz", 36, "6140942214464815497215"},
    };
    for (const auto &c : cases) {
        qn_obj_t o = parse_int(c.text, c.base);
        EXPECT_TRUE(qn_obj_is_exact_type(o, &qn_type_int)) << c.text;
        // These values are compared as text because the larger ones do not fit a machine integer,
        // so the check also relies on the integer printer.
        EXPECT_EQ(qn_test_print(o), c.printed) << c.text;
    }
}

TEST_F(ParseNumTest, IntegerErrors) {
    // The message names the base after prefix detection: "0b102" in base 0 reports 2, and an empty
    // text in base 0 reports 10. The exception is "012", which reports the 0 that was passed in. A
    // base outside 0 and 2-36 gets its own message, whatever the text.
    struct {
        const char *text;
        int base;
        const char *error;
    } cases[] = {
        {"0x1F", 10, "ValueError: invalid syntax for integer with base 10"},
        {"012", 0, "ValueError: invalid syntax for integer with base 0"},
        {"0b102", 0, "ValueError: invalid syntax for integer with base 2"},
        {"0x", 0, "ValueError: invalid syntax for integer with base 16"},
        {"", 0, "ValueError: invalid syntax for integer with base 10"},
        {"  ", 10, "ValueError: invalid syntax for integer with base 10"},
        {"-", 10, "ValueError: invalid syntax for integer with base 10"},
        {"_", 10, "ValueError: invalid syntax for integer with base 10"},
        {"1 2", 10, "ValueError: invalid syntax for integer with base 10"},
        {"12a", 10, "ValueError: invalid syntax for integer with base 10"},
        {"8", 8, "ValueError: invalid syntax for integer with base 8"},
        // The big-integer parser takes no underscores.
        {"1_000_000_000_000", 0, "ValueError: invalid syntax for integer with base 10"},
        {"12345678901234567890x", 10, "ValueError: invalid syntax for integer with base 10"},
        {"1", 37, "ValueError: base must be 2-36"},
        {"1", 1, "ValueError: base must be 2-36"},
        {"1", -2, "ValueError: base must be 2-36"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(error_of([&] { parse_int(c.text, c.base); }), c.error) << c.text << " base " << c.base;
    }
}

TEST_F(ParseNumTest, Floats) {
    // 16777217 is 2^24 + 1, which a float cannot hold, so 16777216 is expected. The long texts
    // check that many digits and the exponent cancel: a 1 with fifty zeros times 1e-50 is 1. A
    // zero mantissa stays zero under a huge exponent.
    struct {
        const char *text;
        qn_float_t value;
    } cases[] = {
        {"1.5e3", 1500.0f}, {".5", 0.5f}, {"5.", 5.0f}, {"0.1", 0.1f}, {"  2.5  ", 2.5f}, {"1_0.5", 10.5f},
        {"1e-5", 1e-5f}, {"-3.25E+2", -325.0f}, {"16777217", 16777216.0f}, {"123456789.123456789", 123456789.0f},
        {"1.00000000000000000001", 1.0f}, {"0.000000000000000000001e21", 1.0f},
        {"100000000000000000000000000000000000000000000000000e-50", 1.0f},
        {"99999999999999999999", 1e20f}, {"3.4028235e38", 3.4028235e38f}, {"1.17549435e-38", 1.17549435e-38f},
        {"1.4e-45", 1.4e-45f}, {"0", 0.0f}, {"000.000", 0.0f}, {"0e999999999999", 0.0f},
    };
    for (const auto &c : cases) {
        qn_float_t f = parse_float(c.text);
        // Up to four steps are allowed from the boxed value. The table holds finite values and the
        // signs agree, as ulps requires.
        EXPECT_LE(ulps(f, boxed(c.value)), 4u) << c.text << " gives " << f;
    }

    // Values out of range become infinity or zero and raise no error. The exponents with thirteen
    // digits do not fit 32 bits: if the exponent counter wrapped, they could come out as ordinary
    // finite numbers.
    EXPECT_TRUE(isinf(parse_float("1e39")));
    EXPECT_TRUE(isinf(parse_float("1e9999999999999")));
    EXPECT_EQ(parse_float("1e-50"), 0.0f);
    EXPECT_EQ(parse_float("1e-9999999999999"), 0.0f);
    // -0.0 compares equal to 0.0, so the sign bit itself has to be tested.
    EXPECT_TRUE(signbit(parse_float("-0")));
    EXPECT_TRUE(signbit(parse_float("-0.0e5")));

    qn_float_t inf = parse_float(" -inf ");
    EXPECT_TRUE(isinf(inf) && inf < 0);
    EXPECT_TRUE(isinf(parse_float("Infinity")) && parse_float("+iNF") > 0);
    // NaN is unequal to everything, itself included, so isnan is used in place of a comparison.
    EXPECT_TRUE(isnan(parse_float("nan")));
    EXPECT_TRUE(isnan(parse_float("-NaN")));
}

// Decimal texts of every magnitude come within two places of the C library's correct rounding
// (the mantissa and the power of five are each rounded once).
TEST_F(ParseNumTest, FloatsAgreeWithStrtof) {
    const char *mantissas[] = {"1", "7", "123", "9999999", "1.2345678", "4.2949673", "2.7182818", "3.4028234"};
    for (const char *m : mantissas) {
        // The range reaches from the smallest denormals to the top decade of a float. Some pairs
        // overflow, such as 7e38, and are skipped below once their length has been checked.
        for (int e = -45; e <= 38; ++e) {
            std::string text = std::string(m) + "e" + std::to_string(e);
            qn_float_t expected = strtof(text.c_str(), nullptr);
            qn_float_t f = 0;
            // The internal parser is called directly, so no float object comes between the parsed
            // value and the comparison.
            const char *end = qn_parse_float_internal(text.data(), text.size(), &f);
            ASSERT_EQ(end, text.data() + text.size()) << text;
            if (isinf(expected) || expected == 0) {
                continue;
            }
            // Denormals keep fewer digits; judge them by their absolute error.
            if (fabsf(expected) < 1.17549435e-38f) {
                // Denormals are spaced about 1.4e-45 apart, so a bound of 1.5e-45 allows an error
                // of one step and refuses two.
                EXPECT_LE(fabsf(f - expected), 1.5e-45f) << text;
            } else {
                EXPECT_LE(ulps(f, expected), 2u) << text << " gives " << f << ", expected " << expected;
            }
        }
    }
}

TEST_F(ParseNumTest, FloatInternalStopsAndFails) {
    // The result tells two cases apart. A text with no number at its start returns the start
    // itself (0 consumed), while a number whose exponent has no digits returns null. Trailing
    // characters are left for the caller: "1.5.3" stops after "1.5".
    struct {
        const char *text;
        int consumed; // -1: failure
    } cases[] = {
        {"12abc", 2}, {"1.5.3", 3}, {"1e5x", 3}, {"1_000e1_0", 9}, {"", 0}, {".", 0}, {"e5", 0}, {"_", 0},
        {"1e", -1}, {"1e+", -1}, {"1E-", -1}, {"1ej", -1}, {"1.5e_", -1},
    };
    for (const auto &c : cases) {
        qn_float_t f = 0;
        const char *end = qn_parse_float_internal(c.text, strlen(c.text), &f);
        if (c.consumed < 0) {
            EXPECT_EQ(end, nullptr) << c.text;
        } else {
            EXPECT_EQ(end, c.text + c.consumed) << c.text;
        }
    }    qn_float_t f = 0;
    // The length 7 covers the whole text. No boxing takes place, so the match can be exact.
    qn_parse_float_internal("1.4e-45", 7, &f);
    EXPECT_EQ(f, 1.4e-45f); // the smallest denormal
}

TEST_F(ParseNumTest, DecimalExp) {
    // The first argument is the mantissa and the second the power of ten: 25 and -1 give 2.5. 1e39
    // is above the largest float, about 3.4e38, and 1e-46 is below half the smallest denormal, so
    // they become infinity and zero.
    EXPECT_EQ(qn_decimal_exp(3, 0), 3.0f);
    EXPECT_EQ(qn_decimal_exp(0, 50), 0.0f);
    EXPECT_EQ(qn_decimal_exp(1, 10), 1e10f);
    EXPECT_EQ(qn_decimal_exp(1, -10), 1e-10f);
    EXPECT_EQ(qn_decimal_exp(25, -1), 2.5f);
    EXPECT_TRUE(isinf(qn_decimal_exp(1, 39)));
    EXPECT_EQ(qn_decimal_exp(1, -46), 0.0f);
}

TEST_F(ParseNumTest, Complex) {
    // With force_complex even "3" becomes a complex number with imaginary part 0; without it a
    // lone imaginary part still does. A bare "j" counts as 1j, and spaces are allowed around the
    // sign between the parts.
    struct {
        const char *text;
        bool force_complex;
        qn_float_t real, imag;
    } cases[] = {
        {"1+2j", true, 1, 2}, {"1 + 2j", true, 1, 2}, {" -1.5-2.5J ", true, -1.5f, -2.5f}, {"j", true, 0, 1},
        {"-j", true, 0, -1}, {"1-j", true, 1, -1}, {"2j", true, 0, 2}, {"3", true, 3, 0}, {"1e1+1e-1j", true, 10, 0.1f},
        {"2j", false, 0, 2}, {"1_000.5j", false, 0, 1000.5f},
    };
    for (const auto &c : cases) {
        qn_obj_t o = parse_decimal(c.text, true, c.force_complex);
        ASSERT_TRUE(qn_obj_is_type(o, &qn_type_complex)) << c.text;
        qn_float_t real, imag;
        qn_obj_complex_get(o, &real, &imag);
        // Both parts must match exactly, even 0.1f, unlike the tolerance given to boxed floats in
        // the Floats test.
        EXPECT_EQ(real, c.real) << c.text;
        EXPECT_EQ(imag, c.imag) << c.text;
    }
    qn_float_t real, imag;
    qn_obj_complex_get(parse_decimal("inf-nanj", true, true), &real, &imag);
    EXPECT_TRUE(isinf(real) && isnan(imag));
}

TEST_F(ParseNumTest, DecimalErrors) {
    // One message serves every failure. With force_complex the second part must be imaginary
    // ("1+2" fails), the first must be real ("1j+2j" fails), a sign must stand between them ("1
    // 2j" fails) and no third part may follow.
    struct {
        const char *text;
        bool allow_imag, force_complex;
    } cases[] = {
        {"1e", false, false}, {"1e+", false, false}, {"", false, false}, {"  ", false, false}, {"-", false, false},
        {".", false, false}, {"e5", false, false}, {"1.5x", false, false}, {"infx", false, false},
        {"1j", false, false}, {"nanj", false, false}, {"1 2", false, false}, {"1+2j", true, false},
        {"1+2", true, true}, {"1j+2j", true, true}, {"1 2j", true, true}, {"1+2j+3j", true, true},
        {"1+", true, true}, {"jj", true, true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(error_of([&] { parse_decimal(c.text, c.allow_imag, c.force_complex); }),
            "ValueError: invalid syntax for number")
            << c.text;
    }
}

// Literals in source report SyntaxErrors at their line; the lexer drops underscores first.
TEST_F(ParseNumTest, SourceLiterals) {
    struct {
        const char *src;
        const char *error; // "" when the literal is valid
        size_t line;
    } cases[] = {
        {"x\ny = 0b102\n", "SyntaxError: invalid syntax for integer with base 2", 2},
        {"x = 012", "SyntaxError: invalid syntax for integer with base 0", 1},
        {"\n\nx = 1e", "SyntaxError: invalid syntax for number", 3},
        {"x = 1.5.3", "SyntaxError: invalid syntax for number", 1},
        {"x = 1_000_000_000_000", "", 1},
        {"x = 1_000.5j", "", 1},
    };
    qstr source_name = qstr_from_str("num.py");
    for (const auto &c : cases) {
        qn_lexer_t *lex = qn_lexer_new_from_str_len(source_name, c.src, strlen(c.src), 0);
        // A new lexer already stands on its first token, so the kind is tested before advancing.
        // Reaching the end token without finding a number fails the case instead of looping on.
        while (lex->tok_kind != QN_TOKEN_INTEGER && lex->tok_kind != QN_TOKEN_FLOAT_OR_IMAG) {
            ASSERT_NE(lex->tok_kind, QN_TOKEN_END) << c.src;
            qn_lexer_to_next(lex);
        }
        // The token kind picks the parser. "1.5.3" and "1e" arrive as one number token each, and
        // it is the parser that refuses them.
        bool is_int = lex->tok_kind == QN_TOKEN_INTEGER;
        qn_obj_t exc = qn_test_catch([&] {
            if (is_int) {
                qn_parse_num_integer(lex->vstr.buf, lex->vstr.len, 0, lex);
            } else {
                qn_parse_num_decimal(lex->vstr.buf, lex->vstr.len, true, false, lex);
            }
        });
        if (*c.error == 0) {
            EXPECT_EQ(exc, QN_OBJ_NULL) << c.src;
        } else {
            ASSERT_NE(exc, QN_OBJ_NULL) << c.src;
            EXPECT_EQ(qn_test_exception_text(exc), c.error) << c.src;
            size_t n = 0;
            size_t *values = nullptr;
            // The traceback holds three values per entry: source name, line and block name. A
            // literal belongs to no block, so the last is the null qstr.
            qn_obj_exception_get_traceback(exc, &n, &values);
            ASSERT_EQ(n, 3u) << c.src;
            EXPECT_EQ(values[0], source_name);
            EXPECT_EQ(values[1], c.line) << c.src;
            EXPECT_EQ(values[2], (size_t)QN_QSTRnull);
        }
        // The lexer owns the literal's buffer and is passed along for error reporting, so it is
        // freed after parsing and after the checks.
        qn_lexer_free(lex);
    }
    // The same text fails in IntegerErrors, where the underscores reach the big-integer parser.
    // Its length is 13 digits plus 4 underscores, 17 characters.
    qn_lexer_t *lex = qn_lexer_new_from_str_len(source_name, "1_000_000_000_000", 17, 0);
    EXPECT_EQ(qn_test_print(qn_parse_num_integer(lex->vstr.buf, lex->vstr.len, 0, lex)), "1000000000000");
    qn_lexer_free(lex);
}

} // namespace
