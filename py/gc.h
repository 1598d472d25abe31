// The garbage-collected heap: areas of 16-byte blocks, mark and sweep, finalisers.
#pragma once

#include "py/qnconfig.h"

#define GC_ALLOC_WITH_FINALISER (1)
#define GC_ALLOC_NO_SCAN (2)

#define GC_COLLECT_FLAG (1)
#define GC_LOCK_DEPTH_SHIFT (1)

void gc_init(void *start, void *end);
void gc_deinit(void);

void gc_lock(void);
void gc_unlock(void);
bool gc_is_locked(void);

void gc_collect(void);
void gc_collect_start(void);
void gc_collect_root(void **ptrs, size_t len);
void gc_collect_ptr(void *ptr);
void gc_collect_end(void);

void *gc_alloc(size_t n_bytes, unsigned alloc_flags);
void gc_free(void *ptr);
size_t gc_nbytes(const void *ptr);
void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move);

bool gc_ptr_on_heap(const void *ptr);
bool gc_alloc_possible(void);
size_t gc_get_max_new_split(void);

struct gc_info_t {
    size_t total;
    size_t used;
    size_t free;
    size_t max_free;
    size_t num_1block;
    size_t num_2block;
    size_t max_block;
    size_t max_new_split;
};
void gc_info(gc_info_t *info);

// Highest number of pool bytes in use at any one time since gc_init.
size_t gc_high_water_bytes(void);

// Roots and hooks that other parts of the system supply to a collection.
void gc_collect_machine_stack(void);
void port_gc_collect(void);

// Outer heap, owned by the supervisor; outlives interpreter runs.
void *port_malloc(size_t size, bool dma_capable);
void port_free(void *ptr);
size_t port_heap_get_largest_free_size(void);

// Python stack: a bump allocator for frames, freed last-in first-out.
void qn_pystack_init(void *start, void *end);
void *qn_pystack_alloc(size_t n_bytes);
void qn_pystack_free(void *ptr);
size_t qn_pystack_usage(void);
size_t qn_pystack_limit(void);
