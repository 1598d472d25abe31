// The two formatting languages of str and bytes: fmt % values and fmt.format(*args, **kwargs).
#include <limits.h>

#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/qnprint.h"
#include "py/runtime.h"

// ---- Shared pieces --------------------------------------------------------------------------

// Short texts are built on the machine stack and copied once into their result.
#define FORMAT_LOCAL_BYTES (64)

// The output of one formatting run: a growable buffer with a print sink appending to it.
struct format_out_t {
    // After initialisation vstr can point at local inside this same struct, and print appends to
    // vstr, so a format_out_t must stay at its address for the whole run and must not be copied.
    vstr_t vstr;
    qn_print_t print;
    bool is_text; // the result is a str, which must stay valid UTF-8
    char local[FORMAT_LOCAL_BYTES];
};

// For a type other than str is_text is false, so later steps treat the output as raw bytes and
// skip the character handling.
static void format_out_init(format_out_t *out, const qn_obj_type_t *type) {
    vstr_init_print_local(&out->vstr, sizeof(out->local), out->local, &out->print);
    out->is_text = type == &qn_type_str;
}

// The length of data cut to prec bytes (prec < 0: no cut); a text is cut before a character that
// would not fit whole.
static size_t cut_to_precision(const uint8_t *data, size_t len, int prec, bool is_text) {
    // Returning here for a precision at or past the end also guarantees that data[n] below lies
    // inside the data.
    if (prec < 0 || (size_t)prec >= len) {
        return len;
    }
    // Steps back while the first byte left out is a continuation byte. For C3 A9 ("é") cut to 1,
    // data[1] is A9, so n drops to 0 and the character goes as a whole; cut to 2 it is returned in
    // full above.
    size_t n = (size_t)prec;
    while (is_text && n > 0 && UTF8_IS_CONT(data[n])) {
        --n;
    }
    return n;
}

// The bytes of the character with the given code: its UTF-8 form in a text, its low byte otherwise.
static size_t encode_char_code(qn_int_t code, bool is_text, char buf[4]) {
    if (!is_text) {
        buf[0] = (char)code;
        return 1;
    }
    // The range has to be checked before the cast to uint32_t below, which would turn a negative
    // code into a large positive one.
    if (code < 0 || code >= 0x110000) {
        qn_raise_OverflowError_varg(QN_ERROR_TEXT("%%c arg not in range(0x110000)"));
    }
    // The vstr writes straight into the caller's four bytes, the most UTF-8 needs for a code below
    // 0x110000. Code 0xE9 gives the two bytes C3 A9 here, but the single byte E9 in the branch for
    // bytes above.
    vstr_t vstr;
    vstr_init_fixed_buf(&vstr, 4, buf);
    vstr_add_char(&vstr, (uint32_t)code);
    return vstr.len;
}

// Both tests are needed for True and False to be formatted as numbers, by %c as well as by format
// fields.
static bool is_integer_like(qn_obj_t arg) {
    return qn_obj_is_int(arg) || qn_obj_is_bool(arg);
}

// ---- fmt % values ---------------------------------------------------------------------------

static QN_NORETURN void raise_incomplete_format(void) {
    qn_raise_ValueError(QN_ERROR_TEXT("incomplete format"));
}

static QN_NORETURN void raise_needs_more_arguments(void) {
    qn_raise_TypeError(QN_ERROR_TEXT("format string needs more arguments"));
}

// The arguments of a % format and the position of the next one.
struct modulo_args_t {
    // items points either into the values tuple or at the single value itself, in which case n is
    // 1.
    size_t n;
    qn_obj_t *items;
    size_t next;
};

static qn_obj_t modulo_next_arg(modulo_args_t *args) {
    if (args->next >= args->n) {
        raise_needs_more_arguments();
    }
    // Values and "*" numbers draw from this one sequence in the order they are met: "%*d" % (5,
    // 42) takes 5 as the width, then 42 as the value.
    return args->items[args->next++];
}

