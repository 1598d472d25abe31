// The generic stream methods on top of a type's stream record.
#include "py/stream.h"

#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/runtime.h"

// Builds the generic stream methods (reading, line iteration, writing, seeking, flush and close)
// on the read, write and ioctl functions of a type's stream record. The methods get the record
// through qn_get_stream_raise, which checks that the needed function is present, then move bytes
// either with qn_stream_rw, which repeats partial transfers, or by calling read directly. Bytes
// read are collected in a vstr that becomes str or bytes as is_text says. A transfer that would
// block (EAGAIN) is not an error: bytes already moved are returned, and with none the caller gets
// None or an empty result.
const qn_stream_p_t *qn_get_stream(qn_obj_t obj) {
    const qn_obj_type_t *type = qn_obj_get_type(obj);
    if ((type->flags & QN_TYPE_FLAG_INSTANCE_TYPE) || !QN_OBJ_TYPE_HAS_SLOT(type, protocol)) {
        return nullptr;
    }
    const qn_stream_p_t *stream_p = (const qn_stream_p_t *)QN_OBJ_TYPE_GET_SLOT(type, protocol);
    return stream_p->name == 0 ? stream_p : nullptr;
}

const qn_stream_p_t *qn_get_stream_raise(qn_obj_t obj, int flags) {
    const qn_stream_p_t *stream_p = qn_get_stream(obj);
    // A flag tests its own function alone, so QN_STREAM_OP_READ passes on a stream whose write is
    // null. An object with no stream record fails here with the same OSError.
    if (stream_p == nullptr || ((flags & QN_STREAM_OP_READ) && stream_p->read == nullptr) ||
        ((flags & QN_STREAM_OP_WRITE) && stream_p->write == nullptr) ||
        ((flags & QN_STREAM_OP_IOCTL) && stream_p->ioctl == nullptr)) {
        qn_raise_msg(&qn_type_OSError, QN_ERROR_TEXT("stream operation not supported"));
    }
    return stream_p;
}

qn_uint_t qn_stream_rw(qn_obj_t obj, void *buf_in, qn_uint_t size, int *errcode, int flags) {
    bool write = (flags & QN_STREAM_RW_WRITE) != 0;
    const qn_stream_p_t *stream_p = qn_get_stream_raise(obj, write ? QN_STREAM_OP_WRITE : QN_STREAM_OP_READ);
    uint8_t *buf = (uint8_t *)buf_in;
    qn_uint_t done = 0;
    *errcode = 0;
    while (size > 0) {
        qn_uint_t n = write ? stream_p->write(obj, buf, size, errcode) : stream_p->read(obj, buf, size, errcode);
        if (n == QN_STREAM_ERROR) {
            // Bytes moved before an EAGAIN count as success: asking for 10, getting 4 and then
            // EAGAIN returns 4 with *errcode 0. Another error keeps its number next to the partial
            // count, so callers must test *errcode rather than the count.
            if (*errcode == QN_EAGAIN && done > 0) {
                *errcode = 0;
            }
            return done;
        }
        // Zero bytes means the end of the stream for a read; stopping here also keeps a write that
        // takes nothing from looping forever.
        if (n == 0) {
            return done;
        }
        buf += n;
        size -= n;
        done += n;
        if (flags & QN_STREAM_RW_ONCE) {
            return done;
        }
    }
    return done;
}

qn_obj_t qn_stream_write(qn_obj_t obj, const void *buf, size_t len, int flags) {
    int errcode;
    qn_uint_t out = qn_stream_rw(obj, (void *)buf, len, &errcode, flags | QN_STREAM_RW_WRITE);
    // EAGAIN gets this far only when no byte was written, since qn_stream_rw clears it after a
    // partial write; None therefore means that nothing was taken.
    if (errcode == QN_EAGAIN) {
        return qn_const_none;
    }
    if (errcode != 0) {
        qn_raise_OSError(errcode);
    }
    return qn_obj_new_int_from_uint(out);
}

void qn_stream_write_adaptor(void *data, const char *buf, size_t len) {
    qn_stream_write(QN_OBJ_FROM_PTR(data), buf, len, QN_STREAM_RW_WRITE);
}

qn_off_t qn_stream_seek(qn_obj_t obj, qn_off_t offset, int whence, int *errcode) {
    const qn_stream_p_t *stream_p = qn_get_stream_raise(obj, QN_STREAM_OP_IOCTL);
    qn_stream_seek_t seek = {offset, whence};
    // The request works in place: the ioctl reads offset and whence from seek and stores the
    // resulting position back in seek.offset.
    if (stream_p->ioctl(obj, QN_STREAM_SEEK, (uintptr_t)&seek, errcode) == QN_STREAM_ERROR) {
        return -1;
    }
    return seek.offset;
}

