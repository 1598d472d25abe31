// The lexer: three characters of look-ahead over a reader, an indentation stack, and string
// literals decoded as they are read; f-strings become a plain string followed by the injected
// source text of a str.format call.
#include "py/lexer.h"

#include "py/objexcept.h"
#include "py/runtime.h"

namespace {

constexpr size_t TOKEN_TEXT_ALLOC = 32;
constexpr size_t MAX_INDENT = 0xffff; // indentation stack entries are 16-bit

// Keyword texts in strcmp order, which is also the order of their token kinds.
const char *const tok_kw[] = {
    "False", "None", "True", "__debug__", "and", "as", "assert", "async", "await", "break", "class",
    "continue", "def", "del", "elif", "else", "except", "finally", "for", "from", "global", "if",
    "import", "in", "is", "lambda", "nonlocal", "not", "or", "pass", "raise", "return", "try", "while",
    "with", "yield",
};
static_assert(QN_ARRAY_SIZE(tok_kw) == QN_TOKEN_KW_YIELD - QN_TOKEN_KW_FALSE + 1, "one text per keyword");

// Delimiters and operators. A plain character starts a form; "e" followed by a character means
// optionally that character, then stop; "c" followed by a character means optionally that
// character, and if present go on with the following pairs. '!' and '.' are handled in code.
const char tok_enc[] = "()[]{},;~:e=<e=c<e=>e=c>e=*e=c*e=+e=-e=e>&e=|e=/e=c/e=%e=^e=@e==e=!.";

// The kind of each form of tok_enc, in order.
const uint8_t tok_enc_kind[] = {
    QN_TOKEN_DEL_PAREN_OPEN, QN_TOKEN_DEL_PAREN_CLOSE,
    QN_TOKEN_DEL_BRACKET_OPEN, QN_TOKEN_DEL_BRACKET_CLOSE,
    QN_TOKEN_DEL_BRACE_OPEN, QN_TOKEN_DEL_BRACE_CLOSE,
    QN_TOKEN_DEL_COMMA, QN_TOKEN_DEL_SEMICOLON, QN_TOKEN_OP_TILDE,
    QN_TOKEN_DEL_COLON, QN_TOKEN_OP_ASSIGN,
    QN_TOKEN_OP_LESS, QN_TOKEN_OP_LESS_EQUAL, QN_TOKEN_OP_DBL_LESS, QN_TOKEN_DEL_DBL_LESS_EQUAL,
    QN_TOKEN_OP_MORE, QN_TOKEN_OP_MORE_EQUAL, QN_TOKEN_OP_DBL_MORE, QN_TOKEN_DEL_DBL_MORE_EQUAL,
    QN_TOKEN_OP_STAR, QN_TOKEN_DEL_STAR_EQUAL, QN_TOKEN_OP_DBL_STAR, QN_TOKEN_DEL_DBL_STAR_EQUAL,
    QN_TOKEN_OP_PLUS, QN_TOKEN_DEL_PLUS_EQUAL,
    QN_TOKEN_OP_MINUS, QN_TOKEN_DEL_MINUS_EQUAL, QN_TOKEN_DEL_MINUS_MORE,
    QN_TOKEN_OP_AMPERSAND, QN_TOKEN_DEL_AMPERSAND_EQUAL,
    QN_TOKEN_OP_PIPE, QN_TOKEN_DEL_PIPE_EQUAL,
    QN_TOKEN_OP_SLASH, QN_TOKEN_DEL_SLASH_EQUAL, QN_TOKEN_OP_DBL_SLASH, QN_TOKEN_DEL_DBL_SLASH_EQUAL,
    QN_TOKEN_OP_PERCENT, QN_TOKEN_DEL_PERCENT_EQUAL,
    QN_TOKEN_OP_CARET, QN_TOKEN_DEL_CARET_EQUAL,
    QN_TOKEN_OP_AT, QN_TOKEN_DEL_AT_EQUAL,
    QN_TOKEN_DEL_EQUAL, QN_TOKEN_OP_DBL_EQUAL,
};
static_assert(QN_ARRAY_SIZE(tok_enc_kind) == 44, "one kind per form of tok_enc");

bool is_end(const qn_lexer_t *lex) { return lex->chr0 == QN_LEXER_EOF; }
bool is_quote(unichar c) { return c == '\'' || c == '"'; }
bool is_nonascii_byte(unichar c) { return c >= 0x80 && c <= 0xff; }
bool is_head_of_identifier(unichar c) { return unichar_isalpha(c) || c == '_' || is_nonascii_byte(c); }
bool is_tail_of_identifier(unichar c) { return unichar_isident(c) || is_nonascii_byte(c); }
bool is_octal_digit(unichar c) { return c >= '0' && c <= '7'; }

// Consumes chr0 and pulls in the next character.
void next_char(qn_lexer_t *lex) {
    // Injected text has no place in the source: the position stays at the end of the f-string.
    if (lex->fstring_args_idx == 0) {
        if (lex->chr0 == '\n') {
            ++lex->line;
            lex->column = 1;
        } else if (lex->chr0 == '\t') {
            lex->column = ((lex->column + 7) & ~(size_t)7) + 1;
        } else {
            ++lex->column;
        }
    }

    lex->chr0 = lex->chr1;
    lex->chr1 = lex->chr2;

    if (lex->fstring_args_idx != 0) {
        if (lex->fstring_args_idx < lex->fstring_args.len) {
            lex->chr2 = (uint8_t)lex->fstring_args.buf[lex->fstring_args_idx++];
        } else {
            lex->chr2 = 0;
        }
        if (lex->chr0 == 0) {
            lex->chr0 = lex->chr0_saved;
            lex->chr1 = lex->chr1_saved;
            lex->chr2 = lex->chr2_saved;
            vstr_reset(&lex->fstring_args);
            lex->fstring_args_idx = 0;
        }
        return;
    }

    lex->chr2 = lex->reader.readbyte(lex->reader.data);

    // CR LF and a lone CR both become one LF.
    if (lex->chr1 == '\r') {
        lex->chr1 = '\n';
        if (lex->chr2 == '\n') {
            lex->chr2 = lex->reader.readbyte(lex->reader.data);
        }
    }

    // The text always ends with a newline.
    if (lex->chr2 == QN_LEXER_EOF && lex->chr1 != QN_LEXER_EOF && lex->chr1 != '\n') {
        lex->chr2 = '\n';
    }
}

void indent_push(qn_lexer_t *lex, size_t indent) {
    if (lex->num_indent_level >= lex->alloc_indent_level) {
        lex->indent_level = m_renew(uint16_t, lex->indent_level, lex->alloc_indent_level,
            lex->alloc_indent_level + QUILLON_ALLOC_LEXEL_INDENT_INC);
        lex->alloc_indent_level += QUILLON_ALLOC_LEXEL_INDENT_INC;
    }
    lex->indent_level[lex->num_indent_level++] = (uint16_t)indent;
}

size_t indent_top(const qn_lexer_t *lex) { return lex->indent_level[lex->num_indent_level - 1]; }

// Skips spaces, comments and line continuations. Returns true when it stopped at a newline that
// ends a logical line (only when stop_at_newline is set).
bool skip_whitespace(qn_lexer_t *lex, bool stop_at_newline) {
    while (!is_end(lex)) {
        unichar c = lex->chr0;
        if (c == '\n') {
            if (stop_at_newline && lex->nested_bracket_level == 0) {
                return true;
            }
            next_char(lex);
        } else if (c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r') {
            next_char(lex);
        } else if (c == '#') {
            while (!is_end(lex) && lex->chr0 != '\n') {
                next_char(lex);
            }
        } else if (c == '\\' && lex->chr1 == '\n') {
            next_char(lex);
            next_char(lex);
        } else {
            break;
        }
    }
    return false;
}

// True when a string or bytes literal (with an optional prefix) starts at chr0.
bool is_string_or_bytes(const qn_lexer_t *lex) {
    unichar c0 = lex->chr0, c1 = lex->chr1;
    if (is_quote(c0)) {
        return true;
    }
    if (is_quote(c1)) {
        return c0 == 'u' || c0 == 'b' || c0 == 'r' || (QUILLON_PY_FSTRINGS && c0 == 'f');
    }
    if (is_quote(lex->chr2)) {
        return (c0 == 'b' && c1 == 'r') || (c0 == 'r' && c1 == 'b') ||
            (QUILLON_PY_FSTRINGS && ((c0 == 'f' && c1 == 'r') || (c0 == 'r' && c1 == 'f')));
    }
    return false;
}

// Appends a byte of literal text. While str.format is to interpret the text (a literal run
// with f-strings), literal braces are doubled.
void add_text_byte(qn_lexer_t *lex, unichar c, bool formatted) {
    vstr_add_byte(&lex->vstr, (uint8_t)c);
    if (formatted && (c == '{' || c == '}')) {
        vstr_add_byte(&lex->vstr, (uint8_t)c);
    }
}

// Doubles the braces of the text collected so far: plain literals before the first f-string of
// a run.
void double_text_braces(qn_lexer_t *lex) {
    size_t n_braces = 0;
    for (size_t i = 0; i < lex->vstr.len; ++i) {
        n_braces += lex->vstr.buf[i] == '{' || lex->vstr.buf[i] == '}';
    }
    if (n_braces == 0) {
        return;
    }
    size_t src = lex->vstr.len;
    vstr_add_len(&lex->vstr, n_braces);
    char *buf = lex->vstr.buf;
    for (size_t dst = lex->vstr.len; src > 0;) {
        char c = buf[--src];
        buf[--dst] = c;
        if (c == '{' || c == '}') {
            buf[--dst] = c;
        }
    }
}

// Reads num_digits hex digits after chr0. False, with the first non-digit not consumed, when
// there are fewer.
bool get_hex(qn_lexer_t *lex, size_t num_digits, unichar *result) {
    unichar num = 0;
    for (; num_digits > 0; --num_digits) {
        if (!unichar_isxdigit(lex->chr1)) {
            return false;
        }
        next_char(lex);
        num = (num << 4) + (unichar)unichar_xdigit_value(lex->chr0);
    }
    *result = num;
    return true;
}

// Decodes the escape whose backslash is chr0, leaving chr0 at its last character. Returns false
// when the escape is invalid.
bool parse_escape(qn_lexer_t *lex, bool is_bytes, bool formatted) {
    next_char(lex);
    unichar c = lex->chr0;
    switch (c) {
        case '\n': // line continuation
            return true;
        case '\\':
        case '\'':
        case '"':
            break;
        case 'a': c = 0x07; break;
        case 'b': c = 0x08; break;
        case 't': c = 0x09; break;
        case 'n': c = 0x0a; break;
        case 'v': c = 0x0b; break;
        case 'f': c = 0x0c; break;
        case 'r': c = 0x0d; break;
        case 'x':
            if (!get_hex(lex, 2, &c)) {
                return false;
            }
            break;
        case 'u':
        case 'U':
            if (is_bytes) {
                vstr_add_byte(&lex->vstr, '\\');
                vstr_add_byte(&lex->vstr, (uint8_t)c);
                return true;
            }
            if (!get_hex(lex, c == 'u' ? 4 : 8, &c)) {
                return false;
            }
            break;
        case 'N':
            qn_raise_NotImplementedError(QN_ERROR_TEXT("unicode name escapes"));
        default:
            if (!is_octal_digit(c)) {
                // Not an escape: the backslash and the (source) byte stay as they are.
                vstr_add_byte(&lex->vstr, '\\');
                add_text_byte(lex, c, formatted);
                return true;
            }
            c -= '0';
            for (int i = 0; i < 2 && is_octal_digit(lex->chr1); ++i) {
                next_char(lex);
                c = c * 8 + (lex->chr0 - '0');
            }
            break;
    }
    if (c < 0x80) {
        add_text_byte(lex, c, formatted);
    } else if (is_bytes ? c < 0x100 : c < 0x110000) {
        if (is_bytes) {
            vstr_add_byte(&lex->vstr, (uint8_t)c);
        } else {
            vstr_add_char(&lex->vstr, c);
        }
    } else {
        return false;
    }
    return true;
}

// Copies the expression of a replacement field (chr0 at its '{') into the format arguments as
// "(expr)," and appends "{" to the text; chr0 is left at the ':', '}' or '!' ending the field,
// which stay for str.format. False for a malformed field: the input ends inside it, or its
// expression is empty.
bool parse_fstring_field(qn_lexer_t *lex) {
    vstr_t *args = &lex->fstring_args;
    next_char(lex);
    vstr_add_byte(args, '(');
    size_t expr_start = args->len;
    int depth = 0;
    for (;;) {
        unichar c = lex->chr0;
        if (c == QN_LEXER_EOF || c == 0) {
            return false;
        }
        if (depth == 0 && (c == ':' || c == '}' ||
                (c == '!' && (lex->chr1 == 'r' || lex->chr1 == 's') && (lex->chr2 == ':' || lex->chr2 == '}')))) {
            break;
        }
        if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            --depth;
        }
        vstr_add_byte(args, (uint8_t)c);
        next_char(lex);
    }
    // "expr=" shows its own text before the value.
    if (args->len > expr_start && args->buf[args->len - 1] == '=') {
        for (size_t i = expr_start; i < args->len; ++i) {
            add_text_byte(lex, (uint8_t)args->buf[i], true);
        }
        vstr_cut_tail_bytes(args, 1);
    }
    bool empty = true;
    for (size_t i = expr_start; i < args->len && empty; ++i) {
        empty = unichar_isspace((uint8_t)args->buf[i]);
    }
    if (empty) {
        return false;
    }
    vstr_add_byte(args, ')');
    vstr_add_byte(args, ',');
    vstr_add_byte(&lex->vstr, '{');
    return true;
}