// Decimal digits (none: 0); a number too large for an int is refused.
static int parse_decimal(const uint8_t **p, const uint8_t *top) {
    int n = 0;
    while (*p < top && unichar_isdigit(**p)) {
        int digit = *(*p)++ - '0';
        // Tested before the multiplication, so n never overflows. With a 32-bit int, n = 214748364
        // accepts the digit 7, giving INT_MAX, but refuses 8, because (INT_MAX - 8) / 10 is
        // 214748363.
        if (n > (INT_MAX - digit) / 10) {
            qn_raise_ValueError(QN_ERROR_TEXT("too many decimal digits in format string"));
        }
        n = n * 10 + digit;
    }
    return n;
}

// A "*" width or precision, else decimal digits.
static int modulo_number(const uint8_t **p, const uint8_t *top, modulo_args_t *args) {
    // A "*" takes an argument that may be negative, whereas digits in the format never give a
    // negative number; the caller deals with the sign for width and precision separately.
    if (*p < top && **p == '*') {
        ++*p;
        return qn_obj_get_int(modulo_next_arg(args));
    }
    return parse_decimal(p, top);
}

// %r and %s: the text of arg, cut to prec and padded with spaces to width.
static void modulo_text(format_out_t *out, qn_obj_t arg, char conv, unsigned flags, int width, int prec) {
    const uint8_t *data;
    size_t len;
    char local[FORMAT_LOCAL_BYTES];
    vstr_t tmp;
    // A null buf records that tmp was never set up, so the end of the function knows whether there
    // is a buffer to release.
    tmp.buf = nullptr;
    // An argument of the format's own kind is used directly, without an intermediate copy. In a
    // bytes format this inserts the contents of a bytes or bytearray rather than their printed
    // form.
    if (conv == 's' && (out->is_text ? qn_obj_is_str(arg) : qn_obj_is_bytes_or_bytearray(arg))) {
        data = qn_obj_str_or_buffer_get_data(arg, &len);
    } else {
        qn_print_kind_t kind = conv == 'r' ? PRINT_REPR : PRINT_STR;
        // With no width and no precision the length need not be known in advance, so the printer
        // can write straight to the output. Otherwise the text is first collected in tmp, where it
        // can be measured, cut and padded.
        if (width == 0 && prec < 0) {
            qn_obj_print_helper(&out->print, arg, kind);
            return;
        }
        qn_print_t print;
        vstr_init_print_local(&tmp, sizeof(local), local, &print);
        qn_obj_print_helper(&print, arg, kind);
        data = (const uint8_t *)tmp.buf;
        len = tmp.len;
    }
    len = cut_to_precision(data, len, prec, out->is_text);
    qn_print_strn(&out->print, (const char *)data, len, flags & PF_FLAG_LEFT_ADJUST, ' ', width);
    if (tmp.buf != nullptr) {
        vstr_clear(&tmp);
    }
}

static void modulo_char(format_out_t *out, qn_obj_t arg, unsigned flags, int width) {
    char buf[4];
    const char *text = buf;
    size_t len = 0;
    if (qn_obj_is_str(arg)) {
        GET_STR_DATA_LEN(arg, data, data_len);
        if (data_len == 1) {
            text = (const char *)data;
            len = 1;
        }
    } else if (is_integer_like(arg)) {
        len = encode_char_code(qn_obj_get_int(arg), out->is_text, buf);
    }
    // A length of 0 means that no branch accepted the argument, since each accepted one yields at
    // least one byte. That covers a str whose data is not exactly one byte long as well as objects
    // of other types.
    if (len == 0) {
        qn_raise_TypeError(QN_ERROR_TEXT("%%c needs int or char"));
    }
    qn_print_strn(&out->print, text, len, flags & PF_FLAG_LEFT_ADJUST, ' ', width);
}

