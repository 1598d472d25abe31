// The lexer: token streams, indentation, line ends, string literals, f-strings and error tokens.
#include <random>
#include <string>
#include <vector>

#include "py/lexer.h"
#include "py/objexcept.h"
#include "tests/unit/qn_test.h"

namespace {

// Turns source text into a line of token names and compares it with the expected line. lex_all
// creates a lexer, whose first token is ready at once, then steps to END and prints the tokens
// through token_text, which adds the text for kinds that carry one. Table tests pass such pairs to
// expect_streams; the others hold a lexer themselves to read positions, decoded text, raised
// errors or heap use. A lexer made here has to be released with qn_lexer_free, and its source must
// stay alive until then.
#define TOKEN_NAME(kind) {QN_TOKEN_##kind, #kind}
// A kind missing from this table still prints, as KIND_ and its number, so a kind named in an
// expected stream needs an entry.
const struct {
    int kind;
    const char *name;
} token_names[] = {
    TOKEN_NAME(END), TOKEN_NAME(INVALID), TOKEN_NAME(DEDENT_MISMATCH), TOKEN_NAME(LONELY_STRING_OPEN),
    TOKEN_NAME(MALFORMED_FSTRING), TOKEN_NAME(NEWLINE), TOKEN_NAME(INDENT), TOKEN_NAME(DEDENT),
    TOKEN_NAME(NAME), TOKEN_NAME(INTEGER), TOKEN_NAME(FLOAT_OR_IMAG), TOKEN_NAME(STRING), TOKEN_NAME(BYTES),
    TOKEN_NAME(ELLIPSIS), TOKEN_NAME(KW_FALSE), TOKEN_NAME(KW_TRUE), TOKEN_NAME(KW_IF), TOKEN_NAME(KW_ELSE),
    TOKEN_NAME(OP_ASSIGN), TOKEN_NAME(OP_TILDE), TOKEN_NAME(OP_LESS), TOKEN_NAME(OP_MORE),
    TOKEN_NAME(OP_DBL_EQUAL), TOKEN_NAME(OP_LESS_EQUAL), TOKEN_NAME(OP_MORE_EQUAL), TOKEN_NAME(OP_NOT_EQUAL),
    TOKEN_NAME(OP_PIPE), TOKEN_NAME(OP_CARET), TOKEN_NAME(OP_AMPERSAND), TOKEN_NAME(OP_DBL_LESS),
    TOKEN_NAME(OP_DBL_MORE), TOKEN_NAME(OP_PLUS), TOKEN_NAME(OP_MINUS), TOKEN_NAME(OP_STAR), TOKEN_NAME(OP_AT),
    TOKEN_NAME(OP_DBL_SLASH), TOKEN_NAME(OP_SLASH), TOKEN_NAME(OP_PERCENT), TOKEN_NAME(OP_DBL_STAR),
    TOKEN_NAME(DEL_PIPE_EQUAL), TOKEN_NAME(DEL_CARET_EQUAL), TOKEN_NAME(DEL_AMPERSAND_EQUAL),
    TOKEN_NAME(DEL_DBL_LESS_EQUAL), TOKEN_NAME(DEL_DBL_MORE_EQUAL), TOKEN_NAME(DEL_PLUS_EQUAL),
    TOKEN_NAME(DEL_MINUS_EQUAL), TOKEN_NAME(DEL_STAR_EQUAL), TOKEN_NAME(DEL_AT_EQUAL),
    TOKEN_NAME(DEL_DBL_SLASH_EQUAL), TOKEN_NAME(DEL_SLASH_EQUAL), TOKEN_NAME(DEL_PERCENT_EQUAL),
    TOKEN_NAME(DEL_DBL_STAR_EQUAL), TOKEN_NAME(DEL_PAREN_OPEN), TOKEN_NAME(DEL_PAREN_CLOSE),
    TOKEN_NAME(DEL_BRACKET_OPEN), TOKEN_NAME(DEL_BRACKET_CLOSE), TOKEN_NAME(DEL_BRACE_OPEN),
    TOKEN_NAME(DEL_BRACE_CLOSE), TOKEN_NAME(DEL_COMMA), TOKEN_NAME(DEL_COLON), TOKEN_NAME(DEL_PERIOD),
    TOKEN_NAME(DEL_SEMICOLON), TOKEN_NAME(DEL_EQUAL), TOKEN_NAME(DEL_MINUS_MORE),
};
#undef TOKEN_NAME

std::string kind_name(int kind) {
    for (const auto &t : token_names) {
        if (t.kind == kind) {
            return t.name;
        }
    }
    return "KIND_" + std::to_string(kind);
}

// Kinds whose vstr is part of the printed token. Other kinds print their name alone, so the
// streams say nothing about the text buffer for them.
bool kind_has_text(int kind) {
    return kind == QN_TOKEN_NAME || kind == QN_TOKEN_INTEGER || kind == QN_TOKEN_FLOAT_OR_IMAG ||
        kind == QN_TOKEN_STRING || kind == QN_TOKEN_BYTES;
}

// Printable form of token text: bytes outside printable ASCII as \xNN.
std::string escaped(const char *data, size_t len) {
    std::string out;
    for (size_t i = 0; i < len; ++i) {
        // Plain char may be signed; without the cast the byte 0xc3 would be negative and be
        // widened to ffffffc3 when printed.
        unsigned char c = (unsigned char)data[i];
        // The backslash is escaped too, so \x5cn in an expected text is a backslash and an n, and
        // cannot be mistaken for a newline, which prints as \x0a.
        if (c < 0x20 || c >= 0x7f || c == '\\') {
            char buf[8];
            snprintf(buf, sizeof(buf), "\\x%02x", c);
            out += buf;
        } else {
            out += (char)c;
        }
    }
    return out;
}

// The lexer reads src in place: it must outlive the lexer.
qn_lexer_t *new_lexer(const char *src, size_t len) {
    // The last argument is the size of a buffer that the lexer has to free. 0 leaves src with the
    // caller, which string literals and std::string data need.
    return qn_lexer_new_from_str_len(qstr_from_str("test.py"), src, len, 0);
}

// strlen stops at the first zero byte, so a source that contains one has to go through the
// overload with a length.
qn_lexer_t *new_lexer(const char *src) { return new_lexer(src, strlen(src)); }

std::string token_text(qn_lexer_t *lex) {
    std::string s = kind_name(lex->tok_kind);
    if (kind_has_text(lex->tok_kind)) {
        s += "(" + escaped(lex->vstr.buf, lex->vstr.len) + ")";
    }
    return s;
}

// The whole token stream of src, space separated, up to and including END.
std::string lex_all(const std::string &src) {
    qn_lexer_t *lex = new_lexer(src.data(), src.size());
    std::string out = token_text(lex);
    // The step limit turns a lexer that does not reach END into a failed comparison rather than a
    // hang. It leaves room for tokens that outnumber the source bytes: f'{x}' has 6 bytes and
    // gives 11 tokens, and the limit there is 160 steps.
    for (size_t n = 0; lex->tok_kind != QN_TOKEN_END && n < 10 * src.size() + 100; ++n) {
        qn_lexer_to_next(lex);
        out += " " + token_text(lex);
    }
    qn_lexer_free(lex);
    return out;
}

class LexerTest : public QnTest {};

struct StreamCase {
    const char *src;
    const char *tokens;
};

void expect_streams(const StreamCase *cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(lex_all(cases[i].src), cases[i].tokens) << "source: " << escaped(cases[i].src, strlen(cases[i].src));
    }
}

