// Console of the host build: standard input, output and error, plain line ends.
#include <poll.h>
#include <stdio.h>
#include <unistd.h>

#include "py/qnhal.h"
#include "py/qnprint.h"
#include "py/stream.h"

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

int qn_hal_stdin_rx_chr(void) {
    return getchar();
}

uintptr_t qn_hal_stdio_poll(uintptr_t flags) {
    struct pollfd pfd = {STDIN_FILENO, POLLIN, 0};
    if ((flags & QN_STREAM_POLL_RD) && poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN)) {
        return QN_STREAM_POLL_RD;
    }
    return 0;
}
