// quillon: the interpreter alone on the host.
//
//   quillon FILE.py [ARGS...]    run a file; sys.argv = [FILE, ARGS...]
//   quillon -c CODE [ARGS...]    run a program given as text
//   quillon                      read statements from standard input
//   -X heapsize=N[K|M]           memory standing for the board's RAM (default 8M)
//   -X showbc                    print the bytecode of everything compiled
//   -X heapstats                 report the Python heap's high-water mark at exit
//
// An uncaught exception prints its traceback to stderr and exits with status 1; SystemExit
// exits with its code.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ports/host/host_heap.h"
#include "ports/host/host_interp.h"
#include "ports/host/host_run.h"

static void usage(void) {
    fprintf(stderr, "usage: quillon [-X heapsize=N[K|M]] [-X showbc] [-X heapstats] [-c CODE | FILE] [ARG...]\n");
    exit(2);
}

static size_t parse_size(const char *text) {
    char *end;
    unsigned long n = strtoul(text, &end, 10);
    if (end == text) {
        usage();
    }
    if (*end == 'K' || *end == 'k') {
        n *= 1024;
        ++end;
    } else if (*end == 'M' || *end == 'm') {
        n *= 1024 * 1024;
        ++end;
    }
    if (*end != 0 || n == 0) {
        usage();
    }
    return n;
}

int main(int argc, char **argv) {
    host_run_options_t options = {};
    size_t ram_size = HOST_RAM_DEFAULT_SIZE;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != 0; i++) {
        if (strcmp(argv[i], "-X") == 0 && i + 1 < argc) {
            const char *opt = argv[++i];
            if (strncmp(opt, "heapsize=", 9) == 0) {
                ram_size = parse_size(opt + 9);
            } else if (strcmp(opt, "showbc") == 0) {
                options.show_bytecode = true;
            } else if (strcmp(opt, "heapstats") == 0) {
                options.heap_stats = true;
            } else {
                usage();
            }
        } else if (strcmp(argv[i], "-c") == 0 && i + 1 < argc) {
            options.code = argv[++i];
            i++;
            break;
        } else {
            usage();
        }
    }
    if (options.code == nullptr && i < argc) {
        options.file = argv[i++];
    }
    options.argv = argv + i;
    options.argc = argc - i;
    options.interactive = options.code == nullptr && options.file == nullptr;

    if (!host_heap_init(ram_size)) {
        fprintf(stderr, "quillon: cannot reserve %zu bytes of RAM\n", ram_size);
        return 1;
    }
    int stack_top;
    int status = host_run(&stack_top, &options);
    host_heap_deinit();
    return status;
}
