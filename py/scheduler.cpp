// Keyboard interrupt and event handling.
#include "py/scheduler.h"

#include "py/objexcept.h"
#include "py/pending.h"
#include "py/runtime.h"

// Records a keyboard interrupt as the thread's pending exception, which the event hooks raise
// later, after the background work, from ordinary code.
int qn_interrupt_char = -1;

void qn_hal_set_interrupt_char(int c) {
    qn_interrupt_char = c;
}

bool qn_hal_is_interrupted(void) {
    return QN_STATE_THREAD(qn_pending_exception) != QN_OBJ_NULL;
}

void qn_sched_keyboard_interrupt(void) {
    qn_obj_t kbd = QN_OBJ_FROM_PTR(&QN_STATE_VM(qn_kbd_exception));
    // One object serves every interrupt, so the traceback of an earlier raise has to be dropped
    // first.
    qn_obj_exception_clear_traceback(kbd);
    QN_STATE_THREAD(qn_pending_exception) = kbd;
}

void qn_event_handle_nowait(void) {
    qn_handle_pending_background();
    qn_handle_pending_internal(QN_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
}

void qn_event_wait_indefinite(void) {
    qn_event_handle_nowait();
}

void qn_event_wait_ms(qn_uint_t ms) {
    (void)ms;
    qn_event_handle_nowait();
}
