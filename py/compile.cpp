// The compiler driver, the per-scope passes, definitions and statements. Expressions are in
// py/compileexpr.cpp.
#include "py/compile.h"
#include "py/showbc.h"

#include "py/compilestate.h"
#include "py/gc.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/runtime.h"

// ---- Shared helpers -------------------------------------------------------------------------

void compile_syntax_error(compiler_t *comp, qn_parse_node_t pn, qn_rom_error_text_t msg) {
    // The first error wins and later reports are ignored, so code may run on for a while after an
    // error. If pn is a leaf the line stays 0, and compile_generic_all_nodes or compile_module
    // fills it in.
    if (comp->compile_error != QN_OBJ_NULL) {
        return;
    }
    comp->compile_error = qn_obj_new_exception_msg(&qn_type_SyntaxError, msg);
    if (qn_parse_node_is_struct(pn)) {
        comp->compile_error_line = ((const qn_parse_node_struct_t *)pn)->source_line;
    }
}

qn_uint_t comp_next_label(compiler_t *comp) {
    // Label numbers leave the QN_EMIT_BREAK_FROM_FOR bit free and, with it, stay below
    // INVALID_LABEL.
    if ((comp->next_label | QN_EMIT_BREAK_FROM_FOR) >= INVALID_LABEL) {
        qn_raise_RuntimeError(QN_ERROR_TEXT("bytecode overflow"));
    }
    // Numbering restarts at 0 for each pass over a scope, so all passes must ask for labels in the
    // same order to get the same numbers.
    return comp->next_label++;
}

scope_t *scope_new_and_link(compiler_t *comp, scope_kind_t kind, qn_parse_node_t pn, uint16_t emit_options) {
    // The parent is the scope being compiled now. Appending at the tail is what lets
    // compile_all_scopes reach a scope that is created while it walks the list, and it keeps
    // parents ahead of their children.
    scope_t *scope = scope_new(kind, pn, emit_options);
    scope->parent = comp->scope_cur;
    if (comp->scope_tail == NULL) {
        comp->scope_head = scope;
    } else {
        comp->scope_tail->next = scope;
    }
    comp->scope_tail = scope;
    return scope;
}

typedef void (*compile_item_fun_t)(compiler_t *comp, qn_parse_node_t pn);

// Calls f for pn, or for each of its children when it is a list node of kind pn_list_kind.
static void apply_to_single_or_list(compiler_t *comp, qn_parse_node_t pn, size_t pn_list_kind, compile_item_fun_t f) {
    qn_parse_node_t *nodes;
    size_t n = qn_parse_node_extract_list(&pn, pn_list_kind, &nodes);
    for (size_t i = 0; i < n; i++) {
        f(comp, nodes[i]);
    }
}

void compile_generic_all_nodes(compiler_t *comp, qn_parse_node_struct_t *pns) {
    size_t n = qn_parse_node_struct_num_nodes(pns);
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
        if (comp->compile_error != QN_OBJ_NULL) {
            // An error reported on a leaf carries no line. On the way out, the innermost loop
            // whose child is a struct node supplies that child's line, and outer loops then leave
            // it alone.
            if (comp->compile_error_line == 0 && qn_parse_node_is_struct(pns->nodes[i])) {
                comp->compile_error_line = ((const qn_parse_node_struct_t *)pns->nodes[i])->source_line;
            }
            return;
        }
    }
}

static void compile_increase_except_level(compiler_t *comp, qn_uint_t label, int kind) {
    EMIT_ARG(setup_block, label, kind);
    comp->cur_except_level += 1;
    // Keeps the deepest nesting seen in the scope, not the current one: a try inside a with gives
    // 2, and a second try after both have closed does not raise it.
    if (comp->cur_except_level > comp->scope_cur->exc_stack_size) {
        comp->scope_cur->exc_stack_size = comp->cur_except_level;
    }
}

static void compile_decrease_except_level(compiler_t *comp) {
    // Pairs with compile_increase_except_level and must come after the handler code, since it also
    // emits the instruction that ends the handler. A missing call would leave the level above zero
    // and trip the assertion at the end of compile_scope.
    qn_assert(comp->cur_except_level > 0);
    comp->cur_except_level -= 1;
    EMIT(end_finally);
}

// ---- Identifiers ----------------------------------------------------------------------------

void compile_load_id(compiler_t *comp, qstr qst) {
    // The scope pass just records that the name is read. The access instruction is chosen in the
    // later passes, when it is settled whether the name is local, captured or global.
    if (comp->pass == QN_PASS_SCOPE) {
        qn_emit_common_get_id_for_load(comp->scope_cur, qst);
    } else {
        qn_emit_common_id_op(comp->emit, &qn_emit_bc_load_id_ops, comp->scope_cur, qst);
    }
}

void compile_store_id(compiler_t *comp, qstr qst) {
    // A store uses the modification lookup instead of the load one, because in Python an
    // assignment makes a name belong to the scope it appears in, unless it is declared otherwise.
    if (comp->pass == QN_PASS_SCOPE) {
        qn_emit_common_get_id_for_modification(comp->scope_cur, qst);
    } else {
        qn_emit_common_id_op(comp->emit, &qn_emit_bc_store_id_ops, comp->scope_cur, qst);
    }
}

static void compile_delete_id(compiler_t *comp, qstr qst) {
    // Deleting counts as a modification, just like a store, so del x alone is enough to make x a
    // name of this scope.
    if (comp->pass == QN_PASS_SCOPE) {
        qn_emit_common_get_id_for_modification(comp->scope_cur, qst);
    } else {
        qn_emit_common_id_op(comp->emit, &qn_emit_bc_delete_id_ops, comp->scope_cur, qst);
    }
}

static void compile_declare_global(compiler_t *comp, qn_parse_node_t pn, id_info_t *id) {
    // A name used earlier in the scope already has another kind, so x = 1 followed by global x is
    // an error, while repeating global x is accepted.
    if (id->kind != ID_INFO_KIND_UNDECIDED && id->kind != ID_INFO_KIND_GLOBAL_EXPLICIT) {
        compile_syntax_error(comp, pn, QN_ERROR_TEXT("identifier redefined as global"));
        return;
    }
    id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    // An entry for the name in the module scope, if there is one, is switched as well, so that
    // both scopes treat it as an explicit global.
    id_info_t *id_module = scope_find_global(comp->scope_cur, id->qst);
    if (id_module != NULL) {
        id_module->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    }
}

static void compile_declare_nonlocal(compiler_t *comp, qn_parse_node_t pn, id_info_t *id) {
    // Implicit global is the starting state that scope_check_to_close_over works from. If the kind
    // is unchanged afterwards, no enclosing function binds the name. A second nonlocal for the
    // same name finds it free already and passes.
    if (id->kind == ID_INFO_KIND_UNDECIDED) {
        id->kind = ID_INFO_KIND_GLOBAL_IMPLICIT;
        scope_check_to_close_over(comp->scope_cur, id);
        if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            compile_syntax_error(comp, pn, QN_ERROR_TEXT("no binding for nonlocal found"));
        }
    } else if (id->kind != ID_INFO_KIND_FREE) {
        compile_syntax_error(comp, pn, QN_ERROR_TEXT("identifier redefined as nonlocal"));
    }
}

void compile_declare_global_nonlocal(compiler_t *comp, qn_parse_node_t pn, id_info_t *id, bool is_global) {
    if (is_global) {
        compile_declare_global(comp, pn, id);
    } else {
        compile_declare_nonlocal(comp, pn, id);
    }
}

void compile_global_nonlocal_stmt(compiler_t *comp, qn_parse_node_struct_t *pns) {
    // These statements produce no code. They act once, on the id table, and the later passes see
    // their effect through the kinds stored there.
    if (comp->pass != QN_PASS_SCOPE) {
        return;
    }
    bool is_global = qn_parse_node_struct_kind(pns) == PN_global_stmt;
    // The module has no enclosing function that could hold the binding.
    if (!is_global && comp->scope_cur->kind == SCOPE_MODULE) {
        compile_syntax_error(comp, (qn_parse_node_t)pns, QN_ERROR_TEXT("can't declare nonlocal in outer code"));
        return;
    }
    qn_parse_node_t *nodes;
    size_t n = qn_parse_node_extract_list(&pns->nodes[0], PN_name_list, &nodes);
    for (size_t i = 0; i < n; i++) {
        qstr qst = qn_parse_node_leaf_arg(nodes[i]);
        // A name not seen before is added as undecided, which lets the declaration tell it from a
        // name already used in this scope.
        id_info_t *id = scope_find_or_add_id(comp->scope_cur, qst, ID_INFO_KIND_UNDECIDED);
        compile_declare_global_nonlocal(comp, (qn_parse_node_t)pns, id, is_global);
    }
}

// ---- Node dispatch --------------------------------------------------------------------------

typedef void (*compile_function_t)(compiler_t *comp, qn_parse_node_struct_t *pns);

// Indexed by the node kind, so the entries must be in the order of the grammar's rule numbers. The
// assertion after the table checks the count, not the order.
static const compile_function_t compile_function[] = {
#define QN_COMPILE_HANDLER_ENTRY(f) f,
    QN_GRAMMAR_COMPILE_FUNCTIONS(QN_COMPILE_HANDLER_ENTRY)
#undef QN_COMPILE_HANDLER_ENTRY
};
static_assert(QN_ARRAY_SIZE(compile_function) == QN_GRAMMAR_NUM_COMPILED_RULES, "one handler per compiled rule");

void compile_node(compiler_t *comp, qn_parse_node_t pn) {
    // An absent optional part is a null node and compiles to nothing. Callers rely on this and
    // pass else bodies and similar parts without checking them.
    if (qn_parse_node_is_null(pn)) {
        return;
    }
    if (qn_parse_node_is_small_int(pn)) {
        EMIT_ARG(load_const_small_int, qn_parse_node_leaf_small_int(pn));
        return;
    }
    if (qn_parse_node_is_leaf(pn)) {
        uintptr_t arg = qn_parse_node_leaf_arg(pn);
        switch (qn_parse_node_leaf_kind(pn)) {
            case QN_PARSE_NODE_ID:
                compile_load_id(comp, arg);
                break;
            case QN_PARSE_NODE_STRING:
                EMIT_ARG(load_const_str, arg);
                break;
            default:
                // None, True, False or ...; a newline is a blank line of interactive input or
                // one between statements.
                if (arg != QN_TOKEN_NEWLINE) {
                    EMIT_ARG(load_const_tok, (qn_token_kind_t)arg);
                }
                break;
        }
        return;
    }
    // The parser handles any nesting without recursion; the tree walk recurses, and so do the
    // helpers for conditions, targets and with items.
    qn_stack_check();
    qn_parse_node_struct_t *pns = (qn_parse_node_struct_t *)pn;
    // The line is set before the handler runs, so that the instructions it emits are attributed to
    // this node's line until a nested node sets its own.
    EMIT_ARG(set_source_line, pns->source_line);
    size_t kind = qn_parse_node_struct_kind(pns);
    // Kinds from this bound upwards have no handler. Such nodes must be taken apart by their
    // parent and may not be passed here.
    qn_assert(kind < QN_GRAMMAR_NUM_COMPILED_RULES);
    compile_function[kind](comp, pns);
}

// ---- Definitions ------------------------------------------------------------------------------

void close_over_variables_etc(compiler_t *comp, scope_t *this_scope, qn_uint_t n_pos_defaults,
    qn_uint_t n_kw_defaults) {
    // Argument binding looks for a dict of keyword-only defaults behind the positional ones only
    // when this flag is set.
    if (n_kw_defaults != 0) {
        this_scope->scope_flags |= QN_SCOPE_FLAG_DEFKWARGS;
    }
    this_scope->num_def_pos_args = (uint16_t)n_pos_defaults;

    qn_uint_t n_free = 0;
    const scope_t *cur = comp->scope_cur;
    // Names of a module are reached as globals and not through cells, so a function defined there
    // captures nothing.
    if (cur->kind != SCOPE_MODULE) {
        for (size_t i = 0; i < cur->id_info_len; i++) {
            const id_info_t *id = &cur->id_info[i];
            if (id->kind != ID_INFO_KIND_CELL && id->kind != ID_INFO_KIND_FREE) {
                continue;
            }
            // A free variable of the current scope is handed on as well as a cell it owns. That is
            // how a name passes through levels: if h inside g inside f uses x of f, then g
            // receives the cell and passes it to h.
            for (size_t j = 0; j < this_scope->id_info_len; j++) {
                const id_info_t *id2 = &this_scope->id_info[j];
                if (id2->kind == ID_INFO_KIND_FREE && id2->qst == id->qst) {
                    // The cell itself, not its content.
                    EMIT_ARG(load_local, id->qst, id->local_num, QN_EMIT_IDOP_LOCAL_FAST);
                    n_free += 1;
                }
            }
        }
    }
    // At this point the stack holds the defaults, if any, with the captured cells above them;
    // n_free tells the closure instruction how many cells to take.
    if (n_free == 0) {
        EMIT_ARG(make_function, this_scope, n_pos_defaults, n_kw_defaults);
    } else {
        EMIT_ARG(make_closure, this_scope, n_free, n_pos_defaults, n_kw_defaults);
    }
}

