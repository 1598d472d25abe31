// The pending keyboard interrupt, the machine-stack limit and guard word, and CTRL-C in the
// quillon runner.
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/parse.h"
#include "py/pending.h"
#include "py/scheduler.h"
#include "py/stackctrl.h"
#include "tests/unit/qn_test.h"

namespace {

// Drives the runtime's interrupt and stack-limit hooks and checks what reaches the caller. exec()
// compiles and runs a Python program in dict_main and hands back the escaped exception, so a test
// can compare it with the one kept in VM state or read the program's globals afterwards. The
// pending interrupt, the stack limit and the guard word outlive a single call, so a test that
// changes one clears or restores it. The last test works from outside: it forks the quillon
// program, sends it a real signal and compares its output.
class SchedulerTest : public QnTest {
protected:
    // Runs src in the main namespace; returns the exception that escaped, or null.
    static qn_obj_t exec(const char *src) {
        return qn_test_catch([&] {
            qstr file = qstr_from_str("test.py");
            qn_lexer_t *lex = qn_lexer_new_from_str_len(file, src, strlen(src), 0);
            qn_parse_compile_execute(lex, QN_PARSE_FILE_INPUT, &QN_STATE_VM(dict_main), &QN_STATE_VM(dict_main));
        });
    }

    // The count is of array slots, not of traceback entries: one entry takes three slots, so a
    // single recorded line gives 3.
    static size_t traceback_len(qn_obj_t exc) {
        size_t n;
        size_t *entries;
        qn_obj_exception_get_traceback(exc, &n, &entries);
        return n;
    }
};

TEST_F(SchedulerTest, KeyboardInterruptStopsATightLoop) {
    EXPECT_EQ(qn_interrupt_char, -1);
    EXPECT_FALSE(qn_hal_is_interrupted());
    // The second round raises the same object from VM state again, so a traceback left over from
    // the first would show up as more than 3 slots.
    for (int round = 0; round < 2; ++round) {
        qn_sched_keyboard_interrupt();
        EXPECT_TRUE(qn_hal_is_interrupted());
        qn_obj_t exc = exec("while True:\n    pass\n");
        EXPECT_EQ(exc, QN_OBJ_FROM_PTR(&QN_STATE_VM(qn_kbd_exception)));
        // Each delivery starts with an empty traceback: one entry, the loop's line.
        EXPECT_EQ(traceback_len(exc), 3u);
        EXPECT_FALSE(qn_hal_is_interrupted());
    }
}

TEST_F(SchedulerTest, PendingExceptionIsRaisedOrDiscardedOnce) {
    qn_sched_keyboard_interrupt();
    // Running callbacks only must leave the interrupt pending; the clearing call after it drops
    // the interrupt without raising.
    qn_handle_pending_internal(QN_HANDLE_PENDING_CALLBACKS_ONLY);
    EXPECT_TRUE(qn_hal_is_interrupted());
    qn_handle_pending_internal(QN_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
    EXPECT_FALSE(qn_hal_is_interrupted());
    EXPECT_EQ(exec("n = 0\nwhile n < 1000:\n    n += 1\n"), QN_OBJ_NULL);

    qn_sched_keyboard_interrupt();
    EXPECT_EQ(qn_test_catch([] { qn_event_handle_nowait(); }), QN_OBJ_FROM_PTR(&QN_STATE_VM(qn_kbd_exception)));
    EXPECT_EQ(qn_test_catch([] { qn_event_wait_ms(10); }), QN_OBJ_NULL);
}

TEST_F(SchedulerTest, DeepRecursionAndNestedDataRaiseAndTheProgramGoesOn) {
    ASSERT_EQ(exec("def nest(wrap):\n"
                   "    x = None\n"
                   "    for i in range(1000):\n"
                   "        x = wrap(x)\n"
                   "    return x\n"
                   "def recurse(n):\n"
                   "    return recurse(n + 1)\n"
                   "lists = nest(lambda x: [x]), nest(lambda x: [x])\n"
                   "tuples = nest(lambda x: (x,)), nest(lambda x: (x,))\n"
                   "dicts = nest(lambda x: {0: x}), nest(lambda x: {0: x})\n"),
        QN_OBJ_NULL);
    const char *cases[] = {
        "recurse(0)",
        "repr(lists[0])",
        "str(dicts[0])",
        "lists[0] == lists[1]",
        "tuples[0] < tuples[1]",
        "dicts[0] == dicts[1]",
        "lists[0] in [lists[1]]",
    };
    // A tight limit, so that the machine stack runs out before the small Python stack.
    size_t limit = QN_STATE_THREAD(stack_limit);
    for (const char *expr : cases) {
        std::string src = std::string("try:\n    ") + expr +
            "\n    result = 'finished'\nexcept RuntimeError as e:\n    result = str(e)\n";
        // The limit is counted from the stack already in use, so about 16 KiB remain for the
        // expression however deep the test itself runs.
        qn_stack_set_limit(qn_stack_usage() + 16 * 1024);
        qn_obj_t exc = exec(src.c_str());
        // Restored before the assertion, because ASSERT_EQ returns from the test on failure and
        // would leave the tight limit in force.
        qn_stack_set_limit(limit);
        ASSERT_EQ(exc, QN_OBJ_NULL) << expr << ": " << qn_test_exception_text(exc);
        EXPECT_EQ(qn_test_print(qn_load_global(qstr_from_str("result")), PRINT_STR),
            "maximum recursion depth exceeded")
            << expr;
    }
}

TEST_F(SchedulerTest, StackGuardWord) {
    EXPECT_TRUE(stack_ok());
    assert_heap_ok();
    // The death test runs its block in a child process, so the guard word zeroed there stays
    // intact here.
    EXPECT_DEATH(
        {
            *port_stack_get_limit() = 0;
            assert_heap_ok();
        },
        "safe mode: reason 13");
    // Flipping all bits guarantees a value different from the current guard word, whatever that
    // is; stack_init() then has to write a good one back.
    uint32_t saved = *port_stack_get_limit();
    *port_stack_get_limit() = ~saved;
    EXPECT_FALSE(stack_ok());
    stack_init();
    EXPECT_TRUE(stack_ok());
}

// The quillon runner beside this test binary: CTRL-C (SIGINT) becomes KeyboardInterrupt in the
// running program, which can catch it and go on.
TEST(QuillonRunner, SigintRaisesKeyboardInterrupt) {
    char self[4096];
    // readlink() adds no terminating zero, so one byte of the buffer is held back for it.
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    std::string quillon = std::string(self, strrchr(self, '/') + 1 - self) + "quillon";
    if (access(quillon.c_str(), X_OK) != 0) {
        GTEST_SKIP() << "no " << quillon;
    }
    const char *program = "print('ready')\n"
                          "try:\n"
                          "    while True:\n"
                          "        pass\n"
                          "except KeyboardInterrupt:\n"
                          "    print('interrupted')\n"
                          "print('goes on')\n";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl(quillon.c_str(), "quillon", "-c", program, (char *)nullptr);
        // Ends a child whose execl() failed without running the exit handlers or the remaining
        // tests it inherited.
        _exit(127);
    }
    // The parent's copy of the write end must go, or read() would never report end of file after
    // the child exits.
    close(out[1]);
    std::string output;
    char buf[256];
    ssize_t got;
    // Holds the signal back until the program has shown that it is running; text read past the
    // ready line stays in output for the final comparison.
    while (output.find("ready\n") == std::string::npos && (got = read(out[0], buf, sizeof(buf))) > 0) {
        output.append(buf, (size_t)got);
    }
    kill(pid, SIGINT);
    while ((got = read(out[0], buf, sizeof(buf))) > 0) {
        output.append(buf, (size_t)got);
    }
    close(out[0]);
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(output, "ready\ninterrupted\ngoes on\n");
}

} // namespace
