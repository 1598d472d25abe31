// Arbitrary-precision integer arithmetic on 16-bit digits; every product and carry fits 32 bits.
#include "py/mpz.h"

#include <math.h>

#include "py/misc.h"
#include "py/runtime.h"

#define MPZ_MIN_ALLOC (2)
// A copy of a magnitude up to this many digits is made on the stack.
#define MPZ_STACK_DIGITS (8)

// ---- Magnitudes ---------------------------------------------------------------------------

static size_t mpn_strip(const mpz_dig_t *dig, size_t len) {
    while (len > 0 && dig[len - 1] == 0) {
        --len;
    }
    return len;
}

static int mpn_cmp(const mpz_dig_t *idig, size_t ilen, const mpz_dig_t *jdig, size_t jlen) {
    if (ilen != jlen) {
        return ilen < jlen ? -1 : 1;
    }
    while (ilen-- > 0) {
        if (idig[ilen] != jdig[ilen]) {
            return idig[ilen] < jdig[ilen] ? -1 : 1;
        }
    }
    return 0;
}

// Leading zero bits of a non-zero digit.
static unsigned dig_clz(mpz_dig_t d) {
    return (unsigned)__builtin_clz((unsigned)d) - (32 - MPZ_DIG_SIZE);
}

// i = j + k, jlen >= klen; i has room for jlen + 1 digits and may alias j or k.
static size_t mpn_add(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen) {
    mpz_dbl_dig_t carry = 0;
    size_t n = 0;
    for (; n < klen; ++n) {
        carry += (mpz_dbl_dig_t)jdig[n] + kdig[n];
        idig[n] = (mpz_dig_t)carry;
        carry >>= MPZ_DIG_SIZE;
    }
    for (; n < jlen; ++n) {
        carry += jdig[n];
        idig[n] = (mpz_dig_t)carry;
        carry >>= MPZ_DIG_SIZE;
    }
    if (carry != 0) {
        idig[n++] = (mpz_dig_t)carry;
    }
    return n;
}

// i = j - k, j >= k; i may alias j or k.
static size_t mpn_sub(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen) {
    mpz_dbl_dig_signed_t borrow = 0;
    size_t n = 0;
    for (; n < klen; ++n) {
        borrow += (mpz_dbl_dig_signed_t)jdig[n] - (mpz_dbl_dig_signed_t)kdig[n];
        idig[n] = (mpz_dig_t)borrow;
        borrow >>= MPZ_DIG_SIZE;
    }
    for (; n < jlen; ++n) {
        borrow += jdig[n];
        idig[n] = (mpz_dig_t)borrow;
        borrow >>= MPZ_DIG_SIZE;
    }
    return mpn_strip(idig, jlen);
}

// i = i * dmul + dadd; i has room for one more digit.
static size_t mpn_mul_dig_add_dig(mpz_dig_t *idig, size_t ilen, mpz_dbl_dig_t dmul, mpz_dbl_dig_t dadd) {
    mpz_dbl_dig_t carry = dadd;
    for (size_t n = 0; n < ilen; ++n) {
        carry += (mpz_dbl_dig_t)idig[n] * dmul;
        idig[n] = (mpz_dig_t)carry;
        carry >>= MPZ_DIG_SIZE;
    }
    if (carry != 0) {
        idig[ilen++] = (mpz_dig_t)carry;
    }
    return ilen;
}

// i = j * k, schoolbook; i has jlen + klen digits and aliases neither operand.
static size_t mpn_mul(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen) {
    memset(idig, 0, (jlen + klen) * sizeof(mpz_dig_t));
    for (size_t k = 0; k < klen; ++k) {
        mpz_dig_t *row = idig + k;
        mpz_dbl_dig_t kd = kdig[k];
        mpz_dbl_dig_t carry = 0;
        for (size_t j = 0; j < jlen; ++j) {
            carry += (mpz_dbl_dig_t)row[j] + (mpz_dbl_dig_t)jdig[j] * kd;
            row[j] = (mpz_dig_t)carry;
            carry >>= MPZ_DIG_SIZE;
        }
        row[jlen] = (mpz_dig_t)carry;
        // Long products must not starve USB and the other background work.
        qn_handle_pending_background();
    }
    return mpn_strip(idig, jlen + klen);
}

