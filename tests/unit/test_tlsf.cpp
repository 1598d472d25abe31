/*
 * Exercises a heap allocator that manages a caller-supplied buffer, covering creation, allocation,
 * alignment, resizing, freeing and self-checking. Each test places a heap in a Region, whose
 * vector owns the memory, so the Region must outlive the heap handle and the pointers taken from
 * it. Blocks are filled from a seed and compared later, which exposes overlaps and lost contents,
 * while tlsf_check examines the heap's own bookkeeping. Comparing the largest free size with its
 * value on the fresh heap shows whether freed memory merged back into one block. The last test
 * combines these checks in long pseudo-random runs against a list of live blocks.
 */
#include <gtest/gtest.h>

#include "lib/tlsf/tlsf.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

namespace {

// A region standing in for SRAM, surrounded by guard bytes. `skew` shifts the
// region start off any natural alignment.
class Region {
public:
    // Guard length on either side of the heap. Writes that land further out than this are not seen
    // by guards_intact().
    static constexpr size_t kGuard = 64;

    // The whole buffer, heap area included, starts as 0xA5. Region(16384, 3) allocates 64 + 3 +
    // 16384 + 64 = 16515 bytes, and the heap starts at offset 67.
    explicit Region(size_t bytes, size_t skew = 0)
        : storage_(kGuard + skew + bytes + kGuard, 0xA5), skew_(skew), bytes_(bytes) {}

    // Points into storage_, which is not resized after construction, so heap pointers stay valid
    // as long as the Region does.
    uint8_t *begin() { return storage_.data() + kGuard + skew_; }
    uint8_t *end() { return begin() + bytes_; }
    size_t bytes() const { return bytes_; }

    tlsf_t create() { return tlsf_create_with_pool(begin(), bytes_); }

    // The skew bytes count as part of the front guard, so a heap that rounds its start down
    // instead of up is caught as well.
    bool guards_intact() const {
        const uint8_t *lo = storage_.data();
        const uint8_t *hi = storage_.data() + kGuard + skew_ + bytes_;
        for (size_t i = 0; i < kGuard + skew_; ++i) {
            if (lo[i] != 0xA5) {
                return false;
            }
        }
        for (size_t i = 0; i < kGuard; ++i) {
            if (hi[i] != 0xA5) {
                return false;
            }
        }
        return true;
    }

    // The range check on b comes first because end() - b would be negative for a pointer past the
    // end and turn into a huge size_t. Comparing n with the remaining space also avoids computing
    // b + n, which could overflow.
    bool contains(const void *p, size_t n) {
        const uint8_t *b = static_cast<const uint8_t *>(p);
        return b >= begin() && b <= end() && n <= size_t(end() - b);
    }

private:
    std::vector<uint8_t> storage_;
    size_t skew_;
    size_t bytes_;
};

// Takes the top byte of a sum that wraps modulo 2^32. One step of i adds 0x85 or 0x86 to that
// byte, so neighbouring bytes differ: seed 0 gives 0x00, 0x85, 0x0B. One step of the seed adds
// 0x9E or 0x9F, so contents shifted by a byte or taken from the next block don't match.
uint8_t pattern(uint32_t seed, size_t i) {
    return uint8_t((seed * 0x9E3779B1u + uint32_t(i) * 0x85EBCA6Bu) >> 24);
}

void fill(void *p, size_t n, uint32_t seed) {
    uint8_t *b = static_cast<uint8_t *>(p);
    for (size_t i = 0; i < n; ++i) {
        b[i] = pattern(seed, i);
    }
}

// The pattern depends on the offset in the block and not on its address, so contents can still be
// verified after a realloc has moved them.
bool holds(const void *p, size_t n, uint32_t seed) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; ++i) {
        if (b[i] != pattern(seed, i)) {
            return false;
        }
    }
    return true;
}

bool aligned(const void *p, size_t align) {
    return reinterpret_cast<uintptr_t>(p) % align == 0;
}

// Allocates the largest free block until nothing is left.
std::vector<void *> drain(tlsf_t t) {
    std::vector<void *> taken;
    // Ends when the heap reports a largest size of 0. The blocks remain allocated, so a caller
    // that ignores the result still gets a full heap.
    while (size_t n = tlsf_largest_free_size(t)) {
        void *p = tlsf_malloc(t, n);
        if (!p) {
            // ADD_FAILURE is used because the ASSERT macros need a void function. Without the
            // break the same size would be reported again and the loop would not end.
            ADD_FAILURE() << "largest free size " << n << " not allocatable";
            break;
        }
        taken.push_back(p);
    }
    return taken;
}

