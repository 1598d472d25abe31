// The object word, object headers, type records and the generic operations on objects.
#pragma once

#include "py/misc.h"
#include "py/qstr.h"
#include "py/runtime0.h"

// ---- The object word -----------------------------------------------------------------------
// Kinds, told apart by their low bits:
//   small int        ...xxx1            value = word >> 1 (arithmetic)
//   pointer          ...xx00            address of a record starting with its type
//   interned string  0 (9 bits) ...0110 qstr id = word >> 4
//   immediate        0 (9 bits) ...1110 None 0x0e, False 0x1e, True 0x3e
//   float            ...xx10 otherwise  boxed single-precision float
typedef void *qn_obj_t;
typedef const void *qn_const_obj_t;

// Low bits 00, so qn_obj_is_obj also accepts this word. Code that may hold it has to compare with
// it before following the pointer.
#define QN_OBJ_NULL (QN_OBJ_FROM_UINT(0))
// The same word as null, so an iternext function has no way to yield null as an item.
#define QN_OBJ_STOP_ITERATION (QN_OBJ_NULL)
// Also passes qn_obj_is_obj although no record lives at address 4; test for it by comparison.
// Subscription uses it as the stored value to mean "load".
#define QN_OBJ_SENTINEL (QN_OBJ_FROM_UINT(4))

#define QN_OBJ_FROM_UINT(w) ((qn_obj_t)(uintptr_t)(w))
#define QN_OBJ_TO_UINT(o) ((qn_uint_t)(uintptr_t)(o))
#define QN_OBJ_FROM_PTR(p) ((qn_obj_t)(p))
#define QN_OBJ_TO_PTR(o) ((void *)(o))

static inline bool qn_obj_is_small_int(qn_const_obj_t o) { return (QN_OBJ_TO_UINT(o) & 1) != 0; }
// The mask leaves bits 4 to 22 free, so an id has 19 bits. A larger id would set one of the top
// nine bits and the word would read as a float.
static inline bool qn_obj_is_qstr(qn_const_obj_t o) { return (QN_OBJ_TO_UINT(o) & 0xff80000f) == 0x6; }
static inline bool qn_obj_is_immediate(qn_const_obj_t o) { return (QN_OBJ_TO_UINT(o) & 0xff80000f) == 0xe; }
// Bit 3 is left out of the second mask, so one test excludes both interned strings (0110) and
// immediates (1110).
static inline bool qn_obj_is_float(qn_const_obj_t o) {
    return (QN_OBJ_TO_UINT(o) & 3) == 2 && (QN_OBJ_TO_UINT(o) & 0xff800007) != 0x6;
}
static inline bool qn_obj_is_obj(qn_const_obj_t o) { return (QN_OBJ_TO_UINT(o) & 3) == 0; }

// The cast to signed makes the shift keep the sign: -3 is stored as -5 (-3 * 2 + 1), and -5 >> 1
// gives -3 again.
#define QN_OBJ_SMALL_INT_VALUE(o) (((qn_int_t)QN_OBJ_TO_UINT(o)) >> 1)
// Shifts as unsigned, because the top bit is simply lost: 5 becomes 11. Nothing checks the range
// here, so v has to satisfy QN_SMALL_INT_FITS.
#define QN_OBJ_NEW_SMALL_INT(v) (QN_OBJ_FROM_UINT((((qn_uint_t)(v)) << 1) | 1))
#define QN_OBJ_QSTR_VALUE(o) (QN_OBJ_TO_UINT(o) >> 4)
// For example, id 3 becomes 0x36, and shifting right by 4 gives 3 back.
#define QN_OBJ_NEW_QSTR(q) (QN_OBJ_FROM_UINT((((qn_uint_t)(q)) << 4) | 0x6))
#define QN_OBJ_IMMEDIATE_OBJ_VALUE(o) (QN_OBJ_TO_UINT(o) >> 4)
#define QN_OBJ_NEW_IMMEDIATE_OBJ(v) (QN_OBJ_FROM_UINT((((qn_uint_t)(v)) << 4) | 0xe))

// One bit of the 32 is the tag, which leaves a signed 31-bit range: -2^30 to 2^30 - 1.
#define QN_SMALL_INT_MIN ((qn_int_t)(-1073741824))
#define QN_SMALL_INT_MAX ((qn_int_t)1073741823)
// Bit 31 of the xor is set when bits 31 and 30 of n differ, which is when the shift would change
// the sign. 0x3fffffff gives 0x40000001 and fits; 0x40000000 gives 0xc0000000 and does not. n is
// evaluated twice, so it must have no side effects.
#define QN_SMALL_INT_FITS(n) ((((n) ^ ((qn_uint_t)(n) << 1)) & 0x80000000) == 0)

