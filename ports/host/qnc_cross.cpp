// qnc-cross: compiles a Python source file into a compiled-module file.
//
//   qnc-cross FILE.py [-o OUT.qnc]    the output defaults to FILE.qnc beside the source
//
// A compile error prints its traceback to stderr and exits with status 1.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ports/host/host_heap.h"
#include "ports/host/host_interp.h"
#include "ports/host/host_run.h"
#include "py/compile.h"
#include "py/lexer.h"
#include "py/parse.h"
#include "py/persistentcode.h"
#include "py/runtime.h"

// The interpreter instance only compiles: a small value stack is enough.
#define QNC_CROSS_PYSTACK_SIZE (64 * 1024)

static void usage(void) {
    fprintf(stderr, "usage: qnc-cross FILE.py [-o OUT.qnc]\n");
    exit(2);
}

// FILE.py becomes FILE.qnc; any other name gets ".qnc" appended.
static char *default_output_name(const char *source) {
    size_t len = strlen(source);
    if (len > 3 && strcmp(source + len - 3, ".py") == 0) {
        len -= 3;
    }
    char *name = (char *)malloc(len + sizeof(".qnc"));
    memcpy(name, source, len);
    strcpy(name + len, ".qnc");
    return name;
}

static void file_print_strn(void *data, const char *str, size_t len) {
    fwrite(str, 1, len, (FILE *)data);
}

// Compiles the source and writes the compiled module to out; returns the exit status.
static int compile_to_file(const char *source_path, const char *text, size_t len, FILE *out) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        qstr source_name = qstr_from_str(source_path);
        qn_lexer_t *lex = qn_lexer_new_from_str_len(source_name, text, len, 0);
        qn_parse_tree_t parse_tree = qn_parse(lex, QN_PARSE_FILE_INPUT);
        qn_compiled_module_t cm;
        cm.context = m_new0(qn_module_context_t, 1);
        cm.context->module.globals = &QN_STATE_VM(dict_main);
        cm.rc = qn_compile_to_raw_code(&parse_tree, source_name, false, cm.context);
        qn_print_t print = {out, file_print_strn};
        qn_raw_code_save(&cm, &print);
        nlr_pop();
        return 0;
    }
    qn_obj_print_exception(&qn_stderr_print, QN_OBJ_FROM_PTR(nlr.ret_val));
    return 1;
}

int main(int argc, char **argv) {
    const char *source = nullptr;
    const char *output = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-o") == 0 && i + 1 < argc && output == nullptr) {
            output = argv[++i];
        } else if (argv[i][0] != '-' && source == nullptr) {
            source = argv[i];
        } else {
            usage();
        }
    }
    if (source == nullptr) {
        usage();
    }
    size_t len;
    char *text = host_read_file(source, &len);
    if (text == nullptr) {
        fprintf(stderr, "qnc-cross: can't open file '%s'\n", source);
        return 2;
    }
    char *default_output = output == nullptr ? default_output_name(source) : nullptr;
    if (output == nullptr) {
        output = default_output;
    }

    int status = 1;
    int stack_top;
    if (!host_heap_init(HOST_RAM_DEFAULT_SIZE) ||
        !host_interp_start(&stack_top, HOST_HEAP_START_SIZE, QNC_CROSS_PYSTACK_SIZE)) {
        fprintf(stderr, "qnc-cross: no memory for the heap\n");
    } else {
        FILE *out = fopen(output, "wb");
        if (out == nullptr) {
            fprintf(stderr, "qnc-cross: can't create file '%s'\n", output);
            status = 2;
        } else {
            status = compile_to_file(source, text, len, out);
            // A failed compilation or write leaves no partial file behind.
            bool write_failed = ferror(out) != 0;
            if ((fclose(out) != 0 || write_failed) && status == 0) {
                fprintf(stderr, "qnc-cross: can't write file '%s'\n", output);
                status = 2;
            }
            if (status != 0) {
                remove(output);
            }
        }
        host_interp_stop();
    }
    host_heap_deinit();
    free(default_output);
    free(text);
    return status;
}