// Xorshift generator, giving the same sequence for the same seed on each run. The state must not
// start at 0, since shifts and XORs of 0 stay 0; the seeds used below are nonzero.
struct Rng {
    uint32_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    // n must not be 0, as it is the divisor. The result lies in 0 to n - 1.
    size_t below(size_t n) { return next() % n; }
};

constexpr size_t kHeap = 64 * 1024;

// Searches upward for the smallest size that can hold a heap, then tries 256 consecutive sizes
// from there, so the different remainders against the alignment are covered for each skew.
TEST(Tlsf, CreateNeedsRoomForControlAndOneBlock) {
    EXPECT_EQ(tlsf_create_with_pool(nullptr, kHeap), nullptr);
    for (size_t skew : {0, 1, 2, 3, 4, 5, 7, 12}) {
        SCOPED_TRACE(skew);
        Region r(16 * 1024, skew);
        size_t threshold = 0;
        // The bound on threshold stops the search at the real size of the region; the ASSERT_LT
        // below then reports that no size worked.
        while (threshold < r.bytes() && !tlsf_create_with_pool(r.begin(), threshold)) {
            ++threshold;
        }
        ASSERT_LT(threshold, r.bytes());
        size_t prev_largest = 0;
        for (size_t n = threshold; n < threshold + 256; ++n) {
            // Builds a new heap over the previous one. No teardown is needed, because the old
            // handle is not used again.
            tlsf_t t = tlsf_create_with_pool(r.begin(), n);
            ASSERT_NE(t, nullptr) << n;
            ASSERT_TRUE(tlsf_check(t));
            size_t largest = tlsf_largest_free_size(t);
            // A bigger pool must not offer a smaller block. Equal is fine, since a few extra bytes
            // can be lost to rounding.
            ASSERT_GE(largest, prev_largest);
            prev_largest = largest;
            void *p = tlsf_malloc(t, largest);
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(r.contains(p, tlsf_block_size(p)));
            // Fills the block to its reported size with a value unlike the guard's 0xA5, so a size
            // that reaches into the bookkeeping or past the region shows up in the checks that
            // follow.
            memset(p, 0x5A, tlsf_block_size(p));
            // After the largest block is taken even one byte must fail, which shows that a fresh
            // heap is a single free block.
            EXPECT_EQ(tlsf_malloc(t, 1), nullptr);
            EXPECT_TRUE(tlsf_check(t));
        }
        EXPECT_TRUE(r.guards_intact());
    }
}

TEST(Tlsf, UnservableRequestsFailWithoutSideEffects) {
    Region r(kHeap);
    tlsf_t t = r.create();
    ASSERT_NE(t, nullptr);
    void *keep = tlsf_malloc(t, 100);
    fill(keep, 100, 1);
    const size_t largest = tlsf_largest_free_size(t);
    // The last two sizes would wrap around to small numbers if they were rounded up to the
    // alignment without a check, and the request would then wrongly succeed.
    const size_t huge[] = {0, largest + 1, kHeap, SIZE_MAX / 2, SIZE_MAX - TLSF_ALIGN, SIZE_MAX};
    for (size_t n : huge) {
        SCOPED_TRACE(n);
        EXPECT_EQ(tlsf_malloc(t, n), nullptr);
        EXPECT_EQ(tlsf_memalign(t, 64, n), nullptr);
        // The alignment is the highest power of two a size_t can hold. n | 1 turns the size 0 into
        // 1, so the refusal must come from the alignment and not from an empty request.
        EXPECT_EQ(tlsf_memalign(t, size_t(1) << (sizeof(size_t) * 8 - 1), n | 1), nullptr);
        // Size 0 is left out too: a realloc to zero frees the block, and keep has to survive the
        // loop.
        if (n >= kHeap) {  // keep borders the free block, so smaller ones may grow in place
            EXPECT_EQ(tlsf_realloc(t, keep, n), nullptr);
        }
        EXPECT_TRUE(tlsf_check(t));
        EXPECT_EQ(tlsf_largest_free_size(t), largest);
        // A failed realloc must leave the old block allocated and unchanged.
        EXPECT_TRUE(holds(keep, 100, 1));
    }
    tlsf_free(t, nullptr);
    EXPECT_TRUE(tlsf_check(t));
    EXPECT_EQ(tlsf_block_size(nullptr), 0u);
    EXPECT_TRUE(r.guards_intact());
}

