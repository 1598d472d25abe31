// str and bytes: construction, methods, indexing by character, iteration, operators and printing.
#include <cstring>
#include <string>

#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objslice.h"
#include "py/objtuple.h"
#include "tests/unit/qn_test.h"

namespace {

// Tests str and bytes mainly through tables, in which a row holds an operation, its operands and
// the expected text. outcome() turns either the result or the exception into text, so values and
// errors share one column, and check_methods() runs such a table for method calls. Other tests
// compare object handles, or data pointers through record(), to see whether storage is shared. A
// mutable bytes-like type with its own buffer then checks that results do not depend on storage
// that can change, even in the middle of a call.
class StrTest : public QnTest {};

qn_obj_t S(const char *text) {
    return qn_obj_new_str(text, strlen(text));
}

// Takes an explicit length so that data may hold zero bytes; the overload below stops at the first
// one.
qn_obj_t B(const char *data, size_t len) {
    return qn_obj_new_bytes((const uint8_t *)data, len);
}

qn_obj_t B(const char *data) {
    return B(data, strlen(data));
}

qn_obj_t I(qn_int_t v) {
    return QN_OBJ_NEW_SMALL_INT(v);
}

// N passes None as a real argument, while X leaves the argument out; call() tells them apart.
const qn_obj_t N = qn_const_none;
const qn_obj_t X = QN_OBJ_NULL; // an argument not given

qn_obj_t T(qn_obj_t a, qn_obj_t b) {
    qn_obj_t items[2] = {a, b};
    return qn_obj_new_tuple(2, items);
}

qn_obj_t L(qn_obj_t a, qn_obj_t b) {
    qn_obj_t items[2] = {a, b};
    return qn_obj_new_list(2, items);
}

// "Type: message", or just "Type" for an exception without a message.
std::string exception_text(qn_obj_t exc) {
    // An exception without a message prints as empty text, so its row expects the bare type name,
    // as in UnicodeError.
    std::string message = qn_test_print(exc, PRINT_STR);
    return qstr_str(qn_obj_get_type(exc)->name) + (message.empty() ? "" : ": " + message);
}

// The repr of what fn returns, or the text of what it raises.
template <typename F>
std::string outcome(F fn) {
    qn_obj_t result = QN_OBJ_NULL;
    qn_obj_t exc = qn_test_catch([&] { result = fn(); });
    return exc != QN_OBJ_NULL ? exception_text(exc) : qn_test_print(result);
}

// self.name(args...) with up to three positional arguments (those not given are X).
qn_obj_t call(qn_obj_t self, const char *name, qn_obj_t a1 = QN_OBJ_NULL, qn_obj_t a2 = QN_OBJ_NULL,
    qn_obj_t a3 = QN_OBJ_NULL) {
    // Two slots for the loaded method and its receiver, then up to three arguments. Arguments
    // equal to X are skipped and the rest move up, so a gap has to be filled with N: find(c, X, 2)
    // would pass 2 as the start, while find(c, N, 2) passes it as the end.
    qn_obj_t dest[5];
    qn_load_method(self, qstr_from_str(name), dest);
    size_t n = 0;
    for (qn_obj_t a : {a1, a2, a3}) {
        if (a != QN_OBJ_NULL) {
            dest[2 + n++] = a;
        }
    }
    return qn_call_method_n_kw(n, 0, dest);
}

qn_obj_t slice(qn_obj_t start, qn_obj_t stop, qn_obj_t step = qn_const_none) {
    return qn_obj_new_slice(start, stop, step);
}

qn_obj_t item(qn_obj_t base, qn_obj_t index) {
    return qn_obj_subscr(base, index, QN_OBJ_SENTINEL);
}

// Only valid for a string held as a heap object, because an interned string is a qstr handle and
// not a pointer to such a record. The tests therefore use text that is not interned when they look
// at data or hash.
const qn_obj_str_t *record(qn_obj_t o) {
    return (const qn_obj_str_t *)QN_OBJ_TO_PTR(o);
}

// "\xc3\xa9" is U+00E9, "\xe2\x82\xac" is U+20AC.
#define E_ACUTE "\xc3\xa9"
// Kept as a literal of its own, to be joined with its neighbours by the compiler. A hex escape
// takes in as many hex digits as follow, so a letter b written straight after \xa9 would change
// the escape instead of adding a character.
#define EURO "\xe2\x82\xac"

struct method_case_t {
    qn_obj_t self;
    const char *name;
    qn_obj_t a1, a2, a3;
    const char *expected;
};

void check_methods(const method_case_t *cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const method_case_t &c = cases[i];
        EXPECT_EQ(outcome([&] { return call(c.self, c.name, c.a1, c.a2, c.a3); }), c.expected)
            << qn_test_print(c.self) << "." << c.name << " (case " << i << ")";
    }
}

// ---- Construction -----------------------------------------------------------------------------

TEST_F(StrTest, NewTextIsInternedWhenTheTextIs) {
    // split is already interned as a method name, so new text with that spelling gives the qstr
    // itself and no heap string. The empty text likewise maps to its own qstr.
    EXPECT_TRUE(qn_obj_is_qstr(S("split")));
    EXPECT_EQ(S(""), QN_OBJ_NEW_QSTR(QN_QSTR_));
    qn_obj_t heap = S("no such interned text");
    EXPECT_FALSE(qn_obj_is_qstr(heap));
    // The heap string must report the hash that the interning function computes over its 21 bytes,
    // or equal text could lead to different dict slots.
    EXPECT_EQ(qn_obj_str_get_hash(heap), qstr_compute_hash((const uint8_t *)"no such interned text", 21));
    EXPECT_EQ(B(""), qn_const_empty_bytes);
}

TEST_F(StrTest, InvalidUtf8IsRefused) {
    // In order: a byte that UTF-8 never uses, a lead byte with nothing after it, a continuation
    // byte with no lead, and the first two bytes of a three-byte character.
    for (const char *bad : {"\xff", "a\xc3", "\x80", "\xe2\x82"}) {
        EXPECT_EQ(outcome([&] { return S(bad); }), "UnicodeError") << bad;
        EXPECT_EQ(outcome([&] { return qn_call_function_2(QN_OBJ_FROM_PTR(&qn_type_str), B(bad), S("utf-8")); }),
            "UnicodeError");
    }
}

