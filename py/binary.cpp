// Binary fields: sizes, element access of native storage and packed fields in either byte order.
#include "py/binary.h"

#include <string.h>

#include "py/objint.h"
#include "py/objstr.h"
#include "py/runtime.h"

// Native fields are read and written with big_endian false, which is right only on a little-endian
// machine.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "native layout is little endian");

// ---- Sizes ------------------------------------------------------------------------------------

size_t qn_binary_get_size(char struct_type, char val_type, size_t *align) {
    // Size 0 doubles as the mark for an unknown type code, so one check below rejects both a bad
    // code and a bad struct type.
    size_t size;
    switch (val_type) {
        case 'b':
        case 'B':
        case 'x':
            size = 1;
            break;
        case 'h':
        case 'H':
        case 'e':
            size = 2;
            break;
        case 'i':
        case 'I':
        case 'l':
        case 'L':
        case 'f':
            size = 4;
            break;
        case 'q':
        case 'Q':
        case 'd':
            size = 8;
            break;
        default:
            size = 0;
            break;
    }
    if (size == 0 || (struct_type != '@' && struct_type != '<' && struct_type != '>')) {
        qn_raise_ValueError(QN_ERROR_TEXT("bad typecode"));
    }
    if (align != nullptr) {
        *align = struct_type == '@' ? size : 1;
    }
    return size;
}

// ---- Half precision -----------------------------------------------------------------------------

// Rounded to nearest, ties to even; too large becomes infinity, too small zero.
static uint16_t float_to_half(qn_float_t value) {
    uint32_t x;
    memcpy(&x, &value, sizeof(x));
    uint32_t sign = (x >> 16) & 0x8000;
    int32_t exp = (int32_t)((x >> 23) & 0xff);
    uint32_t mant = x & 0x7fffff;
    if (exp == 0xff) {
        // Dropping the low 13 mantissa bits could leave zero and turn a NaN into infinity; setting
        // 0x200 keeps the mantissa non-zero.
        return (uint16_t)(sign | 0x7c00 | (mant != 0 ? 0x200 | (mant >> 13) : 0));
    }
    // Moves the exponent from bias 127 to bias 15: 1.0 has exp 127, so e is 15 and the result is
    // 0x3c00.
    int32_t e = exp - 127 + 15;
    if (e >= 0x1f) {
        return (uint16_t)(sign | 0x7c00);
    }
    if (e <= 0) {
        // Below -10 the value is less than half the smallest subnormal and rounds to a signed
        // zero. At exactly -10 the rounding below still decides.
        if (e < -10) {
            return (uint16_t)sign;
        }
        // Subnormal: the implicit bit joins the mantissa; a carry yields the smallest normal.
        mant |= 0x800000;
        // For e = 0 the shift is 14: the value 2^-15 has mantissa 0x800000, which becomes 0x200,
        // half of the smallest normal 0x400.
        uint32_t shift = (uint32_t)(14 - e);
        uint32_t half_mant = mant >> shift;
        uint32_t rem = mant & ((1u << shift) - 1);
        uint32_t halfway = 1u << (shift - 1);
        if (rem > halfway || (rem == halfway && (half_mant & 1) != 0)) {
            ++half_mant;
        }
        return (uint16_t)(sign | half_mant);
    }
    uint32_t half = sign | ((uint32_t)e << 10) | (mant >> 13);
    uint32_t rem = mant & 0x1fff;
    // 65520 gives 0x7bff with remainder 0x1000: a tie on an odd value, so it rounds up to 0x7c00,
    // infinity.
    if (rem > 0x1000 || (rem == 0x1000 && (half & 1) != 0)) {
        ++half; // a carry into the exponent is the correct rounding, up to infinity
    }
    return (uint16_t)half;
}

