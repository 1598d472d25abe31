// The two formatting languages: fmt % values and fmt.format(...).
#include <cstring>
#include <string>

#include "py/objint.h"
#include "py/objtuple.h"
#include "tests/unit/qn_test.h"

namespace {

// Checks the two formatting languages through tables in which a row holds a format, its arguments
// and the expected text. outcome reduces a result or a raised exception to one string, so a row
// can expect "TypeError: ..." in the same column as "ff". The short helpers build the runtime
// objects for the rows, with X for an argument that is not given. The % rows go through
// qn_binary_op, the format rows through qn_obj_str_format, and the keyword test through a method
// call with a hand-laid argument array.
class StrFormatTest : public QnTest {};

// The length is strlen's byte count, so E_ACUTE makes a 2-byte str, and text with an embedded NUL
// would be cut there.
qn_obj_t S(const char *text) {
    return qn_obj_new_str(text, strlen(text));
}

// Takes bytes as they are, including ones that are not valid UTF-8, such as the lone "\xff" in the
// spec table.
qn_obj_t B(const char *data) {
    return qn_obj_new_bytes((const uint8_t *)data, strlen(data));
}

// Holds only values in the small int range; rows with bigger ones, such as 12345678901, call
// qn_obj_new_int_from_ll instead.
qn_obj_t I(qn_int_t v) {
    return QN_OBJ_NEW_SMALL_INT(v);
}

qn_obj_t F(float f) {
    return qn_obj_new_float(f);
}

// None is a usable argument (a spec row passes qn_const_none), so a missing one is marked by the
// null object.
const qn_obj_t X = QN_OBJ_NULL; // an argument not given

// A tuple of the given items (X ends it).
qn_obj_t T(qn_obj_t a = X, qn_obj_t b = X, qn_obj_t c = X, qn_obj_t d = X) {
    qn_obj_t items[4] = {a, b, c, d};
    size_t n = 0;
    // The bound is tested before the item, so four given items end the count at 4 without reading
    // past the array. T(I(1), I(2)) stops at n = 2, and T() gives the empty tuple.
    while (n < 4 && items[n] != X) {
        ++n;
    }
    return qn_obj_new_tuple(n, items);
}

// Needs six real items: unlike T it does not look for X, so an X passed here would be put into the
// tuple.
qn_obj_t T6(qn_obj_t a, qn_obj_t b, qn_obj_t c, qn_obj_t d, qn_obj_t e, qn_obj_t f) {
    qn_obj_t items[6] = {a, b, c, d, e, f};
    return qn_obj_new_tuple(6, items);
}

// The "%(a)s-%(b)d" row adds a second entry by passing this dict to qn_obj_dict_store and uses
// that call's return value as the operand, so it relies on the call handing back the dict.
qn_obj_t dict_of(qn_obj_t key, qn_obj_t value) {
    qn_obj_t d = qn_obj_new_dict(1);
    qn_obj_dict_store(d, key, value);
    return d;
}

// "Type: message", or just "Type" for an exception without a message.
std::string exception_text(qn_obj_t exc) {
    // PRINT_STR gives the bare message. With an empty one the ": " is dropped too, which is why a
    // row can expect plain "UnicodeError".
    std::string message = qn_test_print(exc, PRINT_STR);
    return qstr_str(qn_obj_get_type(exc)->name) + (message.empty() ? "" : ": " + message);
}

// The str of what fn returns, or the text of what it raises.
template <typename F>
std::string outcome(F fn) {
    // If fn raises, the assignment inside the lambda does not happen and result stays null, so it
    // is printed only when no exception was caught.
    qn_obj_t result = QN_OBJ_NULL;
    qn_obj_t exc = qn_test_catch([&] { result = fn(); });
    // The str of a bytes object keeps its b'...' form, so rows with a bytes format expect text
    // like "b'Aa'".
    return exc != QN_OBJ_NULL ? exception_text(exc) : qn_test_print(result, PRINT_STR);
}

// Macros, so that they join with neighbouring literals. Ending the literal after the last escape
// matters as well: in E_ACUTE "1" the digit would otherwise be read as part of the hex escape.
#define E_ACUTE "\xc3\xa9"
#define EURO "\xe2\x82\xac"

// ---- % ----------------------------------------------------------------------------------------

TEST_F(StrFormatTest, ModuloFormatting) {
    // Precision on a str counts bytes but does not split a character: E_ACUTE EURO is 2 + 3 bytes,
    // so %.2s and %.3s both give the first character, and %.1s of E_ACUTE gives nothing. With a
    // bytes format the cut falls at any byte, hence b'\xc3'.
    const struct {
        // For %c a str format takes an int as a code point up to 0x10ffff, while a bytes format
        // keeps the low eight bits: 0x141 becomes 0x41, "A". EURO is 3 bytes long, so %3c adds no
        // padding to it.
        qn_obj_t fmt;
        // A tuple supplies one value per conversion; other objects count as a single value. To
        // print a tuple with %s it has to be wrapped: T(T(I(1), I(2))) gives "(1, 2)", while
        // T(I(1), I(2)) leaves the 2 over and raises.
        qn_obj_t values;
        // A * takes its number from the tuple ahead of the value: 4, 1 gives "   1". A negative
        // width aligns left, so -3 with "a" gives "a  ". The index in a format error is that of
        // the offending character: in "ab%-" E_ACUTE it is 4.
        const char *expected;
    } cases[] = {
        {S("%5.1f|%-4d|%x|%#o"), T(F(3.14159f), I(7), I(255), I(8)), "  3.1|7   |ff|0o10"},
        {S("%s and %r"), T(S("a"), S("a")), "a and 'a'"},
        {S("%s"), I(5), "5"},
        {S("%s"), T(T(I(1), I(2))), "(1, 2)"},
        {S("100%%"), T(), "100%"},
        {S("%d %i %u"), T(I(-3), F(2.9f), F(-2.9f)), "-3 2 -2"},
        {S("%5d|%-5d|%05d|%+d|% d|%+d"), T6(I(42), I(42), I(-42), I(42), I(42), I(-1)), "   42|42   |-0042|+42| 42|-1"},
        {S("%-05d|"), I(3), "3    |"},
        {S("%.3d|%6.3d"), T(I(5), I(-5)), "005|  -005"},
        {S("%x %X %#x %#X %o %d"), T6(I(255), I(255), I(255), I(255), I(8), I(0)), "ff FF 0xff 0XFF 10 0"},
        {S("%d"), qn_obj_new_int_from_ll(12345678901LL), "12345678901"},
        {S("%e|%.2E|%g|%G"), T(F(1234.5f), F(1234.5f), F(0.5f), F(1e-10f)), "1.234500e+03|1.23E+03|0.5|1E-10"},
        {S("%f|%08.3f|%+.1f"), T(F(1.5f), F(-3.5f), F(2.0f)), "1.500000|-003.500|+2.0"},
        {S("%5s|%-5s|%.2s|%5.1s"), T(S("ab"), S("ab"), S("abc"), S("abc")), "   ab|ab   |ab|    a"},
        {S("%*d|%-*d|%.*f"), T6(I(4), I(1), I(3), I(2), I(1), F(2.3f)), "   1|2  |2.3"},
        {S("%*s|"), T(I(-3), S("a")), "a  |"},
        {S("%c%c%c"), T(I(65), S("b"), I(0xe9)), "Ab" E_ACUTE},
        {S("%c|%3c|%-3c|"), T(I(0xe9), I(0x20ac), S("x")), E_ACUTE "|" EURO "|x  |"}, // widths count bytes
        {S("%(a)s-%(b)d"), qn_obj_dict_store(dict_of(S("a"), I(1)), S("b"), I(2)), "1-2"},
        {S("%s"), dict_of(S("a"), I(1)), "{'a': 1}"},
        {S("%.2s"), S(E_ACUTE EURO), E_ACUTE},
        {S("%.3s"), S(E_ACUTE EURO), E_ACUTE},
        {S("%.1s|"), S(E_ACUTE), "|"},
        {B("%s|%s|%d"), T(B("raw"), S("txt"), I(7)), "b'raw|txt|7'"},
        {B("%c%c"), T(I(0x141), S("a")), "b'Aa'"},
        {B("%.1s"), B("\xc3\xa9"), "b'\\xc3'"},
        {S("%s"), B("a"), "b'a'"},
        // Errors.
        {S("%s"), T(I(1), I(2)), "TypeError: format string didn't convert all arguments"},
        {S("%s %s"), T(I(1)), "TypeError: format string needs more arguments"},
        {S("%*d"), T(I(1)), "TypeError: format string needs more arguments"},
        {S("%"), T(), "ValueError: incomplete format"},
        {S("abc%5"), I(1), "ValueError: incomplete format"},
        {S("%y"), I(1), "ValueError: unsupported format character 'y' (0x79) at index 1"},
        {S("ab%-" E_ACUTE), I(1), "ValueError: unsupported format character '?' (0xe9) at index 4"},
        {S("%(a)s"), I(1), "TypeError: format needs a dict"},
        {S("%(a"), dict_of(S("a"), I(1)), "ValueError: incomplete format key"},
        {S("%(b)s"), dict_of(S("a"), I(1)), "KeyError: b"},
        {S("%c"), S("ab"), "TypeError: %c needs int or char"},
        {S("%c"), S(E_ACUTE), "TypeError: %c needs int or char"}, // a str of byte length 1 only
        {S("%c"), F(1.0f), "TypeError: %c needs int or char"},
        {S("%c"), I(0x110000), "OverflowError: %c arg not in range(0x110000)"},
        {S("%c"), I(-1), "OverflowError: %c arg not in range(0x110000)"},
        {S("%d"), S("x"), "TypeError: can't convert str to int"},
        {S("%f"), S("x"), "TypeError: can't convert str to float"},
    };
    for (const auto &c : cases) {
        // The operation is wrapped in a lambda so that it runs inside outcome, where an exception
        // becomes text to compare instead of leaving the test.
        EXPECT_EQ(outcome([&] { return qn_binary_op(QN_BINARY_OP_MODULO, c.fmt, c.values); }), c.expected)
            << qn_test_print(c.fmt);
    }
}

TEST_F(StrFormatTest, ModuloResultHasTheTypeOfTheFormat) {
    EXPECT_TRUE(qn_obj_is_str(qn_binary_op(QN_BINARY_OP_MODULO, S("%d"), I(1))));
    EXPECT_TRUE(qn_obj_is_exact_type(qn_binary_op(QN_BINARY_OP_MODULO, B("%d"), I(1)), &qn_type_bytes));
    // This compares object handles, not text: the result has to be the interned qstr itself, and
    // the in-place operator has to give it too.
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_INPLACE_MODULO, S("%s"), S("split")), QN_OBJ_NEW_QSTR(QN_QSTR_split));
}

