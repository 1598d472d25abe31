// The json module: serialising through the printers' JSON kind, and a lenient non-recursive
// parser for text in memory or from a stream.
#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/stream.h"

// ---- Serialising ----------------------------------------------------------------------------

enum { ARG_separators };
static const qn_arg_t json_dump_allowed_args[] = {
    {QN_QSTR_separators, QN_ARG_OBJ | QN_ARG_FLAG_KW_ONLY, {.u_rom_obj = QN_ROM_NONE}},
};

// The separators of the keyword arguments: None, or a pair of strings (item, key).
static void json_set_separators(qn_print_ext_t *print_ext, size_t n_kw_pos, const qn_obj_t *pos, qn_map_t *kw_args) {
    qn_arg_val_t args[QN_ARRAY_SIZE(json_dump_allowed_args)];
    qn_arg_parse_all(n_kw_pos, pos, kw_args, QN_ARRAY_SIZE(json_dump_allowed_args), json_dump_allowed_args, args);
    if (args[ARG_separators].u_obj == qn_const_none) {
        print_ext->item_separator = ", ";
        print_ext->key_separator = ": ";
        return;
    }
    qn_obj_t *items;
    qn_obj_get_array_fixed_n(args[ARG_separators].u_obj, 2, &items);
    print_ext->item_separator = qn_obj_str_get_str(items[0]);
    print_ext->key_separator = qn_obj_str_get_str(items[1]);
}

