// Tuples, named and attribute tuples, ranges, slices and the shared sequence routines.
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "py/objint.h"
#include "py/objlist.h"
#include "py/objnamedtuple.h"
#include "py/objslice.h"
#include "py/objtuple.h"
#include "py/sequence.h"
#include "tests/unit/qn_test.h"

namespace {

// Adds nothing to QnTest; it only gives these tests their own suite name.
class TupleRangeSliceTest : public QnTest {};

// EXPECT_EQ against I(v) compares object handles, not numbers. The tests use that for small
// results and compare large ones by their printed text.
qn_obj_t I(qn_int_t v) {
    return qn_obj_new_int(v);
}

qn_obj_t S(const char *text) {
    return qn_obj_new_str(text, strlen(text));
}

qn_obj_t T(std::initializer_list<qn_obj_t> items) {
    return qn_obj_new_tuple(items.size(), items.begin());
}

qn_obj_t L(std::initializer_list<qn_obj_t> items) {
    return qn_obj_new_list(items.size(), items.begin());
}

// The list holds the positional arguments first and then a name and a value per keyword, hence the
// 2 * n_kw. One positional and one keyword argument make three entries, and 3 - 2 leaves one
// positional.
qn_obj_t call(const qn_obj_type_t *type, std::initializer_list<qn_obj_t> args, size_t n_kw = 0) {
    return qn_call_function_n_kw(QN_OBJ_FROM_PTR(type), args.size() - 2 * n_kw, n_kw, args.begin());
}

qn_obj_t range(qn_int_t start, qn_int_t stop, qn_int_t step = 1) {
    return call(&qn_type_range, {I(start), I(stop), I(step)});
}

// The lookup uses the first two slots of dest, so the arguments start at index 2. With eight slots
// a call can take at most six arguments.
qn_obj_t call_method(qn_obj_t obj, qstr name, std::initializer_list<qn_obj_t> args) {
    qn_obj_t dest[8];
    qn_load_method(obj, name, dest);
    std::copy(args.begin(), args.end(), dest + 2);
    return qn_call_method_n_kw(args.size(), 0, dest);
}

qn_obj_t load(qn_obj_t o, qn_obj_t index) {
    // The sentinel in the value position requests a read. Passing a real value there instead is an
    // assignment, as the tuple test below does to provoke its error.
    return qn_obj_subscr(o, index, QN_OBJ_SENTINEL);
}

qn_obj_t slice(qn_obj_t start, qn_obj_t stop, qn_obj_t step = qn_const_none) {
    return qn_obj_new_slice(start, stop, step);
}

// A call that raises nothing yields the text "no exception", so a missing error appears as an
// ordinary mismatch in the EXPECT_EQ output.
std::string raised(std::function<void()> fn) {
    qn_obj_t exc = qn_test_catch(fn);
    return exc == QN_OBJ_NULL ? "no exception" : qn_test_exception_text(exc);
}

std::string iterated(qn_obj_t o) {
    // Storage the iterator may use, so it has to stay in scope until the loop has ended.
    qn_obj_iter_buf_t iter_buf;
    qn_obj_t iter = qn_getiter(o, &iter_buf);
    std::string text;
    qn_obj_t item;
    while ((item = qn_iternext(iter)) != QN_OBJ_STOP_ITERATION) {
        // A space follows each item, the last one too, which is why the expected texts end in a
        // space. An empty sequence gives an empty text.
        text += qn_test_print(item) + " ";
    }
    return text;
}

qn_obj_t hash(qn_obj_t o) {
    return qn_unary_op(QN_UNARY_OP_HASH, o);
}

// ---- Tuples -------------------------------------------------------------------------------

TEST_F(TupleRangeSliceTest, TupleConstruction) {
    // Empty tuples are compared by identity: the constructor, the C function and the conversion of
    // an empty list must each return the one shared constant.
    EXPECT_EQ(call(&qn_type_tuple, {}), qn_const_empty_tuple);
    EXPECT_EQ(qn_obj_new_tuple(0, nullptr), qn_const_empty_tuple);
    qn_obj_t t = T({I(1), I(2)});
    // A tuple passed to the tuple type comes back as the same object and not as a copy.
    EXPECT_EQ(call(&qn_type_tuple, {t}), t);
    EXPECT_EQ(call(&qn_type_tuple, {L({})}), qn_const_empty_tuple);
    EXPECT_EQ(qn_test_print(call(&qn_type_tuple, {L({I(1), S("a")})})), "(1, 'a')");
    // Iterated into a temporary array that doubles past 4 items.
    EXPECT_EQ(qn_test_print(call(&qn_type_tuple, {range(0, 9)})), "(0, 1, 2, 3, 4, 5, 6, 7, 8)");
    EXPECT_EQ(raised([] { call(&qn_type_tuple, {I(1)}); }), "TypeError: 'int' object isn't iterable");
    EXPECT_EQ(raised([] { call(&qn_type_tuple, {I(1), I(2)}); }),
        "TypeError: function expected at most 1 arguments, got 2");
}

TEST_F(TupleRangeSliceTest, TuplePrinting) {
    EXPECT_EQ(qn_test_print(qn_const_empty_tuple), "()");
    EXPECT_EQ(qn_test_print(T({I(1)})), "(1,)");
    EXPECT_EQ(qn_test_print(T({I(1), T({})}), PRINT_STR), "(1, ())");
    vstr_t vstr;
    qn_print_ext_t print;
    vstr_init_print(&vstr, 16, &print.base);
    // The JSON form reads its separators from the extended print structure, so both are set before
    // printing. A tuple then appears as a list, without the trailing comma of "(1,)".
    print.item_separator = ", ";
    print.key_separator = ": ";
    qn_obj_print_helper(&print.base, T({I(1)}), PRINT_JSON);
    EXPECT_EQ(std::string(vstr.buf, vstr.len), "[1]");
    vstr_clear(&vstr);
}

TEST_F(TupleRangeSliceTest, TupleHash) {
    EXPECT_EQ(hash(T({I(1), S("x")})), hash(T({I(1), S("x")})));
    EXPECT_NE(hash(T({I(1)})), hash(T({I(2)})));
    // The hash covers the items, so an unhashable item makes the tuple unhashable, and the error
    // names the inner type.
    EXPECT_EQ(raised([] { hash(T({I(1), L({})})); }), "TypeError: unsupported type for __hash__: 'list'");
}

TEST_F(TupleRangeSliceTest, TupleOperators) {
    // A shorter tuple that is a prefix counts as smaller, so (1, 2) < (1, 2, 0). Otherwise the
    // first difference decides: (1, 3) > (1, 2, 9) because 3 > 2, whatever the lengths. A negative
    // repeat count acts like 0.
    struct {
        qn_binary_op_t op;
        qn_obj_t lhs, rhs;
        const char *result;
    } cases[] = {
        {QN_BINARY_OP_LESS, T({I(1), I(2)}), T({I(1), I(2), I(0)}), "True"},
        {QN_BINARY_OP_MORE, T({I(1), I(3)}), T({I(1), I(2), I(9)}), "True"},
        {QN_BINARY_OP_LESS_EQUAL, T({I(1)}), T({I(1)}), "True"},
        {QN_BINARY_OP_MORE_EQUAL, T({}), T({I(0)}), "False"},
        {QN_BINARY_OP_EQUAL, T({I(1), S("a")}), T({I(1), S("a")}), "True"},
        {QN_BINARY_OP_EQUAL, T({I(1), I(2)}), L({I(1), I(2)}), "False"},
        {QN_BINARY_OP_ADD, T({I(1)}), T({I(2), I(3)}), "(1, 2, 3)"},
        {QN_BINARY_OP_INPLACE_ADD, T({}), T({}), "()"},
        {QN_BINARY_OP_MULTIPLY, T({I(1), I(2)}), I(2), "(1, 2, 1, 2)"},
        {QN_BINARY_OP_MULTIPLY, I(3), T({I(0)}), "(0, 0, 0)"},
        {QN_BINARY_OP_INPLACE_MULTIPLY, T({I(1)}), I(-2), "()"},
    };
    for (auto c : cases) {
        EXPECT_EQ(qn_test_print(qn_binary_op(c.op, c.lhs, c.rhs)), c.result)
            << qn_test_print(c.lhs) << " " << c.op << " " << qn_test_print(c.rhs);
    }
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_MULTIPLY, T({I(1)}), I(0)), qn_const_empty_tuple);
    EXPECT_EQ(raised([] { qn_binary_op(QN_BINARY_OP_ADD, T({}), L({})); }),
        "TypeError: unsupported types for __add__: 'tuple', 'list'");
    // Ordering a tuple against a list is an error, while testing the two for equality simply gives
    // False, as in the table above.
    EXPECT_EQ(raised([] { qn_binary_op(QN_BINARY_OP_LESS, T({}), L({})); }),
        "TypeError: unsupported types for __lt__: 'tuple', 'list'");
    // 2 items times 2^28 are 2^29 items, which a small int could still count. At four or more
    // bytes per item the size in bytes reaches at least 2^31, so it must be refused before memory
    // is requested.
    EXPECT_EQ(raised([] { qn_binary_op(QN_BINARY_OP_MULTIPLY, T({I(1), I(2)}), I(1 << 28)); }),
        "OverflowError: small int overflow");
}

