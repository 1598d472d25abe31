// The lexer: turns source bytes into the token stream of the parser.
#pragma once

#include "py/obj.h"
#include "py/reader.h"

#ifndef QUILLON_ALLOC_LEXER_INDENT_INIT
#define QUILLON_ALLOC_LEXER_INDENT_INIT (10)
#endif
#ifndef QUILLON_ALLOC_LEXEL_INDENT_INC
#define QUILLON_ALLOC_LEXEL_INDENT_INC (8)
#endif
#ifndef QUILLON_PY_FSTRINGS
#define QUILLON_PY_FSTRINGS (1)
#endif

#define QN_LEXER_EOF ((unichar)QN_READER_EOF)

// Token kinds. The numbers are stored in the grammar tables and parse-tree leaves.
enum qn_token_kind_t {
    QN_TOKEN_END,
    QN_TOKEN_INVALID,
    QN_TOKEN_DEDENT_MISMATCH,
    QN_TOKEN_LONELY_STRING_OPEN,
    QN_TOKEN_MALFORMED_FSTRING,
    QN_TOKEN_NEWLINE,
    QN_TOKEN_INDENT,
    QN_TOKEN_DEDENT,
    QN_TOKEN_NAME,
    QN_TOKEN_INTEGER,
    QN_TOKEN_FLOAT_OR_IMAG,
    QN_TOKEN_STRING,
    QN_TOKEN_BYTES,
    QN_TOKEN_ELLIPSIS,

    // Keywords, in the byte order of their texts.
    QN_TOKEN_KW_FALSE,
    QN_TOKEN_KW_NONE,
    QN_TOKEN_KW_TRUE,
    QN_TOKEN_KW___DEBUG__,
    QN_TOKEN_KW_AND,
    QN_TOKEN_KW_AS,
    QN_TOKEN_KW_ASSERT,
    QN_TOKEN_KW_ASYNC,
    QN_TOKEN_KW_AWAIT,
    QN_TOKEN_KW_BREAK,
    QN_TOKEN_KW_CLASS,
    QN_TOKEN_KW_CONTINUE,
    QN_TOKEN_KW_DEF,
    QN_TOKEN_KW_DEL,
    QN_TOKEN_KW_ELIF,
    QN_TOKEN_KW_ELSE,
    QN_TOKEN_KW_EXCEPT,
    QN_TOKEN_KW_FINALLY,
    QN_TOKEN_KW_FOR,
    QN_TOKEN_KW_FROM,
    QN_TOKEN_KW_GLOBAL,
    QN_TOKEN_KW_IF,
    QN_TOKEN_KW_IMPORT,
    QN_TOKEN_KW_IN,
    QN_TOKEN_KW_IS,
    QN_TOKEN_KW_LAMBDA,
    QN_TOKEN_KW_NONLOCAL,
    QN_TOKEN_KW_NOT,
    QN_TOKEN_KW_OR,
    QN_TOKEN_KW_PASS,
    QN_TOKEN_KW_RAISE,
    QN_TOKEN_KW_RETURN,
    QN_TOKEN_KW_TRY,
    QN_TOKEN_KW_WHILE,
    QN_TOKEN_KW_WITH,
    QN_TOKEN_KW_YIELD,

    QN_TOKEN_OP_ASSIGN, // :=
    QN_TOKEN_OP_TILDE,
    // Comparisons: binary operator = token - 52.
    QN_TOKEN_OP_LESS,
    QN_TOKEN_OP_MORE,
    QN_TOKEN_OP_DBL_EQUAL,
    QN_TOKEN_OP_LESS_EQUAL,
    QN_TOKEN_OP_MORE_EQUAL,
    QN_TOKEN_OP_NOT_EQUAL,
    // Plain binary operators: binary operator = token - 36.
    QN_TOKEN_OP_PIPE,
    QN_TOKEN_OP_CARET,
    QN_TOKEN_OP_AMPERSAND,
    QN_TOKEN_OP_DBL_LESS,
    QN_TOKEN_OP_DBL_MORE,
    QN_TOKEN_OP_PLUS,
    QN_TOKEN_OP_MINUS,
    QN_TOKEN_OP_STAR,
    QN_TOKEN_OP_AT,
    QN_TOKEN_OP_DBL_SLASH,
    QN_TOKEN_OP_SLASH,
    QN_TOKEN_OP_PERCENT,
    QN_TOKEN_OP_DBL_STAR,
    // Augmented assignments: in-place binary operator = token - 62.
    QN_TOKEN_DEL_PIPE_EQUAL,
    QN_TOKEN_DEL_CARET_EQUAL,
    QN_TOKEN_DEL_AMPERSAND_EQUAL,
    QN_TOKEN_DEL_DBL_LESS_EQUAL,
    QN_TOKEN_DEL_DBL_MORE_EQUAL,
    QN_TOKEN_DEL_PLUS_EQUAL,
    QN_TOKEN_DEL_MINUS_EQUAL,
    QN_TOKEN_DEL_STAR_EQUAL,
    QN_TOKEN_DEL_AT_EQUAL,
    QN_TOKEN_DEL_DBL_SLASH_EQUAL,
    QN_TOKEN_DEL_SLASH_EQUAL,
    QN_TOKEN_DEL_PERCENT_EQUAL,
    QN_TOKEN_DEL_DBL_STAR_EQUAL,

