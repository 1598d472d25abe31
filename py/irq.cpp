// Interrupt masking. The host has no interrupt controller: the nesting count is the whole mask.
#include "py/irq.h"

#include "supervisor/shared/safe_mode.h"

static size_t irq_nesting;

void qn_irq_disable(void) {
    ++irq_nesting;
}

void qn_irq_enable(void) {
    if (irq_nesting == 0) {
        reset_into_safe_mode(SAFE_MODE_INTERRUPT_ERROR);
    }
    --irq_nesting;
}

size_t qn_irq_nesting(void) {
    return irq_nesting;
}
