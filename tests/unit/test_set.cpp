// set and frozenset: construction, methods, operators, hashing, printing and iteration.
#include <initializer_list>
#include <random>
#include <set>
#include <string>

#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objset.h"
#include "py/objtype.h"
#include "tests/unit/qn_test.h"

namespace {

// Checks set and frozenset through type calls, method loads, and unary and binary operators. Tests
// build values with S() and F(), act on them through call_method() or qn_binary_op(), and compare
// contents(), which sorts the items so that the result does not depend on table order. Where order
// itself matters, the printed form or a fresh iterator is used instead. SetProgramTest goes one
// level up: it runs Python source with a hand-filled group of global names and reads back the
// variable called result.
class SetTest : public QnTest {};

qn_obj_t builtin_len(qn_obj_t o) {
    return qn_obj_len(o);
}
QN_DEFINE_CONST_FUN_OBJ_1(builtin_len_obj, builtin_len);

// Programs run with these names, and with class statements enabled.
class SetProgramTest : public QnTest {
protected:
    // A class statement needs __build_class__, which is supplied through the override dict for
    // builtins; the subclass program relies on that entry. The other names go straight into
    // dict_main, the same dict that result_of() reads from.
    void SetUp() override {
        QnTest::SetUp();
        QN_STATE_VM(qn_module_builtins_override_dict) = (qn_obj_dict_t *)QN_OBJ_TO_PTR(qn_obj_new_dict(1));
        qn_obj_dict_store(QN_OBJ_FROM_PTR(QN_STATE_VM(qn_module_builtins_override_dict)),
            QN_OBJ_NEW_QSTR(QN_QSTR___build_class__), QN_OBJ_FROM_PTR(&qn_builtin___build_class___obj));
        const struct {
            const char *name;
            const void *obj;
        } globals[] = {
            {"set", &qn_type_set}, {"frozenset", &qn_type_frozenset}, {"range", &qn_type_range},
            {"type", &qn_type_type}, {"len", &builtin_len_obj}, {"KeyError", &qn_type_KeyError},
        };
        for (const auto &g : globals) {
            qn_obj_dict_store(QN_OBJ_FROM_PTR(&QN_STATE_VM(dict_main)), QN_OBJ_NEW_QSTR(qstr_from_str(g.name)),
                QN_OBJ_FROM_PTR(g.obj));
        }
    }

