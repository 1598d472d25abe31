// Machine-stack depth control and the stack guard word.
#include "py/stackctrl.h"

#include "py/runtime.h"
#include "supervisor/shared/safe_mode.h"

// Room for the frame of the check itself and of the call that raises.
#define STACK_CHECK_ALLOWANCE (64)

void qn_stack_ctrl_init(void) {
    QN_STATE_THREAD(stack_top) = (char *)__builtin_frame_address(0);
}

void qn_stack_set_top(void *top) {
    QN_STATE_THREAD(stack_top) = (char *)top;
}

void qn_stack_set_limit(size_t limit) {
    QN_STATE_THREAD(stack_limit) = limit;
}

// Stack in use down to a frame. Measured at frame addresses rather than at locals: sanitizers may
// move locals off the machine stack.
static inline size_t usage_down_to(const void *frame) {
    return (size_t)(QN_STATE_THREAD(stack_top) - (const char *)frame);
}

QN_NOINLINE size_t qn_stack_usage(void) {
    return usage_down_to(__builtin_frame_address(0));
}

void qn_stack_check(void) {
    if (usage_down_to(__builtin_frame_address(0)) + STACK_CHECK_ALLOWANCE >= QN_STATE_THREAD(stack_limit)) {
        qn_raise_recursion_depth();
    }
}

void stack_init(void) {
    *port_stack_get_limit() = QN_STACK_GUARD_WORD;
}

bool stack_ok(void) {
    return *port_stack_get_limit() == QN_STACK_GUARD_WORD;
}

void assert_heap_ok(void) {
    if (!stack_ok()) {
        reset_into_safe_mode(SAFE_MODE_STACK_OVERFLOW);
    }
}
