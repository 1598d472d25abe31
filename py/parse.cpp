// The table-driven parser: a rule stack of partly matched rules and a result stack of finished
// parse nodes replace recursion, so nesting depth is bounded only by the heap.
#include "py/parse.h"

#include "py/map.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objmodule.h"
#include "py/parsenum.h"
#include "py/runtime.h"

#define RULE_ACT_ARG_MASK (0x0f)
#define RULE_ACT_KIND_MASK (0x30)
#define RULE_ACT_ALLOW_IDENT (0x40)
#define RULE_ACT_ADD_BLANK (0x80)
#define RULE_ACT_OR (0x10)
#define RULE_ACT_AND (0x20)
#define RULE_ACT_LIST (0x30)

// List forms, in the argument bits of a LIST rule.
#define RULE_ACT_LIST_PLAIN (1)
#define RULE_ACT_LIST_ONE_OR_MORE (2)
#define RULE_ACT_LIST_WITH_END (3)

#define RULE_ARG_KIND_MASK (0xf000)
#define RULE_ARG_ARG_MASK (0x0fff)
#define RULE_ARG_TOK (0x1000)
#define RULE_ARG_RULE (0x2000)
#define RULE_ARG_OPT_RULE (0x3000)

enum {
#define QN_GRAMMAR_RULE_ID(rule) RULE_##rule,
    QN_GRAMMAR_RULES(QN_GRAMMAR_RULE_ID)
#undef QN_GRAMMAR_RULE_ID
};

#include "genhdr/grammar_tables.generated.h"

static_assert(QN_ARRAY_SIZE(rule_act_table) == QN_GRAMMAR_NUM_RULES, "one action per rule");
static_assert(QN_ARRAY_SIZE(rule_arg_offset_table) == QN_GRAMMAR_NUM_RULES, "one offset per rule");

static const uint16_t *get_rule_arg(size_t rule_id) {
    size_t off = rule_arg_offset_table[rule_id];
    if (rule_id >= RULE_ARG_OFFSET_HIGH_FROM) {
        off |= 0x100;
    }
    return &rule_arg_combined_table[off];
}

// Modules whose integer and float attributes are folded into constants: `errno.ENOENT`.
static const qn_rom_map_elem_t module_constants_table[] = {
    {QN_ROM_QSTR(QN_QSTR_errno), QN_ROM_PTR(&qn_module_errno)},
};
static QN_DEFINE_CONST_MAP(module_constants_map, module_constants_table);

struct rule_stack_t {
    size_t src_line : 24;
    size_t rule_id : 8;
    size_t arg_i;
};

struct parser_t {
    // First, so that the jump callback finds the parser from its node.
    nlr_jump_callback_node_t free_lexer_callback;

    size_t rule_stack_alloc;
    size_t rule_stack_top;
    rule_stack_t *rule_stack;

    size_t result_stack_alloc;
    size_t result_stack_top;
    qn_parse_node_t *result_stack;

    qn_lexer_t *lexer;

    qn_parse_tree_t tree; // the closed chunks
    qn_parse_chunk_t *cur_chunk;

    qn_map_t consts; // qstr -> value bound by const()
};

static void parser_free_lexer(void *ctx) {
    qn_lexer_free(((parser_t *)ctx)->lexer);
}

// ---- Chunked node storage ---------------------------------------------------------------------

static void close_chunk(parser_t *parser) {
    qn_parse_chunk_t *chunk = parser->cur_chunk;
    // Shrinking in place never moves the chunk, so nodes keep their addresses.
    (void)m_realloc_maybe(chunk, sizeof(qn_parse_chunk_t) + chunk->union_.used, false);
    chunk->alloc = chunk->union_.used;
    chunk->union_.next = parser->tree.chunk;
    parser->tree.chunk = chunk;
    parser->cur_chunk = nullptr;
}

static void *parser_alloc(parser_t *parser, size_t num_bytes) {
    qn_parse_chunk_t *chunk = parser->cur_chunk;
    if (chunk != nullptr && chunk->union_.used + num_bytes > chunk->alloc) {
        if (m_realloc_maybe(chunk, sizeof(qn_parse_chunk_t) + chunk->alloc + num_bytes, false) != nullptr) {
            chunk->alloc += num_bytes;
        } else {
            close_chunk(parser);
            chunk = nullptr;
        }
    }
    if (chunk == nullptr) {
        size_t alloc = num_bytes > QUILLON_ALLOC_PARSE_CHUNK_INIT ? num_bytes : QUILLON_ALLOC_PARSE_CHUNK_INIT;
        chunk = (qn_parse_chunk_t *)m_malloc(sizeof(qn_parse_chunk_t) + alloc);
        chunk->alloc = alloc;
        chunk->union_.used = 0;
        parser->cur_chunk = chunk;
    }
    uint8_t *ret = chunk->data + chunk->union_.used;
    chunk->union_.used += num_bytes;
    return ret;
}