    // Runs src; the repr of its global `result`, or the exception that escaped.
    std::string result_of(const char *src) {
        // An escaped exception is returned as text, so a table of cases can expect an error in the
        // same column as a normal result. A program that ends normally has to have assigned
        // result, since it is fetched by name.
        qn_obj_t exc = qn_test_exec(src);
        if (exc != QN_OBJ_NULL) {
            return qn_test_exception_text(exc);
        }
        qn_obj_t name = QN_OBJ_NEW_QSTR(qstr_from_str("result"));
        return qn_test_print(qn_obj_dict_get(QN_OBJ_FROM_PTR(&QN_STATE_VM(dict_main)), name));
    }
};

qn_obj_t I(qn_int_t v) {
    return QN_OBJ_NEW_SMALL_INT(v);
}

qn_obj_t list_of(std::initializer_list<qn_int_t> values) {
    qn_obj_t list = qn_obj_new_list(0, NULL);
    for (qn_int_t v : values) {
        qn_obj_list_append(list, I(v));
    }
    return list;
}

// type(iterable) for set or frozenset.
qn_obj_t make(const qn_obj_type_t *type, std::initializer_list<qn_int_t> values) {
    qn_obj_t arg = list_of(values);
    return qn_call_function_n_kw(QN_OBJ_FROM_PTR(type), 1, 0, &arg);
}

qn_obj_t S(std::initializer_list<qn_int_t> values) {
    return make(&qn_type_set, values);
}

qn_obj_t F(std::initializer_list<qn_int_t> values) {
    return make(&qn_type_frozenset, values);
}

// qn_load_method() fills the first two slots with the callable and its receiver, so arguments
// start at index 2, and the count passed to the call leaves those two out. The 8 slots leave room
// for at most 6 arguments. A missing method raises from the load, before the arguments are looked
// at.
qn_obj_t call_method(qn_obj_t obj, qstr name, std::initializer_list<qn_obj_t> args) {
    qn_obj_t dest[8];
    qn_load_method(obj, name, dest);
    size_t n = 2;
    for (qn_obj_t a : args) {
        dest[n++] = a;
    }
    return qn_call_method_n_kw(args.size(), 0, dest);
}

// The items of a set as sorted text, with the type name: "set{1,2}".
std::string contents(qn_obj_t o) {
    // std::set keeps the items in ascending order and its insert() reports a repeat, so an
    // iterator that yields an item twice fails here instead of being hidden. Items must be small
    // integers, as they are unpacked without a check.
    std::set<qn_int_t> items;
    qn_obj_iter_buf_t iter_buf;
    qn_obj_t iter = qn_getiter(o, &iter_buf);
    qn_obj_t next;
    while ((next = qn_iternext(iter)) != QN_OBJ_STOP_ITERATION) {
        EXPECT_TRUE(items.insert(QN_OBJ_SMALL_INT_VALUE(next)).second) << "item yielded twice";
    }
    std::string text = qn_obj_get_type_str(o);
    text += "{";
    for (qn_int_t v : items) {
        text += (text.back() == '{' ? "" : ",") + std::to_string(v);
    }
    return text + "}";
}

size_t len_of(qn_obj_t o) {
    return QN_OBJ_SMALL_INT_VALUE(qn_obj_len(o));
}

TEST_F(SetTest, Printing) {
    // Empty sets have no brace form, because {} means a dict in Python, and a frozenset wraps its
    // braces in its type name. Repr and str must agree for these cases.
    struct {
        qn_obj_t o;
        const char *text;
    } cases[] = {
        {S({}), "set()"},
        {F({}), "frozenset()"},
        {S({1}), "{1}"},
        {F({1}), "frozenset({1})"},
        {S({1, 1, 1}), "{1}"},
        {qn_obj_new_set(0, NULL), "set()"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(qn_test_print(c.o), c.text);
        EXPECT_EQ(qn_test_print(c.o, PRINT_STR), c.text);
    }
    // Items print in table order, which iteration follows too.
    qn_obj_t s = S({5, 3, 9});
    // The expected text is built from an iteration over the same set, so the test does not assume
    // any order for 5, 3 and 9.
    std::string iterated = "{";
    qn_obj_iter_buf_t iter_buf;
    qn_obj_t iter = qn_getiter(s, &iter_buf);
    qn_obj_t next;
    while ((next = qn_iternext(iter)) != QN_OBJ_STOP_ITERATION) {
        iterated += (iterated.size() > 1 ? ", " : "") + qn_test_print(next);
    }
    EXPECT_EQ(qn_test_print(s), iterated + "}");
}

TEST_F(SetTest, DisplayAndComprehensionEntryPoints) {
    // qn_obj_new_set() takes its items from an array and must drop the second 4, while
    // qn_obj_set_store() adds one item at a time. Storing 7 grows the set to three items and
    // storing 2 again changes nothing, hence the length of 3.
    qn_obj_t items[] = {I(4), I(2), I(4)};
    qn_obj_t s = qn_obj_new_set(3, items);
    EXPECT_EQ(contents(s), "set{2,4}");
    qn_obj_set_store(s, I(7));
    qn_obj_set_store(s, I(2));
    EXPECT_EQ(contents(s), "set{2,4,7}");
    EXPECT_EQ(len_of(s), 3u);
}

TEST_F(SetTest, ConstructorArguments) {
    qn_obj_t two[] = {list_of({1}), list_of({2})};
    // A keyword argument occupies two slots, name then value, while n_kw counts it as one.
    qn_obj_t kw[] = {QN_OBJ_NEW_QSTR(QN_QSTR_key), I(1)};
    qn_obj_t not_iterable = I(5);
    struct {
        const qn_obj_type_t *type;
        size_t n_args, n_kw;
        const qn_obj_t *args;
    } cases[] = {
        {&qn_type_set, 2, 0, two},
        {&qn_type_frozenset, 2, 0, two},
        {&qn_type_set, 0, 1, kw},
        {&qn_type_set, 1, 0, &not_iterable},
    };
    for (const auto &c : cases) {
        qn_obj_t exc = qn_test_catch([&] { qn_call_function_n_kw(QN_OBJ_FROM_PTR(c.type), c.n_args, c.n_kw, c.args); });
        ASSERT_NE(exc, QN_OBJ_NULL);
        EXPECT_TRUE(qn_obj_exception_match(exc, &qn_type_TypeError)) << qn_test_exception_text(exc);
    }
    EXPECT_EQ(qn_test_print(qn_call_function_n_kw(QN_OBJ_FROM_PTR(&qn_type_frozenset), 0, 0, NULL)), "frozenset()");
    // A set built from a set, and from a string's characters.
    qn_obj_t src = S({1, 2});
    EXPECT_EQ(contents(qn_call_function_n_kw(QN_OBJ_FROM_PTR(&qn_type_frozenset), 1, 0, &src)), "frozenset{1,2}");
    qn_obj_t text = qn_obj_new_str("abca", 4);
    EXPECT_EQ(len_of(qn_call_function_n_kw(QN_OBJ_FROM_PTR(&qn_type_set), 1, 0, &text)), 3u);
}

TEST_F(SetTest, AddDiscardRemovePopClear) {
    qn_obj_t s = S({1, 2});
    call_method(s, QN_QSTR_add, {I(3)});
    call_method(s, QN_QSTR_add, {I(3)});
    call_method(s, QN_QSTR_discard, {I(1)});
    call_method(s, QN_QSTR_discard, {I(9)}); // absent: nothing happens
    EXPECT_EQ(contents(s), "set{2,3}");
    EXPECT_EQ(call_method(s, QN_QSTR_remove, {I(2)}), qn_const_none);
    EXPECT_EQ(contents(s), "set{3}");

    qn_obj_t exc = qn_test_catch([&] { call_method(s, QN_QSTR_remove, {I(9)}); });
    ASSERT_TRUE(qn_obj_exception_match(exc, &qn_type_KeyError));
    // The KeyError carries the missing key itself as its value, and the failed remove leaves the
    // set as it was.
    EXPECT_EQ(qn_obj_exception_get_value(exc), I(9));
    EXPECT_EQ(contents(s), "set{3}");

    EXPECT_EQ(call_method(s, QN_QSTR_pop, {}), I(3));
    exc = qn_test_catch([&] { call_method(s, QN_QSTR_pop, {}); });
    EXPECT_EQ(qn_test_exception_text(exc), "KeyError: pop from empty set");

    qn_obj_t t = S({4, 5, 6});
    call_method(t, QN_QSTR_clear, {});
    EXPECT_EQ(len_of(t), 0u);
    EXPECT_FALSE(qn_obj_is_true(t));
    call_method(t, QN_QSTR_add, {I(8)}); // usable again after clear
    EXPECT_EQ(contents(t), "set{8}");
}

TEST_F(SetTest, PopTakesTheLowestFilledSlotUntilEmpty) {
    qn_obj_t s = S({});
    for (int i = 0; i < 40; ++i) {
        call_method(s, QN_QSTR_add, {I(i * 7)});
    }
    std::set<qn_int_t> popped;
    for (int i = 0; i < 40; ++i) {
        qn_obj_iter_buf_t iter_buf;
        // A new iterator starts at the first filled slot, and pop must hand out that very item.
        // Making a new one in each round keeps the check valid after the previous pop changed the
        // table.
        qn_obj_t first = qn_iternext(qn_getiter(s, &iter_buf));
        qn_obj_t item = call_method(s, QN_QSTR_pop, {});
        EXPECT_EQ(item, first);
        popped.insert(QN_OBJ_SMALL_INT_VALUE(item));
    }
    EXPECT_EQ(popped.size(), 40u);
    EXPECT_EQ(len_of(s), 0u);
}

TEST_F(SetTest, CopyKeepsTypeLayoutAndIsIndependent) {
    qn_obj_t s = S({1, 2, 3, 10, 20});
    call_method(s, QN_QSTR_discard, {I(2)}); // leaves a marker in the table
    qn_obj_t c = call_method(s, QN_QSTR_copy, {});
    EXPECT_NE(c, s);
    // Printing follows table order, so equal text shows that the copy kept the order of the table
    // as well as the items.
    EXPECT_EQ(qn_test_print(c), qn_test_print(s));
    call_method(c, QN_QSTR_add, {I(99)});
    EXPECT_EQ(contents(s), "set{1,3,10,20}");
    EXPECT_EQ(contents(call_method(F({4}), QN_QSTR_copy, {})), "frozenset{4}");
    EXPECT_EQ(contents(call_method(S({}), QN_QSTR_copy, {})), "set{}");
}

TEST_F(SetTest, AlgebraOperatorsAndMethods) {
    // a = {1, 2, 3}, b = {2, 3, 4}
    struct {
        qn_binary_op_t op;
        qstr method;
        const char *result;
    } cases[] = {
        {QN_BINARY_OP_OR, QN_QSTR_union, "{1,2,3,4}"},
        {QN_BINARY_OP_AND, QN_QSTR_intersection, "{2,3}"},
        {QN_BINARY_OP_SUBTRACT, QN_QSTR_difference, "{1}"},
        {QN_BINARY_OP_XOR, QN_QSTR_symmetric_difference, "{1,4}"},
    };
    for (const auto &c : cases) {
        // The left operand alone decides the type of the result, whichever type stands on the
        // right: {1,2,3} minus {2,3,4} is set{1} or frozenset{1} depending on the left side.
        for (const qn_obj_type_t *left : {&qn_type_set, &qn_type_frozenset}) {
            for (const qn_obj_type_t *right : {&qn_type_set, &qn_type_frozenset}) {
                qn_obj_t a = make(left, {1, 2, 3});
                qn_obj_t b = make(right, {2, 3, 4});
                std::string expected = std::string(qn_obj_get_type_str(a)) + c.result;
                EXPECT_EQ(contents(qn_binary_op(c.op, a, b)), expected) << c.op;
                EXPECT_EQ(contents(call_method(a, c.method, {b})), expected) << c.op;
                // The methods take any iterable.
                EXPECT_EQ(contents(call_method(a, c.method, {list_of({2, 3, 4})})), expected) << c.op;
                // The operators and the methods that return a new set must leave both operands
                // unaltered.
                EXPECT_EQ(contents(a), std::string(qn_obj_get_type_str(a)) + "{1,2,3}");
                EXPECT_EQ(contents(b), std::string(qn_obj_get_type_str(b)) + "{2,3,4}");
            }
        }
    }
    // update and difference take any number of iterables.
    qn_obj_t s = S({1});
    call_method(s, QN_QSTR_update, {list_of({2}), S({3}), list_of({4, 4})});
    EXPECT_EQ(contents(s), "set{1,2,3,4}");
    EXPECT_EQ(contents(call_method(s, QN_QSTR_difference, {list_of({1}), F({4})})), "set{2,3}");
    EXPECT_EQ(contents(call_method(s, QN_QSTR_difference, {})), "set{1,2,3,4}");
    call_method(s, QN_QSTR_difference_update, {list_of({2}), list_of({3, 9})});
    EXPECT_EQ(contents(s), "set{1,4}");
}

TEST_F(SetTest, SymmetricDifferenceWithRepeatedItemsTogglesOnce) {
    qn_obj_t s = S({1});
    // Repeats in the argument must be merged first. Toggling item by item would add 2 and then
    // remove it again, ending with an empty set; the right answer is set{2}, as 1 is on both sides
    // and 2 on one.
    EXPECT_EQ(contents(call_method(s, QN_QSTR_symmetric_difference, {list_of({2, 2, 1, 1, 1})})), "set{2}");
    call_method(s, QN_QSTR_symmetric_difference_update, {list_of({3, 3})});
    EXPECT_EQ(contents(s), "set{1,3}");
}

TEST_F(SetTest, InPlaceOperators) {
    struct {
        qn_binary_op_t op;
        const char *result;
    } cases[] = {
        {QN_BINARY_OP_INPLACE_OR, "{1,2,3}"},
        {QN_BINARY_OP_INPLACE_AND, "{2}"},
        {QN_BINARY_OP_INPLACE_SUBTRACT, "{1}"},
        {QN_BINARY_OP_INPLACE_XOR, "{1,3}"},
    };
    for (const auto &c : cases) {
        // A set changes in place: every name bound to it sees the change.
        qn_obj_t s = S({1, 2});
        // With {1,2} on the left and {2,3} on the right, or gives {1,2,3}, and gives {2}, subtract
        // gives {1} and xor gives {1,3}. The result must be the object s itself even though the
        // right side is a frozenset.
        qn_obj_t result = qn_binary_op(c.op, s, F({2, 3}));
        EXPECT_EQ(result, s);
        EXPECT_EQ(contents(s), std::string("set") + c.result);
        // A frozenset operand gives a new frozenset and stays as it was.
        qn_obj_t f = F({1, 2});
        result = qn_binary_op(c.op, f, S({2, 3}));
        // Identity matters here: a frozenset may already serve as a dict key or set item, so its
        // contents and hash must not change under it.
        EXPECT_NE(result, f);
        EXPECT_EQ(contents(result), std::string("frozenset") + c.result);
        EXPECT_EQ(contents(f), "frozenset{1,2}");
    }
}

TEST_F(SetTest, OperationsWithItself) {
    struct {
        qstr method;
        const char *result;
    } cases[] = {
        {QN_QSTR_difference_update, "set{}"},
        {QN_QSTR_intersection_update, "set{1,2,3}"},
        {QN_QSTR_symmetric_difference_update, "set{}"},
        {QN_QSTR_update, "set{1,2,3}"},
    };
    for (const auto &c : cases) {
        // Passing the set as its own argument means the table being changed is also the one being
        // read. Taking s away from s must empty it, not skip items part way.
        qn_obj_t s = S({1, 2, 3});
        call_method(s, c.method, {s});
        EXPECT_EQ(contents(s), c.result) << qstr_str(c.method);
    }
    qn_obj_t s = S({1, 2, 3});
    EXPECT_EQ(contents(qn_binary_op(QN_BINARY_OP_SUBTRACT, s, s)), "set{}");
    EXPECT_EQ(contents(qn_binary_op(QN_BINARY_OP_XOR, s, s)), "set{}");
    EXPECT_EQ(contents(qn_binary_op(QN_BINARY_OP_AND, s, s)), "set{1,2,3}");
    EXPECT_EQ(contents(qn_binary_op(QN_BINARY_OP_INPLACE_SUBTRACT, s, s)), "set{}");
}

TEST_F(SetTest, ComparisonsAndRelations) {
    // Ordering means subset here, not size: {3} < {1,2} is false although it has fewer items,
    // because 3 is missing on the right. The strict forms reject equal sets and the others accept
    // them. Equality looks past set versus frozenset, but a list with the same item is unequal.
    struct {
        qn_binary_op_t op;
        qn_obj_t a, b;
        bool result;
    } cases[] = {
        {QN_BINARY_OP_LESS, S({1, 2}), S({1, 2}), false},
        {QN_BINARY_OP_LESS, S({1}), S({1, 2}), true},
        {QN_BINARY_OP_LESS, S({3}), S({1, 2}), false},
        {QN_BINARY_OP_MORE, S({1, 2}), F({1}), true},
        {QN_BINARY_OP_MORE, S({1, 2}), S({1, 2}), false},
        {QN_BINARY_OP_LESS_EQUAL, S({1, 2}), S({1, 2}), true},
        {QN_BINARY_OP_LESS_EQUAL, S({1, 3}), S({1, 2}), false},
        {QN_BINARY_OP_MORE_EQUAL, F({1, 2}), S({2}), true},
        {QN_BINARY_OP_MORE_EQUAL, S({}), S({2}), false},
        {QN_BINARY_OP_EQUAL, S({1, 2}), F({2, 1}), true},
        {QN_BINARY_OP_EQUAL, F({1, 2}), S({1, 2}), true},
        {QN_BINARY_OP_EQUAL, S({1, 2}), S({1, 3}), false},
        {QN_BINARY_OP_EQUAL, S({1}), S({1, 3}), false},
        {QN_BINARY_OP_EQUAL, S({1}), list_of({1}), false},
        {QN_BINARY_OP_EQUAL, F({1}), list_of({1}), false},
        {QN_BINARY_OP_NOT_EQUAL, S({1}), F({1}), false},
        {QN_BINARY_OP_NOT_EQUAL, F({1}), S({2}), true},
        {QN_BINARY_OP_IN, I(2), F({1, 2}), true},
        {QN_BINARY_OP_IN, I(3), S({1, 2}), false},
        {QN_BINARY_OP_IN, F({1}), S({}), false},
    };
    for (size_t i = 0; i < QN_ARRAY_SIZE(cases); ++i) {
        EXPECT_EQ(qn_binary_op(cases[i].op, cases[i].a, cases[i].b), qn_obj_new_bool(cases[i].result)) << "case " << i;
    }

    // Repeats in the argument must not be counted as items: {1,2}.issubset([1,1,1]) is false
    // although the list is longer than the set, and {1,2,3}.issuperset([3,3,1]) is true.
    struct {
        qstr method;
        qn_obj_t a, b;
        bool result;
    } methods[] = {
        {QN_QSTR_issubset, S({1, 2}), list_of({1, 2, 3}), true},
        {QN_QSTR_issubset, S({1, 2}), list_of({1, 1, 1}), false},
        {QN_QSTR_issubset, S({}), list_of({}), true},
        {QN_QSTR_issuperset, F({1, 2, 3}), list_of({3, 3, 1}), true},
        {QN_QSTR_issuperset, S({1}), list_of({1, 2}), false},
        {QN_QSTR_isdisjoint, S({1, 2}), list_of({3, 4}), true},
        {QN_QSTR_isdisjoint, F({1, 2}), list_of({3, 2}), false},
        {QN_QSTR___contains__, S({1, 2}), I(2), true},
        {QN_QSTR___contains__, F({1, 2}), I(5), false},
    };
    for (size_t i = 0; i < QN_ARRAY_SIZE(methods); ++i) {
        EXPECT_EQ(call_method(methods[i].a, methods[i].method, {methods[i].b}), qn_obj_new_bool(methods[i].result))
            << "method case " << i;
    }
}

TEST_F(SetTest, OperatorsNeedASetOnTheRight) {
    // Unlike the union method, the | operator refuses a list, and the error names both operand
    // types in order.
    qn_obj_t exc = qn_test_catch([] { qn_binary_op(QN_BINARY_OP_OR, S({1}), list_of({2})); });
    EXPECT_EQ(qn_test_exception_text(exc), "TypeError: unsupported types for __or__: 'set', 'list'");
    exc = qn_test_catch([] { qn_binary_op(QN_BINARY_OP_LESS, F({1}), list_of({2})); });
    EXPECT_EQ(qn_test_exception_text(exc), "TypeError: unsupported types for __lt__: 'frozenset', 'list'");
}

TEST_F(SetTest, FrozensetLacksTheMutatingMethods) {
    for (qstr name : {QN_QSTR_add, QN_QSTR_clear, QN_QSTR_discard, QN_QSTR_pop, QN_QSTR_remove, QN_QSTR_update,
             QN_QSTR_difference_update, QN_QSTR_intersection_update, QN_QSTR_symmetric_difference_update}) {
        // The lookup fails before a call is made, so the empty argument list does not matter even
        // for methods that need an argument.
        qn_obj_t exc = qn_test_catch([&] { call_method(F({1}), name, {}); });
        EXPECT_TRUE(qn_obj_exception_match(exc, &qn_type_AttributeError)) << qstr_str(name);
    }
}

TEST_F(SetTest, Hashing) {
    qn_obj_t h1 = qn_unary_op(QN_UNARY_OP_HASH, F({}));
    EXPECT_TRUE(qn_obj_is_small_int(h1));
    EXPECT_EQ(qn_unary_op(QN_UNARY_OP_HASH, F({})), h1);
    // Equal frozensets hash alike, whatever their table layout.
    qn_obj_t a = F({1, 2, 3});
    // b ends with the same three items but comes from a five-item set in another insertion order,
    // so its table may be arranged differently. A hash that depended on slot order could differ
    // between a and b, and b might then not be found in a set that holds a.
    qn_obj_t b = qn_binary_op(QN_BINARY_OP_SUBTRACT, F({3, 40, 2, 77, 1}), S({40, 77}));
    ASSERT_TRUE(qn_obj_equal(a, b));
    EXPECT_EQ(qn_unary_op(QN_UNARY_OP_HASH, a), qn_unary_op(QN_UNARY_OP_HASH, b));

    qn_obj_t exc = qn_test_catch([] { qn_unary_op(QN_UNARY_OP_HASH, S({1})); });
    EXPECT_EQ(qn_test_exception_text(exc), "TypeError: unsupported type for __hash__: 'set'");

    // Frozensets as items of a set; a set as an item is refused.
    qn_obj_t outer = S({});
    call_method(outer, QN_QSTR_add, {a});
    // a was stored and b is looked up, which works only if equal contents lead to the same item.
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_IN, b, outer), qn_const_true);
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_IN, F({1}), outer), qn_const_false);
    exc = qn_test_catch([&] { call_method(outer, QN_QSTR_add, {S({1})}); });
    EXPECT_TRUE(qn_obj_exception_match(exc, &qn_type_TypeError));
}

