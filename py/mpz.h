// Arbitrary-precision integers: sign and magnitude, 16-bit digits, least significant first.
#pragma once

#include "py/qnconfig.h"

typedef uint16_t mpz_dig_t;
typedef uint32_t mpz_dbl_dig_t;
typedef int32_t mpz_dbl_dig_signed_t;

#define MPZ_DIG_SIZE (16)
#define MPZ_DIG_MASK (0xffffu)
// Digits needed for a machine word and for a 64-bit value.
#define MPZ_NUM_DIG_FOR_INT (2)
#define MPZ_NUM_DIG_FOR_LL (4)

// Invariants: no leading zero digit; zero has len 0 and is never negative.
struct mpz_t {
    size_t neg : 1;
    size_t fixed_dig : 1; // dig is caller-provided storage: never reallocated or freed
    size_t alloc : 30;
    size_t len;
    mpz_dig_t *dig;
};

static inline bool mpz_is_zero(const mpz_t *z) { return z->len == 0; }
static inline bool mpz_is_neg(const mpz_t *z) { return z->neg != 0; }

// Life.
void mpz_init_zero(mpz_t *z);
void mpz_init_from_int(mpz_t *z, qn_int_t val);
// Wraps val in caller storage (alloc digits, at least MPZ_NUM_DIG_FOR_INT); no allocation.
void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t alloc, qn_int_t val);
// The same for a 64-bit value, which needs MPZ_NUM_DIG_FOR_LL digits beyond 32 bits.
void mpz_init_fixed_from_ll(mpz_t *z, mpz_dig_t *dig, size_t alloc, long long val, bool is_signed);
void mpz_deinit(mpz_t *z);

void mpz_set(mpz_t *dest, const mpz_t *src);
void mpz_set_from_int(mpz_t *z, qn_int_t val);
void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed);
void mpz_set_from_float(mpz_t *z, qn_float_t src);
// Digits of the base (2-36) up to the first other character; returns the characters used.
size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned int base);
void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const uint8_t *buf);

// Arithmetic: dest may be the same record as an operand unless stated.
int mpz_cmp(const mpz_t *lhs, const mpz_t *rhs);
void mpz_abs_inpl(mpz_t *dest, const mpz_t *z);
void mpz_neg_inpl(mpz_t *dest, const mpz_t *z);
void mpz_not_inpl(mpz_t *dest, const mpz_t *z);
void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs);
void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs);
void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_pow3_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, const mpz_t *mod);
// Floor division; quo and rem must be distinct from each other and from the operands.
void mpz_divmod_inpl(mpz_t *dest_quo, mpz_t *dest_rem, const mpz_t *lhs, const mpz_t *rhs);

// Out.
qn_int_t mpz_hash(const mpz_t *z);
bool mpz_as_int_checked(const mpz_t *z, qn_int_t *value);
// The value when it lies strictly between -2^63 and 2^63.
bool mpz_as_ll_checked(const mpz_t *z, long long *value);
// Exactly len bytes of two's complement; returns whether the value fits.
bool mpz_as_bytes(const mpz_t *z, bool big_endian, bool as_signed, size_t len, uint8_t *buf);
qn_float_t mpz_as_float(const mpz_t *z);
// Text in base 2-32 into str (room from qn_int_format_size), NUL-terminated; returns its length.
size_t mpz_as_str_inpl(const mpz_t *z, unsigned int base, const char *prefix, char base_char, char comma, char *str);
size_t mpz_bit_length(const mpz_t *z);
