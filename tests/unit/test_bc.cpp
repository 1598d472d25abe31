// Variable-length integers, jump operands, prelude and source-line table of the code format.
#include <gtest/gtest.h>

#include <vector>

#include "py/bc.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Encodes v and returns exactly the bytes written. The buffer starts at the maximum length plus
// one, filled with 0xee, and is cut at the end pointer the encoder returns. That pointer must
// agree with qn_encode_uint_len, so each table row also checks the length function.
Bytes encode_uint(qn_uint_t v) {
    Bytes b(QN_ENCODE_UINT_MAX_BYTES + 1, 0xee);
    uint8_t *end = qn_encode_uint(b.data(), v);
    EXPECT_EQ((size_t)(end - b.data()), qn_encode_uint_len(v)) << v;
    b.resize(end - b.data());
    return b;
}

Bytes encode_int(qn_int_t v) {
    Bytes b(QN_ENCODE_UINT_MAX_BYTES + 1, 0xee);
    uint8_t *end = qn_encode_int(b.data(), v);
    EXPECT_EQ((size_t)(end - b.data()), qn_encode_int_len(v)) << v;
    b.resize(end - b.data());
    return b;
}

// Values are cut into groups of seven bits, most significant first, and each byte but the last has
// bit 7 set. For 8191 the groups are 63 and 127, giving 0xbf 0x7f. The cases sit on both sides of
// the points where another byte becomes necessary.
TEST(BcVarint, UnsignedAtGroupBoundaries) {
    struct Case {
        qn_uint_t value;
        Bytes bytes;
    };
    const Case cases[] = {
        {0, {0x00}},
        {127, {0x7f}},
        {128, {0x81, 0x00}},
        {8191, {0xbf, 0x7f}},
        {16383, {0xff, 0x7f}},
        {16384, {0x81, 0x80, 0x00}},
        {(1u << 21) - 1, {0xff, 0xff, 0x7f}},
        {1u << 21, {0x81, 0x80, 0x80, 0x00}},
        {0xffffffffu, {0x8f, 0xff, 0xff, 0xff, 0x7f}},
    };
    for (const Case &c : cases) {
        Bytes b = encode_uint(c.value);
        EXPECT_EQ(b, c.bytes) << c.value;
        // Three readers go over the same bytes: one moves the caller's pointer past the number,
        // one only returns the value, and one only returns the end. They must agree on where the
        // number stops.
        const uint8_t *p = b.data();
        EXPECT_EQ(qn_decode_uint(&p), c.value);
        EXPECT_EQ(p, b.data() + b.size());
        EXPECT_EQ(qn_decode_uint_value(b.data()), c.value);
        EXPECT_EQ(qn_decode_uint_skip(b.data()), b.data() + b.size());
    }
}

// Signed numbers use the same groups, but bit 6 of the first byte gives the sign. For -65 the
// groups 0x7f and 0x3f make 127 * 128 + 63 = 16319, and subtracting 2^14 gives -65.
TEST(BcVarint, SignedAtGroupBoundaries) {
    struct Case {
        qn_int_t value;
        Bytes bytes;
    };
    const Case cases[] = {
        {0, {0x00}},
        {63, {0x3f}},
        {64, {0x80, 0x40}}, // bit 6 of 0x40 is set: a leading 0 group keeps it positive
        {-1, {0x7f}},
        {-17, {0x6f}},
        {-64, {0x40}},
        {-65, {0xff, 0x3f}}, // a leading 0x7f group keeps it negative
        {8191, {0xbf, 0x7f}},
        {8192, {0x80, 0xc0, 0x00}},
        {-8192, {0xc0, 0x00}},
        {-8193, {0xff, 0xbf, 0x7f}},
        {QN_SMALL_INT_MAX, {0x83, 0xff, 0xff, 0xff, 0x7f}},
        {QN_SMALL_INT_MIN, {0xfc, 0x80, 0x80, 0x80, 0x00}},
    };
    for (const Case &c : cases) {
        Bytes b = encode_int(c.value);
        EXPECT_EQ(b, c.bytes) << c.value;
        const uint8_t *p = b.data();
        EXPECT_EQ(qn_decode_int(&p), c.value);
        EXPECT_EQ(p, b.data() + b.size());
    }
}

