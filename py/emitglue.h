// Raw codes and module contexts: what a compiled or loaded module consists of, and how a raw
// code becomes a function object.
#pragma once

#include "py/bc.h"
#include "py/map.h"

// The tables that instructions index into, shared by all functions of a module.
struct qn_module_constants_t {
    uint16_t *qstr_table; // qstr numbers; entry 0 is the source file name
    qn_obj_t *obj_table;  // constant objects
};

// A module object together with its constant tables.
struct qn_module_context_t {
    qn_obj_module_t module;
    qn_module_constants_t constants;
};

enum qn_raw_code_kind_t {
    QN_CODE_UNUSED = 0,
    QN_CODE_RESERVED = 1, // created, code not assigned yet
    QN_CODE_BYTECODE = 2,
};

// The code of one scope and the raw codes of the functions it creates.
struct qn_raw_code_t {
    uint8_t proto_fun_indicator[2]; // two zero bytes: a raw code, not a function object
    uint8_t kind;                   // qn_raw_code_kind_t
    uint8_t is_generator : 1;
    uint8_t is_async : 1;
    const uint8_t *fun_data; // the code block (py/bc.h)
    qn_raw_code_t **children; // indexed by the MAKE_FUNCTION and MAKE_CLOSURE operands
    uint32_t fun_data_len;    // bytes of the code block
};

qn_raw_code_t *qn_emit_glue_new_raw_code(void);
// Sets the code, its length, the children, kind bytecode, and the generator and async bits.
void qn_emit_glue_assign_bytecode(qn_raw_code_t *rc, const uint8_t *code, size_t len, qn_raw_code_t **children,
    uint16_t scope_flags);

// A bytecode function for rc; def_args is null or points to the positional-defaults tuple and
// the keyword-defaults dict (each possibly null).
qn_obj_t qn_make_function_from_proto_fun(const qn_raw_code_t *rc, const qn_module_context_t *context,
    const qn_obj_t *def_args);
// The low 8 bits of n_closed_over count the cells; bit 8 set means args starts with the two
// default-argument objects. The cells follow.
#define QN_MAKE_CLOSURE_HAS_DEFARGS (0x100)
qn_obj_t qn_make_closure_from_proto_fun(const qn_raw_code_t *rc, const qn_module_context_t *context,
    qn_uint_t n_closed_over, const qn_obj_t *args);
