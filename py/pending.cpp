// Taking the pending exception.
#include "py/pending.h"

#include "py/irq.h"
#include "py/runtime.h"

// Takes the pending exception out of the thread state to raise or drop it; the first test runs
// unmasked, so the word is read again with interrupts off.
void qn_handle_pending_internal(qn_handle_pending_behaviour_t behaviour) {
    if (behaviour == QN_HANDLE_PENDING_CALLBACKS_ONLY || QN_STATE_THREAD(qn_pending_exception) == QN_OBJ_NULL) {
        return;
    }
    qn_irq_disable();
    qn_obj_t obj = QN_STATE_THREAD(qn_pending_exception);
    QN_STATE_THREAD(qn_pending_exception) = QN_OBJ_NULL;
    qn_irq_enable();
    if (obj != QN_OBJ_NULL && behaviour == QN_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS) {
        nlr_jump(QN_OBJ_TO_PTR(obj));
    }
}