TEST_F(TupleRangeSliceTest, TupleSubscriptionAndMethods) {
    qn_obj_t t = T({I(1), I(2), I(3), I(2)});
    EXPECT_EQ(load(t, I(-1)), I(2));
    EXPECT_EQ(qn_test_print(load(t, slice(I(1), I(3)))), "(2, 3)");
    // A slice over the full range returns the tuple itself, while one whose start lies behind its
    // stop gives the shared empty tuple.
    EXPECT_EQ(load(t, slice(qn_const_none, qn_const_none)), t);
    EXPECT_EQ(load(t, slice(I(3), I(1))), qn_const_empty_tuple);
    EXPECT_EQ(raised([&] { load(t, slice(qn_const_none, qn_const_none, I(-1))); }),
        "NotImplementedError: only slices with step=1 (aka None) are supported");
    EXPECT_EQ(raised([&] { load(t, I(4)); }), "IndexError: index out of range");
    EXPECT_EQ(raised([&] { qn_obj_subscr(t, I(0), I(5)); }),
        "TypeError: 'tuple' object doesn't support item assignment");
    EXPECT_EQ(call_method(t, QN_QSTR_count, {I(2)}), I(2));
    // The second argument is the position where the search starts, so the match at index 1 is
    // skipped and the one at index 3 found.
    EXPECT_EQ(call_method(t, QN_QSTR_index, {I(2), I(2)}), I(3));
    EXPECT_EQ(raised([&] { call_method(t, QN_QSTR_index, {I(9)}); }), "ValueError: object not in sequence");
    EXPECT_EQ(iterated(t), "1 2 3 2 ");
    EXPECT_FALSE(qn_obj_is_true(qn_const_empty_tuple));
    EXPECT_EQ(qn_obj_len(t), I(4));
}