TEST_F(StrTest, ConstructorsFollowTheArgumentKind) {
    // str() of bytes without an encoding gives the printed form, so ab becomes the five characters
    // b'ab', and its own repr switches to double quotes because the text holds single ones.
    // bytes() reads an integer as a count of zero bytes, but integers inside a sequence as values,
    // which must lie between 0 and 255.
    qn_obj_t str_type = QN_OBJ_FROM_PTR(&qn_type_str);
    qn_obj_t bytes_type = QN_OBJ_FROM_PTR(&qn_type_bytes);
    qn_obj_t ab = B("ab");
    EXPECT_EQ(outcome([&] { return qn_call_function_n_kw(str_type, 0, 0, nullptr); }), "''");
    EXPECT_EQ(outcome([&] { return qn_call_function_1(str_type, I(-12)); }), "'-12'");
    EXPECT_EQ(outcome([&] { return qn_call_function_1(str_type, ab); }), "\"b'ab'\"");
    EXPECT_EQ(outcome([&] { return qn_call_function_n_kw(bytes_type, 0, 0, nullptr); }), "b''");
    EXPECT_EQ(qn_call_function_1(bytes_type, ab), ab);
    EXPECT_EQ(outcome([&] { return qn_call_function_1(bytes_type, I(3)); }), "b'\\x00\\x00\\x00'");
    EXPECT_EQ(outcome([&] { return qn_call_function_1(bytes_type, L(I(1), I(255))); }), "b'\\x01\\xff'");
    EXPECT_EQ(outcome([&] { return qn_call_function_1(bytes_type, T(I(97), I(98))); }), "b'ab'");
    EXPECT_EQ(outcome([&] { return qn_call_function_1(bytes_type, L(I(1), I(256))); }),
        "ValueError: bytes value out of range");
    EXPECT_EQ(outcome([&] { return qn_call_function_1(bytes_type, I(-1)); }), "ValueError");
    EXPECT_EQ(outcome([&] { return qn_call_function_1(bytes_type, S("a")); }),
        "TypeError: string argument without an encoding");
    EXPECT_EQ(outcome([&] { return qn_call_function_2(bytes_type, I(1), I(2)); }),
        "TypeError: wrong number of arguments");
    // One positional argument followed by one name and value pair, which is why three slots go
    // with counts of 1 and 1.
    qn_obj_t kw_args[3] = {S("a"), QN_OBJ_NEW_QSTR(QN_QSTR_encode), S("utf-8")};
    EXPECT_EQ(outcome([&] { return qn_call_function_n_kw(bytes_type, 1, 1, kw_args); }),
        "NotImplementedError: keyword argument(s) not implemented - use normal args instead");
    EXPECT_EQ(outcome([&] { return qn_call_function_n_kw(str_type, 1, 1, kw_args); }),
        "NotImplementedError: keyword argument(s) not implemented - use normal args instead");
}

TEST_F(StrTest, ConversionsBetweenStrAndBytesShareTheData) {
    qn_obj_t text = S("caf" E_ACUTE " au lait");
    qn_obj_t data = call(text, "encode");
    ASSERT_TRUE(qn_obj_is_exact_type(data, &qn_type_bytes));
    // Both types are immutable, so encode can point at the same bytes instead of copying them;
    // comparing the pointers is what shows it. The hash must agree too, as the bytes are the same.
    EXPECT_EQ(record(data)->data, record(text)->data);
    EXPECT_EQ(qn_obj_str_get_hash(data), qn_obj_str_get_hash(text));
    EXPECT_EQ(qn_test_print(call(S(E_ACUTE), "encode")), "b'\\xc3\\xa9'");

    qn_obj_t back = call(data, "decode", S("utf-8"), S("strict"));
    ASSERT_TRUE(qn_obj_is_exact_type(back, &qn_type_str));
    EXPECT_EQ(record(back)->data, record(text)->data);
    EXPECT_TRUE(qn_obj_equal(back, text));

    qn_obj_t abc = B("abc not interned");
    EXPECT_EQ(record(qn_call_function_2(QN_OBJ_FROM_PTR(&qn_type_str), abc, S("utf-8")))->data, record(abc)->data);
    // Text that is interned comes back as the interned string.
    EXPECT_EQ(call(B("split"), "decode"), QN_OBJ_NEW_QSTR(QN_QSTR_split));
    EXPECT_EQ(call(S(""), "encode"), qn_const_empty_bytes);
}

// ---- Methods ----------------------------------------------------------------------------------

TEST_F(StrTest, SearchMethods) {
    // Four characters in six bytes, so a position given in bytes would differ from the expected
    // one: b is character 2 but byte 3.
    qn_obj_t ea = S("a" E_ACUTE "b" E_ACUTE);
    // Negative bounds count from the end: find(c, -3, -1) on abcabc looks at positions 3 and 4 and
    // misses the c at 5. An empty needle is found at the start or, for rfind, at the end, and is
    // counted once more than the characters, giving 4 for abc. With start 2 and end 1, find gives
    // -1 for it while endswith still gives True. Counting does not overlap, so aa occurs twice in
    // aaaa.
    const method_case_t cases[] = {
        {S("abcabc"), "find", S("c"), X, X, "2"},
        {S("abcabc"), "rfind", S("c"), X, X, "5"},
        {S("abcabc"), "find", S("c"), I(3), X, "5"},
        {S("abcabc"), "find", S("c"), N, I(2), "-1"},
        {S("abcabc"), "find", S("c"), I(-3), I(-1), "-1"},
        {S("abcabc"), "rfind", S("b"), I(0), I(-2), "1"},
        {S("abcabc"), "find", S("x"), X, X, "-1"},
        {S("abc"), "find", S(""), X, X, "0"},
        {S("abc"), "rfind", S(""), X, X, "3"},
        {S("abc"), "find", S(""), I(2), I(1), "-1"},
        {S("abc"), "find", S("abcd"), X, X, "-1"},
        // Positions and bounds count characters.
        {ea, "find", S("b"), X, X, "2"},
        {ea, "rfind", S(E_ACUTE), X, X, "3"},
        {ea, "find", S(E_ACUTE), I(2), X, "3"},
        {ea, "index", S(E_ACUTE), X, X, "1"},
        {ea, "rindex", S("a"), X, X, "0"},
        {B("a\xc3\xa9" "b"), "find", B("b"), X, X, "3"},
        {S("abc"), "index", S("x"), X, X, "ValueError: substring not found"},
        {S("abc"), "rindex", S("c"), I(0), I(2), "ValueError: substring not found"},
        {S("abc"), "find", B("a"), X, X, "TypeError: can't convert 'bytes' object to str implicitly"},
        {B("abc"), "find", S("a"), X, X, "TypeError: can't convert 'str' object to bytes implicitly"},
        {S("abc"), "find", I(1), X, X, "TypeError: can't convert 'int' object to str implicitly"},
        {S("abc"), "find", S("a"), S("x"), X, "TypeError: string indices must be integers, not str"},
        {B("abc"), "find", B("a"), S("x"), X, "TypeError: bytes indices must be integers, not str"},
        {S("aaaa"), "count", S("aa"), X, X, "2"},
        {S("abc"), "count", S(""), X, X, "4"},
        {S("abc"), "count", S(""), I(1), X, "3"},
        {S("abc"), "count", S(""), I(2), I(1), "0"},
        {B("\xc3\xa9"), "count", B(""), X, X, "3"},
        {ea, "count", S(""), X, X, "5"},
        {ea, "count", S(E_ACUTE), I(2), X, "1"},
        {S("abc"), "startswith", T(S("x"), S("ab")), X, X, "True"},
        {S("abc"), "startswith", S("b"), I(1), X, "True"},
        {S("abc"), "startswith", S("a"), I(1), X, "False"},
        {S("abc"), "endswith", S("b"), I(0), I(2), "True"},
        {S("abc"), "endswith", T(S("x"), S("y")), X, X, "False"},
        {S("abc"), "endswith", S(""), I(2), I(1), "True"},
        {S("abc"), "startswith", S("abcd"), X, X, "False"},
        {ea, "endswith", S(E_ACUTE), N, I(2), "True"},
        {B("abc"), "startswith", B("ab"), X, X, "True"},
        {S("abc"), "startswith", I(1), X, X, "TypeError: can't convert 'int' object to str implicitly"},
    };
    check_methods(cases, QN_ARRAY_SIZE(cases));
}

