// The garbage-collected heap, the m_ layer and the Python stack.
//
// Heap tests run on a small heap of their own. The collector scans the machine stack
// conservatively, so objects that must die are built in non-inlined helpers and the test body
// only holds them as hidden (bit-inverted) words; collections run on a wiped stack.
#include <cstring>
#include <random>
#include <vector>

#include "py/misc.h"
#include "py/objexcept.h"
#include "tests/unit/qn_test.h"

namespace {

constexpr size_t SMALL_HEAP_SIZE = 16 * 1024;
alignas(16) uint8_t small_heap[SMALL_HEAP_SIZE];

typedef uintptr_t hidden_t;

hidden_t hide(void *p) {
    return ~(uintptr_t)p;
}

// Overwrites the stack below the caller with zeros, removing stale pointers.
__attribute__((noinline, no_sanitize_address)) void wipe_stack(void) {
    volatile uint32_t junk[4096];
    for (size_t i = 0; i < QN_ARRAY_SIZE(junk); ++i) {
        junk[i] = 0;
    }
}

QN_NOINLINE void collect_clean(void) {
    wipe_stack();
    gc_collect();
}

QN_NOINLINE size_t hidden_nbytes(hidden_t h) {
    return gc_nbytes((void *)~h);
}

QN_NOINLINE void *reveal(hidden_t h) {
    return (void *)~h;
}

QN_NOINLINE hidden_t new_block(size_t n_bytes) {
    return hide(m_malloc(n_bytes));
}

QN_NOINLINE bool hidden_on_heap(hidden_t h) {
    return gc_ptr_on_heap((void *)~h);
}

// A root word in the interpreter state, set without the raw pointer passing the caller.
QN_NOINLINE void set_state_root(hidden_t h) {
    QN_STATE_VM(rtc_time_source) = (void *)~h;
}

void clear_state_root(void) {
    QN_STATE_VM(rtc_time_source) = QN_OBJ_NULL;
}

size_t heap_used(void) {
    gc_info_t info;
    gc_info(&info);
    return info.used;
}

size_t area_count(void) {
    size_t n = 0;
    for (qn_state_mem_area_t *area = &QN_STATE_MEM(area); area != nullptr; area = area->next) {
        ++n;
    }
    return n;
}

size_t area_blocks(const qn_state_mem_area_t *area) {
    return area->gc_alloc_table_byte_len * 4;
}

// ---- An object type with a finaliser --------------------------------------------------------

enum del_mode_t { DEL_COUNT, DEL_RAISE, DEL_REENTER };

struct counted_obj_t {
    qn_obj_base_t base;
    int *counter;
    del_mode_t mode;
};

void *reentered_alloc;

qn_obj_t counted_del(qn_obj_t self_in) {
    counted_obj_t *self = (counted_obj_t *)QN_OBJ_TO_PTR(self_in);
    ++*self->counter;
    if (self->mode == DEL_RAISE) {
        qn_raise_obj(qn_obj_new_exception(&qn_type_ValueError));
    }
    if (self->mode == DEL_REENTER) {
        gc_collect();
        reentered_alloc = gc_alloc(16, 0);
    }
    return qn_const_none;
}
QN_DEFINE_CONST_FUN_OBJ_1(counted_del_obj, counted_del);

const qn_rom_map_elem_t counted_locals_table[] = {
    {QN_ROM_QSTR(QN_QSTR___del__), QN_ROM_PTR(&counted_del_obj)},
};
QN_DEFINE_CONST_DICT(counted_locals_dict, counted_locals_table);
QN_DEFINE_CONST_OBJ_TYPE(counted_type, QN_QSTR___del__, QN_TYPE_FLAG_NONE, locals_dict, &counted_locals_dict);

QN_NOINLINE hidden_t new_counted(int *counter, del_mode_t mode) {
    counted_obj_t *o = qn_obj_malloc_with_finaliser(counted_obj_t, &counted_type);
    o->counter = counter;
    o->mode = mode;
    return hide(o);
}

// A finaliser block whose type word was never set.
QN_NOINLINE hidden_t new_untyped_finalised(void) {
    return hide(gc_alloc(16, GC_ALLOC_WITH_FINALISER));
}

// ---- Structures built out of sight of the test body -----------------------------------------

// A singly linked chain of n one-block nodes; word 0 links to the next node.
QN_NOINLINE hidden_t new_chain(size_t n) {
    void **head = nullptr;
    for (size_t i = 0; i < n; ++i) {
        void **node = (void **)m_malloc(sizeof(void *));
        node[0] = head;
        head = node;
    }
    return hide(head);
}

// n nodes {leaf, next}: marking depth first leaves every leaf on the mark stack.
QN_NOINLINE hidden_t new_leaf_first_chain(size_t n) {
    void **head = nullptr;
    for (size_t i = 0; i < n; ++i) {
        void *leaf = m_malloc(1);
        void **node = (void **)m_malloc(2 * sizeof(void *));
        node[0] = leaf;
        node[1] = head;
        head = node;
    }
    return hide(head);
}

// One array of n pointers to nodes, each holding a pointer to a leaf.
QN_NOINLINE hidden_t new_wide_tree(size_t n) {
    void **array = (void **)m_malloc(n * sizeof(void *));
    for (size_t i = 0; i < n; ++i) {
        void **node = (void **)m_malloc(sizeof(void *));
        array[i] = node;
        node[0] = m_malloc(1);
    }
    return hide(array);
}

// A first heap area of its own for each test; the fixture's heap is put back afterwards.
class GcTest : public QnTest {
protected:
    void SetUp() override {
        QnTest::SetUp();
        saved_mem_ = qn_state_ctx.mem;
        saved_lock_depth_ = QN_STATE_THREAD(gc_lock_depth);
        gc_init(small_heap, small_heap + SMALL_HEAP_SIZE);
        wipe_stack();
    }
    void TearDown() override {
        gc_deinit();
        qn_state_ctx.mem = saved_mem_;
        QN_STATE_THREAD(gc_lock_depth) = saved_lock_depth_;
        QnTest::TearDown();
    }

private:
    qn_state_mem_t saved_mem_;
    uint16_t saved_lock_depth_;
};

// ---- Layout and allocation ------------------------------------------------------------------

TEST_F(GcTest, AreaLayoutKeepsTablesOutOfThePool) {
    struct {
        size_t offset;
        size_t len;
    } cases[] = {
        {0, SMALL_HEAP_SIZE}, {0, 528}, {4, 1000}, {1, 463}, {5, 331}, {3, 67}, {0, 80},
    };
    for (const auto &c : cases) {
        uint8_t *start = small_heap + c.offset;
        uint8_t *end = start + c.len;
        gc_init(start, end);
        const qn_state_mem_area_t &a = QN_STATE_MEM(area);
        size_t ftb_len = (a.gc_alloc_table_byte_len * 4 + 7) / 8;
        uint8_t *tables_end = a.gc_alloc_table_start + a.gc_alloc_table_byte_len + 1 + 2 * ftb_len;
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " len " << c.len);
        EXPECT_EQ(a.gc_alloc_table_start, start);
        EXPECT_EQ((uintptr_t)a.gc_pool_end, (uintptr_t)end & ~(uintptr_t)15);
        EXPECT_EQ((uintptr_t)a.gc_pool_start % 16, 0u);
        EXPECT_EQ((size_t)(a.gc_pool_end - a.gc_pool_start), 64 * a.gc_alloc_table_byte_len);
        EXPECT_LE(tables_end, a.gc_pool_start);
        // The count follows the formula, less at most the one byte an odd region cannot hold.
        size_t len = (uintptr_t)a.gc_pool_end > (uintptr_t)start ? a.gc_pool_end - start : 0;
        size_t formula = len > 0 ? (len - 1) * 8 / 528 : 0;
        EXPECT_LE(formula - a.gc_alloc_table_byte_len, 1u);
    }
    gc_init(small_heap, small_heap + SMALL_HEAP_SIZE);
}

