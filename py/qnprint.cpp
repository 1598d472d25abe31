// Print sinks, padded output and the formatted printer.
#include "py/qnprint.h"

#include "py/errtext.h"
#include "py/formatfloat.h"
#include "py/objint.h"
#include "py/runtime.h"

#define PAD_TEXT_LEN (16)
static const char pad_spaces[PAD_TEXT_LEN + 1] = "                ";
static const char pad_zeroes[PAD_TEXT_LEN + 1] = "0000000000000000";

// Flags without the separator character.
#define PF_FLAGS_NO_SEP(flags) ((flags) & ((1u << PF_FLAG_SEP_POS) - 1))

static void dummy_print_strn(void *data, const char *str, size_t len) {
    (void)data;
    (void)str;
    (void)len;
}

// Printing to this sink still yields the character count, because the printers count for
// themselves and get nothing back from the sink.
const qn_print_t qn_dummy_print = {NULL, dummy_print_strn};

// An empty string does not reach the sink at all.
int qn_print_str(const qn_print_t *print, const char *str) {
    size_t len = strlen(str);
    if (len > 0) {
        print->print_strn(print->data, str, len);
    }
    return (int)len;
}

// Sends n characters of the periodic text (period text_len), starting at offset start of it.
static int print_periodic(const qn_print_t *print, const char *text, size_t text_len, size_t start, int n) {
    // The loop uses n up, so the count to return is kept first. A negative n would come back as a
    // negative count; split_pad prevents that by giving 0 at the least.
    int sent = n;
    while (n > 0) {
        size_t piece = text_len - start;
        if (piece > (size_t)n) {
            piece = n;
        }
        print->print_strn(print->data, text + start, piece);
        n -= (int)piece;
        // Only the first piece starts inside the text. With a text of 16, start 3 and n 20, the
        // pieces are 13 and 7 characters.
        start = 0;
    }
    return sent;
}

// Sends n fill characters: spaces for a space or 0, zeros for '0', else the character itself.
static int print_fill(const qn_print_t *print, const char *fill, int n) {
    if (*fill == ' ' || *fill == '\0') {
        return print_periodic(print, pad_spaces, PAD_TEXT_LEN, 0, n);
    } else if (*fill == '0') {
        return print_periodic(print, pad_zeroes, PAD_TEXT_LEN, 0, n);
    }
    // The single character is a text of period 1, so the sink is called once per character; the
    // two common fills above go out in runs of up to 16.
    return print_periodic(print, fill, 1, 0, n);
}

// Sends n pad characters of zeros and separators continuing the digit groups of a text of text_len
// characters that follows them. A separator that would come first is preceded by one more zero.
static int print_grouped_zeros(const qn_print_t *print, char sep, unsigned group, size_t text_len, int n) {
    // The pattern of zeros and separators, whole periods only.
    char pattern[PAD_TEXT_LEN];
    size_t period = group + 1;
    // Cutting to whole periods lets print_periodic wrap around without breaking a group: 16
    // characters for groups of 3, 15 for groups of 4.
    size_t pattern_len = PAD_TEXT_LEN / period * period;
    for (size_t i = 0; i < pattern_len; ++i) {
        pattern[i] = i % period == group ? sep : '0';
    }
    // Offset in the pattern of the character n positions left of the text.
    size_t start = (2 * group - (text_len + n - 1) % period) % period;
    // For "1,234" and n = 4 in groups of 3, start is 2 and the padding is "0,00", giving
    // "0,001,234". With n = 3 start would fall on the separator, so it steps back to the zero
    // before it and the result is again 9 characters, one more than the width asked for.
    if (start == group) {
        ++n;
        start = group - 1;
    }
    return print_periodic(print, pattern, pattern_len, start, n);
}

// Centring takes precedence over left adjustment, and an odd remainder goes after the text: a pad
// of 5 becomes 2 before and 3 after. With neither flag the text is right-aligned.
static void split_pad(unsigned flags, int pad, int *before, int *after) {
    *before = 0;
    *after = 0;
    if (pad <= 0) {
        return;
    }
    if (flags & PF_FLAG_CENTER_ADJUST) {
        *before = pad / 2;
        *after = pad - *before;
    } else if (flags & PF_FLAG_LEFT_ADJUST) {
        *after = pad;
    } else {
        *before = pad;
    }
}

