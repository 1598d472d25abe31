// On the host a restart into safe mode ends the process with the reason.
#include <stdio.h>
#include <stdlib.h>

#include "supervisor/shared/safe_mode.h"

void reset_into_safe_mode(safe_mode_t reason) {
    fprintf(stderr, "safe mode: reason %d\n", (int)reason);
    fflush(stdout);
    abort();
}