// Copies literal runs and handles one conversion per pass: key, flags, width, precision, then the
// conversion character. The order matters because "*" arguments must be taken before the value.
// fmt must be an interned string or have the str/bytes record layout, as its data is read without
// a type check.
qn_obj_t qn_str_modulo_format(qn_obj_t fmt, qn_obj_t values) {
    const qn_obj_type_t *type = qn_obj_get_type(fmt);
    GET_STR_DATA_LEN(fmt, data, len);
    // A value that is not a tuple counts as one argument. A dict is also kept as mapping, so "%s"
    // can still take the dict as a whole while "%(key)s" looks inside it.
    modulo_args_t args = {1, &values, 0};
    qn_obj_t mapping = QN_OBJ_NULL;
    if (qn_obj_is_tuple_compatible(values)) {
        qn_obj_tuple_get(values, &args.n, &args.items);
    } else if (qn_obj_is_dict_or_ordereddict(values)) {
        mapping = values;
    }
    format_out_t out;
    format_out_init(&out, type);
    const uint8_t *top = data + len;
    for (const uint8_t *p = data; p < top;) {
        const uint8_t *run = p;
        p = (const uint8_t *)memchr(p, '%', top - p);
        if (p == nullptr) {
            vstr_add_strn(&out.vstr, (const char *)run, top - run);
            break;
        }
        // Runs end at '%', an ASCII byte that cannot occur inside a multi-byte UTF-8 character, so
        // the literal text of a str is copied in whole characters.
        vstr_add_strn(&out.vstr, (const char *)run, p - run);
        if (++p == top) {
            raise_incomplete_format();
        }
        if (*p == '%') {
            vstr_add_byte(&out.vstr, '%');
            ++p;
            continue;
        }

        qn_obj_t arg = QN_OBJ_NULL;
        if (*p == '(') {
            if (mapping == QN_OBJ_NULL) {
                qn_raise_TypeError(QN_ERROR_TEXT("format needs a dict"));
            }
            const uint8_t *key = ++p;
            // The key ends at the first ')', so it cannot contain one itself. It is built with the
            // type of the format, which means that a bytes format looks up bytes keys.
            p = (const uint8_t *)memchr(p, ')', top - p);
            if (p == nullptr) {
                qn_raise_ValueError(QN_ERROR_TEXT("incomplete format key"));
            }
            arg = qn_obj_dict_get(mapping, qn_obj_new_str_type_valid(type, key, p - key));
            ++p;
            // Marks the dict, the sole argument here, as used up. A later conversion without a
            // key, or a "*" inside a keyed one, then raises "needs more arguments" instead of
            // taking the whole dict.
            args.next = 1;
        }

        unsigned flags = 0;
        char fill = ' ';
        // Flags may come in any order and may repeat. Zeros are consumed here as flags, so a width
        // written in digits starts at its first nonzero digit: "%008d" sets the zero flag twice
        // and leaves width 8.
        for (; p < top; ++p) {
            if (*p == '-') {
                flags |= PF_FLAG_LEFT_ADJUST;
            } else if (*p == '+') {
                flags |= PF_FLAG_SHOW_SIGN;
            } else if (*p == ' ') {
                flags |= PF_FLAG_SPACE_SIGN;
            } else if (*p == '#') {
                flags |= PF_FLAG_SHOW_PREFIX;
            } else if (*p == '0') {
                flags |= PF_FLAG_PAD_AFTER_SIGN;
                fill = '0';
            } else {
                break;
            }
        }
        int width = modulo_number(&p, top, &args);
        // Only a "*" argument can be negative at this point, as a minus sign in the format has
        // already been taken as a flag. It then asks for left adjustment, just as that flag does.
        if (width < 0) {
            flags |= PF_FLAG_LEFT_ADJUST;
            width = -width;
        }
        if (flags & PF_FLAG_LEFT_ADJUST) {
            // Left adjustment pads with spaces after the value.
            flags &= ~PF_FLAG_PAD_AFTER_SIGN;
            fill = ' ';
        }
        // -1 means that no precision was given, which modulo_text tells apart from 0: "%s" keeps
        // the whole text, while "%.0s" cuts it to nothing. That is why a negative "*" precision
        // becomes 0 rather than staying negative.
        int prec = -1;
        if (p < top && *p == '.') {
            ++p;
            prec = modulo_number(&p, top, &args);
            if (prec < 0) {
                prec = 0;
            }
        }
        if (p == top) {
            raise_incomplete_format();
        }
        // The value is fetched only after width and precision have taken their arguments, and not
        // at all when a key has already supplied it.
        if (arg == QN_OBJ_NULL) {
            arg = modulo_next_arg(&args);
        }

        switch (*p) {
            case 'c':
                modulo_char(&out, arg, flags, width);
                break;
            case 'd':
            case 'i':
            case 'u':
                // Floats are turned into ints here for the decimal conversions; %o and %x hand
                // their argument to the integer printer unchanged.
                if (qn_obj_is_float(arg)) {
                    arg = qn_obj_new_int_from_float(qn_obj_float_get(arg));
                }
                qn_print_qn_int(&out.print, arg, 10, 'a', flags, fill, width, prec);
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
                qn_print_float(&out.print, qn_obj_get_float(arg), *p, flags, fill, width, prec);
                break;
            case 'o':
                qn_print_qn_int(&out.print, arg, 8, 'a', flags | PF_FLAG_SHOW_OCTAL_LETTER, fill, width, prec);
                break;
            case 'x':
            case 'X':
                // Gives the letter that digits above 9 start from: 'x' - 23 is 'a' and 'X' - 23 is
                // 'A'.
                qn_print_qn_int(&out.print, arg, 16, *p - ('x' - 'a'), flags, fill, width, prec);
                break;
            case 'r':
            case 's':
                modulo_text(&out, arg, *p, flags, width, prec);
                break;
            default: {
                // A byte of a multi-byte character is reported as '?' with the character's code.
                unichar c = *p;
                if (UTF8_IS_NONASCII(c) && out.is_text) {
                    c = utf8_get_char(p);
                }
                // The index is a byte offset from the start of the format and names the conversion
                // character, not its '%': for "ab%y" it is 3.
                qn_raise_ValueError_varg(QN_ERROR_TEXT("unsupported format character '%c' (0x%x) at index %d"),
                    c < 0x80 ? (int)c : '?', (unsigned)c, (int)(p - data));
            }
        }
        ++p;
    }
    // Unused tuple items are an error, and so is a single value with no conversion to take it:
    // "abc" % 5 raises, "abc" % () does not. A dict is exempt because a format may use some of its
    // keys or none.
    if (mapping == QN_OBJ_NULL && args.next != args.n) {
        qn_raise_TypeError(QN_ERROR_TEXT("format string didn't convert all arguments"));
    }
    return qn_obj_new_str_type_from_valid_vstr(type, &out.vstr);
}