TEST_F(GcTest, AllocationsFillAreasOfEveryTableLengthToTheLastBlock) {
    // Table lengths around whole table words, where searches and run counts stop at the end.
    const size_t pattern[] = {3, 1, 5, 2, 1, 4, 7, 1, 1, 2, 16, 1};
    for (size_t atb_len = 1; atb_len <= 9; ++atb_len) {
        SCOPED_TRACE(atb_len);
        gc_init(small_heap, small_heap + atb_len * 66 + 16);
        QN_STATE_MEM(gc_auto_collect_enabled) = 0; // the allocations are held where no scan looks
        const qn_state_mem_area_t &a = QN_STATE_MEM(area);
        ASSERT_EQ(a.gc_alloc_table_byte_len, atb_len);
        size_t n_blocks = atb_len * 4;
        std::vector<std::pair<void *, size_t>> allocs;
        for (size_t used = 0, i = 0; used < n_blocks; used += allocs.back().second, ++i) {
            size_t n = std::min(pattern[i % QN_ARRAY_SIZE(pattern)], n_blocks - used);
            void *p = gc_alloc(n * 16, 0);
            ASSERT_EQ(p, a.gc_pool_start + used * 16) << "allocation " << i;
            allocs.push_back({p, n});
        }
        for (const auto &al : allocs) {
            EXPECT_EQ(gc_nbytes(al.first), al.second * 16);
        }
        // Free every other allocation, then the rest: the freed runs merge into one.
        for (size_t k = 0; k < 2; ++k) {
            for (size_t i = k; i < allocs.size(); i += 2) {
                gc_free(allocs[i].first);
            }
        }
        gc_info_t info;
        gc_info(&info);
        EXPECT_EQ(info.free, n_blocks * 16);
        EXPECT_EQ(info.max_free, n_blocks);
        EXPECT_EQ(gc_alloc(n_blocks * 16, 0), a.gc_pool_start);
    }
    gc_init(small_heap, small_heap + SMALL_HEAP_SIZE);
}

