// The expression half of the compiler: operators, displays, subscripts, calls, comprehensions,
// yield and await. Every expression leaves exactly one value on the stack.
#include "py/compilestate.h"

#include "py/runtime.h"

// Positions of starred arguments are bits of a small int.
#define STAR_ARG_POSITION_LIMIT (30)
// Positional and keyword counts are bytes of a call operand.
#define CALL_ARG_COUNT_LIMIT (0xff)

// Pushes the elements in source order, so the first lies deepest, then lets one build op replace
// them with a single tuple. For (a, b, c) that is three pushes and a build of 3. It also serves
// compile_atom_paren.
void compile_generic_tuple(compiler_t *comp, qn_parse_node_struct_t *pns) {
    size_t n = qn_parse_node_struct_num_nodes(pns);
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
    }
    EMIT_ARG(build, n, QN_EMIT_BUILD_TUPLE);
}

// The object already sits in the parse node, so no child is compiled; loading it gives the one
// value an expression must leave.
void compile_const_object(compiler_t *comp, qn_parse_node_struct_t *pns) {
    EMIT_ARG(load_const_obj, qn_parse_node_const_object(pns));
}

// ---- Operators ----------------------------------------------------------------------------------

void compile_binary_op(compiler_t *comp, qn_parse_node_struct_t *pns) {
    // expr, xor_expr and and_expr are or, xor and and.
    qn_binary_op_t op = (qn_binary_op_t)(QN_BINARY_OP_OR + (qn_parse_node_struct_kind(pns) - PN_expr));
    size_t n = qn_parse_node_struct_num_nodes(pns);
    compile_node(comp, pns->nodes[0]);
    // Folds from the left, so a | b | c becomes a, b, op, c, op, and at most two operands of this
    // node wait on the stack at once.
    for (size_t i = 1; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
        EMIT_ARG(binary_op, op);
    }
}

// The same left fold as compile_binary_op, except that every step reads its own operator, so one
// node can hold a mix such as a * b % c.
void compile_term(compiler_t *comp, qn_parse_node_struct_t *pns) {
    // Operands alternate with operator tokens.
    size_t n = qn_parse_node_struct_num_nodes(pns);
    compile_node(comp, pns->nodes[0]);
    // The step of two lands on operators. With a * b % c there are five nodes, so i is 1 and then
    // 3, and nodes[i + 1] is the right operand each time.
    for (size_t i = 1; i + 1 < n; i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        qn_token_kind_t tok = (qn_token_kind_t)qn_parse_node_leaf_arg(pns->nodes[i]);
        // A fixed offset turns the token into the operator, so these tokens and the matching
        // binary ops must stay in the same relative order. Adding or moving an entry in either
        // enum means checking this number too.
        EMIT_ARG(binary_op, (qn_binary_op_t)(tok - 36));
    }
}

// The operand is compiled before the operator is looked at, because the unary op works on the
// value on top of the stack.
void compile_factor_2(compiler_t *comp, qn_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[1]);
    qn_parse_node_t pn_op = pns->nodes[0];
    if (qn_parse_node_is_token_kind(pn_op, QN_TOKEN_OP_PLUS)) {
        EMIT_ARG(unary_op, QN_UNARY_OP_POSITIVE);
    } else if (qn_parse_node_is_token_kind(pn_op, QN_TOKEN_OP_MINUS)) {
        EMIT_ARG(unary_op, QN_UNARY_OP_NEGATIVE);
    } else {
        // Only plus, minus and tilde are expected here; a new prefix operator in the grammar needs
        // its own branch above this one.
        qn_assert(qn_parse_node_is_token_kind(pn_op, QN_TOKEN_OP_TILDE));
        EMIT_ARG(unary_op, QN_UNARY_OP_INVERT);
    }
}

// The base goes below the exponent. The node holds just one pair, so a ** b ** c has the second
// power nested as the exponent, which makes the operator group to the right.
void compile_power(compiler_t *comp, qn_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    compile_node(comp, pns->nodes[1]);
    EMIT_ARG(binary_op, QN_BINARY_OP_POWER);
}

void compile_not_test_2(compiler_t *comp, qn_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    EMIT_ARG(unary_op, QN_UNARY_OP_NOT);
}

// Every path reaches l_end with one value: a deciding operand stays and jumps, any other is popped
// before the next is evaluated. For a or b or c with a = 0 and b = 5, the 0 is popped, the 5 is
// kept and c is not evaluated.
void compile_or_and_test(compiler_t *comp, qn_parse_node_struct_t *pns) {
    // The deciding operand is the value: `or` stops at a true one, `and` at a false one.
    bool cond = qn_parse_node_struct_kind(pns) == PN_or_test;
    qn_uint_t l_end = comp_next_label(comp);
    size_t n = qn_parse_node_struct_num_nodes(pns);
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
        // The last operand needs no test, since it is the result whatever its truth value.
        if (i + 1 < n) {
            EMIT_ARG(jump_if_or_pop, cond, l_end);
        }
    }
    EMIT_ARG(label_assign, l_end);
}

