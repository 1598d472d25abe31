// The json module: dumps/dump with separators, and the lenient parser of loads/load.
#include <string>

#include "py/objexcept.h"
#include "py/objmodule.h"
#include "tests/unit/qn_test.h"

namespace {

// Runs short scripts against the json module and compares what they leave behind, as printed text,
// with the expected text. A snippet stores its answer in the global result, which result_of reads
// back from the main dictionary; an exception takes the place of that answer, so values and errors
// are checked in the same way. The Loads table calls the module's function directly instead, which
// spares its JSON texts a second layer of escaping. Other tests cover streams, buffers and depth.
class JsonTest : public QnTest {
protected:
    // Runs src after `import json, io`; the repr of its global `result`, or the exception.
    std::string result_of(const std::string &src) {
        qn_obj_t exc = qn_test_exec(("import json, io\n" + src).c_str());
        if (exc != QN_OBJ_NULL) {
            return qn_test_exception_text(exc);
        }
        return qn_test_print(
            qn_obj_dict_get(QN_OBJ_FROM_PTR(&QN_STATE_VM(dict_main)), QN_OBJ_NEW_QSTR(qstr_from_str("result"))));
    }

    std::string repeat(const char *text, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; i++) {
            out += text;
        }
        return out;
    }
};

TEST_F(JsonTest, ModuleIsExtensibleBuiltin) {
    EXPECT_EQ(qn_module_get_builtin(QN_QSTR_json, true), QN_OBJ_FROM_PTR(&qn_module_json));
    EXPECT_EQ(qn_module_get_builtin(QN_QSTR_io, true), QN_OBJ_FROM_PTR(&qn_module_io));
    EXPECT_EQ(result_of("result = (json.__name__, io.__name__)"), "('json', 'io')");
}

TEST_F(JsonTest, Dumps) {
    // src is the whole argument text of the call, which lets a row add keywords such as
    // separators. A key that is not a string becomes the quoted text of its own JSON form: None
    // gives "null" and (1, 2) gives "[1, 2]".
    const struct {
        const char *src;
        const char *result;
    } cases[] = {
        {"{'a': [1, 2.5, None, True]}", "{\"a\": [1, 2.5, null, true]}"},
        {"[1, 2], separators=(',', ':')", "[1,2]"},
        {"{'a': 1, 'b': [2]}, separators=[';', '=']", "{\"a\"=1;\"b\"=[2]}"},
        {"(1,)", "[1]"},
        {"()", "[]"},
        {"{}", "{}"},
        {"{1: 2}", "{\"1\": 2}"},
        {"{None: False}", "{\"null\": false}"},
        {"{2.5: 'x'}", "{\"2.5\": \"x\"}"},
        {"{(1, 2): 0}", "{\"[1, 2]\": 0}"},
        {"'q\"\\\\\\n\\t\\x01\\xe9'", "\"q\\\"\\\\\\n\\t\\u0001\xc3\xa9\""},
        {"12345678901234567890", "12345678901234567890"},
        {"-7", "-7"},
        {"[[[]]]", "[[[]]]"},
        {"{1, 2}", "TypeError: can't convert set to json"},
        {"[b'x']", "TypeError: can't convert bytes to json"},
        {"1, separators=(',', ':', '!')", "ValueError: requested length 2 but object has length 3"},
        {"1, separators=(',', 2)", "TypeError: can't convert 'int' object to str implicitly"},
        {"1, indent=2", "TypeError: unexpected keyword argument 'indent'"},
    };
    for (const auto &c : cases) {
        std::string got = result_of(std::string("result = json.dumps(") + c.src + ")");
        // Strings come back as their repr; compare the text itself.
        std::string want = c.result;
        // A row that contains "Error: " is compared as an exception message, so a JSON result in
        // this table must not contain those characters. Other rows go through repr first: [1,2]
        // becomes '[1,2]' with its quotes, as result_of prints a string.
        if (want.find("Error: ") == std::string::npos) {
            qn_obj_t text = qn_obj_new_str(want.data(), want.size());
            want = qn_test_print(text);
        }
        EXPECT_EQ(got, want) << c.src;
    }
}

