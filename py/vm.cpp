// The bytecode interpreter loop: runs one activation (code state) until it returns, yields or
// lets an exception escape.
//
// try, finally and with need no C recursion: a finally (or with) handler runs inline and finds
// on the value stack, just above the block's saved sp, a marker saying how it was entered:
//   None              fell into it normally
//   exception         entered by an exception, which END_FINALLY re-raises
//   small int c >= 0  an unwinding jump with c blocks left to unwind; the destination below it
//   small int -1      a return in progress; the return value below it
// END_FINALLY (after WITH_CLEANUP for a with block) resumes whatever the marker says.
#include "py/vm.h"

#include "py/emitglue.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objset.h"
#include "py/objslice.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/pending.h"
#include "py/smallint.h"

// Interprets bytecode by jumping through a table of label addresses indexed by the opcode byte,
// with ip, sp and the exception-block pointer in locals. A raise is an nlr_jump that lands below
// the nlr_push branch of qn_execute_bytecode, where those locals are gone. The landing code works
// from the code state, so an opcode that can raise records ip first, and a change of blocks is
// synced at once. It then ends a loop, completes a delegation, enters a handler or returns the
// exception. The fast helpers return null to hand over to the general runtime calls.
static_assert(QN_BC_BINARY_OP_MULTI + QN_BINARY_OP_LESS == 0xd7, "binary operator opcodes");
// entry_table lists its handlers by opcode value, with BINARY_ADD at 0xe5 and 0xf2 and BINARY_OR
// at 0xe0 and 0xed. If the operator enum were reordered without the table, an opcode would run
// another operator's fast path; these checks stop the build instead.
static_assert(QN_BC_BINARY_OP_MULTI + QN_BINARY_OP_INPLACE_ADD == 0xe5, "binary operator opcodes");
static_assert(QN_BC_BINARY_OP_MULTI + QN_BINARY_OP_OR == 0xed, "binary operator opcodes");
static_assert(QN_BC_BINARY_OP_MULTI + QN_BINARY_OP_ADD == 0xf2, "binary operator opcodes");
static_assert(QN_BC_BINARY_OP_MULTI + QN_BINARY_OP_NUM_BYTECODE == 0xfa, "binary operator opcodes");
static_assert(QN_BC_UNARY_OP_MULTI + QN_UNARY_OP_NUM_BYTECODE == 0xd4, "unary operator opcodes");

static inline qn_obj_t *exc_block_sp(const qn_exc_stack_t *block) {
    // val_sp is a stack pointer with a flag in a low bit that alignment leaves free. The flag has
    // to be masked off before the value is used as an address.
    return (qn_obj_t *)((uintptr_t)block->val_sp & ~(uintptr_t)QN_EXC_STACK_FINALLY_BIT);
}

static inline bool exc_block_is_finally(const qn_exc_stack_t *block) {
    return ((uintptr_t)block->val_sp & QN_EXC_STACK_FINALLY_BIT) != 0;
}

// The exception being handled at this point of the activation: that of the innermost block
// whose handler is running with one, or null.
static qn_obj_t handled_exception(const qn_exc_stack_t *exc_stack, const qn_exc_stack_t *block) {
    for (; block >= exc_stack; --block) {
        // prev_exc is null until an exception enters the block's handler, so a block still running
        // its body, or a finally entered normally, is passed over.
        if (block->prev_exc != QN_OBJ_NULL) {
            return block->prev_exc;
        }
    }
    return QN_OBJ_NULL;
}

static void add_traceback(const qn_code_state_t *code_state, qn_obj_t exc, const uint8_t *ip) {
    const qn_obj_fun_bc_t *fun = code_state->fun_bc;
    const uint16_t *qstr_table = fun->context->constants.qstr_table;
    qn_bc_prelude_t prelude;
    qn_bc_prelude_decode(fun->bytecode, &prelude);
    // The line table is looked up by the offset from the first opcode, not from the start of the
    // bytecode, which begins with the prelude.
    size_t line = qn_bc_get_source_line(prelude.line_info, prelude.line_info_top, (size_t)(ip - prelude.opcodes));
    qn_obj_exception_add_traceback(exc, qstr_table[0], line, qstr_table[prelude.name_index]);
}

// raise x: x's __context__ becomes the exception being handled, if any and different.
static qn_obj_t make_raise_obj_in_context(qn_obj_t o, qn_obj_t handled) {
    qn_obj_t exc = qn_make_raise_obj(o);
    // Raising the handled exception again must not make it its own context, which would be a
    // cycle.
    if (handled != QN_OBJ_NULL && handled != exc) {
        qn_obj_exception_get_native(exc)->context = handled;
    }
    return exc;
}

// Maps an in-place operator to the plain one.
static inline qn_binary_op_t plain_binary_op(qn_binary_op_t op) {
    if (op >= QN_BINARY_OP_INPLACE_OR && op <= QN_BINARY_OP_INPLACE_POWER) {
        // Both groups list these operators in the same order, so one distance maps them: in-place
        // add (0xe5) plus 13 is add (0xf2), just as in-place or (0xe0) plus 13 is or (0xed).
        return (qn_binary_op_t)(op + (QN_BINARY_OP_OR - QN_BINARY_OP_INPLACE_OR));
    }
    return op;
}

// The arithmetic of two small ints whose result is a small int; QN_OBJ_NULL for the others (and
// for a division by zero, which raises on the general path).
static inline qn_obj_t small_int_binary_op_fast(qn_binary_op_t op, qn_obj_t lhs, qn_obj_t rhs) {
    qn_int_t a = QN_OBJ_SMALL_INT_VALUE(lhs);
    qn_int_t b = QN_OBJ_SMALL_INT_VALUE(rhs);
    long long res;
    switch (plain_binary_op(op)) {
        case QN_BINARY_OP_OR:
            return QN_OBJ_FROM_UINT(QN_OBJ_TO_UINT(lhs) | QN_OBJ_TO_UINT(rhs));
        case QN_BINARY_OP_XOR:
            return QN_OBJ_FROM_UINT((QN_OBJ_TO_UINT(lhs) ^ QN_OBJ_TO_UINT(rhs)) | 1);
        case QN_BINARY_OP_AND:
            return QN_OBJ_FROM_UINT(QN_OBJ_TO_UINT(lhs) & QN_OBJ_TO_UINT(rhs));
        case QN_BINARY_OP_RSHIFT:
            // A shift by the word's width or more is undefined in C++, so the count stops at 31,
            // which already yields 0 or -1: -5 >> 100 becomes -5 >> 31, which is -1. A negative
            // count goes to the general path.
            return b < 0 ? QN_OBJ_NULL : QN_OBJ_NEW_SMALL_INT(a >> (b < 31 ? b : 31));
        case QN_BINARY_OP_ADD:
            res = a + b;
            break;
        case QN_BINARY_OP_SUBTRACT:
            res = a - b;
            break;
        case QN_BINARY_OP_MULTIPLY:
            // Widened before multiplying, because the product of two small ints can need more than
            // 32 bits.
            res = (long long)a * b;
            break;
        case QN_BINARY_OP_FLOOR_DIVIDE:
            if (b == 0) {
                return QN_OBJ_NULL;
            }
            // The smallest small int divided by -1 is one past the largest, so division needs the
            // range check below; a modulo result is smaller in magnitude than b and does not.
            res = qn_small_int_floor_divide(a, b);
            break;
        case QN_BINARY_OP_MODULO:
            return b == 0 ? QN_OBJ_NULL : QN_OBJ_NEW_SMALL_INT(qn_small_int_modulo(a, b));
        default:
            return QN_OBJ_NULL;
    }
    return res >= QN_SMALL_INT_MIN && res <= QN_SMALL_INT_MAX ? QN_OBJ_NEW_SMALL_INT((qn_int_t)res) : QN_OBJ_NULL;
}