// The operator of a comp_op: a token, or a not_in / is [not] node.
static qn_binary_op_t comparison_op(qn_parse_node_t pn_op) {
    if (qn_parse_node_is_token(pn_op)) {
        qn_token_kind_t tok = (qn_token_kind_t)qn_parse_node_leaf_arg(pn_op);
        // `in` has to be picked out before the subtraction below, which only suits the tokens that
        // lie at the fixed offset from their operators.
        if (tok == QN_TOKEN_KW_IN) {
            return QN_BINARY_OP_IN;
        }
        // Relies on the comparison tokens and the comparison ops being in the same order, as the
        // offset in compile_term does for its own set.
        return (qn_binary_op_t)(tok - 52);
    }
    const qn_parse_node_struct_t *pns_op = (const qn_parse_node_struct_t *)pn_op;
    if (qn_parse_node_struct_kind(pns_op) == PN_comp_op_not_in) {
        return QN_BINARY_OP_NOT_IN;
    }
    qn_assert(qn_parse_node_struct_kind(pns_op) == PN_comp_op_is);
    // nodes[0] holds the optional `not`, so a null there means a plain `is`.
    return qn_parse_node_is_null(pns_op->nodes[0]) ? QN_BINARY_OP_IS : QN_BINARY_OP_IS_NOT;
}

void compile_comparison(compiler_t *comp, qn_parse_node_struct_t *pns) {
    // Operands alternate with operators; a chain evaluates each middle operand once.
    size_t n = qn_parse_node_struct_num_nodes(pns);
    // A single comparison has three nodes: operand, operator, operand. a < b < c has five, and
    // only such chains need the failure exit and its label.
    bool chain = n > 3;
    qn_uint_t l_fail = chain ? comp_next_label(comp) : 0;
    compile_node(comp, pns->nodes[0]);
    for (size_t i = 1; i + 1 < n; i += 2) {
        bool last = i + 2 >= n;
        compile_node(comp, pns->nodes[i + 1]);
        if (!last) {
            // Saves the middle operand for the next test. In a < b < c the stack goes from a b to
            // a b b and then to b a b, so the comparison consumes the upper two and leaves b under
            // its result.
            EMIT(dup_top);
            EMIT(rot_three);
        }
        EMIT_ARG(binary_op, comparison_op(pns->nodes[i]));
        if (!last) {
            // A false result stays on the stack and jumps to l_fail; a true one is popped, which
            // leaves the spare operand in place as the left side of the next comparison.
            EMIT_ARG(jump_if_or_pop, false, l_fail);
        }
    }
    if (chain) {
        // A failed test leaves False above the spare copy of the next operand.
        qn_uint_t l_end = comp_next_label(comp);
        // When every earlier test passed, only the last result is on the stack, so the cleanup
        // below must be skipped or it would disturb values that belong to others.
        EMIT_ARG(jump, l_end);
        EMIT_ARG(label_assign, l_fail);
        // The tracked depth carries on from the code just above, where there is one value, but
        // l_fail is entered with two: the spare operand and False.
        EMIT_ARG(adjust_stack_size, 1);
        EMIT(rot_two);
        EMIT(pop_top);
        EMIT_ARG(label_assign, l_end);
    }
}

// Reached when *x is compiled as an ordinary value, as in [*a]. Starred call arguments have their
// own node kind and are handled in compile_trailer_paren_helper.
void compile_star_expr(compiler_t *comp, qn_parse_node_struct_t *pns) {
    compile_syntax_error(comp, (qn_parse_node_t)pns, QN_ERROR_TEXT("*x must be assignment target"));
}

void compile_test_if_expr(compiler_t *comp, qn_parse_node_struct_t *pns) {
    // nodes[1] is the test_if_else node: condition and the value when false.
    qn_parse_node_struct_t *pns_else = (qn_parse_node_struct_t *)pns->nodes[1];
    qn_uint_t l_fail = comp_next_label(comp);
    qn_uint_t l_end = comp_next_label(comp);
    // In x if c else y the condition is written second but evaluated first, and only one of the
    // two values is then evaluated.
    c_if_cond(comp, pns_else->nodes[0], false, l_fail);
    compile_node(comp, pns->nodes[0]);
    EMIT_ARG(jump, l_end);
    EMIT_ARG(label_assign, l_fail);
    // The tracked depth still counts the value of the first arm, which does not exist on this
    // path. Without the correction the two arms would reach l_end with different depths.
    EMIT_ARG(adjust_stack_size, -1);
    compile_node(comp, pns_else->nodes[1]);
    EMIT_ARG(label_assign, l_end);
}

// name := value. Inside a comprehension the name belongs to the enclosing scope.
static void compile_namedexpr_helper(compiler_t *comp, qn_parse_node_t pn_name, qn_parse_node_t pn_expr) {
    if (!qn_parse_node_is_id(pn_name)) {
        compile_syntax_error(comp, pn_name, QN_ERROR_TEXT("can't assign to expression"));
        // Leaves without pushing a value. The unbalanced stack does no harm, because a compile
        // error ends in SyntaxError and the code is not run.
        return;
    }
    compile_node(comp, pn_expr);
    // One copy is consumed by the store at the end, and the other remains as the value of the
    // whole expression.
    EMIT(dup_top);

    qstr target = qn_parse_node_leaf_arg(pn_name);
    scope_t *scope = comp->scope_cur;
    // Where the name lives is settled in the scope pass, so later passes skip this block and go
    // straight to the store.
    if (comp->pass == QN_PASS_SCOPE && SCOPE_IS_COMP_LIKE(scope->kind)) {
        const id_info_t *id_parent = qn_emit_common_get_id_for_modification(scope->parent, target);
        // A global declaration in the enclosing scope carries over, so the comprehension writes to
        // that same global instead of closing over a variable.
        if (id_parent->kind == ID_INFO_KIND_GLOBAL_EXPLICIT) {
            scope_find_or_add_id(scope, target, ID_INFO_KIND_GLOBAL_EXPLICIT);
        } else {
            id_info_t *id = scope_find_or_add_id(scope, target, ID_INFO_KIND_UNDECIDED);
            // A parent without a parent is the module scope, so there the name is declared global;
            // in any deeper scope it is declared nonlocal.
            bool is_global = scope->parent->parent == NULL;
            if (!is_global && id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                // Read here before: undecided again, so that it is closed over.
                id->kind = ID_INFO_KIND_UNDECIDED;
            }
            compile_declare_global_nonlocal(comp, pn_name, id, is_global);
        }
    }
    compile_store_id(comp, target);
}

