// Console of the host build: standard output, plain line ends.
#include <unistd.h>

#include "py/qnprint.h"

static void stdout_print_strn(void *data, const char *str, size_t len) {
    (void)data;
    while (len > 0) {
        ssize_t n = write(STDOUT_FILENO, str, len);
        if (n <= 0) {
            return;
        }
        str += n;
        len -= (size_t)n;
    }
}

const qn_print_t qn_plat_print = {nullptr, stdout_print_strn};
