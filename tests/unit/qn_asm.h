// Test fixture for functions whose code is assembled by hand.
#pragma once

#include <string>
#include <vector>

#include "py/emitglue.h"
#include "py/objfun.h"
#include "tests/unit/qn_test.h"

using Bytes = std::vector<uint8_t>;

// One argument of a call in a test table: positional (name null) or keyword.
struct Arg {
    const char *name;
    qn_obj_t value;
};

inline qn_obj_t small(qn_int_t v) {
    return QN_OBJ_NEW_SMALL_INT(v);
}

// Functions assembled by hand, in a module context of their own.
class QnAsmTest : public QnTest {
protected:
    void SetUp() override {
        QnTest::SetUp();
        context.module.base.type = nullptr;
        context.module.globals = qn_globals_get();
        context.constants.qstr_table = qstr_table;
        context.constants.obj_table = nullptr;
        qstr_table[0] = qstr_from_str("test.py");
        n_qstrs = 1;
    }

    // Index of name in the module's qstr table.
    uint8_t use_qstr(const char *name) {
        qstr q = qstr_from_str(name);
        for (size_t i = 0; i < n_qstrs; ++i) {
            if (qstr_table[i] == q) {
                return (uint8_t)i;
            }
        }
        qstr_table[n_qstrs] = (uint16_t)q;
        return (uint8_t)n_qstrs++;
    }

    // A function whose code is assembled by hand: the named parameters (positional ones first),
    // n_slots locals in all, the cell slots, the instructions, the operand-stack and
    // exception-stack sizes.
    qn_obj_t make_fun(size_t n_pos, size_t n_kwonly, size_t n_def, size_t flags, std::vector<const char *> names,
        size_t n_slots, Bytes cells, Bytes body, const qn_obj_t *def_args, size_t stack = 8, size_t n_exc = 0) {
        qn_bc_prelude_sig_t sig = {n_slots + stack, n_exc, flags, n_pos, n_kwonly, n_def};
        Bytes info = {use_qstr("f")};
        for (const char *n : names) {
            info.push_back(use_qstr(n));
        }
        Bytes &code = codes.emplace_back(QN_BC_PRELUDE_SIG_MAX_BYTES + QN_BC_PRELUDE_SIZE_MAX_BYTES);
        size_t len = qn_bc_prelude_sig_encode(code.data(), &sig);
        len += qn_bc_prelude_size_encode(code.data() + len, info.size(), cells.size());
        code.resize(len);
        code.insert(code.end(), info.begin(), info.end());
        code.insert(code.end(), cells.begin(), cells.end());
        code.insert(code.end(), body.begin(), body.end());
        return qn_obj_new_fun_bc(def_args, code.data(), &context, nullptr);
    }

    // Code returning the tuple of locals 0 .. n - 1.
    static Bytes return_locals(size_t n) {
        Bytes body;
        for (size_t i = 0; i < n; ++i) {
            body.push_back((uint8_t)(QN_BC_LOAD_FAST_MULTI + i));
        }
        body.insert(body.end(), {QN_BC_BUILD_TUPLE, (uint8_t)n, QN_BC_RETURN_VALUE});
        return body;
    }

    // The repr of the call's result, or the text of the exception it raised.
    std::string call(qn_obj_t fun, const std::vector<Arg> &args) {
        std::vector<qn_obj_t> words;
        size_t n_pos = 0;
        for (const Arg &a : args) {
            if (a.name == nullptr) {
                words.push_back(a.value);
                ++n_pos;
            }
        }
        for (const Arg &a : args) {
            if (a.name != nullptr) {
                words.push_back(QN_OBJ_NEW_QSTR(qstr_from_str(a.name)));
                words.push_back(a.value);
            }
        }
        qn_obj_t result = QN_OBJ_NULL;
        qn_obj_t exc = qn_test_catch(
            [&] { result = qn_call_function_n_kw(fun, n_pos, args.size() - n_pos, words.data()); });
        return exc != QN_OBJ_NULL ? qn_test_exception_text(exc) : qn_test_print(result);
    }

    qn_module_context_t context;
    uint16_t qstr_table[32];
    size_t n_qstrs;
    std::vector<Bytes> codes;
};

