// Starting and stopping one interpreter instance on the host.
#pragma once

#include <stddef.h>

#define HOST_HEAP_START_SIZE (8192)
#define HOST_PYSTACK_SIZE (2048)
#define HOST_STACK_LIMIT (1024 * 1024)

// Takes the value stack and the first heap area from the outer heap and starts the runtime.
// stack_top is the highest machine-stack address the collector scans.
bool host_interp_start(void *stack_top, size_t heap_start_size, size_t pystack_size);
// Runs every finaliser, releases the heap and forgets the run-time names.
void host_interp_stop(void);