TEST_F(StrTest, SplitAndJoin) {
    // Splitting on whitespace yields no empty parts; a limit of 0 drops the leading space but
    // keeps the tail, as in 'a b  '. An explicit separator keeps empty parts, so an empty string
    // gives one empty part instead of none. rsplit counts its limit from the right: a,b,c with 1
    // gives 'a,b' and 'c'. In splitlines a \r\n pair is one line end. When the separator is
    // missing, partition puts the whole text first and rpartition puts it last.
    const method_case_t cases[] = {
        {S("a b  c "), "split", X, X, X, "['a', 'b', 'c']"},
        {S(" a b c"), "split", N, I(1), X, "['a', 'b c']"},
        {S("  a b  "), "split", N, I(0), X, "['a b  ']"},
        {S(" \t\n"), "split", X, X, X, "[]"},
        {S(""), "split", X, X, X, "[]"},
        {S("a,b,"), "split", S(","), X, X, "['a', 'b', '']"},
        {S("a,,b,"), "split", S(","), X, X, "['a', '', 'b', '']"},
        {S("a,b,c"), "split", S(","), I(1), X, "['a', 'b,c']"},
        {S("a--b--c"), "split", S("--"), X, X, "['a', 'b', 'c']"},
        {S(""), "split", S(","), X, X, "['']"},
        {S("abc"), "split", S(""), X, X, "ValueError: empty separator"},
        {S("abc"), "split", B(","), X, X, "TypeError: can't convert 'bytes' object to str implicitly"},
        {B("a b"), "split", X, X, X, "[b'a', b'b']"},
        {S("a,b,c"), "rsplit", S(","), I(1), X, "['a,b', 'c']"},
        {S("a,b,c"), "rsplit", S(","), I(5), X, "['a', 'b', 'c']"},
        {S("a,b,c"), "rsplit", S(","), I(1000000000), X, "['a', 'b', 'c']"},
        {S(",a"), "rsplit", S(","), I(1), X, "['', 'a']"},
        {S("a,b,c"), "rsplit", S(","), I(-1), X, "['a', 'b', 'c']"},
        {S("a b"), "rsplit", X, X, X, "['a', 'b']"},
        {S("a b"), "rsplit", N, I(1), X, "NotImplementedError: rsplit(None,n)"},
        {S("abc"), "rsplit", S(""), I(1), X, "ValueError: empty separator"},
        {S("a\r\nb\rc\n"), "splitlines", X, X, X, "['a', 'b', 'c']"},
        {S("a\r\nb\rc\n"), "splitlines", qn_const_true, X, X, "['a\\r\\n', 'b\\r', 'c\\n']"},
        {S("a\n\nb"), "splitlines", X, X, X, "['a', '', 'b']"},
        {S(""), "splitlines", X, X, X, "[]"},
        {S("-"), "join", L(S("a"), S("b")), X, X, "'a-b'"},
        {S(", "), "join", T(S("x"), S(E_ACUTE)), X, X, "'x, " E_ACUTE "'"},
        {S("-"), "join", S("abc"), X, X, "'a-b-c'"},
        {S("-"), "join", qn_const_empty_tuple, X, X, "''"},
        {B("-"), "join", L(B("a"), B("b")), X, X, "b'a-b'"},
        {S("-"), "join", L(B("a"), S("b")), X, X,
            "TypeError: join expects a list of str/bytes objects consistent with self object"},
        {B("-"), "join", L(B("a"), S("b")), X, X,
            "TypeError: join expects a list of str/bytes objects consistent with self object"},
        {S("ab"), "partition", S("x"), X, X, "('ab', '', '')"},
        {S("ab"), "rpartition", S("x"), X, X, "('', '', 'ab')"},
        {S("a.b.c"), "partition", S("."), X, X, "('a', '.', 'b.c')"},
        {S("a.b.c"), "rpartition", S("."), X, X, "('a.b', '.', 'c')"},
        {B("a.b"), "partition", B("."), X, X, "(b'a', b'.', b'b')"},
        {S("ab"), "partition", S(""), X, X, "ValueError: empty separator"},
        {S("ab"), "rpartition", S(""), X, X, "ValueError: empty separator"},
    };
    check_methods(cases, QN_ARRAY_SIZE(cases));
}

TEST_F(StrTest, SplitlinesTakesKeependsByKeyword) {
    qn_obj_t dest[4];
    qn_load_method(S("a\nb"), QN_QSTR_splitlines, dest);
    // The keyword pair goes where positional arguments would start, and the call then gets 0
    // positional and 1 keyword argument.
    dest[2] = QN_OBJ_NEW_QSTR(QN_QSTR_keepends);
    dest[3] = qn_const_true;
    EXPECT_EQ(outcome([&] { return qn_call_method_n_kw(0, 1, dest); }), "['a\\n', 'b']");
}

