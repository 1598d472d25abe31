// Conversion of single-precision floats to text.
#pragma once

#include "py/qnconfig.h"

// Precision that selects the shortest text reading back to the same stored value.
#define QN_FLOAT_REPR_PREC (99)

// Writes f into buf (at least 19 bytes, zero-terminated) in format 'e', 'f' or 'g' (upper case for
// upper-case letters); prec -1 is the default of 6. sign is 0, '+' or ' ' for non-negative values.
// Returns the length written.
int qn_format_float(qn_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign);