void compile_namedexpr(compiler_t *comp, qn_parse_node_struct_t *pns) {
    compile_namedexpr_helper(comp, pns->nodes[0], pns->nodes[1]);
}

// ---- Comprehensions -------------------------------------------------------------------------

// pns holds the element expression and the outermost comp_for; the new scope's function is
// called with the iterable (for a generator expression: its iterator).
static void compile_comprehension(compiler_t *comp, qn_parse_node_struct_t *pns, scope_kind_t kind) {
    qn_parse_node_struct_t *pns_comp_for = (qn_parse_node_struct_t *)pns->nodes[1];
    if (comp->pass == QN_PASS_SCOPE) {
        // The scope is created once, in the scope pass, and kept in the last slot of the comp_for
        // node. Later passes read it back from there, so that slot must not be reused for anything
        // else.
        pns_comp_for->nodes[3] = (qn_parse_node_t)scope_new_and_link(comp, kind, (qn_parse_node_t)pns,
            comp->scope_cur->emit_options);
    }
    close_over_variables_etc(comp, (scope_t *)pns_comp_for->nodes[3], 0, 0);
    // Only the outermost iterable is evaluated in the enclosing scope. Those of nested loops are
    // compiled inside the new scope by compile_scope_comp_iter.
    compile_node(comp, pns_comp_for->nodes[1]);
    // Taking the iterator here means that a generator expression over something not iterable fails
    // where it is written, not when its first item is requested.
    if (kind == SCOPE_GEN_EXPR) {
        EMIT_ARG(get_iter, false);
    }
    EMIT_ARG(call_function, 1, 0, 0);
}

// Emits one loop and calls itself for a nested one. The iterator of the current loop must already
// be on the stack on entry; for a nested loop the code before the recursive call puts it there.
void compile_scope_comp_iter(compiler_t *comp, qn_parse_node_struct_t *pns_comp_for, qn_parse_node_t pn_inner_expr,
    qn_uint_t for_depth) {
    qn_uint_t l_top = comp_next_label(comp);
    qn_uint_t l_end = comp_next_label(comp);
    EMIT_ARG(label_assign, l_top);
    EMIT_ARG(for_iter, l_end);
    c_assign(comp, pns_comp_for->nodes[0], ASSIGN_STORE);

    qn_parse_node_t pn_iter = pns_comp_for->nodes[2];
    while (qn_parse_node_is_struct_kind(pn_iter, PN_comp_if)) {
        qn_parse_node_struct_t *pns_if = (qn_parse_node_struct_t *)pn_iter;
        // A false condition goes straight back to l_top for the next item, so several ifs in a row
        // act as if joined by `and`.
        c_if_cond(comp, pns_if->nodes[0], false, l_top);
        pn_iter = pns_if->nodes[1];
    }
    // No clause is left, so this is the innermost level. For collections the depth passed to
    // store_comp grows by four per loop: for_depth 0 gives 5, one four-slot iterator plus the
    // collection, and for_depth 1 gives 9.
    if (qn_parse_node_is_null(pn_iter)) {
        compile_node(comp, pn_inner_expr);
        if (comp->scope_cur->kind == SCOPE_GEN_EXPR) {
            EMIT_ARG(yield, QN_EMIT_YIELD_VALUE);
            // A yield leaves the value that was sent in, which must go or the stack would grow
            // with every item.
            EMIT(pop_top);
        } else {
            // Each loop keeps a four-slot iterator above the collection.
            EMIT_ARG(store_comp, comp->scope_cur->kind, 4 * for_depth + 5);
        }
    } else {
        qn_parse_node_struct_t *pns_for = (qn_parse_node_struct_t *)pn_iter;
        qn_assert(qn_parse_node_struct_kind(pns_for) == PN_comp_for);
        // Evaluated again on every round of the outer loop, so it may use the outer loop's
        // variable, as in [y for x in a for y in x].
        compile_node(comp, pns_for->nodes[1]);
        EMIT_ARG(get_iter, true);
        compile_scope_comp_iter(comp, pns_for, pn_inner_expr, for_depth + 1);
    }
    // Reached both after an element has been handled and after a nested loop has run out; either
    // way this loop goes on to its next item.
    EMIT_ARG(jump, l_top);
    EMIT_ARG(label_assign, l_end);
    EMIT(for_iter_end);
}

// ---- Displays ---------------------------------------------------------------------------------