TEST_F(StrTest, TrimPadReplace) {
    qn_obj_t ea = S("a" E_ACUTE);
    // strip takes a group of characters, so ab removes both letters from the ends of abcba and
    // leaves c. center puts the smaller share of odd padding on the left: width 4 for a leaves 3
    // spaces, 1 before and 2 after. An empty search text matches before each character and at the
    // end, which turns ab into -a-b-; a limit of 2 leaves out the last dash. A negative limit
    // means no limit. U+00E9 keeps its case in both directions.
    const method_case_t cases[] = {
        {S("xxhixx"), "strip", S("x"), X, X, "'hi'"},
        {S("xxhixx"), "lstrip", S("x"), X, X, "'hixx'"},
        {S("xxhixx"), "rstrip", S("x"), X, X, "'xxhi'"},
        {S(" \t\n\r\v\fhi \n"), "strip", X, X, X, "'hi'"},
        {S("  "), "strip", X, X, X, "''"},
        {S("abcba"), "strip", S("ab"), X, X, "'c'"},
        {S("abc"), "strip", N, X, X, "TypeError: can't convert 'NoneType' object to str implicitly"},
        {B(" ab "), "strip", X, X, X, "b'ab'"},
        // Characters are compared whole: U+00E8 shares its first byte with U+00E9.
        {S(E_ACUTE "x" E_ACUTE), "strip", S("\xc3\xa8"), X, X, "'" E_ACUTE "x" E_ACUTE "'"},
        {S(E_ACUTE "x" E_ACUTE), "strip", S(E_ACUTE), X, X, "'x'"},
        {S(EURO "x" E_ACUTE), "strip", S(E_ACUTE EURO), X, X, "'x'"},
        {S(EURO "x"), "rstrip", S(EURO), X, X, "'" EURO "x'"},
        {S("a"), "center", I(4), X, X, "' a  '"},
        {S("ab"), "center", I(5), X, X, "' ab  '"},
        {S("abc"), "center", I(2), X, X, "'abc'"},
        {B("a"), "center", I(3), X, X, "b' a '"},
        {S("aaa"), "replace", S("a"), S("b"), I(2), "'bba'"},
        {S("aaa"), "replace", S("a"), S("b"), I(0), "'aaa'"},
        {S("aaa"), "replace", S("a"), S("b"), I(-1), "'bbb'"},
        {S("abab"), "replace", S("ab"), S(""), X, "''"},
        {S("abab"), "replace", S("b"), S("xyz"), X, "'axyzaxyz'"},
        {S("ab"), "replace", S(""), S("-"), X, "'-a-b-'"},
        {S("ab"), "replace", S(""), S("-"), I(2), "'-a-b'"},
        {ea, "replace", S(""), S("-"), X, "'-a-" E_ACUTE "-'"},
        {B("\xc3\xa9"), "replace", B(""), B("-"), X, "b'-\\xc3-\\xa9-'"},
        {S("a"), "replace", S("abc"), S("x"), X, "'a'"},
        {S("abc"), "replace", B("a"), S("x"), X, "TypeError: can't convert 'bytes' object to str implicitly"},
        {S("AbC" E_ACUTE "1"), "lower", X, X, X, "'abc" E_ACUTE "1'"},
        {S("AbC" E_ACUTE "1"), "upper", X, X, X, "'ABC" E_ACUTE "1'"},
        {S("ab1 Cd"), "lower", X, X, X, "'ab1 cd'"},
        {S("AB" E_ACUTE "c"), "upper", X, X, X, "'AB" E_ACUTE "C'"},
        {B("aB"), "upper", X, X, X, "b'AB'"},
    };
    check_methods(cases, QN_ARRAY_SIZE(cases));
}

TEST_F(StrTest, UnchangedResultsAreTheReceiver) {
    // Comparing handles tests identity, not equal text: when nothing changes, the method must
    // return its receiver and not an equal copy. The text must not be interned, because equal
    // interned text would give the same handle anyway.
    qn_obj_t hi = S("hi there, not interned");
    EXPECT_EQ(call(hi, "strip"), hi);
    EXPECT_EQ(call(hi, "replace", S("x"), S("y")), hi);
    EXPECT_EQ(call(hi, "replace", S("h"), S("y"), I(0)), hi);
    EXPECT_EQ(call(hi, "center", I(3)), hi);
    EXPECT_EQ(item(hi, slice(N, N)), hi);
    qn_obj_t tuple = call(hi, "partition", S("x"));
    EXPECT_EQ(((qn_obj_tuple_t *)QN_OBJ_TO_PTR(tuple))->items[0], hi);
    qn_obj_t sep = S(", not interned");
    // On a match, the middle part must be the separator object that was passed in.
    tuple = call(S("a, not interned b"), "partition", sep);
    EXPECT_EQ(((qn_obj_tuple_t *)QN_OBJ_TO_PTR(tuple))->items[1], sep);
    qn_obj_t one[1] = {hi};
    EXPECT_EQ(call(S("-"), "join", qn_obj_new_list(1, one)), hi);
    EXPECT_EQ(call(hi, "lower"), hi);
    qn_obj_t upper = S("HI THERE, 123 " EURO);
    EXPECT_EQ(call(upper, "upper"), upper);
    qn_obj_t data = B("HI 1");
    EXPECT_EQ(call(data, "upper"), data);
}

TEST_F(StrTest, Classification) {
    // An empty text fails all five tests. isupper and islower ignore characters that are not
    // letters but need at least one letter, so A1! is upper and 123 is neither. U+00E9 does not
    // count as a letter: after A it makes isalpha false yet leaves isupper true.
    struct {
        const char *text;
        const char *expected; // isspace, isalpha, isdigit, isupper, islower
    } cases[] = {
        {"", "FFFFF"},
        {" \t\n", "TFFFF"},
        {"abc", "FTFFT"},
        {"ABC", "FTFTF"},
        {"aBc", "FTFFF"},
        {"123", "FFTFF"},
        {"A1!", "FFFTF"},
        {"a b", "FFFFT"},
        {E_ACUTE, "FFFFF"},
        {"A" E_ACUTE, "FFFTF"},
    };
    // The order must match the letters in expected, since both are read with the same index.
    const char *names[] = {"isspace", "isalpha", "isdigit", "isupper", "islower"};
    for (const auto &c : cases) {
        for (int i = 0; i < 5; ++i) {
            qn_obj_t expected = c.expected[i] == 'T' ? qn_const_true : qn_const_false;
            EXPECT_EQ(call(S(c.text), names[i]), expected) << c.text << "." << names[i];
        }
    }
    EXPECT_EQ(call(B("12"), "isdigit"), qn_const_true);
}

TEST_F(StrTest, HexConversions) {
    qn_obj_t fromhex[2];
    // Loads the method once; slot 0 is the callable and slot 1 what it is bound to, which the
    // lambda passes back as the first argument.
    qn_load_method(qn_const_empty_bytes, QN_QSTR_fromhex, fromhex);
    auto from_hex = [&](const char *text) { return qn_call_function_2(fromhex[0], fromhex[1], S(text)); };
    const struct {
        // The rows are evaluated while the table is built, so it holds finished text. hex uses
        // only the first character of the separator, the - of -+, and takes that character whole
        // even when it is two bytes long. fromhex allows space between pairs but not inside one,
        // and rejects an odd count of digits.
        std::string result;
        const char *expected;
    } cases[] = {
        {outcome([&] { return call(B("ab"), "hex"); }), "'6162'"},
        {outcome([&] { return call(B("ab\xff"), "hex", S(":")); }), "'61:62:ff'"},
        {outcome([&] { return call(B("ab"), "hex", S("-+")); }), "'61-62'"},
        {outcome([&] { return call(B("ab"), "hex", S("")); }), "'6162'"},
        {outcome([&] { return call(B("ab"), "hex", S(E_ACUTE)); }), "'61" E_ACUTE "62'"},
        {outcome([&] { return call(B("ab"), "hex", B("\xff")); }), "UnicodeError"},
        {outcome([&] { return call(B("a"), "hex", S(":")); }), "'61'"},
        {outcome([&] { return call(qn_const_empty_bytes, "hex"); }), "''"},
        {outcome([&] { return from_hex("61 62"); }), "b'ab'"},
        {outcome([&] { return from_hex(" 6A6b\n"); }), "b'jk'"},
        {outcome([&] { return from_hex(""); }), "b''"},
        {outcome([&] { return from_hex("6 1"); }), "ValueError: non-hex digit"},
        {outcome([&] { return from_hex("616"); }), "ValueError: non-hex digit"},
        {outcome([&] { return from_hex("6g"); }), "ValueError: non-hex digit"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.result, c.expected);
    }
    EXPECT_EQ(call(qn_const_empty_bytes, "hex"), QN_OBJ_NEW_QSTR(QN_QSTR_));
}

