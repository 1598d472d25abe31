// Exception objects and the built-in exception hierarchy.
#pragma once

#include "py/obj.h"
#include "py/qnprint.h"

// Declares the layout of exception and traceback objects, the built-in exception types, and the
// functions that create, test, extend and print them. An exception points to its argument tuple,
// its traceback and up to two chained exceptions. Construction leaves these pointers at shared
// empties or null; entries are then added during unwinding and read back for printing. The OSError
// numbers and their text lookup are kept here too.
struct qn_obj_tuple_t;

struct qn_obj_traceback_t {
    qn_obj_base_t base;
    // Capacity of data counted in words, not in entries or bytes.
    uint16_t alloc;
    // Words in use, a multiple of three: two recorded frames give 6.
    uint16_t len;
    size_t *data; // entries of three words: file qstr, line, block qstr (innermost first)
};

struct qn_obj_exception_t {
    qn_obj_base_t base;
    // Not null after construction; it points to the shared empty tuple when there are no arguments
    // or no memory for them.
    qn_obj_tuple_t *args;
    // Points to qn_const_empty_traceback_obj until a first entry is added, so its len can be read
    // without a null check.
    qn_obj_traceback_t *traceback;
    // Null when there is no explicit cause; scripts see None.
    qn_obj_t cause;
    qn_obj_t context;
    // When true, printing passes over context and looks at cause.
    bool suppress_context;
    // Set only while this exception is being printed as part of another one's chain, to stop
    // loops.
    bool marked;
};

extern const qn_obj_type_t qn_type_traceback;
// Shared by all exceptions without a traceback and compared by address; it must not be modified.
extern const qn_obj_traceback_t qn_const_empty_traceback_obj;

extern const qn_obj_type_t qn_type_BaseException;
extern const qn_obj_type_t qn_type_Exception;
extern const qn_obj_type_t qn_type_GeneratorExit;
extern const qn_obj_type_t qn_type_KeyboardInterrupt;
extern const qn_obj_type_t qn_type_SystemExit;
extern const qn_obj_type_t qn_type_ReloadException;
extern const qn_obj_type_t qn_type_ArithmeticError;
extern const qn_obj_type_t qn_type_AssertionError;
extern const qn_obj_type_t qn_type_AttributeError;
extern const qn_obj_type_t qn_type_EOFError;
extern const qn_obj_type_t qn_type_ImportError;
extern const qn_obj_type_t qn_type_LookupError;
extern const qn_obj_type_t qn_type_MemoryError;
extern const qn_obj_type_t qn_type_NameError;
extern const qn_obj_type_t qn_type_OSError;
extern const qn_obj_type_t qn_type_RuntimeError;
extern const qn_obj_type_t qn_type_StopAsyncIteration;
extern const qn_obj_type_t qn_type_StopIteration;
extern const qn_obj_type_t qn_type_SyntaxError;
extern const qn_obj_type_t qn_type_TypeError;
extern const qn_obj_type_t qn_type_ValueError;
extern const qn_obj_type_t qn_type_Warning;
extern const qn_obj_type_t qn_type_OverflowError;
extern const qn_obj_type_t qn_type_ZeroDivisionError;
extern const qn_obj_type_t qn_type_IndexError;
extern const qn_obj_type_t qn_type_KeyError;
extern const qn_obj_type_t qn_type_ConnectionError;
extern const qn_obj_type_t qn_type_TimeoutError;
extern const qn_obj_type_t qn_type_BrokenPipeError;
extern const qn_obj_type_t qn_type_NotImplementedError;
extern const qn_obj_type_t qn_type_IndentationError;
extern const qn_obj_type_t qn_type_UnicodeError;
extern const qn_obj_type_t qn_type_FutureWarning;

// Keyword arguments raise TypeError. Its address in a type's make_new slot is what marks a native
// exception type.
qn_obj_t qn_obj_exception_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args);
qn_obj_t qn_obj_new_exception(const qn_obj_type_t *exc_type);
qn_obj_t qn_obj_new_exception_args(const qn_obj_type_t *exc_type, size_t n_args, const qn_obj_t *args);
qn_obj_t qn_obj_new_exception_arg1(const qn_obj_type_t *exc_type, qn_obj_t arg);
qn_obj_t qn_obj_new_exception_msg(const qn_obj_type_t *exc_type, qn_rom_error_text_t msg);
qn_obj_t qn_obj_new_exception_msg_varg(const qn_obj_type_t *exc_type, qn_rom_error_text_t fmt, ...);
// Does not raise when memory runs out: the message may come back shortened, empty or missing.
qn_obj_t qn_obj_new_exception_msg_vlist(const qn_obj_type_t *exc_type, qn_rom_error_text_t fmt, va_list args);

bool qn_obj_is_exception_type(qn_obj_t self_in);
bool qn_obj_is_exception_instance(qn_obj_t self_in);
bool qn_obj_is_native_exception_instance(qn_obj_t self_in);
// The argument must be an exception instance, native or of a derived script class.
qn_obj_exception_t *qn_obj_exception_get_native(qn_obj_t self_in);
bool qn_obj_exception_match(qn_obj_t exc, const qn_obj_type_t *exc_type);
qn_obj_t qn_obj_exception_get_value(qn_obj_t self_in);
void qn_obj_exception_clear_traceback(qn_obj_t self_in);
void qn_obj_exception_initialize0(qn_obj_exception_t *o_exc, const qn_obj_type_t *type);
void qn_obj_exception_add_traceback(qn_obj_t self_in, qstr file, size_t line, qstr block);
void qn_obj_exception_get_traceback(qn_obj_t self_in, size_t *n, size_t **values);
// A limit of 0 prints all entries; a positive one keeps that many, counted from the outermost
// frame.
void qn_obj_print_exception_with_limit(const qn_print_t *print, qn_obj_t exc, int limit);
// Sets up the statically allocated keyboard-interrupt and reload exceptions.
void qn_obj_exception_init_static(void);
// The error numbers of OSError (the errno module's table).
enum {
    QN_EPERM = 1,
    QN_ENOENT = 2,
    QN_EIO = 5,
    QN_EBADF = 9,
    QN_EAGAIN = 11,
    QN_ENOMEM = 12,
    QN_EACCES = 13,
    QN_EEXIST = 17,
    QN_ENODEV = 19,
    QN_EISDIR = 21,
    QN_EINVAL = 22,
    QN_ENOSPC = 28,
    QN_EROFS = 30,
    QN_EOPNOTSUPP = 95,
    QN_ECONNRESET = 104,
    QN_ENOBUFS = 105,
    QN_ECONNREFUSED = 111,
    QN_EADDRINUSE = 112,
    QN_ECONNABORTED = 113,
    QN_ETIMEDOUT = 116,
    QN_EHOSTUNREACH = 118,
    QN_EINPROGRESS = 119,
    QN_EALREADY = 120,
    QN_ENOTCONN = 128,
};
// The name of an error number in errno.errorcode, or QN_QSTRnull.
qstr qn_errno_to_str(qn_obj_t errno_val);
// The message of an error number, expanded into buf when it fits in len bytes, else its name;
// NULL when there is neither. QN_ERRNO_TEXT_MAX bytes hold every message.
#define QN_ERRNO_TEXT_MAX (32)
// The result may point into buf, so it should not outlive it.
const char *qn_common_errno_to_str(qn_obj_t errno_val, char *buf, size_t len);
void qn_obj_exception_print(const qn_print_t *print, qn_obj_t o_in, qn_print_kind_t kind);