// ---- Reading --------------------------------------------------------------------------------

// What a read that found no data yet (EAGAIN) returns.
static qn_obj_t stream_no_data_yet(const qn_stream_p_t *stream_p) {
    if (!stream_p->pyserial_dont_return_none_compatibility) {
        return qn_const_none;
    }
    return stream_p->is_text ? QN_OBJ_NEW_QSTR(QN_QSTR_) : qn_const_empty_bytes;
}

static qn_obj_t stream_result(const qn_stream_p_t *stream_p, vstr_t *vstr) {
    return stream_p->is_text ? qn_obj_new_str_from_vstr(vstr) : qn_obj_new_bytes_from_vstr(vstr);
}

// Room for at least n more bytes; the buffer grows geometrically (by half) so that filling it
// piece by piece stays linear.
static char *stream_buf_room(vstr_t *vstr, size_t n) {
    if (vstr->alloc - vstr->len < n) {
        // Grows by the larger of n and half the current length: with 1000 bytes held, 1024
        // allocated and n 256, the 24 free bytes are too few and room for 500 more is requested.
        vstr_ensure_extra(vstr, n > vstr->len / 2 ? n : vstr->len / 2);
    }
    return vstr->buf + vstr->len;
}

// Bytes in the UTF-8 character starting with lead (1 for a byte that cannot start one).
static size_t utf8_lead_len(uint8_t lead) {
    // Continuation bytes (0x80 to 0xbf) count as 1, so scanning malformed text still moves
    // forward.
    return lead < 0xc0 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
}

#define STREAM_READ_CHUNK (256)

static qn_obj_t stream_readall(qn_obj_t obj, const qn_stream_p_t *stream_p) {
    vstr_t vstr;
    vstr_init(&vstr, STREAM_READ_CHUNK);
    for (;;) {
        char *p = stream_buf_room(&vstr, STREAM_READ_CHUNK);
        size_t room = vstr.alloc - vstr.len;
        int errcode;
        qn_uint_t out = stream_p->read(obj, p, room, &errcode);
        if (out == QN_STREAM_ERROR) {
            // EAGAIN with bytes in hand ends the read early and returns them; with none, the empty
            // buffer is released and the no-data value returned.
            if (errcode != QN_EAGAIN) {
                qn_raise_OSError(errcode);
            }
            if (vstr.len == 0) {
                vstr_clear(&vstr);
                return stream_no_data_yet(stream_p);
            }
            break;
        }
        if (out == 0) {
            break;
        }
        vstr.len += out;
    }
    return stream_result(stream_p, &vstr);
}

// size characters of a text stream, never reading past them.
static qn_obj_t stream_read_chars(qn_obj_t obj, const qn_stream_p_t *stream_p, size_t size) {
    vstr_t vstr;
    vstr_init(&vstr, size);
    size_t chars = 0;   // whole characters in the buffer
    size_t counted = 0; // bytes of those characters
    // Starts with one byte per character wanted, the least they can take. For 3 characters of the
    // bytes C3 A9 E2 82 AC 61, the first round reads C3 A9 E2: one whole character and 1 of the 3
    // bytes of the next. The second round asks for 2 bytes to finish that one plus 1 for the third
    // character, and these 3 bytes complete the text.
    size_t more_bytes = size;
    while (more_bytes > 0) {
        char *p = vstr_add_len(&vstr, more_bytes);
        int errcode;
        qn_uint_t out = qn_stream_rw(obj, p, more_bytes, &errcode, QN_STREAM_RW_READ);
        // vstr_add_len counted the full request into len before the read; take back what did not
        // arrive.
        vstr.len -= more_bytes - out;
        if (errcode != 0) {
            if (errcode != QN_EAGAIN) {
                qn_raise_OSError(errcode);
            }
            if (vstr.len == 0) {
                vstr_clear(&vstr);
                return stream_no_data_yet(stream_p);
            }
            break;
        }
        // A short count with errcode 0 is the end of the stream or an EAGAIN after some bytes,
        // which qn_stream_rw does not report.
        if (out < more_bytes) {
            break; // end of stream
        }
        size_t char_len = 0;
        while (counted < vstr.len) {
            char_len = utf8_lead_len((uint8_t)vstr.buf[counted]);
            if (counted + char_len > vstr.len) {
                break;
            }
            counted += char_len;
            chars++;
        }
        // The rest of a partial character, and one byte for every character still missing.
        size_t partial = vstr.len - counted;
        more_bytes = (partial > 0 ? char_len - partial : 0) + (size - chars - (partial > 0 ? 1 : 0));
    }
    return qn_obj_new_str_from_vstr(&vstr);
}