TEST_F(LexerTest, LinesIndentationAndContinuations) {
    // Indentation follows a stack of columns. In the nested case d returns from column 5 to column
    // 1, past two levels, and so needs two DEDENT tokens. In the last case c at column 3 lies
    // between columns 1 and 5: the level of b is closed but no level matches, so DEDENT_MISMATCH
    // stands where NEWLINE would be.
    const StreamCase cases[] = {
        {"x = 1", "NAME(x) DEL_EQUAL INTEGER(1) NEWLINE END"},
        {"x = 1\n", "NAME(x) DEL_EQUAL INTEGER(1) NEWLINE END"},
        {"", "END"},
        {"\n\n# only a comment", "NEWLINE END"},
        {"if a:\n  if b:\n    c\nd\n",
            "KW_IF NAME(a) DEL_COLON NEWLINE INDENT KW_IF NAME(b) DEL_COLON NEWLINE INDENT NAME(c) NEWLINE "
            "DEDENT DEDENT NAME(d) NEWLINE END"},
        // Blank and comment lines carry no indentation; dedents are supplied at the end.
        {"if a:\n\n      # deep comment\n  b\n   \n  c",
            "KW_IF NAME(a) DEL_COLON NEWLINE INDENT NAME(b) NEWLINE NAME(c) NEWLINE DEDENT END"},
        // A tab at column 1 indents to column 9, like eight spaces.
        {"if a:\n\tb\n        c\n", "KW_IF NAME(a) DEL_COLON NEWLINE INDENT NAME(b) NEWLINE NAME(c) NEWLINE DEDENT END"},
        {"if a:\n  \tb\n        c\n", "KW_IF NAME(a) DEL_COLON NEWLINE INDENT NAME(b) NEWLINE NAME(c) NEWLINE DEDENT END"},
        // Backslash continuations and brackets join physical lines.
        {"x = 1 + \\\n      2\n", "NAME(x) DEL_EQUAL INTEGER(1) OP_PLUS INTEGER(2) NEWLINE END"},
        {"f(1,\n      2)\ny", "NAME(f) DEL_PAREN_OPEN INTEGER(1) DEL_COMMA INTEGER(2) DEL_PAREN_CLOSE NEWLINE NAME(y) "
                            "NEWLINE END"},
        {"[\n{\n}\n]", "DEL_BRACKET_OPEN DEL_BRACE_OPEN DEL_BRACE_CLOSE DEL_BRACKET_CLOSE NEWLINE END"},
        {"a # c \\\nb", "NAME(a) NEWLINE NAME(b) NEWLINE END"},
        // The first token must start in column 1.
        {" x", "INDENT NEWLINE END"},
        {"  # comment\nx", "NEWLINE NAME(x) NEWLINE END"},
        {"\n\n  x", "NEWLINE INDENT NAME(x) NEWLINE DEDENT END"},
        {"if a:\n    b\n  c\n",
            "KW_IF NAME(a) DEL_COLON NEWLINE INDENT NAME(b) DEDENT_MISMATCH DEDENT NAME(c) NEWLINE END"},
    };
    expect_streams(cases, QN_ARRAY_SIZE(cases));
}