// Digit i of the divisor shifted left by s bits (0 <= s < 16).
static inline mpz_dbl_dig_t norm_dig(const mpz_dig_t *dig, size_t i, unsigned s) {
    mpz_dbl_dig_t lo = i > 0 ? (mpz_dbl_dig_t)dig[i - 1] >> (MPZ_DIG_SIZE - s) : 0;
    return (((mpz_dbl_dig_t)dig[i] << s) | lo) & MPZ_DIG_MASK;
}

// Long division of magnitudes, num > den. rem needs room for num_len + 1 digits and quo for
// num_len - den_len + 1; the divisor is normalised on the fly, not in place.
static void mpn_divmod(mpz_dig_t *quo, size_t *quo_len, mpz_dig_t *rem, size_t *rem_len, const mpz_dig_t *num,
    size_t num_len, const mpz_dig_t *den, size_t den_len) {
    unsigned s = dig_clz(den[den_len - 1]);
    // rem = num << s, one digit longer.
    mpz_dbl_dig_t carry = 0;
    for (size_t i = 0; i < num_len; ++i) {
        carry |= (mpz_dbl_dig_t)num[i] << s;
        rem[i] = (mpz_dig_t)carry;
        carry >>= MPZ_DIG_SIZE;
    }
    rem[num_len] = (mpz_dig_t)carry;

    mpz_dbl_dig_t den_top = norm_dig(den, den_len - 1, s);
    for (size_t j = num_len - den_len + 1; j-- > 0;) {
        mpz_dig_t *window = rem + j;
        mpz_dbl_dig_t top2 = ((mpz_dbl_dig_t)window[den_len] << MPZ_DIG_SIZE) | window[den_len - 1];
        mpz_dbl_dig_t qhat = top2 / den_top;
        if (qhat > MPZ_DIG_MASK) {
            qhat = MPZ_DIG_MASK;
        }
        // window -= qhat * den
        mpz_dbl_dig_t mul_carry = 0;
        mpz_dbl_dig_signed_t borrow = 0;
        for (size_t i = 0; i < den_len; ++i) {
            mul_carry += qhat * norm_dig(den, i, s);
            borrow += (mpz_dbl_dig_signed_t)window[i] - (mpz_dbl_dig_signed_t)(mul_carry & MPZ_DIG_MASK);
            window[i] = (mpz_dig_t)borrow;
            borrow >>= MPZ_DIG_SIZE;
            mul_carry >>= MPZ_DIG_SIZE;
        }
        mpz_dbl_dig_signed_t top = (mpz_dbl_dig_signed_t)window[den_len] - (mpz_dbl_dig_signed_t)mul_carry + borrow;
        // The estimate exceeds the true digit by at most 2: add the divisor back while negative.
        while (top < 0) {
            --qhat;
            mpz_dbl_dig_t add_carry = 0;
            for (size_t i = 0; i < den_len; ++i) {
                add_carry += (mpz_dbl_dig_t)window[i] + norm_dig(den, i, s);
                window[i] = (mpz_dig_t)add_carry;
                add_carry >>= MPZ_DIG_SIZE;
            }
            top += (mpz_dbl_dig_signed_t)add_carry;
        }
        window[den_len] = (mpz_dig_t)top;
        quo[j] = (mpz_dig_t)qhat;
    }
    *quo_len = mpn_strip(quo, num_len - den_len + 1);

    // rem >>= s; only the low den_len digits can be non-zero now.
    for (size_t i = 0; i < den_len; ++i) {
        mpz_dbl_dig_t hi = i + 1 < den_len ? (mpz_dbl_dig_t)rem[i + 1] << (MPZ_DIG_SIZE - s) : 0;
        rem[i] = (mpz_dig_t)(((mpz_dbl_dig_t)rem[i] >> s) | hi);
    }
    *rem_len = mpn_strip(rem, den_len);
}

