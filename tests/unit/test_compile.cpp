// Compiler: bytecode of statements and expressions, scopes and closures, compile errors.
#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "py/compile.h"
#include "py/objexcept.h"
#include "py/parse.h"
#include "py/runtime.h"
#include "py/showbc.h"
#include "py/state.h"
#include "qn_test.h"

namespace {

// Adds no state to the base fixture. The tests compare text dumps, so they depend on the exact
// output format of qn_bytecode_print.
class CompileTest : public QnTest {};

// The bytecode refers to objects by index, as in LOAD_CONST_OBJ 0, and the table for those indexes
// is in the context. The printer therefore needs both halves of the pair.
struct Compiled {
    qn_raw_code_t *rc;
    qn_module_context_t *context;
};

// Lexes, parses and compiles src; returns the exception raised on the way, or null.
qn_obj_t compile_src(const std::string &src, Compiled *out, qn_parse_input_kind_t kind = QN_PARSE_FILE_INPUT,
    bool is_repl = false) {
    // A null return means that both members of out are filled. After an exception rc has not been
    // written, so callers look at the returned value first.
    return qn_test_catch([&] {
        qstr file = qstr_from_str("test.py");
        qn_lexer_t *lex = qn_lexer_new_from_str_len(file, src.data(), src.size(), 0);
        qn_parse_tree_t tree = qn_parse(lex, kind);
        // Made after the parse, so a source that fails to parse needs no context. The zeroed
        // structure starts with an empty constant table that the compiler fills.
        out->context = m_new0(qn_module_context_t, 1);
        out->rc = qn_compile_to_raw_code(&tree, file, is_repl, out->context);
    });
}

// The disassembly of every code object of src, or "raised Type: message".
std::string disassemble(const std::string &src, qn_parse_input_kind_t kind = QN_PARSE_FILE_INPUT,
    bool is_repl = false) {
    Compiled c;
    qn_obj_t exc = compile_src(src, &c, kind, is_repl);
    // Errors come back in the same string form as code, with a fixed prefix. Tests can compare an
    // error text directly or search for "raised" to learn that compilation failed, and c.rc is not
    // touched on this path.
    if (exc != QN_OBJ_NULL) {
        return "raised " + qn_test_exception_text(exc);
    }
    vstr_t vstr;
    qn_print_t print;
    vstr_init_print(&vstr, 256, &print);
    qn_bytecode_print(&print, c.rc, &c.context->constants);
    // The copy has to be made before vstr_clear releases the buffer. The length is passed
    // explicitly, so no terminator is needed.
    std::string text(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return text;
}

// The lines of the code object `name` in a disassembly, without their indentation: the header
// from its parenthesis on, the args, cells and lines entries, then the instructions.
std::vector<std::string> code_object_lines(const std::string &dump, const std::string &name) {
    // Relies on the layout of the dump: a header such as "code f (file test.py, ..." starts in the
    // first column, and the lines that belong to it are indented by two spaces.
    std::istringstream in(dump);
    std::string line;
    std::vector<std::string> lines;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.compare(0, 5, "code ") == 0) {
            // The next header ends the wanted object. Since the loop stops here, the first object
            // wins if several share a name.
            if (inside) {
                break;
            }
            // The space and the parenthesis after the name are part of the comparison, so a search
            // for "f" does not accept "foo". They are the two extra characters in the length.
            inside = line.compare(5, name.size() + 2, name + " (") == 0;
            if (inside) {
                // Skips "code ", the name and one space: for "f" that is 5 + 1 + 1 = 7 characters,
                // which leaves the text from the parenthesis on.
                lines.push_back(line.substr(5 + name.size() + 1));
            }
        } else if (inside) {
            // Drops the two-space indentation, so expected texts can begin directly with the
            // offset or the entry name.
            lines.push_back(line.substr(2));
        }
    }
    return lines;
}

// The instructions (lines starting with their offset) or the rest of the code object `name`;
// an error text as it stands.
std::string code_object_part(const std::string &dump, const std::string &name, bool instructions) {
    // Without this an error would hold no matching header and come back as an empty string, hiding
    // the message from a failed comparison.
    if (dump.compare(0, 7, "raised ") == 0) {
        return dump;
    }
    std::string result;
    for (const std::string &line : code_object_lines(dump, name)) {
        // An instruction line begins with its offset, as in "0000 LOAD_FAST 0", while the header
        // and the args, cells and lines entries begin with a parenthesis or a letter. Comparing
        // the digit test with the flag lets one loop serve both selections; an empty line would
        // count as prelude.
        if ((line[0] >= '0' && line[0] <= '9') == instructions) {
            result += line + "\n";
        }
    }
    return result;
}

std::string code_of(const std::string &dump, const std::string &name) { return code_object_part(dump, name, true); }
std::string prelude_of(const std::string &dump, const std::string &name) {
    return code_object_part(dump, name, false);
}

// The code member is the complete instruction list with offsets and jump targets. A change in the
// size of one instruction thus shows in all the offsets after it.
struct CodeCase {
    const char *src;
    const char *name; // code object to check
    const char *code;
};

// Each source is compiled afresh, even when two cases check different code objects of the same
// text. A source that fails to compile shows its error as the actual value.
void expect_code(const std::vector<CodeCase> &cases) {
    for (const CodeCase &c : cases) {
        EXPECT_EQ(code_of(disassemble(c.src), c.name), c.code) << "source:\n" << c.src;
    }
}

// A source of n repetitions of item joined by sep.
std::string repeat(const std::string &item, size_t n, const std::string &sep) {
    std::string s;
    for (size_t i = 0; i < n; i++) {
        // The separator goes between items and not after the last: three times "x" with ", " gives
        // "x, x, x". A count of 0 gives an empty string.
        if (i > 0) {
            s += sep;
        }
        s += item;
    }
    return s;
}

// Names a0, a1, ... a(n-1) joined by ", ".
std::string names(const char *prefix, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) {
        // The explicit std::string makes + join text instead of working on two character pointers.
        // For "a" and 3 the result is "a0, a1, a2".
        s += (i > 0 ? ", " : "") + std::string(prefix) + std::to_string(i);
    }
    return s;
}

// A varint carries 7 bits per byte, and the sign takes one bit of the top group. One group
// therefore covers -64 to 63, which makes 2 bytes with the opcode, and two groups cover -8192 to
// 8191, making 3. 1073741823 is 2^30 - 1 and needs 31 bits with its sign, so five groups and 6
// bytes in total.
TEST_F(CompileTest, SmallIntEncodings) {
    // -16..47 take one byte; others a signed varint whose top group carries the sign in bit 6.
    struct Case {
        const char *value;
        // Length of the load instruction in bytes, opcode included. As the load starts at offset
        // 0, this is also the offset of RETURN_VALUE.
        unsigned size;
    };
    const Case cases[] = {
        {"47", 1}, {"-16", 1}, {"48", 2}, {"-17", 2}, {"63", 2}, {"64", 3}, {"-64", 2}, {"-65", 3},
        {"8191", 3}, {"-8192", 3}, {"1073741823", 6}, {"-1073741823", 6},
    };
    for (const Case &c : cases) {
        // A negative number is a minus sign applied to a literal in the source. The single load
        // expected below also shows that the sign is folded into the constant before code is
        // emitted.
        std::string code = code_of(disassemble(std::string("def f():\n    return ") + c.value + "\n"), "f");
        char expected[96];
        // The longest text, for -1073741823, has 56 characters, so 96 leaves room for it and the
        // terminator.
        snprintf(expected, sizeof(expected), "0000 LOAD_CONST_SMALL_INT %s\n%04u RETURN_VALUE\n", c.value, c.size);
        EXPECT_EQ(code, expected) << c.value;
    }
}

// Unsigned operands use all 7 bits of a byte, so 127 still fits one byte and 128 takes two. The
// offset of RETURN_VALUE shows the size of the load before it: 1 for a15, 2 for a16 and a127, 3
// for a128.
TEST_F(CompileTest, VarUintOperandBoundaries) {
    // Locals 0-15 have one-byte opcodes; slot operands need a second varint byte from 128 on.
    std::string params = names("a", 129);
    struct Case {
        const char *use;
        const char *code;
    };
    const Case cases[] = {
        {"a15", "0000 LOAD_FAST 15\n0001 RETURN_VALUE\n"},
        {"a16", "0000 LOAD_FAST_N 16\n0002 RETURN_VALUE\n"},
        {"a127", "0000 LOAD_FAST_N 127\n0002 RETURN_VALUE\n"},
        {"a128", "0000 LOAD_FAST_N 128\n0003 RETURN_VALUE\n"},
    };
    for (const Case &c : cases) {
        // All 129 parameters, a0 to a128, are declared in each case, so the slot number equals the
        // number in the name.
        std::string src = "def f(" + params + "):\n    return " + c.use + "\n";
        EXPECT_EQ(code_of(disassemble(src), "f"), c.code) << c.use;
    }
    // A tuple of 128 items: BUILD_TUPLE's count takes two bytes.
    std::string code = code_of(disassemble("def f(x):\n    return (" + repeat("x", 128, ", ") + ")\n"), "f");
    // The 128 one-byte loads of x fill offsets 0 to 127. BUILD_TUPLE at 128 then takes an opcode
    // and two count bytes, which puts RETURN_VALUE at 131.
    EXPECT_NE(code.find("0128 BUILD_TUPLE 128\n0131 RETURN_VALUE\n"), std::string::npos) << code;
}