TEST_F(LexerTest, LineEndingsAreEquivalent) {
    const std::string lf = "if a:\n    b = (1,\n  2)\n\n    c\n";
    std::string crlf, cr;
    // The text has a line break inside brackets and a blank line, so each spelling is tried where
    // a break counts, where it is ignored and where two follow each other.
    for (char c : lf) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        cr += c == '\n' ? '\r' : c;
    }
    std::string expected = lex_all(lf);
    // The stream is also spelled out, as the three variants could agree on the same wrong result.
    EXPECT_EQ(expected,
        "KW_IF NAME(a) DEL_COLON NEWLINE INDENT NAME(b) DEL_EQUAL DEL_PAREN_OPEN INTEGER(1) DEL_COMMA INTEGER(2) "
        "DEL_PAREN_CLOSE NEWLINE NAME(c) NEWLINE DEDENT END");
    EXPECT_EQ(lex_all(crlf), expected);
    EXPECT_EQ(lex_all(cr), expected);
    // Inside a string both \r\n and a lone \r become a single \n in the token text.
    EXPECT_EQ(lex_all("a = '''x\r\ny\rz'''\r\n"), "NAME(a) DEL_EQUAL STRING(x\\x0ay\\x0az) NEWLINE END");
}

TEST_F(LexerTest, TokenPositions) {
    qn_lexer_t *lex = new_lexer("ab = 1\n\tcd\n");
    struct {
        int kind;
        size_t line, column;
    } expected[] = {
        {QN_TOKEN_NAME, 1, 1}, {QN_TOKEN_DEL_EQUAL, 1, 4}, {QN_TOKEN_INTEGER, 1, 6},
        {QN_TOKEN_NEWLINE, 1, 7}, // the end of its line
        {QN_TOKEN_INDENT, 2, 9}, {QN_TOKEN_NAME, 2, 9}, {QN_TOKEN_NEWLINE, 2, 11}, {QN_TOKEN_DEDENT, 3, 1},
        {QN_TOKEN_END, 3, 1},
    };
    for (const auto &e : expected) {
        EXPECT_EQ(lex->tok_kind, e.kind) << kind_name(e.kind);
        EXPECT_EQ(lex->tok_line, e.line) << kind_name(e.kind);
        EXPECT_EQ(lex->tok_column, e.column) << kind_name(e.kind);
        // The last round also steps on from END, so the lexer has to accept a step at the end of
        // input.
        qn_lexer_to_next(lex);
    }
    qn_lexer_free(lex);
}

TEST_F(LexerTest, DeepIndentationGrowsTheStack) {
    const int depth = 30;
    std::string src;
    // Line i is indented by i spaces, so each line after the first opens one more level, and b
    // opens the thirtieth. The end of input then has to close all 30.
    for (int i = 0; i < depth; ++i) {
        src += std::string(i, ' ') + "if a:\n";
    }
    src += std::string(depth, ' ') + "b\n";
    std::string expected;
    for (int i = 0; i < depth; ++i) {
        expected += i == 0 ? "" : "INDENT ";
        expected += "KW_IF NAME(a) DEL_COLON NEWLINE ";
    }
    expected += "INDENT NAME(b) NEWLINE";
    for (int i = 0; i < depth; ++i) {
        expected += " DEDENT";
    }
    EXPECT_EQ(lex_all(src), expected + " END");

    // Columns beyond the 16-bit stack entries are refused rather than truncated.
    EXPECT_EQ(lex_all("if a:\n" + std::string(0x10000 + 4, ' ') + "b\n    c\n"),
        "KW_IF NAME(a) DEL_COLON INVALID NAME(b) NEWLINE INDENT NAME(c) NEWLINE DEDENT END");
}

