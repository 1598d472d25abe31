// Interrupt masking with a nesting count: only the outermost disable/enable pair changes the
// mask. Enabling more often than disabling is fatal (safe mode, interrupt error).
#pragma once

#include "py/qnconfig.h"

void qn_irq_disable(void);
void qn_irq_enable(void);
// Depth of the current masking; 0 while interrupts are enabled.
size_t qn_irq_nesting(void);
