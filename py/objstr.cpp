// str and bytes: the shared record, construction, access, operators, subscription, iteration,
// printing and the type records.
#include "py/objstr.h"

#include "py/argcheck.h"
#include "py/gc.h"
#include "py/objexcept.h"
#include "py/objslice.h"
#include "py/qnprint.h"
#include "py/runtime.h"
#include "py/sequence.h"

// Implements immutable text and byte strings over one record of length, data pointer and hash
// word; a str can also be an interned qstr, which has no record. The construction helpers mostly
// look for an existing qstr before they keep a new str record, while bytes are not interned.
// Operators, subscripts and iterators read either form through GET_STR_DATA_LEN and build their
// results with the same helpers. Stepping through characters relies on str data being valid UTF-8,
// which qn_obj_new_str, qn_obj_new_str_type_from_vstr and str_decode check.
const qn_obj_str_t qn_const_empty_bytes_obj = {{&qn_type_bytes}, 5, 0, (const uint8_t *)""};

// ---- Construction ---------------------------------------------------------------------------

static QN_NORETURN void raise_unicode_error(void) {
    qn_raise_msg(&qn_type_UnicodeError, nullptr);
}

// A record of the type owning data, a block of len + 1 bytes whose last byte is set here. hash is
// that of the text when known, else 0: it is computed when first needed, and most results are
// never hashed.
static qn_obj_t str_record_owning(const qn_obj_type_t *type, uint8_t *data, size_t len, size_t hash) {
    qn_obj_str_t *o = qn_obj_malloc(qn_obj_str_t, type);
    data[len] = 0;
    o->len = len;
    o->data = data;
    o->hash = hash;
    return QN_OBJ_FROM_PTR(o);
}

// For data that the caller keeps: copies len bytes and leaves the last byte of the block to
// str_record_owning, which takes the copy over.
static qn_obj_t str_record_copy(const qn_obj_type_t *type, const uint8_t *data, size_t len, size_t hash) {
    uint8_t *copy = qn_str_data_alloc(len);
    memcpy(copy, data, len);
    return str_record_owning(type, copy, len, hash);
}

// The hash word of a record keeps the hash in its low byte; above it a str record on the heap
// caches its character count plus one (0: not counted yet), so that len and indexing need not
// walk long texts again.
#define STR_HASH_MASK (0xff)
#define STR_CHARS_SHIFT (8)
// The largest count n for which n + 1 still fits the 24 bits above the hash, 16777214. Longer
// texts are counted again each time.
#define STR_CHARS_MAX (((size_t)1 << (32 - STR_CHARS_SHIFT)) - 2)

// The stored hash of a str or bytes (0: not computed yet).
static size_t str_known_hash(qn_obj_t s) {
    // The mask drops the cached character count. Without it, two equal texts would seem to have
    // different hashes once only one of them had been counted.
    return qn_obj_is_qstr(s) ? qstr_hash(QN_OBJ_QSTR_VALUE(s))
                             : ((const qn_obj_str_t *)QN_OBJ_TO_PTR(s))->hash & STR_HASH_MASK;
}

// The number of characters of a str record.
static size_t str_record_chars(qn_obj_str_t *self) {
    // The stored value is one too high, so that an empty text (1) differs from an uncounted one
    // (0). Five characters with hash 0x2a are kept as 0x62a.
    size_t cached = self->hash >> STR_CHARS_SHIFT;
    if (cached != 0) {
        return cached - 1;
    }
    size_t n = utf8_charlen(self->data, self->len);
    // A record outside the heap may be a constant that cannot be written, so its count is returned
    // but not cached. The or is enough because the count bits are still zero here.
    if (n <= STR_CHARS_MAX && gc_ptr_on_heap(self)) {
        self->hash |= (n + 1) << STR_CHARS_SHIFT;
    }
    return n;
}

// A record of the type borrowing the data (and the hash) of a str or bytes.
static qn_obj_t str_record_sharing(const qn_obj_type_t *type, qn_obj_t src) {
    qn_obj_str_t *o = qn_obj_malloc(qn_obj_str_t, type);
    GET_STR_DATA_LEN(src, data, len);
    o->len = len;
    // Only the pointer is taken, so src must be an object whose data never changes.
    o->data = data;
    // Equal data hashes alike in both types, so the hash carries over. The character count does
    // not, and is made again when needed.
    o->hash = str_known_hash(src);
    return QN_OBJ_FROM_PTR(o);
}

// A new object of a bytes-like type other than bytes: made with the type's length constructor
// (n zero bytes) and filled through its writable buffer.
static qn_obj_t bytes_like_new(const qn_obj_type_t *type, const uint8_t *data, size_t len) {
    qn_obj_t n = QN_OBJ_NEW_SMALL_INT(len);
    qn_obj_t o = QN_OBJ_TYPE_GET_SLOT(type, make_new)(type, 1, 0, &n);
    qn_buffer_info_t bufinfo;
    qn_get_buffer_raise(o, &bufinfo, QN_BUFFER_WRITE);
    memcpy(bufinfo.buf, data, len);
    return o;
}

// Makes a new record even if the text is already interned, and does not check it: for a str the
// caller must pass valid UTF-8.
qn_obj_t qn_obj_new_str_copy(const qn_obj_type_t *type, const uint8_t *data, size_t len) {
    return str_record_copy(type, data, len, 0);
}

