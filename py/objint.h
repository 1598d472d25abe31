// Integer objects beyond the small-int range.
#pragma once

#include "py/mpz.h"
#include "py/obj.h"

struct qn_obj_int_t {
    qn_obj_base_t base;
    mpz_t mpz;
};

// Small ints where they fit; the 64-bit constructors always make an int object.
qn_obj_t qn_obj_new_int(qn_int_t value);
qn_obj_t qn_obj_new_int_from_uint(qn_uint_t value);
qn_obj_t qn_obj_new_int_from_ll(long long val);
qn_obj_t qn_obj_new_int_from_ull(unsigned long long val);
// An int object of the digits at *str (no '_'); *str is advanced past the digits used.
qn_obj_t qn_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base);
qn_obj_t qn_obj_new_int_from_float(qn_float_t val);

// These accept small ints and int objects.
qn_int_t qn_obj_int_get_truncated(qn_const_obj_t self_in);
qn_int_t qn_obj_int_get_checked(qn_const_obj_t self_in);
int qn_obj_int_sign(qn_const_obj_t self_in);
qn_float_t qn_obj_int_as_float_impl(qn_obj_t self_in);

// Room qn_obj_int_formatted needs for a value of num_bits bits in base 2-16.
size_t qn_int_format_size(size_t num_bits, int base, const char *prefix, char comma);
// Digits of an integer in the given base into *buf, which is replaced by a larger heap buffer
// when too small; returns the text (NUL-terminated) and its length in *fmt_size.
char *qn_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, qn_const_obj_t self_in, int base,
    const char *prefix, char base_char, char comma);
void qn_obj_int_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind);

qn_obj_t qn_obj_int_make_new(const qn_obj_type_t *type_in, size_t n_args, size_t n_kw, const qn_obj_t *args);
qn_obj_t qn_obj_int_unary_op(qn_unary_op_t op, qn_obj_t o_in);
// Either side may be a small int; QN_OBJ_NULL when unsupported.
qn_obj_t qn_obj_int_binary_op(qn_binary_op_t op, qn_obj_t lhs_in, qn_obj_t rhs_in);
// A non-integer right operand: bools act as 0 and 1, multiplying a sequence repeats it.
qn_obj_t qn_obj_int_binary_op_extra_cases(qn_binary_op_t op, qn_obj_t lhs_in, qn_obj_t rhs_in);
qn_obj_t qn_obj_int_pow3(qn_obj_t base, qn_obj_t exponent, qn_obj_t modulus);
