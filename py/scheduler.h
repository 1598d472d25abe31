// Asynchronous events: the keyboard interrupt and the console's interrupt character, and the
// event hooks that long waits call so that a pending exception stops them promptly.
#pragma once

#include "py/qnconfig.h"

// The console character that raises KeyboardInterrupt, or -1 when none.
extern int qn_interrupt_char;
void qn_hal_set_interrupt_char(int c);
// Whether an exception is pending.
bool qn_hal_is_interrupted(void);

// Makes the statically allocated KeyboardInterrupt, with an empty traceback, the pending
// exception. Safe to call from interrupt (signal) context.
void qn_sched_keyboard_interrupt(void);

// Run the background tasks, then raise a pending exception. The waits return at once too:
// their callers loop.
void qn_event_handle_nowait(void);
void qn_event_wait_indefinite(void);
void qn_event_wait_ms(qn_uint_t ms);
