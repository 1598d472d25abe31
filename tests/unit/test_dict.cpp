// dict and OrderedDict objects, views and iteration.
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "py/map.h"
#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "tests/unit/qn_test.h"

namespace {

// Drives the dict runtime through its C API and method table, then compares results as printed
// text or object words. make_dict and make_od build the operands, call_method runs a named method
// as a call from a script would, and iterated, json_text and qn_test_print turn objects into text
// in which entry order is visible. Calls expected to fail run inside qn_test_catch, which hands
// back the raised exception so its text can be checked. The tests share no mutable object: they
// build their own dicts, and the one constant dict in use is there to show that it refuses
// changes.
class DictTest : public QnTest {};

// A small int holds its value in the object word, so EXPECT_EQ on two words made from the same
// number succeeds without calling the runtime's equality.
qn_obj_t I(qn_int_t v) {
    return QN_OBJ_NEW_SMALL_INT(v);
}

// The length comes from strlen, so the text must end in NUL and can't contain one.
qn_obj_t S(const char *text) {
    return qn_obj_new_str(text, strlen(text));
}

// A dict of the given type with room for `room` entries, filled in the given order.
qn_obj_t make_dict(const qn_obj_type_t *type, std::initializer_list<std::pair<qn_obj_t, qn_obj_t>> entries,
    size_t room = 0) {
    qn_obj_t d = qn_obj_new_dict(room);
    qn_obj_dict_t *dict = (qn_obj_dict_t *)QN_OBJ_TO_PTR(d);
    // The dict is created as a plain one and retyped here, while it is still empty.
    dict->base.type = type;
    // Must be set before the first store. The flag decides where an entry goes: next in line when
    // set, in a slot picked by the key's hash when clear.
    dict->map.is_ordered = type == &qn_type_ordereddict;
    for (const auto &e : entries) {
        // A key given twice keeps its first position and takes the later value.
        qn_obj_dict_store(d, e.first, e.second);
    }
    return d;
}

qn_obj_t make_dict(std::initializer_list<std::pair<qn_obj_t, qn_obj_t>> entries, size_t room = 0) {
    return make_dict(&qn_type_dict, entries, room);
}

qn_obj_t make_od(std::initializer_list<std::pair<qn_obj_t, qn_obj_t>> entries) {
    return make_dict(&qn_type_ordereddict, entries);
}

// obj.name(args...), where the last 2 * n_kw words are keyword name/value pairs.
qn_obj_t call_method(qn_obj_t obj, qstr name, std::initializer_list<qn_obj_t> args, size_t n_kw = 0) {
    // Words 0 and 1 are filled by qn_load_method and arguments start at word 2, so at most six
    // argument words fit, keyword names and values included.
    qn_obj_t dest[8];
    qn_load_method(obj, name, dest);
    size_t n = 2;
    for (qn_obj_t a : args) {
        dest[n++] = a;
    }
    // The positional count is what remains after the keyword pairs: three words with n_kw 1 give
    // one positional argument and one pair.
    return qn_call_method_n_kw(args.size() - 2 * n_kw, n_kw, dest);
}

// The items a dict or view iterates.
std::string iterated(qn_obj_t o) {
    // Working space lent to the iterator. It has to outlive the loop below, so it is declared in
    // the same scope.
    qn_obj_iter_buf_t iter_buf;
    qn_obj_t iter = qn_getiter(o, &iter_buf);
    std::string text;
    qn_obj_t next;
    while ((next = qn_iternext(iter)) != QN_OBJ_STOP_ITERATION) {
        // A semicolon follows every item, so keys 1 and 'a' give "1;'a';" and an empty dict gives
        // an empty string.
        text += qn_test_print(next) + ";";
    }
    return text;
}

std::string json_text(qn_obj_t o, const char *item_separator, const char *key_separator) {
    vstr_t vstr;
    qn_print_ext_t print;
    vstr_init_print(&vstr, 16, &print.base);
    // Set on the enclosing struct after its base is initialised. The print helper receives just
    // the base, yet JSON printing picks the separators up from here, so a bare qn_print_t would
    // not do.
    print.item_separator = item_separator;
    print.key_separator = key_separator;
    qn_obj_print_helper(&print.base, o, PRINT_JSON);
    // The text is copied out by length before vstr_clear releases the buffer.
    std::string text(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return text;
}

TEST_F(DictTest, Printing) {
    // Shared by several rows below; none of them modifies it.
    qn_obj_t od = make_od({{I(1), S("a")}, {S("k"), I(2)}});
    struct {
        qn_obj_t o;
        qn_print_kind_t kind;
        const char *text;
    } cases[] = {
        {make_dict({}), PRINT_REPR, "{}"},
        {make_dict({{S("k"), S("v")}}), PRINT_STR, "{'k': 'v'}"}, // str() still shows reprs
        {make_dict({{I(1), make_dict({{I(2), qn_const_none}})}}), PRINT_REPR, "{1: {2: None}}"},
        {make_od({}), PRINT_REPR, "OrderedDict({})"},
        {od, PRINT_STR, "OrderedDict({1: 'a', 'k': 2})"},
        {call_method(od, QN_QSTR_items, {}), PRINT_REPR, "dict_items([(1, 'a'), ('k', 2)])"},
        {call_method(od, QN_QSTR_keys, {}), PRINT_REPR, "dict_keys([1, 'k'])"},
        {call_method(od, QN_QSTR_values, {}), PRINT_STR, "dict_values(['a', 2])"},
        {call_method(make_dict({}), QN_QSTR_values, {}), PRINT_REPR, "dict_values([])"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(qn_test_print(c.o, c.kind), c.text);
    }
}

TEST_F(DictTest, JsonPrintingQuotesNonStringKeysAndDropsTheWrapper) {
    qn_obj_t od = make_od({{I(1), qn_const_none}, {I(2), make_dict({{I(3), qn_const_true}})}});
    // Int keys become quoted strings, None and True become null and true, and the nested dict uses
    // the same separators as the outer one.
    EXPECT_EQ(json_text(od, ",", ":"), "{\"1\":null,\"2\":{\"3\":true}}");
    EXPECT_EQ(json_text(od, ", ", ": "), "{\"1\": null, \"2\": {\"3\": true}}");
}

// Plain dicts compare by content, whatever their order or table size. Two OrderedDicts must also
// agree in order, and a dict and an OrderedDict differ even with the same entries, whichever
// stands on the left.
TEST_F(DictTest, Equality) {
    struct {
        qn_obj_t a;
        qn_obj_t b;
        bool equal;
    } cases[] = {
        {make_dict({{I(1), I(2)}, {I(3), I(4)}}), make_dict({{I(3), I(4)}, {I(1), I(2)}}, 10), true},
        {make_dict({{I(1), I(2)}}), make_dict({{I(1), I(3)}}), false},
        {make_dict({{I(1), I(2)}}), make_dict({{I(1), I(2)}, {I(3), I(4)}}), false},
        {make_dict({{I(1), I(2)}}), make_od({{I(1), I(2)}}), false},
        {make_od({{I(1), I(2)}}), make_dict({{I(1), I(2)}}), false},
        {make_od({{I(1), I(2)}, {I(3), I(4)}}), make_od({{I(1), I(2)}, {I(3), I(4)}}), true},
        {make_od({{I(1), I(2)}, {I(3), I(4)}}), make_od({{I(3), I(4)}, {I(1), I(2)}}), false},
        {make_dict({}), I(0), false},
        {make_dict({}), make_dict({}), true},
    };
    for (size_t i = 0; i < QN_ARRAY_SIZE(cases); ++i) {
        // The rows have no names, so a failure gives the index from 0: case 6 is the pair of
        // OrderedDicts with the same entries in different order.
        EXPECT_EQ(qn_obj_equal(cases[i].a, cases[i].b), cases[i].equal) << "case " << i;
    }
}

TEST_F(DictTest, PopitemTakesLastOfOrderedAndFirstSlotOfHashDict) {
    // Keys go in as 5, 1, 3, so the last inserted is neither the largest nor the smallest. Popping
    // 3 and then 1 can only come from insertion order.
    qn_obj_t od = make_od({{I(5), I(50)}, {I(1), I(10)}, {I(3), I(30)}});
    EXPECT_EQ(qn_test_print(call_method(od, QN_QSTR_popitem, {})), "(3, 30)");
    EXPECT_EQ(qn_test_print(call_method(od, QN_QSTR_popitem, {})), "(1, 10)");
    EXPECT_EQ(qn_obj_dict_len(od), 1u);

    // Keys 3 and 1 in 4 slots: slot 1 comes before slot 3.
    qn_obj_t d = make_dict({{I(3), I(30)}, {I(1), I(10)}}, 4);
    // Key 3 was stored first, so getting key 1 shows that slot order decides here, not insertion
    // order.
    EXPECT_EQ(qn_test_print(call_method(d, QN_QSTR_popitem, {})), "(1, 10)");
    EXPECT_EQ(qn_test_print(call_method(d, QN_QSTR_popitem, {})), "(3, 30)");

    qn_obj_t exc = qn_test_catch([&] { call_method(d, QN_QSTR_popitem, {}); });
    EXPECT_EQ(qn_test_exception_text(exc), "KeyError: pop from empty dict");
    // Deleted slots are reusable.
    qn_obj_dict_store(d, I(1), I(11));
    EXPECT_EQ(qn_obj_dict_get(d, I(1)), I(11));
    // Still 4 slots: the store after the two pops took a slot back instead of growing the table.
    EXPECT_EQ(((qn_obj_dict_t *)QN_OBJ_TO_PTR(d))->map.alloc, 4u);
}

TEST_F(DictTest, GetSetdefaultPopAndSubscription) {
    qn_obj_t d = make_dict({{I(1), I(10)}});
    EXPECT_EQ(call_method(d, QN_QSTR_get, {I(1)}), I(10));
    EXPECT_EQ(call_method(d, QN_QSTR_get, {I(2)}), qn_const_none);
    EXPECT_EQ(call_method(d, QN_QSTR_get, {I(2), I(7)}), I(7));
    // The lookups of the absent key 2 returned defaults without inserting it.
    EXPECT_EQ(qn_obj_dict_len(d), 1u);

    // A present key keeps its value and the default 99 is ignored. An absent key is stored with
    // the default, or with None when no default is given.
    EXPECT_EQ(call_method(d, QN_QSTR_setdefault, {I(1), I(99)}), I(10));
    EXPECT_EQ(call_method(d, QN_QSTR_setdefault, {I(2), I(20)}), I(20));
    EXPECT_EQ(call_method(d, QN_QSTR_setdefault, {I(3)}), qn_const_none);
    EXPECT_EQ(qn_obj_dict_get(d, I(2)), I(20));
    EXPECT_EQ(qn_obj_dict_get(d, I(3)), qn_const_none);

    EXPECT_EQ(call_method(d, QN_QSTR_pop, {I(2)}), I(20));
    EXPECT_EQ(call_method(d, QN_QSTR_pop, {I(2), I(5)}), I(5));
    // Three keys less the popped 2 leave 1 and 3. The second pop found nothing and fell back to
    // its default.
    EXPECT_EQ(qn_obj_dict_len(d), 2u);

    // Absent keys raise KeyError carrying the key.
    qn_obj_t missing[] = {
        qn_test_catch([&] { call_method(d, QN_QSTR_pop, {I(2)}); }),
        qn_test_catch([&] { qn_obj_subscr(d, I(2), QN_OBJ_SENTINEL); }),
        qn_test_catch([&] { qn_obj_subscr(d, I(2), QN_OBJ_NULL); }),
        qn_test_catch([&] { call_method(d, QN_QSTR___delitem__, {I(2)}); }),
    };
    for (qn_obj_t exc : missing) {
        EXPECT_EQ(qn_test_exception_text(exc), "KeyError: 2");
    }

    call_method(d, QN_QSTR___setitem__, {I(4), I(40)});
    EXPECT_EQ(call_method(d, QN_QSTR___getitem__, {I(4)}), I(40));
    // The third argument selects the operation: QN_OBJ_NULL deletes, QN_OBJ_SENTINEL loads, and a
    // real value stores.
    qn_obj_subscr(d, I(4), QN_OBJ_NULL);
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_IN, I(4), d), qn_const_false);
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_IN, I(1), d), qn_const_true);
}