// For data that the caller keeps. A str becomes a qstr if one with this text exists, otherwise a
// copy that reuses the hash worked out by the lookup; nothing is newly interned here. Empty bytes
// resolve to the shared constant.
qn_obj_t qn_obj_new_str_type_valid(const qn_obj_type_t *type, const uint8_t *data, size_t len) {
    if (type == &qn_type_str) {
        size_t hash;
        qstr q = qstr_find_strn_hash((const char *)data, len, &hash);
        if (q != QN_QSTRnull) {
            return QN_OBJ_NEW_QSTR(q);
        }
        return str_record_copy(type, data, len, hash);
    }
    if (type == &qn_type_bytes) {
        return qn_obj_new_bytes(data, len);
    }
    return bytes_like_new(type, data, len);
}

qn_obj_t qn_obj_new_str(const char *data, size_t len) {
    if (!utf8_check((const uint8_t *)data, len)) {
        raise_unicode_error();
    }
    return qn_obj_new_str_type_valid(&qn_type_str, (const uint8_t *)data, len);
}

// Only str needs the UTF-8 check; in the other types a byte may have any value.
qn_obj_t qn_obj_new_str_of_type(const qn_obj_type_t *type, const uint8_t *data, size_t len) {
    if (type == &qn_type_str) {
        return qn_obj_new_str((const char *)data, len);
    }
    return qn_obj_new_str_type_valid(type, data, len);
}

// Unlike qn_obj_new_str, this interns the text if it is missing, and makes no UTF-8 check of its
// own.
qn_obj_t qn_obj_new_str_via_qstr(const char *data, size_t len) {
    return QN_OBJ_NEW_QSTR(qstr_from_strn(data, len));
}

uint8_t *qn_str_data_alloc(size_t len) {
    // For SIZE_MAX, len + 1 would wrap to 0 and give a block too small for the data, so that size
    // is refused first.
    if (len == SIZE_MAX) {
        m_malloc_fail(len);
    }
    return (uint8_t *)m_malloc_without_collect(len + 1);
}

// Takes over data: on return it either belongs to the new record or has been freed. The caller
// must have allocated len + 1 bytes and must not use the block afterwards.
qn_obj_t qn_obj_new_str_type_from_data(const qn_obj_type_t *type, uint8_t *data, size_t len) {
    if (type == &qn_type_str) {
        size_t hash;
        qstr q = qstr_find_strn_hash((const char *)data, len, &hash);
        if (q != QN_QSTRnull) {
            m_free(data);
            return QN_OBJ_NEW_QSTR(q);
        }
        return str_record_owning(type, data, len, hash);
    }
    if (type != &qn_type_bytes || len == 0) {
        // Other bytes-like types build their own storage; empty bytes is the constant.
        qn_obj_t o = qn_obj_new_str_type_valid(type, data, len);
        m_free(data);
        return o;
    }
    return str_record_owning(type, data, len, 0);
}

qn_obj_t qn_obj_new_str_type_from_valid_vstr(const qn_obj_type_t *type, vstr_t *vstr) {
    // A fixed or local buffer is not a heap block that a record could own, so its text is copied
    // before the vstr is cleared.
    if (vstr->fixed_buf || vstr->local_buf) {
        qn_obj_t o = qn_obj_new_str_type_valid(type, (const uint8_t *)vstr->buf, vstr->len);
        vstr_clear(vstr);
        return o;
    }
    size_t len = vstr->len;
    // Fits the block to exactly len + 1 bytes, because the closing zero needs room even when the
    // vstr is full.
    uint8_t *data = (uint8_t *)m_renew(char, vstr->buf, vstr->alloc, len + 1);
    // The vstr lets go of the block before a record takes it, so clearing the vstr later cannot
    // free data in use.
    vstr->buf = nullptr;
    vstr->alloc = 0;
    vstr->len = 0;
    return qn_obj_new_str_type_from_data(type, data, len);
}

qn_obj_t qn_obj_new_str_type_from_vstr(const qn_obj_type_t *type, vstr_t *vstr) {
    // The check reads the buffer before it changes hands. Bytes skip it, since they may hold
    // anything.
    if (type == &qn_type_str && !utf8_check((const uint8_t *)vstr->buf, vstr->len)) {
        raise_unicode_error();
    }
    return qn_obj_new_str_type_from_valid_vstr(type, vstr);
}

qn_obj_t qn_obj_new_str_from_vstr(vstr_t *vstr) {
    return qn_obj_new_str_type_from_vstr(&qn_type_str, vstr);
}

// Leaves out the check made by qn_obj_new_str_from_vstr, so the caller must already know that the
// text is valid UTF-8.
qn_obj_t qn_obj_new_str_from_utf8_vstr(vstr_t *vstr) {
    return qn_obj_new_str_type_from_valid_vstr(&qn_type_str, vstr);
}

qn_obj_t qn_obj_new_bytes(const uint8_t *data, size_t len) {
    if (len == 0) {
        return qn_const_empty_bytes;
    }
    return str_record_copy(&qn_type_bytes, data, len, 0);
}

qn_obj_t qn_obj_new_bytes_from_vstr(vstr_t *vstr) {
    return qn_obj_new_str_type_from_valid_vstr(&qn_type_bytes, vstr);
}

qn_obj_t qn_obj_new_bytes_of_zeros(size_t len) {
    if (len == 0) {
        return qn_const_empty_bytes;
    }
    uint8_t *data = qn_str_data_alloc(len);
    memset(data, 0, len);
    return str_record_owning(&qn_type_bytes, data, len, 0);
}

// ---- Access ---------------------------------------------------------------------------------