TEST_F(StrTest, MethodArities) {
    // None counts as a given argument and is refused by type, unlike one left out. The counts in
    // the arity messages include the receiver, so strip with two arguments reports 3.
    const method_case_t cases[] = {
        {S("a"), "find", N, X, X, "TypeError: can't convert 'NoneType' object to str implicitly"},
        {S("a"), "join", N, X, X, "TypeError: 'NoneType' object isn't iterable"},
        {S("a"), "center", S("x"), X, X, "TypeError: can't convert str to int"},
        {S("a"), "strip", S("a"), S("b"), X, "TypeError: function expected at most 2 arguments, got 3"},
        {S("a"), "replace", S("a"), N, X, "TypeError: can't convert 'NoneType' object to str implicitly"},
    };
    check_methods(cases, QN_ARRAY_SIZE(cases));
    EXPECT_EQ(outcome([&] { return call(S("a"), "lower", S("x")); }),
        "TypeError: function takes 1 positional arguments but 2 were given");
    EXPECT_EQ(outcome([&] { return call(S("a"), "replace", S("a")); }),
        "TypeError: function missing 1 required positional arguments");
}

// ---- A mutable bytes-like type --------------------------------------------------------------

// Stands in for bytearray: constructed from a length, with a writable buffer of the bytearray
// element code and the bytes methods.
struct mutable_bytes_t {
    qn_obj_base_t base;
    size_t len;
    uint8_t *data;
};

// Takes a length, not contents: the buffer starts zeroed and is filled after the object exists.
// The two checks make sure that the string code creates its results with a single positional
// argument.
qn_obj_t mutable_bytes_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    EXPECT_EQ(n_args, 1u);
    EXPECT_EQ(n_kw, 0u);
    mutable_bytes_t *o = qn_obj_malloc(mutable_bytes_t, type);
    o->len = QN_OBJ_SMALL_INT_VALUE(args[0]);
    // The extra byte leaves a zero after the data and gives an empty object a block of its own.
    o->data = m_new0(uint8_t, o->len + 1);
    return QN_OBJ_FROM_PTR(o);
}

qn_int_t mutable_bytes_get_buffer(qn_obj_t self_in, qn_buffer_info_t *bufinfo, qn_uint_t flags) {
    (void)flags;
    mutable_bytes_t *self = (mutable_bytes_t *)QN_OBJ_TO_PTR(self_in);
    // Hands out the live storage, not a copy, so whoever keeps this pointer sees later writes and
    // must fetch it again once the object has changed its buffer.
    bufinfo->buf = self->data;
    bufinfo->len = self->len;
    bufinfo->typecode = QN_BYTEARRAY_TYPECODE;
    return 0;
}

void mutable_bytes_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    (void)kind;
    mutable_bytes_t *self = (mutable_bytes_t *)QN_OBJ_TO_PTR(self_in);
    // The prefix tells this type apart from bytes in expected text; the quoting that follows uses
    // the bytes style, with \x escapes.
    qn_print_str(print, "mb");
    qn_str_print_quoted(print, self->data, self->len, true);
}

const qn_rom_map_elem_t mutable_bytes_locals_table[] = {QN_BYTES_METHODS};
QN_DEFINE_CONST_DICT(mutable_bytes_locals, mutable_bytes_locals_table);
// The type carries the name bytearray, which is what the TypeError text in the tests below shows.
QN_DEFINE_CONST_OBJ_TYPE(mutable_bytes_type, QN_QSTR_bytearray, QN_TYPE_FLAG_NONE, make_new, mutable_bytes_make_new,
    print, mutable_bytes_print, buffer, mutable_bytes_get_buffer, locals_dict, &mutable_bytes_locals);

qn_obj_t MB(const char *data) {
    return qn_obj_new_str_of_type(&mutable_bytes_type, (const uint8_t *)data, strlen(data));
}

TEST_F(StrTest, MutableBytesLikeReceiversAndArguments) {
    // The receiver decides the result type: joining an mb item with a bytes separator gives bytes,
    // and the reverse gives mb. The format row prints in double quotes because its text, 1b'x',
    // holds single ones.
    const method_case_t cases[] = {
        {MB("a b"), "split", X, X, X, "[mb'a', mb'b']"},
        {MB("ab"), "strip", X, X, X, "mb'ab'"},
        {MB("a.b"), "partition", B("."), X, X, "(mb'a', mb'.', mb'b')"},
        {MB("ab"), "upper", X, X, X, "mb'AB'"},
        {MB("ab"), "find", MB("b"), X, X, "1"},
        {B("ab"), "find", MB("b"), X, X, "1"},
        {B("ab"), "startswith", MB("a"), X, X, "True"},
        {S("ab"), "find", MB("b"), X, X, "TypeError: can't convert 'bytearray' object to str implicitly"},
        {B("-"), "join", L(MB("a"), B("b")), X, X, "b'a-b'"},
        {MB("-"), "join", L(B("a"), B("b")), X, X, "mb'a-b'"},
        {MB("ab"), "hex", S(":"), X, X, "'61:62'"},
        {MB("{}{}"), "format", I(1), B("x"), X, "mb\"1b'x'\""},
        {MB("\xff"), "decode", X, X, X, "UnicodeError"},
    };
    check_methods(cases, QN_ARRAY_SIZE(cases));
    EXPECT_EQ(outcome([&] { return qn_binary_op(QN_BINARY_OP_ADD, B("a"), MB("b")); }), "b'ab'");
    // Calls the string operator code directly, so the answer comes from its own handling of a
    // mutable right side and not from the general dispatch.
    EXPECT_EQ(qn_obj_str_binary_op(QN_BINARY_OP_EQUAL, B("ab"), MB("ab")), qn_const_true);
    EXPECT_EQ(qn_obj_str_binary_op(QN_BINARY_OP_LESS, B("ab"), MB("b")), qn_const_true);
    qn_obj_t fromhex[2];
    qn_load_method(MB(""), QN_QSTR_fromhex, fromhex);
    EXPECT_EQ(outcome([&] { return qn_call_function_2(fromhex[0], fromhex[1], S("6162")); }), "mb'ab'");
}

