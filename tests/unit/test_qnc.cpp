// Compiled-module files: header checks, tables, code blocks, malformed and truncated files,
// and the round trip through the saver.
#include <filesystem>
#include <stdio.h>
#include <string>
#include <unistd.h>

#include "py/compile.h"
#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objtuple.h"
#include "py/parse.h"
#include "py/persistentcode.h"
#include "tests/unit/qn_test.h"

namespace {

// Writes seven bits per byte with the highest group first, and sets 0x80 on every byte but the
// last. 300 is 2 * 128 + 44 and becomes 0x82 0x2c; 0 still takes one byte.
std::string varuint(unsigned v) {
    std::string groups(1, (char)(v & 0x7f));
    while (v >>= 7) {
        groups.insert(groups.begin(), (char)(0x80 | (v & 0x7f)));
    }
    return groups;
}

// Takes ints because values above 127, such as 0xff, would be refused as narrowing in a list of
// char. Zero bytes are kept, since the string carries its own length.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) {
        s += (char)b;
    }
    return s;
}

// A code block with one state word, named by qstr entry 0, around the given instructions.
std::string code_block(const std::string &instructions) {
    // With the two bytes of RETURN_NONE the block is five bytes long, the length spelled out by
    // hand in CodeBlocksMustFitTheirTables.
    return bytes({0x00, 0x02, 0x00}) + instructions;
}

const std::string RETURN_NONE = bytes({0x51, 0x63});

// The code length sits above three low bits that describe the block, here all zero: bytecode
// without children. Five bytes of code give 5 << 3 = 0x28.
std::string raw_code(const std::string &code) {
    return varuint((unsigned)code.size() << 3) + code;
}

// Bit 2 of the length word announces children. Their number follows the code and then come the
// child blocks themselves, each in the form raw_code gives, so n_children must match what was
// concatenated.
std::string raw_code_with_children(const std::string &code, const std::string &children, unsigned n_children) {
    return varuint((unsigned)code.size() << 3 | 4) + code + varuint(n_children) + children;
}

// The third byte carries the sub-version in its low two bits, with native-code details above them;
// HeaderChecks varies each byte in turn.
const std::string HEADER = bytes({'W', 6, 3, 31});
// The qstr table of the hand-made files: entry 0 names the source file.
const std::string FILE_NAME_QSTR = varuint(2 * 6) + "mod.py" + bytes({0});

// A file whose module returns constant 0 of the given object table.
std::string returning_constant(const std::string &obj) {
    // Both counts, qstrs and then objects, come before either table, and the root code block comes
    // last. The instructions load object 0 and return it.
    return HEADER + varuint(1) + varuint(1) + FILE_NAME_QSTR + obj + raw_code(code_block(bytes({0x23, 0x00, 0x63})));
}

// The output callback used by save. It appends by length because a compiled file contains zero
// bytes.
void sink_strn(void *data, const char *str, size_t len) {
    ((std::string *)data)->append(str, len);
}

class QncTest : public QnTest {
protected:
    size_t heap_start_size() const override { return 256 * 1024; }

    // Every context shares the main dictionary as its globals, so names a module defines can be
    // read back with qn_load_global after it has run. It also means a later module overwrites the
    // names of an earlier one.
    static qn_module_context_t *new_context() {
        qn_module_context_t *context = m_new0(qn_module_context_t, 1);
        context->module.globals = &QN_STATE_VM(dict_main);
        return context;
    }

    static qn_compiled_module_t compile(const char *src) {
        qstr file = qstr_from_str("prog.py");
        qn_lexer_t *lex = qn_lexer_new_from_str_len(file, src, strlen(src), 0);
        qn_parse_tree_t tree = qn_parse(lex, QN_PARSE_FILE_INPUT);
        qn_compiled_module_t cm;
        // The context must exist before compiling, since the compiler receives it along with the
        // parse tree.
        cm.context = new_context();
        cm.rc = qn_compile_to_raw_code(&tree, file, false, cm.context);
        return cm;
    }