TEST_F(GcTest, RequestsRoundUpToWholeBlocks) {
    struct {
        size_t request;
        size_t bytes;
    } cases[] = {{1, 16}, {16, 16}, {17, 32}, {100, 112}, {0, 0}};
    void *volatile kept[QN_ARRAY_SIZE(cases)];
    for (size_t i = 0; i < QN_ARRAY_SIZE(cases); ++i) {
        const auto &c = cases[i];
        void *p = kept[i] = gc_alloc(c.request, 0);
        SCOPED_TRACE(c.request);
        EXPECT_EQ((uintptr_t)p % 16, 0u);
        EXPECT_EQ(gc_nbytes(p), c.bytes);
        EXPECT_EQ(p == nullptr, c.bytes == 0);
    }
    gc_info_t info;
    gc_info(&info);
    EXPECT_EQ(info.num_1block, 2u);
    EXPECT_EQ(info.num_2block, 1u);
    EXPECT_EQ(info.max_block, 7u);
    EXPECT_EQ(info.used, 16u + 16 + 32 + 112);
    EXPECT_EQ(info.used + info.free, info.total);
}

TEST_F(GcTest, FreshBlocksAreZeroedAndFreedBlocksReused) {
    uint8_t *p = (uint8_t *)gc_alloc(40, 0);
    memset(p, 0xa5, 48);
    gc_free(p);
    EXPECT_EQ(gc_nbytes(p), 0u);
    uint8_t *q = (uint8_t *)gc_alloc(48, 0);
    EXPECT_EQ(q, p);
    for (size_t i = 0; i < 48; ++i) {
        ASSERT_EQ(q[i], 0) << i;
    }
}

TEST_F(GcTest, OversizedRequestFailsAndLeavesTheHeapIntact) {
    uint8_t *keep = (uint8_t *)m_malloc(32);
    memset(keep, 0x5a, 32);
    size_t used = heap_used();
    for (size_t request : {(size_t)HOST_RAM_DEFAULT_SIZE * 2, SIZE_MAX, SIZE_MAX - 15, SIZE_MAX / 16 * 15}) {
        SCOPED_TRACE(request);
        EXPECT_EQ(gc_alloc(request, 0), nullptr);
        EXPECT_EQ(area_count(), 1u);
    }
    qn_obj_t exc = qn_test_catch([] { m_malloc(32 * 1024 * 1024); });
    EXPECT_EQ(qn_test_exception_text(exc), "MemoryError: memory allocation failed, allocating 33554432 bytes");

    EXPECT_EQ(gc_nbytes(keep), 32u);
    for (size_t i = 0; i < 32; ++i) {
        ASSERT_EQ(keep[i], 0x5a) << i;
    }
    EXPECT_NE(m_malloc(16), nullptr);
    EXPECT_GE(heap_used(), used);
}

