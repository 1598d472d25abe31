// Port hooks of the host build: no port roots; background check points call the harness's hook.
#include "ports/host/host_hooks.h"

#include "py/gc.h"
#include "py/runtime.h"

void (*host_background_hook)(void);

void port_gc_collect(void) {
}

void qn_handle_pending_background(void) {
    if (host_background_hook != nullptr) {
        host_background_hook();
    }
}
