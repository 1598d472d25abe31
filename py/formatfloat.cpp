// Single-precision float to text: the mantissa is computed in float arithmetic, written out and
// parsed back, and corrected until the text reads back to the stored value.
#include "py/formatfloat.h"

#include <math.h>

#include "py/misc.h"
#include "py/parsenum.h"

// Digits single precision can carry; more requested digits are written as zeros.
#define MAX_DIGITS (9)
// Digits computed first; one more is added each time the text does not read back.
#define START_DIGITS (6)
#define MAX_CORRECTIONS (12)

static const uint32_t pow10_table[MAX_DIGITS + 1] = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000,
};

static uint32_t float_bits(qn_float_t f) {
    union { qn_float_t f; uint32_t u; } num = {f};
    return num.u;
}

// How a mantissa m (the value m * 10^lsd) is written.
struct float_layout_t {
    char mode;   // 'e', 'f' or 'g'
    bool upper;  // "E" instead of "e"
    int prec;    // e, f: digits after the point; g: significant digits
    int g_limit; // g: decimal exponents from -4 up to below this are written positionally
};

// Decimal digits of a mantissa, lowest first; lsd is the position of digits[0].
struct float_digits_t {
    char digits[MAX_DIGITS + 2];
    int lsd;
    int exp; // position of the leading digit
};

// The digit at decimal position pos: zero outside the digits.
static char digit_at(const float_digits_t *d, int pos) {
    return pos >= d->lsd && pos <= d->exp ? d->digits[pos - d->lsd] : '0';
}

// Writes m * 10^lsd by the layout into out, zero-terminated; returns the length.
static size_t qn_format_mantissa(char *out, const float_layout_t *layout, uint32_t m, int lsd) {
    float_digits_t d;
    int n = 0;
    do {
        d.digits[n++] = (char)('0' + m % 10);
        m /= 10;
    } while (m != 0);
    d.lsd = n == 1 && d.digits[0] == '0' ? 0 : lsd;
    d.exp = d.lsd + n - 1;
    int exp = d.exp;

    char mode = layout->mode;
    int decimals = layout->prec;
    if (mode == 'g') {
        if (exp < -4 || exp >= layout->g_limit) {
            mode = 'e';
            decimals = layout->prec - 1;
        } else {
            mode = 'f';
            decimals = exp < layout->prec ? layout->prec - 1 - exp : 0;
        }
    }
    char *p = out;
    if (mode == 'e') {
        *p++ = digit_at(&d, exp);
        if (decimals > 0) {
            *p++ = '.';
            for (int i = 1; i <= decimals; ++i) {
                *p++ = digit_at(&d, exp - i);
            }
        }
    } else {
        if (exp < 0) {
            *p++ = '0';
        }
        for (int pos = exp; pos >= 0; --pos) {
            *p++ = digit_at(&d, pos);
        }
        if (decimals > 0) {
            *p++ = '.';
            for (int pos = -1; pos >= -decimals; --pos) {
                *p++ = digit_at(&d, pos);
            }
        }
    }
    if (layout->mode == 'g' && decimals > 0) {
        while (p[-1] == '0') {
            --p;
        }
        if (p[-1] == '.') {
            --p;
        }
    }
    if (mode == 'e') {
        *p++ = layout->upper ? 'E' : 'e';
        *p++ = exp < 0 ? '-' : '+';
        unsigned e = exp < 0 ? -exp : exp;
        if (e >= 100) {
            *p++ = (char)('0' + e / 100);
        }
        *p++ = (char)('0' + e / 10 % 10);
        *p++ = (char)('0' + e % 10);
    }
    *p = '\0';
    return p - out;
}

// Decimal exponent e with 10^e <= v < 10^(e+1), for a finite v > 0.
static int decimal_exponent(qn_float_t v) {
    int bin_exp = (int)((float_bits(v) >> 23) & 0xff) - 127;
    int e = (int)floorf((qn_float_t)bin_exp * 0.30103f);
    while (e > -46 && qn_decimal_exp(1.0f, e) > v) {
        --e;
    }
    while (qn_decimal_exp(1.0f, e + 1) <= v) {
        ++e;
    }
    return e;
}

// The value v * 10^scale rounded to an integer with n_digits significant digits. Beyond 6 digits the
// scaling stops short by one or two powers of ten, which single precision cannot carry.
static uint32_t scaled_mantissa(qn_float_t v, int scale, int n_digits) {
    int short_by = n_digits <= START_DIGITS ? 0 : n_digits == START_DIGITS + 1 ? 1 : 2;
    qn_float_t scaled = qn_decimal_exp(v, scale - short_by);
    // Rounds half up; the fraction is exact, where adding 0.5 could round up a fraction below 0.5.
    uint32_t m = (uint32_t)scaled;
    if (scaled - (qn_float_t)m >= 0.5f) {
        ++m;
    }
    return m * pow10_table[short_by];
}

// The value the text at s reads back as.
static qn_float_t read_back(const char *s, size_t len) {
    qn_float_t result = 0;
    qn_parse_float_internal(s, len, &result);
    return result;
}