#define qn_const_none (QN_OBJ_NEW_IMMEDIATE_OBJ(0))
#define qn_const_false (QN_OBJ_NEW_IMMEDIATE_OBJ(1))
// 3 and not 2: both bool values need bit 4 of the word set, because qn_obj_get_type uses that bit
// to tell them from None. The value 2 would give 0x2e, with the bit clear.
#define qn_const_true (QN_OBJ_NEW_IMMEDIATE_OBJ(3))

// Float boxing: drop the two lowest mantissa bits and rotate the exponent so the word ends in 10.
static inline qn_obj_t qn_obj_new_float(qn_float_t f) {
    union { qn_float_t f; qn_uint_t u; } num = {f};
    // True only for NaN. Every NaN becomes one fixed word, since a payload could collide with
    // another kind: bits 0x7f800004 would box to 0x6, an interned string.
    if (f != f) {
        return QN_OBJ_FROM_UINT(0x00400002);
    }
    // The sum wraps modulo 2^32 on purpose. 1.0 (0x3f800000) becomes 0xc0000002. Positive infinity
    // becomes 0x2, whose top nine bits are zero, yet its low three bits are 010 and not 110, so it
    // still reads as a float.
    return QN_OBJ_FROM_UINT(((num.u & ~(qn_uint_t)3) | 2) + 0x80800000);
}
static inline qn_float_t qn_obj_float_get(qn_const_obj_t o) {
    // Undoes the addition of qn_obj_new_float, again modulo 2^32.
    qn_uint_t v = QN_OBJ_TO_UINT(o) - 0x80800000;
    // The two dropped mantissa bits are filled with copies of bits 2 and 3, not with zeros. Pi
    // (0x40490fdb) is boxed as 0xc0c90fda and comes back as 0x40490fda, one unit lower in the last
    // place; 1.0 comes back exactly.
    union { qn_uint_t u; qn_float_t f; } num = {(v & ~(qn_uint_t)3) | ((v >> 2) & 3)};
    return num.f;
}
// Build-time boxed constants (no NaN test).
#define QN_OBJ_FLOAT_BOX_BITS(bits) (QN_OBJ_FROM_UINT((((qn_uint_t)(bits) & ~3u) | 2) + 0x80800000))
#define qn_const_float_e (QN_OBJ_FLOAT_BOX_BITS(0x402df854))
#define qn_const_float_pi (QN_OBJ_FLOAT_BOX_BITS(0x40490fdb))
// Boxes to 0x00400002, the same word that qn_obj_new_float gives for a NaN.
#define qn_const_float_nan (QN_OBJ_FLOAT_BOX_BITS(0x7fc00000))

// Read-only object words as stored in flash tables.
typedef qn_const_obj_t qn_rom_obj_t;
#define QN_ROM_INT(i) (QN_OBJ_NEW_SMALL_INT(i))
#define QN_ROM_QSTR(q) (QN_OBJ_NEW_QSTR(q))
// Only a cast: the record has to be aligned to four bytes, or the low bits would make the word
// another kind.
#define QN_ROM_PTR(p) ((qn_rom_obj_t)(p))
#define QN_ROM_NONE (qn_const_none)
#define QN_ROM_FALSE (qn_const_false)
#define QN_ROM_TRUE (qn_const_true)

// ---- Headers and type records ---------------------------------------------------------------
struct qn_obj_type_t;
struct qn_print_t;
struct qn_map_t;

// Has to be the first member of every object record, because the type is read by casting the
// object's address to this struct.
struct qn_obj_base_t {
    const qn_obj_type_t *type;
};

enum qn_print_kind_t {
    PRINT_STR = 0,
    PRINT_REPR = 1,
    PRINT_EXC = 2,
    PRINT_JSON = 3,
    PRINT_RAW = 4,
    // Shares no bit with the kinds above, so it can be combined with one of them and masked off
    // again.
    PRINT_EXC_SUBCLASS = 0x80,
};

#define QN_OBJ_ITER_BUF_NSLOTS (4)
// Storage that the caller of a getiter function provides, often on its stack, so that an iterator
// can be built without a heap allocation. An iterator built here is valid only as long as the
// buffer is.
struct qn_obj_iter_buf_t {
    qn_obj_base_t base;
    qn_obj_t buf[3];
};

struct qn_buffer_info_t {
    void *buf;
    // Counted in bytes, not in elements; users divide by the size belonging to typecode.
    size_t len;
    int typecode;
};
#define QN_BUFFER_READ (1)
#define QN_BUFFER_WRITE (2)
#define QN_BUFFER_RW (QN_BUFFER_READ | QN_BUFFER_WRITE)
// A bit of its own, so it can be added to the access bits.
#define QN_BUFFER_RAISE_IF_UNSUPPORTED (4)

