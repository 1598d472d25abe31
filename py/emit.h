// The bytecode emitter: the back end the compiler drives, one operation per construct.
//
// Every scope goes through four passes. The scope pass only lets the compiler discover scopes and
// identifiers; the stack-size pass finds the maximum operand-stack depth (every jump counted in
// its long form); the code-size pass finds the sizes of the code info and the instructions, after
// which the code block is allocated; the emit pass writes the bytes. The compiler repeats the
// emit pass while qn_emit_bc_end_pass returns false: jump forms only shrink from one pass to the
// next, and the pass is complete only once no label moved and no size changed, so that every
// forward jump carries the offset of its label's final position.
#pragma once

#include "py/emitglue.h"
#include "py/lexer.h"
#include "py/map.h"
#include "py/scope.h"

enum pass_kind_t {
    QN_PASS_SCOPE = 1,
    QN_PASS_STACK_SIZE = 2,
    QN_PASS_CODE_SIZE = 3,
    QN_PASS_EMIT = 4,
};

// State shared by all scopes of one compilation.
struct qn_emit_common_t {
    pass_kind_t pass;
    uint16_t ct_cur_child;     // child raw codes referenced so far in the current scope
    qn_raw_code_t **children;  // the current scope's child table, allocated by the compiler
    qn_map_t qstr_map;         // qstr object -> small-int index in the module's qstr table
    qn_obj_t const_obj_list;   // list of constants: the module's object table
};

// Index of q in the module's qstr table, added at the next index if new.
size_t qn_emit_common_use_qstr(qn_emit_common_t *emit, qstr q);
// Index of the first constant strictly equal to o (same object, or same type and equal, tuples
// element by element, 0.0 distinct from -0.0), appended if there is none.
size_t qn_emit_common_use_const_obj(qn_emit_common_t *emit, qn_obj_t o);

// Operation kinds.
#define QN_EMIT_STAR_FLAG_SINGLE (0x01) // the call has a starred argument
#define QN_EMIT_STAR_FLAG_DOUBLE (0x02) // the call has a double-starred argument

// A label number may carry this flag: a break through it also drops a for loop's iterator.
// Every operation ignores it except unwind_jump.
#define QN_EMIT_BREAK_FROM_FOR (0x8000)

#define QN_EMIT_IDOP_LOCAL_FAST (0)
#define QN_EMIT_IDOP_LOCAL_DEREF (1)
#define QN_EMIT_IDOP_GLOBAL_NAME (0)
#define QN_EMIT_IDOP_GLOBAL_GLOBAL (1)

// attr and subscr.
#define QN_EMIT_ATTR_LOAD (0)
#define QN_EMIT_ATTR_STORE (1)
#define QN_EMIT_ATTR_DELETE (2)
#define QN_EMIT_SUBSCR_LOAD (0)
#define QN_EMIT_SUBSCR_STORE (1)
#define QN_EMIT_SUBSCR_DELETE (2)

// setup_block.
#define QN_EMIT_SETUP_BLOCK_WITH (0)
#define QN_EMIT_SETUP_BLOCK_EXCEPT (1)
#define QN_EMIT_SETUP_BLOCK_FINALLY (2)

// build.
#define QN_EMIT_BUILD_TUPLE (0)
#define QN_EMIT_BUILD_LIST (1)
#define QN_EMIT_BUILD_MAP (2)
#define QN_EMIT_BUILD_SET (3)
#define QN_EMIT_BUILD_SLICE (4)

// yield.
#define QN_EMIT_YIELD_VALUE (0)
#define QN_EMIT_YIELD_FROM (1)

// import.
#define QN_EMIT_IMPORT_NAME (0)
#define QN_EMIT_IMPORT_FROM (1)
#define QN_EMIT_IMPORT_STAR (2)

struct emit_t;

// One emitter serves all scopes of a compilation.
emit_t *emit_bc_new(qn_emit_common_t *emit_common);
// Sizes the label table for label numbers 0 .. max_num_labels - 1 (the largest count of a scope).
void emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels);
void emit_bc_free(emit_t *emit);

void qn_emit_bc_start_pass(emit_t *emit, pass_kind_t pass, scope_t *scope);
// True when the pass is complete. After a complete emit pass the code is assigned to the scope's
// raw code, or RuntimeError "bytecode overflow" is raised when a jump or unwind count did not fit.
bool qn_emit_bc_end_pass(emit_t *emit);

// Informs the stack bookkeeping at a point reached by a jump.
void qn_emit_bc_adjust_stack_size(emit_t *emit, qn_int_t delta);
void qn_emit_bc_set_source_line(emit_t *emit, size_t line);

void qn_emit_bc_label_assign(emit_t *emit, qn_uint_t l);

// kind: QN_EMIT_IMPORT_.
void qn_emit_bc_import(emit_t *emit, qstr qst, int kind);
// tok: QN_TOKEN_KW_FALSE, _NONE, _TRUE or QN_TOKEN_ELLIPSIS.
void qn_emit_bc_load_const_tok(emit_t *emit, qn_token_kind_t tok);
// v must fit a small int.
void qn_emit_bc_load_const_small_int(emit_t *emit, qn_int_t v);
void qn_emit_bc_load_const_str(emit_t *emit, qstr qst);
void qn_emit_bc_load_const_obj(emit_t *emit, qn_obj_t obj);
void qn_emit_bc_load_null(emit_t *emit);

