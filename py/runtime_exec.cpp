// Compiling and running source text in given namespaces.
#include "py/compile.h"
#include "py/lexer.h"
#include "py/parse.h"
#include "py/runtime.h"

// Restores the namespaces of the caller when an exception leaves the executed code.
struct saved_namespaces_t {
    // The node's address is registered with the handler chain, so this struct must outlive the
    // registration; it sits in the caller's stack frame until the pop.
    nlr_jump_callback_node_t node;
    qn_obj_dict_t *globals;
    qn_obj_dict_t *locals;
};

static void restore_namespaces(void *ctx) {
    saved_namespaces_t *saved = (saved_namespaces_t *)ctx;
    qn_globals_set(saved->globals);
    qn_locals_set(saved->locals);
}

qn_obj_t qn_parse_compile_execute(qn_lexer_t *lex, int input_kind, qn_obj_dict_t *globals, qn_obj_dict_t *locals) {
    saved_namespaces_t saved;
    saved.globals = qn_globals_get();
    saved.locals = qn_locals_get();
    // Registered before the namespaces change, so a raise while parsing, compiling or running
    // cannot leave the caller in the wrong ones.
    nlr_push_jump_callback(&saved.node, restore_namespaces);
    if (globals != nullptr) {
        qn_globals_set(globals);
        qn_locals_set(locals);
    }
    // Read before qn_parse receives the lexer; lex is not touched afterwards.
    qstr source_name = lex->source_name;
    qn_parse_tree_t parse_tree = qn_parse(lex, (qn_parse_input_kind_t)input_kind);
    qn_obj_t module_fun = qn_compile(&parse_tree, source_name, input_kind == QN_PARSE_SINGLE_INPUT);
    qn_obj_t ret = globals != nullptr ? qn_call_function_0(module_fun) : module_fun;
    // Passing true runs restore_namespaces on the normal path too.
    nlr_pop_jump_callback(true);
    return ret;
}
