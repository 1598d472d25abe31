// The time, random, collections and traceback modules.
#include <signal.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include <string>

#include "py/objdeque.h"
#include "py/objmodule.h"
#include "py/objnamedtuple.h"
#include "py/pending.h"
#include "py/qnhal.h"
#include "py/scheduler.h"
#include "tests/unit/qn_test.h"

namespace {

// Globals persist between calls to run within a test, so a module imported by one snippet can be
// used by the next. Both helpers turn an outcome into text, which lets the tables below compare
// values and errors in the same way.
class ModulesMiscTest : public QnTest {
protected:
    // Runs src; the exception that escaped as "Type: message", or "ok".
    static std::string run(const std::string &src) {
        qn_obj_t exc = qn_test_exec(src.c_str());
        return exc == QN_OBJ_NULL ? "ok" : qn_test_exception_text(exc);
    }
    // The repr of the global r after running src.
    static std::string result_of(const std::string &src) {
        // A snippet that raises yields its error text in place of a repr, so a table's want column
        // can hold either. A snippet that succeeds has to assign r itself, or the lookup below
        // sees whatever an earlier one left there.
        std::string status = run(src);
        if (status != "ok") {
            return status;
        }
        qn_obj_t globals = QN_OBJ_FROM_PTR(&QN_STATE_VM(dict_main));
        return qn_test_print(qn_obj_dict_get(globals, QN_OBJ_NEW_QSTR(qstr_from_str("r"))));
    }
    // None and 0 stand where Python's own import takes the from-list and the level, as in a plain
    // absolute import.
    static qn_obj_t import(const char *name) {
        return qn_import_name(qstr_from_str(name), qn_const_none, QN_OBJ_NEW_SMALL_INT(0));
    }
};

// ---- time -----------------------------------------------------------------------------------

void schedule_interrupt(int) {
    // The handler just schedules the interrupt; the exception surfaces later, when the interrupted
    // code looks for pending work.
    qn_sched_keyboard_interrupt();
}

// Arms SIGALRM to schedule a keyboard interrupt after ms milliseconds; restores on destruction.
class AlarmInterrupt {
public:
    // ms has to stay below 1000, because setitimer rejects a tv_usec of 1000000 or more. 50
    // becomes 50000 microseconds.
    explicit AlarmInterrupt(int ms) {
        // The zeroed flags leave SA_RESTART off, so a blocking system call that the alarm hits can
        // return early rather than resume.
        struct sigaction action = {};
        action.sa_handler = schedule_interrupt;
        // The handler goes in before the timer is armed, since the default action of SIGALRM ends
        // the process.
        sigaction(SIGALRM, &action, &saved_);
        // The zero it_interval makes this a one-shot timer.
        struct itimerval timer = {};
        timer.it_value.tv_usec = ms * 1000;
        setitimer(ITIMER_REAL, &timer, nullptr);
    }
    ~AlarmInterrupt() {
        // Disarming comes before the old handler returns, so that a late alarm can't reach a
        // default action that would kill the test run.
        struct itimerval off = {};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &saved_, nullptr);
    }

private:
    struct sigaction saved_;
};

TEST_F(ModulesMiscTest, SleepEndsAtAKeyboardInterrupt) {
    ASSERT_EQ(run("import time"), "ok");
    uint64_t start = qn_hal_monotonic_ns();
    {
        // The inner scope disarms the alarm and restores the handler before the elapsed time is
        // taken.
        AlarmInterrupt alarm(50);
        EXPECT_EQ(run("time.sleep(5)"), "KeyboardInterrupt: ");
    }
    uint64_t elapsed_ms = (qn_hal_monotonic_ns() - start) / 1000000;
    // The lower bound leaves 10 ms of slack under the 50 ms alarm. The upper one is far below the
    // 5 s asked for, so passing means the sleep was cut short.
    EXPECT_GE(elapsed_ms, 40u);
    EXPECT_LT(elapsed_ms, 1000u);
    // Raising the exception has to consume the pending interrupt, or the next snippet would fail
    // with it.
    EXPECT_FALSE(qn_hal_is_interrupted());
    // An interrupt already pending stops even a zero-length sleep.
    qn_sched_keyboard_interrupt();
    EXPECT_EQ(run("time.sleep(0)"), "KeyboardInterrupt: ");
}

