// The struct module: values packed into bytes by a format string, and unpacked again.
#include "py/binary.h"
#include "py/objmodule.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/sequence.h"

// A format being read: the layout character, then items of an optional count and a code.
struct struct_fmt_t {
    const char *p;
    const char *end;
    char layout; // '@', '<' or '>'
};

static QN_NORETURN void raise_too_large(void) {
    qn_raise_OverflowError_varg(QN_ERROR_TEXT("small int overflow"));
}

// Sizes stay within a signed 32-bit integer.
static size_t size_add(size_t a, size_t b) {
    if (b > (size_t)INT32_MAX - a) {
        raise_too_large();
    }
    return a + b;
}

// No prefix means native layout; "!" is big endian, and "=" (native byte order, standard sizes,
// no alignment) is little endian on this machine.
static struct_fmt_t fmt_start(qn_obj_t fmt_in) {
    size_t len;
    const char *text = qn_obj_str_get_data(fmt_in, &len);
    struct_fmt_t fmt = {text, text + len, '@'};
    if (len > 0) {
        switch (text[0]) {
            case '@':
            case '<':
            case '>':
                fmt.layout = text[0];
                ++fmt.p;
                break;
            case '!':
                fmt.layout = '>';
                ++fmt.p;
                break;
            case '=':
                fmt.layout = '<';
                ++fmt.p;
                break;
            default:
                break;
        }
    }
    return fmt;
}

// The next item's repeat count (1 without digits) and code; false at the end of the format.
static bool fmt_next(struct_fmt_t *fmt, size_t *count, char *code) {
    if (fmt->p == fmt->end) {
        return false;
    }
    size_t n = 1;
    if (unichar_isdigit((uint8_t)*fmt->p)) {
        n = 0;
        while (fmt->p < fmt->end && unichar_isdigit((uint8_t)*fmt->p)) {
            if (n > (size_t)INT32_MAX / 10) {
                raise_too_large();
            }
            n = n * 10 + (size_t)(*fmt->p++ - '0');
        }
    }
    *count = n;
    *code = fmt->p < fmt->end ? *fmt->p++ : 0; // a count at the end is a bad code
    return true;
}

// The packed size of a format and the number of values it takes.
static size_t fmt_measure(struct_fmt_t fmt, size_t *n_values) {
    size_t size = 0;
    size_t values = 0;
    size_t count;
    char code;
    while (fmt_next(&fmt, &count, &code)) {
        if (code == 's') {
            size = size_add(size, count);
            ++values;
            continue;
        }
        size_t align;
        size_t field = qn_binary_get_size(fmt.layout, code, &align);
        if (count > 0) {
            size = size_add(size, (align - size % align) % align);
            size = size_add(size, qn_seq_multiply_len(field, count));
        }
        if (code != 'x') {
            values += count;
        }
    }
    *n_values = values;
    return size;
}

static qn_obj_t struct_calcsize(qn_obj_t fmt_in) {
    size_t n_values;
    return QN_OBJ_NEW_SMALL_INT(fmt_measure(fmt_start(fmt_in), &n_values));
}
static QN_DEFINE_CONST_FUN_OBJ_1(struct_calcsize_obj, struct_calcsize);

// Packs the values into size zeroed bytes at p; the format takes exactly n_values of them.
static void fmt_pack(struct_fmt_t fmt, uint8_t *p, size_t size, const qn_obj_t *values) {
    memset(p, 0, size);
    uint8_t *base = p;
    size_t count;
    char code;
    while (fmt_next(&fmt, &count, &code)) {
        if (code == 's') {
            qn_buffer_info_t bufinfo;
            qn_get_buffer_raise(*values++, &bufinfo, QN_BUFFER_READ);
            memcpy(p, bufinfo.buf, bufinfo.len < count ? bufinfo.len : count);
            p += count;
        } else if (code == 'x') {
            p += count;
        } else {
            for (size_t i = 0; i < count; ++i) {
                qn_binary_set_val(fmt.layout, code, *values++, base, &p);
            }
        }
    }
}

// The size of the format, after checking that it takes n_values values.
static size_t fmt_size_for_values(struct_fmt_t fmt, size_t n_values) {
    size_t needed;
    size_t size = fmt_measure(fmt, &needed);
    qn_arg_validate_length((qn_int_t)n_values, (qn_int_t)needed, QN_QSTR_values);
    return size;
}

static qn_obj_t struct_pack(size_t n_args, const qn_obj_t *args) {
    struct_fmt_t fmt = fmt_start(args[0]);
    size_t size = fmt_size_for_values(fmt, n_args - 1);
    uint8_t *data = qn_str_data_alloc(size);
    fmt_pack(fmt, data, size, args + 1);
    return qn_obj_new_str_type_from_data(&qn_type_bytes, data, size);
}
static QN_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_obj, 1, struct_pack);

// A negative offset counts from the end of a buffer of len bytes; size bytes must follow it.
static size_t buffer_offset(qn_int_t offset, size_t len, size_t size, qn_rom_error_text_t too_small) {
    if (offset < 0) {
        offset += (qn_int_t)len;
        if (offset < 0) {
            qn_raise_RuntimeError(QN_ERROR_TEXT("Buffer too small"));
        }
    }
    if ((size_t)offset > len || size > len - (size_t)offset) {
        qn_raise_RuntimeError(too_small);
    }
    return (size_t)offset;
}

