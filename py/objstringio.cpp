// io.StringIO and io.BytesIO: a growable buffer with a position, or a borrowed str or bytes
// until the first write.
#include "py/objstringio.h"

#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stream.h"

// "File too large": the error number of a write whose end would not fit a position.
#define STRINGIO_EFBIG (27)

// Plain cast with no check for a closed stream. The ioctl handler needs this form, because closing
// has to work on an object that is already closed.
static qn_obj_stringio_t *stringio_of(qn_obj_t self_in) {
    return (qn_obj_stringio_t *)QN_OBJ_TO_PTR(self_in);
}

// Entry check for operations that need a live buffer: a null vstr marks a closed stream and raises
// ValueError, so code after this call can use self->vstr freely.
static qn_obj_stringio_t *stringio_open(qn_obj_t self_in) {
    qn_obj_stringio_t *self = stringio_of(self_in);
    if (self->vstr == nullptr) {
        qn_raise_ValueError(QN_ERROR_TEXT("I/O operation on closed file"));
    }
    return self;
}

static void stringio_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    (void)kind;
    qn_printf(print, "<io.%q 0x%x>", qn_obj_get_type(self_in)->name, (unsigned)(uintptr_t)QN_OBJ_TO_PTR(self_in));
}

// ---- Stream operations ------------------------------------------------------------------------

static qn_uint_t stringio_read(qn_obj_t self_in, void *buf, qn_uint_t size, int *errcode) {
    (void)errcode;
    qn_obj_stringio_t *self = stringio_open(self_in);
    // A seek can leave the position past the end, so this test has to come before the subtraction
    // below, which would otherwise wrap. Returning 0 without an error signals end of stream.
    if (self->pos >= self->vstr->len) {
        return 0;
    }
    size_t remaining = self->vstr->len - self->pos;
    // Short reads are normal: with 5 bytes stored and the position at 3, a request for 10 copies 2
    // and moves the position to 5.
    if (size > remaining) {
        size = remaining;
    }
    memcpy(buf, self->vstr->buf + self->pos, size);
    self->pos += size;
    return size;
}

// Replaces the borrowed buffer by a copy of its own.
static void stringio_copy_borrowed(qn_obj_stringio_t *self) {
    vstr_t *vstr = self->vstr;
    // The pointer and length are saved first because vstr_init overwrites the same record with a
    // fresh allocation.
    const char *data = vstr->buf;
    size_t len = vstr->len;
    vstr_init(vstr, len);
    memcpy(vstr->buf, data, len);
    vstr->len = len;
    // Clearing the reference marks the buffer as owned, so later writes skip the copy and getvalue
    // stops returning the original object.
    self->ref_obj = QN_OBJ_NULL;
}

static qn_uint_t stringio_write(qn_obj_t self_in, const void *buf, qn_uint_t size, int *errcode) {
    qn_obj_stringio_t *self = stringio_open(self_in);
    // The borrowed bytes belong to an immutable str or bytes object, so they must be copied before
    // anything here stores into the buffer.
    if (self->ref_obj != QN_OBJ_NULL) {
        stringio_copy_borrowed(self);
    }
    size_t end = self->pos + size;
    // Unsigned addition wraps on overflow, which shows as a sum smaller than either operand.
    // Nothing has been written and the position has not moved at this point.
    if (end < size) {
        *errcode = STRINGIO_EFBIG;
        return QN_STREAM_ERROR;
    }
    vstr_t *vstr = self->vstr;
    if (end > vstr->alloc) {
        // Geometric growth keeps a sequence of small writes linear.
        size_t want = vstr->alloc + vstr->alloc / 2;
        // With alloc 16, a write ending at 17 asks for 24, while one ending at 40 asks for exactly
        // 40.
        if (want < end) {
            want = end;
        }
        // The extra room is counted from the current length, not from the allocation, hence the
        // subtraction.
        vstr_ensure_extra(vstr, want - vstr->len);
    }
    // Done after the growth, since the gap may lie beyond the old allocation. With length 3 and
    // position 6, bytes 3 to 5 are cleared so that stale memory does not show up in the contents.
    if (self->pos > vstr->len) {
        memset(vstr->buf + vstr->len, 0, self->pos - vstr->len);
    }
    memcpy(vstr->buf + self->pos, buf, size);
    self->pos = end;
    // Overwriting in the middle leaves the length alone; it grows when the write ends past the old
    // end.
    if (end > vstr->len) {
        vstr->len = end;
    }
    return size;
}

