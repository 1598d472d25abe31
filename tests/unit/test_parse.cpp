// Parser: tree shapes, folding, const(), constant tuples, errors and lexer ownership.
#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "py/parse.h"
#include "py/runtime.h"
#include "qn_test.h"

namespace {

class ParseTest : public QnTest {};

// The dump of a parse tree.
std::string dump(qn_parse_node_t pn) {
    vstr_t vstr;
    qn_print_t print;
    // Links the printer to the buffer, so whatever the node printer writes is collected in vstr,
    // which grows beyond the initial 64 bytes as needed.
    vstr_init_print(&vstr, 64, &print);
    qn_parse_node_print(&print, pn);
    // The text is copied by length before vstr_clear releases the buffer it sits in.
    std::string text(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return text;
}

// Parses src; on success stores the dump of the tree and frees it. Returns the exception or null.
qn_obj_t parse(const std::string &src, qn_parse_input_kind_t kind, std::string *out) {
    // Starts out empty so that the variable is well defined if the lambda raises before assigning
    // it.
    qn_parse_tree_t tree = {QN_PARSE_NODE_NULL, nullptr};
    // Creating the lexer and parsing both run inside the catch, so a raise from either comes back
    // as exc. The lexer is not freed here because qn_parse takes it over and closes its reader on
    // success and on error.
    qn_obj_t exc = qn_test_catch([&] {
        qn_lexer_t *lex = qn_lexer_new_from_str_len(QN_QSTR__LT_module_GT_, src.data(), src.size(), 0);
        tree = qn_parse(lex, kind);
    });
    // The dump has to come before the clear, since the nodes live in the chunks that the clear
    // releases. After a raise, out is left untouched.
    if (exc == QN_OBJ_NULL) {
        *out = dump(tree.root);
        qn_parse_tree_clear(&tree);
    }
    return exc;
}

// Turns a raise into text, so a table row that unexpectedly fails shows the exception in place of
// the tree.
std::string parse_dump(const std::string &src, qn_parse_input_kind_t kind = QN_PARSE_FILE_INPUT) {
    std::string out;
    qn_obj_t exc = parse(src, kind, &out);
    if (exc != QN_OBJ_NULL) {
        return "raised " + qn_test_exception_text(exc);
    }
    return out;
}

// In a dump, a rule appears as its name with its children in parentheses, and an absent optional
// child as null. Names and small ints are bare, interned strings are in double quotes, keywords
// and operators appear as tok(...), and other constants as const_object(...).
struct TreeCase {
    const char *src;
    const char *tree;
};

void expect_trees(const std::vector<TreeCase> &cases, qn_parse_input_kind_t kind = QN_PARSE_FILE_INPUT) {
    // Uses EXPECT, so one wrong row does not hide the rows after it.
    for (const TreeCase &c : cases) {
        EXPECT_EQ(parse_dump(c.src, kind), c.tree) << "source: " << c.src;
    }
}

// A rule left with a single child mostly gives way to that child: "x = y" yields a bare expr_stmt,
// and file_input_2 appears only once there are two statements. Code that walks a tree therefore
// cannot expect a file_input node at the root.
TEST_F(ParseTest, StatementShapes) {
    // Optional parts keep their position as null, so a lone "z" is expr_stmt(z null) and a loop
    // without else ends in null. Comparison operators stay in line between the operands, while the
    // two-word "not in" becomes a node of its own.
    expect_trees({
        {"", "file_input(null)"},
        {"\n\n", "tok(NEWLINE)"},
        {"x = y\n", "expr_stmt(x y)"},
        {"x = y", "expr_stmt(x y)"},
        {"x = y\nz\n", "file_input_2(expr_stmt(x y) expr_stmt(z null))"},
        {"a = b = c", "expr_stmt(a expr_stmt_assign_list(b c))"},
        {"x += 1", "expr_stmt(x expr_stmt_augassign(tok(+=) 1))"},
        {"x: int = 1", "expr_stmt(x annassign(int 1))"},
        {"f(a, *b, k=1, **d)",
            "expr_stmt(atom_expr_normal(f trailer_paren(arglist(a arglist_star(b) argument(k 1) arglist_dbl_star(d)))) "
            "null)"},
        {"a.b[c]", "expr_stmt(atom_expr_normal(a atom_expr_trailers(trailer_period(b) trailer_bracket(c))) null)"},
        {"x[1:2]", "expr_stmt(atom_expr_normal(x trailer_bracket(subscript_2(1 subscript_3(2)))) null)"},
        {"x[::2]", "expr_stmt(atom_expr_normal(x trailer_bracket(subscript_3(subscript_3c(2)))) null)"},
        {"a < b <= c", "expr_stmt(comparison(a tok(<) b tok(<=) c) null)"},
        {"a not in b", "expr_stmt(comparison(a comp_op_not_in() b) null)"},
        {"a is not b", "expr_stmt(comparison(a comp_op_is(comp_op_is_not()) b) null)"},
        {"pass; del x", "simple_stmt_2(pass_stmt() del_stmt(x))"},
        {"import a.b as c", "import_name(dotted_as_name(dotted_name(a b) c))"},
        {"from .. import (x, y)", "import_from(one_or_more_period_or_ellipsis(tok(.) tok(.)) import_as_names("
                                  "import_as_name(x null) import_as_name(y null)))"},
        {"from m import *", "import_from(m tok(*))"},
        {"def f(a, b=1, *c, **d) -> r:\n    return a\n",
            "funcdef(f typedargslist(a typedargslist_name(b null 1) typedargslist_star(tfpdef(c null)) "
            "typedargslist_dbl_star(d null)) r return_stmt(a) null)"},
        {"class C(B):\n    pass\n", "classdef(C B pass_stmt() null)"},
        {"@d\ndef f(): pass\n", "decorated(decorator(d null) funcdef(f null null pass_stmt() null))"},
        {"if a:\n    b\nelif c:\n    d\nelse:\n    e\n",
            "if_stmt(a expr_stmt(b null) if_stmt_elif(c expr_stmt(d null)) expr_stmt(e null))"},
        {"while x:\n    x -= 1\n    break\n",
            "while_stmt(x suite_block_stmts(expr_stmt(x expr_stmt_augassign(tok(-=) 1)) break_stmt()) null)"},
        {"for i in r: pass", "for_stmt(i r pass_stmt() null)"},
        {"try:\n    a\nexcept E as e:\n    b\nfinally:\n    c\n",
            "try_stmt(expr_stmt(a null) try_stmt_except_and_more(try_stmt_except(try_stmt_as_name(E e) "
            "expr_stmt(b null)) null try_stmt_finally(expr_stmt(c null))))"},
        {"with a as b, c: pass", "with_stmt(with_stmt_list(with_item(a b) c) pass_stmt())"},
        {"y = lambda a: a", "expr_stmt(y lambdef(a a null))"},
        {"y = [i for i in r if i]", "expr_stmt(y atom_bracket(testlist_comp(i comp_for(i r comp_if(i null) null))))"},
        {"y = {1: a, 2: b}", "expr_stmt(y atom_brace(dictorsetmaker(dictorsetmaker_item(1 a) "
                              "dictorsetmaker_list(dictorsetmaker_item(2 b)))))"},
        {"async def f():\n    await g()\n",
            "async_stmt(funcdef(f null null expr_stmt(atom_expr_await(g trailer_paren(null)) null) null))"},
        {"global a, b", "global_stmt(name_list(a b))"},
        {"x = yield", "expr_stmt(x yield_expr(null))"},
        {"raise E from c", "raise_stmt(raise_stmt_arg(E c))"},
        {"assert a, 'm'", "assert_stmt(a \"m\")"},
        {"x = a if b else c", "expr_stmt(x test_if_expr(a test_if_else(b c)))"},
        {"(y := 1)", "expr_stmt(namedexpr_test(y 1) null)"},
    });
}

TEST_F(ParseTest, InputKinds) {
    // Unlike file input, eval input keeps its wrapper node even around a single expression.
    // Constant tuples fold inside it as they do elsewhere.
    expect_trees({
        {"1 + x", "eval_input(arith_expr(1 tok(+) x) eval_input_2())"},
        {"a, b", "eval_input(testlist(a b) eval_input_2())"},
        {"(1, 2)", "eval_input(const_object((1, 2)) eval_input_2())"},
    }, QN_PARSE_EVAL_INPUT);
    expect_trees({
        {"\n", "tok(NEWLINE)"},
        {"x\n", "expr_stmt(x null)"},
        {"if a:\n    b\n\n", "if_stmt(a expr_stmt(b null) null null)"},
    }, QN_PARSE_SINGLE_INPUT);
}

TEST_F(ParseTest, ParenthesesAndConstantTuples) {
    // A tuple turns into one const_object when all its items are constant; a single name among
    // them, as in (1, y, 3), keeps the whole list as nodes. Parentheses around one expression
    // vanish, so (1) is 1 while (1,) is a tuple. A bare () keeps its node but still counts as a
    // constant inside another tuple. Lists stay as nodes even with constant items, because each
    // evaluation must create a fresh mutable list.
    expect_trees({
        {"x = (1, 2, 3)", "expr_stmt(x const_object((1, 2, 3)))"},
        {"x = (1, 2, 3,)", "expr_stmt(x const_object((1, 2, 3)))"},
        {"x = (1,)", "expr_stmt(x const_object((1,)))"},
        {"x = (1, 2)", "expr_stmt(x const_object((1, 2)))"},
        {"x = (1, y)", "expr_stmt(x atom_paren(testlist_comp(1 y)))"},
        {"x = (1, y, 3)", "expr_stmt(x atom_paren(testlist_comp(1 y 3)))"},
        {"x = (y,)", "expr_stmt(x atom_paren(testlist_comp(y)))"},
        {"x = (1)", "expr_stmt(x 1)"},
        {"x = ((y))", "expr_stmt(x y)"},
        {"x = ()", "expr_stmt(x atom_paren(null))"},
        {"x = ((), None, True, ..., 'a')", "expr_stmt(x const_object(((), None, True, Ellipsis, 'a')))"},
        {"x = ((1, 2), 3)", "expr_stmt(x const_object(((1, 2), 3)))"},
        {"x = 1, 2", "expr_stmt(x const_object((1, 2)))"},
        {"x = 1,", "expr_stmt(x const_object((1,)))"},
        {"x = 1, y", "expr_stmt(x testlist_star_expr(1 y))"},
        {"return 1, 2", "return_stmt(const_object((1, 2)))"},
        {"x[1, 2]", "expr_stmt(atom_expr_normal(x trailer_bracket(const_object((1, 2)))) null)"},
        {"x = [1, 2, 3]", "expr_stmt(x atom_bracket(testlist_comp(1 2 3)))"},
        {"x = [1, 2]", "expr_stmt(x atom_bracket(testlist_comp(1 2)))"},
        {"x = [1,]", "expr_stmt(x atom_bracket(testlist_comp(1)))"},
        {"x = [1]", "expr_stmt(x atom_bracket(1))"},
        {"x = (i for i in r)", "expr_stmt(x atom_paren(testlist_comp(i comp_for(i r null null))))"},
        {"x = (yield)", "expr_stmt(x yield_expr(null))"},
    });
}

// Results that fit a small int become plain leaves and others a const_object, with the switch
// between 1073741823 and 1073741824. Very large results are not computed at all: 2 ** 40 folds,
// but 2 ** 100000 and 1 << 5000 stay as operations.
TEST_F(ParseTest, ArithmeticFolding) {
    // Precedence decides the outcome. In 12 | 3 ^ 5 & 6, 5 & 6 is 4, 3 ^ 4 is 7 and 12 | 7 is 15.
    // In 7 // 2 % 3 - 10, 7 // 2 is 3, 3 % 3 is 0 and the result is -10. Powers group from the
    // right, so 2 ** 3 ** 2 is 2 ** 9 = 512. Rows with a variable show the limit: 1 + 2 + y is one
    // flat rule and stays whole, while the nested 2 * 3 in y + 2 * 3 folds to 6.
    expect_trees({
        {"x = 1 + 2 * 3", "expr_stmt(x 7)"},
        {"x = 2 ** -1", "expr_stmt(x const_object(0.5))"},
        {"x = errno.ENOENT", "expr_stmt(x 2)"},
        {"x = 2 ** 100000", "expr_stmt(x power(2 100000))"},
        {"x = 1 << 5000", "expr_stmt(x shift_expr(1 tok(<<) 5000))"},
        {"x = -5", "expr_stmt(x -5)"},
        {"x = +5", "expr_stmt(x 5)"},
        {"x = ~5", "expr_stmt(x -6)"},
        {"x = - -5", "expr_stmt(x 5)"},
        {"x = -1.5", "expr_stmt(x const_object(-1.5))"},
        {"x = 1.5 * 2", "expr_stmt(x const_object(3.0))"},
        {"x = 7 // 2 % 3 - 10", "expr_stmt(x -10)"},
        {"x = 1 << 4 >> 2", "expr_stmt(x 4)"},
        {"x = 12 | 3 ^ 5 & 6", "expr_stmt(x 15)"},
        {"x = 2 ** 3 ** 2", "expr_stmt(x 512)"},
        {"x = 1073741823 + 1", "expr_stmt(x const_object(1073741824))"},
        {"x = -1073741824 - 1", "expr_stmt(x const_object(-1073741825))"},
        {"x = 2 ** 40", "expr_stmt(x const_object(1099511627776))"},
        {"x = 123456789012345678901234567890", "expr_stmt(x const_object(123456789012345678901234567890))"},
        // Anything that raises, or would not be an int or float, stays for run time.
        {"x = 1 // 0", "expr_stmt(x term(1 tok(//) 0))"},
        {"x = 1 / 0", "expr_stmt(x term(1 tok(/) 0))"},
        {"x = 1 % 0", "expr_stmt(x term(1 tok(%) 0))"},
        {"x = 1 << -1", "expr_stmt(x shift_expr(1 tok(<<) -1))"},
        {"x = 2 @ 3", "expr_stmt(x term(2 tok(@) 3))"},
        {"x = ~1.5", "expr_stmt(x factor_2(tok(~) const_object(1.5)))"},
        {"x = 1.5 | 1", "expr_stmt(x expr(const_object(1.5) 1))"},
        {"x = (-1) ** 0.5", "expr_stmt(x power(-1 const_object(0.5)))"},
        // All or nothing over one rule.
        {"x = 1 + 2 + y", "expr_stmt(x arith_expr(1 tok(+) 2 tok(+) y))"},
        {"x = y + 2 * 3", "expr_stmt(x arith_expr(y tok(+) 6))"},
        {"x = -y", "expr_stmt(x factor_2(tok(-) y))"},
        {"x = 'a' * 3", "expr_stmt(x term(\"a\" tok(*) 3))"},
        {"x = True + 1", "expr_stmt(x arith_expr(tok(True) tok(+) 1))"},
    });
}

TEST_F(ParseTest, LogicalFolding) {
    // For "or", a false constant is dropped unless it comes last, and a true one ends the list,
    // since nothing after it can run: "a or 1 or b" becomes or_test(a 1). The last operand must
    // stay because it can be the value of the expression, as in "a or 0". "and" mirrors this with
    // true and false swapped. When one operand remains, it replaces the rule.
    expect_trees({
        {"x = a or False or b", "expr_stmt(x or_test(a b))"},
        {"x = a or 1 or b", "expr_stmt(x or_test(a 1))"},
        {"x = False or a", "expr_stmt(x a)"},
        {"x = a or 0", "expr_stmt(x or_test(a 0))"},
        {"x = '' or () or None", "expr_stmt(x tok(None))"},
        {"x = a and 1 and b", "expr_stmt(x and_test(a b))"},
        {"x = 0 and a", "expr_stmt(x 0)"},
        {"x = 'text' and a", "expr_stmt(x a)"},
        {"x = not 0", "expr_stmt(x tok(True))"},
        {"x = not ()", "expr_stmt(x tok(True))"},
        {"x = not 'a'", "expr_stmt(x tok(False))"},
        {"x = not 2.5", "expr_stmt(x tok(False))"},
        {"x = not not a", "expr_stmt(x not_test_2(not_test_2(a)))"},
        {"x = not (1, 2)", "expr_stmt(x tok(False))"},
        {"x = a or b", "expr_stmt(x or_test(a b))"},
    });
}

TEST_F(ParseTest, StandAloneConstantsDropped) {
    // A constant standing alone as a statement has no effect, so pass_stmt takes its place,
    // docstrings included. The statement is replaced, not removed: five constants leave five
    // pass_stmt nodes. A name such as x stays, because looking it up can raise.
    expect_trees({
        {"'doc'\nx = 1\n", "file_input_2(pass_stmt() expr_stmt(x 1))"},
        {"'a long module doc string'\n", "pass_stmt()"},
        {"1\nNone\n...\n2.5\nb'x'\n", "file_input_2(pass_stmt() pass_stmt() pass_stmt() pass_stmt() pass_stmt())"},
        {"def f():\n    '''Doc.'''\n    return 1\n",
            "funcdef(f null null suite_block_stmts(pass_stmt() return_stmt(1)) null)"},
        {"x\n", "expr_stmt(x null)"},
        {"-x\n", "expr_stmt(factor_2(tok(-) x) null)"},
    });
    // Interactive input prints the value, so it stays.
    expect_trees({
        {"'doc'\n", "expr_stmt(\"doc\" null)"},
        {"'a long module doc string'\n", "expr_stmt(const_object('a long module doc string') null)"},
        {"1\n", "expr_stmt(1 null)"},
    }, QN_PARSE_SINGLE_INPUT);
}

TEST_F(ParseTest, LiteralLeaves) {
    // Short strings are interned and show as double-quoted leaves; longer ones become objects
    // unless the text is interned already. None has two forms: a token when it is a leaf of its
    // own, and an object once it is part of a constant tuple.
    expect_trees({
        {"x = 'short'", "expr_stmt(x \"short\")"},
        {"x = ''", "expr_stmt(x \"\")"},
        {"x = 'more than ten'", "expr_stmt(x const_object('more than ten'))"},
        // A long text that is already interned is reused.
        {"x = 'ZeroDivisionError'", "expr_stmt(x \"ZeroDivisionError\")"},
        {"x = b'ab'", "expr_stmt(x const_object(b'ab'))"},
        {"x = 1.25", "expr_stmt(x const_object(1.25))"},
        {"x = None, True, False, ...", "expr_stmt(x const_object((None, True, False, Ellipsis)))"},
        {"x = [None]", "expr_stmt(x atom_bracket(tok(None)))"},
    });
}

TEST_F(ParseTest, ConstBindings) {
    // A bound constant replaces later uses of its name, and the const(...) call gives way to its
    // folded argument. The assignment to X remains because other code may read the name, but for a
    // name with a leading underscore it becomes pass_stmt. Substitution happens before folding:
    // with _A = const(3), "_A * 2" turns into 3 * 2 and then 6. The use can differ in form from
    // the definition: S is a string leaf where it is bound and a const_object where it is used.
    expect_trees({
        {"X = const(10)\nprint(X)\n", "file_input_2(expr_stmt(X 10) expr_stmt(atom_expr_normal(print trailer_paren(10)) null))"},
        {"_Y = const(5)\ny = _Y\n", "file_input_2(pass_stmt() expr_stmt(y 5))"},
        {"X = const(1 + 2 * 4)\ny = X\n", "file_input_2(expr_stmt(X 9) expr_stmt(y 9))"},
        {"X = const(2 ** 40)\ny = X\n",
            "file_input_2(expr_stmt(X const_object(1099511627776)) expr_stmt(y const_object(1099511627776)))"},
        {"S = const('abc')\ny = S\n", "file_input_2(expr_stmt(S \"abc\") expr_stmt(y const_object('abc')))"},
        {"T = const((1, 2))\ny = T\n", "file_input_2(expr_stmt(T const_object((1, 2))) expr_stmt(y const_object((1, 2))))"},
        {"_N = const(None)\ny = _N\n", "file_input_2(pass_stmt() expr_stmt(y const_object(None)))"},
        {"_T = const((1, 2))\ny = _T\n", "file_input_2(pass_stmt() expr_stmt(y const_object((1, 2))))"},
        // Visible in inner scopes; folded again where used.
        {"_A = const(3)\ndef f():\n    return _A * 2\n", "file_input_2(pass_stmt() funcdef(f null null return_stmt(6) null))"},
        // An attribute of the same name is not a use of the constant.
        {"_A = const(3)\nf(o._A)\n",
            "file_input_2(pass_stmt() expr_stmt(atom_expr_normal(f trailer_paren(atom_expr_normal(o trailer_period(_A)))) "
            "null))"},
        // Only a plain single assignment binds.
        {"a = b = const(1)", "expr_stmt(a expr_stmt_assign_list(b atom_expr_normal(const trailer_paren(1))))"},
        {"a += const(1)", "expr_stmt(a expr_stmt_augassign(tok(+=) atom_expr_normal(const trailer_paren(1))))"},
        {"x = const", "expr_stmt(x const)"},
    });
}

TEST_F(ParseTest, ConstOfNonConstantRaisesAtItsLine) {
    const char *sources[] = {"x = 1\nZ = const(y)\n", "x = 1\nZ = const()\n", "x = 1\nZ = const(1, 2)\n",
        "x = 1\nZ = const([1])\n"};
    for (const char *src : sources) {
        std::string out;
        qn_obj_t exc = parse(src, QN_PARSE_FILE_INPUT, &out);
        ASSERT_NE(exc, QN_OBJ_NULL) << src;
        EXPECT_EQ(qn_test_exception_text(exc), "SyntaxError: not a constant") << src;
        size_t n;
        size_t *tb;
        qn_obj_exception_get_traceback(exc, &n, &tb);
        // Each traceback entry takes three values: file name, line and block name. Three values
        // thus mean one entry, and the check must be an ASSERT because the lines after it index
        // tb.
        ASSERT_EQ(n, 3u) << src;
        EXPECT_EQ(tb[0], (size_t)QN_QSTR__LT_module_GT_);
        EXPECT_EQ(tb[1], 2u) << src;
        EXPECT_EQ(tb[2], (size_t)QN_QSTRnull);
    }
}

TEST_F(ParseTest, SyntaxErrorsNameTheTokenLine) {
    struct ErrorCase {
        const char *src;
        qn_parse_input_kind_t kind;
        // Null means that only the exception type is checked, not its wording.
        const char *text;
        size_t line;
    };
    const char *invalid = "SyntaxError: invalid syntax";
    const char *unexpected_indent = "IndentationError: unexpected indent";
    const ErrorCase cases[] = {
        {"", QN_PARSE_EVAL_INPUT, invalid, 1},
        {"def f():\nx = 1\n", QN_PARSE_FILE_INPUT, invalid, 2},
        {"if a:\n    b\n        c\n", QN_PARSE_FILE_INPUT, unexpected_indent, 3},
        {" x = 1\n", QN_PARSE_FILE_INPUT, unexpected_indent, 1},
        {"x = 1\n\n  y = 2\n", QN_PARSE_FILE_INPUT, unexpected_indent, 3},
        // The mismatching dedent replaces the NEWLINE token that ends line 2.
        {"if a:\n    b\n  c\n", QN_PARSE_FILE_INPUT, "IndentationError: unindent doesn't match any outer indent level", 2},
        {"x = (1,\n 2\n", QN_PARSE_FILE_INPUT, invalid, 3},
        {"x = )\n", QN_PARSE_FILE_INPUT, invalid, 1},
        {"x = 1 +\n", QN_PARSE_FILE_INPUT, invalid, 1},
        {"import a.\n", QN_PARSE_FILE_INPUT, invalid, 1},
        {"global a,\n", QN_PARSE_FILE_INPUT, invalid, 1},
        {"a <\n", QN_PARSE_FILE_INPUT, invalid, 1},
        {"x = 'abc\n", QN_PARSE_FILE_INPUT, invalid, 1},
        {"x = 'a' b'b'\n", QN_PARSE_FILE_INPUT, invalid, 1},
        {"x = 1 $ 2\n", QN_PARSE_FILE_INPUT, invalid, 1},
        {"x = 1\ny = 2 3\n", QN_PARSE_FILE_INPUT, invalid, 2},
        {"for x in y:\n", QN_PARSE_FILE_INPUT, invalid, 2},
        {"x = 1\n", QN_PARSE_EVAL_INPUT, invalid, 1},
        {"a\nb\n", QN_PARSE_SINGLE_INPUT, invalid, 2},
        {"x = 1\ny = 0b12\n", QN_PARSE_FILE_INPUT, nullptr, 2},
    };
    for (const ErrorCase &c : cases) {
        std::string out;
        qn_obj_t exc = parse(c.src, c.kind, &out);
        // If the source parses after all, out holds the tree and shows what was accepted.
        ASSERT_NE(exc, QN_OBJ_NULL) << c.src << " parsed to " << out;
        if (c.text != nullptr) {
            EXPECT_EQ(qn_test_exception_text(exc), c.text) << c.src;
        } else {
            EXPECT_TRUE(qn_obj_exception_match(exc, &qn_type_SyntaxError)) << c.src;
        }
        size_t n;
        size_t *tb;
        qn_obj_exception_get_traceback(exc, &n, &tb);
        ASSERT_EQ(n, 3u) << c.src;
        EXPECT_EQ(tb[0], (size_t)QN_QSTR__LT_module_GT_) << c.src;
        EXPECT_EQ(tb[1], c.line) << c.src;
        EXPECT_EQ(tb[2], (size_t)QN_QSTRnull) << c.src;
    }
}

// A reader over a string that counts how often it is closed.
struct CountingReader {
    const char *cur;
    const char *end;
    int closed;
};

// At the end of the range it returns the end marker without moving cur, so further reads give the
// same answer. The cast to uint8_t keeps bytes from 0x80 up from being sign-extended into huge
// values that could be confused with that marker.
qn_uint_t counting_readbyte(void *data) {
    CountingReader *r = (CountingReader *)data;
    return r->cur < r->end ? (uint8_t)*r->cur++ : QN_READER_EOF;
}

void counting_close(void *data) {
    ((CountingReader *)data)->closed += 1;
}

TEST_F(ParseTest, LexerIsFreedExactlyOnce) {
    struct OwnershipCase {
        const char *src;
        bool raises;
    };
    // The folding handlers catch exceptions while the parse goes on: they must not free the lexer.
    const OwnershipCase cases[] = {
        {"x = 1 // 0\ny = 1 << -1\nz = y\n", false},
        {"x = 1 // 0\ny = (\n", true},
        {"Z = const(y)\n", true},
        {"x = 0x\n", true},
    };
    // The first row contains two folds that raise internally, 1 // 0 and 1 << -1, while the parse
    // as a whole succeeds. The second has such a fold followed by a real syntax error, so the
    // lexer must survive the first raise and be released on the second.
    for (const OwnershipCase &c : cases) {
        // The reader keeps only a pointer to state, so state is declared outside the lambda: it
        // has to outlive the parse and still be readable for the final check.
        CountingReader state = {c.src, c.src + strlen(c.src), 0};
        qn_obj_t exc = qn_test_catch([&] {
            qn_reader_t reader = {&state, counting_readbyte, counting_close};
            qn_lexer_t *lex = qn_lexer_new(QN_QSTR__LT_module_GT_, reader);
            qn_parse_tree_t tree = qn_parse(lex, QN_PARSE_FILE_INPUT);
            // Reached only when the parse succeeds, since a raise leaves the lambda earlier and no
            // tree is handed over.
            qn_parse_tree_clear(&tree);
        });
        EXPECT_EQ(exc != QN_OBJ_NULL, c.raises) << c.src;
        // A count of 0 would mean the lexer leaked, and 2 that it was released twice. The check
        // applies to the rows that raise and the one that does not.
        EXPECT_EQ(state.closed, 1) << c.src;
    }
}

TEST_F(ParseTest, DeepNestingNeedsNoRecursion) {
    const size_t depth = 2000;
    // Parentheses around a single expression leave no node, so 2000 levels must collapse to the
    // plain leaf 1.
    std::string parens = "x = " + std::string(depth, '(') + "1" + std::string(depth, ')') + "\n";
    EXPECT_EQ(parse_dump(parens), "expr_stmt(x 1)");

    std::string lists = "x = " + std::string(depth, '[') + std::string(depth, ']') + "\n";
    std::string out;
    ASSERT_EQ(parse(lists, QN_PARSE_FILE_INPUT, &out), QN_OBJ_NULL);
    // Here the nesting remains in the tree, and only the first 32 characters are compared, enough
    // to show two levels of brackets.
    EXPECT_EQ(out.substr(0, 32), "expr_stmt(x atom_bracket(atom_br");

    std::string sums = "x = y";
    for (size_t i = 0; i < depth; ++i) {
        // The opening parenthesis is what creates depth: y + y + y would be a single flat
        // arith_expr, whereas y + (y + (y nests one inside the other. The matching closing
        // parentheses are added after the loop.
        sums += " + (y";
    }
    sums += std::string(depth, ')') + "\n";
    ASSERT_EQ(parse(sums, QN_PARSE_FILE_INPUT, &out), QN_OBJ_NULL);
    EXPECT_EQ(out.substr(0, 45), "expr_stmt(x arith_expr(y tok(+) arith_expr(y ");
}

class ParseSmallRamTest : public ParseTest {
protected:
    // Replaces the memory size of the base fixture with 262144 bytes. With 100000 open brackets
    // that leaves under three bytes per level, so the parser has to run out.
    size_t ram_size() const override { return 256 * 1024; }
};

TEST_F(ParseSmallRamTest, NestingBeyondTheHeapIsMemoryError) {
    const size_t depth = 100000;
    // The source text is held in a std::string, outside the interpreter's own heap.
    std::string src = std::string(depth, '[') + std::string(depth, ']') + "\n";
    std::string out;
    qn_obj_t exc = parse(src, QN_PARSE_FILE_INPUT, &out);
    ASSERT_NE(exc, QN_OBJ_NULL);
    // Running out of memory must surface as an exception that can be caught, not as a crash or a
    // syntax error.
    EXPECT_TRUE(qn_obj_exception_match(exc, &qn_type_MemoryError)) << qn_test_exception_text(exc);
}

TEST_F(ParseTest, NodesSurviveAcrossChunks) {
    std::string src;
    std::string expected = "file_input_2(";
    for (int i = 0; i < 500; ++i) {
        std::string n = std::to_string(i);
        // The name y keeps each tuple from folding into one constant, so all 500 statements leave
        // real nodes and fill more space.
        src += "x" + n + " = (y, " + n + ")\n";
        // The separator goes in front of each statement but the first, matching how the dump puts
        // spaces between children.
        expected += (i > 0 ? " expr_stmt(x" : "expr_stmt(x") + n + " atom_paren(testlist_comp(y " + n + ")))";
    }
    expected += ")";
    qn_parse_tree_t tree = {QN_PARSE_NODE_NULL, nullptr};
    ASSERT_EQ(qn_test_catch([&] {
        // Calls qn_parse directly instead of the parse helper, which would dump and clear the tree
        // before its chunks could be counted.
        tree = qn_parse(qn_lexer_new_from_str_len(QN_QSTR__LT_module_GT_, src.data(), src.size(), 0),
            QN_PARSE_FILE_INPUT);
    }), QN_OBJ_NULL);
    size_t chunks = 0;
    for (qn_parse_chunk_t *c = tree.chunk; c != nullptr; c = c->union_.next) {
        ++chunks;
    }
    // Guards the premise of the test: with a single chunk, nothing would be shown about links
    // between chunks.
    EXPECT_GT(chunks, 1u);
    // Collecting before the dump means that a chunk the collector wrongly freed could show up as
    // damaged text in the comparison.
    gc_collect();
    EXPECT_EQ(dump(tree.root), expected);
    qn_parse_tree_clear(&tree);
    // Clearing also resets the chunk pointer, so the tree does not keep a pointer to released
    // memory.
    EXPECT_EQ(tree.chunk, nullptr);
}

TEST_F(ParseTest, BenchmarkProgramsParse) {
    const char *dir_path = "/work/shared/bench";
    DIR *dir = opendir(dir_path);
    if (dir == nullptr) {
        GTEST_SKIP() << dir_path << " is not present";
    }
    std::vector<std::string> files;
    for (struct dirent *e = readdir(dir); e != nullptr; e = readdir(dir)) {
        // Copied at once, because the next readdir call may overwrite the entry.
        std::string name = e->d_name;
        // The length test must come first: size() is unsigned, so subtracting 3 from a shorter
        // name such as "." would wrap and make compare throw. A file called just ".py" is left out
        // too.
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".py") == 0) {
            files.push_back(std::string(dir_path) + "/" + name);
        }
    }
    closedir(dir);
    // A missing directory skips the test, but one without any programs fails it; otherwise the
    // loop below would pass without checking anything.
    EXPECT_FALSE(files.empty());
    for (const std::string &path : files) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::string out;
        qn_obj_t exc = parse(text.str(), QN_PARSE_FILE_INPUT, &out);
        EXPECT_EQ(exc, QN_OBJ_NULL) << path << ": " << (exc == QN_OBJ_NULL ? "" : qn_test_exception_text(exc));
        // The prefix is 13 characters long and appears only for two or more statements, so each
        // program needs at least that many. After a raise out is empty, and the comparison fails
        // without throwing.
        EXPECT_EQ(out.compare(0, 13, "file_input_2("), 0) << path;
    }
}

} // namespace