// The operators on two floats, or a float and a small int, that need no general dispatch;
// QN_OBJ_NULL for the others (and for a division by zero, which raises on the general path).
static inline qn_obj_t float_binary_op_fast(qn_binary_op_t op, qn_obj_t lhs, qn_obj_t rhs) {
    qn_float_t a, b;
    if (qn_obj_is_float(lhs)) {
        a = qn_obj_float_get(lhs);
        if (qn_obj_is_float(rhs)) {
            b = qn_obj_float_get(rhs);
        } else if (qn_obj_is_small_int(rhs)) {
            b = (qn_float_t)QN_OBJ_SMALL_INT_VALUE(rhs);
        } else {
            return QN_OBJ_NULL;
        }
    } else if (qn_obj_is_small_int(lhs) && qn_obj_is_float(rhs)) {
        a = (qn_float_t)QN_OBJ_SMALL_INT_VALUE(lhs);
        b = qn_obj_float_get(rhs);
    } else {
        return QN_OBJ_NULL;
    }
    switch (plain_binary_op(op)) {
        case QN_BINARY_OP_ADD:
            return qn_obj_new_float(a + b);
        case QN_BINARY_OP_SUBTRACT:
            return qn_obj_new_float(a - b);
        case QN_BINARY_OP_MULTIPLY:
            return qn_obj_new_float(a * b);
        case QN_BINARY_OP_TRUE_DIVIDE:
            return b == 0 ? QN_OBJ_NULL : qn_obj_new_float(a / b);
        // The comparisons follow C++ floats: with a NaN operand NOT_EQUAL is true and the other
        // five are false.
        case QN_BINARY_OP_LESS:
            return qn_obj_new_bool(a < b);
        case QN_BINARY_OP_MORE:
            return qn_obj_new_bool(a > b);
        case QN_BINARY_OP_EQUAL:
            return qn_obj_new_bool(a == b);
        case QN_BINARY_OP_LESS_EQUAL:
            return qn_obj_new_bool(a <= b);
        case QN_BINARY_OP_MORE_EQUAL:
            return qn_obj_new_bool(a >= b);
        case QN_BINARY_OP_NOT_EQUAL:
            return qn_obj_new_bool(a != b);
        default:
            return QN_OBJ_NULL;
    }
}

// The item of a list (or, for reading, a tuple) at a small-int index within its bounds, else
// null for the general subscription.
static inline qn_obj_t *seq_item(qn_obj_t seq, qn_obj_t index, bool tuple_too) {
    if (!qn_obj_is_small_int(index) || !qn_obj_is_obj(seq)) {
        return nullptr;
    }
    const qn_obj_type_t *type = ((qn_obj_base_t *)QN_OBJ_TO_PTR(seq))->type;
    size_t len;
    qn_obj_t *items;
    // The type is compared exactly, so an instance of a subclass, which may define its own
    // subscription, takes the general path.
    if (type == &qn_type_list) {
        len = ((qn_obj_list_t *)QN_OBJ_TO_PTR(seq))->len;
        items = ((qn_obj_list_t *)QN_OBJ_TO_PTR(seq))->items;
    } else if (tuple_too && type == &qn_type_tuple) {
        len = ((qn_obj_tuple_t *)QN_OBJ_TO_PTR(seq))->len;
        items = ((qn_obj_tuple_t *)QN_OBJ_TO_PTR(seq))->items;
    } else {
        return nullptr;
    }
    qn_int_t i = QN_OBJ_SMALL_INT_VALUE(index);
    // In a list of 5, index -1 becomes 4 and passes; -6 becomes -1 and yields null, leaving the
    // error to the general subscription.
    if (i < 0) {
        i += (qn_int_t)len;
    }
    // The result points into the item array itself, so it has to be used before anything can
    // resize the list.
    return i >= 0 && (size_t)i < len ? &items[i] : nullptr;
}

// The method attr of a built-in type without its own attribute lookup, taken from the type's
// dictionary, for the object obj to bind; null when the general lookup must answer.
static inline qn_obj_t *builtin_type_method(qn_obj_t obj, qstr attr) {
    const qn_obj_type_t *type = ((qn_obj_base_t *)QN_OBJ_TO_PTR(obj))->type;
    // Class instances, types with an attr slot and the names __class__ and __next__ need more than
    // a dictionary lookup, so they are refused here.
    if ((type->flags & QN_TYPE_FLAG_INSTANCE_TYPE) || QN_OBJ_TYPE_HAS_SLOT(type, attr) ||
        !QN_OBJ_TYPE_HAS_SLOT(type, locals_dict) || attr == QN_QSTR___class__ || attr == QN_QSTR___next__) {
        return nullptr;
    }
    qn_map_elem_t *elem =
        qn_map_lookup_cached(&QN_OBJ_TYPE_GET_SLOT(type, locals_dict)->map, QN_OBJ_NEW_QSTR(attr), QN_MAP_LOOKUP);
    // An entry that does not bind self must not be handed out as a method, because the caller puts
    // obj beside it as the first argument.
    if (elem == nullptr || !qn_obj_is_obj(elem->value) ||
        !(((qn_obj_base_t *)QN_OBJ_TO_PTR(elem->value))->type->flags & QN_TYPE_FLAG_BINDS_SELF)) {
        return nullptr;
    }
    return &elem->value;
}

QN_NORETURN static void raise_unbound_local(void) {
    qn_raise_msg(&qn_type_NameError, QN_ERROR_TEXT("local variable referenced before assignment"));
}