// Fills part of a heap with blocks of mixed sizes and frees them in six different orders. Whatever
// the order, the neighbours have to merge until the original single block is back.
TEST(Tlsf, FreeInAnyOrderRestoresTheWholePool) {
    enum Order { kForward, kReverse, kEvensFirst, kOddsFirst, kOutsideIn, kShuffled };
    for (Order order : {kForward, kReverse, kEvensFirst, kOddsFirst, kOutsideIn, kShuffled}) {
        SCOPED_TRACE(order);
        Region r(kHeap, 3);
        tlsf_t t = r.create();
        ASSERT_NE(t, nullptr);
        const size_t initial = tlsf_largest_free_size(t);

        std::vector<void *> blocks;
        for (size_t n = 1; n <= 300; n += 7) {
            // The factor 1 to 3 keeps the sizes from simply rising: n = 1, 8, 15, 22 requests 2,
            // 24, 15 and 44 bytes.
            void *p = tlsf_malloc(t, n * (n % 3 + 1));
            ASSERT_NE(p, nullptr);
            ASSERT_TRUE(aligned(p, TLSF_ALIGN));
            ASSERT_GE(tlsf_block_size(p), n * (n % 3 + 1));
            ASSERT_TRUE(r.contains(p, tlsf_block_size(p)));
            fill(p, tlsf_block_size(p), uint32_t(blocks.size()));
            blocks.push_back(p);
        }
        ASSERT_TRUE(tlsf_check(t));
        // Runs only after the last block has been filled, so a later block that overlaps an
        // earlier one shows up as a broken pattern.
        for (size_t i = 0; i < blocks.size(); ++i) {
            ASSERT_TRUE(holds(blocks[i], tlsf_block_size(blocks[i]), uint32_t(i))) << i;
        }

        std::vector<size_t> idx;
        const size_t n = blocks.size();
        switch (order) {
        case kForward:
        case kShuffled:
            for (size_t i = 0; i < n; ++i) idx.push_back(i);
            break;
        case kReverse:
            // The test comes before the decrement, so the unsigned index runs from n - 1 down to 0
            // without wrapping.
            for (size_t i = n; i-- > 0;) idx.push_back(i);
            break;
        case kEvensFirst:
        case kOddsFirst:
            // With kEvensFirst the passes start at 0 and then 1; with kOddsFirst the comparison
            // adds 1 and they start at 1 and then 0.
            for (size_t pass = 0; pass < 2; ++pass)
                for (size_t i = (pass + (order == kOddsFirst)) % 2; i < n; i += 2) idx.push_back(i);
            break;
        case kOutsideIn:
            // Five blocks give the order 0, 4, 1, 3, 2. The second lo < hi test keeps the middle
            // index from being pushed twice when n is odd.
            for (size_t lo = 0, hi = n; lo < hi;) {
                idx.push_back(lo++);
                if (lo < hi) idx.push_back(--hi);
            }
            break;
        }
        if (order == kShuffled) {
            Rng rng{12345};
            // Fisher-Yates shuffle of the ascending list built above, so idx stays a permutation
            // and no block is freed twice.
            for (size_t i = n; i > 1; --i) std::swap(idx[i - 1], idx[rng.below(i)]);
        }
        for (size_t i : idx) {
            tlsf_free(t, blocks[i]);
            ASSERT_TRUE(tlsf_check(t));
        }
        // Equality needs complete merging; one leftover split would make the largest block smaller
        // than at the start.
        EXPECT_EQ(tlsf_largest_free_size(t), initial);
        EXPECT_TRUE(r.guards_intact());
    }
}

