// The pending-exception word: an exception that interrupt context or the supervisor schedules
// and the interpreter raises at its next check point.
#pragma once

enum qn_handle_pending_behaviour_t {
    QN_HANDLE_PENDING_CALLBACKS_ONLY = 0,
    QN_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS = 1,
    QN_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS = 2,
};

// With an exception pending and a behaviour other than CALLBACKS_ONLY: take and clear it with
// interrupts masked, then raise it (CALLBACKS_AND_EXCEPTIONS) or drop it.
void qn_handle_pending_internal(qn_handle_pending_behaviour_t behaviour);
