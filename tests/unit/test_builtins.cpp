// The builtins module: printing, reductions, numbers, characters, types, attributes, help.
#include <string.h>

#include <algorithm>
#include <vector>

#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objtuple.h"
#include "tests/unit/qn_test.h"

namespace {

class BuiltinsTest : public QnTest {};

qn_obj_t small(qn_int_t v) {
    return QN_OBJ_NEW_SMALL_INT(v);
}

// The length is counted in bytes up to the first zero, so UTF-8 text may be passed but text with
// an embedded zero would be cut short.
qn_obj_t str(const char *text) {
    return qn_obj_new_str(text, strlen(text));
}

// Reads the fixed table directly instead of going through qn_load_global, so a name replaced in
// the override dictionary still yields the original built-in here. A name not in the table gives
// QN_OBJ_NULL.
qn_obj_t builtin(qstr name) {
    qn_map_elem_t *elem =
        qn_map_lookup((qn_map_t *)&qn_module_builtins_globals.map, QN_OBJ_NEW_QSTR(name), QN_MAP_LOOKUP);
    return elem == nullptr ? QN_OBJ_NULL : elem->value;
}

// Calls a built-in with n_pos positional values followed by n_kw key/value pairs.
qn_obj_t call(qstr name, size_t n_pos, size_t n_kw, const qn_obj_t *args) {
    return qn_call_function_n_kw(builtin(name), n_pos, n_kw, args);
}

qn_obj_t call1(qstr name, qn_obj_t arg) {
    return call(name, 1, 0, &arg);
}

qn_obj_t call2(qstr name, qn_obj_t a, qn_obj_t b) {
    qn_obj_t args[2] = {a, b};
    return call(name, 2, 0, args);
}

qn_obj_t sys_attr(qstr name) {
    return qn_load_attr(QN_OBJ_FROM_PTR(&qn_module_sys), name);
}

// The text a call writes to standard output, or the exception it raised.
template <typename F>
std::string stdout_of(F fn) {
    // The exception has to be caught between the two capture calls: gtest allows one stdout
    // capture at a time, so the capture must be closed even when fn raises. Text written before
    // the raise stays in front of the bracketed exception text.
    testing::internal::CaptureStdout();
    qn_obj_t exc = qn_test_catch(fn);
    std::string out = testing::internal::GetCapturedStdout();
    return exc == QN_OBJ_NULL ? out : out + "<" + qn_test_exception_text(exc) + ">";
}

template <typename F>
std::string error_of(F fn) {
    // A call that does not raise yields a plain text instead of an empty one, so the failed
    // comparison says what went wrong.
    qn_obj_t exc = qn_test_catch(fn);
    return exc == QN_OBJ_NULL ? "no exception" : qn_test_exception_text(exc);
}

// Compares each key with the ones after it, so a pair is looked at once. A lookup returns a single
// entry, which means a second entry under the same name could not be reached. The first entry must
// be __name__, and three sample names must lead to the expected objects.
TEST_F(BuiltinsTest, TableHoldsEveryNameOnce) {
    qn_map_t *map = (qn_map_t *)&qn_module_builtins_globals.map;
    EXPECT_EQ(map->table[0].key, QN_OBJ_NEW_QSTR(QN_QSTR___name__));
    EXPECT_EQ(map->table[0].value, QN_OBJ_NEW_QSTR(QN_QSTR_builtins));
    for (size_t i = 0; i < map->used; i++) {
        for (size_t j = i + 1; j < map->used; j++) {
            EXPECT_NE(map->table[i].key, map->table[j].key) << qstr_str(QN_OBJ_QSTR_VALUE(map->table[i].key));
        }
    }
    EXPECT_EQ(builtin(QN_QSTR_int), QN_OBJ_FROM_PTR(&qn_type_int));
    EXPECT_EQ(builtin(QN_QSTR_Ellipsis), qn_const_ellipsis);
    EXPECT_EQ(builtin(QN_QSTR_FutureWarning), QN_OBJ_FROM_PTR(&qn_type_FutureWarning));
}

TEST_F(BuiltinsTest, Print) {
    qn_obj_t empty = str("");
    struct {
        const char *name;
        // args holds the n_pos positional values and then n_kw key/value pairs. Six slots are
        // enough for the longest row, two values and two pairs; unused slots are not passed on,
        // because the counts limit what the call reads.
        size_t n_pos, n_kw;
        qn_obj_t args[6];
        const char *out;
    } cases[] = {
        {"no objects", 0, 0, {}, "\n"},
        {"str form, sep", 3, 0, {small(1), str("x"), qn_obj_new_float(2.5f)}, "1 x 2.5\n"},
        {"empty sep", 2, 1, {small(1), small(2), QN_OBJ_NEW_QSTR(QN_QSTR_sep), empty}, "12\n"},
        {"empty end", 1, 1, {str("a"), QN_OBJ_NEW_QSTR(QN_QSTR_end), empty}, "a"},
        {"bytes sep and end", 2, 2,
            {small(1), small(2), QN_OBJ_NEW_QSTR(QN_QSTR_sep), qn_obj_new_bytes((const uint8_t *)"--", 2),
                QN_OBJ_NEW_QSTR(QN_QSTR_end), qn_obj_new_bytes((const uint8_t *)"!", 1)},
            "1--2!"},
        {"flush succeeds", 1, 1, {str("f"), QN_OBJ_NEW_QSTR(QN_QSTR_flush), qn_const_true}, "f\n"},
        {"file=sys.stdout", 1, 1, {str("o"), QN_OBJ_NEW_QSTR(QN_QSTR_file), sys_attr(QN_QSTR_stdout)}, "o\n"},
        {"file=None", 1, 1, {str("n"), QN_OBJ_NEW_QSTR(QN_QSTR_file), qn_const_none}, "n\n"},
        {"unknown keyword", 0, 1, {QN_OBJ_NEW_QSTR(QN_QSTR_key), small(1)},
            "<TypeError: unexpected keyword argument 'key'>"},
        {"sep not text", 0, 1, {QN_OBJ_NEW_QSTR(QN_QSTR_sep), small(1)},
            "<TypeError: can't convert 'int' object to str implicitly>"},
        {"file without stream", 1, 1, {small(1), QN_OBJ_NEW_QSTR(QN_QSTR_file), small(5)},
            "<OSError: stream operation not supported>"},
        {"file=sys.stdin", 1, 1, {small(1), QN_OBJ_NEW_QSTR(QN_QSTR_file), sys_attr(QN_QSTR_stdin)},
            "<OSError: [Errno 1] Operation not permitted>"},
    };
    for (auto &c : cases) {
        // The inner check on the None result counts only for rows that return. In the raising rows
        // control leaves the lambda before it, and the bracketed text is compared instead; since
        // that text stands alone, those rows also show that nothing was printed first.
        EXPECT_EQ(stdout_of([&] { EXPECT_EQ(call(QN_QSTR_print, c.n_pos, c.n_kw, c.args), qn_const_none); }), c.out)
            << c.name;
    }
}

TEST_F(BuiltinsTest, PrintToStderr) {
    qn_obj_t args[3] = {str("err"), QN_OBJ_NEW_QSTR(QN_QSTR_file), sys_attr(QN_QSTR_stderr)};
    // The stderr capture encloses the stdout capture, which gtest permits because it keeps one for
    // each stream. Both are compared, so text sent to the wrong stream, or to both, is noticed.
    testing::internal::CaptureStderr();
    std::string out = stdout_of([&] { call(QN_QSTR_print, 1, 1, args); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "err\n");
    EXPECT_EQ(out, "");
}

TEST_F(BuiltinsTest, MinMax) {
    qn_obj_t one_float = qn_obj_new_float(1.0f);
    qn_obj_t three_ones[3] = {small(3), small(1), one_float};
    qn_obj_t empty_list = qn_obj_new_list(0, nullptr);
    qn_obj_t ab = str("ab");

    // Ties keep the earliest item: the int 1, not the float.
    EXPECT_EQ(call(QN_QSTR_min, 3, 0, three_ones), small(1));
    // A single argument is taken as an iterable to search, while several arguments are themselves
    // the candidates.
    EXPECT_EQ(call1(QN_QSTR_min, qn_obj_new_list(3, three_ones)), small(1));
    EXPECT_EQ(call(QN_QSTR_max, 3, 0, three_ones), small(3));
    // The key only ranks the items; the item itself is returned. By len, \"ab\" measures 2 and
    // \"b\" 1, so max gives \"ab\", although plain string order would put \"b\" last.
    qn_obj_t by_len[4] = {ab, str("b"), QN_OBJ_NEW_QSTR(QN_QSTR_key), builtin(QN_QSTR_len)};
    EXPECT_EQ(call(QN_QSTR_max, 2, 1, by_len), ab);
    EXPECT_EQ(qn_test_print(call(QN_QSTR_min, 2, 1, by_len)), "'b'");
    // With one iterable argument, default is the answer for an empty one. Without it the same
    // empty list raises the ValueError checked at the end of this test.
    qn_obj_t with_default[3] = {empty_list, QN_OBJ_NEW_QSTR(QN_QSTR_default), small(5)};
    EXPECT_EQ(call(QN_QSTR_min, 1, 1, with_default), small(5));
    // default is ignored in the form with several arguments.
    qn_obj_t several_default[4] = {small(4), small(2), QN_OBJ_NEW_QSTR(QN_QSTR_default), small(5)};
    EXPECT_EQ(call(QN_QSTR_max, 2, 1, several_default), small(4));
    EXPECT_EQ(error_of([&] { call1(QN_QSTR_max, empty_list); }), "ValueError: arg is an empty sequence");
}

TEST_F(BuiltinsTest, Reductions) {
    EXPECT_EQ(call2(QN_QSTR_sum, qn_obj_new_list(0, nullptr), small(10)), small(10));
    qn_obj_t one = small(1), two = small(2);
    // Adding lists shows that sum applies the ordinary + operator from the start value onwards: []
    // + [1] + [2]. The start must be a list here, since an int cannot be added to one.
    qn_obj_t lists[2] = {qn_obj_new_list(1, &one), qn_obj_new_list(1, &two)};
    EXPECT_EQ(qn_test_print(call2(QN_QSTR_sum, qn_obj_new_list(2, lists), qn_obj_new_list(0, nullptr))), "[1, 2]");
    qn_obj_t nums[3] = {small(1), qn_obj_new_float(0.5f), small(3)};
    EXPECT_EQ(qn_test_print(call1(QN_QSTR_sum, qn_obj_new_tuple(3, nums))), "4.5");
    // The total passes beyond the small integer range: 2^40 + 1 + 2 = 1099511627779.
    qn_obj_t ints[2] = {small(1), small(2)};
    EXPECT_EQ(qn_test_print(call2(QN_QSTR_sum, qn_obj_new_tuple(2, ints), qn_obj_new_int_from_ll(1LL << 40))),
        "1099511627779");

    // all and any stop at the deciding item.
    qn_obj_t items[4] = {small(1), small(0), small(7), small(8)};
    qn_obj_t list = qn_obj_new_list(4, items);
    // The same iterator is handed to all and then to next, so the next value tells how far all has
    // read. It takes 1 and 0 and stops, leaving 7. any, on a new iterator, stops after the 1 and
    // leaves 0.
    qn_obj_t it = call1(QN_QSTR_iter, list);
    EXPECT_EQ(call1(QN_QSTR_all, it), qn_const_false);
    EXPECT_EQ(call1(QN_QSTR_next, it), small(7));
    it = call1(QN_QSTR_iter, list);
    EXPECT_EQ(call1(QN_QSTR_any, it), qn_const_true);
    EXPECT_EQ(call1(QN_QSTR_next, it), small(0));
    // With no items there is nothing to decide on, so all is true and any is false.
    EXPECT_EQ(call1(QN_QSTR_all, qn_obj_new_list(0, nullptr)), qn_const_true);
    EXPECT_EQ(call1(QN_QSTR_any, qn_obj_new_list(0, nullptr)), qn_const_false);
}

TEST_F(BuiltinsTest, Sorted) {
    qn_obj_t items[3] = {small(3), small(1), small(2)};
    EXPECT_EQ(qn_test_print(call1(QN_QSTR_sorted, qn_obj_new_tuple(3, items))), "[1, 2, 3]");
    qn_obj_t reverse[3] = {qn_obj_new_list(3, items), QN_OBJ_NEW_QSTR(QN_QSTR_reverse), qn_const_true};
    EXPECT_EQ(qn_test_print(call(QN_QSTR_sorted, 1, 1, reverse)), "[3, 2, 1]");
    // A key function given by position is refused even though the list is empty and nothing would
    // be compared.
    EXPECT_EQ(error_of([&] { call2(QN_QSTR_sorted, qn_obj_new_list(0, nullptr), builtin(QN_QSTR_len)); }),
        "TypeError: must use keyword argument for key function");
}

// Ties go to the even neighbour: 25 rounds to 20 but 35 to 40, and 2.5 to 2 but 3.5 to 4. The rows
// with 150000000000 and 250000000000 repeat this for integers wider than 32 bits, where 1.5 and
// 2.5 units of 10^11 both become 2. Without ndigits a float gives an int, so -0.5 prints as 0 with
// no sign.
TEST_F(BuiltinsTest, Round) {
    struct {
        qn_obj_t x;
        qn_obj_t ndigits; // QN_OBJ_NULL: not given
        const char *result;
    } cases[] = {
        {small(25), small(-1), "20"},
        {small(35), small(-1), "40"},
        {small(-25), small(-1), "-20"},
        {small(-26), small(-1), "-30"},
        {small(7), QN_OBJ_NULL, "7"},
        {small(1234), small(2), "1234"},
        {qn_obj_new_int_from_ll(150000000000LL), small(-11), "200000000000"},
        {qn_obj_new_int_from_ll(250000000000LL), small(-11), "200000000000"},
        {qn_obj_new_float(2.5f), QN_OBJ_NULL, "2"},
        {qn_obj_new_float(3.5f), QN_OBJ_NULL, "4"},
        {qn_obj_new_float(-0.5f), QN_OBJ_NULL, "0"},
        {qn_obj_new_float(1.25f), small(1), "1.2"},
        {qn_obj_new_float(1250.0f), small(-2), "1200.0"},
        {qn_const_true, QN_OBJ_NULL, "1"},
        // Scales that overflow or vanish in single precision.
        {qn_obj_new_float(1.5f), small(40), "1.5"},
        {qn_obj_new_float(123.0f), small(-50), "0.0"},
        {qn_obj_new_float(-123.0f), small(-50), "-0.0"},
    };
    for (auto &c : cases) {
        // For a row without ndigits the second slot holds QN_OBJ_NULL, but the count of 1 keeps it
        // from being passed. At the extremes, 10^40 exceeds the largest single-precision value,
        // about 3.4 * 10^38, and the number comes back unchanged; 10^-50 vanishes, and the result
        // is a zero with the sign of the input.
        qn_obj_t args[2] = {c.x, c.ndigits};
        EXPECT_EQ(qn_test_print(call(QN_QSTR_round, c.ndigits == QN_OBJ_NULL ? 1 : 2, 0, args)), c.result)
            << qn_test_print(c.x) << " " << (c.ndigits == QN_OBJ_NULL ? "-" : qn_test_print(c.ndigits));
    }
    // An explicit 0 is not the same as leaving ndigits out: the result stays a float. Nor does
    // None stand for an omitted argument, as the next check shows.
    EXPECT_TRUE(qn_obj_is_float(call2(QN_QSTR_round, qn_obj_new_float(2.0f), small(0))));
    EXPECT_EQ(error_of([] { call2(QN_QSTR_round, small(5), qn_const_none); }),
        "TypeError: can't convert NoneType to int");
}

TEST_F(BuiltinsTest, Pow) {
    // The array is shared by all the calls below, and the lambdas change it by reference, so their
    // order matters. First, 2^10 = 1024 leaves 24 modulo 1000; with a count of 2 the modulus is
    // not passed and the full 1024 results.
    qn_obj_t args[3] = {small(2), small(10), small(1000)};
    EXPECT_EQ(qn_test_print(call(QN_QSTR_pow, 3, 0, args)), "24");
    EXPECT_EQ(call(QN_QSTR_pow, 2, 0, args), small(1024));
    EXPECT_EQ(error_of([&] {
        args[2] = small(0);
        call(QN_QSTR_pow, 3, 0, args);
    }),
        "ValueError: divide by zero");
    EXPECT_EQ(error_of([&] {
        // By now the modulus is 0 from the previous lambda, so it is set to 5 again; otherwise a
        // zero modulus would be present as well. The three-argument form does not take True as the
        // integer 1.
        args[0] = qn_const_true;
        args[2] = small(5);
        call(QN_QSTR_pow, 3, 0, args);
    }),
        "TypeError: pow() with 3 arguments requires integers");
}

TEST_F(BuiltinsTest, ChrOrd) {
    qn_obj_t e_acute = call1(QN_QSTR_chr, small(233));
    EXPECT_TRUE(qn_obj_is_qstr(e_acute));
    size_t len;
    const char *data = qn_obj_str_get_data(e_acute, &len);
    EXPECT_EQ(std::string(data, len), "\xc3\xa9");
    EXPECT_EQ(call1(QN_QSTR_ord, e_acute), small(233));
    // The codes lie at the ends of the UTF-8 lengths: 0x7f is the last with one byte, 0x7ff with
    // two, 0xffff with three, and 0x10ffff is the highest of all. Zero is included because a str
    // carries its length and may contain a zero byte.
    for (qn_int_t code : {0, 0x7f, 0x80, 0x7ff, 0x800, 0xffff, 0x10000, 0x1f600, 0x10ffff}) {
        EXPECT_EQ(call1(QN_QSTR_ord, call1(QN_QSTR_chr, small(code))), small(code)) << code;
    }
    // For bytes, ord gives the value of the one byte without decoding it; 0xff alone is not valid
    // UTF-8.
    EXPECT_EQ(call1(QN_QSTR_ord, qn_obj_new_bytes((const uint8_t *)"\xff", 1)), small(255));
    // A heap str of one character.
    EXPECT_EQ(call1(QN_QSTR_ord, qn_obj_new_str_copy(&qn_type_str, (const uint8_t *)"\xc3\xa9", 2)), small(233));

    // The length in the message counts characters for a str: the last row is three bytes long but
    // is reported as 2. For bytes it is the number of bytes.
    struct {
        qn_obj_t arg;
        const char *error;
    } ord_errors[] = {
        {qn_obj_new_bytes((const uint8_t *)"ab", 2),
            "TypeError: ord() expected a character, but string of length 2 found"},
        {str(""), "TypeError: ord() expected a character, but string of length 0 found"},
        {str("\xc3\xa9x"), "TypeError: ord() expected a character, but string of length 2 found"},
    };
    for (auto &c : ord_errors) {
        EXPECT_EQ(error_of([&] { call1(QN_QSTR_ord, c.arg); }), c.error);
    }
    // These are the nearest values outside the range on either side: one past 0x10ffff, and one
    // below zero.
    for (qn_int_t code : {0x110000, -1}) {
        EXPECT_EQ(error_of([&] { call1(QN_QSTR_chr, small(code)); }),
            "ValueError: chr() arg not in range(0x110000)");
    }
}

TEST_F(BuiltinsTest, IsinstanceIssubclass) {
    qn_obj_t int_type = QN_OBJ_FROM_PTR(&qn_type_int);
    qn_obj_t str_type = QN_OBJ_FROM_PTR(&qn_type_str);
    qn_obj_t object_type = QN_OBJ_FROM_PTR(&qn_type_object);
    // The int type sits one level down, in (str, (int,)). An int therefore does not match this
    // tuple, while a str matches its first element.
    qn_obj_t nested[2] = {str_type, qn_obj_new_tuple(1, &int_type)};
    // KeyError is not listed itself; it matches through its base class LookupError, in second
    // place.
    qn_obj_t exc_types[2] = {QN_OBJ_FROM_PTR(&qn_type_ValueError), QN_OBJ_FROM_PTR(&qn_type_LookupError)};
    struct {
        qn_obj_t obj, classinfo;
        bool result;
    } instance_cases[] = {
        {small(1), int_type, true},
        {small(1), str_type, false},
        {small(1), qn_obj_new_tuple(2, nested), false}, // no recursion into nested tuples
        {small(1), qn_const_empty_tuple, false},
        {small(1), object_type, true},
        {qn_const_none, object_type, true},
        {int_type, object_type, true},
        {str("s"), qn_obj_new_tuple(2, nested), true},
        {qn_obj_new_exception(&qn_type_KeyError), qn_obj_new_tuple(2, exc_types), true},
    };
    for (auto &c : instance_cases) {
        EXPECT_EQ(call2(QN_QSTR_isinstance, c.obj, c.classinfo), qn_obj_new_bool(c.result))
            << qn_test_print(c.obj) << " " << qn_test_print(c.classinfo);
    }
    EXPECT_EQ(call2(QN_QSTR_issubclass, QN_OBJ_FROM_PTR(&qn_type_KeyError), QN_OBJ_FROM_PTR(&qn_type_Exception)),
        qn_const_true);
    EXPECT_EQ(call2(QN_QSTR_issubclass, int_type, str_type), qn_const_false);
    // The first argument of issubclass must be a class, so an instance such as 1 is refused.
    // isinstance has no such limit, but a bad second argument gives the same message there, with
    // issubclass() in its text.
    EXPECT_EQ(error_of([&] { call2(QN_QSTR_issubclass, small(1), int_type); }),
        "TypeError: issubclass() arg 1 must be a class");
    EXPECT_EQ(error_of([&] { call2(QN_QSTR_isinstance, small(1), small(5)); }),
        "TypeError: issubclass() arg 2 must be a class or a tuple of classes");
    // Only a tuple may group several classes. A list is refused even though its one element is a
    // valid class.
    EXPECT_EQ(error_of([&] { call2(QN_QSTR_issubclass, int_type, qn_obj_new_list(1, &int_type)); }),
        "TypeError: issubclass() arg 2 must be a class or a tuple of classes");
}

// A module whose __getattr__ raises ValueError for every missing name (int() of the name).
qn_obj_t module_with_failing_getattr(void) {
    qn_obj_t m = qn_obj_new_module(qstr_from_str("failing"));
    // The missing name is passed to int as text, and int('nope') cannot be parsed. This gives an
    // attribute lookup that fails with something other than AttributeError.
    qn_store_attr(m, QN_QSTR___getattr__, QN_OBJ_FROM_PTR(&qn_type_int));
    return m;
}

TEST_F(BuiltinsTest, Attributes) {
    qn_obj_t nope = str("nope");
    // The same array serves both forms of getattr: with a count of 3 the None is the default, with
    // 2 it is left out and the lookup error comes through.
    qn_obj_t getattr_args[3] = {small(1), nope, qn_const_none};
    EXPECT_EQ(call(QN_QSTR_getattr, 3, 0, getattr_args), qn_const_none);
    EXPECT_EQ(error_of([&] { call(QN_QSTR_getattr, 2, 0, getattr_args); }),
        "AttributeError: 'int' object has no attribute 'nope'");
    EXPECT_EQ(call2(QN_QSTR_hasattr, small(1), nope), qn_const_false);
    // A method comes back bound.
    qn_obj_t to_bytes = call2(QN_QSTR_getattr, small(1), QN_OBJ_NEW_QSTR(QN_QSTR_to_bytes));
    EXPECT_TRUE(qn_obj_is_type(to_bytes, &qn_type_bound_meth));

    // Only AttributeError is caught.
    qn_obj_t failing = module_with_failing_getattr();
    // hasattr must not report False here, because the error is not an AttributeError. Just the
    // first 11 characters, the type name and its colon, are compared, so the wording of int's
    // message does not matter.
    EXPECT_EQ(error_of([&] { call2(QN_QSTR_hasattr, failing, nope); }).substr(0, 11), "ValueError:");
    getattr_args[0] = failing;
    EXPECT_EQ(error_of([&] { call(QN_QSTR_getattr, 3, 0, getattr_args); }).substr(0, 11), "ValueError:");

    qn_obj_t m = qn_obj_new_module(qstr_from_str("plain"));
    qn_obj_t setattr_args[3] = {m, nope, small(5)};
    EXPECT_EQ(call(QN_QSTR_setattr, 3, 0, setattr_args), qn_const_none);
    EXPECT_EQ(call2(QN_QSTR_getattr, m, nope), small(5));
    EXPECT_EQ(call2(QN_QSTR_delattr, m, nope), qn_const_none);
    EXPECT_EQ(call2(QN_QSTR_hasattr, m, nope), qn_const_false);
    // The name was deleted two steps earlier, so this second attempt finds nothing. For a module
    // that is a KeyError, not an AttributeError.
    EXPECT_EQ(error_of([&] { call2(QN_QSTR_delattr, m, nope); }), "KeyError: nope");
    EXPECT_EQ(error_of([&] { call2(QN_QSTR_getattr, m, small(1)); }),
        "TypeError: can't convert 'int' object to str implicitly");
}

TEST_F(BuiltinsTest, Dir) {
    // Without an argument dir lists the names of the current scope, which holds nothing but
    // __name__ at this point.
    qn_obj_t names = call(QN_QSTR_dir, 0, 0, nullptr);
    EXPECT_EQ(qn_test_print(names), "['__name__']");

    // Lookup errors are swallowed; the names are in id order.
    qn_obj_t m = module_with_failing_getattr();
    // sep is stored before end, yet the expected list has end first: the order does not come from
    // the order of the stores.
    qn_store_attr(m, QN_QSTR_sep, small(1));
    qn_store_attr(m, QN_QSTR_end, small(2));
    EXPECT_EQ(qn_test_print(call1(QN_QSTR_dir, m)),
        "['__class__', '__getattr__', '__name__', 'end', 'sep', '__dict__']");
    // A __dir__ in the module's dictionary is a plain attribute: only a method answers instead.
    qn_store_attr(m, QN_QSTR___dir__, small(3));
    EXPECT_EQ(qn_test_print(call1(QN_QSTR_dir, m)),
        "['__dir__', '__class__', '__getattr__', '__name__', 'end', 'sep', '__dict__']");
    // The class is defined by exec and instantiated by eval, and both need the same dictionary g
    // for C to be found. The 42 shows that the result of a __dir__ method is returned without a
    // check that it holds names.
    qn_obj_t g = qn_obj_new_dict(1);
    call2(QN_QSTR_exec, str("class C:\n    def __dir__(self):\n        return [42]\n"), g);
    EXPECT_EQ(qn_test_print(call1(QN_QSTR_dir, call2(QN_QSTR_eval, str("C()"), g))), "[42]");
}

TEST_F(BuiltinsTest, ObjectQueries) {
    // The id of a small integer is its object word, the value shifted left with the low bit set: 5
    // * 2 + 1 = 11.
    EXPECT_EQ(call1(QN_QSTR_id, small(5)), small(11));
    qn_obj_t list = qn_obj_new_list(0, nullptr);
    // A list's id is its object word read as an unsigned number. It can exceed the small integer
    // range, so the comparison takes the truncated machine value.
    EXPECT_EQ(qn_obj_get_int_truncated(call1(QN_QSTR_id, list)), (qn_int_t)QN_OBJ_TO_UINT(list));
    EXPECT_EQ(call1(QN_QSTR_len, str("\xc3\xa9")), small(1));
    EXPECT_EQ(error_of([] { call1(QN_QSTR_len, small(5)); }), "TypeError: object of type 'int' has no len()");
    EXPECT_EQ(call1(QN_QSTR_callable, builtin(QN_QSTR_len)), qn_const_true);
    EXPECT_EQ(call1(QN_QSTR_callable, QN_OBJ_FROM_PTR(&qn_type_int)), qn_const_true);
    EXPECT_EQ(call1(QN_QSTR_callable, small(1)), qn_const_false);
    // Two levels of quotes appear because repr already returns 'a' with its quotes, and
    // qn_test_print shows that str in its own quoted form, switching to double quotes.
    EXPECT_EQ(qn_test_print(call1(QN_QSTR_repr, str("a"))), "\"'a'\"");
    EXPECT_EQ(call1(QN_QSTR_hash, small(7)), small(7));
    // The quotient is rounded down, not towards zero, and the remainder takes the sign of the
    // divisor: -4 * 2 + 1 = -7.
    EXPECT_EQ(qn_test_print(call2(QN_QSTR_divmod, small(-7), small(2))), "(-4, 1)");
    EXPECT_EQ(call1(QN_QSTR_abs, small(-3)), small(3));
    // Outside any function both calls return the main dictionary itself, not a copy, so the
    // comparison is by identity.
    EXPECT_EQ(call(QN_QSTR_globals, 0, 0, nullptr), QN_OBJ_FROM_PTR(&QN_STATE_VM(dict_main)));
    EXPECT_EQ(call(QN_QSTR_locals, 0, 0, nullptr), QN_OBJ_FROM_PTR(&QN_STATE_VM(dict_main)));
}

// An exhausted iterator raises StopIteration with no text after the colon. The two-argument form
// with a default value is not accepted by this next.
TEST_F(BuiltinsTest, Next) {
    qn_obj_t it = call1(QN_QSTR_iter, qn_obj_new_list(0, nullptr));
    EXPECT_EQ(error_of([&] { call1(QN_QSTR_next, it); }), "StopIteration: ");
    qn_obj_t two[2] = {it, small(0)};
    EXPECT_EQ(error_of([&] { call(QN_QSTR_next, 2, 0, two); }),
        "TypeError: function takes 1 positional arguments but 2 were given");
}

TEST_F(BuiltinsTest, ReplPrint) {
    EXPECT_EQ(stdout_of([] { call1(QN_QSTR___repl_print__, qn_const_none); }), "");
    // Echoing None stores nothing, so the override dictionary does not exist yet. This has to be
    // checked before the next call, which echoes a real value and makes it available as the global
    // _.
    EXPECT_EQ(QN_STATE_VM(qn_module_builtins_override_dict), nullptr);
    EXPECT_EQ(stdout_of([] { call1(QN_QSTR___repl_print__, str("a")); }), "'a'\n");
    EXPECT_EQ(qn_test_print(qn_load_global(QN_QSTR__)), "'a'");
}

// A store into the builtins module goes to a separate dictionary that global lookup consults
// before the fixed table. Reading the attribute from the module object still gives the table's own
// entry, so the two ways of finding print differ while the override exists.
TEST_F(BuiltinsTest, OverrideDictionaryShadowsBuiltins) {
    qn_obj_t builtins = QN_OBJ_FROM_PTR(&qn_module_builtins);
    qn_obj_t print_fun = builtin(QN_QSTR_print);
    qn_store_attr(builtins, QN_QSTR_print, builtin(QN_QSTR_len));
    EXPECT_EQ(qn_load_global(QN_QSTR_print), builtin(QN_QSTR_len));
    EXPECT_EQ(qn_load_attr(builtins, QN_QSTR_print), print_fun); // the fixed table is unchanged
    // Storing QN_OBJ_NULL deletes the override, after which global lookup falls back to the table.
    // A second delete finds no entry and raises KeyError, although the built-in of that name still
    // exists.
    qn_store_attr(builtins, QN_QSTR_print, QN_OBJ_NULL);
    EXPECT_EQ(qn_load_global(QN_QSTR_print), print_fun);
    EXPECT_EQ(error_of([&] { qn_store_attr(builtins, QN_QSTR_print, QN_OBJ_NULL); }), "KeyError: print");

    // The import statement calls an __import__ stored there, with five arguments.
    qn_store_attr(builtins, QN_QSTR___import__, print_fun);
    EXPECT_EQ(stdout_of([] { qn_import_name(QN_QSTR_sys, qn_const_true, small(0)); }),
        "sys {'__name__': '__main__'} None True 0\n");
}

// Names that run code stores or reads are qstr keys, so the tests build theirs the same way to
// reach the same dictionary entries.
qn_obj_t name_key(const char *name) {
    return QN_OBJ_NEW_QSTR(qstr_from_str(name));
}

TEST_F(BuiltinsTest, EvalExec) {
    qn_obj_t g = qn_obj_new_dict(1);
    qn_obj_dict_store(g, name_key("x"), small(1));
    EXPECT_EQ(call2(QN_QSTR_eval, str("x"), g), small(1));
    // An assignment is a statement, so it goes through exec, which returns None; its effect is
    // seen in g, where y becomes 1 + 1. eval above returns the value of its expression.
    EXPECT_EQ(call2(QN_QSTR_exec, str("y = x + 1"), g), qn_const_none);
    EXPECT_EQ(qn_obj_dict_get(g, name_key("y")), small(2));
    EXPECT_EQ(call1(QN_QSTR_eval, qn_obj_new_bytes((const uint8_t *)"3 * 4", 5)), small(12));

    // Separate locals receive the stores; None means the current dictionaries.
    qn_obj_t l = qn_obj_new_dict(1);
    qn_obj_t args[3] = {str("z = x"), g, l};
    call(QN_QSTR_exec, 3, 0, args);
    EXPECT_EQ(qn_obj_dict_get(l, name_key("z")), small(1));
    // The plain lookup returns a null pointer for a missing key. It shows that z went to the
    // locals only, while x was still read from g.
    EXPECT_EQ(qn_map_lookup(qn_obj_dict_get_map(g), name_key("z"), QN_MAP_LOOKUP), nullptr);
    qn_obj_t current[3] = {str("__name__"), qn_const_none, qn_const_none};
    EXPECT_EQ(call(QN_QSTR_eval, 3, 0, current), QN_OBJ_NEW_QSTR(QN_QSTR___main__));

    struct {
        size_t n_args;
        qn_obj_t args[3];
        const char *error;
    } errors[] = {
        {2, {str("1"), small(5)}, "TypeError: "},
        {3, {str("1"), qn_const_none, qn_obj_new_list(0, nullptr)}, "TypeError: "},
        {1, {small(5)}, "TypeError: object with buffer protocol required"},
    };
    // The rows break one argument at a time: globals that are no dictionary, then locals that are
    // a list behind an accepted None, then a source that is neither text nor bytes.
    for (auto &c : errors) {
        EXPECT_EQ(error_of([&] { call(QN_QSTR_exec, c.n_args, 0, c.args); }), c.error);
    }
}

TEST_F(BuiltinsTest, CompiledCode) {
    // The arguments are the source, a file name and the mode. The text is compiled while z is not
    // defined anywhere; the name is looked up only when the code runs with g, giving 41 + 1.
    qn_obj_t eval_args[3] = {str("z + 1"), str("f"), QN_OBJ_NEW_QSTR(QN_QSTR_eval)};
    qn_obj_t code = call(QN_QSTR_compile, 3, 0, eval_args);
    EXPECT_EQ(qn_test_print(code), "<code>");
    qn_obj_t g = qn_obj_new_dict(1);
    qn_obj_dict_store(g, name_key("z"), small(41));
    EXPECT_EQ(call2(QN_QSTR_eval, code, g), small(42));

    // The caller's dictionaries come back when the code raises.
    qn_obj_t raise_args[6] = {str("raise ValueError"), str("f"), QN_OBJ_NEW_QSTR(QN_QSTR_exec), small(0),
        qn_const_false, small(-1)};
    code = call(QN_QSTR_compile, 6, 0, raise_args);
    EXPECT_EQ(error_of([&] { call2(QN_QSTR_exec, code, g); }), "ValueError: ");
    // exec switches to g while the code runs. If the raise left g in place, everything run later
    // would use the wrong dictionaries, so both the globals and the locals are checked.
    EXPECT_EQ(qn_globals_get(), &QN_STATE_VM(dict_main));
    EXPECT_EQ(qn_locals_get(), &QN_STATE_VM(dict_main));

    // Single-statement input echoes expression values.
    qn_obj_t single_args[3] = {str("5"), str("f"), QN_OBJ_NEW_QSTR(QN_QSTR_single)};
    code = call(QN_QSTR_compile, 3, 0, single_args);
    EXPECT_EQ(stdout_of([&] { call1(QN_QSTR_exec, code); }), "5\n");

    // The mode here is an ordinary name that happens to have an id already, but is none of exec,
    // eval and single.
    qn_obj_t bad_mode[3] = {str("1"), str("f"), QN_OBJ_NEW_QSTR(QN_QSTR_sep)};
    EXPECT_EQ(error_of([&] { call(QN_QSTR_compile, 3, 0, bad_mode); }), "ValueError: bad compile mode");
}

// The minus sign comes before the prefix, so -1 is -0x1 and not a two's complement pattern. 2^40
// is 16^10, a 1 followed by ten zeros in hexadecimal, and True counts as 1.
TEST_F(BuiltinsTest, IntegerTexts) {
    struct {
        qstr fun;
        qn_obj_t arg;
        const char *text;
    } cases[] = {
        {QN_QSTR_hex, small(255), "'0xff'"},
        {QN_QSTR_hex, small(-1), "'-0x1'"},
        {QN_QSTR_hex, qn_obj_new_int_from_ll(1LL << 40), "'0x10000000000'"},
        {QN_QSTR_oct, small(8), "'0o10'"},
        {QN_QSTR_bin, small(5), "'0b101'"},
        {QN_QSTR_bin, qn_const_true, "'0b1'"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(qn_test_print(call1(c.fun, c.arg)), c.text) << qstr_str(c.fun);
    }
}

TEST_F(BuiltinsTest, Help) {
    // The 52 characters are the greeting, two line ends and the first letter of the next
    // paragraph. A version text of another length needs this number changed with it.
    EXPECT_EQ(stdout_of([] { call(QN_QSTR_help, 0, 0, nullptr); }).substr(0, 52),
        "Welcome to Brightfold Wrenfield 10.3.0-alpha.4!\r\n\r\nV");
    EXPECT_NE(stdout_of([] { call(QN_QSTR_help, 0, 0, nullptr); })
                  .find("for more information.\r\n\r\nTo list built-in modules type `help(\"modules\")`.\r\n"),
        std::string::npos);

    // The sorted names in columns of 18 characters, filled down the rows first.
    std::string listing = stdout_of([] { call1(QN_QSTR_help, QN_OBJ_NEW_QSTR(QN_QSTR_modules)); });
    const std::string last_line = "Plus any modules on the filesystem\r\n";
    ASSERT_GT(listing.size(), last_line.size());
    EXPECT_EQ(listing.substr(listing.size() - last_line.size()), last_line);
    std::vector<std::vector<std::string>> rows;
    size_t pos = 0;
    // Splits the listing into lines up to the closing sentence. A newline inside that sentence
    // lies beyond the limit and ends the loop, as does npos, the largest size_t.
    for (size_t nl; (nl = listing.find('\n', pos)) < listing.size() - last_line.size(); pos = nl + 1) {
        std::string line = listing.substr(pos, nl - pos);
        rows.emplace_back();
        for (size_t col = 0; col < line.size(); col += 18) {
            EXPECT_NE(line[col], ' ') << line;
            // Each name starts at a multiple of 18 and runs to the next space. The last name in a
            // line may have no space after it; the count is then huge and substr stops at the end
            // of the line.
            rows.back().push_back(line.substr(col, line.find(' ', col) - col));
        }
    }
    // Reading the cells column by column must restore the sorted order. Rows can differ in length:
    // ten names fill three rows of 4, 3 and 3 cells, so a missing cell is skipped.
    std::vector<std::string> column_major;
    for (size_t col = 0; col < 4; col++) {
        for (auto &row : rows) {
            if (col < row.size()) {
                column_major.push_back(row[col]);
            }
        }
    }
    std::vector<std::string> expected;
    // The expected names come from both module tables, so a module added to either is covered
    // without changing this test. The tables need not be in order; the names are sorted here.
    for (const qn_map_t *table : {&qn_builtin_module_table, &qn_builtin_extensible_module_table}) {
        for (size_t i = 0; i < table->used; i++) {
            expected.push_back(qstr_str(QN_OBJ_QSTR_VALUE(table->table[i].key)));
        }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(column_major, expected);
    // Rounds up to full rows of four: nine names need (9 + 3) / 4 = 3 rows.
    EXPECT_EQ(rows.size(), (expected.size() + 3) / 4);

    std::string about_gc = stdout_of([] { call1(QN_QSTR_help, QN_OBJ_FROM_PTR(&qn_module_gc)); });
    // Cuts the text after its first newline. The heading ends in a carriage return and a newline,
    // while the member lines below it end in a newline alone.
    EXPECT_EQ(about_gc.substr(0, about_gc.find('\n') + 1), "object <module 'gc'> is of type module\r\n");
    EXPECT_NE(about_gc.find("  __name__ -- gc\n  collect -- <function>\n"), std::string::npos);
    std::string about_one = stdout_of([] { call1(QN_QSTR_help, small(1)); });
    EXPECT_EQ(about_one.substr(0, about_one.find('\n') + 1), "object 1 is of type int\r\n");
    // An int instance has no dictionary of its own, so the members shown for 1 are those of its
    // type.
    EXPECT_NE(about_one.find("  from_bytes -- "), std::string::npos);
}

} // namespace