// Frees three adjacent blocks in each of the six possible orders, so that merging with the
// previous block, the next one and both at once occurs.
TEST(Tlsf, FreedNeighboursCoalesceIntoOneBlock) {
    const size_t sizes[][3] = {{1, 1, 1}, {24, 100, 40}, {500, 1000, 3000}, {4000, 8, 129}};
    const int orders[][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const auto &sz : sizes) {
        for (const auto &order : orders) {
            SCOPED_TRACE(testing::Message() << sz[0] << "," << sz[1] << "," << sz[2] << " order "
                                            << order[0] << order[1] << order[2]);
            Region r(kHeap);
            tlsf_t t = r.create();
            ASSERT_NE(t, nullptr);
            uint8_t *blk[3];
            for (int i = 0; i < 3; ++i) {
                blk[i] = static_cast<uint8_t *>(tlsf_malloc(t, sz[i]));
                ASSERT_NE(blk[i], nullptr);
            }
            // The span computed below is only meaningful if the three blocks lie in ascending
            // address order.
            ASSERT_LT(blk[0], blk[1]);
            ASSERT_LT(blk[1], blk[2]);
            // Uses up the remaining memory, so the three blocks are the only free space later and
            // cannot merge with anything beyond them.
            std::vector<void *> rest = drain(t);
            ASSERT_EQ(tlsf_largest_free_size(t), 0u);

            // Measured from the first payload to the end of the third, so whatever lies between
            // the payloads is included. Merging must turn that space into usable memory too.
            size_t combined = size_t(blk[2] + tlsf_block_size(blk[2]) - blk[0]);
            for (int i : order) {
                tlsf_free(t, blk[i]);
                ASSERT_TRUE(tlsf_check(t));
            }
            EXPECT_EQ(tlsf_largest_free_size(t), combined);
            void *p = tlsf_malloc(t, combined);
            EXPECT_EQ(p, blk[0]);
            memset(p, 0, combined);
            EXPECT_TRUE(tlsf_check(t));
            EXPECT_TRUE(r.guards_intact());
        }
    }
}

TEST(Tlsf, ReallocGrowsIntoFreeSuccessorInPlace) {
    // Targets relative to the span from a's payload to the end of its freed neighbour.
    const double fractions[] = {0.0, 0.25, 0.5, 0.9, 1.0};
    for (double f : fractions) {
        SCOPED_TRACE(f);
        Region r(kHeap);
        tlsf_t t = r.create();
        uint8_t *a = static_cast<uint8_t *>(tlsf_malloc(t, 100));
        uint8_t *b = static_cast<uint8_t *>(tlsf_malloc(t, 700));
        // Separates b from the rest of the pool. Without it the freed b would merge with the large
        // free block behind it and reach would not be the limit of growth.
        void *guard = tlsf_malloc(t, 16);
        ASSERT_TRUE(a && b && guard);
        fill(guard, tlsf_block_size(guard), 7);
        const size_t a_size = tlsf_block_size(a);
        const size_t reach = size_t(b + tlsf_block_size(b) - a);
        fill(a, a_size, 3);
        tlsf_free(t, b);

        // Fraction 0.0 asks for one byte more than a already has, 1.0 for the full reach. With an
        // a_size of 100 and a reach of 900, 0.5 gives 101 + 399 = 500.
        size_t target = a_size + 1 + size_t(f * double(reach - a_size - 1));
        void *g = tlsf_realloc(t, a, target);
        EXPECT_EQ(g, a);
        EXPECT_GE(tlsf_block_size(a), target);
        EXPECT_TRUE(holds(a, a_size, 3));
        EXPECT_TRUE(holds(guard, tlsf_block_size(guard), 7));
        // Overwrites the grown block to its reported size; the guard's pattern is then compared
        // again to prove that this size doesn't run into the next block.
        memset(a, 0xEE, tlsf_block_size(a));
        EXPECT_TRUE(tlsf_check(t));
        EXPECT_TRUE(holds(guard, tlsf_block_size(guard), 7));
    }
}

TEST(Tlsf, ReallocMovesWhenSuccessorIsBusy) {
    Region r(kHeap);
    tlsf_t t = r.create();
    void *a = tlsf_malloc(t, 100);
    // Sits between a and the free memory, so growing a in place is impossible and its contents
    // have to be copied.
    void *b = tlsf_malloc(t, 100);
    ASSERT_TRUE(a && b);
    fill(a, 100, 1);
    fill(b, 100, 2);
    void *moved = tlsf_realloc(t, a, 1000);
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, a);
    EXPECT_TRUE(holds(moved, 100, 1));
    EXPECT_TRUE(holds(b, 100, 2));
    EXPECT_TRUE(tlsf_check(t));
    // The old place is free again.
    EXPECT_EQ(tlsf_malloc(t, 100), a);
    EXPECT_TRUE(tlsf_check(t));
}

