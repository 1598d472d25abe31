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

// The inner loops take two digits at a time as one 32-bit word, in 64-bit arithmetic (a single
// 32 x 32 -> 64 multiply on the target); an odd digit at the end goes alone.
typedef uint32_t mpz_pair_t;
typedef uint64_t mpz_pair_acc_t;
#define MPZ_PAIR_SIZE (2 * MPZ_DIG_SIZE)

static inline mpz_pair_t dig_pair(const mpz_dig_t *dig, size_t n) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    mpz_pair_t v;
    memcpy(&v, dig + n, sizeof(v));
    return v;
#else
    return dig[n] | (mpz_pair_t)dig[n + 1] << MPZ_DIG_SIZE;
#endif
}

static inline void set_dig_pair(mpz_dig_t *dig, size_t n, mpz_pair_t v) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    memcpy(dig + n, &v, sizeof(v));
#else
    dig[n] = (mpz_dig_t)v;
    dig[n + 1] = (mpz_dig_t)(v >> MPZ_DIG_SIZE);
#endif
}

// i = j + k, jlen >= klen; i has room for jlen + 1 digits and may alias j or k.
static size_t mpn_add(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen) {
    mpz_pair_t carry = 0;
    size_t n = 0;
    for (; n + 1 < klen; n += 2) {
        mpz_pair_acc_t sum = (mpz_pair_acc_t)dig_pair(jdig, n) + dig_pair(kdig, n) + carry;
        set_dig_pair(idig, n, (mpz_pair_t)sum);
        carry = (mpz_pair_t)(sum >> MPZ_PAIR_SIZE);
    }
    if (n < klen) {
        carry += (mpz_pair_t)jdig[n] + kdig[n];
        idig[n++] = (mpz_dig_t)carry;
        carry >>= MPZ_DIG_SIZE;
    }
    for (; n + 1 < jlen && carry != 0; n += 2) {
        mpz_pair_acc_t sum = (mpz_pair_acc_t)dig_pair(jdig, n) + carry;
        set_dig_pair(idig, n, (mpz_pair_t)sum);
        carry = (mpz_pair_t)(sum >> MPZ_PAIR_SIZE);
    }
    // Without a carry the rest is a copy (nothing at all when i is j).
    if (n + 1 < jlen && idig != jdig) {
        size_t even = (jlen - n) & ~(size_t)1;
        memcpy(idig + n, jdig + n, even * sizeof(mpz_dig_t));
        n += even;
    } else if (n + 1 < jlen) {
        n += (jlen - n) & ~(size_t)1;
    }
    if (n < jlen) {
        carry += jdig[n];
        idig[n++] = (mpz_dig_t)carry;
        carry >>= MPZ_DIG_SIZE;
    }
    if (carry != 0) {
        idig[n++] = (mpz_dig_t)carry;
    }
    return n;
}

