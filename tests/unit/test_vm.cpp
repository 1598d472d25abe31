// The interpreter loop, run on programs compiled from source, and the function objects.
#include <string>
#include <vector>

#include "py/compile.h"
#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/parse.h"
#include "py/vm.h"
#include "tests/unit/qn_asm.h"

namespace {

// builtin_out receives only its arguments, so the string it writes to has to come from a global.
// VmTest::SetUp points it at the fixture's own output before any program can call out().
std::string *out_sink;

// The data pointer must be a std::string. Both print targets in this file keep to that: out_sink
// here and the local traceback string in run(). Text is appended by length, so it need not end in
// a null byte.
void sink_strn(void *data, const char *str, size_t len) {
    ((std::string *)data)->append(str, len);
}

// out(*args): the str forms of the arguments separated by spaces, then a newline.
qn_obj_t builtin_out(size_t n_args, const qn_obj_t *args) {
    qn_print_t print = {out_sink, sink_strn};
    for (size_t i = 0; i < n_args; ++i) {
        if (i > 0) {
            out_sink->append(" ");
        }
        // PRINT_STR shows a string without quotes, but elements inside a container still appear in
        // repr form. The programs use this: out(e) prints the bare message, while out([e]) shows
        // the type and arguments, as in [KeyError('a',)].
        qn_obj_print_helper(&print, args[i], PRINT_STR);
    }
    out_sink->append("\n");
    return qn_const_none;
}
QN_DEFINE_CONST_FUN_OBJ_VAR(builtin_out_obj, 0, builtin_out);

// Runs source text through lexer, parser, compiler and interpreter, and gathers what the program
// printed into one string to compare. Globals land in the interpreter's dict_main, which run()
// does not clear, so names made by one program stay visible to later ones in the same test.
class VmTest : public QnAsmTest {
protected:
    void SetUp() override {
        // The base set-up comes first because the define() calls below write into the
        // interpreter's dict_main.
        QnAsmTest::SetUp();
        out_sink = &output;
        define("out", &builtin_out_obj);
        // These are the exception classes that the test programs mention by name. Others, such as
        // TypeError and NameError, appear only in expected tracebacks and need no global. A
        // program that names a further class needs it added here.
        const qn_obj_type_t *exception_types[] = {&qn_type_IndexError, &qn_type_KeyError, &qn_type_KeyboardInterrupt,
            &qn_type_RuntimeError, &qn_type_StopIteration, &qn_type_ValueError, &qn_type_ZeroDivisionError};
        for (const qn_obj_type_t *type : exception_types) {
            define(qstr_str(type->name), type);
        }
    }

    // The programs find these names as globals.
    static void define(const char *name, const void *obj) {
        // dict_main also serves as the globals of the compiled module, which FunctionObjects
        // checks through __globals__. That is why a name stored here resolves inside the programs.
        qn_obj_dict_store(QN_OBJ_FROM_PTR(&QN_STATE_VM(dict_main)), QN_OBJ_NEW_QSTR(qstr_from_str(name)),
            QN_OBJ_FROM_PTR(obj));
    }

    // Compiles and runs src as the module "test.py": what it printed with out(), followed by the
    // traceback of an exception that escaped (with plain line ends).
    std::string run(const char *src) {
        output.clear();
        // Parsing and compiling happen inside the catch as well as the run itself, so a syntax
        // error in src would also show up as text in the result. QN_OBJ_NULL means that nothing
        // escaped.
        qn_obj_t exc = qn_test_catch([&] {
            qstr file = qstr_from_str("test.py");
            qn_lexer_t *lex = qn_lexer_new_from_str_len(file, src, strlen(src), 0);
            qn_parse_tree_t tree = qn_parse(lex, QN_PARSE_FILE_INPUT);
            // Compiling yields a function object for the module body; calling it with no arguments
            // executes the program.
            qn_call_function_0(qn_compile(&tree, file, false));
        });
        if (exc != QN_OBJ_NULL) {
            std::string traceback;
            qn_print_t print = {&traceback, sink_strn};
            qn_obj_print_exception(&print, exc);
            // Erasing one character at the match removes only the carriage return and keeps the
            // newline, so "a\r\nb" becomes "a\nb". Each pass shortens the string by one, so the
            // loop ends once no pair is left.
            for (size_t pos; (pos = traceback.find("\r\n")) != std::string::npos;) {
                traceback.erase(pos, 1);
            }
            // The traceback goes after the printed text, so a case can check in one string both
            // what ran before the failure and the failure itself.
            output += traceback;
        }
        return output;
    }