TEST_F(SetTest, IteratingWhileTheSetChanges) {
    // Growing the set (several rehashes) while iterating: no stale reads, iteration ends.
    qn_obj_t s = S({1, 2, 3});
    qn_obj_iter_buf_t iter_buf;
    qn_obj_t iter = qn_getiter(s, &iter_buf);
    size_t steps = 0;
    qn_obj_t next;
    while ((next = qn_iternext(iter)) != QN_OBJ_STOP_ITERATION) {
        EXPECT_EQ(qn_binary_op(QN_BINARY_OP_IN, next, s), qn_const_true);
        // The first step adds 100 items while the iterator is live, making 103 in the set. The
        // limit of 500 steps turns an endless iteration into a failure.
        if (steps++ == 0) {
            for (int i = 100; i < 200; ++i) {
                call_method(s, QN_QSTR_add, {I(i)});
            }
        }
        ASSERT_LT(steps, 500u);
    }
    EXPECT_GE(steps, 2u);

    // Clearing it ends the iteration at the next step.
    qn_obj_t t = S({1, 2, 3, 4});
    iter = qn_getiter(t, &iter_buf);
    ASSERT_NE(qn_iternext(iter), QN_OBJ_STOP_ITERATION);
    call_method(t, QN_QSTR_clear, {});
    EXPECT_EQ(qn_iternext(iter), QN_OBJ_STOP_ITERATION);

    // Removing the current item skips nothing else.
    qn_obj_t u = S({1, 2, 3, 4, 5});
    iter = qn_getiter(u, &iter_buf);
    size_t seen = 0;
    while ((next = qn_iternext(iter)) != QN_OBJ_STOP_ITERATION) {
        // Deleting the item just returned must not move the others past the iterator; five steps
        // and an empty set show that none was missed.
        call_method(u, QN_QSTR_remove, {next});
        ++seen;
    }
    EXPECT_EQ(seen, 5u);
    EXPECT_EQ(len_of(u), 0u);
}

