// The host build's stand-in for the board's RAM: one region managed by the outer heap.
#pragma once

#include <stddef.h>

#define HOST_RAM_DEFAULT_SIZE (8 * 1024 * 1024)

// Sets up the outer heap over a region of the given size; returns false if it cannot.
bool host_heap_init(size_t ram_size);
void host_heap_deinit(void);
