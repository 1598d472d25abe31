// The disassembler: prints a raw code's prelude and instructions, then its children, one
// instruction per line:
//
//   code <name> (file <file>, n_state 3, n_exc_stack 0, flags 0x00, args 1+0, defaults 0)
//     args: x
//     cells: 0
//     lines: 0:1 6:3
//     0000 LOAD_FAST 0
//     0001 LOAD_CONST_SMALL_INT 1
//     0002 BINARY_OP 27 __add__
//     0003 RETURN_VALUE
//   code <child> ...
//
// Offsets count from the first instruction; jump operands print their target offset. qstr
// operands print the name, LOAD_CONST_OBJ the repr of the constant.
#pragma once

#include "py/emitglue.h"
#include "py/qnprint.h"

void qn_bytecode_print(const qn_print_t *print, const qn_raw_code_t *rc, const qn_module_constants_t *cm);
