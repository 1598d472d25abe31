// One interpreter instance on the host: value stack and first heap area from the outer heap.
#include "ports/host/host_interp.h"

#include <string.h>

#include "py/gc.h"
#include "py/runtime.h"

static void *first_area;
static void *pystack;

bool host_interp_start(void *stack_top, size_t heap_start_size, size_t pystack_size) {
    pystack = port_malloc(pystack_size, false);
    first_area = port_malloc(heap_start_size, false);
    if (pystack == nullptr || first_area == nullptr) {
        port_free(pystack);
        port_free(first_area);
        return false;
    }
    qn_stack_set_top(stack_top);
    qn_stack_set_limit(HOST_STACK_LIMIT);
    // The collector scans the Python stack's words, also those a frame has not written yet.
    memset(pystack, 0, pystack_size);
    qn_pystack_init(pystack, (uint8_t *)pystack + pystack_size);
    gc_init(first_area, (uint8_t *)first_area + heap_start_size);
    qn_init();
    return true;
}

void host_interp_stop(void) {
    qn_deinit();
    qstr_reset();
    gc_deinit();
    port_free(first_area);
    port_free(pystack);
    first_area = nullptr;
    pystack = nullptr;
}
