// Runtime core: operators, names, calls with expanded arguments, unpacking.
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "tests/unit/qn_test.h"

namespace {

class RuntimeTest : public QnTest {};

// v must lie between QN_SMALL_INT_MIN and QN_SMALL_INT_MAX. Larger values, such as 1073741824,
// appear below only as operator results.
qn_obj_t small(qn_int_t v) {
    return QN_OBJ_NEW_SMALL_INT(v);
}

TEST_F(RuntimeTest, SmallIntOperators) {
    // Results are compared as printed text because they may be big integers, floats or tuples.
    // Division rounds down, unlike in C: 7 // -2 is -4, leaving 7 - 8 = -1, and -7 // 2 is -4,
    // leaving 1.
    struct {
        qn_binary_op_t op;
        qn_int_t lhs, rhs;
        const char *result;
    } cases[] = {
        {QN_BINARY_OP_FLOOR_DIVIDE, 7, -2, "-4"},
        {QN_BINARY_OP_MODULO, 7, -2, "-1"},
        {QN_BINARY_OP_MODULO, -7, 2, "1"},
        {QN_BINARY_OP_DIVMOD, -7, 2, "(-4, 1)"},
        {QN_BINARY_OP_MULTIPLY, QN_SMALL_INT_MAX, 2, "2147483646"},
        {QN_BINARY_OP_ADD, QN_SMALL_INT_MAX, 1, "1073741824"},
        {QN_BINARY_OP_LSHIFT, 1, 31, "2147483648"},
        {QN_BINARY_OP_LSHIFT, 3, 40, "3298534883328"},
        {QN_BINARY_OP_RSHIFT, -1, 100, "-1"},
        {QN_BINARY_OP_POWER, 2, 100, "1267650600228229401496703205376"},
        {QN_BINARY_OP_POWER, 2, -1, "0.5"},
        {QN_BINARY_OP_POWER, 7, 0, "1"},
        {QN_BINARY_OP_TRUE_DIVIDE, 1, 4, "0.25"},
        {QN_BINARY_OP_INPLACE_ADD, 2, 3, "5"},
        {QN_BINARY_OP_LESS, -1, 0, "True"},
        {QN_BINARY_OP_AND, -8, 12, "8"},
    };
    for (auto c : cases) {
        EXPECT_EQ(qn_test_print(qn_binary_op(c.op, small(c.lhs), small(c.rhs))), c.result)
            << c.op << " " << c.lhs << " " << c.rhs;
    }
    // The negative range reaches one further than the positive one, so negating the minimum gives
    // QN_SMALL_INT_MAX + 1 and must leave the small-int form.
    EXPECT_EQ(qn_test_print(qn_unary_op(QN_UNARY_OP_NEGATIVE, small(QN_SMALL_INT_MIN))), "1073741824");
    EXPECT_EQ(qn_test_print(qn_unary_op(QN_UNARY_OP_ABS, small(-3))), "3");
    EXPECT_EQ(qn_unary_op(QN_UNARY_OP_INVERT, small(0)), small(-1));
}

TEST_F(RuntimeTest, OperatorErrors) {
    // The lambdas capture nothing, so they convert to plain function pointers and fit in one
    // table.
    struct {
        void (*fn)();
        const char *text;
    } cases[] = {
        {[] { qn_binary_op(QN_BINARY_OP_FLOOR_DIVIDE, small(1), small(0)); }, "ZeroDivisionError: division by zero"},
        {[] { qn_binary_op(QN_BINARY_OP_DIVMOD, small(1), small(0)); }, "ZeroDivisionError: division by zero"},
        {[] { qn_binary_op(QN_BINARY_OP_LSHIFT, small(1), small(-1)); }, "ValueError: negative shift count"},
        {[] { qn_binary_op(QN_BINARY_OP_ADD, small(1), qn_const_none); },
            "TypeError: unsupported types for __add__: 'int', 'NoneType'"},
        {[] { qn_binary_op(QN_BINARY_OP_MAT_MULTIPLY, small(1), small(2)); },
            "TypeError: unsupported types for __matmul__: 'int', 'int'"},
        {[] { qn_unary_op(QN_UNARY_OP_LEN, small(1)); }, "TypeError: unsupported type for __len__: 'int'"},
        {[] { qn_unary_op(QN_UNARY_OP_HASH, qn_obj_new_list(0, nullptr)); },
            "TypeError: unsupported type for __hash__: 'list'"},
        {[] { qn_call_function_0(small(1)); }, "TypeError: 'int' object isn't callable"},
        {[] { qn_load_global(QN_QSTR_append); }, "NameError: name 'append' isn't defined"},
        {[] { qn_load_attr(small(1), QN_QSTR_append); }, "AttributeError: 'int' object has no attribute 'append'"},
    };
    for (auto c : cases) {
        qn_obj_t exc = qn_test_catch(c.fn);
        // Stops before the text is read if the call raised nothing, as there would be no exception
        // to print.
        ASSERT_NE(exc, QN_OBJ_NULL) << c.text;
        EXPECT_EQ(qn_test_exception_text(exc), c.text);
    }
}

TEST_F(RuntimeTest, MembershipFallsBackToIteration) {
    qn_obj_t items[3] = {small(1), small(2), small(3)};
    qn_obj_t list = qn_obj_new_list(3, items);
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_IN, small(2), list), qn_const_true);
    // A missing value can be ruled out only after all three items have been compared.
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_IN, small(5), list), qn_const_false);
    EXPECT_EQ(qn_binary_op(QN_BINARY_OP_IN, small(3), qn_obj_new_tuple(3, items)), qn_const_true);
}