// A run of adjacent string or bytes literals, starting at chr0, becomes one token.
void parse_string_literals(qn_lexer_t *lex) {
    uint8_t run_kind = QN_TOKEN_END;
    uint8_t error = QN_TOKEN_END;
    do {
        uint8_t kind = QN_TOKEN_STRING;
        bool is_raw = false;
        bool is_fstring = false;
        size_t n_prefix = is_quote(lex->chr0) ? 0 : is_quote(lex->chr1) ? 1 : 2;
        for (size_t i = 0; i < n_prefix; ++i) {
            unichar c = i == 0 ? lex->chr0 : lex->chr1;
            if (c == 'b') {
                kind = QN_TOKEN_BYTES;
            } else if (c == 'r') {
                is_raw = true;
            } else if (c == 'f') {
                is_fstring = true;
            }
        }
        if (run_kind == QN_TOKEN_END) {
            run_kind = kind;
        } else if (run_kind != kind) {
            break; // str next to bytes: the literal starts the next token
        }
        while (n_prefix-- > 0) {
            next_char(lex);
        }

        unichar quote_char = lex->chr0;
        next_char(lex);
        size_t num_quotes = 1;
        if (lex->chr0 == quote_char && lex->chr1 == quote_char) {
            next_char(lex);
            next_char(lex);
            num_quotes = 3;
        }

        if (is_fstring) {
            if (lex->fstring_args_idx != 0) {
                // An f-string inside injected arguments has nowhere to put its own.
                error = QN_TOKEN_MALFORMED_FSTRING;
                is_fstring = false;
            } else if (lex->fstring_args.len == 0) {
                vstr_add_str(&lex->fstring_args, ".format(");
                double_text_braces(lex);
            }
        }
        bool formatted = lex->fstring_args_idx == 0 && lex->fstring_args.len != 0;

        size_t n_closing = 0;
        while (!is_end(lex) && (num_quotes > 1 || lex->chr0 != '\n') && n_closing < num_quotes) {
            unichar c = lex->chr0;
            if (c == quote_char) {
                ++n_closing;
                vstr_add_byte(&lex->vstr, (uint8_t)c);
            } else {
                n_closing = 0;
                if (is_fstring && c == '{' && lex->chr1 != '{') {
                    if (!parse_fstring_field(lex)) {
                        error = QN_TOKEN_MALFORMED_FSTRING;
                        is_fstring = false;
                    }
                    continue; // chr0 is at the end of the field
                }
                if (is_fstring && c == '{') {
                    vstr_add_str(&lex->vstr, "{{");
                    next_char(lex);
                } else if (c == '\\') {
                    if (is_raw) {
                        vstr_add_byte(&lex->vstr, '\\');
                        next_char(lex);
                        add_text_byte(lex, lex->chr0, formatted);
                    } else if (!parse_escape(lex, run_kind == QN_TOKEN_BYTES, formatted) && error == QN_TOKEN_END) {
                        error = QN_TOKEN_INVALID;
                    }
                } else {
                    add_text_byte(lex, c, formatted && !is_fstring);
                }
            }
            next_char(lex);
        }
        vstr_cut_tail_bytes(&lex->vstr, n_closing);
        if (n_closing < num_quotes && error == QN_TOKEN_END) {
            error = QN_TOKEN_LONELY_STRING_OPEN;
        }
        if (error != QN_TOKEN_END) {
            if (lex->fstring_args_idx == 0) {
                vstr_reset(&lex->fstring_args);
            }
            lex->tok_kind = error;
            return;
        }

        skip_whitespace(lex, true);
    } while (is_string_or_bytes(lex));
    lex->tok_kind = run_kind;
}