// ---- Life ---------------------------------------------------------------------------------

void mpz_init_zero(mpz_t *z) {
    z->neg = 0;
    z->fixed_dig = 0;
    z->alloc = 0;
    z->len = 0;
    z->dig = nullptr;
}

void mpz_init_from_int(mpz_t *z, qn_int_t val) {
    mpz_init_zero(z);
    mpz_set_from_int(z, val);
}

void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t alloc, qn_int_t val) {
    qn_assert(alloc >= MPZ_NUM_DIG_FOR_INT);
    z->neg = 0;
    z->fixed_dig = 1;
    z->alloc = alloc;
    z->len = 0;
    z->dig = dig;
    mpz_set_from_int(z, val);
}

void mpz_deinit(mpz_t *z) {
    if (z->dig != nullptr && !z->fixed_dig) {
        m_del(mpz_dig_t, z->dig, z->alloc);
    }
    z->dig = nullptr;
    z->alloc = 0;
    z->len = 0;
    z->neg = 0;
}

// The only way storage grows.
static void mpz_need_dig(mpz_t *z, size_t need) {
    if (need < MPZ_MIN_ALLOC) {
        need = MPZ_MIN_ALLOC;
    }
    if (z->dig == nullptr || z->alloc < need) {
        qn_assert(!z->fixed_dig);
        if (need >= ((size_t)1 << 30)) {
            m_malloc_fail(need * sizeof(mpz_dig_t));
        }
        z->dig = m_renew(mpz_dig_t, z->dig, z->alloc, need);
        z->alloc = need;
    }
}

// dest takes over the value and the storage of src, which is left zero.
static void mpz_take(mpz_t *dest, mpz_t *src) {
    if (dest->fixed_dig) {
        mpz_set(dest, src);
        mpz_deinit(src);
        return;
    }
    mpz_deinit(dest);
    *dest = *src;
    mpz_init_zero(src);
}

static void mpz_set_zero(mpz_t *z) {
    z->len = 0;
    z->neg = 0;
}

static void mpz_swap(mpz_t *a, mpz_t *b) {
    mpz_t t = *a;
    *a = *b;
    *b = t;
}

void mpz_set(mpz_t *dest, const mpz_t *src) {
    if (dest == src) {
        return;
    }
    if (src->len > 0) {
        mpz_need_dig(dest, src->len);
        memcpy(dest->dig, src->dig, src->len * sizeof(mpz_dig_t));
    }
    dest->len = src->len;
    dest->neg = src->neg;
}

void mpz_set_from_int(mpz_t *z, qn_int_t val) {
    mpz_set_from_ll(z, val, true);
}

void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed) {
    bool neg = is_signed && val < 0;
    unsigned long long mag = neg ? 0 - (unsigned long long)val : (unsigned long long)val;
    if (mag != 0) {
        mpz_need_dig(z, mag >> 32 ? MPZ_NUM_DIG_FOR_LL : MPZ_NUM_DIG_FOR_INT);
    }
    size_t n = 0;
    for (; mag != 0; mag >>= MPZ_DIG_SIZE) {
        z->dig[n++] = (mpz_dig_t)mag;
    }
    z->len = n;
    z->neg = neg;
}

void mpz_set_from_float(mpz_t *z, qn_float_t src) {
    union {
        qn_float_t f;
        uint32_t u;
    } num = {src};
    int exp = (int)((num.u >> 23) & 0xff);
    mpz_set_zero(z);
    // Below 1 the value truncates to 0; infinities and NaN are refused by the callers.
    if (exp < 127 || exp == 0xff) {
        return;
    }
    uint32_t mant = (num.u & 0x7fffff) | 0x800000;
    int shift = exp - 127 - 23;
    if (shift < 0) {
        mpz_set_from_ll(z, mant >> -shift, false);
    } else {
        mpz_set_from_ll(z, mant, false);
        mpz_shl_inpl(z, z, (size_t)shift);
    }
    z->neg = (num.u >> 31) != 0;
}

