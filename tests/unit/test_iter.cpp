// Iterator objects: enumerate, filter, map, zip, reversed, the subscription and polymorphic
// iterators, and deque.
#include <deque>
#include <initializer_list>
#include <random>
#include <string>

#include "py/objdeque.h"
#include "py/objexcept.h"
#include "py/objiter.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "tests/unit/qn_test.h"

namespace {

// Builds iterators and deques by calling their runtime types directly, then compares what they
// yield, as printed text, with an expected list. The small helpers make the arguments, call and
// call_method pass them to the runtime, and listed drains the outcome into a fresh list for
// printing. Cases that should fail run inside qn_test_catch, which hands back the exception object
// to be matched by type or by text. IterProgramTest covers the same types from the language side:
// it runs source text and reads the global named result. Draining uses an iterator up, so what a
// test lists first decides what is left for later checks.
class IterTest : public QnTest {};

qn_obj_t builtin_len(qn_obj_t o) {
    return qn_obj_len(o);
}
QN_DEFINE_CONST_FUN_OBJ_1(builtin_len_obj, builtin_len);

// Programs run with these names, and with class statements enabled.
class IterProgramTest : public QnTest {
protected:
    // The base SetUp runs before the lines that create objects and write VM state. The names go
    // into dict_main, the same dictionary that result_of reads, so a program finds them as its own
    // globals.
    void SetUp() override {
        QnTest::SetUp();
        // Class statements need __build_class__, and the builtins override dictionary supplies it
        // here. That dictionary is created with room for this single entry.
        QN_STATE_VM(qn_module_builtins_override_dict) = (qn_obj_dict_t *)QN_OBJ_TO_PTR(qn_obj_new_dict(1));
        qn_obj_dict_store(QN_OBJ_FROM_PTR(QN_STATE_VM(qn_module_builtins_override_dict)),
            QN_OBJ_NEW_QSTR(QN_QSTR___build_class__), QN_OBJ_FROM_PTR(&qn_builtin___build_class___obj));
        // The pointers are untyped because the table mixes type objects with one function object.
        // Both are turned into runtime objects in the same way when stored.
        const struct {
            const char *name;
            const void *obj;
        } globals[] = {
            {"enumerate", &qn_type_enumerate}, {"filter", &qn_type_filter}, {"map", &qn_type_map},
            {"zip", &qn_type_zip}, {"reversed", &qn_type_reversed}, {"list", &qn_type_list},
            {"range", &qn_type_range}, {"len", &builtin_len_obj}, {"IndexError", &qn_type_IndexError},
            {"ValueError", &qn_type_ValueError},
        };
        for (const auto &g : globals) {
            qn_obj_dict_store(QN_OBJ_FROM_PTR(&QN_STATE_VM(dict_main)), QN_OBJ_NEW_QSTR(qstr_from_str(g.name)),
                QN_OBJ_FROM_PTR(g.obj));
        }
    }