TEST_F(DictTest, UpdateFromDictsPairsAndKeywords) {
    qn_obj_t od = make_od({{I(1), I(10)}});
    // One positional dict plus the pair key=5. The dict's entries are appended in its own order, 3
    // before 2, and the keyword follows as a string key.
    call_method(od, QN_QSTR_update, {make_od({{I(3), I(30)}, {I(2), I(20)}}), QN_OBJ_NEW_QSTR(QN_QSTR_key), I(5)}, 1);
    EXPECT_EQ(qn_test_print(od), "OrderedDict({1: 10, 3: 30, 2: 20, 'key': 5})");

    qn_obj_t first_pair[] = {I(1), I(11)};
    qn_obj_t second_pair[] = {I(7), I(70)};
    // A pair may be a tuple or a list as long as it has two items. Key 1 exists, so it takes 11 in
    // its old place, while 7 goes to the end.
    qn_obj_t pairs[] = {qn_obj_new_tuple(2, first_pair), qn_obj_new_list(2, second_pair)};
    call_method(od, QN_QSTR_update, {qn_obj_new_list(2, pairs)});
    EXPECT_EQ(qn_test_print(od), "OrderedDict({1: 11, 3: 30, 2: 20, 'key': 5, 7: 70})");

    call_method(od, QN_QSTR_update, {od}); // with itself: unchanged
    EXPECT_EQ(qn_obj_dict_len(od), 5u);

    qn_obj_t three[] = {I(1), I(2), I(3)};
    // Lengths 3, 1 and 0; the second tuple takes just the first element of the array.
    qn_obj_t bad_items[] = {qn_obj_new_tuple(3, three), qn_obj_new_tuple(1, three), qn_const_empty_tuple};
    for (qn_obj_t item : bad_items) {
        qn_obj_t exc = qn_test_catch([&] { call_method(od, QN_QSTR_update, {qn_obj_new_list(1, &item)}); });
        EXPECT_EQ(qn_test_exception_text(exc), "ValueError: dict update sequence has wrong length")
            << qn_test_print(item);
    }
    EXPECT_EQ(qn_obj_dict_len(od), 5u);

    // The count in the message includes self, so two dicts make three arguments against a limit of
    // two.
    qn_obj_t exc = qn_test_catch([&] { call_method(od, QN_QSTR_update, {od, od}); });
    EXPECT_EQ(qn_test_exception_text(exc), "TypeError: function expected at most 2 arguments, got 3");
}