    static std::string save(const qn_compiled_module_t &cm) {
        std::string out;
        qn_print_t print = {&out, sink_strn};
        qn_raw_code_save(&cm, &print);
        return out;
    }

    static qn_compiled_module_t load(const std::string &file) {
        // A refused file raises out of the loader and across this frame, so no local with a
        // destructor may live here. Callers that expect a refusal wrap the call in qn_test_catch.
        qn_compiled_module_t cm;
        cm.context = new_context();
        qn_raw_code_load_mem((const uint8_t *)file.data(), file.size(), &cm);
        return cm;
    }

    // Runs a module in the main namespace; returns what its code returned.
    static qn_obj_t run(const qn_compiled_module_t &cm) {
        // Module code stores its names as locals, so both namespaces must be the main dictionary
        // for its functions to find them as globals.
        qn_globals_set(&QN_STATE_VM(dict_main));
        qn_locals_set(&QN_STATE_VM(dict_main));
        return qn_call_function_0(qn_make_function_from_proto_fun(cm.rc, cm.context, nullptr));
    }

    // What running the module printed, then the exception that escaped, if any.
    static std::string output_of(const qn_compiled_module_t &cm) {
        // The exception is caught inside the captured section, so the capture is always ended,
        // even when the module fails halfway. The '<' before an exception's text is what
        // RoundTripRunsLikeTheSource looks for.
        testing::internal::CaptureStdout();
        qn_obj_t exc = qn_test_catch([&] { run(cm); });
        std::string out = testing::internal::GetCapturedStdout();
        return exc == QN_OBJ_NULL ? out : out + "<" + qn_test_exception_text(exc) + ">";
    }

    // A file that loads gives "loaded", so one table can list accepted and refused files side by
    // side.
    static std::string load_error(const std::string &file) {
        qn_obj_t exc = qn_test_catch([&] { load(file); });
        return exc == QN_OBJ_NULL ? "loaded" : qn_test_exception_text(exc);
    }

    // The value a hand-made module returns, printed, or the exception loading or running it.
    static std::string result_of(const std::string &file) {
        // The string lives outside the lambda, so an exception from load or run does not cross the
        // frame that owns it.
        std::string text;
        qn_obj_t exc = qn_test_catch([&] { text = qn_test_print(run(load(file))); });
        return exc == QN_OBJ_NULL ? text : qn_test_exception_text(exc);
    }
};

const char *const INCOMPATIBLE = "ValueError: incompatible .qnc file";

TEST_F(QncTest, HeaderChecks) {
    std::string body = varuint(1) + varuint(0) + FILE_NAME_QSTR + raw_code(code_block(RETURN_NONE));
    // The last byte is an upper limit: 16 loads as 31 does, but 32 is refused. The 'Q' signature
    // is recognised before the version, so version 5 gives the same message. Bits above the
    // sub-version mean native code, which is called unsupported if the sub-version matches and
    // incompatible if it does not.
    struct {
        std::string header;
        const char *result;
    } cases[] = {
        {HEADER, "loaded"},
        {bytes({'W', 6, 2, 31}), "loaded"}, // the sub-version matters only for native code
        {bytes({'W', 6, 0, 16}), "loaded"},
        {bytes({'Q', 6, 3, 31}), "ValueError: Quillon .qnc file; use Wrenfield qnc-cross"},
        {bytes({'Q', 5, 0, 0}), "ValueError: Quillon .qnc file; use Wrenfield qnc-cross"},
        {bytes({'M', 6, 3, 31}), INCOMPATIBLE},
        {bytes({'W', 5, 3, 31}), INCOMPATIBLE},
        {bytes({'W', 7, 3, 31}), INCOMPATIBLE},
        {bytes({'W', 6, 3, 32}), INCOMPATIBLE},
        {bytes({'W', 6, 3 | 1 << 2, 31}), "ValueError: native code in .qnc unsupported"},
        {bytes({'W', 6, 3 | 0x80, 31}), "ValueError: native code in .qnc unsupported"},
        {bytes({'W', 6, 2 | 1 << 2, 31}), INCOMPATIBLE}, // native code of another sub-version
        {bytes({'W', 6, 3 | 0x40, 31}), INCOMPATIBLE},   // architecture flags follow
    };
    for (const auto &c : cases) {
        EXPECT_EQ(load_error(c.header + body), c.result) << testing::PrintToString(c.header);
    }
}

