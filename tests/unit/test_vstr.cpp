// Growable byte buffers and the UTF-8 / ASCII character helpers.
#include <string>

#include "py/gc.h"
#include "py/objexcept.h"
#include "tests/unit/qn_test.h"

namespace {

// Uses buf and len instead of relying on a terminator, so a text that fills its buffer exactly can
// still be compared. The result is a copy and stays valid after vstr_clear.
std::string text_of(const vstr_t &vstr) {
    return std::string(vstr.buf, vstr.len);
}

const uint8_t *bytes(const char *s) {
    return (const uint8_t *)s;
}

class VstrTest : public QnTest {};

TEST_F(VstrTest, AddCharEncodesUtf8) {
    struct {
        uint32_t chr;
        const char *utf8;
    } cases[] = {
        {0x41, "A"},
        {0x7f, "\x7f"},
        {0x80, "\xc2\x80"},
        {0xe9, "\xc3\xa9"},
        {0x7ff, "\xdf\xbf"},
        {0x800, "\xe0\xa0\x80"},
        {0x20ac, "\xe2\x82\xac"},
        {0xffff, "\xef\xbf\xbf"},
        {0x10000, "\xf0\x90\x80\x80"},
        {0x10ffff, "\xf4\x8f\xbf\xbf"},
    };
    for (auto c : cases) {
        vstr_t vstr;
        // Asking for a single byte means the multi-byte characters must go through growth as well
        // as encoding.
        vstr_init(&vstr, 1);
        vstr_add_char(&vstr, c.chr);
        EXPECT_EQ(text_of(vstr), c.utf8) << std::hex << c.chr;
        // The decoder takes no length, so the terminator is added first to give it a byte that
        // ends the sequence.
        EXPECT_EQ(utf8_get_char(bytes(vstr_null_terminated_str(&vstr))), c.chr);
        vstr_clear(&vstr);
    }
}

TEST_F(VstrTest, GrowthRoundsTheNeededSizeDownToEightPlus24) {
    vstr_t vstr;
    vstr_init(&vstr, 0);
    EXPECT_EQ(vstr.alloc, 1u);
    vstr_add_strn(&vstr, "ab", 2);
    EXPECT_EQ(vstr.alloc, 24u); // (2 & ~7) + 24
    // 2 + 30 = 32 bytes no longer fit in 24, and 32 is already a multiple of 8, hence 56. The 30
    // new bytes count towards len but are never filled in here, so only the first two are compared
    // below.
    vstr_add_len(&vstr, 30);
    EXPECT_EQ(vstr.alloc, 56u); // (32 & ~7) + 24
    EXPECT_EQ(vstr.len, 32u);
    // vstr_extend adds exactly the requested amount, 56 + 4 = 60, without rounding. The pointer it
    // returns marks the old end of the allocation, offset 56, and not the end of the text, offset
    // 32.
    char *p = vstr_extend(&vstr, 4);
    EXPECT_EQ(vstr.alloc, 60u);
    EXPECT_EQ(p, vstr.buf + 56);
    EXPECT_EQ(text_of(vstr).substr(0, 2), "ab");
    vstr_clear(&vstr);
    EXPECT_EQ(vstr.buf, nullptr);
}

TEST_F(VstrTest, LongTextsGrowByHalfTheirSize) {
    vstr_t vstr;
    vstr_init(&vstr, 0);
    size_t n_grown = 0;
    size_t alloc = vstr.alloc;
    for (size_t i = 0; i < 100000; ++i) {
        vstr_add_byte(&vstr, (uint8_t)('a' + i % 26));
        if (vstr.alloc != alloc) {
            // Checked only when the allocation changes. Growing by a fixed 24 or so bytes would
            // pass for small buffers but need thousands of reallocations for this text.
            EXPECT_GE(vstr.alloc, alloc + alloc / 2) << i;
            alloc = vstr.alloc;
            ++n_grown;
        }
    }
    // From 24 bytes, steps of one half reach 100000 after about 21 growths, so 40 leaves some
    // slack.
    EXPECT_LT(n_grown, 40u);
    EXPECT_EQ(vstr.len, 100000u);
    EXPECT_EQ(vstr.buf[99999], (char)('a' + 99999 % 26));
    EXPECT_EQ(text_of(vstr).substr(0, 3), "abc");
    vstr_clear(&vstr);
}

TEST_F(VstrTest, LocalBufferHoldsShortTextsAndHandsLongOnesToTheHeap) {
    char local[8];
    vstr_t vstr;
    qn_print_t print;
    vstr_init_print_local(&vstr, sizeof(local), local, &print);
    // Eight bytes fill the local array completely; no room is kept back for a terminator.
    print.print_strn(print.data, "12345678", 8);
    EXPECT_EQ(vstr.buf, local);
    // The array lives on the stack, so the collector knows no block at this address and reports
    // size 0.
    EXPECT_EQ(gc_nbytes(vstr.buf), 0u);
    // The ninth byte forces the move: the first eight must be copied to a heap block and local_buf
    // dropped, or a later clear would treat the block as the caller's array.
    print.print_strn(print.data, "9", 1);
    EXPECT_NE(vstr.buf, local);
    EXPECT_FALSE(vstr.local_buf);
    EXPECT_GE(gc_nbytes(vstr.buf), 9u);
    EXPECT_EQ(text_of(vstr), "123456789");
    vstr_clear(&vstr);

    // Cleared while local: nothing to free.
    vstr_init_print_local(&vstr, sizeof(local), local, &print);
    print.print_strn(print.data, "ab", 2);
    // Two characters and the terminator need 3 of the 8 bytes, so terminating does not leave the
    // local array.
    EXPECT_STREQ(vstr_null_terminated_str(&vstr), "ab");
    EXPECT_EQ(vstr.buf, local);
    vstr_clear(&vstr);
    EXPECT_EQ(vstr.buf, nullptr);
}

TEST_F(VstrTest, InitLenReservesRoomForTheTerminator) {
    vstr_t vstr;
    vstr_init_len(&vstr, 5);
    EXPECT_EQ(vstr.len, 5u);
    EXPECT_EQ(vstr.alloc, 6u);
    // vstr_init_len sets len to 5 at once, but the caller has to supply the bytes.
    memcpy(vstr.buf, "hello", 5);
    EXPECT_STREQ(vstr_null_terminated_str(&vstr), "hello");
    EXPECT_EQ(vstr.alloc, 6u);
    vstr_clear(&vstr);

    qn_obj_t exc = qn_test_catch([] {
        vstr_t huge;
        // One more byte for the terminator would wrap SIZE_MAX round to 0, so this must raise and
        // not end up as a tiny allocation.
        vstr_init_len(&huge, SIZE_MAX);
    });
    // Stops the test if nothing was raised, since the type lookup below needs a real exception
    // object.
    ASSERT_NE(exc, QN_OBJ_NULL);
    EXPECT_EQ(qn_obj_get_type(exc), &qn_type_MemoryError);
}

TEST_F(VstrTest, FixedBufferFillsUpThenRaisesRuntimeError) {
    char buf[4];
    vstr_t vstr;
    vstr_init_fixed_buf(&vstr, sizeof(buf), buf);
    vstr_add_str(&vstr, "abc");
    EXPECT_EQ(vstr_null_terminated_str(&vstr), buf); // fits: no growth needed
    EXPECT_STREQ(buf, "abc");
    // Takes the byte that held the terminator. Now len equals the capacity of 4, and each call in
    // the loop below needs a fifth byte.
    vstr_add_byte(&vstr, 'd');
    EXPECT_EQ(text_of(vstr), "abcd");

    for (int which = 0; which < 3; ++which) {
        qn_obj_t exc = qn_test_catch([&] {
            if (which == 0) {
                vstr_add_byte(&vstr, 'e');
            } else if (which == 1) {
                vstr_null_terminated_str(&vstr);
            } else {
                vstr_extend(&vstr, 1);
            }
        });
        ASSERT_NE(exc, QN_OBJ_NULL) << which;
        EXPECT_EQ(qn_obj_get_type(exc), &qn_type_RuntimeError);
        EXPECT_EQ(qn_test_print(exc, PRINT_STR), ""); // no message
        // A failed call must leave text and buffer as they were; the next round depends on it,
        // because all three share one vstr.
        EXPECT_EQ(text_of(vstr), "abcd");
        EXPECT_EQ(vstr.buf, buf);
    }
    vstr_clear(&vstr); // does not free the caller's buffer
}

TEST_F(VstrTest, InsertClampsThePosition) {
    vstr_t vstr;
    vstr_init(&vstr, 4);
    vstr_add_str(&vstr, "ace");
    vstr_ins_byte(&vstr, 1, 'b');
    vstr_ins_byte(&vstr, 3, 'd');
    // Position 100 is past the 5 bytes of "abcde", so it is clamped to the end and the byte is
    // appended.
    vstr_ins_byte(&vstr, 100, 'f');
    EXPECT_EQ(text_of(vstr), "abcdef");
    // Characters arrive byte by byte, so a two-byte character is two insertions.
    vstr_ins_char(&vstr, 0, 0xa9);
    vstr_ins_char(&vstr, 0, 0xc3);
    vstr_ins_char(&vstr, 99, '!');
    // The literal is split because a hex escape takes every hex digit that follows, and "abcdef"
    // consists of nothing else.
    EXPECT_EQ(text_of(vstr), "\xc3\xa9" "abcdef!");
    vstr_clear(&vstr);
}

TEST_F(VstrTest, CuttingBytes) {
    struct {
        size_t pos;
        size_t n;
        const char *rest;
    } cut_out[] = {
        {0, 2, "cdef"},
        {2, 2, "abef"},
        {4, 2, "abcd"},
        {4, 100, "abcd"},
        {5, SIZE_MAX, "abcde"},
        {6, 1, "abcdef"},
        {100, 1, "abcdef"},
        {3, 0, "abcdef"},
    };
    // The row {5, SIZE_MAX} covers overflow: 5 + SIZE_MAX wraps to 4, so an end computed by plain
    // addition would look as if it lay before the start.
    for (auto c : cut_out) {
        vstr_t vstr;
        vstr_init(&vstr, 8);
        vstr_add_str(&vstr, "abcdef");
        vstr_cut_out_bytes(&vstr, c.pos, c.n);
        EXPECT_EQ(text_of(vstr), c.rest) << c.pos << "," << c.n;
        vstr_clear(&vstr);
    }

    vstr_t vstr;
    vstr_init(&vstr, 8);
    vstr_add_str(&vstr, "abcdef");
    vstr_cut_head_bytes(&vstr, 1);
    vstr_cut_tail_bytes(&vstr, 2);
    EXPECT_EQ(text_of(vstr), "bcd");
    // Cutting 10 bytes from the remaining 3 empties the text; len must not wrap below zero.
    vstr_cut_tail_bytes(&vstr, 10);
    EXPECT_EQ(vstr.len, 0u);
    vstr_clear(&vstr);
}

TEST_F(VstrTest, PrintSinkAndPrintfAppend) {
    vstr_t vstr;
    qn_print_t print;
    vstr_init_print(&vstr, 2, &print);
    qn_print_str(&print, "x=");
    // Appends to the same text as the print sink above, so "x=" stays in front of the formatted
    // part.
    vstr_printf(&vstr, "%d|%s", -12, "abc");
    EXPECT_EQ(text_of(vstr), "x=-12|abc");
    vstr_clear(&vstr);

    vstr_t *heap_vstr = vstr_new(0);
    vstr_add_str(heap_vstr, "heap");
    EXPECT_EQ(text_of(*heap_vstr), "heap");
    // The structure itself came from vstr_new, so it is released with vstr_free, where the stack
    // ones use vstr_clear.
    vstr_free(heap_vstr);
}

TEST(Utf8, CheckAcceptsOnlyCompleteSequences) {
    struct {
        const char *text;
        size_t len;
        bool valid;
    } cases[] = {
        {"", 0, true},
        {"plain ascii", 11, true},
        {"\xc3\xa9", 2, true},
        {"\xc3", 1, false},             // ends inside a sequence
        {"a\xe2\x82", 3, false},        // ends inside a sequence
        {"\xe2\x82\xac", 3, true},
        {"\xf0\x9f\x98\x80", 4, true},
        {"\x80", 1, false},             // continuation without a lead byte
        {"\xc3\xa9\xa9", 3, false},     // one continuation too many
        {"\xc3" "a", 2, false},         // lead byte followed by ASCII
        {"\xf8\x80\x80\x80\x80", 5, false}, // lead byte above 0xf7
        {"\xc0\x80", 2, true},          // overlong forms are not rejected
        {"\xed\xa0\x80", 3, true},      // nor surrogates
    };
    for (auto c : cases) {
        // The length is passed explicitly, so a sequence may be cut short without relying on the
        // literal's terminator.
        EXPECT_EQ(utf8_check(bytes(c.text), c.len), c.valid) << testing::PrintToString(std::string(c.text, c.len));
    }
}

TEST(Utf8, WalkingCharacters) {
    const uint8_t *s = bytes("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z");
    // 1 + 2 + 3 + 4 + 1 bytes for five characters.
    size_t len = 11;
    EXPECT_EQ(utf8_charlen(s, len), 5u);
    const uint8_t *p = s;
    const unichar expected[] = {'a', 0xe9, 0x20ac, 0x1f600, 'z'};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(utf8_ptr_to_index(s, p), i);
        EXPECT_EQ(utf8_get_char(p), expected[i]);
        p = utf8_next_char(p);
    }
    // After the last character the pointer rests on the terminator, one past the text, where the
    // index equals the character count.
    EXPECT_EQ(p, s + len);
    EXPECT_EQ(utf8_ptr_to_index(s, p), 5u);
}

