// Non-local return: the mechanism that carries every exception.
//
// Frames that an exception can cross must hold no object with a destructor, and any local
// variable written after nlr_push and read after a jump back must be volatile.
#pragma once

#include <setjmp.h>

#include "py/qnconfig.h"

struct nlr_buf_t {
    nlr_buf_t *prev;
    void *ret_val; // the exception object, set by nlr_jump
    jmp_buf jmpbuf;
    void *pystack; // Python-stack position to restore on a jump
};

// Called, innermost first, while a jump passes the frame that registered it.
struct nlr_jump_callback_node_t {
    nlr_jump_callback_node_t *prev;
    void (*fun)(void *ctx);
};

void nlr_push_tail(nlr_buf_t *buf);
#define nlr_push(buf) (nlr_push_tail(buf), setjmp((buf)->jmpbuf))
void nlr_pop(void);
QN_NORETURN void nlr_jump(void *val);
QN_NORETURN void nlr_jump_fail(void *val);

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, void (*fun)(void *ctx));
void nlr_pop_jump_callback(bool run_callback);