TEST_F(LexerTest, EveryOperatorAndDelimiter) {
    // The longest operator that fits wins: === splits into == and =, and three periods make
    // ELLIPSIS while two stay two periods. An exclamation mark is accepted only as part of !=, and
    // a backslash joins lines only when the line break follows it directly.
    const StreamCase cases[] = {
        {"( ) [ ] { } , ; ~ : :=",
            "DEL_PAREN_OPEN DEL_PAREN_CLOSE DEL_BRACKET_OPEN DEL_BRACKET_CLOSE DEL_BRACE_OPEN DEL_BRACE_CLOSE "
            "DEL_COMMA DEL_SEMICOLON OP_TILDE DEL_COLON OP_ASSIGN NEWLINE END"},
        {"< <= << <<= > >= >> >>=",
            "OP_LESS OP_LESS_EQUAL OP_DBL_LESS DEL_DBL_LESS_EQUAL OP_MORE OP_MORE_EQUAL OP_DBL_MORE "
            "DEL_DBL_MORE_EQUAL NEWLINE END"},
        {"* *= ** **= + += - -= ->",
            "OP_STAR DEL_STAR_EQUAL OP_DBL_STAR DEL_DBL_STAR_EQUAL OP_PLUS DEL_PLUS_EQUAL OP_MINUS DEL_MINUS_EQUAL "
            "DEL_MINUS_MORE NEWLINE END"},
        {"& &= | |= / /= // //= % %= ^ ^= @ @= = == != . ...",
            "OP_AMPERSAND DEL_AMPERSAND_EQUAL OP_PIPE DEL_PIPE_EQUAL OP_SLASH DEL_SLASH_EQUAL OP_DBL_SLASH "
            "DEL_DBL_SLASH_EQUAL OP_PERCENT DEL_PERCENT_EQUAL OP_CARET DEL_CARET_EQUAL OP_AT DEL_AT_EQUAL DEL_EQUAL "
            "OP_DBL_EQUAL OP_NOT_EQUAL DEL_PERIOD ELLIPSIS NEWLINE END"},
        // Longest match without spaces.
        {"a<<=b**-c", "NAME(a) DEL_DBL_LESS_EQUAL NAME(b) OP_DBL_STAR OP_MINUS NAME(c) NEWLINE END"},
        {"a//=b->c===d", "NAME(a) DEL_DBL_SLASH_EQUAL NAME(b) DEL_MINUS_MORE NAME(c) OP_DBL_EQUAL DEL_EQUAL NAME(d) "
                         "NEWLINE END"},
        {"a...b", "NAME(a) ELLIPSIS NAME(b) NEWLINE END"},
        {"a..b", "NAME(a) DEL_PERIOD DEL_PERIOD NAME(b) NEWLINE END"},
        {"a!=b", "NAME(a) OP_NOT_EQUAL NAME(b) NEWLINE END"},
        // Characters that start no token.
        {"!a", "INVALID NAME(a) NEWLINE END"},
        {"a $ ? `", "NAME(a) INVALID INVALID INVALID NEWLINE END"},
        {"a \\ b", "NAME(a) INVALID NAME(b) NEWLINE END"},
    };
    expect_streams(cases, QN_ARRAY_SIZE(cases));
    // The explicit length keeps the zero byte in the string. It counts as an invalid character in
    // the middle of the source, not as the end of it.
    EXPECT_EQ(lex_all(std::string("a\0b", 3)), "NAME(a) INVALID NAME(b) NEWLINE END");
}

TEST_F(LexerTest, NamesAndKeywords) {
    // The order is that of the token kinds from QN_TOKEN_KW_FALSE on, as the loop adds the index
    // to that value. A word out of place would shift the expected kinds of the words after it.
    static const char *const keywords[] = {"False", "None", "True", "__debug__", "and", "as", "assert", "async",
        "await", "break", "class", "continue", "def", "del", "elif", "else", "except", "finally", "for", "from",
        "global", "if", "import", "in", "is", "lambda", "nonlocal", "not", "or", "pass", "raise", "return", "try",
        "while", "with", "yield"};
    static_assert(QN_ARRAY_SIZE(keywords) == 36, "36 keywords");
    for (int optimise = 0; optimise < 2; ++optimise) {
        // Has to be set before the lexer is created, because the first token is read during
        // creation. __debug__ does not show up as its own kind: it becomes True at level 0 and
        // False at level 1.
        QN_STATE_VM(qn_optimise_value) = (uint8_t)optimise;
        for (size_t i = 0; i < QN_ARRAY_SIZE(keywords); ++i) {
            qn_lexer_t *lex = new_lexer(keywords[i]);
            int expected = QN_TOKEN_KW_FALSE + (int)i;
            if (expected == QN_TOKEN_KW___DEBUG__) {
                expected = optimise == 0 ? QN_TOKEN_KW_TRUE : QN_TOKEN_KW_FALSE;
            }
            EXPECT_EQ(lex->tok_kind, expected) << keywords[i];
            qn_lexer_free(lex);
        }
    }
    // Puts level 0 back, so the streams below are not read at level 1.
    QN_STATE_VM(qn_optimise_value) = 0;

    // A keyword must match the whole name, so Falsey and a__debug__ are plain names. The bytes of
    // a non-ASCII letter go into the name unchanged.
    const StreamCase cases[] = {
        {"Falsey iff _ _x9 a__debug__ Yield", "NAME(Falsey) NAME(iff) NAME(_) NAME(_x9) NAME(a__debug__) NAME(Yield) "
                                               "NEWLINE END"},
        {"\xc3\xa9t\xc3\xa9 = 1", "NAME(\\xc3\\xa9t\\xc3\\xa9) DEL_EQUAL INTEGER(1) NEWLINE END"},
        // Upper-case and unknown prefixes are names.
        {"R'x' B'y' U'z' F'w' ur'v'", "NAME(R) STRING(x) NAME(B) STRING(y) NAME(U) STRING(z) NAME(F) STRING(w) "
                                      "NAME(ur) STRING(v) NEWLINE END"},
    };
    expect_streams(cases, QN_ARRAY_SIZE(cases));
}

