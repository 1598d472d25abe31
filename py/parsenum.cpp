// Number texts to int, float and complex objects.
#include "py/parsenum.h"

#include <math.h>

#include "py/objcomplex.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/runtime.h"

namespace {

// Mantissa digits stop going in once it reaches this value, so that mantissa * 10 + 9 still
// fits 32 bits.
constexpr uint32_t MANTISSA_FULL = 429496728;
// Exponent digits beyond this value are ignored: the result is infinity or zero anyway.
constexpr int EXPONENT_FULL = 107374181;

// Errors of source literals are SyntaxErrors at the literal's line.
QN_NORETURN void raise_exc(qn_obj_t exc, qn_lexer_t *lex) {
    if (lex != nullptr) {
        ((qn_obj_base_t *)QN_OBJ_TO_PTR(exc))->type = &qn_type_SyntaxError;
        qn_lexer_raise_exc_at_token(lex, exc);
    }
    qn_raise_obj(exc);
}

const char *skip_space(const char *str, const char *top) {
    while (str < top && unichar_isspace((uint8_t)*str)) {
        ++str;
    }
    return str;
}

// The value of a digit of base 36; 36 for any other character.
unsigned digit_value(unsigned c) {
    if (c - '0' < 10) {
        return c - '0';
    }
    c |= 0x20;
    if (c - 'a' < 26) {
        return c - 'a' + 10;
    }
    return 36;
}

// True when the len characters at str spell word (lower case) in any case.
bool match_word(const char *str, const char *top, const char *word, size_t len) {
    if ((size_t)(top - str) < len) {
        return false;
    }
    for (size_t i = 0; i < len; ++i) {
        if ((str[i] | 0x20) != word[i]) {
            return false;
        }
    }
    return true;
}

struct decimal_t {
    uint32_t mantissa;
    int exp_adj; // decimal exponent of the mantissa's last digit
};

// Appends a digit to the mantissa; once it is full, an integer digit only scales the value and
// a fraction digit is dropped.
void add_digit(decimal_t *dec, unsigned digit, bool fraction) {
    if (dec->mantissa < MANTISSA_FULL) {
        dec->mantissa = dec->mantissa * 10 + digit;
        if (fraction) {
            --dec->exp_adj;
        }
    } else if (!fraction) {
        ++dec->exp_adj;
    }
}

// Multiplies in deferred zeros.
void add_zeros(decimal_t *dec, size_t *n_zeros, bool fraction) {
    for (; *n_zeros > 0 && dec->mantissa < MANTISSA_FULL; --*n_zeros) {
        add_digit(dec, 0, fraction);
    }
    if (!fraction) {
        dec->exp_adj += (int)*n_zeros;
    }
    *n_zeros = 0;
}

} // namespace

size_t qn_parse_num_base(const char *str, size_t len, int *base) {
    if (len < 2 || str[0] != '0') {
        if (*base == 0) {
            *base = 10;
        }
        return 0;
    }
    int c = str[1] | 0x20;
    int prefix_base = c == 'x' ? 16 : c == 'o' ? 8 : c == 'b' ? 2 : 0;
    if (prefix_base == 0) {
        if (*base == 0) {
            *base = 1; // a leading zero: only zeros may follow
        }
        return 0;
    }
    if (*base == 0 || *base == prefix_base) {
        *base = prefix_base;
        return 2;
    }
    return 0;
}

qn_obj_t qn_parse_num_integer(const char *str, size_t len, int base, qn_lexer_t *lex) {
    const char *top = str + len;
    if (base != 0 && (base < 2 || base > 36)) {
        raise_exc(qn_obj_new_exception_msg_varg(&qn_type_ValueError, QN_ERROR_TEXT("%q must be %d-%d"),
                      QN_QSTR_base, 2, 36),
            lex);
    }

    str = skip_space(str, top);
    bool neg = false;
    if (str < top && (*str == '+' || *str == '-')) {
        neg = *str == '-';
        ++str;
    }
    str += qn_parse_num_base(str, top - str, &base);

    const char *digits = str;
    qn_obj_t result = QN_OBJ_NULL;
    qn_int_t value = 0;
    bool have_digit = false;
    for (; str < top; ++str) {
        unsigned c = (uint8_t)*str;
        if (c == '_') {
            continue;
        }
        unsigned digit = digit_value(c);
        if (digit >= (unsigned)base) {
            break;
        }
        have_digit = true;
        if (__builtin_mul_overflow(value, base, &value) || value > QN_SMALL_INT_MAX - (qn_int_t)digit) {
            // Too big for a small int: the big-integer parser reads the digits again.
            str = digits;
            result = qn_obj_new_int_from_str_len(&str, top - digits, neg, base);
            break;
        }
        value += digit;
    }

    if (!have_digit || skip_space(str, top) != top) {
        raise_exc(qn_obj_new_exception_msg_varg(&qn_type_ValueError,
                      QN_ERROR_TEXT("invalid syntax for integer with base %d"), base == 1 ? 0 : base),
            lex);
    }
    if (result == QN_OBJ_NULL) {
        result = QN_OBJ_NEW_SMALL_INT(neg ? -value : value);
    }
    return result;
}