    // One program and its complete expected result. The match is exact, so a traceback's line
    // numbers count from the first line of src, starting at 1.
    struct Case {
        const char *src;
        const char *expected;
    };

    void expect_runs(const std::vector<Case> &cases) {
        for (const Case &c : cases) {
            // A mismatch prints the program's source and does not stop the remaining cases.
            EXPECT_EQ(run(c.src), c.expected) << c.src;
        }
    }

    // Shared by out(), run() and resume(). The last two clear it on entry, so after either call it
    // holds just that call's text.
    std::string output;
};

TEST_F(VmTest, LoopsAndBranches) {
    // In the first program only the even values 2, 4, 6 and 8 are added, giving 20; i is 10 when
    // break leaves the loop, which also skips the else. In the second, break ends only the inner
    // loop, so the outer else still runs. In the third, f(10) visits 10, 7, 4 and returns from
    // inside the loop, while f(9) visits 9, 6, 3 and falls through to -1.
    expect_runs({
        {"i = 0\n"
         "t = 0\n"
         "while i < 10:\n"
         "    i += 1\n"
         "    if i % 2:\n"
         "        continue\n"
         "    if i > 8:\n"
         "        break\n"
         "    t += i\n"
         "else:\n"
         "    out('no break')\n"
         "out(i, t)\n",
            "10 20\n"},
        {"for x in [1, 2, 3]:\n"
         "    for y in (10, 20):\n"
         "        if y == 20 and x == 2:\n"
         "            break\n"
         "        out(x, y)\n"
         "else:\n"
         "    out('done', x)\n",
            "1 10\n1 20\n2 10\n3 10\n3 20\ndone 3\n"},
        {"def f(n):\n"
         "    for i in range(n, 0, -3):\n"
         "        if i == 4:\n"
         "            return i\n"
         "    return -1\n"
         "out(f(10), f(9))\n",
            "4 -1\n"},
        {"out(1 < 2 < 3, 3 < 2 < 4, 1 if 0 else 2, 0 or 'a', 5 and 0, not [])\n", "True False 2 a 0 True\n"},
        {"x = 1073741823\n"
         "out(x + 1, -x - 2, x - -1, 6 & 3, 6 | 3, 6 ^ 3, -1 ^ 5, 7 == 7, 7 != 7, 2 ** 40)\n",
            "1073741824 -1073741825 1073741824 2 7 5 -6 True False 1099511627776\n"},
    });
}

TEST_F(VmTest, CollectionsUnpackingAndSlices) {
    // An empty target list accepts an empty sequence and prints nothing. In the last program the
    // list goes from [0, 1, 2, 3, 4, 5] to [0, 'a', 3, 4, 5] by slice assignment, then loses its
    // first element, and then its last element becomes 5 + 10.
    expect_runs({
        {"a, (b, *c), d = 1, (2, 3, 4), 5\n"
         "out(a, b, c, d)\n"
         "[] = []\n",
            "1 2 [3, 4] 5\n"},
        {"l = [x * x for x in (1, 2, 3) if x != 2]\n"
         "d = {k: k + 1 for k in l}\n"
         "out(l, d[1], d[9], {'b': [2]}, (1,), ())\n",
            "[1, 9] 2 10 {'b': [2]} (1,) ()\n"},
        {"l = [0, 1, 2, 3, 4, 5]\n"
         "out(l[1:3], l[::2], l[-2:], 'hello'[1:-1])\n"
         "l[1:3] = ['a']\n"
         "del l[0]\n"
         "l[-1] += 10\n"
         "out(l)\n",
            "[1, 2] [0, 2, 4] [4, 5] ell\n['a', 3, 4, 15]\n"},
    });
}

TEST_F(VmTest, FunctionsClosuresAndArguments) {
    // Closures share the variable, not its value at definition time: outer sets b to 5 after inner
    // is defined, so the lambda gives 1 * 5 and inner gets c = 5 for a sum of 6. In the same way,
    // del x empties the variable that g reads, so the NameError arises in g and the traceback has
    // three frames.
    expect_runs({
        {"def fib(n):\n"
         "    return n if n < 2 else fib(n - 1) + fib(n - 2)\n"
         "out(fib(20))\n",
            "6765\n"},
        {"def counter():\n"
         "    n = 0\n"
         "    def inc(step=1):\n"
         "        nonlocal n\n"
         "        n += step\n"
         "        return n\n"
         "    return inc\n"
         "c = counter()\n"
         "c()\n"
         "out(c(), c(step=10))\n",
            "2 12\n"},
        {"def outer(a, b):\n"
         "    def inner(c, *rest, **kw):\n"
         "        return a + c, rest, kw\n"
         "    b = 5\n"
         "    return inner(b, 7, 8, x=9), (lambda: a * b)()\n"
         "out(outer(1, 2))\n",
            "((6, (7, 8), {'x': 9}), 5)\n"},
        {"def f(a, b=2, *args, c, d=4, **kw):\n"
         "    return a, b, args, c, d, kw\n"
         "out(f(1, c=3))\n"
         "out(f(1, 2, 3, c=5, e=6))\n"
         "out(f(*[1, 2, 3], **{'c': 7}))\n",
            "(1, 2, (), 3, 4, {})\n(1, 2, (3,), 5, 4, {'e': 6})\n(1, 2, (3,), 7, 4, {})\n"},
        {"def f():\n"
         "    x = 1\n"
         "    def g():\n"
         "        return x\n"
         "    del x\n"
         "    return g()\n"
         "f()\n",
            "Traceback (most recent call last):\n"
            "  File \"test.py\", line 7, in <module>\n"
            "  File \"test.py\", line 6, in f\n"
            "  File \"test.py\", line 4, in g\n"
            "NameError: local variable referenced before assignment\n"},
    });
}

TEST_F(VmTest, BindingErrorsFromSource) {
    // In the first three programs the arguments fail to bind before the callee's body starts, so
    // the traceback holds only the calling line in the module. The last one fails inside the body
    // and therefore also lists f. The missing positional argument is counted from zero, so #0 is
    // a.
    expect_runs({
        {"def f(a):\n    pass\nf(1, a=2)\n",
            "Traceback (most recent call last):\n"
            "  File \"test.py\", line 3, in <module>\n"
            "TypeError: function got multiple values for argument 'a'\n"},
        {"def f(a, b):\n    pass\nf(b=1)\n",
            "Traceback (most recent call last):\n"
            "  File \"test.py\", line 3, in <module>\n"
            "TypeError: function missing required positional argument #0\n"},
        {"def f(*, k):\n    pass\nf()\n",
            "Traceback (most recent call last):\n"
            "  File \"test.py\", line 3, in <module>\n"
            "TypeError: function missing keyword-only argument\n"},
        {"def f(x):\n    y = x\n    return z\nf(1)\n",
            "Traceback (most recent call last):\n"
            "  File \"test.py\", line 4, in <module>\n"
            "  File \"test.py\", line 3, in f\n"
            "NameError: name 'z' isn't defined\n"},
    });
}

TEST_F(VmTest, TryExceptElseFinally) {
    // With f(0) the division fails while the arguments of out() are being evaluated, so 'try' is
    // never printed. In the second program a handler that does not match lets the IndexError go
    // on, but the inner finally runs before the outer handler sees it.
    expect_runs({
        {"def f(x):\n"
         "    try:\n"
         "        out('try', 10 // x)\n"
         "    except ZeroDivisionError as e:\n"
         "        out('except', e)\n"
         "    else:\n"
         "        out('else')\n"
         "    finally:\n"
         "        out('finally')\n"
         "f(5)\n"
         "f(0)\n",
            "try 2\nelse\nfinally\nexcept division by zero\nfinally\n"},
        {"try:\n"
         "    try:\n"
         "        [][1]\n"
         "    except KeyError:\n"
         "        out('wrong')\n"
         "    finally:\n"
         "        out('inner finally')\n"
         "except (ValueError, IndexError) as e:\n"
         "    out('outer', e.__class__ is IndexError)\n",
            "inner finally\nouter True\n"},
        {"def f():\n"
         "    try:\n"
         "        raise ValueError('v')\n"
         "    except ValueError:\n"
         "        raise\n"
         "try:\n"
         "    f()\n"
         "except ValueError as e:\n"
         "    out('caught', e)\n",
            "caught v\n"},
        {"raise\n",
            "Traceback (most recent call last):\n"
            "  File \"test.py\", line 1, in <module>\n"
            "RuntimeError: no active exception to reraise\n"},
        {"raise 5\n",
            "Traceback (most recent call last):\n"
            "  File \"test.py\", line 1, in <module>\n"
            "TypeError: exceptions must derive from BaseException\n"},
    });
}

TEST_F(VmTest, ReturnAndBreakThroughFinally) {
    // A return, break or continue waits while each enclosing finally runs, innermost first. A
    // finally that itself returns or breaks replaces what was pending: the result 2 wins over 1,
    // and a break discards the ValueError. The last program checks that a pending return of 'r'
    // survives a whole loop, with its own continue and finally, inside the finally block.
    expect_runs({
        {"def f():\n"
         "    for x in [1, 2]:\n"
         "        try:\n"
         "            return x\n"
         "        finally:\n"
         "            out('finally', x)\n"
         "out(f())\n",
            "finally 1\n1\n"},
        {"def f():\n"
         "    try:\n"
         "        return 1\n"
         "    finally:\n"
         "        return 2\n"
         "out(f())\n",
            "2\n"},
        {"def f():\n"
         "    for i in [1, 2, 3]:\n"
         "        try:\n"
         "            try:\n"
         "                if i == 2:\n"
         "                    break\n"
         "                continue\n"
         "            finally:\n"
         "                out('inner', i)\n"
         "        finally:\n"
         "            out('outer', i)\n"
         "    return i\n"
         "out(f())\n",
            "inner 1\nouter 1\ninner 2\nouter 2\n2\n"},
        {"def f():\n"
         "    for i in [1, 2]:\n"
         "        try:\n"
         "            raise ValueError\n"
         "        finally:\n"
         "            break\n"
         "    return i\n"
         "out(f())\n",
            "1\n"},
        {"def f():\n"
         "    try:\n"
         "        return 'r'\n"
         "    finally:\n"
         "        for c in 'ab':\n"
         "            try:\n"
         "                continue\n"
         "            finally:\n"
         "                out(c)\n"
         "out(f())\n",
            "a\nb\nr\n"},
    });
}

TEST_F(VmTest, WithBlocks) {
    // Leaving by break or return calls __exit__ with three None values, in reverse order of entry,
    // so b exits before a. For an exception the type and value are passed, and the third argument
    // is expected to be None here too. A true result from __exit__ drops the exception, as for
    // 'd'; a false one lets it go on, as for 'e'.
    expect_runs({
        {"class CM:\n"
         "    def __init__(self, name, swallow=False):\n"
         "        self.name = name\n"
         "        self.swallow = swallow\n"
         "    def __enter__(self):\n"
         "        out('enter', self.name)\n"
         "        return self.name\n"
         "    def __exit__(self, t, v, tb):\n"
         "        out('exit', self.name, t, v, tb)\n"
         "        return self.swallow\n"
         "for i in [1, 2]:\n"
         "    with CM('a') as a, CM('b') as b:\n"
         "        out('body', a, b)\n"
         "        break\n"
         "def f():\n"
         "    with CM('c'):\n"
         "        return 'ret'\n"
         "out(f())\n"
         "with CM('d', True):\n"
         "    raise ValueError('gone')\n"
         "with CM('e'):\n"
         "    raise KeyError('kept')\n",
            "enter a\nenter b\nbody a b\nexit b None None None\nexit a None None None\n"
            "enter c\nexit c None None None\nret\n"
            "enter d\nexit d <class 'ValueError'> gone None\n"
            "enter e\nexit e <class 'KeyError'> kept None\n"
            "Traceback (most recent call last):\n"
            "  File \"test.py\", line 22, in <module>\n"
            "KeyError: kept\n"},
    });
}

TEST_F(VmTest, ExceptionChaining) {
    // The exceptions are printed inside a list to show their repr. In the second program g()
    // raises from its own frame while two handlers are active in the caller, and the context must
    // be the innermost one, IndexError. With "from None" the context is still recorded; only the
    // cause is None and the suppress flag is set.
    expect_runs({
        {"try:\n"
         "    try:\n"
         "        raise KeyError('a')\n"
         "    except KeyError:\n"
         "        1 // 0\n"
         "except ZeroDivisionError as e:\n"
         "    out([e.__context__], e.__cause__)\n",
            "[KeyError('a',)] None\n"},
        {"def g():\n"
         "    raise ValueError('inner')\n"
         "try:\n"
         "    try:\n"
         "        raise KeyError('outer')\n"
         "    except KeyError:\n"
         "        try:\n"
         "            raise IndexError('x')\n"
         "        except IndexError:\n"
         "            g()\n"
         "except ValueError as e:\n"
         "    out([e.__context__])\n",
            "[IndexError('x',)]\n"},
        {"try:\n"
         "    raise ValueError('v') from KeyError('k')\n"
         "except ValueError as e:\n"
         "    out([e.__cause__], e.__suppress_context__)\n"
         "try:\n"
         "    try:\n"
         "        raise KeyError\n"
         "    except KeyError:\n"
         "        raise ValueError from None\n"
         "except ValueError as e:\n"
         "    out(e.__cause__, e.__suppress_context__, [e.__context__])\n",
            "[KeyError('k',)] True\nNone True [KeyError()]\n"},
    });
}

TEST_F(VmTest, IterationProtocol) {
    // StopIteration raised by a Python-level __next__ must end both the for statement and the
    // comprehension quietly, without reaching the program as an error.
    expect_runs({
        {"class Count:\n"
         "    def __init__(self, n):\n"
         "        self.i = 0\n"
         "        self.n = n\n"
         "    def __iter__(self):\n"
         "        return self\n"
         "    def __next__(self):\n"
         "        if self.i == self.n:\n"
         "            raise StopIteration\n"
         "        self.i += 1\n"
         "        return self.i\n"
         "for x in Count(3):\n"
         "    out(x)\n"
         "out([y * 2 for y in Count(2)])\n",
            "1\n2\n3\n[2, 4]\n"},
    });
}

TEST_F(VmTest, TracebackLinesPerFrame) {
    expect_runs({
        {"def a(x):\n"
         "    return [1,\n"
         "            2,\n"
         "            x.missing,\n"
         "            4]\n"
         "def b():\n"
         "    a(5)\n"
         "\n"
         "b()\n",
            "Traceback (most recent call last):\n"
            "  File \"test.py\", line 9, in <module>\n"
            "  File \"test.py\", line 7, in b\n"
            "  File \"test.py\", line 4, in a\n"
            "AttributeError: 'int' object has no attribute 'missing'\n"},
        {"def f():\n"
         "    try:\n"
         "        raise ValueError('x')\n"
         "    except ValueError:\n"
         "        raise\n"
         "f()\n",
            "Traceback (most recent call last):\n"
            "  File \"test.py\", line 6, in <module>\n"
            "  File \"test.py\", line 3, in f\n"
            "ValueError: x\n"},
    });
}

TEST_F(VmTest, PendingInterruptAtBackwardJump) {
    // Scheduled before the loop starts: an empty loop body must still see it.
    qn_obj_exception_t *kbd = &QN_STATE_VM(qn_kbd_exception);
    // The interrupt exception is a single object held in the interpreter state, so traceback
    // entries from an earlier raise must be cleared or they would be printed along with the new
    // ones.
    qn_obj_exception_clear_traceback(QN_OBJ_FROM_PTR(kbd));
    QN_STATE_THREAD(qn_pending_exception) = QN_OBJ_FROM_PTR(kbd);
    // The loop has no other way to end, so if the backward jump did not check for a pending
    // exception this test would hang rather than fail.
    EXPECT_EQ(run("while True:\n"
                  "    pass\n"),
        "Traceback (most recent call last):\n"
        "  File \"test.py\", line 2, in <module>\n"
        "KeyboardInterrupt: \n");
    // Raising the exception must also empty the pending slot; otherwise the next backward jump
    // would raise it again.
    EXPECT_EQ(QN_STATE_THREAD(qn_pending_exception), QN_OBJ_NULL);
    // Caught like any exception; the loop after it runs undisturbed.
    QN_STATE_THREAD(qn_pending_exception) = QN_OBJ_FROM_PTR(kbd);
    // The interrupt is noticed at the jump back after the first pass, so i is 1 in the handler.
    // The second loop then reaches 3, which shows that the interrupt was delivered only once.
    EXPECT_EQ(run("try:\n"
                  "    for i in [1, 2, 3]:\n"
                  "        pass\n"
                  "except KeyboardInterrupt:\n"
                  "    out('interrupted', i)\n"
                  "for i in [1, 2, 3]:\n"
                  "    pass\n"
                  "out(i)\n"),
        "interrupted 1\n3\n");
}

// The second attempt shows that unwinding gave back the stack used by the first, and the final
// line shows that the program goes on normally afterwards.
TEST_F(VmTest, RecursionLimitsAreCatchable) {
    // The test interpreter's small Python stack runs out before the machine stack.
    expect_runs({
        {"def r(n):\n"
         "    return r(n + 1)\n"
         "for attempt in [1, 2]:\n"
         "    try:\n"
         "        r(0)\n"
         "    except RuntimeError as e:\n"
         "        out(e)\n"
         "out(r.__name__)\n",
            "pystack exhausted\npystack exhausted\nr\n"},
    });
}

// Drives a generator function's activation directly: yields, sent values and thrown exceptions.
class VmGeneratorTest : public VmTest {
protected:
    // Needs an earlier run() that defined fun_name as a global function compiled to bytecode,
    // since the object is cast without a check. It prepares the activation but executes none of
    // the body; the first resume() does that.
    void start(const char *fun_name, qn_obj_t arg) {
        qn_obj_fun_bc_t *fun = (qn_obj_fun_bc_t *)QN_OBJ_TO_PTR(qn_load_global(qstr_from_str(fun_name)));
        const uint8_t *ip = fun->bytecode;
        qn_bc_prelude_sig_t sig;
        // Decoding moves ip past the signature, and the set-up below continues reading from there.
        // It also yields the slot counts, so it has to come before the allocation.
        qn_bc_prelude_sig_decode(&ip, &sig);
        // On the Python stack, where the collector sees it.
        code_state = (qn_code_state_t *)qn_pystack_alloc(
            sizeof(qn_code_state_t) + sig.n_state * sizeof(qn_obj_t) + sig.n_exc_stack * sizeof(qn_exc_stack_t));
        code_state->fun_bc = fun;
        // Passes one positional argument and no keyword arguments, so the function under test must
        // accept exactly that.
        qn_setup_code_state(code_state, &sig, ip, 1, 0, &arg);
        started = false;
    }

