// Built-in function, bound-method and checked-function objects.
#pragma once

#include "py/obj.h"

struct qn_module_context_t;
struct qn_raw_code_t;

struct qn_obj_bound_meth_t {
    qn_obj_base_t base;
    qn_obj_t meth;
    qn_obj_t self;
};

// A built-in method reached through its class: the first argument must be of the owning type.
struct qn_obj_checked_fun_t {
    qn_obj_base_t base;
    const qn_obj_type_t *type;
    qn_obj_t fun;
};

extern const qn_obj_type_t qn_type_bound_meth;
extern const qn_obj_type_t qn_type_checked_fun;

qn_obj_t qn_obj_new_bound_meth(qn_obj_t meth, qn_obj_t self);
qn_obj_t qn_obj_new_checked_fun(const qn_obj_type_t *type, qn_obj_t fun);
qn_obj_t qn_call_method_self_n_kw(qn_obj_t meth, qn_obj_t self, size_t n_args, size_t n_kw, const qn_obj_t *args);

// The built-in next(), used to bind __next__ of native iterators.
extern const qn_obj_fun_builtin_var_t qn_builtin_next_obj;

// Bytecode functions and closures (see py/emitglue.h for making them from raw codes).
extern const qn_obj_type_t qn_type_fun_bc;
// The types of generator and async functions.
extern const qn_obj_type_t qn_type_gen_wrap;
extern const qn_obj_type_t qn_type_coro_wrap;
// def_args: null, or the positional-defaults tuple and the keyword-defaults dict (each possibly null).
qn_obj_t qn_obj_new_fun_bc(const qn_obj_t *def_args, const uint8_t *code, const qn_module_context_t *context,
    qn_raw_code_t *const *child_table);
qn_obj_t qn_obj_new_closure(qn_obj_t fun, size_t n_closed, const qn_obj_t *closed);
