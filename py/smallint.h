// Floor division and modulo of small ints, used by the runtime's fast path.
#pragma once

#include "py/qnconfig.h"

// Both round towards minus infinity; the divisor is non-zero. The quotient of
// QN_SMALL_INT_MIN by -1 does not fit a small int.
qn_int_t qn_small_int_floor_divide(qn_int_t num, qn_int_t denom);
// The remainder takes the divisor's sign.
qn_int_t qn_small_int_modulo(qn_int_t dividend, qn_int_t divisor);