// One parameter of a definition, compiled in the defining scope: its default value.
static void compile_funcdef_lambdef_param(compiler_t *comp, qn_parse_node_t pn) {
    qn_parse_node_t pn_id;
    qn_parse_node_t pn_equal;
    // The shapes differ in where the default sits: a bare name has none, a def parameter keeps it
    // behind the annotation, and a lambda parameter has no annotation.
    if (qn_parse_node_is_id(pn)) {
        pn_id = pn;
        pn_equal = QN_PARSE_NODE_NULL;
    } else {
        qn_parse_node_struct_t *pns = (qn_parse_node_struct_t *)pn;
        size_t kind = qn_parse_node_struct_kind(pns);
        if (kind == PN_typedargslist_name) {
            pn_id = pns->nodes[0];
            pn_equal = pns->nodes[2]; // nodes[1] is the annotation
        } else if (kind == PN_varargslist_name) {
            pn_id = pns->nodes[0];
            pn_equal = pns->nodes[1];
        } else if (kind == PN_typedargslist_star || kind == PN_varargslist_star) {
            // From here on the defaults belong to keyword-only parameters, whether the star has a
            // name or stands alone.
            comp->have_star = true;
            return;
        } else {
            // The double-star parameter has no default.
            return;
        }
    }

    // The order rule holds just before the star: def f(a=1, b) is refused, while def f(*, a=1, b)
    // is fine because keyword-only parameters are matched by name.
    if (qn_parse_node_is_null(pn_equal)) {
        if (!comp->have_star && comp->num_default_params != 0) {
            compile_syntax_error(comp, pn, QN_ERROR_TEXT("non-default argument follows default argument"));
        }
        return;
    }
    // The value is left on the stack. The tuple is built later, once the number of positional
    // defaults is known.
    if (!comp->have_star) {
        comp->num_default_params += 1;
        compile_node(comp, pn_equal);
        return;
    }
    // Keyword-only defaults go into a dict; the positional ones, complete by now, into a tuple.
    comp->num_dict_params += 1;
    // The first keyword-only default closes the positional part, so the tuple, or a null in its
    // place, ends up below the dict. For def f(a=1, *, b=2) the order is 1, build tuple, build
    // map, 2, 'b', store_map.
    if (comp->num_dict_params == 1) {
        if (comp->num_default_params > 0) {
            EMIT_ARG(build, comp->num_default_params, QN_EMIT_BUILD_TUPLE);
        } else {
            EMIT(load_null);
        }
        EMIT_ARG(build, 0, QN_EMIT_BUILD_MAP);
    }
    compile_node(comp, pn_equal);
    EMIT_ARG(load_const_str, qn_parse_node_leaf_arg(pn_id));
    EMIT(store_map);
}

// Compiles the defaults of a function or lambda and makes it.
static void compile_funcdef_lambdef(compiler_t *comp, scope_t *scope, qn_parse_node_t pn_params, size_t pn_list_kind) {
    // A default may itself contain a lambda with defaults, as in def f(a=lambda x=1: x). That
    // comes back through this function while the outer counts are still in use, so they are saved
    // here and restored at the end.
    uint8_t old_have_star = comp->have_star;
    uint16_t old_num_dict_params = comp->num_dict_params;
    uint16_t old_num_default_params = comp->num_default_params;

    comp->have_star = false;
    comp->num_dict_params = 0;
    comp->num_default_params = 0;
    apply_to_single_or_list(comp, pn_params, pn_list_kind, compile_funcdef_lambdef_param);
    // Once an error is recorded no function is made, and the saved counts need not be restored
    // because the compile is given up.
    if (comp->compile_error != QN_OBJ_NULL) {
        return;
    }
    // With positional defaults alone, a null takes the place of the dict, so that either kind of
    // default puts two values on the stack. With no defaults nothing is pushed.
    if (comp->num_default_params > 0 && comp->num_dict_params == 0) {
        EMIT_ARG(build, comp->num_default_params, QN_EMIT_BUILD_TUPLE);
        EMIT(load_null);
    }
    close_over_variables_etc(comp, scope, comp->num_default_params, comp->num_dict_params);

    comp->have_star = old_have_star;
    comp->num_dict_params = old_num_dict_params;
    comp->num_default_params = old_num_default_params;
}

// Makes the function of a funcdef node and returns its name.
static qstr compile_funcdef_helper(compiler_t *comp, qn_parse_node_struct_t *pns, uint16_t emit_options) {
    // The scope is created once and kept in a slot of the parse node, where the later passes find
    // it. Creating it again in each pass would link duplicates into the scope list.
    if (comp->pass == QN_PASS_SCOPE) {
        pns->nodes[4] = (qn_parse_node_t)scope_new_and_link(comp, SCOPE_FUNCTION, (qn_parse_node_t)pns, emit_options);
    }
    compile_funcdef_lambdef(comp, (scope_t *)pns->nodes[4], pns->nodes[1], PN_typedargslist);
    return qn_parse_node_leaf_arg(pns->nodes[0]);
}

void compile_funcdef(compiler_t *comp, qn_parse_node_struct_t *pns) {
    qstr name = compile_funcdef_helper(comp, pns, comp->scope_cur->emit_options);
    compile_store_id(comp, name);
}

// An async def: a funcdef whose scope is a coroutine.
static qstr compile_async_funcdef_helper(compiler_t *comp, qn_parse_node_struct_t *pns, uint16_t emit_options) {
    // The helper has to run first, since in the scope pass it creates the scope that nodes[4] then
    // holds. The flags are still set in time for that scope's own pass, which comes later in the
    // list.
    qstr name = compile_funcdef_helper(comp, pns, emit_options);
    ((scope_t *)pns->nodes[4])->scope_flags |= QN_SCOPE_FLAG_GENERATOR | QN_SCOPE_FLAG_ASYNC;
    return name;
}

void compile_lambdef(compiler_t *comp, qn_parse_node_struct_t *pns) {
    // As with a def, the scope is made in the scope pass and kept in the node, here in slot 2. No
    // name is stored afterwards: the function left on the stack is the value of the expression.
    if (comp->pass == QN_PASS_SCOPE) {
        pns->nodes[2] = (qn_parse_node_t)scope_new_and_link(comp, SCOPE_LAMBDA, (qn_parse_node_t)pns,
            comp->scope_cur->emit_options);
    }
    compile_funcdef_lambdef(comp, (scope_t *)pns->nodes[2], pns->nodes[0], PN_varargslist);
}

// Makes the class of a classdef node and returns its name.
static qstr compile_classdef_helper(compiler_t *comp, qn_parse_node_struct_t *pns, uint16_t emit_options) {
    if (comp->pass == QN_PASS_SCOPE) {
        pns->nodes[3] = (qn_parse_node_t)scope_new_and_link(comp, SCOPE_CLASS, (qn_parse_node_t)pns, emit_options);
    }
    scope_t *cscope = (scope_t *)pns->nodes[3];
    // The class builder is called with the function of the class body and the class name, followed
    // by the bases. The 2 passed to compile_trailer_paren_helper accounts for those first two
    // arguments, and class C(): is reduced to the form without bases.
    EMIT(load_build_class);
    close_over_variables_etc(comp, cscope, 0, 0);
    EMIT_ARG(load_const_str, cscope->simple_name);
    qn_parse_node_t pn_bases = pns->nodes[1];
    if (qn_parse_node_is_struct_kind(pn_bases, PN_classdef_2)) {
        // class C():
        pn_bases = QN_PARSE_NODE_NULL;
    }
    compile_trailer_paren_helper(comp, pn_bases, false, 2);
    return cscope->simple_name;
}

void compile_classdef(compiler_t *comp, qn_parse_node_struct_t *pns) {
    qstr name = compile_classdef_helper(comp, pns, comp->scope_cur->emit_options);
    compile_store_id(comp, name);
}

// A decorator whose dotted name starts with quillon selects emit options instead of being
// called; the only one is quillon.bytecode.
static bool compile_built_in_decorator(compiler_t *comp, qn_parse_node_t pn_decorator, size_t name_len,
    const qn_parse_node_t *name_nodes, uint16_t *emit_options) {
    // False means an ordinary decorator that the caller has to evaluate. True means it has been
    // dealt with here, which includes the case where an error was reported.
    if (qn_parse_node_leaf_arg(name_nodes[0]) != QN_QSTR_quillon) {
        return false;
    }
    if (name_len != 2 || qn_parse_node_leaf_arg(name_nodes[1]) != QN_QSTR_bytecode) {
        compile_syntax_error(comp, pn_decorator, QN_ERROR_TEXT("invalid quillon decorator"));
        return true;
    }
    *emit_options = QN_EMIT_OPT_BYTECODE;
    return true;
}

void compile_decorated(compiler_t *comp, qn_parse_node_struct_t *pns) {
    qn_parse_node_t *decorators;
    size_t n = qn_parse_node_extract_list(&pns->nodes[0], PN_decorators, &decorators);
    // Starts from the options of the enclosing scope. The decorators must be read before the
    // definition is compiled, because the new scope receives its options when it is created.
    uint16_t emit_options = comp->scope_cur->emit_options;

    size_t n_built_in = 0;
    for (size_t i = 0; i < n; i++) {
        qn_parse_node_struct_t *pns_decorator = (qn_parse_node_struct_t *)decorators[i];
        qn_parse_node_t *name_nodes;
        size_t name_len = qn_parse_node_extract_list(&pns_decorator->nodes[0], PN_dotted_name, &name_nodes);
        if (compile_built_in_decorator(comp, decorators[i], name_len, name_nodes, &emit_options)) {
            n_built_in += 1;
            continue;
        }
        // The decorator is evaluated before the function exists and stays on the stack below it,
        // first the name, then its attributes, then the call if it has arguments.
        compile_node(comp, name_nodes[0]);
        for (size_t j = 1; j < name_len; j++) {
            EMIT_ARG(attr, qn_parse_node_leaf_arg(name_nodes[j]), QN_EMIT_ATTR_LOAD);
        }
        // The argument list of @decorator(...), compiled as a call.
        compile_node(comp, pns_decorator->nodes[1]);
    }

    qn_parse_node_struct_t *pns_body = (qn_parse_node_struct_t *)pns->nodes[1];
    qstr name;
    switch (qn_parse_node_struct_kind(pns_body)) {
        case PN_funcdef:
            name = compile_funcdef_helper(comp, pns_body, emit_options);
            break;
        case PN_async_funcdef:
            name = compile_async_funcdef_helper(comp, (qn_parse_node_struct_t *)pns_body->nodes[0], emit_options);
            break;
        default:
            qn_assert(qn_parse_node_struct_kind(pns_body) == PN_classdef);
            name = compile_classdef_helper(comp, pns_body, emit_options);
            break;
    }
    // One call per decorator that was pushed; the built-in ones left nothing on the stack. The
    // last one pushed is called first, so @a above @b gives a(b(f)).
    for (size_t i = n_built_in; i < n; i++) {
        EMIT_ARG(call_function, 1, 0, 0);
    }
    compile_store_id(comp, name);
}

// ---- Assignment targets ----------------------------------------------------------------------

// The last trailer of an atom_expr_normal target, after compiling the base and the other
// trailers (unless aug_store: they are still on the stack from the AUG_LOAD).
static qn_parse_node_struct_t *compile_target_prefix(compiler_t *comp, qn_parse_node_struct_t *pns, bool aug_store) {
    if (!aug_store) {
        compile_node(comp, pns->nodes[0]);
    }
    qn_parse_node_struct_t *pns_trail = (qn_parse_node_struct_t *)pns->nodes[1];
    // Several trailers are wrapped in a list node, while a single one stands by itself. For a.b[c]
    // this compiles a and .b and returns [c], leaving the last step to the caller, who may load,
    // store or delete.
    if (qn_parse_node_struct_kind(pns_trail) == PN_atom_expr_trailers) {
        size_t n = qn_parse_node_struct_num_nodes(pns_trail);
        if (!aug_store) {
            for (size_t i = 0; i + 1 < n; i++) {
                compile_node(comp, pns_trail->nodes[i]);
            }
        }
        pns_trail = (qn_parse_node_struct_t *)pns_trail->nodes[n - 1];
    }
    return pns_trail;
}