// ---- Named and attribute tuples -----------------------------------------------------------

qn_obj_t namedtuple(qn_obj_t name, qn_obj_t fields) {
    return qn_call_function_2(QN_OBJ_FROM_PTR(&qn_namedtuple_obj), name, fields);
}

// Keyword names in an argument array are passed as qstr objects, so the calls below build them
// with this helper and not with S.
qn_obj_t name_word(const char *name) {
    return QN_OBJ_NEW_QSTR(qstr_from_str(name));
}

TEST_F(TupleRangeSliceTest, NamedTuple) {
    // Field names in one string may be separated by mixed whitespace, and blanks at either end
    // don't create empty names.
    qn_obj_t type = namedtuple(S("Point"), S(" x \t y\n"));
    EXPECT_EQ(qn_test_print(type), "<class 'Point'>");
    // One positional value followed by a name and value pair, which matches the counts 1 and 1 in
    // the call below.
    qn_obj_t args[3] = {I(1), name_word("y"), I(2)};
    qn_obj_t p = qn_call_function_n_kw(type, 1, 1, args);
    EXPECT_EQ(qn_test_print(p), "Point(x=1, y=2)");
    EXPECT_TRUE(qn_obj_equal(p, T({I(1), I(2)})));
    EXPECT_TRUE(qn_obj_equal(T({I(1), I(2)}), p));
    // The named tuple equals a plain tuple from either side, so both must hash alike to be
    // interchangeable as dictionary keys.
    EXPECT_EQ(hash(p), hash(T({I(1), I(2)})));
    EXPECT_EQ(qn_load_attr(p, qstr_from_str("y")), I(2));
    EXPECT_EQ(load(p, I(0)), I(1));
    // Slicing and adding give plain tuples; the type name and the field names are not carried
    // over.
    EXPECT_EQ(qn_test_print(load(p, slice(I(1), qn_const_none))), "(2,)");
    EXPECT_EQ(call_method(p, QN_QSTR_index, {I(2)}), I(1));
    EXPECT_EQ(qn_test_print(qn_binary_op(QN_BINARY_OP_ADD, p, T({I(3)}))), "(1, 2, 3)");
    EXPECT_EQ(raised([&] { qn_store_attr(p, qstr_from_str("x"), I(5)); }), "AttributeError: can't set attribute");
    EXPECT_EQ(raised([&] { qn_load_attr(p, qstr_from_str("z")); }),
        "AttributeError: 'Point' object has no attribute 'z'");

    qn_obj_t from_list = namedtuple(S("P3"), L({S("a"), S("b"), S("c")}));
    qn_obj_t values[3] = {I(7), I(8), I(9)};
    EXPECT_EQ(qn_test_print(qn_call_function_n_kw(from_list, 3, 0, values)), "P3(a=7, b=8, c=9)");
    qn_obj_t empty = namedtuple(S("E"), T({}));
    EXPECT_EQ(qn_test_print(qn_call_function_0(empty)), "E()");
}

