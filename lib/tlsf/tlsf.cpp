// Two-level segregated-fit allocator.
//
// Memory layout. A block starts with one header word holding its span (the
// distance to the next block's header, a multiple of TLSF_ALIGN) and two flag
// bits: FREE and PREV_FREE. The payload follows the header word, so payloads
// are TLSF_ALIGN-aligned when headers sit one word below an aligned address.
// A free block additionally holds its free-list links after the header and a
// copy of its span in its last word (the boundary tag), which lets a block
// being freed find its free predecessor. An allocated block therefore costs
// one word of overhead. The pool ends with a zero-span header that is never
// free, so walking successors always stops there.
//
// Free blocks are kept in lists indexed by (fl, sl): fl is the power-of-two
// range of the span and sl one of 16 equal subdivisions of it; spans below
// 16 * TLSF_ALIGN each get an exact list in row 0. One bit per non-empty list
// in sl_bitmap[fl], one bit per non-empty row in fl_bitmap, so finding a list
// with blocks big enough is a couple of bit scans.

#include "lib/tlsf/tlsf.h"

#include <stdint.h>
#include <string.h>

namespace {

typedef size_t word_t;
typedef word_t __attribute__((may_alias)) alias_word_t;

constexpr size_t kWord = sizeof(word_t);
constexpr size_t kAlign = TLSF_ALIGN;
static_assert(kAlign == 2 * kWord, "header word is half the alignment");
constexpr unsigned kAlignLog2 = kWord == 4 ? 3 : 4;
static_assert(size_t(1) << kAlignLog2 == kAlign, "alignment log2");

constexpr unsigned kSlLog2 = 4;
constexpr unsigned kSlCount = 1u << kSlLog2;
constexpr unsigned kFlShift = kSlLog2 + kAlignLog2;
constexpr size_t kSmallSpan = size_t(1) << kFlShift;  // below this: row 0, exact lists
constexpr unsigned kFlLog2Max = kWord == 4 ? 30 : 38;  // largest span < 2^(kFlLog2Max + 1)
constexpr unsigned kFlCount = kFlLog2Max - kFlShift + 2;
static_assert(kFlCount <= 32, "fl_bitmap is 32 bits");
constexpr size_t kMaxSpan = (size_t(1) << (kFlLog2Max + 1)) - kAlign;

constexpr word_t kFree = 1;
constexpr word_t kPrevFree = 2;
constexpr word_t kFlags = kFree | kPrevFree;

struct __attribute__((may_alias)) Block {
    word_t head;  // span | flags
    Block *next_free;  // links are valid only while the block is free
    Block *prev_free;
};

// Header, two links and the boundary tag.
constexpr size_t kMinSpan = 4 * kWord;

struct Control {
    uint32_t fl_bitmap;
    uint32_t sl_bitmap[kFlCount];
    Block *heads[kFlCount][kSlCount];
    Block *first;  // first block of the pool
    Block *end;  // zero-span end marker
};

inline uintptr_t addr(const void *p) {
    return reinterpret_cast<uintptr_t>(p);
}

inline Block *block_at(uintptr_t a) {
    return reinterpret_cast<Block *>(a);
}

inline size_t span_of(const Block *b) {
    return b->head & ~kFlags;
}

inline bool is_free(const Block *b) {
    return (b->head & kFree) != 0;
}

inline bool prev_is_free(const Block *b) {
    return (b->head & kPrevFree) != 0;
}

inline void set_span(Block *b, size_t span) {
    b->head = span | (b->head & kFlags);
}

inline Block *next_phys(const Block *b) {
    return block_at(addr(b) + span_of(b));
}

inline alias_word_t *tag_of(const Block *b) {
    return reinterpret_cast<alias_word_t *>(addr(b) + span_of(b) - kWord);
}

// Only meaningful when prev_is_free(b).
inline Block *prev_phys(const Block *b) {
    return block_at(addr(b) - *reinterpret_cast<const alias_word_t *>(addr(b) - kWord));
}

inline void *payload_of(Block *b) {
    return reinterpret_cast<char *>(b) + kWord;
}

inline Block *block_of(const void *p) {
    return block_at(addr(p) - kWord);
}

inline Control *control_of(tlsf_t t) {
    return static_cast<Control *>(t);
}

inline unsigned log2_floor(size_t x) {
    return unsigned(sizeof(unsigned long long) * 8 - 1) - unsigned(__builtin_clzll(x));
}

inline unsigned lowest_bit(uint32_t x) {
    return unsigned(__builtin_ctz(x));
}

inline unsigned highest_bit(uint32_t x) {
    return 31u - unsigned(__builtin_clz(x));
}

inline uintptr_t align_up(uintptr_t a, size_t align) {
    return (a + (align - 1)) & ~uintptr_t(align - 1);
}

// List holding blocks of this span.
inline void list_index(size_t span, unsigned *fl, unsigned *sl) {
    if (span < kSmallSpan) {
        *fl = 0;
        *sl = unsigned(span >> kAlignLog2);
    } else {
        unsigned f = log2_floor(span);
        *sl = unsigned(span >> (f - kSlLog2)) ^ kSlCount;
        *fl = f - kFlShift + 1;
    }
}

// Span of the smallest block that serves a request, 0 if none could.
inline size_t request_span(size_t bytes) {
    if (bytes == 0 || bytes > kMaxSpan - kWord) {
        return 0;
    }
    size_t span = align_up(bytes + kWord, kAlign);
    return span < kMinSpan ? kMinSpan : span;
}

void list_insert(Control *c, Block *b) {
    unsigned fl, sl;
    list_index(span_of(b), &fl, &sl);
    Block *head = c->heads[fl][sl];
    b->next_free = head;
    b->prev_free = nullptr;
    if (head) {
        head->prev_free = b;
    }
    c->heads[fl][sl] = b;
    c->fl_bitmap |= 1u << fl;
    c->sl_bitmap[fl] |= 1u << sl;
}

void list_remove(Control *c, Block *b) {
    unsigned fl, sl;
    list_index(span_of(b), &fl, &sl);
    if (b->prev_free) {
        b->prev_free->next_free = b->next_free;
    } else {
        c->heads[fl][sl] = b->next_free;
    }
    if (b->next_free) {
        b->next_free->prev_free = b->prev_free;
    }
    if (!c->heads[fl][sl]) {
        c->sl_bitmap[fl] &= ~(1u << sl);
        if (!c->sl_bitmap[fl]) {
            c->fl_bitmap &= ~(1u << fl);
        }
    }
}

// Finds and unlinks a free block with at least `span` bytes. Searches from the
// list whose every block is big enough; failing that, the head of the list the
// span itself falls in may still be large enough.
Block *take(Control *c, size_t span) {
    unsigned fl, sl;
    size_t rounded = span;
    if (rounded >= kSmallSpan) {
        rounded += (size_t(1) << (log2_floor(rounded) - kSlLog2)) - 1;
    }
    list_index(rounded, &fl, &sl);
    Block *b = nullptr;
    if (fl < kFlCount) {
        uint32_t sl_map = c->sl_bitmap[fl] & (~uint32_t(0) << sl);
        if (!sl_map) {
            uint32_t fl_map = fl + 1 < 32 ? c->fl_bitmap & (~uint32_t(0) << (fl + 1)) : 0;
            if (fl_map) {
                fl = lowest_bit(fl_map);
                sl_map = c->sl_bitmap[fl];
            }
        }
        if (sl_map) {
            b = c->heads[fl][lowest_bit(sl_map)];
        }
    }
    if (!b) {
        list_index(span, &fl, &sl);
        b = c->heads[fl][sl];
        if (!b || span_of(b) < span) {
            return nullptr;
        }
    }
    list_remove(c, b);
    return b;
}

// Makes b (not in any list, span set) free: merges it with free neighbours,
// writes the boundary tag and links the result.
void release(Control *c, Block *b) {
    if (prev_is_free(b)) {
        Block *prev = prev_phys(b);
        list_remove(c, prev);
        set_span(prev, span_of(prev) + span_of(b));
        b = prev;
    }
    Block *next = next_phys(b);
    if (is_free(next)) {
        list_remove(c, next);
        set_span(b, span_of(b) + span_of(next));
    }
    b->head |= kFree;
    *tag_of(b) = span_of(b);
    next_phys(b)->head |= kPrevFree;
    list_insert(c, b);
}

// Marks b (not in any list) allocated with `span` bytes; a tail big enough to
// be a block of its own is released.
void carve(Control *c, Block *b, size_t span) {
    size_t total = span_of(b);
    b->head &= ~kFree;
    if (total - span >= kMinSpan) {
        set_span(b, span);
        Block *rest = next_phys(b);
        rest->head = total - span;
        release(c, rest);
    } else {
        next_phys(b)->head &= ~kPrevFree;
    }
}

bool in_pool(const Control *c, const Block *b) {
    return addr(b) >= addr(c->first) && addr(b) < addr(c->end) && (addr(b) + kWord) % kAlign == 0;
}

bool listed(const Control *c, const Block *b) {
    unsigned fl, sl;
    list_index(span_of(b), &fl, &sl);
    for (const Block *it = c->heads[fl][sl]; it; it = it->next_free) {
        if (it == b) {
            return true;
        }
    }
    return false;
}

}  // namespace