static qn_float_t half_to_float(uint16_t h) {
    uint32_t sign = (uint32_t)(h & 0x8000) << 16;
    uint32_t exp = (h >> 10) & 0x1f;
    uint32_t mant = h & 0x3ff;
    uint32_t bits;
    if (exp == 0x1f) {
        bits = sign | 0x7f800000 | (mant << 13);
    } else if (exp == 0) {
        if (mant == 0) {
            bits = sign;
        } else {
            // Subnormal half: normalised into a single-precision exponent.
            exp = 127 - 15 + 1;
            // Shifts until the implicit bit position 0x400 is set. Mantissa 1 needs ten shifts,
            // which takes exp from 113 to 103, that is 2^-24. The zero mantissa was handled above,
            // otherwise this would not end.
            while ((mant & 0x400) == 0) {
                mant <<= 1;
                --exp;
            }
            bits = sign | (exp << 23) | ((mant & 0x3ff) << 13);
        }
    } else {
        bits = sign | ((exp + 127 - 15) << 23) | (mant << 13);
    }
    qn_float_t f;
    memcpy(&f, &bits, sizeof(f));
    return f;
}

// ---- Field values -------------------------------------------------------------------------------

static bool is_signed_code(char val_type) {
    // The float codes count as signed too; field_to_obj casts any sign fill away again for 'f' and
    // 'e'.
    return val_type >= 'a' && val_type <= 'z';
}

static qn_obj_t new_int_64(long long v, bool is_signed) {
    // An unsigned field is compared as unsigned: 2^64 - 1 arrives as v = -1, which would otherwise
    // pass for a small int.
    if (is_signed ? (v >= QN_SMALL_INT_MIN && v <= QN_SMALL_INT_MAX)
                  : (unsigned long long)v <= (unsigned long long)QN_SMALL_INT_MAX) {
        return QN_OBJ_NEW_SMALL_INT((qn_int_t)v);
    }
    return is_signed ? qn_obj_new_int_from_ll(v) : qn_obj_new_int_from_ull((unsigned long long)v);
}

// The object for a field's bits (sign-extended for signed integer codes).
static qn_obj_t field_to_obj(char val_type, long long v) {
    switch (val_type) {
        case 'f': {
            uint32_t bits = (uint32_t)v;
            qn_float_t f;
            memcpy(&f, &bits, sizeof(f));
            return qn_obj_new_float(f);
        }
        case 'd': {
            uint64_t bits = (uint64_t)v;
            double d;
            memcpy(&d, &bits, sizeof(d));
            return qn_obj_new_float((qn_float_t)d);
        }
        case 'e':
            return qn_obj_new_float(half_to_float((uint16_t)v));
        case 'i':
        case 'l':
            return qn_obj_new_int((qn_int_t)v);
        case 'I':
        case 'L':
            return qn_obj_new_int_from_uint((qn_uint_t)v);
        case 'q':
        case 'Q':
            return new_int_64(v, val_type == 'q');
        default: // the 8- and 16-bit integer codes
            return QN_OBJ_NEW_SMALL_INT((qn_int_t)v);
    }
}

static QN_NORETURN void raise_does_not_fit(size_t size) {
    qn_raise_OverflowError_varg(QN_ERROR_TEXT("value must fit in %d byte(s)"), (int)size);
}

// Whether a machine integer fits a field; signed fields of 4 and 8 bytes take every one.
static bool int_fits(qn_int_t v, size_t size, bool is_signed) {
    if (size >= 4) {
        return is_signed || v >= 0;
    }
    // One byte gives a limit of 128 when signed, so -128 to 127, and 256 when unsigned, so 0 to
    // 255.
    qn_int_t limit = (qn_int_t)1 << (8 * size - (is_signed ? 1 : 0));
    return v < limit && v >= (is_signed ? -limit : 0);
}

// The bits of a field of size bytes holding val (values run before anything is written).
static unsigned long long obj_to_field(char val_type, size_t size, qn_obj_t val) {
    switch (val_type) {
        case 'f': {
            qn_float_t f = qn_obj_get_float(val);
            uint32_t bits;
            memcpy(&bits, &f, sizeof(bits));
            return bits;
        }
        case 'd': {
            double d = qn_obj_get_float(val);
            uint64_t bits;
            memcpy(&bits, &d, sizeof(bits));
            return bits;
        }
        case 'e':
            return float_to_half(qn_obj_get_float(val));
        default:
            break;
    }
    bool is_signed = is_signed_code(val_type);
    if (qn_obj_is_exact_type(val, &qn_type_int)) {
        // The mpz writes its bytes in little-endian order and reports a value that does not fit.
        // Reading them back without sign extension is enough, as store_bits uses just the low size
        // bytes.
        uint8_t buf[8];
        if (!mpz_as_bytes(&((const qn_obj_int_t *)QN_OBJ_TO_PTR(val))->mpz, false, is_signed, size, buf)) {
            raise_does_not_fit(size);
        }
        return (unsigned long long)qn_binary_get_int(size, false, false, buf);
    }
    qn_int_t v = qn_obj_is_small_int(val) ? QN_OBJ_SMALL_INT_VALUE(val) : qn_obj_get_int(val);
    if (!int_fits(v, size, is_signed)) {
        raise_does_not_fit(size);
    }
    return (unsigned long long)(long long)v; // sign-filled up to 8 bytes
}

