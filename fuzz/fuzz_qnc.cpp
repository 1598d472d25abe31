// Fuzz target: the compiled-module loader on arbitrary bytes.
//
// An input starting with the .qnc magic is loaded as it is. Any other input is compiled as
// Python source and saved; the saved file must load, and copies of it cut short and with one
// byte changed (at places derived from the input) are loaded too, so that the Python seeds reach
// deep into the loader.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "ports/host/host_heap.h"
#include "ports/host/host_interp.h"
#include "py/compile.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/parse.h"
#include "py/persistentcode.h"

extern "C" void *__libc_stack_end;

// Loads the bytes; returns what the loader raised, or null.
static qn_obj_t load(const uint8_t *data, size_t len) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        qn_compiled_module_t cm;
        cm.context = m_new0(qn_module_context_t, 1);
        qn_raw_code_load_mem(data, len, &cm);
        nlr_pop();
        return QN_OBJ_NULL;
    }
    return QN_OBJ_FROM_PTR(nlr.ret_val);
}

static void vstr_print_strn(void *data, const char *str, size_t len) {
    vstr_add_strn((vstr_t *)data, str, len);
}

// The source compiled and saved into vstr; false when it does not compile.
static bool compile_and_save(const uint8_t *data, size_t size, vstr_t *vstr) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        qn_lexer_t *lex = qn_lexer_new_from_str_len(QN_QSTR__LT_module_GT_, (const char *)data, size, 0);
        qn_parse_tree_t tree = qn_parse(lex, QN_PARSE_FILE_INPUT);
        qn_compiled_module_t cm;
        cm.context = m_new0(qn_module_context_t, 1);
        cm.rc = qn_compile_to_raw_code(&tree, QN_QSTR__LT_module_GT_, false, cm.context);
        qn_print_t print = {vstr, vstr_print_strn};
        qn_raw_code_save(&cm, &print);
        nlr_pop();
        return true;
    }
    return false;
}

static void load_variants(const uint8_t *data, size_t size) {
    vstr_t vstr;
    vstr_init(&vstr, 64);
    if (!compile_and_save(data, size, &vstr)) {
        return;
    }
    uint8_t *file = (uint8_t *)vstr.buf;
    size_t len = vstr.len;
    // The loader must not refuse what the saver wrote. (It may still reject text that is not
    // UTF-8, which the lexer lets through, with a UnicodeError.)
    qn_obj_t exc = load(file, len);
    if (exc != QN_OBJ_NULL && qn_obj_get_type(exc) == &qn_type_ValueError) {
        __builtin_trap();
    }
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i) {
        hash = (hash ^ data[i]) * 16777619u;
    }
    load(file, hash % len);
    size_t pos = (hash >> 8) % len;
    file[pos] ^= (uint8_t)(hash >> 24) | 1;
    load(file, len);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || !host_heap_init(HOST_RAM_DEFAULT_SIZE)) {
        return 0;
    }
    if (host_interp_start(__libc_stack_end, HOST_HEAP_START_SIZE, HOST_PYSTACK_SIZE)) {
        if (data[0] == QN_QNC_MAGIC) {
            load(data, size);
        } else {
            load_variants(data, size);
        }
        host_interp_stop();
    }
    host_heap_deinit();
    return 0;
}