static qn_obj_t struct_pack_into(size_t n_args, const qn_obj_t *args) {
    struct_fmt_t fmt = fmt_start(args[0]);
    size_t size = fmt_size_for_values(fmt, n_args - 3);
    qn_buffer_info_t bufinfo;
    qn_get_buffer_raise(args[1], &bufinfo, QN_BUFFER_WRITE);
    size_t offset = buffer_offset(qn_obj_get_int(args[2]), bufinfo.len, size, QN_ERROR_TEXT("Buffer too small"));
    // Converting a value may run code that moves the buffer's storage; the old block, which is
    // written here, stays referenced from the stack meanwhile.
    void *volatile storage = bufinfo.buf;
    fmt_pack(fmt, (uint8_t *)bufinfo.buf + offset, size, args + 3);
    (void)storage;
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_into_obj, 3, struct_pack_into);

static qn_obj_t fmt_unpack(struct_fmt_t fmt, const uint8_t *p, size_t n_values) {
    qn_obj_t tuple = qn_obj_new_tuple(n_values, nullptr);
    qn_obj_t *items = ((qn_obj_tuple_t *)QN_OBJ_TO_PTR(tuple))->items;
    const uint8_t *base = p;
    size_t count;
    char code;
    while (fmt_next(&fmt, &count, &code)) {
        if (code == 's') {
            *items++ = qn_obj_new_bytes(p, count);
            p += count;
        } else if (code == 'x') {
            p += count;
        } else {
            for (size_t i = 0; i < count; ++i) {
                *items++ = qn_binary_get_val(fmt.layout, code, base, &p);
            }
        }
    }
    return tuple;
}

static qn_obj_t struct_unpack(qn_obj_t fmt_in, qn_obj_t data_in) {
    struct_fmt_t fmt = fmt_start(fmt_in);
    size_t n_values;
    size_t size = fmt_measure(fmt, &n_values);
    qn_buffer_info_t bufinfo;
    qn_get_buffer_raise(data_in, &bufinfo, QN_BUFFER_READ);
    if (bufinfo.len != size) {
        qn_raise_RuntimeError(QN_ERROR_TEXT("buffer size must match format"));
    }
    return fmt_unpack(fmt, (const uint8_t *)bufinfo.buf, n_values);
}
static QN_DEFINE_CONST_FUN_OBJ_2(struct_unpack_obj, struct_unpack);

static qn_obj_t struct_unpack_from(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args) {
    static const qn_arg_t allowed[] = {
        {QN_QSTR_format, QN_ARG_FLAG_REQUIRED | QN_ARG_OBJ, {.u_rom_obj = QN_ROM_NONE}},
        {QN_QSTR_buffer, QN_ARG_FLAG_REQUIRED | QN_ARG_OBJ, {.u_rom_obj = QN_ROM_NONE}},
        {QN_QSTR_offset, QN_ARG_KIND_INT, {.u_int = 0}},
    };
    qn_arg_val_t vals[QN_ARRAY_SIZE(allowed)];
    qn_arg_parse_all(n_args, args, kw_args, QN_ARRAY_SIZE(allowed), allowed, vals);
    struct_fmt_t fmt = fmt_start(vals[0].u_obj);
    size_t n_values;
    size_t size = fmt_measure(fmt, &n_values);
    qn_buffer_info_t bufinfo;
    qn_get_buffer_raise(vals[1].u_obj, &bufinfo, QN_BUFFER_READ);
    size_t offset = buffer_offset(vals[2].u_int, bufinfo.len, size, QN_ERROR_TEXT("buffer too small"));
    return fmt_unpack(fmt, (const uint8_t *)bufinfo.buf + offset, n_values);
}
static QN_DEFINE_CONST_FUN_OBJ_KW(struct_unpack_from_obj, 0, struct_unpack_from);

static const qn_rom_map_elem_t struct_module_globals_table[] = {
    {QN_ROM_QSTR(QN_QSTR___name__), QN_ROM_QSTR(QN_QSTR_struct)},
    {QN_ROM_QSTR(QN_QSTR_calcsize), QN_ROM_PTR(&struct_calcsize_obj)},
    {QN_ROM_QSTR(QN_QSTR_pack), QN_ROM_PTR(&struct_pack_obj)},
    {QN_ROM_QSTR(QN_QSTR_pack_into), QN_ROM_PTR(&struct_pack_into_obj)},
    {QN_ROM_QSTR(QN_QSTR_unpack), QN_ROM_PTR(&struct_unpack_obj)},
    {QN_ROM_QSTR(QN_QSTR_unpack_from), QN_ROM_PTR(&struct_unpack_from_obj)},
};
static QN_DEFINE_CONST_DICT(struct_module_globals, struct_module_globals_table);

const qn_obj_module_t qn_module_struct = {{&qn_type_module}, (qn_obj_dict_t *)&struct_module_globals};