TEST_F(TupleRangeSliceTest, NamedTupleConstructionErrors) {
    qn_obj_t type = namedtuple(S("T"), S("x y"));
    // The second case has two positional arguments and one keyword, so the reported 3 is their
    // sum. In the last two cases the sum is the expected 2, and the error comes from matching the
    // names instead.
    struct {
        std::vector<qn_obj_t> args;
        size_t n_kw;
        const char *text;
    } cases[] = {
        {{I(1)}, 0, "TypeError: function takes 2 positional arguments but 1 were given"},
        {{I(1), I(2), name_word("x"), I(3)}, 1, "TypeError: function takes 2 positional arguments but 3 were given"},
        {{I(1), name_word("x"), I(3)}, 1, "TypeError: function got multiple values for argument 'x'"},
        {{I(1), name_word("z"), I(3)}, 1, "TypeError: unexpected keyword argument 'z'"},
    };
    for (auto &c : cases) {
        // Splits the array as the call helper does: four entries with one keyword leave 4 - 2 = 2
        // positional arguments.
        EXPECT_EQ(raised([&] { qn_call_function_n_kw(type, c.args.size() - 2 * c.n_kw, c.n_kw, c.args.data()); }),
            c.text);
    }
    EXPECT_EQ(raised([] { namedtuple(S("T"), I(1)); }), "TypeError: object 'int' isn't a tuple or list");
}

const qstr attr_fields[] = {QN_QSTR_start, QN_QSTR_stop};
// Defines an attribute tuple as a constant object, pairing start with 5 and stop with the qstr for
// list. The test below checks that it behaves like one created at run time.
QN_DEFINE_ATTRTUPLE(attr_constant, attr_fields, 2, QN_ROM_INT(5), QN_ROM_QSTR(QN_QSTR_list));

TEST_F(TupleRangeSliceTest, AttrTuple) {
    qn_obj_t items[2] = {I(1), I(2)};
    qn_obj_t t = qn_obj_new_attrtuple(attr_fields, 2, items);
    EXPECT_EQ(qn_test_print(t), "(start=1, stop=2)");
    EXPECT_EQ(qn_load_attr(t, QN_QSTR_stop), I(2));
    EXPECT_EQ(load(t, I(0)), I(1));
    EXPECT_TRUE(qn_obj_equal(t, T({I(1), I(2)})));
    EXPECT_EQ(hash(t), hash(T({I(1), I(2)})));
    EXPECT_EQ(qn_test_print(qn_binary_op(QN_BINARY_OP_ADD, t, t)), "(1, 2, 1, 2)");
    // The type is reported as plain tuple even though printing shows the field names, because the
    // names belong to the object.
    EXPECT_STREQ(qn_obj_get_type_str(t), "tuple");
    // This message includes the attribute name, unlike the one for named tuples above.
    EXPECT_EQ(raised([&] { qn_store_attr(t, QN_QSTR_start, I(5)); }), "AttributeError: can't set attribute 'start'");

    qn_obj_t constant = QN_OBJ_FROM_PTR(&attr_constant);
    EXPECT_EQ(qn_test_print(constant), "(start=5, stop='list')");
    EXPECT_EQ(call_method(constant, QN_QSTR_count, {I(5)}), I(1));
}

