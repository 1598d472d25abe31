// The garbage-collected heap: areas of 16-byte blocks with two-bit allocation states, a finaliser
// bit and a collect (scan) bit per block; conservative mark and sweep.
#include "py/gc.h"

#include <string.h>

#include "py/misc.h"
#include "py/runtime.h"
#include "py/state.h"
#include "supervisor/shared/safe_mode.h"

#define BYTES_PER_BLOCK (QUILLON_BYTES_PER_GC_BLOCK)
#define WORDS_PER_BLOCK (BYTES_PER_BLOCK / sizeof(void *))
#define BLOCKS_PER_ATB (4)
#define BLOCKS_PER_FTB (8) // finaliser and collect tables alike
// Table bits plus pool bytes per allocation-table byte: 8 + 4 + 4 bits and 4 blocks.
#define BYTES_PER_ATB (1 + 1 + BLOCKS_PER_ATB * BYTES_PER_BLOCK)

#define AT_FREE (0)
#define AT_HEAD (1)
#define AT_TAIL (2)
#define AT_MARK (3)

#define GC_LOCK_UNIT (1 << GC_LOCK_DEPTH_SHIFT)

// Collection pacing. Between two collections the program may allocate half as many bytes as the
// last one left alive (at least GC_MIN_ALLOC_BUDGET), so the heap stays near one and a half times
// the live data: a heap much larger than that is collected early, which keeps new objects near
// the start of the heap instead of scattering survivors over all of it, and a heap that fills up
// before that budget is spent grows instead of collecting, so that a collection always frees
// about the budget.
#define GC_MIN_ALLOC_BUDGET (64 * 1024)

static_assert(sizeof(qn_state_mem_area_t) == 9 * sizeof(void *), "an area record is nine words");
static_assert(offsetof(qn_state_ctx_t, thread) < offsetof(qn_state_ctx_t, vm),
    "the root words run from the thread part into the VM part");
static_assert(offsetof(qn_state_thread_t, dict_locals) % sizeof(void *) == 0 &&
        offsetof(qn_state_vm_t, qstr_last_chunk) % sizeof(void *) == 0,
    "the root words are aligned");

// ---- Table access -------------------------------------------------------------------------

static inline unsigned atb_get(const qn_state_mem_area_t *area, size_t block) {
    return (area->gc_alloc_table_start[block / BLOCKS_PER_ATB] >> (2 * (block % BLOCKS_PER_ATB))) & 3;
}

static inline void atb_set(qn_state_mem_area_t *area, size_t block, unsigned kind) {
    uint8_t *byte = &area->gc_alloc_table_start[block / BLOCKS_PER_ATB];
    unsigned shift = 2 * (block % BLOCKS_PER_ATB);
    *byte = (uint8_t)((*byte & ~(3u << shift)) | (kind << shift));
}

static inline bool bit_get(const uint8_t *table, size_t block) {
    return (table[block / BLOCKS_PER_FTB] >> (block % BLOCKS_PER_FTB)) & 1;
}

static inline void bit_set(uint8_t *table, size_t block) {
    table[block / BLOCKS_PER_FTB] |= (uint8_t)(1u << (block % BLOCKS_PER_FTB));
}

static inline void bit_clear(uint8_t *table, size_t block) {
    table[block / BLOCKS_PER_FTB] &= (uint8_t)~(1u << (block % BLOCKS_PER_FTB));
}

// Free runs within one allocation-table byte (block j in bits 2j, free = 0): free blocks at its
// start and at its end, and whether it holds two free blocks in a row.
struct atb_byte_runs_t {
    uint8_t lead;
    uint8_t trail;
    bool has_run_of_2;
};

struct atb_runs_table_t {
    atb_byte_runs_t byte[256];
};

static constexpr atb_runs_table_t build_atb_runs(void) {
    atb_runs_table_t t{};
    for (unsigned b = 0; b < 256; ++b) {
        bool free[BLOCKS_PER_ATB] = {};
        for (unsigned j = 0; j < BLOCKS_PER_ATB; ++j) {
            free[j] = ((b >> (2 * j)) & 3) == AT_FREE;
        }
        atb_byte_runs_t r = {0, 0, false};
        while (r.lead < BLOCKS_PER_ATB && free[r.lead]) {
            ++r.lead;
        }
        while (r.trail < BLOCKS_PER_ATB && free[BLOCKS_PER_ATB - 1 - r.trail]) {
            ++r.trail;
        }
        for (unsigned j = 1; j < BLOCKS_PER_ATB; ++j) {
            r.has_run_of_2 = r.has_run_of_2 || (free[j] && free[j - 1]);
        }
        t.byte[b] = r;
    }
    return t;
}

static constexpr atb_runs_table_t atb_runs = build_atb_runs();

static inline size_t area_num_blocks(const qn_state_mem_area_t *area) {
    return area->gc_alloc_table_byte_len * BLOCKS_PER_ATB;
}

// One past the highest block that may be in use.
static inline size_t area_scan_end(const qn_state_mem_area_t *area) {
    size_t n_blocks = area_num_blocks(area);
    return area->gc_last_used_block < n_blocks ? area->gc_last_used_block + 1 : n_blocks;
}

static inline uint8_t *block_ptr(const qn_state_mem_area_t *area, size_t block) {
    return area->gc_pool_start + block * BYTES_PER_BLOCK;
}

static inline size_t ptr_block(const qn_state_mem_area_t *area, const void *ptr) {
    return ((const uint8_t *)ptr - area->gc_pool_start) / BYTES_PER_BLOCK;
}

static inline bool area_holds(const qn_state_mem_area_t *area, const void *ptr) {
    return (const uint8_t *)ptr >= area->gc_pool_start && (const uint8_t *)ptr < area->gc_pool_end;
}