static size_t struct_node_size(size_t num_nodes) {
    return sizeof(qn_parse_node_struct_t) + num_nodes * sizeof(qn_parse_node_t);
}

// Gives the bytes of a discarded struct node back when it is the newest allocation.
static void parser_free_parse_node_struct(parser_t *parser, qn_parse_node_struct_t *pns) {
    qn_parse_chunk_t *chunk = parser->cur_chunk;
    size_t n = struct_node_size(qn_parse_node_struct_num_nodes(pns));
    if (chunk != nullptr && chunk->union_.used >= n && chunk->data + chunk->union_.used - n == (uint8_t *)pns) {
        chunk->union_.used -= n;
    }
}

void qn_parse_tree_clear(qn_parse_tree_t *tree) {
    qn_parse_chunk_t *chunk = tree->chunk;
    while (chunk != nullptr) {
        qn_parse_chunk_t *next = chunk->union_.next;
        m_free(chunk);
        chunk = next;
    }
    tree->chunk = nullptr;
}

// ---- The two stacks ---------------------------------------------------------------------------

static void push_rule(parser_t *parser, size_t src_line, size_t rule_id, size_t arg_i) {
    if (parser->rule_stack_top >= parser->rule_stack_alloc) {
        parser->rule_stack = m_renew(rule_stack_t, parser->rule_stack, parser->rule_stack_alloc,
            parser->rule_stack_alloc + QUILLON_ALLOC_PARSE_RULE_INC);
        parser->rule_stack_alloc += QUILLON_ALLOC_PARSE_RULE_INC;
    }
    rule_stack_t *rs = &parser->rule_stack[parser->rule_stack_top++];
    rs->src_line = src_line;
    rs->rule_id = rule_id;
    rs->arg_i = arg_i;
}

// Pushes the rule named by a grammar argument, starting at the current token.
static void push_rule_from_arg(parser_t *parser, size_t arg) {
    push_rule(parser, parser->lexer->tok_line, arg & RULE_ARG_ARG_MASK, 0);
}

static size_t peek_rule(parser_t *parser, size_t n) {
    return parser->rule_stack[parser->rule_stack_top - 1 - n].rule_id;
}

static void push_result_node(parser_t *parser, qn_parse_node_t pn) {
    if (parser->result_stack_top >= parser->result_stack_alloc) {
        parser->result_stack = m_renew(qn_parse_node_t, parser->result_stack, parser->result_stack_alloc,
            parser->result_stack_alloc + QUILLON_ALLOC_PARSE_RESULT_INC);
        parser->result_stack_alloc += QUILLON_ALLOC_PARSE_RESULT_INC;
    }
    parser->result_stack[parser->result_stack_top++] = pn;
}

static qn_parse_node_t pop_result(parser_t *parser) {
    return parser->result_stack[--parser->result_stack_top];
}

static qn_parse_node_t peek_result(parser_t *parser, size_t pos) {
    return parser->result_stack[parser->result_stack_top - 1 - pos];
}

// A statement that does nothing stands in for one that was folded away.
static void push_pass_stmt(parser_t *parser, size_t src_line) {
    qn_parse_node_struct_t *pns = (qn_parse_node_struct_t *)parser_alloc(parser, struct_node_size(0));
    pns->source_line = src_line;
    pns->kind_num_nodes = RULE_pass_stmt;
    push_result_node(parser, (qn_parse_node_t)pns);
}

// ---- Constants in the tree ----------------------------------------------------------------------

static qn_parse_node_t make_node_const_object(parser_t *parser, size_t src_line, qn_obj_t obj) {
    qn_parse_node_struct_t *pns = (qn_parse_node_struct_t *)parser_alloc(parser, struct_node_size(1));
    pns->source_line = src_line;
    pns->kind_num_nodes = RULE_const_object | (1 << 8);
    pns->nodes[0] = (qn_parse_node_t)QN_OBJ_TO_UINT(obj);
    return (qn_parse_node_t)pns;
}

// A small int is its own parse node; any other object needs a const_object node.
static qn_parse_node_t make_node_const_object_optimised(parser_t *parser, size_t src_line, qn_obj_t obj) {
    if (qn_obj_is_small_int(obj)) {
        return (qn_parse_node_t)QN_OBJ_TO_UINT(obj);
    }
    return make_node_const_object(parser, src_line, obj);
}