TEST_F(DictTest, ConstructorTakesOnePositionalAndKeywords) {
    qn_make_new_fun_t make_new = QN_OBJ_TYPE_GET_SLOT(&qn_type_ordereddict, make_new);
    qn_obj_t args[] = {make_dict({{I(1), I(2)}}), QN_OBJ_NEW_QSTR(QN_QSTR_value), I(3)};
    // One positional argument and one keyword pair, laid out in args as dict, name, value.
    qn_obj_t od = make_new(&qn_type_ordereddict, 1, 1, args);
    EXPECT_EQ(qn_test_print(od), "OrderedDict({1: 2, 'value': 3})");
    EXPECT_TRUE(qn_obj_is_dict_or_ordereddict(od));
    EXPECT_FALSE(qn_obj_is_dict_or_ordereddict(qn_obj_new_list(0, nullptr)));

    qn_obj_t empty = QN_OBJ_TYPE_GET_SLOT(&qn_type_dict, make_new)(&qn_type_dict, 0, 0, nullptr);
    EXPECT_EQ(qn_test_print(empty), "{}");
    EXPECT_FALSE(((qn_obj_dict_t *)QN_OBJ_TO_PTR(empty))->map.is_ordered);

    // The same array read as two positional arguments. No self is counted here, unlike in the
    // update method, so the message says 2.
    qn_obj_t exc = qn_test_catch([&] { make_new(&qn_type_ordereddict, 2, 0, args); });
    EXPECT_EQ(qn_test_exception_text(exc), "TypeError: function expected at most 1 arguments, got 2");
}

