// Scopes of a compilation: one per module, class body, function, lambda and comprehension,
// with the classified identifiers of each.
#pragma once

#include "py/emitglue.h"
#include "py/parse.h"

#define QUILLON_ALLOC_SCOPE_ID_INIT (4)
#define QUILLON_ALLOC_SCOPE_ID_INC (6)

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

// A new scope for the definition pn (funcdef and classdef give their name, the other kinds a
// fixed one), with its raw code. The caller links it into the scope list.
scope_t *scope_new(scope_kind_t kind, qn_parse_node_t pn, uint16_t emit_options);
// Frees the scope and its identifiers; its raw code survives.
void scope_free(scope_t *scope);

// The identifier qst of the scope, added with the given kind if absent. Adding may move the
// scope's identifier array, so earlier pointers into it become invalid.
id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, id_info_kind_t kind);
id_info_t *scope_find(scope_t *scope, qstr qst);
// The identifier qst of the module scope at the root of scope's chain, or NULL.
id_info_t *scope_find_global(scope_t *scope, qstr qst);
// After the scope pass: an implicit global that an enclosing function-like scope binds becomes
// free here, and a cell (or free) in the scopes up to the binding one.
void scope_check_to_close_over(scope_t *scope, id_info_t *id);
// Numbers the local slots once the scope pass of every scope is done: parameters first (the
// star parameter after the named ones), then the other locals, then the cells; free variables
// take the first slots and are passed as leading positional arguments.
void scope_compute_things(scope_t *scope);

// ---- Identifier operations -------------------------------------------------------------------
struct emit_t;

// The two emitter operations of one access kind (load, store or delete).
struct qn_emit_id_ops_t {
    void (*local)(emit_t *emit, qstr qst, qn_uint_t local_num, int kind);
    void (*global)(emit_t *emit, qstr qst, int kind);
};
extern const qn_emit_id_ops_t qn_emit_bc_load_id_ops;
extern const qn_emit_id_ops_t qn_emit_bc_store_id_ops;
extern const qn_emit_id_ops_t qn_emit_bc_delete_id_ops;

// Scope pass: records qst as read in the scope.
void qn_emit_common_get_id_for_load(scope_t *scope, qstr qst);
// Scope pass: records qst as bound in the scope: an implicit global becomes local in a
// function-like scope and an assigned global at module and class level.
id_info_t *qn_emit_common_get_id_for_modification(scope_t *scope, qstr qst);
// Later passes: emits the access to qst chosen by its kind in the scope.
void qn_emit_common_id_op(emit_t *emit, const qn_emit_id_ops_t *ops, scope_t *scope, qstr qst);