TEST_F(GcTest, LockedHeapRefusesAllocationButZeroBytesNeverRaises) {
    EXPECT_EQ(m_malloc(0), nullptr);
    EXPECT_EQ(m_malloc_maybe(0), nullptr);
    void *p = m_malloc(16);
    gc_lock();
    EXPECT_TRUE(gc_is_locked());
    EXPECT_EQ(gc_alloc(16, 0), nullptr);
    EXPECT_EQ(m_malloc_maybe(16), nullptr);
    EXPECT_EQ(gc_realloc(p, 64, true), nullptr);
    gc_free(p); // ignored while locked
    EXPECT_EQ(gc_nbytes(p), 16u);
    qn_obj_t exc = qn_test_catch([] { m_malloc(16); });
    gc_unlock();
    EXPECT_FALSE(gc_is_locked());
    // A locked heap has no room for the message text itself.
    EXPECT_TRUE(qn_obj_exception_match(exc, &qn_type_MemoryError));
}

// ---- Reachability -----------------------------------------------------------------------

TEST_F(GcTest, UnreachableChainIsFreedAndReachableOneKept) {
#if QUILLON_GC_STRESS
    GTEST_SKIP() << "collections before every allocation reuse the dead blocks at once";
#endif
    hidden_t dead = new_chain(20);
    hidden_t live = new_chain(10);
    void *volatile root = reveal(live);
    collect_clean();
    EXPECT_EQ(hidden_nbytes(dead), 0u);
    EXPECT_EQ(heap_used(), 10u * 16);
    EXPECT_EQ(QN_STATE_MEM(gc_used_bytes), 10u * 16);
    EXPECT_NE(root, nullptr);
}

TEST_F(GcTest, StateWordsAndPythonStackAreRoots) {
    struct root_case {
        const char *name;
        void (*set)(hidden_t h);
        void (*clear)(void);
    } cases[] = {
        {"state", set_state_root, clear_state_root},
        {"first state word", [](hidden_t h) { QN_STATE_THREAD(dict_locals) = (qn_obj_dict_t *)reveal(h); },
            [] { QN_STATE_THREAD(dict_locals) = nullptr; }},
        {"pystack",
            [](hidden_t h) {
                void **slot = (void **)qn_pystack_alloc(sizeof(void *));
                *slot = reveal(h);
            },
            [] { qn_pystack_free(QN_STATE_THREAD(pystack_cur) - 8); }},
    };
    void *saved_locals = QN_STATE_THREAD(dict_locals);
    for (const root_case &c : cases) {
        SCOPED_TRACE(c.name);
        hidden_t chain = new_chain(5);
        c.set(chain);
        collect_clean();
        EXPECT_EQ(heap_used(), 5u * 16);
        c.clear();
        collect_clean();
        EXPECT_EQ(hidden_nbytes(chain), 0u);
        EXPECT_EQ(heap_used(), 0u);
    }
    QN_STATE_THREAD(dict_locals) = (qn_obj_dict_t *)saved_locals;
}

TEST_F(GcTest, StructuresBeyondTheMarkStackAreFullyMarked) {
    struct {
        const char *name;
        hidden_t (*build)(size_t n);
        size_t n;
        size_t bytes;
    } cases[] = {
        {"leaf-first chain", new_leaf_first_chain, 300, 300 * 32},
        {"wide tree", new_wide_tree, 200, 200 * 4 + 200 * 32},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        set_state_root(c.build(c.n));
        collect_clean();
        EXPECT_EQ(heap_used(), c.bytes);
        EXPECT_EQ(QN_STATE_MEM(gc_used_bytes), c.bytes);
        clear_state_root();
        collect_clean();
        EXPECT_EQ(heap_used(), 0u);
    }
}

QN_NOINLINE void hold_interior_pointers(hidden_t h) {
    // Only the second block and a word inside the first refer to the allocation.
    // ~(h - k) is the address plus k: the head address itself never appears.
    void *volatile second = reveal(h - 16);
    void *volatile inside = reveal(h - 4);
    gc_collect();
    (void)second;
    (void)inside;
}