typedef qn_obj_t (*qn_make_new_fun_t)(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args);
typedef void (*qn_print_fun_t)(const qn_print_t *print, qn_obj_t o, qn_print_kind_t kind);
typedef qn_obj_t (*qn_call_fun_t)(qn_obj_t fun, size_t n_args, size_t n_kw, const qn_obj_t *args);
typedef qn_obj_t (*qn_unary_op_fun_t)(qn_unary_op_t op, qn_obj_t o);
// The array types return QN_OBJ_NULL here for an operator they do not handle, as distinct from
// raising an error.
typedef qn_obj_t (*qn_binary_op_fun_t)(qn_binary_op_t op, qn_obj_t lhs, qn_obj_t rhs);
typedef void (*qn_attr_fun_t)(qn_obj_t self_in, qstr attr, qn_obj_t *dest);
// One function serves three operations, chosen by value: QN_OBJ_NULL deletes, QN_OBJ_SENTINEL
// loads, and any other word is stored.
typedef qn_obj_t (*qn_subscr_fun_t)(qn_obj_t self_in, qn_obj_t index, qn_obj_t value);
typedef qn_obj_t (*qn_getiter_fun_t)(qn_obj_t self_in, qn_obj_iter_buf_t *iter_buf);
// Returns QN_OBJ_STOP_ITERATION once there are no more items.
typedef qn_obj_t (*qn_iternext_fun_t)(qn_obj_t self_in);
// Returns 0 when bufinfo has been filled in and nonzero when the requested access is refused.
typedef qn_int_t (*qn_buffer_fun_t)(qn_obj_t obj, qn_buffer_info_t *bufinfo, qn_uint_t flags);

// Record for the ITER_IS_CUSTOM form of the iter slot.
struct qn_getiter_iternext_custom_t {
    qn_getiter_fun_t getiter;
    qn_iternext_fun_t iternext;
};

// Type flags.
#define QN_TYPE_FLAG_NONE (0x0000)
#define QN_TYPE_FLAG_IS_SUBCLASSED (0x0001)
#define QN_TYPE_FLAG_HAS_SPECIAL_ACCESSORS (0x0002)
#define QN_TYPE_FLAG_EQ_NOT_REFLEXIVE (0x0004)
#define QN_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE (0x0008)
#define QN_TYPE_FLAG_EQ_HAS_NEQ_TEST (0x0010)
#define QN_TYPE_FLAG_BINDS_SELF (0x0020)
#define QN_TYPE_FLAG_BUILTIN_FUN (0x0040)
#define QN_TYPE_FLAG_ITER_IS_GETITER (0x0000)
#define QN_TYPE_FLAG_ITER_IS_ITERNEXT (0x0080)
#define QN_TYPE_FLAG_ITER_IS_CUSTOM (0x0100)
// The two iter bits form one field with four values, so compare the masked field with a form.
// Testing one bit alone would confuse this form with ITER_IS_ITERNEXT or ITER_IS_CUSTOM.
#define QN_TYPE_FLAG_ITER_IS_STREAM (QN_TYPE_FLAG_ITER_IS_ITERNEXT | QN_TYPE_FLAG_ITER_IS_CUSTOM)
#define QN_TYPE_FLAG_INSTANCE_TYPE (0x0200)
#define QN_TYPE_FLAG_SUBSCR_ALLOWS_STACK_SLICE (0x0400)
#define QN_TYPE_FLAG_PRINT_JSON (0x0800)
#define QN_TYPE_FLAG_HAS_NATIVE_BASE (0x1000) // a class derived from a built-in type

// Slot numbers, in the order of the index bytes of the record.
enum qn_type_slot_t {
    QN_SLOT_make_new,
    QN_SLOT_print,
    QN_SLOT_call,
    QN_SLOT_unary_op,
    QN_SLOT_binary_op,
    QN_SLOT_attr,
    QN_SLOT_subscr,
    QN_SLOT_iter,
    QN_SLOT_buffer,
    QN_SLOT_protocol,
    QN_SLOT_parent,
    QN_SLOT_locals_dict,
    // Being last, it equals the number of slots, 12.
    QN_TYPE_NUM_SLOTS,
};

struct qn_obj_dict_t;

#if defined(__clang__)
// clang cannot initialise a flexible array member: its builds (the fuzz targets) give every
// type record room for all slots.
#define QN_TYPE_SLOT_CAPACITY QN_TYPE_NUM_SLOTS
#else
#define QN_TYPE_SLOT_CAPACITY
#endif

