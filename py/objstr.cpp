// str and bytes: the shared record, construction, equality, hashing and printing.
#include "py/objstr.h"

#include "py/objtuple.h"
#include "py/qnprint.h"
#include "py/runtime.h"

const qn_obj_str_t qn_const_empty_bytes_obj = {{&qn_type_bytes}, 5, 0, (const uint8_t *)""};

// ---- Construction ---------------------------------------------------------------------------

static qn_obj_t str_new_record(const qn_obj_type_t *type, const uint8_t *data, size_t len) {
    qn_obj_str_t *o = qn_obj_malloc(qn_obj_str_t, type);
    uint8_t *copy = (uint8_t *)m_malloc_without_collect(len + 1);
    memcpy(copy, data, len);
    copy[len] = 0;
    o->len = len;
    o->data = copy;
    o->hash = qstr_compute_hash(copy, len);
    return QN_OBJ_FROM_PTR(o);
}

qn_obj_t qn_obj_new_str_copy(const qn_obj_type_t *type, const uint8_t *data, size_t len) {
    return str_new_record(type, data, len);
}

qn_obj_t qn_obj_new_str(const char *data, size_t len) {
    if (!utf8_check((const uint8_t *)data, len)) {
        qn_raise_msg(&qn_type_UnicodeError, nullptr);
    }
    qstr q = qstr_find_strn(data, len);
    if (q != QN_QSTRnull) {
        return QN_OBJ_NEW_QSTR(q);
    }
    return str_new_record(&qn_type_str, (const uint8_t *)data, len);
}

qn_obj_t qn_obj_new_str_via_qstr(const char *data, size_t len) {
    return QN_OBJ_NEW_QSTR(qstr_from_strn(data, len));
}

// Takes over the buffer of vstr as the data of a new record of the given type.
static qn_obj_t str_from_vstr(const qn_obj_type_t *type, vstr_t *vstr) {
    qn_obj_str_t *o = qn_obj_malloc(qn_obj_str_t, type);
    uint8_t *data = (uint8_t *)m_renew(char, vstr->buf, vstr->alloc, vstr->len + 1);
    data[vstr->len] = 0;
    o->len = vstr->len;
    o->data = data;
    o->hash = qstr_compute_hash(data, o->len);
    vstr->buf = nullptr;
    vstr->alloc = 0;
    return QN_OBJ_FROM_PTR(o);
}

qn_obj_t qn_obj_new_str_from_vstr(vstr_t *vstr) {
    if (!utf8_check((const uint8_t *)vstr->buf, vstr->len)) {
        qn_raise_msg(&qn_type_UnicodeError, nullptr);
    }
    qstr q = qstr_find_strn(vstr->buf, vstr->len);
    if (q != QN_QSTRnull) {
        vstr_clear(vstr);
        return QN_OBJ_NEW_QSTR(q);
    }
    return str_from_vstr(&qn_type_str, vstr);
}

qn_obj_t qn_obj_new_bytes(const uint8_t *data, size_t len) {
    if (len == 0) {
        return qn_const_empty_bytes;
    }
    return str_new_record(&qn_type_bytes, data, len);
}

qn_obj_t qn_obj_new_bytes_from_vstr(vstr_t *vstr) {
    if (vstr->len == 0) {
        vstr_clear(vstr);
        return qn_const_empty_bytes;
    }
    return str_from_vstr(&qn_type_bytes, vstr);
}

qn_obj_t qn_obj_new_str_of_type(const qn_obj_type_t *type, const uint8_t *data, size_t len) {
    if (type == &qn_type_str) {
        return qn_obj_new_str((const char *)data, len);
    }
    return qn_obj_new_bytes(data, len);
}

// ---- Access ---------------------------------------------------------------------------------

static QN_NORETURN void bad_implicit_conversion(qn_obj_t self_in) {
    qn_raise_TypeError_varg(QN_ERROR_TEXT("can't convert '%q' object to %q implicitly"), qn_obj_get_type(self_in)->name,
        qn_obj_is_str(self_in) ? QN_QSTR_bytes : QN_QSTR_str);
}

const char *qn_obj_str_get_data(qn_obj_t self_in, size_t *len) {
    if (!qn_obj_is_str_or_bytes(self_in)) {
        bad_implicit_conversion(self_in);
    }
    GET_STR_DATA_LEN(self_in, data, data_len);
    *len = data_len;
    return (const char *)data;
}