void qn_str_bad_implicit_conversion(qn_obj_t arg) {
    // The message depends on the argument: a str is reported as not convertible to bytes, anything
    // else as not convertible to str.
    qn_raise_TypeError_varg(QN_ERROR_TEXT("can't convert '%q' object to %q implicitly"), qn_obj_get_type(arg)->name,
        qn_obj_is_str(arg) ? QN_QSTR_bytes : QN_QSTR_str);
}

// The result points into the object's own data, so it must not be written through.
const char *qn_obj_str_get_data(qn_obj_t self_in, size_t *len) {
    if (!qn_obj_is_str_or_bytes(self_in)) {
        qn_str_bad_implicit_conversion(self_in);
    }
    GET_STR_DATA_LEN(self_in, data, data_len);
    *len = data_len;
    return (const char *)data;
}

// The length is dropped, so for a caller that relies on the closing zero, a text with a zero byte
// inside seems to end there.
const char *qn_obj_str_get_str(qn_obj_t self_in) {
    size_t len;
    return qn_obj_str_get_data(self_in, &len);
}

const uint8_t *qn_obj_str_or_buffer_get_data(qn_obj_t self_in, size_t *len) {
    if (qn_obj_is_str(self_in) || qn_obj_is_exact_type(self_in, &qn_type_bytes) || qn_obj_is_str_or_bytes(self_in)) {
        GET_STR_DATA_LEN(self_in, data, data_len);
        *len = data_len;
        return data;
    }
    qn_buffer_info_t bufinfo;
    qn_get_buffer_raise(self_in, &bufinfo, QN_BUFFER_READ);
    *len = bufinfo.len;
    return (const uint8_t *)bufinfo.buf;
}

bool qn_obj_is_bytes_or_bytearray(qn_obj_t o) {
    if (qn_obj_is_str_or_bytes(o)) {
        // A str passes the first test too and has to be excluded here. Other objects count only if
        // their buffer has the typecode of a bytearray.
        return !qn_obj_is_str(o);
    }
    qn_buffer_info_t bufinfo;
    return qn_get_buffer(o, &bufinfo, QN_BUFFER_READ) && bufinfo.typecode == QN_BYTEARRAY_TYPECODE;
}

qstr qn_obj_str_get_qstr(qn_obj_t self_in) {
    if (qn_obj_is_qstr(self_in)) {
        return QN_OBJ_QSTR_VALUE(self_in);
    }
    if (!qn_obj_is_type(self_in, &qn_type_str)) {
        qn_str_bad_implicit_conversion(self_in);
    }
    const qn_obj_str_t *self = (const qn_obj_str_t *)QN_OBJ_TO_PTR(self_in);
    return qstr_from_strn((const char *)self->data, self->len);
}

qn_uint_t qn_obj_str_get_hash(qn_obj_t self_in) {
    if (qn_obj_is_qstr(self_in)) {
        return qstr_hash(QN_OBJ_QSTR_VALUE(self_in));
    }
    qn_obj_str_t *self = (qn_obj_str_t *)QN_OBJ_TO_PTR(self_in);
    // A zero low byte means not computed yet. The hash is or-ed in so that a character count
    // already cached above it survives. The constant empty bytes has a nonzero low byte from the
    // start, so it is not written to.
    if ((self->hash & STR_HASH_MASK) == 0) {
        self->hash |= qstr_compute_hash(self->data, self->len);
    }
    return self->hash & STR_HASH_MASK;
}

size_t qn_obj_str_get_len(qn_obj_t self_in) {
    GET_STR_DATA_LEN(self_in, data, len);
    // Bytes are measured in bytes and str in characters: a single two-byte character has length 1
    // as str, while the same data has length 2 as bytes.
    if (qn_obj_get_type(self_in) != &qn_type_str) {
        return len;
    }
    if (!qn_obj_is_qstr(self_in)) {
        return str_record_chars((qn_obj_str_t *)QN_OBJ_TO_PTR(self_in));
    }
    // An interned string has no record to cache a count in, so it is counted on each call.
    return utf8_charlen(data, len);
}

bool qn_obj_str_equal(qn_obj_t s1, qn_obj_t s2) {
    // Interning keeps one qstr for each text, so two of them are equal only if they are identical.
    // A qstr against a record needs the comparison below.
    if (qn_obj_is_qstr(s1) && qn_obj_is_qstr(s2)) {
        return s1 == s2;
    }
    size_t h1 = str_known_hash(s1);
    size_t h2 = str_known_hash(s2);
    // Different hashes prove different texts. Equal ones prove nothing and 0 only means unknown,
    // so those cases go on to compare length and bytes.
    if (h1 != 0 && h2 != 0 && h1 != h2) {
        return false;
    }
    GET_STR_DATA_LEN(s1, d1, l1);
    GET_STR_DATA_LEN(s2, d2, l2);
    return l1 == l2 && memcmp(d1, d2, l1) == 0;
}

// ---- Positions ------------------------------------------------------------------------------

static QN_NORETURN void raise_str_index_error(void) {
    qn_raise_IndexError(QN_ERROR_TEXT("string index out of range"));
}