// Bits that hold one digit of the base.
static unsigned bits_per_char(unsigned int base) {
    unsigned bits = 1;
    while ((1u << bits) < base) {
        ++bits;
    }
    return bits;
}

size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned int base) {
    qn_assert(base >= 2 && base <= 36);
    mpz_need_dig(z, len * bits_per_char(base) / MPZ_DIG_SIZE + 1);
    z->len = 0;
    // Characters are folded in as chunks whose multiplier base^k fits a digit.
    mpz_dbl_dig_t chunk = 0;
    mpz_dbl_dig_t chunk_mul = 1;
    const char *cur = str;
    const char *top = str + len;
    for (; cur < top; ++cur) {
        unsigned c = (unsigned char)*cur;
        unsigned d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (c >= 'a' && c <= 'z') {
            d = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'Z') {
            d = c - 'A' + 10;
        } else {
            break;
        }
        if (d >= base) {
            break;
        }
        if (chunk_mul * base > MPZ_DIG_MASK) {
            z->len = mpn_mul_dig_add_dig(z->dig, z->len, chunk_mul, chunk);
            chunk = 0;
            chunk_mul = 1;
        }
        chunk = chunk * base + d;
        chunk_mul *= base;
    }
    z->len = mpn_mul_dig_add_dig(z->dig, z->len, chunk_mul, chunk);
    z->neg = neg && z->len != 0;
    return (size_t)(cur - str);
}

void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const uint8_t *buf) {
    mpz_need_dig(z, (len + 1) / 2);
    // Byte k counts from the least significant end.
    size_t n = 0;
    for (size_t k = 0; k < len; k += 2) {
        mpz_dig_t d = buf[big_endian ? len - 1 - k : k];
        if (k + 1 < len) {
            d |= (mpz_dig_t)(buf[big_endian ? len - 2 - k : k + 1] << 8);
        }
        z->dig[n++] = d;
    }
    z->len = mpn_strip(z->dig, n);
    z->neg = 0;
}

// ---- Arithmetic ---------------------------------------------------------------------------

int mpz_cmp(const mpz_t *lhs, const mpz_t *rhs) {
    if (lhs->neg != rhs->neg) {
        return lhs->neg ? -1 : 1;
    }
    int c = mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len);
    return lhs->neg ? -c : c;
}

void mpz_abs_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = 0;
}

void mpz_neg_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = !dest->neg && dest->len != 0;
}

void mpz_not_inpl(mpz_t *dest, const mpz_t *z) {
    // ~x == -(x + 1)
    mpz_dig_t one_dig[MPZ_NUM_DIG_FOR_INT];
    mpz_t one;
    mpz_init_fixed_from_int(&one, one_dig, MPZ_NUM_DIG_FOR_INT, 1);
    mpz_add_inpl(dest, z, &one);
    dest->neg = !dest->neg && dest->len != 0;
}

void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs) {
    if (lhs->len == 0) {
        mpz_set_zero(dest);
        return;
    }
    size_t dig_shift = rhs / MPZ_DIG_SIZE;
    unsigned bit_shift = rhs % MPZ_DIG_SIZE;
    size_t len = lhs->len;
    mpz_need_dig(dest, len + dig_shift + 1);
    mpz_dig_t *idig = dest->dig;
    const mpz_dig_t *jdig = lhs->dig;
    // From the top, so that dest may be lhs.
    mpz_dbl_dig_t acc = 0;
    for (size_t k = len; k-- > 0;) {
        acc = (acc << MPZ_DIG_SIZE) | jdig[k];
        idig[k + dig_shift + 1] = (mpz_dig_t)(acc >> (MPZ_DIG_SIZE - bit_shift));
    }
    idig[dig_shift] = (mpz_dig_t)(acc << bit_shift);
    memset(idig, 0, dig_shift * sizeof(mpz_dig_t));
    dest->len = mpn_strip(idig, len + dig_shift + 1);
    dest->neg = lhs->neg;
}