static void c_assign_atom_expr(compiler_t *comp, qn_parse_node_struct_t *pns, assign_kind_t kind) {
    qn_parse_node_struct_t *pns_last = compile_target_prefix(comp, pns, kind == ASSIGN_AUG_STORE);
    switch (qn_parse_node_struct_kind(pns_last)) {
        case PN_trailer_bracket:
            // The stack holds base, index and result. The rotation moves the result below the
            // other two, which is the order a plain subscript store finds: value, base, index.
            if (kind == ASSIGN_AUG_STORE) {
                EMIT(rot_three);
                EMIT_ARG(subscr, QN_EMIT_SUBSCR_STORE);
            } else {
                compile_node(comp, pns_last->nodes[0]);
                if (kind == ASSIGN_AUG_LOAD) {
                    // The copies feed the load, while the originals stay on the stack for the
                    // matching ASSIGN_AUG_STORE. This way the base and index of a[f()] += 1 are
                    // evaluated once.
                    EMIT(dup_top_two);
                    EMIT_ARG(subscr, QN_EMIT_SUBSCR_LOAD);
                } else {
                    EMIT_ARG(subscr, QN_EMIT_SUBSCR_STORE);
                }
            }
            break;
        case PN_trailer_period: {
            qstr attr = qn_parse_node_leaf_arg(pns_last->nodes[0]);
            if (kind == ASSIGN_AUG_LOAD) {
                EMIT(dup_top);
                EMIT_ARG(attr, attr, QN_EMIT_ATTR_LOAD);
            } else {
                // Here the stack holds base and result, and the swap brings the base to the top.
                // In a plain store the base was pushed after the value, so it is there already.
                if (kind == ASSIGN_AUG_STORE) {
                    EMIT(rot_two);
                }
                EMIT_ARG(attr, attr, QN_EMIT_ATTR_STORE);
            }
            break;
        }
        default:
            compile_syntax_error(comp, (qn_parse_node_t)pns, QN_ERROR_TEXT("can't assign to expression"));
            break;
    }
}

// Unpacks the value on the stack into n targets, at most one of them starred.
static void c_assign_tuple(compiler_t *comp, size_t n, qn_parse_node_t *items) {
    // The value n stands for no star. All items are checked before anything is emitted.
    size_t star_index = n;
    for (size_t i = 0; i < n; i++) {
        if (qn_parse_node_is_struct_kind(items[i], PN_star_expr)) {
            if (star_index != n) {
                compile_syntax_error(comp, items[i], QN_ERROR_TEXT("multiple *x in assignment"));
                return;
            }
            star_index = i;
        }
    }
    if (star_index == n) {
        EMIT_ARG(unpack_sequence, n);
    } else {
        // The count of targets before the star is one byte of the operand.
        if (star_index > 0xff) {
            compile_syntax_error(comp, items[star_index], QN_ERROR_TEXT("too many targets before *x in assignment"));
            return;
        }
        // For a, *b, c = v the star index is 1 and 3 - 1 - 1 = 1 target follows it; the starred
        // one receives the list of what remains.
        EMIT_ARG(unpack_ex, star_index, n - 1 - star_index);
    }
    // The targets take the unpacked values from left to right, so the first item has to be on top
    // of the stack after unpacking.
    for (size_t i = 0; i < n; i++) {
        if (i == star_index) {
            c_assign(comp, ((qn_parse_node_struct_t *)items[i])->nodes[0], ASSIGN_STORE);
        } else {
            c_assign(comp, items[i], ASSIGN_STORE);
        }
    }
}

void c_assign(compiler_t *comp, qn_parse_node_t pn, assign_kind_t kind) {
    qn_stack_check();
    if (qn_parse_node_is_id(pn)) {
        // A plain name needs nothing kept on the stack between the load and the store, so an
        // augmented store is the same as an ordinary one.
        if (kind == ASSIGN_AUG_LOAD) {
            compile_load_id(comp, qn_parse_node_leaf_arg(pn));
        } else {
            compile_store_id(comp, qn_parse_node_leaf_arg(pn));
        }
        return;
    }
    if (qn_parse_node_is_struct(pn)) {
        qn_parse_node_struct_t *pns = (qn_parse_node_struct_t *)pn;
        switch (qn_parse_node_struct_kind(pns)) {
            case PN_atom_expr_normal:
                c_assign_atom_expr(comp, pns, kind);
                return;
            case PN_testlist_star_expr:
            case PN_exprlist:
                // Several targets make sense just for a plain store. An augmented form such as a,
                // b += c leaves the switch and ends in the error at the bottom.
                if (kind == ASSIGN_STORE) {
                    c_assign_tuple(comp, qn_parse_node_struct_num_nodes(pns), pns->nodes);
                    return;
                }
                break;
            case PN_atom_paren:
                // (a, b) = ...; parentheses around one target are gone already.
                if (kind == ASSIGN_STORE && qn_parse_node_is_struct_kind(pns->nodes[0], PN_testlist_comp)) {
                    qn_parse_node_struct_t *pns_list = (qn_parse_node_struct_t *)pns->nodes[0];
                    if (!testlist_comp_has_comp_for(pns_list)) {
                        c_assign_tuple(comp, qn_parse_node_struct_num_nodes(pns_list), pns_list->nodes);
                        return;
                    }
                }
                break;
            case PN_atom_bracket:
                if (kind != ASSIGN_STORE) {
                    break;
                }
                // An empty list as a target still unpacks, into zero items, so the value on the
                // stack is used up.
                if (qn_parse_node_is_null(pns->nodes[0])) {
                    c_assign_tuple(comp, 0, NULL);
                    return;
                }
                if (qn_parse_node_is_struct_kind(pns->nodes[0], PN_testlist_comp)) {
                    qn_parse_node_struct_t *pns_list = (qn_parse_node_struct_t *)pns->nodes[0];
                    if (testlist_comp_has_comp_for(pns_list)) {
                        break;
                    }
                    c_assign_tuple(comp, qn_parse_node_struct_num_nodes(pns_list), pns_list->nodes);
                    return;
                }
                // [a] = v unpacks a sequence of length one, unlike a = v; the node's single child
                // serves as the item array.
                c_assign_tuple(comp, 1, pns->nodes);
                return;
            default:
                break;
        }
    }
    compile_syntax_error(comp, pn, QN_ERROR_TEXT("can't assign to expression"));
}

// ---- Simple statements --------------------------------------------------------------------

void compile_expr_stmt(compiler_t *comp, qn_parse_node_struct_t *pns) {
    qn_parse_node_t pn_target = pns->nodes[0];
    qn_parse_node_t pn_rhs = pns->nodes[1];
    if (qn_parse_node_is_null(pn_rhs)) {
        // At the top level of interactive input the value is passed to the print hook instead of
        // being dropped. The hook is loaded before the expression, so that it lies below its
        // argument. Inside a function the value is discarded as usual.
        if (comp->is_repl && comp->scope_cur->kind == SCOPE_MODULE) {
            compile_load_id(comp, QN_QSTR___repl_print__);
            compile_node(comp, pn_target);
            EMIT_ARG(call_function, 1, 0, 0);
            EMIT(pop_top);
        } else if ((qn_parse_node_is_leaf(pn_target) && !qn_parse_node_is_id(pn_target)) ||
                   qn_parse_node_is_struct_kind(pn_target, PN_const_object)) {
            // A lone constant does nothing.
        } else {
            compile_node(comp, pn_target);
            EMIT(pop_top);
        }
        return;
    }

    if (qn_parse_node_is_struct(pn_rhs)) {
        qn_parse_node_struct_t *pns_rhs = (qn_parse_node_struct_t *)pn_rhs;
        switch (qn_parse_node_struct_kind(pns_rhs)) {
            case PN_annassign:
                // The annotation, nodes[0], is never evaluated.
                if (qn_parse_node_is_null(pns_rhs->nodes[1])) {
                    // A bare annotation such as x: int emits nothing, but inside a function it
                    // still makes x a name of that function. In the other cases it has no effect.
                    if (comp->pass == QN_PASS_SCOPE && comp->scope_cur->kind == SCOPE_FUNCTION &&
                        qn_parse_node_is_id(pn_target)) {
                        qn_emit_common_get_id_for_modification(comp->scope_cur, qn_parse_node_leaf_arg(pn_target));
                    }
                    return;
                }
                pn_rhs = pns_rhs->nodes[1];
                break;
            case PN_expr_stmt_augassign: {
                // The load leaves the target's base and index, if it has them, on the stack below
                // the old value. The right-hand side and the operator replace that value, and the
                // store then uses up the rest.
                c_assign(comp, pn_target, ASSIGN_AUG_LOAD);
                compile_node(comp, pns_rhs->nodes[1]);
                qn_token_kind_t tok = (qn_token_kind_t)qn_parse_node_leaf_arg(pns_rhs->nodes[0]);
                EMIT_ARG(binary_op, (qn_binary_op_t)(tok - 62));
                c_assign(comp, pn_target, ASSIGN_AUG_STORE);
                return;
            }
            case PN_expr_stmt_assign_list: {
                // a = b = value: the first target is assigned first.
                size_t n_mid = qn_parse_node_struct_num_nodes(pns_rhs) - 1;
                compile_node(comp, pns_rhs->nodes[n_mid]);
                // For a = b = c = v, n_mid is 2. One copy is made before storing a and one before
                // storing b, and c takes the original, so the stack is level at the end.
                if (n_mid > 0) {
                    EMIT(dup_top);
                }
                c_assign(comp, pn_target, ASSIGN_STORE);
                for (size_t i = 0; i < n_mid; i++) {
                    if (i + 1 < n_mid) {
                        EMIT(dup_top);
                    }
                    c_assign(comp, pns_rhs->nodes[i], ASSIGN_STORE);
                }
                return;
            }
            default:
                break;
        }
    }

    // a, b = c, d swaps through the stack without building a tuple.
    if (qn_parse_node_is_struct_kind(pn_rhs, PN_testlist_star_expr) &&
        qn_parse_node_is_struct_kind(pn_target, PN_testlist_star_expr)) {
        // Starred targets are excluded below, because the number of values they take is not fixed;
        // they go through the general unpacking.
        qn_parse_node_struct_t *pns_lhs = (qn_parse_node_struct_t *)pn_target;
        qn_parse_node_struct_t *pns_rhs = (qn_parse_node_struct_t *)pn_rhs;
        if (qn_parse_node_struct_num_nodes(pns_lhs) == 2 && qn_parse_node_struct_num_nodes(pns_rhs) == 2 &&
            !qn_parse_node_is_struct_kind(pns_lhs->nodes[0], PN_star_expr) &&
            !qn_parse_node_is_struct_kind(pns_lhs->nodes[1], PN_star_expr)) {
            // Both values are computed before either target is stored, which a, b = b, a depends
            // on. The swap brings the first value to the top for the first target.
            compile_node(comp, pns_rhs->nodes[0]);
            compile_node(comp, pns_rhs->nodes[1]);
            EMIT(rot_two);
            c_assign(comp, pns_lhs->nodes[0], ASSIGN_STORE);
            c_assign(comp, pns_lhs->nodes[1], ASSIGN_STORE);
            return;
        }
    }
    // The value is compiled before the target, so expressions inside the target, like the index in
    // a[i] = v, run after it.
    compile_node(comp, pn_rhs);
    c_assign(comp, pn_target, ASSIGN_STORE);
}

static void c_del_stmt(compiler_t *comp, qn_parse_node_t pn) {
    qn_stack_check();
    if (qn_parse_node_is_id(pn)) {
        compile_delete_id(comp, qn_parse_node_leaf_arg(pn));
        return;
    }
    if (qn_parse_node_is_struct_kind(pn, PN_atom_expr_normal)) {
        // Everything up to the last trailer is loaded and just that last step is deleted: del
        // a.b[c] loads a.b and then removes item c.
        qn_parse_node_struct_t *pns_last = compile_target_prefix(comp, (qn_parse_node_struct_t *)pn, false);
        if (qn_parse_node_struct_kind(pns_last) == PN_trailer_bracket) {
            compile_node(comp, pns_last->nodes[0]);
            EMIT_ARG(subscr, QN_EMIT_SUBSCR_DELETE);
            return;
        }
        if (qn_parse_node_struct_kind(pns_last) == PN_trailer_period) {
            EMIT_ARG(attr, qn_parse_node_leaf_arg(pns_last->nodes[0]), QN_EMIT_ATTR_DELETE);
            return;
        }
    } else if (qn_parse_node_is_struct_kind(pn, PN_atom_paren)) {
        qn_parse_node_t pn_inner = ((qn_parse_node_struct_t *)pn)->nodes[0];
        if (qn_parse_node_is_struct_kind(pn_inner, PN_testlist_comp)) {
            qn_parse_node_struct_t *pns_list = (qn_parse_node_struct_t *)pn_inner;
            if (!testlist_comp_has_comp_for(pns_list)) {
                // Parenthesised lists are deleted item by item, nested ones through recursion,
                // without building a tuple.
                for (size_t i = 0; i < qn_parse_node_struct_num_nodes(pns_list); i++) {
                    c_del_stmt(comp, pns_list->nodes[i]);
                }
                return;
            }
        }
    }
    compile_syntax_error(comp, pn, QN_ERROR_TEXT("can't delete expression"));
}