// Small ints, interned strings, None, False, True, ..., constant objects and the empty tuple.
static bool qn_parse_node_is_const(qn_parse_node_t pn) {
    return qn_parse_node_is_small_int(pn) || qn_parse_node_is_string(pn) ||
           qn_parse_node_is_token_kind(pn, QN_TOKEN_KW_NONE) || qn_parse_node_is_token_kind(pn, QN_TOKEN_KW_FALSE) ||
           qn_parse_node_is_token_kind(pn, QN_TOKEN_KW_TRUE) || qn_parse_node_is_token_kind(pn, QN_TOKEN_ELLIPSIS) ||
           qn_parse_node_is_struct_kind(pn, RULE_const_object) ||
           (qn_parse_node_is_struct_kind(pn, RULE_atom_paren) &&
               qn_parse_node_is_null(((qn_parse_node_struct_t *)pn)->nodes[0]));
}

// The object of a node for which qn_parse_node_is_const holds.
static qn_obj_t qn_parse_node_convert_to_obj(qn_parse_node_t pn) {
    if (qn_parse_node_is_small_int(pn) || qn_parse_node_is_string(pn)) {
        return QN_OBJ_FROM_UINT(pn); // the same words as the objects
    }
    if (qn_parse_node_is_token(pn)) {
        switch (qn_parse_node_leaf_arg(pn)) {
            case QN_TOKEN_KW_NONE:
                return qn_const_none;
            case QN_TOKEN_KW_FALSE:
                return qn_const_false;
            case QN_TOKEN_KW_TRUE:
                return qn_const_true;
            default:
                return qn_const_ellipsis;
        }
    }
    const qn_parse_node_struct_t *pns = (const qn_parse_node_struct_t *)pn;
    if (qn_parse_node_struct_kind(pns) == RULE_const_object) {
        return qn_parse_node_const_object(pns);
    }
    return qn_const_empty_tuple;
}

// The truth value of a constant: 1 true, 0 false, -1 for a node that is not a constant.
static int const_truth(qn_parse_node_t pn) {
    if (!qn_parse_node_is_const(pn)) {
        return -1;
    }
    return qn_obj_is_true(qn_parse_node_convert_to_obj(pn)) ? 1 : 0;
}

bool qn_parse_node_is_const_false(qn_parse_node_t pn) {
    return const_truth(pn) == 0;
}

bool qn_parse_node_is_const_true(qn_parse_node_t pn) {
    return const_truth(pn) == 1;
}

// An int or float constant: a small int, or a const_object holding one.
static bool qn_parse_node_get_number_maybe(qn_parse_node_t pn, qn_obj_t *o) {
    if (qn_parse_node_is_small_int(pn)) {
        *o = QN_OBJ_FROM_UINT(pn);
        return true;
    }
    if (qn_parse_node_is_struct_kind(pn, RULE_const_object)) {
        qn_obj_t obj = qn_parse_node_const_object((const qn_parse_node_struct_t *)pn);
        if (qn_obj_is_int(obj) || qn_obj_is_float(obj)) {
            *o = obj;
            return true;
        }
    }
    return false;
}

size_t qn_parse_node_extract_list(qn_parse_node_t *pn, size_t pn_kind, qn_parse_node_t **nodes) {
    if (qn_parse_node_is_null(*pn)) {
        *nodes = nullptr;
        return 0;
    }
    if (qn_parse_node_is_struct_kind(*pn, pn_kind)) {
        qn_parse_node_struct_t *pns = (qn_parse_node_struct_t *)*pn;
        *nodes = pns->nodes;
        return qn_parse_node_struct_num_nodes(pns);
    }
    *nodes = pn;
    return 1;
}

// ---- Folding ----------------------------------------------------------------------------------

// One folding step under a handler (rhs null: unary). An operation that raises (division by
// zero, negative shift, no memory) or gives anything but an int or float stays for run time.
// Never inlined: the handler must lie below the parser's jump callback on the stack, so that a
// caught exception does not run (and free the lexer through) that callback.
// Folding must stay cheap: a power or left shift of integers whose result would exceed this
// many bits is left for run time (`2 ** 10**6` would otherwise be computed by the parser).
#define FOLD_MAX_RESULT_BITS (1024)

static bool fold_result_too_big(int op, qn_obj_t lhs, qn_obj_t rhs) {
    if ((op != QN_BINARY_OP_POWER && op != QN_BINARY_OP_LSHIFT) || !qn_obj_is_int(lhs) || !qn_obj_is_int(rhs)) {
        return false;
    }
    if (!qn_obj_is_small_int(rhs)) {
        return true;
    }
    qn_int_t count = QN_OBJ_SMALL_INT_VALUE(rhs);
    if (op == QN_BINARY_OP_LSHIFT) {
        return count > FOLD_MAX_RESULT_BITS;
    }
    if (count <= 1) {
        return false;
    }
    // A big base has more than 30 bits.
    qn_int_t base_bits = 31;
    if (qn_obj_is_small_int(lhs)) {
        qn_int_t v = QN_OBJ_SMALL_INT_VALUE(lhs);
        qn_uint_t magnitude = (qn_uint_t)(v < 0 ? -v : v);
        base_bits = magnitude == 0 ? 0 : 32 - __builtin_clz(magnitude);
    }
    return (long long)base_bits * count > FOLD_MAX_RESULT_BITS;
}