// Words outside the span of all pools are rejected at once; pointers tend to come in runs into
// the same area, which is tried first.
static inline qn_state_mem_area_t *area_of_ptr(const void *ptr) {
    if ((const uint8_t *)ptr < QN_STATE_MEM(gc_pools_start) || (const uint8_t *)ptr >= QN_STATE_MEM(gc_pools_end)) {
        return nullptr;
    }
    qn_state_mem_area_t *last = QN_STATE_MEM(gc_last_ptr_area);
    if (area_holds(last, ptr)) {
        return last;
    }
    for (qn_state_mem_area_t *area = &QN_STATE_MEM(area); area != nullptr; area = area->next) {
        if (area_holds(area, ptr)) {
            QN_STATE_MEM(gc_last_ptr_area) = area;
            return area;
        }
    }
    return nullptr;
}

// Recomputes the span of the pools after areas came or went.
static void note_areas_changed(void) {
    qn_state_mem_area_t *first = &QN_STATE_MEM(area);
    QN_STATE_MEM(gc_pools_start) = first->gc_pool_start;
    QN_STATE_MEM(gc_pools_end) = first->gc_pool_end;
    QN_STATE_MEM(gc_last_ptr_area) = first;
    for (qn_state_mem_area_t *area = first->next; area != nullptr; area = area->next) {
        if (area->gc_pool_start < QN_STATE_MEM(gc_pools_start)) {
            QN_STATE_MEM(gc_pools_start) = area->gc_pool_start;
        }
        if (area->gc_pool_end > QN_STATE_MEM(gc_pools_end)) {
            QN_STATE_MEM(gc_pools_end) = area->gc_pool_end;
        }
    }
}

// The area holding the head block at ptr, or none when ptr is not a block start on the heap.
static inline qn_state_mem_area_t *area_of_block_start(const void *ptr) {
    if ((uintptr_t)ptr % BYTES_PER_BLOCK != 0) {
        return nullptr;
    }
    return area_of_ptr(ptr);
}

static inline void count_used(size_t n_blocks) {
    size_t used = QN_STATE_MEM(gc_used_bytes) + n_blocks * BYTES_PER_BLOCK;
    QN_STATE_MEM(gc_used_bytes) = used;
    if (used > QN_STATE_MEM(gc_high_water_bytes)) {
        QN_STATE_MEM(gc_high_water_bytes) = used;
    }
}

static inline void count_freed(size_t n_blocks) {
    QN_STATE_MEM(gc_used_bytes) -= n_blocks * BYTES_PER_BLOCK;
}

static inline size_t alloc_budget(void) {
    size_t half_live = QN_STATE_MEM(gc_live_bytes) / 2;
    return half_live > GC_MIN_ALLOC_BUDGET ? half_live : GC_MIN_ALLOC_BUDGET;
}

// Sets the pool bytes in use at which the allocation budget is spent.
static void set_collect_threshold(void) {
    QN_STATE_MEM(gc_collect_threshold) = QN_STATE_MEM(gc_live_bytes) + alloc_budget();
}

// ---- Table words --------------------------------------------------------------------------
//
// Sixteen blocks at a time: the allocation-table bytes i .. i + 3 as one little-endian word,
// block j of it in bits 2j and 2j + 1. Bytes outside the table read as marks, which are neither
// free nor tails, so runs stop at both ends of the table.

#define BLOCKS_PER_WORD (4 * BLOCKS_PER_ATB)
#define EVEN_BITS (0x55555555u)

static inline uint32_t atb_word(const qn_state_mem_area_t *area, ptrdiff_t i) {
    const uint8_t *atb = area->gc_alloc_table_start;
    ptrdiff_t len = (ptrdiff_t)area->gc_alloc_table_byte_len;
    if (i >= 0 && i + 4 <= len) {
        uint32_t w;
        memcpy(&w, atb + i, sizeof(w));
        return w;
    }
    uint32_t w = 0;
    for (ptrdiff_t k = 3; k >= 0; --k) {
        w = w << 8 | (i + k >= 0 && i + k < len ? atb[i + k] : 0xffu);
    }
    return w;
}

// Bit 2j set where block j of the word is free, or is a tail.
static inline uint32_t free_bits(uint32_t w) {
    return ~(w | w >> 1) & EVEN_BITS;
}

static inline uint32_t tail_bits(uint32_t w) {
    return (w >> 1) & ~w & EVEN_BITS;
}

// Blocks from block on whose kind has a bit in kind_bits(word), counted up to limit.
template <uint32_t (*kind_bits)(uint32_t)>
static inline size_t count_run_from(const qn_state_mem_area_t *area, size_t block, size_t limit) {
    size_t n = 0;
    while (n < limit) {
        unsigned skip = block % BLOCKS_PER_ATB;
        uint32_t other = ~kind_bits(atb_word(area, (ptrdiff_t)(block / BLOCKS_PER_ATB))) & EVEN_BITS;
        other >>= 2 * skip;
        size_t window = BLOCKS_PER_WORD - skip;
        size_t k = other == 0 ? window : (size_t)__builtin_ctz(other) / 2;
        n += k;
        block += k;
        if (k < window) {
            break;
        }
    }
    return n < limit ? n : limit;
}

// Free blocks directly before block, counted up to limit.
static size_t count_free_before(const qn_state_mem_area_t *area, size_t block, size_t limit) {
    size_t n = 0;
    while (n < limit && block > 0) {
        // The word whose last table byte holds block - 1; j is that block's place in it.
        ptrdiff_t first_byte = (ptrdiff_t)((block - 1) / BLOCKS_PER_ATB) - 3;
        unsigned j = 3 * BLOCKS_PER_ATB + (block - 1) % BLOCKS_PER_ATB;
        uint32_t used = ~free_bits(atb_word(area, first_byte)) & EVEN_BITS & ((1u << (2 * j + 1)) - 1);
        size_t k = used == 0 ? j + 1 : j - (31 - (unsigned)__builtin_clz(used)) / 2;
        n += k;
        block -= k;
        if (k < j + 1) {
            break;
        }
    }
    return n < limit ? n : limit;
}