TEST(Tlsf, ReallocShrinksInPlaceAndReleasesTheTail) {
    Region r(kHeap);
    tlsf_t t = r.create();
    uint8_t *a = static_cast<uint8_t *>(tlsf_malloc(t, 4000));
    void *guard = tlsf_malloc(t, 16);
    ASSERT_TRUE(a && guard);
    const size_t old_size = tlsf_block_size(a);
    fill(a, old_size, 9);
    // Leaves no other free memory, so the 3000-byte request below can only be served from the tail
    // that the shrink releases.
    drain(t);

    EXPECT_EQ(tlsf_realloc(t, a, 100), a);
    EXPECT_TRUE(holds(a, 100, 9));
    EXPECT_TRUE(tlsf_check(t));
    uint8_t *tail = static_cast<uint8_t *>(tlsf_malloc(t, 3000));
    ASSERT_NE(tail, nullptr);
    // The two bounds place the new block within the former 4000-byte one, behind the 100 bytes
    // that a keeps.
    EXPECT_GE(tail, a + 100);
    EXPECT_LE(tail + 3000, a + old_size);
    // Shrinking by less than a block keeps the size.
    EXPECT_EQ(tlsf_realloc(t, tail, 2999), tail);
    EXPECT_GE(tlsf_block_size(tail), 2999u);
    EXPECT_TRUE(tlsf_check(t));
}

TEST(Tlsf, ReallocOfNullAllocatesAndToZeroFrees) {
    Region r(kHeap);
    tlsf_t t = r.create();
    const size_t initial = tlsf_largest_free_size(t);
    // A null pointer makes realloc behave like malloc, and size 0 makes it behave like free with a
    // null result. The return of the largest size to its initial value shows the memory was really
    // released.
    void *p = tlsf_realloc(t, nullptr, 50);
    ASSERT_NE(p, nullptr);
    EXPECT_GE(tlsf_block_size(p), 50u);
    EXPECT_LT(tlsf_largest_free_size(t), initial);
    EXPECT_EQ(tlsf_realloc(t, p, 0), nullptr);
    EXPECT_EQ(tlsf_largest_free_size(t), initial);
    EXPECT_EQ(tlsf_realloc(t, nullptr, 0), nullptr);
    EXPECT_TRUE(tlsf_check(t));
}

TEST(Tlsf, MemalignHonoursPowerOfTwoAlignments) {
    Region r(256 * 1024, 5);
    tlsf_t t = r.create();
    ASSERT_NE(t, nullptr);
    const size_t initial = tlsf_largest_free_size(t);
    // Zero and numbers that are not powers of two are refused, even multiples of a smaller power
    // such as 24.
    for (size_t bad : {size_t(0), size_t(3), size_t(24), size_t(100)}) {
        EXPECT_EQ(tlsf_memalign(t, bad, 16), nullptr) << bad;
    }
    std::vector<void *> live;
    const size_t aligns[] = {1, 4, 8, 16, 32, 64, 128, 256, 512, 4096};
    const size_t sizes[] = {1, 13, 64, 200, 1500};
    uint32_t seed = 0;
    for (size_t align : aligns) {
        for (size_t n : sizes) {
            SCOPED_TRACE(testing::Message() << "align " << align << " size " << n);
            // The extra block goes in before each aligned one, so live holds fillers at even
            // indexes and aligned blocks at odd ones. The loops below rely on this.
            live.push_back(tlsf_malloc(t, 1 + seed % 40));  // vary the starting offset
            void *p = tlsf_memalign(t, align, n);
            ASSERT_NE(p, nullptr);
            // Even a requested alignment of 1 must yield the allocator's own minimum.
            EXPECT_TRUE(aligned(p, std::max<size_t>(align, TLSF_ALIGN)));
            EXPECT_GE(tlsf_block_size(p), n);
            ASSERT_TRUE(r.contains(p, tlsf_block_size(p)));
            fill(p, tlsf_block_size(p), seed++);
            live.push_back(p);
            ASSERT_TRUE(tlsf_check(t));
        }
    }
    // Visits just the aligned blocks. Index 5 is the third of them and was filled with seed 5 / 2
    // = 2.
    for (size_t i = 1; i < live.size(); i += 2) {
        EXPECT_TRUE(holds(live[i], tlsf_block_size(live[i]), uint32_t(i / 2)));
    }
    for (void *p : live) {
        tlsf_free(t, p);
    }
    EXPECT_TRUE(tlsf_check(t));
    // Also shows that the gaps skipped to reach an aligned address are not lost once the blocks
    // are freed.
    EXPECT_EQ(tlsf_largest_free_size(t), initial);
    EXPECT_TRUE(r.guards_intact());
}