TEST_F(JsonTest, DumpWritesToStreams) {
    EXPECT_EQ(result_of("s = io.StringIO()\nr = json.dump({'k': [1, 'v']}, s, separators=(',', ':'))\n"
                        "result = (r, s.getvalue())"),
        "(None, '{\"k\":[1,\"v\"]}')");
    // dump reports an object that is no stream as OSError, whereas load, which looks for readinto,
    // reports AttributeError for the same 5.
    EXPECT_EQ(result_of("json.dump(1, 5)"), "OSError: stream operation not supported");
    // A plain class with a write method is enough, even though this write returns None. The parts
    // are joined before comparing, so the test does not depend on how dump splits its output.
    EXPECT_EQ(result_of("class W:\n    def __init__(self):\n        self.parts = []\n"
                        "    def write(self, text):\n        self.parts.append(text)\n"
                        "w = W()\njson.dump([1, 'a'], w)\nresult = ''.join(w.parts)"),
        "'[1, \"a\"]'");
    EXPECT_EQ(result_of("s = io.StringIO()\ns.close()\njson.dump(1, s)"), "ValueError: I/O operation on closed file");
}

TEST_F(JsonTest, Loads) {
    // Commas and colons are skipped wherever they stand, so ",:[,1,,:2,]" gives [1, 2], and a
    // brace may close a list. A surrogate pair joins into one character: d83d and de00 give
    // 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, while a lone one stays as three bytes. Text left
    // after the value is an error here, unlike in load.
    const struct {
        const char *text;
        const char *result;
    } cases[] = {
        {"[1, 2, {\"x\": -3e2}]", "[1, 2, {'x': -300.0}]"},
        {"\"\\u00e9\"", "'\xc3\xa9'"},
        {"\"\\ud83d\\ude00\"", "'\xf0\x9f\x98\x80'"},
        {"\"\\ud83d!\"", "'\xed\xa0\xbd!'"},
        {"\"\\b\\f\\n\\r\\t\\/\\\\\\\"\\q\"", "'\\x08\\x0c\\n\\r\\t/\\\\\"q'"},
        {"123", "123"},
        {" -0.5 ", "-0.5"},
        {"1E2", "100.0"},
        {"123456789012345678901234567890", "123456789012345678901234567890"},
        {"[true, false, null]", "[True, False, None]"},
        {"{\"a\": {\"b\": [1, {\"c\": []}]}, \"d\": 2}", "{'a': {'b': [1, {'c': []}]}, 'd': 2}"},
        {"[1 2]", "[1, 2]"},
        {"{\"a\" 1}", "{'a': 1}"},
        {"[1}", "[1]"},
        {"{1: 2}", "{1: 2}"},
        {",:[,1,,:2,]", "[1, 2]"},
        {"\t\r\n[]\n", "[]"},
        {"1 2", "ValueError: syntax error in JSON"},
        {"", "ValueError: syntax error in JSON"},
        {"   ", "ValueError: syntax error in JSON"},
        {"[1, 2", "ValueError: syntax error in JSON"},
        {"]", "ValueError: syntax error in JSON"},
        {"\"open", "ValueError: syntax error in JSON"},
        {"\"\\u00", "ValueError: syntax error in JSON"},
        {"tru", "ValueError: syntax error in JSON"},
        {"nul!", "ValueError: syntax error in JSON"},
        {"[x]", "ValueError: syntax error in JSON"},
        {"{[1]: 2}", "ValueError: syntax error in JSON"},
        {"[] x", "ValueError: syntax error in JSON"},
        {"[1.2.3]", "ValueError: invalid syntax for number"},
    };
    for (const auto &c : cases) {
        qn_obj_t text = qn_obj_new_str(c.text, strlen(c.text));
        // One of the two comparisons runs for a row: the inner one when loads returns, the outer
        // one when it raises. A row that expects an error but gets a value fails inside the
        // lambda, since the printed value differs from the message.
        qn_obj_t exc = qn_test_catch([&] {
            qn_obj_t loads = qn_load_attr(QN_OBJ_FROM_PTR(&qn_module_json), QN_QSTR_loads);
            qn_obj_t got = qn_call_function_1(loads, text);
            EXPECT_EQ(qn_test_print(got), c.result) << c.text;
        });
        if (exc != QN_OBJ_NULL) {
            EXPECT_EQ(qn_test_exception_text(exc), c.result) << c.text;
        }
    }
}