// A jump operand takes one byte if bit 7 is clear, otherwise two, with the low seven bits first,
// unlike the varints above. Signed operands carry a bias of 0x40 in the short form and 0x4000 in
// the long one: 0xc0 0x80 is 0x40 + (0x80 << 7) = 0x4040, less 0x4000, which is 64.
TEST(BcJump, OffsetForms) {
    struct Case {
        Bytes bytes;
        bool is_signed;
        qn_int_t offset;
    };
    const Case cases[] = {
        {{0x00}, false, 0},
        {{0x7f}, false, 127},
        {{0x80, 0x01}, false, 128},
        {{0xff, 0xff}, false, 0x7fff},
        {{0x00}, true, -64},
        {{0x7f}, true, 63},
        {{0xc0, 0x80}, true, 64},
        {{0xbf, 0x7f}, true, -65},
        {{0x80, 0x00}, true, -0x4000},
        {{0xff, 0xff}, true, 0x3fff},
    };
    for (const Case &c : cases) {
        const uint8_t *p = c.bytes.data();
        EXPECT_EQ(qn_decode_jump_offset(&p, c.is_signed), c.offset);
        EXPECT_EQ(p, c.bytes.data() + c.bytes.size());
    }
}

// The decoder gets no length, so it must find the end by the continuation bit alone. n_state is
// stored less one, which is why 16 still fits the four bits in the first byte and 17 does not.
TEST(BcPrelude, SignatureRoundTrip) {
    const qn_bc_prelude_sig_t cases[] = {
        {1, 0, 0, 0, 0, 0},
        {16, 1, 0, 3, 0, 0},  // everything in the first byte
        {17, 0, 0, 0, 0, 0},  // S needs a second byte
        {1, 0, 0x10, 0, 0, 0}, // only a flag
        {2, 2, 0, 4, 1, 1},
        {300, 5, 0x1f, 20, 7, 9},
        {65535, 32767, 0x1f, 65535, 16383, 16383}, // the largest counts
    };
    for (const qn_bc_prelude_sig_t &sig : cases) {
        uint8_t buf[QN_BC_PRELUDE_SIG_MAX_BYTES + 1];
        size_t n = qn_bc_prelude_sig_encode(buf, &sig);
        ASSERT_LE(n, (size_t)QN_BC_PRELUDE_SIG_MAX_BYTES);
        // Bit 7 must be set on each byte before the last and clear on the last; a wrong bit would
        // make the decoder stop early or run into the bytes that follow.
        for (size_t i = 0; i + 1 < n; ++i) {
            EXPECT_TRUE(buf[i] & 0x80);
        }
        EXPECT_FALSE(buf[n - 1] & 0x80);
        const uint8_t *p = buf;
        qn_bc_prelude_sig_t out;
        qn_bc_prelude_sig_decode(&p, &out);
        EXPECT_EQ(p, buf + n);
        EXPECT_EQ(out.n_state, sig.n_state);
        EXPECT_EQ(out.n_exc_stack, sig.n_exc_stack);
        EXPECT_EQ(out.scope_flags, sig.scope_flags);
        EXPECT_EQ(out.n_pos_args, sig.n_pos_args);
        EXPECT_EQ(out.n_kwonly_args, sig.n_kwonly_args);
        EXPECT_EQ(out.n_def_pos_args, sig.n_def_pos_args);
    }
    // The smallest signature: n_state 1 and nothing else is one zero byte.
    uint8_t buf[QN_BC_PRELUDE_SIG_MAX_BYTES];
    qn_bc_prelude_sig_t one = {1, 0, 0, 0, 0, 0};
    ASSERT_EQ(qn_bc_prelude_sig_encode(buf, &one), 1u);
    EXPECT_EQ(buf[0], 0x00);
}

