// Non-local return over setjmp/longjmp.
#include "py/nlr.h"

#include "py/state.h"
#include "supervisor/shared/safe_mode.h"

// Keeps two linked stacks in thread state, one of handler buffers and one of jump callbacks, built
// from nodes that the callers supply. The nlr_push macro links a buffer and then calls setjmp in
// the caller's own frame; nlr_jump unwinds to the newest buffer, making that setjmp return 1.
void nlr_push_tail(nlr_buf_t *buf) {
    buf->prev = QN_STATE_THREAD(nlr_top);
    buf->ret_val = nullptr;
    buf->pystack = QN_STATE_THREAD(pystack_cur);
    QN_STATE_THREAD(nlr_top) = buf;
}

void nlr_pop(void) {
    QN_STATE_THREAD(nlr_top) = QN_STATE_THREAD(nlr_top)->prev;
}

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, void (*fun)(void *ctx)) {
    node->prev = QN_STATE_THREAD(nlr_jump_callback_top);
    node->fun = fun;
    QN_STATE_THREAD(nlr_jump_callback_top) = node;
}

void nlr_pop_jump_callback(bool run_callback) {
    nlr_jump_callback_node_t *node = QN_STATE_THREAD(nlr_jump_callback_top);
    // Unlinked before it runs, so a callback that itself jumps is not run a second time.
    QN_STATE_THREAD(nlr_jump_callback_top) = node->prev;
    if (run_callback) {
        node->fun(node);
    }
}

void nlr_jump(void *val) {
    nlr_buf_t *top = QN_STATE_THREAD(nlr_top);
    if (top == nullptr) {
        nlr_jump_fail(val);
    }
    // Run the callbacks of frames between here and the handler: the stack grows downwards, so
    // those nodes lie below the handler's buffer.
    while (QN_STATE_THREAD(nlr_jump_callback_top) != nullptr &&
           (void *)QN_STATE_THREAD(nlr_jump_callback_top) < (void *)top) {
        nlr_pop_jump_callback(true);
    }
    top->ret_val = val;
    QN_STATE_THREAD(pystack_cur) = (uint8_t *)top->pystack;
    // The handler is already unlinked when control lands in it, so a new jump from there goes to
    // the next outer one.
    QN_STATE_THREAD(nlr_top) = top->prev;
    longjmp(top->jmpbuf, 1);
}

void nlr_jump_fail(void *val) {
    (void)val;
    reset_into_safe_mode(SAFE_MODE_NLR_JUMP_FAIL);
}