TEST_F(StrTest, ResultsNeverShareMutableStorage) {
    qn_obj_t mb = MB("caf\xc3\xa9 text");
    mutable_bytes_t *storage = (mutable_bytes_t *)QN_OBJ_TO_PTR(mb);
    qn_obj_t decoded = call(mb, "decode");
    qn_obj_t converted = qn_call_function_2(QN_OBJ_FROM_PTR(&qn_type_str), mb, S("utf-8"));
    qn_obj_t copied = qn_call_function_1(QN_OBJ_FROM_PTR(&qn_type_bytes), mb);
    qn_obj_t unchanged = call(mb, "strip");
    qn_obj_t lowered = call(mb, "lower");
    qn_obj_t partitioned = call(mb, "partition", B("x"));
    // One write after the conversions have been made: a result still tied to this buffer would now
    // show a capital C in its first place.
    storage->data[0] = 'C';
    EXPECT_EQ(qn_test_print(decoded), "'caf" E_ACUTE " text'");
    EXPECT_EQ(qn_test_print(converted), "'caf" E_ACUTE " text'");
    EXPECT_EQ(qn_test_print(copied), "b'caf\\xc3\\xa9 text'");
    // Where an immutable receiver would be returned itself, a mutable one needs a new object even
    // when the text is unchanged.
    EXPECT_NE(unchanged, mb);
    EXPECT_EQ(qn_test_print(unchanged), "mb'caf\\xc3\\xa9 text'");
    EXPECT_NE(lowered, mb);
    EXPECT_EQ(qn_test_print(lowered), "mb'caf\\xc3\\xa9 text'");
    EXPECT_NE(((qn_obj_tuple_t *)QN_OBJ_TO_PTR(partitioned))->items[0], mb);
    EXPECT_EQ(qn_test_print(mb), "mb'Caf\\xc3\\xa9 text'");
}

// An integer-like object whose conversion empties a mutable_bytes_t, as Python code run by
// __index__ could.
struct emptying_index_t {
    qn_obj_base_t base;
    qn_obj_t target;
    qn_int_t value;
};

qn_obj_t emptying_index_unary_op(qn_unary_op_t op, qn_obj_t self_in) {
    emptying_index_t *self = (emptying_index_t *)QN_OBJ_TO_PTR(self_in);
    // Only the integer conversion has the side effect; other operations are declined with a null
    // result.
    if (op != QN_UNARY_OP_INT_MAYBE) {
        return QN_OBJ_NULL;
    }
    mutable_bytes_t *target = (mutable_bytes_t *)QN_OBJ_TO_PTR(self->target);
    uint8_t *old = target->data;
    // The target gets its new empty buffer before the old one is freed, so it never points at a
    // freed block, while a caller that fetched the old pointer and length earlier is left with
    // stale ones.
    target->data = m_new0(uint8_t, 1);
    target->len = 0;
    m_free(old); // its bytes stay in place until the block is reused
    return QN_OBJ_NEW_SMALL_INT(self->value);
}

QN_DEFINE_CONST_OBJ_TYPE(emptying_index_type, QN_QSTR_int, QN_TYPE_FLAG_NONE, unary_op, emptying_index_unary_op);

TEST_F(StrTest, ArgumentConversionThatChangesAMutableReceiver) {
    auto emptying = [](qn_obj_t target, qn_int_t value) {
        emptying_index_t *o = qn_obj_malloc(emptying_index_t, &emptying_index_type);
        o->target = target;
        o->value = value;
        return QN_OBJ_FROM_PTR(o);
    };
    qn_obj_t mb = MB("abcabc");
    // If find read the buffer before converting its start, it would still see abcabc and answer 2.
    // Converting first and then reading the now empty data gives -1. The other calls follow the
    // same pattern, with a fresh receiver each time because the previous one has been emptied.
    EXPECT_EQ(outcome([&] { return call(mb, "find", B("c"), emptying(mb, 0)); }), "-1");
    mb = MB("abcabc");
    EXPECT_EQ(outcome([&] { return call(mb, "count", B("c"), N, emptying(mb, 6)); }), "0");
    mb = MB("abcabc");
    EXPECT_EQ(outcome([&] { return call(mb, "endswith", B("c"), emptying(mb, 1)); }), "False");
    mb = MB("abcabc");
    EXPECT_EQ(outcome([&] { return call(mb, "replace", B("a"), B("x"), emptying(mb, 5)); }), "mb''");
    mb = MB("abcabc");
    // By the time the width of 3 is known the text is empty, so the result is three spaces.
    EXPECT_EQ(outcome([&] { return call(mb, "center", emptying(mb, 3)); }), "mb'   '");
    mb = MB("a b c");
    EXPECT_EQ(outcome([&] { return call(mb, "split", N, emptying(mb, 1)); }), "[]");
}

// ---- Indexing, slicing, iteration -------------------------------------------------------------

