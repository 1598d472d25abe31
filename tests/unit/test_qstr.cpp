// Interned strings: build-time pools, lookup, interning, pool growth and reset.
#include <cstdio>
#include <cstring>

#include "py/objexcept.h"
#include "py/qstr.h"
#include "tests/unit/qn_test.h"

namespace {

// Ids below this are pinned to fixed numbers, 216 ("__xor__") being the last. From 217 on, the
// tests expect build-time names in byte order.
constexpr size_t kFixedIds = 217;

// These figures cover run-time names only. The build-time pool adds nothing, so before the first
// new name is interned, names is 0.
struct PoolInfo {
    size_t pools, names, text_bytes, total_bytes;
};

PoolInfo pool_info() {
    PoolInfo info;
    qstr_pool_info(&info.pools, &info.names, &info.text_bytes, &info.total_bytes);
    return info;
}

// Expected size of a pool with room for alloc names: 24 + 6 * 20 = 144 bytes for the first pool,
// 264 for one of 40. The latter reappears in a MemoryError text below.
size_t pool_block_bytes(size_t alloc) { return 24 + 6 * alloc; }

// A distinct run-time name per index, not among the build-time names.
qstr intern_numbered(char (&buf)[32], int i) {
    // The text stays in buf after the return, and callers rely on that to measure it or look it up
    // again.
    int n = snprintf(buf, sizeof(buf), "qstr test name %d", i);
    return qstr_from_strn(buf, (size_t)n);
}

// Byte order of two texts: common part first, then the shorter one first.
int byte_order(const char *a, size_t a_len, const char *b, size_t b_len) {
    // memcmp compares unsigned bytes, so the order doesn't depend on whether char is signed. For
    // "ab" and "abc" it sees two equal bytes and leaves the decision to the lengths.
    int c = memcmp(a, b, a_len < b_len ? a_len : b_len);
    if (c != 0) {
        return c;
    }
    return a_len < b_len ? -1 : a_len > b_len ? 1 : 0;
}

// Tests that intern names expect the first new one to get id QN_QSTRnumber_of, so each must start
// without run-time names.
class QstrTest : public QnTest {};

TEST(QstrHash, MatchesTheReferenceValues) {
    static char xs[255];
    memset(xs, 'x', sizeof(xs));
    struct {
        const char *text;
        size_t len;
        size_t hash;
    } cases[] = {
        {"", 0, 5},
        {"a", 1, 196},
        {"__init__", 8, 95},
        {xs, 255, 221}, // 32-bit wrap-around
        {"hm", 2, 1},   // 0 mod 256 becomes 1
    };
    for (auto c : cases) {
        // A failure prints the length and not the text, because xs fills its array completely and
        // has no terminator. The hash, too, must rely on the length alone.
        EXPECT_EQ(qstr_compute_hash((const uint8_t *)c.text, c.len), c.hash) << c.len;
    }
}

TEST_F(QstrTest, FixedIdsHaveTheirTexts) {
    struct {
        qstr id;
        const char *text;
    } cases[] = {
        {1, ""},           {2, "__dir__"},   {3, "\n"},         {4, " "},
        {5, "*"},          {6, "/"},         {7, "<module>"},   {17, "__init__"},
        {115, "quillon"},  {161, "utf-8"},   {166, "<dictcomp>"}, {216, "__xor__"},
    };
    for (auto c : cases) {
        EXPECT_STREQ(qstr_str(c.id), c.text) << c.id;
        EXPECT_EQ(qstr_from_str(c.text), c.id) << c.text;
    }
    // Characters that can't appear in a C identifier are spelled out: the dash of "utf-8" becomes
    // _DASH_, the newline _NL_. The empty text leaves nothing after the prefix.
    EXPECT_EQ(QN_QSTR_, 1u);
    EXPECT_EQ(QN_QSTR__NL_, 3u);
    EXPECT_EQ(QN_QSTR__LT_module_GT_, 7u);
    EXPECT_EQ(QN_QSTR___init__, 17u);
    EXPECT_EQ(QN_QSTR_utf_DASH_8, 161u);
    EXPECT_EQ(QN_QSTR___xor__, 216u);
    EXPECT_EQ(qstr_hash(QN_QSTR_), 5u);
    // Both the null id and the empty text have length 0, so a length can't tell "not found" from
    // "".
    EXPECT_EQ(qstr_len(QN_QSTRnull), 0u);
    EXPECT_EQ(pool_info().names, 0u) << "build-time names took heap entries";
}

TEST_F(QstrTest, EveryBuildTimeNameIsFoundWithItsEntry) {
    // Without names past the fixed range, the order check in the loop would never run and the test
    // would prove nothing about sorting.
    ASSERT_GT((size_t)QN_QSTRnumber_of, kFixedIds);
    for (qstr q = 1; q < QN_QSTRnumber_of; ++q) {
        size_t len;
        const char *text = (const char *)qstr_data(q, &len);
        ASSERT_EQ(len, qstr_len(q));
        ASSERT_EQ(strlen(text), len) << q;
        ASSERT_EQ(qstr_hash(q), qstr_compute_hash((const uint8_t *)text, len)) << text;
        // Finding the same id again also rules out duplicates: of two equal texts, a lookup could
        // return just one id.
        ASSERT_EQ(qstr_find_strn(text, len), q) << text;
        // The first pair compared is 217 and 218. Id 217 is left out because its predecessor, 216,
        // belongs to the fixed range, which isn't sorted.
        if (q > kFixedIds) {
            size_t prev_len;
            const char *prev = (const char *)qstr_data(q - 1, &prev_len);
            ASSERT_LT(byte_order(prev, prev_len, text, len), 0) << prev << " / " << text;
        }
    }
}

TEST_F(QstrTest, PrefixesAndExtensionsOfSortedNamesAreNotConfused) {
    qstr unknown_prefix_of = QN_QSTRnull;
    size_t unknown_prefix_len = 0;
    for (qstr q = kFixedIds; q < QN_QSTRnumber_of; ++q) {
        size_t len;
        const char *text = (const char *)qstr_data(q, &len);
        // Each proper prefix must be either unknown or a name of exactly k bytes. A search that
        // compared only the first k bytes would return the longer name here.
        for (size_t k = 1; k < len; ++k) {
            qstr found = qstr_find_strn(text, k);
            if (found == QN_QSTRnull) {
                if (unknown_prefix_of == QN_QSTRnull) {
                    unknown_prefix_of = q;
                    unknown_prefix_len = k;
                }
            } else {
                ASSERT_EQ(qstr_len(found), k) << text;
                ASSERT_EQ(memcmp(qstr_str(found), text, k), 0) << text;
            }
        }
        // Names have at most 255 bytes, so one more byte fits. No terminator is added, as the
        // lookup gets the length.
        char longer[260];
        memcpy(longer, text, len);
        longer[len] = '~';
        qstr found = qstr_find_strn(longer, len + 1);
        ASSERT_TRUE(found == QN_QSTRnull || qstr_len(found) == len + 1) << text;
    }
    ASSERT_NE(unknown_prefix_of, QN_QSTRnull);

    const char *full = qstr_str(unknown_prefix_of);
    // The prefix is interned from inside a longer text, with no zero byte after it. It must get a
    // new id, and the full name must keep its old one.
    qstr prefix = qstr_from_strn(full, unknown_prefix_len);
    EXPECT_EQ(prefix, (qstr)QN_QSTRnumber_of);
    EXPECT_EQ(qstr_len(prefix), unknown_prefix_len);
    EXPECT_EQ(qstr_find_strn(full, unknown_prefix_len), prefix);
    EXPECT_EQ(qstr_from_str(full), unknown_prefix_of);
}

TEST_F(QstrTest, EmptyTextNeedsNoHeap) {
    // With the heap locked an allocation can't succeed, so both calls must be answered by the
    // build-time entry.
    gc_lock();
    EXPECT_EQ(qstr_from_strn("", 0), (qstr)QN_QSTR_);
    EXPECT_EQ(qstr_find_strn("", 0), (qstr)QN_QSTR_);
    gc_unlock();
    EXPECT_EQ(pool_info().names, 0u);
}

TEST_F(QstrTest, LengthLimitIs255Bytes) {
    char text[257];
    memset(text, 'n', sizeof(text) - 1);
    text[256] = '\0';

    qstr q = qstr_from_strn(text, 255);
    EXPECT_EQ(qstr_len(q), 255u);
    EXPECT_EQ(strlen(qstr_str(q)), 255u);
    EXPECT_EQ(memcmp(qstr_str(q), text, 255), 0);
    EXPECT_EQ(qstr_from_strn(text, 255), q);

    // Figures taken before the refused name show that the failure leaves neither an entry nor text
    // bytes behind.
    PoolInfo before = pool_info();
    qn_obj_t exc = qn_test_catch([&] { qstr_from_strn(text, 256); });
    ASSERT_NE(exc, QN_OBJ_NULL);
    EXPECT_TRUE(qn_obj_exception_match(exc, &qn_type_RuntimeError));
    EXPECT_EQ(qn_test_exception_text(exc), "RuntimeError: name too long");
    // Interning 256 bytes raises, but looking them up just reports an unknown name.
    EXPECT_EQ(qstr_find_strn(text, 256), (qstr)QN_QSTRnull);
    PoolInfo after = pool_info();
    EXPECT_EQ(after.names, before.names);
    EXPECT_EQ(after.text_bytes, before.text_bytes);
}

TEST_F(QstrTest, TextWithZeroHashIsStoredWithOne) {
    qstr q = qstr_from_str("hm");
    EXPECT_EQ(qstr_hash(q), 1u);
    // The lookup has to turn hash 0 into 1 just as interning does, or it would compare 0 with the
    // stored 1 and miss the name.
    EXPECT_EQ(qstr_find_strn("hm", 2), q);
}

TEST_F(QstrTest, EmbeddedZeroBytesAreText) {
    // The first two texts differ only after the zero byte. Code that stopped there would treat all
    // three as "ab".
    qstr a = qstr_from_strn("ab\0c", 4);
    qstr b = qstr_from_strn("ab\0d", 4);
    qstr c = qstr_from_strn("ab", 2);
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(qstr_len(a), 4u);
    EXPECT_EQ(qstr_find_strn("ab\0c", 4), a);
    EXPECT_EQ(qstr_find_strn("ab\0d", 4), b);
}

TEST_F(QstrTest, PoolsGrowByDoublingWithConsecutiveIds) {
    char buf[32];
    size_t text_bytes = 0;
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(intern_numbered(buf, i), (qstr)QN_QSTRnumber_of + i);
        // The extra byte is the terminator. Ten names of 16 characters and ten of 17 give 170 +
        // 180 = 350 bytes.
        text_bytes += strlen(buf) + 1;
    }
    PoolInfo one = pool_info();
    EXPECT_EQ(one.pools, 1u);
    EXPECT_EQ(one.names, 20u);
    EXPECT_EQ(one.text_bytes, text_bytes);
    // Here 144 + 350 = 494. Unused room in a text chunk isn't counted.
    EXPECT_EQ(one.total_bytes, pool_block_bytes(20) + text_bytes);