// Free blocks from block on, counted up to limit; those above the highest block ever used are
// not looked at.
static inline size_t count_free_from(const qn_state_mem_area_t *area, size_t block, size_t limit) {
    size_t top = area_scan_end(area);
    if (block >= top) {
        size_t n = area_num_blocks(area) - block;
        return n < limit ? n : limit;
    }
    size_t n = count_run_from<free_bits>(area, block, top - block < limit ? top - block : limit);
    return block + n == top ? n + count_free_from(area, top, limit - n) : n;
}

// Length in blocks of the allocation whose head is block.
static inline size_t allocation_blocks(const qn_state_mem_area_t *area, size_t block) {
    return 1 + count_run_from<tail_bits>(area, block + 1, SIZE_MAX);
}

// Frees the tails that follow block; returns how many there were.
static size_t free_tails(qn_state_mem_area_t *area, size_t block) {
    size_t n = allocation_blocks(area, block) - 1;
    for (size_t b = block + 1; b <= block + n; ++b) {
        atb_set(area, b, AT_FREE);
    }
    return n;
}

// ---- Run hints ----------------------------------------------------------------------------
//
// A search for n > 1 blocks starts at the hint of its size class when that lies beyond
// gc_last_free_atb_index. The hint of class c is a table byte before which no free run of at
// least run_class_min(c) blocks starts, so first fit finds the same run. Allocation keeps hints
// valid, a search raises the hints it proves,
// a free lowers those of the classes the merged free run may serve, and a collection resets
// them. Without hints, frees in a densely used region, or many holes too small for a large
// request, send every multi-block search back over all of them.
//
// Classes: runs of 2, 3 and 4 blocks, then 5-8, 9-16, ... 257 and more.
static_assert(QUILLON_GC_RUN_CLASSES == 10, "the classes of run_class");

static constexpr size_t run_class_mins[QUILLON_GC_RUN_CLASSES] = {2, 3, 4, 5, 9, 17, 33, 65, 129, 257};

static inline size_t run_class_min(unsigned c) {
    return run_class_mins[c];
}

static inline unsigned run_class(size_t n_blocks) {
    if (n_blocks < 5) {
        return (unsigned)n_blocks - 2;
    }
    unsigned c = 3 + (31 - (unsigned)__builtin_clz((unsigned)((n_blocks - 1) / 4)));
    return c < QUILLON_GC_RUN_CLASSES ? c : QUILLON_GC_RUN_CLASSES - 1;
}

// An added area: its record, then its run hints, then its tables and pool.
struct gc_added_area_t {
    qn_state_mem_area_t area;
    size_t run_hint[QUILLON_GC_RUN_CLASSES];
};

static inline size_t *area_run_hints(qn_state_mem_area_t *area) {
    return area == &QN_STATE_MEM(area) ? QN_STATE_MEM(gc_run_hint) : ((gc_added_area_t *)area)->run_hint;
}

// No free run of class c or above starts before table byte atb_index. Hints rise with the class
// (no run of a class before a byte means none of a longer one either), so the first hint already
// that high ends the raise; stopping early only leaves hints lower, which is always safe.
static void raise_run_hints_from(size_t *hints, unsigned c, size_t atb_index) {
    for (; c < QUILLON_GC_RUN_CLASSES && hints[c] < atb_index; ++c) {
        hints[c] = atb_index;
    }
}

// A search for n_blocks, which started at its class's hint or where no block is free before,
// found the first run of its class's minimum length starting at block class_run_start and no
// run of n_blocks before table byte atb_index.
static void raise_run_hints(qn_state_mem_area_t *area, size_t n_blocks, size_t class_run_start, size_t atb_index) {
    size_t *hints = area_run_hints(area);
    unsigned c = run_class(n_blocks);
    if (run_class_min(c) < n_blocks) {
        raise_run_hints_from(hints, c, class_run_start / BLOCKS_PER_ATB);
        ++c;
    }
    raise_run_hints_from(hints, c, atb_index);
}

// Blocks [block, block + n_blocks) are free now: later searches must look there again.
static void note_freed(qn_state_mem_area_t *area, size_t block, size_t n_blocks) {
    if (area != QN_STATE_MEM(gc_last_free_area)) {
        QN_STATE_MEM(gc_last_free_area) = &QN_STATE_MEM(area);
    }
    if (block / BLOCKS_PER_ATB < area->gc_last_free_atb_index) {
        area->gc_last_free_atb_index = block / BLOCKS_PER_ATB;
    }
    // The free run now holding the blocks. A class needs its hint lowered when the run reaches the
    // class minimum, the part before the blocks did not, and the hint lies beyond the run's start;
    // the run is counted only as far as such a class needs.
    const size_t longest = run_class_min(QUILLON_GC_RUN_CLASSES - 1);
    size_t before = block > 0 && atb_get(area, block - 1) == AT_FREE ? count_free_before(area, block, longest) : 0;
    size_t run_start_atb = (block - before) / BLOCKS_PER_ATB;
    size_t *hints = area_run_hints(area);
    size_t needed = 0;
    for (unsigned c = QUILLON_GC_RUN_CLASSES; c-- > 0 && before < run_class_min(c);) {
        if (hints[c] > run_start_atb) {
            needed = run_class_min(c);
            break;
        }
    }
    size_t run = before + n_blocks;
    if (run < needed && atb_get(area, block + n_blocks) == AT_FREE) {
        run += count_free_from(area, block + n_blocks, needed - run);
    }
    for (unsigned c = 0; c < QUILLON_GC_RUN_CLASSES && run_class_min(c) <= run; ++c) {
        if (before < run_class_min(c) && hints[c] > run_start_atb) {
            hints[c] = run_start_atb;
        }
    }
}

// ---- Areas --------------------------------------------------------------------------------

static inline size_t ftb_bytes(size_t atb_len) {
    return (atb_len * BLOCKS_PER_ATB + BLOCKS_PER_FTB - 1) / BLOCKS_PER_FTB;
}

static inline size_t area_table_bytes(size_t atb_len) {
    return atb_len + 1 + 2 * ftb_bytes(atb_len); // the byte after the allocation table stays 0
}