TEST(Tlsf, ExhaustionReturnsNullAndLeavesHeapIntact) {
    for (size_t n : {1, 16, 100, 1000, 5000}) {
        SCOPED_TRACE(n);
        Region r(kHeap, 1);
        tlsf_t t = r.create();
        const size_t initial = tlsf_largest_free_size(t);
        std::vector<void *> live;
        while (void *p = tlsf_malloc(t, n)) {
            fill(p, tlsf_block_size(p), uint32_t(live.size()));
            live.push_back(p);
        }
        // Lower bound for how much fits, allowing 64 bytes of overhead per block and then half of
        // that count. For n = 1000 it is 65536 / 1064 / 2 = 30, so at least 31 blocks are
        // required.
        ASSERT_GT(live.size(), kHeap / (n + 64) / 2);
        EXPECT_TRUE(tlsf_check(t));
        EXPECT_LT(tlsf_largest_free_size(t), n);
        EXPECT_EQ(tlsf_malloc(t, n), nullptr);
        EXPECT_EQ(tlsf_memalign(t, 64, n), nullptr);
        // Asks for half the heap more than live[0] has. The failure must not disturb the block,
        // whose pattern is compared below with the others.
        EXPECT_EQ(tlsf_realloc(t, live[0], tlsf_block_size(live[0]) + kHeap / 2), nullptr);
        EXPECT_TRUE(tlsf_check(t));
        for (size_t i = 0; i < live.size(); ++i) {
            ASSERT_TRUE(holds(live[i], tlsf_block_size(live[i]), uint32_t(i))) << i;
        }
        EXPECT_TRUE(r.guards_intact());
        for (void *p : live) {
            tlsf_free(t, p);
        }
        EXPECT_EQ(tlsf_largest_free_size(t), initial);
        EXPECT_TRUE(tlsf_check(t));
    }
}

// Requests up to the reported largest size succeed, anything larger fails.
void expect_largest_exact(tlsf_t t) {
    // The assertions here only leave this helper, so a caller that must stop on failure has to
    // test HasFatalFailure() itself.
    const size_t largest = tlsf_largest_free_size(t);
    ASSERT_EQ(tlsf_malloc(t, largest + 1), nullptr);
    // Tries a full alignment step more as well, in case one extra byte would be absorbed by
    // rounding.
    ASSERT_EQ(tlsf_malloc(t, largest + TLSF_ALIGN), nullptr);
    // With nothing free, largest - 1 in the list below would wrap around to SIZE_MAX.
    if (largest == 0) {
        return;
    }
    for (size_t n : {largest, largest - 1, largest - largest / 16, largest / 2 + 1, size_t(1)}) {
        // Each round must start from the same state, which holds only if the free at the end of
        // the previous round merged the block back completely.
        ASSERT_EQ(tlsf_largest_free_size(t), largest);
        void *p = tlsf_malloc(t, n);
        ASSERT_NE(p, nullptr) << n << " of " << largest;
        ASSERT_TRUE(tlsf_check(t));
        tlsf_free(t, p);
    }
    ASSERT_TRUE(tlsf_check(t));
}

TEST(Tlsf, LargestFreeSizeIsExact) {
    Region r(kHeap);
    tlsf_t t = r.create();
    expect_largest_exact(t);

    // The largest free block is not at the front of its list: the smaller one
    // of nearly the same size was freed after it.
    void *big = tlsf_malloc(t, 1070);
    // The two separators keep big and small from merging with each other or with the rest when
    // they are freed.
    void *sep1 = tlsf_malloc(t, 16);
    void *small = tlsf_malloc(t, 1030);
    void *sep2 = tlsf_malloc(t, 16);
    ASSERT_TRUE(big && sep1 && small && sep2);
    std::vector<void *> rest = drain(t);
    const size_t big_size = tlsf_block_size(big);
    tlsf_free(t, big);
    tlsf_free(t, small);
    EXPECT_EQ(tlsf_largest_free_size(t), big_size);
    expect_largest_exact(t);
    // The smaller block must not be handed out for this size, although it was freed last. The next
    // line then has to find small as the new largest.
    EXPECT_EQ(tlsf_malloc(t, big_size), big);
    EXPECT_EQ(tlsf_malloc(t, tlsf_largest_free_size(t)), small);
    EXPECT_EQ(tlsf_largest_free_size(t), 0u);
    EXPECT_EQ(tlsf_malloc(t, 1), nullptr);

    // Fragmented heaps of random shape.
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        Region fr(kHeap);
        tlsf_t ft = fr.create();
        Rng rng{seed * 7919u};
        std::vector<void *> live;
        // Odd seeds use requests of up to 200 bytes and even seeds up to 3000. Filling stops at
        // the first request that fails, which may leave some space over.
        while (void *p = tlsf_malloc(ft, 1 + rng.below(seed % 2 ? 200 : 3000))) {
            live.push_back(p);
        }
        // Frees about one block in three at random, leaving holes of different sizes between the
        // blocks that stay.
        for (void *&p : live) {
            if (rng.below(3) == 0) {
                tlsf_free(ft, p);
                p = nullptr;
            }
        }
        ASSERT_TRUE(tlsf_check(ft));
        expect_largest_exact(ft);
    }
}