void compile_atom_paren(compiler_t *comp, qn_parse_node_struct_t *pns) {
    qn_parse_node_t pn = pns->nodes[0];
    // A null child is the empty pair (), which gives a tuple of length 0. Otherwise a
    // testlist_comp is required, either a generator expression or the elements of a tuple.
    if (qn_parse_node_is_null(pn)) {
        EMIT_ARG(build, 0, QN_EMIT_BUILD_TUPLE);
        return;
    }
    qn_parse_node_struct_t *pns_list = (qn_parse_node_struct_t *)pn;
    qn_assert(qn_parse_node_struct_kind(pns_list) == PN_testlist_comp);
    if (testlist_comp_has_comp_for(pns_list)) {
        compile_comprehension(comp, pns_list, SCOPE_GEN_EXPR);
    } else {
        compile_generic_tuple(comp, pns_list);
    }
}

// The child has three shapes: null for [], a testlist_comp for several elements or a
// comprehension, and any other node for a single element, which is not wrapped in a list node.
void compile_atom_bracket(compiler_t *comp, qn_parse_node_struct_t *pns) {
    qn_parse_node_t pn = pns->nodes[0];
    if (qn_parse_node_is_null(pn)) {
        EMIT_ARG(build, 0, QN_EMIT_BUILD_LIST);
    } else if (qn_parse_node_is_struct_kind(pn, PN_testlist_comp)) {
        qn_parse_node_struct_t *pns_list = (qn_parse_node_struct_t *)pn;
        if (testlist_comp_has_comp_for(pns_list)) {
            compile_comprehension(comp, pns_list, SCOPE_LIST_COMP);
        } else {
            size_t n = qn_parse_node_struct_num_nodes(pns_list);
            for (size_t i = 0; i < n; i++) {
                compile_node(comp, pns_list->nodes[i]);
            }
            EMIT_ARG(build, n, QN_EMIT_BUILD_LIST);
        }
    } else {
        compile_node(comp, pn);
        EMIT_ARG(build, 1, QN_EMIT_BUILD_LIST);
    }
}

// The elements of a brace display that has more than one, after the first.
static size_t brace_tail_items(qn_parse_node_struct_t *pns_maker, qn_parse_node_t **items) {
    // The first element is kept apart in nodes[0], so the count returned leaves it out and callers
    // add one: {a, b, c} gives 2.
    qn_parse_node_struct_t *pns_tail = (qn_parse_node_struct_t *)pns_maker->nodes[1];
    return qn_parse_node_extract_list(&pns_tail->nodes[0], PN_dictorsetmaker_list2, items);
}

// A dict or set display, or a dict/set comprehension. With create_map false the map being filled
// is already on the stack (only called so for dict displays).
static void compile_atom_brace_helper(compiler_t *comp, qn_parse_node_struct_t *pns, bool create_map) {
    qn_parse_node_t pn = pns->nodes[0];
    if (qn_parse_node_is_null(pn)) {
        // With create_map false there is nothing to emit, since the map already on the stack is
        // itself the result.
        if (create_map) {
            EMIT_ARG(build, 0, QN_EMIT_BUILD_MAP);
        }
        return;
    }
    if (qn_parse_node_is_struct_kind(pn, PN_dictorsetmaker_item)) {
        if (create_map) {
            // The map has to exist before the pair is compiled, as store_map puts the key and
            // value into the map lying below them.
            EMIT_ARG(build, 1, QN_EMIT_BUILD_MAP);
        }
        compile_node(comp, pn);
        EMIT(store_map);
        return;
    }
    if (!qn_parse_node_is_struct_kind(pn, PN_dictorsetmaker)) {
        compile_node(comp, pn);
        EMIT_ARG(build, 1, QN_EMIT_BUILD_SET);
        return;
    }

    qn_parse_node_struct_t *pns_maker = (qn_parse_node_struct_t *)pn;
    // The first element decides between dict and set, and the later ones are held to that choice
    // in the loop below.
    bool is_dict = qn_parse_node_is_struct_kind(pns_maker->nodes[0], PN_dictorsetmaker_item);
    if (qn_parse_node_is_struct_kind(pns_maker->nodes[1], PN_comp_for)) {
        compile_comprehension(comp, pns_maker, is_dict ? SCOPE_DICT_COMP : SCOPE_SET_COMP);
        return;
    }
    qn_parse_node_t *items;
    size_t n = brace_tail_items(pns_maker, &items);
    if (is_dict && create_map) {
        // The map is created first and filled pair by pair, whereas a set is built at the end from
        // all its values. The count includes the first pair: {1: 2, 3: 4, 5: 6} has n = 2 and asks
        // for 3.
        EMIT_ARG(build, n + 1, QN_EMIT_BUILD_MAP);
    }
    compile_node(comp, pns_maker->nodes[0]);
    if (is_dict) {
        EMIT(store_map);
    }
    for (size_t i = 0; i < n; i++) {
        bool is_key_value = qn_parse_node_is_struct_kind(items[i], PN_dictorsetmaker_item);
        if (is_dict && !is_key_value) {
            compile_syntax_error(comp, (qn_parse_node_t)pns, QN_ERROR_TEXT("expecting key:value for dict"));
            return;
        }
        if (!is_dict && is_key_value) {
            compile_syntax_error(comp, (qn_parse_node_t)pns, QN_ERROR_TEXT("expecting just a value for set"));
            return;
        }
        compile_node(comp, items[i]);
        if (is_dict) {
            EMIT(store_map);
        }
    }
    if (!is_dict) {
        EMIT_ARG(build, n + 1, QN_EMIT_BUILD_SET);
    }
}

