// Generator and coroutine instances driven from C: resumption outcomes, the states a
// generator goes through, allocation-free resumption and close()'s GeneratorExit.
#include <string>

#include "py/gc.h"
#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/objgenerator.h"
#include "py/parse.h"
#include "tests/unit/qn_test.h"

namespace {

// Compiles short Python snippets into the main namespace, looks up what they define, and resumes
// the resulting instances through qn_obj_gen_resume so that an outcome can be compared as one
// string. The snippets set globals, so exec has to run before global or start asks for a name. An
// exception leaving a generator body comes back as a return kind and is turned into text by
// resume, while a resumption or call that is refused raises out of the C call and has to be
// caught, by error_of or by qn_test_catch directly. Both leave the test running after a failure.
class GeneratorTest : public QnTest {
protected:
    // Runs src in the main namespace.
    static void exec(const char *src) {
        // CloseThrowsTheStaticGeneratorExit compares this name with the file recorded in a
        // traceback entry.
        qstr file = qstr_from_str("test.py");
        qn_lexer_t *lex = qn_lexer_new_from_str_len(file, src, strlen(src), 0);
        // The same dict serves as globals and locals, so top-level names in src become globals
        // that later exec calls and global() can see.
        qn_parse_compile_execute(lex, QN_PARSE_FILE_INPUT, &QN_STATE_VM(dict_main), &QN_STATE_VM(dict_main));
    }

    static qn_obj_t global(const char *name) {
        return qn_load_global(qstr_from_str(name));
    }

    // A new instance of the generator function called name, with no arguments.
    static qn_obj_t start(const char *name) {
        return qn_call_function_0(global(name));
    }

    // One resumption: "yield V", "return V" or "raise T: message", V printed as repr.
    static std::string resume(qn_obj_t gen, qn_obj_t send, qn_obj_t throw_exc = QN_OBJ_NULL) {
        qn_obj_t value;
        qn_vm_return_kind_t kind = qn_obj_gen_resume(gen, send, throw_exc, &value);
        if (kind == QN_VM_RETURN_EXCEPTION) {
            return "raise " + qn_test_exception_text(value);
        }
        return (kind == QN_VM_RETURN_YIELD ? "yield " : "return ") + qn_test_print(value);
    }