TEST_F(RuntimeTest, NamesResolveLocalsGlobalsThenBuiltins) {
    qn_store_global(QN_QSTR_append, small(7));
    EXPECT_EQ(qn_load_name(QN_QSTR_append), small(7));
    // Nothing was stored under this name, so the lookup has to go past the globals to the
    // builtins.
    EXPECT_EQ(qn_load_global(QN_QSTR_next), QN_OBJ_FROM_PTR(&qn_builtin_next_obj));
    qn_delete_global(QN_QSTR_append);
    // The second delete raises, which also proves that the first one removed the entry.
    qn_obj_t exc = qn_test_catch([] { qn_delete_global(QN_QSTR_append); });
    EXPECT_EQ(qn_test_exception_text(exc), "KeyError: append");
}

TEST_F(RuntimeTest, UnpackSequenceWritesItemsInReverse) {
    qn_obj_t items[3] = {small(1), small(2), small(3)};
    qn_obj_t out[3];
    // The last item lands in out[0] and the first in out[2], so reading from the high end yields
    // the values in target order.
    qn_unpack_sequence(qn_obj_new_list(3, items), 3, out);
    EXPECT_EQ(out[0], small(3));
    EXPECT_EQ(out[2], small(1));

    qn_obj_t exc = qn_test_catch([&] { qn_unpack_sequence(qn_obj_new_list(1, items), 2, out); });
    // The two errors count different things: here the number of items available, 1, and below the
    // number of targets, 2.
    EXPECT_EQ(qn_test_exception_text(exc), "ValueError: need more than 1 values to unpack");
    exc = qn_test_catch([&] { qn_unpack_sequence(qn_obj_new_tuple(3, items), 2, out); });
    EXPECT_EQ(qn_test_exception_text(exc), "ValueError: too many values to unpack (expected 2)");
}

