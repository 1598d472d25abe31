// Padded output, the formatted printer and the integer and float printers.
#include <climits>
#include <cmath>
#include <string>

#include "py/errtext.h"
#include "py/formatfloat.h"
#include "py/objint.h"
#include "tests/unit/qn_test.h"

namespace {

// Packs a group separator into the flag word from bit PF_FLAG_SEP_POS up, so that it can be
// combined with the other PF_FLAG bits by |.
#define SEP(c) ((unsigned)(c) << PF_FLAG_SEP_POS)

// Collects what a printing call sends and checks that it reports the number of characters sent.
template <typename F>
std::string printed(F fn) {
    // The printer appends to this buffer, and 16 is just the starting size. The text is copied out
    // by length before vstr_clear releases the storage.
    vstr_t vstr;
    qn_print_t print;
    vstr_init_print(&vstr, 16, &print);
    int count = fn(&print);
    std::string text(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    EXPECT_EQ((size_t)count, text.size()) << text;
    return text;
}

// The arguments go through C varargs, where float becomes double and nothing is converted to suit
// the format. Callers must therefore pass the type a conversion reads, such as 7UL for %lu.
template <typename... Args>
std::string printf_text(const char *fmt, Args... args) {
    return printed([&](const qn_print_t *print) { return qn_printf(print, fmt, args...); });
}

class PrintTest : public QnTest {};

TEST_F(PrintTest, PaddedText) {
    // A '\0' fill pads with spaces. When centring, the odd character goes to the right: "ab" in
    // width 5 has 3 to share, 1 left and 2 right. With a separator, zeros are grouped, by threes
    // for ',' and by fours for '_'. "1,234,567" in width 12 would begin with a comma, so it grows
    // to 13 characters. Zeros added on the right are not grouped.
    struct {
        const char *text;
        unsigned flags;
        char fill;
        int width;
        const char *expected;
    } cases[] = {
        {"ab", 0, ' ', 5, "   ab"},
        {"ab", 0, '\0', 4, "  ab"},
        {"ab", PF_FLAG_LEFT_ADJUST, ' ', 5, "ab   "},
        {"ab", PF_FLAG_CENTER_ADJUST, '*', 6, "**ab**"},
        {"ab", PF_FLAG_CENTER_ADJUST, '*', 5, "*ab**"},
        {"abcdef", 0, ' ', 3, "abcdef"},
        {"", 0, ' ', 0, ""},
        {"x", 0, ' ', 40, "                                       x"},
        {"7", 0, '0', 20, "00000000000000000007"},
        {"7", PF_FLAG_LEFT_ADJUST, '0', 3, "700"},
        // Zero padding continues the digit groups; a leading separator gets one more zero.
        {"1,234,567", SEP(','), '0', 9, "1,234,567"},
        {"1,234,567", SEP(','), '0', 10, "01,234,567"},
        {"1,234,567", SEP(','), '0', 11, "001,234,567"},
        {"1,234,567", SEP(','), '0', 12, "0,001,234,567"},
        {"1", SEP(','), '0', 20, "0,000,000,000,000,001"},
        {"ff_ffff", SEP('_'), '0', 10, "0_00ff_ffff"},
        {"1,234", SEP(',') | PF_FLAG_LEFT_ADJUST, '0', 7, "1,23400"},
    };
    for (auto c : cases) {
        std::string text = printed([&](const qn_print_t *print) {
            return qn_print_strn(print, c.text, strlen(c.text), c.flags, c.fill, c.width);
        });
        EXPECT_EQ(text, c.expected) << c.text << " width " << c.width;
    }
    EXPECT_EQ(printed([](const qn_print_t *print) { return qn_print_str(print, ""); }), "");
}

TEST_F(PrintTest, MachineIntegers) {
    // Zeros go between the sign and the digits, and '-' overrides '0': "%-05d" pads with spaces on
    // the right. INT_MIN is included because its magnitude does not fit an int. %c and %b read an
    // int as well, so one table serves them all.
    struct {
        const char *fmt;
        int value;
        const char *expected;
    } cases[] = {
        {"%d", -42, "-42"},
        {"%5d", -42, "  -42"},
        {"%05d", -42, "-0042"},
        {"%-5d|", -42, "-42  |"},
        {"%-05d|", -42, "-42  |"},
        {"%+d", 42, "+42"},
        {"% d", 42, " 42"},
        {"%+05d", 42, "+0042"},
        {"%d", 0, "0"},
        {"%d", INT_MIN, "-2147483648"},
        {"%u", -1, "4294967295"},
        {"%x", 255, "ff"},
        {"%X", 255, "FF"},
        {"%04x", 255, "00ff"},
        {"%c", 'A', "A"},
        {"%3c", 'A', "  A"},
        {"%b", 1, "true"},
        {"%b", 0, "false"},
        {"%-6b|", 1, "true  |"},
        {"[%d%%]", 50, "[50%]"},
    };
    for (auto c : cases) {
        EXPECT_EQ(printf_text(c.fmt, c.value), c.expected) << c.fmt;
    }
    // These conversions read long or pointer arguments, so they cannot share the int table.
    EXPECT_EQ(printf_text("%ld|%lu|%lx", -7L, 7UL, 255UL), "-7|7|ff");
    EXPECT_EQ(printf_text("%p", (void *)16), "0x10");
    EXPECT_EQ(printf_text("%P", (void *)0xab), "0xAB");
    // The width counts the 0x prefix: 2 characters plus 6 digits make 8. The prefix stays in lower
    // case even under %P.
    EXPECT_EQ(printf_text("%08p", (void *)16), "0x000010");
    EXPECT_EQ(printf_text("no conversions"), "no conversions");
}

TEST_F(PrintTest, Texts) {
    // Precision cuts the text first and width pads what is left, so "%8.2s" gives six spaces and
    // "ab". A null pointer prints as "(null)".
    struct {
        const char *fmt;
        const char *value;
        const char *expected;
    } cases[] = {
        {"%s", "abcdef", "abcdef"},
        {"%.3s", "abcdef", "abc"},
        {"%.0s|", "abcdef", "|"},
        {"%8s", "abcdef", "  abcdef"},
        {"%-8s|", "abcdef", "abcdef  |"},
        {"%8.2s", "abcdef", "      ab"},
        {"%s", nullptr, "(null)"},
    };
    for (auto c : cases) {
        EXPECT_EQ(printf_text(c.fmt, c.value), c.expected) << c.fmt;
    }
    // The precision limits how much of the text is read.
    const char unterminated[3] = {'x', 'y', 'z'};
    // The array has no terminator, so measuring it with strlen first would read past its end.
    EXPECT_EQ(printf_text("%.*s", 2, unterminated), "xy");
    // A negative precision passed through * counts as 0 and prints nothing, whereas the C
    // library's printf treats it as if it were omitted.
    EXPECT_EQ(printf_text("%.*s|", -4, "abc"), "|");
}

TEST_F(PrintTest, InternedStrings) {
    // The cast gives the vararg the type qstr instead of that of the enumerator. Precision and
    // width work as for %s.
    EXPECT_EQ(printf_text("[%q]", (qstr)QN_QSTR_), "[]");
    EXPECT_EQ(printf_text("%q", (qstr)QN_QSTR___init__), "__init__");
    EXPECT_EQ(printf_text("%.4q", (qstr)QN_QSTR___init__), "__in");
    EXPECT_EQ(printf_text("%-10q|", (qstr)QN_QSTR___init__), "__init__  |");
}

TEST_F(PrintTest, CompressedMessages) {
    qn_rom_error_text_t msg = QN_ERROR_TEXT("complex divide by zero");
    // Precision and width apply to the decoded message: it has 22 characters, so width 25 adds
    // three spaces.
    EXPECT_EQ(printf_text("%S", msg), "complex divide by zero");
    EXPECT_EQ(printf_text("%.7S", msg), "complex");
    EXPECT_EQ(printf_text("%25S", msg), "   complex divide by zero");
    // Here the compressed message is itself the format, and its %s is filled in after decoding.
    EXPECT_EQ(printed([](const qn_print_t *print) {
        return qn_cprintf(print, QN_ERROR_TEXT("can't convert %s to float"), "str");
    }), "can't convert str to float");
}

TEST_F(PrintTest, FloatConversions) {
    // 1234.5 lies exactly halfway between 1.234e+03 and 1.235e+03, and the upper one is expected.
    // Exponents have at least two digits, and the capital conversions also capitalise INF.
    EXPECT_EQ(printf_text("%.3e", 1234.5), "1.235e+03");
    EXPECT_EQ(printf_text("%f", 1.5), "1.500000");
    EXPECT_EQ(printf_text("%g", 0.0001), "0.0001");
    EXPECT_EQ(printf_text("%+.1f", 1.5), "+1.5");
    EXPECT_EQ(printf_text("%08.2f", -1.5), "-0001.50");
    EXPECT_EQ(printf_text("%E", 1e20), "1.000000E+20");
    EXPECT_EQ(printf_text("%G", 1e-5), "1E-05");
    EXPECT_EQ(printf_text("%F", (double)INFINITY), "INF");
}

TEST_F(PrintTest, IntegerObjects) {
    // base_char sets the case of digits and prefix. The precision is a minimum number of digits
    // and counts neither sign nor prefix: 7 in base 16 with precision 3 is "0x007", which width 7
    // then pads by two. The width counts everything. '_' groups by three in base 10 and by four in
    // bases 2 and 16. Octal takes a plain 0 prefix unless PF_FLAG_SHOW_OCTAL_LETTER is set.
    struct {
        qn_int_t value;
        unsigned base;
        char base_char;
        unsigned flags;
        char fill;
        int width;
        int prec;
        const char *expected;
    } cases[] = {
        {-42, 10, 'a', 0, ' ', 5, 0, "  -42"},
        {-42, 10, 'a', PF_FLAG_PAD_AFTER_SIGN, '0', 5, 0, "-0042"},
        {-42, 10, 'a', PF_FLAG_LEFT_ADJUST, ' ', 5, 0, "-42  "},
        {-42, 10, 'a', PF_FLAG_CENTER_ADJUST, '*', 8, 0, "**-42***"},
        {42, 10, 'a', PF_FLAG_SHOW_SIGN, ' ', 0, 0, "+42"},
        {42, 10, 'a', PF_FLAG_SPACE_SIGN, ' ', 0, 0, " 42"},
        {1234567, 10, 'a', SEP(','), ' ', 0, 0, "1,234,567"},
        {1234567, 10, 'a', SEP(',') | PF_FLAG_PAD_AFTER_SIGN, '0', 10, 0, "01,234,567"},
        {1234567, 10, 'a', SEP('_') | PF_FLAG_PAD_AFTER_SIGN, '0', 11, 0, "001_234_567"},
        {999, 10, 'a', SEP(','), ' ', 0, 0, "999"},
        {0x12345, 16, 'a', SEP('_'), ' ', 0, 0, "1_2345"},
        {255, 16, 'a', PF_FLAG_SHOW_PREFIX, ' ', 0, 0, "0xff"},
        {255, 16, 'A', PF_FLAG_SHOW_PREFIX, ' ', 0, 0, "0XFF"},
        {-255, 16, 'a', PF_FLAG_SHOW_PREFIX, ' ', 7, 0, "  -0xff"},
        {255, 16, 'a', PF_FLAG_SHOW_PREFIX | PF_FLAG_PAD_AFTER_SIGN, '0', 8, 0, "0x0000ff"},
        {5, 2, 'a', PF_FLAG_SHOW_PREFIX, ' ', 0, 0, "0b101"},
        {8, 8, 'a', PF_FLAG_SHOW_PREFIX, ' ', 0, 0, "010"},
        {8, 8, 'a', PF_FLAG_SHOW_PREFIX | PF_FLAG_SHOW_OCTAL_LETTER, ' ', 0, 0, "0o10"},
        {7, 10, 'a', 0, ' ', 6, 3, "   007"},
        {7, 10, 'a', PF_FLAG_LEFT_ADJUST, ' ', 6, 3, "007   "},
        {-7, 10, 'a', 0, ' ', 6, 3, "  -007"},
        {7, 16, 'a', PF_FLAG_SHOW_PREFIX, ' ', 7, 3, "  0x007"},
        {7, 10, 'a', 0, '0', 2, 5, "00007"}, // zero fill turns the precision into a width
        {QN_SMALL_INT_MIN, 2, 'a', SEP('_'), ' ', 0, 0, "-100_0000_0000_0000_0000_0000_0000_0000"},
        {QN_SMALL_INT_MAX, 10, 'a', 0, ' ', 0, 0, "1073741823"},
    };
    for (auto c : cases) {
        std::string text = printed([&](const qn_print_t *print) {
            // The macro packs the value straight into an object, so the table must stay within the
            // small-integer range; BigIntegerObjects covers larger ones.
            return qn_print_qn_int(print, QN_OBJ_NEW_SMALL_INT(c.value), c.base, c.base_char, c.flags, c.fill,
                c.width, c.prec);
        });
        EXPECT_EQ(text, c.expected) << c.value << " base " << c.base;
    }
    // True is accepted as an integer object and prints as 1.
    EXPECT_EQ(printed([](const qn_print_t *print) {
        return qn_print_qn_int(print, qn_const_true, 10, 'a', 0, ' ', 3, 0);
    }), "  1");
}

TEST_F(PrintTest, BigIntegerObjects) {
    // -(2^40) lies far outside the small-integer range. The assertion below ensures that the cases
    // really reach the big-integer path.
    qn_obj_t big = qn_obj_new_int_from_ll(-(1LL << 40));
    ASSERT_FALSE(qn_obj_is_small_int(big));
    struct {
        unsigned base;
        unsigned flags;
        char fill;
        int width;
        const char *expected;
    } cases[] = {
        {10, 0, ' ', 0, "-1099511627776"},
        {10, SEP(','), ' ', 0, "-1,099,511,627,776"},
        {10, SEP(',') | PF_FLAG_PAD_AFTER_SIGN, '0', 20, "-001,099,511,627,776"},
        {16, SEP('_') | PF_FLAG_SHOW_PREFIX, ' ', 0, "-0x100_0000_0000"},
        {2, 0, ' ', 0, "-10000000000000000000000000000000000000000"},
    };
    for (auto c : cases) {
        std::string text = printed([&](const qn_print_t *print) {
            return qn_print_qn_int(print, big, c.base, 'a', c.flags, c.fill, c.width, 0);
        });
        EXPECT_EQ(text, c.expected) << c.base;
    }
}

TEST_F(PrintTest, FloatObjects) {
    // PF_FLAG_ALWAYS_DECIMAL turns "1" into "1.0" but leaves exponents, inf and nan alone.
    // PF_FLAG_ADD_PERCENT appends the sign without scaling, so 50 gives "50.0%". A separator in
    // the flags does not group a float: the zeros and digits of "00001234.5" stay plain.
    struct {
        float value;
        char fmt;
        unsigned flags;
        char fill;
        int width;
        int prec;
        const char *expected;
    } cases[] = {
        {1.0f, 'g', PF_FLAG_ALWAYS_DECIMAL, ' ', 0, QN_FLOAT_REPR_PREC, "1.0"},
        {1e16f, 'g', PF_FLAG_ALWAYS_DECIMAL, ' ', 0, QN_FLOAT_REPR_PREC, "1e+16"},
        {INFINITY, 'g', PF_FLAG_ALWAYS_DECIMAL, ' ', 0, QN_FLOAT_REPR_PREC, "inf"},
        {NAN, 'G', PF_FLAG_ALWAYS_DECIMAL, ' ', 0, -1, "NAN"},
        {1e16f, 'G', PF_FLAG_ALWAYS_DECIMAL, ' ', 0, -1, "1E+16"},
        {50.0f, 'f', PF_FLAG_ADD_PERCENT, ' ', 0, 1, "50.0%"},
        {-1.5f, 'f', PF_FLAG_PAD_AFTER_SIGN, '0', 8, 2, "-0001.50"},
        {1.5f, 'f', PF_FLAG_SHOW_SIGN | PF_FLAG_PAD_AFTER_SIGN, '0', 7, 1, "+0001.5"},
        {1.5f, 'f', PF_FLAG_SPACE_SIGN, ' ', 6, 1, "   1.5"},
        {-INFINITY, 'f', PF_FLAG_PAD_AFTER_SIGN, '0', 6, -1, "-00inf"},
        {2.5f, 'e', PF_FLAG_CENTER_ADJUST, '*', 11, 1, "**2.5e+00**"},
        {1234.5f, 'f', SEP(',') | PF_FLAG_PAD_AFTER_SIGN, '0', 10, 1, "00001234.5"},
    };
    for (auto c : cases) {
        std::string text = printed([&](const qn_print_t *print) {
            return qn_print_float(print, c.value, c.fmt, c.flags, c.fill, c.width, c.prec);
        });
        EXPECT_EQ(text, c.expected) << c.value << " " << c.fmt;
    }
}

} // namespace