TEST_F(QncTest, QstrTableEntries) {
    // The module returns qstr entry 1.
    auto module = [](const std::string &entry) {
        // The table has two qstrs and no objects: entry 0 is the source name and entry 1 the one
        // under test, which the code loads and returns.
        return HEADER + varuint(2) + varuint(0) + FILE_NAME_QSTR + entry +
            raw_code(code_block(bytes({0x10, 0x01, 0x63})));
    };
    std::string long_name(300, 'n');
    // The lowest bit of an entry's number picks its form. "hello" has 5 letters, so it is written
    // as 10, then the text, then a zero byte; a built-in qstr is its id doubled plus one, with
    // nothing after it. A text of 300 characters is longer than the loader accepts.
    struct {
        std::string entry;
        const char *result;
    } cases[] = {
        {varuint(2 * QN_QSTR_print + 1), "'print'"},        // odd: a built-in qstr without text
        {varuint(2 * 5) + "hello" + bytes({0}), "'hello'"}, // even: the text, interned on load
        {varuint(0) + bytes({0}), "''"},
        {varuint(2 * QN_QSTRnumber_of + 1), INCOMPATIBLE}, // an id this build never handed out
        {varuint(2 * 0xffff + 1), INCOMPATIBLE},
        {varuint(2 * 300) + long_name + bytes({0}), INCOMPATIBLE},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(result_of(module(c.entry)), c.result) << testing::PrintToString(c.entry);
    }
    load(module(varuint(2 * 9) + "qnc_fresh" + bytes({0})));
    // Loading alone must have interned the new name, as the module is never run.
    EXPECT_NE(qstr_find_strn("qnc_fresh", 9), (qstr)QN_QSTRnull);
}

TEST_F(QncTest, ConstantObjects) {
    // Builds one constant: type byte, length, text. Strings and bytes end with a zero byte that
    // the length does not count, while the numeric types have none.
    auto text = [](int type, const std::string &t, bool terminated) {
        return bytes({type}) + varuint((unsigned)t.size()) + t + (terminated ? bytes({0}) : "");
    };
    // Numbers are stored as text, so a bad one fails with the number parser's own message. A tuple
    // is type 10, a count and then its items: the nested case reads as four items, None, a pair of
    // True and 7, an empty tuple and Ellipsis. A string must be valid UTF-8, which "\xff" is not.
    struct {
        std::string obj;
        const char *result;
    } cases[] = {
        {bytes({1}), "None"},
        {bytes({2}), "False"},
        {bytes({3}), "True"},
        {bytes({4}), "Ellipsis"},
        {text(5, "text with \xc3\xa9", true), "'text with \xc3\xa9'"},
        {text(6, "b\x01", true), "b'b\\x01'"},
        {text(7, "-123456789012345678901234567890", false), "-123456789012345678901234567890"},
        {text(7, "42", false), "42"},
        {text(8, "2.5e3", false), "2500.0"},
        {text(9, "1.5+2j", false), "(1.5+2j)"},
        {text(9, "-3j", false), "-3j"},
        {bytes({10, 4, 1}) + bytes({10, 2, 3}) + text(7, "7", false) + bytes({10, 0}) + bytes({4}),
            "(None, (True, 7), (), Ellipsis)"},
        {text(5, "\xff", true), "UnicodeError: "},
        {text(7, "12x", false), "ValueError: invalid syntax for integer with base 10"},
        {bytes({0}), INCOMPATIBLE}, // a native-code table
        {bytes({11}), INCOMPATIBLE},
        {bytes({10}) + varuint(0x40000001), INCOMPATIBLE}, // a count that would overflow
    };
    for (const auto &c : cases) {
        EXPECT_EQ(result_of(returning_constant(c.obj)), c.result) << testing::PrintToString(c.obj);
    }
    // The empty bytes constant is the shared empty object.
    EXPECT_EQ(run(load(returning_constant(text(6, "", true)))), qn_const_empty_bytes);
}