// ---- fmt.format(*args, **kwargs) ------------------------------------------------------------

// The arguments of a format and its numbering state, shared by nested fields.
struct format_args_t {
    const qn_obj_t *pos; // positional arguments, after the format itself
    size_t n_pos;
    qn_map_t *kwargs; // may be null
    int arg_i; // next automatic index; -1 once a field was numbered by hand
};

// A parsed format spec; 0 means "not given" for the characters, -1 for the numbers.
struct format_spec_t {
    // fill is a single byte. An align of 0 is settled in format_field, where it depends on the
    // kind of argument, and sign holds '+' or ' ' but never '-'.
    char fill;
    char align;
    char sign;
    bool alt;
    int width;
    char grouping;
    int prec;
    char type;
};

static QN_NORETURN void raise_unmatched(char brace) {
    qn_raise_ValueError_varg(QN_ERROR_TEXT("unmatched '%c' in format"), brace);
}

static QN_NORETURN void raise_unknown_code(char type, qn_obj_t arg) {
    qn_raise_ValueError_varg(QN_ERROR_TEXT("unknown format code '%c' for object of type '%q'"), type,
        qn_obj_get_type(arg)->name);
}

static QN_NORETURN void raise_index_out_of_range(void) {
    qn_raise_IndexError_varg(QN_ERROR_TEXT("%q index out of range"), QN_QSTR_tuple);
}

static bool is_align(uint8_t c) {
    return c == '<' || c == '>' || c == '=' || c == '^';
}