void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs) {
    if (lhs->len == 0) {
        mpz_set_zero(dest);
        return;
    }
    size_t dig_shift = rhs / MPZ_DIG_SIZE;
    unsigned bit_shift = rhs % MPZ_DIG_SIZE;
    size_t len = lhs->len;
    bool neg = lhs->neg;
    if (dig_shift >= len) {
        // Everything shifted out: 0, or -1 for a negative value.
        mpz_need_dig(dest, 1);
        dest->dig[0] = 1;
        dest->len = neg;
        dest->neg = neg;
        return;
    }
    // Rounding a negative value towards minus infinity may carry into one more digit.
    mpz_need_dig(dest, len - dig_shift + 1);
    mpz_dig_t *idig = dest->dig;
    const mpz_dig_t *jdig = lhs->dig;
    bool ones_out = false;
    if (neg) {
        for (size_t k = 0; k < dig_shift && !ones_out; ++k) {
            ones_out = jdig[k] != 0;
        }
        ones_out = ones_out || (jdig[dig_shift] & ((1u << bit_shift) - 1)) != 0;
    }
    // Upwards, so that dest may be lhs.
    size_t ilen = len - dig_shift;
    for (size_t k = 0; k < ilen; ++k) {
        mpz_dbl_dig_t hi = k + 1 < ilen ? (mpz_dbl_dig_t)jdig[k + dig_shift + 1] << (MPZ_DIG_SIZE - bit_shift) : 0;
        idig[k] = (mpz_dig_t)(((mpz_dbl_dig_t)jdig[k + dig_shift] >> bit_shift) | hi);
    }
    ilen = mpn_strip(idig, ilen);
    if (ones_out) {
        static const mpz_dig_t one = 1;
        if (ilen == 0) {
            idig[ilen++] = 1;
        } else {
            ilen = mpn_add(idig, idig, ilen, &one, 1);
        }
    }
    dest->len = ilen;
    dest->neg = neg && ilen != 0;
}

// dest = lhs + rhs, with the sign of rhs taken as rhs_neg.
static void mpz_add_signed(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, bool rhs_neg) {
    bool lhs_neg = lhs->neg;
    if (mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len) < 0) {
        const mpz_t *t = lhs;
        lhs = rhs;
        rhs = t;
        bool tn = lhs_neg;
        lhs_neg = rhs_neg;
        rhs_neg = tn;
    }
    mpz_need_dig(dest, lhs->len + 1);
    if (lhs_neg == rhs_neg) {
        dest->len = mpn_add(dest->dig, lhs->dig, lhs->len, rhs->dig, rhs->len);
    } else {
        dest->len = mpn_sub(dest->dig, lhs->dig, lhs->len, rhs->dig, rhs->len);
    }
    dest->neg = lhs_neg && dest->len != 0;
}

void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_add_signed(dest, lhs, rhs, rhs->neg);
}

void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_add_signed(dest, lhs, rhs, !rhs->neg && rhs->len != 0);
}

enum mpz_bitwise_op_t { MPZ_AND, MPZ_OR, MPZ_XOR };