TEST_F(QncTest, CodeBlocksMustFitTheirTables) {
    std::string uses_obj_0 = code_block(bytes({0x23, 0x00, 0x63}));
    std::string uses_qstr_1 = code_block(bytes({0x10, 0x01, 0x63}));
    std::string makes_child_0 = code_block(bytes({0x32, 0x00, 0x63}));
    // One qstr and no objects, so object 0 and qstr 1 are the first indexes out of range. Child 0
    // is out of range too until a child block is supplied.
    std::string tables = varuint(1) + varuint(0) + FILE_NAME_QSTR;
    struct {
        std::string file;
        const char *result;
    } cases[] = {
        {HEADER + tables + raw_code(code_block(RETURN_NONE)), "None"},
        {HEADER + tables + raw_code(uses_obj_0), INCOMPATIBLE},
        {HEADER + tables + raw_code(uses_qstr_1), INCOMPATIBLE},
        {HEADER + tables + raw_code(makes_child_0), INCOMPATIBLE},
        {HEADER + tables + raw_code_with_children(makes_child_0, raw_code(code_block(RETURN_NONE)), 1),
            "<function mod.py at"},
        {HEADER + tables + varuint(5 << 3 | 1) + code_block(RETURN_NONE), INCOMPATIBLE}, // not bytecode
        {HEADER + tables + raw_code(""), INCOMPATIBLE},
        {HEADER + tables + raw_code(bytes({0x80, 0x80})), INCOMPATIBLE}, // signature runs off the end
        {HEADER + tables + raw_code(bytes({0x00, 0x40, 0x00})), INCOMPATIBLE}, // code info too long
        {HEADER + tables + raw_code(code_block(bytes({0x10}))), INCOMPATIBLE}, // operand missing
        {HEADER + tables + raw_code(code_block(bytes({0x42, 0x80}))), INCOMPATIBLE},
        // Two positional parameters need more than the single state word.
        {HEADER + tables + raw_code(bytes({0x02, 0x06, 0x00, 0x00, 0x00, 0x51, 0x63})), INCOMPATIBLE},
    };
    for (const auto &c : cases) {
        // The result is cut to the length of the expected text because a printed function ends in
        // an address that differs between runs.
        EXPECT_EQ(result_of(c.file).substr(0, strlen(c.result)), c.result) << testing::PrintToString(c.file);
    }
}

// A file that ends early is refused at every possible cut, without reading past its end.
TEST_F(QncTest, TruncatedFilesAreRefused) {
    // The program is chosen to fill the file with many kinds of entry: parameter names, a default
    // tuple, a nested code block, a float, a long string, bytes holding a zero and a big integer.
    std::string file = save(compile("def f(a, *b, c=(1, 'x', 2.5)):\n"
                                    "    return [a, b, c, 'a long string constant here', b'\\x00']\n"
                                    "print(f(10 ** 30))\n"));
    // Runs from the empty file to one byte short of the whole. Loading the full file afterwards
    // shows that the cuts alone caused the refusals.
    for (size_t len = 0; len < file.size(); ++len) {
        EXPECT_EQ(load_error(file.substr(0, len)), INCOMPATIBLE) << len << " of " << file.size();
    }
    EXPECT_EQ(load_error(file), "loaded");
}

