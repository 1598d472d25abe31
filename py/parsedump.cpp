// A compact textual form of parse trees, for tests and debugging.
#include "py/parse.h"

// Prints a parse tree as one line of nested text by walking it recursively from the given node.
// Leaves print as their value, name or token text, and inner nodes as a rule name with their
// children in brackets. Both lookup tables are indexed directly by numbers taken from the nodes,
// so their order has to follow the rule list and the token enumeration.
static const char *const rule_names[] = {
#define QN_GRAMMAR_RULE_NAME(rule) #rule,
    QN_GRAMMAR_RULES(QN_GRAMMAR_RULE_NAME)
#undef QN_GRAMMAR_RULE_NAME
};

// Source spellings of the tokens, by kind; the kinds without one by their names.
static const char *const token_texts[] = {
    "END", "INVALID", "DEDENT_MISMATCH", "LONELY_STRING_OPEN", "MALFORMED_FSTRING", "NEWLINE", "INDENT",
    "DEDENT", "NAME", "INTEGER", "FLOAT_OR_IMAG", "STRING", "BYTES", "...",
    "False", "None", "True", "__debug__", "and", "as", "assert", "async", "await", "break", "class",
    "continue", "def", "del", "elif", "else", "except", "finally", "for", "from", "global", "if", "import",
    "in", "is", "lambda", "nonlocal", "not", "or", "pass", "raise", "return", "try", "while", "with", "yield",
    ":=", "~", "<", ">", "==", "<=", ">=", "!=", "|", "^", "&", "<<", ">>", "+", "-", "*", "@", "//", "/",
    "%", "**",
    "|=", "^=", "&=", "<<=", ">>=", "+=", "-=", "*=", "@=", "//=", "/=", "%=", "**=",
    "(", ")", "[", "]", "{", "}", ",", ":", ".", ";", "=", "->",
};
// This catches a missing or extra text but not two swapped ones, which would print the wrong
// token.
static_assert(QN_ARRAY_SIZE(token_texts) == QN_TOKEN_NUMBER_OF, "one text per token kind");

void qn_parse_node_print(const qn_print_t *print, qn_parse_node_t pn) {
    if (qn_parse_node_is_null(pn)) {
        qn_print_str(print, "null");
    } else if (qn_parse_node_is_small_int(pn)) {
        qn_printf(print, "%d", (int)qn_parse_node_leaf_small_int(pn));
    } else if (qn_parse_node_is_id(pn)) {
        qn_printf(print, "%q", (qstr)qn_parse_node_leaf_arg(pn));
    } else if (qn_parse_node_is_string(pn)) {
        qn_printf(print, "\"%q\"", (qstr)qn_parse_node_leaf_arg(pn));
    } else if (qn_parse_node_is_token(pn)) {
        qn_printf(print, "tok(%s)", token_texts[qn_parse_node_leaf_arg(pn)]);
    } else {
        // Only a node that failed every leaf test above may be treated as a pointer.
        const qn_parse_node_struct_t *pns = (const qn_parse_node_struct_t *)pn;
        size_t kind = qn_parse_node_struct_kind(pns);
        qn_printf(print, "%s(", rule_names[kind]);
        // This kind carries an object, which is printed by its repr instead of being walked as
        // child nodes.
        if (kind == PN_const_object) {
            qn_obj_print_helper(print, qn_parse_node_const_object(pns), PRINT_REPR);
        } else {
            size_t n = qn_parse_node_struct_num_nodes(pns);
            for (size_t i = 0; i < n; ++i) {
                // Spaces go between children only: a name x and a small int 1 under a rule r give
                // r(x 1).
                if (i > 0) {
                    qn_print_str(print, " ");
                }
                qn_parse_node_print(print, pns->nodes[i]);
            }
        }
        qn_print_str(print, ")");
    }
}