void parse_name(qn_lexer_t *lex) {
    lex->tok_kind = QN_TOKEN_NAME;
    do {
        vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
        next_char(lex);
    } while (is_tail_of_identifier(lex->chr0));

    const char *name = vstr_null_terminated_str(&lex->vstr);
    for (size_t i = 0; i < QN_ARRAY_SIZE(tok_kw); ++i) {
        int cmp = strcmp(name, tok_kw[i]);
        if (cmp < 0) {
            break;
        }
        if (cmp == 0) {
            lex->tok_kind = (uint8_t)(QN_TOKEN_KW_FALSE + i);
            if (lex->tok_kind == QN_TOKEN_KW___DEBUG__) {
                lex->tok_kind = QN_STATE_VM(qn_optimise_value) == 0 ? QN_TOKEN_KW_TRUE : QN_TOKEN_KW_FALSE;
            }
            break;
        }
    }
}

// The text of a number literal, without underscores; it is checked when it is converted.
void parse_number(qn_lexer_t *lex) {
    bool forced_integer = false;
    if (lex->chr0 == '.') {
        lex->tok_kind = QN_TOKEN_FLOAT_OR_IMAG;
    } else {
        lex->tok_kind = QN_TOKEN_INTEGER;
        unichar base_char = lex->chr1 | 0x20;
        forced_integer = lex->chr0 == '0' && (base_char == 'b' || base_char == 'o' || base_char == 'x');
    }
    vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
    next_char(lex);
    for (;;) {
        unichar c = lex->chr0;
        if (!forced_integer && (c == 'e' || c == 'E')) {
            lex->tok_kind = QN_TOKEN_FLOAT_OR_IMAG;
            vstr_add_byte(&lex->vstr, 'e');
            next_char(lex);
            if (lex->chr0 == '+' || lex->chr0 == '-') {
                vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
                next_char(lex);
            }
        } else if (unichar_isalnum(c) || c == '.') {
            if (c == '.' || c == 'j' || c == 'J') {
                lex->tok_kind = QN_TOKEN_FLOAT_OR_IMAG;
            }
            vstr_add_byte(&lex->vstr, (uint8_t)c);
            next_char(lex);
        } else if (c == '_') {
            next_char(lex);
        } else {
            break;
        }
    }
}

