// The code block of a bytecode function: variable-length integers, the prelude (signature,
// sizes, names, source-line table, cell list), jump operands, and the activation records the
// interpreter keeps for it.
//
// A code block, one allocation:
//   signature   n_state - 1, exception-stack size, scope flags & 0x1f, positional, keyword-only
//               and default counts (qn_bc_prelude_sig_encode)
//   sizes       n_info and n_cell (qn_bc_prelude_size_encode)
//   code info   n_info bytes: varuint qstr-table index of the simple name, one per positional and
//               keyword-only slot naming its parameter ("*" for a free variable), then the
//               source-line table
//   cell list   n_cell bytes: slot number of every cell variable
//   instructions
#pragma once

#include "py/bc0.h"
#include "py/obj.h"

// Scope flags. The low five travel in the signature (QN_SCOPE_FLAG_ALL_SIG).
#define QN_SCOPE_FLAG_GENERATOR (0x01)
#define QN_SCOPE_FLAG_VARKEYWORDS (0x02)
#define QN_SCOPE_FLAG_VARARGS (0x04)
#define QN_SCOPE_FLAG_DEFKWARGS (0x08) // has keyword-only defaults
#define QN_SCOPE_FLAG_ASYNC (0x10)
#define QN_SCOPE_FLAG_REFGLOBALS (0x20)
#define QN_SCOPE_FLAG_HASCONSTS (0x40)
#define QN_SCOPE_FLAG_ALL_SIG (0x1f)

// ---- Variable-length integers ----------------------------------------------------------------
// Unsigned: 7 bits per byte, most significant group first, bit 7 set on every byte but the last.
// Signed: the same groups; bit 6 of the first byte is the sign.
#define QN_ENCODE_UINT_MAX_BYTES (5)

size_t qn_encode_uint_len(qn_uint_t val);
// Writes qn_encode_uint_len(val) bytes at dest; returns the end.
uint8_t *qn_encode_uint(uint8_t *dest, qn_uint_t val);
size_t qn_encode_int_len(qn_int_t val);
uint8_t *qn_encode_int(uint8_t *dest, qn_int_t val);

// Decodes the number at *ptr and advances *ptr past it.
static inline qn_uint_t qn_decode_uint(const uint8_t **ptr) {
    uint8_t b = *(*ptr)++;
    qn_uint_t unum = b & 0x7f;
    while (b & 0x80) {
        b = *(*ptr)++;
        unum = (unum << 7) | (b & 0x7f);
    }
    return unum;
}
static inline qn_uint_t qn_decode_uint_value(const uint8_t *ptr) {
    return qn_decode_uint(&ptr);
}
static inline const uint8_t *qn_decode_uint_skip(const uint8_t *ptr) {
    while (*ptr++ & 0x80) {
    }
    return ptr;
}
static inline qn_int_t qn_decode_int(const uint8_t **ptr) {
    qn_uint_t num = (**ptr & 0x40) ? (qn_uint_t)-1 : 0;
    uint8_t b;
    do {
        b = *(*ptr)++;
        num = (num << 7) | (b & 0x7f);
    } while (b & 0x80);
    return (qn_int_t)num;
}

// ---- Jump operands ---------------------------------------------------------------------------
// See py/bc0.h for the encoding; the offset counts from the end of the whole instruction.
#define QN_BC_JUMP_SIGNED_BIAS_1 (0x40)
#define QN_BC_JUMP_SIGNED_BIAS_2 (0x4000)
#define QN_BC_JUMP_MAX_2 (0x7fff)

// Decodes the offset at *ip and advances *ip past it (not past UNWIND_JUMP's extra byte).
static inline qn_int_t qn_decode_jump_offset(const uint8_t **ip, bool is_signed) {
    const uint8_t *p = *ip;
    qn_int_t off = p[0];
    if (off & 0x80) {
        off = (off & 0x7f) | (p[1] << 7);
        *ip = p + 2;
        return is_signed ? off - QN_BC_JUMP_SIGNED_BIAS_2 : off;
    }
    *ip = p + 1;
    return is_signed ? off - QN_BC_JUMP_SIGNED_BIAS_1 : off;
}

// ---- Prelude -----------------------------------------------------------------------------------
// Keyword-only and default counts below 2^14 take at most 14 bytes after the first.
#define QN_BC_PRELUDE_SIG_MAX_BYTES (15)
// n_info below 2^30 and n_cell below 2^10.
#define QN_BC_PRELUDE_SIZE_MAX_BYTES (10)

struct qn_bc_prelude_sig_t {
    size_t n_state; // locals plus operand stack, at least 1
    size_t n_exc_stack;
    size_t scope_flags; // QN_SCOPE_FLAG_ALL_SIG bits
    size_t n_pos_args;
    size_t n_kwonly_args;
    size_t n_def_pos_args;
};

// Writes the signature into buf (QN_BC_PRELUDE_SIG_MAX_BYTES); returns its length.
size_t qn_bc_prelude_sig_encode(uint8_t *buf, const qn_bc_prelude_sig_t *sig);
// Writes the sizes into buf (QN_BC_PRELUDE_SIZE_MAX_BYTES); returns their length.
size_t qn_bc_prelude_size_encode(uint8_t *buf, size_t n_info, size_t n_cell);