TEST_F(GcTest, InteriorPointersDoNotKeepAnAllocationAlive) {
    hidden_t h = new_block(48);
    wipe_stack();
    hold_interior_pointers(h);
    EXPECT_EQ(hidden_nbytes(h), 0u);
}

QN_NOINLINE hidden_t new_unscanned_holder(void) {
    void **scanned = (void **)m_malloc(16);
    scanned[0] = m_malloc(16);
    void **holder = (void **)m_malloc_without_collect(16);
    holder[0] = m_malloc(16);
    QN_STATE_VM(sys_mutable)[0] = holder;
    QN_STATE_VM(qn_sys_argv_obj) = scanned;
    return hide(holder[0]);
}

TEST_F(GcTest, UnscannedBlocksAreNotLookedInto) {
    qn_obj_t saved_path = QN_STATE_VM(sys_mutable)[0];
    qn_obj_t saved_argv = QN_STATE_VM(qn_sys_argv_obj);
    hidden_t child = new_unscanned_holder();
    collect_clean();
    EXPECT_EQ(hidden_nbytes(child), 0u);
    EXPECT_EQ(heap_used(), 3u * 16); // holder, scanned and the scanned one's child
    QN_STATE_VM(sys_mutable)[0] = saved_path;
    QN_STATE_VM(qn_sys_argv_obj) = saved_argv;
}

// ---- Finalisers ---------------------------------------------------------------------------

TEST_F(GcTest, FinalisersRunExactlyOnce) {
    int counts[3] = {0, 0, 0};
    new_counted(&counts[0], DEL_COUNT);
    new_counted(&counts[1], DEL_RAISE);
    new_counted(&counts[2], DEL_COUNT);
    hidden_t untyped = new_untyped_finalised();
    collect_clean();
    collect_clean();
    for (int c : counts) {
        EXPECT_EQ(c, 1);
    }
#if !defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer a stale word in its larger frames can keep the untyped block alive:
    // the scan is conservative, so only the plain and stress builds check that it was freed.
    EXPECT_EQ(hidden_nbytes(untyped), 0u);
    EXPECT_EQ(heap_used(), 0u);
#else
    (void)untyped;
#endif
    EXPECT_FALSE(gc_is_locked());
}

TEST_F(GcTest, FinaliserCanNeitherCollectNorAllocate) {
    int count = 0;
    reentered_alloc = &count;
    new_counted(&count, DEL_REENTER);
    collect_clean();
    EXPECT_EQ(count, 1);
    EXPECT_EQ(reentered_alloc, nullptr);
    EXPECT_EQ(QN_STATE_THREAD(gc_lock_depth), 0);
}

TEST_F(GcTest, DeinitFinalisesLiveObjectsAndReturnsAddedAreas) {
    int count = 0;
    void *volatile live = reveal(new_counted(&count, DEL_COUNT));
    size_t outer_free = port_heap_get_largest_free_size();
    void *volatile big = m_malloc(SMALL_HEAP_SIZE * 2); // needs an added area
    EXPECT_EQ(area_count(), 2u);
    gc_deinit();
    EXPECT_EQ(count, 1);
    EXPECT_EQ(port_heap_get_largest_free_size(), outer_free);
    EXPECT_FALSE(gc_alloc_possible());
    EXPECT_EQ(gc_alloc(16, 0), nullptr); // a torn-down heap does not grow
    EXPECT_EQ(port_heap_get_largest_free_size(), outer_free);
    (void)live;
    (void)big;
    gc_init(small_heap, small_heap + SMALL_HEAP_SIZE);
}

// ---- Added areas ------------------------------------------------------------------------

QN_NOINLINE void fill_first_area(void) {
    while (area_count() == 1) {
        m_malloc(16);
    }
}

