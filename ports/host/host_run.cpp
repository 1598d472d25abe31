// Running a program on the host.
#include "ports/host/host_run.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ports/host/host_interp.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/parse.h"
#include "py/pending.h"
#include "py/persistentcode.h"
#include "py/runtime.h"
#include "py/scheduler.h"

// The Python stack on the host holds deep recursion of the benchmark programs.
#define HOST_RUN_PYSTACK_SIZE (256 * 1024)

// Exit status for an exception that left the program: SystemExit carries its own.
static int exit_status_of(qn_obj_t exc) {
    // Anything other than SystemExit is reported on standard error and gives status 1.
    if (!qn_obj_exception_match(exc, &qn_type_SystemExit)) {
        qn_obj_print_exception(&qn_stderr_print, exc);
        return 1;
    }
    qn_obj_t code = qn_obj_exception_get_value(exc);
    if (code == qn_const_none) {
        return 0;
    }
    qn_int_t status;
    if (qn_obj_get_int_maybe(code, &status)) {
        // Only the low byte is kept, so a code of 256 gives status 0 and -1 gives 255.
        return status & 0xff;
    }
    // A code that is neither None nor an integer serves as a message: it goes to standard error
    // and the status is 1.
    qn_obj_print_helper(&qn_stderr_print, code, PRINT_STR);
    qn_print_str(&qn_stderr_print, "\n");
    return 1;
}

#define CHAR_CTRL_C (3)

// A program: source text, or the bytes of a compiled module.
struct program_t {
    // Borrowed, not owned: the bytes must stay valid until execute returns. A compiled module may
    // contain zero bytes, so len alone marks the end.
    const char *data;
    size_t len;
    // Used, like kind, only when source text is parsed; run_compiled reads neither.
    qstr source_name;
    qn_parse_input_kind_t kind;
    bool compiled;
};

// Must run under the nlr_push of execute_protected, which catches what loading or running the
// module raises. The module's globals are the main namespace, the same dictionary that source text
// runs in.
static void run_compiled(const program_t *program) {
    qn_obj_dict_t *main_dict = &QN_STATE_VM(dict_main);
    qn_compiled_module_t cm;
    cm.context = m_new0(qn_module_context_t, 1);
    cm.context->module.globals = main_dict;
    qn_raw_code_load_mem((const uint8_t *)program->data, program->len, &cm);
    qn_globals_set(main_dict);
    qn_locals_set(main_dict);
    qn_call_function_0(qn_make_function_from_proto_fun(cm.rc, cm.context, nullptr));
}

// Runs the program in the main namespace; returns the exit status.
static int execute_protected(const program_t *program) {
    nlr_buf_t nlr;
    // The first return is 0; an exception raised below comes back here with a non-zero value and
    // skips the block, so nlr_pop belongs to the normal path only.
    if (nlr_push(&nlr) == 0) {
        if (program->compiled) {
            run_compiled(program);
        } else {
            qn_lexer_t *lex = qn_lexer_new_from_str_len(program->source_name, program->data, program->len, 0);
            qn_parse_compile_execute(lex, program->kind, &QN_STATE_VM(dict_main), &QN_STATE_VM(dict_main));
        }
        nlr_pop();
        return 0;
    }
    return exit_status_of(QN_OBJ_FROM_PTR(nlr.ret_val));
}

// Runs the program with CTRL-C armed.
static int execute(const program_t *program) {
    qn_hal_set_interrupt_char(CHAR_CTRL_C);
    int status = execute_protected(program);
    // Disarming comes before the clearing below. In the other order, a CTRL-C arriving between the
    // two steps would stay pending for the next program.
    qn_hal_set_interrupt_char(-1);
    // A CTRL-C that came too late for this program must not stop the next one.
    qn_handle_pending_internal(QN_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
    return status;
}

static int execute_text(const char *text, size_t len, qstr source_name, qn_parse_input_kind_t kind) {
    program_t program = {text, len, source_name, kind, false};
    return execute(&program);
}

// CTRL-C raises KeyboardInterrupt in a running program; between programs it ends the process.
static void sigint_handler(int signum) {
    // Here -1 means that no program is armed. The signal stays blocked while its handler runs, so
    // the raised one is delivered under the default action once this returns, and the process ends
    // by SIGINT.
    if (qn_interrupt_char == -1) {
        signal(signum, SIG_DFL);
        raise(signum);
        return;
    }
    qn_sched_keyboard_interrupt();
}

static bool has_suffix(const char *name, const char *suffix) {
    size_t len = strlen(name);
    size_t suffix_len = strlen(suffix);
    // The length test comes first, since a shorter name would put the pointer before its start.
    // For "a.qnc" and ".qnc" the comparison starts at index 1.
    return len >= suffix_len && strcmp(name + len - suffix_len, suffix) == 0;
}

// The caller frees the buffer. It has no terminating zero, so *len is the only end mark.
char *host_read_file(const char *path, size_t *len) {
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        return nullptr;
    }
    size_t alloc = 4096, n = 0;
    char *buf = (char *)malloc(alloc);
    size_t got;
    while ((got = fread(buf + n, 1, alloc - n, f)) > 0) {
        n += got;
        // A full buffer must grow before the next fread: asking for 0 bytes returns 0 and would
        // look like the end of the file. A 10000-byte file takes the buffer from 4096 to 8192 to
        // 16384.
        if (n == alloc) {
            alloc *= 2;
            buf = (char *)realloc(buf, alloc);
        }
    }
    fclose(f);
    *len = n;
    return buf;
}