// Operands are pushed first and operators follow, so precedence shows in the order: in -x ** 2 the
// power comes before the minus. For 1 < x < 10, DUP_TOP and ROT_THREE turn the stack 1, x, x into
// x, 1, x. After the first test a copy of x lies below the result, ready for the second test, and
// on failure ROT_TWO and POP_TOP remove it.
TEST_F(CompileTest, Expressions) {
    // "not in" and "is not" have no operators of their own and become the positive test followed
    // by not. Absent slice bounds are loaded as None, and a slice without a step uses the two-part
    // form even when a second colon is written. An assignment expression copies its value before
    // storing it, because the store consumes one copy.
    expect_code({
        {"def f(x):\n    return x + 1\n", "f",
            "0000 LOAD_FAST 0\n0001 LOAD_CONST_SMALL_INT 1\n0002 BINARY_OP +\n0003 RETURN_VALUE\n"},
        {"def f(x):\n    return -x ** 2\n", "f",
            "0000 LOAD_FAST 0\n0001 LOAD_CONST_SMALL_INT 2\n0002 BINARY_OP **\n0003 UNARY_OP -\n"
            "0004 RETURN_VALUE\n"},
        {"def f(x, y):\n    return x & y | ~x >> 1\n", "f",
            "0000 LOAD_FAST 0\n0001 LOAD_FAST 1\n0002 BINARY_OP &\n0003 LOAD_FAST 0\n0004 UNARY_OP ~\n"
            "0005 LOAD_CONST_SMALL_INT 1\n0006 BINARY_OP >>\n0007 BINARY_OP |\n0008 RETURN_VALUE\n"},
        // The chain evaluates x once; a failed first test discards the spare copy.
        {"def f(x):\n    return 1 < x < 10\n", "f",
            "0000 LOAD_CONST_SMALL_INT 1\n0001 LOAD_FAST 0\n0002 DUP_TOP\n0003 ROT_THREE\n0004 BINARY_OP <\n"
            "0005 JUMP_IF_FALSE_OR_POP 0011\n0007 LOAD_CONST_SMALL_INT 10\n0008 BINARY_OP <\n0009 JUMP 0013\n"
            "0011 ROT_TWO\n0012 POP_TOP\n0013 RETURN_VALUE\n"},
        {"def f(a, b):\n    return a not in b, a is not b\n", "f",
            "0000 LOAD_FAST 0\n0001 LOAD_FAST 1\n0002 BINARY_OP in\n0003 UNARY_OP not\n0004 LOAD_FAST 0\n"
            "0005 LOAD_FAST 1\n0006 BINARY_OP is\n0007 UNARY_OP not\n0008 BUILD_TUPLE 2\n0010 RETURN_VALUE\n"},
        // The deciding operand itself is the value.
        {"def f(a, b, c):\n    return a or b and c\n", "f",
            "0000 LOAD_FAST 0\n0001 JUMP_IF_TRUE_OR_POP 0007\n0003 LOAD_FAST 1\n0004 JUMP_IF_FALSE_OR_POP 0007\n"
            "0006 LOAD_FAST 2\n0007 RETURN_VALUE\n"},
        {"def f(a, b, c):\n    return a if b else c\n", "f",
            "0000 LOAD_FAST 1\n0001 POP_JUMP_IF_FALSE 0006\n0003 LOAD_FAST 0\n0004 JUMP 0007\n0006 LOAD_FAST 2\n"
            "0007 RETURN_VALUE\n"},
        {"def f(x, a, b):\n    return x[1:2], x[::2], x[a:b:], x[a, b]\n", "f",
            "0000 LOAD_FAST 0\n0001 LOAD_CONST_SMALL_INT 1\n0002 LOAD_CONST_SMALL_INT 2\n0003 BUILD_SLICE 2\n"
            "0005 LOAD_SUBSCR\n0006 LOAD_FAST 0\n0007 LOAD_CONST_NONE\n0008 LOAD_CONST_NONE\n"
            "0009 LOAD_CONST_SMALL_INT 2\n0010 BUILD_SLICE 3\n0012 LOAD_SUBSCR\n0013 LOAD_FAST 0\n0014 LOAD_FAST 1\n"
            "0015 LOAD_FAST 2\n0016 BUILD_SLICE 2\n0018 LOAD_SUBSCR\n0019 LOAD_FAST 0\n0020 LOAD_FAST 1\n"
            "0021 LOAD_FAST 2\n0022 BUILD_TUPLE 2\n0024 LOAD_SUBSCR\n0025 BUILD_TUPLE 4\n0027 RETURN_VALUE\n"},
        // A dict item compiles its value before its key.
        {"def f(a):\n    return [a], {a: 1, 2: a}, {a}, {}\n", "f",
            "0000 LOAD_FAST 0\n0001 BUILD_LIST 1\n0003 BUILD_MAP 2\n0005 LOAD_CONST_SMALL_INT 1\n0006 LOAD_FAST 0\n"
            "0007 STORE_MAP\n0008 LOAD_FAST 0\n0009 LOAD_CONST_SMALL_INT 2\n0010 STORE_MAP\n0011 LOAD_FAST 0\n"
            "0012 BUILD_SET 1\n0014 BUILD_MAP 0\n0016 BUILD_TUPLE 4\n0018 RETURN_VALUE\n"},
        {"def f(y):\n    return (y := y + 1)\n", "f",
            "0000 LOAD_FAST 0\n0001 LOAD_CONST_SMALL_INT 1\n0002 BINARY_OP +\n0003 DUP_TOP\n0004 STORE_FAST 0\n"
            "0005 RETURN_VALUE\n"},
    });
}

// The star mask is a number pushed just before the call, in which bit i says that positional value
// i is to be unpacked. For o.m(x, *y) the star is value 1, so the mask is 2. Keyword arguments are
// pushed as name and value pairs; a double-star mapping is a pair whose name is null, so **c, d=1
// counts as two keywords.
TEST_F(CompileTest, Calls) {
    expect_code({
        // Keyword after double-star is allowed; the star mask names positional value 0.
        {"f(*a, b, **c, d=1)", "<module>",
            "0000 LOAD_NAME f\n0002 LOAD_NAME a\n0004 LOAD_NAME b\n0006 LOAD_NULL\n0007 LOAD_NAME c\n"
            "0009 LOAD_CONST_STRING d\n0011 LOAD_CONST_SMALL_INT 1\n0012 LOAD_CONST_SMALL_INT 1\n"
            "0013 CALL_FUNCTION_VAR_KW 2 2\n0016 POP_TOP\n0017 LOAD_CONST_NONE\n0018 RETURN_VALUE\n"},
        // A starred argument after keyword ones is evaluated first and is positional value 0.
        {"f(k=1, *a, **b)", "<module>",
            "0000 LOAD_NAME f\n0002 LOAD_NAME a\n0004 LOAD_CONST_STRING k\n0006 LOAD_CONST_SMALL_INT 1\n"
            "0007 LOAD_NULL\n0008 LOAD_NAME b\n0010 LOAD_CONST_SMALL_INT 1\n0011 CALL_FUNCTION_VAR_KW 1 2\n"
            "0014 POP_TOP\n0015 LOAD_CONST_NONE\n0016 RETURN_VALUE\n"},
        {"o.m(x, *y)", "<module>",
            "0000 LOAD_NAME o\n0002 LOAD_METHOD m\n0004 LOAD_NAME x\n0006 LOAD_NAME y\n0008 LOAD_CONST_SMALL_INT 2\n"
            "0009 CALL_METHOD_VAR_KW 2 0\n0011 POP_TOP\n0012 LOAD_CONST_NONE\n0013 RETURN_VALUE\n"},
        {"a.b.c(1)[2]", "<module>",
            "0000 LOAD_NAME a\n0002 LOAD_ATTR b\n0004 LOAD_METHOD c\n0006 LOAD_CONST_SMALL_INT 1\n"
            "0007 CALL_METHOD 1 0\n0009 LOAD_CONST_SMALL_INT 2\n0010 LOAD_SUBSCR\n0011 POP_TOP\n"
            "0012 LOAD_CONST_NONE\n0013 RETURN_VALUE\n"},
        // OrderedDict({...}) fills the new object in source order.
        {"OrderedDict({'b': 1, 'a': 2})", "<module>",
            "0000 LOAD_NAME OrderedDict\n0002 CALL_FUNCTION 0 0\n0004 LOAD_CONST_SMALL_INT 1\n"
            "0005 LOAD_CONST_STRING b\n0007 STORE_MAP\n0008 LOAD_CONST_SMALL_INT 2\n0009 LOAD_CONST_STRING a\n"
            "0011 STORE_MAP\n0012 POP_TOP\n0013 LOAD_CONST_NONE\n0014 RETURN_VALUE\n"},
        // Anything but a dict display is an ordinary argument.
        {"OrderedDict({1, 2})", "<module>",
            "0000 LOAD_NAME OrderedDict\n0002 LOAD_CONST_SMALL_INT 1\n0003 LOAD_CONST_SMALL_INT 2\n"
            "0004 BUILD_SET 2\n0006 CALL_FUNCTION 1 0\n0008 POP_TOP\n0009 LOAD_CONST_NONE\n0010 RETURN_VALUE\n"},
    });
    // 255 positional arguments fit the operand's byte; the star bit of position 29 fits a small int.
    EXPECT_NE(code_of(disassemble("f(" + repeat("1", 255, ", ") + ")"), "<module>").find("CALL_FUNCTION 255 0\n"),
        std::string::npos);
    // 29 plain arguments put the starred one at position 29, and 1 << 29 is 536870912. One
    // argument more would need bit 30, which CompileErrors expects to be refused with "too many
    // args".
    EXPECT_NE(code_of(disassemble("f(" + repeat("1", 29, ", ") + ", *a)"), "<module>")
                  .find("LOAD_CONST_SMALL_INT 536870912\n"),
        std::string::npos);
}