TEST_F(GcTest, WithoutAutoCollectAFullHeapGrowsAtOnce) {
    size_t outer_free = port_heap_get_largest_free_size();
    size_t first_blocks = area_blocks(&QN_STATE_MEM(area));
    QN_STATE_MEM(gc_auto_collect_enabled) = 0;
    fill_first_area();
    QN_STATE_MEM(gc_auto_collect_enabled) = 1;
    // Nothing was collected: every block of the first area is still in use.
    EXPECT_EQ(heap_used(), first_blocks * 16 + 16);
    // A small request doubles the heap.
    const qn_state_mem_area_t *added = QN_STATE_MEM(area).next;
    EXPECT_GE(area_blocks(added), first_blocks);
    EXPECT_LT(area_blocks(added), first_blocks + 8);

    collect_clean();
    EXPECT_EQ(area_count(), 1u);
    EXPECT_EQ(port_heap_get_largest_free_size(), outer_free);
    EXPECT_TRUE(gc_alloc_possible());
    EXPECT_NE(m_malloc(16), nullptr);
}

TEST_F(GcTest, LargeRequestAddsAnAreaOfItsOwnSize) {
    size_t first_blocks = area_blocks(&QN_STATE_MEM(area));
    size_t n_blocks = first_blocks * 3;
    hidden_t big = new_block(n_blocks * 16);
    set_state_root(big);
    ASSERT_EQ(area_count(), 2u);
    const qn_state_mem_area_t *added = QN_STATE_MEM(area).next;
    EXPECT_GE(area_blocks(added), n_blocks);
    EXPECT_LT(area_blocks(added), n_blocks + 8);
    EXPECT_TRUE(hidden_on_heap(big));
    EXPECT_EQ(hidden_nbytes(big), n_blocks * 16);
    collect_clean();
    EXPECT_EQ(area_count(), 2u); // still referenced
    clear_state_root();
    collect_clean();
    EXPECT_EQ(area_count(), 1u);
    EXPECT_FALSE(hidden_on_heap(big));
}

// ---- Resizing -----------------------------------------------------------------------------

TEST_F(GcTest, ReallocResizesInPlaceWhenItCan) {
    uint8_t *p = (uint8_t *)m_malloc(64);
    memset(p, 0x11, 64);
    void *behind = m_malloc(16);

    EXPECT_EQ(m_realloc(p, 60), p); // same block count
    EXPECT_EQ(m_realloc(p, 20), p); // shrink
    EXPECT_EQ(gc_nbytes(p), 32u);
    EXPECT_EQ(gc_nbytes(behind), 16u);
    EXPECT_EQ(m_realloc(p, 64), p); // grow into the blocks just freed
    EXPECT_EQ(gc_nbytes(p), 64u);
    for (size_t i = 0; i < 64; ++i) {
        ASSERT_EQ(p[i], i < 32 ? 0x11 : 0) << i;
    }

    uint8_t *last = (uint8_t *)m_malloc(16); // free space follows it
    last[0] = 7;
    EXPECT_EQ(m_realloc(last, 100), last);
    EXPECT_EQ(gc_nbytes(last), 112u);
    EXPECT_EQ(last[0], 7);
    EXPECT_EQ(QN_STATE_MEM(gc_used_bytes), heap_used());
}

TEST_F(GcTest, ReallocMovesOnlyWhenAllowed) {
    uint8_t *p = (uint8_t *)m_malloc(16);
    memset(p, 0x22, 16);
    void *volatile behind = m_malloc(16);

    EXPECT_EQ(m_realloc_maybe(p, 64, false), nullptr);
    EXPECT_EQ(gc_nbytes(p), 16u);
    EXPECT_EQ(p[15], 0x22);

    uint8_t *q = (uint8_t *)m_realloc(p, 64);
    ASSERT_NE(q, p);
    EXPECT_EQ(gc_nbytes(q), 64u);
    EXPECT_EQ(gc_nbytes(p), 0u);
    for (size_t i = 0; i < 64; ++i) {
        ASSERT_EQ(q[i], i < 16 ? 0x22 : 0) << i;
    }
    EXPECT_EQ(m_realloc(q, 0), nullptr);
    EXPECT_EQ(gc_nbytes(q), 0u);
    void *fresh = m_realloc(nullptr, 20);
    EXPECT_EQ(gc_nbytes(fresh), 32u);
    (void)behind;

    qn_obj_t exc = qn_test_catch([] {
        void *volatile small = m_malloc(16);
        m_realloc(small, 32 * 1024 * 1024);
    });
    EXPECT_EQ(qn_test_exception_text(exc), "MemoryError: memory allocation failed, allocating 33554432 bytes");
}