    // Runs src; the repr of its global `result`, or the exception that escaped.
    std::string result_of(const char *src) {
        // The exception is checked before the lookup, because dict_main outlives a run: after a
        // failed program, result could still hold the value of an earlier one.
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

qn_obj_t S(const char *text) {
    return qn_obj_new_str(text, strlen(text));
}

qn_obj_t list_of(std::initializer_list<qn_obj_t> items) {
    qn_obj_t list = qn_obj_new_list(0, NULL);
    for (qn_obj_t o : items) {
        qn_obj_list_append(list, o);
    }
    return list;
}

// args holds the positional arguments first, then a name and a value for each keyword, so the
// positional count is the size less two per keyword. With {S("ab"), start_kw, I(-1)} and n_kw 1,
// that is 3 - 2 = 1 positional and one pair. Needs args.size() >= 2 * n_kw, since the subtraction
// is unsigned.
qn_obj_t call(const qn_obj_type_t *type, std::initializer_list<qn_obj_t> args, size_t n_kw = 0) {
    return qn_call_function_n_kw(QN_OBJ_FROM_PTR(type), args.size() - 2 * n_kw, n_kw, args.begin());
}

qn_obj_t call_method(qn_obj_t obj, qstr name, std::initializer_list<qn_obj_t> args) {
    // qn_load_method fills the first two slots with the callable and its self, and the arguments
    // follow from index 2. Eight slots therefore leave room for at most six arguments.
    qn_obj_t dest[8];
    qn_load_method(obj, name, dest);
    size_t n = 2;
    for (qn_obj_t a : args) {
        dest[n++] = a;
    }
    return qn_call_method_n_kw(args.size(), 0, dest);
}

// What list(iterable) would print.
std::string listed(qn_obj_t iterable) {
    qn_obj_t list = qn_obj_new_list(0, NULL);
    qn_obj_iter_buf_t iter_buf;
    // iter_buf gives the iterator a place on this stack frame, so it must not be kept after the
    // return. Given an object that is its own iterator, this loop advances that very object; the
    // zip test depends on this to see which items remain.
    qn_obj_t iter = qn_getiter(iterable, &iter_buf);
    qn_obj_t next;
    while ((next = qn_iternext(iter)) != QN_OBJ_STOP_ITERATION) {
        qn_obj_list_append(list, next);
    }
    return qn_test_print(list);
}

// Takes small integers only, because the value is unpacked without a type check.
qn_obj_t is_odd(qn_obj_t x) {
    return qn_obj_new_bool(QN_OBJ_SMALL_INT_VALUE(x) & 1);
}
QN_DEFINE_CONST_FUN_OBJ_1(is_odd_obj, is_odd);

qn_obj_t power(qn_obj_t x, qn_obj_t y) {
    return qn_binary_op(QN_BINARY_OP_POWER, x, y);
}
QN_DEFINE_CONST_FUN_OBJ_2(power_obj, power);

// Adds y and z first, then x to their sum, so an unsuitable pair in the last two places fails
// before x is looked at.
qn_obj_t sum3(qn_obj_t x, qn_obj_t y, qn_obj_t z) {
    return qn_binary_op(QN_BINARY_OP_ADD, x, qn_binary_op(QN_BINARY_OP_ADD, y, z));
}
QN_DEFINE_CONST_FUN_OBJ_3(sum3_obj, sum3);

// A subscriptable object without an iterator: items 0, 10, 20 ... below limit, then end_exc.
struct probe_t {
    // Has to stay the first member: the runtime handles a probe through a pointer to its base, and
    // the callbacks cast that pointer back to probe_t.
    qn_obj_base_t base;
    // The first index that raises, and also the length reported to the runtime. Limit 3 gives
    // items at 0, 1 and 2.
    qn_int_t limit;
    const qn_obj_type_t *end_exc;
};

qn_obj_t probe_subscr(qn_obj_t self_in, qn_obj_t index, qn_obj_t value) {
    probe_t *self = (probe_t *)QN_OBJ_TO_PTR(self_in);
    // The sentinel as value marks a read. Returning QN_OBJ_NULL for a store or a delete tells the
    // runtime that the operation is not supported.
    if (value != QN_OBJ_SENTINEL) {
        return QN_OBJ_NULL;
    }
    qn_int_t i = QN_OBJ_SMALL_INT_VALUE(index);
    // Only the upper end is checked, so a negative index would yield a negative item instead of
    // raising.
    if (i >= self->limit) {
        qn_raise_obj(qn_obj_new_exception(self->end_exc));
    }
    return I(i * 10);
}

// Answers the length and declines other operators with QN_OBJ_NULL. reversed needs the length to
// know where to start: for limit 3 it reads indexes 2, 1, 0 and never reaches the one that raises.
qn_obj_t probe_unary_op(qn_unary_op_t op, qn_obj_t self_in) {
    return op == QN_UNARY_OP_LEN ? I(((probe_t *)QN_OBJ_TO_PTR(self_in))->limit) : QN_OBJ_NULL;
}

QN_DEFINE_CONST_OBJ_TYPE(probe_type, QN_QSTR_object, QN_TYPE_FLAG_NONE, unary_op, probe_unary_op, subscr,
    probe_subscr);

qn_obj_t new_probe(qn_int_t limit, const qn_obj_type_t *end_exc) {
    probe_t *p = qn_obj_malloc(probe_t, &probe_type);
    p->limit = limit;
    p->end_exc = end_exc;
    return QN_OBJ_FROM_PTR(p);
}

// An object whose __reversed__ answers a fixed list.
qn_obj_t own_reversed(qn_obj_t self_in) {
    (void)self_in;
    // Returns a plain list rather than an iterator, which lets the test see that reversed hands
    // the answer back as it is.
    return list_of({S("mine")});
}
QN_DEFINE_CONST_FUN_OBJ_1(own_reversed_obj, own_reversed);
const qn_rom_map_elem_t with_reversed_table[] = {
    {QN_ROM_QSTR(QN_QSTR___reversed__), QN_ROM_PTR(&own_reversed_obj)},
};
QN_DEFINE_CONST_DICT(with_reversed_dict, with_reversed_table);
QN_DEFINE_CONST_OBJ_TYPE(with_reversed_type, QN_QSTR_object, QN_TYPE_FLAG_NONE, locals_dict, &with_reversed_dict);

// The iterators are built while the table is initialised but drained in the loop below. Sharing
// range_5 between cases works because a range is iterable without being an iterator, so using it
// in one case takes nothing from another. The start at QN_SMALL_INT_MAX makes the count go past
// 1073741823, the largest small integer here, and so continue in big integers. In the sum3 cases
// the shortest input decides the length: an empty string gives no calls, while [10, 20] gives
// 0+10+0 = 10 and 1+20+1 = 22.
TEST_F(IterTest, EnumerateFilterMapZipReversed) {
    qn_obj_t fun_none = qn_const_none;
    qn_obj_t start_kw = QN_OBJ_NEW_QSTR(QN_QSTR_start);
    qn_obj_t iterable_kw = QN_OBJ_NEW_QSTR(QN_QSTR_iterable);
    qn_obj_t range_5 = qn_call_function_1(QN_OBJ_FROM_PTR(&qn_type_range), I(5));
    struct {
        qn_obj_t iterator;
        const char *text;
    } cases[] = {
        {call(&qn_type_enumerate, {S("ab")}), "[(0, 'a'), (1, 'b')]"},
        {call(&qn_type_enumerate, {S("ab"), I(1)}), "[(1, 'a'), (2, 'b')]"},
        {call(&qn_type_enumerate, {S("ab"), start_kw, I(-1)}, 1), "[(-1, 'a'), (0, 'b')]"},
        {call(&qn_type_enumerate, {iterable_kw, S("abc"), start_kw, I(QN_SMALL_INT_MAX)}, 2),
            "[(1073741823, 'a'), (1073741824, 'b'), (1073741825, 'c')]"},
        {call(&qn_type_enumerate, {list_of({})}), "[]"},
        {call(&qn_type_filter, {fun_none, list_of({I(0), I(1), S(""), S("x")})}), "[1, 'x']"},
        {call(&qn_type_filter, {QN_OBJ_FROM_PTR(&is_odd_obj), range_5}), "[1, 3]"},
        {call(&qn_type_map, {QN_OBJ_FROM_PTR(&power_obj), list_of({I(2), I(3)}), list_of({I(2)})}), "[4]"},
        {call(&qn_type_map, {QN_OBJ_FROM_PTR(&is_odd_obj), range_5}), "[False, True, False, True, False]"},
        {call(&qn_type_map, {QN_OBJ_FROM_PTR(&sum3_obj), range_5, list_of({I(10), I(20)}), S("")}), "[]"},
        {call(&qn_type_map, {QN_OBJ_FROM_PTR(&sum3_obj), range_5, list_of({I(10), I(20)}), range_5}), "[10, 22]"},
        {call(&qn_type_zip, {S("ab"), list_of({I(1)})}), "[('a', 1)]"},
        {call(&qn_type_zip, {S("ab"), list_of({I(1), I(2), I(3)}), range_5}), "[('a', 1, 0), ('b', 2, 1)]"},
        {call(&qn_type_zip, {range_5}), "[(0,), (1,), (2,), (3,), (4,)]"},
        {call(&qn_type_zip, {}), "[]"},
        {call(&qn_type_reversed, {list_of({I(1), I(2), I(3)})}), "[3, 2, 1]"},
        {call(&qn_type_reversed, {qn_obj_new_tuple(0, NULL)}), "[]"},
        {call(&qn_type_reversed, {S("abc")}), "['c', 'b', 'a']"},
        {call(&qn_type_reversed, {range_5}), "[4, 3, 2, 1, 0]"},
        {call(&qn_type_reversed, {new_probe(3, &qn_type_IndexError)}), "[20, 10, 0]"},
    };
    for (size_t i = 0; i < QN_ARRAY_SIZE(cases); ++i) {
        EXPECT_EQ(listed(cases[i].iterator), cases[i].text) << "case " << i;
    }
}

TEST_F(IterTest, IteratorsAreTheirOwnIteratorsAndStayExhausted) {
    qn_obj_t range_3 = qn_call_function_1(QN_OBJ_FROM_PTR(&qn_type_range), I(3));
    qn_obj_t its[] = {
        call(&qn_type_enumerate, {range_3}),
        call(&qn_type_filter, {qn_const_none, range_3}),
        call(&qn_type_map, {QN_OBJ_FROM_PTR(&is_odd_obj), range_3}),
        call(&qn_type_zip, {range_3, range_3}),
        call(&qn_type_reversed, {list_of({I(1)})}),
    };
    for (qn_obj_t it : its) {
        qn_obj_iter_buf_t iter_buf;
        // Compares object identity: asking an iterator for its iterator must return the same
        // object and leave the buffer unused.
        EXPECT_EQ(qn_getiter(it, &iter_buf), it);
        while (qn_iternext(it) != QN_OBJ_STOP_ITERATION) {
        }
        // The loop has already seen the end once. This asks again, since an exhausted iterator
        // must keep reporting the end rather than restart or read past its input.
        EXPECT_EQ(qn_iternext(it), QN_OBJ_STOP_ITERATION) << qn_obj_get_type_str(it);
    }
}

TEST_F(IterTest, ZipStopsAtTheShortestWithoutOverreading) {
    // Each step reads the iterators in order: the step that ends has taken one more item from
    // the iterators before the short one, and none from those after it.
    qn_obj_t a = call(&qn_type_reversed, {list_of({I(1), I(2), I(3)})});
    qn_obj_t c = call(&qn_type_reversed, {list_of({I(7), I(8), I(9)})});
    // The first step takes 3, 0 and 9. The second takes 2 from a, finds the middle list empty and
    // stops before reading c. The 2 is lost, so a has only 1 left while c still has 8 and 7.
    qn_obj_t z = call(&qn_type_zip, {a, list_of({I(0)}), c});
    EXPECT_EQ(listed(z), "[(3, 0, 9)]");
    EXPECT_EQ(listed(a), "[1]");
    EXPECT_EQ(listed(c), "[8, 7]");
}

// The cases cover too few and too many arguments, values that cannot be iterated, and keywords the
// type does not accept. In the zip case with {kw, list} the pair is one keyword argument, so there
// are no positional ones.
TEST_F(IterTest, ArgumentChecks) {
    qn_obj_t none = qn_const_none;
    qn_obj_t list = list_of({});
    qn_obj_t kw = QN_OBJ_NEW_QSTR(QN_QSTR_key);
    struct {
        const qn_obj_type_t *type;
        std::initializer_list<qn_obj_t> args;
        size_t n_kw;
    } cases[] = {
        {&qn_type_enumerate, {}, 0},
        {&qn_type_enumerate, {I(5)}, 0},
        {&qn_type_enumerate, {list, kw, I(1)}, 1},
        {&qn_type_filter, {none}, 0},
        {&qn_type_filter, {none, list, list}, 0},
        {&qn_type_map, {none}, 0},
        {&qn_type_zip, {list, I(3)}, 0},
        {&qn_type_zip, {kw, list}, 1},
        {&qn_type_reversed, {}, 0},
        {&qn_type_reversed, {I(3)}, 0},
    };
    for (size_t i = 0; i < QN_ARRAY_SIZE(cases); ++i) {
        qn_obj_t exc = qn_test_catch([&] { call(cases[i].type, cases[i].args, cases[i].n_kw); });
        ASSERT_NE(exc, QN_OBJ_NULL) << "case " << i;
        EXPECT_TRUE(qn_obj_exception_match(exc, &qn_type_TypeError)) << "case " << i << ": "
                                                                        << qn_test_exception_text(exc);
    }
}

// The result is the list itself, not a reversed iterator wrapped around it, hence the exact type
// check before the text is compared.
TEST_F(IterTest, ReversedPrefersTheObjectsOwnMethod) {
    qn_obj_base_t *o = qn_obj_malloc(qn_obj_base_t, &with_reversed_type);
    qn_obj_t result = call(&qn_type_reversed, {QN_OBJ_FROM_PTR(o)});
    EXPECT_TRUE(qn_obj_is_exact_type(result, &qn_type_list));
    EXPECT_EQ(qn_test_print(result), "['mine']");
}

TEST_F(IterTest, ReversedOverAShrinkingListFallsBackToSubscription) {
    qn_obj_t list = list_of({I(1), I(2), I(3)});
    qn_obj_t it = call(&qn_type_reversed, {list});
    EXPECT_EQ(qn_iternext(it), I(3));
    // The iterator has given index 2 and would go on to index 1, but the list is now empty. The
    // IndexError from that read reaches the caller instead of being taken as a normal end.
    call_method(list, QN_QSTR_clear, {});
    qn_obj_t exc = qn_test_catch([&] { qn_iternext(it); });
    EXPECT_TRUE(qn_obj_exception_match(exc, &qn_type_IndexError));
}

// IndexError and StopIteration raised by the subscription both count as the end of the items, also
// when the very first read raises, as with limit 0.
TEST_F(IterTest, SubscriptionIterator) {
    struct {
        const qn_obj_type_t *end_exc;
        qn_int_t limit;
        const char *text;
    } ending[] = {
        {&qn_type_IndexError, 3, "[0, 10, 20]"},
        {&qn_type_StopIteration, 2, "[0, 10]"},
        {&qn_type_IndexError, 0, "[]"},
    };
    for (const auto &c : ending) {
        qn_obj_iter_buf_t iter_buf;
        // The iterator is placed in iter_buf, so the buffer has to live as long as the iterator is
        // used; both belong to one pass of the loop.
        qn_obj_t it = qn_obj_new_getitem_iter(new_probe(c.limit, c.end_exc), &iter_buf);
        EXPECT_EQ(listed(it), c.text);
        EXPECT_EQ(qn_iternext(it), QN_OBJ_STOP_ITERATION);
    }
    // Any other exception propagates; without a buffer the iterator lives on the heap.
    qn_obj_t it = qn_obj_new_getitem_iter(new_probe(1, &qn_type_ValueError), NULL);
    EXPECT_EQ(qn_iternext(it), I(0));
    // Limit 1 allows index 0 only, so this second step reads index 1 and the probe raises its
    // ValueError.
    qn_obj_t exc = qn_test_catch([&] { qn_iternext(it); });
    EXPECT_TRUE(qn_obj_exception_match(exc, &qn_type_ValueError));
}

TEST_F(IterProgramTest, PipelinesAndClassProtocols) {
    // Three items through __getitem__, then IndexError (or something else) at index 3.
    const char *seq_class = "class Seq:\n"
                            "    def __init__(self, exc):\n"
                            "        self.exc = exc\n"
                            "    def __len__(self):\n"
                            "        return 3\n"
                            "    def __getitem__(self, i):\n"
                            "        if i >= 3:\n"
                            "            raise self.exc\n"
                            "        return i * 10\n";
    // Runs once before the table, and the class stays in dict_main for the cases that use Seq.
    // Stopping here on failure avoids a row of misleading errors later.
    ASSERT_EQ(qn_test_exec(seq_class), QN_OBJ_NULL);
    struct {
        const char *src;
        const char *result;
    } cases[] = {
        {"result = [x for x in Seq(IndexError)]", "[0, 10, 20]"},
        {"result = list(Seq(IndexError)), 10 in Seq(IndexError)", "([0, 10, 20], True)"},
        {"result = [x for x in Seq(ValueError('stop'))]", "ValueError: stop"},
        {"result = list(reversed(Seq(IndexError)))", "[20, 10, 0]"},
        {"class R:\n    def __reversed__(self):\n        return 'own'\nresult = reversed(R())", "'own'"},
        {"result = [(i, a + b) for i, (a, b) in enumerate(zip('ab', 'cde'), 1)]", "[(1, 'ac'), (2, 'bd')]"},
        {"result = list(enumerate('ab', start=5))", "[(5, 'a'), (6, 'b')]"},
        {"result = list(map(lambda x, y: x * y, [1, 2, 3], [4, 5]))", "[4, 10]"},
        {"result = list(filter(None, [0, 1, '', 'x'])), list(filter(lambda x: x > 1, range(4)))", "([1, 'x'], [2, 3])"},
        {"result = list(zip()), list(zip('ab', [1]))", "([], [('a', 1)])"},
        {"it = map(len, ['a', 'bb'])\nresult = next(it), list(it), list(it)", "(1, [2], [])"},
    };
    // The programs share one set of globals. In the last one, next takes the first length, the
    // first list takes the rest, and the second list finds the iterator exhausted, in the left to
    // right order of the tuple.
    for (const auto &c : cases) {
        EXPECT_EQ(result_of(c.src), c.result) << c.src;
    }
}

// ---- deque -----------------------------------------------------------------------------------

qn_obj_t new_deque(qn_int_t maxlen, qn_int_t flags = 0) {
    return call(&qn_type_deque, {qn_const_empty_tuple, I(maxlen), I(flags)});
}

TEST_F(IterTest, DequeDropsOrRefusesWhenFull) {
    qn_obj_t d = new_deque(2);
    for (qn_int_t v : {1, 2, 3}) {
        // With room for two, adding 3 pushes out 1 and leaves [2, 3].
        call_method(d, QN_QSTR_append, {I(v)});
    }
    EXPECT_EQ(listed(d), "[2, 3]");
    EXPECT_EQ(qn_obj_subscr(d, I(0), QN_OBJ_SENTINEL), I(2)); // d[0] is the oldest item
    EXPECT_EQ(qn_obj_subscr(d, I(-1), QN_OBJ_SENTINEL), I(3));
    call_method(d, QN_QSTR_appendleft, {I(0)}); // full: the newest item goes
    EXPECT_EQ(listed(d), "[0, 2]");

    qn_obj_t strict = new_deque(2, QN_DEQUE_FLAG_CHECK_OVERFLOW);
    call_method(strict, QN_QSTR_append, {I(1)});
    call_method(strict, QN_QSTR_appendleft, {I(0)});
    qn_obj_t exc = qn_test_catch([&] { call_method(strict, QN_QSTR_append, {I(2)}); });
    EXPECT_EQ(qn_test_exception_text(exc), "IndexError: full");
    exc = qn_test_catch([&] { call_method(strict, QN_QSTR_appendleft, {I(2)}); });
    EXPECT_EQ(qn_test_exception_text(exc), "IndexError: full");
    // Both refused calls must leave the contents as they were, with neither an item dropped nor
    // the new one stored.
    EXPECT_EQ(listed(strict), "[0, 1]");

    // A maximum length of 0 is valid: the append succeeds, the item is dropped at once, and the
    // deque stays empty and therefore false.
    qn_obj_t none = new_deque(0);
    call_method(none, QN_QSTR_append, {I(1)});
    EXPECT_EQ(listed(none), "[]");
    EXPECT_FALSE(qn_obj_is_true(none));
}

TEST_F(IterTest, DequeEmptyAndConstructionErrors) {
    for (qstr name : {QN_QSTR_pop, QN_QSTR_popleft}) {
        qn_obj_t exc = qn_test_catch([&] { call_method(new_deque(2), name, {}); });
        EXPECT_EQ(qn_test_exception_text(exc), "IndexError: empty");
    }
    qn_obj_t exc = qn_test_catch([] { new_deque(-1); });
    EXPECT_TRUE(qn_obj_exception_match(exc, &qn_type_ValueError));
    // A huge length is not rejected as a bad value like -1 is; it fails as a request for memory.
    exc = qn_test_catch([] { new_deque(QN_SMALL_INT_MAX); });
    EXPECT_TRUE(qn_obj_exception_match(exc, &qn_type_MemoryError));
    // The iterable alone is not enough, as the maximum length is a required argument.
    exc = qn_test_catch([] { call(&qn_type_deque, {qn_const_empty_tuple}); });
    EXPECT_TRUE(qn_obj_exception_match(exc, &qn_type_TypeError));

    qn_obj_t d = call(&qn_type_deque, {list_of({I(1), I(2), I(3)}), I(5)});
    EXPECT_EQ(listed(d), "[1, 2, 3]");
    // Index 3 lies within the capacity of 5 but past the three items held, so the bound is the
    // current length and not the maximum.
    exc = qn_test_catch([&] { qn_obj_subscr(d, I(3), QN_OBJ_SENTINEL); });
    EXPECT_TRUE(qn_obj_exception_match(exc, &qn_type_IndexError));
    // QN_OBJ_NULL as value asks for deletion, which a deque does not support, even at a valid
    // index.
    exc = qn_test_catch([&] { qn_obj_subscr(d, I(0), QN_OBJ_NULL); });
    EXPECT_TRUE(qn_obj_exception_match(exc, &qn_type_TypeError));
}

// Random operations against a reference model; the ring wraps many times.
TEST_F(IterTest, DequeMatchesAReferenceModel) {
    // A fixed seed gives the same sequence of operations on each run, so a failing step can be
    // reproduced.
    std::mt19937 rng(777);
    const size_t maxlen = 5;
    std::deque<qn_int_t> model;
    qn_obj_t d = new_deque(maxlen);
    for (qn_int_t step = 0; step < 3000; ++step) {
        switch (rng() % 6) {
            case 0:
                call_method(d, QN_QSTR_append, {I(step)});
                model.push_back(step);
                // The model has no limit of its own, so it is trimmed by hand. One pop is enough
                // because items arrive one at a time; a sixth item at the back removes the oldest
                // at the front.
                if (model.size() > maxlen) {
                    model.pop_front();
                }
                break;
            case 1:
                call_method(d, QN_QSTR_appendleft, {I(step)});
                model.push_front(step);
                // Mirror image of the append case: growth at the front pushes out the newest item
                // at the back.
                if (model.size() > maxlen) {
                    model.pop_back();
                }
                break;
            case 2:
                // Popping an empty deque raises, which another test covers, so here the step is
                // skipped when the model is empty.
                if (!model.empty()) {
                    ASSERT_EQ(call_method(d, QN_QSTR_pop, {}), I(model.back()));
                    model.pop_back();
                }
                break;
            case 3:
                if (!model.empty()) {
                    ASSERT_EQ(call_method(d, QN_QSTR_popleft, {}), I(model.front()));
                    model.pop_front();
                }
                break;
            case 4:
                if (!model.empty()) {
                    size_t i = rng() % model.size();
                    // A value other than the sentinel or QN_OBJ_NULL makes this a store. Writing
                    // -step keeps a replaced item distinct from the non-negative ones that were
                    // added.
                    qn_obj_subscr(d, I((qn_int_t)i), I(-step));
                    model[i] = -step;
                }
                break;
            default:
                call_method(d, QN_QSTR_extend, {list_of({I(step), I(step + 1)})});
                // Trimming after each item matches an extend that overflows midway: from four
                // items, the first addition fills the deque and the second drops the oldest.
                for (qn_int_t v : {step, step + 1}) {
                    model.push_back(v);
                    if (model.size() > maxlen) {
                        model.pop_front();
                    }
                }
                break;
        }
        // The lengths are compared first, so the subscripts below stay within both containers.
        ASSERT_EQ((size_t)QN_OBJ_SMALL_INT_VALUE(qn_obj_len(d)), model.size());
        std::string expected = "[";
        for (size_t i = 0; i < model.size(); ++i) {
            expected += (i ? ", " : "") + std::to_string(model[i]);
            // Reads by negative index to test the counting from the end: with three items, i = 0
            // becomes -3, the oldest. The size is cast to a signed type before subtracting, as an
            // unsigned difference would wrap.
            ASSERT_EQ(qn_obj_subscr(d, I((qn_int_t)i - (qn_int_t)model.size()), QN_OBJ_SENTINEL), I(model[i]));
        }
        // Walks the deque with its own iterator as well, so iteration and subscription must agree
        // on the order after each step, wherever the ring currently starts.
        ASSERT_EQ(listed(d), expected + "]");
    }
}

} // namespace
