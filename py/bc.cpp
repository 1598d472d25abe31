// Variable-length integers, prelude encoding and decoding, and source-line lookup.
#include "py/bc.h"

#include "py/misc.h"

// Encodes and decodes the compact numbers of a bytecode block. Varints are sized first and then
// filled from the last byte back, while the prelude encoders emit low bits first and add bytes
// until no bits remain. Decoding a prelude yields pointers into the block, which must outlive
// them; its line table then maps an instruction offset to a source line.
size_t qn_encode_uint_len(qn_uint_t val) {
    size_t n = 1;
    while (val >>= 7) {
        ++n;
    }
    return n;
}

uint8_t *qn_encode_uint(uint8_t *dest, qn_uint_t val) {
    // The length fixes where the last group goes: 300 becomes 0x82 0x2c, and 0 still takes one
    // byte.
    size_t n = qn_encode_uint_len(val);
    uint8_t *p = dest + n;
    *--p = val & 0x7f;
    while (p != dest) {
        val >>= 7;
        *--p = 0x80 | (val & 0x7f);
    }
    return dest + n;
}

// Groups needed: the top group's bit 6 must match the sign.
size_t qn_encode_int_len(qn_int_t val) {
    size_t n = 1;
    // 64 needs two groups, 0x80 0x40, since a lone 0x40 would read back as -64.
    while (!(val >= -64 && val <= 63)) {
        val >>= 7; // arithmetic shift: keeps the sign
        ++n;
    }
    return n;
}

uint8_t *qn_encode_int(uint8_t *dest, qn_int_t val) {
    size_t n = qn_encode_int_len(val);
    uint8_t *p = dest + n;
    qn_uint_t u = (qn_uint_t)val;
    *--p = u & 0x7f;
    while (p != dest) {
        u = (qn_uint_t)((qn_int_t)u >> 7);
        *--p = 0x80 | (u & 0x7f);
    }
    return dest + n;
}

size_t qn_bc_prelude_sig_encode(uint8_t *buf, const qn_bc_prelude_sig_t *sig) {
    size_t S = sig->n_state - 1;
    size_t E = sig->n_exc_stack;
    size_t F = sig->scope_flags & 0x1f;
    size_t A = sig->n_pos_args;
    size_t K = sig->n_kwonly_args;
    size_t D = sig->n_def_pos_args;
    size_t n = 0;
    buf[n++] = (uint8_t)((S & 0xf) << 3 | (E & 1) << 2 | (A & 3));
    S >>= 4;
    E >>= 1;
    A >>= 2;
    // Scope flags, keyword-only and default counts have no room in the first byte, so a nonzero
    // one forces a second. An n_state of 20 with all else zero gives 0x98 0x10.
    while (S | E | F | A | K | D) {
        qn_assert(n < QN_BC_PRELUDE_SIG_MAX_BYTES);
        buf[n - 1] |= 0x80;
        buf[n++] = (uint8_t)((F & 1) << 6 | (S & 3) << 4 | (K & 1) << 3 | (A & 1) << 2 | (E & 1) << 1 | (D & 1));
        S >>= 2;
        E >>= 1;
        F >>= 1;
        A >>= 1;
        K >>= 1;
        D >>= 1;
    }
    return n;
}

size_t qn_bc_prelude_size_encode(uint8_t *buf, size_t n_info, size_t n_cell) {
    size_t n = 0;
    for (;;) {
        qn_assert(n < QN_BC_PRELUDE_SIZE_MAX_BYTES);
        // Low bits go first: n_info 70 with n_cell 1 gives 0x8d 0x02.
        uint8_t z = (uint8_t)((n_info & 0x3f) << 1 | (n_cell & 1));
        n_info >>= 6;
        n_cell >>= 1;
        if (n_info == 0 && n_cell == 0) {
            buf[n++] = z;
            return n;
        }
        buf[n++] = z | 0x80;
    }
}

void qn_bc_prelude_decode(const uint8_t *code, qn_bc_prelude_t *prelude) {
    const uint8_t *ip = code;
    qn_bc_prelude_sig_decode(&ip, &prelude->sig);
    qn_bc_prelude_size_decode(&ip, &prelude->n_info, &prelude->n_cell);
    // n_info counts from the end of the sizes, so this must be taken before the name index
    // advances ip.
    const uint8_t *info_end = ip + prelude->n_info;
    prelude->name_index = qn_decode_uint(&ip);
    prelude->arg_names = ip;
    for (size_t i = prelude->sig.n_pos_args + prelude->sig.n_kwonly_args; i > 0; --i) {
        ip = qn_decode_uint_skip(ip);
    }
    prelude->line_info = ip;
    prelude->line_info_top = info_end;
    prelude->cells = info_end;
    prelude->opcodes = info_end + prelude->n_cell;
}

size_t qn_bc_get_source_line(const uint8_t *line_info, const uint8_t *line_info_top, size_t bc_offset) {
    size_t line = 1;
    while (line_info < line_info_top) {
        size_t n_bytes;
        size_t n_lines;
        qn_bc_decode_line_entry(&line_info, &n_bytes, &n_lines);
        if (bc_offset < n_bytes) {
            break;
        }
        bc_offset -= n_bytes;
        line += n_lines;
    }
    return line;
}