// Simulates a program writing past its block, with an allocated block, a free block or the end of
// the pool behind it, and expects tlsf_check to report the damage.
TEST(Tlsf, CheckDetectsOverrunIntoNextBlock) {
    enum Next { kNextAllocated, kNextFree, kNextIsPoolEnd };
    for (Next next : {kNextAllocated, kNextFree, kNextIsPoolEnd}) {
        for (size_t overrun : {1, 2, 4}) {
            SCOPED_TRACE(testing::Message() << "next " << next << " overrun " << overrun);
            Region r(kHeap);
            tlsf_t t = r.create();
            uint8_t *victim;
            if (next == kNextIsPoolEnd) {
                std::vector<void *> whole = drain(t);  // one block spanning the pool
                ASSERT_EQ(whole.size(), 1u);
                victim = static_cast<uint8_t *>(whole[0]);
            } else {
                victim = static_cast<uint8_t *>(tlsf_malloc(t, 100));
                void *after = tlsf_malloc(t, 100);
                ASSERT_TRUE(victim && after);
                if (next == kNextFree) {
                    tlsf_free(t, after);
                }
            }
            // The overrun bytes must still lie within the region, even for the block at the pool
            // end. They then hit the heap's bookkeeping and not the outer guard.
            ASSERT_TRUE(r.contains(victim, tlsf_block_size(victim) + overrun));
            ASSERT_TRUE(tlsf_check(t));
            uint8_t *past = victim + tlsf_block_size(victim);
            // XOR with 0xFF changes the byte whatever its value, and the second XOR restores it
            // exactly, so the heap must pass the check again.
            for (size_t i = 0; i < overrun; ++i) past[i] ^= 0xFF;
            EXPECT_FALSE(tlsf_check(t));
            for (size_t i = 0; i < overrun; ++i) past[i] ^= 0xFF;
            EXPECT_TRUE(tlsf_check(t));
        }
    }
}

TEST(Tlsf, HeapsAreIndependent) {
    Region ra(8 * 1024), rb(8 * 1024, 3);
    tlsf_t a = ra.create();
    tlsf_t b = rb.create();
    ASSERT_TRUE(a && b);
    // Alternates between the heaps and frees only in a, so state shared between them would hand
    // out a block from the wrong region or upset one of the final checks.
    for (int i = 0; i < 50; ++i) {
        void *pa = tlsf_malloc(a, 40);
        void *pb = tlsf_malloc(b, 40);
        ASSERT_TRUE(pa && pb);
        EXPECT_TRUE(ra.contains(pa, tlsf_block_size(pa)));
        EXPECT_TRUE(rb.contains(pb, tlsf_block_size(pb)));
        if (i % 3 == 0) {
            tlsf_free(a, pa);
        }
    }
    EXPECT_TRUE(tlsf_check(a));
    EXPECT_TRUE(tlsf_check(b));
}

// One entry of the shadow model. n is the requested size, not the possibly larger block size, and
// only these n bytes carry the pattern for seed.
struct Live {
    uint8_t *p;
    size_t n;
    uint32_t seed;
};

bool overlaps_any(const std::vector<Live> &live, const uint8_t *p, size_t size) {
    for (const Live &l : live) {
        size_t lsize = tlsf_block_size(l.p);
        // Half-open ranges: blocks that merely touch, such as 0 to 16 and 16 to 32, don't overlap.
        if (p < l.p + lsize && l.p < p + size) {
            return true;
        }
    }
    return false;
}

