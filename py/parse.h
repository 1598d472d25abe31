// The parser: turns the lexer's tokens into a parse tree by the grammar tables.
#pragma once

#include "py/lexer.h"
#include "py/obj.h"
#include "py/qnprint.h"

#include "genhdr/grammar_rules.generated.h"

#define QUILLON_ALLOC_PARSE_RULE_INIT (64)
#define QUILLON_ALLOC_PARSE_RULE_INC (16)
#define QUILLON_ALLOC_PARSE_RESULT_INIT (32)
#define QUILLON_ALLOC_PARSE_RESULT_INC (16)
#define QUILLON_ALLOC_PARSE_CHUNK_INIT (16)
#define QUILLON_ALLOC_PARSE_INTERN_STRING_LEN (10)

// Rule ids, in the order of py/grammar.h; the rules the compiler dispatches on come first.
enum qn_parse_rule_id_t {
#define QN_GRAMMAR_RULE_ID(rule) PN_##rule,
    QN_GRAMMAR_RULES(QN_GRAMMAR_RULE_ID)
#undef QN_GRAMMAR_RULE_ID
};
static_assert(PN_const_object == QN_GRAMMAR_NUM_COMPILED_RULES - 1, "const_object is the last compiled rule");

// A parse node is one word, told apart by its low bits:
//   0                 null: an absent optional part
//   ...xxx1           small int, the same word as the small-int object
//   ...0010           identifier, qstr = word >> 4
//   ...0110           interned string literal, the same word as the qstr object
//   ...1010           token kept in the tree, kind = word >> 4
//   ...xx00, not 0    pointer to a qn_parse_node_struct_t
typedef uintptr_t qn_parse_node_t;

#define QN_PARSE_NODE_NULL (0)
#define QN_PARSE_NODE_SMALL_INT (0x1)
#define QN_PARSE_NODE_ID (0x02)
#define QN_PARSE_NODE_STRING (0x06)
#define QN_PARSE_NODE_TOKEN (0x0a)

struct qn_parse_node_struct_t {
    uint32_t source_line;
    uint32_t kind_num_nodes; // rule id in the low 8 bits, number of children above them
    qn_parse_node_t nodes[];
};

static inline bool qn_parse_node_is_null(qn_parse_node_t pn) { return pn == QN_PARSE_NODE_NULL; }
static inline bool qn_parse_node_is_leaf(qn_parse_node_t pn) { return (pn & 3) != 0; }
static inline bool qn_parse_node_is_struct(qn_parse_node_t pn) { return pn != QN_PARSE_NODE_NULL && (pn & 3) == 0; }
static inline bool qn_parse_node_is_small_int(qn_parse_node_t pn) { return (pn & 1) != 0; }
static inline bool qn_parse_node_is_id(qn_parse_node_t pn) { return (pn & 0x0f) == QN_PARSE_NODE_ID; }
static inline bool qn_parse_node_is_string(qn_parse_node_t pn) { return (pn & 0x0f) == QN_PARSE_NODE_STRING; }
static inline bool qn_parse_node_is_token(qn_parse_node_t pn) { return (pn & 0x0f) == QN_PARSE_NODE_TOKEN; }
static inline bool qn_parse_node_is_token_kind(qn_parse_node_t pn, qn_token_kind_t kind) {
    return pn == (QN_PARSE_NODE_TOKEN | ((qn_parse_node_t)kind << 4));
}
// Low four bits of a leaf (for small ints only bit 0 is meaningful).
static inline uintptr_t qn_parse_node_leaf_kind(qn_parse_node_t pn) { return pn & 0x0f; }
// qstr of an identifier or string, kind of a token.
static inline uintptr_t qn_parse_node_leaf_arg(qn_parse_node_t pn) { return pn >> 4; }
static inline qn_int_t qn_parse_node_leaf_small_int(qn_parse_node_t pn) { return ((qn_int_t)pn) >> 1; }
static inline qn_parse_node_t qn_parse_node_new_leaf(uintptr_t kind, uintptr_t arg) { return kind | (arg << 4); }

static inline size_t qn_parse_node_struct_kind(const qn_parse_node_struct_t *pns) { return pns->kind_num_nodes & 0xff; }
static inline size_t qn_parse_node_struct_num_nodes(const qn_parse_node_struct_t *pns) { return pns->kind_num_nodes >> 8; }
static inline bool qn_parse_node_is_struct_kind(qn_parse_node_t pn, size_t kind) {
    return qn_parse_node_is_struct(pn) && qn_parse_node_struct_kind((const qn_parse_node_struct_t *)pn) == kind;
}

// The object held by a const_object node.
static inline qn_obj_t qn_parse_node_const_object(const qn_parse_node_struct_t *pns) {
    return QN_OBJ_FROM_UINT(pns->nodes[0]);
}

// Gives the children of pn if it is a struct node of kind pn_kind, pn itself as a list of one
// otherwise, and nothing for null; returns their number.
size_t qn_parse_node_extract_list(qn_parse_node_t *pn, size_t pn_kind, qn_parse_node_t **nodes);
// A constant (see qn_parse_node_is_const in py/parse.cpp) whose truth value is false / true.
bool qn_parse_node_is_const_false(qn_parse_node_t pn);
bool qn_parse_node_is_const_true(qn_parse_node_t pn);

// Struct nodes live in chunks that are released together.
struct qn_parse_chunk_t {
    size_t alloc; // data capacity in bytes
    union {
        size_t used;            // bytes handed out, while the chunk is being filled
        qn_parse_chunk_t *next; // the older chunk, once closed
    } union_;
    uint8_t data[];
};

struct qn_parse_tree_t {
    qn_parse_node_t root;
    qn_parse_chunk_t *chunk;
};

enum qn_parse_input_kind_t {
    QN_PARSE_SINGLE_INPUT = 0, // one interactive statement
    QN_PARSE_FILE_INPUT = 1,   // a module
    QN_PARSE_EVAL_INPUT = 2,   // an expression
};

// Parses the whole input. The lexer is freed when this returns and also when it raises.
qn_parse_tree_t qn_parse(qn_lexer_t *lex, qn_parse_input_kind_t input_kind);
// Frees every chunk of the tree.
void qn_parse_tree_clear(qn_parse_tree_t *tree);

// Prints a parse tree in a compact form: rule(child child ...), identifiers bare, strings in
// double quotes, tokens as tok(text), constant objects as const(repr), null as null.
void qn_parse_node_print(const qn_print_t *print, qn_parse_node_t pn);