static void store_bits(size_t size, bool big_endian, uint8_t *dest, unsigned long long bits) {
    for (size_t i = 0; i < size; ++i) {
        // Bits leave from the low end, so big-endian output is filled from its last byte: 0x1234
        // in two bytes puts 0x34 at dest[1], then 0x12 at dest[0].
        dest[big_endian ? size - 1 - i : i] = (uint8_t)bits;
        bits >>= 8;
    }
}

long long qn_binary_get_int(size_t size, bool is_signed, bool big_endian, const uint8_t *src) {
    unsigned long long v = 0;
    for (size_t i = 0; i < size; ++i) {
        v = v << 8 | src[big_endian ? i : size - 1 - i];
    }
    // A single byte 0x80 becomes -128. Size 8 is left out because its top bit is the sign already
    // and a shift by 64 is undefined.
    if (is_signed && size > 0 && size < 8 && ((v >> (8 * size - 1)) & 1) != 0) {
        v |= ~0ull << (8 * size);
    }
    return (long long)v;
}

// ---- Native storage -----------------------------------------------------------------------------

qn_obj_t qn_binary_get_val_array(char typecode, const void *items, size_t index) {
    // The bytearray code has to be caught before the size lookup, which would reject it as a bad
    // typecode.
    if (typecode == QN_BYTEARRAY_TYPECODE || typecode == 'B') {
        return QN_OBJ_NEW_SMALL_INT(((const uint8_t *)items)[index]);
    }
    size_t size = qn_binary_get_size('@', typecode, nullptr);
    const uint8_t *p = (const uint8_t *)items + index * size;
    return field_to_obj(typecode, qn_binary_get_int(size, is_signed_code(typecode), false, p));
}

void qn_binary_set_val_array(char typecode, void *items, size_t index, qn_obj_t val_in) {
    if (typecode == QN_BYTEARRAY_TYPECODE) {
        typecode = 'B';
    }
    size_t size = qn_binary_get_size('@', typecode, nullptr);
    unsigned long long bits = obj_to_field(typecode, size, val_in);
    store_bits(size, false, (uint8_t *)items + index * size, bits);
}

// ---- Packed fields ------------------------------------------------------------------------------

// Offset of a field aligned to align (a power of two) relative to base.
static size_t aligned_offset(size_t offset, size_t align) {
    // Offset 5 with align 4 gives 8, offset 8 stays 8, and align 1 changes nothing.
    return (offset + align - 1) & ~(align - 1);
}

qn_obj_t qn_binary_get_val(char struct_type, char val_type, const uint8_t *base, const uint8_t **ptr) {
    size_t align;
    size_t size = qn_binary_get_size(struct_type, val_type, &align);
    const uint8_t *p = base + aligned_offset(*ptr - base, align);
    *ptr = p + size;
    return field_to_obj(val_type, qn_binary_get_int(size, is_signed_code(val_type), struct_type == '>', p));
}

void qn_binary_set_val(char struct_type, char val_type, qn_obj_t val_in, uint8_t *base, uint8_t **ptr) {
    size_t align;
    size_t size = qn_binary_get_size(struct_type, val_type, &align);
    // The conversion comes before the cursor moves: if it raises, both *ptr and the buffer are as
    // they were.
    unsigned long long bits = obj_to_field(val_type, size, val_in);
    uint8_t *p = base + aligned_offset(*ptr - base, align);
    *ptr = p + size;
    store_bits(size, struct_type == '>', p, bits);
}