// Moves the position relative to the start (0), the current position (1) or the end (2), and hands
// the resulting position back through seek->offset. The caller must have checked that the stream
// is open, as case 2 reads vstr.
static qn_uint_t stringio_seek(qn_obj_stringio_t *self, qn_stream_seek_t *seek, int *errcode) {
    size_t ref;
    switch (seek->whence) {
        case 0:
            ref = 0;
            break;
        case 1:
            ref = self->pos;
            break;
        case 2:
            ref = self->vstr->len;
            break;
        default:
            *errcode = QN_EINVAL;
            return QN_STREAM_ERROR;
    }
    // A negative offset converted to size_t subtracts by wrapping. From ref 10, offset -3 gives 7,
    // whereas -12 wraps to a huge value above ref, which the next test turns into 0. For a
    // non-negative offset, a result below ref means overflow.
    size_t new_pos = ref + (size_t)seek->offset;
    if (seek->offset < 0) {
        if (new_pos > ref) {
            new_pos = 0; // before the start
        }
    } else if (new_pos < ref) {
        *errcode = QN_EINVAL;
        return QN_STREAM_ERROR;
    }
    // Reached after the checks have passed, so a rejected seek leaves the position as it was.
    self->pos = new_pos;
    seek->offset = (qn_off_t)new_pos;
    return 0;
}

static qn_uint_t stringio_ioctl(qn_obj_t self_in, qn_uint_t request, uintptr_t arg, int *errcode) {
    qn_obj_stringio_t *self = stringio_of(self_in);
    // Handled before the open check below, which would raise on a second close.
    if (request == QN_STREAM_CLOSE) {
        // Closing twice is harmless (a with block around an explicit close does it).
        vstr_free(self->vstr);
        self->vstr = nullptr;
        self->ref_obj = QN_OBJ_NULL;
        return 0;
    }
    // Called for its ValueError on a closed stream; the returned pointer is the same self.
    stringio_open(self_in);
    switch (request) {
        case QN_STREAM_SEEK:
            return stringio_seek(self, (qn_stream_seek_t *)arg, errcode);
        case QN_STREAM_FLUSH:
            // Writes go straight into the buffer, so there is nothing pending to flush.
            return 0;
        default:
            *errcode = QN_EINVAL;
            return QN_STREAM_ERROR;
    }
}

// Both types share the same three functions; the tables differ in one flag, set for StringIO and
// clear for BytesIO.
static const qn_stream_p_t stringio_stream_p = {0, stringio_read, stringio_write, stringio_ioctl, 1, 0, 0, 0};
static const qn_stream_p_t bytesio_stream_p = {0, stringio_read, stringio_write, stringio_ioctl, 0, 0, 0, 0};

// ---- Construction and methods -----------------------------------------------------------------

// StringIO() / BytesIO(): empty; (n): empty with room for n bytes; (str or bytes): borrowing its
// data; (other buffer): a copy.
static qn_obj_t stringio_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num_sig(n_args, n_kw, QN_OBJ_FUN_MAKE_SIG(0, 1, false));
    qn_obj_stringio_t *self = qn_obj_malloc(qn_obj_stringio_t, type);
    self->pos = 0;
    self->ref_obj = QN_OBJ_NULL;
    if (n_args == 0 || qn_obj_is_int(args[0])) {
        // The number reserves capacity and does not set the length: StringIO(100) still reads as
        // empty. A negative size is rejected by the validation.
        qn_int_t room = n_args == 0 ? 16 : qn_arg_validate_int_min(qn_obj_get_int(args[0]), 0, QN_QSTR_size);
        self->vstr = vstr_new((size_t)room);
        return QN_OBJ_FROM_PTR(self);
    }
    self->vstr = m_new_obj(vstr_t);
    if (qn_obj_is_str(args[0]) || qn_obj_is_exact_type(args[0], &qn_type_bytes)) {
        GET_STR_DATA_LEN(args[0], data, len);
        // The cast drops const, which holds up because stringio_write copies the data before
        // storing into it.
        vstr_init_fixed_buf(self->vstr, len, (char *)data);
        self->vstr->len = len;
        // Keeps the source object reachable for the garbage collector while vstr points into its
        // data, and tells stringio_write that a copy is due.
        self->ref_obj = args[0];
        return QN_OBJ_FROM_PTR(self);
    }
    qn_buffer_info_t bufinfo;
    // Other buffers, such as a bytearray, can change after construction, so their contents are
    // copied instead of borrowed.
    qn_get_buffer_raise(args[0], &bufinfo, QN_BUFFER_READ);
    vstr_init(self->vstr, bufinfo.len);
    vstr_add_strn(self->vstr, (const char *)bufinfo.buf, bufinfo.len);
    return QN_OBJ_FROM_PTR(self);
}