    // The first pool is full, so this name opens a second one of 40 entries while its id continues
    // from the first.
    ASSERT_EQ(intern_numbered(buf, 20), (qstr)QN_QSTRnumber_of + 20);
    text_bytes += strlen(buf) + 1;
    PoolInfo two = pool_info();
    EXPECT_EQ(two.pools, 2u);
    EXPECT_EQ(two.names, 21u);
    EXPECT_EQ(two.total_bytes, pool_block_bytes(20) + pool_block_bytes(40) + text_bytes);

    // Name 20 is interned again on purpose and must keep its id. Names up to 59 fill the second
    // pool, and 60 opens the third.
    for (int i = 20; i < 61; ++i) {
        ASSERT_EQ(intern_numbered(buf, i), (qstr)QN_QSTRnumber_of + i);
    }
    EXPECT_EQ(pool_info().pools, 3u); // 20 + 40 entries, then 80
    for (int i = 0; i < 61; ++i) {
        int n = snprintf(buf, sizeof(buf), "qstr test name %d", i);
        ASSERT_EQ(qstr_find_strn(buf, (size_t)n), (qstr)QN_QSTRnumber_of + i);
        ASSERT_STREQ(qstr_str(QN_QSTRnumber_of + i), buf);
    }
}

TEST_F(QstrTest, NamesSurviveCollectionsAndReuseOfFreedMemory) {
    // Lengths below, near and above the chunk size.
    const size_t lengths[] = {3, 60, 127, 128, 200, 255, 1, 90, 40, 250};
    char texts[QN_ARRAY_SIZE(lengths)][256];
    qstr ids[QN_ARRAY_SIZE(lengths)];
    for (size_t round = 0; round < 3; ++round) {
        for (size_t i = 0; i < QN_ARRAY_SIZE(lengths); ++i) {
            // k runs from 0 to 29 over the three rounds and is written into each text as digits,
            // so that no text repeats an earlier one.
            size_t k = round * QN_ARRAY_SIZE(lengths) + i;
            char *t = texts[i];
            for (size_t j = 0; j < lengths[i]; ++j) {
                t[j] = (char)('A' + (j + k) % 26);
            }
            t[0] = (char)('0' + k % 10);
            // A one-byte text keeps only the tens digit. It occurs at k = 6, 16 and 26, where the
            // units digit would give "6" each time and no new name.
            t[lengths[i] > 1 ? 1 : 0] = (char)('0' + k / 10);
            ids[i] = qstr_from_strn(t, lengths[i]);
        }
        gc_collect();
        for (int i = 0; i < 64; ++i) {
            void *junk = m_malloc_maybe(48);
            if (junk != nullptr) {
                // Overwriting newly allocated blocks exposes name text that the collection freed
                // by mistake: it would no longer match the copy in texts.
                memset(junk, 0x55, 48);
            }
        }
        for (size_t i = 0; i < QN_ARRAY_SIZE(lengths); ++i) {
            ASSERT_EQ(qstr_len(ids[i]), lengths[i]);
            ASSERT_EQ(memcmp(qstr_str(ids[i]), texts[i], lengths[i]), 0) << round << "/" << i;
            ASSERT_EQ(qstr_str(ids[i])[lengths[i]], '\0');
            ASSERT_EQ(qstr_find_strn(texts[i], lengths[i]), ids[i]);
        }
    }
}