void compile_atom_brace(compiler_t *comp, qn_parse_node_struct_t *pns) {
    compile_atom_brace_helper(comp, pns, true);
}

// Unlike other expressions this leaves two values, so whoever compiles an item must consume both:
// store_map in a display, store_comp in a dict comprehension.
void compile_dictorsetmaker_item(compiler_t *comp, qn_parse_node_struct_t *pns) {
    // The key ends on top, where store_map expects it.
    compile_node(comp, pns->nodes[1]);
    compile_node(comp, pns->nodes[0]);
}

// A brace display that builds a dict: empty, or key: value items only.
static bool is_dict_display(const qn_parse_node_struct_t *pns_brace) {
    qn_parse_node_t pn = pns_brace->nodes[0];
    if (qn_parse_node_is_null(pn) || qn_parse_node_is_struct_kind(pn, PN_dictorsetmaker_item)) {
        return true;
    }
    if (!qn_parse_node_is_struct_kind(pn, PN_dictorsetmaker)) {
        return false;
    }
    qn_parse_node_struct_t *pns_maker = (qn_parse_node_struct_t *)pn;
    // The second test turns away dict comprehensions, which build their own map in a new scope and
    // cannot fill one that already exists.
    if (!qn_parse_node_is_struct_kind(pns_maker->nodes[0], PN_dictorsetmaker_item) ||
        !qn_parse_node_is_struct_kind(pns_maker->nodes[1], PN_dictorsetmaker_list)) {
        return false;
    }
    qn_parse_node_t *items;
    size_t n = brace_tail_items(pns_maker, &items);
    for (size_t i = 0; i < n; i++) {
        // A mixed display such as {1: 2, 3} is refused here, so it takes the ordinary route, where
        // compile_atom_brace_helper reports the error.
        if (!qn_parse_node_is_struct_kind(items[i], PN_dictorsetmaker_item)) {
            return false;
        }
    }
    return true;
}

// ---- Subscripts and slices ------------------------------------------------------------------

void compile_trailer_bracket(compiler_t *comp, qn_parse_node_struct_t *pns) {
    // The subscripted object is already on the stack, put there by the atom or by an earlier
    // trailer; the index goes on top of it.
    compile_node(comp, pns->nodes[0]);
    EMIT_ARG(subscr, QN_EMIT_SUBSCR_LOAD);
}

void compile_trailer_period(compiler_t *comp, qn_parse_node_struct_t *pns) {
    EMIT_ARG(attr, qn_parse_node_leaf_arg(pns->nodes[0]), QN_EMIT_ATTR_LOAD);
}

// Pushes the stop of a slice and, when written, the step; returns the number of values pushed.
static qn_uint_t compile_slice_stop_step(compiler_t *comp, qn_parse_node_t pn) {
    if (qn_parse_node_is_struct_kind(pn, PN_subscript_3c)) {
        // [start::step] or [start::]
        EMIT_ARG(load_const_tok, QN_TOKEN_KW_NONE);
        qn_parse_node_t pn_step = ((qn_parse_node_struct_t *)pn)->nodes[0];
        // The None for the missing stop is pushed in either case, so the count is 1 without a step
        // and 2 with one.
        if (qn_parse_node_is_null(pn_step)) {
            return 1;
        }
        compile_node(comp, pn_step);
        return 2;
    }
    if (qn_parse_node_is_struct_kind(pn, PN_subscript_3d)) {
        // [start:stop:step] or [start:stop:]
        qn_parse_node_struct_t *pns = (qn_parse_node_struct_t *)pn;
        compile_node(comp, pns->nodes[0]);
        qn_parse_node_t pn_step = ((qn_parse_node_struct_t *)pns->nodes[1])->nodes[0];
        if (qn_parse_node_is_null(pn_step)) {
            return 1;
        }
        compile_node(comp, pn_step);
        return 2;
    }
    // [start:stop] or [start:]
    if (qn_parse_node_is_null(pn)) {
        EMIT_ARG(load_const_tok, QN_TOKEN_KW_NONE);
    } else {
        compile_node(comp, pn);
    }
    return 1;
}

// Pushes start, stop and perhaps step, then builds the slice from them. x[1:2] pushes two values,
// and x[::3] pushes None, None and 3.
void compile_subscript(compiler_t *comp, qn_parse_node_struct_t *pns) {
    if (qn_parse_node_struct_kind(pns) == PN_subscript_2) {
        compile_node(comp, pns->nodes[0]);
        // Past the start, both forms go on with the subscript_3 node, which holds the rest of the
        // slice.
        pns = (qn_parse_node_struct_t *)pns->nodes[1];
    } else {
        EMIT_ARG(load_const_tok, QN_TOKEN_KW_NONE);
    }
    qn_assert(qn_parse_node_struct_kind(pns) == PN_subscript_3);
    qn_uint_t n = 1 + compile_slice_stop_step(comp, pns->nodes[0]);
    EMIT_ARG(build, n, QN_EMIT_BUILD_SLICE);
}

// ---- Calls ------------------------------------------------------------------------------------