QN_NOINLINE static qn_obj_t fold_op_maybe(int op, qn_obj_t lhs, qn_obj_t rhs) {
    if (fold_result_too_big(op, lhs, rhs)) {
        return QN_OBJ_NULL;
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        return QN_OBJ_NULL;
    }
    qn_obj_t result = rhs == QN_OBJ_NULL ? qn_unary_op((qn_unary_op_t)op, lhs)
                                         : qn_binary_op((qn_binary_op_t)op, lhs, rhs);
    nlr_pop();
    if (!qn_obj_is_int(result) && !qn_obj_is_float(result)) {
        return QN_OBJ_NULL;
    }
    return result;
}

// or_test / and_test: constants that cannot decide are dropped, one that decides ends the
// operands. not_test_2 of a constant becomes True or False. Returns true when the result is
// complete on the result stack.
static bool fold_logical_constants(parser_t *parser, size_t rule_id, size_t *num_args) {
    if (rule_id == RULE_or_test || rule_id == RULE_and_test) {
        // The truth value that decides: true for or, false for and.
        int deciding = rule_id == RULE_or_test ? 1 : 0;
        size_t n = *num_args;
        size_t base = parser->result_stack_top - n;
        size_t kept = 0;
        for (size_t i = 0; i < n; ++i) {
            qn_parse_node_t pn = parser->result_stack[base + i];
            int truth = const_truth(pn);
            if (truth == 1 - deciding && i + 1 < n) {
                continue; // cannot decide: dropped, unless it is the last operand
            }
            parser->result_stack[base + kept++] = pn;
            if (truth == deciding) {
                break;
            }
        }
        parser->result_stack_top = base + kept;
        *num_args = kept;
        return kept == 1;
    }
    if (rule_id == RULE_not_test_2) {
        int truth = const_truth(peek_result(parser, 0));
        if (truth >= 0) {
            pop_result(parser);
            push_result_node(parser,
                qn_parse_node_new_leaf(QN_PARSE_NODE_TOKEN, truth == 0 ? QN_TOKEN_KW_TRUE : QN_TOKEN_KW_FALSE));
            return true;
        }
    }
    return false;
}

QN_NORETURN static void raise_not_a_constant(parser_t *parser, size_t src_line) {
    qn_obj_t exc = qn_obj_new_exception_msg(&qn_type_SyntaxError, QN_ERROR_TEXT("not a constant"));
    qn_obj_exception_add_traceback(exc, parser->lexer->source_name, src_line, QN_QSTRnull);
    qn_raise_obj(exc);
}