// Negative operands are taken in two's complement on the fly (invert, add a carry starting at 1),
// and a negative result is turned back into a magnitude the same way.
static void mpz_bitwise_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, mpz_bitwise_op_t op) {
    if (lhs->len < rhs->len) {
        const mpz_t *t = lhs;
        lhs = rhs;
        rhs = t;
    }
    bool jneg = lhs->neg, kneg = rhs->neg;
    bool ineg = op == MPZ_AND ? (jneg && kneg) : op == MPZ_OR ? (jneg || kneg) : (jneg != kneg);
    size_t jlen = lhs->len, klen = rhs->len;
    // A negative result can need one digit more than the longer operand (-0x8000 & -0x8001).
    size_t n = jlen + ineg;
    mpz_need_dig(dest, n);
    const mpz_dig_t *jdig = lhs->dig, *kdig = rhs->dig;
    mpz_dig_t *idig = dest->dig;
    mpz_dbl_dig_t jmask = jneg ? MPZ_DIG_MASK : 0, kmask = kneg ? MPZ_DIG_MASK : 0, imask = ineg ? MPZ_DIG_MASK : 0;
    mpz_dbl_dig_t jcarry = jneg, kcarry = kneg, icarry = ineg;
    for (size_t i = 0; i < n; ++i) {
        jcarry += (i < jlen ? jdig[i] : 0) ^ jmask;
        kcarry += (i < klen ? kdig[i] : 0) ^ kmask;
        mpz_dbl_dig_t j = jcarry & MPZ_DIG_MASK, k = kcarry & MPZ_DIG_MASK;
        mpz_dbl_dig_t d = op == MPZ_AND ? (j & k) : op == MPZ_OR ? (j | k) : (j ^ k);
        icarry += d ^ imask;
        idig[i] = (mpz_dig_t)icarry;
        jcarry >>= MPZ_DIG_SIZE;
        kcarry >>= MPZ_DIG_SIZE;
        icarry >>= MPZ_DIG_SIZE;
    }
    dest->len = mpn_strip(idig, n);
    dest->neg = ineg && dest->len != 0;
}

void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_bitwise_inpl(dest, lhs, rhs, MPZ_AND);
}

void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_bitwise_inpl(dest, lhs, rhs, MPZ_OR);
}

void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_bitwise_inpl(dest, lhs, rhs, MPZ_XOR);
}

void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    if (lhs->len == 0 || rhs->len == 0) {
        mpz_set_zero(dest);
        return;
    }
    bool neg = lhs->neg != rhs->neg;
    if (dest == lhs || dest == rhs) {
        // The product goes to fresh storage, which then replaces dest's.
        mpz_t prod;
        mpz_init_zero(&prod);
        mpz_need_dig(&prod, lhs->len + rhs->len);
        prod.len = mpn_mul(prod.dig, lhs->dig, lhs->len, rhs->dig, rhs->len);
        prod.neg = neg;
        mpz_take(dest, &prod);
        return;
    }
    mpz_need_dig(dest, lhs->len + rhs->len);
    dest->len = mpn_mul(dest->dig, lhs->dig, lhs->len, rhs->dig, rhs->len);
    dest->neg = neg;
}

static bool mpz_bit(const mpz_t *z, size_t bit) {
    return (z->dig[bit / MPZ_DIG_SIZE] >> (bit % MPZ_DIG_SIZE)) & 1;
}

void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    if (rhs->len == 0) {
        mpz_set_from_int(dest, 1);
        return;
    }
    if (lhs->len == 0 || rhs->neg) {
        mpz_set_zero(dest);
        return;
    }
    // Square-and-multiply from the lowest exponent bit; products ping-pong with tmp, and dest
    // (which may be an operand) is written only at the end.
    mpz_t x, result, tmp;
    mpz_init_zero(&x);
    mpz_init_from_int(&result, 1);
    mpz_init_zero(&tmp);
    mpz_set(&x, lhs);
    size_t n_bits = mpz_bit_length(rhs);
    for (size_t b = 0; b < n_bits; ++b) {
        if (mpz_bit(rhs, b)) {
            mpz_mul_inpl(&tmp, &result, &x);
            mpz_swap(&result, &tmp);
        }
        if (b + 1 < n_bits) {
            mpz_mul_inpl(&tmp, &x, &x);
            mpz_swap(&x, &tmp);
        }
    }
    mpz_take(dest, &result);
    mpz_deinit(&x);
    mpz_deinit(&tmp);
}

