// Opcode numbers and instruction formats of the bytecode.
#pragma once

#include "py/runtime0.h"

// The high nibble of an opcode selects the format of its operand:
//   0x00-0x0f  byte     no operand (reserved)
//   0x10-0x1f  qstr     unsigned varint: index into the module's qstr table
//   0x20-0x3f  var uint unsigned varint (LOAD_CONST_SMALL_INT: signed varint)
//   0x40-0x4f  offset   jump offset of 1 or 2 bytes
//   0x50-0xff  byte     no operand
#define QN_BC_FORMAT_BYTE (0)
#define QN_BC_FORMAT_QSTR (1)
#define QN_BC_FORMAT_VAR_UINT (2)
#define QN_BC_FORMAT_OFFSET (3)
#define QN_BC_FORMAT(op) ((0x3a4 >> (2 * ((op) >> 4))) & 3)

// Opcodes 0x20, 0x21 and 0x40 carry one raw byte after their operand.
#define QN_BC_MASK_EXTRA_BYTE (0x9e)
#define QN_BC_HAS_EXTRA_BYTE(op) (((op) & QN_BC_MASK_EXTRA_BYTE) == 0)

#define QN_BC_LOAD_CONST_STRING (0x10) // qstr
#define QN_BC_LOAD_NAME (0x11)         // qstr
#define QN_BC_LOAD_GLOBAL (0x12)       // qstr
#define QN_BC_LOAD_ATTR (0x13)         // qstr
#define QN_BC_LOAD_METHOD (0x14)       // qstr
#define QN_BC_LOAD_SUPER_METHOD (0x15) // qstr
#define QN_BC_STORE_NAME (0x16)        // qstr
#define QN_BC_STORE_GLOBAL (0x17)      // qstr
#define QN_BC_STORE_ATTR (0x18)        // qstr
#define QN_BC_DELETE_NAME (0x19)       // qstr
#define QN_BC_DELETE_GLOBAL (0x1a)     // qstr
#define QN_BC_IMPORT_NAME (0x1b)       // qstr
#define QN_BC_IMPORT_FROM (0x1c)       // qstr

#define QN_BC_MAKE_CLOSURE (0x20)          // uint child index, then byte n_closed
#define QN_BC_MAKE_CLOSURE_DEFARGS (0x21)  // uint child index, then byte n_closed
#define QN_BC_LOAD_CONST_SMALL_INT (0x22)  // signed varint
#define QN_BC_LOAD_CONST_OBJ (0x23)        // uint index into the module's object table
#define QN_BC_LOAD_FAST_N (0x24)           // uint local
#define QN_BC_LOAD_DEREF (0x25)            // uint local
#define QN_BC_STORE_FAST_N (0x26)          // uint local
#define QN_BC_STORE_DEREF (0x27)           // uint local
#define QN_BC_DELETE_FAST (0x28)           // uint local
#define QN_BC_DELETE_DEREF (0x29)          // uint local
#define QN_BC_BUILD_TUPLE (0x2a)           // uint n
#define QN_BC_BUILD_LIST (0x2b)            // uint n
#define QN_BC_BUILD_MAP (0x2c)             // uint size hint
#define QN_BC_BUILD_SET (0x2d)             // uint n
#define QN_BC_BUILD_SLICE (0x2e)           // uint n (2 or 3)
#define QN_BC_STORE_COMP (0x2f)            // uint (collection depth << 2) | QN_BC_STORE_COMP_
#define QN_BC_UNPACK_SEQUENCE (0x30)       // uint n
#define QN_BC_UNPACK_EX (0x31)             // uint left | right << 8
#define QN_BC_MAKE_FUNCTION (0x32)         // uint child index
#define QN_BC_MAKE_FUNCTION_DEFARGS (0x33) // uint child index
#define QN_BC_CALL_FUNCTION (0x34)         // uint n_pos | n_kw << 8
#define QN_BC_CALL_FUNCTION_VAR_KW (0x35)  // uint n_pos | n_kw << 8
#define QN_BC_CALL_METHOD (0x36)           // uint n_pos | n_kw << 8
#define QN_BC_CALL_METHOD_VAR_KW (0x37)    // uint n_pos | n_kw << 8