// A statement is complete when it is one line that opens no block, or a block ended by an
// empty line.
static bool statement_complete(const char *text, size_t len, bool last_line_empty) {
    // The first newline is also the last byte. Text without any newline fails this test and, not
    // being an empty line, waits for repl to run it at end of input.
    bool single_line = memchr(text, '\n', len) == text + len - 1;
    if (single_line) {
        // For "if x:\n" len is 6 and text[4] is the colon, so more lines are awaited.
        return !(len >= 2 && text[len - 2] == ':');
    }
    return last_line_empty;
}

static int repl(void) {
    bool tty = isatty(STDIN_FILENO);
    char *line = nullptr;
    size_t line_alloc = 0;
    char *stmt = nullptr;
    size_t stmt_len = 0;
    for (;;) {
        if (tty) {
            fputs(stmt_len == 0 ? ">>> " : "... ", stdout);
            fflush(stdout);
        }
        ssize_t n = getline(&line, &line_alloc, stdin);
        if (n < 0) {
            // Input may end inside a block or without a final newline; what was gathered still
            // runs.
            if (stmt_len > 0) {
                execute_text(stmt, stmt_len, QN_QSTR__LT_stdin_GT_, QN_PARSE_SINGLE_INPUT);
            }
            break;
        }
        // The count from getline includes the newline, so a bare newline gives 1.
        bool empty = n <= 1;
        if (stmt_len == 0 && empty) {
            continue;
        }
        stmt = (char *)realloc(stmt, stmt_len + n + 1);
        memcpy(stmt + stmt_len, line, n);
        stmt_len += n;
        if (!statement_complete(stmt, stmt_len, empty)) {
            continue;
        }
        int status = execute_text(stmt, stmt_len, QN_QSTR__LT_stdin_GT_, QN_PARSE_SINGLE_INPUT);
        // Only the length is reset; the buffer is reused for the next statement.
        stmt_len = 0;
        // Piped input stops at the first statement with a non-zero status, while a terminal gets a
        // new prompt.
        if (status != 0 && !tty) {
            break;
        }
    }
    free(line);
    free(stmt);
    return 0;
}

// host_heap_init must have succeeded before this call; without a heap port_malloc returns null and
// the status is 1.
int host_run(void *stack_top, const host_run_options_t *options) {
    if (!host_interp_start(stack_top, HOST_HEAP_START_SIZE, HOST_RUN_PYSTACK_SIZE)) {
        fprintf(stderr, "quillon: no memory for the heap\n");
        return 1;
    }
    QN_STATE_VM(qn_show_bytecode) = options->show_bytecode;
    qn_obj_t argv_list = QN_STATE_VM(qn_sys_argv_obj);
    // Becomes sys.argv[0]. Code wins over file, in the same order as the choice of what to run
    // below.
    const char *program = options->code != nullptr ? "-c" : options->file != nullptr ? options->file : "";
    qn_obj_list_append(argv_list, qn_obj_new_str(program, strlen(program)));
    for (int i = 0; i < options->argc; i++) {
        qn_obj_list_append(argv_list, qn_obj_new_str(options->argv[i], strlen(options->argv[i])));
    }
    struct sigaction sigint_action = {};
    struct sigaction saved_sigint_action;
    sigint_action.sa_handler = sigint_handler;
    // System calls such as read resume after the handler instead of failing with EINTR.
    sigint_action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sigint_action, &saved_sigint_action);
    int status = 0;
    if (options->code != nullptr) {
        status = execute_text(options->code, strlen(options->code), QN_QSTR__LT_string_GT_, QN_PARSE_FILE_INPUT);
    } else if (options->file != nullptr) {
        size_t len;
        char *text = host_read_file(options->file, &len);
        if (text == nullptr) {
            fprintf(stderr, "quillon: can't open file '%s'\n", options->file);
            status = 2;
        } else {
            program_t program = {text, len, qstr_from_str(options->file), QN_PARSE_FILE_INPUT,
                has_suffix(options->file, ".qnc")};
            status = execute(&program);
            free(text);
        }
    } else {
        status = repl();
    }
    sigaction(SIGINT, &saved_sigint_action, nullptr);
    // The mark is read before host_interp_stop, which shuts the collector down.
    if (options->heap_stats) {
        fprintf(stderr, "heap high-water mark: %u bytes\n", (unsigned)gc_high_water_bytes());
    }
    host_interp_stop();
    return status;
}
