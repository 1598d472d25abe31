// Number texts to objects: source literals (errors become SyntaxErrors at the lexer's token)
// and the int/float/complex constructors (lex NULL: errors are ValueErrors).
#pragma once

#include "py/lexer.h"
#include "py/obj.h"

// Recognises a 0x/0o/0b prefix. Returns the characters to skip (0 or 2) and may set *base; with
// *base 0 and a leading 0 followed by anything else, sets *base to 1 (only the digit 0 follows).
size_t qn_parse_num_base(const char *str, size_t len, int *base);

// An int object; base 0 takes the base from the prefix (decimal otherwise), else 2 to 36.
qn_obj_t qn_parse_num_integer(const char *str, size_t len, int base, qn_lexer_t *lex);

// A float, or a complex when an imaginary part is present (allow_imag) or force_complex is set;
// with force_complex the text may be a real part followed by a signed imaginary part.
qn_obj_t qn_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex, qn_lexer_t *lex);

// Parses decimal digits with an optional fraction and exponent. Returns where the number ends,
// or NULL when an exponent has no digits.
const char *qn_parse_float_internal(const char *str, size_t len, qn_float_t *result);

// num * 10^e in single precision.
qn_float_t qn_decimal_exp(qn_float_t num, int e);
