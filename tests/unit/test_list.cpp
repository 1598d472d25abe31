// Lists: methods, subscription and slice assignment, operators, growth and sorting.
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "py/objint.h"
#include "py/objlist.h"
#include "py/objslice.h"
#include "py/objtuple.h"
#include "tests/unit/qn_test.h"

namespace {

// Runs the list type through the runtime's generic entry points for subscription, methods and
// operators, and mostly compares the printed list or the exception text with an expected string.
// Small helpers build lists and tuples of ints, and turn an exception into text so that a failure
// can be checked like a result. Later tests hand the runtime callbacks that work through globals
// such as g_victim, g_compare_budget and g_sorted, which a test has to set before the operation
// that triggers the callback. Where capacity matters, the tests look straight into len, alloc and
// items.
class ListTest : public QnTest {};

qn_obj_t I(qn_int_t v) {
    return QN_OBJ_NEW_SMALL_INT(v);
}

// Builds by appending to an empty list, so the capacity follows the normal growth steps instead of
// being fitted to the values. Four values exactly fill the first block of four slots, which the
// self-assignment test depends on.
qn_obj_t L(std::initializer_list<qn_int_t> values) {
    qn_obj_t list = qn_obj_new_list(0, nullptr);
    for (qn_int_t v : values) {
        qn_obj_list_append(list, I(v));
    }
    return list;
}

qn_obj_t L(const std::vector<qn_int_t> &values) {
    qn_obj_t list = qn_obj_new_list(0, nullptr);
    for (qn_int_t v : values) {
        qn_obj_list_append(list, I(v));
    }
    return list;
}

qn_obj_t T(std::initializer_list<qn_int_t> values) {
    std::vector<qn_obj_t> items;
    for (qn_int_t v : values) {
        items.push_back(I(v));
    }
    return qn_obj_new_tuple(items.size(), items.data());
}

// The cast is unchecked, so the argument must be a list object.
qn_obj_list_t *as_list(qn_obj_t o) {
    return (qn_obj_list_t *)QN_OBJ_TO_PTR(o);
}

// obj.name(args...), where the last 2 * n_kw words are keyword name/value pairs.
qn_obj_t call_method(qn_obj_t obj, qstr name, std::initializer_list<qn_obj_t> args, size_t n_kw = 0) {
    // qn_load_method fills the first two words and the arguments follow from index 2, which leaves
    // room for six argument words, each keyword pair taking two of them.
    qn_obj_t dest[8];
    qn_load_method(obj, name, dest);
    size_t n = 2;
    for (qn_obj_t a : args) {
        dest[n++] = a;
    }
    // The positional count is what remains after the keyword pairs: sort passes four words with
    // n_kw = 2, which gives 4 - 2 * 2 = 0 positional arguments.
    return qn_call_method_n_kw(args.size() - 2 * n_kw, n_kw, dest);
}

qn_obj_t kw(qstr name) {
    return QN_OBJ_NEW_QSTR(name);
}

qn_obj_t slice(qn_obj_t start, qn_obj_t stop, qn_obj_t step = qn_const_none) {
    return qn_obj_new_slice(start, stop, step);
}

// Discards what fn computes and reports only how it ended. A run without an exception gives a text
// of its own, so a missing error shows up as a plain string mismatch.
std::string raised(std::function<void()> fn) {
    qn_obj_t exc = qn_test_catch(fn);
    return exc == QN_OBJ_NULL ? "no exception" : qn_test_exception_text(exc);
}

// The slots past len must be null, so that the collector keeps nothing stale alive.
void expect_tail_cleared(qn_obj_t list) {
    qn_obj_list_t *l = as_list(list);
    for (size_t i = l->len; i < l->alloc; i++) {
        EXPECT_EQ(l->items[i], QN_OBJ_NULL) << "slot " << i;
    }
}

// Bounds outside the list are clamped, while negative ones first count from the end. With five
// items, stop -6 under step -1 lies before index 0, so the walk from 3 includes item 0 and gives
// [3, 2, 1, 0]. The steps of INT32_MAX and -INT32_MAX select one item each; a length computed as
// (5 + step - 1) / step in signed 32 bits would overflow there.
TEST_F(ListTest, Slicing) {
    const qn_obj_t N = qn_const_none;
    struct {
        qn_obj_t start, stop, step;
        const char *result;
    } cases[] = {
        {I(-2), N, N, "[3, 4]"},
        {N, N, I(-1), "[4, 3, 2, 1, 0]"},
        {I(7), N, N, "[]"},
        {I(1), I(0), N, "[]"},
        {I(-100), I(100), N, "[0, 1, 2, 3, 4]"},
        {N, N, I(2), "[0, 2, 4]"},
        {I(4), I(0), I(-2), "[4, 2]"},
        {I(3), I(-6), I(-1), "[3, 2, 1, 0]"},
        {I(0), I(4), I(-1), "[]"},
        {N, N, qn_obj_new_int(INT32_MAX), "[0]"},
        {N, N, qn_obj_new_int(-INT32_MAX), "[4]"},
    };
    qn_obj_t list = L({0, 1, 2, 3, 4});
    for (auto c : cases) {
        qn_obj_t s = slice(c.start, c.stop, c.step);
        EXPECT_EQ(qn_test_print(qn_obj_subscr(list, s, QN_OBJ_SENTINEL)), c.result) << qn_test_print(s);
    }
    EXPECT_EQ(qn_test_print(qn_obj_subscr(L({1, 2, 3}), slice(N, N, I(-1)), QN_OBJ_SENTINEL)), "[3, 2, 1]");
    EXPECT_EQ(raised([&] { qn_obj_subscr(list, slice(N, N, I(0)), QN_OBJ_SENTINEL); }),
        "ValueError: slice step cannot be zero");
}

// The third argument of qn_obj_subscr chooses the operation: QN_OBJ_SENTINEL reads, QN_OBJ_NULL
// deletes, and another object is stored. Small ints are encoded in the object word itself, so
// results can be compared with I(...) directly.
TEST_F(ListTest, Indexing) {
    qn_obj_t list = L({10, 20, 30});
    EXPECT_EQ(qn_obj_subscr(list, I(-1), QN_OBJ_SENTINEL), I(30));
    // True is accepted as an index and counts as 1.
    EXPECT_EQ(qn_obj_subscr(list, qn_const_true, QN_OBJ_SENTINEL), I(20));
    qn_obj_subscr(list, I(-3), I(5));
    qn_obj_list_store(list, I(1), I(6));
    EXPECT_EQ(qn_test_print(list), "[5, 6, 30]");
    qn_obj_subscr(list, I(0), QN_OBJ_NULL);
    EXPECT_EQ(qn_test_print(list), "[6, 30]");
    EXPECT_EQ(raised([&] { qn_obj_subscr(list, I(2), QN_OBJ_SENTINEL); }), "IndexError: index out of range");
    // Index -3 was valid for the three items above, but after the deletion it resolves to -3 + 2 =
    // -1 and must raise instead of being clamped as a slice bound would be.
    EXPECT_EQ(raised([&] { qn_obj_subscr(list, I(-3), I(0)); }), "IndexError: index out of range");
    EXPECT_EQ(raised([&] { qn_obj_subscr(list, qn_const_none, QN_OBJ_SENTINEL); }),
        "TypeError: list indices must be integers, not NoneType");
}

// The replacement may be shorter or longer than the range it replaces, so the tail has to move
// both ways. Bounds past the end clamp to the length, which turns 10:20 into an append. Crossed
// bounds select nothing and insert at the start bound: 3:1 puts the 5 before item 3 and gives [1,
// 2, 3, 5, 4].
TEST_F(ListTest, SliceAssignment) {
    const qn_obj_t N = qn_const_none;
    struct {
        qn_obj_t start, stop;
        std::function<qn_obj_t()> value; // null: delete
        const char *result;
    } cases[] = {
        {I(1), I(3), [] { return L({9}); }, "[1, 9, 4]"},
        {I(1), I(1), [] { return T({7, 8}); }, "[1, 7, 8, 2, 3, 4]"},
        {I(1), I(2), [] { return L({7, 8, 9}); }, "[1, 7, 8, 9, 3, 4]"},
        {I(2), N, [] { return L({}); }, "[1, 2]"},
        {I(-1), N, [] { return T({5, 6}); }, "[1, 2, 3, 5, 6]"},
        {N, N, [] { return L({0}); }, "[0]"},
        {I(10), I(20), [] { return L({5}); }, "[1, 2, 3, 4, 5]"},
        {I(3), I(1), [] { return L({5}); }, "[1, 2, 3, 5, 4]"},
        {I(0), I(2), nullptr, "[3, 4]"},
        {I(-1), N, nullptr, "[1, 2, 3]"},
        {N, N, nullptr, "[]"},
    };
    for (auto &c : cases) {
        qn_obj_t list = L({1, 2, 3, 4});
        // An empty std::function tests as false, and the QN_OBJ_NULL passed in its place requests
        // deletion of the range.
        qn_obj_subscr(list, slice(c.start, c.stop), c.value ? c.value() : QN_OBJ_NULL);
        EXPECT_EQ(qn_test_print(list), c.result);
        expect_tail_cleared(list);
    }
}

// Assignment and deletion support no step other than 1. The two-item replacement matches the two
// items that step 2 selects, so the refusal comes from the step and not from a length mismatch.
// The exception has no message, hence the text ending after the colon and space.
TEST_F(ListTest, SliceAssignmentErrors) {
    qn_obj_t list = L({1, 2, 3, 4});
    EXPECT_EQ(raised([&] { qn_obj_subscr(list, slice(qn_const_none, qn_const_none, I(2)), L({0, 0})); }),
        "NotImplementedError: ");
    EXPECT_EQ(raised([&] { qn_obj_subscr(list, slice(qn_const_none, qn_const_none, I(-1)), QN_OBJ_NULL); }),
        "NotImplementedError: ");
    EXPECT_EQ(raised([&] { qn_obj_subscr(list, slice(I(0), I(1)), I(5)); }),
        "TypeError: object 'int' isn't a tuple or list");
    // All three failures must be detected before the list is touched.
    EXPECT_EQ(qn_test_print(list), "[1, 2, 3, 4]");
}

// A list used as its own source reads its items before its storage moves.
TEST_F(ListTest, SelfAssignmentAndExtension) {
    // For a[1:3] = a the result is the head [1], then all four old items, then the tail [4], six
    // items in all. Moving the tail or the block before the source is read would insert items that
    // have already been shifted, or read from the old block.
    struct {
        std::function<void(qn_obj_t)> op;
        const char *result;
    } cases[] = {
        {[](qn_obj_t a) { call_method(a, QN_QSTR_extend, {a}); }, "[1, 2, 3, 4, 1, 2, 3, 4]"},
        {[](qn_obj_t a) { qn_binary_op(QN_BINARY_OP_INPLACE_ADD, a, a); }, "[1, 2, 3, 4, 1, 2, 3, 4]"},
        {[](qn_obj_t a) { qn_obj_subscr(a, slice(I(1), I(1)), a); }, "[1, 1, 2, 3, 4, 2, 3, 4]"},
        {[](qn_obj_t a) { qn_obj_subscr(a, slice(I(4), qn_const_none), a); }, "[1, 2, 3, 4, 1, 2, 3, 4]"},
        {[](qn_obj_t a) { qn_obj_subscr(a, slice(I(1), I(3)), a); }, "[1, 1, 2, 3, 4, 4]"},
        {[](qn_obj_t a) { qn_obj_subscr(a, slice(qn_const_none, qn_const_none), a); }, "[1, 2, 3, 4]"},
    };
    for (auto &c : cases) {
        qn_obj_t list = L({1, 2, 3, 4});
        ASSERT_EQ(as_list(list)->alloc, 4u); // full: the operation must grow the block
        c.op(list);
        EXPECT_EQ(qn_test_print(list), c.result);
        expect_tail_cleared(list);
    }
}

// A tuple and a range take part here, so extend must work for an object that has no item array to
// copy. range(4, 7) is made by calling the type with two positional arguments and yields 4, 5 and
// 6.
TEST_F(ListTest, ExtendAcceptsAnyIterable) {
    qn_obj_t list = L({1});
    call_method(list, QN_QSTR_extend, {T({2, 3})});
    qn_obj_t range_args[2] = {I(4), I(7)};
    call_method(list, QN_QSTR_extend, {qn_call_function_n_kw(QN_OBJ_FROM_PTR(&qn_type_range), 2, 0, range_args)});
    EXPECT_EQ(qn_test_print(list), "[1, 2, 3, 4, 5, 6]");
    EXPECT_EQ(raised([&] { call_method(list, QN_QSTR_extend, {I(1)}); }), "TypeError: 'int' object isn't iterable");
}

TEST_F(ListTest, GrowsByDoublingAndShrinksByHalf) {
    qn_obj_t list = qn_obj_new_list(0, nullptr);
    EXPECT_EQ(as_list(list)->alloc, 4u);
    for (int i = 0; i < 5; i++) {
        qn_obj_list_append(list, I(i));
    }
    // The fifth append finds the four initial slots full and doubles the block.
    EXPECT_EQ(as_list(list)->alloc, 8u);
    for (int i = 0; i < 4; i++) {
        call_method(list, QN_QSTR_pop, {});
    }
    // One item is left after four pops, and the block is back from eight slots to four.
    EXPECT_EQ(as_list(list)->alloc, 4u);
    EXPECT_EQ(qn_test_print(list), "[0]");
    expect_tail_cleared(list);

    for (int i = 0; i < 20; i++) {
        qn_obj_list_append(list, I(i));
    }
    // The list now holds 21 items, the leftover 0 and twenty more, so clear has a larger block to
    // give up. It returns to the capacity of a new empty list, not to zero slots.
    call_method(list, QN_QSTR_clear, {});
    EXPECT_EQ(as_list(list)->alloc, 4u);
    EXPECT_EQ(as_list(list)->len, 0u);
    expect_tail_cleared(list);
}

// Starting from five items, the pops take 5 from the end, 1 from the front and then 3, which is at
// -2 in [2, 3, 4].
TEST_F(ListTest, PopInsertRemove) {
    qn_obj_t list = L({1, 2, 3, 4, 5});
    EXPECT_EQ(call_method(list, QN_QSTR_pop, {}), I(5));
    EXPECT_EQ(call_method(list, QN_QSTR_pop, {I(0)}), I(1));
    EXPECT_EQ(call_method(list, QN_QSTR_pop, {I(-2)}), I(3));
    EXPECT_EQ(qn_test_print(list), "[2, 4]");
    // Insert clamps its index where pop raises. The four calls give [2, 3, 4], [1, 2, 3, 4], [1,
    // 2, 3, 4, 5] and, since -1 means before the last item, [1, 2, 3, 4, 9, 5].
    call_method(list, QN_QSTR_insert, {I(1), I(3)});
    call_method(list, QN_QSTR_insert, {I(-100), I(1)});
    call_method(list, QN_QSTR_insert, {I(100), I(5)});
    call_method(list, QN_QSTR_insert, {I(-1), I(9)});
    EXPECT_EQ(qn_test_print(list), "[1, 2, 3, 4, 9, 5]");
    call_method(list, QN_QSTR_remove, {I(9)});
    EXPECT_EQ(qn_test_print(list), "[1, 2, 3, 4, 5]");

    EXPECT_EQ(raised([] { call_method(L({}), QN_QSTR_pop, {}); }), "IndexError: pop from empty list");
    EXPECT_EQ(raised([] { call_method(L({1}), QN_QSTR_pop, {I(5)}); }), "IndexError: index out of range");
    EXPECT_EQ(raised([&] { call_method(list, QN_QSTR_remove, {I(7)}); }), "ValueError: object not in sequence");
}

// The optional arguments of index bound the search but the result still counts from the front of
// the list. In [1, 2, 1, 3, 1], start -2 means 3, so the 1 at position 4 is found; the range 1 to
// 2 covers only the item 2, so searching it for 1 raises.
TEST_F(ListTest, IndexCountReverseCopy) {
    qn_obj_t list = L({1, 2, 1, 3, 1});
    struct {
        std::vector<qn_obj_t> args;
        const char *result;
    } index_cases[] = {
        {{I(1)}, "0"},
        {{I(1), I(1)}, "2"},
        {{I(1), I(-2)}, "4"},
        {{I(3), I(0), I(100)}, "3"},
        {{I(1), I(1), I(2)}, "ValueError: object not in sequence"},
        {{I(7)}, "ValueError: object not in sequence"},
    };
    for (auto &c : index_cases) {
        // The call is laid out by hand because call_method takes an initializer_list, which cannot
        // be made from a vector of varying length. After the two method words there is room for
        // four arguments; the cases use up to three.
        qn_obj_t dest[6];
        qn_load_method(list, QN_QSTR_index, dest);
        std::copy(c.args.begin(), c.args.end(), dest + 2);
        qn_obj_t result = QN_OBJ_NULL;
        qn_obj_t exc = qn_test_catch([&] { result = qn_call_method_n_kw(c.args.size(), 0, dest); });
        EXPECT_EQ(exc == QN_OBJ_NULL ? qn_test_print(result) : qn_test_exception_text(exc), c.result);
    }
    EXPECT_EQ(call_method(list, QN_QSTR_count, {I(1)}), I(3));
    EXPECT_EQ(call_method(list, QN_QSTR_count, {I(9)}), I(0));

    qn_obj_t copy = call_method(list, QN_QSTR_copy, {});
    // Reversing after the copy was taken shows that the two lists do not share their items.
    call_method(list, QN_QSTR_reverse, {});
    EXPECT_EQ(qn_test_print(list), "[1, 3, 1, 2, 1]");
    EXPECT_EQ(qn_test_print(copy), "[1, 2, 1, 3, 1]");
    // An even length has no middle item that stays in place, unlike the five items above.
    qn_obj_t even = L({1, 2, 3, 4});
    call_method(even, QN_QSTR_reverse, {});
    EXPECT_EQ(qn_test_print(even), "[4, 3, 2, 1]");
}

// The plain operators build new lists and must leave a as it was, which is checked before +=
// changes it. A negative repeat count acts like zero.
TEST_F(ListTest, Operators) {
    qn_obj_t a = L({1, 2});
    EXPECT_EQ(qn_test_print(qn_binary_op(QN_BINARY_OP_ADD, a, L({3}))), "[1, 2, 3]");
    EXPECT_EQ(qn_test_print(qn_binary_op(QN_BINARY_OP_MULTIPLY, a, I(3))), "[1, 2, 1, 2, 1, 2]");
    EXPECT_EQ(qn_test_print(qn_binary_op(QN_BINARY_OP_MULTIPLY, I(2), a)), "[1, 2, 1, 2]");
    EXPECT_EQ(qn_test_print(qn_binary_op(QN_BINARY_OP_MULTIPLY, a, I(-1))), "[]");
    EXPECT_EQ(qn_test_print(a), "[1, 2]");
    // In-place addition takes a tuple, whereas + with a tuple raises below. It must return the
    // same object, since a new list would leave other references to a without the added item.
    qn_obj_t same = qn_binary_op(QN_BINARY_OP_INPLACE_ADD, a, T({5}));
    EXPECT_EQ(same, a);
    EXPECT_EQ(qn_test_print(a), "[1, 2, 5]");

    EXPECT_EQ(raised([&] { qn_binary_op(QN_BINARY_OP_ADD, a, T({1})); }),
        "TypeError: unsupported types for __add__: 'list', 'tuple'");
    EXPECT_EQ(raised([&] { qn_binary_op(QN_BINARY_OP_MULTIPLY, a, qn_const_none); }),
        "TypeError: unsupported types for __mul__: 'list', 'NoneType'");
    // 2^29 copies of one 4-byte word do not fit a signed 32-bit byte count.
    EXPECT_EQ(raised([] { qn_binary_op(QN_BINARY_OP_MULTIPLY, L({0}), I(1 << 29)); }),
        "OverflowError: small int overflow");
    // Four items of 4 bytes times 2^27 is again 2^31 bytes, so the item count has to enter the
    // overflow check as well as the repeat factor.
    EXPECT_EQ(raised([] { qn_binary_op(QN_BINARY_OP_MULTIPLY, L({0, 0, 0, 0}), I(1 << 27)); }),
        "OverflowError: small int overflow");
}

// The first differing pair decides, so [2] is greater than [1, 5] despite being shorter; if one
// list is a prefix of the other, the shorter one is less. Equality with a tuple answers False,
// while ordering against a tuple raises.
TEST_F(ListTest, Comparisons) {
    struct {
        qn_binary_op_t op;
        qn_obj_t lhs, rhs;
        const char *result;
    } cases[] = {
        {QN_BINARY_OP_LESS, L({1, 2}), L({1, 3}), "True"},
        {QN_BINARY_OP_LESS, L({1, 2}), L({1, 2, 0}), "True"},
        {QN_BINARY_OP_LESS, L({1, 2}), L({1, 2}), "False"},
        {QN_BINARY_OP_LESS_EQUAL, L({1, 2}), L({1, 2}), "True"},
        {QN_BINARY_OP_MORE, L({2}), L({1, 5}), "True"},
        {QN_BINARY_OP_MORE_EQUAL, L({}), L({0}), "False"},
        {QN_BINARY_OP_EQUAL, L({1, 2}), L({1, 2}), "True"},
        {QN_BINARY_OP_EQUAL, L({1, 2}), T({1, 2}), "False"},
        {QN_BINARY_OP_NOT_EQUAL, L({1, 2}), L({1}), "True"},
    };
    for (auto c : cases) {
        EXPECT_EQ(qn_test_print(qn_binary_op(c.op, c.lhs, c.rhs)), c.result)
            << qn_test_print(c.lhs) << " " << c.op << " " << qn_test_print(c.rhs);
    }
    EXPECT_EQ(raised([] { qn_binary_op(QN_BINARY_OP_LESS, L({1}), T({1})); }),
        "TypeError: unsupported types for __lt__: 'list', 'tuple'");
    // The lists themselves can be ordered, but their first differing items cannot, so the message
    // names the item types rather than 'list'.
    qn_obj_t none_item[1] = {qn_const_none};
    qn_obj_t none_list = qn_obj_new_list(1, none_item);
    EXPECT_EQ(raised([&] { qn_binary_op(QN_BINARY_OP_LESS, L({1}), none_list); }),
        "TypeError: unsupported types for __lt__: 'int', 'NoneType'");
}

TEST_F(ListTest, ConstructionTruthAndPrinting) {
    qn_obj_t type = QN_OBJ_FROM_PTR(&qn_type_list);
    EXPECT_EQ(qn_test_print(qn_call_function_0(type)), "[]");
    qn_obj_t source = L({1, 2});
    qn_obj_t copy = qn_call_function_1(type, source);
    // Calling the type with a list must produce a separate object, even though the contents are
    // equal.
    EXPECT_NE(copy, source);
    EXPECT_EQ(qn_test_print(copy), "[1, 2]");
    EXPECT_EQ(qn_test_print(qn_call_function_1(type, T({3}))), "[3]");
    qn_obj_t range_args[1] = {I(5)};
    qn_obj_t five = qn_call_function_1(type, qn_call_function_n_kw(QN_OBJ_FROM_PTR(&qn_type_range), 1, 0, range_args));
    EXPECT_EQ(qn_test_print(qn_obj_subscr(five, slice(I(-2), qn_const_none), QN_OBJ_SENTINEL)), "[3, 4]");

    EXPECT_FALSE(qn_obj_is_true(L({})));
    // Truth depends on the length alone: a list holding a single false item is still true.
    EXPECT_TRUE(qn_obj_is_true(L({0})));
    EXPECT_EQ(qn_obj_len(L({1, 2, 3})), I(3));

    vstr_t vstr;
    qn_print_ext_t print;
    vstr_init_print(&vstr, 16, &print.base);
    print.item_separator = ",";
    print.key_separator = ":";
    // The helper gets only the embedded base, yet the JSON form uses the separators of the
    // surrounding qn_print_ext_t, so both are set before the call. The result has no space after
    // the comma, unlike the normal printed form.
    qn_obj_print_helper(&print.base, L({1, 2}), PRINT_JSON);
    EXPECT_EQ(std::string(vstr.buf, vstr.len), "[1,2]");
    vstr_clear(&vstr);
}

TEST_F(ListTest, SetLenKeepsTheTailCleared) {
    qn_obj_t list = qn_obj_new_list(3, nullptr);
    size_t len;
    qn_obj_t *items;
    qn_obj_list_get(list, &len, &items);
    items[0] = I(7);
    // Only slot 0 has been given a value here, so the list is cut to one item before it is
    // printed.
    qn_obj_list_set_len(list, 1);
    EXPECT_EQ(qn_test_print(list), "[7]");
    expect_tail_cleared(list);
}

// ---- Mutation from user code -----------------------------------------------------------------

// Objects whose == (answering False) or whose conversion to an index (giving 3) clears the list
// under test. Globals are no roots of the collector: the tests keep the lists in locals too.
qn_obj_t g_victim;

qn_obj_t clearing_binary_op(qn_binary_op_t op, qn_obj_t lhs, qn_obj_t rhs) {
    (void)lhs;
    (void)rhs;
    // QN_OBJ_NULL is the answer for an operator the type does not handle. Without this check,
    // other operators would clear the list too.
    if (op != QN_BINARY_OP_EQUAL) {
        return QN_OBJ_NULL;
    }
    qn_obj_list_clear(g_victim);
    // False makes a search go on to the next item, and that is the moment when it has to notice
    // that the list has become empty.
    return qn_const_false;
}
// The searches compare this object with an int, so its == has to run for an operand of another
// type, which the flag asks for.
QN_DEFINE_CONST_OBJ_TYPE(clearing_eq_type, QN_QSTR_object, QN_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE, binary_op,
    clearing_binary_op);

// Index 3 is valid for the list as it was when the conversion began, and no longer valid when the
// value arrives. Code that checks the range against a length read earlier would therefore reach a
// slot that is gone.
qn_obj_t clearing_unary_op(qn_unary_op_t op, qn_obj_t self) {
    (void)self;
    if (op != QN_UNARY_OP_INT_MAYBE) {
        return QN_OBJ_NULL;
    }
    qn_obj_list_clear(g_victim);
    return I(3);
}
QN_DEFINE_CONST_OBJ_TYPE(clearing_index_type, QN_QSTR_object, QN_TYPE_FLAG_NONE, unary_op, clearing_unary_op);

// A search for 2 first compares the clearing object, which empties the list and answers False. A
// loop still using the old length would find the 2 in old slot 1, or count 19 of them, instead of
// raising or giving 0. The index cases do the same through the conversion to an int, where the
// length has to be read after the conversion.
TEST_F(ListTest, UserCodeThatClearsTheListIsSeen) {
    // The handlers ignore their operand, so an object consisting of nothing but its type pointer
    // is enough.
    static qn_obj_base_t clearer = {&clearing_eq_type};
    static qn_obj_base_t index_obj = {&clearing_index_type};
    const qn_obj_t X = QN_OBJ_FROM_PTR(&index_obj);
    const qn_obj_t N = qn_const_none;
    struct {
        std::function<qn_obj_t(qn_obj_t)> op;
        const char *result;
    } cases[] = {
        {[](qn_obj_t l) { return call_method(l, QN_QSTR_index, {I(2)}); }, "ValueError: object not in sequence"},
        {[](qn_obj_t l) { return call_method(l, QN_QSTR_count, {I(2)}); }, "0"},
        {[](qn_obj_t l) { return call_method(l, QN_QSTR_remove, {I(2)}); }, "ValueError: object not in sequence"},
        {[&](qn_obj_t l) { return qn_obj_subscr(l, X, QN_OBJ_SENTINEL); }, "IndexError: index out of range"},
        {[&](qn_obj_t l) { return qn_obj_subscr(l, X, I(5)); }, "IndexError: index out of range"},
        {[&](qn_obj_t l) { return qn_obj_subscr(l, X, QN_OBJ_NULL); }, "IndexError: index out of range"},
        {[&](qn_obj_t l) { return call_method(l, QN_QSTR_pop, {X}); }, "IndexError: index out of range"},
        {[&](qn_obj_t l) { return qn_obj_subscr(l, slice(X, N), QN_OBJ_SENTINEL); }, "[]"},
        {[&](qn_obj_t l) { return qn_obj_subscr(l, slice(X, N, I(-1)), QN_OBJ_SENTINEL); }, "[]"},
        {[&](qn_obj_t l) { return qn_obj_subscr(l, slice(I(1), X), T({7, 8})); }, "None"},
    };
    for (auto &c : cases) {
        qn_obj_t victim = qn_obj_new_list(0, nullptr);
        g_victim = victim;
        qn_store_global(QN_QSTR_self, victim); // keeps it alive: g_victim is no collector root
        // Twenty items need more than the four slots of an emptied list, so clearing replaces the
        // block and an item pointer kept across the callback would be stale.
        for (int i = 0; i < 20; i++) {
            qn_obj_list_append(victim, I(i == 0 ? 1 : 2));
        }
        as_list(victim)->items[0] = QN_OBJ_FROM_PTR(&clearer);
        qn_obj_t result = QN_OBJ_NULL;
        qn_obj_t exc = qn_test_catch([&] { result = c.op(victim); });
        EXPECT_EQ(exc == QN_OBJ_NULL ? qn_test_print(result) : qn_test_exception_text(exc), c.result);
        expect_tail_cleared(victim);
        // The slice assignment leaves its two new items, 7 and 8; the other cases leave the list
        // empty.
        EXPECT_LE(as_list(victim)->len, 2u);
    }
    qn_obj_t victim = L({1, 2, 3, 4, 5});
    g_victim = victim;
    qn_store_global(QN_QSTR_self, victim);
    // Insert clamps the index 3 to the length after the clearing, which is 0. This case stands
    // apart because the list itself is checked, not the result of the call.
    call_method(victim, QN_QSTR_insert, {X, I(9)});
    EXPECT_EQ(qn_test_print(victim), "[9]");
}

// ---- Sorting ------------------------------------------------------------------------------

qn_obj_t sort(qn_obj_t list, qn_obj_t key = qn_const_none, bool reverse = false) {
    return call_method(list, QN_QSTR_sort,
        {kw(QN_QSTR_key), key, kw(QN_QSTR_reverse), qn_obj_new_bool(reverse)}, 2);
}

// Decodes the words as small ints without a check, so it suits only lists made of I() values.
std::vector<qn_int_t> int_items(qn_obj_t list) {
    std::vector<qn_int_t> values;
    for (size_t i = 0; i < as_list(list)->len; i++) {
        values.push_back(QN_OBJ_SMALL_INT_VALUE(as_list(list)->items[i]));
    }
    return values;
}

TEST_F(ListTest, SortMatchesAReferenceSort) {
    std::mt19937 rng(1234);
    // Each generator receives the position and the total length. The random one casts before
    // subtracting, so its values are signed and run from -500 to 499.
    std::vector<std::pair<const char *, std::function<qn_int_t(size_t, size_t)>>> patterns = {
        {"random", [&](size_t, size_t) { return (qn_int_t)(rng() % 1000) - 500; }},
        {"few values", [&](size_t, size_t) { return (qn_int_t)(rng() % 3); }},
        {"ascending", [](size_t i, size_t) { return (qn_int_t)i; }},
        {"descending", [](size_t i, size_t n) { return (qn_int_t)(n - i); }},
        {"sawtooth", [](size_t i, size_t) { return (qn_int_t)(i % 7); }},
        {"equal", [](size_t, size_t) { return (qn_int_t)5; }},
    };
    for (auto &p : patterns) {
        for (size_t n : {0, 1, 2, 3, 16, 17, 33, 100, 1000}) {
            for (bool reverse : {false, true}) {
                std::vector<qn_int_t> values;
                for (size_t i = 0; i < n; i++) {
                    values.push_back(p.second(i, n));
                }
                qn_obj_t list = L(values);
                sort(list, qn_const_none, reverse);
                std::sort(values.begin(), values.end());
                // Reversing the reference is enough for plain ints, since equal values cannot be
                // told apart. SortIsStable covers the order of ties.
                if (reverse) {
                    std::reverse(values.begin(), values.end());
                }
                EXPECT_EQ(int_items(list), values) << p.first << " n=" << n << " reverse=" << reverse;
            }
        }
    }
    qn_obj_t list = L({3, 1, 2});
    sort(list, qn_const_none, true);
    EXPECT_EQ(qn_test_print(list), "[3, 2, 1]");
}

int g_key_calls;

qn_obj_t negate_key(qn_obj_t x) {
    g_key_calls++;
    return qn_unary_op(QN_UNARY_OP_NEGATIVE, x);
}
QN_DEFINE_CONST_FUN_OBJ_1(negate_key_obj, negate_key);

qn_obj_t first_item_key(qn_obj_t x) {
    return qn_obj_subscr(x, I(0), QN_OBJ_SENTINEL);
}
QN_DEFINE_CONST_FUN_OBJ_1(first_item_key_obj, first_item_key);

// The keys of 3, 1, 2 are -3, -1, -2, so the largest value comes first. The counter is global and
// has to be reset before each sort. A sort that called the key function anew for each comparison
// would go past the item count.
TEST_F(ListTest, SortWithKeyCallsItOncePerItem) {
    qn_obj_t list = L({3, 1, 2});
    g_key_calls = 0;
    sort(list, QN_OBJ_FROM_PTR(&negate_key_obj));
    EXPECT_EQ(qn_test_print(list), "[3, 2, 1]");
    EXPECT_EQ(g_key_calls, 3);

    std::vector<qn_int_t> values;
    for (int i = 0; i < 500; i++) {
        // 7919 and 501 share no factor, so the 500 values are all different and lie between 0 and
        // 500, in scattered order.
        values.push_back((i * 7919) % 501);
    }
    list = L(values);
    g_key_calls = 0;
    // Negated keys and reverse cancel out, which is why the reference below is plainly ascending.
    sort(list, QN_OBJ_FROM_PTR(&negate_key_obj), true);
    EXPECT_EQ(g_key_calls, 500);
    std::sort(values.begin(), values.end());
    EXPECT_EQ(int_items(list), values);
}

TEST_F(ListTest, SortIsStable) {
    // Pairs (key, position): equal keys must keep their positions ascending, also with reverse.
    std::mt19937 rng(99);
    for (bool reverse : {false, true}) {
        std::vector<std::pair<qn_int_t, qn_int_t>> pairs;
        qn_obj_t list = qn_obj_new_list(0, nullptr);
        for (qn_int_t i = 0; i < 300; i++) {
            qn_int_t key = rng() % 10;
            pairs.push_back({key, i});
            qn_obj_t items[2] = {I(key), I(i)};
            qn_obj_list_append(list, qn_obj_new_tuple(2, items));
        }
        sort(list, QN_OBJ_FROM_PTR(&first_item_key_obj), reverse);
        // The comparison is swapped for reverse instead of reversing a sorted result, because that
        // would also turn the positions within each key around. With 300 pairs and ten possible
        // keys, ties are certain.
        std::stable_sort(pairs.begin(), pairs.end(), [&](const auto &a, const auto &b) {
            return reverse ? b.first < a.first : a.first < b.first;
        });
        std::string expected = "[";
        for (size_t i = 0; i < pairs.size(); i++) {
            expected += (i ? ", (" : "(") + std::to_string(pairs[i].first) + ", " + std::to_string(pairs[i].second) + ")";
        }
        EXPECT_EQ(qn_test_print(list), expected + "]") << "reverse=" << reverse;
    }
}

TEST_F(ListTest, SortArgumentErrors) {
    qn_obj_t list = L({2, 1});
    EXPECT_EQ(raised([&] { call_method(list, QN_QSTR_sort, {I(1)}); }),
        "TypeError: extra positional arguments given");
    EXPECT_EQ(raised([&] { call_method(list, QN_QSTR_sort, {kw(QN_QSTR_index), I(1)}, 1); }),
        "TypeError: unexpected keyword argument 'index'");
    // The sort asks whether the later item is less than the earlier one, so the message names
    // NoneType first. The failed sort must leave both items in the list.
    qn_obj_t mixed[2] = {I(1), qn_const_none};
    qn_obj_t unorderable = qn_obj_new_list(2, mixed);
    EXPECT_EQ(raised([&] { sort(unorderable); }), "TypeError: unsupported types for __lt__: 'NoneType', 'int'");
    EXPECT_EQ(qn_test_print(unorderable), "[1, None]");
}

// Items compared through a type whose < raises once its budget of comparisons is spent.
struct probe_t {
    // The base has to stay the first member, since the object pointer is cast straight to probe_t.
    qn_obj_base_t base;
    qn_int_t value;
};
int g_compare_budget;

qn_obj_t probe_binary_op(qn_binary_op_t op, qn_obj_t lhs, qn_obj_t rhs) {
    if (op != QN_BINARY_OP_LESS) {
        return QN_OBJ_NULL;
    }
    // The old value is tested before the decrement, so a budget of 3 allows three comparisons and
    // the fourth raises, leaving -1 behind. A negative start counts away from zero and does not
    // raise.
    if (g_compare_budget-- == 0) {
        qn_raise_ZeroDivisionError();
    }
    return qn_obj_new_bool(((probe_t *)QN_OBJ_TO_PTR(lhs))->value < ((probe_t *)QN_OBJ_TO_PTR(rhs))->value);
}
QN_DEFINE_CONST_OBJ_TYPE(probe_type, QN_QSTR_object, QN_TYPE_FLAG_NONE, binary_op, probe_binary_op);

TEST_F(ListTest, SortWithARaisingComparisonKeepsEveryItem) {
    const int n = 60;
    // The lists hold raw pointers to these elements, so the vector must not be resized after the
    // first append.
    std::vector<probe_t> probes(n);
    std::mt19937 rng(7);
    for (int i = 0; i < n; i++) {
        probes[i] = {{&probe_type}, (qn_int_t)(rng() % 20)};
    }
    // Raising the budget by three each round moves the failure to later and later points of the
    // sort, until one run completes.
    for (int budget = 0; budget < 400; budget += 3) {
        qn_obj_t list = qn_obj_new_list(0, nullptr);
        for (auto &p : probes) {
            qn_obj_list_append(list, QN_OBJ_FROM_PTR(&p));
        }
        g_compare_budget = budget;
        std::string text = raised([&] { sort(list); });
        if (g_compare_budget >= 0) {
            break; // sorted within the budget
        }
        EXPECT_EQ(text, "ZeroDivisionError: division by zero") << "budget " << budget;
        ASSERT_EQ(as_list(list)->len, (size_t)n);
        // Items are compared by address, so a lost or doubled probe shows up even when values are
        // equal. The expected addresses are already ascending because the probes lie in one array;
        // only the list's need sorting.
        std::vector<const void *> seen(as_list(list)->items, as_list(list)->items + n);
        std::vector<const void *> expected;
        for (auto &p : probes) {
            expected.push_back(&p);
        }
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, expected) << "budget " << budget;
    }
    // Without a limit the probes sort stably by value.
    qn_obj_t list = qn_obj_new_list(0, nullptr);
    for (auto &p : probes) {
        qn_obj_list_append(list, QN_OBJ_FROM_PTR(&p));
    }
    g_compare_budget = -1;
    sort(list);
    std::vector<probe_t *> expected;
    for (auto &p : probes) {
        expected.push_back(&p);
    }
    std::stable_sort(expected.begin(), expected.end(), [](probe_t *a, probe_t *b) { return a->value < b->value; });
    // Comparing identities rather than values also checks the order among probes with equal
    // values.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), as_list(list)->items,
        [](probe_t *p, qn_obj_t o) { return QN_OBJ_FROM_PTR(p) == o; }));
}