// kind: QN_EMIT_IDOP_LOCAL_ for the local operations, QN_EMIT_IDOP_GLOBAL_ for the global ones.
void qn_emit_bc_load_local(emit_t *emit, qstr qst, qn_uint_t local_num, int kind);
void qn_emit_bc_load_global(emit_t *emit, qstr qst, int kind);
void qn_emit_bc_store_local(emit_t *emit, qstr qst, qn_uint_t local_num, int kind);
void qn_emit_bc_store_global(emit_t *emit, qstr qst, int kind);
void qn_emit_bc_delete_local(emit_t *emit, qstr qst, qn_uint_t local_num, int kind);
void qn_emit_bc_delete_global(emit_t *emit, qstr qst, int kind);

void qn_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super);
void qn_emit_bc_load_build_class(emit_t *emit);
// kind: QN_EMIT_ATTR_ / QN_EMIT_SUBSCR_. A store takes the value below the object (and index).
void qn_emit_bc_attr(emit_t *emit, qstr qst, int kind);
void qn_emit_bc_subscr(emit_t *emit, int kind);

void qn_emit_bc_dup_top(emit_t *emit);
void qn_emit_bc_dup_top_two(emit_t *emit);
void qn_emit_bc_pop_top(emit_t *emit);
void qn_emit_bc_rot_two(emit_t *emit);
void qn_emit_bc_rot_three(emit_t *emit);

// Unconditional transfers (jump, unwind_jump, pop_except_jump, return_value, raise_varargs)
// suppress the code that follows them up to the next label_assign.
void qn_emit_bc_jump(emit_t *emit, qn_uint_t label);
void qn_emit_bc_pop_jump_if(emit_t *emit, bool cond, qn_uint_t label);
void qn_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, qn_uint_t label);
// Jumps out of except_depth exception blocks; label may carry QN_EMIT_BREAK_FROM_FOR.
void qn_emit_bc_unwind_jump(emit_t *emit, qn_uint_t label, qn_uint_t except_depth);

// kind: QN_EMIT_SETUP_BLOCK_.
void qn_emit_bc_setup_block(emit_t *emit, qn_uint_t label, int kind);
// Loads None, assigns label and emits WITH_CLEANUP.
void qn_emit_bc_with_cleanup(emit_t *emit, qn_uint_t label);
void qn_emit_bc_end_finally(emit_t *emit);
// use_stack: the four-slot iterator record on the value stack, else a heap iterator.
void qn_emit_bc_get_iter(emit_t *emit, bool use_stack);
void qn_emit_bc_for_iter(emit_t *emit, qn_uint_t label);
void qn_emit_bc_for_iter_end(emit_t *emit);
void qn_emit_bc_pop_except_jump(emit_t *emit, qn_uint_t label);
void qn_emit_bc_start_except_handler(emit_t *emit);
void qn_emit_bc_end_except_handler(emit_t *emit);

// Operators up to QN_UNARY_OP_NOT / QN_BINARY_OP_POWER, and QN_BINARY_OP_NOT_IN and _IS_NOT.
void qn_emit_bc_unary_op(emit_t *emit, qn_unary_op_t op);
void qn_emit_bc_binary_op(emit_t *emit, qn_binary_op_t op);

// kind: QN_EMIT_BUILD_.
void qn_emit_bc_build(emit_t *emit, qn_uint_t n_args, int kind);
void qn_emit_bc_store_map(emit_t *emit);
// kind: SCOPE_LIST_COMP, SCOPE_DICT_COMP or SCOPE_SET_COMP; the collection lies
// collection_stack_index entries below the element (below the value for a dict).
void qn_emit_bc_store_comp(emit_t *emit, scope_kind_t kind, qn_uint_t collection_stack_index);
void qn_emit_bc_unpack_sequence(emit_t *emit, qn_uint_t n_args);
void qn_emit_bc_unpack_ex(emit_t *emit, qn_uint_t n_left, qn_uint_t n_right);

// With any defaults the stack holds the positional-defaults tuple and the keyword-defaults dict
// (either may be null). A closure takes its n_closed_over cells from above them; more than 255
// cells raise SyntaxError.
void qn_emit_bc_make_function(emit_t *emit, scope_t *scope, qn_uint_t n_pos_defaults, qn_uint_t n_kw_defaults);
void qn_emit_bc_make_closure(emit_t *emit, scope_t *scope, qn_uint_t n_closed_over, qn_uint_t n_pos_defaults,
    qn_uint_t n_kw_defaults);
// star_flags: QN_EMIT_STAR_FLAG_; with any, the star-position mask is on top of the arguments.
void qn_emit_bc_call_function(emit_t *emit, qn_uint_t n_positional, qn_uint_t n_keyword, qn_uint_t star_flags);
void qn_emit_bc_call_method(emit_t *emit, qn_uint_t n_positional, qn_uint_t n_keyword, qn_uint_t star_flags);

void qn_emit_bc_return_value(emit_t *emit);
// n_args: 0 re-raise, 1 raise, 2 raise from.
void qn_emit_bc_raise_varargs(emit_t *emit, qn_uint_t n_args);
// kind: QN_EMIT_YIELD_. Marks the scope as a generator.
void qn_emit_bc_yield(emit_t *emit, int kind);

// The normal-exit and exception dispatch of an async with block (see the compiler).
void qn_emit_bc_async_with_setup_finally(emit_t *emit, qn_uint_t label_aexit_no_exc,
    qn_uint_t label_finally_block, qn_uint_t label_with_unwind);