void compile_del_stmt(compiler_t *comp, qn_parse_node_struct_t *pns) {
    apply_to_single_or_list(comp, pns->nodes[0], PN_exprlist, c_del_stmt);
}

void compile_break_cont_stmt(compiler_t *comp, qn_parse_node_struct_t *pns) {
    uint16_t label = qn_parse_node_struct_kind(pns) == PN_break_stmt ? comp->break_label : comp->continue_label;
    // Loops restore the labels when they end, and a function body is compiled as a scope of its
    // own after the enclosing one. A break in a function defined inside a loop therefore finds no
    // label and is an error.
    if (label == INVALID_LABEL) {
        compile_syntax_error(comp, (qn_parse_node_t)pns, QN_ERROR_TEXT("'break'/'continue' outside loop"));
        return;
    }
    qn_assert(comp->cur_except_level >= comp->break_continue_except_level);
    // The second operand is the number of exception blocks opened since the loop started, which
    // the jump has to leave. For a break inside a try inside the loop it is 1, directly in the
    // loop it is 0.
    EMIT_ARG(unwind_jump, label, comp->cur_except_level - comp->break_continue_except_level);
}

void compile_return_stmt(compiler_t *comp, qn_parse_node_struct_t *pns) {
    if (comp->scope_cur->kind != SCOPE_FUNCTION) {
        compile_syntax_error(comp, (qn_parse_node_t)pns, QN_ERROR_TEXT("'return' outside function"));
        return;
    }
    // A return without a value still has to put something on the stack for the return instruction.
    if (qn_parse_node_is_null(pns->nodes[0])) {
        EMIT_ARG(load_const_tok, QN_TOKEN_KW_NONE);
    } else {
        compile_node(comp, pns->nodes[0]);
    }
    EMIT(return_value);
}

void compile_yield_stmt(compiler_t *comp, qn_parse_node_struct_t *pns) {
    // As a statement, yield leaves the value it evaluates to on the stack, and nothing uses it.
    compile_node(comp, pns->nodes[0]);
    EMIT(pop_top);
}

void compile_raise_stmt(compiler_t *comp, qn_parse_node_struct_t *pns) {
    qn_parse_node_t pn_arg = pns->nodes[0];
    // The operand says how many values were pushed: 0 raises the active exception again, 1 raises
    // the given one, and 2 is raise X from Y with the cause on top.
    if (qn_parse_node_is_null(pn_arg)) {
        EMIT_ARG(raise_varargs, 0);
    } else if (qn_parse_node_is_struct_kind(pn_arg, PN_raise_stmt_arg)) {
        qn_parse_node_struct_t *pns_arg = (qn_parse_node_struct_t *)pn_arg;
        compile_node(comp, pns_arg->nodes[0]);
        compile_node(comp, pns_arg->nodes[1]);
        EMIT_ARG(raise_varargs, 2);
    } else {
        compile_node(comp, pn_arg);
        EMIT_ARG(raise_varargs, 1);
    }
}

// Imports the module named by pn (null for the empty name, an identifier or a dotted_name),
// with the level and from-list on the stack. *q_base receives the name to bind for a plain
// import: the first part of the name.
static void do_import_name(compiler_t *comp, qn_parse_node_t pn, qstr *q_base) {
    if (qn_parse_node_is_null(pn)) {
        *q_base = QN_QSTR_;
        EMIT_ARG(import, QN_QSTR_, QN_EMIT_IMPORT_NAME);
        return;
    }
    if (qn_parse_node_is_id(pn)) {
        *q_base = qn_parse_node_leaf_arg(pn);
        EMIT_ARG(import, *q_base, QN_EMIT_IMPORT_NAME);
        return;
    }
    // a.b.c: one qstr for the joined name, built in a temporary buffer on the Python stack.
    const qn_parse_node_struct_t *pns = (const qn_parse_node_struct_t *)pn;
    size_t n = qn_parse_node_struct_num_nodes(pns);
    // Starts with the number of dots: a.b.c has n = 3, so 2 dots plus 3 characters gives a length
    // of 5. The buffer has no terminating zero, so the length is passed on with it.
    size_t len = n - 1;
    for (size_t i = 0; i < n; i++) {
        len += qstr_len(qn_parse_node_leaf_arg(pns->nodes[i]));
    }
    char *buf = (char *)qn_pystack_alloc(len);
    char *dest = buf;
    for (size_t i = 0; i < n; i++) {
        if (i > 0) {
            *dest++ = '.';
        }
        size_t part_len;
        const uint8_t *part = qstr_data(qn_parse_node_leaf_arg(pns->nodes[i]), &part_len);
        memcpy(dest, part, part_len);
        dest += part_len;
    }
    // The name has to be interned before the buffer is released, and q_full alone is used after
    // that.
    qstr q_full = qstr_from_strn(buf, len);
    qn_pystack_free(buf);
    *q_base = qn_parse_node_leaf_arg(pns->nodes[0]);
    EMIT_ARG(import, q_full, QN_EMIT_IMPORT_NAME);
}

// One item of import a.b.c [as d].
static void compile_dotted_as_name(compiler_t *comp, qn_parse_node_t pn) {
    // Level 0 and a from-list of None describe a plain absolute import. do_import_name expects
    // both on the stack in this order.
    EMIT_ARG(load_const_small_int, 0);
    EMIT_ARG(load_const_tok, QN_TOKEN_KW_NONE);
    qstr q_base;
    if (!qn_parse_node_is_struct_kind(pn, PN_dotted_as_name)) {
        do_import_name(comp, pn, &q_base);
        // import a.b.c binds a, the first part, while the import instruction received the full
        // name.
        compile_store_id(comp, q_base);
        return;
    }
    // import a.b.c as d: the module a.b.c is reached through the attributes of a.
    const qn_parse_node_struct_t *pns = (const qn_parse_node_struct_t *)pn;
    do_import_name(comp, pns->nodes[0], &q_base);
    if (qn_parse_node_is_struct_kind(pns->nodes[0], PN_dotted_name)) {
        const qn_parse_node_struct_t *pns_name = (const qn_parse_node_struct_t *)pns->nodes[0];
        for (size_t i = 1; i < qn_parse_node_struct_num_nodes(pns_name); i++) {
            EMIT_ARG(attr, qn_parse_node_leaf_arg(pns_name->nodes[i]), QN_EMIT_ATTR_LOAD);
        }
    }
    // The alias binds the module reached at the end of the chain, not the first part as in the
    // form without as.
    compile_store_id(comp, qn_parse_node_leaf_arg(pns->nodes[1]));
}

void compile_import_name(compiler_t *comp, qn_parse_node_struct_t *pns) {
    apply_to_single_or_list(comp, pns->nodes[0], PN_dotted_as_names, compile_dotted_as_name);
}

void compile_import_from(compiler_t *comp, qn_parse_node_struct_t *pns) {
    // The leading dots of a relative import give the level; ... counts 3.
    qn_parse_node_t pn_source = pns->nodes[0];
    qn_parse_node_t pn_dots = QN_PARSE_NODE_NULL;
    // The source has three shapes: dots alone, dots followed by a name, and a name alone. After
    // this, pn_source is null for dots alone, which do_import_name turns into the empty name, and
    // pn_dots is null for a name alone.
    if (qn_parse_node_is_token(pn_source) ||
        qn_parse_node_is_struct_kind(pn_source, PN_one_or_more_period_or_ellipsis)) {
        pn_dots = pn_source;
        pn_source = QN_PARSE_NODE_NULL;
    } else if (qn_parse_node_is_struct_kind(pn_source, PN_import_from_2b)) {
        const qn_parse_node_struct_t *pns_2b = (const qn_parse_node_struct_t *)pn_source;
        pn_dots = pns_2b->nodes[0];
        pn_source = pns_2b->nodes[1];
    }
    qn_parse_node_t *dots;
    size_t n_dots = qn_parse_node_extract_list(&pn_dots, PN_one_or_more_period_or_ellipsis, &dots);
    qn_int_t level = 0;
    for (size_t i = 0; i < n_dots; i++) {
        // Three dots in a row form a single token, so from .... import x arrives as one ellipsis
        // and one period and gives 3 + 1 = 4.
        level += qn_parse_node_is_token_kind(dots[i], QN_TOKEN_DEL_PERIOD) ? 1 : 3;
    }

    qstr q_base;
    if (qn_parse_node_is_token_kind(pns->nodes[1], QN_TOKEN_OP_STAR)) {
        // The names a star import binds are unknown at compile time, whereas the locals of a
        // function must have their slots by then.
        if (comp->scope_cur->kind != SCOPE_MODULE) {
            compile_syntax_error(comp, (qn_parse_node_t)pns, QN_ERROR_TEXT("import * not at module level"));
            return;
        }
        EMIT_ARG(load_const_small_int, level);
        EMIT_ARG(load_const_str, QN_QSTR__STAR_);
        EMIT_ARG(build, 1, QN_EMIT_BUILD_TUPLE);
        do_import_name(comp, pn_source, &q_base);
        EMIT_ARG(import, QN_QSTR__STAR_, QN_EMIT_IMPORT_STAR);
        return;
    }

    EMIT_ARG(load_const_small_int, level);
    qn_parse_node_t *names;
    size_t n = qn_parse_node_extract_list(&pns->nodes[1], PN_import_as_names, &names);
    // The names go into the from-list as they stand in the module. Their aliases matter just for
    // the stores after the import.
    for (size_t i = 0; i < n; i++) {
        const qn_parse_node_struct_t *pns_name = (const qn_parse_node_struct_t *)names[i];
        EMIT_ARG(load_const_str, qn_parse_node_leaf_arg(pns_name->nodes[0]));
    }
    EMIT_ARG(build, n, QN_EMIT_BUILD_TUPLE);
    do_import_name(comp, pn_source, &q_base);
    // The module stays on the stack while its names are fetched and stored one after another, and
    // the final pop_top drops it.
    for (size_t i = 0; i < n; i++) {
        const qn_parse_node_struct_t *pns_name = (const qn_parse_node_struct_t *)names[i];
        qstr name = qn_parse_node_leaf_arg(pns_name->nodes[0]);
        EMIT_ARG(import, name, QN_EMIT_IMPORT_FROM);
        if (qn_parse_node_is_null(pns_name->nodes[1])) {
            compile_store_id(comp, name);
        } else {
            compile_store_id(comp, qn_parse_node_leaf_arg(pns_name->nodes[1]));
        }
    }
    EMIT(pop_top);
}

void compile_assert_stmt(compiler_t *comp, qn_parse_node_struct_t *pns) {
    // With a non-zero value the whole statement disappears, including any side effects of its
    // condition. The scope pass does not see the names used in it either.
    if (QN_STATE_VM(qn_optimise_value) != 0) {
        return;
    }
    qn_uint_t l_end = comp_next_label(comp);
    // A true condition jumps over the raise. With a constant-true condition this becomes an
    // unconditional jump.
    c_if_cond(comp, pns->nodes[0], true, l_end);
    EMIT_ARG(load_global, QN_QSTR_AssertionError, QN_EMIT_IDOP_GLOBAL_GLOBAL);
    // With a message the class is called and the instance raised. Without one the class itself is
    // the single operand of the raise. The message is evaluated just when the assertion fails.
    if (!qn_parse_node_is_null(pns->nodes[1])) {
        compile_node(comp, pns->nodes[1]);
        EMIT_ARG(call_function, 1, 0, 0);
    }
    EMIT_ARG(raise_varargs, 1);
    EMIT_ARG(label_assign, l_end);
}

// ---- Conditions and loops -------------------------------------------------------------------