// code_state holds what outlives a C call: ip, sp, the number of blocks and the state array. On
// return the value is at code_state->sp for NORMAL and YIELD, or in state[0] for EXCEPTION. After
// a yield the same code state can be run again, and a non-null inject_exc_in is then raised at the
// resume point or passed on to the delegated iterator.
qn_vm_return_kind_t qn_execute_bytecode(qn_code_state_t *code_state, qn_obj_t inject_exc_in) {
// Operand decoding; ip points just after the opcode byte.
#define DECODE_UINT qn_uint_t unum = qn_decode_uint(&ip)
#define DECODE_QSTR qstr qst = qstr_table[qn_decode_uint(&ip)]
// Signed offsets may go backwards, the unsigned ones of DECODE_ULABEL forwards only. Decoding
// moves ip past the operand, and the offset is added from there.
#define DECODE_SLABEL qn_int_t slab = qn_decode_jump_offset(&ip, true)
#define DECODE_ULABEL qn_uint_t ulab = (qn_uint_t)qn_decode_jump_offset(&ip, false)
#define PUSH(val) (*++sp = (val))
#define POP() (*sp--)
#define TOP() (*sp)
#define SET_TOP(val) (*sp = (val))
// Records the address of the running opcode for the exception handler; must come before the
// operands are decoded.
#define MARK_EXC_IP() (code_state->ip = ip - 1)
// Stored as a count: 0 means no blocks, and exc_stack - 1 + count is the innermost one. The
// landing code rebuilds exc_sp from it, so a missed sync would select the wrong handler.
#define SYNC_EXC_SP() (code_state->exc_sp_idx = (uint16_t)(exc_sp - exc_stack + 1))
#define RAISE(exc) nlr_jump(QN_OBJ_TO_PTR(exc))
// A handler ends by jumping straight to the next one through the label-address extension (&&label)
// of GCC and Clang. ip is left just past the opcode, which is why handlers read their own opcode
// as ip[-1].
#define DISPATCH() goto *entry_table[*ip++]
// Check point: background tasks, then the pending exception (after backward jumps).
#define DISPATCH_WITH_PENDING_CHECK() goto pending_check
#define BOTH_SMALL_INT(a, b) ((QN_OBJ_TO_UINT(a) & QN_OBJ_TO_UINT(b) & 1) != 0)
#define SMALL_INT_WORD(o) ((qn_int_t)QN_OBJ_TO_UINT(o))

#define E(name) &&entry_##name
#define E4(name) E(name), E(name), E(name), E(name)
#define E16(name) E4(name), E4(name), E4(name), E4(name)
    // Indexed by the raw opcode byte, so position is meaning: an entry added in the wrong place
    // shifts the later opcodes to other handlers. Unused bytes lead to unimplemented, not to a
    // null address.
    static const void *const entry_table[256] = {
        // 0x00
        E16(unimplemented),
        // 0x10
        E(LOAD_CONST_STRING), E(LOAD_NAME), E(LOAD_GLOBAL), E(LOAD_ATTR), E(LOAD_METHOD), E(LOAD_SUPER_METHOD),
        E(STORE_NAME), E(STORE_GLOBAL), E(STORE_ATTR), E(DELETE_NAME), E(DELETE_GLOBAL), E(IMPORT_NAME),
        E(IMPORT_FROM), E(unimplemented), E(unimplemented), E(unimplemented),
        // 0x20
        E(MAKE_CLOSURE), E(MAKE_CLOSURE_DEFARGS), E(LOAD_CONST_SMALL_INT), E(LOAD_CONST_OBJ), E(LOAD_FAST_N),
        E(LOAD_DEREF), E(STORE_FAST_N), E(STORE_DEREF), E(DELETE_FAST), E(DELETE_DEREF), E(BUILD_TUPLE),
        E(BUILD_LIST), E(BUILD_MAP), E(BUILD_SET), E(BUILD_SLICE), E(STORE_COMP),
        // 0x30
        E(UNPACK_SEQUENCE), E(UNPACK_EX), E(MAKE_FUNCTION), E(MAKE_FUNCTION_DEFARGS), E(CALL_FUNCTION),
        E(CALL_FUNCTION_VAR_KW), E(CALL_METHOD), E(CALL_METHOD_VAR_KW), E4(unimplemented), E4(unimplemented),
        // 0x40
        E(UNWIND_JUMP), E(unimplemented), E(JUMP), E(POP_JUMP_IF_TRUE), E(POP_JUMP_IF_FALSE),
        E(JUMP_IF_TRUE_OR_POP), E(JUMP_IF_FALSE_OR_POP), E(SETUP_WITH), E(SETUP_EXCEPT), E(SETUP_FINALLY),
        E(POP_EXCEPT_JUMP), E(FOR_ITER), E4(unimplemented),
        // 0x50
        E(LOAD_CONST_FALSE), E(LOAD_CONST_NONE), E(LOAD_CONST_TRUE), E(LOAD_NULL), E(LOAD_BUILD_CLASS),
        E(LOAD_SUBSCR), E(STORE_SUBSCR), E(DUP_TOP), E(DUP_TOP_TWO), E(POP_TOP), E(ROT_TWO), E(ROT_THREE),
        E(WITH_CLEANUP), E(END_FINALLY), E(GET_ITER), E(GET_ITER_STACK),
        // 0x60
        E(unimplemented), E(unimplemented), E(STORE_MAP), E(RETURN_VALUE), E(RAISE_LAST), E(RAISE_OBJ),
        E(RAISE_FROM), E(YIELD_VALUE), E(YIELD_FROM), E(IMPORT_STAR), E(unimplemented), E(unimplemented),
        E4(unimplemented),
        // 0x70 - 0xaf
        E16(LOAD_CONST_SMALL_INT_MULTI), E16(LOAD_CONST_SMALL_INT_MULTI), E16(LOAD_CONST_SMALL_INT_MULTI),
        E16(LOAD_CONST_SMALL_INT_MULTI),
        // 0xb0, 0xc0
        E16(LOAD_FAST_MULTI), E16(STORE_FAST_MULTI),
        // 0xd0: unary operators, then the comparisons, in, is, exception match
        E4(UNARY_OP_MULTI), E(unimplemented), E(unimplemented), E(unimplemented), E(BINARY_LESS),
        E(BINARY_MORE), E(BINARY_EQUAL), E(BINARY_LESS_EQUAL), E(BINARY_MORE_EQUAL), E(BINARY_NOT_EQUAL),
        E(BINARY_OP_MULTI), E(BINARY_IS), E(BINARY_OP_MULTI),
        // 0xe0: in-place or, xor, and, shifts, add, subtract, ..., then or, xor, and
        E(BINARY_OR), E(BINARY_XOR), E(BINARY_AND), E(BINARY_OP_MULTI), E(BINARY_OP_MULTI), E(BINARY_ADD),
        E(BINARY_SUBTRACT), E(BINARY_OP_MULTI), E4(BINARY_OP_MULTI), E(BINARY_OP_MULTI), E(BINARY_OR),
        E(BINARY_XOR), E(BINARY_AND),
        // 0xf0: shifts, add, subtract, multiply, ..., power
        E(BINARY_OP_MULTI), E(BINARY_OP_MULTI), E(BINARY_ADD), E(BINARY_SUBTRACT), E4(BINARY_OP_MULTI),
        E(BINARY_OP_MULTI), E(BINARY_OP_MULTI), E(unimplemented), E(unimplemented), E4(unimplemented),
    };
#undef E16
#undef E4
#undef E
    static_assert(QN_ARRAY_SIZE(entry_table) == 256, "one entry per opcode byte");

    const qn_obj_fun_bc_t *const fun = code_state->fun_bc;
    const uint16_t *const qstr_table = fun->context->constants.qstr_table;
    qn_obj_t *const obj_table = fun->context->constants.obj_table;
    // Locals are numbered downwards from the last state word: local 0 is fastn[0], local 2 is
    // fastn[-2]. The value stack grows upwards towards them in the same array.
    qn_obj_t *const fastn = &code_state->state[code_state->n_state - 1];
    // The exception blocks lie directly behind the state array, so the memory of a code state must
    // hold both.
    qn_exc_stack_t *const exc_stack = (qn_exc_stack_t *)(code_state->state + code_state->n_state);
    // Written after nlr_push and read after a jump back.
    volatile qn_obj_t inject_exc = inject_exc_in;

    // Each pass arms a new landing point: the first for entry, the others after an exception was
    // caught here, when execution goes on from the updated code state. Ordinary opcodes stay
    // inside one pass.
    for (;;) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            // Locals of this branch do not survive an nlr_jump, so they are reloaded from the code
            // state at the start of a pass and written back where the landing code needs them.
            const uint8_t *ip = code_state->ip;
            qn_obj_t *sp = code_state->sp;
            qn_exc_stack_t *exc_sp = exc_stack + code_state->exc_sp_idx - 1;
            qn_uint_t unwind_count = 0; // blocks left to leave by UNWIND_JUMP (| drop-iterator bit)

            // At a YIELD_FROM the injected exception belongs to the inner iterator first; that
            // opcode picks it up itself.
            if (inject_exc != QN_OBJ_NULL && *ip != QN_BC_YIELD_FROM) {
                qn_obj_t exc = inject_exc;
                // Cleared before the raise, or the pass after a handler catches it would raise it
                // again.
                inject_exc = QN_OBJ_NULL;
                code_state->ip = ip;
                RAISE(qn_make_raise_obj(exc));
            }
            DISPATCH();

            // ---- Constants --------------------------------------------------------------------
        entry_LOAD_CONST_FALSE:
            PUSH(qn_const_false);
            DISPATCH();
        entry_LOAD_CONST_NONE:
            PUSH(qn_const_none);
            DISPATCH();
        entry_LOAD_CONST_TRUE:
            PUSH(qn_const_true);
            DISPATCH();
        entry_LOAD_NULL:
            PUSH(QN_OBJ_NULL);
            DISPATCH();
        entry_LOAD_CONST_SMALL_INT_MULTI:
            // The value sits in the opcode byte: the 64 opcodes from 0x70 on cover consecutive
            // values, starting at minus the excess.
            PUSH(QN_OBJ_NEW_SMALL_INT((qn_int_t)ip[-1] - QN_BC_LOAD_CONST_SMALL_INT_MULTI -
                QN_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS));
            DISPATCH();
        entry_LOAD_CONST_SMALL_INT:
            PUSH(QN_OBJ_NEW_SMALL_INT(qn_decode_int(&ip)));
            DISPATCH();
        entry_LOAD_CONST_STRING: {
            DECODE_QSTR;
            PUSH(QN_OBJ_NEW_QSTR(qst));
            DISPATCH();
        }
        entry_LOAD_CONST_OBJ: {
            DECODE_UINT;
            PUSH(obj_table[unum]);
            DISPATCH();
        }

            // ---- Locals and cells -------------------------------------------------------------
        entry_LOAD_FAST_MULTI: {
            // The local's number is in the opcode: 0xb2 gives 0xb0 - 0xb2, or fastn[-2], which is
            // local 2.
            qn_obj_t val = fastn[QN_BC_LOAD_FAST_MULTI - (qn_int_t)ip[-1]];
            if (QN_UNLIKELY(val == QN_OBJ_NULL)) {
                // With no operand to decode, ip - 1 is still the opcode here, so ip is recorded on
                // the failure path alone, sparing the common case a store.
                MARK_EXC_IP();
                raise_unbound_local();
            }
            PUSH(val);
            DISPATCH();
        }
        entry_STORE_FAST_MULTI:
            fastn[QN_BC_STORE_FAST_MULTI - (qn_int_t)ip[-1]] = POP();
            DISPATCH();
        entry_LOAD_FAST_N: {
            MARK_EXC_IP();
            DECODE_UINT;
            qn_obj_t val = fastn[-(qn_int_t)unum];
            if (val == QN_OBJ_NULL) {
                raise_unbound_local();
            }
            PUSH(val);
            DISPATCH();
        }
        entry_STORE_FAST_N: {
            DECODE_UINT;
            fastn[-(qn_int_t)unum] = POP();
            DISPATCH();
        }
        entry_DELETE_FAST: {
            MARK_EXC_IP();
            DECODE_UINT;
            if (fastn[-(qn_int_t)unum] == QN_OBJ_NULL) {
                raise_unbound_local();
            }
            fastn[-(qn_int_t)unum] = QN_OBJ_NULL;
            DISPATCH();
        }
        entry_LOAD_DEREF: {
            MARK_EXC_IP();
            DECODE_UINT;
            // The slot of a closed-over variable holds a cell, not the value; functions sharing
            // the cell see the same binding, and a null inside it means unbound.
            qn_obj_t val = qn_obj_cell_get(fastn[-(qn_int_t)unum]);
            if (val == QN_OBJ_NULL) {
                raise_unbound_local();
            }
            PUSH(val);
            DISPATCH();
        }
        entry_STORE_DEREF: {
            DECODE_UINT;
            qn_obj_cell_set(fastn[-(qn_int_t)unum], POP());
            DISPATCH();
        }
        entry_DELETE_DEREF: {
            MARK_EXC_IP();
            DECODE_UINT;
            qn_obj_t cell = fastn[-(qn_int_t)unum];
            if (qn_obj_cell_get(cell) == QN_OBJ_NULL) {
                raise_unbound_local();
            }
            qn_obj_cell_set(cell, QN_OBJ_NULL);
            DISPATCH();
        }

            // ---- Names ------------------------------------------------------------------------
        entry_LOAD_NAME: {
            MARK_EXC_IP();
            DECODE_QSTR;
            PUSH(qn_load_name(qst));
            DISPATCH();
        }
        entry_LOAD_GLOBAL: {
            MARK_EXC_IP();
            DECODE_QSTR;
            PUSH(qn_load_global(qst));
            DISPATCH();
        }
        entry_STORE_NAME: {
            MARK_EXC_IP();
            DECODE_QSTR;
            qn_store_name(qst, POP());
            DISPATCH();
        }
        entry_STORE_GLOBAL: {
            MARK_EXC_IP();
            DECODE_QSTR;
            qn_store_global(qst, POP());
            DISPATCH();
        }
        entry_DELETE_NAME: {
            MARK_EXC_IP();
            DECODE_QSTR;
            qn_delete_name(qst);
            DISPATCH();
        }
        entry_DELETE_GLOBAL: {
            MARK_EXC_IP();
            DECODE_QSTR;
            qn_delete_global(qst);
            DISPATCH();
        }
        entry_LOAD_BUILD_CLASS:
            MARK_EXC_IP();
            PUSH(qn_load_build_class());
            DISPATCH();

            // ---- Attributes and items ---------------------------------------------------------
        entry_LOAD_ATTR: {
            MARK_EXC_IP();
            DECODE_QSTR;
            qn_obj_t obj = TOP();
            if (qn_obj_is_obj(obj) && (((qn_obj_base_t *)QN_OBJ_TO_PTR(obj))->type->flags & QN_TYPE_FLAG_INSTANCE_TYPE)) {
                // An instance's own attributes come first.
                qn_map_elem_t *elem = qn_map_lookup_cached(&((qn_obj_instance_t *)QN_OBJ_TO_PTR(obj))->members,
                    QN_OBJ_NEW_QSTR(qst), QN_MAP_LOOKUP);
                if (elem != nullptr) {
                    SET_TOP(elem->value);
                    DISPATCH();
                }
                qn_obj_t dest[2];
                // dest receives either a plain value with null beside it, or a function and the
                // object to bind. The second case has to build a bound method here, an allocation
                // that LOAD_METHOD avoids.
                if (qn_obj_type_has_plain_attrs(qn_obj_get_type(obj)) && qn_obj_instance_class_attr(obj, qst, dest)) {
                    SET_TOP(dest[1] == QN_OBJ_NULL ? dest[0] : qn_obj_new_bound_meth(dest[0], dest[1]));
                    DISPATCH();
                }
            }
            SET_TOP(qn_load_attr(obj, qst));
            DISPATCH();
        }
        entry_LOAD_METHOD: {
            // Replaces the object by two words, the callable and the object to bind or null, which
            // CALL_METHOD uses directly without a bound-method object.
            MARK_EXC_IP();
            DECODE_QSTR;
            qn_obj_t obj = TOP();
            if (qst != QN_QSTR___class__ && qn_obj_is_obj(obj) &&
                qn_obj_type_has_plain_attrs(((qn_obj_base_t *)QN_OBJ_TO_PTR(obj))->type)) {
                qn_map_elem_t *elem = qn_map_lookup_cached(&((qn_obj_instance_t *)QN_OBJ_TO_PTR(obj))->members,
                    QN_OBJ_NEW_QSTR(qst), QN_MAP_LOOKUP);
                // An attribute found in the instance's own members is called as it is, so the
                // second word is null.
                if (elem != nullptr) {
                    sp[0] = elem->value;
                    sp[1] = QN_OBJ_NULL;
                    ++sp;
                    DISPATCH();
                }
                // Writes its pair over sp[0] and sp[1]. The general call below takes the object
                // from the local obj, so it does not depend on what the stack holds.
                if (qn_obj_instance_class_attr(obj, qst, sp)) {
                    ++sp;
                    DISPATCH();
                }
            } else if (qn_obj_is_obj(obj)) {
                qn_obj_t *method = builtin_type_method(obj, qst);
                if (method != nullptr) {
                    sp[0] = *method;
                    sp[1] = obj;
                    ++sp;
                    DISPATCH();
                }
            }
            qn_load_method(obj, qst, sp);
            ++sp;
            DISPATCH();
        }
        entry_LOAD_SUPER_METHOD: {
            // super (unused), class, self -> method, object to bind
            MARK_EXC_IP();
            DECODE_QSTR;
            // Three words become two: after this, sp - 1 is the lowest of them, where
            // qn_load_super_method finds its inputs and leaves the pair.
            sp -= 1;
            qn_load_super_method(qst, sp - 1);
            DISPATCH();
        }
        entry_STORE_ATTR: {
            MARK_EXC_IP();
            DECODE_QSTR;
            qn_obj_t obj = sp[0];
            // A null value deletes.
            if (sp[-1] != QN_OBJ_NULL && qn_obj_is_obj(obj) && qn_obj_type_has_plain_attrs(((qn_obj_base_t *)QN_OBJ_TO_PTR(obj))->type)) {
                qn_map_lookup_cached(&((qn_obj_instance_t *)QN_OBJ_TO_PTR(obj))->members, QN_OBJ_NEW_QSTR(qst),
                    QN_MAP_LOOKUP_ADD_IF_NOT_FOUND)
                    ->value = sp[-1];
                sp -= 2;
                DISPATCH();
            }
            qn_store_attr(obj, qst, sp[-1]);
            sp -= 2;
            DISPATCH();
        }
        entry_LOAD_SUBSCR: {
            MARK_EXC_IP();
            qn_obj_t index = POP();
            qn_obj_t *item = seq_item(TOP(), index, true);
            // The third argument of qn_obj_subscr picks the action: the sentinel reads, null
            // deletes, another value is stored.
            SET_TOP(item != nullptr ? *item : qn_obj_subscr(TOP(), index, QN_OBJ_SENTINEL));
            DISPATCH();
        }
        entry_STORE_SUBSCR: {
            // value, container, index; a null value deletes
            MARK_EXC_IP();
            sp -= 3;
            // The words above the lowered sp are still intact and are read as sp[1] to sp[3].
            // Deletion skips the fast path, since writing null into an item would not shorten the
            // list; tuples are refused too.
            qn_obj_t *item = sp[1] != QN_OBJ_NULL ? seq_item(sp[2], sp[3], false) : nullptr;
            if (item != nullptr) {
                *item = sp[1];
            } else {
                qn_obj_subscr(sp[2], sp[3], sp[1]);
            }
            DISPATCH();
        }

            // ---- Stack shuffles ---------------------------------------------------------------
        entry_DUP_TOP:
            sp[1] = sp[0];
            ++sp;
            DISPATCH();
        entry_DUP_TOP_TWO:
            sp[1] = sp[-1];
            sp[2] = sp[0];
            sp += 2;
            DISPATCH();
        entry_POP_TOP:
            --sp;
            DISPATCH();
        entry_ROT_TWO: {
            qn_obj_t top = sp[0];
            sp[0] = sp[-1];
            sp[-1] = top;
            DISPATCH();
        }
        entry_ROT_THREE: {
            qn_obj_t top = sp[0];
            sp[0] = sp[-1];
            sp[-1] = sp[-2];
            sp[-2] = top;
            DISPATCH();
        }

            // ---- Operators --------------------------------------------------------------------
        entry_UNARY_OP_MULTI: {
            MARK_EXC_IP();
            qn_unary_op_t op = (qn_unary_op_t)(ip[-1] - QN_BC_UNARY_OP_MULTI);
            // The not operator needs the truth value alone and gives a bool, so it is answered
            // here rather than by the general unary call.
            SET_TOP(op == QN_UNARY_OP_NOT ? qn_obj_new_bool(!qn_obj_is_true(TOP())) : qn_unary_op(op, TOP()));
            DISPATCH();
        }
        entry_BINARY_OP_MULTI: {
            MARK_EXC_IP();
            qn_binary_op_t op = (qn_binary_op_t)(ip[-1] - QN_BC_BINARY_OP_MULTI);
            qn_obj_t rhs = POP();
            // The null of a fast helper means not handled, not failed: the left operand is still
            // on the stack, and qn_binary_op computes the result or raises.
            qn_obj_t result = BOTH_SMALL_INT(TOP(), rhs) ? small_int_binary_op_fast(op, TOP(), rhs)
                                                         : float_binary_op_fast(op, TOP(), rhs);
            SET_TOP(result != QN_OBJ_NULL ? result : qn_binary_op(op, TOP(), rhs));
            DISPATCH();
        }
// Small ints compare like their words; other operands take the general path.
#define BINARY_COMPARE(name, cmp)                                                     \
    entry_BINARY_##name : {                                                           \
        if (BOTH_SMALL_INT(sp[-1], sp[0])) {                                          \
            --sp;                                                                     \
            SET_TOP(qn_obj_new_bool(SMALL_INT_WORD(sp[0]) cmp SMALL_INT_WORD(sp[1]))); \
            DISPATCH();                                                               \
        }                                                                             \
        goto entry_BINARY_OP_MULTI;                                                   \
    }
            // sp moves only after both operands are known to be small ints, so the fallback jump
            // finds them in place and takes the operator again from ip[-1].
            BINARY_COMPARE(LESS, <)
            BINARY_COMPARE(MORE, >)
            BINARY_COMPARE(EQUAL, ==)
            BINARY_COMPARE(LESS_EQUAL, <=)
            BINARY_COMPARE(MORE_EQUAL, >=)
            BINARY_COMPARE(NOT_EQUAL, !=)