TEST_F(RuntimeTest, StarredUnpacking) {
    qn_obj_t items[5] = {small(1), small(2), small(3), small(4), small(5)};
    // a, *b, c, d = [1, 2, 3, 4, 5]: items = [d, c, b, a]
    for (qn_obj_t seq : {qn_obj_new_list(5, items), qn_obj_new_tuple(5, items)}) {
        qn_obj_t out[4];
        // The low byte counts the targets before the star and the next byte those after it. With 1
        // and 2, three of the five items are fixed and the star takes the other two, as a list
        // even when the source is a tuple.
        qn_unpack_ex(seq, 1 | (2 << 8), out);
        EXPECT_EQ(out[0], small(5));
        EXPECT_EQ(out[1], small(4));
        EXPECT_EQ(qn_test_print(out[2]), "[2, 3]");
        EXPECT_EQ(out[3], small(1));
    }
    qn_obj_t out[4];
    // The star may take nothing, but the other three targets each need an item, and two items are
    // too few.
    qn_obj_t exc = qn_test_catch([&] { qn_unpack_ex(qn_obj_new_list(2, items), 1 | (2 << 8), out); });
    EXPECT_EQ(qn_test_exception_text(exc), "ValueError: need more than 2 values to unpack");
}

// Returns what the callee received as a pair of positional tuple and keyword dict, so a test can
// check both in one printed text.
qn_obj_t collect_args(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args) {
    qn_obj_t pos = qn_obj_new_tuple(n_args, args);
    qn_obj_t kw = qn_obj_new_dict(kw_args->used);
    // The loop covers all allocated slots, not just the first used ones, because filled slots may
    // have empty ones between them.
    for (size_t i = 0; i < kw_args->alloc; i++) {
        if (qn_map_slot_is_filled(kw_args, i)) {
            qn_obj_dict_store(kw, kw_args->table[i].key, kw_args->table[i].value);
        }
    }
    qn_obj_t pair[2] = {pos, kw};
    return qn_obj_new_tuple(2, pair);
}
QN_DEFINE_CONST_FUN_OBJ_KW(collect_args_obj, 0, collect_args);

TEST_F(RuntimeTest, CallWithExpandedArguments) {
    qn_obj_t list_items[3] = {small(2), small(3), small(4)};
    qn_obj_t mapping = qn_obj_new_dict(1);
    qn_obj_dict_store(mapping, QN_OBJ_NEW_QSTR(QN_QSTR_end), small(9));
    // f(1, *[2, 3, 4], key=5, **{'end': 9})
    qn_obj_t args[] = {
        QN_OBJ_FROM_PTR(&collect_args_obj),
        small(1),
        qn_obj_new_list(3, list_items),
        QN_OBJ_NEW_QSTR(QN_QSTR_key),
        small(5),
        QN_OBJ_NULL,
        mapping,
        small(0b10),
    };
    // The count packs 2 positional values in the low byte and 2 pairs in the next. Expansion turns
    // them into four positional values and two keywords.
    qn_obj_t result = qn_call_method_n_kw_var(false, 2 | (2 << 8), args);
    EXPECT_EQ(qn_test_print(result), "((1, 2, 3, 4), {'key': 5, 'end': 9})");

    // A ** mapping whose key is not a string raises.
    qn_obj_t bad = qn_obj_new_dict(1);
    qn_obj_dict_store(bad, small(1), small(2));
    // There are no positional values here, so the null key and its mapping directly follow the
    // callee and the mask is 0.
    qn_obj_t bad_args[] = {QN_OBJ_FROM_PTR(&collect_args_obj), QN_OBJ_NULL, bad, small(0)};
    qn_obj_t exc = qn_test_catch([&] { qn_call_method_n_kw_var(false, 0 | (1 << 8), bad_args); });
    EXPECT_NE(exc, QN_OBJ_NULL);
}

TEST_F(RuntimeTest, RaisingANonExceptionMakesATypeError) {
    // The TypeError is returned, not raised, so no catch is needed around the call.
    qn_obj_t exc = qn_make_raise_obj(small(3));
    EXPECT_EQ(qn_test_exception_text(exc), "TypeError: exceptions must derive from BaseException");
    // Given an exception class, the call makes an instance without arguments, which is why nothing
    // follows the colon.
    exc = qn_make_raise_obj(QN_OBJ_FROM_PTR(&qn_type_ValueError));
    EXPECT_EQ(qn_test_exception_text(exc), "ValueError: ");
}

} // namespace