TEST_F(DictTest, FixedDictRejectsEveryMutation) {
    qn_obj_t fixed = QN_OBJ_FROM_PTR(&qn_const_empty_dict_obj);
    // Each mutation is a closure run later inside qn_test_catch, so one raising doesn't keep the
    // others from being tried. Several would change nothing on a dict (pop with a default, update
    // without arguments, |= with an empty dict) and must raise all the same.
    struct {
        const char *what;
        std::function<void()> fn;
    } cases[] = {
        {"store", [&] { qn_obj_dict_store(fixed, I(1), I(1)); }},
        {"subscr store", [&] { qn_obj_subscr(fixed, I(1), I(1)); }},
        {"delete", [&] { qn_obj_dict_delete(fixed, I(1)); }},
        {"clear", [&] { call_method(fixed, QN_QSTR_clear, {}); }},
        {"pop", [&] { call_method(fixed, QN_QSTR_pop, {I(1), I(2)}); }},
        {"popitem", [&] { call_method(fixed, QN_QSTR_popitem, {}); }},
        {"setdefault", [&] { call_method(fixed, QN_QSTR_setdefault, {I(1)}); }},
        {"update", [&] { call_method(fixed, QN_QSTR_update, {}); }},
        {"|=", [&] { qn_binary_op(QN_BINARY_OP_INPLACE_OR, fixed, make_dict({})); }},
    };
    for (const auto &c : cases) {
        qn_obj_t exc = qn_test_catch(c.fn);
        // The exception carries no message, so nothing follows the colon.
        EXPECT_EQ(qn_test_exception_text(exc), "TypeError: ") << c.what;
    }
    // Reading is fine, and a copy is an ordinary dict.
    EXPECT_EQ(call_method(fixed, QN_QSTR_get, {I(1), I(9)}), I(9));
    // The copy must not inherit the fixed state, or the store below would raise.
    qn_obj_t copy = call_method(fixed, QN_QSTR_copy, {});
    qn_obj_dict_store(copy, I(1), I(2));
    EXPECT_EQ(qn_test_print(copy), "{1: 2}");
    EXPECT_EQ(qn_obj_dict_len(fixed), 0u);
}