// ---- str.format -------------------------------------------------------------------------------

// fmt.format(a1, a2, a3) with the arguments that are given.
qn_obj_t format(qn_obj_t fmt, qn_obj_t a1 = X, qn_obj_t a2 = X, qn_obj_t a3 = X) {
    qn_obj_t args[4] = {fmt, a1, a2, a3};
    // The format occupies args[0] and is part of the count, so counting starts at 1: one argument
    // gives n = 2. The null passed below means no keyword map, and "{a}" then ends in a KeyError.
    size_t n = 1;
    while (n < 4 && args[n] != X) {
        ++n;
    }
    return qn_obj_str_format(n, args, nullptr);
}

TEST_F(StrFormatTest, FormatFields) {
    const struct {
        // Nested fields draw from the same automatic numbering, after the outer one: in
        // "{:{}.{}f}" the value is argument 0, the width 7 is argument 1 and the precision 2 is
        // argument 2, giving "   3.14".
        qn_obj_t fmt;
        // An X may only be followed by more X, because format stops counting at the first one.
        qn_obj_t a1, a2, a3;
        // The 20-digit index has to fail as out of range like "{1}" does, not wrap round to a
        // valid index. In the bytes row the text of b'a' brings its own single quotes, so the
        // outer repr uses double ones.
        const char *expected;
    } cases[] = {
        {S("{} {}"), I(1), I(2), X, "1 2"},
        {S("{0}{1}{0}"), S("a"), S("b"), X, "aba"},
        {S("{{}} {{{}}}"), I(7), X, X, "{} {7}"},
        {S("x}}y"), X, X, X, "x}y"},
        {S("{0!r}|{0!s}|{0!r:>5}"), S("a"), X, X, "'a'|a|  'a'"},
        {S("{:}|{}"), F(1.5f), T(I(1)), X, "1.5|(1,)"},
        {S("{:{}}"), S("x"), I(3), X, "x  "},
        {S("{:{}.{}f}"), F(3.14159f), I(7), I(2), "   3.14"},
        {S("{0:{1}}"), S("x"), I(3), X, "x  "},
        {B("{}-{}"), B("a"), I(1), X, "b\"b'a'-1\""},
        {S(E_ACUTE "{}" EURO), I(1), X, X, E_ACUTE "1" EURO},
        // Errors.
        {S("{}{0}"), I(1), X, X,
            "ValueError: can't switch from automatic field numbering to manual field specification"},
        {S("{0}{}"), I(1), X, X,
            "ValueError: can't switch from manual field specification to automatic field numbering"},
        {S("{} {}"), I(1), X, X, "IndexError: tuple index out of range"},
        {S("{1}"), I(1), X, X, "IndexError: tuple index out of range"},
        {S("{99999999999999999999}"), I(1), X, X, "IndexError: tuple index out of range"},
        {S("{a}"), X, X, X, "KeyError: a"},
        {S("{0.real}"), I(1), X, X, "NotImplementedError: attributes not supported"},
        {S("{0[0]}"), I(1), X, X, "NotImplementedError: attributes not supported"},
        {S("}"), X, X, X, "ValueError: unmatched '}' in format"},
        {S("a}b"), X, X, X, "ValueError: unmatched '}' in format"},
        {S("{"), X, X, X, "ValueError: unmatched '{' in format"},
        {S("{0"), I(1), X, X, "ValueError: unmatched '{' in format"},
        {S("{!"), I(1), X, X, "ValueError: unmatched '{' in format"},
        {S("{!r"), I(1), X, X, "ValueError: unmatched '{' in format"},
        {S("{:>5"), I(1), X, X, "ValueError: unmatched '{' in format"},
        {S("{!x}"), I(1), X, X, "ValueError: bad conversion specifier"},
        {S("{!rx}"), I(1), X, X, "ValueError: expected ':' after format specifier"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(outcome([&] { return format(c.fmt, c.a1, c.a2, c.a3); }), c.expected) << qn_test_print(c.fmt);
    }
}

TEST_F(StrFormatTest, FormatSpecs) {
    const struct {
        // Only the part after the colon; the loop wraps it, so ">5" becomes "{:>5}" and the empty
        // spec "{:}".
        const char *spec;
        // Without an alignment text goes left and numbers go right, and True is formatted as the
        // integer 1. Centring puts the odd fill character on the right: "-^7.2" cuts "abc" to "ab"
        // and shares five dashes as two and three.
        qn_obj_t arg;
        // Zero padding goes between sign and digits, so -3 with "05d" is "-0003". It counts
        // separators: "1,234,567" is 9 characters, so "010," adds one zero. The _ groups hex
        // digits by four, decimal ones by three.
        const char *expected;
    } cases[] = {
        // Text.
        {">5", S("ab"), "   ab"},
        {"*^6", S("ab"), "**ab**"},
        {"^5", S("ab"), " ab  "},
        {"5", S("ab"), "ab   "},
        {"<5", S("ab"), "ab   "},
        {".1", S("abc"), "a"},
        {"5.2s", S("abc"), "ab   "},
        {"-^7.2", S("abc"), "--ab---"},
        {".1", S(E_ACUTE "x"), ""},
        {".2", S(E_ACUTE "x"), E_ACUTE},
        {"3", B("a"), "a  "},
        {"3", B("\xff"), "UnicodeError"},
        {"=5", S("a"), "ValueError: '=' alignment not allowed in string format specifier"},
        {"+s", S("a"), "ValueError: sign not allowed in string format specifier"},
        {"d", S("a"), "ValueError: unknown format code 'd' for object of type 'str'"},
        {"5", qn_const_none, "TypeError: can't convert 'NoneType' object to str implicitly"},
        // Integers.
        {"05d", I(-3), "-0003"},
        {"05", I(42), "00042"},
        {",", I(1234567), "1,234,567"},
        {"_", I(1234567), "1_234_567"},
        {"_x", I(0x12345678), "1234_5678"},
        {"010,", I(1234567), "01,234,567"},
        {"x", I(255), "ff"},
        {"#X", I(255), "0XFF"},
        {"#o", I(8), "0o10"},
        {"#b", I(5), "0b101"},
        {"b", I(-5), "-101"},
        {"+d", I(5), "+5"},
        {" d", I(5), " 5"},
        {"-d", I(5), "5"},
        {"=+6", I(5), "+    5"},
        {"*<4", I(5), "5***"},
        {"^5", I(5), "  5  "},
        {"n", I(12), "12"},
        {"c", I(65), "A"},
        {"3c", I(0xe9), " " E_ACUTE},
        {"+c", I(65), "ValueError: sign not allowed with integer format specifier 'c'"},
        {"c", I(0x110000), "OverflowError: %c arg not in range(0x110000)"},
        {"d", qn_const_true, "1"},
        {"5", qn_const_true, "    1"},
        {"d", qn_obj_new_int_from_ll(-12345678901LL), "-12345678901"},
        {",", qn_obj_new_int_from_ll(12345678901LL), "12,345,678,901"},
        {"s", I(1), "ValueError: unknown format code 's' for object of type 'int'"},
        {".2f", I(3), "3.00"},
        {"%", I(1), "100.000000%"},
        // Floats.
        {".2%", F(0.5f), "50.00%"},
        {"x", F(1.0f), "ValueError: unknown format code 'x' for object of type 'float'"},
        {"", F(1.5f), "1.5"},
        {"g", F(1.5f), "1.5"},
        {"8.3f", F(3.14159f), "   3.142"},
        {"<8.3f", F(3.14159f), "3.142   "},
        {"08.2f", F(-3.5f), "-0003.50"},
        {"+.1e", F(1234.5f), "+1.2e+03"},
        {".3E", F(1234.56f), "1.235E+03"},
        {"G", F(1e-10f), "1E-10"},
        {"n", F(0.25f), "0.25"},
        {"*=+8.1f", F(2.5f), "+****2.5"},
        // Grammar.
        {"5x5", I(1), "ValueError: invalid format specifier"},
        {"q", I(1), "ValueError: invalid format specifier"},
    };
    for (const auto &c : cases) {
        std::string fmt = std::string("{:") + c.spec + "}";
        qn_obj_t fmt_obj = S(fmt.c_str());
        EXPECT_EQ(outcome([&] { return format(fmt_obj, c.arg); }), c.expected) << fmt;
    }
}

TEST_F(StrFormatTest, FormatTakesKeywordArguments) {
    // fmt.format(9, start=1, end='x')
    auto format_kw = [](const char *fmt) {
        // Two slots for what qn_load_method stores, one positional argument and two name/value
        // pairs: 2 + 1 + 2 * 2 = 7. The positional argument must come before the pairs.
        qn_obj_t args[7];
        qn_load_method(S(fmt), QN_QSTR_format, args);
        args[2] = I(9);
        args[3] = QN_OBJ_NEW_QSTR(QN_QSTR_start);
        args[4] = I(1);
        args[5] = QN_OBJ_NEW_QSTR(QN_QSTR_end);
        args[6] = S("x");
        // The counts are 1 positional argument and 2 keyword pairs, not 4 keyword slots.
        return outcome([&] { return qn_call_method_n_kw(1, 2, args); });
    };
    // The conversion is applied before the spec: the repr 'x' is 3 characters wide, and ">4" puts
    // one space before it.
    EXPECT_EQ(format_kw("{start}{end!r:>4}|{0}"), "1 'x'|9");
    EXPECT_EQ(format_kw("{start:03}"), "001");
    EXPECT_EQ(format_kw("{a}"), "KeyError: a");
    EXPECT_EQ(format_kw("{start.x}"), "NotImplementedError: attributes not supported");
    // A named field neither uses up nor disturbs automatic numbering, so "{}" still takes argument
    // 0, the 9.
    EXPECT_EQ(format_kw("{}{start}"), "91");
}

TEST_F(StrFormatTest, FormatOfBinReturnsDigits) {
    // The count passed below is 2, the format plus one argument. The # adds the 0b prefix, and 10
    // = 8 + 2 gives the digits 1010.
    qn_obj_t args[2] = {S("{:#b}"), I(10)};
    EXPECT_EQ(qn_test_print(qn_obj_str_format(2, args, nullptr), PRINT_STR), "0b1010");
}

} // namespace