TEST_F(StrTest, IndexingCountsCharacters) {
    qn_obj_t ea = S("a" E_ACUTE "b");
    qn_obj_t abc = S("abc");
    qn_obj_t text = S("ascii text!"); // a record of 11 one-byte characters
    // A negative index has the character count added: on the three-character text -2 becomes 1,
    // and -4 becomes -1 and is refused. Slice bounds are clamped instead, so -10 to 2 on abc gives
    // ab and a stop of 10 is no error. A str slice keeps characters whole, whereas a bytes slice
    // can cut one, leaving only \xc3. The largest and smallest small integers must be refused as
    // well, not wrap into range.
    const struct {
        qn_obj_t base;
        qn_obj_t index;
        const char *expected;
    } cases[] = {
        {ea, I(1), "'" E_ACUTE "'"},
        {ea, I(-2), "'" E_ACUTE "'"},
        {ea, I(2), "'b'"},
        {ea, I(-3), "'a'"},
        {ea, qn_const_true, "'" E_ACUTE "'"},
        {ea, I(3), "IndexError: string index out of range"},
        {ea, I(-4), "IndexError: string index out of range"},
        {abc, I(3), "IndexError: string index out of range"},
        {text, I(0), "'a'"},
        {text, I(10), "'!'"},
        {text, I(-1), "'!'"},
        {text, I(-11), "'a'"},
        {text, I(11), "IndexError: string index out of range"},
        {text, I(-12), "IndexError: string index out of range"},
        {text, I(QN_SMALL_INT_MAX), "IndexError: string index out of range"},
        {text, I(QN_SMALL_INT_MIN), "IndexError: string index out of range"},
        {S(""), I(0), "IndexError: string index out of range"},
        {abc, S("1"), "TypeError: string indices must be integers, not str"},
        {abc, slice(I(1), I(10)), "'bc'"},
        {abc, slice(I(2), I(1)), "''"},
        {abc, slice(I(-2), N), "'bc'"},
        {abc, slice(I(-10), I(2)), "'ab'"},
        {abc, slice(N, N, I(1)), "'abc'"},
        {ea, slice(I(1), I(2)), "'" E_ACUTE "'"},
        {ea, slice(I(-2), N), "'" E_ACUTE "b'"},
        {ea, slice(N, I(-1)), "'a" E_ACUTE "'"},
        {abc, slice(N, N, I(2)), "NotImplementedError: only slices with step=1 (aka None) are supported"},
        {B("abc"), slice(N, N, I(-1)), "NotImplementedError: only slices with step=1 (aka None) are supported"},
        {B("abc"), I(0), "97"},
        {B("abc"), I(-1), "99"},
        {B("abc"), I(3), "IndexError: index out of range"},
        {B("abc"), S("x"), "TypeError: bytes indices must be integers, not str"},
        {B("a\xc3\xa9"), slice(I(1), I(2)), "b'\\xc3'"},
        {B("abc"), slice(I(2), I(1)), "b''"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(outcome([&] { return item(c.base, c.index); }), c.expected) << qn_test_print(c.index);
    }
    // Comparing handles: both reads must return the one interned string for that character.
    EXPECT_EQ(item(ea, I(1)), item(ea, I(-2))); // interned
    EXPECT_EQ(item(B("abc"), slice(I(2), I(1))), qn_const_empty_bytes);
}

TEST_F(StrTest, IterationYieldsCharactersOrByteValues) {
    auto iterated = [](qn_obj_t o) {
        qn_obj_iter_buf_t iter_buf;
        qn_obj_t iter = qn_getiter(o, &iter_buf);
        std::string text;
        qn_obj_t next;
        while ((next = qn_iternext(iter)) != QN_OBJ_STOP_ITERATION) {
            // Characters must come out as interned strings and bytes as small integers, so a step
            // never yields a heap string.
            EXPECT_TRUE(qn_obj_is_qstr(next) || qn_obj_is_small_int(next));
            text += qn_test_print(next) + ";";
        }
        return text;
    };
    EXPECT_EQ(iterated(S("a" E_ACUTE EURO)), "'a';'" E_ACUTE "';'" EURO "';");
    EXPECT_EQ(iterated(S("")), "");
    EXPECT_EQ(iterated(B("a\xff")), "97;255;");
}

TEST_F(StrTest, LengthAndTruth) {
    // The same two bytes count as one character in str and as two items in bytes.
    EXPECT_EQ(qn_obj_len(S(E_ACUTE)), I(1));
    EXPECT_EQ(qn_obj_len(S("a" EURO)), I(2));
    EXPECT_EQ(qn_obj_len(B("\xc3\xa9")), I(2));
    EXPECT_FALSE(qn_obj_is_true(S("")));
    EXPECT_TRUE(qn_obj_is_true(S("x")));
    EXPECT_FALSE(qn_obj_is_true(qn_const_empty_bytes));
    // Truth depends on the length alone; a single zero byte still counts as content.
    EXPECT_TRUE(qn_obj_is_true(B("\0", 1)));
}

// ---- Operators --------------------------------------------------------------------------------

TEST_F(StrTest, Operators) {
    // Ordering goes by unsigned byte value, with a prefix before the longer text: ab < abc, and
    // \xff is greater than a. A str and a bytes object compare unequal without an error, but
    // adding or ordering them raises. A repeat count of 0 or less gives an empty result. Repeating
    // abc 1073741823 times would need 3221225469 bytes, and that is refused with OverflowError.
    const struct {
        qn_binary_op_t op;
        qn_obj_t lhs, rhs;
        const char *expected;
    } cases[] = {
        {QN_BINARY_OP_ADD, S("ab"), S("cd"), "'abcd'"},
        {QN_BINARY_OP_INPLACE_ADD, S("ab"), S(E_ACUTE), "'ab" E_ACUTE "'"},
        {QN_BINARY_OP_ADD, B("a"), B("b"), "b'ab'"},
        {QN_BINARY_OP_ADD, S("a"), B("b"), "TypeError: unsupported types for __add__: 'str', 'bytes'"},
        {QN_BINARY_OP_ADD, B("a"), S("b"), "TypeError: unsupported types for __add__: 'bytes', 'str'"},
        {QN_BINARY_OP_ADD, S("a"), I(1), "TypeError: unsupported types for __add__: 'str', 'int'"},
        {QN_BINARY_OP_MULTIPLY, S("ab"), I(3), "'ababab'"},
        {QN_BINARY_OP_MULTIPLY, S("ab"), I(0), "''"},
        {QN_BINARY_OP_MULTIPLY, B("ab"), I(-1), "b''"},
        {QN_BINARY_OP_MULTIPLY, I(2), S("ab"), "'abab'"},
        {QN_BINARY_OP_MULTIPLY, S("ab"), S("c"), "TypeError: unsupported types for __mul__: 'str', 'str'"},
        {QN_BINARY_OP_MULTIPLY, S("abc"), I(0x40000000 - 1), "OverflowError: small int overflow"},
        {QN_BINARY_OP_IN, S("bc"), S("abcd"), "True"},
        {QN_BINARY_OP_IN, S(""), S("abcd"), "True"},
        {QN_BINARY_OP_IN, S("abcde"), S("abcd"), "False"},
        {QN_BINARY_OP_IN, B("b"), B("abc"), "True"},
        {QN_BINARY_OP_IN, I(98), B("abc"), "True"},
        {QN_BINARY_OP_IN, I(1), S("abc"), "TypeError: can't convert 'int' object to str implicitly"},
        {QN_BINARY_OP_IN, S("a"), B("abc"), "TypeError: can't convert 'str' object to bytes implicitly"},
        {QN_BINARY_OP_LESS, S("ab"), S("abc"), "True"},
        {QN_BINARY_OP_LESS, S("abc"), S("abd"), "True"},
        {QN_BINARY_OP_MORE_EQUAL, S("b"), S("abc"), "True"},
        {QN_BINARY_OP_LESS_EQUAL, S("ab"), S("ab"), "True"},
        {QN_BINARY_OP_MORE, B("\xff"), B("a"), "True"},
        {QN_BINARY_OP_LESS, S("a"), B("b"), "TypeError: unsupported types for __lt__: 'str', 'bytes'"},
        {QN_BINARY_OP_EQUAL, S("ab"), B("ab"), "False"},
        {QN_BINARY_OP_EQUAL, B("ab"), B("ab"), "True"},
        {QN_BINARY_OP_NOT_EQUAL, S("ab"), S("ab"), "False"},
        {QN_BINARY_OP_MODULO, S("%d-%s"), T(I(1), S("x")), "'1-x'"},
        {QN_BINARY_OP_MODULO, B("%d"), I(5), "b'5'"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(outcome([&] { return qn_binary_op(c.op, c.lhs, c.rhs); }), c.expected)
            << qn_test_print(c.lhs) << " op " << c.op << " " << qn_test_print(c.rhs);
    }
}

TEST_F(StrTest, ConcatenationWithAnEmptySideReturnsTheOtherSide) {
    qn_obj_t text = S("some text");
    qn_obj_t data = B("some data");
    // Compared as handles: the non-empty side has to come back itself, which is possible without a
    // copy because both types are immutable.
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_ADD, S(""), text), text);
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_ADD, text, S("")), text);
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_ADD, qn_const_empty_bytes, data), data);
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_INPLACE_ADD, data, qn_const_empty_bytes), data);
}

