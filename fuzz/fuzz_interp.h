// Fuzz-target scaffolding: a fresh interpreter with a small heap for every input, and helpers
// that run code whose exceptions are an expected outcome.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "ports/host/host_heap.h"
#include "ports/host/host_interp.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/parse.h"
#include "py/runtime.h"

extern "C" void *__libc_stack_end;

// The board RAM of a fuzz run: the Python stack, the first heap area and room to grow into.
#define FUZZ_RAM_SIZE (256 * 1024)
#define FUZZ_PYSTACK_SIZE (8 * 1024)

// Starts an interpreter over a fresh outer heap; false when there is no room.
static inline bool fuzz_interp_start(void) {
    if (!host_heap_init(FUZZ_RAM_SIZE)) {
        return false;
    }
    if (!host_interp_start(__libc_stack_end, HOST_HEAP_START_SIZE, FUZZ_PYSTACK_SIZE)) {
        host_heap_deinit();
        return false;
    }
    return true;
}

static inline void fuzz_interp_stop(void) {
    host_interp_stop();
    host_heap_deinit();
}

// Runs fn; true if it returned, false if it raised.
template <typename F>
static inline bool fuzz_protect(F fn) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        fn();
        nlr_pop();
        return true;
    }
    return false;
}

// Runs Python statements in the main module's namespace.
static inline void fuzz_exec_text(const char *text) {
    qn_lexer_t *lex = qn_lexer_new_from_str_len(QN_QSTR__LT_string_GT_, text, strlen(text), 0);
    qn_parse_compile_execute(lex, QN_PARSE_FILE_INPUT, &QN_STATE_VM(dict_main), &QN_STATE_VM(dict_main));
}

// The value of a Python expression, evaluated in the main module's namespace.
static inline qn_obj_t fuzz_eval(const char *text) {
    qn_lexer_t *lex = qn_lexer_new_from_str_len(QN_QSTR__LT_string_GT_, text, strlen(text), 0);
    return qn_parse_compile_execute(lex, QN_PARSE_EVAL_INPUT, &QN_STATE_VM(dict_main), &QN_STATE_VM(dict_main));
}