// A key left without a value when its dictionary closes is dropped, not given to the next value.
TEST_F(JsonTest, LoadsDropsADanglingKey) {
    EXPECT_EQ(result_of("d = json.loads('{\"x\": {\"a\"}, \"y\": 1}')\nresult = (len(d), d['x'], d['y'])"),
        "(2, {}, 1)");
}

TEST_F(JsonTest, LoadsTakesBuffers) {
    EXPECT_EQ(result_of("result = json.loads(b'{\"a\": [1]}')"), "{'a': [1]}");
    EXPECT_EQ(result_of("result = json.loads(b'\"\\xff\"')"), "UnicodeError: ");
    EXPECT_EQ(result_of("result = json.loads(5)"), "TypeError: object with buffer protocol required");
}

TEST_F(JsonTest, LoadStopsAfterTheValue) {
    // load must not read ahead: the space before trailing is still in the stream, and in the next
    // check a second load starts right at [2].
    EXPECT_EQ(result_of("s = io.StringIO('{\"a\":1} trailing')\nresult = (json.load(s), s.read())"),
        "({'a': 1}, ' trailing')");
    EXPECT_EQ(result_of("s = io.BytesIO(b'[1][2]')\nresult = (json.load(s), json.load(s))"), "([1], [2])");
    // A number ends at the byte after it, which is consumed.
    EXPECT_EQ(result_of("s = io.StringIO('12 x')\nresult = (json.load(s), s.read())"), "(12, 'x')");
    EXPECT_EQ(result_of("json.load(io.StringIO('[1, '))"), "ValueError: syntax error in JSON");
    EXPECT_EQ(result_of("json.load(5)"), "AttributeError: 'int' object has no attribute 'readinto'");
    EXPECT_EQ(result_of("s = io.StringIO('1')\ns.close()\njson.load(s)"), "ValueError: I/O operation on closed file");
}

// A readinto method's count is trusted only as far as its buffer reaches.
TEST_F(JsonTest, LoadThroughReadinto) {
    // body becomes the inside of readinto, with later lines bringing their own eight spaces. A
    // count of 1000 is cut to the buffer, -5 counts as no data and so ends the input, and None
    // means that the stream would block, hence EAGAIN.
    const struct {
        const char *body;
        const char *result;
    } cases[] = {
        {"buf[0:3] = b'[1]'\n        return 1000", "[1]"},
        {"buf[0:3] = b'[1]'\n        return -5", "ValueError: syntax error in JSON"},
        {"return None", "OSError: [Errno 11] EAGAIN"},
        {"return 'x'", "TypeError: can't convert str to int"},
    };
    for (const auto &c : cases) {
        std::string src = std::string("class R:\n    def readinto(self, buf):\n        ") + c.body +
                          "\nresult = json.load(R())";
        EXPECT_EQ(result_of(src), c.result) << c.body;
    }
}

TEST_F(JsonTest, RoundTripOfNestedData) {
    // The containers are lists and dictionaries with string keys, because tuples come back as
    // lists and other keys as strings, which would break the equality.
    EXPECT_EQ(result_of("d = {'list': [1, -2, 3.5, 'x\\ny', [True, None]], 'obj': {'k': {'deep': ['\\u20ac']}}, "
                        "'e': {}, 'n': []}\n"
                        "t = json.dumps(d)\n"
                        "result = (json.loads(t) == d, json.loads(json.dumps(d, separators=(',', ':'))) == d)"),
        "(True, True)");
}

// The parser keeps its open containers in a list, so nesting costs heap, not machine stack;
// printing such a value runs into the recursion limit instead of overflowing the stack.
TEST_F(JsonTest, DeepNesting) {
    size_t n = 20000;
    std::string deep = repeat("[", n) + repeat("]", n);
    // Walks inward in a loop, as a recursive walk would hit the limit itself. The innermost list
    // is empty and ends the loop, so n brackets give n - 1 steps: [[]] gives 1.
    EXPECT_EQ(result_of("d = json.loads('" + deep + "')\nn = 0\nwhile d:\n    d = d[0]\n    n += 1\nresult = n"),
        std::to_string(n - 1));
    EXPECT_EQ(result_of("json.dumps(json.loads('" + deep + "'))"), "RuntimeError: maximum recursion depth exceeded");
    EXPECT_EQ(result_of("json.loads('" + repeat("{\"a\":", n) + "1')"), "ValueError: syntax error in JSON");
}

} // namespace
