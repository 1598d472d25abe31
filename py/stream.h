// The stream protocol: the byte-transfer record of a type's protocol slot and the generic stream
// methods built on it.
#pragma once

#include "py/obj.h"

typedef qn_int_t qn_off_t;

// The result of a failed operation; the error number goes to *errcode.
#define QN_STREAM_ERROR ((qn_uint_t)-1)

// Control requests.
#define QN_STREAM_FLUSH (1)
#define QN_STREAM_SEEK (2) // arg: a qn_stream_seek_t, whose offset receives the new position
#define QN_STREAM_POLL (3)
#define QN_STREAM_CLOSE (4)
#define QN_STREAM_TIMEOUT (5)
#define QN_STREAM_GET_DATA_OPTS (8)
#define QN_STREAM_SET_DATA_OPTS (9)
#define QN_STREAM_GET_FILENO (10)
#define QN_STREAM_GET_BUFFER_SIZE (11)

// Poll flags: the argument of QN_STREAM_POLL and its result (the ready subset).
#define QN_STREAM_POLL_RD (0x01)
#define QN_STREAM_POLL_WR (0x04)
#define QN_STREAM_POLL_ERR (0x08)
#define QN_STREAM_POLL_HUP (0x10)
#define QN_STREAM_POLL_NVAL (0x20)

struct qn_stream_seek_t {
    qn_off_t offset;
    int whence;
};

typedef qn_uint_t (*qn_stream_read_fun_t)(qn_obj_t obj, void *buf, qn_uint_t size, int *errcode);
typedef qn_uint_t (*qn_stream_write_fun_t)(qn_obj_t obj, const void *buf, qn_uint_t size, int *errcode);
typedef qn_uint_t (*qn_stream_ioctl_fun_t)(qn_obj_t obj, qn_uint_t request, uintptr_t arg, int *errcode);

// The record in the protocol slot of a stream type. read returns the bytes read (0 = end of
// stream), write the bytes written; an operation the stream lacks is null.
struct qn_stream_p_t {
    uint16_t name; // 0: the stream protocol
    qn_stream_read_fun_t read;
    qn_stream_write_fun_t write;
    qn_stream_ioctl_fun_t ioctl;
    uint8_t is_text : 1;                         // reads produce str rather than bytes
    uint8_t pyserial_readinto_compatibility : 1; // readinto returns after the first partial read
    uint8_t pyserial_read_compatibility : 1;     // read(size) returns after the first partial read
    uint8_t pyserial_dont_return_none_compatibility : 1; // EAGAIN gives an empty result, not None
};

// Operations a caller of qn_get_stream_raise requires.
#define QN_STREAM_OP_READ (1)
#define QN_STREAM_OP_WRITE (2)
#define QN_STREAM_OP_IOCTL (4)

// Flags of qn_stream_rw.
#define QN_STREAM_RW_READ (0)
#define QN_STREAM_RW_ONCE (1)  // return after the first partial transfer
#define QN_STREAM_RW_WRITE (2)

// The stream record of obj's type, or null. Class instances have none: their stream methods
// apply to their built-in base object.
const qn_stream_p_t *qn_get_stream(qn_obj_t obj);
// The record, which must have the operations in flags; else OSError "stream operation not supported".
const qn_stream_p_t *qn_get_stream_raise(qn_obj_t obj, int flags);

// Transfers size bytes, repeating the operation until done, the end of the stream or an error
// (an EAGAIN after some bytes is not reported). Returns the count; *errcode is 0 unless an
// error ended the transfer.
qn_uint_t qn_stream_rw(qn_obj_t obj, void *buf, qn_uint_t size, int *errcode, int flags);
// Writes len bytes: the count as an int, None on EAGAIN; other errors raise OSError.
qn_obj_t qn_stream_write(qn_obj_t obj, const void *buf, size_t len, int flags);
// Print-sink form of qn_stream_write; data is the stream object.
void qn_stream_write_adaptor(void *data, const char *buf, size_t len);
// The new position, or -1 with *errcode set.
qn_off_t qn_stream_seek(qn_obj_t obj, qn_off_t offset, int whence, int *errcode);
// The flush and close requests: None, or OSError with the stream's error number.
qn_obj_t qn_stream_flush(qn_obj_t obj);
qn_obj_t qn_stream_close(qn_obj_t obj);

// Iteration of QN_TYPE_FLAG_ITER_IS_STREAM types: the next line, until an empty one.
qn_obj_t qn_stream_unbuffered_iter(qn_obj_t self);

// The generic methods, for member tables.
extern const qn_obj_fun_builtin_var_t qn_stream_read_obj;
extern const qn_obj_fun_builtin_var_t qn_stream_readinto_obj;
extern const qn_obj_fun_builtin_var_t qn_stream_unbuffered_readline_obj;
extern const qn_obj_fun_builtin_fixed_t qn_stream_unbuffered_readlines_obj;
extern const qn_obj_fun_builtin_var_t qn_stream_write_obj;
extern const qn_obj_fun_builtin_var_t qn_stream_seek_obj;
extern const qn_obj_fun_builtin_fixed_t qn_stream_tell_obj;
extern const qn_obj_fun_builtin_fixed_t qn_stream_flush_obj;
extern const qn_obj_fun_builtin_fixed_t qn_stream_close_obj;
extern const qn_obj_fun_builtin_var_t qn_stream___exit___obj;