// Takes every free byte of the heap except one hole of `hole` bytes, where the exception is
// built; automatic collection stays off so that nothing is given back.
void exhaust_heap(size_t hole) {
    // The hole is claimed first, while there is room for it in one piece, and freed last, after
    // everything around it is taken.
    void *reserve = m_malloc(hole);
    QN_STATE_MEM(gc_auto_collect_enabled) = 0;
    // Going from large to small sizes fills the gaps the larger requests leave. The pointers are
    // dropped, so the memory comes back only through release_heap.
    for (size_t size = 1 << 20; size >= 16; size /= 2) {
        while (m_malloc_maybe(size) != nullptr) {
        }
    }
    m_free(reserve);
}

// Gives the heap back; printing an exception needs memory.
void release_heap() {
    QN_STATE_MEM(gc_auto_collect_enabled) = 1;
    gc_collect();
}

TEST_F(QstrTest, NoMemoryForAChunkRaisesWithTheTextSize) {
    char text[200];
    memset(text, '~', sizeof(text));
    // The text needs 201 bytes with its terminator, more than this hole offers.
    exhaust_heap(192);
    qn_obj_t exc = qn_test_catch([&] { qstr_from_strn(text, sizeof(text)); });
    release_heap();
    ASSERT_NE(exc, QN_OBJ_NULL);
    EXPECT_EQ(qn_test_exception_text(exc), "MemoryError: memory allocation failed, allocating 201 bytes");
    EXPECT_EQ(pool_info().names, 0u);
    // The same text now gets the first run-time id, so the failed attempt used none up.
    EXPECT_EQ(qstr_from_strn(text, sizeof(text)), (qstr)QN_QSTRnumber_of);
}