TEST(Tlsf, RandomisedStressAgainstShadowModel) {
    struct Case {
        uint32_t seed;
        size_t heap;
        size_t max_size;
        int steps;
    };
    const Case cases[] = {
        {1, 16 * 1024, 64, 20000},
        {2, 64 * 1024, 1024, 20000},
        {3, 64 * 1024, 16 * 1024, 10000},
        {4, 200 * 1024, 4096, 20000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seed);
        // The seed doubles as the skew, so the four cases start their heaps 1 to 4 bytes off.
        Region r(c.heap, c.seed);
        tlsf_t t = r.create();
        ASSERT_NE(t, nullptr);
        const size_t initial = tlsf_largest_free_size(t);
        Rng rng{c.seed * 2654435761u};
        std::vector<Live> live;
        uint32_t next_seed = 1;

        auto size = [&]() {
            size_t roll = rng.below(16);
            // Ten of 16 rolls give small sizes, five use a quarter of the maximum and one the full
            // maximum. For the third case the caps are 48, 4096 and 16384 bytes.
            size_t cap = roll < 10 ? std::min<size_t>(c.max_size, 48) : roll < 15 ? c.max_size / 4 : c.max_size;
            return 1 + rng.below(cap);
        };
        // Validates a new block against the model before recording it; once in the list it would
        // overlap itself. Its assertions return only from the lambda, so the step loop checks
        // HasFatalFailure() afterwards.
        auto admit = [&](void *vp, size_t n) {
            uint8_t *p = static_cast<uint8_t *>(vp);
            size_t bs = tlsf_block_size(p);
            ASSERT_GE(bs, n);
            ASSERT_TRUE(aligned(p, TLSF_ALIGN));
            ASSERT_TRUE(r.contains(p, bs));
            ASSERT_FALSE(overlaps_any(live, p, bs));
            Live l{p, n, next_seed++};
            fill(p, n, l.seed);
            live.push_back(l);
        };

        for (int step = 0; step < c.steps; ++step) {
            size_t op = rng.below(10);
            // Of ten values, 0 to 3 allocate, 4 to 6 free, 7 and 8 resize and 9 allocates aligned.
            // An empty model forces an allocation, because freeing and resizing need an entry to
            // pick.
            if (op < 4 || live.empty()) {
                size_t n = size();
                void *p = tlsf_malloc(t, n);
                // The size query must stay between the two attempts, since the retry depends on
                // its effect on the free list.
                if (!p && tlsf_largest_free_size(t) >= n) {
                    // A big enough block was queued behind a smaller one;
                    // asking for the largest brings it forward.
                    p = tlsf_malloc(t, n);
                    ASSERT_NE(p, nullptr);
                }
                if (p) {
                    admit(p, n);
                }
            } else if (op < 7) {
                size_t i = rng.below(live.size());
                ASSERT_TRUE(holds(live[i].p, live[i].n, live[i].seed));
                tlsf_free(t, live[i].p);
                // Fills the gap with the last entry, which is cheap and allowed because the order
                // of live carries no meaning.
                live[i] = live.back();
                live.pop_back();
            } else if (op < 9) {
                size_t i = rng.below(live.size());
                Live old = live[i];
                size_t n = size();
                void *p = tlsf_realloc(t, old.p, n);
                // size() returns at least 1, so a null result here means failure and not a free.
                if (p) {
                    // The old entry goes before admit runs; a block resized in place would
                    // otherwise be reported as overlapping itself. The old contents are also
                    // compared first, as admit overwrites them with a new pattern.
                    live[i] = live.back();
                    live.pop_back();
                    ASSERT_TRUE(holds(p, std::min(n, old.n), old.seed));
                    admit(p, n);
                } else {
                    ASSERT_TRUE(holds(old.p, old.n, old.seed));
                }
            } else {
                // Powers of two from 1 to 512.
                size_t align = size_t(1) << rng.below(10);
                size_t n = size();
                if (void *p = tlsf_memalign(t, align, n)) {
                    ASSERT_TRUE(aligned(p, align));
                    admit(p, n);
                }
            }
            if (HasFatalFailure()) {
                return;
            }
            ASSERT_TRUE(tlsf_check(t)) << "step " << step;
            // Comparing the contents of the live blocks is costly, so it happens on each 97th
            // step, while the structural check above runs on each step.
            if (step % 97 == 0) {
                for (const Live &l : live) {
                    ASSERT_TRUE(holds(l.p, l.n, l.seed)) << "step " << step;
                }
                expect_largest_exact(t);
                if (HasFatalFailure()) {
                    return;
                }
            }
        }
        for (const Live &l : live) {
            ASSERT_TRUE(holds(l.p, l.n, l.seed));
            tlsf_free(t, l.p);
        }
        EXPECT_TRUE(tlsf_check(t));
        EXPECT_EQ(tlsf_largest_free_size(t), initial);
        EXPECT_TRUE(r.guards_intact());
    }
}

}  // namespace
