// The disassembler.
#include "py/showbc.h"

#include "py/bc.h"

// Turns a raw code into readable text. qn_bytecode_print decodes the prelude, prints its tables,
// then walks the instructions through print_insn, which prints one and returns the address of the
// next. That address must be exact, or operand bytes would be taken for opcodes. While walking,
// print_insn also records how many children the function-making instructions refer to, and
// qn_bytecode_print recurses into that many at the end. The operator texts are indexed by an
// opcode's distance from the start of its range, so their order must follow the opcode numbering.
static const char *const unary_op_text[QN_UNARY_OP_NUM_BYTECODE] = {"+", "-", "~", "not"};

// Comparisons come first, then the in-place operators, then the plain ones in the same order as
// their in-place forms. A text missing from the list would leave a NULL entry at the end and shift
// the names after the gap.
static const char *const binary_op_text[QN_BINARY_OP_NUM_BYTECODE] = {
    "<", ">", "==", "<=", ">=", "!=", "in", "is", "exception_match",
    "|=", "^=", "&=", "<<=", ">>=", "+=", "-=", "*=", "@=", "//=", "/=", "%=", "**=",
    "|", "^", "&", "<<", ">>", "+", "-", "*", "@", "//", "/", "%", "**",
};

// Names of the opcodes that are not folded with their operand; NULL for reserved ones.
static const char *opcode_name(uint8_t op) {
    switch (op) {
        case QN_BC_LOAD_CONST_STRING: return "LOAD_CONST_STRING";
        case QN_BC_LOAD_NAME: return "LOAD_NAME";
        case QN_BC_LOAD_GLOBAL: return "LOAD_GLOBAL";
        case QN_BC_LOAD_ATTR: return "LOAD_ATTR";
        case QN_BC_LOAD_METHOD: return "LOAD_METHOD";
        case QN_BC_LOAD_SUPER_METHOD: return "LOAD_SUPER_METHOD";
        case QN_BC_STORE_NAME: return "STORE_NAME";
        case QN_BC_STORE_GLOBAL: return "STORE_GLOBAL";
        case QN_BC_STORE_ATTR: return "STORE_ATTR";
        case QN_BC_DELETE_NAME: return "DELETE_NAME";
        case QN_BC_DELETE_GLOBAL: return "DELETE_GLOBAL";
        case QN_BC_IMPORT_NAME: return "IMPORT_NAME";
        case QN_BC_IMPORT_FROM: return "IMPORT_FROM";
        case QN_BC_MAKE_CLOSURE: return "MAKE_CLOSURE";
        case QN_BC_MAKE_CLOSURE_DEFARGS: return "MAKE_CLOSURE_DEFARGS";
        case QN_BC_LOAD_CONST_SMALL_INT: return "LOAD_CONST_SMALL_INT";
        case QN_BC_LOAD_CONST_OBJ: return "LOAD_CONST_OBJ";
        case QN_BC_LOAD_FAST_N: return "LOAD_FAST_N";
        case QN_BC_LOAD_DEREF: return "LOAD_DEREF";
        case QN_BC_STORE_FAST_N: return "STORE_FAST_N";
        case QN_BC_STORE_DEREF: return "STORE_DEREF";
        case QN_BC_DELETE_FAST: return "DELETE_FAST";
        case QN_BC_DELETE_DEREF: return "DELETE_DEREF";
        case QN_BC_BUILD_TUPLE: return "BUILD_TUPLE";
        case QN_BC_BUILD_LIST: return "BUILD_LIST";
        case QN_BC_BUILD_MAP: return "BUILD_MAP";
        case QN_BC_BUILD_SET: return "BUILD_SET";
        case QN_BC_BUILD_SLICE: return "BUILD_SLICE";
        case QN_BC_STORE_COMP: return "STORE_COMP";
        case QN_BC_UNPACK_SEQUENCE: return "UNPACK_SEQUENCE";
        case QN_BC_UNPACK_EX: return "UNPACK_EX";
        case QN_BC_MAKE_FUNCTION: return "MAKE_FUNCTION";
        case QN_BC_MAKE_FUNCTION_DEFARGS: return "MAKE_FUNCTION_DEFARGS";
        case QN_BC_CALL_FUNCTION: return "CALL_FUNCTION";
        case QN_BC_CALL_FUNCTION_VAR_KW: return "CALL_FUNCTION_VAR_KW";
        case QN_BC_CALL_METHOD: return "CALL_METHOD";
        case QN_BC_CALL_METHOD_VAR_KW: return "CALL_METHOD_VAR_KW";
        case QN_BC_UNWIND_JUMP: return "UNWIND_JUMP";
        case QN_BC_JUMP: return "JUMP";
        case QN_BC_POP_JUMP_IF_TRUE: return "POP_JUMP_IF_TRUE";
        case QN_BC_POP_JUMP_IF_FALSE: return "POP_JUMP_IF_FALSE";
        case QN_BC_JUMP_IF_TRUE_OR_POP: return "JUMP_IF_TRUE_OR_POP";
        case QN_BC_JUMP_IF_FALSE_OR_POP: return "JUMP_IF_FALSE_OR_POP";
        case QN_BC_SETUP_WITH: return "SETUP_WITH";
        case QN_BC_SETUP_EXCEPT: return "SETUP_EXCEPT";
        case QN_BC_SETUP_FINALLY: return "SETUP_FINALLY";
        case QN_BC_POP_EXCEPT_JUMP: return "POP_EXCEPT_JUMP";
        case QN_BC_FOR_ITER: return "FOR_ITER";
        case QN_BC_LOAD_CONST_FALSE: return "LOAD_CONST_FALSE";
        case QN_BC_LOAD_CONST_NONE: return "LOAD_CONST_NONE";
        case QN_BC_LOAD_CONST_TRUE: return "LOAD_CONST_TRUE";
        case QN_BC_LOAD_NULL: return "LOAD_NULL";
        case QN_BC_LOAD_BUILD_CLASS: return "LOAD_BUILD_CLASS";
        case QN_BC_LOAD_SUBSCR: return "LOAD_SUBSCR";
        case QN_BC_STORE_SUBSCR: return "STORE_SUBSCR";
        case QN_BC_DUP_TOP: return "DUP_TOP";
        case QN_BC_DUP_TOP_TWO: return "DUP_TOP_TWO";
        case QN_BC_POP_TOP: return "POP_TOP";
        case QN_BC_ROT_TWO: return "ROT_TWO";
        case QN_BC_ROT_THREE: return "ROT_THREE";
        case QN_BC_WITH_CLEANUP: return "WITH_CLEANUP";
        case QN_BC_END_FINALLY: return "END_FINALLY";
        case QN_BC_GET_ITER: return "GET_ITER";
        case QN_BC_GET_ITER_STACK: return "GET_ITER_STACK";
        case QN_BC_STORE_MAP: return "STORE_MAP";
        case QN_BC_RETURN_VALUE: return "RETURN_VALUE";
        case QN_BC_RAISE_LAST: return "RAISE_LAST";
        case QN_BC_RAISE_OBJ: return "RAISE_OBJ";
        case QN_BC_RAISE_FROM: return "RAISE_FROM";
        case QN_BC_YIELD_VALUE: return "YIELD_VALUE";
        case QN_BC_YIELD_FROM: return "YIELD_FROM";
        case QN_BC_IMPORT_STAR: return "IMPORT_STAR";
        // An opcode without a case above is printed as reserved and taken to be one byte long, so
        // a new opcode that has operands needs its case here to keep the listing in step.
        default: return NULL;
    }
}