TEST_F(QstrTest, NoMemoryForAPoolDropsTheChunkAndKeepsEarlierNames) {
    char buf[32];
    for (int i = 0; i < 20; ++i) {
        intern_numbered(buf, i);
    }
    // A name that fits the chunk, so that only the second pool is missing.
    size_t room = QN_STATE_VM(qstr_last_alloc) - QN_STATE_VM(qstr_last_used);
    ASSERT_GE(room, 2u) << "the 20 names filled the chunk: choose other lengths";
    char fits[256];
    memset(fits, '~', room - 1);
    ASSERT_EQ(qstr_find_strn(fits, room - 1), (qstr)QN_QSTRnull);

    exhaust_heap(256); // one block short of the 40-entry pool
    qn_obj_t exc = qn_test_catch([&] { qstr_from_strn(fits, room - 1); });
    release_heap();
    ASSERT_NE(exc, QN_OBJ_NULL);
    EXPECT_EQ(qn_test_exception_text(exc), "MemoryError: memory allocation failed, allocating 264 bytes");
    // The chunk is no longer used for new names, but names already stored in it must stay
    // readable, as the last loop checks.
    EXPECT_EQ(QN_STATE_VM(qstr_last_chunk), nullptr);
    EXPECT_EQ(qstr_find_strn(fits, room - 1), (qstr)QN_QSTRnull);
    EXPECT_EQ(qstr_from_strn(fits, room - 1), (qstr)QN_QSTRnumber_of + 20);
    for (int i = 0; i < 20; ++i) {
        int n = snprintf(buf, sizeof(buf), "qstr test name %d", i);
        ASSERT_EQ(qstr_find_strn(buf, (size_t)n), (qstr)QN_QSTRnumber_of + i);
        ASSERT_STREQ(qstr_str(QN_QSTRnumber_of + i), buf);
    }
}