tlsf_t tlsf_create_with_pool(void *mem, size_t bytes) {
    if (!mem) {
        return nullptr;
    }
    uintptr_t lo = addr(mem);
    uintptr_t hi = bytes > UINTPTR_MAX - lo ? UINTPTR_MAX : lo + bytes;
    uintptr_t ctl = align_up(lo, alignof(Control));
    uintptr_t ctl_end = ctl + sizeof(Control);
    if (ctl < lo || ctl_end < ctl || ctl_end > hi) {
        return nullptr;
    }
    // The first header sits one word below an aligned payload.
    uintptr_t first = align_up(ctl_end + kWord, kAlign) - kWord;
    if (first < ctl_end || first > hi || hi - first < kMinSpan + kWord) {
        return nullptr;
    }
    size_t span = (hi - first - kWord) & ~(kAlign - 1);  // leave room for the end marker
    if (span > kMaxSpan) {
        span = kMaxSpan;
    }

    Control *c = reinterpret_cast<Control *>(ctl);
    memset(c, 0, sizeof(*c));
    c->first = block_at(first);
    c->end = block_at(first + span);
    c->first->head = span;
    c->end->head = 0;
    release(c, c->first);
    return c;
}

void *tlsf_malloc(tlsf_t t, size_t bytes) {
    Control *c = control_of(t);
    size_t span = request_span(bytes);
    if (!c || !span) {
        return nullptr;
    }
    Block *b = take(c, span);
    if (!b) {
        return nullptr;
    }
    carve(c, b, span);
    return payload_of(b);
}

