// Compiler state and the helpers shared by py/compile.cpp (driver, scopes, definitions and
// statements) and py/compileexpr.cpp (expressions, calls and comprehensions).
#pragma once

#include "py/emit.h"
#include "py/scope.h"

#define INVALID_LABEL (0xffff)

// Emit options of a scope: 1 is bytecode, the only emitter (what @quillon.bytecode selects).
#define QN_EMIT_OPT_NONE (0)
#define QN_EMIT_OPT_BYTECODE (1)

enum assign_kind_t {
    ASSIGN_STORE,
    ASSIGN_AUG_LOAD, // load the current value, keeping what the store needs
    ASSIGN_AUG_STORE,
};

struct compiler_t {
    uint8_t is_repl;
    uint8_t pass;      // pass_kind_t
    uint8_t have_star; // while walking a parameter list: a * or *name has been seen

    qn_obj_t compile_error; // the first compile error, or null
    size_t compile_error_line;

    qn_uint_t next_label;

    uint16_t num_dict_params;
    uint16_t num_default_params;

    uint16_t break_label; // may carry QN_EMIT_BREAK_FROM_FOR
    uint16_t continue_label;
    uint16_t cur_except_level;
    uint16_t break_continue_except_level; // cur_except_level at the start of the innermost loop

    scope_t *scope_head; // every scope, in discovery order
    scope_t *scope_tail;
    scope_t *scope_cur;

    emit_t *emit;
    qn_emit_common_t emit_common;
};

#define EMIT(op) (qn_emit_bc_##op(comp->emit))
#define EMIT_ARG(op, ...) (qn_emit_bc_##op(comp->emit, __VA_ARGS__))

// Records the first compile error, with the line of pn when it is a struct node.
void compile_syntax_error(compiler_t *comp, qn_parse_node_t pn, qn_rom_error_text_t msg);
// A new label number of the current scope.
qn_uint_t comp_next_label(compiler_t *comp);
// A new scope for pn, linked at the end of the scope list with the current scope as parent.
scope_t *scope_new_and_link(compiler_t *comp, scope_kind_t kind, qn_parse_node_t pn, uint16_t emit_options);

// A testlist_comp that is a comprehension: an element followed by a comp_for.
static inline bool testlist_comp_has_comp_for(const qn_parse_node_struct_t *pns) {
    return qn_parse_node_struct_num_nodes(pns) == 2 && qn_parse_node_is_struct_kind(pns->nodes[1], PN_comp_for);
}

void compile_node(compiler_t *comp, qn_parse_node_t pn);
void compile_load_id(compiler_t *comp, qstr qst);
void compile_store_id(compiler_t *comp, qstr qst);
// Conditional jump to label when the truth of pn equals jump_if; leaves nothing on the stack.
void c_if_cond(compiler_t *comp, qn_parse_node_t pn, bool jump_if, qn_uint_t label);
void c_assign(compiler_t *comp, qn_parse_node_t pn, assign_kind_t kind);
// Makes the function of a new scope (a closure when it uses cells of the current scope); the
// defaults, if any, are on the stack.
void close_over_variables_etc(compiler_t *comp, scope_t *this_scope, qn_uint_t n_pos_defaults, qn_uint_t n_kw_defaults);
void compile_declare_global_nonlocal(compiler_t *comp, qn_parse_node_t pn, id_info_t *id, bool is_global);

// ---- Expression helpers used by the statements --------------------------------------------
// Compiles the arguments of a call whose callable (and self slot for a method) is on the stack,
// preceded by n_positional_extra positional values already pushed, and emits the call.
void compile_trailer_paren_helper(compiler_t *comp, qn_parse_node_t pn_arglist, bool is_method_call,
    qn_uint_t n_positional_extra);
// The body loop of a comprehension scope: for_depth nested loops lie above its collection.
void compile_scope_comp_iter(compiler_t *comp, qn_parse_node_struct_t *pns_comp_for, qn_parse_node_t pn_inner_expr,
    qn_uint_t for_depth);
void compile_yield_from(compiler_t *comp);
// Calls the method of the object on the stack with no arguments and awaits the result.
void compile_await_object_method(compiler_t *comp, qstr method);

// ---- Rule handlers --------------------------------------------------------------------------
// The compile_function table of py/compile.cpp calls one of these per rule (py/grammar.h).
#define QN_COMPILE_DECLARE_HANDLER(f) void f(compiler_t *comp, qn_parse_node_struct_t *pns);
QN_GRAMMAR_COMPILE_FUNCTIONS(QN_COMPILE_DECLARE_HANDLER)
#undef QN_COMPILE_DECLARE_HANDLER