// Calls the delay hook from C++, where no Python code runs to raise the exception. The hook may
// cut the wait short but has to leave the interrupt for its caller.
TEST_F(ModulesMiscTest, DelayHookWaitsOrReturnsEarlyLeavingTheExceptionPending) {
    uint64_t start = qn_hal_monotonic_ns();
    qn_hal_delay_ms(30);
    EXPECT_GE(qn_hal_monotonic_ns() - start, 30000000u);

    qn_sched_keyboard_interrupt();
    start = qn_hal_monotonic_ns();
    qn_hal_delay_ms(2000);
    // The limit is 100 ms against a requested 2000 ms, which separates an early return from a full
    // wait.
    EXPECT_LT(qn_hal_monotonic_ns() - start, 100000000u);
    EXPECT_TRUE(qn_hal_is_interrupted());
    // Drops the interrupt that is still pending, so that it can't surface in code that runs later.
    qn_handle_pending_internal(QN_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
}

TEST_F(ModulesMiscTest, SleepArgumentsAndClockValues) {
    struct {
        const char *src;
        const char *want;
    } cases[] = {
        {"import time\ntime.sleep(-1)", "ValueError: sleep length must be non-negative"},
        {"import time\ntime.sleep(float('nan'))", "ValueError: sleep length must be non-negative"},
        {"import time\ntime.sleep(float('inf'))", "OverflowError: sleep length too large"},
        {"import time\ntime.sleep(None)", "TypeError: can't convert NoneType to float"},
        {"import time\ntime.sleep(0.001)\ntime.sleep(True and 0)", "ok"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(run(c.src), c.want) << c.src;
    }
    // Seconds since the epoch as an int, agreeing with the C library.
    long long now = (long long)::time(nullptr);
    // The C clock is read first, so got can't be smaller unless the clock steps back; the 2 s
    // above it allow for a slow run. Error text would go through atoll as 0 and fail the lower
    // bound.
    long long got = atoll(result_of("import time\nr = time.time()").c_str());
    EXPECT_LE(now, got);
    EXPECT_LE(got, now + 2);
    EXPECT_EQ(result_of("r = (type(time.monotonic()), type(time.monotonic_ns()))"), "(<class 'float'>, <class 'int'>)");
    // The chained comparison wants at least the 20 ms slept and less than one second.
    EXPECT_EQ(result_of("a = time.monotonic_ns()\ntime.sleep(0.02)\nr = 20000000 <= time.monotonic_ns() - a < 10 ** 9"),
        "True");
}

// ---- random ---------------------------------------------------------------------------------

TEST_F(ModulesMiscTest, SeedMakesTheSequenceRepeat) {
    // Mixes draws of several kinds, so a difference in the generator state after any of them can
    // show in a later element. The 90-bit request is wider than a machine word.
    const char *draw = "r = [random.random(), random.getrandbits(7), random.getrandbits(90),"
                       " random.randrange(-50, 50, 3), random.randint(1, 1000), random.choice('abcdefghij'),"
                       " random.uniform(-1, 1)]\n";
    const char *seeds[] = {"0", "1", "-1", "2 ** 40 + 3", "'abc'", "None"};
    for (const char *seed : seeds) {
        std::string src = std::string("import random\nrandom.seed(") + seed + ")\n" + draw;
        std::string first = result_of(src);
        std::string second = result_of(src);
        // Confirms that a list was printed. Two identical error texts would otherwise pass as a
        // repeated sequence.
        ASSERT_NE(first.find('['), std::string::npos) << first;
        // None seeds from the clocks: a new sequence.
        if (strcmp(seed, "None") == 0) {
            EXPECT_NE(first, second);
        } else {
            EXPECT_EQ(first, second) << seed;
        }
    }
    // Relies on the import done by the loop above, and shows that the seed value really affects
    // the sequence.
    EXPECT_NE(result_of(std::string("random.seed(1)\n") + draw), result_of(std::string("random.seed(2)\n") + draw));
}

TEST_F(ModulesMiscTest, RangesReachBothEndsOfTheMachineWord) {
    // Collecting 100 draws in a set shows which values occur: with two candidates, missing one has
    // a chance of about 2 in 2^100. The negative step case starts at 2147483647 and steps by
    // -2147483647, giving 2147483647 and 0; the next value equals the stop and is excluded.
    struct {
        const char *src;
        const char *want;
    } cases[] = {
        {"r = sorted({random.randint(2 ** 31 - 2, 2 ** 31 - 1) for _ in range(100)})", "[2147483646, 2147483647]"},
        {"r = sorted({random.randint(-2 ** 31 + 1, -2 ** 31 + 2) for _ in range(100)})",
            "[-2147483647, -2147483646]"},
        {"r = sorted({random.randrange(2 ** 31 - 1, -2 ** 31 + 1, -(2 ** 31 - 1)) for _ in range(100)})",
            "[0, 2147483647]"},
        {"r = all(-2 ** 31 < random.randrange(-2 ** 31 + 1, 2 ** 31 - 1) < 2 ** 31 - 1 for _ in range(100))", "True"},
        {"r = {random.getrandbits(1) for _ in range(100)}", "{0, 1}"},
        {"r = type(random.getrandbits(40)), random.getrandbits(0)", "(<class 'int'>, 0)"},
        {"r = random.randrange(2 ** 31)", "OverflowError: overflow converting long int to machine word"},
        {"r = random.randrange(1.5)", "TypeError: can't convert float to int"},
        {"r = random.choice({})", "IndexError: Cannot choose from an empty sequence"},
        {"r = random.choice(5)", "TypeError: object of type 'int' has no len()"},
    };
    // The fixed seed makes the draws the same on each run, so a failure can be reproduced.
    ASSERT_EQ(run("import random\nrandom.seed(3)"), "ok");
    for (auto &c : cases) {
        EXPECT_EQ(result_of(c.src), c.want) << c.src;
    }
}

// ---- collections ----------------------------------------------------------------------------

TEST_F(ModulesMiscTest, CollectionsBindsTheBuiltInTypes) {
    // The checks compare object identity: the module has to expose the very same C objects, not
    // wrappers around them.
    qn_obj_t collections = import("collections");
    EXPECT_EQ(collections, QN_OBJ_FROM_PTR(&qn_module_collections));
    EXPECT_EQ(qn_load_attr(collections, QN_QSTR_namedtuple), QN_OBJ_FROM_PTR(&qn_namedtuple_obj));
    EXPECT_EQ(qn_load_attr(collections, QN_QSTR_OrderedDict), QN_OBJ_FROM_PTR(&qn_type_ordereddict));
    EXPECT_EQ(qn_load_attr(collections, QN_QSTR_deque), QN_OBJ_FROM_PTR(&qn_type_deque));
    // A fixed module table: no stores.
    EXPECT_EQ(run("import collections\ncollections.x = 1"), "AttributeError: can't set attribute 'x'");
}

TEST_F(ModulesMiscTest, CollectionsTypesBehaveAsBuilt) {
    // The deques hold two items, and with a third argument of 1 an append at either end of a full
    // one raises. After popleft removes 1 there is room again, so append(3) leaves [2, 3].
    struct {
        const char *src;
        const char *want;
    } cases[] = {
        {"d = deque((), 2, 1)\nd.append(1)\nd.append(2)\nd.append(3)", "IndexError: full"},
        {"d = deque((), 2, 1)\nd.append(1)\nd.appendleft(0)\nd.appendleft(-1)", "IndexError: full"},
        {"d = deque((), 2, 1)\nd.append(1)\nd.append(2)\nd.popleft()\nd.append(3)\nr = list(d)", "[2, 3]"},
        {"r = deque([1])", "TypeError: function missing 1 required positional arguments"},
        {"r = OrderedDict(b=1)", "OrderedDict({'b': 1})"},
        {"r = OrderedDict({'x': 1}) == {'x': 1}, OrderedDict() == OrderedDict()", "(False, True)"},
        {"r = namedtuple('P', ('a', 'b'))(3, 4)._asdict", "AttributeError: 'P' object has no attribute '_asdict'"},
    };
    ASSERT_EQ(run("from collections import deque, namedtuple, OrderedDict"), "ok");
    for (auto &c : cases) {
        EXPECT_EQ(result_of(c.src), c.want) << c.src;
    }
}

// ---- traceback ------------------------------------------------------------------------------

const char *TRACEBACK_PROGRAM =
    "import traceback\n"
    "def f():\n"
    "    raise ValueError('v')\n"
    "def g():\n"
    "    f()\n"
    "def catch(fn):\n"
    "    try:\n"
    "        fn()\n"
    "    except Exception as x:\n"
    "        return x\n"
    "e = catch(g)\n"
    "other = catch(f)\n"
    "fmt = traceback.format_exception\n";

TEST_F(ModulesMiscTest, FormatExceptionText) {
    ASSERT_EQ(run(TRACEBACK_PROGRAM), "ok");
    const std::string header = "Traceback (most recent call last):\\n";
    const std::string in_catch = "  File \"test.py\", line 8, in catch\\n";
    const std::string in_g = "  File \"test.py\", line 5, in g\\n";
    const std::string in_f = "  File \"test.py\", line 3, in f\\n";
    const std::string last = "ValueError: v\\n";
    struct {
        const char *call;
        std::string want;
    } cases[] = {
        {"fmt(e)", header + in_catch + in_g + in_f + last},
        {"fmt(e, limit=None)", header + in_catch + in_g + in_f + last},
        {"fmt(e, limit=2)", header + in_catch + in_g + last},
        {"fmt(e, limit=-2)", header + in_f + in_g + last},
        // The given traceback is used whatever the limit, and None means no frames.
        {"fmt(e, e, e.__traceback__)", header + in_catch + in_g + in_f + last},
        {"fmt(None, e, other.__traceback__)", header + in_catch + in_f + last},
        {"fmt(e, e, other.__traceback__, 1)", header + in_catch + last},
        {"fmt(e, tb=None)", last},
        {"fmt(KeyError('k'))", "KeyError: k\\n"},
    };
    for (auto &c : cases) {
        // The whole text comes back as a single list element, hence the brackets and quotes around
        // want.
        EXPECT_EQ(result_of(std::string("r = ") + c.call), "['" + c.want + "']") << c.call;
    }
    // The exception's own traceback is back in place afterwards.
    EXPECT_EQ(result_of("r = fmt(e) == fmt(e, e, e.__traceback__)"), "True");
}

TEST_F(ModulesMiscTest, ChainsAndTheirRestoration) {
    ASSERT_EQ(run(TRACEBACK_PROGRAM), "ok");
    ASSERT_EQ(run("def h():\n"
                  "    try:\n"
                  "        f()\n"
                  "    except ValueError as v:\n"
                  "        raise TypeError('t') from v\n"
                  "c = catch(h)\n"
                  "tb = c.__traceback__\n"),
        "ok");
    EXPECT_EQ(result_of("r = fmt(c, limit=-1, chain=False)"),
        "['Traceback (most recent call last):\\n  File \"test.py\", line 5, in h\\nTypeError: t\\n']");
    EXPECT_EQ(result_of("r = 'direct cause' in fmt(c)[0], 'direct cause' in fmt(c, chain=False)[0]"), "(True, False)");
    // Raising with "from v" sets both the cause and the suppress flag. They have to survive the
    // formatting with chain=False just above.
    EXPECT_EQ(result_of("r = type(c.__cause__), type(c.__context__), c.__suppress_context__"),
        "(<class 'ValueError'>, <class 'ValueError'>, True)");

    // A message that raises while printed ends its line early; traceback and chain stay.
    ASSERT_EQ(run("class Bad:\n"
                  "    def __str__(self):\n"
                  "        raise RuntimeError('no text')\n"
                  "def k():\n"
                  "    try:\n"
                  "        f()\n"
                  "    except ValueError:\n"
                  "        raise ValueError(Bad())\n"
                  "b = catch(k)\n"
                  "btb = b.__traceback__\n"
                  "bcontext = b.__context__\n"),
        "ok");
    // The type name and colon are already out when __str__ raises, so they stay and the line is
    // closed after them. Passing None as the traceback leaves out the header and frames.
    EXPECT_EQ(result_of("r = fmt(b, b, None, chain=False)"), "['ValueError: \\n']");
    // Identity with the objects saved before the call shows that they were kept or put back, even
    // though printing the message failed.
    EXPECT_EQ(result_of("r = b.__traceback__ is btb, b.__context__ is bcontext"), "(True, True)");
}

TEST_F(ModulesMiscTest, TracebackFilesAndArgumentErrors) {
    ASSERT_EQ(run(TRACEBACK_PROGRAM + std::string("import io, sys\n")), "ok");
    // The last two cases carry their own assert, so a wrong result would appear as an
    // AssertionError instead of "ok".
    struct {
        const char *src;
        const char *want;
    } cases[] = {
        {"fmt(1)", "TypeError: invalid exception"},
        {"fmt(e, ValueError)", "TypeError: invalid exception"},
        {"fmt(e, e, 5)", "TypeError: tb must be of type traceback, not int"},
        {"fmt(e, file=None)", "TypeError: unexpected keyword argument 'file'"},
        {"fmt(e, limit=1.5)", "TypeError: can't convert float to int"},
        {"fmt(exc=e)", "TypeError: function missing 1 required positional arguments"},
        {"fmt(e, e, None, None, True, 1)", "TypeError: extra positional arguments given"},
        {"traceback.print_exception(e, file=5)", "OSError: stream operation not supported"},
        {"assert traceback.print_exception(e, e, None, file=sys.stdout) is None", "ok"},
        {"s = io.StringIO()\ntraceback.print_exception(e, file=s, limit=-1)\n"
         "assert s.getvalue() == fmt(e, limit=-1)[0]",
            "ok"},
    };
    for (auto &c : cases) {
        // These snippets leave no r behind, so run is used and the status itself is the result.
        EXPECT_EQ(run(c.src), c.want) << c.src;
    }
}

} // namespace
