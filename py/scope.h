// Scopes of a compilation: one per module, class body, function, lambda and comprehension,
// with the classified identifiers of each.
#pragma once

#include "py/emitglue.h"
#include "py/parse.h"

enum scope_kind_t {
    SCOPE_MODULE,
    SCOPE_CLASS,
    SCOPE_LAMBDA,
    SCOPE_LIST_COMP,
    SCOPE_DICT_COMP,
    SCOPE_SET_COMP,
    SCOPE_GEN_EXPR,
    SCOPE_FUNCTION,
};
#define SCOPE_IS_FUNC_LIKE(s) ((s) >= SCOPE_LAMBDA)
#define SCOPE_IS_COMP_LIKE(s) (SCOPE_LIST_COMP <= (s) && (s) <= SCOPE_GEN_EXPR)

enum id_info_kind_t {
    ID_INFO_KIND_UNDECIDED,
    ID_INFO_KIND_GLOBAL_IMPLICIT,
    ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED, // assigned at module or class level: never closed over
    ID_INFO_KIND_GLOBAL_EXPLICIT,
    ID_INFO_KIND_LOCAL,
    ID_INFO_KIND_CELL, // a local captured by an inner scope
    ID_INFO_KIND_FREE, // a variable of an outer scope used here
};

#define ID_FLAG_IS_PARAM (0x01)
#define ID_FLAG_IS_STAR_PARAM (0x02)
#define ID_FLAG_IS_DBL_STAR_PARAM (0x04)

struct id_info_t {
    uint8_t kind;  // id_info_kind_t
    uint8_t flags; // ID_FLAG_
    uint16_t local_num;
    qstr qst;
};

struct scope_t {
    scope_kind_t kind;
    scope_t *parent;
    scope_t *next;
    qn_parse_node_t pn;
    qn_raw_code_t *raw_code;
    uint16_t simple_name;
    uint16_t scope_flags; // QN_SCOPE_FLAG_ (py/bc.h)
    uint16_t emit_options;
    uint16_t num_pos_args;
    uint16_t num_kwonly_args;
    uint16_t num_def_pos_args;
    uint16_t num_locals;
    uint16_t stack_size;     // maximum operand-stack depth, found by the emitter
    uint16_t exc_stack_size; // maximum nesting of exception blocks, counted by the compiler
    uint16_t id_info_alloc;
    uint16_t id_info_len;
    id_info_t *id_info;
};