// Padded output; with zero fill and a separator in the flags, padding before the text continues
// its digit groups of the given size.
static int print_strn_grouped(const qn_print_t *print, const char *str, size_t len, unsigned flags, char fill,
    int width, unsigned group) {
    int before, after;
    // A negative width turns into a huge size_t in this comparison, but the pad computed from it
    // is negative and split_pad drops it.
    split_pad(flags, len < (size_t)width ? width - (int)len : 0, &before, &after);
    char sep = (char)(flags >> PF_FLAG_SEP_POS);
    int chrs = 0;
    if (before > 0) {
        // Zeros can continue the digit groups only if the text ends the field, so centred text
        // gets plain fill.
        if (fill == '0' && sep != '\0' && after == 0) {
            chrs += print_grouped_zeros(print, sep, group, len, before);
        } else {
            chrs += print_fill(print, &fill, before);
        }
    }
    if (len > 0) {
        print->print_strn(print->data, str, len);
        chrs += (int)len;
    }
    return chrs + print_fill(print, &fill, after);
}

int qn_print_strn(const qn_print_t *print, const char *str, size_t len, unsigned flags, char fill, int width) {
    char sep = (char)(flags >> PF_FLAG_SEP_POS);
    // The number base is unknown here, so the group size is taken from the separator. Integer
    // printing calls print_strn_grouped directly with a group size chosen by base.
    return print_strn_grouped(print, str, len, flags, fill, width, sep == '_' ? 4 : 3);
}

// ---- Integers ---------------------------------------------------------------------------------

// Room for 32 binary digits with their separators.
#define INT_DIGITS_BUF_SIZE (48)

// Writes the digits of v backwards so that they end at end; sep (if not 0) goes between groups of
// group digits. Returns the first character.
static char *format_digits(char *end, qn_uint_t v, unsigned base, char base_char, char sep, unsigned group) {
    char *p = end;
    unsigned in_group = 0;
    do {
        // The separator is written only when another digit is about to follow, so the text never
        // begins with one: 1234567 in groups of 3 gives "1,234,567". Working backwards also counts
        // the groups from the lowest digit.
        if (sep != '\0' && in_group == group) {
            *--p = sep;
            in_group = 0;
        }
        unsigned digit = v % base;
        v /= base;
        *--p = (char)(digit < 10 ? '0' + digit : base_char + (digit - 10));
        ++in_group;
    } while (v != 0);
    return p;
}

// Lays out sign (0 for none), prefix and digits within width. A precision above 1 pads the digits
// with zeros to that many characters and aligns the block with spaces; PAD_AFTER_SIGN sends sign and
// prefix first and pads the digits; otherwise the whole is padded.
static int print_int_parts(const qn_print_t *print, char sign, const char *prefix, const char *digits, size_t n_digits,
    unsigned flags, char fill, int width, int prec, unsigned group) {
    int head_len = (sign != '\0') + (int)strlen(prefix);
    int before, after;
    int chrs = 0;
    if (prec > 1) {
        // The block is sign, prefix and zero-padded digits. For -42 with precision 5 and width 8
        // it is 6 long, so two spaces come first and the result is "  -00042". Masking the flags
        // means centring is treated as right alignment here.
        int block = head_len + (n_digits < (size_t)prec ? prec : (int)n_digits);
        split_pad(flags & PF_FLAG_LEFT_ADJUST, width - block, &before, &after);
        fill = ' ';
    } else if (flags & PF_FLAG_PAD_AFTER_SIGN) {
        // The digits below receive all the remaining width, so nothing is padded around the whole.
        before = after = 0;
    } else {
        split_pad(flags, width - head_len - (int)n_digits, &before, &after);
    }
    chrs += print_fill(print, &fill, before);
    if (sign != '\0') {
        print->print_strn(print->data, &sign, 1);
        ++chrs;
    }
    chrs += qn_print_str(print, prefix);
    if (prec > 1) {
        // The alignment flags described the outer block. Left in place they would put the
        // precision zeros after the digits and change the value shown.
        chrs += print_strn_grouped(print, digits, n_digits, flags & ~(PF_FLAG_LEFT_ADJUST | PF_FLAG_CENTER_ADJUST),
            '0', prec, group);
    } else if (flags & PF_FLAG_PAD_AFTER_SIGN) {
        // Sign and prefix are already out, so their length is taken off the width: -42 in width 6
        // with zero fill gives "-" and then "00042".
        chrs += print_strn_grouped(print, digits, n_digits, flags, fill, width - head_len, group);
    } else {
        print->print_strn(print->data, digits, n_digits);
        chrs += (int)n_digits;
    }
    return chrs + print_fill(print, &fill, after);
}

