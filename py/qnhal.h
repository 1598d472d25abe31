// Services each port provides to the interpreter: clocks, delays and the console.
#pragma once

#include "py/qnconfig.h"

// Nanoseconds since the port's clock started; never decreases.
uint64_t qn_hal_monotonic_ns(void);
// Seconds since 1970-01-01 00:00:00 UTC by the port's wall clock.
uint64_t qn_hal_time_s(void);
// Waits ms milliseconds while running background tasks; returns early once an exception is
// pending, which the caller then raises.
void qn_hal_delay_ms(qn_uint_t ms);
// The next console input byte, waiting for it; -1 once the input has ended (host build).
int qn_hal_stdin_rx_chr(void);
// The subset of the stream poll flags the console is ready for (only reading is reported).
uintptr_t qn_hal_stdio_poll(uintptr_t flags);