void parse_operator(qn_lexer_t *lex) {
    const char *t = tok_enc;
    size_t form = 0;
    while (*t != 0 && (unichar)(uint8_t)*t != lex->chr0) {
        t += *t == 'e' || *t == 'c' ? 2 : 1;
        ++form;
    }
    next_char(lex);

    if (*t == 0) {
        lex->tok_kind = QN_TOKEN_INVALID;
    } else if (*t == '!') {
        if (lex->chr0 == '=') {
            next_char(lex);
            lex->tok_kind = QN_TOKEN_OP_NOT_EQUAL;
        } else {
            lex->tok_kind = QN_TOKEN_INVALID;
        }
    } else if (*t == '.') {
        if (lex->chr0 == '.' && lex->chr1 == '.') {
            next_char(lex);
            next_char(lex);
            lex->tok_kind = QN_TOKEN_ELLIPSIS;
        } else {
            lex->tok_kind = QN_TOKEN_DEL_PERIOD;
        }
    } else {
        size_t result = form;
        for (++t; *t == 'e' || *t == 'c'; t += 2) {
            ++form;
            if (lex->chr0 == (unichar)(uint8_t)t[1]) {
                next_char(lex);
                result = form;
                if (*t == 'e') {
                    break;
                }
            } else if (*t == 'c') {
                break;
            }
        }
        lex->tok_kind = tok_enc_kind[result];
        if (lex->tok_kind == QN_TOKEN_DEL_PAREN_OPEN || lex->tok_kind == QN_TOKEN_DEL_BRACKET_OPEN ||
            lex->tok_kind == QN_TOKEN_DEL_BRACE_OPEN) {
            ++lex->nested_bracket_level;
        } else if (lex->tok_kind == QN_TOKEN_DEL_PAREN_CLOSE || lex->tok_kind == QN_TOKEN_DEL_BRACKET_CLOSE ||
                   lex->tok_kind == QN_TOKEN_DEL_BRACE_CLOSE) {
            --lex->nested_bracket_level;
        }
    }
}