// dump(obj, stream, *, separators=None): stream is a writable stream or has a write method.
static qn_obj_t mod_json_dump(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args) {
    qn_print_ext_t print_ext;
    json_set_separators(&print_ext, n_args - 2, args + 2, kw_args);
    qn_sys_stream_get_print(args[1], &print_ext.base);
    qn_obj_print_helper(&print_ext.base, args[0], PRINT_JSON);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_KW(mod_json_dump_obj, 2, mod_json_dump);

// Appends to a vstr that grows by half its size at a time, so that a long text is built in
// linear time.
static void json_vstr_print_strn(void *data, const char *str, size_t len) {
    vstr_t *vstr = (vstr_t *)data;
    if (vstr->alloc - vstr->len < len) {
        vstr_ensure_extra(vstr, len > vstr->len / 2 ? len : vstr->len / 2);
    }
    vstr_add_strn(vstr, str, len);
}

// dumps(obj, *, separators=None)
static qn_obj_t mod_json_dumps(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args) {
    qn_print_ext_t print_ext;
    json_set_separators(&print_ext, n_args - 1, args + 1, kw_args);
    vstr_t vstr;
    vstr_init(&vstr, 8);
    print_ext.base.data = &vstr;
    print_ext.base.print_strn = json_vstr_print_strn;
    qn_obj_print_helper(&print_ext.base, args[0], PRINT_JSON);
    return qn_obj_new_str_from_utf8_vstr(&vstr);
}
static QN_DEFINE_CONST_FUN_OBJ_KW(mod_json_dumps_obj, 1, mod_json_dumps);

// ---- Parsing ----------------------------------------------------------------------------------

// The source of the parser: text in memory, or a stream read one byte at a time (so that load
// leaves what follows the value unread). Byte 0 stands for the end of the input.
struct json_stream_t {
    const uint8_t *data; // next byte of the text in memory; null for a stream
    const uint8_t *end;
    qn_obj_t stream_obj;
    qn_stream_read_fun_t read;
    uint8_t cur;  // the last byte returned
    bool unread;  // cur is to be returned again
};

static uint8_t json_next(json_stream_t *s) {
    if (s->unread) {
        s->unread = false;
    } else if (s->data != nullptr) {
        s->cur = s->data < s->end ? *s->data++ : 0;
    } else {
        uint8_t c;
        int errcode;
        qn_uint_t n = s->read(s->stream_obj, &c, 1, &errcode);
        if (n == QN_STREAM_ERROR) {
            qn_raise_OSError(errcode);
        }
        s->cur = n == 0 ? 0 : c;
    }
    return s->cur;
}

static QN_NORETURN void json_syntax_error(void) {
    qn_raise_ValueError(QN_ERROR_TEXT("syntax error in JSON"));
}

static bool json_is_space(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

static bool json_is_digit(uint8_t c) {
    return c >= '0' && c <= '9';
}

static void json_expect(json_stream_t *s, const char *rest) {
    for (; *rest != '\0'; ++rest) {
        if (json_next(s) != (uint8_t)*rest) {
            json_syntax_error();
        }
    }
}

// The rest of a number whose first byte is first; the byte after it is left unread.
static qn_obj_t json_parse_number(json_stream_t *s, uint8_t first, vstr_t *vstr) {
    vstr_reset(vstr);
    vstr_add_byte(vstr, first);
    bool is_float = false;
    for (;;) {
        uint8_t c = json_next(s);
        if (c == '.' || c == 'e' || c == 'E') {
            is_float = true;
        } else if (!json_is_digit(c) && c != '+' && c != '-') {
            break;
        }
        vstr_add_byte(vstr, c);
    }
    s->unread = true;
    if (is_float) {
        return qn_parse_num_decimal(vstr->buf, vstr->len, false, false, nullptr);
    }
    return qn_parse_num_integer(vstr->buf, vstr->len, 10, nullptr);
}

// A string after its opening quote. A \u escape of a high surrogate directly followed by one of
// a low surrogate gives the character of the pair.
static qn_obj_t json_parse_string(json_stream_t *s, vstr_t *vstr) {
    vstr_reset(vstr);
    unichar high = 0;        // the last \u escape, when it was a high surrogate
    size_t high_end = 0;     // where its encoding ends in vstr
    for (;;) {
        uint8_t c = json_next(s);
        if (c == 0) {
            json_syntax_error();
        }
        if (c == '"') {
            return qn_obj_new_str(vstr->buf, vstr->len);
        }
        if (c == '\\') {
            c = json_next(s);
            switch (c) {
                case 'b':
                    c = 8;
                    break;
                case 'f':
                    c = 12;
                    break;
                case 'n':
                    c = 10;
                    break;
                case 'r':
                    c = 13;
                    break;
                case 't':
                    c = 9;
                    break;
                case 'u': {
                    unichar num = 0;
                    for (int i = 0; i < 4; i++) {
                        uint8_t d = json_next(s);
                        if (d == 0) {
                            json_syntax_error();
                        }
                        num = (num << 4) | (unichar)(unichar_xdigit_value(d) & 0xf);
                    }
                    if (num >= 0xdc00 && num <= 0xdfff && high != 0 && vstr->len == high_end) {
                        vstr_cut_tail_bytes(vstr, 3);
                        num = 0x10000 + ((high - 0xd800) << 10) + (num - 0xdc00);
                    }
                    vstr_add_char(vstr, num);
                    high = num >= 0xd800 && num <= 0xdbff ? num : 0;
                    high_end = vstr->len;
                    continue;
                }
                default:
                    break; // the byte itself: \" \\ \/ and any other
            }
        }
        vstr_add_byte(vstr, c);
    }
}

// Parses one value. With check_eof only white space may follow it; otherwise the bytes after it
// stay unread (except the one that ends a number).
static qn_obj_t json_parse(json_stream_t *s, bool check_eof) {
    vstr_t vstr;
    vstr_init(&vstr, 8);
    qn_obj_t stack = QN_OBJ_NULL;     // the enclosing open containers, innermost last
    qn_obj_t stack_top = QN_OBJ_NULL; // the current container
    bool top_is_list = false;
    qn_obj_t key = QN_OBJ_NULL;       // a dictionary key waiting for its value
    for (;;) {
        uint8_t c = json_next(s);
        if (c == 0) {
            json_syntax_error();
        }
        qn_obj_t next;
        bool enter = false;
        switch (c) {
            case ' ':
            case '\t':
            case '\n':
            case '\r':
            case ',':
            case ':':
                continue;
            case 'n':
                json_expect(s, "ull");
                next = qn_const_none;
                break;
            case 't':
                json_expect(s, "rue");
                next = qn_const_true;
                break;
            case 'f':
                json_expect(s, "alse");
                next = qn_const_false;
                break;
            case '"':
                next = json_parse_string(s, &vstr);
                break;
            case '[':
                next = qn_obj_new_list(0, nullptr);
                enter = true;
                break;
            case '{':
                next = qn_obj_new_dict(0);
                enter = true;
                break;
            case ']':
            case '}': {
                if (stack_top == QN_OBJ_NULL) {
                    json_syntax_error();
                }
                size_t depth = 0;
                qn_obj_t *open;
                if (stack != QN_OBJ_NULL) {
                    qn_obj_list_get(stack, &depth, &open);
                }
                if (depth == 0) {
                    goto done;
                }
                key = QN_OBJ_NULL; // the enclosing dictionary's key was taken by the closed value
                stack_top = open[depth - 1];
                top_is_list = qn_obj_is_type(stack_top, &qn_type_list);
                qn_obj_list_set_len(stack, depth - 1);
                continue;
            }
            default:
                if (c != '-' && !json_is_digit(c)) {
                    json_syntax_error();
                }
                next = json_parse_number(s, c, &vstr);
                break;
        }
        if (stack_top == QN_OBJ_NULL) {
            stack_top = next;
            top_is_list = enter && c == '[';
            if (!enter) {
                goto done;
            }
            continue;
        }
        if (top_is_list) {
            qn_obj_list_append(stack_top, next);
        } else if (key == QN_OBJ_NULL) {
            if (enter) {
                json_syntax_error();
            }
            key = next;
        } else {
            qn_obj_dict_store(stack_top, key, next);
            key = QN_OBJ_NULL;
        }
        if (enter) {
            if (stack == QN_OBJ_NULL) {
                stack = qn_obj_new_list(1, &stack_top);
            } else {
                qn_obj_list_append(stack, stack_top);
            }
            stack_top = next;
            top_is_list = c == '[';
        }
    }
done:
    vstr_clear(&vstr);
    if (check_eof) {
        uint8_t c;
        while (json_is_space(c = json_next(s))) {
        }
        if (c != 0) {
            json_syntax_error();
        }
    }
    return stack_top;
}

// The source of load for an object without the stream protocol: its readinto method refills a
// 64-byte bytearray whenever the bytes read into it are used up.
struct json_readinto_t {
    qn_obj_t call[3]; // the method, the object, the buffer
    size_t len;       // bytes the last call delivered
    size_t pos;
};

#define JSON_READINTO_BUFFER_SIZE (64)

static qn_uint_t json_readinto_read(qn_obj_t self_in, void *buf, qn_uint_t size, int *errcode) {
    json_readinto_t *self = (json_readinto_t *)QN_OBJ_TO_PTR(self_in);
    if (self->pos >= self->len) {
        qn_obj_t got = qn_call_method_n_kw(1, 0, self->call);
        if (got == qn_const_none) {
            *errcode = QN_EAGAIN; // no data yet
            return QN_STREAM_ERROR;
        }
        qn_int_t n = qn_obj_get_int(got);
        self->len = n < 0 ? 0 : (size_t)n;
        self->pos = 0;
    }
    // The method may have resized the buffer: take its bytes as they are now.
    qn_buffer_info_t bufinfo;
    qn_get_buffer_raise(self->call[2], &bufinfo, QN_BUFFER_READ);
    if (self->len > bufinfo.len) {
        self->len = bufinfo.len;
    }
    size_t n = self->len - self->pos;
    if (n > size) {
        n = size;
    }
    memcpy(buf, (const uint8_t *)bufinfo.buf + self->pos, n);
    self->pos += n;
    return n;
}

// load(stream)
static qn_obj_t mod_json_load(qn_obj_t stream) {
    const qn_stream_p_t *stream_p = qn_get_stream(stream);
    if (stream_p != nullptr && stream_p->read != nullptr) {
        json_stream_t s = {nullptr, nullptr, stream, stream_p->read, 0, false};
        return json_parse(&s, false);
    }
    json_readinto_t source;
    qn_load_method(stream, QN_QSTR_readinto, source.call);
    source.call[2] = qn_call_function_1(QN_OBJ_FROM_PTR(&qn_type_bytearray), QN_OBJ_NEW_SMALL_INT(JSON_READINTO_BUFFER_SIZE));
    source.len = 0;
    source.pos = 0;
    json_stream_t s = {nullptr, nullptr, QN_OBJ_FROM_PTR(&source), json_readinto_read, 0, false};
    return json_parse(&s, false);
}
static QN_DEFINE_CONST_FUN_OBJ_1(mod_json_load_obj, mod_json_load);

// loads(text): text is a str or any object with a readable buffer.
static qn_obj_t mod_json_loads(qn_obj_t text) {
    qn_buffer_info_t bufinfo;
    qn_get_buffer_raise(text, &bufinfo, QN_BUFFER_READ);
    const uint8_t *data = (const uint8_t *)bufinfo.buf;
    json_stream_t s = {data, data + bufinfo.len, QN_OBJ_NULL, nullptr, 0, false};
    return json_parse(&s, true);
}
static QN_DEFINE_CONST_FUN_OBJ_1(mod_json_loads_obj, mod_json_loads);

static const qn_rom_map_elem_t json_module_globals_table[] = {
    {QN_ROM_QSTR(QN_QSTR___name__), QN_ROM_QSTR(QN_QSTR_json)},
    {QN_ROM_QSTR(QN_QSTR_dump), QN_ROM_PTR(&mod_json_dump_obj)},
    {QN_ROM_QSTR(QN_QSTR_dumps), QN_ROM_PTR(&mod_json_dumps_obj)},
    {QN_ROM_QSTR(QN_QSTR_load), QN_ROM_PTR(&mod_json_load_obj)},
    {QN_ROM_QSTR(QN_QSTR_loads), QN_ROM_PTR(&mod_json_loads_obj)},
};
static QN_DEFINE_CONST_DICT(json_module_globals, json_module_globals_table);

const qn_obj_module_t qn_module_json = {{&qn_type_module}, (qn_obj_dict_t *)&json_module_globals};