// Decodes the signature at *ip and advances *ip past it.
static inline void qn_bc_prelude_sig_decode(const uint8_t **ip, qn_bc_prelude_sig_t *sig) {
    const uint8_t *p = *ip;
    uint8_t z = *p++;
    size_t S = (z >> 3) & 0xf;
    size_t E = (z >> 2) & 1;
    size_t F = 0;
    size_t A = z & 3;
    size_t K = 0;
    size_t D = 0;
    for (unsigned n = 0; z & 0x80; ++n) {
        z = *p++;
        F |= (size_t)((z >> 6) & 1) << n;
        S |= (size_t)((z >> 4) & 3) << (4 + 2 * n);
        K |= (size_t)((z >> 3) & 1) << n;
        A |= (size_t)((z >> 2) & 1) << (2 + n);
        E |= (size_t)((z >> 1) & 1) << (1 + n);
        D |= (size_t)(z & 1) << n;
    }
    sig->n_state = S + 1;
    sig->n_exc_stack = E;
    sig->scope_flags = F;
    sig->n_pos_args = A;
    sig->n_kwonly_args = K;
    sig->n_def_pos_args = D;
    *ip = p;
}

// Decodes the sizes at *ip and advances *ip past them.
static inline void qn_bc_prelude_size_decode(const uint8_t **ip, size_t *n_info, size_t *n_cell) {
    const uint8_t *p = *ip;
    uint8_t z = *p++;
    size_t I = (z >> 1) & 0x3f;
    size_t C = z & 1;
    for (unsigned n = 0; z & 0x80; ++n) {
        z = *p++;
        if (n < 4) {
            I |= (size_t)((z >> 1) & 0x3f) << (6 + 6 * n); // 30 bits; further bytes carry cells only
        }
        C |= (size_t)(z & 1) << (1 + n);
    }
    *n_info = I;
    *n_cell = C;
    *ip = p;
}

// The whole prelude of a code block.
struct qn_bc_prelude_t {
    qn_bc_prelude_sig_t sig;
    size_t n_info;
    size_t n_cell;
    qn_uint_t name_index;        // qstr-table index of the simple name
    const uint8_t *arg_names;    // n_pos_args + n_kwonly_args varuint qstr-table indices
    const uint8_t *line_info;    // first source-line entry
    const uint8_t *line_info_top; // end of the code info
    const uint8_t *cells;        // n_cell slot numbers
    const uint8_t *opcodes;      // first instruction
};

void qn_bc_prelude_decode(const uint8_t *code, qn_bc_prelude_t *prelude);

// ---- Source-line table --------------------------------------------------------------------------
// Entries of (bytes to skip, lines to skip):
//   0LLBBBBB            B bytes 0-31, L lines 0-3
//   1LLLBBBB LLLLLLLL   B bytes 0-15, L lines 0-2047 (top three bits in the first byte)
#define QN_BC_LINE_FORM1_MAX_BYTES (31)
#define QN_BC_LINE_FORM1_MAX_LINES (3)
#define QN_BC_LINE_FORM2_MAX_BYTES (15)
#define QN_BC_LINE_FORM2_MAX_LINES (2047)

// Decodes the entry at *ip and advances *ip past it.
static inline void qn_bc_decode_line_entry(const uint8_t **ip, size_t *n_bytes, size_t *n_lines) {
    const uint8_t *p = *ip;
    uint8_t c = *p++;
    if (c & 0x80) {
        *n_bytes = c & 0x0f;
        *n_lines = ((size_t)(c & 0x70) << 4) | *p++;
    } else {
        *n_bytes = c & 0x1f;
        *n_lines = (c >> 5) & 3;
    }
    *ip = p;
}

// The source line of the instruction bc_offset bytes into the instructions.
size_t qn_bc_get_source_line(const uint8_t *line_info, const uint8_t *line_info_top, size_t bc_offset);

// ---- Activation records ----------------------------------------------------------------------------
struct qn_obj_fun_bc_t;

// One exception-handling block of an activation.
struct qn_exc_stack_t {
    const uint8_t *handler; // address of the handler
    qn_obj_t *val_sp;       // value-stack pointer at block entry; bit 1 set for finally and with
    qn_obj_t prev_exc;      // the exception being handled in this block, or null
};
#define QN_EXC_STACK_FINALLY_BIT (2)

// One activation of a bytecode function: a 20-byte head, then n_state words of state (locals
// addressed downward from the top, the value stack growing upward from entry 0), then the
// exception stack.
struct qn_code_state_t {
    qn_obj_fun_bc_t *fun_bc;
    const uint8_t *ip;
    qn_obj_t *sp;
    uint16_t n_state;
    uint16_t exc_sp_idx; // innermost block + 1; 0 = empty
    qn_obj_dict_t *old_globals;
    qn_obj_t state[];
};
static_assert(sizeof(qn_code_state_t) == 20, "code-state head is 5 words");
static_assert(sizeof(qn_exc_stack_t) == 12, "exception block is 3 words");