QN_NOINLINE hidden_t new_moved_counted(int *count) {
    void *obj = reveal(new_counted(count, DEL_COUNT));
    void *volatile blocker = m_malloc(16); // blocks growth in place
    void *moved = m_realloc(obj, 64);
    (void)blocker;
    return moved == obj ? 0 : hide(moved);
}

// An unscanned block that has moved; returns the block it points to, reachable from it only.
QN_NOINLINE hidden_t moved_unscanned_holder(void) {
    void **holder = (void **)m_malloc_without_collect(16);
    void *volatile child = m_malloc(16); // right behind: the holder cannot grow in place
    holder[0] = child;
    void **moved = (void **)m_realloc(holder, 64);
    QN_STATE_VM(rtc_time_source) = moved;
    return moved == holder ? 0 : hide(child);
}

TEST_F(GcTest, MovedBlockKeepsItsFlags) {
    int count = 0;
    hidden_t moved = new_moved_counted(&count);
    ASSERT_NE(moved, 0u);
    collect_clean();
    EXPECT_EQ(hidden_nbytes(moved), 0u);
    EXPECT_EQ(count, 1);

    hidden_t child = moved_unscanned_holder();
    ASSERT_NE(child, 0u);
    collect_clean();
    EXPECT_EQ(hidden_nbytes(child), 0u);
    clear_state_root();
}

TEST_F(GcTest, HighWaterMarkTracksThePeak) {
    void *a = m_malloc(100); // 7 blocks
    void *b = m_malloc(16);
    EXPECT_EQ(gc_high_water_bytes(), 128u);
    m_free(a);
    m_free(b);
    m_malloc(16);
    EXPECT_EQ(QN_STATE_MEM(gc_used_bytes), 16u);
    EXPECT_EQ(gc_high_water_bytes(), 128u);
}

// ---- Placement and pacing ---------------------------------------------------------------

// The block where first fit from the single-block position places a run of n blocks, or null.
uint8_t *first_fit(size_t n) {
    for (qn_state_mem_area_t *area = QN_STATE_MEM(gc_last_free_area); area != nullptr; area = area->next) {
        size_t run = 0;
        for (size_t b = area->gc_last_free_atb_index * 4; b < area_blocks(area); ++b) {
            unsigned kind = (area->gc_alloc_table_start[b / 4] >> (2 * (b % 4))) & 3;
            run = kind == 0 ? run + 1 : 0;
            if (run == n) {
                return area->gc_pool_start + (b + 1 - n) * 16;
            }
        }
    }
    return nullptr;
}

TEST_F(GcTest, AllocationUnderChurnIsFirstFit) {
#if QUILLON_GC_STRESS
    GTEST_SKIP() << "collections before every allocation move the first fit";
#endif
    std::mt19937 rng(7);
    std::vector<void *> blocks;
    size_t used = 0;
    for (int step = 0; step < 20000; ++step) {
        if (!blocks.empty() && (used > SMALL_HEAP_SIZE / 2 || rng() % 2 == 0)) {
            size_t i = rng() % blocks.size();
            used -= gc_nbytes(blocks[i]);
            gc_free(blocks[i]);
            blocks[i] = blocks.back();
            blocks.pop_back();
            continue;
        }
        size_t n = 1 + (rng() % 16 == 0 ? rng() % 80 : rng() % 4 == 0 ? rng() % 12 : rng() % 3);
        uint8_t *expected = first_fit(n);
        ASSERT_NE(expected, nullptr) << "step " << step;
        void *p = gc_alloc(n * 16, 0);
        ASSERT_EQ(p, expected) << "step " << step << " blocks " << n;
        blocks.push_back(p);
        used += n * 16;
    }
    for (void *p : blocks) {
        gc_free(p);
    }
}