// `name = const(value)`: binds value to name for the rest of the parse. Returns true when the
// statement disappeared (a name starting with an underscore is not stored at all).
static bool fold_const_assignment(parser_t *parser) {
    qn_parse_node_t pn_target = peek_result(parser, 1);
    qn_parse_node_t pn_value = peek_result(parser, 0);
    if (!qn_parse_node_is_id(pn_target) || !qn_parse_node_is_struct_kind(pn_value, RULE_atom_expr_normal)) {
        return false;
    }
    qn_parse_node_struct_t *pns_call = (qn_parse_node_struct_t *)pn_value;
    if (qn_parse_node_struct_num_nodes(pns_call) != 2 ||
        pns_call->nodes[0] != qn_parse_node_new_leaf(QN_PARSE_NODE_ID, QN_QSTR_const) ||
        !qn_parse_node_is_struct_kind(pns_call->nodes[1], RULE_trailer_paren)) {
        return false;
    }
    qn_parse_node_t pn_arg = ((qn_parse_node_struct_t *)pns_call->nodes[1])->nodes[0];
    if (!qn_parse_node_is_const(pn_arg)) {
        raise_not_a_constant(parser, pns_call->source_line);
    }
    qstr id = qn_parse_node_leaf_arg(pn_target);
    qn_map_lookup(&parser->consts, QN_OBJ_NEW_QSTR(id), QN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
        qn_parse_node_convert_to_obj(pn_arg);
    pop_result(parser);
    if (qstr_str(id)[0] == '_') {
        pop_result(parser);
        push_pass_stmt(parser, 0);
        return true;
    }
    push_result_node(parser, pn_arg);
    return false;
}

// `module.attr` with a module of the constants table and an int or float attribute.
static bool fold_module_constant(parser_t *parser, qn_obj_t *value) {
    qn_parse_node_t pn_base = peek_result(parser, 1);
    qn_parse_node_t pn_trailer = peek_result(parser, 0);
    if (!qn_parse_node_is_id(pn_base) || !qn_parse_node_is_struct_kind(pn_trailer, RULE_trailer_period)) {
        return false;
    }
    qn_map_elem_t *elem = qn_map_lookup((qn_map_t *)&module_constants_map,
        QN_OBJ_NEW_QSTR(qn_parse_node_leaf_arg(pn_base)), QN_MAP_LOOKUP);
    if (elem == nullptr) {
        return false;
    }
    qn_obj_t dest[2] = {QN_OBJ_NULL, QN_OBJ_NULL};
    qstr attr = qn_parse_node_leaf_arg(((qn_parse_node_struct_t *)pn_trailer)->nodes[0]);
    qn_load_method_maybe(elem->value, attr, dest);
    if (dest[0] == QN_OBJ_NULL || dest[1] != QN_OBJ_NULL || !(qn_obj_is_int(dest[0]) || qn_obj_is_float(dest[0]))) {
        return false;
    }
    *value = dest[0];
    return true;
}

// Arithmetic on number constants, all or nothing over the rule's operands; `const()`
// assignments and module constants. Returns true when the result is complete on the stack.
static bool fold_constants(parser_t *parser, size_t rule_id, size_t num_args) {
    qn_obj_t value;
    switch (rule_id) {
        case RULE_expr:
        case RULE_xor_expr:
        case RULE_and_expr:
        case RULE_power: {
            qn_binary_op_t op = rule_id == RULE_expr     ? QN_BINARY_OP_OR
                                : rule_id == RULE_xor_expr ? QN_BINARY_OP_XOR
                                : rule_id == RULE_and_expr ? QN_BINARY_OP_AND
                                                           : QN_BINARY_OP_POWER;
            if (!qn_parse_node_get_number_maybe(peek_result(parser, num_args - 1), &value)) {
                return false;
            }
            for (size_t i = num_args - 1; i-- > 0;) {
                qn_obj_t rhs;
                if (!qn_parse_node_get_number_maybe(peek_result(parser, i), &rhs)) {
                    return false;
                }
                value = fold_op_maybe(op, value, rhs);
                if (value == QN_OBJ_NULL) {
                    return false;
                }
            }
            break;
        }
        case RULE_shift_expr:
        case RULE_arith_expr:
        case RULE_term: {
            // Operands and operator tokens alternate.
            if (!qn_parse_node_get_number_maybe(peek_result(parser, num_args - 1), &value)) {
                return false;
            }
            for (size_t i = num_args - 1; i > 0; i -= 2) {
                qn_obj_t rhs;
                if (!qn_parse_node_get_number_maybe(peek_result(parser, i - 2), &rhs)) {
                    return false;
                }
                size_t tok = qn_parse_node_leaf_arg(peek_result(parser, i - 1));
                value = fold_op_maybe((int)(tok - 36), value, rhs);
                if (value == QN_OBJ_NULL) {
                    return false;
                }
            }
            break;
        }
        case RULE_factor_2: {
            qn_obj_t arg;
            if (!qn_parse_node_get_number_maybe(peek_result(parser, 0), &arg)) {
                return false;
            }
            size_t tok = qn_parse_node_leaf_arg(peek_result(parser, 1));
            qn_unary_op_t op;
            if (tok == QN_TOKEN_OP_TILDE) {
                if (!qn_obj_is_int(arg)) {
                    return false;
                }
                op = QN_UNARY_OP_INVERT;
            } else {
                op = tok == QN_TOKEN_OP_PLUS ? QN_UNARY_OP_POSITIVE : QN_UNARY_OP_NEGATIVE;
            }
            value = fold_op_maybe(op, arg, QN_OBJ_NULL);
            if (value == QN_OBJ_NULL) {
                return false;
            }
            break;
        }
        case RULE_expr_stmt: {
            qn_parse_node_t pn_rhs = peek_result(parser, 0);
            if (qn_parse_node_is_null(pn_rhs) || qn_parse_node_is_struct_kind(pn_rhs, RULE_expr_stmt_augassign) ||
                qn_parse_node_is_struct_kind(pn_rhs, RULE_expr_stmt_assign_list)) {
                return false;
            }
            return fold_const_assignment(parser);
        }
        case RULE_atom_expr_normal:
            if (num_args != 2 || !fold_module_constant(parser, &value)) {
                return false;
            }
            break;
        default:
            return false;
    }
    parser->result_stack_top -= num_args;
    push_result_node(parser, make_node_const_object_optimised(parser, 0, value));
    return true;
}

// Replaces the rule's results by one constant tuple when every one is a constant.
static bool build_tuple(parser_t *parser, size_t src_line, size_t num_args) {
    for (size_t i = num_args; i-- > 0;) {
        if (!qn_parse_node_is_const(peek_result(parser, i))) {
            return false;
        }
    }
    qn_obj_tuple_t *tuple = (qn_obj_tuple_t *)QN_OBJ_TO_PTR(qn_obj_new_tuple(num_args, nullptr));
    for (size_t i = num_args; i-- > 0;) {
        qn_parse_node_t pn = pop_result(parser);
        tuple->items[i] = qn_parse_node_convert_to_obj(pn);
        if (qn_parse_node_is_struct(pn)) {
            parser_free_parse_node_struct(parser, (qn_parse_node_struct_t *)pn);
        }
    }
    push_result_node(parser, make_node_const_object(parser, src_line, QN_OBJ_FROM_PTR(tuple)));
    return true;
}

// ---- Results ----------------------------------------------------------------------------------

static void push_result_token(parser_t *parser, size_t rule_id) {
    qn_lexer_t *lex = parser->lexer;
    const char *text = lex->vstr.buf;
    size_t len = lex->vstr.len;
    qn_parse_node_t pn;
    switch (lex->tok_kind) {
        case QN_TOKEN_NAME: {
            qstr id = qstr_from_strn(text, len);
            qn_map_elem_t *elem = nullptr;
            if (rule_id == RULE_atom) {
                elem = qn_map_lookup(&parser->consts, QN_OBJ_NEW_QSTR(id), QN_MAP_LOOKUP);
            }
            if (elem != nullptr) {
                pn = make_node_const_object_optimised(parser, lex->tok_line, elem->value);
            } else {
                pn = qn_parse_node_new_leaf(QN_PARSE_NODE_ID, id);
            }
            break;
        }
        case QN_TOKEN_INTEGER:
            pn = make_node_const_object_optimised(parser, lex->tok_line, qn_parse_num_integer(text, len, 0, lex));
            break;
        case QN_TOKEN_FLOAT_OR_IMAG:
            pn = make_node_const_object(parser, lex->tok_line, qn_parse_num_decimal(text, len, true, false, lex));
            break;
        case QN_TOKEN_STRING: {
            // Long texts (doc strings) only reuse an existing qstr and never enter the pool.
            qstr qst = len <= QUILLON_ALLOC_PARSE_INTERN_STRING_LEN ? qstr_from_strn(text, len) : qstr_find_strn(text, len);
            if (qst != QN_QSTRnull) {
                pn = qn_parse_node_new_leaf(QN_PARSE_NODE_STRING, qst);
            } else {
                pn = make_node_const_object(parser, lex->tok_line,
                    qn_obj_new_str_copy(&qn_type_str, (const uint8_t *)text, len));
            }
            break;
        }
        case QN_TOKEN_BYTES:
            pn = make_node_const_object(parser, lex->tok_line, qn_obj_new_bytes((const uint8_t *)text, len));
            break;
        default:
            pn = qn_parse_node_new_leaf(QN_PARSE_NODE_TOKEN, lex->tok_kind);
            break;
    }
    push_result_node(parser, pn);
}

// Builds the node of a finished rule from its num_args results, simplifying on the way.
static void push_result_rule(parser_t *parser, size_t src_line, size_t rule_id, size_t num_args) {
    if (rule_id == RULE_atom_paren) {
        // Parentheses around anything but a tuple or generator expression are dropped.
        qn_parse_node_t pn = peek_result(parser, 0);
        if (!qn_parse_node_is_null(pn) && !qn_parse_node_is_struct_kind(pn, RULE_testlist_comp)) {
            return;
        }
    } else if (rule_id == RULE_testlist_comp) {
        qn_parse_node_t pn = peek_result(parser, 0);
        if (qn_parse_node_is_struct_kind(pn, RULE_testlist_comp_3b)) {
            // One item and a trailing comma.
            pop_result(parser);
            --num_args;
        } else if (qn_parse_node_is_struct_kind(pn, RULE_testlist_comp_3c)) {
            // The list node already holds every item, the first one included.
            pop_result(parser);
            qn_parse_node_struct_t *pns = (qn_parse_node_struct_t *)pn;
            pns->kind_num_nodes = RULE_testlist_comp | (qn_parse_node_struct_num_nodes(pns) << 8);
            return;
        }
    } else if (rule_id == RULE_testlist_comp_3c) {
        // Take in the first item, parsed by the enclosing testlist_comp.
        ++num_args;
        if (parser->rule_stack_top > 2 && peek_rule(parser, 0) == RULE_testlist_comp_3b &&
            peek_rule(parser, 1) == RULE_testlist_comp && peek_rule(parser, 2) == RULE_atom_paren &&
            build_tuple(parser, src_line, num_args)) {
            // The tuple is the whole content of the parentheses.
            parser->rule_stack_top -= 2;
            return;
        }
    }

    if (fold_logical_constants(parser, rule_id, &num_args) || fold_constants(parser, rule_id, num_args)) {
        return;
    }

    bool tuple_context = rule_id == RULE_testlist_star_expr || rule_id == RULE_testlist ||
                         rule_id == RULE_subscriptlist ||
                         (rule_id == RULE_testlist_comp && parser->rule_stack_top > 0 &&
                             peek_rule(parser, 0) == RULE_atom_paren);
    if (tuple_context && build_tuple(parser, src_line, num_args)) {
        return;
    }

    qn_parse_node_struct_t *pns = (qn_parse_node_struct_t *)parser_alloc(parser, struct_node_size(num_args));
    pns->source_line = src_line;
    pns->kind_num_nodes = rule_id | (num_args << 8);
    for (size_t i = num_args; i-- > 0;) {
        pns->nodes[i] = pop_result(parser);
    }
    if (rule_id == RULE_testlist_comp_3c) {
        // Stands in for the borrowed first item as well as being this rule's result.
        push_result_node(parser, (qn_parse_node_t)pns);
    }
    push_result_node(parser, (qn_parse_node_t)pns);
}

// ---- The parse loop ----------------------------------------------------------------------------

// Allocates a stack of at most n entries of the given size, halving the request on failure.
static void *alloc_stack(size_t *n, size_t entry_size) {
    for (; *n >= 2; *n /= 2) {
        void *stack = m_malloc_maybe(*n * entry_size);
        if (stack != nullptr) {
            return stack;
        }
    }
    return nullptr;
}

// An AND rule whose arguments all matched: a stand-alone constant becomes pass_stmt, a single
// non-null result may stand for the rule, otherwise the node is built.
static void finish_and_rule(parser_t *parser, qn_parse_input_kind_t input_kind, const rule_stack_t *rule) {
    size_t rule_id = rule->rule_id;
    uint8_t act = rule_act_table[rule_id];
    const uint16_t *arg = get_rule_arg(rule_id);
    size_t n = act & RULE_ACT_ARG_MASK;

    if (input_kind != QN_PARSE_SINGLE_INPUT && rule_id == RULE_expr_stmt &&
        qn_parse_node_is_null(peek_result(parser, 0))) {
        qn_parse_node_t pn = peek_result(parser, 1);
        if ((qn_parse_node_is_leaf(pn) && !qn_parse_node_is_id(pn)) ||
            qn_parse_node_is_struct_kind(pn, RULE_const_object)) {
            pop_result(parser);
            pop_result(parser);
            push_pass_stmt(parser, rule->src_line);
            return;
        }
    }

    // Every rule argument left one result, every NAME token one, other tokens none.
    size_t num_results = 0;
    size_t num_not_null = 0;
    for (size_t x = n; x-- > 0;) {
        if ((arg[x] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
            if ((arg[x] & RULE_ARG_ARG_MASK) == QN_TOKEN_NAME) {
                ++num_results;
                ++num_not_null;
            }
        } else {
            if (!qn_parse_node_is_null(peek_result(parser, num_results))) {
                ++num_not_null;
            }
            ++num_results;
        }
    }

    if (num_not_null == 1 && (act & RULE_ACT_ALLOW_IDENT)) {
        qn_parse_node_t pn = QN_PARSE_NODE_NULL;
        for (size_t x = 0; x < num_results; ++x) {
            qn_parse_node_t pn2 = pop_result(parser);
            if (!qn_parse_node_is_null(pn2)) {
                pn = pn2;
            }
        }
        push_result_node(parser, pn);
        return;
    }
    if (act & RULE_ACT_ADD_BLANK) {
        push_result_node(parser, QN_PARSE_NODE_NULL);
        ++num_results;
    }
    push_result_rule(parser, rule->src_line, rule_id, num_results);
}

qn_parse_tree_t qn_parse(qn_lexer_t *lex, qn_parse_input_kind_t input_kind) {
    parser_t parser;
    parser.lexer = lex;
    nlr_push_jump_callback(&parser.free_lexer_callback, parser_free_lexer);

    parser.rule_stack_alloc = QUILLON_ALLOC_PARSE_RULE_INIT;
    parser.rule_stack = (rule_stack_t *)alloc_stack(&parser.rule_stack_alloc, sizeof(rule_stack_t));
    parser.rule_stack_top = 0;
    parser.result_stack_alloc = QUILLON_ALLOC_PARSE_RESULT_INIT;
    parser.result_stack = nullptr;
    if (parser.rule_stack != nullptr) {
        parser.result_stack = (qn_parse_node_t *)alloc_stack(&parser.result_stack_alloc, sizeof(qn_parse_node_t));
    }
    if (parser.result_stack == nullptr) {
        qn_raise_msg(&qn_type_MemoryError, QN_ERROR_TEXT("Unable to init parser"));
    }
    parser.result_stack_top = 0;
    parser.tree.root = QN_PARSE_NODE_NULL;
    parser.tree.chunk = nullptr;
    parser.cur_chunk = nullptr;
    qn_map_init(&parser.consts, 0);

    size_t top_rule = input_kind == QN_PARSE_SINGLE_INPUT ? RULE_single_input
                      : input_kind == QN_PARSE_EVAL_INPUT ? RULE_eval_input
                                                          : RULE_file_input;
    push_rule(&parser, lex->tok_line, top_rule, 0);

    // Set when the last child rule failed without consuming tokens.
    bool backtrack = false;

    while (parser.rule_stack_top > 0) {
        rule_stack_t rule = parser.rule_stack[--parser.rule_stack_top];
        size_t rule_id = rule.rule_id;
        size_t i = rule.arg_i;
        uint8_t act = rule_act_table[rule_id];
        const uint16_t *arg = get_rule_arg(rule_id);
        size_t n = act & RULE_ACT_ARG_MASK;

        switch (act & RULE_ACT_KIND_MASK) {
            case RULE_ACT_OR: {
                if (i > 0 && !backtrack) {
                    break; // an alternative matched
                }
                backtrack = false;
                for (; i < n; ++i) {
                    if ((arg[i] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                        if (lex->tok_kind == (arg[i] & RULE_ARG_ARG_MASK)) {
                            push_result_token(&parser, rule_id);
                            qn_lexer_to_next(lex);
                            break;
                        }
                    } else {
                        if (i + 1 < n) {
                            push_rule(&parser, rule.src_line, rule_id, i + 1);
                        }
                        push_rule_from_arg(&parser, arg[i]);
                        break;
                    }
                }
                if (i == n) {
                    backtrack = true;
                }
                break;
            }

            case RULE_ACT_AND: {
                if (backtrack) {
                    if ((arg[i - 1] & RULE_ARG_KIND_MASK) == RULE_ARG_OPT_RULE) {
                        push_result_node(&parser, QN_PARSE_NODE_NULL);
                        backtrack = false;
                    } else if (i > 1) {
                        goto syntax_error; // earlier arguments consumed tokens
                    } else {
                        break; // the rule fails as a whole
                    }
                }
                bool pushed_child = false;
                for (; i < n; ++i) {
                    if ((arg[i] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                        size_t tok_kind = arg[i] & RULE_ARG_ARG_MASK;
                        if (lex->tok_kind != tok_kind) {
                            if (i > 0) {
                                goto syntax_error;
                            }
                            backtrack = true;
                            break;
                        }
                        if (tok_kind == QN_TOKEN_NAME) {
                            push_result_token(&parser, rule_id);
                        }
                        qn_lexer_to_next(lex);
                    } else {
                        push_rule(&parser, rule.src_line, rule_id, i + 1);
                        push_rule_from_arg(&parser, arg[i]);
                        pushed_child = true;
                        break;
                    }
                }
                if (i == n && !pushed_child) {
                    finish_and_rule(&parser, input_kind, &rule);
                }
                break;
            }

            default: {
                // LIST: n is the form; the item is argument 0, the separator argument 1.
                bool has_sep = n != RULE_ACT_LIST_ONE_OR_MORE;
                bool trailing_sep = false;
                if (!backtrack) {
                    for (;;) {
                        size_t arg_i = has_sep ? (i & 1) : 0;
                        uint16_t a = arg[arg_i];
                        if ((a & RULE_ARG_KIND_MASK) != RULE_ARG_TOK) {
                            push_rule(&parser, rule.src_line, rule_id, i + 1);
                            push_rule_from_arg(&parser, a);
                            goto next_rule;
                        }
                        ++i;
                        if (lex->tok_kind != (a & RULE_ARG_ARG_MASK)) {
                            backtrack = true;
                            break;
                        }
                        if (arg_i == 0) {
                            push_result_token(&parser, rule_id);
                        }
                        qn_lexer_to_next(lex);
                    }
                }
                // Position i - 1 failed.
                if (i == 1) {
                    break; // no first item: the rule fails
                }
                if (has_sep && (i & 1) == 1) {
                    // An item after a separator failed.
                    if (n == RULE_ACT_LIST_PLAIN) {
                        goto syntax_error;
                    }
                    trailing_sep = true;
                }
                backtrack = false;
                size_t num = i - 1;
                if (has_sep && (arg[1] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                    num = (num + 1) / 2; // the items only
                }
                if (num > 1 || trailing_sep) {
                    push_result_rule(&parser, rule.src_line, rule_id, num);
                }
                break;
            }
        }
    next_rule:;
    }

    if (parser.cur_chunk != nullptr) {
        close_chunk(&parser);
    }
    if (lex->tok_kind != QN_TOKEN_END || parser.result_stack_top == 0) {
        goto syntax_error;
    }
    qn_assert(parser.result_stack_top == 1);
    parser.tree.root = parser.result_stack[0];

    m_free(parser.rule_stack);
    m_free(parser.result_stack);
    qn_map_deinit(&parser.consts);
    nlr_pop_jump_callback(true);
    return parser.tree;

syntax_error:
    qn_lexer_raise_syntax_error(lex);
}