// Random operations against a reference model; many rehashes and deleted markers.
TEST_F(SetTest, ChurnMatchesAReferenceModel) {
    // A constant seed repeats the same sequence on each run, so a failure can be reproduced.
    std::mt19937 rng(12345);
    std::set<qn_int_t> model;
    qn_obj_t s = S({});
    for (int step = 0; step < 4000; ++step) {
        // The cast comes before the subtraction because rng() is unsigned: a remainder of 10 has
        // to become -140, not wrap to a huge value. The range is -150 to 149, narrow enough for
        // 4000 steps to hit both present and absent values.
        qn_int_t v = (qn_int_t)(rng() % 300) - 150;
        // Adding has two chances in five, which lets the set build up against the three cases that
        // remove.
        switch (rng() % 5) {
            case 0:
            case 1:
                call_method(s, QN_QSTR_add, {I(v)});
                model.insert(v);
                break;
            case 2:
                call_method(s, QN_QSTR_discard, {I(v)});
                model.erase(v);
                break;
            case 3: {
                qn_obj_t exc = qn_test_catch([&] { call_method(s, QN_QSTR_remove, {I(v)}); });
                // remove must raise exactly when the model had no such item; erase() returns 1 if
                // it removed one.
                EXPECT_EQ(exc == QN_OBJ_NULL, model.erase(v) == 1);
                break;
            }
            default:
                if (!model.empty()) {
                    // The model cannot predict which item pop takes, so it drops the one returned.
                    // An item the model did not hold would make the sizes differ in the check
                    // below.
                    model.erase(QN_OBJ_SMALL_INT_VALUE(call_method(s, QN_QSTR_pop, {})));
                }
                break;
        }
        ASSERT_EQ(len_of(s), model.size());
        // The probe is drawn separately, so membership is also tested for values the step did not
        // touch.
        qn_int_t probe = (qn_int_t)(rng() % 300) - 150;
        ASSERT_EQ(qn_binary_op(QN_BINARY_OP_IN, I(probe), s), qn_obj_new_bool(model.count(probe)));
    }
    std::string expected = "set{";
    for (qn_int_t v : model) {
        expected += (expected.back() == '{' ? "" : ",") + std::to_string(v);
    }
    EXPECT_EQ(contents(s), expected + "}");
}