TEST(Utf8, DecodingStopsAtAMissingContinuationByte) {
    // 0xe2 contributes its low four bits, 2, and 0x82 its low six, also 2, giving 0x82. The
    // literal's terminator is no continuation byte, so decoding ends there.
    EXPECT_EQ(utf8_get_char(bytes("\xe2\x82")), (0x2u << 6) | 0x2u); // only the bytes present
    EXPECT_EQ(utf8_get_char(bytes("\xc3" "A")), 0x3u);
}

TEST(Unichar, ClassesOfEveryAsciiCharacter) {
    // Runs on to 0xff so that the upper half is shown to belong to no class and to have no case
    // mapping.
    for (unichar c = 0; c < 0x100; ++c) {
        bool ascii = c < 128;
        bool upper = c >= 'A' && c <= 'Z';
        bool lower = c >= 'a' && c <= 'z';
        bool digit = c >= '0' && c <= '9';
        bool space = c == ' ' || (c >= 9 && c <= 13);
        EXPECT_EQ(unichar_isupper(c), upper) << c;
        EXPECT_EQ(unichar_islower(c), lower) << c;
        EXPECT_EQ(unichar_isalpha(c), upper || lower) << c;
        EXPECT_EQ(unichar_isdigit(c), digit) << c;
        EXPECT_EQ(unichar_isalnum(c), upper || lower || digit) << c;
        EXPECT_EQ(unichar_isspace(c), space) << c;
        // Tab to carriage return, 9 to 13, count as printable here as well as space.
        EXPECT_EQ(unichar_isprint(c), ascii && ((c >= 32 && c <= 126) || (c >= 9 && c <= 13))) << c;
        EXPECT_EQ(unichar_isident(c), upper || lower || digit || c == '_') << c;
        // Setting bit 0x20 folds upper case to lower: 'F' is 0x46 and becomes 0x66, 'f'.
        bool xdigit = digit || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
        EXPECT_EQ(unichar_isxdigit(c), xdigit) << c;
        EXPECT_EQ(unichar_toupper(c), lower ? c - 32 : c) << c;
        EXPECT_EQ(unichar_tolower(c), upper ? c + 32 : c) << c;
    }
    EXPECT_FALSE(unichar_isalpha(0xe9));
    EXPECT_EQ(unichar_toupper(0xe9), 0xe9u);
}

TEST(Unichar, HexDigitValues) {
    EXPECT_EQ(unichar_xdigit_value('0'), 0);
    EXPECT_EQ(unichar_xdigit_value('9'), 9);
    EXPECT_EQ(unichar_xdigit_value('a'), 10);
    EXPECT_EQ(unichar_xdigit_value('F'), 15);
    // -1 marks a character that is no hex digit, since 0 is a valid value.
    EXPECT_EQ(unichar_xdigit_value('g'), -1);
}

} // namespace