void c_if_cond(compiler_t *comp, qn_parse_node_t pn, bool jump_if, qn_uint_t label) {
    qn_stack_check();
    // A constant condition becomes either a plain jump or nothing at all, so no value is pushed or
    // tested.
    if (qn_parse_node_is_const_false(pn)) {
        if (!jump_if) {
            EMIT_ARG(jump, label);
        }
        return;
    }
    if (qn_parse_node_is_const_true(pn)) {
        if (jump_if) {
            EMIT_ARG(jump, label);
        }
        return;
    }
    if (qn_parse_node_is_struct(pn)) {
        qn_parse_node_struct_t *pns = (qn_parse_node_struct_t *)pn;
        size_t kind = qn_parse_node_struct_kind(pns);
        size_t n = qn_parse_node_struct_num_nodes(pns);
        if (kind == PN_or_test || kind == PN_and_test) {
            // `or` jumping when true and `and` jumping when false: each operand can decide alone.
            if (jump_if == (kind == PN_or_test)) {
                for (size_t i = 0; i < n; i++) {
                    c_if_cond(comp, pns->nodes[i], jump_if, label);
                }
            } else {
                // Otherwise every operand but the last can only settle it the other way.
                qn_uint_t l_skip = comp_next_label(comp);
                // Take `a and b` jumping when true: a false a goes to l_skip, past the test of b,
                // and a true b goes to the label. The result then falls through on false,
                // whichever operand settled it.
                for (size_t i = 0; i + 1 < n; i++) {
                    c_if_cond(comp, pns->nodes[i], !jump_if, l_skip);
                }
                c_if_cond(comp, pns->nodes[n - 1], jump_if, label);
                EMIT_ARG(label_assign, l_skip);
            }
            return;
        }
        // Negation costs no instruction: the sense of the jump is reversed and passed down, so
        // `not not x` ends up testing x directly.
        if (kind == PN_not_test_2) {
            c_if_cond(comp, pns->nodes[0], !jump_if, label);
            return;
        }
    }
    compile_node(comp, pn);
    EMIT_ARG(pop_jump_if, jump_if, label);
}

void compile_if_stmt(compiler_t *comp, qn_parse_node_struct_t *pns) {
    qn_uint_t l_end = comp_next_label(comp);

    // The body of a constant-false condition is left out in all passes, so names assigned just
    // there are not recorded as locals either.
    if (!qn_parse_node_is_const_false(pns->nodes[0])) {
        qn_uint_t l_fail = comp_next_label(comp);
        c_if_cond(comp, pns->nodes[0], false, l_fail);
        compile_node(comp, pns->nodes[1]);
        // With a constant-true condition the elif and else parts are left out. l_fail stays
        // unassigned, which is fine because c_if_cond emitted no jump to it.
        if (qn_parse_node_is_const_true(pns->nodes[0])) {
            EMIT_ARG(label_assign, l_end);
            return;
        }
        // Without an elif or else the body can simply fall through to the end, so the jump is
        // saved.
        if (!qn_parse_node_is_null(pns->nodes[2]) || !qn_parse_node_is_null(pns->nodes[3])) {
            EMIT_ARG(jump, l_end);
        }
        EMIT_ARG(label_assign, l_fail);
    }

    qn_parse_node_t *elifs;
    size_t n_elif = qn_parse_node_extract_list(&pns->nodes[2], PN_if_stmt_elif_list, &elifs);
    for (size_t i = 0; i < n_elif; i++) {
        qn_parse_node_struct_t *pns_elif = (qn_parse_node_struct_t *)elifs[i];
        // Constants are treated as in the first condition: a false one drops its branch, a true
        // one ends the chain and drops what follows.
        if (qn_parse_node_is_const_false(pns_elif->nodes[0])) {
            continue;
        }
        qn_uint_t l_fail = comp_next_label(comp);
        c_if_cond(comp, pns_elif->nodes[0], false, l_fail);
        compile_node(comp, pns_elif->nodes[1]);
        if (qn_parse_node_is_const_true(pns_elif->nodes[0])) {
            EMIT_ARG(label_assign, l_end);
            return;
        }
        EMIT_ARG(jump, l_end);
        EMIT_ARG(label_assign, l_fail);
    }

    // The else body is reached by falling through from the last failed test, and it may be null.
    compile_node(comp, pns->nodes[3]);
    EMIT_ARG(label_assign, l_end);
}

// The loop labels of the enclosing loop, saved while an inner loop is compiled.
struct loop_labels_t {
    uint16_t break_label;
    uint16_t continue_label;
    // The exception nesting at the loop's start; break and continue subtract it from the current
    // nesting to find how many blocks they leave.
    uint16_t break_continue_except_level;
};

static loop_labels_t start_loop(compiler_t *comp, qn_uint_t break_label, qn_uint_t continue_label) {
    // The saved values live in the caller's local variable, so nested loops restore them in
    // reverse order without a separate stack. Each start_loop needs its end_loop before the loop's
    // else body is compiled.
    loop_labels_t saved = {comp->break_label, comp->continue_label, comp->break_continue_except_level};
    comp->break_label = (uint16_t)break_label;
    comp->continue_label = (uint16_t)continue_label;
    comp->break_continue_except_level = comp->cur_except_level;
    return saved;
}

static void end_loop(compiler_t *comp, const loop_labels_t *saved) {
    comp->break_label = saved->break_label;
    comp->continue_label = saved->continue_label;
    comp->break_continue_except_level = saved->break_continue_except_level;
}

void compile_while_stmt(compiler_t *comp, qn_parse_node_struct_t *pns) {
    qn_uint_t break_label = comp_next_label(comp);
    qn_uint_t continue_label = comp_next_label(comp);
    loop_labels_t saved = start_loop(comp, break_label, continue_label);

    // For a constant-false condition just the else body remains. The labels are still allocated,
    // which keeps the later numbering simple.
    if (!qn_parse_node_is_const_false(pns->nodes[0])) {
        qn_uint_t l_top = comp_next_label(comp);
        // The test is placed after the body, so an ordinary loop is entered by jumping to it and
        // each further round costs one conditional jump. while True skips the entry test and falls
        // straight into the body.
        if (!qn_parse_node_is_const_true(pns->nodes[0])) {
            EMIT_ARG(jump, continue_label);
        }
        EMIT_ARG(label_assign, l_top);
        compile_node(comp, pns->nodes[1]);
        // A continue lands on the test, so the condition is evaluated again before the next round.
        EMIT_ARG(label_assign, continue_label);
        c_if_cond(comp, pns->nodes[0], true, l_top);
    }

    // break and continue in the else body belong to the enclosing loop.
    end_loop(comp, &saved);
    compile_node(comp, pns->nodes[2]);
    EMIT_ARG(label_assign, break_label);
}

static qn_parse_node_t small_int_node(qn_int_t v) {
    // A small-int leaf has the same bits as the small-int object, so a node can be made here
    // without the parser.
    return (qn_parse_node_t)QN_OBJ_TO_UINT(QN_OBJ_NEW_SMALL_INT(v));
}

// An argument that compiles as a plain expression: not starred, keyword, generator or walrus.
static bool is_plain_arg(qn_parse_node_t pn) {
    // Leaves, such as names and constants, are plain by nature; among struct nodes the kinds below
    // are the ones that mean more than a single value.
    if (!qn_parse_node_is_struct(pn)) {
        return true;
    }
    size_t kind = qn_parse_node_struct_kind((const qn_parse_node_struct_t *)pn);
    return kind != PN_arglist_star && kind != PN_arglist_dbl_star && kind != PN_argument;
}

// for var in range(start, end, step): counts on the stack without a range object. The end is
// kept on the stack below the counter unless it is a small-int constant.
static void compile_for_stmt_optimised_range(compiler_t *comp, qn_parse_node_t pn_var, qn_parse_node_t pn_start,
    qn_parse_node_t pn_end, qn_parse_node_t pn_step, qn_parse_node_t pn_body, qn_parse_node_t pn_else) {
    qn_uint_t break_label = comp_next_label(comp);
    qn_uint_t continue_label = comp_next_label(comp);
    loop_labels_t saved = start_loop(comp, break_label, continue_label);
    qn_uint_t l_top = comp_next_label(comp);
    qn_uint_t l_entry = comp_next_label(comp);

    // A constant end is loaded again for each test. Any other end is evaluated once and kept, so
    // changing a variable named in it from the body does not move the limit.
    bool end_on_stack = !qn_parse_node_is_small_int(pn_end);
    if (end_on_stack) {
        compile_node(comp, pn_end);
    }
    compile_node(comp, pn_start);
    // The first comparison comes before the first round, so an empty range such as range(0) skips
    // the body and leaves the loop variable unassigned.
    EMIT_ARG(jump, l_entry);
    EMIT_ARG(label_assign, l_top);
    // The variable gets a copy while the counter itself stays on the stack, so an assignment to
    // the variable in the body does not disturb the counting.
    EMIT(dup_top);
    c_assign(comp, pn_var, ASSIGN_STORE);
    compile_node(comp, pn_body);
    EMIT_ARG(label_assign, continue_label);
    compile_node(comp, pn_step);
    EMIT_ARG(binary_op, QN_BINARY_OP_INPLACE_ADD);
    EMIT_ARG(label_assign, l_entry);
    if (end_on_stack) {
        // From end, i the first step makes end, i, end, i and the second end, i, i, end. The
        // comparison uses up the upper two and leaves the pair for the next round.
        EMIT(dup_top_two);
        EMIT(rot_two);
    } else {
        EMIT(dup_top);
        compile_node(comp, pn_end);
    }
    // The sign of the constant step picks the comparison: range(5, 0, -1) goes on while the
    // counter is more than 0, so it visits 5 to 1.
    EMIT_ARG(binary_op, qn_parse_node_leaf_small_int(pn_step) > 0 ? QN_BINARY_OP_LESS : QN_BINARY_OP_MORE);
    EMIT_ARG(pop_jump_if, true, l_top);

    end_loop(comp, &saved);

    // The else body may break or continue an enclosing loop, so the counter goes first.
    qn_uint_t n_loop_values = end_on_stack ? 2 : 1;
    qn_uint_t l_end = 0;
    if (!qn_parse_node_is_null(pn_else)) {
        for (qn_uint_t i = 0; i < n_loop_values; i++) {
            EMIT(pop_top);
        }
        compile_node(comp, pn_else);
        l_end = comp_next_label(comp);
        EMIT_ARG(jump, l_end);
        // The else path dropped the loop values, but a break arrives with them still on the stack.
        // The tracked depth is put back to match before the break label, where they are popped.
        EMIT_ARG(adjust_stack_size, (qn_int_t)n_loop_values);
    }
    EMIT_ARG(label_assign, break_label);
    for (qn_uint_t i = 0; i < n_loop_values; i++) {
        EMIT(pop_top);
    }
    if (!qn_parse_node_is_null(pn_else)) {
        EMIT_ARG(label_assign, l_end);
    }
}

// Recognises for name in range(...) with 1 to 3 plain arguments and a non-zero small-int step.
static bool compile_for_stmt_range_maybe(compiler_t *comp, qn_parse_node_struct_t *pns) {
    // The target must be a single name. Forms like for a, b in ... or for x.y in ... use the
    // general loop.
    if (!qn_parse_node_is_id(pns->nodes[0]) || !qn_parse_node_is_struct_kind(pns->nodes[1], PN_atom_expr_normal)) {
        return false;
    }
    const qn_parse_node_struct_t *pns_it = (const qn_parse_node_struct_t *)pns->nodes[1];
    if (!qn_parse_node_is_id(pns_it->nodes[0]) || qn_parse_node_leaf_arg(pns_it->nodes[0]) != QN_QSTR_range ||
        !qn_parse_node_is_struct_kind(pns_it->nodes[1], PN_trailer_paren)) {
        return false;
    }
    qn_parse_node_t pn_args = ((const qn_parse_node_struct_t *)pns_it->nodes[1])->nodes[0];
    qn_parse_node_t *args;
    size_t n_args = qn_parse_node_extract_list(&pn_args, PN_arglist, &args);
    if (n_args < 1 || n_args > 3) {
        return false;
    }
    // A starred, keyword or generator argument would not be one value on the stack, so such a call
    // is left to the general loop.
    for (size_t i = 0; i < n_args; i++) {
        if (!is_plain_arg(args[i])) {
            return false;
        }
    }
    // range(n) counts from 0 to n, while with two or three arguments the start comes first. The
    // step is 1 unless a third argument is given.
    qn_parse_node_t pn_start = n_args == 1 ? small_int_node(0) : args[0];
    qn_parse_node_t pn_end = n_args == 1 ? args[0] : args[1];
    qn_parse_node_t pn_step = small_int_node(1);
    if (n_args == 3) {
        pn_step = args[2];
        // The step must be known now, because its sign selects the comparison. A variable step, or
        // a step of 0, is left to the ordinary call of range.
        if (!qn_parse_node_is_small_int(pn_step) || qn_parse_node_leaf_small_int(pn_step) == 0) {
            return false;
        }
    }
    compile_for_stmt_optimised_range(comp, pns->nodes[0], pn_start, pn_end, pn_step, pns->nodes[2], pns->nodes[3]);
    return true;
}