static void area_init(qn_state_mem_area_t *area, uint8_t *start, uint8_t *end) {
    end = (uint8_t *)((uintptr_t)end & ~(uintptr_t)(BYTES_PER_BLOCK - 1));
    size_t len = end > start ? (size_t)(end - start) : 0;
    size_t atb_len = len > 0 ? (len - 1) / BYTES_PER_ATB : 0;
    // The finaliser and collect tables round up to whole bytes; for odd-sized regions that byte
    // can reach into the pool.
    while (atb_len > 0 && area_table_bytes(atb_len) > len - atb_len * BLOCKS_PER_ATB * BYTES_PER_BLOCK) {
        --atb_len;
    }

    area->next = nullptr;
    area->gc_alloc_table_start = start;
    area->gc_alloc_table_byte_len = atb_len;
    area->gc_finaliser_table_start = start + atb_len + 1;
    area->gc_collect_table_start = area->gc_finaliser_table_start + ftb_bytes(atb_len);
    area->gc_pool_start = end - atb_len * BLOCKS_PER_ATB * BYTES_PER_BLOCK;
    area->gc_pool_end = end;
    area->gc_last_free_atb_index = 0;
    area->gc_last_used_block = 0;
    memset(area_run_hints(area), 0, QUILLON_GC_RUN_CLASSES * sizeof(size_t));
    if (len > 0) {
        memset(start, 0, area_table_bytes(atb_len));
    }
}

// Outer-heap bytes for an added area that holds at least n_blocks blocks; 0 if that cannot exist.
static size_t area_bytes_for_blocks(size_t n_blocks) {
    if (n_blocks > (SIZE_MAX - 2 * BYTES_PER_BLOCK * BYTES_PER_BLOCK) / (BYTES_PER_BLOCK + 1)) {
        return 0;
    }
    size_t r = (n_blocks + BLOCKS_PER_ATB - 1) / BLOCKS_PER_ATB * BLOCKS_PER_ATB;
    size_t bytes = BYTES_PER_BLOCK * r + r / BLOCKS_PER_ATB + 2 * ((r + BLOCKS_PER_FTB - 1) / BLOCKS_PER_FTB) +
        sizeof(gc_added_area_t) + 2 * BYTES_PER_BLOCK; // slack for rounding both ends
    return bytes & ~(size_t)(BYTES_PER_BLOCK - 1);
}

// Grows the heap so that a run of n_blocks fits: double it, or more for one large request.
static bool gc_add_area(size_t n_blocks) {
    if (!gc_alloc_possible()) {
        return false; // the heap was torn down; never grow a heap that no run owns
    }
    size_t avail = gc_get_max_new_split();
    size_t needed = area_bytes_for_blocks(n_blocks);
    if (needed == 0 || avail < needed) {
        return false;
    }
    size_t total_blocks = 0;
    qn_state_mem_area_t *last = &QN_STATE_MEM(area);
    for (qn_state_mem_area_t *area = last; area != nullptr; area = area->next) {
        total_blocks += area_num_blocks(area);
        last = area;
    }
    size_t doubled = area_bytes_for_blocks(total_blocks);
    size_t to_alloc = doubled > needed ? doubled : needed;
    if (to_alloc > avail) {
        to_alloc = avail;
    }
    uint8_t *mem = (uint8_t *)port_malloc(to_alloc, false);
    if (mem == nullptr) {
        return false;
    }
    qn_state_mem_area_t *area = &((gc_added_area_t *)mem)->area;
    area_init(area, mem + sizeof(gc_added_area_t), mem + to_alloc);
    last->next = area;
    note_areas_changed();
    return true;
}

void gc_init(void *start, void *end) {
    area_init(&QN_STATE_MEM(area), (uint8_t *)start, (uint8_t *)end);
    note_areas_changed();
    QN_STATE_MEM(gc_last_free_area) = &QN_STATE_MEM(area);
    QN_STATE_MEM(gc_stack_overflow) = 0;
    QN_STATE_MEM(gc_auto_collect_enabled) = 1;
    QN_STATE_MEM(gc_used_bytes) = 0;
    QN_STATE_MEM(gc_high_water_bytes) = 0;
    QN_STATE_MEM(gc_live_bytes) = 0;
    set_collect_threshold();
    QN_STATE_THREAD(gc_lock_depth) = 0;
}

void gc_deinit(void) {
    // Nothing is marked, so every finaliser runs and every added area goes back.
    QN_STATE_THREAD(gc_lock_depth) |= GC_COLLECT_FLAG;
    QN_STATE_MEM(gc_stack_overflow) = 0;
    gc_collect_end();
    memset(&QN_STATE_MEM(area), 0, sizeof(QN_STATE_MEM(area)));
    note_areas_changed();
}

// ---- Locking ------------------------------------------------------------------------------

void gc_lock(void) {
    QN_STATE_THREAD(gc_lock_depth) += GC_LOCK_UNIT;
}

void gc_unlock(void) {
    QN_STATE_THREAD(gc_lock_depth) -= GC_LOCK_UNIT;
}

bool gc_is_locked(void) {
    return QN_STATE_THREAD(gc_lock_depth) != 0;
}

// ---- Marking ------------------------------------------------------------------------------

// Marks the block at ptr if it is an unmarked head; returns its area then, else none.
__attribute__((no_sanitize_address)) static inline qn_state_mem_area_t *mark_if_head(
    void *ptr, size_t *block_out) {
    qn_state_mem_area_t *area = area_of_block_start(ptr);
    if (area == nullptr) {
        return nullptr;
    }
    size_t block = ptr_block(area, ptr);
    if (atb_get(area, block) != AT_HEAD) {
        return nullptr;
    }
    atb_set(area, block, AT_MARK);
    *block_out = block;
    return area;
}