// A type is itself an object, hence the base. To save room, slots holds only the entries a type
// has: an index byte of 0 means the slot is absent, and k means the entry is slots[k - 1]. A type
// with only an iter slot has slot_index_iter 1, eleven zero bytes and one entry.
struct qn_obj_type_t {
    qn_obj_base_t base;
    uint16_t flags;
    // Only 16 bits are kept, so the interned name of a type needs an id below 65536, less than an
    // object word could hold.
    uint16_t name;
    // The order of these bytes is fixed: QN_TYPE_INDEX_BYTES initialises them by position.
    uint8_t slot_index_make_new;
    uint8_t slot_index_print;
    uint8_t slot_index_call;
    uint8_t slot_index_unary_op;
    uint8_t slot_index_binary_op;
    uint8_t slot_index_attr;
    uint8_t slot_index_subscr;
    uint8_t slot_index_iter;
    uint8_t slot_index_buffer;
    uint8_t slot_index_protocol;
    uint8_t slot_index_parent;
    uint8_t slot_index_locals_dict;
    // Only as many entries as the type has slots; always reached through the index bytes.
    const void *slots[QN_TYPE_SLOT_CAPACITY];
};

// The C type each slot's entry holds.
typedef qn_make_new_fun_t qn_slot_type_make_new;
typedef qn_print_fun_t qn_slot_type_print;
typedef qn_call_fun_t qn_slot_type_call;
typedef qn_unary_op_fun_t qn_slot_type_unary_op;
typedef qn_binary_op_fun_t qn_slot_type_binary_op;
typedef qn_attr_fun_t qn_slot_type_attr;
typedef qn_subscr_fun_t qn_slot_type_subscr;
// Untyped, because the iter bits of flags decide what the entry is: a getiter function, an
// iternext function or a custom record.
typedef const void *qn_slot_type_iter;
typedef qn_buffer_fun_t qn_slot_type_buffer;
typedef const void *qn_slot_type_protocol;
typedef const void *qn_slot_type_parent;
typedef qn_obj_dict_t *qn_slot_type_locals_dict;

