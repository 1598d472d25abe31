// Function objects: bytecode functions, closures and cells, bound methods, built-in and checked
// functions.
#pragma once

#include "py/obj.h"

struct qn_module_context_t;
struct qn_raw_code_t;

// A function defined by def or lambda. Generator and async functions share the record and
// differ only in their type.
struct qn_obj_fun_bc_t {
    qn_obj_base_t base;
    const qn_module_context_t *context; // the module, its qstr and constant tables
    qn_raw_code_t *const *child_table;  // raw codes of the functions defined inside this one
    const uint8_t *bytecode;            // prelude and instructions (py/bc.h)
    // Positional defaults in parameter order, then (only with keyword-only defaults) one dict.
    qn_obj_t extra_args[];
};

// A function together with the cells it closes over; they are passed as its leading arguments.
struct qn_obj_closure_t {
    qn_obj_base_t base;
    qn_obj_t fun;
    size_t n_closed;
    qn_obj_t closed[];
};

// A variable shared between a function and the functions defined inside it.
struct qn_obj_cell_t {
    qn_obj_base_t base;
    qn_obj_t obj; // QN_OBJ_NULL while unbound
};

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

extern const qn_obj_type_t qn_type_fun_bc;
// The types of generator and async functions.
extern const qn_obj_type_t qn_type_gen_wrap;
extern const qn_obj_type_t qn_type_coro_wrap;
extern const qn_obj_type_t qn_type_closure;
extern const qn_obj_type_t qn_type_cell;
extern const qn_obj_type_t qn_type_bound_meth;
extern const qn_obj_type_t qn_type_checked_fun;

// def_args: null, or the positional-defaults tuple and the keyword-defaults dict (each null or
// None when absent). See py/emitglue.h for making functions from raw codes.
qn_obj_t qn_obj_new_fun_bc(const qn_obj_t *def_args, const uint8_t *code, const qn_module_context_t *context,
    qn_raw_code_t *const *child_table);
qn_obj_t qn_obj_new_closure(qn_obj_t fun, size_t n_closed, const qn_obj_t *closed);
qn_obj_t qn_obj_new_cell(qn_obj_t obj);
qn_obj_t qn_obj_new_bound_meth(qn_obj_t meth, qn_obj_t self);
qn_obj_t qn_obj_new_checked_fun(const qn_obj_type_t *type, qn_obj_t fun);

static inline qn_obj_t qn_obj_cell_get(qn_obj_t cell) {
    return ((qn_obj_cell_t *)QN_OBJ_TO_PTR(cell))->obj;
}
static inline void qn_obj_cell_set(qn_obj_t cell, qn_obj_t obj) {
    ((qn_obj_cell_t *)QN_OBJ_TO_PTR(cell))->obj = obj;
}

// The simple name of a bytecode function (any of the three function types).
qstr qn_obj_fun_get_name(qn_const_obj_t fun);
// The attr slot of the function types: __name__ and __globals__, nothing can be stored.
void qn_obj_fun_bc_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest);

qn_obj_t qn_call_method_self_n_kw(qn_obj_t meth, qn_obj_t self, size_t n_args, size_t n_kw, const qn_obj_t *args);

// The built-in next(), used to bind __next__ of native iterators.
extern const qn_obj_fun_builtin_var_t qn_builtin_next_obj;