void compile_for_stmt(compiler_t *comp, qn_parse_node_struct_t *pns) {
    // When the special form does not apply nothing has been emitted and no label taken, so the
    // general form can start afresh.
    if (compile_for_stmt_range_maybe(comp, pns)) {
        return;
    }
    qn_uint_t break_label = comp_next_label(comp);
    qn_uint_t continue_label = comp_next_label(comp);
    // A break also drops the iterator.
    loop_labels_t saved = start_loop(comp, break_label | QN_EMIT_BREAK_FROM_FOR, continue_label);
    qn_uint_t l_pop = comp_next_label(comp);

    compile_node(comp, pns->nodes[1]);
    EMIT_ARG(get_iter, true);
    EMIT_ARG(label_assign, continue_label);
    // Leaves the loop for l_pop once the iterator is exhausted; otherwise it pushes the next item,
    // which the target then takes.
    EMIT_ARG(for_iter, l_pop);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    compile_node(comp, pns->nodes[2]);
    EMIT_ARG(jump, continue_label);
    EMIT_ARG(label_assign, l_pop);
    // Drops the iterator at the normal end, before the else body. A break skips both this and the
    // else body, having dropped the iterator itself.
    EMIT(for_iter_end);

    end_loop(comp, &saved);
    compile_node(comp, pns->nodes[3]);
    EMIT_ARG(label_assign, break_label);
}

// ---- Exception handling and with ------------------------------------------------------------

static void compile_try_except(compiler_t *comp, qn_parse_node_t pn_body, size_t n_except, qn_parse_node_t *pn_excepts,
    qn_parse_node_t pn_else) {
    // l_success leads to the else body and l_done past it: a body that ends normally goes to the
    // first, a handler that ends normally goes to the second.
    qn_uint_t l_handler = comp_next_label(comp);
    qn_uint_t l_success = comp_next_label(comp);

    compile_increase_except_level(comp, l_handler, QN_EMIT_SETUP_BLOCK_EXCEPT);
    compile_node(comp, pn_body);
    // Leaves the protected block before the else body starts, so an exception raised there is not
    // caught by the handlers of this same try.
    EMIT_ARG(pop_except_jump, l_success);

    // The raised exception is on the stack.
    EMIT_ARG(label_assign, l_handler);
    EMIT(start_except_handler);
    qn_uint_t l_done = comp_next_label(comp);

    // The clauses are tested in order, each one jumping to the next on a mismatch with the
    // exception still on the stack.
    for (size_t i = 0; i < n_except; i++) {
        qn_parse_node_struct_t *pns_except = (qn_parse_node_struct_t *)pn_excepts[i];
        qn_uint_t l_next = comp_next_label(comp);
        qn_parse_node_t pn_type = pns_except->nodes[0];
        bool has_name = false;
        qstr name = 0;

        if (qn_parse_node_is_null(pn_type)) {
            // A clause without a type matches everything, so a clause after it could not be
            // reached. The level is lowered before returning to keep the nesting count balanced.
            if (i + 1 != n_except) {
                compile_syntax_error(comp, pn_excepts[i], QN_ERROR_TEXT("default 'except' must be last"));
                compile_decrease_except_level(comp);
                return;
            }
        } else {
            if (qn_parse_node_is_struct_kind(pn_type, PN_try_stmt_as_name)) {
                qn_parse_node_struct_t *pns_as = (qn_parse_node_struct_t *)pn_type;
                pn_type = pns_as->nodes[0];
                name = qn_parse_node_leaf_arg(pns_as->nodes[1]);
                has_name = true;
            }
            // The match uses up a copy, so the original remains for this clause's body, or for the
            // next clause if this one does not match.
            EMIT(dup_top);
            compile_node(comp, pn_type);
            EMIT_ARG(binary_op, QN_BINARY_OP_EXCEPTION_MATCH);
            EMIT_ARG(pop_jump_if, false, l_next);
        }

        if (!has_name) {
            EMIT(pop_top);
            compile_node(comp, pns_except->nodes[1]);
        } else {
            // except T as name: the body runs in a finally block that unbinds the name.
            compile_store_id(comp, name);
            qn_uint_t l_fin = comp_next_label(comp);
            // The finally block makes sure the name is unbound however the body ends, including
            // through an exception or a return.
            compile_increase_except_level(comp, l_fin, QN_EMIT_SETUP_BLOCK_FINALLY);
            compile_node(comp, pns_except->nodes[1]);
            EMIT_ARG(load_const_tok, QN_TOKEN_KW_NONE);
            EMIT_ARG(label_assign, l_fin);
            EMIT_ARG(adjust_stack_size, 1);
            // The name is set to None just before it is deleted. The body may have deleted it
            // already, and a second delete on its own would then fail.
            EMIT_ARG(load_const_tok, QN_TOKEN_KW_NONE);
            compile_store_id(comp, name);
            compile_delete_id(comp, name);
            EMIT_ARG(adjust_stack_size, -1);
            compile_decrease_except_level(comp);
        }
        EMIT_ARG(pop_except_jump, l_done);
        // Not matched: the exception is still on the stack.
        EMIT_ARG(label_assign, l_next);
        // The code above used up the exception, but a jump to l_next arrives with it still
        // present, so the tracked depth is raised by one again.
        EMIT_ARG(adjust_stack_size, 1);
    }

    // Reached when no clause matched: the exception is still on the stack and goes on to the outer
    // code. A clause that matched has jumped to l_done and does not come here.
    compile_decrease_except_level(comp);
    EMIT(end_except_handler);
    EMIT_ARG(label_assign, l_success);
    compile_node(comp, pn_else);
    EMIT_ARG(label_assign, l_done);
}

static void compile_try_finally(compiler_t *comp, qn_parse_node_t pn_body, size_t n_except, qn_parse_node_t *pn_excepts,
    qn_parse_node_t pn_else, qn_parse_node_t pn_finally) {
    qn_uint_t l_fin = comp_next_label(comp);
    // The finally block is opened first and closed last, so it also covers the except clauses and
    // the else body, not just the try body.
    compile_increase_except_level(comp, l_fin, QN_EMIT_SETUP_BLOCK_FINALLY);
    if (n_except == 0) {
        // Room for the state of an unwinding jump.
        EMIT_ARG(adjust_stack_size, 3);
        compile_node(comp, pn_body);
        EMIT_ARG(adjust_stack_size, -3);
    } else {
        compile_try_except(comp, pn_body, n_except, pn_excepts, pn_else);
    }
    // None on the stack tells the end of the finally block that nothing is pending. An exception
    // reaches l_fin with the exception object in that place instead.
    EMIT_ARG(load_const_tok, QN_TOKEN_KW_NONE);
    EMIT_ARG(label_assign, l_fin);
    // A possible return value.
    EMIT_ARG(adjust_stack_size, 1);
    compile_node(comp, pn_finally);
    EMIT_ARG(adjust_stack_size, -1);
    compile_decrease_except_level(comp);
}

void compile_try_stmt(compiler_t *comp, qn_parse_node_struct_t *pns) {
    qn_parse_node_t pn_body = pns->nodes[0];
    qn_parse_node_t pn_rest = pns->nodes[1];
    qn_parse_node_t *excepts;
    // The tree has three shapes: try with finally alone, except clauses followed by an else or a
    // finally, and except clauses alone.
    if (qn_parse_node_is_struct_kind(pn_rest, PN_try_stmt_finally)) {
        compile_try_finally(comp, pn_body, 0, NULL, QN_PARSE_NODE_NULL, ((qn_parse_node_struct_t *)pn_rest)->nodes[0]);
    } else if (qn_parse_node_is_struct_kind(pn_rest, PN_try_stmt_except_and_more)) {
        qn_parse_node_struct_t *pns_more = (qn_parse_node_struct_t *)pn_rest;
        size_t n_except = qn_parse_node_extract_list(&pns_more->nodes[0], PN_try_stmt_except_list, &excepts);
        // Without a finally part the except code stands alone; with one it is nested inside the
        // finally block.
        if (qn_parse_node_is_null(pns_more->nodes[2])) {
            compile_try_except(comp, pn_body, n_except, excepts, pns_more->nodes[1]);
        } else {
            qn_parse_node_t pn_finally = ((qn_parse_node_struct_t *)pns_more->nodes[2])->nodes[0];
            compile_try_finally(comp, pn_body, n_except, excepts, pns_more->nodes[1], pn_finally);
        }
    } else {
        size_t n_except = qn_parse_node_extract_list(&pns->nodes[1], PN_try_stmt_except_list, &excepts);
        compile_try_except(comp, pn_body, n_except, excepts, QN_PARSE_NODE_NULL);
    }
}

// One with block per item, the body innermost.
static void compile_with_stmt_helper(compiler_t *comp, size_t n, qn_parse_node_t *items, qn_parse_node_t pn_body) {
    qn_stack_check();
    if (n == 0) {
        compile_node(comp, pn_body);
        return;
    }
    qn_uint_t l_end = comp_next_label(comp);
    if (qn_parse_node_is_struct_kind(items[0], PN_with_item)) {
        qn_parse_node_struct_t *pns_item = (qn_parse_node_struct_t *)items[0];
        compile_node(comp, pns_item->nodes[0]);
        // The block is opened after the context expression and before the target is assigned. A
        // failing expression therefore has nothing to clean up, while a failing assignment is
        // still handled by the with block.
        compile_increase_except_level(comp, l_end, QN_EMIT_SETUP_BLOCK_WITH);
        c_assign(comp, pns_item->nodes[1], ASSIGN_STORE);
    } else {
        compile_node(comp, items[0]);
        compile_increase_except_level(comp, l_end, QN_EMIT_SETUP_BLOCK_WITH);
        // Without a target the value returned by entering is not needed.
        EMIT(pop_top);
    }
    // with a, b: body is compiled as a with for a containing a with for b, so b is left before a,
    // and an exception in b's expression is seen by a.
    compile_with_stmt_helper(comp, n - 1, items + 1, pn_body);
    EMIT_ARG(with_cleanup, l_end);
    compile_decrease_except_level(comp);
}

void compile_with_stmt(compiler_t *comp, qn_parse_node_struct_t *pns) {
    qn_parse_node_t *items;
    size_t n = qn_parse_node_extract_list(&pns->nodes[0], PN_with_stmt_list, &items);
    compile_with_stmt_helper(comp, n, items, pns->nodes[1]);
}

static void compile_async_for_stmt(compiler_t *comp, qn_parse_node_struct_t *pns) {
    qn_uint_t l_else = comp_next_label(comp);
    qn_uint_t l_exc = comp_next_label(comp);
    qn_uint_t l_body = comp_next_label(comp);
    qn_uint_t l_reraise = comp_next_label(comp);
    qn_uint_t break_label = comp_next_label(comp);
    qn_uint_t continue_label = comp_next_label(comp);

    // The asynchronous iterator stays on the stack for the whole loop.
    compile_node(comp, pns->nodes[1]);
    EMIT_ARG(load_method, QN_QSTR___aiter__, false);
    EMIT_ARG(call_method, 0, 0, 0);

    loop_labels_t saved = start_loop(comp, break_label, continue_label);
    EMIT_ARG(label_assign, continue_label);
    // The handler covers fetching the next item and assigning it, not the loop body: the block is
    // left before the body starts, so a StopAsyncIteration raised in the body is not taken for the
    // end of this loop.
    compile_increase_except_level(comp, l_exc, QN_EMIT_SETUP_BLOCK_EXCEPT);
    // The call for the next item uses up its object, so it gets a copy and the iterator survives
    // for the next round.
    EMIT(dup_top);
    compile_await_object_method(comp, QN_QSTR___anext__);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    EMIT_ARG(pop_except_jump, l_body);

    // StopAsyncIteration ends the loop; anything else propagates.
    EMIT_ARG(label_assign, l_exc);
    EMIT(start_except_handler);
    EMIT(dup_top);
    EMIT_ARG(load_global, QN_QSTR_StopAsyncIteration, QN_EMIT_IDOP_GLOBAL_GLOBAL);
    EMIT_ARG(binary_op, QN_BINARY_OP_EXCEPTION_MATCH);
    // The comparison used up one copy of the exception. Whichever way this goes, the original is
    // still on the stack: popped for the normal end, or left to propagate.
    EMIT_ARG(pop_jump_if, false, l_reraise);
    EMIT(pop_top);
    EMIT_ARG(pop_except_jump, l_else);
    EMIT_ARG(label_assign, l_reraise);
    // The path above popped the exception, but the jump to l_reraise comes with it still there, so
    // the tracked depth is corrected.
    EMIT_ARG(adjust_stack_size, 1);
    compile_decrease_except_level(comp);
    EMIT(end_except_handler);

    EMIT_ARG(label_assign, l_body);
    compile_node(comp, pns->nodes[2]);
    // Each round opens the exception block anew, since the jump goes back to the label before it
    // is set up.
    EMIT_ARG(jump, continue_label);
    end_loop(comp, &saved);

    EMIT_ARG(label_assign, l_else);
    // The else body runs at the normal end and a break lands behind it. Both arrive with the
    // iterator still on the stack, so one pop serves both; unlike the ordinary for loop, the break
    // label needs no extra flag.
    compile_node(comp, pns->nodes[3]);
    EMIT_ARG(label_assign, break_label);
    EMIT(pop_top);
}