enum call_arg_kind_t {
    CALL_ARG_PLAIN,
    CALL_ARG_STAR,      // *x
    CALL_ARG_NAMEDEXPR, // name := value
    CALL_ARG_GENEXPR,   // a bare generator expression
    CALL_ARG_KEYWORD,   // name=value
    CALL_ARG_DBL_STAR,  // **x
};

// The checking pass and both emitting loops classify arguments with this function, so the counts
// they arrive at agree.
static call_arg_kind_t call_arg_kind(qn_parse_node_t pn) {
    if (!qn_parse_node_is_struct(pn)) {
        return CALL_ARG_PLAIN;
    }
    const qn_parse_node_struct_t *pns = (const qn_parse_node_struct_t *)pn;
    switch (qn_parse_node_struct_kind(pns)) {
        case PN_arglist_star:
            return CALL_ARG_STAR;
        case PN_arglist_dbl_star:
            return CALL_ARG_DBL_STAR;
        case PN_argument:
            // An argument node covers three forms, told apart by its second child; whatever is
            // neither := nor a comprehension is taken as name=value.
            if (qn_parse_node_is_struct_kind(pns->nodes[1], PN_argument_3)) {
                return CALL_ARG_NAMEDEXPR;
            }
            if (qn_parse_node_is_struct_kind(pns->nodes[1], PN_comp_for)) {
                return CALL_ARG_GENEXPR;
            }
            return CALL_ARG_KEYWORD;
        default:
            return CALL_ARG_PLAIN;
    }
}

// Checks the arguments in source order, so that the first error is the one reported; counts the
// positional values (with n_positional_extra) and the keyword pairs.
static bool check_call_args(compiler_t *comp, size_t n_args, const qn_parse_node_t *args, qn_uint_t *n_positional,
    qn_uint_t *n_keyword) {
    bool seen_dbl_star = false;
    for (size_t i = 0; i < n_args; i++) {
        qn_parse_node_t pn_arg = args[i];
        qn_rom_error_text_t error = NULL;
        switch (call_arg_kind(pn_arg)) {
            case CALL_ARG_STAR:
                // Before the increment, *n_positional is the position of this argument, so a star
                // is accepted at 29 and refused at 30. A star after keyword arguments is allowed,
                // but not after **.
                if (seen_dbl_star) {
                    error = QN_ERROR_TEXT("* arg after **");
                } else if (*n_positional >= STAR_ARG_POSITION_LIMIT) {
                    error = QN_ERROR_TEXT("too many args");
                }
                *n_positional += 1;
                break;
            case CALL_ARG_DBL_STAR:
                // Counted as a keyword pair, because it is pushed as one, with a null in place of
                // the key.
                seen_dbl_star = true;
                *n_keyword += 1;
                break;
            case CALL_ARG_KEYWORD:
                if (!qn_parse_node_is_id(((const qn_parse_node_struct_t *)pn_arg)->nodes[0])) {
                    error = QN_ERROR_TEXT("LHS of keyword arg must be an id");
                }
                *n_keyword += 1;
                break;
            case CALL_ARG_PLAIN:
                // Tested before the keyword count, since ** raises that count too and would
                // otherwise be reported with the keyword message.
                if (seen_dbl_star) {
                    error = QN_ERROR_TEXT("positional arg after **");
                } else if (*n_keyword > 0) {
                    error = QN_ERROR_TEXT("positional arg after keyword arg");
                }
                *n_positional += 1;
                break;
            default:
                *n_positional += 1;
                break;
        }
        // Runs after every argument, so the 256th value of either kind is the one reported. An
        // error found above takes priority.
        if (error == NULL && (*n_positional > CALL_ARG_COUNT_LIMIT || *n_keyword > CALL_ARG_COUNT_LIMIT)) {
            error = QN_ERROR_TEXT("too many args");
        }
        if (error != NULL) {
            compile_syntax_error(comp, pn_arg, error);
            return false;
        }
    }
    return true;
}