// Jump offsets, in the emitter, the interpreter loop and .qnc files alike, are relative to the
// end of the WHOLE instruction: opcode, offset bytes and, for UNWIND_JUMP, its extra byte.
// Opcodes up to POP_JUMP_IF_FALSE take signed offsets, the others unsigned forward offsets.
// One-byte form (bit 7 clear): unsigned 0..127, or signed -64..63 stored plus 0x40.
// Two-byte form: 0x80 | (offset & 0x7f), then offset >> 7; signed offsets stored plus 0x4000.
#define QN_BC_UNWIND_JUMP (0x40)           // signed offset, then byte n_blocks (| 0x80: drop a for iterator)
#define QN_BC_JUMP (0x42)                  // signed offset
#define QN_BC_POP_JUMP_IF_TRUE (0x43)      // signed offset
#define QN_BC_POP_JUMP_IF_FALSE (0x44)     // signed offset
#define QN_BC_JUMP_IF_TRUE_OR_POP (0x45)   // unsigned offset
#define QN_BC_JUMP_IF_FALSE_OR_POP (0x46)  // unsigned offset
#define QN_BC_SETUP_WITH (0x47)            // unsigned offset
#define QN_BC_SETUP_EXCEPT (0x48)          // unsigned offset
#define QN_BC_SETUP_FINALLY (0x49)         // unsigned offset
#define QN_BC_POP_EXCEPT_JUMP (0x4a)       // unsigned offset
#define QN_BC_FOR_ITER (0x4b)              // unsigned offset
#define QN_BC_JUMP_IS_SIGNED(op) ((op) <= QN_BC_POP_JUMP_IF_FALSE)

#define QN_BC_LOAD_CONST_FALSE (0x50)
#define QN_BC_LOAD_CONST_NONE (0x51)
#define QN_BC_LOAD_CONST_TRUE (0x52)
#define QN_BC_LOAD_NULL (0x53)
#define QN_BC_LOAD_BUILD_CLASS (0x54)
#define QN_BC_LOAD_SUBSCR (0x55)
#define QN_BC_STORE_SUBSCR (0x56)
#define QN_BC_DUP_TOP (0x57)
#define QN_BC_DUP_TOP_TWO (0x58)
#define QN_BC_POP_TOP (0x59)
#define QN_BC_ROT_TWO (0x5a)
#define QN_BC_ROT_THREE (0x5b)
#define QN_BC_WITH_CLEANUP (0x5c)
#define QN_BC_END_FINALLY (0x5d)
#define QN_BC_GET_ITER (0x5e)
#define QN_BC_GET_ITER_STACK (0x5f)

#define QN_BC_STORE_MAP (0x62)
#define QN_BC_RETURN_VALUE (0x63)
#define QN_BC_RAISE_LAST (0x64)
#define QN_BC_RAISE_OBJ (0x65)
#define QN_BC_RAISE_FROM (0x66)
#define QN_BC_YIELD_VALUE (0x67)
#define QN_BC_YIELD_FROM (0x68)
#define QN_BC_IMPORT_STAR (0x69)

// Opcodes with the operand folded in.
#define QN_BC_LOAD_CONST_SMALL_INT_MULTI (0x70) // small int opcode - 0x80: -16..47
#define QN_BC_LOAD_CONST_SMALL_INT_MULTI_NUM (64)
#define QN_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS (16)
#define QN_BC_LOAD_FAST_MULTI (0xb0) // local opcode - 0xb0
#define QN_BC_LOAD_FAST_MULTI_NUM (16)
#define QN_BC_STORE_FAST_MULTI (0xc0) // local opcode - 0xc0
#define QN_BC_STORE_FAST_MULTI_NUM (16)
#define QN_BC_UNARY_OP_MULTI (0xd0) // qn_unary_op_t opcode - 0xd0
#define QN_BC_UNARY_OP_MULTI_NUM (QN_UNARY_OP_NUM_BYTECODE)
#define QN_BC_BINARY_OP_MULTI (0xd7) // qn_binary_op_t opcode - 0xd7
#define QN_BC_BINARY_OP_MULTI_NUM (QN_BINARY_OP_NUM_BYTECODE)

// Collection kinds of STORE_COMP (low two bits of its operand).
#define QN_BC_STORE_COMP_LIST (0)
#define QN_BC_STORE_COMP_DICT (1)
#define QN_BC_STORE_COMP_SET (2)

// Extra byte of UNWIND_JUMP: blocks to unwind, plus this bit when a for iterator must be dropped.
#define QN_BC_UNWIND_JUMP_DROP_ITER (0x80)
