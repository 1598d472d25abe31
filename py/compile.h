// The compiler: turns a parse tree into bytecode, one raw code per scope.
#pragma once

#include "py/emitglue.h"
#include "py/parse.h"

// Compiles a module (or, in REPL mode, one interactive statement whose expression statements at
// module level print their value) and returns a function that runs it in the globals current
// now. The parse tree is freed in all cases; compile errors raise SyntaxError after cleanup.
qn_obj_t qn_compile(qn_parse_tree_t *parse_tree, qstr source_file, bool is_repl);

// The same for callers that manage the module context themselves: fills the constant tables of
// context (whose globals the caller sets) and returns the module's raw code.
qn_raw_code_t *qn_compile_to_raw_code(qn_parse_tree_t *parse_tree, qstr source_file, bool is_repl,
    qn_module_context_t *context);