// The index must lie within the module's qstr table; it is used as it is.
static const char *qstr_at(const qn_module_constants_t *cm, qn_uint_t index) {
    return qstr_str(cm->qstr_table[index]);
}

// Prints the instruction at ip (offset counted from start) and returns the next one. Child
// indexes are tracked in *n_children.
static const uint8_t *print_insn(const qn_print_t *print, const qn_module_constants_t *cm, const uint8_t *start,
    const uint8_t *ip, size_t *n_children) {
    // The offset is taken before the opcode is consumed, so it is that of the instruction's first
    // byte, the same scale in which jump targets are printed.
    qn_printf(print, "  %04u ", (unsigned)(ip - start));
    uint8_t op = *ip++;
    // Folded opcodes carry their operand in the opcode byte, so nothing more is read. Here the
    // excess is subtracted as well, which lets the range begin below zero: the opcode at base plus
    // excess prints 0.
    if (op >= QN_BC_LOAD_CONST_SMALL_INT_MULTI &&
        op < QN_BC_LOAD_CONST_SMALL_INT_MULTI + QN_BC_LOAD_CONST_SMALL_INT_MULTI_NUM) {
        qn_printf(print, "LOAD_CONST_SMALL_INT %d\n",
            (int)op - QN_BC_LOAD_CONST_SMALL_INT_MULTI - QN_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS);
        return ip;
    }
    // The slot number is the distance from the base of the range. These ranges are tested before
    // opcode_name, which has no names for them.
    if (op >= QN_BC_LOAD_FAST_MULTI && op < QN_BC_LOAD_FAST_MULTI + QN_BC_LOAD_FAST_MULTI_NUM) {
        qn_printf(print, "LOAD_FAST %u\n", (unsigned)(op - QN_BC_LOAD_FAST_MULTI));
        return ip;
    }
    if (op >= QN_BC_STORE_FAST_MULTI && op < QN_BC_STORE_FAST_MULTI + QN_BC_STORE_FAST_MULTI_NUM) {
        qn_printf(print, "STORE_FAST %u\n", (unsigned)(op - QN_BC_STORE_FAST_MULTI));
        return ip;
    }
    if (op >= QN_BC_UNARY_OP_MULTI && op < QN_BC_UNARY_OP_MULTI + QN_BC_UNARY_OP_MULTI_NUM) {
        qn_printf(print, "UNARY_OP %s\n", unary_op_text[op - QN_BC_UNARY_OP_MULTI]);
        return ip;
    }
    // The range length must not exceed the number of texts in binary_op_text, since the difference
    // indexes it directly.
    if (op >= QN_BC_BINARY_OP_MULTI && op < QN_BC_BINARY_OP_MULTI + QN_BC_BINARY_OP_MULTI_NUM) {
        qn_printf(print, "BINARY_OP %s\n", binary_op_text[op - QN_BC_BINARY_OP_MULTI]);
        return ip;
    }
    const char *name = opcode_name(op);
    // The length of an unknown instruction cannot be told, so the listing resumes at the very next
    // byte.
    if (name == NULL) {
        qn_printf(print, "reserved 0x%02x\n", op);
        return ip;
    }
    qn_print_str(print, name);
    // The format derived from the opcode tells how the operand is encoded; each decoder takes &ip
    // and moves it past what it reads.
    switch (QN_BC_FORMAT(op)) {
        case QN_BC_FORMAT_QSTR:
            qn_printf(print, " %s", qstr_at(cm, qn_decode_uint(&ip)));
            break;
        case QN_BC_FORMAT_VAR_UINT: {
            // This operand is signed and needs its own decoder, so it is handled before
            // qn_decode_uint below would consume the bytes.
            if (op == QN_BC_LOAD_CONST_SMALL_INT) {
                qn_printf(print, " %d", (int)qn_decode_int(&ip));
                break;
            }
            qn_uint_t arg = qn_decode_uint(&ip);
            switch (op) {
                case QN_BC_LOAD_CONST_OBJ:
                    qn_printf(print, " %u ", (unsigned)arg);
                    qn_obj_print_helper(print, cm->obj_table[arg], PRINT_REPR);
                    break;
                case QN_BC_MAKE_FUNCTION:
                case QN_BC_MAKE_FUNCTION_DEFARGS:
                case QN_BC_MAKE_CLOSURE:
                case QN_BC_MAKE_CLOSURE_DEFARGS:
                    qn_printf(print, " %u", (unsigned)arg);
                    // Keeps the highest child index plus one: operands 0, 2, 1 leave the count at
                    // 1, 3, 3.
                    if (arg + 1 > *n_children) {
                        *n_children = arg + 1;
                    }
                    break;
                case QN_BC_STORE_COMP: {
                    static const char *const kinds[] = {"list", "dict", "set", "?"};
                    // The low two bits select the kind and the rest is a number: 9 prints as "2
                    // dict". The "?" entry covers the value 3, so the index stays inside the
                    // table.
                    qn_printf(print, " %u %s", (unsigned)(arg >> 2), kinds[arg & 3]);
                    break;
                }
                case QN_BC_UNPACK_EX:
                case QN_BC_CALL_FUNCTION:
                case QN_BC_CALL_FUNCTION_VAR_KW:
                case QN_BC_CALL_METHOD:
                case QN_BC_CALL_METHOD_VAR_KW:
                    // Two numbers share one operand, the first in the low byte and the second
                    // above it: 0x0102 prints as "2 1".
                    qn_printf(print, " %u %u", (unsigned)(arg & 0xff), (unsigned)(arg >> 8));
                    break;
                default:
                    qn_printf(print, " %u", (unsigned)arg);
                    break;
            }
            break;
        }
        case QN_BC_FORMAT_OFFSET: {
            qn_int_t off = qn_decode_jump_offset(&ip, QN_BC_JUMP_IS_SIGNED(op));
            // Jumps are relative to the end of the whole instruction, so an extra byte that has
            // not been read yet must be counted. In the header's sample the jump at 0004 ends at
            // 6, and an offset of -6 gives the target 0000.
            size_t end = (size_t)(ip - start) + (QN_BC_HAS_EXTRA_BYTE(op) ? 1 : 0);
            qn_printf(print, " %04d", (int)(end + off));
            break;
        }
        default:
            break;
    }
    // The extra byte follows the operand, whatever its format, so it is read last. It has to be
    // consumed for each opcode that has one, or the next instruction would start on it.
    if (QN_BC_HAS_EXTRA_BYTE(op)) {
        uint8_t extra = *ip++;
        if (op == QN_BC_UNWIND_JUMP) {
            // One bit of the byte is a flag, shown as a word; it is masked out of the number
            // printed before it.
            qn_printf(print, " %u%s", extra & ~QN_BC_UNWIND_JUMP_DROP_ITER,
                (extra & QN_BC_UNWIND_JUMP_DROP_ITER) ? " drop_iter" : "");
        } else {
            qn_printf(print, " %u", extra);
        }
    }
    qn_print_str(print, "\n");
    return ip;
}