// The swap pushes b and then a, and ROT_TWO brings b to the top for the store into a, so no tuple
// is built. In a[b] -= 1, DUP_TOP_TWO keeps the object and the index for the final store, so both
// are evaluated once. Deleting an item or attribute is a store of null, while names have delete
// instructions of their own.
TEST_F(CompileTest, Assignments) {
    // UNPACK_EX 1 1 counts the targets before and after the starred one. A bare annotation x: int
    // emits no code but still makes x a local: it owns slot 0, y gets slot 1, and return x reads
    // the unassigned slot instead of a global.
    expect_code({
        // a, b = b, a swaps on the stack; chained targets are assigned left to right.
        {"def f(a, b):\n    a, b = b, a\n    c = d = a\n    a += 1\n    a.x += b\n    a[b] -= 1\n", "f",
            "0000 LOAD_FAST 1\n0001 LOAD_FAST 0\n0002 ROT_TWO\n0003 STORE_FAST 0\n0004 STORE_FAST 1\n"
            "0005 LOAD_FAST 0\n0006 DUP_TOP\n0007 STORE_FAST 2\n0008 STORE_FAST 3\n"
            "0009 LOAD_FAST 0\n0010 LOAD_CONST_SMALL_INT 1\n0011 BINARY_OP +=\n0012 STORE_FAST 0\n"
            "0013 LOAD_FAST 0\n0014 DUP_TOP\n0015 LOAD_ATTR x\n0017 LOAD_FAST 1\n0018 BINARY_OP +=\n0019 ROT_TWO\n"
            "0020 STORE_ATTR x\n0022 LOAD_FAST 0\n0023 LOAD_FAST 1\n0024 DUP_TOP_TWO\n0025 LOAD_SUBSCR\n"
            "0026 LOAD_CONST_SMALL_INT 1\n0027 BINARY_OP -=\n0028 ROT_THREE\n0029 STORE_SUBSCR\n"
            "0030 LOAD_CONST_NONE\n0031 RETURN_VALUE\n"},
        {"def f(x):\n    a, *b, c = x\n    [d] = x\n    [] = x\n    (e, g) = x\n", "f",
            "0000 LOAD_FAST 0\n0001 UNPACK_EX 1 1\n0004 STORE_FAST 1\n0005 STORE_FAST 2\n0006 STORE_FAST 3\n"
            "0007 LOAD_FAST 0\n0008 UNPACK_SEQUENCE 1\n0010 STORE_FAST 4\n0011 LOAD_FAST 0\n0012 UNPACK_SEQUENCE 0\n"
            "0014 LOAD_FAST 0\n0015 UNPACK_SEQUENCE 2\n0017 STORE_FAST 5\n0018 STORE_FAST 6\n0019 LOAD_CONST_NONE\n"
            "0020 RETURN_VALUE\n"},
        // A constant right side is one tuple, unpacked.
        {"a, b = 1, 2", "<module>",
            "0000 LOAD_CONST_OBJ 0 (1, 2)\n0002 UNPACK_SEQUENCE 2\n0004 STORE_NAME a\n0006 STORE_NAME b\n"
            "0008 LOAD_CONST_NONE\n0009 RETURN_VALUE\n"},
        // An annotation is never evaluated.
        {"def f():\n    x: int\n    y: g() = 1\n    return x\n", "f",
            "0000 LOAD_CONST_SMALL_INT 1\n0001 STORE_FAST 1\n0002 LOAD_FAST 0\n0003 RETURN_VALUE\n"},
        {"del a[1], b.c, d", "<module>",
            "0000 LOAD_NAME a\n0002 LOAD_CONST_SMALL_INT 1\n0003 LOAD_NULL\n0004 ROT_THREE\n0005 STORE_SUBSCR\n"
            "0006 LOAD_NAME b\n0008 LOAD_NULL\n0009 ROT_TWO\n0010 STORE_ATTR c\n0012 DELETE_NAME d\n"
            "0014 LOAD_CONST_NONE\n0015 RETURN_VALUE\n"},
        {"def f(a):\n    del (a, a)\n", "f",
            "0000 DELETE_FAST 0\n0002 DELETE_FAST 0\n0004 LOAD_CONST_NONE\n0005 RETURN_VALUE\n"},
    });
}

// A lone name has to be loaded even though its value is dropped, because the lookup may raise
// NameError. Constants have no such effect and can go.
TEST_F(CompileTest, ExpressionStatementsByInputKind) {
    // In a file, folded constants and doc strings vanish; a lone name is still loaded.
    EXPECT_EQ(code_of(disassemble("'doc'\n1 + 1\nx + 1\nx\n"), "<module>"),
        "0000 LOAD_NAME x\n0002 LOAD_CONST_SMALL_INT 1\n0003 BINARY_OP +\n0004 POP_TOP\n0005 LOAD_NAME x\n"
        "0007 POP_TOP\n0008 LOAD_CONST_NONE\n0009 RETURN_VALUE\n");
    // In REPL mode the value is passed to __repl_print__ instead of being dropped. The function is
    // loaded before the expression, so the call finds it below its argument; what the call returns
    // is then popped.
    EXPECT_EQ(code_of(disassemble("1 + 1\n", QN_PARSE_SINGLE_INPUT, true), "<module>"),
        "0000 LOAD_NAME __repl_print__\n0002 LOAD_CONST_SMALL_INT 2\n0003 CALL_FUNCTION 1 0\n0005 POP_TOP\n"
        "0006 LOAD_CONST_NONE\n0007 RETURN_VALUE\n");
    // Only module level echoes.
    EXPECT_EQ(code_of(disassemble("def f():\n    x\n\n", QN_PARSE_SINGLE_INPUT, true), "f"),
        "0000 LOAD_GLOBAL x\n0002 POP_TOP\n0003 LOAD_CONST_NONE\n0004 RETURN_VALUE\n");
    // Blank input still gives a complete code object that returns None.
    EXPECT_EQ(code_of(disassemble("\n", QN_PARSE_SINGLE_INPUT, true), "<module>"),
        "0000 LOAD_CONST_NONE\n0001 RETURN_VALUE\n");
    // Evaluation input returns the value of its expression, so neither POP_TOP nor a final None
    // appears.
    EXPECT_EQ(code_of(disassemble("x + 1", QN_PARSE_EVAL_INPUT), "<module>"),
        "0000 LOAD_NAME x\n0002 LOAD_CONST_SMALL_INT 1\n0003 BINARY_OP +\n0004 RETURN_VALUE\n");
}

// A function whose last statement is an if keeps the closing return of None, even when each branch
// has returned, as offset 0014 of the first case shows. While True has no test at all, just the
// jump back to 0005. After elif True the later branches vanish, so c is not mentioned. For "not b"
// the jump sense is inverted instead of computing the negation.
TEST_F(CompileTest, Conditionals) {
    expect_code({
        {"def f(x):\n    if x:\n        return 1\n    elif x > 1:\n        return 2\n    else:\n        return 3\n",
            "f",
            "0000 LOAD_FAST 0\n0001 POP_JUMP_IF_FALSE 0005\n0003 LOAD_CONST_SMALL_INT 1\n0004 RETURN_VALUE\n"
            "0005 LOAD_FAST 0\n0006 LOAD_CONST_SMALL_INT 1\n0007 BINARY_OP >\n0008 POP_JUMP_IF_FALSE 0012\n"
            "0010 LOAD_CONST_SMALL_INT 2\n0011 RETURN_VALUE\n0012 LOAD_CONST_SMALL_INT 3\n0013 RETURN_VALUE\n"
            "0014 LOAD_CONST_NONE\n0015 RETURN_VALUE\n"},
        // Constant conditions drop whole branches and tests.
        {"def f():\n    if False:\n        a()\n    if True:\n        b()\n    else:\n        c()\n"
         "    while False:\n        d()\n    while True:\n        e()\n", "f",
            "0000 LOAD_GLOBAL b\n0002 CALL_FUNCTION 0 0\n0004 POP_TOP\n0005 LOAD_GLOBAL e\n0007 CALL_FUNCTION 0 0\n"
            "0009 POP_TOP\n0010 JUMP 0005\n0012 LOAD_CONST_NONE\n0013 RETURN_VALUE\n"},
        {"def f(x):\n    if x:\n        a()\n    elif True:\n        b()\n    elif x:\n        c()\n", "f",
            "0000 LOAD_FAST 0\n0001 POP_JUMP_IF_FALSE 0010\n0003 LOAD_GLOBAL a\n0005 CALL_FUNCTION 0 0\n"
            "0007 POP_TOP\n0008 JUMP 0015\n0010 LOAD_GLOBAL b\n0012 CALL_FUNCTION 0 0\n0014 POP_TOP\n"
            "0015 LOAD_CONST_NONE\n0016 RETURN_VALUE\n"},
        // Conditions jump per operand without building the boolean value.
        {"def f(a, b):\n    if a and not b:\n        g()\n", "f",
            "0000 LOAD_FAST 0\n0001 POP_JUMP_IF_FALSE 0011\n0003 LOAD_FAST 1\n0004 POP_JUMP_IF_TRUE 0011\n"
            "0006 LOAD_GLOBAL g\n0008 CALL_FUNCTION 0 0\n0010 POP_TOP\n0011 LOAD_CONST_NONE\n0012 RETURN_VALUE\n"},
        {"def f(a, b):\n    if a or b:\n        g()\n", "f",
            "0000 LOAD_FAST 0\n0001 POP_JUMP_IF_TRUE 0006\n0003 LOAD_FAST 1\n0004 POP_JUMP_IF_FALSE 0011\n"
            "0006 LOAD_GLOBAL g\n0008 CALL_FUNCTION 0 0\n0010 POP_TOP\n0011 LOAD_CONST_NONE\n0012 RETURN_VALUE\n"},
        {"assert x, 'm'", "<module>",
            "0000 LOAD_NAME x\n0002 POP_JUMP_IF_TRUE 0011\n0004 LOAD_GLOBAL AssertionError\n0006 LOAD_CONST_STRING m\n"
            "0008 CALL_FUNCTION 1 0\n0010 RAISE_OBJ\n0011 LOAD_CONST_NONE\n0012 RETURN_VALUE\n"},
    });
    // With a value of 1 asserts are removed together with their condition and message, so x is not
    // even loaded. This has to come after the cases above, whose assert example depends on asserts
    // being compiled.
    QN_STATE_VM(qn_optimise_value) = 1;
    EXPECT_EQ(code_of(disassemble("assert x, 'm'"), "<module>"), "0000 LOAD_CONST_NONE\n0001 RETURN_VALUE\n");
}

