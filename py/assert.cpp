// Failed internal assertions restart into safe mode.
#include "py/qnprint.h"
#include "supervisor/shared/safe_mode.h"

void qn_assert_fail(const char *expr, const char *file, int line) {
    qn_printf(&qn_plat_print, "Assertion '%s' failed, at file %s:%d\n", expr, file, line);
    reset_into_safe_mode(SAFE_MODE_HARD_FAULT);
}