// A first area of its own size, and the pacing settings of the run.
class GcPacingTest : public QnTest {
protected:
    void SetUp() override {
        QnTest::SetUp();
        saved_mem_ = qn_state_ctx.mem;
        gc_init(heap_, heap_ + sizeof(heap_));
        wipe_stack();
    }
    void TearDown() override {
        gc_deinit();
        qn_state_ctx.mem = saved_mem_;
        QnTest::TearDown();
    }

private:
    alignas(16) static uint8_t heap_[512 * 1024];
    qn_state_mem_t saved_mem_;
};
alignas(16) uint8_t GcPacingTest::heap_[512 * 1024];

QN_NOINLINE void allocate_garbage(size_t n_bytes) {
    for (size_t i = 0; i < n_bytes / 16; ++i) {
        m_malloc(16);
    }
}

TEST_F(GcPacingTest, LargeHeapIsCollectedOnceTheAllocationBudgetIsSpent) {
#if QUILLON_GC_STRESS
    GTEST_SKIP() << "collections before every allocation replace the pacing";
#endif
    // With little alive, a collection follows every 64 KiB allocated, long before the 512 KiB
    // area is full.
    allocate_garbage(400 * 1024);
    EXPECT_LE(gc_high_water_bytes(), 64u * 1024 + 16);
    EXPECT_EQ(area_count(), 1u);
}

TEST_F(GcPacingTest, BudgetIsHalfTheLiveData) {
#if QUILLON_GC_STRESS
    GTEST_SKIP() << "collections before every allocation replace the pacing";
#endif
    // 200 KiB alive: a collection follows every 100 KiB allocated, so the heap never holds more
    // than 300 KiB although the area has room for more.
    hidden_t live = new_chain(200 * 1024 / 16);
    set_state_root(live);
    collect_clean();
    allocate_garbage(250 * 1024);
    EXPECT_LE(gc_high_water_bytes(), 300u * 1024 + 16);
    EXPECT_GT(gc_high_water_bytes(), 290u * 1024);
    EXPECT_EQ(area_count(), 1u);
    clear_state_root();
}

TEST_F(GcPacingTest, HeapFullOfLiveDataGrowsInsteadOfCollecting) {
#if QUILLON_GC_STRESS
    GTEST_SKIP() << "collections before every allocation replace the pacing";
#endif
    // 400 KiB alive: filling the remaining 112 KiB spends less than the budget of half that, so
    // the heap grows.
    hidden_t live = new_chain(400 * 1024 / 16);
    set_state_root(live);
    collect_clean();
    EXPECT_EQ(QN_STATE_MEM(gc_live_bytes), 400u * 1024);
    allocate_garbage(150 * 1024);
    EXPECT_EQ(area_count(), 2u);
    clear_state_root();
}

// ---- Python stack -------------------------------------------------------------------------

TEST_F(GcTest, PythonStackIsLastInFirstOut) {
    uint8_t *base = QN_STATE_THREAD(pystack_cur);
    EXPECT_EQ((uintptr_t)base % 8, 0u);
    uint8_t *a = (uint8_t *)qn_pystack_alloc(1);
    uint8_t *b = (uint8_t *)qn_pystack_alloc(8);
    uint8_t *c = (uint8_t *)qn_pystack_alloc(13);
    EXPECT_EQ(a, base);
    EXPECT_EQ(b, base + 8);
    EXPECT_EQ(c, base + 16);
    EXPECT_EQ(QN_STATE_THREAD(pystack_cur), base + 32);
    qn_pystack_free(b); // releases c too
    EXPECT_EQ(QN_STATE_THREAD(pystack_cur), base + 8);
    EXPECT_EQ(qn_pystack_alloc(4), b);
    qn_pystack_free(a);
    EXPECT_EQ(QN_STATE_THREAD(pystack_cur), base);

    size_t room = qn_pystack_limit() - qn_pystack_usage();
    for (size_t request : {room + 1, SIZE_MAX, SIZE_MAX - 6}) {
        SCOPED_TRACE(request);
        qn_obj_t exc = qn_test_catch([request] { qn_pystack_alloc(request); });
        EXPECT_EQ(qn_test_exception_text(exc), "RuntimeError: pystack exhausted");
        EXPECT_EQ(QN_STATE_THREAD(pystack_cur), base);
    }
    EXPECT_EQ(qn_pystack_alloc(room), base);
    qn_pystack_free(base);
}

} // namespace