// The NEWLINE token ending a logical line, with the indentation change of the next line.
void parse_newline(qn_lexer_t *lex) {
    skip_whitespace(lex, false);
    lex->tok_kind = QN_TOKEN_NEWLINE;
    size_t indent = lex->column - 1;
    if (indent > MAX_INDENT) {
        lex->tok_kind = QN_TOKEN_INVALID;
    } else if (indent > indent_top(lex)) {
        indent_push(lex, indent);
        lex->emit_dent = 1;
    } else if (indent < indent_top(lex)) {
        while (indent < indent_top(lex)) {
            --lex->num_indent_level;
            --lex->emit_dent;
        }
        if (indent != indent_top(lex)) {
            lex->tok_kind = QN_TOKEN_DEDENT_MISMATCH;
        }
    }
}

} // namespace

void qn_lexer_to_next(qn_lexer_t *lex) {
    if (lex->fstring_args.len != 0 && lex->fstring_args_idx == 0) {
        // The previous token finished an f-string run: lex its format call next.
        vstr_add_byte(&lex->fstring_args, ')');
        lex->chr0_saved = lex->chr0;
        lex->chr1_saved = lex->chr1;
        lex->chr2_saved = lex->chr2;
        lex->chr0 = (uint8_t)lex->fstring_args.buf[0];
        lex->chr1 = (uint8_t)lex->fstring_args.buf[1];
        lex->chr2 = (uint8_t)lex->fstring_args.buf[2];
        lex->fstring_args_idx = 3;
    }

    vstr_reset(&lex->vstr);
    bool at_newline = skip_whitespace(lex, true);
    lex->tok_line = lex->line;
    lex->tok_column = lex->column;

    if (lex->emit_dent < 0) {
        lex->tok_kind = QN_TOKEN_DEDENT;
        ++lex->emit_dent;
    } else if (lex->emit_dent > 0) {
        lex->tok_kind = QN_TOKEN_INDENT;
        --lex->emit_dent;
    } else if (at_newline) {
        parse_newline(lex);
    } else if (is_end(lex)) {
        lex->tok_kind = QN_TOKEN_END;
    } else if (is_string_or_bytes(lex)) {
        parse_string_literals(lex);
    } else if (is_head_of_identifier(lex->chr0)) {
        parse_name(lex);
    } else if (unichar_isdigit(lex->chr0) || (lex->chr0 == '.' && unichar_isdigit(lex->chr1))) {
        parse_number(lex);
    } else {
        parse_operator(lex);
    }
}