// A while loop is entered by jumping to its test at the bottom, which costs one jump per round.
// break goes past the else part and continue goes to the test. Inside try/finally a break becomes
// UNWIND_JUMP with the number of handlers to leave, 1 here, and a flag to drop the iterator, since
// the finally body has to run before the jump completes.
TEST_F(CompileTest, Loops) {
    // In the counting form of range() the counter lives on the stack and the loop variable
    // receives a copy, so assigning to i in the body cannot disturb the count. With a computed
    // end, DUP_TOP_TWO and ROT_TWO turn n, i into n, i, i, n, which leaves i < n to compare. A
    // variable step rules this form out because its sign, and so the direction of the test, is
    // unknown.
    expect_code({
        {"def f(x):\n    while x:\n        if x:\n            break\n        continue\n    else:\n        g()\n", "f",
            "0000 JUMP 0009\n0002 LOAD_FAST 0\n0003 POP_JUMP_IF_FALSE 0007\n0005 JUMP 0017\n0007 JUMP 0009\n"
            "0009 LOAD_FAST 0\n0010 POP_JUMP_IF_TRUE 0002\n0012 LOAD_GLOBAL g\n0014 CALL_FUNCTION 0 0\n"
            "0016 POP_TOP\n0017 LOAD_CONST_NONE\n0018 RETURN_VALUE\n"},
        // A break out of the general loop drops the four iterator slots.
        {"def f(a):\n    for x in a:\n        break\n", "f",
            "0000 LOAD_FAST 0\n0001 GET_ITER_STACK\n0002 FOR_ITER 0011\n0004 STORE_FAST 1\n0005 POP_TOP\n"
            "0006 POP_TOP\n0007 POP_TOP\n0008 POP_TOP\n0009 JUMP 0011\n0011 LOAD_CONST_NONE\n0012 RETURN_VALUE\n"},
        {"def f(a):\n    for x in a:\n        try:\n            break\n        finally:\n            pass\n", "f",
            "0000 LOAD_FAST 0\n0001 GET_ITER_STACK\n0002 FOR_ITER 0013\n0004 STORE_FAST 1\n0005 SETUP_FINALLY 0010\n"
            "0007 UNWIND_JUMP 0013 1 drop_iter\n0010 END_FINALLY\n0011 JUMP 0002\n0013 LOAD_CONST_NONE\n"
            "0014 RETURN_VALUE\n"},
        // range() with a constant end and negative step counts with a more-than test.
        {"def f():\n    for i in range(10, 0, -2):\n        pass\n", "f",
            "0000 LOAD_CONST_SMALL_INT 10\n0001 JUMP 0007\n0003 DUP_TOP\n0004 STORE_FAST 0\n"
            "0005 LOAD_CONST_SMALL_INT -2\n0006 BINARY_OP +=\n0007 DUP_TOP\n0008 LOAD_CONST_SMALL_INT 0\n"
            "0009 BINARY_OP >\n0010 POP_JUMP_IF_TRUE 0003\n0012 POP_TOP\n0013 LOAD_CONST_NONE\n0014 RETURN_VALUE\n"},
        // A computed end stays on the stack below the counter; the else runs after both are gone.
        {"def f(n):\n    for i in range(n):\n        pass\n    else:\n        g()\n", "f",
            "0000 LOAD_FAST 0\n0001 LOAD_CONST_SMALL_INT 0\n0002 JUMP 0008\n0004 DUP_TOP\n0005 STORE_FAST 1\n"
            "0006 LOAD_CONST_SMALL_INT 1\n0007 BINARY_OP +=\n0008 DUP_TOP_TWO\n0009 ROT_TWO\n0010 BINARY_OP <\n"
            "0011 POP_JUMP_IF_TRUE 0004\n0013 POP_TOP\n0014 POP_TOP\n0015 LOAD_GLOBAL g\n0017 CALL_FUNCTION 0 0\n"
            "0019 POP_TOP\n0020 JUMP 0024\n0022 POP_TOP\n0023 POP_TOP\n0024 LOAD_CONST_NONE\n0025 RETURN_VALUE\n"},
        // Not plain range(): a variable step, a keyword, a starred argument, an attribute target.
        {"def f(s):\n    for i in range(0, 9, s):\n        pass\n", "f",
            "0000 LOAD_GLOBAL range\n0002 LOAD_CONST_SMALL_INT 0\n0003 LOAD_CONST_SMALL_INT 9\n0004 LOAD_FAST 0\n"
            "0005 CALL_FUNCTION 3 0\n0007 GET_ITER_STACK\n0008 FOR_ITER 0013\n0010 STORE_FAST 1\n0011 JUMP 0008\n"
            "0013 LOAD_CONST_NONE\n0014 RETURN_VALUE\n"},
    });
    // These sources have to fall back to calling range() and iterating over the result. With a
    // step of 0 this matters for behaviour as well: the call raises ValueError at run time,
    // whereas a counting loop would not advance.
    for (const char *src : {"for i in range(*a): pass\n", "for i in range(n, step=2): pass\n",
             "for o.i in range(3): pass\n", "for i in range(0, 3, 0): pass\n"}) {
        EXPECT_NE(disassemble(src).find("GET_ITER_STACK"), std::string::npos) << src;
    }
}

// Each body statement is a one-byte load and a one-byte store. With 25 of them the first jump
// takes 2 bytes and the test lies at 2 + 50 = 52. With 50 the first jump needs 3 bytes and the
// test lies at 3 + 100 = 103. The jump back grows in the same way, from 2 bytes at 0053 to 3 at
// 0104.
TEST_F(CompileTest, JumpForms) {
    // while x: body of n two-byte statements. Near labels take one offset byte, far ones two.
    struct Case {
        size_t n;
        const char *first_jump;
        const char *back_jump;
    };
    // The second text holds the jump back together with the instruction after it, so the size of
    // that jump is checked as well.
    const Case cases[] = {
        {25, "0000 JUMP 0052\n0002 LOAD_FAST 0\n", "0053 POP_JUMP_IF_TRUE 0002\n0055 LOAD_CONST_NONE\n"},
        {50, "0000 JUMP 0103\n0003 LOAD_FAST 0\n", "0104 POP_JUMP_IF_TRUE 0003\n0107 LOAD_CONST_NONE\n"},
    };
    for (const Case &c : cases) {
        std::string src = "def f(x, y):\n    while x:\n" + repeat("        y = x\n", c.n, "");
        std::string code = code_of(disassemble(src), "f");
        // The first jump has to be at the very start of the code, so it is compared as a prefix,
        // while the backward one is searched for in the rest.
        EXPECT_EQ(code.compare(0, strlen(c.first_jump), c.first_jump), 0) << code;
        EXPECT_NE(code.find(c.back_jump), std::string::npos) << code;
    }
}

// 9000 loads of two bytes make 18000, beyond the reach of the jump over the if body. The last
// check uses 16384 if statements with two labels each, which is 32768 or 2^15 label numbers. Its
// text is cut to 60 characters to keep a failure readable; the expected message is shorter than
// that, so the comparison remains exact.
TEST_F(CompileTest, BytecodeOverflow) {
    // A signed two-byte jump reaches 16383 bytes: 8000 two-byte loads fit, 9000 do not.
    EXPECT_EQ(disassemble("if x:\n    y = [" + repeat("z", 9000, ", ") + "]\n"),
        "raised RuntimeError: bytecode overflow");
    // The target adds up: 2 bytes for x, 3 for the long jump, 16000 for the loads, 3 for
    // BUILD_LIST and 2 for the store of y make 16010.
    EXPECT_NE(disassemble("if x:\n    y = [" + repeat("z", 8000, ", ") + "]\n").find("POP_JUMP_IF_FALSE 16010"),
        std::string::npos);
    // Label numbers leave free the bit that marks a break out of a for loop: two per if.
    EXPECT_EQ(disassemble(repeat("if x:\n    pass\n", 16384, "")).substr(0, 60),
        "raised RuntimeError: bytecode overflow");
}

TEST_F(CompileTest, LineNumbersAfterLongGaps) {
    // 299 lines fit one two-byte entry; 3000 need a second one.
    EXPECT_NE(prelude_of(disassemble("a = 1\n" + std::string(298, '\n') + "b = 2\n"), "<module>")
                  .find("lines: 3:300\n"),
        std::string::npos);
    EXPECT_NE(prelude_of(disassemble("a = 1\n" + std::string(2999, '\n') + "b = 2\n"), "<module>")
                  .find("lines: 3:2048 3:3001\n"),
        std::string::npos);
}

// The handler starts with the exception on the stack. DUP_TOP gives the match test a copy to
// consume, and when no handler fits, END_FINALLY raises the original again. The name e is set to
// None before it is deleted, so the deletion works even if the body has already deleted e. On a
// normal exit the None pushed before a finally part tells END_FINALLY that nothing is pending.
TEST_F(CompileTest, ExceptionHandlingAndWith) {
    // A function whose last statement is a raise gets no closing return of None, so the expected
    // text of the bare raise is a single instruction.
    expect_code({
        // except ... as e: the body runs in a finally block that unbinds e.
        {"def f():\n    try:\n        g()\n    except E as e:\n        h(e)\n", "f",
            "0000 SETUP_EXCEPT 0009\n0002 LOAD_GLOBAL g\n0004 CALL_FUNCTION 0 0\n0006 POP_TOP\n"
            "0007 POP_EXCEPT_JUMP 0033\n0009 DUP_TOP\n0010 LOAD_GLOBAL E\n0012 BINARY_OP exception_match\n"
            "0013 POP_JUMP_IF_FALSE 0032\n0015 STORE_FAST 0\n0016 SETUP_FINALLY 0025\n0018 LOAD_GLOBAL h\n"
            "0020 LOAD_FAST 0\n0021 CALL_FUNCTION 1 0\n0023 POP_TOP\n0024 LOAD_CONST_NONE\n0025 LOAD_CONST_NONE\n"
            "0026 STORE_FAST 0\n0027 DELETE_FAST 0\n0029 END_FINALLY\n0030 POP_EXCEPT_JUMP 0033\n0032 END_FINALLY\n"
            "0033 LOAD_CONST_NONE\n0034 RETURN_VALUE\n"},
        {"def f():\n    try:\n        g()\n    finally:\n        h()\n", "f",
            "0000 SETUP_FINALLY 0008\n0002 LOAD_GLOBAL g\n0004 CALL_FUNCTION 0 0\n0006 POP_TOP\n0007 LOAD_CONST_NONE\n"
            "0008 LOAD_GLOBAL h\n0010 CALL_FUNCTION 0 0\n0012 POP_TOP\n0013 END_FINALLY\n0014 LOAD_CONST_NONE\n"
            "0015 RETURN_VALUE\n"},
        {"def f():\n    with a as b:\n        pass\n", "f",
            "0000 LOAD_GLOBAL a\n0002 SETUP_WITH 0006\n0004 STORE_FAST 0\n0005 LOAD_CONST_NONE\n0006 WITH_CLEANUP\n"
            "0007 END_FINALLY\n0008 LOAD_CONST_NONE\n0009 RETURN_VALUE\n"},
        {"def f():\n    raise\ndef g():\n    raise E\n", "f", "0000 RAISE_LAST\n"},
        {"def g():\n    raise E from c\n", "g", "0000 LOAD_GLOBAL E\n0002 LOAD_GLOBAL c\n0004 RAISE_FROM\n"},
    });
    // Two nested handlers: the exception-stack size is 2.
    EXPECT_NE(prelude_of(disassemble("def f():\n    try:\n        g()\n    except E as e:\n        h(e)\n"), "f")
                  .find("n_exc_stack 2,"),
        std::string::npos);
    // Every form of try and with compiles with balanced stack and block levels.
    const char *forms[] = {
        "try:\n    a\nexcept E:\n    b\nexcept (F, G) as e:\n    c\nexcept:\n    d\nelse:\n    e\nfinally:\n    f\n",
        "for x in y:\n    try:\n        continue\n    except E:\n        break\n    finally:\n        return_ = 1\n",
        "def f():\n    for x in y:\n        with a as b, c:\n            return x\n",
        "async def f():\n    async with a as b, c:\n        await b\n    async for x in y:\n        break\n"
        "    else:\n        pass\n",
    };
    // Only the absence of an error is checked here. The names in these sources are single letters
    // or plain words other than "raised", so the search cannot match part of the program itself.
    for (const char *src : forms) {
        EXPECT_EQ(disassemble(src).find("raised"), std::string::npos) << src;
    }
}