// read([size]): to the end when size is absent or negative.
static qn_obj_t stream_read(size_t n_args, const qn_obj_t *args) {
    const qn_stream_p_t *stream_p = qn_get_stream_raise(args[0], QN_STREAM_OP_READ);
    qn_int_t size = n_args > 1 ? qn_obj_get_int(args[1]) : -1;
    if (size < 0) {
        return stream_readall(args[0], stream_p);
    }
    if (stream_p->is_text) {
        return stream_read_chars(args[0], stream_p, (size_t)size);
    }
    vstr_t vstr;
    vstr_init_len(&vstr, (size_t)size);
    int errcode;
    // With pyserial_read_compatibility one successful read is enough, so fewer than size bytes may
    // come back before the end of the stream.
    int flags = stream_p->pyserial_read_compatibility ? QN_STREAM_RW_ONCE : QN_STREAM_RW_READ;
    qn_uint_t out = qn_stream_rw(args[0], vstr.buf, (qn_uint_t)size, &errcode, flags);
    if (errcode != 0) {
        vstr_clear(&vstr);
        if (errcode == QN_EAGAIN) {
            return stream_no_data_yet(stream_p);
        }
        qn_raise_OSError(errcode);
    }
    vstr.len = out;
    return qn_obj_new_bytes_from_vstr(&vstr);
}
QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(qn_stream_read_obj, 1, 2, stream_read);

// readinto(buf[, nbytes])
static qn_obj_t stream_readinto(size_t n_args, const qn_obj_t *args) {
    const qn_stream_p_t *stream_p = qn_get_stream_raise(args[0], QN_STREAM_OP_READ);
    qn_buffer_info_t bufinfo;
    qn_get_buffer_raise(args[1], &bufinfo, QN_BUFFER_WRITE);
    size_t len = bufinfo.len;
    if (n_args > 2) {
        // A negative count (a huge unsigned one) means the whole buffer.
        size_t limit = (size_t)qn_obj_get_int(args[2]);
        if (limit < len) {
            len = limit;
        }
    }
    int errcode;
    int flags = stream_p->pyserial_readinto_compatibility ? QN_STREAM_RW_ONCE : QN_STREAM_RW_READ;
    qn_uint_t out = qn_stream_rw(args[0], bufinfo.buf, len, &errcode, flags);
    if (errcode != 0) {
        if (errcode != QN_EAGAIN) {
            qn_raise_OSError(errcode);
        }
        // With the flag set, control falls through to the return below and the result is 0, as at
        // the end of the stream.
        if (!stream_p->pyserial_dont_return_none_compatibility) {
            return qn_const_none;
        }
    }
    return qn_obj_new_int_from_uint(out);
}
QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(qn_stream_readinto_obj, 2, 3, stream_readinto);

// readline([size]): byte by byte up to and including a line feed. A size limits the characters
// of a text stream (whole UTF-8 characters) and the bytes of a binary one.
static qn_obj_t stream_unbuffered_readline(size_t n_args, const qn_obj_t *args) {
    const qn_stream_p_t *stream_p = qn_get_stream_raise(args[0], QN_STREAM_OP_READ);
    qn_int_t max_size = n_args > 1 ? qn_obj_get_int(args[1]) : -1;
    vstr_t vstr;
    vstr_init(&vstr, 16);
    size_t chars = 0;
    size_t cont_bytes = 0; // continuation bytes still due for the last character
    // The limit is tested between characters: with size 1 and the bytes C3 A9, the first byte
    // makes chars 1 and cont_bytes 1, so a second pass reads A9 before the loop stops. A size of 0
    // reads nothing.
    while (max_size < 0 || cont_bytes > 0 || chars < (size_t)max_size) {
        char *p = stream_buf_room(&vstr, 1);
        int errcode;
        qn_uint_t out = stream_p->read(args[0], p, 1, &errcode);
        if (out == QN_STREAM_ERROR) {
            if (errcode != QN_EAGAIN) {
                qn_raise_OSError(errcode);
            }
            if (vstr.len == 0) {
                vstr_clear(&vstr);
                return stream_no_data_yet(stream_p);
            }
            break;
        }
        if (out == 0) {
            break;
        }
        vstr.len++;
        uint8_t b = (uint8_t)*p;
        // A byte that does not continue the current character starts a new one, even when
        // continuation bytes were due. On a binary stream cont_bytes stays 0 and chars counts
        // bytes.
        if (cont_bytes > 0 && UTF8_IS_CONT(b)) {
            cont_bytes--;
        } else {
            chars++;
            cont_bytes = stream_p->is_text ? utf8_lead_len(b) - 1 : 0;
        }
        if (b == '\n') {
            break;
        }
    }
    return stream_result(stream_p, &vstr);
}
QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(qn_stream_unbuffered_readline_obj, 1, 2, stream_unbuffered_readline);