TEST_F(QstrTest, InitForgetsRunTimeNames) {
    char buf[32];
    // 25 names spread over two pools, so the reset must drop more than the newest one. buf still
    // holds name 24 afterwards.
    for (int i = 0; i < 25; ++i) {
        intern_numbered(buf, i);
    }
    qstr_init();
    EXPECT_EQ(qstr_find_strn(buf, strlen(buf)), (qstr)QN_QSTRnull);
    PoolInfo info = pool_info();
    EXPECT_EQ(info.pools, 0u);
    EXPECT_EQ(info.total_bytes, 0u);
    EXPECT_EQ(QN_STATE_VM(last_pool), &qn_qstr_const_pool);
    EXPECT_EQ(qstr_from_str("__init__"), (qstr)QN_QSTR___init__);
    EXPECT_EQ(intern_numbered(buf, 99), (qstr)QN_QSTRnumber_of);
}

TEST_F(QstrTest, OneCharacterAsciiTextsAreRememberedUntilInit) {
    qstr ids[128];
    for (int c = 0; c < 128; ++c) {
        char text = (char)c;
        ids[c] = qstr_from_strn(&text, 1);
        ASSERT_EQ(qstr_of_ascii_char((uint8_t)c), ids[c]) << c;
        ASSERT_EQ(qstr_find_strn(&text, 1), ids[c]) << c;
        size_t len;
        const uint8_t *data = qstr_data(ids[c], &len);
        ASSERT_EQ(len, 1u);
        ASSERT_EQ(data[0], c);
    }
    EXPECT_EQ(ids['x'], (qstr)QN_QSTR_x);
    // Known now, so found without the heap.
    gc_lock();
    for (int c = 0; c < 128; ++c) {
        char text = (char)c;
        // EXPECT is needed here: a failed ASSERT would return from the test with the heap still
        // locked.
        EXPECT_EQ(qstr_from_strn(&text, 1), ids[c]) << c;
    }
    gc_unlock();

    qstr_init();
    char nul = 0;
    // This must come before the zero byte is interned again. Its new id equals its old one, since
    // it was also the first name added above, so only this lookup shows that it was forgotten.
    EXPECT_EQ(qstr_find_strn(&nul, 1), (qstr)QN_QSTRnull);
    EXPECT_EQ(qstr_of_ascii_char('x'), (qstr)QN_QSTR_x);
    EXPECT_EQ(qstr_of_ascii_char(0), (qstr)QN_QSTRnumber_of);
    EXPECT_EQ(qstr_find_strn(&nul, 1), (qstr)QN_QSTRnumber_of);
}

TEST_F(QstrTest, LongTextsAreFoundOnceANameThatLongIsInterned) {
    char text[201];
    memset(text, 'n', sizeof(text));
    // Lengths rise, so each text is longer than those interned before it. A length limit on
    // lookups must grow with every new name and fall back on qstr_init.
    for (size_t len : {30, 120, 200}) {
        EXPECT_EQ(qstr_find_strn(text, len), (qstr)QN_QSTRnull) << len;
        qstr q = qstr_from_strn(text, len);
        EXPECT_EQ(qstr_find_strn(text, len), q) << len;
        EXPECT_EQ(qstr_from_strn(text, len), q) << len;
        EXPECT_EQ(qstr_find_strn(text, len + 1), (qstr)QN_QSTRnull) << len;
    }
    EXPECT_NE(qstr_find_strn(text, 30), (qstr)QN_QSTRnull);
    qstr_init();
    EXPECT_EQ(qstr_find_strn(text, 200), (qstr)QN_QSTRnull);
    EXPECT_EQ(qstr_find_strn(text, 30), (qstr)QN_QSTRnull);
}

TEST_F(QstrTest, IdNeverHandedOutFailsAnAssertion) {
    // EXPECT_DEATH runs the call in a child process and matches the text against its error output.
    // Nothing is interned yet, so this id is the first unused one.
    EXPECT_DEATH(qstr_str(QN_QSTRnumber_of), "safe mode");
}

} // namespace