// import a.b.c binds the top package a, so "import a.b as d" needs an extra LOAD_ATTR to reach b.
// The number pushed first is the count of leading dots, and the tuple lists the names wanted.
// After "from" the module stays on the stack while names are fetched, then POP_TOP drops it;
// IMPORT_STAR leaves nothing to drop. The long name has 40 * 8 letters and 39 dots, 359
// characters.
TEST_F(CompileTest, Imports) {
    EXPECT_EQ(code_of(disassemble("import a.b.c\nimport a.b as d\nfrom ..x import y as z\nfrom . import *\n"
                                  "from ... import w\n"),
                  "<module>"),
        "0000 LOAD_CONST_SMALL_INT 0\n0001 LOAD_CONST_NONE\n0002 IMPORT_NAME a.b.c\n0004 STORE_NAME a\n"
        "0006 LOAD_CONST_SMALL_INT 0\n0007 LOAD_CONST_NONE\n0008 IMPORT_NAME a.b\n0010 LOAD_ATTR b\n"
        "0012 STORE_NAME d\n0014 LOAD_CONST_SMALL_INT 2\n0015 LOAD_CONST_STRING y\n0017 BUILD_TUPLE 1\n"
        "0019 IMPORT_NAME x\n0021 IMPORT_FROM y\n0023 STORE_NAME z\n0025 POP_TOP\n0026 LOAD_CONST_SMALL_INT 1\n"
        "0027 LOAD_CONST_STRING *\n0029 BUILD_TUPLE 1\n0031 IMPORT_NAME \n0033 IMPORT_STAR\n"
        "0034 LOAD_CONST_SMALL_INT 3\n0035 LOAD_CONST_STRING w\n0037 BUILD_TUPLE 1\n0039 IMPORT_NAME \n"
        "0041 IMPORT_FROM w\n0043 STORE_NAME w\n0045 POP_TOP\n0046 LOAD_CONST_NONE\n0047 RETURN_VALUE\n");
    // A dotted name longer than a qstr can hold.
    EXPECT_EQ(disassemble("import " + repeat("abcdefgh", 40, ".")), "raised RuntimeError: name too long");
}

