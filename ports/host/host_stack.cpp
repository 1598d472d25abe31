// The host's machine stack belongs to the process, whose guard page catches real overflows, and
// the stack depth check leaves more room below it than the board has. The guard word therefore
// lives in static storage that no stack frame reaches, intact from the start.
#include "py/stackctrl.h"

static uint32_t host_stack_guard = QN_STACK_GUARD_WORD;

uint32_t *port_stack_get_limit(void) {
    return &host_stack_guard;
}
