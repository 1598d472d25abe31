// The host's clocks and delay: the process's monotonic and real-time clocks.
#include <time.h>

#include "py/qnhal.h"
#include "py/runtime.h"
#include "py/scheduler.h"

#define NS_PER_S (1000000000ull)
#define NS_PER_MS (1000000ull)
// The longest single sleep, so that background tasks keep running during long delays.
#define DELAY_SLICE_NS (10 * NS_PER_MS)

static uint64_t clock_ns(clockid_t clock) {
    struct timespec now;
    clock_gettime(clock, &now);
    return (uint64_t)now.tv_sec * NS_PER_S + (uint64_t)now.tv_nsec;
}

uint64_t qn_hal_monotonic_ns(void) {
    // Counted from the first reading, as a board counts from power-up.
    static uint64_t start_ns;
    static bool started;
    uint64_t now = clock_ns(CLOCK_MONOTONIC);
    if (!started) {
        start_ns = now;
        started = true;
    }
    return now - start_ns;
}

uint64_t qn_hal_time_s(void) {
    return clock_ns(CLOCK_REALTIME) / NS_PER_S;
}

void qn_hal_delay_ms(qn_uint_t ms) {
    uint64_t end = qn_hal_monotonic_ns() + ms * NS_PER_MS;
    for (;;) {
        qn_handle_pending_background();
        uint64_t now = qn_hal_monotonic_ns();
        if (qn_hal_is_interrupted() || now >= end) {
            return;
        }
        uint64_t slice = end - now < DELAY_SLICE_NS ? end - now : DELAY_SLICE_NS;
        // A signal ends the sleep early; the loop then looks at the pending exception.
        struct timespec wait = {(time_t)(slice / NS_PER_S), (long)(slice % NS_PER_S)};
        nanosleep(&wait, nullptr);
    }
}
