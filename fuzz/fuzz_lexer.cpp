// Fuzz target: lexes arbitrary bytes to the end, in a fresh interpreter instance per input.
#include <stddef.h>
#include <stdint.h>

#include "ports/host/host_heap.h"
#include "ports/host/host_interp.h"
#include "py/lexer.h"
#include "py/nlr.h"

extern "C" void *__libc_stack_end;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!host_heap_init(HOST_RAM_DEFAULT_SIZE)) {
        return 0;
    }
    if (host_interp_start(__libc_stack_end, HOST_HEAP_START_SIZE, HOST_PYSTACK_SIZE)) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            qn_lexer_t *lex = qn_lexer_new_from_str_len(qstr_from_str("fuzz.py"), (const char *)data, size, 0);
            while (lex->tok_kind != QN_TOKEN_END) {
                qn_lexer_to_next(lex);
            }
            qn_lexer_free(lex);
            nlr_pop();
        }
        // An exception (a name escape, memory exhausted) ends the input; the heap goes with the instance.
        host_interp_stop();
    }
    host_heap_deinit();
    return 0;
}