TEST_F(StrTest, EqualityAndHashFollowTheText) {
    // qn_obj_new_str_copy() makes a heap string even though this spelling is interned. The two
    // forms must still be equal and hash alike, or a dict could hold the same key twice.
    qn_obj_t heap = qn_obj_new_str_copy(&qn_type_str, (const uint8_t *)"split", 5);
    EXPECT_TRUE(qn_obj_equal(heap, QN_OBJ_NEW_QSTR(QN_QSTR_split)));
    EXPECT_EQ(qn_unary_op(QN_UNARY_OP_HASH, heap), qn_unary_op(QN_UNARY_OP_HASH, QN_OBJ_NEW_QSTR(QN_QSTR_split)));
    // A text looked up for interning keeps the hash computed for that; a plain copy computes its
    // hash on first use. Equality holds whichever side has one.
    qn_obj_t a = qn_obj_new_str_copy(&qn_type_str, (const uint8_t *)"a long text 1", 13);
    qn_obj_t b = S("a long text 1");
    qn_obj_t c = S("a long text 2");
    // A hash field of 0 stands for not yet computed; S() has already filled it in for b while
    // looking the text up.
    EXPECT_EQ(record(a)->hash, 0u);
    EXPECT_EQ(record(b)->hash, qstr_compute_hash(record(a)->data, 13));
    EXPECT_TRUE(qn_obj_equal(a, b));
    EXPECT_TRUE(qn_obj_equal(b, a));
    // a has no stored hash here, so differing hashes cannot settle it and the bytes must be
    // compared; in the next check both sides have one.
    EXPECT_FALSE(qn_obj_equal(a, c));
    EXPECT_FALSE(qn_obj_equal(b, c));
    qn_obj_str_get_hash(a);
    EXPECT_TRUE(qn_obj_equal(a, b));
    EXPECT_FALSE(qn_obj_equal(S("abc"), B("abc")));
}

TEST_F(StrTest, ResultsHashAndLookUpAsTheirText) {
    qn_obj_t line = S("key;value;" EURO "rest");
    // The rows reach their text by different operations, so different code builds each string. The
    // slice takes characters 4 to 12 of the line: value; then the euro sign and re, which is 9
    // characters in 11 bytes.
    qn_obj_t results[] = {
        qn_binary_op(QN_BINARY_OP_ADD, S("key;"), S("value")),
        call(S(";"), "join", L(S("key"), S("value"))),
        item(line, slice(I(4), I(13))),
        call(S("KEY;VALUE"), "lower"),
        call(S("key,value"), "replace", S(","), S(";")),
        qn_binary_op(QN_BINARY_OP_MULTIPLY, S("ab"), I(7)),
        qn_str_modulo_format(S("%s;%d"), T(S("key"), I(12345))),
    };
    qn_obj_t dict = qn_obj_new_dict(0);
    for (qn_obj_t r : results) {
        size_t len;
        const char *text = qn_obj_str_get_data(r, &len);
        // The copy computes its hash from the text on first use, which makes it a reference for
        // whatever hash the result carries. The dict lookup then fails if the hashes disagree or
        // the texts differ.
        qn_obj_t copy = qn_obj_new_str_copy(&qn_type_str, (const uint8_t *)text, len);
        EXPECT_EQ(qn_unary_op(QN_UNARY_OP_HASH, r), qn_unary_op(QN_UNARY_OP_HASH, copy)) << text;
        qn_obj_dict_store(dict, copy, copy);
        EXPECT_EQ(qn_obj_dict_get(dict, r), copy) << text;
    }
}

// ---- Printing ---------------------------------------------------------------------------------

TEST_F(StrTest, ReprQuotingAndEscapes) {
    const struct {
        std::string text;
        const char *expected;
    } cases[] = {
        {"abc", "'abc'"},
        {"it's", "\"it's\""},
        {"say \"hi\"", "'say \"hi\"'"},
        {"both ' and \"", "'both \\' and \"'"},
        {"back\\slash", "'back\\\\slash'"},
        {"\n\r\t", "'\\n\\r\\t'"},
        {std::string("\0\x1f\x7f", 3), "'\\x00\\x1f\\x7f'"},
        {E_ACUTE EURO, "'" E_ACUTE EURO "'"},
        {"\xc2\x80\xc2\xa0\xc2\xad\xc2\xa1", "'\\x80\\xa0\\xad\xc2\xa1'"},
        {"\xe2\x80\x80\xe2\x80\x8f\xe2\x80\x90\xe2\x80\xa8\xe2\x80\xa9", "'\\u2000\\u200f\xe2\x80\x90\\u2028\\u2029'"},
        {"\xef\xbf\xbf\xef\xbf\xbe", "'\\uffff\xef\xbf\xbe'"},
        {"\xf0\x9f\xbf\xbf\xf0\x9f\x98\x80", "'\\U0001ffff\xf0\x9f\x98\x80'"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(qn_test_print(qn_obj_new_str(c.text.data(), c.text.size())), c.expected);
        EXPECT_EQ(qn_test_print(qn_obj_new_str(c.text.data(), c.text.size()), PRINT_STR), c.text);
    }
}

TEST_F(StrTest, BytesReprEscapesEveryNonPrintableByte) {
    const struct {
        std::string data;
        const char *expected;
    } cases[] = {
        {"\xff", "b'\\xff'"},
        {"it's", "b\"it's\""},
        {"\xc3\xa9\x7f\\", "b'\\xc3\\xa9\\x7f\\\\'"},
        {std::string("\0\n", 2), "b'\\x00\\n'"},
    };
    for (const auto &c : cases) {
        // The size is passed along because one row contains a zero byte, which would end a plain C
        // string early.
        qn_obj_t b = B(c.data.data(), c.data.size());
        EXPECT_EQ(qn_test_print(b), c.expected);
        EXPECT_EQ(qn_test_print(b, PRINT_STR), c.expected);
        EXPECT_EQ(qn_test_print(b, PRINT_RAW), c.data);
    }
}

TEST_F(StrTest, JsonForm) {
    const struct {
        std::string text;
        const char *expected;
    } cases[] = {
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\n\r\t\x01\x1f", "\"\\n\\r\\t\\u0001\\u001f\""},
        {"' " E_ACUTE "\x7f", "\"' " E_ACUTE "\x7f\""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(qn_test_print(qn_obj_new_str(c.text.data(), c.text.size()), PRINT_JSON), c.expected);
    }
}

TEST(FindSubbytes, ScansInBothDirections) {
    const uint8_t *h = (const uint8_t *)"abcabc";
    const uint8_t *abc = (const uint8_t *)"abc";
    // The last argument is the direction: 1 returns the first match and -1 the last, which is h +
    // 3 for abc in abcabc.
    EXPECT_EQ(find_subbytes(h, 6, abc, 3, 1), h);
    EXPECT_EQ(find_subbytes(h, 6, abc, 3, -1), h + 3);
    EXPECT_EQ(find_subbytes(h, 6, abc + 2, 1, -1), h + 5);
    // An empty needle matches at the end from which the scan starts, so the backward scan returns
    // h + 6, just past the last byte.
    EXPECT_EQ(find_subbytes(h, 6, abc, 0, 1), h);
    EXPECT_EQ(find_subbytes(h, 6, abc, 0, -1), h + 6);
    // A match must fit inside the given length. Two bytes cannot hold abc, and with 5 bytes the
    // copy at h + 3 is out of reach, so the backward scan goes on to the one at h.
    EXPECT_EQ(find_subbytes(h, 2, abc, 3, 1), nullptr);
    EXPECT_EQ(find_subbytes(h, 5, abc, 3, -1), h);
    EXPECT_EQ(find_subbytes(h + 1, 4, abc, 3, 1), nullptr);
    EXPECT_EQ(find_subbytes(h, 0, abc, 0, -1), h);
}

} // namespace