TEST_F(DictTest, MoveToEnd) {
    qn_obj_t od = make_od({{I(1), I(10)}, {I(2), I(20)}, {I(3), I(30)}});
    call_method(od, QN_QSTR_move_to_end, {I(1)});
    EXPECT_EQ(qn_test_print(od), "OrderedDict({2: 20, 3: 30, 1: 10})");
    // The second positional argument is last; false moves the key to the front, and leaving it out
    // means the end.
    call_method(od, QN_QSTR_move_to_end, {I(1), qn_const_false});
    EXPECT_EQ(qn_test_print(od), "OrderedDict({1: 10, 2: 20, 3: 30})");
    call_method(od, QN_QSTR_move_to_end, {I(3), QN_OBJ_NEW_QSTR(QN_QSTR_last), qn_const_false}, 1);
    EXPECT_EQ(qn_test_print(od), "OrderedDict({3: 30, 1: 10, 2: 20})");
    EXPECT_EQ(qn_obj_dict_get(od, I(1)), I(10)); // still found after the moves

    struct {
        // The rows hold vectors, which can't be passed as call_method's initializer_list, so the
        // loop lays out the call words itself.
        qn_obj_t self;
        std::vector<qn_obj_t> args;
        size_t n_kw;
        const char *error;
    } errors[] = {
        {od, {I(9)}, 0, "KeyError: 9"},
        {make_dict({{I(1), I(10)}}), {I(1)}, 0, "TypeError: self must be of type OrderedDict, not dict"},
        {od, {I(1), QN_OBJ_NEW_QSTR(QN_QSTR_key), qn_const_false}, 1, "TypeError: unexpected keyword argument 'key'"},
        {od, {I(1), qn_const_true, QN_OBJ_NEW_QSTR(QN_QSTR_last), qn_const_false}, 1,
            "TypeError: extra keyword arguments given"},
    };
    for (const auto &e : errors) {
        qn_obj_t exc = qn_test_catch([&] {
            qn_obj_t dest[8];
            qn_load_method(e.self, QN_QSTR_move_to_end, dest);
            std::copy(e.args.begin(), e.args.end(), dest + 2);
            // The last row has four words and n_kw 1, which leaves two positional arguments, so
            // last arrives twice and is refused.
            qn_call_method_n_kw(e.args.size() - 2 * e.n_kw, e.n_kw, dest);
        });
        EXPECT_EQ(qn_test_exception_text(exc), e.error);
    }
    // The failed calls left the order alone.
    EXPECT_EQ(qn_test_print(od), "OrderedDict({3: 30, 1: 10, 2: 20})");
}