// Expects the callable on the stack, with n_positional_extra values already pushed after it. f(a,
// *b, k=c, **d) pushes a, b, "k", c, null, d and the star bits 2, then calls with two positional
// values and two pairs.
void compile_trailer_paren_helper(compiler_t *comp, qn_parse_node_t pn_arglist, bool is_method_call,
    qn_uint_t n_positional_extra) {
    qn_parse_node_t *args;
    size_t n_args = qn_parse_node_extract_list(&pn_arglist, PN_arglist, &args);
    qn_uint_t n_positional = n_positional_extra;
    qn_uint_t n_keyword = 0;
    // All arguments are checked before any is compiled, so an invalid list adds no argument code
    // and reports its own error ahead of errors inside the arguments.
    if (!check_call_args(comp, n_args, args, &n_positional, &n_keyword)) {
        return;
    }

    // The positional values go below the keyword pairs, so a starred argument written after
    // keyword arguments is evaluated before them, as the language specifies.
    qn_uint_t star_flags = 0;
    qn_uint_t star_args = 0; // bit i: positional value i is starred
    // Values pushed by the caller hold the first positions: with n_positional_extra 2, the star in
    // f(*x) sets bit 2, not bit 0.
    qn_uint_t position = n_positional_extra;
    for (size_t i = 0; i < n_args; i++) {
        // A plain argument may be a leaf instead of a struct, so this pointer is only followed in
        // the cases whose kind implies a struct.
        qn_parse_node_struct_t *pns_arg = (qn_parse_node_struct_t *)args[i];
        switch (call_arg_kind(args[i])) {
            case CALL_ARG_STAR:
                star_flags |= QN_EMIT_STAR_FLAG_SINGLE;
                star_args |= (qn_uint_t)1 << position;
                compile_node(comp, pns_arg->nodes[0]);
                break;
            case CALL_ARG_NAMEDEXPR: {
                qn_parse_node_t pn_value = ((qn_parse_node_struct_t *)pns_arg->nodes[1])->nodes[0];
                compile_namedexpr_helper(comp, pns_arg->nodes[0], pn_value);
                break;
            }
            case CALL_ARG_GENEXPR:
                compile_comprehension(comp, pns_arg, SCOPE_GEN_EXPR);
                break;
            case CALL_ARG_PLAIN:
                compile_node(comp, args[i]);
                break;
            default:
                // Keyword and ** arguments wait for the second loop. The continue applies to the
                // for loop and so skips the increment of position, which counts positional values
                // only.
                continue;
        }
        position++;
    }
    for (size_t i = 0; i < n_args; i++) {
        qn_parse_node_struct_t *pns_arg = (qn_parse_node_struct_t *)args[i];
        switch (call_arg_kind(args[i])) {
            case CALL_ARG_KEYWORD:
                // The name is pushed as a string below its value. check_call_args has already made
                // sure that it is an identifier.
                EMIT_ARG(load_const_str, qn_parse_node_leaf_arg(pns_arg->nodes[0]));
                compile_node(comp, pns_arg->nodes[1]);
                break;
            case CALL_ARG_DBL_STAR:
                // A null key marks the mapping to expand.
                star_flags |= QN_EMIT_STAR_FLAG_DOUBLE;
                EMIT(load_null);
                compile_node(comp, pns_arg->nodes[0]);
                break;
            default:
                break;
        }
    }

    if (star_flags != 0) {
        // Pushed last, on top of all arguments, whenever a star flag is set. A call with only **
        // therefore still gets it, with the value 0.
        EMIT_ARG(load_const_small_int, (qn_int_t)star_args);
    }
    if (is_method_call) {
        EMIT_ARG(call_method, n_positional, n_keyword, star_flags);
    } else {
        EMIT_ARG(call_function, n_positional, n_keyword, star_flags);
    }
}

void compile_trailer_paren(compiler_t *comp, qn_parse_node_struct_t *pns) {
    compile_trailer_paren_helper(comp, pns->nodes[0], false, 0);
}

// super() inside a function, the callable already loaded: loads the class and self for it.
// Returns false (with a compile error) when the function has no parameter to serve as self.
static bool compile_super_args(compiler_t *comp, qn_parse_node_t pn_call) {
    // Loading __class__ makes the enclosing class's __class__ a cell.
    compile_load_id(comp, QN_QSTR___class__);
    const scope_t *scope = comp->scope_cur;
    for (size_t i = 0; i < scope->id_info_len; i++) {
        // The first parameter found serves as self, whatever its name is.
        if (scope->id_info[i].flags & ID_FLAG_IS_PARAM) {
            compile_load_id(comp, scope->id_info[i].qst);
            return true;
        }
    }
    compile_syntax_error(comp, pn_call, QN_ERROR_TEXT("super() can't find self"));
    return false;
}

// pns holds an atom and its trailers (atom_expr_normal, and the operand of atom_expr_await).
static void compile_atom_with_trailers(compiler_t *comp, qn_parse_node_struct_t *pns) {
    qn_parse_node_t pn_atom = pns->nodes[0];
    size_t n_trail = 1;
    qn_parse_node_struct_t **trail = (qn_parse_node_struct_t **)&pns->nodes[1];
    // A single trailer is stored directly in nodes[1], several in a list node. Both are turned
    // into an array with a count, so the code below needs no separate case.
    if (qn_parse_node_struct_kind(trail[0]) == PN_atom_expr_trailers) {
        n_trail = qn_parse_node_struct_num_nodes(trail[0]);
        trail = (qn_parse_node_struct_t **)&trail[0]->nodes[0];
    }
    bool first_is_call = qn_parse_node_struct_kind(trail[0]) == PN_trailer_paren;
    qstr atom_name = qn_parse_node_is_id(pn_atom) ? qn_parse_node_leaf_arg(pn_atom) : 0;

    compile_node(comp, pn_atom);
    size_t i = 0;
    // Only a call without arguments, directly in a function scope, gets the implicit class and
    // self. super(A, b), or super() in a lambda, is compiled as an ordinary call.
    if (first_is_call && atom_name == QN_QSTR_super && comp->scope_cur->kind == SCOPE_FUNCTION &&
        qn_parse_node_is_null(trail[0]->nodes[0])) {
        if (!compile_super_args(comp, (qn_parse_node_t)trail[0])) {
            return;
        }
        if (n_trail >= 3 && qn_parse_node_struct_kind(trail[1]) == PN_trailer_period &&
            qn_parse_node_struct_kind(trail[2]) == PN_trailer_paren) {
            // super().name(...) calls through the super lookup without a super object.
            EMIT_ARG(load_method, qn_parse_node_leaf_arg(trail[1]->nodes[0]), true);
            compile_trailer_paren_helper(comp, trail[2]->nodes[0], true, 0);
            i = 3;
        } else {
            // The two arguments are the class and self that compile_super_args has just pushed.
            EMIT_ARG(call_function, 2, 0, 0);
            i = 1;
        }
    } else if (first_is_call && atom_name == QN_QSTR_OrderedDict &&
               qn_parse_node_is_struct_kind(trail[0]->nodes[0], PN_atom_brace) &&
               is_dict_display((qn_parse_node_struct_t *)trail[0]->nodes[0])) {
        // OrderedDict({...}) keeps the items in source order: they go into the new object.
        EMIT_ARG(call_function, 0, 0, 0);
        compile_atom_brace_helper(comp, (qn_parse_node_struct_t *)trail[0]->nodes[0], false);
        // The call has been dealt with in full, so the loop below starts with the trailer after
        // it.
        i = 1;
    }

    for (; i < n_trail; i++) {
        // Takes the attribute and the call as a pair, which avoids a separate attribute load. In
        // a.b.c(x) the first period is an ordinary load and c with its call forms the pair.
        if (i + 1 < n_trail && qn_parse_node_struct_kind(trail[i]) == PN_trailer_period &&
            qn_parse_node_struct_kind(trail[i + 1]) == PN_trailer_paren) {
            // a.name(...) is a method call.
            EMIT_ARG(load_method, qn_parse_node_leaf_arg(trail[i]->nodes[0]), false);
            compile_trailer_paren_helper(comp, trail[i + 1]->nodes[0], true, 0);
            // The loop's own increment skips the period, so this one accounts for the call.
            i += 1;
        } else {
            compile_node(comp, (qn_parse_node_t)trail[i]);
        }
    }
}