const char *qn_parse_float_internal(const char *str, size_t len, qn_float_t *result) {
    enum { IN_INTEGER, IN_FRACTION, IN_EXPONENT } state = IN_INTEGER;
    const char *top = str + len;
    decimal_t dec = {0, 0};
    size_t zeros_int = 0;  // deferred zeros of the integer part
    size_t zeros_frac = 0; // deferred zeros of the fraction
    bool have_digit = false;
    int exp_val = 0;
    bool exp_neg = false;
    bool have_exp_digit = false;

    const char *p = str;
    for (; p < top; ++p) {
        unsigned c = (uint8_t)*p;
        unsigned digit = c - '0';
        if (c == '_') {
            continue;
        }
        if (digit < 10) {
            if (state == IN_EXPONENT) {
                have_exp_digit = true;
                if (exp_val < EXPONENT_FULL) {
                    exp_val = exp_val * 10 + (int)digit;
                }
            } else if (digit == 0) {
                have_digit = true;
                ++*(state == IN_INTEGER ? &zeros_int : &zeros_frac);
            } else {
                have_digit = true;
                add_zeros(&dec, &zeros_int, false);
                add_zeros(&dec, &zeros_frac, true);
                add_digit(&dec, digit, state == IN_FRACTION);
            }
        } else if (state == IN_INTEGER && c == '.') {
            state = IN_FRACTION;
        } else if (state != IN_EXPONENT && have_digit && (c | 0x20) == 'e') {
            state = IN_EXPONENT;
            if (p + 1 < top && (p[1] == '+' || p[1] == '-')) {
                exp_neg = p[1] == '-';
                ++p;
            }
        } else {
            break;
        }
    }

    if (state == IN_EXPONENT && !have_exp_digit) {
        return nullptr;
    }
    if (!have_digit) {
        return str; // not a number: nothing consumed
    }
    int exponent = (exp_neg ? -exp_val : exp_val) + dec.exp_adj + (int)zeros_int;
    *result = qn_decimal_exp((qn_float_t)dec.mantissa, exponent);
    return p;
}

qn_float_t qn_decimal_exp(qn_float_t num, int e) {
    if (e == 0 || num == 0) {
        return num;
    }
    num = ldexpf(num, e);
    // 5^1 to 5^10 are exact in single precision: dividing by them rounds only once.
    if (e > 0 || e < -10) {
        return num * powf(5, (qn_float_t)e);
    }
    return num / powf(5, (qn_float_t)-e);
}

qn_obj_t qn_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex, qn_lexer_t *lex) {
    const char *top = str + len;
    allow_imag = allow_imag || force_complex;
    qn_float_t real = 0;
    bool have_real = false; // a real part is parsed and a signed imaginary part follows
    for (;;) {
        str = skip_space(str, top);
        bool neg = false;
        if (str < top && (*str == '+' || *str == '-')) {
            neg = *str == '-';
            ++str;
        } else if (have_real) {
            break; // the sign separates the parts
        }
        if (have_real) {
            str = skip_space(str, top);
        }

        const char *start = str;
        qn_float_t value = 0;
        if (match_word(str, top, "inf", 3)) {
            value = INFINITY;
            str += match_word(str, top, "infinity", 8) ? 8 : 3;
        } else if (match_word(str, top, "nan", 3)) {
            value = NAN;
            str += 3;
        } else {
            str = qn_parse_float_internal(str, top - str, &value);
            if (str == nullptr) {
                break;
            }
        }
        bool imag = false;
        if (allow_imag && str < top && (*str | 0x20) == 'j') {
            if (str == start) {
                value = 1; // a bare j
            }
            imag = true;
            ++str;
        }
        if (str == start) {
            break;
        }
        if (neg) {
            value = -value;
        }

        str = skip_space(str, top);
        if (str == top) {
            if (imag) {
                return qn_obj_new_complex(real, value);
            }
            if (have_real) {
                break;
            }
            return force_complex ? qn_obj_new_complex(value, 0) : qn_obj_new_float(value);
        }
        if (!force_complex || have_real || imag) {
            break;
        }
        real = value;
        have_real = true;
    }
    raise_exc(qn_obj_new_exception_msg(&qn_type_ValueError, QN_ERROR_TEXT("invalid syntax for number")), lex);
}