// The reader is closed once whether loading succeeds or fails.
TEST_F(QncTest, ReaderIsClosedInAllCases) {
    struct counting_reader_t {
        const std::string *file;
        size_t pos;
        int closed;
    };
    std::string good = HEADER + varuint(1) + varuint(0) + FILE_NAME_QSTR + raw_code(code_block(RETURN_NONE));
    // One file loads and two fail at different depths. The cut at 7 keeps the 4 header bytes, the
    // two counts and the name's length, so reading stops just before the name's text; the last
    // file fails on its signature.
    for (const std::string &file : {good, good.substr(0, 7), bytes({'Q', 6, 3, 31})}) {
        counting_reader_t state = {&file, 0, 0};
        qn_reader_t reader = {&state,
            [](void *data) -> qn_uint_t {
                counting_reader_t *r = (counting_reader_t *)data;
                // The cast to uint8_t keeps bytes above 0x7f in the range 128 to 255. A signed
                // char would be widened to a huge qn_uint_t that could be taken for QN_READER_EOF.
                return r->pos < r->file->size() ? (uint8_t)(*r->file)[r->pos++] : QN_READER_EOF;
            },
            [](void *data) { ((counting_reader_t *)data)->closed++; }};
        qn_compiled_module_t cm;
        cm.context = new_context();
        // Whether an exception came is ignored here, as the closing count is what matters.
        qn_test_catch([&] { qn_raw_code_load(&reader, &cm); });
        EXPECT_EQ(state.closed, 1) << file.size();
    }
}

// Its output must not contain '<', which the round-trip test reads as a sign of an escaped
// exception, nor anything that varies between runs, such as an address. That is why Point defines
// __repr__. It must also work when run twice in one namespace. The counter prints 1, then 3 with
// the default step, then 13 after 10 is sent.
const char ROUND_TRIP_PROGRAM[] =
    "big = 123456789012345678901234567890\n"
    "floats = (0.1, -0.0, 3.4028235e38, 1.17549435e-38, 1e-45, 16777217.0, 2.5e-10, 1e38 * 10)\n"
    "print(big, -big, floats, 2j, 1.5 - 3j)\n"
    "print(('nested', (1, (2, ())), b'', b'\\xff\\x00', ...), 'a long text constant that is not a name')\n"
    "def counter(start, *, step=2):\n"
    "    n = start\n"
    "    while True:\n"
    "        got = yield n\n"
    "        n += step if got is None else got\n"
    "def adder(k):\n"
    "    return lambda x: x + k\n"
    "class Point:\n"
    "    def __init__(self, x, y=0):\n"
    "        self.x, self.y = x, y\n"
    "    def __repr__(self):\n"
    "        return 'Point(%d, %d)' % (self.x, self.y)\n"
    "async def twice(x):\n"
    "    return x * 2\n"
    "async def main():\n"
    "    return await twice(21)\n"
    "c = counter(1)\n"
    "print(next(c), next(c), c.send(10), adder(5)(1), Point(3), [x * x for x in range(5)])\n"
    "try:\n"
    "    main().send(None)\n"
    "except StopIteration as e:\n"
    "    print('async', e.value)\n"
    "try:\n"
    "    {}['missing']\n"
    "except KeyError as e:\n"
    "    print('caught', repr(e))\n";

TEST_F(QncTest, RoundTripRunsLikeTheSource) {
    qn_compiled_module_t compiled = compile(ROUND_TRIP_PROGRAM);
    // Saving comes before running, so the file describes the module as it was compiled.
    std::string file = save(compiled);
    std::string expected = output_of(compiled);
    // Without this check, a program that failed in the same way both times would count as a match.
    ASSERT_EQ(expected.find('<'), std::string::npos) << expected;
    qn_compiled_module_t loaded = load(file);
    EXPECT_EQ(output_of(loaded), expected);
    // Saving what was loaded gives the same file again.
    EXPECT_EQ(save(loaded), file);
}