    QN_TOKEN_DEL_PAREN_OPEN,
    QN_TOKEN_DEL_PAREN_CLOSE,
    QN_TOKEN_DEL_BRACKET_OPEN,
    QN_TOKEN_DEL_BRACKET_CLOSE,
    QN_TOKEN_DEL_BRACE_OPEN,
    QN_TOKEN_DEL_BRACE_CLOSE,
    QN_TOKEN_DEL_COMMA,
    QN_TOKEN_DEL_COLON,
    QN_TOKEN_DEL_PERIOD,
    QN_TOKEN_DEL_SEMICOLON,
    QN_TOKEN_DEL_EQUAL,
    QN_TOKEN_DEL_MINUS_MORE, // ->

    QN_TOKEN_NUMBER_OF,
};

static_assert(QN_TOKEN_KW_FALSE == 14 && QN_TOKEN_KW_YIELD == 49, "keyword token numbers");
static_assert(QN_TOKEN_OP_LESS - 52 == QN_BINARY_OP_LESS && QN_TOKEN_OP_NOT_EQUAL - 52 == QN_BINARY_OP_NOT_EQUAL,
    "comparison tokens map onto the comparison operators");
static_assert(QN_TOKEN_OP_PIPE - 36 == QN_BINARY_OP_OR && QN_TOKEN_OP_DBL_STAR - 36 == QN_BINARY_OP_POWER,
    "operator tokens map onto the binary operators");
static_assert(QN_TOKEN_DEL_PIPE_EQUAL - 62 == QN_BINARY_OP_INPLACE_OR &&
        QN_TOKEN_DEL_DBL_STAR_EQUAL - 62 == QN_BINARY_OP_INPLACE_POWER,
    "augmented-assignment tokens map onto the in-place operators");
static_assert(QN_TOKEN_DEL_MINUS_MORE == 95 && QN_TOKEN_NUMBER_OF == 96, "token count");

struct qn_lexer_t {
    qstr source_name; // file name for tracebacks
    qn_reader_t reader;

    unichar chr0, chr1, chr2; // current character and two characters of look-ahead
    unichar chr0_saved, chr1_saved, chr2_saved; // look-ahead kept while f-string arguments are injected

    size_t line;   // position of chr0, from 1
    size_t column;

    qn_int_t emit_dent;            // INDENT (> 0) or DEDENT (< 0) tokens still to be returned
    qn_int_t nested_bracket_level; // open ( [ { : newlines inside are whitespace

    size_t alloc_indent_level;
    size_t num_indent_level;
    uint16_t *indent_level; // indentation columns; entry 0 is 0

    size_t tok_line; // position of the current token
    size_t tok_column;
    uint8_t tok_kind; // qn_token_kind_t of the current token
    vstr_t vstr;      // name, number text, or decoded string/bytes contents

    vstr_t fstring_args;     // .format(...) argument text of the f-strings of the current literal run
    size_t fstring_args_idx; // 0 when not injecting, else the read position in fstring_args
};

// A new lexer with the first token loaded; it owns the reader from now on.
qn_lexer_t *qn_lexer_new(qstr src_name, qn_reader_t reader);
// A lexer over len bytes at str; free_len as for qn_reader_new_mem.
qn_lexer_t *qn_lexer_new_from_str_len(qstr src_name, const char *str, size_t len, size_t free_len);
// Closes the reader and frees the lexer; NULL is ignored.
void qn_lexer_free(qn_lexer_t *lex);
// Advances to the next token.
void qn_lexer_to_next(qn_lexer_t *lex);

// Raises exc with a traceback entry for the current token's line in the source.
QN_NORETURN void qn_lexer_raise_exc_at_token(qn_lexer_t *lex, qn_obj_t exc);
// Raises the error for a current token the parser cannot accept: IndentationError for INDENT
// and DEDENT_MISMATCH, SyntaxError for everything else.
QN_NORETURN void qn_lexer_raise_syntax_error(qn_lexer_t *lex);
