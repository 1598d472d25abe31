// The disassembler: prints a raw code's prelude and instructions, then those of its children,
// for example
//
//   code f (file test.py, n_state 5, n_exc_stack 0, flags 0x00, args 3+0, defaults 0)
//     args: * a b
//     cells: 2
//     lines: 0:2 4:3
//     0000 LOAD_FAST 1
//     0001 LOAD_DEREF 2
//     0003 BINARY_OP +
//     0004 POP_JUMP_IF_FALSE 0000
//     0006 ...
//
// "args" names the argument slots ("*" for a free variable), "cells" lists the cell slots, and
// "lines" gives, per line-table entry, the instruction offset and the source line it leads to.
// Instruction offsets count from the first instruction; a jump shows its target offset, a qstr
// operand the name, LOAD_CONST_OBJ the index and repr of the constant.
#pragma once

#include "py/emitglue.h"
#include "py/qnprint.h"

void qn_bytecode_print(const qn_print_t *print, const qn_raw_code_t *rc, const qn_module_constants_t *cm);