    // Resumes with a sent value or an exception to throw; "yield X", "return X" or "raise E"
    // with X printed as repr, followed by what the generator printed.
    std::string resume(qn_obj_t send, qn_obj_t throw_exc = QN_OBJ_NULL) {
        output.clear();
        // A suspended generator has its last yielded value on top of the stack, and overwriting
        // that slot makes the sent value the result of the yield expression. Before the first
        // resume no yield is waiting, so send is ignored.
        if (started) {
            *code_state->sp = send;
        }
        started = true;
        qn_vm_return_kind_t kind = qn_execute_bytecode(code_state, throw_exc);
        // Indexed by the return kind, so the order of these strings must follow the values of
        // qn_vm_return_kind_t.
        const char *names[] = {"return ", "yield ", "raise "};
        // An escaping exception is left in state[0], whereas a returned or yielded value sits at
        // the stack pointer.
        qn_obj_t value = kind == QN_VM_RETURN_EXCEPTION ? code_state->state[0] : *code_state->sp;
        return output + names[kind] + qn_test_print(value);
    }

    // Set by start() and reused by each resume(); the position and the values between two yields
    // live in it.
    qn_code_state_t *code_state;
    // False from start() until the first resume(), and tells resume() whether there is a yield to
    // receive the sent value.
    bool started;
};

TEST_F(VmGeneratorTest, YieldSendThrowAndDelegate) {
    run("def g(a):\n"
        "    try:\n"
        "        x = yield a\n"
        "        out('got', x)\n"
        "        yield from [10, 20]\n"
        "        yield x * 2\n"
        "    except ValueError as e:\n"
        "        out('caught', e)\n"
        "        yield 'after'\n"
        "    return 'done'\n");
    // Defining the generator function must print nothing and raise nothing. This is an ASSERT
    // because start() below depends on g having been defined.
    ASSERT_EQ(output, "");
    qn_obj_t boom = qn_obj_new_exception_arg1(&qn_type_ValueError, QN_OBJ_NEW_QSTR(qstr_from_str("boom")));

    start("g", small(1));
    EXPECT_EQ(resume(qn_const_none), "yield 1");
    // The sent 5 becomes x and is printed, then the generator runs on into the yield from and
    // gives the list's first element.
    EXPECT_EQ(resume(small(5)), "got 5\nyield 10");
    EXPECT_EQ(resume(qn_const_none), "yield 20");
    // The list is exhausted, so the delegation ends and the next value is x * 2 with x still 5.
    // This 10 does not come from the list.
    EXPECT_EQ(resume(qn_const_none), "yield 10");
    // The exception appears at the yield where the generator is suspended, which lies inside the
    // try, so its own handler catches it and yields again.
    EXPECT_EQ(resume(qn_const_none, boom), "caught boom\nyield 'after'");
    EXPECT_EQ(resume(qn_const_none), "return 'done'");

    // Thrown while delegating: the list iterator cannot take it, so it is raised at the
    // YIELD_FROM; a class is instantiated on the way.
    start("g", small(1));
    resume(qn_const_none);
    EXPECT_EQ(resume(small(5)), "got 5\nyield 10");
    // The instance is created without arguments, so its str form is empty and only the separating
    // space follows "caught".
    EXPECT_EQ(resume(qn_const_none, QN_OBJ_FROM_PTR(&qn_type_ValueError)), "caught \nyield 'after'");

    start("g", small(1));
    resume(qn_const_none);
    resume(small(5));
    // The generator is again inside the yield from, but its handler names only ValueError, so
    // GeneratorExit leaves the activation without any output.
    EXPECT_EQ(resume(qn_const_none, QN_OBJ_FROM_PTR(&qn_type_GeneratorExit)), "raise GeneratorExit()");
}

TEST_F(VmTest, FunctionObjects) {
    expect_runs({
        {"def f():\n"
         "    pass\n"
         "g = lambda: 0\n"
         "out(f.__name__, g.__name__, f.__globals__ is g.__globals__)\n",
            "f <lambda> True\n"},
    });
    run("def fn():\n    pass\n");
    qn_obj_t fn = qn_load_global(qstr_from_str("fn"));
    EXPECT_EQ(qn_load_attr(fn, qstr_from_str("__globals__")), QN_OBJ_FROM_PTR(&QN_STATE_VM(dict_main)));
    std::string text = qn_test_print(fn);
    // A reverse search limited to position 0 tests for a prefix. The address after it changes from
    // run to run and is not compared.
    EXPECT_EQ(text.rfind("<function fn at 0x", 0), 0u) << text;
    qn_obj_t exc = qn_test_catch([&] { qn_store_attr(fn, qstr_from_str("__name__"), small(1)); });
    EXPECT_EQ(qn_test_exception_text(exc), "AttributeError: can't set attribute '__name__'");
}

TEST_F(VmTest, BoundMethodEqualityAndHash) {
    // Two separate dictionaries with equal contents. Since a and c must still differ, bound
    // methods have to compare their receivers by identity and not by value.
    qn_obj_t self = qn_obj_new_dict(0);
    qn_obj_t other = qn_obj_new_dict(0);
    qn_obj_t meth = QN_OBJ_FROM_PTR(&builtin_out_obj);
    qn_obj_t a = qn_obj_new_bound_meth(meth, self);
    qn_obj_t b = qn_obj_new_bound_meth(meth, self);
    qn_obj_t c = qn_obj_new_bound_meth(meth, other);
    EXPECT_TRUE(qn_obj_equal(a, b));
    EXPECT_FALSE(qn_obj_equal(a, c));
    // Equal objects must hash alike, or a and b would count as different dictionary keys.
    EXPECT_EQ(qn_unary_op(QN_UNARY_OP_HASH, a), qn_unary_op(QN_UNARY_OP_HASH, b));
    EXPECT_EQ(qn_test_print(a), "<bound_method>");
}

TEST_F(VmTest, UndefinedOpcodeEndsActivation) {
    // An except block around the opcode does not catch it: the activation itself ends.
    qn_obj_t f = make_fun(0, 0, 0, 0, {}, 0, {}, {QN_BC_SETUP_EXCEPT, 1, 0x00, QN_BC_RETURN_VALUE}, nullptr, 1, 1);
    EXPECT_EQ(call(f, {}), "NotImplementedError: opcode");
}

} // namespace