// Returns the whole contents whatever the position is, and does not move it.
static qn_obj_t stringio_getvalue(qn_obj_t self_in) {
    qn_obj_stringio_t *self = stringio_open(self_in);
    // The stream type decides the result type, not the argument it was built from: BytesIO("ab")
    // borrows a str, so the shortcut below does not apply and new bytes are built.
    bool is_text = qn_obj_get_type(self_in) == &qn_type_stringio;
    // An unchanged borrowed value of the result type is that value.
    if (self->ref_obj != QN_OBJ_NULL && is_text == qn_obj_is_str(self->ref_obj)) {
        return self->ref_obj;
    }
    if (is_text) {
        return qn_obj_new_str(self->vstr->buf, self->vstr->len);
    }
    return qn_obj_new_bytes((const uint8_t *)self->vstr->buf, self->vstr->len);
}
static QN_DEFINE_CONST_FUN_OBJ_1(stringio_getvalue_obj, stringio_getvalue);

static QN_DEFINE_CONST_FUN_OBJ_1(stringio___enter___obj, qn_identity);

// Shared by both types. Apart from getvalue and __enter__, the entries are the generic stream
// functions, which reach this code through the protocol table of the object's type.
static const qn_rom_map_elem_t stringio_locals_dict_table[] = {
    {QN_ROM_QSTR(QN_QSTR_read), QN_ROM_PTR(&qn_stream_read_obj)},
    {QN_ROM_QSTR(QN_QSTR_readinto), QN_ROM_PTR(&qn_stream_readinto_obj)},
    {QN_ROM_QSTR(QN_QSTR_readline), QN_ROM_PTR(&qn_stream_unbuffered_readline_obj)},
    {QN_ROM_QSTR(QN_QSTR_readlines), QN_ROM_PTR(&qn_stream_unbuffered_readlines_obj)},
    {QN_ROM_QSTR(QN_QSTR_write), QN_ROM_PTR(&qn_stream_write_obj)},
    {QN_ROM_QSTR(QN_QSTR_seek), QN_ROM_PTR(&qn_stream_seek_obj)},
    {QN_ROM_QSTR(QN_QSTR_tell), QN_ROM_PTR(&qn_stream_tell_obj)},
    {QN_ROM_QSTR(QN_QSTR_flush), QN_ROM_PTR(&qn_stream_flush_obj)},
    {QN_ROM_QSTR(QN_QSTR_close), QN_ROM_PTR(&qn_stream_close_obj)},
    {QN_ROM_QSTR(QN_QSTR_getvalue), QN_ROM_PTR(&stringio_getvalue_obj)},
    {QN_ROM_QSTR(QN_QSTR___enter__), QN_ROM_PTR(&stringio___enter___obj)},
    {QN_ROM_QSTR(QN_QSTR___exit__), QN_ROM_PTR(&qn_stream___exit___obj)},
};
static QN_DEFINE_CONST_DICT(stringio_locals_dict, stringio_locals_dict_table);

QN_DEFINE_CONST_OBJ_TYPE(qn_type_stringio, QN_QSTR_StringIO, QN_TYPE_FLAG_ITER_IS_STREAM, make_new, stringio_make_new,
    print, stringio_print, protocol, &stringio_stream_p, locals_dict, &stringio_locals_dict);

QN_DEFINE_CONST_OBJ_TYPE(qn_type_bytesio, QN_QSTR_BytesIO, QN_TYPE_FLAG_ITER_IS_STREAM, make_new, stringio_make_new,
    print, stringio_print, protocol, &bytesio_stream_p, locals_dict, &stringio_locals_dict);