// ---- Ranges -------------------------------------------------------------------------------

TEST_F(TupleRangeSliceTest, RangeBasics) {
    // Counting down from 10 by 3 gives 10, 7, 4 and 1. The stop 0 is excluded, and the length is
    // 10 / 3 rounded up.
    qn_obj_t r = range(10, 0, -3);
    EXPECT_EQ(iterated(r), "10 7 4 1 ");
    EXPECT_EQ(qn_obj_len(r), I(4));
    EXPECT_EQ(qn_test_print(r), "range(10, 0, -3)");
    EXPECT_EQ(qn_test_print(call(&qn_type_range, {I(3)})), "range(0, 3)");
    EXPECT_FALSE(qn_obj_is_true(call(&qn_type_range, {I(0)})));
    // A stop on the wrong side of the start for the sign of the step makes the range empty and is
    // no error.
    EXPECT_FALSE(qn_obj_is_true(range(5, 2)));
    EXPECT_TRUE(qn_obj_is_true(range(2, -5, -1)));
    EXPECT_EQ(load(call(&qn_type_range, {I(5)}), I(-1)), I(4));
    EXPECT_EQ(qn_load_attr(r, QN_QSTR_step), I(-3));
    EXPECT_EQ(qn_load_attr(r, QN_QSTR_start), I(10));
    EXPECT_EQ(raised([] { range(1, 2, 0); }), "ValueError: range step cannot be zero");
    EXPECT_EQ(raised([&] { load(r, I(4)); }), "IndexError: index out of range");
    EXPECT_EQ(raised([&] { load(r, S("a")); }), "TypeError: range indices must be integers, not str");
    EXPECT_EQ(raised([&] { qn_store_attr(r, QN_QSTR_start, I(1)); }), "AttributeError: can't set attribute 'start'");
}

TEST_F(TupleRangeSliceTest, RangeLengths) {
    // The length is the distance divided by the step, rounded up, or 0 if the step points away
    // from the stop. For 0 to 11 by 2 it is 5.5, so 6. For the full span by 3 it is 4294967294 /
    // 3, rounded up to 1431655765.
    struct {
        qn_int_t start, stop, step;
        qn_int_t len;
    } cases[] = {
        {0, 10, 2, 5},
        {0, 11, 2, 6},
        {10, 0, -3, 4},
        {0, 1, -1, 0},
        {5, 2, 3, 0},
        {-5, 5, 1, 10},
        {-INT32_MAX, INT32_MAX, INT32_MAX, 2},
        {INT32_MAX, -INT32_MAX, -INT32_MAX, 2},
        {-INT32_MAX, INT32_MAX, 3, 1431655765},
        {0, INT32_MAX, 2, 1 << 30}, // one more than a small int holds
    };
    for (auto c : cases) {
        qn_obj_t r = range(c.start, c.stop, c.step);
        // Such a length cannot be returned as a small int, so len raises. Truth testing must still
        // work, as it only needs to know whether the range is empty.
        if (c.len > QN_SMALL_INT_MAX) {
            EXPECT_EQ(raised([&] { qn_obj_len(r); }), "OverflowError: small int overflow");
            EXPECT_TRUE(qn_obj_is_true(r));
        } else {
            EXPECT_EQ(qn_obj_len(r), I(c.len)) << qn_test_print(r);
        }
    }
    // stop - start overflows 32 bits, yet the length and the items are right.
    qn_obj_t wide = range(-INT32_MAX, INT32_MAX);
    EXPECT_EQ(raised([&] { qn_obj_len(wide); }), "OverflowError: small int overflow");
    EXPECT_EQ(qn_test_print(load(wide, I(-1))), "2147483646");
    // Index 2147483647 from the start -2147483647 gives 0. The negative index on the next line
    // counts from the length 4294967294 and arrives at the same item.
    EXPECT_EQ(qn_test_print(load(wide, I(INT32_MAX))), "0");
    EXPECT_EQ(qn_test_print(load(wide, I(-INT32_MAX))), "0");
    EXPECT_EQ(iterated(range(INT32_MAX - 2, INT32_MAX, 1)), "2147483645 2147483646 ");
    // The item after -2147483644 would be -2147483649, below the 32-bit minimum. Iteration has to
    // end there and not wrap around to a large positive value.
    EXPECT_EQ(iterated(range(-INT32_MAX + 3, -INT32_MAX, -5)), "-2147483644 ");
}

