// The machine-stack guard: a fixed word at the lowest address of the stack region. Deep
// recursion is stopped by qn_stack_check (py/runtime.h) before it gets there; a damaged guard
// means something overflowed the stack anyway.
#pragma once

#include "py/qnconfig.h"

#define QN_STACK_GUARD_WORD (0x5afe57acu)

// The lowest address of the main stack, where the guard lives; supplied by the port.
uint32_t *port_stack_get_limit(void);

// Writes the guard word (once, at boot).
void stack_init(void);
// Whether the guard word is intact.
bool stack_ok(void);
// Restarts into safe mode (stack overflow) when the guard word is damaged.
void assert_heap_ok(void);