// One async with block per item: the context manager stays on the stack, its __aexit__ runs in
// the finally handler for the three ways out (normal end, exception, return or unwinding jump).
static void compile_async_with_stmt_helper(compiler_t *comp, size_t n, qn_parse_node_t *items,
    qn_parse_node_t pn_body) {
    qn_stack_check();
    if (n == 0) {
        compile_node(comp, pn_body);
        return;
    }
    qn_uint_t l_fin = comp_next_label(comp);
    qn_uint_t l_noexc = comp_next_label(comp);
    qn_uint_t l_unwind = comp_next_label(comp);
    qn_uint_t l_end = comp_next_label(comp);

    qn_parse_node_t pn_target = QN_PARSE_NODE_NULL;
    qn_parse_node_t pn_expr = items[0];
    if (qn_parse_node_is_struct_kind(items[0], PN_with_item)) {
        qn_parse_node_struct_t *pns_item = (qn_parse_node_struct_t *)items[0];
        pn_expr = pns_item->nodes[0];
        pn_target = pns_item->nodes[1];
    }
    compile_node(comp, pn_expr);
    // One copy is used up by __aenter__, and the other stays below the block for the later
    // __aexit__.
    EMIT(dup_top);
    compile_await_object_method(comp, QN_QSTR___aenter__);
    if (qn_parse_node_is_null(pn_target)) {
        EMIT(pop_top);
    } else {
        c_assign(comp, pn_target, ASSIGN_STORE);
    }

    // Opened after __aenter__ has finished and the target is assigned, so a failure in either does
    // not lead to __aexit__.
    compile_increase_except_level(comp, l_fin, QN_EMIT_SETUP_BLOCK_FINALLY);
    EMIT_ARG(adjust_stack_size, 3);
    // Further items are nested inside this block, so their __aexit__ calls are finished before
    // this one starts.
    compile_async_with_stmt_helper(comp, n - 1, items + 1, pn_body);
    EMIT_ARG(adjust_stack_size, -3);
    EMIT_ARG(async_with_setup_finally, l_noexc, l_fin, l_unwind);

    // Exception: (ctx, exc) -> __aexit__(type(exc), exc, None); a true result swallows it.
    EMIT(dup_top);
    // From ctx, exc, exc this gives exc, ctx, exc, and the next swap exc, exc, ctx. The manager is
    // then on top for the method lookup, and the lowest exc stays behind in case it has to be
    // raised again.
    EMIT(rot_three);
    EMIT(rot_two);
    EMIT_ARG(load_method, QN_QSTR___aexit__, false);
    // The lookup replaced the manager by two values. Two rotations lift the second exc above them,
    // where the arguments of the call belong.
    EMIT(rot_three);
    EMIT(rot_three);
    EMIT(dup_top);
    // The type is taken from a copy and swapped below the exception, so the arguments are in the
    // order type, exception, None.
    EMIT_ARG(attr, QN_QSTR___class__, QN_EMIT_ATTR_LOAD);
    EMIT(rot_two);
    EMIT_ARG(load_const_tok, QN_TOKEN_KW_NONE);
    EMIT_ARG(call_method, 3, 0, 0);
    compile_yield_from(comp);
    // A false result jumps with the exception still on the stack, so the end of the block raises
    // it again. Otherwise it is replaced by None, which means nothing is pending.
    EMIT_ARG(pop_jump_if, false, l_end);
    EMIT(pop_top);
    EMIT_ARG(load_const_tok, QN_TOKEN_KW_NONE);
    EMIT_ARG(jump, l_end);
    EMIT_ARG(adjust_stack_size, 2);

    // Return or unwinding jump: (ctx, X, INT) with ctx brought to the top.
    EMIT_ARG(label_assign, l_unwind);
    // From ctx, X, INT the first rotation gives INT, ctx, X and the second X, INT, ctx. The call
    // then uses up ctx and leaves X and INT, with which the return or jump is resumed at the end
    // of the block.
    EMIT(rot_three);
    EMIT(rot_three);
    // Normal end: __aexit__(None, None, None).
    EMIT_ARG(label_assign, l_noexc);
    EMIT_ARG(load_method, QN_QSTR___aexit__, false);
    EMIT_ARG(load_const_tok, QN_TOKEN_KW_NONE);
    // Two copies make three None arguments in all.
    EMIT(dup_top);
    EMIT(dup_top);
    EMIT_ARG(call_method, 3, 0, 0);
    compile_yield_from(comp);
    // The result of __aexit__ matters just when there is an exception to swallow, so it is dropped
    // here.
    EMIT(pop_top);
    EMIT_ARG(adjust_stack_size, -1);

    EMIT_ARG(label_assign, l_end);
    compile_decrease_except_level(comp);
}

void compile_async_stmt(compiler_t *comp, qn_parse_node_struct_t *pns) {
    qn_parse_node_struct_t *pns_stmt = (qn_parse_node_struct_t *)pns->nodes[0];
    size_t kind = qn_parse_node_struct_kind(pns_stmt);
    if (kind == PN_funcdef) {
        // async def is allowed in any scope and is therefore handled before the check below, which
        // concerns async for and async with.
        qstr name = compile_async_funcdef_helper(comp, pns_stmt, comp->scope_cur->emit_options);
        compile_store_id(comp, name);
        return;
    }
    // Both statements suspend while they wait, so the scope around them must be one that can be
    // resumed.
    if (!(comp->scope_cur->scope_flags & QN_SCOPE_FLAG_GENERATOR)) {
        compile_syntax_error(comp, (qn_parse_node_t)pns_stmt, QN_ERROR_TEXT("async for/with outside async function"));
        return;
    }
    if (kind == PN_for_stmt) {
        compile_async_for_stmt(comp, pns_stmt);
    } else {
        qn_parse_node_t *items;
        size_t n = qn_parse_node_extract_list(&pns_stmt->nodes[0], PN_with_stmt_list, &items);
        compile_async_with_stmt_helper(comp, n, items, pns_stmt->nodes[1]);
    }
}

// ---- Scopes -----------------------------------------------------------------------------------

// Declares one parameter of a function or lambda in its own scope (scope pass).
static void compile_scope_func_lambda_param(compiler_t *comp, qn_parse_node_t pn, size_t pn_name, size_t pn_star,
    size_t pn_dbl_star) {
    scope_t *scope = comp->scope_cur;
    if (scope->scope_flags & QN_SCOPE_FLAG_VARKEYWORDS) {
        // Nothing may follow **kwargs.
        compile_syntax_error(comp, pn, QN_ERROR_TEXT("invalid syntax"));
        return;
    }
    qstr name;
    uint8_t flags = ID_FLAG_IS_PARAM;
    if (qn_parse_node_is_id(pn) || qn_parse_node_is_struct_kind(pn, pn_name)) {
        name = qn_parse_node_is_id(pn) ? qn_parse_node_leaf_arg(pn)
                                       : qn_parse_node_leaf_arg(((qn_parse_node_struct_t *)pn)->nodes[0]);
        // The two counts end up in the function's signature, where argument binding uses them to
        // tell positional from keyword-only slots. A starred parameter is in neither count.
        if (comp->have_star) {
            scope->num_kwonly_args += 1;
        } else {
            scope->num_pos_args += 1;
        }
    } else if (qn_parse_node_is_struct_kind(pn, pn_star)) {
        if (comp->have_star) {
            compile_syntax_error(comp, pn, QN_ERROR_TEXT("invalid syntax"));
            return;
        }
        // A second star is refused above. The same flag decides how the following names are
        // counted, whether or not this star has a name.
        comp->have_star = true;
        qn_parse_node_t pn_arg = ((qn_parse_node_struct_t *)pn)->nodes[0];
        if (qn_parse_node_is_null(pn_arg)) {
            // A bare * only starts the keyword-only parameters.
            return;
        }
        if (!qn_parse_node_is_id(pn_arg)) {
            // *name: annotation
            pn_arg = ((qn_parse_node_struct_t *)pn_arg)->nodes[0];
        }
        name = qn_parse_node_leaf_arg(pn_arg);
        flags |= ID_FLAG_IS_STAR_PARAM;
        scope->scope_flags |= QN_SCOPE_FLAG_VARARGS;
    } else {
        qn_assert(qn_parse_node_is_struct_kind(pn, pn_dbl_star));
        name = qn_parse_node_leaf_arg(((qn_parse_node_struct_t *)pn)->nodes[0]);
        flags |= ID_FLAG_IS_DBL_STAR_PARAM;
        scope->scope_flags |= QN_SCOPE_FLAG_VARKEYWORDS;
    }

    id_info_t *id = scope_find_or_add_id(scope, name, ID_INFO_KIND_UNDECIDED);
    // The parameters are entered before anything else in the scope, so a name that already has a
    // kind must be an earlier parameter, as in def f(a, a).
    if (id->kind != ID_INFO_KIND_UNDECIDED) {
        compile_syntax_error(comp, pn, QN_ERROR_TEXT("argument name reused"));
        return;
    }
    // Starts as an ordinary local; it can still turn into a cell when an inner function is found
    // to use it. The flags remember which sort of parameter it was.
    id->kind = ID_INFO_KIND_LOCAL;
    id->flags = flags;
}

static void compile_scope_func_param(compiler_t *comp, qn_parse_node_t pn) {
    compile_scope_func_lambda_param(comp, pn, PN_typedargslist_name, PN_typedargslist_star, PN_typedargslist_dbl_star);
}

static void compile_scope_lambda_param(compiler_t *comp, qn_parse_node_t pn) {
    compile_scope_func_lambda_param(comp, pn, PN_varargslist_name, PN_varargslist_star, PN_varargslist_dbl_star);
}

static void compile_scope_comprehension(compiler_t *comp, scope_t *scope) {
    // pn is the element expression followed by the outermost comp_for.
    qn_parse_node_struct_t *pns = (qn_parse_node_struct_t *)scope->pn;
    qn_parse_node_struct_t *pns_comp_for = (qn_parse_node_struct_t *)pns->nodes[1];
    if (comp->pass == QN_PASS_SCOPE) {
        // The single argument, named by the empty qstr, is the iterable of the outermost for.
        scope_find_or_add_id(scope, QN_QSTR_, ID_INFO_KIND_LOCAL);
        scope->num_pos_args = 1;
    }
    EMIT_ARG(set_source_line, pns->source_line);
    // The container being filled is pushed first and stays below the loop state until it is
    // returned. A generator expression has none, as it yields its items one by one.
    switch (scope->kind) {
        case SCOPE_LIST_COMP:
            EMIT_ARG(build, 0, QN_EMIT_BUILD_LIST);
            break;
        case SCOPE_DICT_COMP:
            EMIT_ARG(build, 0, QN_EMIT_BUILD_MAP);
            break;
        case SCOPE_SET_COMP:
            EMIT_ARG(build, 0, QN_EMIT_BUILD_SET);
            break;
        default:
            break;
    }
    if (scope->kind == SCOPE_GEN_EXPR) {
        // The caller made the iterator: it goes into the second slot of a four-slot record.
        EMIT(load_null);
        compile_load_id(comp, QN_QSTR_);
        EMIT(load_null);
        EMIT(load_null);
    } else {
        // Unlike a generator expression, these receive the plain iterable and make the iterator
        // themselves.
        compile_load_id(comp, QN_QSTR_);
        EMIT_ARG(get_iter, true);
    }
    compile_scope_comp_iter(comp, pns_comp_for, pns->nodes[0], 0);
    // The other kinds return the container that is still on the stack; a generator has nothing
    // there and ends with None.
    if (scope->kind == SCOPE_GEN_EXPR) {
        EMIT_ARG(load_const_tok, QN_TOKEN_KW_NONE);
    }
    EMIT(return_value);
}

static void compile_scope_class(compiler_t *comp, scope_t *scope) {
    qn_parse_node_struct_t *pns = (qn_parse_node_struct_t *)scope->pn;
    if (comp->pass == QN_PASS_SCOPE) {
        // A method that uses super() or __class__ turns this into a cell.
        scope_find_or_add_id(scope, QN_QSTR___class__, ID_INFO_KIND_LOCAL);
    }
    // The body begins by copying the module's __name__ into __module__ and setting __qualname__,
    // so the statements of the class can read or replace both.
    compile_load_id(comp, QN_QSTR___name__);
    compile_store_id(comp, QN_QSTR___module__);
    EMIT_ARG(load_const_str, scope->simple_name);
    compile_store_id(comp, QN_QSTR___qualname__);
    compile_node(comp, pns->nodes[2]);

    // Methods are scanned after the class body's own scope pass, so a change from local to cell
    // becomes visible here from the second pass on.
    const id_info_t *id = scope_find(scope, QN_QSTR___class__);
    if (id->kind == ID_INFO_KIND_LOCAL) {
        EMIT_ARG(load_const_tok, QN_TOKEN_KW_NONE);
    } else {
        // The cell itself, which the class builder fills with the new class.
        EMIT_ARG(load_local, QN_QSTR___class__, id->local_num, QN_EMIT_IDOP_LOCAL_FAST);
    }
    EMIT(return_value);
}