qn_lexer_t *qn_lexer_new(qstr src_name, qn_reader_t reader) {
    qn_lexer_t *lex = m_new_obj(qn_lexer_t);
    lex->source_name = src_name;
    lex->reader = reader;
    lex->line = 1;
    lex->column = (size_t)-2; // the three reads below bring the first character to column 1
    lex->emit_dent = 0;
    lex->nested_bracket_level = 0;
    lex->alloc_indent_level = QUILLON_ALLOC_LEXER_INDENT_INIT;
    lex->num_indent_level = 1;
    lex->indent_level = m_new(uint16_t, lex->alloc_indent_level);
    lex->indent_level[0] = 0;
    vstr_init(&lex->vstr, TOKEN_TEXT_ALLOC);
    vstr_init(&lex->fstring_args, 0);
    lex->fstring_args_idx = 0;
    lex->chr0 = lex->chr1 = lex->chr2 = QN_LEXER_EOF;
    lex->chr0_saved = lex->chr1_saved = lex->chr2_saved = QN_LEXER_EOF;

    next_char(lex);
    next_char(lex);
    next_char(lex);

    qn_lexer_to_next(lex);
    if (lex->tok_column != 1 && lex->tok_kind != QN_TOKEN_NEWLINE) {
        lex->tok_kind = QN_TOKEN_INDENT; // "unexpected indent"
    }
    return lex;
}

