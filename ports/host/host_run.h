// Running a program on the host: a file, a text given on the command line, or standard input.
#pragma once

#include <stddef.h>

struct host_run_options_t {
    const char *file; // program file, or NULL
    const char *code; // program text (-c), or NULL
    char **argv; // the arguments after the program: sys.argv[1:]
    int argc;
    bool interactive;   // read statements from standard input
    bool show_bytecode; // print the bytecode of everything compiled
    bool heap_stats;    // report the Python heap's high-water mark at exit
};

// Runs one interpreter instance; returns the process exit status.
int host_run(void *stack_top, const host_run_options_t *options);

// The whole file in a malloc'd buffer, or NULL when it cannot be opened.
char *host_read_file(const char *path, size_t *len);