TEST_F(LexerTest, NumberTexts) {
    // Underscores are dropped and an exponent E is written as e, while other letters keep their
    // case, as in 0XfF and 3J. In 0x1e5 the e is a digit, so the token is an integer, and a sign
    // joins a number only after an exponent. Malformed numbers are not refused at this stage:
    // 1.5.3 and 0b102 are single tokens.
    const StreamCase cases[] = {
        {"0x1e5 0XfF 0b1_0 0o17", "INTEGER(0x1e5) INTEGER(0XfF) INTEGER(0b10) INTEGER(0o17) NEWLINE END"},
        {"1e-5 1E+5 1_000.5j .5 5. 1__2", "FLOAT_OR_IMAG(1e-5) FLOAT_OR_IMAG(1e+5) FLOAT_OR_IMAG(1000.5j) "
                                          "FLOAT_OR_IMAG(.5) FLOAT_OR_IMAG(5.) INTEGER(12) NEWLINE END"},
        {"3J 1.5.3 0b102", "FLOAT_OR_IMAG(3J) FLOAT_OR_IMAG(1.5.3) INTEGER(0b102) NEWLINE END"},
        {"x.y 1+2", "NAME(x) DEL_PERIOD NAME(y) INTEGER(1) OP_PLUS INTEGER(2) NEWLINE END"},
    };
    expect_streams(cases, QN_ARRAY_SIZE(cases));
}

TEST_F(LexerTest, StringLiteralsAndPrefixes) {
    // Neighbouring literals of the same type merge into one token, also across lines joined by
    // brackets or a backslash; a change between text and bytes starts a new one. In a raw literal
    // a backslash stays in the text but still keeps the next quote from closing it: br'\'' holds a
    // backslash and a quote.
    const StreamCase cases[] = {
        {"'a' \"b\"", "STRING(ab) NEWLINE END"},
        {"'a' b'b'", "STRING(a) BYTES(b) NEWLINE END"},
        {"b'a' 'b' b'c'", "BYTES(a) STRING(b) BYTES(c) NEWLINE END"},
        {"('a'\n  'b')", "DEL_PAREN_OPEN STRING(ab) DEL_PAREN_CLOSE NEWLINE END"},
        {"'a' \\\n'b'", "STRING(ab) NEWLINE END"},
        {"'a'\n'b'", "STRING(a) NEWLINE STRING(b) NEWLINE END"},
        {"''", "STRING() NEWLINE END"},
        {"'''a'b''c''' \"\"\"x\ny\"\"\"", "STRING(a'b''cx\\x0ay) NEWLINE END"},
        {"'\"' \"'\"", "STRING(\"') NEWLINE END"},
        {"u'x' r'\\n' rb'\\n' br'\\'' R'\\n'", "STRING(x\\x5cn) BYTES(\\x5cn\\x5c') NAME(R) STRING(\\x0a) NEWLINE END"},
        {"r'\\\nx'", "STRING(\\x5c\\x0ax) NEWLINE END"},
        {"'\xc3\xa9' b'\xff'", "STRING(\\xc3\\xa9) BYTES(\\xff) NEWLINE END"},
    };
    expect_streams(cases, QN_ARRAY_SIZE(cases));
}