#define QN_OBJ_TYPE_HAS_SLOT(t, f) ((t)->slot_index_##f != 0)
// Makes no test for absence: an index byte of 0 would read slots[-1]. Use it only where the slot
// is known to exist, otherwise QN_OBJ_TYPE_GET_SLOT_OR_NULL.
#define QN_OBJ_TYPE_GET_SLOT(t, f) ((qn_slot_type_##f)(t)->slots[(t)->slot_index_##f - 1])
#define QN_OBJ_TYPE_GET_SLOT_OR_NULL(t, f) \
    (QN_OBJ_TYPE_HAS_SLOT(t, f) ? QN_OBJ_TYPE_GET_SLOT(t, f) : (qn_slot_type_##f)NULL)
// Casts const away from the table, so it is for records in writable memory. pos counts from 0 and
// is stored as pos + 1; the record must have been allocated with room for that entry.
#define QN_OBJ_TYPE_SET_SLOT(t, f, val, pos) \
    ((t)->slot_index_##f = (pos) + 1, ((const void **)(t)->slots)[pos] = (const void *)(val))
// Bytes of a run-time type record with room for every slot.
#define QN_OBJ_TYPE_FULL_SIZE (sizeof(qn_obj_type_t) + QN_TYPE_NUM_SLOTS * sizeof(void *))

// Index bytes of a build-time type, computed from the order in which its definition lists slots.
template <int... ids>
struct qn_slot_order_t {
    static constexpr uint8_t index_of(int slot) {
        // The final -1 matches no slot and keeps the array from having length zero when ids is
        // empty.
        const int order[] = {ids..., -1};
        for (unsigned i = 0; i < sizeof...(ids); ++i) {
            if (order[i] == slot) {
                // Counted from 1, since 0 is taken for "absent". With the order make_new, print,
                // iter, the slot print gives 2, iter gives 3 and call gives 0.
                return (uint8_t)(i + 1);
            }
        }
        return 0;
    }
};

// Has to list the slots in the order of the slot_index_ fields of qn_obj_type_t. A swap here would
// compile and silently send one operation to another slot's function.
#define QN_TYPE_INDEX_BYTES(order)                                                                   \
    order::index_of(QN_SLOT_make_new), order::index_of(QN_SLOT_print), order::index_of(QN_SLOT_call), \
        order::index_of(QN_SLOT_unary_op), order::index_of(QN_SLOT_binary_op),                        \
        order::index_of(QN_SLOT_attr), order::index_of(QN_SLOT_subscr), order::index_of(QN_SLOT_iter),  \
        order::index_of(QN_SLOT_buffer), order::index_of(QN_SLOT_protocol),                           \
        order::index_of(QN_SLOT_parent), order::index_of(QN_SLOT_locals_dict)

// Split "slot, value, slot, value, ..." into the slot ids and the slot values.
#define QN_TYPE_SLOT_IDS_2(s, v) QN_SLOT_##s
// The number in the name counts arguments, not pairs. Each step takes off one pair and hands the
// rest to the next smaller macro: print, f, iter, g becomes QN_SLOT_print, QN_SLOT_iter. An odd
// number of arguments selects a name that does not exist and fails to compile.
#define QN_TYPE_SLOT_IDS_4(s, v, ...) QN_SLOT_##s, QN_TYPE_SLOT_IDS_2(__VA_ARGS__)
#define QN_TYPE_SLOT_IDS_6(s, v, ...) QN_SLOT_##s, QN_TYPE_SLOT_IDS_4(__VA_ARGS__)
#define QN_TYPE_SLOT_IDS_8(s, v, ...) QN_SLOT_##s, QN_TYPE_SLOT_IDS_6(__VA_ARGS__)
#define QN_TYPE_SLOT_IDS_10(s, v, ...) QN_SLOT_##s, QN_TYPE_SLOT_IDS_8(__VA_ARGS__)
#define QN_TYPE_SLOT_IDS_12(s, v, ...) QN_SLOT_##s, QN_TYPE_SLOT_IDS_10(__VA_ARGS__)
#define QN_TYPE_SLOT_IDS_14(s, v, ...) QN_SLOT_##s, QN_TYPE_SLOT_IDS_12(__VA_ARGS__)
#define QN_TYPE_SLOT_IDS_16(s, v, ...) QN_SLOT_##s, QN_TYPE_SLOT_IDS_14(__VA_ARGS__)
#define QN_TYPE_SLOT_IDS_18(s, v, ...) QN_SLOT_##s, QN_TYPE_SLOT_IDS_16(__VA_ARGS__)
#define QN_TYPE_SLOT_IDS_20(s, v, ...) QN_SLOT_##s, QN_TYPE_SLOT_IDS_18(__VA_ARGS__)
#define QN_TYPE_SLOT_IDS_22(s, v, ...) QN_SLOT_##s, QN_TYPE_SLOT_IDS_20(__VA_ARGS__)
// The largest form: 12 slots with 2 arguments each. A new slot needs another step here, in the
// value macros and in the argument counter.
#define QN_TYPE_SLOT_IDS_24(s, v, ...) QN_SLOT_##s, QN_TYPE_SLOT_IDS_22(__VA_ARGS__)
// The cast lets functions and data of different types share one table; QN_OBJ_TYPE_GET_SLOT casts
// each entry back.
#define QN_TYPE_SLOT_VALS_2(s, v) (const void *)(v)
#define QN_TYPE_SLOT_VALS_4(s, v, ...) (const void *)(v), QN_TYPE_SLOT_VALS_2(__VA_ARGS__)
#define QN_TYPE_SLOT_VALS_6(s, v, ...) (const void *)(v), QN_TYPE_SLOT_VALS_4(__VA_ARGS__)
#define QN_TYPE_SLOT_VALS_8(s, v, ...) (const void *)(v), QN_TYPE_SLOT_VALS_6(__VA_ARGS__)
#define QN_TYPE_SLOT_VALS_10(s, v, ...) (const void *)(v), QN_TYPE_SLOT_VALS_8(__VA_ARGS__)
#define QN_TYPE_SLOT_VALS_12(s, v, ...) (const void *)(v), QN_TYPE_SLOT_VALS_10(__VA_ARGS__)
#define QN_TYPE_SLOT_VALS_14(s, v, ...) (const void *)(v), QN_TYPE_SLOT_VALS_12(__VA_ARGS__)
#define QN_TYPE_SLOT_VALS_16(s, v, ...) (const void *)(v), QN_TYPE_SLOT_VALS_14(__VA_ARGS__)
#define QN_TYPE_SLOT_VALS_18(s, v, ...) (const void *)(v), QN_TYPE_SLOT_VALS_16(__VA_ARGS__)
#define QN_TYPE_SLOT_VALS_20(s, v, ...) (const void *)(v), QN_TYPE_SLOT_VALS_18(__VA_ARGS__)
#define QN_TYPE_SLOT_VALS_22(s, v, ...) (const void *)(v), QN_TYPE_SLOT_VALS_20(__VA_ARGS__)
#define QN_TYPE_SLOT_VALS_24(s, v, ...) (const void *)(v), QN_TYPE_SLOT_VALS_22(__VA_ARGS__)
#define QN_TYPE_NARGS_(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, \
    a19, a20, a21, a22, a23, a24, n, ...) n
// The arguments push the falling numbers to the right, and the 25th item is the count. With 2
// arguments the 25th item is the 23rd number of the list, which is 2.
#define QN_TYPE_NARGS(...) \
    QN_TYPE_NARGS_(__VA_ARGS__, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define QN_TYPE_CAT_(a, b) a##b
// The extra step expands the arguments before they are pasted; without it the text QN_TYPE_NARGS
// itself would be glued on in place of the number.
#define QN_TYPE_CAT(a, b) QN_TYPE_CAT_(a, b)

// Define a build-time type record:
//   QN_DEFINE_CONST_OBJ_TYPE(qn_type_x, QN_QSTR_x, QN_TYPE_FLAG_NONE, make_new, x_make_new, print, x_print);
// The slots are numbered in the order listed; the record holds exactly those entries.
#define QN_DEFINE_CONST_OBJ_TYPE(sym, name_qstr, type_flags, ...)                                  \
    const qn_obj_type_t sym = {{&qn_type_type}, (uint16_t)(type_flags), (uint16_t)(name_qstr),   \
        QN_TYPE_INDEX_BYTES(qn_slot_order_t<QN_TYPE_CAT(QN_TYPE_SLOT_IDS_,                          \
            QN_TYPE_NARGS(__VA_ARGS__))(__VA_ARGS__)>),                                            \
        {QN_TYPE_CAT(QN_TYPE_SLOT_VALS_, QN_TYPE_NARGS(__VA_ARGS__))(__VA_ARGS__)}}
// A type without any slot.
#define QN_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(sym, name_qstr, type_flags) \
    const qn_obj_type_t sym = {{&qn_type_type}, (uint16_t)(type_flags), (uint16_t)(name_qstr), \
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}}

// ---- Core type records and constant objects ---------------------------------------------------
extern const qn_obj_type_t qn_type_type;
// A const object at namespace scope is private to its file in C++ unless it was declared extern
// before. These declarations are what let the records defined with the macros above be linked from
// other files.
extern const qn_obj_type_t qn_type_object;
extern const qn_obj_type_t qn_type_NoneType;
extern const qn_obj_type_t qn_type_bool;
extern const qn_obj_type_t qn_type_int;
extern const qn_obj_type_t qn_type_float;
extern const qn_obj_type_t qn_type_complex;
extern const qn_obj_type_t qn_type_str;
extern const qn_obj_type_t qn_type_bytes;
extern const qn_obj_type_t qn_type_bytearray;
extern const qn_obj_type_t qn_type_tuple;
extern const qn_obj_type_t qn_type_list;
extern const qn_obj_type_t qn_type_range;
extern const qn_obj_type_t qn_type_dict;
extern const qn_obj_type_t qn_type_ordereddict;
extern const qn_obj_type_t qn_type_dict_view;
extern const qn_obj_type_t qn_type_singleton;
extern const qn_obj_type_t qn_type_fun_builtin_0;
extern const qn_obj_type_t qn_type_fun_builtin_1;
extern const qn_obj_type_t qn_type_fun_builtin_2;
extern const qn_obj_type_t qn_type_fun_builtin_3;
extern const qn_obj_type_t qn_type_fun_builtin_var;
extern const qn_obj_type_t qn_type_staticmethod;
extern const qn_obj_type_t qn_type_classmethod;

struct qn_obj_singleton_t {
    qn_obj_base_t base;
    qstr name;
};
extern const qn_obj_singleton_t qn_const_notimplemented_obj;
extern const qn_obj_singleton_t qn_const_ellipsis_obj;
#define qn_const_notimplemented (QN_OBJ_FROM_PTR(&qn_const_notimplemented_obj))
#define qn_const_ellipsis (QN_OBJ_FROM_PTR(&qn_const_ellipsis_obj))

// Incomplete types are enough here, because the macros below only take the addresses of these
// objects.
struct qn_obj_tuple_t;
struct qn_obj_str_t;
extern const qn_obj_tuple_t qn_const_empty_tuple_obj;
extern const qn_obj_str_t qn_const_empty_bytes_obj;
extern const qn_obj_dict_t qn_const_empty_dict_obj;
#define qn_const_empty_tuple (QN_OBJ_FROM_PTR(&qn_const_empty_tuple_obj))
#define qn_const_empty_bytes (QN_OBJ_FROM_PTR(&qn_const_empty_bytes_obj))

// A module: the dictionary its code runs in.
struct qn_obj_module_t {
    qn_obj_base_t base;
    qn_obj_dict_t *globals;
};

// ---- Built-in function objects ----------------------------------------------------------------
typedef qn_obj_t (*qn_fun_0_t)(void);
typedef qn_obj_t (*qn_fun_1_t)(qn_obj_t);
typedef qn_obj_t (*qn_fun_2_t)(qn_obj_t, qn_obj_t);
typedef qn_obj_t (*qn_fun_3_t)(qn_obj_t, qn_obj_t, qn_obj_t);
typedef qn_obj_t (*qn_fun_var_t)(size_t n, const qn_obj_t *args);
typedef qn_obj_t (*qn_fun_kw_t)(size_t n, const qn_obj_t *args, qn_map_t *kw_args);

struct qn_obj_fun_builtin_fixed_t {
    qn_obj_base_t base;
    // The object's type record tells which member is set, so the type and the member have to be
    // chosen together, as the QN_DEFINE_CONST_FUN_OBJ macros do.
    union {
        qn_fun_0_t _0;
        qn_fun_1_t _1;
        qn_fun_2_t _2;
        qn_fun_3_t _3;
    } fun;
};

struct qn_obj_fun_builtin_var_t {
    qn_obj_base_t base;
    uint32_t sig; // min << 17 | max << 1 | takes_kw
    union {
        qn_fun_var_t var;
        qn_fun_kw_t kw;
    } fun;
};

// Fills the 16 bits that the signature has for the maximum, and stands for "no upper limit".
#define QN_OBJ_FUN_ARGS_MAX (0xffff)
// MAKE_SIG(1, 2, false) is 1 << 17 | 2 << 1 = 0x20004. The minimum has 15 bits left above the
// maximum.
#define QN_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, takes_kw) \
    ((uint32_t)((((uint32_t)(n_args_min)) << 17) | (((uint32_t)(n_args_max)) << 1) | ((takes_kw) ? 1 : 0)))

#define QN_DEFINE_CONST_FUN_OBJ_0(obj_name, fun_name) \
    const qn_obj_fun_builtin_fixed_t obj_name = {{&qn_type_fun_builtin_0}, {._0 = fun_name}}
// Naming the union member makes the compiler check the function's parameters: a function of two
// arguments does not fit _1.
#define QN_DEFINE_CONST_FUN_OBJ_1(obj_name, fun_name) \
    const qn_obj_fun_builtin_fixed_t obj_name = {{&qn_type_fun_builtin_1}, {._1 = fun_name}}
#define QN_DEFINE_CONST_FUN_OBJ_2(obj_name, fun_name) \
    const qn_obj_fun_builtin_fixed_t obj_name = {{&qn_type_fun_builtin_2}, {._2 = fun_name}}
#define QN_DEFINE_CONST_FUN_OBJ_3(obj_name, fun_name) \
    const qn_obj_fun_builtin_fixed_t obj_name = {{&qn_type_fun_builtin_3}, {._3 = fun_name}}
#define QN_DEFINE_CONST_FUN_OBJ_VAR(obj_name, n_args_min, fun_name) \
    const qn_obj_fun_builtin_var_t obj_name = {                     \
        {&qn_type_fun_builtin_var}, QN_OBJ_FUN_MAKE_SIG(n_args_min, QN_OBJ_FUN_ARGS_MAX, false), {.var = fun_name}}
#define QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(obj_name, n_args_min, n_args_max, fun_name) \
    const qn_obj_fun_builtin_var_t obj_name = {                                         \
        {&qn_type_fun_builtin_var}, QN_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, false), {.var = fun_name}}
// The keyword bit and the kw member go together, since a qn_fun_kw_t takes a third parameter that
// a qn_fun_var_t lacks.
#define QN_DEFINE_CONST_FUN_OBJ_KW(obj_name, n_args_min, fun_name) \
    const qn_obj_fun_builtin_var_t obj_name = {                    \
        {&qn_type_fun_builtin_var}, QN_OBJ_FUN_MAKE_SIG(n_args_min, QN_OBJ_FUN_ARGS_MAX, true), {.kw = fun_name}}

// staticmethod / classmethod wrappers, also used in read-only member tables.
struct qn_rom_obj_static_class_method_t {
    qn_obj_base_t base;
    qn_const_obj_t fun;
};
#define QN_DEFINE_CONST_STATICMETHOD_OBJ(obj_name, fun_obj) \
    const qn_rom_obj_static_class_method_t obj_name = {{&qn_type_staticmethod}, fun_obj}
#define QN_DEFINE_CONST_CLASSMETHOD_OBJ(obj_name, fun_obj) \
    const qn_rom_obj_static_class_method_t obj_name = {{&qn_type_classmethod}, fun_obj}

// ---- Generic operations -------------------------------------------------------------------------
void *qn_obj_malloc_helper(size_t num_bytes, const qn_obj_type_t *type, bool with_finaliser);
#define qn_obj_malloc(struct_type, obj_type) \
    ((struct_type *)qn_obj_malloc_helper(sizeof(struct_type), (obj_type), false))
// Measures up to the trailing field and not with sizeof, so padding after the last fixed member is
// not counted twice. The product is not checked for overflow, so var_num has to be bounded by the
// caller.
#define qn_obj_malloc_var(struct_type, var_field, var_type, var_num, obj_type) \
    ((struct_type *)qn_obj_malloc_helper(                                      \
        offsetof(struct_type, var_field) + sizeof(var_type) * (var_num), (obj_type), false))
#define qn_obj_malloc_with_finaliser(struct_type, obj_type) \
    ((struct_type *)qn_obj_malloc_helper(sizeof(struct_type), (obj_type), true))

static inline bool qn_obj_is_bool(qn_const_obj_t o) { return o == qn_const_false || o == qn_const_true; }
static inline qn_obj_t qn_obj_new_bool(qn_int_t x) { return x ? qn_const_true : qn_const_false; }
// Matches the very type and not classes derived from it. The kind is tested first, because the
// other words are not addresses.
static inline bool qn_obj_is_exact_type(qn_const_obj_t o, const qn_obj_type_t *t) {
    return qn_obj_is_obj(o) && ((const qn_obj_base_t *)o)->type == t;
}
// For types other than bool, int, str and NoneType, which also have word forms.
#define qn_obj_is_type(o, t) (qn_obj_is_exact_type((o), (t)))
// False for True and False, which have type bool; code that takes both tests qn_obj_is_bool as
// well.
static inline bool qn_obj_is_int(qn_const_obj_t o) {
    return qn_obj_is_small_int(o) || qn_obj_is_exact_type(o, &qn_type_int);
}
static inline bool qn_obj_is_str(qn_const_obj_t o) {
    return qn_obj_is_qstr(o) || qn_obj_is_exact_type(o, &qn_type_str);
}
bool qn_obj_is_str_or_bytes(qn_const_obj_t o);
bool qn_obj_is_fun(qn_const_obj_t o);
bool qn_obj_is_tuple_compatible(qn_const_obj_t o);
bool qn_obj_is_dict_or_ordereddict(qn_const_obj_t o);

static inline const qn_obj_type_t *qn_obj_get_type(qn_const_obj_t o) {
    qn_uint_t w = QN_OBJ_TO_UINT(o);
    if (qn_obj_is_obj(o)) {
        return ((const qn_obj_base_t *)o)->type;
    }
    if (qn_obj_is_small_int(o)) {
        return &qn_type_int;
    }
    // Masks bit 3 out, so that strings and immediates are caught together and floats are left
    // over.
    if ((w & 0xff800007) == 0x6) {
        // Bit 3 tells immediates from interned strings, bit 4 False and True from None.
        return !(w & 8) ? &qn_type_str : (w & 16) ? &qn_type_bool : &qn_type_NoneType;
    }
    return &qn_type_float;
}
const char *qn_obj_get_type_str(qn_const_obj_t o);
qn_obj_t qn_identity(qn_obj_t self);

void qn_obj_print_helper(const qn_print_t *print, qn_obj_t o, qn_print_kind_t kind);
void qn_obj_print(qn_obj_t o, qn_print_kind_t kind);
void qn_obj_print_exception(const qn_print_t *print, qn_obj_t exc);

// The truth of an object other than a bool, None or a small int.
bool qn_obj_is_true_obj(qn_obj_t arg);
static inline bool qn_obj_is_true(qn_obj_t arg) {
    // The words with a known answer are settled here without a call; the rest go to
    // qn_obj_is_true_obj.
    if (arg == qn_const_false || arg == qn_const_none) {
        return false;
    }
    if (arg == qn_const_true) {
        return true;
    }
    if (qn_obj_is_small_int(arg)) {
        return QN_OBJ_SMALL_INT_VALUE(arg) != 0;
    }
    return qn_obj_is_true_obj(arg);
}
bool qn_obj_is_callable(qn_obj_t o_in);
qn_obj_t qn_obj_equal_not_equal(qn_binary_op_t op, qn_obj_t o1, qn_obj_t o2);
bool qn_obj_equal(qn_obj_t o1, qn_obj_t o2);

qn_int_t qn_obj_get_int(qn_const_obj_t arg);
qn_int_t qn_obj_get_int_truncated(qn_const_obj_t arg);
bool qn_obj_get_int_maybe(qn_const_obj_t arg, qn_int_t *value);
qn_float_t qn_obj_get_float(qn_obj_t self_in);
bool qn_obj_get_float_maybe(qn_obj_t arg, qn_float_t *value);
void qn_obj_get_complex(qn_obj_t self_in, qn_float_t *real, qn_float_t *imag);
bool qn_obj_get_complex_maybe(qn_obj_t self_in, qn_float_t *real, qn_float_t *imag);
void qn_obj_get_array(qn_obj_t o, size_t *len, qn_obj_t **items);
void qn_obj_get_array_fixed_n(qn_obj_t o, size_t len, qn_obj_t **items);
size_t qn_get_index(const qn_obj_type_t *type, size_t len, qn_obj_t index, bool is_slice);
qn_obj_t qn_obj_id(qn_obj_t o_in);
qn_obj_t qn_obj_len(qn_obj_t o_in);
// A result of QN_OBJ_NULL means that no length is available, so callers test for it before
// converting.
qn_obj_t qn_obj_len_maybe(qn_obj_t o_in);
qn_obj_t qn_obj_subscr(qn_obj_t base, qn_obj_t index, qn_obj_t val);
bool qn_get_buffer(qn_obj_t obj, qn_buffer_info_t *bufinfo, qn_uint_t flags);
void qn_get_buffer_raise(qn_obj_t obj, qn_buffer_info_t *bufinfo, qn_uint_t flags);