const char *qn_obj_str_get_str(qn_obj_t self_in) {
    size_t len;
    return qn_obj_str_get_data(self_in, &len);
}

qstr qn_obj_str_get_qstr(qn_obj_t self_in) {
    if (qn_obj_is_qstr(self_in)) {
        return QN_OBJ_QSTR_VALUE(self_in);
    }
    if (!qn_obj_is_type(self_in, &qn_type_str)) {
        bad_implicit_conversion(self_in);
    }
    const qn_obj_str_t *self = (const qn_obj_str_t *)QN_OBJ_TO_PTR(self_in);
    return qstr_from_strn((const char *)self->data, self->len);
}

qn_uint_t qn_obj_str_get_hash(qn_obj_t self_in) {
    if (qn_obj_is_qstr(self_in)) {
        return qstr_hash(QN_OBJ_QSTR_VALUE(self_in));
    }
    qn_obj_str_t *self = (qn_obj_str_t *)QN_OBJ_TO_PTR(self_in);
    if (self->hash == 0) {
        self->hash = qstr_compute_hash(self->data, self->len);
    }
    return self->hash;
}

size_t qn_obj_str_get_len(qn_obj_t self_in) {
    GET_STR_DATA_LEN(self_in, data, len);
    if (qn_obj_get_type(self_in) == &qn_type_bytes) {
        return len;
    }
    return utf8_charlen(data, len);
}

bool qn_obj_str_equal(qn_obj_t s1, qn_obj_t s2) {
    if (qn_obj_is_qstr(s1) && qn_obj_is_qstr(s2)) {
        return s1 == s2;
    }
    size_t h1 = qn_obj_is_qstr(s1) ? qstr_hash(QN_OBJ_QSTR_VALUE(s1)) : ((qn_obj_str_t *)QN_OBJ_TO_PTR(s1))->hash;
    size_t h2 = qn_obj_is_qstr(s2) ? qstr_hash(QN_OBJ_QSTR_VALUE(s2)) : ((qn_obj_str_t *)QN_OBJ_TO_PTR(s2))->hash;
    if (h1 != 0 && h2 != 0 && h1 != h2) {
        return false;
    }
    GET_STR_DATA_LEN(s1, d1, l1);
    GET_STR_DATA_LEN(s2, d2, l2);
    return l1 == l2 && memcmp(d1, d2, l1) == 0;
}

// ---- Operators ------------------------------------------------------------------------------

static qn_obj_t str_unary_op(qn_unary_op_t op, qn_obj_t self_in) {
    switch (op) {
        case QN_UNARY_OP_BOOL: {
            GET_STR_DATA_LEN(self_in, data, len);
            (void)data;
            return qn_obj_new_bool(len != 0);
        }
        case QN_UNARY_OP_LEN:
            return QN_OBJ_NEW_SMALL_INT(qn_obj_str_get_len(self_in));
        case QN_UNARY_OP_HASH:
            return QN_OBJ_NEW_SMALL_INT(qn_obj_str_get_hash(self_in));
        default:
            return QN_OBJ_NULL;
    }
}