static char sign_char(bool neg, unsigned flags) {
    if (neg) {
        return '-';
    }
    // A plus sign wins over a space when both flags are set; 0 means that no sign is printed.
    return (flags & PF_FLAG_SHOW_SIGN) ? '+' : (flags & PF_FLAG_SPACE_SIGN) ? ' ' : '\0';
}

// A machine integer of magnitude v.
static int print_machine_int(const qn_print_t *print, qn_uint_t v, bool neg, unsigned base, char base_char,
    const char *prefix, unsigned flags, char fill, int width) {
    char buf[INT_DIGITS_BUF_SIZE];
    char *end = buf + sizeof(buf);
    // No separator and no precision are passed on, so print_int_parts applies just the sign,
    // prefix and width.
    char *digits = format_digits(end, v, base, base_char, '\0', 0);
    return print_int_parts(print, sign_char(neg, flags), prefix, digits, end - digits, flags, fill, width, 0, 0);
}

int qn_print_qn_int(const qn_print_t *print, qn_obj_t x, unsigned base, int base_char, unsigned flags, char fill,
    int width, int prec) {
    qn_assert(base == 2 || base == 8 || base == 10 || base == 16);
    // The formatting below handles int objects only, so anything else is converted first.
    if (!qn_obj_is_int(x)) {
        x = qn_obj_new_int(qn_obj_get_int(x));
    }
    // With zero fill and no alignment flag, width and precision both ask for leading zeros, so
    // they merge into the larger one: width 5 and precision 8 become width 8. That width counts
    // the sign and prefix too, unlike a precision, which counts digits alone.
    if ((flags & (PF_FLAG_LEFT_ADJUST | PF_FLAG_CENTER_ADJUST)) == 0 && fill == '0') {
        if (prec > width) {
            width = prec;
        }
        prec = 0;
    }

    char prefix[3] = {0, 0, 0};
    if ((flags & PF_FLAG_SHOW_PREFIX) && base != 10) {
        prefix[0] = '0';
        if (base == 2) {
            // base_char is the letter for digit ten, so the sum keeps its case: 'A' + 'x' - 'a' is
            // 'X'. Octal without the letter flag keeps the bare "0", and the third byte stays as
            // terminator.
            prefix[1] = (char)(base_char + 'b' - 'a');
        } else if (base == 16) {
            prefix[1] = (char)(base_char + 'x' - 'a');
        } else if (flags & PF_FLAG_SHOW_OCTAL_LETTER) {
            prefix[1] = (char)(base_char + 'o' - 'a');
        }
    }

    char sep = (char)(flags >> PF_FLAG_SEP_POS);
    unsigned group = base == 10 ? 3 : 4;
    char stack_buf[INT_DIGITS_BUF_SIZE];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    const char *digits;
    size_t n_digits;
    bool neg;
    if (qn_obj_is_small_int(x)) {
        qn_int_t v = QN_OBJ_SMALL_INT_VALUE(x);
        neg = v < 0;
        char *end = stack_buf + sizeof(stack_buf);
        // Negating as unsigned gives the right magnitude even for the most negative value, where
        // signed negation would overflow.
        digits = format_digits(end, neg ? 0u - (qn_uint_t)v : (qn_uint_t)v, base, (char)base_char, sep, group);
        n_digits = end - digits;
    } else {
        // Larger integers start with the stack buffer; passing buf and buf_size by address lets
        // the call put a heap buffer in their place.
        digits = qn_obj_int_formatted(&buf, &buf_size, &n_digits, x, base, NULL, (char)base_char, sep);
        // The text brings its own minus sign, which is stripped so that print_int_parts can place
        // it before the prefix and any zeros.
        neg = *digits == '-';
        if (neg) {
            ++digits;
            --n_digits;
        }
    }
    int chrs = print_int_parts(print, sign_char(neg, flags), prefix, digits, n_digits, flags, fill, width, prec, group);
    // A changed buf means a heap buffer was used. It is released only now because the digits just
    // printed may lie in it.
    if (buf != stack_buf) {
        m_del(char, buf, buf_size);
    }
    return chrs;
}

// ---- Floats -----------------------------------------------------------------------------------