    // fn is a plain function pointer, so a lambda passed here cannot capture and must receive its
    // object through arg.
    static std::string error_of(void (*fn)(qn_obj_t), qn_obj_t arg) {
        qn_obj_t exc = qn_test_catch([&] { fn(arg); });
        return exc == QN_OBJ_NULL ? "no exception" : qn_test_exception_text(exc);
    }
};

TEST_F(GeneratorTest, ResumptionOutcomesAndTheFinishedState) {
    exec("def g():\n"
         "    x = yield 1\n"
         "    if x == 'stop':\n"
         "        raise StopIteration\n"
         "    if x == 'fail':\n"
         "        raise ValueError(x)\n"
         "    return x\n");
    qn_obj_t none = qn_const_none;
    struct {
        const char *second_send;
        const char *outcome;
    } cases[] = {
        {"'done'", "return 'done'"},
        {"'stop'", "raise RuntimeError: generator raised StopIteration"},
        {"'fail'", "raise ValueError: fail"},
    };
    for (auto c : cases) {
        qn_obj_t gen = start("g");
        // The first resumption has to send None, because a generator that has not reached a yield
        // refuses other values.
        EXPECT_EQ(resume(gen, none), "yield 1");
        // Builds the value by running source such as sent = 'done', then reads it back as a global
        // to send it into x.
        exec((std::string("sent = ") + c.second_send).c_str());
        EXPECT_EQ(resume(gen, global("sent")), c.outcome) << c.second_send;
        // Finished: every further resumption, even a throw, answers a return of None.
        EXPECT_EQ(resume(gen, none), "return None");
        EXPECT_EQ(resume(gen, QN_OBJ_NULL, qn_obj_new_exception(&qn_type_ValueError)), "return None");
    }
}

TEST_F(GeneratorTest, RefusedResumptionsLeaveTheGeneratorUsable) {
    exec("def g():\n"
         "    yield 1\n"
         "    yield 2\n");
    qn_obj_t gen = start("g");
    // Sending 5 before the body has reached a yield has no expression to receive it, so the call
    // itself raises.
    EXPECT_EQ(error_of([](qn_obj_t g) { qn_obj_t v; qn_obj_gen_resume(g, QN_OBJ_NEW_SMALL_INT(5), QN_OBJ_NULL, &v); },
                  gen),
        "TypeError: can't send non-None value to a just-started generator");

    // Too deep to resume: refused before the generator counts as running.
    size_t limit = QN_STATE_THREAD(stack_limit);
    // With the limit equal to the current usage, going deeper counts as too much recursion. The
    // raise ends in qn_test_catch, so the old limit is put back before other code runs.
    qn_stack_set_limit(qn_stack_usage());
    qn_obj_t exc = qn_test_catch([&] {
        qn_obj_t v;
        qn_obj_gen_resume(gen, qn_const_none, QN_OBJ_NULL, &v);
    });
    qn_stack_set_limit(limit);
    EXPECT_EQ(qn_test_exception_text(exc), "RuntimeError: maximum recursion depth exceeded");

    // Neither refusal consumed a step: the body still starts at its first yield, and the 5 refused
    // earlier is accepted now that the generator is suspended there.
    EXPECT_EQ(resume(gen, qn_const_none), "yield 1");
    EXPECT_EQ(resume(gen, QN_OBJ_NEW_SMALL_INT(5)), "yield 2");
}

TEST_F(GeneratorTest, ReenteringARunningGeneratorFailsInside) {
    // The body looks up me only when it runs, after the last line has assigned it, so next(me)
    // targets the generator that is executing. The ValueError is raised at that inner call, where
    // the body's own except clause catches it.
    exec("def g():\n"
         "    try:\n"
         "        yield next(me)\n"
         "    except ValueError as e:\n"
         "        yield str(e)\n"
         "me = g()\n");
    EXPECT_EQ(resume(global("me"), qn_const_none), "yield 'generator already executing'");
    EXPECT_EQ(resume(global("me"), qn_const_none), "return None");
}

TEST_F(GeneratorTest, CallingBindsArgumentsWithoutRunningTheBody) {
    exec("log = []\n"
         "def g(a, b=2, *rest, k):\n"
         "    log.append('ran')\n"
         "    yield (a, b, rest, k)\n"
         "async def c(x):\n"
         "    log.append('ran')\n"
         "    return x\n");
    // Positional values come first, then name and value pairs for keywords. For g this binds a=1,
    // b=3, rest=(4,), k=5; the call to c uses the first element alone.
    qn_obj_t args[] = {QN_OBJ_NEW_SMALL_INT(1), QN_OBJ_NEW_SMALL_INT(3), QN_OBJ_NEW_SMALL_INT(4),
        QN_OBJ_NEW_QSTR(qstr_from_str("k")), QN_OBJ_NEW_SMALL_INT(5)};
    qn_obj_t gen = qn_call_function_n_kw(global("g"), 3, 1, args);
    qn_obj_t coro = qn_call_function_n_kw(global("c"), 1, 0, args);
    EXPECT_EQ(qn_test_print(global("log")), "[]");
    EXPECT_TRUE(qn_obj_is_type(gen, &qn_type_gen_instance));
    EXPECT_TRUE(qn_obj_is_type(coro, &qn_type_coro_instance));
    // Binding errors are raised by the call itself.
    EXPECT_EQ(error_of([](qn_obj_t f) { qn_call_function_0(f); }, global("g")).substr(0, 10), "TypeError:");
    EXPECT_EQ(qn_test_print(global("log")), "[]");
    EXPECT_EQ(resume(gen, qn_const_none), "yield (1, 3, (4,), 5)");
    EXPECT_EQ(resume(coro, qn_const_none), "return 1");
    // One entry per instance, added by its first resumption rather than by the call that made it.
    EXPECT_EQ(qn_test_print(global("log")), "['ran', 'ran']");
}

// A suspended pipeline of generators is resumed with the heap locked: any allocation would raise.
TEST_F(GeneratorTest, ResumingDoesNotAllocate) {
    // The two next calls start all the frames before the heap is locked and use up the value 0 in
    // both chains. What remains under the lock is resumption of suspended frames plus the call to
    // take.
    exec("def numbers():\n"
         "    i = 0\n"
         "    while True:\n"
         "        x = yield i\n"
         "        i += 1 if x is None else x\n"
         "def doubled(src):\n"
         "    for v in src:\n"
         "        yield v * 2\n"
         "def delegate(src):\n"
         "    r = yield from src\n"
         "def take(it, n):\n"
         "    total = 0\n"
         "    for v in it:\n"
         "        total += v\n"
         "        n -= 1\n"
         "        if n == 0:\n"
         "            return total\n"
         "pipe = delegate(doubled(numbers()))\n"
         "src = numbers()\n"
         "next(pipe)\n"
         "next(src)\n");
    qn_obj_t take = global("take");
    qn_obj_t pipe = global("pipe");
    qn_obj_t src = global("src");
    qn_obj_t total = QN_OBJ_NULL;
    gc_lock();
    qn_obj_t exc = qn_test_catch([&] {
        // The pipe continues at 1, so take adds 2, 4, ... 2000. The total, 1001000, stays within
        // the small int range and needs no int object.
        qn_obj_t args[2] = {pipe, QN_OBJ_NEW_SMALL_INT(1000)};
        total = qn_call_function_n_kw(take, 2, 0, args);
        // Sending 2 makes numbers add 2 instead of 1, so src moves from 0 to 200 in 100 steps; the
        // None sent after unlocking gives 201.
        for (int i = 0; i < 100; ++i) {
            qn_obj_t value;
            qn_obj_gen_resume(src, QN_OBJ_NEW_SMALL_INT(2), QN_OBJ_NULL, &value);
        }
    });
    // Reached even if the pipeline raised, since the exception stops at qn_test_catch. It precedes
    // the checks, which build strings.
    gc_unlock();
    ASSERT_EQ(exc, QN_OBJ_NULL) << qn_test_exception_text(exc);
    EXPECT_EQ(qn_test_print(total), "1001000"); // 2 * (1 + ... + 1000)
    EXPECT_EQ(resume(src, qn_const_none), "yield 201");
}

// close() throws one statically allocated GeneratorExit; it must stay intact (with its
// traceback) across collections while in flight, and starts afresh at every close.
TEST_F(GeneratorTest, CloseThrowsTheStaticGeneratorExit) {
    // The collection and the 300 new strings in the finally block would reclaim and overwrite
    // memory that the exception in flight still needs. The ValueError then replaces GeneratorExit,
    // which stays reachable as its __context__.
    exec("import gc\n"
         "def g():\n"
         "    try:\n"
         "        yield\n"
         "    finally:\n"
         "        gc.collect()\n"
         "        junk = [str(i) * 5 for i in range(300)]\n"
         "        raise ValueError('in finally')\n"
         "def close_and_get_context():\n"
         "    x = g()\n"
         "    next(x)\n"
         "    try:\n"
         "        x.close()\n"
         "    except ValueError as e:\n"
         "        return e.__context__\n");
    // A second round would show six values instead of three if the first traceback were kept.
    for (int round = 0; round < 2; ++round) {
        qn_obj_t exit_exc = qn_call_function_0(global("close_and_get_context"));
        EXPECT_EQ(exit_exc, QN_OBJ_FROM_PTR(&QN_STATE_VM(qn_generator_exit_obj)));
        size_t n;
        size_t *entries;
        qn_obj_exception_get_traceback(exit_exc, &n, &entries);
        ASSERT_EQ(n, 3u) << "one entry: the yield inside g, not accumulated over rounds";
        EXPECT_STREQ(qstr_str(entries[0]), "test.py");
        EXPECT_EQ(entries[1], 4u);
        EXPECT_STREQ(qstr_str(entries[2]), "g");
    }
}

TEST_F(GeneratorTest, CoroutinesAwaitThroughTheSameMachinery) {
    // The yield in __await__ suspends both coroutines at once. The 4 sent back becomes the result
    // of the await, so inner returns 5 and outer returns 50.
    exec("class Later:\n"
         "    def __await__(self):\n"
         "        return (yield 'suspended')\n"
         "async def inner():\n"
         "    return await Later() + 1\n"
         "async def outer():\n"
         "    return await inner() * 10\n"
         "c = outer()\n");
    qn_obj_t coro = global("c");
    EXPECT_EQ(resume(coro, qn_const_none), "yield 'suspended'");
    EXPECT_EQ(resume(coro, QN_OBJ_NEW_SMALL_INT(4)), "return 50");
}

} // namespace