void compile_atom_expr_normal(compiler_t *comp, qn_parse_node_struct_t *pns) {
    compile_atom_with_trailers(comp, pns);
}

// ---- yield and await ----------------------------------------------------------------------

static bool scope_is_function(const compiler_t *comp) {
    // Class bodies, the module and comprehensions do not count, so a yield or await inside a
    // generator expression is rejected even when a function surrounds it.
    return comp->scope_cur->kind == SCOPE_FUNCTION || comp->scope_cur->kind == SCOPE_LAMBDA;
}

// Replaces the iterable on top of the stack with the result of delegating to it. The None is the
// first value sent to the iterator, which starts it.
void compile_yield_from(compiler_t *comp) {
    EMIT_ARG(get_iter, false);
    EMIT_ARG(load_const_tok, QN_TOKEN_KW_NONE);
    EMIT_ARG(yield, QN_EMIT_YIELD_FROM);
}

// Takes the object from the top of the stack, calls the method on it without arguments and leaves
// what awaiting the returned value gives.
void compile_await_object_method(compiler_t *comp, qstr method) {
    EMIT_ARG(load_method, method, false);
    EMIT_ARG(call_method, 0, 0, 0);
    compile_yield_from(comp);
}

void compile_atom_expr_await(compiler_t *comp, qn_parse_node_struct_t *pns) {
    if (!scope_is_function(comp)) {
        compile_syntax_error(comp, (qn_parse_node_t)pns, QN_ERROR_TEXT("'await' outside function"));
        return;
    }
    // The operand: the atom alone, or the atom with its trailers.
    if (qn_parse_node_is_null(pns->nodes[1])) {
        compile_node(comp, pns->nodes[0]);
    } else {
        compile_atom_with_trailers(comp, pns);
    }
    // __await__() gives the iterator to delegate to.
    EMIT_ARG(load_method, QN_QSTR___await__, false);
    // What __await__ returns is already an iterator, so the delegation is written out here instead
    // of using compile_yield_from, which would first emit a get_iter.
    EMIT_ARG(call_method, 0, 0, 0);
    EMIT_ARG(load_const_tok, QN_TOKEN_KW_NONE);
    EMIT_ARG(yield, QN_EMIT_YIELD_FROM);
}

void compile_yield_expr(compiler_t *comp, qn_parse_node_struct_t *pns) {
    if (!scope_is_function(comp)) {
        compile_syntax_error(comp, (qn_parse_node_t)pns, QN_ERROR_TEXT("'yield' outside function"));
        return;
    }
    qn_parse_node_t pn_arg = pns->nodes[0];
    // A bare yield passes None out. In every form the value left on the stack is what comes back
    // into the function, not what was yielded.
    if (qn_parse_node_is_null(pn_arg)) {
        EMIT_ARG(load_const_tok, QN_TOKEN_KW_NONE);
        EMIT_ARG(yield, QN_EMIT_YIELD_VALUE);
    } else if (qn_parse_node_is_struct_kind(pn_arg, PN_yield_arg_from)) {
        // The scope's own flags decide this, so a plain function nested in an async one may still
        // use yield from.
        if (comp->scope_cur->scope_flags & QN_SCOPE_FLAG_ASYNC) {
            compile_syntax_error(comp, pn_arg, QN_ERROR_TEXT("'yield from' inside async function"));
            return;
        }
        compile_node(comp, ((qn_parse_node_struct_t *)pn_arg)->nodes[0]);
        compile_yield_from(comp);
    } else {
        compile_node(comp, pn_arg);
        EMIT_ARG(yield, QN_EMIT_YIELD_VALUE);
    }
}