// Scans the words [next, end) and, depth first, every head they reach. The stack holds the rest
// of each range left for a child; when it is full, a child with words to scan stays marked
// unscanned and the overflow flag is set, which gc_collect_end acts on.
__attribute__((no_sanitize_address)) static void mark_range(void **next, void **end) {
    qn_gc_scan_range_t *stack = QN_STATE_MEM(gc_mark_stack);
    size_t sp = 0;
    for (;;) {
        while (next < end) {
            size_t block;
            qn_state_mem_area_t *area = mark_if_head(*next++, &block);
            if (area == nullptr || !bit_get(area->gc_collect_table_start, block)) {
                continue;
            }
            if (next < end) {
                if (sp == QUILLON_ALLOC_GC_STACK_SIZE) {
                    QN_STATE_MEM(gc_stack_overflow) = 1;
                    continue;
                }
                stack[sp++] = {next, end};
            }
            next = (void **)block_ptr(area, block);
            end = next + allocation_blocks(area, block) * WORDS_PER_BLOCK;
        }
        if (sp == 0) {
            return;
        }
        --sp;
        next = stack[sp].next;
        end = stack[sp].end;
    }
}

// Scans the marked block at block and everything it reaches.
static void mark_block_contents(qn_state_mem_area_t *area, size_t block) {
    void **words = (void **)block_ptr(area, block);
    mark_range(words, words + allocation_blocks(area, block) * WORDS_PER_BLOCK);
}

__attribute__((no_sanitize_address)) void gc_collect_root(void **ptrs, size_t len) {
    mark_range(ptrs, ptrs + len);
}

void gc_collect_ptr(void *ptr) {
    gc_collect_root(&ptr, 1);
}

void gc_collect_start(void) {
    qn_assert((QN_STATE_THREAD(gc_lock_depth) & GC_COLLECT_FLAG) == 0);
    QN_STATE_THREAD(gc_lock_depth) |= GC_COLLECT_FLAG;
    QN_STATE_MEM(gc_stack_overflow) = 0;

    void **roots_start = (void **)&QN_STATE_THREAD(dict_locals);
    void **roots_end = (void **)&QN_STATE_VM(qstr_last_chunk);
    gc_collect_root(roots_start, (size_t)(roots_end - roots_start));

    uint8_t *pystack = QN_STATE_THREAD(pystack_start);
    gc_collect_root((void **)pystack, (size_t)(QN_STATE_THREAD(pystack_cur) - pystack) / sizeof(void *));
}

void gc_collect(void) {
    if (QN_STATE_THREAD(gc_lock_depth) & GC_COLLECT_FLAG) {
        return; // asked for by a finaliser: the running collection already does the work
    }
    gc_collect_start();
    gc_collect_machine_stack();
    port_gc_collect();
    gc_collect_end();
    QN_STATE_MEM(gc_live_bytes) = QN_STATE_MEM(gc_used_bytes);
    set_collect_threshold();
}

// ---- End of a collection ------------------------------------------------------------------

static void rescan_marked(void) {
    for (qn_state_mem_area_t *area = &QN_STATE_MEM(area); area != nullptr; area = area->next) {
        for (size_t block = 0, end = area_scan_end(area); block < end; ++block) {
            if (area->gc_alloc_table_start[block / BLOCKS_PER_ATB] == 0) {
                block |= BLOCKS_PER_ATB - 1; // four free blocks
            } else if (atb_get(area, block) == AT_MARK && bit_get(area->gc_collect_table_start, block)) {
                mark_block_contents(area, block);
            }
        }
    }
}

static void run_finalisers(void) {
    for (qn_state_mem_area_t *area = &QN_STATE_MEM(area); area != nullptr; area = area->next) {
        uint8_t *ftb = area->gc_finaliser_table_start;
        for (size_t byte = 0, end = area_scan_end(area); byte * BLOCKS_PER_FTB < end; ++byte) {
            // Re-read the byte each round: a finaliser may free blocks.
            for (unsigned bit = 0; bit < BLOCKS_PER_FTB && ftb[byte] != 0; ++bit) {
                size_t block = byte * BLOCKS_PER_FTB + bit;
                if (!((ftb[byte] >> bit) & 1) || atb_get(area, block) != AT_HEAD) {
                    continue;
                }
                qn_obj_t obj = QN_OBJ_FROM_PTR(block_ptr(area, block));
                if (*(void **)obj != nullptr) {
                    qn_obj_t dest[2];
                    qn_load_method_maybe(obj, QN_QSTR___del__, dest);
                    if (dest[0] != QN_OBJ_NULL) {
                        qn_call_function_1_protected(dest[0], obj);
                    }
                }
                bit_clear(ftb, block);
            }
        }
    }
}

// Sets every run hint of the area to where the first free run of its class starts.
static void find_run_hints(qn_state_mem_area_t *area) {
    size_t *hints = area_run_hints(area);
    const uint8_t *atb = area->gc_alloc_table_start;
    size_t atb_len = area->gc_alloc_table_byte_len;
    unsigned n_found = 0; // classes are found in order of their minimum length
    size_t run = 0;
    for (size_t i = 0; i < atb_len && n_found < QUILLON_GC_RUN_CLASSES; ++i) {
        const atb_byte_runs_t &r = atb_runs.byte[atb[i]];
        while (n_found < QUILLON_GC_RUN_CLASSES && run + r.lead >= run_class_min(n_found)) {
            hints[n_found++] = (i * BLOCKS_PER_ATB - run) / BLOCKS_PER_ATB;
        }
        if (n_found == 0 && r.has_run_of_2) {
            hints[n_found++] = i; // two free blocks inside the byte
        }
        run = r.lead == BLOCKS_PER_ATB ? run + BLOCKS_PER_ATB : r.trail;
    }
    for (; n_found < QUILLON_GC_RUN_CLASSES; ++n_found) {
        hints[n_found] = run >= run_class_min(n_found) ? atb_len - (run + BLOCKS_PER_ATB - 1) / BLOCKS_PER_ATB : atb_len;
    }
}

// One allocation-table byte in the sweep, given whether the block before it belongs to an
// allocation being freed: the byte after, the blocks freed, whether its last block is freed, the
// last block kept (4: none) and whether it holds a kept head.
struct sweep_step_t {
    uint8_t byte;
    uint8_t n_freed;
    bool freeing;
    uint8_t last_kept;
    bool any_head_kept;
};

