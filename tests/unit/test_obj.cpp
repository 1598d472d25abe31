// Object words, type records and the generic operations.
#include <cmath>
#include <cstring>

#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "tests/unit/qn_test.h"

namespace {

// Copies the bytes with memcpy because reading a float through an integer pointer would be
// undefined behaviour. The tests compare bits rather than floats since NaN is unequal to itself
// and -0.0 equals +0.0, so a float comparison could not check either.
uint32_t bits_of(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

float float_of(uint32_t u) {
    float f;
    memcpy(&f, &u, 4);
    return f;
}

TEST(ObjWord, ConstantsHaveTheirFixedWords) {
    EXPECT_EQ(QN_OBJ_TO_UINT(qn_const_none), 0x0eu);
    EXPECT_EQ(QN_OBJ_TO_UINT(qn_const_false), 0x1eu);
    EXPECT_EQ(QN_OBJ_TO_UINT(qn_const_true), 0x3eu);
    // Small ints have a one in the lowest bit and the value above it: 5 becomes 5 * 2 + 1 = 11.
    EXPECT_EQ(QN_OBJ_TO_UINT(QN_OBJ_NEW_SMALL_INT(5)), 11u);
    // The qstr number sits above a four-bit tag of 0110, so number 17 gives 0x116. The three
    // constants above end in 1110 instead, which keeps the two kinds apart.
    EXPECT_EQ(QN_OBJ_TO_UINT(QN_OBJ_NEW_QSTR(QN_QSTR___init__)), (17u << 4) | 6);
    EXPECT_EQ(sizeof(qn_obj_t), 4u);
}

TEST(ObjWord, FloatBoxingRoundTrips) {
    struct {
        uint32_t in;
        uint32_t out;
    } cases[] = {
        {0x3f800000, 0x3f800000}, // 1.0: low bits already zero
        {0x3f800001, 0x3f800000}, // only the lowest bit set: dropped, refilled with zeros
        {0x3f80000f, 0x3f80000f}, // four lowest bits set: refilled from the two above
        {0x3f800006, 0x3f800005}, // 0b0110: kept 0b01 refilled into the two low bits
        {0x00000000, 0x00000000}, // +0.0
        {0x80000000, 0x80000000}, // -0.0
        {0x7f800000, 0x7f800000}, // +inf
        {0xff800000, 0xff800000}, // -inf
        {0x00000001, 0x00000000}, // smallest denormal loses its only bit
    };
    // Boxing gives up the two low mantissa bits, and unboxing refills them from the two bits
    // above. Infinity survives because those bits are zero; filling with ones would turn
    // 0x7f800000 into a NaN.
    for (auto c : cases) {
        qn_obj_t o = qn_obj_new_float(float_of(c.in));
        EXPECT_TRUE(qn_obj_is_float(o)) << std::hex << c.in;
        // The kinds must exclude each other, or a float word could be taken for a pointer or a
        // qstr number.
        EXPECT_FALSE(qn_obj_is_qstr(o) || qn_obj_is_immediate(o) || qn_obj_is_small_int(o) || qn_obj_is_obj(o));
        EXPECT_EQ(bits_of(qn_obj_float_get(o)), c.out) << std::hex << c.in;
    }
}

TEST(ObjWord, EveryNanBoxesToTheCanonicalOne) {
    // The inputs mix both signs with different payloads. 0x7f800001 shows why NaNs need their own
    // path: merely dropping its two low bits would leave 0x7f800000, which is +inf.
    for (uint32_t nan_bits : {0x7fc00000u, 0xffc00000u, 0x7f800001u, 0x7fa5a5a5u, 0xffffffffu}) {
        qn_obj_t o = qn_obj_new_float(float_of(nan_bits));
        EXPECT_EQ(QN_OBJ_TO_UINT(o), 0x00400002u) << std::hex << nan_bits;
        EXPECT_EQ(bits_of(qn_obj_float_get(o)), 0x7fc00000u);
    }
    EXPECT_EQ(QN_OBJ_TO_UINT(qn_const_float_nan), 0x00400002u);
    // Build-time constants lose their two low bits like any boxed float.
    EXPECT_EQ(bits_of(qn_obj_float_get(qn_const_float_pi)), 0x40490fdau);
    // Refilling can raise a value as well as lower it. The nearest float to e is 0x402df854, whose
    // low nibble 0100 keeps 01 and becomes 0101; pi goes from 0x40490fdb down to 0x40490fda, as
    // 1011 keeps 10 and becomes 1010.
    EXPECT_EQ(bits_of(qn_obj_float_get(qn_const_float_e)), 0x402df855u);
}

TEST(ObjWord, SmallIntRange) {
    EXPECT_TRUE(QN_SMALL_INT_FITS(QN_SMALL_INT_MIN));
    EXPECT_TRUE(QN_SMALL_INT_FITS(QN_SMALL_INT_MAX));
    // The range is lopsided by one: the minimum is -1073741824 and the maximum 1073741823, so the
    // negated minimum does not fit. The cast makes the negation happen in the full word type.
    EXPECT_FALSE(QN_SMALL_INT_FITS(-(qn_int_t)QN_SMALL_INT_MIN));
    EXPECT_FALSE(QN_SMALL_INT_FITS(QN_SMALL_INT_MIN - 1));
    // Negative values need a sign-extending shift when they are read back: -1 is stored as
    // 0xffffffff, and the minimum as 0x80000001.
    EXPECT_EQ(QN_OBJ_SMALL_INT_VALUE(QN_OBJ_NEW_SMALL_INT(QN_SMALL_INT_MIN)), QN_SMALL_INT_MIN);
    EXPECT_EQ(QN_OBJ_SMALL_INT_VALUE(QN_OBJ_NEW_SMALL_INT(-1)), -1);
}

class ObjTest : public QnTest {};

TEST_F(ObjTest, TypeOfEveryWordKind) {
    qn_obj_t list = qn_obj_new_list(0, nullptr);
    struct {
        qn_obj_t o;
        const qn_obj_type_t *type;
    } cases[] = {
        {QN_OBJ_NEW_SMALL_INT(-7), &qn_type_int},
        {QN_OBJ_NEW_QSTR(QN_QSTR_append), &qn_type_str},
        {QN_OBJ_NEW_QSTR(QN_QSTR_), &qn_type_str},
        {qn_const_none, &qn_type_NoneType},
        {qn_const_false, &qn_type_bool},
        {qn_const_true, &qn_type_bool},
        {qn_obj_new_float(2.5f), &qn_type_float},
        {qn_obj_new_float(INFINITY), &qn_type_float},
        {qn_const_float_nan, &qn_type_float},
        {list, &qn_type_list},
        {qn_const_empty_tuple, &qn_type_tuple},
        {QN_OBJ_FROM_PTR(&qn_type_int), &qn_type_type},
    };
    // Types are compared by the address of their record, so each word kind must lead to the one
    // shared record. A type object is itself an object, whose type is qn_type_type.
    for (auto c : cases) {
        EXPECT_EQ(qn_obj_get_type(c.o), c.type) << qn_obj_get_type_str(c.o);
    }
    EXPECT_STREQ(qn_obj_get_type_str(qn_const_none), "NoneType");
}

TEST_F(ObjTest, NegatedSmallIntMinBecomesAnIntObject) {
    // Negating -1073741824 gives 1073741824, one more than a small int can hold, so the result
    // must move to an int object. Its type stays int, which means code cannot assume that an int
    // is a tagged word.
    qn_obj_t neg = qn_unary_op(QN_UNARY_OP_NEGATIVE, QN_OBJ_NEW_SMALL_INT(QN_SMALL_INT_MIN));
    EXPECT_FALSE(qn_obj_is_small_int(neg));
    EXPECT_TRUE(qn_obj_is_exact_type(neg, &qn_type_int));
    EXPECT_EQ(qn_test_print(neg), "1073741824");
}

TEST_F(ObjTest, EqualityRules) {
    qn_obj_t nan = qn_obj_new_float(NAN);
    qn_obj_t text = qn_obj_new_str("abc", 3);
    qn_obj_t data = qn_obj_new_bytes((const uint8_t *)"abc", 3);
    qn_obj_t heap_text = qn_obj_new_str_copy(&qn_type_str, (const uint8_t *)"append", 6);
    // Both operands are the same word, yet the answer is false. Equality therefore cannot return
    // true for identical words before it has ruled out floats.
    EXPECT_FALSE(qn_obj_equal(nan, nan));
    EXPECT_TRUE(qn_obj_equal(QN_OBJ_NEW_SMALL_INT(1), qn_const_true));
    EXPECT_TRUE(qn_obj_equal(qn_const_false, QN_OBJ_NEW_SMALL_INT(0)));
    EXPECT_FALSE(qn_obj_equal(QN_OBJ_NEW_SMALL_INT(2), qn_const_true));
    // The bytes are identical, so only the types make these unequal. Both orders are checked so
    // that the result cannot depend on which operand is on the left.
    EXPECT_FALSE(qn_obj_equal(text, data));
    EXPECT_FALSE(qn_obj_equal(data, text));
    // The same text reached as a string object and as a qstr word must be equal, so a comparison
    // of words alone is not enough for strings.
    EXPECT_TRUE(qn_obj_equal(heap_text, QN_OBJ_NEW_QSTR(QN_QSTR_append)));
    EXPECT_TRUE(qn_obj_equal(qn_obj_new_float(1.0f), QN_OBJ_NEW_SMALL_INT(1)));
    // This call answers with an object, not a C++ bool, hence the comparison with qn_const_true.
    // NaN is not equal to itself, so the != operator yields True.
    EXPECT_EQ(qn_obj_equal_not_equal(QN_BINARY_OP_NOT_EQUAL, nan, nan), qn_const_true);
    EXPECT_TRUE(qn_obj_equal(qn_const_none, qn_const_none));
}

TEST_F(ObjTest, Truth) {
    qn_obj_t empty_list = qn_obj_new_list(0, nullptr);
    qn_obj_t one = QN_OBJ_NEW_SMALL_INT(1);
    qn_obj_t full_list = qn_obj_new_list(1, &one);
    EXPECT_TRUE(qn_obj_is_true(qn_obj_new_float(1.5f)));
    EXPECT_FALSE(qn_obj_is_true(qn_obj_new_float(0.0f)));
    EXPECT_FALSE(qn_obj_is_true(empty_list));
    EXPECT_TRUE(qn_obj_is_true(full_list));
    EXPECT_FALSE(qn_obj_is_true(QN_OBJ_NEW_QSTR(QN_QSTR_)));
    EXPECT_FALSE(qn_obj_is_true(QN_OBJ_NEW_SMALL_INT(0)));
    // An object with neither BOOL nor LEN support is true.
    EXPECT_TRUE(qn_obj_is_true(QN_OBJ_FROM_PTR(&qn_const_ellipsis_obj)));
}

TEST_F(ObjTest, IndexNormalisation) {
    struct {
        int index;
        bool is_slice;
        int expected; // -1: IndexError
    } cases[] = {
        {0, false, 0}, {4, false, 4}, {-1, false, 4}, {-5, false, 0}, {-6, false, -1}, {5, false, -1},
        {-6, true, 0}, {10, true, 5}, {-1, true, 4}, {5, true, 5},
    };
    // The length is 5 in each row. A negative index has the length added once: -5 becomes 0, while
    // -6 becomes -1 and raises. For slices the result is clamped to 0..5 instead, so -6 gives 0
    // and 10 gives 5, one past the last item.
    for (auto c : cases) {
        size_t result = 0;
        qn_obj_t exc = qn_test_catch(
            [&] { result = qn_get_index(&qn_type_list, 5, QN_OBJ_NEW_SMALL_INT(c.index), c.is_slice); });
        if (c.expected < 0) {
            ASSERT_NE(exc, QN_OBJ_NULL) << c.index;
            EXPECT_EQ(qn_test_exception_text(exc), "IndexError: index out of range");
        } else {
            EXPECT_EQ(exc, QN_OBJ_NULL) << c.index;
            EXPECT_EQ(result, (size_t)c.expected) << c.index;
        }
    }
    // A float is refused even when its value is whole. The word "list" in the message comes from
    // the type passed in, as no list object is involved.
    qn_obj_t exc = qn_test_catch([] { qn_get_index(&qn_type_list, 5, qn_obj_new_float(1.0f), false); });
    EXPECT_EQ(qn_test_exception_text(exc), "TypeError: list indices must be integers, not float");
}

TEST_F(ObjTest, ConversionErrors) {
    struct {
        // A plain function pointer, so the lambdas in the table cannot capture anything; the rows
        // that need output variables declare them inside the lambda. For qn_obj_subscr the third
        // argument picks the operation: the sentinel loads, null deletes, and another object is
        // stored, here None.
        void (*fn)();
        const char *text;
    } cases[] = {
        {[] { qn_obj_get_int(qn_const_none); }, "TypeError: can't convert NoneType to int"},
        {[] { qn_obj_get_float(QN_OBJ_NEW_QSTR(QN_QSTR_)); }, "TypeError: can't convert str to float"},
        {[] { qn_obj_len(QN_OBJ_NEW_SMALL_INT(3)); }, "TypeError: object of type 'int' has no len()"},
        {[] { qn_obj_subscr(qn_const_none, QN_OBJ_NEW_SMALL_INT(0), QN_OBJ_SENTINEL); },
            "TypeError: 'NoneType' object isn't subscriptable"},
        {[] { qn_obj_subscr(qn_const_none, QN_OBJ_NEW_SMALL_INT(0), QN_OBJ_NULL); },
            "TypeError: 'NoneType' object doesn't support item deletion"},
        {[] { qn_obj_subscr(qn_const_none, QN_OBJ_NEW_SMALL_INT(0), qn_const_none); },
            "TypeError: 'NoneType' object doesn't support item assignment"},
        {[] {
             size_t len;
             qn_obj_t *items;
             qn_obj_get_array(qn_const_none, &len, &items);
         },
            "TypeError: object 'NoneType' isn't a tuple or list"},
        {[] {
             qn_obj_t *items;
             qn_obj_get_array_fixed_n(qn_const_empty_tuple, 2, &items);
         },
            "ValueError: requested length 2 but object has length 0"},
        {[] {
             qn_buffer_info_t info;
             qn_get_buffer_raise(qn_const_none, &info, QN_BUFFER_READ);
         },
            "TypeError: object with buffer protocol required"},
    };
    for (auto c : cases) {
        qn_obj_t exc = qn_test_catch(c.fn);
        ASSERT_NE(exc, QN_OBJ_NULL) << c.text;
        EXPECT_EQ(qn_test_exception_text(exc), c.text);
    }
}

TEST_F(ObjTest, IntConversions) {
    qn_int_t v = 0;
    EXPECT_TRUE(qn_obj_get_int_maybe(qn_const_true, &v));
    EXPECT_EQ(v, 1);
    EXPECT_TRUE(qn_obj_get_int_maybe(QN_OBJ_NEW_SMALL_INT(-9), &v));
    EXPECT_EQ(v, -9);
    // The "maybe" forms report failure through their return value instead of raising. A bool
    // passes as 0 or 1, but a float is refused even when it is whole.
    EXPECT_FALSE(qn_obj_get_int_maybe(qn_obj_new_float(1.0f), &v));
    qn_float_t f = 0;
    EXPECT_TRUE(qn_obj_get_float_maybe(QN_OBJ_NEW_SMALL_INT(3), &f));
    EXPECT_EQ(f, 3.0f);
}

TEST_F(ObjTest, IdentityOfWordsAndPointers) {
    // The id of a word that is not a pointer is the word itself as an integer, so 5 gives 11, its
    // tagged form.
    EXPECT_EQ(qn_obj_id(QN_OBJ_NEW_SMALL_INT(5)), QN_OBJ_NEW_SMALL_INT(11));
    EXPECT_EQ(qn_obj_id(qn_const_none), QN_OBJ_NEW_SMALL_INT(0x0e));
    qn_obj_t list = qn_obj_new_list(0, nullptr);
    qn_obj_t id = qn_obj_id(list);
    // An address can lie beyond the small int range, so the id is read back with the truncating
    // call and compared unsigned.
    EXPECT_EQ((qn_uint_t)qn_obj_get_int_truncated(id), QN_OBJ_TO_UINT(list));
}

TEST_F(ObjTest, PrintingCoreObjects) {
    qn_obj_t items[2] = {QN_OBJ_NEW_SMALL_INT(1), QN_OBJ_NEW_QSTR(QN_QSTR_append)};
    EXPECT_EQ(qn_test_print(qn_obj_new_tuple(1, items)), "(1,)");
    EXPECT_EQ(qn_test_print(qn_obj_new_tuple(2, items)), "(1, 'append')");
    // PRINT_STR applies to the outer object only: the string inside the list keeps its quotes,
    // while the same qstr printed directly with PRINT_STR further down has none.
    EXPECT_EQ(qn_test_print(qn_obj_new_list(2, items), PRINT_STR), "[1, 'append']");
    EXPECT_EQ(qn_test_print(qn_const_none), "None");
    EXPECT_EQ(qn_test_print(qn_const_true), "True");
    EXPECT_EQ(qn_test_print(qn_const_ellipsis), "Ellipsis");
    EXPECT_EQ(qn_test_print(qn_const_notimplemented), "NotImplemented");
    EXPECT_EQ(qn_test_print(QN_OBJ_NULL), "(nil)");
    EXPECT_EQ(qn_test_print(QN_OBJ_NEW_QSTR(QN_QSTR_append), PRINT_STR), "append");
    // The length is passed explicitly, as the data is raw bytes. A single quote in the data
    // switches the delimiters to double quotes, so the quote itself needs no escape.
    EXPECT_EQ(qn_test_print(qn_obj_new_bytes((const uint8_t *)"a'\n\xff", 4)), "b\"a'\\n\\xff\"");
    EXPECT_EQ(qn_test_print(QN_OBJ_FROM_PTR(&qn_type_int)), "<class 'int'>");
}

TEST_F(ObjTest, JsonPrintingOfAnUnsupportedTypeRaises) {
    // The message names the type of the printed object. That object is the int type record, whose
    // own type is "type".
    qn_obj_t exc = qn_test_catch([] { qn_test_print(QN_OBJ_FROM_PTR(&qn_type_int), PRINT_JSON); });
    EXPECT_EQ(qn_test_exception_text(exc), "TypeError: can't convert type to json");
}

TEST_F(ObjTest, TypeRecordsAreCompact) {
    // Slots sit in the order the definition lists them, reached through the index bytes.
    EXPECT_EQ(qn_type_NoneType.slot_index_print, 1);
    // NoneType has no make_new slot, and its index is 0; the first slot listed gets 1.
    EXPECT_EQ(qn_type_NoneType.slot_index_make_new, 0);
    EXPECT_EQ(qn_type_bool.slot_index_make_new, 1);
    // Adding or moving a slot ahead of binary_op in the definition of bool changes this number.
    EXPECT_EQ(qn_type_bool.slot_index_binary_op, 4);
    EXPECT_TRUE(QN_OBJ_TYPE_HAS_SLOT(&qn_type_tuple, iter));
    EXPECT_FALSE(QN_OBJ_TYPE_HAS_SLOT(&qn_type_NoneType, call));
}

} // namespace