TEST_F(DictTest, CopyKeepsTypeOrderAndIsIndependent) {
    qn_obj_t od = make_od({{I(2), I(20)}, {I(1), I(10)}});
    qn_obj_t copy = qn_obj_dict_copy(od);
    EXPECT_EQ(qn_obj_get_type(copy), &qn_type_ordereddict);
    qn_obj_dict_store(copy, I(3), I(30));
    EXPECT_EQ(qn_test_print(copy), "OrderedDict({2: 20, 1: 10, 3: 30})");
    EXPECT_EQ(qn_test_print(od), "OrderedDict({2: 20, 1: 10})");

    // Compared with the original's own iteration, not a literal, so the test doesn't depend on
    // which slots keys 5, 9 and 1 land in.
    qn_obj_t d = make_dict({{I(5), I(1)}, {I(9), I(2)}, {I(1), I(3)}}, 6);
    EXPECT_EQ(iterated(qn_obj_dict_copy(d)), iterated(d));
}

TEST_F(DictTest, OrOperators) {
    qn_obj_t a = make_od({{I(1), I(10)}, {I(2), I(20)}});
    qn_obj_t b = make_dict({{I(2), I(21)}, {I(3), I(30)}});
    // The result takes the left operand's type and order. For the shared key 2 the right value 21
    // wins but the position stays, and the new key 3 is appended.
    qn_obj_t merged = qn_binary_op(QN_BINARY_OP_OR, a, b);
    EXPECT_EQ(qn_test_print(merged), "OrderedDict({1: 10, 2: 21, 3: 30})");
    EXPECT_EQ(qn_obj_dict_len(a), 2u);

    // In-place or must return the very same object, hence the comparison of words.
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_INPLACE_OR, a, b), a);
    EXPECT_EQ(qn_test_print(a), "OrderedDict({1: 10, 2: 21, 3: 30})");

    qn_obj_t exc = qn_test_catch([&] { qn_binary_op(QN_BINARY_OP_OR, a, qn_obj_new_list(0, nullptr)); });
    EXPECT_EQ(qn_obj_get_type(exc), &qn_type_TypeError);
}

// cls.fromkeys(args...), calling the class method found in the member table with the class.
qn_obj_t call_fromkeys(const qn_obj_type_t *cls, std::initializer_list<qn_obj_t> args) {
    qn_map_t *locals = &QN_OBJ_TYPE_GET_SLOT(cls, locals_dict)->map;
    qn_map_elem_t *elem = qn_map_lookup(locals, QN_OBJ_NEW_QSTR(QN_QSTR_fromkeys), QN_MAP_LOOKUP);
    EXPECT_NE(elem, nullptr);
    EXPECT_TRUE(qn_obj_is_type(elem->value, &qn_type_classmethod));
    // Room for the class, the iterable and an optional value.
    qn_obj_t call_args[3] = {QN_OBJ_FROM_PTR(cls)};
    std::copy(args.begin(), args.end(), call_args + 1);
    // The member is a classmethod wrapper; its inner function is called directly with the class as
    // first argument.
    qn_obj_t fun = (qn_obj_t)((const qn_rom_obj_static_class_method_t *)elem->value)->fun;
    return qn_call_function_n_kw(fun, args.size() + 1, 0, call_args);
}