// [[fill]align][sign]["#"]["0"][width][grouping]["." precision][type]
static void parse_format_spec(const uint8_t *p, const uint8_t *top, qn_obj_t arg, format_spec_t *spec) {
    spec->fill = 0;
    spec->align = 0;
    spec->sign = 0;
    spec->alt = false;
    spec->width = -1;
    spec->grouping = 0;
    spec->prec = -1;
    spec->type = 0;
    // The two-byte form has to be tried first, so that an align character can itself be the fill:
    // "<<5" fills with '<', while "<5" merely aligns left. In a str spec the fill is a whole
    // character, because a byte followed by an ASCII align character cannot begin a longer one.
    if (top - p >= 2 && is_align(p[1])) {
        spec->fill = (char)p[0];
        spec->align = (char)p[1];
        p += 2;
    } else if (p < top && is_align(*p)) {
        spec->align = (char)*p++;
    }
    if (p < top && (*p == '+' || *p == '-' || *p == ' ')) {
        // A '-' asks for the default behaviour, so it is consumed but not recorded.
        if (*p != '-') {
            spec->sign = (char)*p;
        }
        ++p;
    }
    if (p < top && *p == '#') {
        spec->alt = true;
        ++p;
    }
    // The zero supplies defaults without overriding an explicit align or fill. The number 42 with
    // "05" gets align '=' and fill '0', hence 00042; the text "ab" gets just the fill and is
    // padded on the right to ab000.
    if (p < top && *p == '0') {
        if (spec->align == 0 && (is_integer_like(arg) || qn_obj_is_float(arg))) {
            spec->align = '=';
        }
        if (spec->fill == 0) {
            spec->fill = '0';
        }
        ++p;
    }
    if (p < top && unichar_isdigit(*p)) {
        spec->width = parse_decimal(&p, top);
    }
    if (p < top && (*p == ',' || *p == '_')) {
        spec->grouping = (char)*p++;
    }
    if (p < top && *p == '.') {
        ++p;
        spec->prec = parse_decimal(&p, top);
    }
    // The test against 0 is needed because strchr also finds the terminating zero of its string,
    // which would let a zero byte pass as a type.
    if (p < top && *p != 0 && strchr("bcdeEfFgGnosxX%", *p) != nullptr) {
        spec->type = (char)*p++;
    }
    // Each part above is optional and tried once in a fixed order, so parts that are misplaced or
    // repeated are left over and end up here.
    if (p < top) {
        qn_raise_ValueError(QN_ERROR_TEXT("invalid format specifier"));
    }
}

// Called by format_field for ints and bools whose type is not one of the float codes, so of the
// codes the parser accepts only 's' reaches the default case.
static void format_integer(format_out_t *out, qn_obj_t arg, const format_spec_t *spec, unsigned flags, char fill) {
    unsigned base = 10;
    char base_char = 'a';
    switch (spec->type) {
        case 0:
        case 'd':
        case 'n':
            break;
        case 'b':
            base = 2;
            break;
        case 'o':
            base = 8;
            flags |= PF_FLAG_SHOW_OCTAL_LETTER;
            break;
        case 'X':
            base_char = 'A';
            // fall through
        case 'x':
            base = 16;
            break;
        // The code is written as a character with the flags already worked out, so it is aligned
        // like a number, to the right unless the spec says otherwise.
        case 'c': {
            char buf[4];
            size_t len = encode_char_code(qn_obj_get_int(arg), out->is_text, buf);
            qn_print_strn(&out->print, buf, len, flags, fill, spec->width);
            return;
        }
        default:
            raise_unknown_code(spec->type, arg);
    }
    qn_print_qn_int(&out->print, arg, base, base_char, flags, fill, spec->width, 0);
}