#undef BINARY_COMPARE
// Bitwise operators work on small-int words directly; XOR must restore the tag bit.
#define BINARY_BITWISE(name, expr)                                                    \
    entry_BINARY_##name : {                                                           \
        if (BOTH_SMALL_INT(sp[-1], sp[0])) {                                          \
            qn_uint_t a = QN_OBJ_TO_UINT(sp[-1]);                                     \
            qn_uint_t b = QN_OBJ_TO_UINT(sp[0]);                                      \
            --sp;                                                                     \
            SET_TOP(QN_OBJ_FROM_UINT(expr));                                          \
            DISPATCH();                                                               \
        }                                                                             \
        goto entry_BINARY_OP_MULTI;                                                   \
    }
            BINARY_BITWISE(OR, a | b)
            BINARY_BITWISE(XOR, (a ^ b) | 1)
            BINARY_BITWISE(AND, a & b)
#undef BINARY_BITWISE
// Sums of two small ints fit 32 bits; only those that fit a small int stay on the fast path.
#define BINARY_ARITH(name, op)                                                        \
    entry_BINARY_##name : {                                                           \
        if (BOTH_SMALL_INT(sp[-1], sp[0])) {                                          \
            qn_int_t res = QN_OBJ_SMALL_INT_VALUE(sp[-1]) op QN_OBJ_SMALL_INT_VALUE(sp[0]); \
            if (QN_SMALL_INT_FITS(res)) {                                             \
                --sp;                                                                 \
                SET_TOP(QN_OBJ_NEW_SMALL_INT(res));                                   \
                DISPATCH();                                                           \
            }                                                                         \
        }                                                                             \
        goto entry_BINARY_OP_MULTI;                                                   \
    }
            BINARY_ARITH(ADD, +)
            BINARY_ARITH(SUBTRACT, -)