static qn_obj_t stream_unbuffered_readlines(qn_obj_t self) {
    qn_obj_t lines = qn_obj_new_list(0, nullptr);
    for (;;) {
        qn_obj_t line = stream_unbuffered_readline(1, &self);
        // A blank line still holds its line feed and is true, so the list ends at the end of the
        // stream, where the line is empty, or at a None for no data yet.
        if (!qn_obj_is_true(line)) {
            return lines;
        }
        qn_obj_list_append(lines, line);
    }
}
QN_DEFINE_CONST_FUN_OBJ_1(qn_stream_unbuffered_readlines_obj, stream_unbuffered_readlines);

qn_obj_t qn_stream_unbuffered_iter(qn_obj_t self) {
    qn_obj_t line = stream_unbuffered_readline(1, &self);
    return qn_obj_is_true(line) ? line : QN_OBJ_STOP_ITERATION;
}

// ---- Writing and control ----------------------------------------------------------------------

// write(buf), write(buf, length) or write(buf, offset, length)
static qn_obj_t stream_write_method(size_t n_args, const qn_obj_t *args) {
    qn_buffer_info_t bufinfo;
    qn_get_buffer_raise(args[1], &bufinfo, QN_BUFFER_READ);
    size_t offset = 0;
    size_t max_len = SIZE_MAX;
    if (n_args == 3) {
        // The counts come in as signed ints: a negative length turns into a huge unsigned one and
        // limits nothing, and a negative offset is cut to the buffer's length, leaving 0 bytes to
        // write.
        max_len = (size_t)qn_obj_get_int(args[2]);
    } else if (n_args == 4) {
        offset = (size_t)qn_obj_get_int(args[2]);
        max_len = (size_t)qn_obj_get_int(args[3]);
        if (offset > bufinfo.len) {
            offset = bufinfo.len;
        }
    }
    size_t len = bufinfo.len - offset;
    if (len > max_len) {
        len = max_len;
    }
    return qn_stream_write(args[0], (const uint8_t *)bufinfo.buf + offset, len, QN_STREAM_RW_WRITE);
}
QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(qn_stream_write_obj, 2, 4, stream_write_method);

// seek(offset[, whence])
static qn_obj_t stream_seek(size_t n_args, const qn_obj_t *args) {
    qn_off_t offset = qn_obj_get_int(args[1]);
    int whence = n_args > 2 ? qn_obj_get_int(args[2]) : 0;
    // An absolute position below 0 is refused before the stream is asked; with another whence a
    // negative offset is passed on.
    if (whence == 0 && offset < 0) {
        qn_raise_OSError(QN_EINVAL);
    }
    int errcode;
    qn_off_t pos = qn_stream_seek(args[0], offset, whence, &errcode);
    if (pos == -1) {
        qn_raise_OSError(errcode);
    }
    return qn_obj_new_int_from_uint((qn_uint_t)pos);
}
QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(qn_stream_seek_obj, 2, 3, stream_seek);

static qn_obj_t stream_tell(qn_obj_t self) {
    // Seeking 0 bytes from the current position (whence 1) moves nothing and yields the position.
    qn_obj_t args[3] = {self, QN_OBJ_NEW_SMALL_INT(0), QN_OBJ_NEW_SMALL_INT(1)};
    return stream_seek(3, args);
}
QN_DEFINE_CONST_FUN_OBJ_1(qn_stream_tell_obj, stream_tell);

static qn_obj_t stream_ioctl_request(qn_obj_t self, qn_uint_t request) {
    const qn_stream_p_t *stream_p = qn_get_stream_raise(self, QN_STREAM_OP_IOCTL);
    int errcode;
    if (stream_p->ioctl(self, request, 0, &errcode) == QN_STREAM_ERROR) {
        qn_raise_OSError(errcode);
    }
    return qn_const_none;
}

qn_obj_t qn_stream_flush(qn_obj_t self) {
    return stream_ioctl_request(self, QN_STREAM_FLUSH);
}
QN_DEFINE_CONST_FUN_OBJ_1(qn_stream_flush_obj, qn_stream_flush);

qn_obj_t qn_stream_close(qn_obj_t self) {
    return stream_ioctl_request(self, QN_STREAM_CLOSE);
}
QN_DEFINE_CONST_FUN_OBJ_1(qn_stream_close_obj, qn_stream_close);

static qn_obj_t stream___exit__(size_t n_args, const qn_obj_t *args) {
    (void)n_args;
    // The exception arguments are ignored; the None from close is false, so a with block on a
    // stream does not swallow its exception.
    return qn_stream_close(args[0]);
}
QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(qn_stream___exit___obj, 4, 4, stream___exit__);