static bool reads_back(qn_float_t back, uint32_t target) {
    return (float_bits(back) & ~(uint32_t)3) == target;
}

// Writes f > 0 (decimal exponent exp) with up to `wanted` significant digits into s; returns the
// length. The first rounding is kept when it reads back; otherwise the candidates found by stepping
// toward the value are ranked: reading back first, then the smaller error. A best candidate that
// does not read back makes one more digit be tried. The two lowest bits of the value are not
// compared, as boxed floats do not keep them.
static size_t format_readback(qn_float_t f, char *s, const float_layout_t *layout, int exp, int wanted) {
    uint32_t target = float_bits(f) & ~(uint32_t)3;
    for (int n = wanted < START_DIGITS ? wanted : START_DIGITS;; ++n) {
        int lsd = exp - n + 1;
        uint32_t m = scaled_mantissa(f, -lsd, n);
        if (layout->mode != 'f' && n > 0) {
            // A carry into an extra digit keeps the number of significant digits.
            while (m >= pow10_table[n]) {
                m = (m + 5) / 10;
                ++lsd;
            }
        }
        size_t len = qn_format_mantissa(s, layout, m, lsd);
        qn_float_t back = read_back(s, len);
        if (reads_back(back, target)) {
            return len;
        }
        uint32_t best_m = m;
        qn_float_t best_err = fabsf(back - f);
        bool best_reads_back = false;
        // Step toward the value with halving steps.
        uint32_t step = n <= START_DIGITS ? 1 : (uint32_t)1 << (3 * n - 18);
        for (int tries = 0; tries < MAX_CORRECTIONS && step > 0; ++tries, step >>= 1) {
            if (back < f) {
                m += step;
            } else if (m >= step) {
                m -= step;
            } else {
                continue;
            }
            back = read_back(s, qn_format_mantissa(s, layout, m, lsd));
            qn_float_t err = fabsf(back - f);
            bool candidate_reads_back = reads_back(back, target);
            if (candidate_reads_back != best_reads_back ? candidate_reads_back
                    : err < best_err || (err == best_err && m % 10 == 0 && best_m % 10 != 0)) {
                best_err = err;
                best_m = m;
                best_reads_back = candidate_reads_back;
            }
        }
        if (best_reads_back || n >= wanted) {
            return qn_format_mantissa(s, layout, best_m, lsd);
        }
    }
}

int qn_format_float(qn_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign) {
    qn_assert(buf_size >= 19);
    char *s = buf;
    if (signbit(f) && !isnan(f)) {
        *s++ = '-';
        f = -f;
    } else if (sign != '\0') {
        *s++ = sign;
    }
    // Characters left, without the terminating zero.
    int room = (int)(buf_size - (s - buf)) - 1;
    bool upper = fmt >= 'A' && fmt <= 'Z';
    if (isinf(f) || isnan(f)) {
        const char *text = isinf(f) ? (upper ? "INF" : "inf") : (upper ? "NAN" : "nan");
        memcpy(s, text, 4);
        return (int)(s + 3 - buf);
    }

    char lower_fmt = (char)(fmt | 0x20);
    float_layout_t layout = {lower_fmt == 'f' ? 'f' : lower_fmt == 'g' ? 'g' : 'e', upper, 0, 0};
    if (prec == QN_FLOAT_REPR_PREC) {
        layout.mode = 'g';
        prec = MAX_DIGITS;
        layout.g_limit = 16;
    } else if (prec < 0) {
        prec = 6;
    }
    int exp = f == 0 ? 0 : decimal_exponent(f);
    if (layout.mode == 'f') {
        // The integer digits (one more for a carry) must fit; the decimals get the room left.
        int int_digits = exp < 0 ? 1 : exp + 2;
        if (int_digits + (prec > 0 ? 2 : 0) > room) {
            layout.mode = 'g';
        } else if (prec > room - int_digits - 1) {
            prec = room - int_digits - 1;
        }
    }
    if (layout.mode == 'e' && prec > room - 6) {
        prec = room - 6;
    } else if (layout.mode == 'g' && layout.g_limit == 0) {
        // The longest forms: "0.000" or "d." followed by the digits, and digits with "e-dd".
        if (prec > room - 5) {
            prec = room - 5;
        }
        if (prec < 1) {
            prec = 1;
        }
        layout.g_limit = prec;
    }
    layout.prec = prec;

    size_t len;
    if (f == 0) {
        len = qn_format_mantissa(s, &layout, 0, 0);
    } else {
        // Significant digits wanted; in f mode the lowest written position is fixed instead.
        int wanted = layout.mode == 'e' ? prec + 1 : layout.mode == 'g' ? prec : exp + 1 + prec;
        len = format_readback(f, s, &layout, exp, wanted < MAX_DIGITS ? wanted : MAX_DIGITS);
    }
    qn_assert(s + len < buf + buf_size);
    return (int)(s + len - buf);
}