// One pass over one scope; returns whether the pass is complete (see qn_emit_bc_end_pass).
static bool compile_scope(compiler_t *comp, scope_t *scope, pass_kind_t pass) {
    comp->pass = pass;
    comp->emit_common.pass = pass;
    comp->scope_cur = scope;
    // Labels are numbered anew in each pass, and each pass must take them in the same order,
    // because jumps in one pass use positions recorded in the pass before.
    comp->next_label = 0;
    if (pass == QN_PASS_CODE_SIZE) {
        // The counter still holds the number of children met in the previous pass, so the array
        // gets its exact size before the counter is reset. It is allocated once and kept for the
        // emit passes.
        size_t n_children = comp->emit_common.ct_cur_child;
        comp->emit_common.children = n_children == 0 ? NULL : m_new0(qn_raw_code_t *, n_children);
    }
    comp->emit_common.ct_cur_child = 0;
    qn_emit_bc_start_pass(comp->emit, pass, scope);
    if (pass == QN_PASS_SCOPE) {
        // The later passes keep these maxima instead of clearing them.
        scope->stack_size = 0;
        scope->exc_stack_size = 0;
    }

    switch (scope->kind) {
        case SCOPE_MODULE:
            // Evaluating an expression returns its value. Module code in any other form runs for
            // its effects and returns None.
            if (qn_parse_node_is_struct_kind(scope->pn, PN_eval_input)) {
                compile_node(comp, ((qn_parse_node_struct_t *)scope->pn)->nodes[0]);
            } else {
                compile_node(comp, scope->pn);
                EMIT_ARG(load_const_tok, QN_TOKEN_KW_NONE);
            }
            EMIT(return_value);
            break;
        case SCOPE_FUNCTION: {
            qn_parse_node_struct_t *pns = (qn_parse_node_struct_t *)scope->pn;
            if (pass == QN_PASS_SCOPE) {
                // The parameters are declared once, before the body is scanned, so they take the
                // first places in the id table. Their default values belong to the defining scope
                // and are not compiled here.
                comp->have_star = false;
                apply_to_single_or_list(comp, pns->nodes[1], PN_typedargslist, compile_scope_func_param);
            }
            // nodes[2], the return annotation, is never compiled.
            compile_node(comp, pns->nodes[3]);
            // Covers a body that runs off its end; it is added even when the last statement is
            // already a return.
            EMIT_ARG(load_const_tok, QN_TOKEN_KW_NONE);
            EMIT(return_value);
            break;
        }
        case SCOPE_LAMBDA: {
            qn_parse_node_struct_t *pns = (qn_parse_node_struct_t *)scope->pn;
            EMIT_ARG(set_source_line, pns->source_line);
            if (pass == QN_PASS_SCOPE) {
                comp->have_star = false;
                apply_to_single_or_list(comp, pns->nodes[0], PN_varargslist, compile_scope_lambda_param);
            }
            // The body is a single expression, and its value, still on the stack, is what gets
            // returned.
            compile_node(comp, pns->nodes[1]);
            if (scope->scope_flags & QN_SCOPE_FLAG_GENERATOR) {
                // A lambda that yields returns None at its end.
                EMIT(pop_top);
                EMIT_ARG(load_const_tok, QN_TOKEN_KW_NONE);
            }
            EMIT(return_value);
            break;
        }
        case SCOPE_CLASS:
            compile_scope_class(comp, scope);
            break;
        default:
            compile_scope_comprehension(comp, scope);
            break;
    }

    bool complete = qn_emit_bc_end_pass(comp->emit);
    // Each exception block opened must have been closed by the end of the scope. After an error
    // the tree walk stops early, so the check is waived.
    qn_assert(comp->compile_error != QN_OBJ_NULL || comp->cur_except_level == 0);
    return complete;
}

// ---- Driver -----------------------------------------------------------------------------------

static void compile_all_scopes(compiler_t *comp) {
    // Scope pass: the list grows while it is walked, as definitions append their scopes.
    qn_uint_t max_num_labels = 0;
    for (scope_t *s = comp->scope_head; s != NULL && comp->compile_error == QN_OBJ_NULL; s = s->next) {
        compile_scope(comp, s, QN_PASS_SCOPE);
        for (size_t i = 0; i < s->id_info_len; i++) {
            // A name that still looks global may be bound by an enclosing function. Parents come
            // before children in the list, so their own pass is complete and the answer is known.
            if (s->id_info[i].kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                scope_check_to_close_over(s, &s->id_info[i]);
            }
        }
        // The largest count of any scope is kept, as one emitter with one label table serves all
        // of them.
        if (comp->next_label > max_num_labels) {
            max_num_labels = comp->next_label;
        }
    }
    if (comp->compile_error != QN_OBJ_NULL) {
        return;
    }

    // This needs the scope pass of all scopes to be finished, since an inner function can still
    // turn a local of an outer one into a cell.
    for (scope_t *s = comp->scope_head; s != NULL; s = s->next) {
        scope_compute_things(s);
    }
    emit_bc_set_max_num_labels(comp->emit, max_num_labels);

    for (scope_t *s = comp->scope_head; s != NULL && comp->compile_error == QN_OBJ_NULL; s = s->next) {
        // Each pass uses what the one before found out: first the stack depth and the children,
        // then the sizes and label positions, and then the code itself.
        compile_scope(comp, s, QN_PASS_STACK_SIZE);
        compile_scope(comp, s, QN_PASS_CODE_SIZE);
        // Jump forms only shrink, so this ends.
        while (!compile_scope(comp, s, QN_PASS_EMIT)) {
        }
    }
}

// Builds the module's qstr table (16-bit entries, padded to whole words) and object table in one
// block.
static void compile_fill_constants(compiler_t *comp, qn_module_context_t *context) {
    const qn_map_t *qstr_map = &comp->emit_common.qstr_map;
    size_t n_obj;
    qn_obj_t *objs;
    qn_obj_list_get(comp->emit_common.const_obj_list, &n_obj, &objs);
    // Rounds up to whole words, so the object table behind it is aligned: with 4-byte words, 3
    // entries take 6 bytes and (6 + 3) / 4 = 2 words.
    size_t qstr_words = (qstr_map->used * sizeof(uint16_t) + sizeof(qn_obj_t) - 1) / sizeof(qn_obj_t);
    qn_obj_t *block = m_new(qn_obj_t, qstr_words + n_obj);
    uint16_t *qstr_table = (uint16_t *)block;
    for (size_t i = 0; i < qstr_map->alloc; i++) {
        // The map leads from a qstr to its index. The table is the reverse, so the key is written
        // at the position given by the value, and the order of the map's slots does not matter.
        if (qn_map_slot_is_filled(qstr_map, i)) {
            size_t index = QN_OBJ_SMALL_INT_VALUE(qstr_map->table[i].value);
            qstr_table[index] = (uint16_t)QN_OBJ_QSTR_VALUE(qstr_map->table[i].key);
        }
    }
    qn_obj_t *obj_table = block + qstr_words;
    for (size_t i = 0; i < n_obj; i++) {
        obj_table[i] = objs[i];
    }
    context->constants.qstr_table = qstr_table;
    context->constants.obj_table = obj_table;
}

// Everything that can raise; the caller cleans up in every case.
static void compile_module(compiler_t *comp, qn_parse_tree_t *parse_tree, qstr source_file,
    qn_module_context_t **context) {
    // A context passed in keeps its own globals. A new one is returned through the pointer, so the
    // caller has it even though this function returns nothing.
    if (*context == NULL) {
        *context = m_new0(qn_module_context_t, 1);
        (*context)->module.base.type = &qn_type_module;
        (*context)->module.globals = qn_globals_get();
    }
    qn_map_init(&comp->emit_common.qstr_map, 1);
    // The source file name is entry 0 of the qstr table.
    qn_emit_common_use_qstr(&comp->emit_common, source_file);
    comp->emit_common.const_obj_list = qn_obj_new_list(0, NULL);
    // The module scope is linked first, so scope_head is the module, and its raw code is what the
    // compile returns in the end.
    scope_new_and_link(comp, SCOPE_MODULE, parse_tree->root, QN_EMIT_OPT_NONE);
    comp->emit = emit_bc_new(&comp->emit_common);

    compile_all_scopes(comp);

    if (comp->compile_error != QN_OBJ_NULL) {
        // The walk stops at the first error, so the current scope is the one it occurred in. If
        // neither the error nor an enclosing statement gave a line, the line where the scope
        // starts is used.
        const scope_t *scope = comp->scope_cur;
        if (comp->compile_error_line == 0 && qn_parse_node_is_struct(scope->pn)) {
            comp->compile_error_line = ((const qn_parse_node_struct_t *)scope->pn)->source_line;
        }
        qn_obj_exception_add_traceback(comp->compile_error, source_file, comp->compile_error_line,
            scope->simple_name);
        return;
    }
    compile_fill_constants(comp, *context);
}

static void compile_cleanup(compiler_t *comp, qn_parse_tree_t *parse_tree) {
    // The emitter is still null if something was raised before it was made. The scope loop copes
    // with an empty list in the same way.
    if (comp->emit != NULL) {
        emit_bc_free(comp->emit);
        comp->emit = NULL;
    }
    qn_parse_tree_clear(parse_tree);
    for (scope_t *s = comp->scope_head; s != NULL;) {
        // The link has to be read before the scope that holds it is freed.
        scope_t *next = s->next;
        scope_free(s);
        s = next;
    }
    comp->scope_head = NULL;
    comp->scope_tail = NULL;
    qn_map_deinit(&comp->emit_common.qstr_map);
}

// Runs compile_module under a handler; returns what it raised (an allocation or emitter
// failure), or null.
static qn_obj_t compile_module_protected(compiler_t *comp, qn_parse_tree_t *parse_tree, qstr source_file,
    qn_module_context_t **context) {
    nlr_buf_t nlr;
    // nlr_push returns 0 when the handler is set up; a raise comes back here with a non-zero
    // result and the exception in ret_val. On the normal path the handler must be popped before
    // returning, as its buffer lives in this frame.
    if (nlr_push(&nlr) == 0) {
        compile_module(comp, parse_tree, source_file, context);
        nlr_pop();
        return QN_OBJ_NULL;
    }
    return QN_OBJ_FROM_PTR(nlr.ret_val);
}

// Compiles into *context, creating it for the current globals when it is null.
static qn_raw_code_t *compile_to_raw_code(qn_parse_tree_t *parse_tree, qstr source_file, bool is_repl,
    qn_module_context_t **context) {
    compiler_t comp;
    // Everything starts as zero, so compile_cleanup can tell what had been created if the compile
    // fails early. The labels need their own value, since 0 is a valid label.
    memset(&comp, 0, sizeof(comp));
    comp.is_repl = is_repl;
    comp.break_label = INVALID_LABEL;
    comp.continue_label = INVALID_LABEL;

    qn_obj_t error = compile_module_protected(&comp, parse_tree, source_file, context);
    // There are two kinds of failure: an exception raised on the way, and a syntax error that was
    // recorded in comp without being raised. From here on both are treated alike.
    if (error == QN_OBJ_NULL) {
        error = comp.compile_error;
    }
    // Has to be read before the cleanup, which frees the scope that holds the pointer.
    qn_raw_code_t *rc = error == QN_OBJ_NULL ? comp.scope_head->raw_code : NULL;
    compile_cleanup(&comp, parse_tree);
    // Raised again just after the cleanup, so the parse tree, the scopes and the emitter are
    // released on failure as well as on success.
    if (error != QN_OBJ_NULL) {
        nlr_jump(QN_OBJ_TO_PTR(error));
    }
    return rc;
}

qn_raw_code_t *qn_compile_to_raw_code(qn_parse_tree_t *parse_tree, qstr source_file, bool is_repl,
    qn_module_context_t *context) {
    // The address is that of the local parameter. A non-null context is filled with the new
    // constant tables and keeps its globals.
    return compile_to_raw_code(parse_tree, source_file, is_repl, &context);
}

qn_obj_t qn_compile(qn_parse_tree_t *parse_tree, qstr source_file, bool is_repl) {
    // Starting from null makes the compile create a context for the current globals. It is filled
    // in by the time the call returns, as a failure raises instead.
    qn_module_context_t *context = NULL;
    qn_raw_code_t *rc = compile_to_raw_code(parse_tree, source_file, is_repl, &context);
    if (QN_STATE_VM(qn_show_bytecode)) {
        qn_bytecode_print(&qn_plat_print, rc, &context->constants);
    }
    // The function needs the context as well as the raw code, because the bytecode refers to names
    // and objects by their index in the context's tables.
    return qn_make_function_from_proto_fun(rc, context, NULL);
}
