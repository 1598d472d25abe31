// Floor division and modulo of small ints.
#include "py/smallint.h"

qn_int_t qn_small_int_floor_divide(qn_int_t num, qn_int_t denom) {
    // Shift the dividend so that truncating division rounds down; no overflow for 31-bit values.
    if (num >= 0) {
        if (denom < 0) {
            num += -denom - 1;
        }
    } else if (denom >= 0) {
        num += -denom + 1;
    }
    return num / denom;
}

qn_int_t qn_small_int_modulo(qn_int_t dividend, qn_int_t divisor) {
    qn_int_t rem = dividend % divisor;
    if ((rem < 0 && divisor > 0) || (rem > 0 && divisor < 0)) {
        rem += divisor;
    }
    return rem;
}
