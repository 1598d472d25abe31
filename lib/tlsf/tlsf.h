// Two-level segregated-fit allocator over one fixed RAM region (the outer heap).
// All bookkeeping lives inside the region handed to tlsf_create_with_pool;
// malloc, free and realloc run in constant time.
#pragma once

#include <stddef.h>

typedef void *tlsf_t;

// Alignment of every pointer returned by the allocator (8 on 32-bit targets).
#define TLSF_ALIGN (2 * sizeof(void *))

// Places the control block and one pool in [mem, mem + bytes). Returns NULL if
// the region cannot hold the control block plus one minimal block.
tlsf_t tlsf_create_with_pool(void *mem, size_t bytes);

// NULL when bytes == 0 or no free block can hold the request.
void *tlsf_malloc(tlsf_t t, size_t bytes);

// align must be a power of two; NULL otherwise or when out of memory.
void *tlsf_memalign(tlsf_t t, size_t align, size_t bytes);

// p == NULL behaves as malloc, bytes == 0 frees p and returns NULL. Grows into
// a free physical successor when possible, otherwise moves. On failure the
// original block is left untouched and NULL is returned.
void *tlsf_realloc(tlsf_t t, void *p, size_t bytes);

// p == NULL is ignored.
void tlsf_free(tlsf_t t, void *p);

// Usable bytes of an allocated block (at least what was requested).
size_t tlsf_block_size(void *p);

// Usable size of the largest free block. Until the heap next changes,
// tlsf_malloc succeeds for any size up to this (when non-zero) and fails for
// anything larger. The block is moved to the front of its free list for that;
// otherwise a request may miss a big enough block queued behind a smaller one.
size_t tlsf_largest_free_size(tlsf_t t);

// Full consistency walk: block headers, boundary tags, free lists and bitmaps.
bool tlsf_check(tlsf_t t);