TEST_F(LexerTest, Escapes) {
    struct {
        const char *src;
        const char *text; // decoded contents, escaped for printing
    } cases[] = {
        {"'\\a\\b\\t\\n\\v\\f\\r'", "\\x07\\x08\\x09\\x0a\\x0b\\x0c\\x0d"},
        {"'\\\\ \\' \\\"'", "\\x5c ' \""},
        {"'a\\\nb'", "ab"},
        {"'\\x41\\x7e'", "A~"},
        {"'\\101\\0\\12x\\1234'", "A\\x00\\x0axS4"},
        {"'\\777'", "\\xc7\\xbf"},
        {"'\\xff'", "\\xc3\\xbf"},
        {"'\\u00e9\\u20AC'", "\\xc3\\xa9\\xe2\\x82\\xac"},
        {"'\\U0001F600'", "\\xf0\\x9f\\x98\\x80"},
        {"b'\\x00\\xff\\377'", "\\x00\\xff\\xff"},
        {"b'\\u1234'", "\\x5cu1234"},
        {"b'\\U0001F600'", "\\x5cU0001F600"},
        // Not escapes: the backslash and the source bytes stay, UTF-8 included.
        {"'\\q\\8'", "\\x5cq\\x5c8"},
        {"'\\\xc3\xa9'", "\\x5c\\xc3\\xa9"},
        {"r'\\\xc3\xa9'", "\\x5c\\xc3\\xa9"},
    };
    for (const auto &c : cases) {
        qn_lexer_t *lex = new_lexer(c.src);
        EXPECT_TRUE(lex->tok_kind == QN_TOKEN_STRING || lex->tok_kind == QN_TOKEN_BYTES) << c.src;
        EXPECT_EQ(escaped(lex->vstr.buf, lex->vstr.len), c.text) << c.src;
        qn_lexer_free(lex);
    }

    // The exception comes out of new_lexer, since the literal is the first token; the free runs
    // only if nothing is raised.
    qn_obj_t exc = qn_test_catch([] { qn_lexer_free(new_lexer("'\\N{DASH}'")); });
    ASSERT_NE(exc, QN_OBJ_NULL);
    EXPECT_EQ(qn_test_exception_text(exc), "NotImplementedError: unicode name escapes");
}

TEST_F(LexerTest, ErrorTokens) {
    const StreamCase cases[] = {
        {"'\\x4'", "INVALID NEWLINE END"},
        {"'\\x'", "INVALID NEWLINE END"},
        {"'\\u12' x", "INVALID NAME(x) NEWLINE END"},
        {"b'\\400'", "INVALID NEWLINE END"},
        {"'\\U00110000'", "INVALID NEWLINE END"},
        {"'abc", "LONELY_STRING_OPEN NEWLINE END"},
        {"'ab\ncd'", "LONELY_STRING_OPEN NEWLINE NAME(cd) LONELY_STRING_OPEN NEWLINE END"},
        {"'''abc\n'", "LONELY_STRING_OPEN END"},
        {"\"\"\"a\"\"", "LONELY_STRING_OPEN END"},
        // An error ends the literal run.
        {"'\\x4' 'b'", "INVALID STRING(b) NEWLINE END"},
    };
    expect_streams(cases, QN_ARRAY_SIZE(cases));
}

TEST_F(LexerTest, FStrings) {
    // An f-string becomes a call of format on a template. Each expression leaves a field in the
    // template and is passed as a parenthesised argument with a comma after it: f'a{x}b{y!r:>5}'
    // reads as 'a{}b{!r:>5}'.format((x),(y),). With = the source text of the expression goes into
    // the template too, and a field nested in a format spec, as in {x:{w}}, becomes a further
    // argument. Braces from plain literals and from copied expression text are doubled, because
    // format would otherwise read them as fields.
    const StreamCase cases[] = {
        {"f'a{x}b{y!r:>5}'", "STRING(a{}b{!r:>5}) DEL_PERIOD NAME(format) DEL_PAREN_OPEN DEL_PAREN_OPEN NAME(x) "
                             "DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_OPEN NAME(y) DEL_PAREN_CLOSE DEL_COMMA "
                             "DEL_PAREN_CLOSE NEWLINE END"},
        {"f'{n=}'", "STRING(n={}) DEL_PERIOD NAME(format) DEL_PAREN_OPEN DEL_PAREN_OPEN NAME(n) DEL_PAREN_CLOSE "
                    "DEL_COMMA DEL_PAREN_CLOSE NEWLINE END"},
        {"f'{ n =!s}'", "STRING( n ={!s}) DEL_PERIOD NAME(format) DEL_PAREN_OPEN DEL_PAREN_OPEN NAME(n) "
                         "DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE NEWLINE END"},
        {"f'{a!=b}'", "STRING({}) DEL_PERIOD NAME(format) DEL_PAREN_OPEN DEL_PAREN_OPEN NAME(a) OP_NOT_EQUAL "
                      "NAME(b) DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE NEWLINE END"},
        {"f'{{x}}'", "STRING({{x}}) DEL_PERIOD NAME(format) DEL_PAREN_OPEN DEL_PAREN_CLOSE NEWLINE END"},
        {"f'{x:{w}}'", "STRING({:{}}) DEL_PERIOD NAME(format) DEL_PAREN_OPEN DEL_PAREN_OPEN NAME(x) "
                       "DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_OPEN NAME(w) DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE "
                       "NEWLINE END"},
        {"f'{d[\"k\"]}{s[1:2]}'", "STRING({}{}) DEL_PERIOD NAME(format) DEL_PAREN_OPEN DEL_PAREN_OPEN NAME(d) "
                                  "DEL_BRACKET_OPEN STRING(k) DEL_BRACKET_CLOSE DEL_PAREN_CLOSE DEL_COMMA "
                                  "DEL_PAREN_OPEN NAME(s) DEL_BRACKET_OPEN INTEGER(1) DEL_COLON INTEGER(2) "
                                  "DEL_BRACKET_CLOSE DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE NEWLINE END"},
        // Adjacent literals share one call; braces of plain literals stay literal.
        {"f'{a}' f'{b}'", "STRING({}{}) DEL_PERIOD NAME(format) DEL_PAREN_OPEN DEL_PAREN_OPEN NAME(a) "
                          "DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_OPEN NAME(b) DEL_PAREN_CLOSE DEL_COMMA "
                          "DEL_PAREN_CLOSE NEWLINE END"},
        {"'{' f'{a}' '}'", "STRING({{{}}}) DEL_PERIOD NAME(format) DEL_PAREN_OPEN DEL_PAREN_OPEN NAME(a) "
                           "DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE NEWLINE END"},
        {"f'{ {1: 2}[1]=}'", "STRING( {{1: 2}}[1]={}) DEL_PERIOD NAME(format) DEL_PAREN_OPEN DEL_PAREN_OPEN "
                             "DEL_BRACE_OPEN INTEGER(1) DEL_COLON INTEGER(2) DEL_BRACE_CLOSE DEL_BRACKET_OPEN "
                             "INTEGER(1) DEL_BRACKET_CLOSE DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE NEWLINE END"},
        {"rf'\\d{x}' fr'{y}\\n'", "STRING(\\x5cd{}{}\\x5cn) DEL_PERIOD NAME(format) DEL_PAREN_OPEN DEL_PAREN_OPEN "
                                  "NAME(x) DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_OPEN NAME(y) DEL_PAREN_CLOSE "
                                  "DEL_COMMA DEL_PAREN_CLOSE NEWLINE END"},
        // The format call ends before the next token of the source.
        {"f'{a}' b'x'", "STRING({}) DEL_PERIOD NAME(format) DEL_PAREN_OPEN DEL_PAREN_OPEN NAME(a) DEL_PAREN_CLOSE "
                        "DEL_COMMA DEL_PAREN_CLOSE BYTES(x) NEWLINE END"},
        {"print(f'{a}')\nb", "NAME(print) DEL_PAREN_OPEN STRING({}) DEL_PERIOD NAME(format) DEL_PAREN_OPEN "
                              "DEL_PAREN_OPEN NAME(a) DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE DEL_PAREN_CLOSE "
                              "NEWLINE NAME(b) NEWLINE END"},
    };
    expect_streams(cases, QN_ARRAY_SIZE(cases));
}

