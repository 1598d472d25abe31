// Test fixture: a fresh interpreter instance for every test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ports/host/host_heap.h"
#include "ports/host/host_interp.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/objstr.h"
#include "py/parse.h"
#include "py/qnprint.h"
#include "py/runtime.h"

extern "C" void *__libc_stack_end;

class QnTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host_heap_init(ram_size()));
        ASSERT_TRUE(host_interp_start(__libc_stack_end, heap_start_size(), HOST_PYSTACK_SIZE));
    }
    void TearDown() override {
        host_interp_stop();
        host_heap_deinit();
    }
    // Tests that need a different first heap area override this.
    virtual size_t heap_start_size() const { return HOST_HEAP_START_SIZE; }
    // The board RAM the outer heap manages; the heap cannot grow beyond it.
    virtual size_t ram_size() const { return HOST_RAM_DEFAULT_SIZE; }
};

// Runs fn; returns the exception it raised, or QN_OBJ_NULL if it returned normally.
template <typename F>
qn_obj_t qn_test_catch(F fn) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        fn();
        nlr_pop();
        return QN_OBJ_NULL;
    }
    return QN_OBJ_FROM_PTR(nlr.ret_val);
}

// Compiles src as the module "test.py" and runs it in the main module's globals; returns the
// exception that escaped, or QN_OBJ_NULL.
inline qn_obj_t qn_test_exec(const char *src) {
    return qn_test_catch([&] {
        qstr file = qstr_from_str("test.py");
        qn_lexer_t *lex = qn_lexer_new_from_str_len(file, src, strlen(src), 0);
        qn_parse_tree_t tree = qn_parse(lex, QN_PARSE_FILE_INPUT);
        qn_call_function_0(qn_compile(&tree, file, false));
    });
}

// The text an object prints with the given kind.
inline std::string qn_test_print(qn_obj_t o, qn_print_kind_t kind = PRINT_REPR) {
    vstr_t vstr;
    qn_print_t print;
    vstr_init_print(&vstr, 16, &print);
    qn_obj_print_helper(&print, o, kind);
    std::string text(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return text;
}

// The text of qn_printf with the given format and arguments.
template <typename... Args>
std::string qn_test_printf(const char *fmt, Args... args) {
    vstr_t vstr;
    qn_print_t print;
    vstr_init_print(&vstr, 16, &print);
    qn_printf(&print, fmt, args...);
    std::string text(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return text;
}

// "TypeName: message" of an exception object, as a traceback's last line shows it.
inline std::string qn_test_exception_text(qn_obj_t exc) {
    return qn_test_print(exc, PRINT_EXC);
}