void mpz_pow3_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, const mpz_t *mod) {
    mpz_t x, result, quo, tmp;
    mpz_init_zero(&x);
    mpz_init_zero(&result);
    mpz_init_zero(&quo);
    mpz_init_from_int(&tmp, 1);
    // Start from 1 reduced by the modulus: 0 for a modulus of 1 or -1, else 1 or 1 + mod.
    mpz_divmod_inpl(&quo, &result, &tmp, mod);
    if (rhs->len != 0 && (lhs->len == 0 || rhs->neg)) {
        mpz_set_zero(&result);
    } else if (rhs->len != 0 && result.len != 0) {
        // Every product is reduced, the base before the first one too.
        mpz_divmod_inpl(&quo, &x, lhs, mod);
        size_t n_bits = mpz_bit_length(rhs);
        for (size_t b = 0; b < n_bits; ++b) {
            if (mpz_bit(rhs, b)) {
                mpz_mul_inpl(&tmp, &result, &x);
                mpz_divmod_inpl(&quo, &result, &tmp, mod);
            }
            if (b + 1 < n_bits) {
                mpz_mul_inpl(&tmp, &x, &x);
                mpz_divmod_inpl(&quo, &x, &tmp, mod);
            }
        }
    }
    mpz_take(dest, &result);
    mpz_deinit(&x);
    mpz_deinit(&quo);
    mpz_deinit(&tmp);
}

void mpz_divmod_inpl(mpz_t *dest_quo, mpz_t *dest_rem, const mpz_t *lhs, const mpz_t *rhs) {
    qn_assert(rhs->len != 0);
    qn_assert(dest_quo != dest_rem && dest_quo != lhs && dest_quo != rhs && dest_rem != lhs && dest_rem != rhs);
    int c = mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len);
    if (c < 0) {
        mpz_set_zero(dest_quo);
        mpz_set(dest_rem, lhs);
    } else if (c == 0) {
        mpz_set_from_int(dest_quo, 1);
        mpz_set_zero(dest_rem);
    } else {
        mpz_need_dig(dest_quo, lhs->len - rhs->len + 1);
        mpz_need_dig(dest_rem, lhs->len + 1);
        mpn_divmod(dest_quo->dig, &dest_quo->len, dest_rem->dig, &dest_rem->len, lhs->dig, lhs->len, rhs->dig,
            rhs->len);
    }
    // Truncated magnitudes so far; floor semantics give the remainder the divisor's sign.
    bool lhs_neg = lhs->neg, rhs_neg = rhs->neg;
    dest_rem->neg = lhs_neg && dest_rem->len != 0;
    dest_quo->neg = lhs_neg != rhs_neg && dest_quo->len != 0;
    if (lhs_neg != rhs_neg && dest_rem->len != 0) {
        mpz_dig_t minus_one_dig[MPZ_NUM_DIG_FOR_INT];
        mpz_t minus_one;
        mpz_init_fixed_from_int(&minus_one, minus_one_dig, MPZ_NUM_DIG_FOR_INT, -1);
        mpz_add_inpl(dest_quo, dest_quo, &minus_one);
        mpz_add_inpl(dest_rem, dest_rem, rhs);
    }
}

// ---- Out ----------------------------------------------------------------------------------

qn_int_t mpz_hash(const mpz_t *z) {
    qn_uint_t val = 0;
    for (size_t i = z->len < MPZ_NUM_DIG_FOR_INT ? z->len : MPZ_NUM_DIG_FOR_INT; i-- > 0;) {
        val = (val << MPZ_DIG_SIZE) | z->dig[i];
    }
    return (qn_int_t)(z->neg ? 0 - val : val);
}

bool mpz_as_int_checked(const mpz_t *z, qn_int_t *value) {
    if (z->len > MPZ_NUM_DIG_FOR_INT) {
        return false;
    }
    qn_uint_t val = 0;
    for (size_t i = z->len; i-- > 0;) {
        val = (val << MPZ_DIG_SIZE) | z->dig[i];
    }
    if (val > 0x7fffffffu) {
        return false;
    }
    *value = z->neg ? -(qn_int_t)val : (qn_int_t)val;
    return true;
}