// i = j - k, j >= k; i may alias j or k. The borrow is the top bit of a wrapped difference.
static size_t mpn_sub(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen) {
    mpz_pair_t borrow = 0;
    size_t n = 0;
    for (; n + 1 < klen; n += 2) {
        mpz_pair_acc_t diff = (mpz_pair_acc_t)dig_pair(jdig, n) - dig_pair(kdig, n) - borrow;
        set_dig_pair(idig, n, (mpz_pair_t)diff);
        borrow = (mpz_pair_t)(diff >> 63);
    }
    if (n < klen) {
        mpz_pair_t diff = (mpz_pair_t)jdig[n] - kdig[n] - borrow;
        idig[n++] = (mpz_dig_t)diff;
        borrow = diff >> 31;
    }
    for (; n + 1 < jlen && borrow != 0; n += 2) {
        mpz_pair_acc_t diff = (mpz_pair_acc_t)dig_pair(jdig, n) - borrow;
        set_dig_pair(idig, n, (mpz_pair_t)diff);
        borrow = (mpz_pair_t)(diff >> 63);
    }
    // Without a borrow the rest is a copy (nothing at all when i is j).
    if (n + 1 < jlen && idig != jdig) {
        size_t even = (jlen - n) & ~(size_t)1;
        memcpy(idig + n, jdig + n, even * sizeof(mpz_dig_t));
        n += even;
    } else if (n + 1 < jlen) {
        n += (jlen - n) & ~(size_t)1;
    }
    if (n < jlen) {
        idig[n] = (mpz_dig_t)(jdig[n] - borrow);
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

// i[0..len) = j[0..len) * m; returns the carry out of the top digit, below 2^32.
static mpz_pair_t mpn_mul_row(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t len, mpz_pair_t m) {
    mpz_pair_t carry = 0;
    size_t n = 0;
    for (; n + 1 < len; n += 2) {
        mpz_pair_acc_t acc = (mpz_pair_acc_t)dig_pair(jdig, n) * m + carry;
        set_dig_pair(idig, n, (mpz_pair_t)acc);
        carry = (mpz_pair_t)(acc >> MPZ_PAIR_SIZE);
    }
    if (n < len) {
        mpz_pair_acc_t acc = (mpz_pair_acc_t)jdig[n] * m + carry;
        idig[n] = (mpz_dig_t)acc;
        carry = (mpz_pair_t)(acc >> MPZ_DIG_SIZE);
    }
    return carry;
}

// i[0..len) += j[0..len) * m; returns the carry out of the top digit, below 2^32.
static mpz_pair_t mpn_addmul(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t len, mpz_pair_t m) {
    // At most (2^32 - 1)^2 + 2 (2^32 - 1) = 2^64 - 1 per step.
    mpz_pair_t carry = 0;
    size_t n = 0;
    for (; n + 1 < len; n += 2) {
        mpz_pair_acc_t acc = (mpz_pair_acc_t)dig_pair(jdig, n) * m + dig_pair(idig, n) + carry;
        set_dig_pair(idig, n, (mpz_pair_t)acc);
        carry = (mpz_pair_t)(acc >> MPZ_PAIR_SIZE);
    }
    if (n < len) {
        mpz_pair_acc_t acc = (mpz_pair_acc_t)jdig[n] * m + idig[n] + carry;
        idig[n] = (mpz_dig_t)acc;
        carry = (mpz_pair_t)(acc >> MPZ_DIG_SIZE);
    }
    return carry;
}

// i[0..len) -= j[0..len) * d for a digit d; returns what the digit above still owes (up to d + 1).
static mpz_dbl_dig_t mpn_submul_dig(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t len, mpz_dbl_dig_t d) {
    // The product and what is owed stay below 2^48; taking the low word off a digit pair leaves
    // a borrow in the top bit.
    mpz_pair_t owed = 0;
    size_t n = 0;
    for (; n + 1 < len; n += 2) {
        mpz_pair_acc_t take = (mpz_pair_acc_t)dig_pair(jdig, n) * d + owed;
        mpz_pair_acc_t diff = (mpz_pair_acc_t)dig_pair(idig, n) - (mpz_pair_t)take;
        set_dig_pair(idig, n, (mpz_pair_t)diff);
        owed = (mpz_pair_t)(take >> MPZ_PAIR_SIZE) + (mpz_pair_t)(diff >> 63);
    }
    if (n < len) {
        mpz_pair_t take = (mpz_pair_t)jdig[n] * d + owed;
        mpz_pair_t diff = (mpz_pair_t)idig[n] - (take & MPZ_DIG_MASK);
        idig[n] = (mpz_dig_t)diff;
        owed = (take >> MPZ_DIG_SIZE) + (diff >> 31);
    }
    return owed;
}

// i = j * k, schoolbook: rows of two multiplier digits over the longer operand; i has
// jlen + klen digits and aliases neither operand.
static size_t mpn_mul(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen) {
    if (jlen < klen) {
        const mpz_dig_t *t = jdig;
        jdig = kdig;
        kdig = t;
        size_t tl = jlen;
        jlen = klen;
        klen = tl;
    }
    // The first row sets the digits, each later one adds its own and sets those above.
    if (klen == 1) {
        idig[jlen] = (mpz_dig_t)mpn_mul_row(idig, jdig, jlen, kdig[0]);
        return mpn_strip(idig, jlen + 1);
    }
    set_dig_pair(idig, jlen, mpn_mul_row(idig, jdig, jlen, dig_pair(kdig, 0)));
    size_t k = 2;
    for (; k + 1 < klen; k += 2) {
        mpz_pair_t m = dig_pair(kdig, k);
        set_dig_pair(idig, k + jlen, m == 0 ? 0 : mpn_addmul(idig + k, jdig, jlen, m));
        // Long products must not starve USB and the other background work.
        qn_handle_pending_background();
    }
    if (k < klen) {
        idig[k + jlen] = (mpz_dig_t)mpn_addmul(idig + k, jdig, jlen, kdig[k]);
    }
    return mpn_strip(idig, jlen + klen);
}

// Digit i of dig << s (0 <= s < 16), where the value's digits from i + 1 up shift out to zero.
static inline mpz_dbl_dig_t normalised_dig(const mpz_dig_t *dig, size_t i, unsigned s) {
    mpz_dbl_dig_t below = i > 0 ? dig[i - 1] : 0;
    return (((mpz_dbl_dig_t)dig[i] << s) | (below >> (MPZ_DIG_SIZE - s))) & MPZ_DIG_MASK;
}

// Long division of magnitudes, num > den. rem needs room for num_len + 1 digits and quo for
// num_len - den_len + 1.
static void mpn_divmod(mpz_dig_t *quo, size_t *quo_len, mpz_dig_t *rem, size_t *rem_len, const mpz_dig_t *num,
    size_t num_len, const mpz_dig_t *den, size_t den_len) {
    if (den_len == 1) {
        mpz_dbl_dig_t d = den[0];
        mpz_dbl_dig_t r = 0;
        for (size_t i = num_len; i-- > 0;) {
            r = (r << MPZ_DIG_SIZE) | num[i];
            quo[i] = (mpz_dig_t)(r / d);
            r %= d;
        }
        *quo_len = mpn_strip(quo, num_len);
        rem[0] = (mpz_dig_t)r;
        *rem_len = r != 0;
        return;
    }

    // The quotient digits are estimated from the top digits of the operands normalised by s bits
    // (the divisor's top bit set), read on the fly; the subtractions work on the plain digits.
    unsigned s = dig_clz(den[den_len - 1]);
    memcpy(rem, num, num_len * sizeof(mpz_dig_t));
    rem[num_len] = 0;
    mpz_dbl_dig_t v1 = normalised_dig(den, den_len - 1, s);
    mpz_dbl_dig_t v2 = normalised_dig(den, den_len - 2, s);
    for (size_t j = num_len - den_len + 1; j-- > 0;) {
        // window[0..den_len] is below den << 16, so its normalised form has den_len + 1 digits too.
        mpz_dig_t *window = rem + j;
        mpz_dbl_dig_t top2 = (normalised_dig(rem, j + den_len, s) << MPZ_DIG_SIZE) |
            normalised_dig(rem, j + den_len - 1, s);
        mpz_dbl_dig_t next = normalised_dig(rem, j + den_len - 2, s);
        // Estimate from the top two digits, refined with the next one: at most one too large.
        mpz_dbl_dig_t qhat = top2 / v1;
        mpz_dbl_dig_t rhat = top2 % v1;
        while (qhat > MPZ_DIG_MASK || qhat * v2 > ((rhat << MPZ_DIG_SIZE) | next)) {
            --qhat;
            rhat += v1;
            if (rhat > MPZ_DIG_MASK) {
                break;
            }
        }
        mpz_dbl_dig_t owed = mpn_submul_dig(window, den, den_len, qhat);
        mpz_dbl_dig_t top = window[den_len];
        window[den_len] = (mpz_dig_t)(top - owed);
        if (owed > top) {
            // Rare: one too many; add the divisor back, dropping the carry out.
            --qhat;
            mpz_dbl_dig_t add_carry = 0;
            for (size_t i = 0; i < den_len; ++i) {
                add_carry += (mpz_dbl_dig_t)window[i] + den[i];
                window[i] = (mpz_dig_t)add_carry;
                add_carry >>= MPZ_DIG_SIZE;
            }
            window[den_len] = (mpz_dig_t)(window[den_len] + add_carry);
        }
        quo[j] = (mpz_dig_t)qhat;
    }
    *quo_len = mpn_strip(quo, num_len - den_len + 1);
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
    mpz_init_fixed_from_ll(z, dig, alloc, val, true);
}

void mpz_init_fixed_from_ll(mpz_t *z, mpz_dig_t *dig, size_t alloc, long long val, bool is_signed) {
    qn_assert(alloc >= MPZ_NUM_DIG_FOR_INT);
    z->neg = 0;
    z->fixed_dig = 1;
    z->alloc = alloc;
    z->len = 0;
    z->dig = dig;
    mpz_set_from_ll(z, val, is_signed);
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
        // Digits hold no pointers: the collector never scans them (a reallocation keeps that).
        z->dig = z->dig == nullptr ? (mpz_dig_t *)m_malloc_without_collect(need * sizeof(mpz_dig_t))
                                   : m_renew(mpz_dig_t, z->dig, z->alloc, need);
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
    // In word halves: 64-bit shifts are slow on a 32-bit machine.
    uint32_t lo = (uint32_t)mag, hi = (uint32_t)(mag >> 32);
    size_t len = hi != 0 ? 3 + (hi > MPZ_DIG_MASK) : lo != 0 ? 1 + (lo > MPZ_DIG_MASK) : 0;
    if (len != 0) {
        size_t need = hi != 0 ? MPZ_NUM_DIG_FOR_LL : MPZ_NUM_DIG_FOR_INT;
        if (z->dig == nullptr || z->alloc < need) {
            mpz_need_dig(z, need);
        }
        z->dig[0] = (mpz_dig_t)lo;
        z->dig[1] = (mpz_dig_t)(lo >> MPZ_DIG_SIZE);
        if (hi != 0) {
            z->dig[2] = (mpz_dig_t)hi;
            z->dig[3] = (mpz_dig_t)(hi >> MPZ_DIG_SIZE);
        }
    }
    z->len = len;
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
        // One digit more than the quotient can have, for the rounding below.
        mpz_need_dig(dest_quo, lhs->len - rhs->len + 2);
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

bool mpz_as_ll_checked(const mpz_t *z, long long *value) {
    size_t len = z->len;
    if (len > MPZ_NUM_DIG_FOR_LL) {
        return false;
    }
    const mpz_dig_t *d = z->dig;
    uint32_t lo = len == 0 ? 0 : d[0] | (len > 1 ? (uint32_t)d[1] << MPZ_DIG_SIZE : 0);
    uint32_t hi = len <= 2 ? 0 : d[2] | (len > 3 ? (uint32_t)d[3] << MPZ_DIG_SIZE : 0);
    if (hi >> 31) {
        return false;
    }
    unsigned long long mag = ((unsigned long long)hi << 32) | lo;
    *value = z->neg ? -(long long)mag : (long long)mag;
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
    mpz_dig_t *dig =
        len <= MPZ_STACK_DIGITS ? stack_dig : (mpz_dig_t *)m_malloc_without_collect(len * sizeof(mpz_dig_t));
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