TEST_F(SetProgramTest, DisplaysComprehensionsOperatorsAndSubclasses) {
    // The cases share one dict_main, so names left by one program are visible to the next; a
    // program that raises is judged by its exception text, not by an old result. In the frozenset
    // case f |= {2} makes a new object, so g keeps frozenset({1}) and f is g is False.
    struct {
        const char *src;
        const char *result;
    } cases[] = {
        {"s = {3, 1, 3}\nresult = (len(s), 1 in s, 3 in s, 2 in s)", "(2, True, True, False)"},
        {"result = {x % 3 for x in range(10)} == {0, 1, 2}", "True"},
        {"result = {1}, {frozenset()}, set(), frozenset([1])", "({1}, {frozenset()}, set(), frozenset({1}))"},
        // A set changes in place for every name bound to it; a frozenset name is rebound.
        {"s = {1}\nt = s\ns |= {2}\nresult = t == {1, 2}, t is s", "(True, True)"},
        {"f = frozenset({1})\ng = f\nf |= {2}\nresult = f == {1, 2}, type(f) is frozenset, g, f is g",
            "(True, True, frozenset({1}), False)"},
        {"result = len({frozenset([1, 2]), frozenset([2, 1]), frozenset()})", "2"},
        {"result = {1, 2} == frozenset({2, 1}), {1} == [1], {1, 2} < {1, 2}, {1} < {1, 2}",
            "(True, False, False, True)"},
        {"try:\n    {1}.remove(9)\nexcept KeyError as e:\n    result = e.args", "(9,)"},
        {"s = {1}\ns.discard(9)\nresult = s.issubset([1, 2, 3]), s", "(True, {1})"},
        {"s = {1, 2}\ns.difference_update(s)\nt = {1, 2}\nt.intersection_update(t)\nresult = s, t == {1, 2}",
            "(set(), True)"},
        {"result = {{1}}", "TypeError: unsupported type for __hash__: 'set'"},
        {"result = set.add(frozenset(), 1)", "TypeError: self must be of type set, not frozenset"},
        // A class deriving from set works on its built-in set.
        {"class S(set):\n    pass\ns = S([1, 2])\ns.add(3)\nresult = len(s), 3 in s, (s | {4}) == {1, 2, 3, 4}",
            "(3, True, True)"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(result_of(c.src), c.result) << c.src;
    }
}

} // namespace