// The two counts are packed into one number, so each pair checks that neither leaks into the
// other. The values straddle powers of two: 63 needs six bits and 64 seven, 4095 needs twelve and
// 4096 thirteen.
TEST(BcPrelude, SizeRoundTrip) {
    const size_t cases[][2] = {{0, 0}, {63, 1}, {64, 0}, {0, 2}, {4095, 3}, {4096, 0}, {100000, 256}};
    for (const auto &c : cases) {
        uint8_t buf[QN_BC_PRELUDE_SIZE_MAX_BYTES + 1];
        size_t n = qn_bc_prelude_size_encode(buf, c[0], c[1]);
        ASSERT_LE(n, (size_t)QN_BC_PRELUDE_SIZE_MAX_BYTES);
        const uint8_t *p = buf;
        size_t n_info, n_cell;
        qn_bc_prelude_size_decode(&p, &n_info, &n_cell);
        EXPECT_EQ(p, buf + n);
        EXPECT_EQ(n_info, c[0]);
        EXPECT_EQ(n_cell, c[1]);
    }
}

TEST(BcPrelude, DecodeFindsEveryPart) {
    // Signature: n_state 3, one positional and one keyword-only argument.
    const Bytes code = {
        0x91, 0x08, // S = 2, A = 1; then K = 1
        0x0a,       // n_info 5, n_cell 0
        0x81, 0x00, // name index 128
        0x00, 0x02, // argument names
        0x00,       // line entry
        0x63,       // instruction
    };
    qn_bc_prelude_t pre;
    qn_bc_prelude_decode(code.data(), &pre);
    EXPECT_EQ(pre.sig.n_state, 3u);
    EXPECT_EQ(pre.sig.n_pos_args, 1u);
    EXPECT_EQ(pre.sig.n_kwonly_args, 1u);
    // n_info counts the bytes from the name index to the end of the line table, here offsets 3 to
    // 7, so line_info_top is 3 + 5 = 8. With n_cell 0 the cell list is empty, and cells and
    // opcodes both point there.
    EXPECT_EQ(pre.n_info, 5u);
    EXPECT_EQ(pre.n_cell, 0u);
    EXPECT_EQ(pre.name_index, 128u);
    EXPECT_EQ(pre.arg_names, code.data() + 5);
    EXPECT_EQ(pre.line_info, code.data() + 7);
    EXPECT_EQ(pre.line_info_top, code.data() + 8);
    EXPECT_EQ(pre.cells, code.data() + 8);
    EXPECT_EQ(pre.opcodes, code.data() + 8);
}

// A short entry holds the byte count in bits 0 to 4 and the line count in bits 5 and 6. A long
// entry has bit 7 set, the byte count in bits 0 to 3, and the line count in bits 4 to 6 followed
// by the whole second byte: 0x93 0x2b gives 3 bytes and 0x100 + 0x2b = 299 lines.
TEST(BcLineTable, LookupWalksBothForms) {
    // Line 1 for 4 bytes; +2 lines; 10 bytes; +299 lines (form 2, 3 bytes); 31 bytes with no line.
    const Bytes table = {
        0x04,       // 4 bytes, 0 lines
        0x40,       // 0 bytes, 2 lines -> line 3 from offset 4
        0x0a,       // 10 bytes
        0x93, 0x2b, // 3 bytes, 299 lines (0x12b): line 302 from offset 17
        0x1f,       // 31 bytes
    };
    const uint8_t *top = table.data() + table.size();
    struct Case {
        size_t offset;
        size_t line;
    };
    const Case cases[] = {{0, 1}, {3, 1}, {4, 3}, {13, 3}, {14, 3}, {16, 3}, {17, 302}, {47, 302}, {48, 302}};
    for (const Case &c : cases) {
        EXPECT_EQ(qn_bc_get_source_line(table.data(), top, c.offset), c.line) << c.offset;
    }
}

} // namespace