TEST_F(QncTest, FloatConstantsKeepTheirExactValue) {
    qn_compiled_module_t compiled = compile("floats = (0.1, -0.0, 3.4028235e38, 1.17549435e-38, 1e-45, 16777217.0,\n"
                                            "    2.5e-10, 1e38 * 10, 1 / 3, 2.0 ** -130, 1.5 + 1e-7)\n");
    run(compiled);
    // This tuple must be fetched before the loaded module runs, because that run binds the same
    // global name again.
    qn_obj_t want = qn_load_global(qstr_from_str("floats"));
    run(load(save(compiled)));
    qn_obj_t got = qn_load_global(qstr_from_str("floats"));
    size_t n_want, n_got;
    qn_obj_t *items_want, *items_got;
    qn_obj_tuple_get(want, &n_want, &items_want);
    qn_obj_tuple_get(got, &n_got, &items_got);
    ASSERT_EQ(n_got, n_want);
    for (size_t i = 0; i < n_want; ++i) {
        float a = qn_obj_get_float(items_want[i]);
        float b = qn_obj_get_float(items_got[i]);
        // Comparing bytes tells -0.0 from 0.0 and catches a change in the last bit that printed
        // text could hide.
        EXPECT_EQ(memcmp(&a, &b, sizeof(float)), 0) << i << ": " << a << " became " << b;
    }
}

// Standard output and exit status of a shell command.
std::string shell(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    char buf[4096];
    size_t n;
    // Reads to the end of the output before pclose waits for the command, so a command with much
    // output cannot block on a full pipe. The status appended is the raw value from pclose, in
    // which an exit code of 1 shows as 256 on Linux.
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
        out.append(buf, n);
    }
    return out + "\n[status " + std::to_string(pclose(p)) + "]";
}

// Every Python test program, compiled by qnc-cross and run by quillon from the .qnc file, prints
// what its source prints.
TEST(QncCross, TestProgramsRunTheSameCompiled) {
#if QUILLON_GC_STRESS
    GTEST_SKIP() << "slow under collector stress; the other flavours run it";
#endif
    namespace fs = std::filesystem;
    // The two programs are expected beside the test binary itself, which /proc/self/exe locates
    // whatever the working directory.
    fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
    // A sample of the corpus: the whole of it runs compiled far too long for the unit suite.
    fs::path programs = fs::path(__FILE__).parent_path().parent_path() / "py" / "basics";
    if (!fs::exists(bin / "qnc-cross") || !fs::exists(programs)) {
        GTEST_SKIP() << "no qnc-cross or test programs";
    }
    // The process id keeps test runs going on at the same time out of each other's directory.
    fs::path out_dir = fs::temp_directory_path() / ("qnc-cross-test-" + std::to_string(getpid()));
    fs::create_directories(out_dir);
    // The time limit turns a program that hangs into a status that can be compared, so the suite
    // does not stall.
    std::string quillon = "timeout 60 '" + (bin / "quillon").string() + "' ";
    size_t n_programs = 0;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(programs)) {
        if (entry.path().extension() != ".py") {
            continue;
        }
        // Both runs start in the program's own directory, so that relative paths in it mean the
        // same from source and from the .qnc file.
        std::string cd = "cd '" + entry.path().parent_path().string() + "' && ";
        std::string name = entry.path().filename().string();
        // Output files are numbered because programs in different subdirectories may share a name.
        // The same counter shows at the end how many were tried.
        std::string qnc = (out_dir / (std::to_string(n_programs++) + ".qnc")).string();
        std::string compiled = shell(cd + "'" + (bin / "qnc-cross").string() + "' " + name + " -o '" + qnc + "'");
        // The compiler must print nothing on standard output and exit with 0; the newline is part
        // of what shell appends.
        EXPECT_EQ(compiled, "\n[status 0]") << name;
        // The strings include the status, so the exit codes must agree as well as the output.
        // Standard error is discarded and not compared.
        EXPECT_EQ(shell(cd + quillon + "'" + qnc + "' 2>/dev/null"), shell(cd + quillon + name + " 2>/dev/null"))
            << entry.path();
    }
    fs::remove_all(out_dir);
    // Without this check, a directory holding no .py files would let the test pass without having
    // run anything.
    EXPECT_GT(n_programs, 0u);
}

} // namespace
