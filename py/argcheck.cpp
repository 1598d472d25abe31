// Argument-count checks of built-in functions.
#include "py/runtime.h"

void qn_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig) {
    size_t n_args_min = sig >> 17;
    size_t n_args_max = (sig >> 1) & 0xffff;
    bool takes_kw = sig & 1;
    if (n_kw > 0 && !takes_kw) {
        qn_raise_TypeError(QN_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    if (n_args_min == n_args_max) {
        if (n_args != n_args_min) {
            qn_raise_TypeError_varg(QN_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                (int)n_args_min, (int)n_args);
        }
    } else if (n_args < n_args_min) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("function missing %d required positional arguments"),
            (int)(n_args_min - n_args));
    } else if (n_args > n_args_max) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("function expected at most %d arguments, got %d"), (int)n_args_max,
            (int)n_args);
    }
}