TEST_F(DictTest, FromkeysBuildsTheCallingClass) {
    // Key 1 occurs twice and keeps its first place, so four items give three entries.
    qn_obj_t keys[] = {I(3), I(1), I(2), I(1)};
    qn_obj_t list = qn_obj_new_list(4, keys);
    qn_obj_t od = call_fromkeys(&qn_type_ordereddict, {list, I(0)});
    EXPECT_EQ(qn_test_print(od), "OrderedDict({3: 0, 1: 0, 2: 0})");
    qn_obj_t d = call_fromkeys(&qn_type_dict, {list});
    EXPECT_EQ(qn_obj_get_type(d), &qn_type_dict);
    EXPECT_EQ(qn_obj_dict_len(d), 3u);
    EXPECT_EQ(qn_obj_dict_get(d, I(2)), qn_const_none);
    // Sized to the iterable's length up front.
    EXPECT_EQ(((qn_obj_dict_t *)QN_OBJ_TO_PTR(d))->map.alloc, 4u);
}

TEST_F(DictTest, IterationAndViews) {
    qn_obj_t od = make_od({{I(1), I(10)}, {S("a"), I(20)}});
    EXPECT_EQ(iterated(od), "1;'a';");
    qn_obj_t items = call_method(od, QN_QSTR_items, {});
    qn_obj_t keys = call_method(od, QN_QSTR_keys, {});
    qn_obj_t values = call_method(od, QN_QSTR_values, {});
    EXPECT_EQ(iterated(items), "(1, 10);('a', 20);");
    EXPECT_EQ(iterated(keys), "1;'a';");
    EXPECT_EQ(iterated(values), "10;20;");

    // Views follow the dict.
    qn_obj_dict_store(od, I(3), I(30));
    // qn_obj_len returns an object, so the result is compared with I(3). The view was made before
    // the third store and still counts it.
    EXPECT_EQ(qn_obj_len(values), I(3));
    EXPECT_TRUE(qn_obj_is_true(keys));
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_IN, S("a"), keys), qn_const_true);
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_IN, I(2), keys), qn_const_false);

    EXPECT_EQ(qn_unary_op(QN_UNARY_OP_HASH, values), qn_unary_op(QN_UNARY_OP_HASH, values));
    // A keys view and the dict itself can't be hashed, while the values view above can.
    // qn_test_catch gives QN_OBJ_NULL when nothing is raised.
    EXPECT_NE(qn_test_catch([&] { qn_unary_op(QN_UNARY_OP_HASH, keys); }), QN_OBJ_NULL);
    EXPECT_NE(qn_test_catch([&] { qn_unary_op(QN_UNARY_OP_HASH, od); }), QN_OBJ_NULL);

    qn_obj_t empty = make_dict({});
    EXPECT_FALSE(qn_obj_is_true(empty));
    EXPECT_FALSE(qn_obj_is_true(call_method(empty, QN_QSTR_items, {})));
    EXPECT_EQ(iterated(empty), "");
}

TEST_F(DictTest, ClearEmptiesAndKeepsOrderedMode) {
    qn_obj_t od = make_od({{I(1), I(10)}});
    call_method(od, QN_QSTR_clear, {});
    EXPECT_EQ(qn_obj_dict_len(od), 0u);
    // The larger key goes in first, so the printed order shows that insertion order survived the
    // clear.
    qn_obj_dict_store(od, I(5), I(50));
    qn_obj_dict_store(od, I(4), I(40));
    EXPECT_EQ(qn_test_print(od), "OrderedDict({5: 50, 4: 40})");
}

} // namespace