#undef BINARY_ARITH
        entry_BINARY_IS: {
            qn_obj_t rhs = POP();
            SET_TOP(qn_obj_new_bool(TOP() == rhs));
            DISPATCH();
        }

            // ---- Building objects -------------------------------------------------------------
        entry_BUILD_TUPLE: {
            MARK_EXC_IP();
            DECODE_UINT;
            // Moves sp to the first item, where the result goes. The count is made signed for the
            // empty case: 3 items lower sp by 2, and 0 items raise it by 1 to make a slot.
            sp -= (qn_int_t)unum - 1;
            SET_TOP(qn_obj_new_tuple(unum, sp));
            DISPATCH();
        }
        entry_BUILD_LIST: {
            MARK_EXC_IP();
            DECODE_UINT;
            sp -= (qn_int_t)unum - 1;
            SET_TOP(qn_obj_new_list(unum, sp));
            DISPATCH();
        }
        entry_BUILD_SET: {
            MARK_EXC_IP();
            DECODE_UINT;
            sp -= (qn_int_t)unum - 1;
            SET_TOP(qn_obj_new_set(unum, sp));
            DISPATCH();
        }
        entry_BUILD_MAP: {
            MARK_EXC_IP();
            DECODE_UINT;
            PUSH(qn_obj_new_dict(unum));
            DISPATCH();
        }
        entry_STORE_MAP:
            // dict, value, key
            MARK_EXC_IP();
            sp -= 2;
            qn_obj_dict_store(sp[0], sp[2], sp[1]);
            DISPATCH();
        entry_STORE_COMP: {
            MARK_EXC_IP();
            DECODE_UINT;
            // The low two bits select the kind of collection and the rest say how deep it lies:
            // operand 10 means kind 2 and the word sp[-2].
            qn_obj_t collection = sp[-(qn_int_t)(unum >> 2)];
            switch (unum & 3) {
                case QN_BC_STORE_COMP_LIST:
                    qn_obj_list_append(collection, sp[0]);
                    sp -= 1;
                    break;
                case QN_BC_STORE_COMP_DICT:
                    qn_obj_dict_store(collection, sp[0], sp[-1]);
                    sp -= 2;
                    break;
                default:
                    qn_obj_set_store(collection, sp[0]);
                    sp -= 1;
                    break;
            }
            DISPATCH();
        }
        entry_BUILD_SLICE: {
            MARK_EXC_IP();
            DECODE_UINT;
            qn_obj_t step = qn_const_none;
            if (unum == 3) {
                step = POP();
            }
            // Looks ahead one opcode: when the very next instruction consumes the slice and the
            // container's type permits it, the slice is built on the C stack and needs no heap
            // object. A type with this flag must not keep the index it is given.
            if ((*ip == QN_BC_LOAD_SUBSCR || *ip == QN_BC_STORE_SUBSCR) &&
                (qn_obj_get_type(sp[-2])->flags & QN_TYPE_FLAG_SUBSCR_ALLOWS_STACK_SLICE)) {
                // The slice lives only for the subscription, which runs at once.
                qn_obj_slice_t slice = {{&qn_type_slice}, sp[-1], sp[0], step};
                qn_obj_t sliced = sp[-2];
                // Steps over the subscription opcode, whose work is done here.
                if (*ip++ == QN_BC_LOAD_SUBSCR) {
                    sp -= 2;
                    SET_TOP(qn_obj_subscr(sliced, QN_OBJ_FROM_PTR(&slice), QN_OBJ_SENTINEL));
                } else {
                    // value, container, start, stop
                    sp -= 4;
                    qn_obj_subscr(sliced, QN_OBJ_FROM_PTR(&slice), sp[1]);
                }
                DISPATCH();
            }
            qn_obj_t stop = POP();
            SET_TOP(qn_obj_new_slice(TOP(), stop, step));
            DISPATCH();
        }
        entry_UNPACK_SEQUENCE: {
            MARK_EXC_IP();
            DECODE_UINT;
            qn_unpack_sequence(sp[0], unum, sp);
            // The items have overwritten the sequence's slot and the words above it: 3 items raise
            // sp by 2, and 0 items drop the sequence.
            sp += (qn_int_t)unum - 1;
            DISPATCH();
        }
        entry_UNPACK_EX: {
            MARK_EXC_IP();
            DECODE_UINT;
            qn_unpack_ex(sp[0], unum, sp);
            // The two low bytes count the plain targets on either side of the starred one. For a,
            // *b, c = x both are 1: three words replace one and sp rises by 2.
            sp += (unum & 0xff) + ((unum >> 8) & 0xff);
            DISPATCH();
        }

            // ---- Functions and calls ----------------------------------------------------------
        entry_MAKE_FUNCTION: {
            MARK_EXC_IP();
            DECODE_UINT;
            PUSH(qn_make_function_from_proto_fun(fun->child_table[unum], fun->context, nullptr));
            DISPATCH();
        }
        entry_MAKE_FUNCTION_DEFARGS: {
            // positional-defaults tuple, keyword-defaults dict
            MARK_EXC_IP();
            DECODE_UINT;
            --sp;
            SET_TOP(qn_make_function_from_proto_fun(fun->child_table[unum], fun->context, sp));
            DISPATCH();
        }
        entry_MAKE_CLOSURE: {
            MARK_EXC_IP();
            DECODE_UINT;
            // The number of closed-over cells is a plain byte after the operand and has to be
            // stepped over before the next dispatch.
            qn_uint_t n_closed = *ip++;
            sp -= (qn_int_t)n_closed - 1;
            SET_TOP(qn_make_closure_from_proto_fun(fun->child_table[unum], fun->context, n_closed, sp));
            DISPATCH();
        }
        entry_MAKE_CLOSURE_DEFARGS: {
            MARK_EXC_IP();
            DECODE_UINT;
            qn_uint_t n_closed = *ip++;
            // Below the cells lie the two words of defaults: with 2 cells the four words start at
            // sp - 3, and the flag in the count announces the first two.
            sp -= (qn_int_t)n_closed + 1;
            SET_TOP(qn_make_closure_from_proto_fun(fun->child_table[unum], fun->context,
                QN_MAKE_CLOSURE_HAS_DEFARGS | n_closed, sp));
            DISPATCH();
        }
        entry_CALL_FUNCTION: {
            // function, positional values, key/value pairs
            MARK_EXC_IP();
            DECODE_UINT;
            size_t n_pos = unum & 0xff;
            size_t n_kw = (unum >> 8) & 0xff;
            // Goes down to the function. f(1, 2, k=3) has operand 0x102, so n_pos is 2 and n_kw is
            // 1, and 4 argument words are skipped.
            sp -= n_pos + 2 * n_kw;
            SET_TOP(qn_call_function_n_kw(*sp, n_pos, n_kw, sp + 1));
            DISPATCH();
        }
        entry_CALL_FUNCTION_VAR_KW: {
            // function, positional values, key/value pairs, star bitmap
            MARK_EXC_IP();
            DECODE_UINT;
            sp -= (unum & 0xff) + 2 * ((unum >> 8) & 0xff) + 1;
            SET_TOP(qn_call_method_n_kw_var(false, unum, sp));
            DISPATCH();
        }
        entry_CALL_METHOD: {
            // method, object to bind or null, positional values, key/value pairs
            MARK_EXC_IP();
            DECODE_UINT;
            size_t n_pos = unum & 0xff;
            size_t n_kw = (unum >> 8) & 0xff;
            sp -= n_pos + 2 * n_kw + 1;
            SET_TOP(qn_call_method_n_kw(n_pos, n_kw, sp));
            // The check comes after the result is stored, so a pending exception is raised between
            // instructions, once the call has finished.
            DISPATCH_WITH_PENDING_CHECK();
        }
        entry_CALL_METHOD_VAR_KW: {
            MARK_EXC_IP();
            DECODE_UINT;
            sp -= (unum & 0xff) + 2 * ((unum >> 8) & 0xff) + 2;
            if (sp[1] == QN_OBJ_NULL) {
                // Nothing to bind: the call starts one word up.
                sp[1] = sp[0];
                // The function was copied over the null, so function and arguments are adjacent
                // from sp + 1, while the result still goes to sp.
                SET_TOP(qn_call_method_n_kw_var(false, unum, sp + 1));
            } else {
                SET_TOP(qn_call_method_n_kw_var(true, unum, sp));
            }
            DISPATCH();
        }

            // ---- Jumps ------------------------------------------------------------------------
        entry_JUMP: {
            DECODE_SLABEL;
            ip += slab;
            // A loop has to jump backwards, so checking there lets an interrupt stop an endless
            // loop without slowing forward jumps.
            if (slab < 0) {
                DISPATCH_WITH_PENDING_CHECK();
            }
            DISPATCH();
        }
        entry_POP_JUMP_IF_TRUE: {
            MARK_EXC_IP();
            DECODE_SLABEL;
            qn_obj_t cond = POP();
            if (qn_obj_is_true(cond)) {
                ip += slab;
                if (slab < 0) {
                    DISPATCH_WITH_PENDING_CHECK();
                }
            }
            DISPATCH();
        }
        entry_POP_JUMP_IF_FALSE: {
            MARK_EXC_IP();
            DECODE_SLABEL;
            qn_obj_t cond = POP();
            if (!qn_obj_is_true(cond)) {
                ip += slab;
                if (slab < 0) {
                    DISPATCH_WITH_PENDING_CHECK();
                }
            }
            DISPATCH();
        }
        entry_JUMP_IF_TRUE_OR_POP: {
            MARK_EXC_IP();
            DECODE_ULABEL;
            // This gives the value of x or y: a true x stays on the stack as the result and y is
            // skipped, otherwise x is dropped and y is evaluated.
            if (qn_obj_is_true(TOP())) {
                ip += ulab;
            } else {
                --sp;
            }
            DISPATCH();
        }
        entry_JUMP_IF_FALSE_OR_POP: {
            MARK_EXC_IP();
            DECODE_ULABEL;
            if (!qn_obj_is_true(TOP())) {
                ip += ulab;
            } else {
                --sp;
            }
            DISPATCH();
        }

            // ---- Iteration --------------------------------------------------------------------
        entry_GET_ITER:
            MARK_EXC_IP();
            SET_TOP(qn_getiter(TOP(), nullptr));
            DISPATCH();
        entry_GET_ITER_STACK: {
            // Four words: the iterator itself when built in place, else null and the iterator.
            MARK_EXC_IP();
            qn_obj_t obj = TOP();
            // The iterator may be built over the object's own slot and the three words above,
            // which is why obj is kept in a local.
            qn_obj_iter_buf_t *iter_buf = (qn_obj_iter_buf_t *)sp;
            qn_obj_t iter = qn_getiter(obj, iter_buf);
            if (iter != QN_OBJ_FROM_PTR(iter_buf)) {
                sp[0] = QN_OBJ_NULL;
                sp[1] = iter;
            }
            // The four words stay reserved in both cases, so loop exits can drop a fixed number.
            sp += QN_OBJ_ITER_BUF_NSLOTS - 1;
            DISPATCH();
        }
        entry_FOR_ITER: {
            MARK_EXC_IP();
            code_state->sp = sp; // the handler ends the loop on a StopIteration
            DECODE_ULABEL;
            qn_obj_t *iter_words = sp - (QN_OBJ_ITER_BUF_NSLOTS - 1);
            qn_obj_t iter = iter_words[0] == QN_OBJ_NULL ? iter_words[1] : QN_OBJ_FROM_PTR(iter_words);
            // The end of the iteration may arrive as the sentinel or as a raised StopIteration.
            // The landing code repeats the two steps below for the second case.
            qn_obj_t value = qn_iternext_allow_raise(iter);
            if (value == QN_OBJ_STOP_ITERATION) {
                sp -= QN_OBJ_ITER_BUF_NSLOTS;
                ip += ulab;
            } else {
                PUSH(value);
            }
            DISPATCH();
        }

            // ---- Exception blocks -------------------------------------------------------------
        entry_SETUP_EXCEPT:
        entry_SETUP_FINALLY: {
            // Both opcodes share this body; ip[-1] is still the opcode here because the operand is
            // not decoded yet.
            uintptr_t finally_bit = ip[-1] == QN_BC_SETUP_FINALLY ? QN_EXC_STACK_FINALLY_BIT : 0;
            DECODE_ULABEL;
            ++exc_sp;
            exc_sp->handler = ip + ulab;
            // The stack height at this point is what the handler gets back: temporaries pushed by
            // the body are cut off.
            exc_sp->val_sp = (qn_obj_t *)((uintptr_t)sp | finally_bit);
            exc_sp->prev_exc = QN_OBJ_NULL;
            SYNC_EXC_SP();
            DISPATCH();
        }
        entry_SETUP_WITH: {
            // manager -> __exit__, bound object; block; __enter__()
            MARK_EXC_IP();
            DECODE_ULABEL;
            qn_obj_t manager = TOP();
            // __exit__ is looked up before __enter__ runs, so a manager without it fails before
            // anything has been entered. Its two words replace the manager and stay for
            // WITH_CLEANUP.
            qn_load_method(manager, QN_QSTR___exit__, sp);
            qn_obj_t enter[2];
            qn_load_method(manager, QN_QSTR___enter__, enter);
            // Called before the block exists: an exception in __enter__ leaves without calling
            // __exit__.
            qn_obj_t entered = qn_call_method_n_kw(0, 0, enter);
            ++sp;
            ++exc_sp;
            exc_sp->handler = ip + ulab;
            // The saved sp includes the __exit__ pair, so the marker lands right above it; the
            // entered value pushed next is not covered.
            exc_sp->val_sp = (qn_obj_t *)((uintptr_t)sp | QN_EXC_STACK_FINALLY_BIT);
            exc_sp->prev_exc = QN_OBJ_NULL;
            SYNC_EXC_SP();
            PUSH(entered);
            DISPATCH();
        }
        entry_WITH_CLEANUP: {
            // __exit__, bound object, marker (with its payload word for a small int)
            MARK_EXC_IP();
            qn_obj_t marker = TOP();
            if (marker == qn_const_none) {
                qn_obj_t args[5] = {sp[-2], sp[-1], qn_const_none, qn_const_none, qn_const_none};
                qn_call_method_n_kw(3, 0, args);
                sp -= 2;
                SET_TOP(qn_const_none);
            } else if (qn_obj_is_small_int(marker)) {
                qn_obj_t args[5] = {sp[-3], sp[-2], qn_const_none, qn_const_none, qn_const_none};
                qn_call_method_n_kw(3, 0, args);
                // Moves the payload and the marker down over the __exit__ pair, so END_FINALLY
                // finds them as after a plain finally.
                sp[-3] = sp[-1];
                sp[-2] = sp[0];
                sp -= 2;
            } else {
                qn_obj_t args[5] = {sp[-2], sp[-1], QN_OBJ_FROM_PTR(qn_obj_get_type(marker)), marker, qn_const_none};
                qn_obj_t swallow = qn_call_method_n_kw(3, 0, args);
                sp -= 2;
                // A true result from __exit__ turns the marker into None, so END_FINALLY goes on
                // and the exception is dropped; otherwise it is raised again.
                SET_TOP(qn_obj_is_true(swallow) ? qn_const_none : marker);
            }
            DISPATCH();
        }
        entry_END_FINALLY: {
            MARK_EXC_IP();
            // The block is left before acting on the marker: a re-raised exception or a resumed
            // unwinding must go on with the next outer block.
            --exc_sp;
            SYNC_EXC_SP();
            qn_obj_t marker = POP();
            if (marker == qn_const_none) {
                DISPATCH();
            }
            if (qn_obj_is_small_int(marker)) {
                qn_int_t n = QN_OBJ_SMALL_INT_VALUE(marker);
                if (n < 0) {
                    goto unwind_return;
                }
                unwind_count = (qn_uint_t)n;
                goto unwind_jump;
            }
            RAISE(marker);
        }
        entry_POP_EXCEPT_JUMP: {
            DECODE_ULABEL;
            --exc_sp;
            SYNC_EXC_SP();
            ip += ulab;
            DISPATCH();
        }
        entry_UNWIND_JUMP: {
            DECODE_SLABEL;
            // A plain byte follows the label: the number of blocks to leave, with one bit saying
            // whether a for iterator has to go too.
            unwind_count = *ip++;
            // The destination travels on the value stack as a raw bytecode address, so it survives
            // finally handlers that run before the jump lands.
            PUSH(QN_OBJ_FROM_PTR((void *)(ip + slab)));
        }
        unwind_jump:
            // The destination is on top; leave the blocks, running finally handlers on the way.
            while ((unwind_count & ~(qn_uint_t)QN_BC_UNWIND_JUMP_DROP_ITER) > 0) {
                // Counts the block before its handler runs, so the number stored in the marker is
                // what remains afterwards; the iterator bit is untouched.
                --unwind_count;
                if (exc_block_is_finally(exc_sp)) {
                    // A handler lies after the code it protects, so an address at or past ip means
                    // it has not begun. ip is already past the running opcode, hence equality
                    // counts as not begun.
                    if (exc_sp->handler >= ip) {
                        // Not started: run it; its END_FINALLY resumes this loop.
                        PUSH(QN_OBJ_NEW_SMALL_INT(unwind_count));
                        ip = exc_sp->handler;
                        SYNC_EXC_SP();
                        DISPATCH();
                    }
                    // Running: drop its marker (a small int takes its payload along).
                    if (qn_obj_is_small_int(sp[-1])) {
                        sp[-2] = sp[0];
                        sp -= 2;
                    } else {
                        sp[-1] = sp[0];
                        sp -= 1;
                    }
                }
                --exc_sp;
            }
            SYNC_EXC_SP();
            ip = (const uint8_t *)QN_OBJ_TO_PTR(POP());
            if (unwind_count & QN_BC_UNWIND_JUMP_DROP_ITER) {
                // The target lies outside the loop, as for a break, and the iterator words go
                // after the destination that lay above them.
                sp -= QN_OBJ_ITER_BUF_NSLOTS;
            }
            DISPATCH_WITH_PENDING_CHECK();

            // ---- Returning and raising --------------------------------------------------------
        entry_RETURN_VALUE:
        unwind_return:
            // The return value is on top; run the finally handlers that have not started.
            while (exc_sp >= exc_stack) {
                if (exc_block_is_finally(exc_sp) && exc_sp->handler >= ip) {
                    // Drop whatever lies above the block (for iterators) and enter the handler.
                    qn_obj_t *block_sp = exc_block_sp(exc_sp);
                    // The value becomes the payload under the marker -1. END_FINALLY then comes
                    // back to unwind_return with it, and the search goes on with the next outer
                    // block.
                    block_sp[1] = sp[0];
                    sp = block_sp + 1;
                    PUSH(QN_OBJ_NEW_SMALL_INT(-1));
                    ip = exc_sp->handler;
                    SYNC_EXC_SP();
                    DISPATCH();
                }
                // A running handler is abandoned with its block: the value stays on top.
                --exc_sp;
            }
            // The landing point must be taken off before its C frame goes, or a later nlr_jump
            // would land in a dead frame.
            nlr_pop();
            code_state->sp = sp;
            code_state->exc_sp_idx = 0;
            qn_handle_pending_background();
            return QN_VM_RETURN_NORMAL;
        entry_RAISE_LAST: {
            MARK_EXC_IP();
            qn_obj_t handled = handled_exception(exc_stack, exc_sp);
            if (handled == QN_OBJ_NULL) {
                // The handler adds no entry for RAISE_LAST: add this one here.
                qn_obj_t exc =
                    qn_obj_new_exception_msg(&qn_type_RuntimeError, QN_ERROR_TEXT("no active exception to reraise"));
                add_traceback(code_state, exc, ip - 1);
                RAISE(exc);
            }
            // Raised as it is: its traceback already has this frame's entry, and the landing code
            // adds none for this opcode.
            RAISE(handled);
        }
        entry_RAISE_OBJ: {
            MARK_EXC_IP();
            RAISE(make_raise_obj_in_context(TOP(), handled_exception(exc_stack, exc_sp)));
        }
        entry_RAISE_FROM: {
            MARK_EXC_IP();
            qn_obj_t exc = make_raise_obj_in_context(sp[-1], handled_exception(exc_stack, exc_sp));
            qn_obj_t cause = sp[0];
            // A cause may be given as a class, as in raise x from ValueError; an instance is made
            // of it first. Other causes pass unchanged to the attribute store.
            if (qn_obj_is_exception_type(cause)) {
                cause = qn_make_raise_obj(cause);
            }
            // The exception attribute store checks the cause and suppresses the context.
            qn_store_attr(QN_OBJ_FROM_PTR(qn_obj_exception_get_native(exc)), QN_QSTR___cause__, cause);
            RAISE(exc);
        }

            // ---- Generators -------------------------------------------------------------------
        entry_YIELD_VALUE:
        yield:
            nlr_pop();
            // Resuming starts at the following opcode, or at the YIELD_FROM again when that opcode
            // stepped ip back.
            code_state->ip = ip;
            // The yielded value stays on top; a YIELD_FROM that runs again pops this slot as the
            // value to send.
            code_state->sp = sp;
            SYNC_EXC_SP();
            return QN_VM_RETURN_YIELD;
        entry_YIELD_FROM: {
            // iterator, value to send
            MARK_EXC_IP();
            qn_obj_t send_value = POP();
            code_state->sp = sp; // the handler turns a StopIteration into the result
            qn_obj_t thrown = inject_exc;
            qn_obj_t ret_value;
            qn_vm_return_kind_t ret_kind;
            if (thrown != QN_OBJ_NULL) {
                // Taken out before the call, which may raise: a later pass would otherwise inject
                // it a second time.
                inject_exc = QN_OBJ_NULL;
                ret_kind = qn_resume(TOP(), QN_OBJ_NULL, thrown, &ret_value);
            } else {
                ret_kind = qn_resume(TOP(), send_value, QN_OBJ_NULL, &ret_value);
            }
            if (ret_kind == QN_VM_RETURN_YIELD) {
                --ip; // resume here
                PUSH(ret_value);
                goto yield;
            }
            if (ret_kind == QN_VM_RETURN_NORMAL) {
                SET_TOP(ret_value);
                // A delegate may swallow a GeneratorExit and return, but this generator was asked
                // to stop as well, so the exception is raised again here.
                if (thrown != QN_OBJ_NULL && qn_obj_exception_match(thrown, &qn_type_GeneratorExit)) {
                    RAISE(qn_make_raise_obj(thrown));
                }
                DISPATCH();
            }
            --sp;
            // The landing code turns a StopIteration into the result through the sp saved above;
            // another exception goes to a handler or leaves the activation.
            RAISE(ret_value);
        }

            // ---- Imports ----------------------------------------------------------------------
        entry_IMPORT_NAME: {
            // level, from-list -> module
            MARK_EXC_IP();
            DECODE_QSTR;
            qn_obj_t fromlist = POP();
            SET_TOP(qn_import_name(qst, fromlist, TOP()));
            DISPATCH();
        }
        entry_IMPORT_FROM: {
            MARK_EXC_IP();
            DECODE_QSTR;
            qn_obj_t attr = qn_import_from(TOP(), qst);
            PUSH(attr);
            DISPATCH();
        }
        entry_IMPORT_STAR:
            MARK_EXC_IP();
            qn_import_all(POP());
            DISPATCH();

        entry_unimplemented:
            nlr_pop();
            code_state->state[0] = qn_obj_new_exception_msg(&qn_type_NotImplementedError, QN_ERROR_TEXT("opcode"));
            return QN_VM_RETURN_EXCEPTION;

        pending_check:
            qn_handle_pending_background();
            if (QN_UNLIKELY(QN_STATE_THREAD(qn_pending_exception) != QN_OBJ_NULL)) {
                // ip is the opcode about to run, so a raised exception is charged to it and
                // handled by the blocks covering it.
                code_state->ip = ip;
                qn_handle_pending_internal(QN_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
            }
            DISPATCH();
        }

        // An exception was raised; code_state->ip is the opcode that raised it.
        qn_obj_t exc = QN_OBJ_FROM_PTR(nlr.ret_val);
        const uint8_t *ip = code_state->ip;
        qn_exc_stack_t *exc_sp = exc_stack + code_state->exc_sp_idx - 1;

        // At these two opcodes a StopIteration is a normal end, not an error: it gets no traceback
        // entry and skips the handler search, even inside a try.
        if ((*ip == QN_BC_FOR_ITER || *ip == QN_BC_YIELD_FROM) && qn_obj_exception_match(exc, &qn_type_StopIteration)) {
            qn_obj_t *sp = code_state->sp;
            if (*ip == QN_BC_FOR_ITER) {
                // The loop ends normally.
                const uint8_t *operand = ip + 1;
                // The recorded ip is the opcode itself, so the exit offset is decoded a second
                // time and added after the operand.
                qn_uint_t ulab = (qn_uint_t)qn_decode_jump_offset(&operand, false);
                code_state->ip = operand + ulab;
                code_state->sp = sp - QN_OBJ_ITER_BUF_NSLOTS;
            } else {
                // The delegated iterator has finished with this value.
                *sp = qn_obj_exception_get_value(exc);
                code_state->ip = ip + 1;
            }
            continue;
        }

        // These two raise an exception that got its entry for this frame earlier; a second one
        // would show the frame twice.
        if (*ip != QN_BC_END_FINALLY && *ip != QN_BC_RAISE_LAST) {
            add_traceback(code_state, exc, ip);
        }

        // Chain to the exception being handled where this one was raised, unless a frame nearer
        // to the raise already did.
        qn_obj_t handled = handled_exception(exc_stack, exc_sp);
        if (handled != QN_OBJ_NULL && handled != exc) {
            qn_obj_exception_t *native = qn_obj_exception_get_native(exc);
            if (native->context == QN_OBJ_NULL) {
                native->context = handled;
            }
        }

        // Leave the blocks whose handlers are already running.
        while (exc_sp >= exc_stack && exc_sp->handler <= ip) {
            // The comparison is with the raising opcode itself, so a handler starting exactly
            // there counts as running, unlike in the unwinding loops, where ip is already past the
            // opcode. An exception raised inside a handler therefore goes outwards instead of
            // restarting that handler.
            --exc_sp;
        }
        if (exc_sp < exc_stack) {
            code_state->state[0] = exc;
            // The jump has already taken the landing point off, so no nlr_pop is due here, unlike
            // in the other returns.
            return QN_VM_RETURN_EXCEPTION;
        }

        // From here until the block is left, handled_exception finds this exception for a bare
        // raise and for setting contexts.
        exc_sp->prev_exc = exc;
        qn_obj_t *sp = exc_block_sp(exc_sp);
        *++sp = exc;
        // The next pass starts at the handler with the exception as its top word; for a finally it
        // doubles as the marker that END_FINALLY reads.
        code_state->ip = exc_sp->handler;
        code_state->sp = sp;
        // The block stays in place while its handler runs; POP_EXCEPT_JUMP, END_FINALLY or an
        // unwinding past it removes it.
        code_state->exc_sp_idx = (uint16_t)(exc_sp - exc_stack + 1);
    }
#undef DECODE_UINT
#undef DECODE_QSTR
#undef DECODE_SLABEL
#undef DECODE_ULABEL
#undef PUSH
#undef POP
#undef TOP
#undef SET_TOP
#undef MARK_EXC_IP
#undef SYNC_EXC_SP
#undef RAISE
#undef DISPATCH
#undef DISPATCH_WITH_PENDING_CHECK
#undef BOTH_SMALL_INT
#undef SMALL_INT_WORD
}