// qn_str_locate for a str; in an ASCII text (one byte per character) characters are bytes.
static const uint8_t *str_locate_chars(const uint8_t *data, size_t len, qn_obj_t index, bool is_slice, bool ascii) {
    qn_int_t i;
    if (qn_obj_is_small_int(index)) {
        i = QN_OBJ_SMALL_INT_VALUE(index);
    } else if (!qn_obj_get_int_maybe(index, &i)) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("string indices must be integers, not %s"), qn_obj_get_type_str(index));
    }
    const uint8_t *top = data + len;
    if (ascii) {
        // The magnitude of i, found without negating i itself, which would overflow for the
        // smallest integer: -5 gives 4 + 1 = 5.
        size_t n = i >= 0 ? (size_t)i : (size_t)(-(i + 1)) + 1;
        // With len 5, n == 5 is one past the end for index 5, which only a slice may use, but the
        // first character for index -5. Beyond that a slice is clamped to the nearer end and an
        // index raises.
        if (n < len || (n == len && (is_slice || i < 0))) {
            return i >= 0 ? data + n : top - n;
        }
        if (!is_slice) {
            raise_str_index_error();
        }
        return i >= 0 ? top : data;
    }
    const uint8_t *p;
    if (i >= 0) {
        p = data;
        // Characters differ in byte length, so the position is found by walking, and the cost
        // grows with the index. A slice bound past the end stops at top.
        for (; i > 0; --i) {
            if (p == top) {
                if (is_slice) {
                    return top;
                }
                raise_str_index_error();
            }
            p = utf8_next_char(p);
        }
        // The loop can finish exactly at top, as for index 3 in a text of three characters: a
        // valid slice bound, but no character to read.
        if (p == top && !is_slice) {
            raise_str_index_error();
        }
    } else {
        p = top;
        for (; i < 0; ++i) {
            if (p == data) {
                if (is_slice) {
                    return data;
                }
                raise_str_index_error();
            }
            // Steps back over continuation bytes to the byte that starts the character. Valid
            // UTF-8 begins with such a byte, so the loop stops at data at the latest.
            while (UTF8_IS_CONT(*--p)) {
            }
        }
    }
    return p;
}

const uint8_t *qn_str_locate(const qn_obj_type_t *type, const uint8_t *data, size_t len, qn_obj_t index,
    bool is_slice) {
    if (type != &qn_type_str) {
        return data + qn_get_index(type, len, index, is_slice);
    }
    // Without the object there is no cached count to consult, so the text is walked as if it could
    // hold longer characters.
    return str_locate_chars(data, len, index, is_slice, false);
}