struct sweep_table_t {
    sweep_step_t step[2][256];
};

static constexpr sweep_table_t build_sweep_table(void) {
    sweep_table_t t{};
    for (unsigned freeing_in = 0; freeing_in < 2; ++freeing_in) {
        for (unsigned b = 0; b < 256; ++b) {
            sweep_step_t st = {0, 0, freeing_in != 0, BLOCKS_PER_ATB, false};
            for (unsigned j = 0; j < BLOCKS_PER_ATB; ++j) {
                unsigned kind = (b >> (2 * j)) & 3;
                unsigned after = kind;
                if (kind == AT_HEAD || (kind == AT_TAIL && st.freeing)) {
                    after = AT_FREE;
                    st.freeing = true;
                    ++st.n_freed;
                } else if (kind == AT_MARK || kind == AT_TAIL) {
                    after = kind == AT_MARK ? AT_HEAD : AT_TAIL;
                    st.freeing = false;
                    st.last_kept = (uint8_t)j;
                    st.any_head_kept = st.any_head_kept || kind == AT_MARK;
                } else {
                    st.freeing = false;
                }
                st.byte = (uint8_t)(st.byte | after << (2 * j));
            }
            t.step[freeing_in][b] = st;
        }
    }
    return t;
}

static constexpr sweep_table_t sweep_table = build_sweep_table();

// Frees unmarked allocations, unmarks the rest and returns empty added areas.
static void sweep(void) {
    qn_state_mem_area_t *prev = nullptr;
    qn_state_mem_area_t *area = &QN_STATE_MEM(area);
    while (area != nullptr) {
        qn_state_mem_area_t *next = area->next;
        uint8_t *atb = area->gc_alloc_table_start;
        size_t end = (area_scan_end(area) + BLOCKS_PER_ATB - 1) / BLOCKS_PER_ATB;
        size_t last_kept = 0;
        bool any_kept = false;
        bool freeing = false;
        size_t n_freed = 0;
        for (size_t i = 0; i < end; ++i) {
            if (atb[i] == 0) {
                freeing = false;
                uint32_t word;
                while (i + 4 < end && (memcpy(&word, atb + i + 1, sizeof(word)), word == 0)) {
                    i += 4;
                }
                continue;
            }
            const sweep_step_t &st = sweep_table.step[freeing][atb[i]];
            atb[i] = st.byte;
            n_freed += st.n_freed;
            freeing = st.freeing;
            if (st.last_kept < BLOCKS_PER_ATB) {
                last_kept = i * BLOCKS_PER_ATB + st.last_kept;
            }
            any_kept = any_kept || st.any_head_kept;
        }
        count_freed(n_freed);
        area->gc_last_used_block = last_kept;
        area->gc_last_free_atb_index = 0;
        find_run_hints(area);
        if (prev != nullptr && !any_kept) {
            prev->next = next;
            port_free(area);
            note_areas_changed();
        } else {
            prev = area;
        }
        area = next;
    }
}

void gc_collect_end(void) {
    while (QN_STATE_MEM(gc_stack_overflow)) {
        QN_STATE_MEM(gc_stack_overflow) = 0;
        rescan_marked();
    }
    run_finalisers();
    sweep();
    QN_STATE_MEM(gc_last_free_area) = &QN_STATE_MEM(area);
    QN_STATE_THREAD(gc_lock_depth) &= ~GC_COLLECT_FLAG;
}

// ---- Allocation ---------------------------------------------------------------------------

#define MAX_SMALL_RUN (BLOCKS_PER_ATB)

// The first free block from table byte start, a table word at a time.
static inline bool find_free_block(const qn_state_mem_area_t *area, size_t start, size_t *block_out) {
    const uint8_t *atb = area->gc_alloc_table_start;
    size_t len = area->gc_alloc_table_byte_len;
    size_t i = start;
    for (; i + 4 <= len; i += 4) {
        uint32_t w;
        memcpy(&w, atb + i, sizeof(w));
        if (free_bits(w) != 0) {
            *block_out = i * BLOCKS_PER_ATB + (size_t)__builtin_ctz(free_bits(w)) / 2;
            return true;
        }
    }
    uint32_t f = i < len ? free_bits(atb_word(area, (ptrdiff_t)i)) : 0;
    if (f != 0) {
        *block_out = i * BLOCKS_PER_ATB + (size_t)__builtin_ctz(f) / 2;
        return true;
    }
    return false;
}

// First fit of a run of 2 <= n_blocks <= MAX_SMALL_RUN from table byte start, a table word at a time;
// on success *end_out names the run's last block. Windows overlap by a table byte so that every
// run starting in the first twelve blocks of a window ends inside it.
static bool find_small_run(const qn_state_mem_area_t *area, size_t n_blocks, size_t start, size_t *end_out) {
    const uint32_t starts = EVEN_BITS >> 8;
    for (size_t i = start, len = area->gc_alloc_table_byte_len; i < len; i += 3) {
        uint32_t free = free_bits(atb_word(area, (ptrdiff_t)i));
        uint32_t run = free;
        for (size_t k = 1; k < n_blocks; ++k) {
            run &= free >> (2 * k);
        }
        run &= starts;
        if (run != 0) {
            *end_out = i * BLOCKS_PER_ATB + (size_t)__builtin_ctz(run) / 2 + n_blocks - 1;
            return true;
        }
    }
    return false;
}

