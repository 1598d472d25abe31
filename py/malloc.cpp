// The m_ allocation layer over the garbage-collected heap.
#include "py/gc.h"
#include "py/misc.h"
#include "py/objexcept.h"
#include "py/runtime.h"

// Allocates, resizes and frees blocks of the collected heap for the rest of the core. Each
// allocation variant is a flag set passed to m_malloc_helper, which maps it to collector flags and
// calls gc_alloc. Variants that ask for an error end in m_malloc_fail, which raises MemoryError,
// while the maybe variants hand null back to the caller.
void *m_malloc_helper(size_t num_bytes, unsigned flags) {
    // The collect flag is inverted on the way down: its absence sets GC_ALLOC_NO_SCAN.
    unsigned gc_flags = ((flags & M_MALLOC_WITH_FINALISER) ? GC_ALLOC_WITH_FINALISER : 0) |
        ((flags & M_MALLOC_COLLECT) ? 0 : GC_ALLOC_NO_SCAN);
    void *ptr = gc_alloc(num_bytes, gc_flags);
    // Null for a zero-byte request is a normal result, not a failure.
    if (ptr == nullptr && num_bytes != 0 && (flags & M_MALLOC_RAISE_ERROR)) {
        m_malloc_fail(num_bytes);
    }
    return ptr;
}

void *m_malloc(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT);
}

void *m_malloc0(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_ENSURE_ZEROED | M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT);
}

void *m_malloc_maybe(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_COLLECT);
}

void *m_malloc_without_collect(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR);
}

void *m_malloc_maybe_without_collect(size_t num_bytes) {
    return m_malloc_helper(num_bytes, 0);
}

void *m_malloc_with_finaliser(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT | M_MALLOC_WITH_FINALISER);
}

void *m_realloc(void *ptr, size_t new_num_bytes) {
    // The block may move, so callers must use the returned pointer and drop ptr.
    void *new_ptr = gc_realloc(ptr, new_num_bytes, true);
    if (new_ptr == nullptr && new_num_bytes != 0) {
        m_malloc_fail(new_num_bytes);
    }
    return new_ptr;
}

void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move) {
    return gc_realloc(ptr, new_num_bytes, allow_move);
}

void m_free(void *ptr) {
    gc_free(ptr);
}

void m_malloc_fail(size_t num_bytes) {
    if (gc_is_locked()) {
        qn_raise_msg(&qn_type_MemoryError, QN_ERROR_TEXT("memory allocation failed, heap is locked"));
    }
    // The cast matches %u, since size_t can be wider than unsigned in a variadic call.
    qn_raise_msg_varg(&qn_type_MemoryError, QN_ERROR_TEXT("memory allocation failed, allocating %u bytes"),
        (unsigned)num_bytes);
}