// qn_str_locate for self, which knows when its characters are bytes.
static const uint8_t *str_locate_in(qn_obj_t self, const qn_obj_type_t *type, const uint8_t *data, size_t len,
    qn_obj_t index, bool is_slice) {
    if (type != &qn_type_str || qn_obj_is_qstr(self)) {
        return qn_str_locate(type, data, len, index, is_slice);
    }
    // As many characters as bytes means that each character takes one byte. For a record on the
    // heap the first count is normally cached, so repeated indexing does not walk the text again.
    bool ascii = str_record_chars((qn_obj_str_t *)QN_OBJ_TO_PTR(self)) == len;
    return str_locate_chars(data, len, index, is_slice, ascii);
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

static qn_obj_t empty_of_type(const qn_obj_type_t *type) {
    if (type == &qn_type_str) {
        return QN_OBJ_NEW_QSTR(QN_QSTR_);
    }
    return qn_obj_new_str_type_valid(type, (const uint8_t *)"", 0);
}

// self * n.
static qn_obj_t str_repeat(qn_obj_t self_in, qn_obj_t rhs_in) {
    qn_int_t n;
    if (!qn_obj_get_int_maybe(rhs_in, &n)) {
        return QN_OBJ_NULL;
    }
    const qn_obj_type_t *type = qn_obj_get_type(self_in);
    GET_STR_DATA_LEN(self_in, data, len);
    // A negative count gives an empty result just as zero does. The test also protects the casts
    // below, which would turn -1 into a huge count.
    if (n <= 0 || len == 0) {
        return empty_of_type(type);
    }
    size_t total = qn_seq_multiply_len(len, (size_t)n);
    uint8_t *out = qn_str_data_alloc(total);
    qn_seq_multiply(data, len, 1, (size_t)n, out);
    return qn_obj_new_str_type_from_data(type, out, total);
}

static qn_obj_t str_concat(const qn_obj_type_t *type, qn_obj_t lhs_in, const uint8_t *lhs_data, size_t lhs_len,
    qn_obj_t rhs_in, const uint8_t *rhs_data, size_t rhs_len) {
    // Strings do not change, so when one operand is empty the other can be returned as it is. The
    // right one qualifies only if its type matches: empty bytes plus a bytearray must still give
    // bytes.
    if (rhs_len == 0) {
        return lhs_in;
    }
    if (lhs_len == 0 && qn_obj_get_type(rhs_in) == type) {
        return rhs_in;
    }
    uint8_t *out = qn_str_data_alloc(lhs_len + rhs_len);
    memcpy(out, lhs_data, lhs_len);
    memcpy(out + lhs_len, rhs_data, rhs_len);
    return qn_obj_new_str_type_from_data(type, out, lhs_len + rhs_len);
}

qn_obj_t qn_obj_str_binary_op(qn_binary_op_t op, qn_obj_t lhs_in, qn_obj_t rhs_in) {
    // Formatting and repetition accept right operands that are neither text nor buffers, so they
    // must be handled before the type tests below.
    if (op == QN_BINARY_OP_MODULO) {
        return qn_str_modulo_format(lhs_in, rhs_in);
    }
    if (op == QN_BINARY_OP_MULTIPLY) {
        return str_repeat(lhs_in, rhs_in);
    }
    const qn_obj_type_t *lhs_type = qn_obj_get_type(lhs_in);
    const uint8_t *rhs_data;
    size_t rhs_len;
    if (lhs_type == &qn_type_str) {
        if (!qn_obj_is_str(rhs_in)) {
            // A containment test with the wrong type raises at once, while the other operators
            // return null for not supported.
            if (op == QN_BINARY_OP_CONTAINS) {
                qn_str_bad_implicit_conversion(rhs_in);
            }
            return QN_OBJ_NULL;
        }
        GET_STR_DATA_LEN(rhs_in, data, len);
        rhs_data = data;
        rhs_len = len;
    } else {
        // Any readable buffer except text.
        qn_buffer_info_t bufinfo;
        // A str lends out its bytes through str_get_buffer as well, so without this test b"a" ==
        // "a" would be true.
        if (qn_obj_is_str(rhs_in)) {
            if (op == QN_BINARY_OP_CONTAINS) {
                qn_str_bad_implicit_conversion(rhs_in);
            }
            return QN_OBJ_NULL;
        }
        if (!qn_get_buffer(rhs_in, &bufinfo, QN_BUFFER_READ)) {
            return QN_OBJ_NULL;
        }
        rhs_data = (const uint8_t *)bufinfo.buf;
        rhs_len = bufinfo.len;
    }
    GET_STR_DATA_LEN(lhs_in, lhs_data, lhs_len);
    switch (op) {
        case QN_BINARY_OP_EQUAL:
            // Two strings can first compare their stored hashes. Another buffer, such as a
            // bytearray, has none and is compared directly.
            if (qn_obj_is_str_or_bytes(rhs_in)) {
                return qn_obj_new_bool(qn_obj_str_equal(lhs_in, rhs_in));
            }
            return qn_obj_new_bool(lhs_len == rhs_len && memcmp(lhs_data, rhs_data, lhs_len) == 0);
        case QN_BINARY_OP_ADD:
        case QN_BINARY_OP_INPLACE_ADD:
            return str_concat(lhs_type, lhs_in, lhs_data, lhs_len, rhs_in, rhs_data, rhs_len);
        case QN_BINARY_OP_CONTAINS:
            return qn_obj_new_bool(find_subbytes(lhs_data, lhs_len, rhs_data, rhs_len, 1) != nullptr);
        case QN_BINARY_OP_LESS:
        case QN_BINARY_OP_LESS_EQUAL:
        case QN_BINARY_OP_MORE:
        case QN_BINARY_OP_MORE_EQUAL:
            return qn_obj_new_bool(qn_seq_cmp_bytes(op, lhs_data, lhs_len, rhs_data, rhs_len));
        default:
            return QN_OBJ_NULL;
    }
}

// ---- Subscription ---------------------------------------------------------------------------

// The character of a str at p, interned, and its length in bytes.
static qn_obj_t str_char_at(const uint8_t *p, size_t *n_bytes) {
    if (*p < 0x80) {
        *n_bytes = 1;
        return QN_OBJ_NEW_QSTR(qstr_of_ascii_char(*p));
    }
    *n_bytes = utf8_next_char(p) - p;
    return qn_obj_new_str_via_qstr((const char *)p, *n_bytes);
}

static qn_obj_t str_subscr(qn_obj_t self_in, qn_obj_t index, qn_obj_t value) {
    // Only a load, marked by the sentinel, is carried out; strings do not change, so a store or
    // delete gets null.
    if (value != QN_OBJ_SENTINEL) {
        return QN_OBJ_NULL;
    }
    // The common case of scanning loops first: a small index in range into an ASCII str record.
    if (qn_obj_is_small_int(index) && qn_obj_is_exact_type(self_in, &qn_type_str)) {
        qn_obj_str_t *self = (qn_obj_str_t *)QN_OBJ_TO_PTR(self_in);
        qn_int_t i = QN_OBJ_SMALL_INT_VALUE(index);
        // A negative index relies on unsigned wraparound: with length 5, -2 gives 3, while -6
        // wraps to a huge value, fails the range test and reaches the general path, which raises.
        size_t at = i < 0 ? self->len + (size_t)i : (size_t)i;
        if (at < self->len && str_record_chars(self) == self->len) {
            return QN_OBJ_NEW_QSTR(qstr_of_ascii_char(self->data[at]));
        }
    }
    const qn_obj_type_t *type = qn_obj_get_type(self_in);
    GET_STR_DATA_LEN(self_in, data, len);
    if (qn_obj_is_type(index, &qn_type_slice)) {
        const qn_obj_slice_t *slice = (const qn_obj_slice_t *)QN_OBJ_TO_PTR(index);
        qn_int_t step;
        // step is read only after the conversion succeeded. A step that is not an integer gets the
        // same error as 2 or -1.
        if (slice->step != qn_const_none && (!qn_obj_get_int_maybe(slice->step, &step) || step != 1)) {
            qn_raise_NotImplementedError(QN_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        const uint8_t *start = data;
        const uint8_t *stop = data + len;
        if (slice->start != qn_const_none) {
            start = str_locate_in(self_in, type, data, len, slice->start, true);
        }
        if (slice->stop != qn_const_none) {
            stop = str_locate_in(self_in, type, data, len, slice->stop, true);
        }
        // The bounds may cross, as in s[3:1], which gives an empty result and not an error.
        if (stop <= start) {
            return empty_of_type(type);
        }
        // The whole string was asked for, as in s[:], so no copy is needed.
        if (stop - start == (ptrdiff_t)len) {
            return self_in;
        }
        return qn_obj_new_str_type_valid(type, start, stop - start);
    }
    const uint8_t *p = str_locate_in(self_in, type, data, len, index, false);
    if (type != &qn_type_str) {
        return QN_OBJ_NEW_SMALL_INT(*p);
    }
    size_t n_bytes;
    return str_char_at(p, &n_bytes);
}

// ---- Iteration ------------------------------------------------------------------------------

// Light iterator living in the caller's iteration buffer.
struct qn_obj_str_it_t {
    qn_obj_base_t base;
    qn_obj_t str;
    size_t cur; // byte position
};

static qn_obj_t str_it_iternext(qn_obj_t self_in) {
    qn_obj_str_it_t *self = (qn_obj_str_it_t *)QN_OBJ_TO_PTR(self_in);
    GET_STR_DATA_LEN(self->str, data, len);
    if (self->cur >= len) {
        return QN_OBJ_STOP_ITERATION;
    }
    size_t n_bytes;
    qn_obj_t ch = str_char_at(data + self->cur, &n_bytes);
    // Moving by the character's byte length keeps cur on the start of a character: a two-byte
    // character followed by a one-byte one gives 0, 2, 3.
    self->cur += n_bytes;
    return ch;
}

// The same walk as in str_it_iternext, but each byte is an item and comes out as an integer from 0
// to 255.
static qn_obj_t bytes_it_iternext(qn_obj_t self_in) {
    qn_obj_str_it_t *self = (qn_obj_str_it_t *)QN_OBJ_TO_PTR(self_in);
    GET_STR_DATA_LEN(self->str, data, len);
    if (self->cur >= len) {
        return QN_OBJ_STOP_ITERATION;
    }
    return QN_OBJ_NEW_SMALL_INT(data[self->cur++]);
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_str_it, QN_QSTR_iterator, QN_TYPE_FLAG_ITER_IS_ITERNEXT, iter, str_it_iternext);
QN_DEFINE_CONST_OBJ_TYPE(qn_type_bytes_it, QN_QSTR_iterator, QN_TYPE_FLAG_ITER_IS_ITERNEXT, iter, bytes_it_iternext);

static qn_obj_t str_getiter(qn_obj_t o_in, qn_obj_iter_buf_t *iter_buf) {
    // The iterator is written over the caller's buffer, so a larger record would overwrite the
    // memory behind it.
    static_assert(sizeof(qn_obj_str_it_t) <= sizeof(qn_obj_iter_buf_t), "iterator fits the buffer");
    qn_obj_str_it_t *o = (qn_obj_str_it_t *)iter_buf;
    // The type chosen here decides what a step yields. Bytes must not get the str iterator, which
    // would read them as UTF-8.
    o->base.type = qn_obj_get_type(o_in) == &qn_type_str ? &qn_type_str_it : &qn_type_bytes_it;
    o->str = o_in;
    o->cur = 0;
    return QN_OBJ_FROM_PTR(o);
}

// ---- Printing -------------------------------------------------------------------------------

static char choose_quote(const uint8_t *data, size_t len) {
    // Single quotes are the default, even when both kinds occur. Double quotes are used only for a
    // text with a single quote and no double one, as in "it's", which then needs no escape.
    if (memchr(data, '"', len) != nullptr) {
        return '\'';
    }
    return memchr(data, '\'', len) != nullptr ? '"' : '\'';
}

// Whether a code point of 0x80 or more is printed as an escape in the repr of a str.
static bool str_char_is_escaped(unichar c) {
    return c <= 0xa0 || c == 0xad || (c >= 0x2000 && c <= 0x200f) || c == 0x2028 || c == 0x2029 ||
        c == 0xffff || c == 0x1ffff;
}

static void print_escaped_char(const qn_print_t *print, unichar c) {
    switch (c) {
        case '\n':
            qn_print_str(print, "\\n");
            break;
        case '\r':
            qn_print_str(print, "\\r");
            break;
        case '\t':
            qn_print_str(print, "\\t");
            break;
        default:
            if (c < 0x100) {
                qn_printf(print, "\\x%02x", (unsigned)c);
            } else if (c < 0x10000) {
                qn_printf(print, "\\u%04x", (unsigned)c);
            } else {
                qn_printf(print, "\\U%08x", (unsigned)c);
            }
            break;
    }
}

// Plain stretches are printed in one call: s scans ahead while run marks the first byte not yet
// printed, and a character that needs an escape first flushes run up to s. For a, newline, b the
// calls print the quote, a, the escape, b and the quote.
void qn_str_print_quoted(const qn_print_t *print, const uint8_t *str_data, size_t str_len, bool is_bytes) {
    char quote = choose_quote(str_data, str_len);
    print->print_strn(print->data, &quote, 1);
    const uint8_t *top = str_data + str_len;
    const uint8_t *run = str_data; // start of the bytes printed as they are
    for (const uint8_t *s = str_data; s < top;) {
        uint8_t c = *s;
        if (c >= 0x20 && c < 0x7f && c != quote && c != '\\') {
            ++s;
            continue;
        }
        const uint8_t *next = s + 1;
        unichar ch = c;
        // In bytes, a value from 0x80 up stands alone and is escaped by itself. In a str it starts
        // a longer character, which is decoded whole and then either kept or escaped as one.
        if (c >= 0x80 && !is_bytes) {
            next = utf8_next_char(s);
            ch = utf8_get_char(s);
            if (!str_char_is_escaped(ch)) {
                s = next;
                continue;
            }
        }
        if (s > run) {
            print->print_strn(print->data, (const char *)run, s - run);
        }
        if (c == quote || c == '\\') {
            char escaped[2] = {'\\', (char)c};
            print->print_strn(print->data, escaped, 2);
        } else {
            print_escaped_char(print, ch);
        }
        s = next;
        run = s;
    }
    if (top > run) {
        print->print_strn(print->data, (const char *)run, top - run);
    }
    print->print_strn(print->data, &quote, 1);
}

void qn_str_print_json(const qn_print_t *print, const uint8_t *str_data, size_t str_len) {
    print->print_strn(print->data, "\"", 1);
    const uint8_t *top = str_data + str_len;
    const uint8_t *run = str_data;
    for (const uint8_t *s = str_data; s < top; ++s) {
        uint8_t c = *s;
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        if (s > run) {
            print->print_strn(print->data, (const char *)run, s - run);
        }
        if (c == '"' || c == '\\') {
            char escaped[2] = {'\\', (char)c};
            print->print_strn(print->data, escaped, 2);
        } else if (c == '\n' || c == '\r' || c == '\t') {
            print_escaped_char(print, c);
        } else {
            qn_printf(print, "\\u%04x", (unsigned)c);
        }
        run = s + 1;
    }
    if (top > run) {
        print->print_strn(print->data, (const char *)run, top - run);
    }
    print->print_strn(print->data, "\"", 1);
}

static void str_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    GET_STR_DATA_LEN(self_in, data, len);
    bool is_bytes = qn_obj_get_type(self_in) != &qn_type_str;
    // Bytes are printed bare only for PRINT_RAW; with PRINT_STR they take the quoted form with b
    // in front, as in a repr.
    if (kind == PRINT_RAW || (kind == PRINT_STR && !is_bytes)) {
        print->print_strn(print->data, (const char *)data, len);
    } else if (kind == PRINT_JSON) {
        qn_str_print_json(print, data, len);
    } else {
        if (is_bytes) {
            print->print_strn(print->data, "b", 1);
        }
        qn_str_print_quoted(print, data, len, is_bytes);
    }
}

static qn_int_t str_get_buffer(qn_obj_t self_in, qn_buffer_info_t *bufinfo, qn_uint_t flags) {
    // A nonzero result refuses the request. String data may be shared between objects, as by
    // str_record_sharing, so a write through one would change the others.
    if (flags & QN_BUFFER_WRITE) {
        return 1;
    }
    GET_STR_DATA_LEN(self_in, data, len);
    bufinfo->buf = (void *)data;
    bufinfo->len = len;
    bufinfo->typecode = 'B';
    return 0;
}

// ---- Constructors ---------------------------------------------------------------------------

// str(x, encoding): x's bytes as text; the data of a bytes is shared, any other buffer copied.
static qn_obj_t str_decode(const qn_obj_type_t *type, qn_obj_t x) {
    if (qn_obj_is_exact_type(x, &qn_type_bytes)) {
        GET_STR_DATA_LEN(x, data, len);
        if (!utf8_check(data, len)) {
            raise_unicode_error();
        }
        qstr q = qstr_find_strn((const char *)data, len);
        if (q != QN_QSTRnull) {
            return QN_OBJ_NEW_QSTR(q);
        }
        // Neither type changes its data, so the new str can point at the bytes and only a record
        // is allocated.
        return str_record_sharing(type, x);
    }
    // A mutable buffer can change later: its bytes are always copied.
    qn_buffer_info_t bufinfo;
    qn_get_buffer_raise(x, &bufinfo, QN_BUFFER_READ);
    if (!utf8_check((const uint8_t *)bufinfo.buf, bufinfo.len)) {
        raise_unicode_error();
    }
    if (type == &qn_type_str) {
        return qn_obj_new_str_type_valid(type, (const uint8_t *)bufinfo.buf, bufinfo.len);
    }
    return str_record_copy(type, (const uint8_t *)bufinfo.buf, bufinfo.len, 0);
}

// bytes(s, encoding) of a str: the text's data is shared.
static qn_obj_t str_encode_to_bytes(qn_obj_t s) {
    GET_STR_DATA_LEN(s, data, len);
    (void)data;
    if (len == 0) {
        return qn_const_empty_bytes;
    }
    return str_record_sharing(&qn_type_bytes, s);
}

static qn_obj_t str_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    if (n_kw != 0) {
        qn_arg_error_unimpl_kw();
    }
    qn_arg_check_num_sig(n_args, 0, QN_OBJ_FUN_MAKE_SIG(0, 3, false));
    if (n_args == 0) {
        return QN_OBJ_NEW_QSTR(QN_QSTR_);
    }
    // With an encoding the argument is decoded, without one it is printed: str(b"a", "utf-8")
    // gives a, but str(b"a") gives b'a'.
    if (n_args > 1) {
        return str_decode(type, args[0]);
    }
    if (type == &qn_type_str && qn_obj_is_str(args[0])) {
        return args[0];
    }
    // Short results are built in this stack buffer and copied out at the end; if the vstr has
    // moved to the heap, its block is taken over instead.
    char local[32];
    vstr_t vstr;
    qn_print_t print;
    vstr_init_print_local(&vstr, sizeof(local), local, &print);
    qn_obj_print_helper(&print, args[0], PRINT_STR);
    // The checking variant is needed because an object's print function may emit any bytes.
    return qn_obj_new_str_type_from_vstr(type, &vstr);
}

static qn_obj_t bytes_from_iterable(qn_obj_t x) {
    qn_obj_t len_in = qn_obj_len_maybe(x);
    vstr_t vstr;
    // The length only sets the first size of the buffer; the loop below adds items until the
    // iterator ends, whatever the length said.
    vstr_init(&vstr, len_in == QN_OBJ_NULL ? 16 : QN_OBJ_SMALL_INT_VALUE(len_in));
    qn_obj_iter_buf_t iter_buf;
    qn_obj_t iter = qn_getiter(x, &iter_buf);
    qn_obj_t item;
    while ((item = qn_iternext(iter)) != QN_OBJ_STOP_ITERATION) {
        qn_int_t v = qn_obj_get_int(item);
        // The range is tested before the cast, which would turn 256 into 0.
        if (v < 0 || v > 255) {
            qn_raise_ValueError(QN_ERROR_TEXT("bytes value out of range"));
        }
        vstr_add_byte(&vstr, (uint8_t)v);
    }
    return qn_obj_new_bytes_from_vstr(&vstr);
}

// The order of the tests decides what x means. A small integer is a count of zero bytes and must
// be caught before iteration is tried; a __bytes__ method goes before the buffer, and the buffer
// before iteration.
static qn_obj_t bytes_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    (void)type;
    if (n_kw != 0) {
        qn_arg_error_unimpl_kw();
    }
    qn_arg_check_num_sig(n_args, 0, QN_OBJ_FUN_MAKE_SIG(0, 3, false));
    if (n_args == 0) {
        return qn_const_empty_bytes;
    }
    qn_obj_t x = args[0];
    if (qn_obj_is_exact_type(x, &qn_type_bytes)) {
        return x;
    }
    if (qn_obj_is_str(x)) {
        // A str needs a second argument, but its value is not looked at: the result holds the
        // text's UTF-8 data.
        if (n_args < 2) {
            qn_raise_TypeError(QN_ERROR_TEXT("string argument without an encoding"));
        }
        return str_encode_to_bytes(x);
    }
    if (n_args != 1) {
        qn_raise_TypeError(QN_ERROR_TEXT("wrong number of arguments"));
    }
    if (qn_obj_is_small_int(x)) {
        qn_int_t n = QN_OBJ_SMALL_INT_VALUE(x);
        if (n < 0) {
            qn_raise_msg(&qn_type_ValueError, nullptr);
        }
        return qn_obj_new_bytes_of_zeros((size_t)n);
    }
    qn_obj_t dest[2];
    qn_load_method_maybe(x, QN_QSTR___bytes__, dest);
    if (dest[0] != QN_OBJ_NULL) {
        return qn_call_method_n_kw(0, 0, dest);
    }
    qn_buffer_info_t bufinfo;
    if (qn_get_buffer(x, &bufinfo, QN_BUFFER_READ)) {
        return qn_obj_new_bytes((const uint8_t *)bufinfo.buf, bufinfo.len);
    }
    return bytes_from_iterable(x);
}