// First fit from gc_last_free_area; on success *area_out and *end_out name the run's last block.
static bool find_free_run(size_t n_blocks, qn_state_mem_area_t **area_out, size_t *end_out) {
    for (qn_state_mem_area_t *area = QN_STATE_MEM(gc_last_free_area); area != nullptr; area = area->next) {
        const uint8_t *atb = area->gc_alloc_table_start;
        size_t atb_len = area->gc_alloc_table_byte_len;
        size_t start = area->gc_last_free_atb_index;
        size_t class_min = 0;
        if (n_blocks > 1) {
            unsigned c = run_class(n_blocks);
            class_min = run_class_min(c);
            if (area_run_hints(area)[c] > start) {
                start = area_run_hints(area)[c];
            }
        }
        if (n_blocks <= MAX_SMALL_RUN) {
            if (n_blocks == 1 ? find_free_block(area, start, end_out) : find_small_run(area, n_blocks, start, end_out)) {
                *area_out = area;
                if (n_blocks > 1) {
                    raise_run_hints(area, n_blocks, *end_out + 1 - n_blocks, (*end_out + 1) / BLOCKS_PER_ATB);
                }
                return true;
            }
            if (n_blocks == 1) {
                area->gc_last_free_atb_index = atb_len; // full: single-block searches skip it
            } else {
                raise_run_hints(area, n_blocks, atb_len * BLOCKS_PER_ATB, atb_len);
            }
            continue;
        }
        // Longer runs, a table byte at a time: a run that stops inside a byte restarts at its free end.
        size_t run = 0; // free blocks just before the current byte
        size_t class_run_start = SIZE_MAX; // the first run of class_min blocks met
        for (size_t i = start; i < atb_len; ++i) {
            if (run == 0 && i + 4 <= atb_len && free_bits(atb_word(area, (ptrdiff_t)i)) == 0) {
                i += 3; // four table bytes without a free block
                continue;
            }
            const atb_byte_runs_t &r = atb_runs.byte[atb[i]];
            if (class_run_start == SIZE_MAX && run + r.lead >= class_min) {
                class_run_start = i * BLOCKS_PER_ATB - run;
            }
            if (run + r.lead >= n_blocks) {
                *area_out = area;
                *end_out = i * BLOCKS_PER_ATB + n_blocks - run - 1;
                size_t found_start = *end_out + 1 - n_blocks;
                raise_run_hints(area, n_blocks, class_run_start < found_start ? class_run_start : found_start,
                    (*end_out + 1) / BLOCKS_PER_ATB);
                return true;
            }
            if (r.lead < BLOCKS_PER_ATB) {
                run = r.trail;
                continue;
            }
            run += BLOCKS_PER_ATB;
            // Free stretches are crossed four table bytes at a time.
            uint32_t word;
            while (run + 4 * BLOCKS_PER_ATB < n_blocks && i + 4 < atb_len &&
                   (memcpy(&word, atb + i + 1, sizeof(word)), word == 0)) {
                run += 4 * BLOCKS_PER_ATB;
                i += 4;
            }
        }
        raise_run_hints(area, n_blocks, class_run_start != SIZE_MAX ? class_run_start : atb_len * BLOCKS_PER_ATB,
            atb_len);
    }
    return false;
}

// Bytes allocated since the last collection, net of explicit frees.
static inline size_t allocated_since_collection(void) {
    size_t used = QN_STATE_MEM(gc_used_bytes);
    size_t live = QN_STATE_MEM(gc_live_bytes);
    return used > live ? used - live : 0;
}

// The budget is spent, or there is no free run: collect, grow or give up as the pacing says.
static bool find_free_run_slow(size_t n_blocks, qn_state_mem_area_t **area, size_t *end_block) {
    if (QN_STATE_MEM(gc_last_free_area) == nullptr) {
        reset_into_safe_mode(SAFE_MODE_GC_ALLOC_OUTSIDE_VM);
    }
    bool collected = !QN_STATE_MEM(gc_auto_collect_enabled);
    if (!collected && (QUILLON_GC_STRESS ||
                          QN_STATE_MEM(gc_used_bytes) + n_blocks * BYTES_PER_BLOCK > QN_STATE_MEM(gc_collect_threshold))) {
        gc_collect();
        collected = true;
    }
    bool added = false;
    while (!find_free_run(n_blocks, area, end_block)) {
        if (!collected && !added && allocated_since_collection() < alloc_budget() && gc_add_area(n_blocks)) {
            added = true; // a collection now would free less than the budget: grow first
        } else if (!collected) {
            gc_collect();
            collected = true;
        } else if (added || !gc_add_area(n_blocks)) {
            return false;
        } else {
            added = true;
        }
    }
    return true;
}

void *gc_alloc(size_t n_bytes, unsigned alloc_flags) {
    size_t n_blocks = n_bytes / BYTES_PER_BLOCK + (n_bytes % BYTES_PER_BLOCK != 0);
    if (n_blocks == 0 || QN_STATE_THREAD(gc_lock_depth) != 0) {
        return nullptr;
    }
    qn_state_mem_area_t *area;
    size_t end_block;
    bool within_budget = !QUILLON_GC_STRESS &&
        QN_STATE_MEM(gc_used_bytes) + n_blocks * BYTES_PER_BLOCK <= QN_STATE_MEM(gc_collect_threshold);
    if (!(within_budget && find_free_run(n_blocks, &area, &end_block)) &&
        !find_free_run_slow(n_blocks, &area, &end_block)) {
        return nullptr;
    }

    if (n_blocks == 1) {
        QN_STATE_MEM(gc_last_free_area) = area;
        area->gc_last_free_atb_index = (end_block + 1) / BLOCKS_PER_ATB;
    }
    if (end_block > area->gc_last_used_block) {
        area->gc_last_used_block = end_block;
    }
    size_t start_block = end_block + 1 - n_blocks;
    atb_set(area, start_block, AT_HEAD);
    for (size_t block = start_block + 1; block <= end_block; ++block) {
        atb_set(area, block, AT_TAIL);
    }
    count_used(n_blocks);

    uint8_t *ptr = block_ptr(area, start_block);
    if (n_blocks == 1) {
        uint32_t *words = (uint32_t *)ptr;
        words[0] = words[1] = words[2] = words[3] = 0;
    } else {
        memset(ptr, 0, n_blocks * BYTES_PER_BLOCK);
    }
    if (alloc_flags & GC_ALLOC_WITH_FINALISER) {
        bit_set(area->gc_finaliser_table_start, start_block);
    }
    if (alloc_flags & GC_ALLOC_NO_SCAN) {
        bit_clear(area->gc_collect_table_start, start_block);
    } else {
        bit_set(area->gc_collect_table_start, start_block);
    }
    return ptr;
}

