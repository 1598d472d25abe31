// The Python stack: a bump allocator for code states, released last-in first-out.
#include "py/gc.h"

#include "py/misc.h"
#include "py/runtime.h"
#include "py/state.h"

// Rounding with this mask needs a power-of-two alignment; with 8 the mask is 7, so 13 bytes round
// up to 16.
#define PYSTACK_ALIGN_MASK ((uintptr_t)QUILLON_PYSTACK_ALIGN - 1)

// An end below the rounded-up start gives an empty stack rather than a negative size.
void qn_pystack_init(void *start, void *end) {
    uint8_t *aligned = (uint8_t *)(((uintptr_t)start + PYSTACK_ALIGN_MASK) & ~PYSTACK_ALIGN_MASK);
    QN_STATE_THREAD(pystack_start) = aligned;
    QN_STATE_THREAD(pystack_end) = aligned < (uint8_t *)end ? (uint8_t *)end : aligned;
    QN_STATE_THREAD(pystack_cur) = aligned;
}

void *qn_pystack_alloc(size_t n_bytes) {
    size_t n = (n_bytes + PYSTACK_ALIGN_MASK) & ~PYSTACK_ALIGN_MASK;
    uint8_t *cur = QN_STATE_THREAD(pystack_cur);
    // Rounding a size near the top of size_t wraps to a small n, which the first test catches; the
    // second compares with the room left, so cur never passes the end.
    if (n < n_bytes || n > (size_t)(QN_STATE_THREAD(pystack_end) - cur)) {
        qn_raise_RuntimeError(QN_ERROR_TEXT("pystack exhausted"));
    }
    QN_STATE_THREAD(pystack_cur) = cur + n;
    return cur;
}

// Releasing ptr also releases whatever was allocated after it.
void qn_pystack_free(void *ptr) {
    uint8_t *p = (uint8_t *)ptr;
    qn_assert(p >= QN_STATE_THREAD(pystack_start) && p <= QN_STATE_THREAD(pystack_cur));
    QN_STATE_THREAD(pystack_cur) = p;
}

size_t qn_pystack_usage(void) {
    return (size_t)(QN_STATE_THREAD(pystack_cur) - QN_STATE_THREAD(pystack_start));
}

size_t qn_pystack_limit(void) {
    return (size_t)(QN_STATE_THREAD(pystack_end) - QN_STATE_THREAD(pystack_start));
}
