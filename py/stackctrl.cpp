// Machine-stack depth control.
#include "py/runtime.h"

void qn_stack_ctrl_init(void) {
    volatile int stack_dummy;
    QN_STATE_THREAD(stack_top) = (char *)&stack_dummy;
}

void qn_stack_set_top(void *top) {
    QN_STATE_THREAD(stack_top) = (char *)top;
}

void qn_stack_set_limit(size_t limit) {
    QN_STATE_THREAD(stack_limit) = limit;
}

size_t qn_stack_usage(void) {
    volatile int stack_dummy;
    return QN_STATE_THREAD(stack_top) - (char *)&stack_dummy;
}

void qn_stack_check(void) {
    if (qn_stack_usage() >= QN_STATE_THREAD(stack_limit)) {
        qn_raise_recursion_depth();
    }
}
