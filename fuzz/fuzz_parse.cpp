// Fuzz target: lexes and parses arbitrary bytes in a fresh interpreter instance.
// The first byte chooses the input kind (single, file, eval); the rest is the source text.
#include <stddef.h>
#include <stdint.h>

#include "ports/host/host_heap.h"
#include "ports/host/host_interp.h"
#include "py/nlr.h"
#include "py/parse.h"

extern "C" void *__libc_stack_end;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || !host_heap_init(HOST_RAM_DEFAULT_SIZE)) {
        return 0;
    }
    if (host_interp_start(__libc_stack_end, HOST_HEAP_START_SIZE, HOST_PYSTACK_SIZE)) {
        qn_parse_input_kind_t kind = (qn_parse_input_kind_t)(data[0] % 3);
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            qn_lexer_t *lex = qn_lexer_new_from_str_len(QN_QSTR__LT_module_GT_, (const char *)data + 1, size - 1, 0);
            qn_parse_tree_t tree = qn_parse(lex, kind);
            qn_parse_tree_clear(&tree);
            nlr_pop();
        }
        host_interp_stop();
    }
    host_heap_deinit();
    return 0;
}