qn_obj_t qn_obj_str_binary_op(qn_binary_op_t op, qn_obj_t lhs_in, qn_obj_t rhs_in) {
    const qn_obj_type_t *lhs_type = qn_obj_get_type(lhs_in);
    if (!qn_obj_is_str_or_bytes(rhs_in) || qn_obj_get_type(rhs_in) != lhs_type) {
        return QN_OBJ_NULL;
    }
    GET_STR_DATA_LEN(lhs_in, lhs_data, lhs_len);
    GET_STR_DATA_LEN(rhs_in, rhs_data, rhs_len);
    switch (op) {
        case QN_BINARY_OP_EQUAL:
            return qn_obj_new_bool(qn_obj_str_equal(lhs_in, rhs_in));
        case QN_BINARY_OP_ADD:
        case QN_BINARY_OP_INPLACE_ADD: {
            vstr_t vstr;
            vstr_init_len(&vstr, lhs_len + rhs_len);
            memcpy(vstr.buf, lhs_data, lhs_len);
            memcpy(vstr.buf + lhs_len, rhs_data, rhs_len);
            if (lhs_type == &qn_type_str) {
                return qn_obj_new_str_from_vstr(&vstr);
            }
            return qn_obj_new_bytes_from_vstr(&vstr);
        }
        case QN_BINARY_OP_CONTAINS: {
            if (rhs_len > lhs_len) {
                return qn_const_false;
            }
            for (size_t i = 0; i + rhs_len <= lhs_len; i++) {
                if (memcmp(lhs_data + i, rhs_data, rhs_len) == 0) {
                    return qn_const_true;
                }
            }
            return qn_const_false;
        }
        case QN_BINARY_OP_LESS:
        case QN_BINARY_OP_LESS_EQUAL:
        case QN_BINARY_OP_MORE:
        case QN_BINARY_OP_MORE_EQUAL: {
            size_t n = lhs_len < rhs_len ? lhs_len : rhs_len;
            int cmp = memcmp(lhs_data, rhs_data, n);
            if (cmp == 0) {
                cmp = lhs_len < rhs_len ? -1 : (lhs_len > rhs_len ? 1 : 0);
            }
            switch (op) {
                case QN_BINARY_OP_LESS:
                    return qn_obj_new_bool(cmp < 0);
                case QN_BINARY_OP_LESS_EQUAL:
                    return qn_obj_new_bool(cmp <= 0);
                case QN_BINARY_OP_MORE:
                    return qn_obj_new_bool(cmp > 0);
                default:
                    return qn_obj_new_bool(cmp >= 0);
            }
        }
        default:
            return QN_OBJ_NULL;
    }
}

// ---- Printing -------------------------------------------------------------------------------

static char choose_quote(const uint8_t *data, size_t len) {
    if (memchr(data, '"', len) != nullptr) {
        return '\'';
    }
    return memchr(data, '\'', len) != nullptr ? '"' : '\'';
}

void qn_str_print_quoted(const qn_print_t *print, const uint8_t *str_data, size_t str_len, bool is_bytes) {
    char quote = choose_quote(str_data, str_len);
    qn_printf(print, "%c", quote);
    for (const uint8_t *s = str_data, *top = str_data + str_len; s < top; s++) {
        uint8_t c = *s;
        if (c == quote || c == '\\') {
            qn_printf(print, "\\%c", c);
        } else if (c >= 0x20 && c < 0x7f) {
            qn_print_strn(print, (const char *)s, 1, 0, 0, 0);
        } else if (c == '\n') {
            qn_print_str(print, "\\n");
        } else if (c == '\r') {
            qn_print_str(print, "\\r");
        } else if (c == '\t') {
            qn_print_str(print, "\\t");
        } else if (c >= 0x80 && !is_bytes) {
            // A whole UTF-8 character, printed as it is.
            const uint8_t *next = utf8_next_char(s);
            qn_print_strn(print, (const char *)s, next - s, 0, 0, 0);
            s = next - 1;
        } else {
            qn_printf(print, "\\x%02x", c);
        }
    }
    qn_printf(print, "%c", quote);
}

static void str_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    GET_STR_DATA_LEN(self_in, data, len);
    bool is_bytes = qn_obj_get_type(self_in) == &qn_type_bytes;
    if (kind == PRINT_RAW || (kind == PRINT_STR && !is_bytes)) {
        qn_print_strn(print, (const char *)data, len, 0, 0, 0);
        return;
    }
    if (is_bytes) {
        qn_print_str(print, "b");
    }
    qn_str_print_quoted(print, data, len, is_bytes);
}

static qn_int_t str_get_buffer(qn_obj_t self_in, qn_buffer_info_t *bufinfo, qn_uint_t flags) {
    if (flags & QN_BUFFER_WRITE) {
        return 1;
    }
    GET_STR_DATA_LEN(self_in, data, len);
    bufinfo->buf = (void *)data;
    bufinfo->len = len;
    bufinfo->typecode = 'B';
    return 0;
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_str, QN_QSTR_str, QN_TYPE_FLAG_PRINT_JSON, print, str_print, unary_op,
    str_unary_op, binary_op, qn_obj_str_binary_op, buffer, str_get_buffer);

QN_DEFINE_CONST_OBJ_TYPE(qn_type_bytes, QN_QSTR_bytes, QN_TYPE_FLAG_NONE, print, str_print, binary_op,
    qn_obj_str_binary_op, buffer, str_get_buffer);