void *tlsf_memalign(tlsf_t t, size_t align, size_t bytes) {
    Control *c = control_of(t);
    if (!c || align == 0 || (align & (align - 1)) != 0) {
        return nullptr;
    }
    if (align <= kAlign) {
        return tlsf_malloc(t, bytes);
    }
    size_t span = request_span(bytes);
    if (!span || align > kMaxSpan) {
        return nullptr;
    }
    // A leading gap is split off as a free block, so it is either zero or at
    // least kMinSpan; align >= 2 * kAlign == kMinSpan bounds it by this slack.
    size_t slack = align + kMinSpan - kAlign;
    if (span > kMaxSpan - slack) {
        return nullptr;
    }
    Block *b = take(c, span + slack);
    if (!b) {
        return nullptr;
    }
    uintptr_t p = addr(payload_of(b));
    size_t gap = (align - (p & (align - 1))) & (align - 1);
    if (gap != 0 && gap < kMinSpan) {
        gap += align;
    }
    if (gap != 0) {
        size_t total = span_of(b);
        Block *lead = b;
        b = block_at(addr(lead) + gap);
        b->head = total - gap;
        set_span(lead, gap);
        release(c, lead);  // the predecessor of a free block is in use: no merge
    }
    carve(c, b, span);
    return payload_of(b);
}

