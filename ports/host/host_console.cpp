// Console of the host build: standard output and error, plain line ends.
#include <unistd.h>

#include "py/qnprint.h"

// data holds the file descriptor.
static void fd_print_strn(void *data, const char *str, size_t len) {
    int fd = (int)(intptr_t)data;
    while (len > 0) {
        ssize_t n = write(fd, str, len);
        if (n <= 0) {
            return;
        }
        str += n;
        len -= (size_t)n;
    }
}

const qn_print_t qn_plat_print = {(void *)(intptr_t)STDOUT_FILENO, fd_print_strn};
const qn_print_t qn_stderr_print = {(void *)(intptr_t)STDERR_FILENO, fd_print_strn};