int qn_print_float(const qn_print_t *print, qn_float_t f, char fmt, unsigned flags, char fill, int width, int prec) {
    char buf[33];
    // This covers only the mark for non-negative values; a minus sign comes from qn_format_float
    // itself, hence the separate test for '-' below.
    char sign = sign_char(false, flags);
    // Room is kept for ".0" and "%".
    int len = qn_format_float(f, buf, sizeof(buf) - 3, fmt, prec, sign);
    // A point, an exponent, "inf" or "nan" already marks the text as a float; only bare digits
    // such as "5" become "5.0". The appended characters overwrite the terminator, so from here on
    // len bounds the text.
    if ((flags & PF_FLAG_ALWAYS_DECIMAL) && strpbrk(buf, ".eEnN") == NULL) {
        buf[len++] = '.';
        buf[len++] = '0';
    }
    if (flags & PF_FLAG_ADD_PERCENT) {
        buf[len++] = '%';
    }
    // Digit-group separators are not applied to float text.
    flags = PF_FLAGS_NO_SEP(flags);
    // The sign goes out first so that the fill lands between it and the digits: "-1.5" in width 7
    // with zero fill gives "-0001.5".
    if ((flags & PF_FLAG_PAD_AFTER_SIGN) && (buf[0] == '-' || (sign != '\0' && buf[0] == sign))) {
        print->print_strn(print->data, buf, 1);
        return 1 + qn_print_strn(print, buf + 1, len - 1, flags, fill, width - 1);
    }
    return qn_print_strn(print, buf, len, flags, fill, width);
}

// ---- Formatted printing -----------------------------------------------------------------------

static int print_text(const qn_print_t *print, const char *str, size_t len, unsigned flags, char fill, int width,
    int prec) {
    // A negative precision means no limit; otherwise the text is cut to that many bytes before
    // padding.
    if (prec >= 0 && (size_t)prec < len) {
        len = prec;
    }
    return qn_print_strn(print, str, len, flags, fill, width);
}

// A compressed message, expanded on the machine stack.
static int print_compressed(const qn_print_t *print, qn_rom_error_text_t msg, unsigned flags, char fill, int width,
    int prec) {
    if (msg == NULL) {
        return print_text(print, "(null)", 6, flags, fill, width, prec);
    }
    // The array size is rounded up to a multiple of 8. The decompressed length includes the
    // terminator, which is why one is subtracted when printing.
    char buf[(decompress_length(msg) + 7) & ~(size_t)7];
    decompress(msg, buf);
    return print_text(print, buf, decompress_length(msg) - 1, flags, fill, width, prec);
}

static bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int qn_vprintf(const qn_print_t *print, const char *fmt, va_list args) {
    int chrs = 0;
    for (;;) {
        const char *text = fmt;
        while (*fmt != '\0' && *fmt != '%') {
            ++fmt;
        }
        // Literal text between conversions reaches the sink as one piece.
        if (fmt > text) {
            print->print_strn(print->data, text, fmt - text);
            chrs += (int)(fmt - text);
        }
        // The increment steps past the '%'. A lone '%' at the end of the format prints nothing and
        // ends the loop.
        if (*fmt == '\0' || *++fmt == '\0') {
            break;
        }

        unsigned flags = 0;
        char fill = ' ';
        // Flags may come in any order and repeat. A '0' is a flag only before the width starts, so
        // "%05d" is zero fill with width 5.
        for (;; ++fmt) {
            if (*fmt == '-') {
                flags |= PF_FLAG_LEFT_ADJUST;
            } else if (*fmt == '+') {
                flags |= PF_FLAG_SHOW_SIGN;
            } else if (*fmt == ' ') {
                flags |= PF_FLAG_SPACE_SIGN;
            } else if (*fmt == '0') {
                flags |= PF_FLAG_PAD_AFTER_SIGN;
                fill = '0';
            } else {
                break;
            }
        }
        // Checked after all flags are read, so '-' overrides '0' in either order: 42 with "%-05d"
        // prints as "42" and three spaces.
        if (flags & PF_FLAG_LEFT_ADJUST) {
            // Left adjustment pads with spaces after the text.
            flags &= ~PF_FLAG_PAD_AFTER_SIGN;
            fill = ' ';
        }
        int width = 0;
        while (is_digit(*fmt)) {
            width = width * 10 + (*fmt++ - '0');
        }
        // -1 stands for no precision, which differs from 0: "%.0s" prints no text while "%s"
        // prints it all.
        int prec = -1;
        if (*fmt == '.') {
            ++fmt;
            prec = 0;
            if (*fmt == '*') {
                ++fmt;
                prec = va_arg(args, int);
                // A negative precision argument is taken as 0, not as absent. The star is
                // understood for precision only; a width has to be written as digits.
                if (prec < 0) {
                    prec = 0;
                }
            } else {
                while (is_digit(*fmt)) {
                    prec = prec * 10 + (*fmt++ - '0');
                }
            }
        }
        bool long_arg = false;
        if (*fmt == 'l') {
            ++fmt;
            long_arg = true;
        }

        switch (*fmt) {
            case '%':
                // fmt points at the second '%', which is sent as it is, without regard to flags or
                // width.
                print->print_strn(print->data, fmt, 1);
                ++chrs;
                break;
            case 'b': {
                // Booleans and characters arrive as int because variadic arguments are promoted,
                // so they must be read as int.
                const char *text_bool = va_arg(args, int) ? "true" : "false";
                chrs += qn_print_strn(print, text_bool, strlen(text_bool), flags, fill, width);
                break;
            }
            case 'c': {
                char c = (char)va_arg(args, int);
                chrs += qn_print_strn(print, &c, 1, flags, fill, width);
                break;
            }
            case 'q': {
                size_t len;
                const char *str = (const char *)qstr_data(va_arg(args, qstr), &len);
                chrs += print_text(print, str, len, flags, fill, width, prec);
                break;
            }
            case 'S':
                chrs += print_compressed(print, va_arg(args, qn_rom_error_text_t), flags, fill, width, prec);
                break;
            case 's': {
                const char *str = va_arg(args, const char *);
                if (str == NULL) {
                    str = "(null)";
                }
                // With a precision, at most that many bytes are examined, so the text needs no
                // terminator within them.
                size_t len = prec >= 0 ? strnlen(str, prec) : strlen(str);
                chrs += qn_print_strn(print, str, len, flags, fill, width);
                break;
            }
            case 'd': {
                long v = long_arg ? va_arg(args, long) : va_arg(args, int);
                // The sign travels separately from the magnitude, and the unsigned subtraction
                // keeps the lowest value correct: -2147483648 gives 2147483648.
                qn_uint_t mag = v < 0 ? 0u - (qn_uint_t)v : (qn_uint_t)v;
                chrs += print_machine_int(print, mag, v < 0, 10, 'a', "", flags, fill, width);
                break;
            }
            case 'u':
            case 'x':
            case 'X': {
                // The 'l' decides which type is read from args, so it has to match what the caller
                // passed.
                qn_uint_t v = long_arg ? va_arg(args, unsigned long) : va_arg(args, unsigned);
                unsigned base = *fmt == 'u' ? 10 : 16;
                chrs += print_machine_int(print, v, false, base, *fmt == 'X' ? 'A' : 'a', "", flags, fill, width);
                break;
            }
            case 'p':
            case 'P': {
                qn_uint_t v = (qn_uint_t)(uintptr_t)va_arg(args, void *);
                // The prefix counts towards the width, and it stays a lower-case "0x" even for
                // 'P', which changes only the digits.
                chrs += print_machine_int(print, v, false, 16, *fmt == 'P' ? 'A' : 'a', "0x", flags, fill, width);
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
                // A float is passed to variadic functions as double, so it is read as one and
                // narrowed back to qn_float_t.
                chrs += qn_print_float(print, (qn_float_t)va_arg(args, double), *fmt, flags, fill, width, prec);
                break;
            default:
                qn_assert(!"unknown conversion");
        }
        // Steps over the conversion letter, which the cases above leave in place because several
        // of them still test *fmt.
        ++fmt;
    }
    return chrs;
}

int qn_printf(const qn_print_t *print, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int chrs = qn_vprintf(print, fmt, ap);
    va_end(ap);
    return chrs;
}

int qn_vcprintf(const qn_print_t *print, qn_rom_error_text_t compressed_fmt, va_list args) {
    // The expanded format lives on the machine stack for the whole print, so a long message costs
    // stack depth but needs no heap.
    char fmt[decompress_length(compressed_fmt)];
    decompress(compressed_fmt, fmt);
    return qn_vprintf(print, fmt, args);
}

int qn_cprintf(const qn_print_t *print, qn_rom_error_text_t compressed_fmt, ...) {
    va_list ap;
    va_start(ap, compressed_fmt);
    int chrs = qn_vcprintf(print, compressed_fmt, ap);
    va_end(ap);
    return chrs;
}