void qn_bytecode_print(const qn_print_t *print, const qn_raw_code_t *rc, const qn_module_constants_t *cm) {
    qn_bc_prelude_t prelude;
    // Besides the signature, this yields pointers to the argument names, cells, line table and
    // opcodes, which the sections below follow.
    qn_bc_prelude_decode(rc->fun_data, &prelude);
    const qn_bc_prelude_sig_t *sig = &prelude.sig;
    // Entry 0 of the qstr table supplies the file name, while the code's own name comes through
    // the prelude's index.
    qn_printf(print, "code %s (file %s, n_state %u, n_exc_stack %u, flags 0x%02x, args %u+%u, defaults %u)\n",
        qstr_at(cm, prelude.name_index), qstr_at(cm, 0), (unsigned)sig->n_state, (unsigned)sig->n_exc_stack,
        (unsigned)sig->scope_flags, (unsigned)sig->n_pos_args, (unsigned)sig->n_kwonly_args,
        (unsigned)sig->n_def_pos_args);

    // The names are variable-length indexes stored one after another, so they can only be read in
    // sequence. Positional arguments and keyword-only ones form a single run.
    const uint8_t *ip = prelude.arg_names;
    size_t n_args = sig->n_pos_args + sig->n_kwonly_args;
    if (n_args > 0) {
        qn_print_str(print, "  args:");
        for (size_t i = 0; i < n_args; ++i) {
            qn_printf(print, " %s", qstr_at(cm, qn_decode_uint(&ip)));
        }
        qn_print_str(print, "\n");
    }
    if (prelude.n_cell > 0) {
        qn_print_str(print, "  cells:");
        for (size_t i = 0; i < prelude.n_cell; ++i) {
            qn_printf(print, " %u", prelude.cells[i]);
        }
        qn_print_str(print, "\n");
    }
    if (prelude.line_info < prelude.line_info_top) {
        // Each entry as the instruction offset and source line it leads to.
        qn_print_str(print, "  lines:");
        size_t offset = 0;
        size_t line = 1;
        for (ip = prelude.line_info; ip < prelude.line_info_top;) {
            size_t n_bytes;
            size_t n_lines;
            qn_bc_decode_line_entry(&ip, &n_bytes, &n_lines);
            offset += n_bytes;
            line += n_lines;
            qn_printf(print, " %u:%u", (unsigned)offset, (unsigned)line);
        }
        qn_print_str(print, "\n");
    }

    size_t n_children = 0;
    // The instructions run to the end of the function data, so its length alone stops the walk.
    const uint8_t *end = rc->fun_data + rc->fun_data_len;
    // ip is reused from the tables above and must be set back to the first opcode; prelude.opcodes
    // also stays the origin of the printed offsets.
    for (ip = prelude.opcodes; ip < end;) {
        ip = print_insn(print, cm, prelude.opcodes, ip, &n_children);
    }
    // Must come after the walk, which finds the count. Children share this module's constants, and
    // a code that makes no functions has a count of 0, which ends the recursion.
    for (size_t i = 0; i < n_children; ++i) {
        qn_bytecode_print(print, rc->children[i], cm);
    }
}