void *tlsf_realloc(tlsf_t t, void *p, size_t bytes) {
    Control *c = control_of(t);
    if (!p) {
        return tlsf_malloc(t, bytes);
    }
    if (bytes == 0) {
        tlsf_free(t, p);
        return nullptr;
    }
    size_t need = request_span(bytes);
    if (!c || !need) {
        return nullptr;
    }
    Block *b = block_of(p);
    size_t cur = span_of(b);
    if (need > cur) {
        Block *next = next_phys(b);
        if (is_free(next) && cur + span_of(next) >= need) {
            list_remove(c, next);
            set_span(b, cur + span_of(next));
        } else {
            void *q = tlsf_malloc(t, bytes);
            if (q) {
                memcpy(q, p, cur - kWord);
                tlsf_free(t, p);
            }
            return q;
        }
    }
    carve(c, b, need);
    return p;
}

void tlsf_free(tlsf_t t, void *p) {
    Control *c = control_of(t);
    if (!c || !p) {
        return;
    }
    release(c, block_of(p));
}

size_t tlsf_block_size(void *p) {
    return p ? span_of(block_of(p)) - kWord : 0;
}

size_t tlsf_largest_free_size(tlsf_t t) {
    Control *c = control_of(t);
    if (!c || !c->fl_bitmap) {
        return 0;
    }
    // The largest block is in the highest non-empty list; put it at the front
    // so that take() finds it even when the span is not a list boundary.
    unsigned fl = highest_bit(c->fl_bitmap);
    unsigned sl = highest_bit(c->sl_bitmap[fl]);
    Block *best = c->heads[fl][sl];
    for (Block *b = best->next_free; b; b = b->next_free) {
        if (span_of(b) > span_of(best)) {
            best = b;
        }
    }
    if (best != c->heads[fl][sl]) {
        list_remove(c, best);
        list_insert(c, best);
    }
    return span_of(best) - kWord;
}

bool tlsf_check(tlsf_t t) {
    const Control *c = control_of(t);
    if (!c || !c->first || !c->end || addr(c->end) <= addr(c->first)) {
        return false;
    }
    size_t limit = (addr(c->end) - addr(c->first)) / kMinSpan;

    // Lists and bitmaps.
    if (c->fl_bitmap >> (kFlCount - 1) >> 1) {
        return false;
    }
    size_t n_listed = 0;
    for (unsigned fl = 0; fl < kFlCount; ++fl) {
        if (c->sl_bitmap[fl] >> kSlCount) {
            return false;
        }
        if (((c->fl_bitmap >> fl) & 1) != (c->sl_bitmap[fl] != 0)) {
            return false;
        }
        for (unsigned sl = 0; sl < kSlCount; ++sl) {
            const Block *head = c->heads[fl][sl];
            if (((c->sl_bitmap[fl] >> sl) & 1) != (head != nullptr)) {
                return false;
            }
            const Block *prev = nullptr;
            for (const Block *b = head; b; b = b->next_free) {
                if (++n_listed > limit || !in_pool(c, b) || !is_free(b) || b->prev_free != prev) {
                    return false;
                }
                unsigned bfl, bsl;
                list_index(span_of(b), &bfl, &bsl);
                if (bfl != fl || bsl != sl) {
                    return false;
                }
                prev = b;
            }
        }
    }

    // Physical walk.
    size_t n_free = 0;
    bool prev_free = false;
    const Block *b = c->first;
    while (b != c->end) {
        size_t span = span_of(b);
        if (span < kMinSpan || span % kAlign != 0 || span > addr(c->end) - addr(b)) {
            return false;
        }
        if (prev_is_free(b) != prev_free) {
            return false;
        }
        if (is_free(b)) {
            if (prev_free || *tag_of(b) != span || !listed(c, b)) {
                return false;
            }
            ++n_free;
        }
        prev_free = is_free(b);
        b = next_phys(b);
    }
    if (span_of(c->end) != 0 || is_free(c->end) || prev_is_free(c->end) != prev_free) {
        return false;
    }
    return n_free == n_listed;
}