qn_obj_t g_sorted;
std::vector<size_t> g_seen_lengths;

// Records the length before appending, so the first call notes what the sort left visible in the
// list. Returning x itself makes the keys equal to the items.
qn_obj_t appending_key(qn_obj_t x) {
    size_t len;
    qn_obj_t *items;
    qn_obj_list_get(g_sorted, &len, &items);
    g_seen_lengths.push_back(len);
    qn_obj_list_append(g_sorted, x);
    return x;
}
QN_DEFINE_CONST_FUN_OBJ_1(appending_key_obj, appending_key);

TEST_F(ListTest, SortRefusesAListChangedMeanwhile) {
    qn_obj_t list = L({3, 1, 2, 5, 4, 9, 8, 7, 6});
    g_sorted = list;
    g_seen_lengths.clear();
    EXPECT_EQ(raised([&] { sort(list, QN_OBJ_FROM_PTR(&appending_key_obj)); }),
        "ValueError: list modified during sort");
    // The key function saw an empty list (growing by its own appends), not the items being sorted.
    EXPECT_EQ(g_seen_lengths, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    // The error is raised only after the work is done: the nine original items are back in sorted
    // order, and those appended by the key function are gone.
    EXPECT_EQ(qn_test_print(list), "[1, 2, 3, 4, 5, 6, 7, 8, 9]");
}

} // namespace