TEST_F(TupleRangeSliceTest, RangeSlicing) {
    const qn_obj_t N = qn_const_none;
    // A sliced range gets its new start, stop and step by calculation. Items 1 and 2 of range(0,
    // 10, 2) are 2 and 4, giving range(2, 6, 2). Each second item of range(10, 0, -3) is 10 and 4,
    // so the step is -6 and the stop 10 - 2 * 6 = -2.
    struct {
        qn_obj_t range;
        qn_obj_t start, stop, step;
        const char *result;
    } cases[] = {
        {range(0, 10, 2), I(1), I(3), N, "range(2, 6, 2)"},
        {range(0, 10), N, N, I(-1), "range(9, -1, -1)"},
        {range(0, 10), I(20), N, N, "range(10, 10)"},
        {range(10, 0, -3), N, N, I(2), "range(10, -2, -6)"},
        {range(0, 10), I(-3), N, N, "range(7, 10)"},
        // The stop is clamped: 0 + 2 * 2^30 does not fit 32 bits.
        {range(0, INT32_MAX, 1 << 30), N, N, N, "range(0, 2147483647, 1073741824)"},
    };
    for (auto c : cases) {
        qn_obj_t r = load(c.range, slice(c.start, c.stop, c.step));
        EXPECT_EQ(qn_test_print(r), c.result);
    }
    // Slicing allocates a range, not the items.
    EXPECT_EQ(qn_obj_get_type(load(range(0, 1000000), slice(N, N, I(3)))), &qn_type_range);
    // The clamped stop must not change the contents: both items, 0 and 2^30, are still produced.
    EXPECT_EQ(iterated(load(range(0, INT32_MAX, 1 << 30), slice(N, N))), "0 1073741824 ");
    // Its last item 2^31 - 1 would need a stop of 2^31.
    EXPECT_EQ(raised([&] { load(range(INT32_MAX, 0, -1), slice(N, N, I(-1))); }),
        "OverflowError: small int overflow");
    EXPECT_EQ(raised([&] { load(range(0, 10), slice(N, N, I(0))); }), "ValueError: slice step cannot be zero");
}

// ---- Slices -------------------------------------------------------------------------------

std::string indices(qn_obj_t s, qn_int_t length) {
    return qn_test_print(call_method(s, QN_QSTR_indices, {I(length)}));
}

TEST_F(TupleRangeSliceTest, SliceObjects) {
    const qn_obj_t N = qn_const_none;
    qn_obj_t s = call(&qn_type_slice, {I(1), I(10), I(2)});
    EXPECT_EQ(qn_test_print(s), "slice(1, 10, 2)");
    EXPECT_EQ(qn_load_attr(s, QN_QSTR_step), I(2));
    EXPECT_EQ(qn_test_print(call(&qn_type_slice, {I(5)})), "slice(None, 5, None)");
    // The constructor accepts values that are not integers. The type error comes only when the
    // slice is applied to a length, as the last check of SliceIndices shows.
    EXPECT_EQ(qn_test_print(call(&qn_type_slice, {S("a"), N})), "slice('a', None, None)");
    EXPECT_EQ(qn_load_attr(call(&qn_type_slice, {I(5)}), QN_QSTR_start), N);
    EXPECT_EQ(raised([] { call(&qn_type_slice, {}); }), "TypeError: function missing 1 required positional arguments");
    EXPECT_EQ(raised([&] { hash(s); }), "TypeError: unsupported type for __hash__: 'slice'");
    // Takes the constructor straight from the type and passes it a different type, which reaches
    // the subclassing error without defining a subclass.
    qn_make_new_fun_t make_new = QN_OBJ_TYPE_GET_SLOT(&qn_type_slice, make_new);
    EXPECT_EQ(raised([&] { qn_obj_t a = I(1); make_new(&qn_type_object, 1, 0, &a); }),
        "NotImplementedError: Cannot subclass slice");
}