// Also takes ints and bools when the type is a float code; qn_obj_get_float converts them first.
static void format_float(format_out_t *out, qn_obj_t arg, const format_spec_t *spec, unsigned flags, char fill) {
    qn_float_t f = qn_obj_get_float(arg);
    char type = spec->type;
    switch (type) {
        case 0:
        case 'n':
            type = 'g';
            break;
        // The value is scaled here and the flag asks the printer for the sign: 0.25 is passed on
        // as 25 in fixed notation.
        case '%':
            f *= 100;
            type = 'f';
            flags |= PF_FLAG_ADD_PERCENT;
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
            break;
        default:
            raise_unknown_code(spec->type, arg);
    }
    qn_print_float(&out->print, f, type, flags, fill, spec->width, spec->prec);
}

static void format_text(format_out_t *out, const uint8_t *data, size_t len, bool data_is_text, qn_obj_t arg,
    const format_spec_t *spec, unsigned flags, char fill) {
    if (spec->align == '=') {
        qn_raise_ValueError(QN_ERROR_TEXT("'=' alignment not allowed in string format specifier"));
    }
    if (spec->type != 0 && spec->type != 's') {
        raise_unknown_code(spec->type, arg);
    }
    len = cut_to_precision(data, len, spec->prec, data_is_text);
    // Checked after the cut, since a precision counts bytes of a bytes argument and may split a
    // character: C3 A9 cut to 1 leaves C3 alone, which must not enter a str and raises
    // UnicodeError.
    if (out->is_text && !data_is_text && !utf8_check(data, len)) {
        qn_raise_msg(&qn_type_UnicodeError, nullptr);
    }
    qn_print_strn(&out->print, (const char *)data, len, flags, fill, spec->width);
}

// One replacement field: arg with its conversion ('r', 's' or 0) and its expanded format spec.
static void format_field(format_out_t *out, qn_obj_t arg, char conversion, const uint8_t *spec_data, size_t spec_len) {
    // An empty spec accepts objects of every kind through their printer. A non-empty one is
    // limited further down to numbers, str, bytes and converted arguments.
    if (spec_len == 0) {
        qn_obj_print_helper(&out->print, arg, conversion == 'r' ? PRINT_REPR : PRINT_STR);
        return;
    }
    // A converted argument is formatted as the text of its str or repr.
    char local[FORMAT_LOCAL_BYTES];
    vstr_t converted;
    converted.buf = nullptr;
    if (conversion != 0) {
        qn_print_t print;
        vstr_init_print_local(&converted, sizeof(local), local, &print);
        qn_obj_print_helper(&print, arg, conversion == 'r' ? PRINT_REPR : PRINT_STR);
        arg = QN_OBJ_NEW_QSTR(QN_QSTR_); // stands for the converted text in the checks below
    }
    format_spec_t spec;
    parse_format_spec(spec_data, spec_data + spec_len, arg, &spec);
    if (spec.sign != 0 && spec.type == 's') {
        qn_raise_ValueError(QN_ERROR_TEXT("sign not allowed in string format specifier"));
    }
    if (spec.sign != 0 && spec.type == 'c') {
        qn_raise_ValueError(QN_ERROR_TEXT("sign not allowed with integer format specifier 'c'"));
    }
    // False for a converted argument, even if it was a number, because arg has been replaced by a
    // string. So "{!r:5}" with 7 takes the text default, left alignment, and gives "7" followed by
    // four spaces.
    bool is_number = is_integer_like(arg) || qn_obj_is_float(arg);
    unsigned flags = 0;
    if (spec.sign == '+') {
        flags |= PF_FLAG_SHOW_SIGN;
    } else if (spec.sign == ' ') {
        flags |= PF_FLAG_SPACE_SIGN;
    }
    if (spec.alt) {
        flags |= PF_FLAG_SHOW_PREFIX;
    }
    // The separator character itself travels in the upper bits of the flags, and 0 there means no
    // grouping. The cast to uint8_t keeps a sign extension from spilling into other bits.
    flags |= (unsigned)(uint8_t)spec.grouping << PF_FLAG_SEP_POS;
    // Numbers default to the right and texts to the left. '>' has no case because right alignment
    // is what the printers do without an alignment flag.
    switch (spec.align != 0 ? spec.align : is_number ? '>' : '<') {
        case '<':
            flags |= PF_FLAG_LEFT_ADJUST;
            break;
        case '^':
            flags |= PF_FLAG_CENTER_ADJUST;
            break;
        case '=':
            flags |= PF_FLAG_PAD_AFTER_SIGN;
            break;
    }
    char fill = spec.fill != 0 ? spec.fill : ' ';
    if (converted.buf != nullptr) {
        format_text(out, (const uint8_t *)converted.buf, converted.len, true, arg, &spec, flags, fill);
        vstr_clear(&converted);
    } else if (is_integer_like(arg) && (spec.type == 0 || strchr("eEfFgG%", spec.type) == nullptr)) {
        format_integer(out, arg, &spec, flags, fill);
    } else if (is_number) {
        format_float(out, arg, &spec, flags, fill);
    } else {
        // Other objects, such as a list, need a conversion to be used with a non-empty spec:
        // "{!s:10}" works where "{:10}" raises TypeError.
        if (!qn_obj_is_str_or_bytes(arg)) {
            qn_str_bad_implicit_conversion(arg);
        }
        GET_STR_DATA_LEN(arg, data, len);
        format_text(out, data, len, qn_obj_is_str(arg), arg, &spec, flags, fill);
    }
}