TEST_F(LexerTest, MultiLineFStringKeepsLineNumbers) {
    qn_lexer_t *lex = new_lexer("x = f'''{\na\n}'''\ny\n");
    // The kind is tested first, so vstr is read only for names, and the length is tested before
    // the first character.
    while (lex->tok_kind != QN_TOKEN_NAME || lex->vstr.len != 1 || lex->vstr.buf[0] != 'y') {
        // Ends the test if y does not turn up, as the loop would otherwise go on past the end of
        // input.
        ASSERT_NE(lex->tok_kind, QN_TOKEN_END);
        qn_lexer_to_next(lex);
    }
    EXPECT_EQ(lex->tok_line, 4u);
    EXPECT_EQ(lex->tok_column, 1u);
    qn_lexer_free(lex);
}

TEST_F(LexerTest, MalformedFStrings) {
    // A malformed run yields one token, even when an earlier piece was complete, as in f'{a}'
    // f'{b'. If the field is still open, the rest of the input is swallowed, later lines included,
    // and END follows without NEWLINE. After an empty expression the literal is still read to its
    // closing quote, and lexing goes on behind it.
    const StreamCase cases[] = {
        // A replacement field open at the end of the input.
        {"f'{x", "MALFORMED_FSTRING END"},
        {"f'{", "MALFORMED_FSTRING END"},
        {"f'''{x\ny = 1\n", "MALFORMED_FSTRING END"},
        {"f'{a}' f'{b", "MALFORMED_FSTRING END"},
        // Empty expressions.
        {"f'{}'", "MALFORMED_FSTRING NEWLINE END"},
        {"f'{ =}' x", "MALFORMED_FSTRING NAME(x) NEWLINE END"},
        // An f-string inside the arguments of another.
        {"f'{f\"{x}\"}'", "STRING({}) DEL_PERIOD NAME(format) DEL_PAREN_OPEN DEL_PAREN_OPEN MALFORMED_FSTRING "
                          "DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE NEWLINE END"},
    };
    expect_streams(cases, QN_ARRAY_SIZE(cases));
}

