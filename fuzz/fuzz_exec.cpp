// Fuzz target: compiles and runs arbitrary source text with small limits: a small heap and
// Python stack, a shallow machine-stack limit and a run-time budget that ends every program.
//
// The budget counts background check points (backward jumps, returns, long loops of the core):
// it raises KeyboardInterrupt after a while and, should the program catch that, forces a stop
// later. A wall-clock watchdog covers native code that reaches no check point: its first expiry
// forces a stop at the next check point, its second abandons the run from the signal handler.
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include "fuzz/fuzz_interp.h"
#include "ports/host/host_hooks.h"
#include "py/pending.h"
#include "py/qstr.h"
#include "py/scheduler.h"
#include "py/state.h"

#define STACK_LIMIT (128 * 1024)
#define TICKS_INTERRUPT (20000)
#define TICKS_STOP (40000)
#define WATCHDOG_MS (500)

static unsigned ticks;
static nlr_buf_t *stop_target; // where a forced stop lands, while a phase runs
static timer_t watchdog;
static sigjmp_buf abandon_env;
static volatile sig_atomic_t watchdog_armed;
static volatile sig_atomic_t deadline_passed;

static void budget_hook(void) {
    ++ticks;
    if (ticks == TICKS_INTERRUPT) {
        qn_sched_keyboard_interrupt();
    }
    if ((ticks >= TICKS_STOP || deadline_passed) && stop_target != nullptr) {
        // Straight to the phase's handler: no handler of the program sees this jump.
        nlr_buf_t *target = stop_target;
        stop_target = nullptr;
        QN_STATE_THREAD(nlr_top) = target;
        nlr_jump(nullptr);
    }
}

static void watchdog_handler(int signum) {
    (void)signum;
    if (!watchdog_armed) {
        return;
    }
    if (!deadline_passed) {
        deadline_passed = 1;
        return;
    }
    siglongjmp(abandon_env, 1);
}

static void watchdog_set(bool on) {
    long ns = on ? WATCHDOG_MS * 1000000L : 0;
    struct itimerspec spec = {{ns / 1000000000L, ns % 1000000000L}, {ns / 1000000000L, ns % 1000000000L}};
    if (!on) {
        watchdog_armed = 0;
    }
    timer_settime(watchdog, 0, &spec, nullptr);
    if (on) {
        deadline_passed = 0;
        watchdog_armed = 1;
    }
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    (void)argc;
    (void)argv;
    // The program's input is empty and its output goes nowhere.
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    close(null_fd);
    struct sigaction action = {};
    action.sa_handler = watchdog_handler;
    sigaction(SIGVTALRM, &action, nullptr);
    struct sigevent event = {};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGVTALRM;
    timer_create(CLOCK_MONOTONIC, &event, &watchdog);
    host_background_hook = budget_hook;
    return 0;
}

static void run_program(const uint8_t *data, size_t size) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        stop_target = &nlr;
        qn_lexer_t *lex = qn_lexer_new_from_str_len(QN_QSTR__LT_module_GT_, (const char *)data, size, 0);
        qn_parse_compile_execute(lex, QN_PARSE_FILE_INPUT, &QN_STATE_VM(dict_main), &QN_STATE_VM(dict_main));
        stop_target = nullptr;
        nlr_pop();
    }
    stop_target = nullptr;
    qn_handle_pending_internal(QN_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
}

// The end of a run, which runs finalisers; false if it was stopped part way.
static bool stop_interp(void) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        stop_target = &nlr;
        host_interp_stop();
        stop_target = nullptr;
        nlr_pop();
        return true;
    }
    stop_target = nullptr;
    return false;
}

// After a run was cut off anywhere: forget the interpreter's state; the outer heap goes next.
static void abandon_interp(void) {
    stop_target = nullptr;
    QN_STATE_THREAD(nlr_top) = nullptr;
    QN_STATE_THREAD(nlr_jump_callback_top) = nullptr;
    qstr_reset();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!fuzz_interp_start()) {
        return 0;
    }
    qn_stack_set_limit(STACK_LIMIT);
    ticks = 0;
    watchdog_set(true);
    if (sigsetjmp(abandon_env, 1) == 0) {
        run_program(data, size);
        if (!stop_interp()) {
            abandon_interp();
        }
    } else {
        abandon_interp();
    }
    watchdog_set(false);
    host_heap_deinit();
    return 0;
}
