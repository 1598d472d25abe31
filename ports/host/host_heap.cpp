// Outer heap of the host build: TLSF over a region that stands for the chip's SRAM.
#include "ports/host/host_heap.h"

#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include "lib/tlsf/tlsf.h"
#include "py/gc.h"

static void *ram;
static tlsf_t heap;
static uintptr_t page; // the host's page size, known from host_heap_init

bool host_heap_init(size_t ram_size) {
    host_heap_deinit();
    page = (uintptr_t)sysconf(_SC_PAGESIZE);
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

// Freed memory leaves the host process's resident set, as it leaves the board's use: the pages
// wholly inside a freed block go back to the host. The block's header, free-list links and
// boundary tag stay in the pages at its ends.
static void release_pages(void *ptr) {
    uintptr_t start = ((uintptr_t)ptr + 2 * TLSF_ALIGN + page - 1) & ~(page - 1);
    uintptr_t end = ((uintptr_t)ptr + tlsf_block_size(ptr) - TLSF_ALIGN) & ~(page - 1);
    if (end > start) {
        madvise((void *)start, end - start, MADV_DONTNEED);
    }
}

void port_free(void *ptr) {
    if (ptr == nullptr) {
        return;
    }
    release_pages(ptr);
    tlsf_free(heap, ptr);
}

size_t port_heap_get_largest_free_size(void) {
    return tlsf_largest_free_size(heap);
}