bool mpz_as_bytes(const mpz_t *z, bool big_endian, bool as_signed, size_t len, uint8_t *buf) {
    bool neg = z->neg;
    mpz_dbl_dig_t mask = neg ? 0xff : 0;
    mpz_dbl_dig_t carry = neg;
    size_t mag_bytes = z->len * 2;
    bool fits = !neg || as_signed;
    // Byte k counts from the least significant end; bytes beyond len must be sign fill.
    for (size_t k = 0; k < len || k < mag_bytes; ++k) {
        mpz_dbl_dig_t b = k < mag_bytes ? (z->dig[k / 2] >> (8 * (k % 2))) & 0xff : 0;
        carry += b ^ mask;
        uint8_t out = (uint8_t)carry;
        carry >>= 8;
        if (k < len) {
            buf[big_endian ? len - 1 - k : k] = out;
        } else if (out != mask) {
            fits = false;
        }
    }
    if (as_signed) {
        uint8_t top = len > 0 ? buf[big_endian ? 0 : len - 1] : 0;
        fits = fits && (len > 0 ? (top >> 7) == neg : z->len == 0);
    }
    return fits;
}

qn_float_t mpz_as_float(const mpz_t *z) {
    qn_float_t val = 0;
    for (size_t i = z->len; i-- > 0;) {
        val = fmaf(val, (qn_float_t)(1 << MPZ_DIG_SIZE), (qn_float_t)z->dig[i]);
    }
    return z->neg ? -val : val;
}

size_t mpz_as_str_inpl(const mpz_t *z, unsigned int base, const char *prefix, char base_char, char comma, char *str) {
    qn_assert(base >= 2 && base <= 32);
    char *s = str;
    if (z->len == 0) {
        while (*prefix) {
            *s++ = *prefix++;
        }
        *s++ = '0';
        *s = '\0';
        return (size_t)(s - str);
    }

    // Divide a copy of the magnitude by base^k (the largest power that fits a digit) and
    // emit k characters per division, least significant first.
    size_t len = z->len;
    mpz_dig_t stack_dig[MPZ_STACK_DIGITS];
    mpz_dig_t *dig = len <= MPZ_STACK_DIGITS ? stack_dig : m_new(mpz_dig_t, len);
    memcpy(dig, z->dig, len * sizeof(mpz_dig_t));
    unsigned chunk_chars = 1;
    mpz_dbl_dig_t chunk_div = base;
    while (chunk_div * base <= MPZ_DIG_MASK) {
        chunk_div *= base;
        ++chunk_chars;
    }
    size_t group = base == 10 ? 3 : 4;
    size_t count = 0;
    while (len > 0) {
        mpz_dbl_dig_t r = 0;
        for (size_t i = len; i-- > 0;) {
            r = (r << MPZ_DIG_SIZE) | dig[i];
            dig[i] = (mpz_dig_t)(r / chunk_div);
            r %= chunk_div;
        }
        len = mpn_strip(dig, len);
        // The last chunk stops at its top non-zero character.
        for (unsigned j = 0; j < chunk_chars && (len > 0 || r > 0); ++j) {
            unsigned d = (unsigned)(r % base);
            r /= base;
            if (comma != 0 && count > 0 && count % group == 0) {
                *s++ = comma;
            }
            *s++ = (char)(d < 10 ? '0' + d : base_char + (d - 10));
            ++count;
        }
    }
    if (dig != stack_dig) {
        m_del(mpz_dig_t, dig, z->len);
    }

    for (size_t i = strlen(prefix); i-- > 0;) {
        *s++ = prefix[i];
    }
    if (z->neg) {
        *s++ = '-';
    }
    for (char *lo = str, *hi = s - 1; lo < hi; ++lo, --hi) {
        char t = *lo;
        *lo = *hi;
        *hi = t;
    }
    *s = '\0';
    return (size_t)(s - str);
}

size_t mpz_bit_length(const mpz_t *z) {
    if (z->len == 0) {
        return 0;
    }
    return z->len * MPZ_DIG_SIZE - dig_clz(z->dig[z->len - 1]);
}