TEST_F(LexerTest, SyntaxErrorsOfErrorTokens) {
    // The message depends on the kind of the current token: INDENT and DEDENT_MISMATCH give
    // IndentationError, a malformed f-string has its own text, and the other kinds here share the
    // general one.
    struct {
        const char *src;
        int kind; // the token the parser stops at
        const char *text;
        size_t line;
    } cases[] = {
        {"x = 1\n  y", QN_TOKEN_INDENT, "IndentationError: unexpected indent", 2},
        // The NEWLINE token that turns into DEDENT_MISMATCH sits at the end of its line.
        {"if a:\n    b\n  c\n", QN_TOKEN_DEDENT_MISMATCH,
            "IndentationError: unindent doesn't match any outer indent level", 2},
        {"x = f'{y", QN_TOKEN_MALFORMED_FSTRING, "SyntaxError: malformed f-string", 1},
        {"x = 1\ny = 'abc", QN_TOKEN_LONELY_STRING_OPEN, "SyntaxError: invalid syntax", 2},
        {"x $", QN_TOKEN_INVALID, "SyntaxError: invalid syntax", 1},
        {"x = 1\n)", QN_TOKEN_DEL_PAREN_CLOSE, "SyntaxError: invalid syntax", 2},
    };
    for (const auto &c : cases) {
        qn_lexer_t *lex = new_lexer(c.src);
        // The error takes its kind and line from the current token, so the lexer is left standing
        // on it. Stopping at END as well lets the assertion below report a kind that did not
        // appear.
        while (lex->tok_kind != c.kind && lex->tok_kind != QN_TOKEN_END) {
            qn_lexer_to_next(lex);
        }
        ASSERT_EQ(lex->tok_kind, c.kind) << c.src;
        qn_obj_t exc = qn_test_catch([lex] { qn_lexer_raise_syntax_error(lex); });
        ASSERT_NE(exc, QN_OBJ_NULL) << c.src;
        EXPECT_EQ(qn_test_exception_text(exc), c.text) << c.src;
        size_t n = 0;
        size_t *values = nullptr;
        // The single traceback entry takes three slots: the source name, the line and a further
        // name, which is null here.
        qn_obj_exception_get_traceback(exc, &n, &values);
        ASSERT_EQ(n, 3u) << c.src;
        EXPECT_EQ(values[0], qstr_from_str("test.py"));
        EXPECT_EQ(values[1], c.line) << c.src;
        EXPECT_EQ(values[2], (size_t)QN_QSTRnull);
        qn_lexer_free(lex);
    }
}

TEST_F(LexerTest, MemoryReader) {
    const char text[] = "ab";
    qn_reader_t reader;
    // Length 2 leaves out the terminating zero of the array. After both bytes the reader has to go
    // on returning end of input on repeated reads.
    qn_reader_new_mem(&reader, (const uint8_t *)text, 2, QN_READER_IS_ROM);
    EXPECT_EQ(reader.readbyte(reader.data), (qn_uint_t)'a');
    EXPECT_EQ(reader.readbyte(reader.data), (qn_uint_t)'b');
    EXPECT_EQ(reader.readbyte(reader.data), QN_READER_EOF);
    EXPECT_EQ(reader.readbyte(reader.data), QN_READER_EOF);
    reader.close(reader.data);

    // A lexer given ownership of its buffer frees it.
    qstr source_name = qstr_from_str("test.py");
    gc_info_t before, after;
    // Garbage is collected only before the first measurement. There is no collection before the
    // second one, so equal numbers mean that qn_lexer_free released the memory itself. The source
    // name was made beforehand so that it cannot add to the difference.
    gc_collect();
    gc_info(&before);
    const size_t size = 1000;
    char *buf = m_new(char, size);
    // The lexer is told to read all 1000 bytes, so those after x = 1 need a defined value.
    memset(buf, ' ', size);
    memcpy(buf, "x = 1", 5);
    // The first size is the length to read, the second the size of the allocation to free.
    qn_lexer_t *lex = qn_lexer_new_from_str_len(source_name, buf, size, size);
    EXPECT_EQ(lex->tok_kind, QN_TOKEN_NAME);
    qn_lexer_free(lex);
    gc_info(&after);
    EXPECT_EQ(after.used, before.used);
    qn_lexer_free(nullptr);
}

// Arbitrary bytes from the characters that matter to the lexer always end with END.
TEST_F(LexerTest, ArbitraryInputTerminates) {
    // The letter N is left out, so no input can reach the unicode name escape, which raises
    // instead of giving a token. The last character is the first byte of a two-byte UTF-8 sequence
    // standing alone.
    const char alphabet[] = "fbr'\"{}[]()!:=\\\n\r\t #0x.e_j1a\xc3";
    // The seed is fixed and the generator's raw numbers are used, so each run tests the same
    // inputs and a failure can be repeated.
    std::mt19937 rng(12345);
    for (int round = 0; round < 3000; ++round) {
        std::string src;
        size_t len = rng() % 40;
        for (size_t i = 0; i < len; ++i) {
            src += alphabet[rng() % (sizeof(alphabet) - 1)];
        }
        std::string tokens = lex_all(src);
        // lex_all gives up at its step limit, so a missing END at the tail means that the lexer
        // did not finish. Token text is followed by a parenthesis, so source text cannot pass for
        // END.
        EXPECT_EQ(tokens.substr(tokens.size() - 3), "END") << escaped(src.data(), src.size());
    }
}

} // namespace