qn_lexer_t *qn_lexer_new_from_str_len(qstr src_name, const char *str, size_t len, size_t free_len) {
    qn_reader_t reader;
    qn_reader_new_mem(&reader, (const uint8_t *)str, len, free_len);
    return qn_lexer_new(src_name, reader);
}

void qn_lexer_free(qn_lexer_t *lex) {
    if (lex == nullptr) {
        return;
    }
    lex->reader.close(lex->reader.data);
    vstr_clear(&lex->vstr);
    vstr_clear(&lex->fstring_args);
    m_del(uint16_t, lex->indent_level, lex->alloc_indent_level);
    m_del_obj(qn_lexer_t, lex);
}

void qn_lexer_raise_exc_at_token(qn_lexer_t *lex, qn_obj_t exc) {
    qn_obj_exception_add_traceback(exc, lex->source_name, lex->tok_line, QN_QSTRnull);
    qn_raise_obj(exc);
}

void qn_lexer_raise_syntax_error(qn_lexer_t *lex) {
    qn_obj_t exc;
    switch (lex->tok_kind) {
        case QN_TOKEN_INDENT:
            exc = qn_obj_new_exception_msg(&qn_type_IndentationError, QN_ERROR_TEXT("unexpected indent"));
            break;
        case QN_TOKEN_DEDENT_MISMATCH:
            exc = qn_obj_new_exception_msg(&qn_type_IndentationError,
                QN_ERROR_TEXT("unindent doesn't match any outer indent level"));
            break;
        case QN_TOKEN_MALFORMED_FSTRING:
            exc = qn_obj_new_exception_msg(&qn_type_SyntaxError, QN_ERROR_TEXT("malformed f-string"));
            break;
        default:
            exc = qn_obj_new_exception_msg(&qn_type_SyntaxError, QN_ERROR_TEXT("invalid syntax"));
            break;
    }
    qn_lexer_raise_exc_at_token(lex, exc);
}
