// Hooks the host build has nothing to do in: no port roots, no background tasks yet.
#include "py/gc.h"
#include "py/runtime.h"

void port_gc_collect(void) {
}

void qn_handle_pending_background(void) {
}