// The argument a field name selects.
static qn_obj_t format_lookup_arg(const uint8_t *name, const uint8_t *name_end, format_args_t *args) {
    const uint8_t *p = name;
    qn_obj_t arg;
    // An empty name takes the next positional argument. Named fields do not touch arg_i, so they
    // mix freely with either way of numbering.
    if (p == name_end) {
        if (args->arg_i < 0) {
            qn_raise_ValueError(
                QN_ERROR_TEXT("can't switch from manual field specification to automatic field numbering"));
        }
        if ((size_t)args->arg_i >= args->n_pos) {
            raise_index_out_of_range();
        }
        return args->pos[args->arg_i++];
    }
    if (unichar_isdigit(*p)) {
        // A positive arg_i shows that an automatic field has already been used; 0 means that the
        // choice is still open, and -1 that it was made for manual numbering.
        if (args->arg_i > 0) {
            qn_raise_ValueError(
                QN_ERROR_TEXT("can't switch from automatic field numbering to manual field specification"));
        }
        size_t index = 0;
        while (p < name_end && unichar_isdigit(*p)) {
            index = index * 10 + (*p++ - '0');
            // Checked after each digit, so index stays below n_pos before it is multiplied again
            // and a long run of digits cannot overflow it. With 3 arguments "12" passes at 1 and
            // fails at 12.
            if (index >= args->n_pos) {
                raise_index_out_of_range();
            }
        }
        args->arg_i = -1;
        arg = args->pos[index];
    } else {
        while (p < name_end && *p != '.' && *p != '[') {
            ++p;
        }
        // Searches the interned strings without adding the name. A name that was never interned
        // goes directly to the KeyError, which carries the name as written.
        qstr key = qstr_find_strn((const char *)name, p - name);
        qn_map_elem_t *elem = nullptr;
        if (key != QN_QSTRnull && args->kwargs != nullptr) {
            elem = qn_map_lookup(args->kwargs, QN_OBJ_NEW_QSTR(key), QN_MAP_LOOKUP);
        }
        if (elem == nullptr) {
            qn_raise_type_arg(&qn_type_KeyError, qn_obj_new_str_type_valid(&qn_type_str, name, p - name));
        }
        arg = elem->value;
    }
    // Whatever follows the number or name is refused here, be it ".attr", "[0]" or letters after
    // digits as in "0abc".
    if (p < name_end) {
        qn_raise_NotImplementedError(QN_ERROR_TEXT("attributes not supported"));
    }
    return arg;
}