// MAKE_FUNCTION_DEFARGS takes two values from the stack, the tuple of positional defaults and the
// dict of keyword-only ones, with null for a missing one. A keyword-only parameter without a
// default, like d, is left out of the dict. Decorator expressions are evaluated from the top down,
// and each waits on the stack for its call after the function has been made.
TEST_F(CompileTest, Definitions) {
    expect_code({
        // Keyword-only defaults go into a dict after the tuple of positional ones.
        {"def f(a, b=1, *, c=2, d):\n    pass\n", "<module>",
            "0000 LOAD_CONST_SMALL_INT 1\n0001 BUILD_TUPLE 1\n0003 BUILD_MAP 0\n0005 LOAD_CONST_SMALL_INT 2\n"
            "0006 LOAD_CONST_STRING c\n0008 STORE_MAP\n0009 MAKE_FUNCTION_DEFARGS 0\n0011 STORE_NAME f\n"
            "0013 LOAD_CONST_NONE\n0014 RETURN_VALUE\n"},
        {"def f(a=1, b=2):\n    pass\n", "<module>",
            "0000 LOAD_CONST_SMALL_INT 1\n0001 LOAD_CONST_SMALL_INT 2\n0002 BUILD_TUPLE 2\n0004 LOAD_NULL\n"
            "0005 MAKE_FUNCTION_DEFARGS 0\n0007 STORE_NAME f\n0009 LOAD_CONST_NONE\n0010 RETURN_VALUE\n"},
        {"def f(*, a=1, b):\n    pass\n", "<module>",
            "0000 LOAD_NULL\n0001 BUILD_MAP 0\n0003 LOAD_CONST_SMALL_INT 1\n0004 LOAD_CONST_STRING a\n0006 STORE_MAP\n"
            "0007 MAKE_FUNCTION_DEFARGS 0\n0009 STORE_NAME f\n0011 LOAD_CONST_NONE\n0012 RETURN_VALUE\n"},
        {"f = lambda x, y=2: x", "<module>",
            "0000 LOAD_CONST_SMALL_INT 2\n0001 BUILD_TUPLE 1\n0003 LOAD_NULL\n0004 MAKE_FUNCTION_DEFARGS 0\n"
            "0006 STORE_NAME f\n0008 LOAD_CONST_NONE\n0009 RETURN_VALUE\n"},
        {"f = lambda x, y=2: x", "<lambda>", "0000 LOAD_FAST 0\n0001 RETURN_VALUE\n"},
        // Decorators are applied innermost first; quillon.bytecode is not called.
        {"@d\n@a.b(1)\n@quillon.bytecode\ndef f():\n    pass\n", "<module>",
            "0000 LOAD_NAME d\n0002 LOAD_NAME a\n0004 LOAD_ATTR b\n0006 LOAD_CONST_SMALL_INT 1\n"
            "0007 CALL_FUNCTION 1 0\n0009 MAKE_FUNCTION 0\n0011 CALL_FUNCTION 1 0\n0013 CALL_FUNCTION 1 0\n"
            "0015 STORE_NAME f\n0017 LOAD_CONST_NONE\n0018 RETURN_VALUE\n"},
    });
    // The signature: flags, counts and the parameter names in slot order (the star one last
    // but for the double-star one, which has no name entry).
    struct Case {
        const char *src;
        const char *prelude;
    };
    // n_state is the number of local slots plus the stack depth: four parameters and one stack
    // entry give 5. "args 2+2" counts positional and keyword-only parameters, and starred ones
    // appear in the flags instead. Comparing the last two cases, the async function has the bit of
    // the generator, 0x01, and one of its own, 0x10. In the last case the blank line moves the
    // first body line to 3.
    const Case cases[] = {
        {"def f(a, b=1, *, c=2, d):\n    pass\n",
            "(file test.py, n_state 5, n_exc_stack 0, flags 0x08, args 2+2, defaults 1)\nargs: a b c d\nlines: 0:2\n"},
        {"def f(x, *a, y, **k):\n    pass\n",
            "(file test.py, n_state 5, n_exc_stack 0, flags 0x06, args 1+1, defaults 0)\nargs: x y\nlines: 0:2\n"},
        {"def f():\n    yield\n",
            "(file test.py, n_state 1, n_exc_stack 0, flags 0x01, args 0+0, defaults 0)\nlines: 0:2\n"},
        {"async def f():\n\n    pass\n",
            "(file test.py, n_state 1, n_exc_stack 0, flags 0x11, args 0+0, defaults 0)\nlines: 0:3\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(prelude_of(disassemble(c.src), "f"), c.prelude) << c.src;
    }
}

// In f the variable x lives in a cell held by slot 1. STORE_DEREF writes into the cell, while
// LOAD_FAST 1 pushes the cell itself for MAKE_CLOSURE, whose operands are the function's index and
// the number of cells taken from the stack.
TEST_F(CompileTest, ClosuresAndScopes) {
    // x is a cell of f and free in g: g receives the cell as its first positional slot.
    std::string dump = disassemble("def f():\n    x = 1\n    def g(y):\n        return x + y\n    return g\n");
    EXPECT_EQ(code_of(dump, "f"),
        "0000 LOAD_CONST_SMALL_INT 1\n0001 STORE_DEREF 1\n0003 LOAD_FAST 1\n0004 MAKE_CLOSURE 0 1\n0007 STORE_FAST 0\n"
        "0008 LOAD_FAST 0\n0009 RETURN_VALUE\n");
    // The cells entry lists slots that have to hold a cell from the start, because the first
    // STORE_DEREF writes through it.
    EXPECT_NE(prelude_of(dump, "f").find("cells: 1\n"), std::string::npos);
    // The received cell occupies slot 0 of g, which shifts its own parameter y to slot 1.
    EXPECT_EQ(code_of(dump, "g"), "0000 LOAD_DEREF 0\n0002 LOAD_FAST 1\n0003 BINARY_OP +\n0004 RETURN_VALUE\n");
    // "args 2+0" counts the cell as a positional parameter, and its name is shown as *. A caller
    // passes just y; the closure supplies the other one.
    EXPECT_EQ(prelude_of(dump, "g"), "(file test.py, n_state 4, n_exc_stack 0, flags 0x00, args 2+0, defaults 0)\n"
                                     "args: * y\nlines: 0:4\n");

    // In the first case g does not use x itself but must still receive the cell, since h is
    // created inside it and takes the cell from there. A nonlocal store writes to the shared cell,
    // so f and g see the same value. In the class case x belongs to the class dictionary, so the
    // method finds no enclosing binding and reads a global.
    expect_code({
        // A scope in between passes the cell on.
        {"def f():\n    x = 1\n    def g():\n        def h():\n            return x\n        return h\n    return g\n",
            "g", "0000 LOAD_FAST 0\n0001 MAKE_CLOSURE 0 1\n0004 STORE_FAST 1\n0005 LOAD_FAST 1\n0006 RETURN_VALUE\n"},
        // A parameter that is a cell keeps its parameter slot.
        {"def f(x):\n    return lambda: x\n", "f",
            "0000 LOAD_FAST 0\n0001 MAKE_CLOSURE 0 1\n0004 RETURN_VALUE\n"},
        {"def f():\n    x = 0\n    def g():\n        nonlocal x\n        x = 1\n    return g\n", "g",
            "0000 LOAD_CONST_SMALL_INT 1\n0001 STORE_DEREF 0\n0003 LOAD_CONST_NONE\n0004 RETURN_VALUE\n"},
        {"def f():\n    global x\n    x = 1\n    return y\n", "f",
            "0000 LOAD_CONST_SMALL_INT 1\n0001 STORE_GLOBAL x\n0003 LOAD_GLOBAL y\n0005 RETURN_VALUE\n"},
        // Names of a class body are never closed over.
        {"class C:\n    x = 1\n    def m(self):\n        return x\n", "m", "0000 LOAD_GLOBAL x\n0002 RETURN_VALUE\n"},
    });
}

// A class statement is a call: the build function receives the body as a function, the class name
// as a string and then any bases. That is why a class without bases still passes 2 arguments.
TEST_F(CompileTest, ClassesAndSuper) {
    std::string dump = disassemble("class A:\n    def m(self):\n        return super().m(1)\n");
    EXPECT_EQ(code_of(dump, "<module>"),
        "0000 LOAD_BUILD_CLASS\n0001 MAKE_FUNCTION 0\n0003 LOAD_CONST_STRING A\n0005 CALL_FUNCTION 2 0\n"
        "0007 STORE_NAME A\n0009 LOAD_CONST_NONE\n0010 RETURN_VALUE\n");
    // super() makes __class__ a cell that the body returns.
    EXPECT_EQ(code_of(dump, "A"),
        "0000 LOAD_NAME __name__\n0002 STORE_NAME __module__\n0004 LOAD_CONST_STRING A\n0006 STORE_NAME __qualname__\n"
        "0008 LOAD_FAST 0\n0009 MAKE_CLOSURE 0 1\n0012 STORE_NAME m\n0014 LOAD_FAST 0\n0015 RETURN_VALUE\n");
    // Slot 0 of the method is the __class__ cell and slot 1 is self, which are the two arguments a
    // bare super() leaves out. super().m(...) fetches the method in one instruction, with no call
    // that would create a super object first. The name super is still looked up as a global.
    EXPECT_EQ(code_of(dump, "m"),
        "0000 LOAD_GLOBAL super\n0002 LOAD_DEREF 0\n0004 LOAD_FAST 1\n0005 LOAD_SUPER_METHOD m\n"
        "0007 LOAD_CONST_SMALL_INT 1\n0008 CALL_METHOD 1 0\n0010 RETURN_VALUE\n");

    // When super() is not followed by a method call, the two hidden arguments go into an ordinary
    // call. Keywords such as metaclass travel as keyword arguments of the build function. In class
    // C(*bases) the body is value 0, the name value 1 and the starred bases value 2, so the mask
    // is 1 << 2 = 4. A body without a captured __class__ ends by returning None instead of a cell.
    expect_code({
        {"class A:\n    def m(self):\n        return super()\n", "m",
            "0000 LOAD_GLOBAL super\n0002 LOAD_DEREF 0\n0004 LOAD_FAST 1\n0005 CALL_FUNCTION 2 0\n0007 RETURN_VALUE\n"},
        {"class B(A, metaclass=M):\n    pass\n", "<module>",
            "0000 LOAD_BUILD_CLASS\n0001 MAKE_FUNCTION 0\n0003 LOAD_CONST_STRING B\n0005 LOAD_NAME A\n"
            "0007 LOAD_CONST_STRING metaclass\n0009 LOAD_NAME M\n0011 CALL_FUNCTION 3 1\n0014 STORE_NAME B\n"
            "0016 LOAD_CONST_NONE\n0017 RETURN_VALUE\n"},
        {"class B(A, metaclass=M):\n    pass\n", "B",
            "0000 LOAD_NAME __name__\n0002 STORE_NAME __module__\n0004 LOAD_CONST_STRING B\n"
            "0006 STORE_NAME __qualname__\n0008 LOAD_CONST_NONE\n0009 RETURN_VALUE\n"},
        // Starred bases: the star bit is the base's position after the body function and the name.
        {"class C(*bases):\n    pass\n", "<module>",
            "0000 LOAD_BUILD_CLASS\n0001 MAKE_FUNCTION 0\n0003 LOAD_CONST_STRING C\n0005 LOAD_NAME bases\n"
            "0007 LOAD_CONST_SMALL_INT 4\n0008 CALL_FUNCTION_VAR_KW 3 0\n0010 STORE_NAME C\n0012 LOAD_CONST_NONE\n"
            "0013 RETURN_VALUE\n"},
        // __class__ of a class body that no method captured is an ordinary name there.
        {"class C:\n    __class__ = 1\n", "C",
            "0000 LOAD_NAME __name__\n0002 STORE_NAME __module__\n0004 LOAD_CONST_STRING C\n"
            "0006 STORE_NAME __qualname__\n0008 LOAD_CONST_SMALL_INT 1\n0009 STORE_NAME __class__\n"
            "0011 LOAD_CONST_NONE\n0012 RETURN_VALUE\n"},
    });
}

TEST_F(CompileTest, Comprehensions) {
    // A generator expression receives the iterator made by its caller.
    std::string dump = disassemble("def f():\n    return (x for x in range(3))\n");
    // GET_ITER runs in f, so an object that cannot be iterated raises where the generator
    // expression is written, not at the first item.
    EXPECT_EQ(code_of(dump, "f"),
        "0000 MAKE_FUNCTION 0\n0002 LOAD_GLOBAL range\n0004 LOAD_CONST_SMALL_INT 3\n0005 CALL_FUNCTION 1 0\n"
        "0007 GET_ITER\n0008 CALL_FUNCTION 1 0\n0010 RETURN_VALUE\n");
    // FOR_ITER works on four stack slots. The function already holds a finished iterator, so it
    // fills the slots by hand with a null, the iterator and two more nulls instead of using
    // GET_ITER_STACK. The POP_TOP after YIELD_VALUE drops whatever is sent into the generator.
    EXPECT_EQ(code_of(dump, "<genexpr>"),
        "0000 LOAD_NULL\n0001 LOAD_FAST 0\n0002 LOAD_NULL\n0003 LOAD_NULL\n0004 FOR_ITER 0012\n0006 STORE_FAST 1\n"
        "0007 LOAD_FAST 1\n0008 YIELD_VALUE\n0009 POP_TOP\n0010 JUMP 0004\n0012 LOAD_CONST_NONE\n0013 RETURN_VALUE\n");

    // A list comprehension receives the iterable and makes the iterator itself.
    dump = disassemble("[x for x in range(3) if x]");
    // There is no GET_ITER before the call here, in contrast to the generator expression, because
    // the called function sets up the iteration in its own stack slots.
    EXPECT_EQ(code_of(dump, "<module>"),
        "0000 MAKE_FUNCTION 0\n0002 LOAD_NAME range\n0004 LOAD_CONST_SMALL_INT 3\n0005 CALL_FUNCTION 1 0\n"
        "0007 CALL_FUNCTION 1 0\n0009 POP_TOP\n0010 LOAD_CONST_NONE\n0011 RETURN_VALUE\n");
    // STORE_COMP 5 says how far below the top the list lies: the value is on top, the four
    // iterator slots follow, and the list comes next. A false condition jumps straight back to
    // FOR_ITER, which skips the store.
    EXPECT_EQ(code_of(dump, "<listcomp>"),
        "0000 BUILD_LIST 0\n0002 LOAD_FAST 0\n0003 GET_ITER_STACK\n0004 FOR_ITER 0015\n0006 STORE_FAST 1\n"
        "0007 LOAD_FAST 1\n0008 POP_JUMP_IF_FALSE 0004\n0010 LOAD_FAST 1\n0011 STORE_COMP 5 list\n0013 JUMP 0004\n"
        "0015 RETURN_VALUE\n");

    // The dict case has the value and the key on top and two loops of four slots below them, so
    // the depth is 2 + 8 = 10. For y := x inside a comprehension of f, y becomes cell slot 2 of f;
    // the inner function gets the cell as slot 0, which moves the iterable to slot 1. At module
    // level the same name is simply stored as a global.
    expect_code({
        // Each nested loop keeps four more slots above the collection.
        {"{k: v for k in a for v in b}", "<dictcomp>",
            "0000 BUILD_MAP 0\n0002 LOAD_FAST 0\n0003 GET_ITER_STACK\n0004 FOR_ITER 0021\n0006 STORE_FAST 1\n"
            "0007 LOAD_GLOBAL b\n0009 GET_ITER_STACK\n0010 FOR_ITER 0019\n0012 STORE_FAST 2\n0013 LOAD_FAST 2\n"
            "0014 LOAD_FAST 1\n0015 STORE_COMP 10 dict\n0017 JUMP 0010\n0019 JUMP 0004\n0021 RETURN_VALUE\n"},
        {"{x for x in a}", "<setcomp>",
            "0000 BUILD_SET 0\n0002 LOAD_FAST 0\n0003 GET_ITER_STACK\n0004 FOR_ITER 0012\n0006 STORE_FAST 1\n"
            "0007 LOAD_FAST 1\n0008 STORE_COMP 5 set\n0010 JUMP 0004\n0012 RETURN_VALUE\n"},
        {"f(x for x in a)", "<module>",
            "0000 LOAD_NAME f\n0002 MAKE_FUNCTION 0\n0004 LOAD_NAME a\n0006 GET_ITER\n0007 CALL_FUNCTION 1 0\n"
            "0009 CALL_FUNCTION 1 0\n0011 POP_TOP\n0012 LOAD_CONST_NONE\n0013 RETURN_VALUE\n"},
        // An assignment expression binds in the enclosing function, as a cell.
        {"def f(data):\n    r = [y := x for x in data]\n    return y\n", "f",
            "0000 LOAD_FAST 2\n0001 MAKE_CLOSURE 0 1\n0004 LOAD_FAST 0\n0005 CALL_FUNCTION 1 0\n0007 STORE_FAST 1\n"
            "0008 LOAD_DEREF 2\n0010 RETURN_VALUE\n"},
        {"def f(data):\n    r = [y := x for x in data]\n    return y\n", "<listcomp>",
            "0000 BUILD_LIST 0\n0002 LOAD_FAST 1\n0003 GET_ITER_STACK\n0004 FOR_ITER 0015\n0006 STORE_FAST 2\n"
            "0007 LOAD_FAST 2\n0008 DUP_TOP\n0009 STORE_DEREF 0\n0011 STORE_COMP 5 list\n0013 JUMP 0004\n"
            "0015 RETURN_VALUE\n"},
        // ... or in the module.
        {"r = [y := x for x in data]", "<listcomp>",
            "0000 BUILD_LIST 0\n0002 LOAD_FAST 0\n0003 GET_ITER_STACK\n0004 FOR_ITER 0015\n0006 STORE_FAST 1\n"
            "0007 LOAD_FAST 1\n0008 DUP_TOP\n0009 STORE_GLOBAL y\n0011 STORE_COMP 5 list\n0013 JUMP 0004\n"
            "0015 RETURN_VALUE\n"},
    });
}

// await calls __await__ and delegates to the result, while yield from takes an iterator of its
// operand. Both push None before YIELD_FROM as the first value to send. What YIELD_FROM leaves is
// the value of the expression: it is returned directly in the second case and popped where nothing
// uses it. In x = yield a, the value sent in is stored in the same way.
TEST_F(CompileTest, AwaitAndYield) {
    expect_code({
        {"async def f(a):\n    await a\n", "f",
            "0000 LOAD_FAST 0\n0001 LOAD_METHOD __await__\n0003 CALL_METHOD 0 0\n0005 LOAD_CONST_NONE\n"
            "0006 YIELD_FROM\n0007 POP_TOP\n0008 LOAD_CONST_NONE\n0009 RETURN_VALUE\n"},
        {"async def f(a):\n    return await a.b()\n", "f",
            "0000 LOAD_FAST 0\n0001 LOAD_METHOD b\n0003 CALL_METHOD 0 0\n0005 LOAD_METHOD __await__\n"
            "0007 CALL_METHOD 0 0\n0009 LOAD_CONST_NONE\n0010 YIELD_FROM\n0011 RETURN_VALUE\n"},
        {"def f(a):\n    x = yield a\n    yield from x\n", "f",
            "0000 LOAD_FAST 0\n0001 YIELD_VALUE\n0002 STORE_FAST 1\n0003 LOAD_FAST 1\n0004 GET_ITER\n"
            "0005 LOAD_CONST_NONE\n0006 YIELD_FROM\n0007 POP_TOP\n0008 LOAD_CONST_NONE\n0009 RETURN_VALUE\n"},
        // A lambda that yields returns None at its end.
        {"f = lambda: (yield)", "<lambda>",
            "0000 LOAD_CONST_NONE\n0001 YIELD_VALUE\n0002 POP_TOP\n0003 LOAD_CONST_NONE\n0004 RETURN_VALUE\n"},
    });
}

// The source is a std::string because several cases are assembled with repeat() and names(). The
// message is given without the exception type, which the test adds for all of them.
struct ErrorCase {
    std::string src;
    const char *message;
};

TEST_F(CompileTest, CompileErrors) {
    // Some rules behind these cases are easy to miss. The else part of a loop runs after the loop
    // has ended, so continue is an error there. A comprehension is a function of its own, so await
    // and yield inside it are refused even within f. A module variable does not count as a binding
    // for nonlocal. A starred argument at position 30 is too many, as are 256 plain ones or 255
    // plus a starred one.
    const ErrorCase cases[] = {
        {"def f(a, b=1, c): pass", "non-default argument follows default argument"},
        {"def f(**k, a): pass", "invalid syntax"},
        {"def f(*a, *b): pass", "invalid syntax"},
        {"def f(a, a): pass", "argument name reused"},
        {"lambda a, *, a: 0", "argument name reused"},
        {"a, *b, *c = x", "multiple *x in assignment"},
        {"f() = 1", "can't assign to expression"},
        {"a + 1 = 2", "can't assign to expression"},
        {"(x for x in y) = 1", "can't assign to expression"},
        {"() = x", "can't assign to expression"},
        {"1 = x", "can't assign to expression"},
        {"[x for x in y] = 1", "can't assign to expression"},
        {"a.b() += 1", "can't assign to expression"},
        {"a, b += 1", "can't assign to expression"},
        {"(a.b := 1)", "can't assign to expression"},
        {"del f()", "can't delete expression"},
        {"del ()", "can't delete expression"},
        {"del 1", "can't delete expression"},
        {"break", "'break'/'continue' outside loop"},
        {"continue", "'break'/'continue' outside loop"},
        {"while x:\n    def f():\n        break\n", "'break'/'continue' outside loop"},
        {"for x in y:\n    pass\nelse:\n    continue\n", "'break'/'continue' outside loop"},
        {"def f():\n    x = 1\n    global x\n", "identifier redefined as global"},
        {"x = 1\nglobal x\n", "identifier redefined as global"},
        {"def f():\n    x = 1\n    def g():\n        y = 1\n        nonlocal y\n", "identifier redefined as nonlocal"},
        {"def f():\n    nonlocal x\n", "no binding for nonlocal found"},
        {"x = 1\ndef f():\n    nonlocal x\n", "no binding for nonlocal found"},
        {"nonlocal x", "can't declare nonlocal in outer code"},
        {"return 1", "'return' outside function"},
        {"class C:\n    return\n", "'return' outside function"},
        {"def f():\n    from m import *\n", "import * not at module level"},
        {"try:\n    pass\nexcept:\n    pass\nexcept E:\n    pass\n", "default 'except' must be last"},
        {"async for x in y:\n    pass\n", "async for/with outside async function"},
        {"def f():\n    async with a:\n        pass\n", "async for/with outside async function"},
        {"@quillon.native\ndef f(): pass", "invalid quillon decorator"},
        {"@quillon\ndef f(): pass", "invalid quillon decorator"},
        {"*a", "*x must be assignment target"},
        {"x = 1, *a", "*x must be assignment target"},
        {"[*a]", "*x must be assignment target"},
        {"def f():\n    super()\n", "super() can't find self"},
        {"f(**a, *b)", "* arg after **"},
        {"f(" + repeat("x", 30, ", ") + ", *a)", "too many args"},
        {"f(" + repeat("x", 256, ", ") + ")", "too many args"},
        {"f(" + repeat("x", 255, ", ") + ", *a)", "too many args"},
        {"f(x+1=2)", "LHS of keyword arg must be an id"},
        {"f(**c, b)", "positional arg after **"},
        {"f(a=1, b)", "positional arg after keyword arg"},
        {"{1: 2, 3}", "expecting key:value for dict"},
        {"{1, 2: 3}", "expecting just a value for set"},
        {"await x", "'await' outside function"},
        {"def f():\n    return [await x for x in y]\n", "'await' outside function"},
        {"yield", "'yield' outside function"},
        {"class C:\n    yield\n", "'yield' outside function"},
        {"def f():\n    return [(yield) for x in y]\n", "'yield' outside function"},
        {"async def f():\n    yield from x\n", "'yield from' inside async function"},
        {names("a", 256) + ", *b = x", "too many targets before *x in assignment"},
    };
    for (const ErrorCase &c : cases) {
        // The comparison covers the complete text, so a different exception type or extra words in
        // the message also fail.
        EXPECT_EQ(disassemble(c.src), std::string("raised SyntaxError: ") + c.message) << c.src;
    }
    // Just within the limits.
    EXPECT_EQ(disassemble(names("a", 255) + ", *b = x").find("raised"), std::string::npos);
    // The rule that defaults must come last applies to positional parameters. Keyword-only ones
    // may mix, because they are matched by name.
    EXPECT_EQ(disassemble("def f(*, a=1, b): pass").find("raised"), std::string::npos);
    // Empty brackets are a valid target and unpack zero items, while the empty parentheses in the
    // list above are refused.
    EXPECT_EQ(disassemble("[] = []").find("raised"), std::string::npos);
}

TEST_F(CompileTest, CompileErrorLocation) {
    struct Case {
        const char *src;
        size_t line;
        // Name of the code object being compiled when the error was found. An error in a parameter
        // list belongs to the function, not to the module around it.
        const char *block;
    };
    const Case cases[] = {
        {"a = 1\nb = 2\n\nf() = 3\n", 4, "<module>"},
        // A leaf node has no line: the statement's, or the definition's.
        {"x = 1\n\ndef f(a, a):\n    pass\n", 3, "f"},
        {"def f():\n    x = 1\n    if x:\n        break\n", 4, "f"},
        {"class C:\n    def m():\n        return super().m()\n", 3, "m"},
    };
    for (const Case &c : cases) {
        // Only needed as a place for results. Compilation is expected to fail, so nothing is read
        // from it.
        Compiled out;
        qn_obj_t exc = compile_src(c.src, &out);
        // ASSERT rather than EXPECT, because the calls below need a real exception object.
        ASSERT_NE(exc, QN_OBJ_NULL) << c.src;
        EXPECT_TRUE(qn_obj_exception_match(exc, &qn_type_SyntaxError));
        size_t n;
        size_t *values;
        qn_obj_exception_get_traceback(exc, &n, &values);
        // One traceback entry is three values: file, line and block. The count is asserted before
        // the array is indexed.
        ASSERT_EQ(n, 3u) << c.src;
        // The first and third values are interned string numbers and have to be turned into text,
        // while the second is the line number itself.
        EXPECT_STREQ(qstr_str(values[0]), "test.py");
        EXPECT_EQ(values[1], c.line) << c.src;
        EXPECT_STREQ(qstr_str(values[2]), c.block) << c.src;
    }
}

// 40000 levels of at least 32 bytes are 1280000 bytes, more than the 1048576 of the limit. The
// first source nests unary operators, the second with items, where each item is compiled inside
// the block of the one before. The recursion check has to raise before the machine stack runs out,
// which would end the whole test program.
TEST_F(CompileTest, DeepNestingRaisesInsteadOfOverflowingTheStack) {
    // Each level takes at least 32 bytes of machine stack: well beyond the 1 MiB limit of the host.
    const std::string sources[] = {
        "x = " + std::string(40000, '-') + "y\n",
        "with " + repeat("a", 40000, ", ") + ":\n    pass\n",
    };
    for (const std::string &src : sources) {
        // Only the first ten characters name the source in a failure message, since each one is
        // tens of thousands of characters long.
        EXPECT_EQ(disassemble(src), "raised RuntimeError: maximum recursion depth exceeded") << src.substr(0, 10);
    }
    // The interpreter is still usable.
    EXPECT_EQ(code_of(disassemble("x = [[1]]"), "<module>"),
        "0000 LOAD_CONST_SMALL_INT 1\n0001 BUILD_LIST 1\n0003 BUILD_LIST 1\n0005 STORE_NAME x\n0007 LOAD_CONST_NONE\n"
        "0008 RETURN_VALUE\n");
}

// All three sources parse correctly, so the tree exists when compilation starts, and the two
// failures come from qn_compile itself. The last one has 9000 loads under an if, too far for its
// jump, and fails while code is being emitted.
TEST_F(CompileTest, ParseTreeIsFreedInAllCases) {
    // Success, a compile error, and an emitter failure.
    const std::string sources[] = {"x = 1\n", "break\n", "if x:\n    y = [" + repeat("z", 9000, ", ") + "]\n"};
    for (const std::string &src : sources) {
        // Declared outside the lambda, so the tree can still be inspected after an exception has
        // left the lambda.
        qn_parse_tree_t tree = {QN_PARSE_NODE_NULL, nullptr};
        qn_obj_t result = QN_OBJ_NULL;
        qn_obj_t exc = qn_test_catch([&] {
            qn_lexer_t *lex = qn_lexer_new_from_str_len(QN_QSTR__LT_module_GT_, src.data(), src.size(), 0);
            tree = qn_parse(lex, QN_PARSE_FILE_INPUT);
            result = qn_compile(&tree, QN_QSTR__LT_module_GT_, false);
        });
        // A null chunk shows that qn_compile released the tree and cleared the caller's pointer.
        // The caller does not free it, on success or on failure.
        EXPECT_EQ(tree.chunk, nullptr) << src.substr(0, 20);
        // Exactly one of the two is expected: a result without an exception, or an exception with
        // result still null.
        EXPECT_EQ(exc == QN_OBJ_NULL, result != QN_OBJ_NULL) << src.substr(0, 20);
    }
}

// Runs src as a module and returns the repr of its global r, or "raised Type: message".
std::string run_for_r(const std::string &src) {
    // Stays null if the source raises before the lookup; in that case the exception text is
    // returned and r is not printed.
    qn_obj_t r = QN_OBJ_NULL;
    qn_obj_t exc = qn_test_catch([&] {
        qn_lexer_t *lex = qn_lexer_new_from_str_len(QN_QSTR__LT_module_GT_, src.data(), src.size(), 0);
        qn_parse_tree_t tree = qn_parse(lex, QN_PARSE_FILE_INPUT);
        qn_call_function_0(qn_compile(&tree, QN_QSTR__LT_module_GT_, false));
        // The module body stores its names in the globals of the current thread, so r is read from
        // there once the call has returned.
        r = qn_obj_dict_get(QN_OBJ_FROM_PTR(QN_STATE_THREAD(dict_globals)), QN_OBJ_NEW_QSTR(qstr_from_str("r")));
    });
    // The value is printed in repr form, so containers and strings inside them appear as Python
    // literals, for example ((2, 3), {'z': 1}).
    return exc != QN_OBJ_NULL ? "raised " + qn_test_exception_text(exc) : qn_test_print(r);
}

// Checks by result what the tests above check by instruction text. The sources run one after
// another in the same interpreter; each one assigns r, so a value left by an earlier case cannot
// pass for its own.
TEST_F(CompileTest, CompiledProgramsRun) {
    struct Case {
        const char *src;
        const char *r;
    };
    // Some results worked out: range(10, 0, -3) gives 10 + 7 + 4 + 1 = 22, and the else part adds
    // 100, as the loop was not broken. f([1, 2, 3, 4]) adds 1 and 2 and breaks at 3, which skips
    // the else, while f([1]) runs to the end and gives -1. In the nested loops break leaves the
    // inner one alone, so x reaches 2 and y stays 3.
    const Case cases[] = {
        {"def f(n):\n    s = 0\n    for i in range(n):\n        s += i\n    return s\nr = f(10)\n", "45"},
        {"def f(n):\n    s = 0\n    for i in range(n, 0, -3):\n        s += i\n    else:\n        s += 100\n"
         "    return s\nr = f(10)\n",
            "122"},
        {"def f(l):\n    n = 0\n    for x in l:\n        if x > 2:\n            break\n        n += x\n    else:\n"
         "        n = -1\n    return n\nr = (f([1, 2, 3, 4]), f([1]))\n", "(3, -1)"},
        {"def f():\n    for x in [1, 2]:\n        try:\n            for y in [3, 4]:\n                break\n"
         "        finally:\n            pass\n    return x, y\nr = f()\n", "(2, 3)"},
        {"def f():\n    i = 0\n    while True:\n        i += 1\n        if i < 5:\n            continue\n"
         "        break\n"
         "    return i\nr = f()\n", "5"},
        // The closure sees the cell's latest value.
        {"def f():\n    x = 1\n    def g(y):\n        return x + y\n    x = 5\n    return g\nr = f()(2)\n", "7"},
        {"def f():\n    x = 0\n    def g():\n        nonlocal x\n        x += 1\n    g()\n    g()\n    return x\n"
         "r = f()\n",
            "2"},
        {"x = 1\ndef f():\n    global x\n    x = 2\nf()\nr = x\n", "2"},
        {"def f(data):\n    r = [y := x for x in data]\n    return y, r\nr = f([4, 5])\n", "(5, [4, 5])"},
        {"def f(a, b=2, *c, d=4, **e):\n    return (a, b, c, d, e)\nr = f(1, 3, 5, 6, d=7)\n", "(1, 3, (5, 6), 7, {})"},
        {"def f(*a, b):\n    return (a, b)\nr = f(1, 2, b=3)\n", "((1, 2), 3)"},
        {"r = (lambda a, b=3: a * b)(2)\n", "6"},
        // Starred values keep their positions; one after keywords is passed positionally.
        {"def f(*a, **k):\n    return a, k['q'], k['z']\ndef g(*a, **k):\n    return f(0, *a, 9, **k, z=1)\n"
         "r = g(1, 2, q=3)\n", "((0, 1, 2, 9), 3, 1)"},
        {"def f(*a, **k):\n    return a, k\nr = f(z=1, *[2, 3])\n", "((2, 3), {'z': 1})"},
        {"r = [x * 2 for x in [1, 2, 3] if x != 2]\n", "[2, 6]"},
        {"a, b = 1, 2\na, b = b, a\nr = (a, b)\n", "(2, 1)"},
        {"a, *b, c = [1, 2, 3, 4, 5]\nr = (a, b, c)\n", "(1, [2, 3, 4], 5)"},
        {"x = 5\nr = 1 < x < 10, 1 < x < 3, 10 < x < 20\n", "(True, False, False)"},
        {"r = 0 or 3, 2 and 0, 2 and 5\n", "(3, 0, 5)"},
        {"l = [1, 2, 3]\nl[1] += 10\ndel l[0]\nr = l\n", "[12, 3]"},
        {"def f(x):\n    return x[1:3], x[::2], x[:-1]\nr = f([0, 1, 2, 3, 4])\n", "([1, 2], [0, 2, 4], [0, 1, 2, 3])"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run_for_r(c.src), c.r) << c.src;
    }
}

// Compiles larger programs from a directory on the host without running them. The directory is
// optional, so its absence skips the test instead of failing it.
TEST_F(CompileTest, BenchmarkProgramsCompile) {
    const char *dir_path = "/work/shared/bench";
    DIR *dir = opendir(dir_path);
    if (dir == nullptr) {
        // GTEST_SKIP returns from the test, so the code below can rely on an open directory.
        GTEST_SKIP() << dir_path << " is not present";
    }
    std::vector<std::string> files;
    for (struct dirent *e = readdir(dir); e != nullptr; e = readdir(dir)) {
        std::string name = e->d_name;
        // The size test comes first so that size() - 3 cannot wrap below zero. It also leaves out
        // an entry named just ".py".
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".py") == 0) {
            files.push_back(std::string(dir_path) + "/" + name);
        }
    }
    closedir(dir);
    // A directory without any Python file would otherwise pass without having compiled anything.
    EXPECT_FALSE(files.empty());
    for (const std::string &path : files) {
        // Binary mode hands the bytes to the lexer unchanged, line endings included.
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::string dump = disassemble(text.str());
        // A successful dump starts with the header of the module, whose first 14 characters are
        // "code <module> "; an error starts with "raised". The failure message shows at most 200
        // characters, enough for the error text without a whole disassembly.
        EXPECT_EQ(dump.compare(0, 14, "code <module> "), 0) << path << ": " << dump.substr(0, 200);
    }
}

} // namespace
