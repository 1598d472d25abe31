// Outer heap of the host build: TLSF over a region that stands for the chip's SRAM.
#include "ports/host/host_heap.h"

#include <stdlib.h>

#include "lib/tlsf/tlsf.h"
#include "py/gc.h"

static void *ram;
static tlsf_t heap;

bool host_heap_init(size_t ram_size) {
    host_heap_deinit();
    ram = malloc(ram_size);
    if (ram == nullptr) {
        return false;
    }
    heap = tlsf_create_with_pool(ram, ram_size);
    return heap != nullptr;
}

void host_heap_deinit(void) {
    free(ram);
    ram = nullptr;
    heap = nullptr;
}

void *port_malloc(size_t size, bool dma_capable) {
    (void)dma_capable;
    return tlsf_malloc(heap, size);
}

void port_free(void *ptr) {
    tlsf_free(heap, ptr);
}

size_t port_heap_get_largest_free_size(void) {
    return tlsf_largest_free_size(heap);
}