TEST_F(TupleRangeSliceTest, SliceIndices) {
    const qn_obj_t N = qn_const_none;
    // Negative bounds have the length added and are then clamped: for length 5, -2 becomes 3,
    // while -10 and -8 both become 0. With a negative step the limits are 4 and -1 instead, where
    // a resulting stop of -1 means before the first item and not the last one.
    struct {
        qn_obj_t start, stop, step;
        qn_int_t length;
        const char *result;
    } cases[] = {
        {I(1), I(10), I(2), 5, "(1, 5, 2)"},
        {N, N, I(-1), 3, "(2, -1, -1)"},
        {N, N, N, 0, "(0, 0, 1)"},
        {I(-2), N, N, 5, "(3, 5, 1)"},
        {I(-10), I(-8), N, 5, "(0, 0, 1)"},
        {I(10), I(-10), I(-1), 5, "(4, -1, -1)"},
        {I(-1), I(-2), I(-3), 5, "(4, 3, -3)"},
        {qn_const_true, I(3), N, 5, "(1, 3, 1)"},
    };
    for (auto c : cases) {
        qn_obj_t s = slice(c.start, c.stop, c.step);
        EXPECT_EQ(indices(s, c.length), c.result) << qn_test_print(s) << " length " << c.length;
    }
    EXPECT_EQ(raised([&] { indices(slice(N, N, I(0)), 3); }), "ValueError: slice step cannot be zero");
    EXPECT_EQ(raised([&] { indices(slice(S("a"), N), 3); }), "TypeError: can't convert str to int");
}

// ---- Shared sequence routines ------------------------------------------------------------

TEST_F(TupleRangeSliceTest, ByteComparison) {
    // The first differing byte decides, and if there is none the shorter string is smaller. So "b"
    // is greater than "abc" although it is shorter.
    struct {
        const char *a, *b;
        bool less, more, equal, less_equal, more_equal;
    } cases[] = {
        {"abc", "abd", true, false, false, true, false},
        {"ab", "abc", true, false, false, true, false},
        {"abc", "abc", false, false, true, true, true},
        {"b", "abc", false, true, false, false, true},
        {"", "", false, false, true, true, true},
        {"\xff", "\x01", false, true, false, false, true}, // bytes compare unsigned
    };
    for (auto c : cases) {
        auto cmp = [&](qn_binary_op_t op) {
            return qn_seq_cmp_bytes(op, (const uint8_t *)c.a, strlen(c.a), (const uint8_t *)c.b, strlen(c.b));
        };
        EXPECT_EQ(cmp(QN_BINARY_OP_LESS), c.less) << c.a << " < " << c.b;
        EXPECT_EQ(cmp(QN_BINARY_OP_MORE), c.more) << c.a << " > " << c.b;
        EXPECT_EQ(cmp(QN_BINARY_OP_EQUAL), c.equal) << c.a << " == " << c.b;
        EXPECT_EQ(cmp(QN_BINARY_OP_LESS_EQUAL), c.less_equal) << c.a << " <= " << c.b;
        EXPECT_EQ(cmp(QN_BINARY_OP_MORE_EQUAL), c.more_equal) << c.a << " >= " << c.b;
    }
}

TEST_F(TupleRangeSliceTest, Repetition) {
    // Holds 7 * 3 = 21 characters plus a terminator. The terminator comes from the zero
    // initialisation, since the routine is given only lengths and copies only the items.
    char out[22] = {};
    qn_seq_multiply("abc", 1, 3, 7, out);
    EXPECT_STREQ(out, "abcabcabcabcabcabcabc");
    // With zero repetitions there is nothing to copy, even though only one byte of the buffer is
    // left at this position.
    qn_seq_multiply("abc", 1, 3, 0, out + 21);
    EXPECT_EQ(qn_seq_multiply_len(3, 7), 21u);
    EXPECT_EQ(qn_seq_multiply_len(INT32_MAX, 1), (size_t)INT32_MAX);
    // 2^16 times 2^15 is 2^31, one more than the largest product accepted on the line above.
    EXPECT_EQ(raised([] { qn_seq_multiply_len(1u << 16, 1u << 15); }), "OverflowError: small int overflow");
    // The product is 2^32 + 65536, which 32-bit arithmetic would cut to a harmless-looking 65536.
    // The overflow therefore has to be detected without relying on the wrapped result.
    EXPECT_EQ(raised([] { qn_seq_multiply_len(0x10000, 0x10001); }), "OverflowError: small int overflow");
}

} // namespace