void gc_free(void *ptr) {
    if (ptr == nullptr || QN_STATE_THREAD(gc_lock_depth) >= GC_LOCK_UNIT) {
        return;
    }
    qn_state_mem_area_t *area = area_of_block_start(ptr);
    qn_assert(area != nullptr);
    size_t block = ptr_block(area, ptr);
    unsigned kind = atb_get(area, block);
    qn_assert(kind == AT_HEAD || (kind == AT_MARK && (QN_STATE_THREAD(gc_lock_depth) & GC_COLLECT_FLAG)));

    bit_clear(area->gc_finaliser_table_start, block);
    atb_set(area, block, AT_FREE);
    size_t n_blocks = 1 + free_tails(area, block);
    count_freed(n_blocks);
    note_freed(area, block, n_blocks);
}

size_t gc_nbytes(const void *ptr) {
    qn_state_mem_area_t *area = area_of_block_start(ptr);
    if (area == nullptr) {
        return 0;
    }
    size_t block = ptr_block(area, ptr);
    unsigned kind = atb_get(area, block);
    if (kind != AT_HEAD && kind != AT_MARK) {
        return 0;
    }
    return allocation_blocks(area, block) * BYTES_PER_BLOCK;
}

void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move) {
    if (ptr == nullptr) {
        return gc_alloc(n_bytes, 0);
    }
    if (n_bytes == 0) {
        gc_free(ptr);
        return nullptr;
    }
    if (QN_STATE_THREAD(gc_lock_depth) != 0) {
        return nullptr;
    }
    qn_state_mem_area_t *area = area_of_block_start(ptr);
    qn_assert(area != nullptr);
    size_t block = ptr_block(area, ptr);
    qn_assert(atb_get(area, block) == AT_HEAD);

    size_t new_blocks = n_bytes / BYTES_PER_BLOCK + (n_bytes % BYTES_PER_BLOCK != 0);
    size_t n_blocks = 1;
    size_t n_free = 0;
    for (size_t b = block + 1, end = area_num_blocks(area); b < end; ++b) {
        unsigned kind = atb_get(area, b);
        if (kind == AT_TAIL && n_free == 0) {
            ++n_blocks;
        } else if (kind == AT_FREE) {
            if (n_blocks + ++n_free >= new_blocks) {
                break;
            }
        } else {
            break;
        }
    }

    if (new_blocks == n_blocks) {
        return ptr;
    }
    if (new_blocks < n_blocks) {
        for (size_t b = block + new_blocks; b < block + n_blocks; ++b) {
            atb_set(area, b, AT_FREE);
        }
        note_freed(area, block + new_blocks, n_blocks - new_blocks);
        count_freed(n_blocks - new_blocks);
        return ptr;
    }
    if (new_blocks <= n_blocks + n_free) {
        for (size_t b = block + n_blocks; b < block + new_blocks; ++b) {
            atb_set(area, b, AT_TAIL);
        }
        if (block + new_blocks - 1 > area->gc_last_used_block) {
            area->gc_last_used_block = block + new_blocks - 1;
        }
        memset(block_ptr(area, block + n_blocks), 0, (new_blocks - n_blocks) * BYTES_PER_BLOCK);
        count_used(new_blocks - n_blocks);
        return ptr;
    }
    if (!allow_move) {
        return nullptr;
    }

    unsigned flags = (bit_get(area->gc_finaliser_table_start, block) ? GC_ALLOC_WITH_FINALISER : 0) |
        (bit_get(area->gc_collect_table_start, block) ? 0 : GC_ALLOC_NO_SCAN);
    // Kept in memory on this frame so that a collection inside gc_alloc sees the old block.
    void *volatile old = ptr;
    void *new_ptr = gc_alloc(n_bytes, flags);
    if (new_ptr == nullptr) {
        return nullptr;
    }
    memcpy(new_ptr, old, n_blocks * BYTES_PER_BLOCK);
    gc_free(old);
    return new_ptr;
}

// ---- Queries ------------------------------------------------------------------------------

bool gc_ptr_on_heap(const void *ptr) {
    return area_of_ptr(ptr) != nullptr;
}

bool gc_alloc_possible(void) {
    return QN_STATE_MEM(area).gc_pool_start != nullptr;
}

size_t gc_get_max_new_split(void) {
    return port_heap_get_largest_free_size();
}

size_t gc_high_water_bytes(void) {
    return QN_STATE_MEM(gc_high_water_bytes);
}

static void info_end_allocation(gc_info_t *info, size_t len) {
    if (len == 1) {
        ++info->num_1block;
    } else if (len == 2) {
        ++info->num_2block;
    }
    if (len > info->max_block) {
        info->max_block = len;
    }
}

void gc_info(gc_info_t *info) {
    memset(info, 0, sizeof(*info));
    size_t free_blocks = 0;
    for (qn_state_mem_area_t *area = &QN_STATE_MEM(area); area != nullptr; area = area->next) {
        size_t n_blocks = area_num_blocks(area);
        info->total += n_blocks * BYTES_PER_BLOCK;
        size_t free_run = 0;
        size_t len = 0;
        for (size_t block = 0; block < n_blocks; ++block) {
            unsigned kind = atb_get(area, block);
            if (kind == AT_TAIL) {
                ++len;
                continue;
            }
            info_end_allocation(info, len);
            if (kind == AT_FREE) {
                len = 0;
                ++free_blocks;
                if (++free_run > info->max_free) {
                    info->max_free = free_run;
                }
            } else {
                len = 1;
                free_run = 0;
            }
        }
        info_end_allocation(info, len);
    }
    info->free = free_blocks * BYTES_PER_BLOCK;
    info->used = info->total - info->free;
    info->max_new_split = gc_get_max_new_split();
}