// ---- Methods living here --------------------------------------------------------------------

static qn_obj_t str_encode(size_t n_args, const qn_obj_t *args) {
    (void)n_args;
    // str_encode_to_bytes reads the data without a type test of its own, so the argument is
    // checked here.
    if (!qn_obj_is_str(args[0])) {
        qn_str_bad_implicit_conversion(args[0]);
    }
    return str_encode_to_bytes(args[0]);
}
QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(qn_str_encode_obj, 1, 3, str_encode);

static qn_obj_t bytes_decode(size_t n_args, const qn_obj_t *args) {
    (void)n_args;
    // str_decode takes any readable buffer, so this also works for bytes-like objects other than
    // bytes, whose data it copies.
    return str_decode(&qn_type_str, args[0]);
}
QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(qn_bytes_decode_obj, 1, 3, bytes_decode);

// ---- Type records ---------------------------------------------------------------------------

static const qn_rom_map_elem_t str_locals_dict_table[] = {
    QN_STR_COMMON_METHODS,
    {QN_ROM_QSTR(QN_QSTR_encode), QN_ROM_PTR(&qn_str_encode_obj)},
};
static QN_DEFINE_CONST_DICT(str_locals_dict, str_locals_dict_table);

static const qn_rom_map_elem_t bytes_locals_dict_table[] = {
    QN_BYTES_METHODS,
};
static QN_DEFINE_CONST_DICT(bytes_locals_dict, bytes_locals_dict_table);

// Subscription never keeps a slice, so slices may live on the machine stack.
#define STR_TYPE_FLAGS (QN_TYPE_FLAG_SUBSCR_ALLOWS_STACK_SLICE)

// Both types use the same functions for printing, operators, subscription and iteration, which
// tell them apart by the type of the object. A change there affects both.
QN_DEFINE_CONST_OBJ_TYPE(qn_type_str, QN_QSTR_str, STR_TYPE_FLAGS | QN_TYPE_FLAG_PRINT_JSON, make_new, str_make_new,
    print, str_print, unary_op, str_unary_op, binary_op, qn_obj_str_binary_op, subscr, str_subscr, iter, str_getiter,
    buffer, str_get_buffer, locals_dict, &str_locals_dict);

QN_DEFINE_CONST_OBJ_TYPE(qn_type_bytes, QN_QSTR_bytes, STR_TYPE_FLAGS, make_new, bytes_make_new, print, str_print,
    binary_op, qn_obj_str_binary_op, subscr, str_subscr, iter, str_getiter, buffer, str_get_buffer, locals_dict,
    &bytes_locals_dict);
