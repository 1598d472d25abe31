// The arbitrary-precision integer library, checked against 64-bit reference values and identities.
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "py/mpz.h"
#include "tests/unit/qn_test.h"

namespace {

class MpzTest : public QnTest {};

// Deterministic xorshift generator for the sweeps.
struct Rng {
    // The state has to start non-zero: shifts and xors turn 0 into 0 forever. Fixed seeds give
    // each sweep the same operands on each run.
    uint64_t s;
    uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

// The mpz_t is returned by value, and the caller takes over its digits and releases them with
// mpz_deinit.
mpz_t mpz_ll(long long v) {
    mpz_t z;
    mpz_init_zero(&z);
    mpz_set_from_ll(&z, v, true);
    return z;
}

// Used where an operation overwrites its operand while the original value is still needed.
mpz_t mpz_copy(const mpz_t *src) {
    mpz_t z;
    mpz_init_zero(&z);
    mpz_set(&z, src);
    return z;
}

// No leading zero digit, and zero is never negative.
bool well_formed(const mpz_t *z) {
    // The tests lean on this form, since they take len == 0 to mean zero.
    return (z->len == 0 || z->dig[z->len - 1] != 0) && (z->len != 0 || !z->neg);
}

// The value read straight from the digits; false when it needs more than 63 bits.
bool value_of(const mpz_t *z, long long *out) {
    // A digit holds 16 bits, so four of them fill the 64-bit magnitude.
    if (z->len > 4) {
        return false;
    }
    unsigned long long mag = 0;
    // Runs from the most significant digit down: 0x1234 and then 0x5678 give 0x12345678. With no
    // digits the loop is skipped and the value is 0.
    for (size_t i = z->len; i-- > 0;) {
        mag = (mag << 16) | z->dig[i];
    }
    // A magnitude of exactly 2^63 is accepted for a negative value alone, as that is the minimum
    // of long long. The negation below is done unsigned, so it can't overflow there.
    if ((mag >> 63) && !(z->neg && mag == 1ull << 63)) {
        return false;
    }
    *out = z->neg ? (long long)(0 - mag) : (long long)mag;
    return true;
}

std::string text_of(const mpz_t *z, unsigned base = 10, const char *prefix = "", char base_char = 'a', char comma = 0) {
    // In base 2 a digit takes 16 characters, and separators add fewer than that again, so 32 per
    // digit is enough. The 8 extra bytes cover the sign, the terminator and the "0" printed for a
    // value that has no digits.
    std::string buf(z->len * 32 + strlen(prefix) + 8, '\0');
    size_t n = mpz_as_str_inpl(z, base, prefix, base_char, comma, &buf[0]);
    EXPECT_EQ(buf[n], '\0');
    buf.resize(n);
    return buf;
}

// The library takes the sign as a flag, not as a character, so a leading '-' is stripped here: neg
// counts as 0 or 1 in the pointer and length arithmetic. The whole remaining text has to be
// consumed.
mpz_t parse(const std::string &text, unsigned base = 10) {
    bool neg = !text.empty() && text[0] == '-';
    mpz_t z;
    mpz_init_zero(&z);
    size_t used = mpz_set_from_str(&z, text.c_str() + neg, text.size() - neg, neg, base);
    EXPECT_EQ(used, text.size() - neg) << text;
    return z;
}

std::string ref_text(long long v, unsigned base) {
    // The magnitude is formed in unsigned arithmetic, where negating the minimum of long long is
    // well defined.
    unsigned long long mag = v < 0 ? 0 - (unsigned long long)v : (unsigned long long)v;
    std::string s;
    // Digits come out lowest first and are inserted at the front: 255 in base 16 gives "f" and
    // then "ff". The do loop runs at least once, so zero becomes "0".
    do {
        s.insert(s.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[mag % base]);
        mag /= base;
    } while (mag != 0);
    return v < 0 ? "-" + s : s;
}

// C++ division truncates towards zero, so an inexact quotient of operands with different signs is
// lowered by one: -7 / 2 gives -3 and becomes -4. b must not be zero.
long long floor_div(long long a, long long b) {
    long long q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The result takes the sign of b: -7 % 2 gives -1, and adding 2 makes it 1. This agrees with
// floor_div, since -4 * 2 + 1 is -7.
long long floor_mod(long long a, long long b) {
    long long r = a % b;
    return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

// Values with at most 62 bits, so that sums and differences fit a long long.
long long random_ll(Rng &rng) {
    // Choosing the bit count first spreads the values over all magnitudes instead of mostly large
    // ones. A count of 0 is handled apart, because a shift by 64 is undefined.
    unsigned bits = (unsigned)(rng.next() % 63);
    long long v = bits == 0 ? 0 : (long long)(rng.next() >> (64 - bits));
    return (rng.next() & 1) ? -v : v;
}

// Multi-digit values with digits biased towards the patterns that stress carries and estimates.
mpz_t random_mpz(Rng &rng, size_t max_digits) {
    // This is an upper limit on the length: high digits that come out as zero don't count, and the
    // value can even be zero. Callers that divide by it have to check.
    size_t n = 1 + rng.next() % max_digits;
    std::vector<uint8_t> bytes(2 * n);
    for (size_t i = 0; i < n; ++i) {
        static const uint16_t patterns[] = {0, 1, 0x7fff, 0x8000, 0xffff};
        uint64_t r = rng.next();
        // About a third of the digits come from the pattern table and the rest are random bits.
        uint16_t d = (r % 3 == 0) ? patterns[(r >> 8) % 5] : (uint16_t)(r >> 16);
        // The digit is stored low byte first, matching the little-endian read below.
        bytes[2 * i] = (uint8_t)d;
        bytes[2 * i + 1] = (uint8_t)(d >> 8);
    }
    mpz_t z;
    mpz_init_zero(&z);
    mpz_set_from_bytes(&z, false, bytes.size(), bytes.data());
    if (rng.next() & 1) {
        mpz_neg_inpl(&z, &z);
    }
    return z;
}

// Checks the form as well as the value. The ASSERT leaves just this helper when the value doesn't
// fit, so the calling test carries on.
void expect_value(const mpz_t *z, long long v, const std::string &what) {
    long long got = 0;
    EXPECT_TRUE(well_formed(z)) << what;
    ASSERT_TRUE(value_of(z, &got)) << what;
    EXPECT_EQ(got, v) << what;
}

// Adapts the combined division to the three-argument shape that BinOp needs and discards the
// remainder. dest has to be separate from both operands, which is why the table sets may_alias to
// false.
void floor_div_mpz(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_t rem;
    mpz_init_zero(&rem);
    mpz_divmod_inpl(dest, &rem, lhs, rhs);
    mpz_deinit(&rem);
}

// The counterpart of floor_div_mpz: here the remainder goes to dest and the quotient is discarded.
void floor_mod_mpz(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_t quo;
    mpz_init_zero(&quo);
    mpz_divmod_inpl(&quo, dest, lhs, rhs);
    mpz_deinit(&quo);
}

// Pairs a library operation with a long long version of it, so that check_bin_ops can drive them
// all through one loop.
struct BinOp {
    const char *name;
    void (*fn)(mpz_t *, const mpz_t *, const mpz_t *);
    // The reference result; false when it is undefined or overflows.
    bool (*ref)(long long, long long, long long *);
    bool may_alias; // dest may be an operand
};

// The overflow builtins return true on overflow, hence the negation. The bitwise references rely
// on negative long longs being two's complement, the view the library has to imitate for its
// signed magnitudes. In the last two entries the test of b comes first, so a zero divisor is never
// evaluated.
const BinOp bin_ops[] = {
    {"add", mpz_add_inpl, [](long long a, long long b, long long *r) { return !__builtin_add_overflow(a, b, r); },
        true},
    {"sub", mpz_sub_inpl, [](long long a, long long b, long long *r) { return !__builtin_sub_overflow(a, b, r); },
        true},
    {"mul", mpz_mul_inpl, [](long long a, long long b, long long *r) { return !__builtin_mul_overflow(a, b, r); },
        true},
    {"and", mpz_and_inpl, [](long long a, long long b, long long *r) { return *r = a & b, true; }, true},
    {"or", mpz_or_inpl, [](long long a, long long b, long long *r) { return *r = a | b, true; }, true},
    {"xor", mpz_xor_inpl, [](long long a, long long b, long long *r) { return *r = a ^ b, true; }, true},
    {"floordiv", floor_div_mpz,
        [](long long a, long long b, long long *r) { return b != 0 && (*r = floor_div(a, b), true); }, false},
    {"mod", floor_mod_mpz,
        [](long long a, long long b, long long *r) { return b != 0 && (*r = floor_mod(a, b), true); }, false},
};

void check_bin_ops(long long a, long long b) {
    mpz_t za = mpz_ll(a), zb = mpz_ll(b);
    for (const BinOp &op : bin_ops) {
        long long want;
        // Without a usable reference, such as for a zero divisor, there is nothing to compare and
        // the operation isn't called.
        if (!op.ref(a, b, &want)) {
            continue;
        }
        std::string what = std::string(op.name) + "(" + std::to_string(a) + ", " + std::to_string(b) + ")";
        mpz_t r;
        mpz_init_zero(&r);
        op.fn(&r, &za, &zb);
        expect_value(&r, want, what);
        if (op.may_alias) {
            // Fresh copies are needed because the aliased calls overwrite an operand, while za and
            // zb still serve the operations that follow.
            mpz_t l = mpz_copy(&za), rr = mpz_copy(&zb);
            op.fn(&l, &l, &zb);
            expect_value(&l, want, what + " into lhs");
            op.fn(&rr, &za, &rr);
            expect_value(&rr, want, what + " into rhs");
            mpz_deinit(&l);
            mpz_deinit(&rr);
        }
        mpz_deinit(&r);
    }
    int c = mpz_cmp(&za, &zb);
    // The expression yields exactly -1, 0 or 1, so mpz_cmp is held to those values and not just to
    // the right sign.
    EXPECT_EQ(c, (a > b) - (a < b)) << a << " cmp " << b;
    mpz_deinit(&za);
    mpz_deinit(&zb);
}

// Many of these lie on either side of 2^15, 2^16, 2^30, 2^31 and 2^32, where a digit or machine
// word fills up or spills over. 0xffff is the largest one-digit value and 0x10000 the smallest
// with two digits.
const long long edge_values[] = {0, 1, -1, 2, -7, 7, 0x7fff, 0x8000, -0x8000, -0x8001, 0xffff, -0xffff, 0x10000,
    -0x10000, 0x3fffffff, -0x40000000, 0x40000000, 0x7fffffff, -0x80000000LL, 0xffffffffLL, 0x100000000LL,
    -0xffff0001LL, -0x123456789abLL, 0x7fffffffffffLL, 1LL << 61, -(1LL << 61) + 12345};

TEST_F(MpzTest, ArithmeticMatchesMachineReference) {
    for (long long a : edge_values) {
        for (long long b : edge_values) {
            check_bin_ops(a, b);
        }
    }
    Rng rng{0x9e3779b97f4a7c15ull};
    for (int i = 0; i < 1500; ++i) {
        long long a = random_ll(rng), b = random_ll(rng);
        check_bin_ops(a, b);
        // The shifts leave magnitudes of at most 2^31 and 2^30, so the product stays within 2^61.
        // Full-size pairs often overflow, and the multiplication would then be skipped.
        check_bin_ops(a >> 31, b >> 32); // products that fit
    }
}

TEST_F(MpzTest, DivisionIdentitiesOnLongOperands) {
    Rng rng{12345};
    for (int i = 0; i < 1500; ++i) {
        mpz_t a = random_mpz(rng, 12), b = random_mpz(rng, 8);
        if (b.len == 0) {
            continue;
        }
        mpz_t q, r, check;
        mpz_init_zero(&q);
        mpz_init_zero(&r);
        mpz_init_zero(&check);
        mpz_divmod_inpl(&q, &r, &a, &b);
        ASSERT_TRUE(well_formed(&q) && well_formed(&r));
        // a == q * b + r, with r zero or of b's sign and smaller than b.
        mpz_mul_inpl(&check, &q, &b);
        mpz_add_inpl(&check, &check, &r);
        ASSERT_EQ(mpz_cmp(&check, &a), 0) << text_of(&a) << " divmod " << text_of(&b);
        ASSERT_TRUE(r.len == 0 || r.neg == b.neg) << text_of(&a) << " divmod " << text_of(&b);
        // Signs are removed before comparing, since a negative divisor comes with a remainder that
        // is negative or zero.
        mpz_t abs_r, abs_b;
        mpz_init_zero(&abs_r);
        mpz_init_zero(&abs_b);
        mpz_abs_inpl(&abs_r, &r);
        mpz_abs_inpl(&abs_b, &b);
        ASSERT_LT(mpz_cmp(&abs_r, &abs_b), 0);
        // (a * b) / b == a exactly.
        mpz_mul_inpl(&check, &a, &b);
        mpz_divmod_inpl(&q, &r, &check, &b);
        ASSERT_EQ(mpz_cmp(&q, &a), 0) << text_of(&a) << " * " << text_of(&b);
        ASSERT_EQ(r.len, 0u);
        for (mpz_t *z : {&a, &b, &q, &r, &check, &abs_r, &abs_b}) {
            mpz_deinit(z);
        }
    }
}

TEST_F(MpzTest, ShiftsRoundTowardsMinusInfinity) {
    // Shifting has to floor like division by a power of two: -5 >> 1 is -3, and a negative value
    // shifted far enough settles at -1. For -0xffffffff0001 >> 16 the magnitude shifts to
    // 0xffffffff, and the lost bit rounds it up to 0x100000000, which takes a third digit.
    struct {
        long long value;
        size_t shift;
        long long right; // value >> shift
    } cases[] = {
        {-5, 1, -3}, {5, 1, 2}, {-1, 100, -1}, {1, 100, 0}, {-(1LL << 40), 100, -1}, {-(1LL << 40), 40, -1},
        {-(1LL << 40), 41, -1}, {-(1LL << 40) - 1, 40, -2}, {-0x1ffffLL, 1, -0x10000}, {-0xffff0001LL, 16, -0x10000},
        {-0xffffffff0001LL, 16, -0x100000000LL}, // the rounding carries into a new digit
        {-0x10000, 16, -1}, {0x12345678, 16, 0x1234}, {0, 5, 0},
    };
    for (auto c : cases) {
        mpz_t z = mpz_ll(c.value), r;
        mpz_init_zero(&r);
        mpz_shr_inpl(&r, &z, c.shift);
        expect_value(&r, c.right, std::to_string(c.value) + " >> " + std::to_string(c.shift));
        // The in-place shift goes last because it destroys z, the source of the first one.
        mpz_shr_inpl(&z, &z, c.shift);
        expect_value(&z, c.right, "in place");
    }
    Rng rng{777};
    for (int i = 0; i < 400; ++i) {
        mpz_t a = random_mpz(rng, 10), t, power, q, rem;
        // Up to 89, so the shifts cover none, part of a digit, and several whole digits.
        size_t n = rng.next() % 90;
        mpz_init_zero(&t);
        mpz_init_zero(&q);
        mpz_init_zero(&rem);
        power = mpz_ll(1);
        // Turns 1 into 2^n, which serves as the multiplier and then as the divisor.
        mpz_shl_inpl(&power, &power, n);
        // (a << n) == a * 2^n and (a << n) >> n == a.
        mpz_shl_inpl(&t, &a, n);
        mpz_mul_inpl(&q, &a, &power);
        ASSERT_EQ(mpz_cmp(&t, &q), 0);
        mpz_shr_inpl(&t, &t, n);
        ASSERT_EQ(mpz_cmp(&t, &a), 0);
        // a >> n == floor(a / 2^n).
        mpz_shr_inpl(&t, &a, n);
        // The division floors too, so its quotient can stand as the reference for negative values
        // of a.
        mpz_divmod_inpl(&q, &rem, &a, &power);
        ASSERT_TRUE(well_formed(&t));
        ASSERT_EQ(mpz_cmp(&t, &q), 0) << text_of(&a) << " >> " << n;
        for (mpz_t *z : {&a, &t, &power, &q, &rem}) {
            mpz_deinit(z);
        }
    }
}

TEST_F(MpzTest, BitwiseIdentitiesOnLongNegatives) {
    Rng rng{4242};
    mpz_t minus_one = mpz_ll(-1);
    for (int i = 0; i < 600; ++i) {
        mpz_t a = random_mpz(rng, 9), b = random_mpz(rng, 9), x, y, s;
        mpz_init_zero(&x);
        mpz_init_zero(&y);
        mpz_init_zero(&s);
        // (a & b) + (a | b) == a + b
        mpz_and_inpl(&x, &a, &b);
        mpz_or_inpl(&y, &a, &b);
        ASSERT_TRUE(well_formed(&x) && well_formed(&y));
        mpz_add_inpl(&x, &x, &y);
        mpz_add_inpl(&s, &a, &b);
        ASSERT_EQ(mpz_cmp(&x, &s), 0) << text_of(&a) << " " << text_of(&b);
        // a ^ b == (a | b) - (a & b)
        mpz_and_inpl(&x, &a, &b);
        mpz_sub_inpl(&y, &y, &x);
        mpz_xor_inpl(&x, &a, &b);
        ASSERT_EQ(mpz_cmp(&x, &y), 0) << text_of(&a) << " " << text_of(&b);
        // ~a == -a - 1, a & ~a == 0, a | ~a == -1
        mpz_not_inpl(&x, &a);
        // Builds -a - 1 from negation and addition, independently of mpz_not_inpl.
        mpz_neg_inpl(&y, &a);
        mpz_add_inpl(&y, &y, &minus_one);
        ASSERT_EQ(mpz_cmp(&x, &y), 0) << text_of(&a);
        mpz_and_inpl(&y, &a, &x);
        ASSERT_EQ(y.len, 0u);
        mpz_or_inpl(&y, &a, &x);
        ASSERT_EQ(mpz_cmp(&y, &minus_one), 0);
        for (mpz_t *z : {&a, &b, &x, &y, &s}) {
            mpz_deinit(z);
        }
    }
    // Values beyond 63 bits: 2^80 & -1, -(2^80) | 1, -1 ^ 2^80.
    mpz_t big = parse("1208925819614629174706176"), r;
    mpz_init_zero(&r);
    mpz_and_inpl(&r, &big, &minus_one);
    EXPECT_EQ(text_of(&r), "1208925819614629174706176");
    // Setting bit 0 of -(2^80) adds one, so the text ends in 175 instead of 176.
    mpz_neg_inpl(&r, &big);
    mpz_t one = mpz_ll(1);
    mpz_or_inpl(&r, &r, &one);
    EXPECT_EQ(text_of(&r), "-1208925819614629174706175");
    // Flipping bits against -1 is the same as inverting them, so this and the mpz_not_inpl below
    // both give -(2^80) - 1.
    mpz_xor_inpl(&r, &minus_one, &big);
    EXPECT_EQ(text_of(&r), "-1208925819614629174706177");
    mpz_not_inpl(&r, &big);
    EXPECT_EQ(text_of(&r), "-1208925819614629174706177");
}

TEST_F(MpzTest, TextRoundTripsInEveryBase) {
    Rng rng{99};
    std::vector<long long> values(std::begin(edge_values), std::end(edge_values));
    for (int i = 0; i < 40; ++i) {
        values.push_back(random_ll(rng));
    }
    for (unsigned base = 2; base <= 36; ++base) {
        for (long long v : values) {
            std::string ref = ref_text(v, base);
            mpz_t z = parse(ref, base);
            expect_value(&z, v, ref + " in base " + std::to_string(base));
            // Bases 33 to 36 are checked for reading alone; printing is tested up to 32.
            if (base <= 32) {
                EXPECT_EQ(text_of(&z, base), ref) << "base " << base;
            }
            mpz_deinit(&z);
        }
    }
    for (unsigned base = 2; base <= 32; ++base) {
        // These values can be too long for ref_text, so printing and parsing are checked against
        // each other.
        for (int i = 0; i < 20; ++i) {
            mpz_t a = random_mpz(rng, 14);
            std::string text = text_of(&a, base);
            mpz_t back = parse(text, base);
            ASSERT_EQ(mpz_cmp(&a, &back), 0) << text << " in base " << base;
            mpz_deinit(&a);
            mpz_deinit(&back);
        }
    }
    // base_char is the letter used for digit ten, so 'A' gives upper-case output.
    mpz_t upper = mpz_ll(-0xabcdef);
    EXPECT_EQ(text_of(&upper, 16, "", 'A'), "-ABCDEF");
}

TEST_F(MpzTest, TextScanStopsAtTheFirstForeignCharacter) {
    // used counts the characters taken, and value is what those alone are worth: "1010_1" stops at
    // the underscore after 4 and gives 10, while "ZZ" in base 36 is 35 * 36 + 35 = 1295. If the
    // first character is foreign, nothing is used and the value is 0. A "0" marked negative has to
    // come out as plain zero.
    struct {
        const char *text;
        unsigned base;
        bool neg;
        size_t used;
        long long value;
    } cases[] = {
        {"123xyz", 10, false, 3, 123}, {"ZZ", 36, false, 2, 1295}, {"zZ", 36, true, 2, -1295},
        {"1010_1", 2, false, 4, 10}, {"102", 2, false, 2, 2}, {"", 10, false, 0, 0}, {"0", 10, true, 1, 0},
        {"00012", 10, false, 5, 12}, {"ff ", 16, false, 2, 255}, {"9", 8, false, 0, 0},
    };
    for (auto c : cases) {
        mpz_t z;
        mpz_init_zero(&z);
        EXPECT_EQ(mpz_set_from_str(&z, c.text, strlen(c.text), c.neg, c.base), c.used) << c.text;
        expect_value(&z, c.value, c.text);
    }
}

TEST_F(MpzTest, TextSeparatorsAndPrefixes) {
    // Separators group three digits in base 10 and four in bases 2 and 16, counted from the right.
    // The sign goes before the prefix, and no separator follows the prefix directly.
    struct {
        long long value;
        unsigned base;
        const char *prefix;
        char comma;
        const char *text;
    } cases[] = {
        {1LL << 40, 10, "", ',', "1,099,511,627,776"}, {1LL << 40, 16, "0x", '_', "0x100_0000_0000"},
        {-(1LL << 40), 16, "0x", '_', "-0x100_0000_0000"}, {999, 10, "", ',', "999"}, {1000, 10, "", ',', "1,000"},
        {-123456, 10, "", ',', "-123,456"}, {0, 16, "0x", '_', "0x0"}, {0xffff, 2, "0b", '_', "0b1111_1111_1111_1111"},
        {-8, 8, "0o", 0, "-0o10"},
    };
    for (auto c : cases) {
        mpz_t z = mpz_ll(c.value);
        EXPECT_EQ(text_of(&z, c.base, c.prefix, 'a', c.comma), c.text);
    }
}

TEST_F(MpzTest, Powers) {
    // 3^39 is the largest power of 3 that fits a long long. A negative exponent gives 0 for base
    // 2, and 0 ** 0 is 1. The exponents around 2^40 would take far too long if the library
    // multiplied once per step of the exponent.
    struct {
        long long base, exp, result;
    } cases[] = {
        {3, 39, 4052555153018976267LL}, {-3, 39, -4052555153018976267LL}, {-2, 61, -(1LL << 61)}, {7, 0, 1},
        {0, 0, 1}, {0, 5, 0}, {2, -1, 0}, {1, 1LL << 40, 1}, {-1, (1LL << 40) + 1, -1},
    };
    for (auto c : cases) {
        mpz_t b = mpz_ll(c.base), e = mpz_ll(c.exp), r;
        mpz_init_zero(&r);
        mpz_pow_inpl(&r, &b, &e);
        expect_value(&r, c.result, std::to_string(c.base) + " ** " + std::to_string(c.exp));
        // The destination is also the base here, so the library must not lose the base before it
        // has finished with it.
        mpz_pow_inpl(&b, &b, &e);
        expect_value(&b, c.result, "into the base");
    }
    mpz_t two = mpz_ll(2), e = mpz_ll(1000), r, shifted = mpz_ll(1);
    mpz_init_zero(&r);
    mpz_pow_inpl(&r, &two, &e);
    // 2^1000 is far beyond any machine reference, so the shift supplies the expected value.
    mpz_shl_inpl(&shifted, &shifted, 1000);
    EXPECT_EQ(mpz_cmp(&r, &shifted), 0);
}

// Modular power by the definition, for moduli below 2^31.
long long ref_pow3(long long b, long long e, long long m) {
    // Reducing 1 at the start makes exponent 0 come out right: it gives 0 for a modulus of 1 and
    // -2 for a modulus of -3.
    long long r = floor_mod(1, m);
    b = floor_mod(b, m);
    for (long long i = 0; i < e; ++i) {
        // Both factors are smaller than m in magnitude, so with m below 2^31 the product stays
        // under 2^62 and fits.
        r = floor_mod(r * b, m);
    }
    return r;
}

TEST_F(MpzTest, ModularPowers) {
    // The result takes the sign of the modulus: 5^3 is 125, and -18 * -7 is 126, which leaves -1.
    // Likewise -8 gives 2 modulo 5 but -3 modulo -5. Negative exponents and a modulus of 1 or -1
    // give 0.
    struct {
        long long base, exp, mod, result;
    } cases[] = {
        {3, 4, 5, 1}, {2, 10, 1, 0}, {2, -1, 5, 0}, {2, 3, -1, 0}, {2, 0, -3, -2}, {0, 0, 5, 1}, {0, 3, 5, 0},
        {5, 3, -7, -1}, {-2, 3, 5, 2}, {-2, 3, -5, -3}, {123456789, 1LL << 40, 1000000007, 181305574},
    };
    for (auto c : cases) {
        mpz_t b = mpz_ll(c.base), e = mpz_ll(c.exp), m = mpz_ll(c.mod), r;
        mpz_init_zero(&r);
        mpz_pow3_inpl(&r, &b, &e, &m);
        expect_value(&r, c.result,
            "pow(" + std::to_string(c.base) + ", " + std::to_string(c.exp) + ", " + std::to_string(c.mod) + ")");
    }
    Rng rng{31337};
    for (int i = 0; i < 300; ++i) {
        // Shifting by 32 keeps the modulus within the limit of ref_pow3, and exponents below 40
        // keep its plain loop short.
        long long b = random_ll(rng) >> 20, e = (long long)(rng.next() % 40), m = random_ll(rng) >> 32;
        if (m == 0) {
            continue;
        }
        mpz_t zb = mpz_ll(b), ze = mpz_ll(e), zm = mpz_ll(m), r;
        mpz_init_zero(&r);
        mpz_pow3_inpl(&r, &zb, &ze, &zm);
        expect_value(&r, ref_pow3(b, e, m), "pow3");
    }
    // Beyond 64 bits: pow(a, e, m) == (a ** e) % m.
    for (int i = 0; i < 60; ++i) {
        // The exponent stays below 12 because mpz_pow_inpl computes the full power: a base of 96
        // bits already grows to about 1056.
        mpz_t a = random_mpz(rng, 6), m = random_mpz(rng, 5), e = mpz_ll((long long)(rng.next() % 12)), r, p;
        if (m.len == 0) {
            continue;
        }
        mpz_init_zero(&r);
        mpz_init_zero(&p);
        mpz_pow3_inpl(&r, &a, &e, &m);
        mpz_pow_inpl(&p, &a, &e);
        // The base is no longer needed, so a is reused for the expected remainder; the operands
        // are p and m, as floor_mod_mpz requires.
        floor_mod_mpz(&a, &p, &m);
        ASSERT_EQ(mpz_cmp(&r, &a), 0);
    }
}

TEST_F(MpzTest, BytesInBothOrders) {
    // The bytes are the low part of the two's complement value and are checked even when it
    // doesn't fit: 256 in one byte writes 00 and reports false. Unsigned output rejects a negative
    // value whatever the length. With no bytes at all, 0 alone fits.
    struct {
        long long value;
        size_t len;
        bool as_signed;
        const char *little; // bytes, least significant first
        bool fits;
    } cases[] = {
        {255, 1, false, "ff", true}, {256, 1, false, "00", false}, {-1, 2, true, "ffff", true},
        {-1, 4, false, "ffffffff", false}, {-128, 1, true, "80", true}, {128, 1, true, "80", false},
        {-129, 1, true, "7f", false}, {127, 1, true, "7f", true}, {0, 0, true, "", true}, {-1, 0, true, "", false},
        {1, 0, false, "", false}, {0x12345678, 6, false, "785634120000", true},
        {-0x12345678, 6, true, "88a9cbedffff", true}, {0x8000, 2, true, "0080", false},
        {-0x8000, 2, true, "0080", true}, {0x10000, 2, false, "0000", false},
    };
    for (auto c : cases) {
        for (bool big_endian : {false, true}) {
            mpz_t z = mpz_ll(c.value);
            uint8_t buf[8];
            bool fits = mpz_as_bytes(&z, big_endian, c.as_signed, c.len, buf);
            std::string hex;
            for (size_t k = 0; k < c.len; ++k) {
                char two[3];
                // Big-endian output is read from its last byte backwards, so one expected string
                // serves both orders.
                snprintf(two, sizeof(two), "%02x", buf[big_endian ? c.len - 1 - k : k]);
                hex += two;
            }
            EXPECT_EQ(hex, c.little) << c.value << " big_endian " << big_endian;
            EXPECT_EQ(fits, c.fits) << c.value << " in " << c.len << " signed " << c.as_signed;
        }
    }

    const uint8_t all_ones[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    const uint8_t padded[5] = {0x00, 0x00, 0x01, 0x02, 0x03};
    mpz_t z;
    mpz_init_zero(&z);
    mpz_set_from_bytes(&z, true, 8, all_ones);
    // 2^64 - 1 needs more than the 63 bits that value_of allows, so it is compared as text.
    EXPECT_EQ(text_of(&z), "18446744073709551615");
    mpz_set_from_bytes(&z, true, 5, padded);
    expect_value(&z, 0x010203, "big-endian with leading zeros");
    mpz_set_from_bytes(&z, false, 5, padded);
    // Read the other way round, the two leading zero bytes become the lowest digit: 00 00 01 02 03
    // is 0x0302010000.
    expect_value(&z, 0x0302010000LL, "little-endian");
    mpz_set_from_bytes(&z, false, 2, padded);
    EXPECT_EQ(z.len, 0u);

    // Round trips of long values: unsigned in exactly enough bytes, signed with one byte of sign.
    Rng rng{2024};
    for (int i = 0; i < 200; ++i) {
        mpz_t a = random_mpz(rng, 8), back, wrapped;
        mpz_init_zero(&back);
        mpz_init_zero(&wrapped);
        bool big_endian = rng.next() & 1;
        uint8_t buf[32];
        // This leaves room for a sign bit: 15 bits take 2 bytes, while 16 bits take 3.
        size_t n = mpz_bit_length(&a) / 8 + 1;
        ASSERT_TRUE(mpz_as_bytes(&a, big_endian, true, n, buf));
        mpz_set_from_bytes(&back, big_endian, n, buf);
        // Read unsigned, a negative value comes back as a + 2^(8n).
        if (a.neg) {
            // For -1 the length n is 1 and the byte is ff. Read as unsigned it is 255, which is -1
            // + 2^8.
            mpz_t power = mpz_ll(1);
            mpz_shl_inpl(&power, &power, 8 * n);
            mpz_add_inpl(&wrapped, &a, &power);
            mpz_deinit(&power);
        } else {
            mpz_set(&wrapped, &a);
        }
        ASSERT_EQ(mpz_cmp(&back, &wrapped), 0);
        mpz_abs_inpl(&a, &a);
        // Rounds up to whole bytes, the smallest unsigned size for the magnitude; one byte less
        // has to be refused below.
        n = (mpz_bit_length(&a) + 7) / 8;
        ASSERT_TRUE(mpz_as_bytes(&a, big_endian, false, n, buf));
        mpz_set_from_bytes(&back, big_endian, n, buf);
        ASSERT_EQ(mpz_cmp(&back, &a), 0);
        // Zero has no bytes to remove, and n - 1 would wrap around as a size_t.
        if (n > 0) {
            ASSERT_FALSE(mpz_as_bytes(&a, big_endian, false, n - 1, buf));
        }
        for (mpz_t *p : {&a, &back, &wrapped}) {
            mpz_deinit(p);
        }
    }
}

TEST_F(MpzTest, FloatConversions) {
    // Conversion drops the fraction, so -0.99 becomes zero, which must not keep its sign. 16777217
    // is 2^24 + 1, one bit more than a float holds, so the literal is already 16777216. The text
    // for 1e30f is the exact value of the nearest float.
    struct {
        float f;
        const char *text;
    } from_float[] = {
        {2.9e9f, "2900000000"}, {-2.9e9f, "-2900000000"}, {0.5f, "0"}, {-0.99f, "0"}, {1.0f, "1"},
        {1073741824.0f, "1073741824"}, {1e30f, "1000000015047466219876688855040"}, {16777217.0f, "16777216"},
    };
    for (auto c : from_float) {
        mpz_t z;
        mpz_init_zero(&z);
        mpz_set_from_float(&z, c.f);
        EXPECT_TRUE(well_formed(&z));
        EXPECT_EQ(text_of(&z), c.text) << c.f;
        EXPECT_EQ(mpz_as_float(&z), truncf(c.f)) << c.f;
    }
    mpz_t z = parse("1267650600228229401496703205376"); // 2^100
    EXPECT_EQ(mpz_as_float(&z), ldexpf(1.0f, 100));
    mpz_neg_inpl(&z, &z);
    EXPECT_EQ(mpz_as_float(&z), -ldexpf(1.0f, 100));
    // The value is now -(2^300), beyond the float range, so the conversion gives an infinity with
    // the sign kept.
    mpz_shl_inpl(&z, &z, 200);
    EXPECT_EQ(mpz_as_float(&z), -INFINITY);
}

TEST_F(MpzTest, MachineWordsHashAndBitLength) {
    // The hash keeps the low 32 bits of the magnitude and then applies the sign: -0x100000005
    // gives -5 and 2^40 gives 0. Bit length looks at the magnitude alone. -0x80000000 counts as
    // not fitting, although qn_int_t can hold it.
    struct {
        long long value;
        bool fits;
        qn_int_t hash;
        size_t bits;
    } cases[] = {
        {0, true, 0, 0}, {-1, true, -1, 1}, {0x7fffffff, true, 0x7fffffff, 31}, {0x80000000LL, false, INT_MIN, 32},
        {-0x7fffffff, true, -0x7fffffff, 31}, {-0x80000000LL, false, INT_MIN, 32},
        {0x100000005LL, false, 5, 33}, {-0x100000005LL, false, -5, 33}, {1LL << 40, false, 0, 41},
        {-(1LL << 40), false, 0, 41}, {-(1LL << 30), true, -(1 << 30), 31}, {0xffff, true, 0xffff, 16},
        {0x10000, true, 0x10000, 17},
    };
    for (auto c : cases) {
        mpz_t z = mpz_ll(c.value);
        qn_int_t value = 12345;
        EXPECT_EQ(mpz_as_int_checked(&z, &value), c.fits) << c.value;
        // The output is looked at only after success; nothing is expected of it when the
        // conversion is refused.
        if (c.fits) {
            EXPECT_EQ(value, c.value);
        }
        EXPECT_EQ(mpz_hash(&z), c.hash) << c.value;
        EXPECT_EQ(mpz_bit_length(&z), c.bits) << c.value;
    }
}

} // namespace