// Expands the format text [p, top) into out.
static void format_into(format_out_t *out, const uint8_t *p, const uint8_t *top, format_args_t *args) {
    while (p < top) {
        const uint8_t *run = p;
        while (p < top && *p != '{' && *p != '}') {
            ++p;
        }
        vstr_add_strn(&out->vstr, (const char *)run, p - run);
        if (p == top) {
            break;
        }
        if (*p == '}') {
            if (++p == top || *p != '}') {
                raise_unmatched('}');
            }
            vstr_add_byte(&out->vstr, '}');
            ++p;
            continue;
        }
        // If the '{' was the last byte, p now equals top; the scan for the name then stops at once
        // and reports the unmatched brace.
        if (++p < top && *p == '{') {
            vstr_add_byte(&out->vstr, '{');
            ++p;
            continue;
        }

        // A replacement field: name, conversion, spec.
        const uint8_t *name = p;
        while (p < top && *p != '!' && *p != ':' && *p != '}') {
            ++p;
        }
        if (p == top) {
            raise_unmatched('{');
        }
        const uint8_t *name_end = p;
        char conversion = 0;
        if (*p == '!') {
            if (++p == top) {
                raise_unmatched('{');
            }
            conversion = (char)*p;
            if (conversion != 'r' && conversion != 's') {
                qn_raise_ValueError(QN_ERROR_TEXT("bad conversion specifier"));
            }
            if (++p == top) {
                raise_unmatched('{');
            }
        }
        const uint8_t *spec = p;
        const uint8_t *spec_end = p;
        bool spec_has_fields = false;
        if (*p == ':') {
            spec = ++p;
            // Depth starts at 1 for the field's own brace. In "{:{w}}" the inner '{' raises it to
            // 2, the first '}' lowers it to 1 and the second to 0, which leaves "{w}" as the spec.
            for (int depth = 1;; ++p) {
                if (p == top) {
                    raise_unmatched('{');
                }
                if (*p == '{') {
                    ++depth;
                    spec_has_fields = true;
                } else if (*p == '}' && --depth == 0) {
                    break;
                }
            }
            spec_end = p;
        } else if (*p != '}') {
            qn_raise_ValueError(QN_ERROR_TEXT("expected ':' after format specifier"));
        }
        ++p;

        // The field's own argument is selected before its nested fields are expanded, which fixes
        // the automatic numbering: "{:{}}" with (7, 5) formats 7 with width 5.
        qn_obj_t arg = format_lookup_arg(name, name_end, args);
        if (!spec_has_fields) {
            format_field(out, arg, conversion, spec, spec_end - spec);
            continue;
        }
        // Nested fields draw on the same arguments.
        format_out_t expanded;
        // The expanded spec keeps the outer is_text, so inserted values follow the same UTF-8
        // rules. Sharing args lets nested fields advance the same arg_i and see the same manual or
        // automatic choice.
        expanded.is_text = out->is_text;
        vstr_init_print_local(&expanded.vstr, sizeof(expanded.local), expanded.local, &expanded.print);
        format_into(&expanded, spec, spec_end, args);
        format_field(out, arg, conversion, (const uint8_t *)expanded.vstr.buf, expanded.vstr.len);
        // The spec text can be released here because format_field has finished with it: the parser
        // copies characters and numbers out and keeps no pointer into it.
        vstr_clear(&expanded.vstr);
    }
}

qn_obj_t qn_obj_str_format(size_t n_args, const qn_obj_t *args, qn_map_t *kwargs) {
    const qn_obj_type_t *type = qn_obj_get_type(args[0]);
    size_t len;
    const uint8_t *data = qn_obj_str_or_buffer_get_data(args[0], &len);
    // str and bytes never change, so their data is scanned in place; a receiver of another type,
    // such as a bytearray, is copied first.
    if (type != &qn_type_str && type != &qn_type_bytes) {
        // The arguments' printers may run Python code that changes a mutable format.
        data = (const uint8_t *)qn_obj_str_get_str(qn_obj_new_bytes(data, len));
    }
    // n_args must be at least 1, since args[0] is the format itself. Field 0 therefore means
    // args[1], and automatic numbering starts there.
    format_args_t fargs = {args + 1, n_args - 1, kwargs, 0};
    format_out_t out;
    format_out_init(&out, type);
    format_into(&out, data, data + len, &fargs);
    return qn_obj_new_str_type_from_valid_vstr(type, &out.vstr);
}
