// The sys module and the standard streams.
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objnamedtuple.h"
#include "py/objmodule.h"
#include "py/objtuple.h"
#include "py/persistentcode.h"
#include "py/qnhal.h"
#include "py/runtime.h"
#include "py/stream.h"

// ---- Standard streams -----------------------------------------------------------------------

// Reading only on number 0, writing only on 1 and 2.
struct qn_obj_std_stream_t {
    qn_obj_base_t base;
    // 0, 1 or 2 in the three objects below; reading and writing are allowed or refused by
    // comparing it with 0.
    uint8_t fileno;
    // Used by std_stream_write alone; stdin carries one too, but its write fails before reaching
    // it.
    const qn_print_t *sink;
};

static const qn_obj_std_stream_t *std_stream(qn_obj_t self_in) {
    return (const qn_obj_std_stream_t *)QN_OBJ_TO_PTR(self_in);
}

// Fetches one character at a time until size bytes are stored or the host's input ends, so a count
// below size means the end of input and not an error.
static qn_uint_t std_stream_read(qn_obj_t self_in, void *buf, qn_uint_t size, int *errcode) {
    if (std_stream(self_in)->fileno != 0) {
        *errcode = QN_EPERM;
        return QN_STREAM_ERROR;
    }
    uint8_t *bytes = (uint8_t *)buf;
    for (qn_uint_t i = 0; i < size; i++) {
        // Kept as an int so that a negative end marker stays apart from byte 0xff; narrowing
        // before the test would merge the two.
        int c = qn_hal_stdin_rx_chr();
        if (c < 0) {
            // Characters already stored are still delivered: input that ends after three of eight
            // requested bytes gives 3.
            return i; // the end of the host's input
        }
        // Terminals send a carriage return for Enter, and line reads look for a newline. A CR LF
        // pair therefore arrives as two newlines.
        bytes[i] = c == '\r' ? '\n' : (uint8_t)c;
    }
    return size;
}

// The whole buffer goes to the sink in one call. print_strn returns no count, so a permitted write
// reports all size bytes as written.
static qn_uint_t std_stream_write(qn_obj_t self_in, const void *buf, qn_uint_t size, int *errcode) {
    const qn_obj_std_stream_t *self = std_stream(self_in);
    if (self->fileno == 0) {
        *errcode = QN_EPERM;
        return QN_STREAM_ERROR;
    }
    self->sink->print_strn(self->sink->data, (const char *)buf, size);
    return size;
}

// Poll and close; a flush succeeds too, as nothing is buffered.
static qn_uint_t std_stream_ioctl(qn_obj_t self_in, qn_uint_t request, uintptr_t arg, int *errcode) {
    (void)self_in;
    switch (request) {
        case QN_STREAM_POLL:
            return qn_hal_stdio_poll(arg);
        // The const objects hold no open or closed state, so reads and writes go on working after
        // a close.
        case QN_STREAM_CLOSE:
        case QN_STREAM_FLUSH:
            return 0;
        default:
            *errcode = QN_EINVAL;
            return QN_STREAM_ERROR;
    }
}

// One table serves all three streams. The direction is decided by fileno inside read and write,
// not by an empty slot, so a call the wrong way fails with QN_EPERM.
static const qn_stream_p_t std_stream_p = {0, std_stream_read, std_stream_write, std_stream_ioctl, 1, 0, 0, 0};

// The kind is ignored, so str() and repr() agree: stdout gives <io.TextIOWrapper 1>.
static void std_stream_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    (void)kind;
    qn_printf(print, "<io.%q %d>", QN_QSTR_TextIOWrapper, std_stream(self_in)->fileno);
}

// close() leaves the console open; it and __enter__ return the stream.
static QN_DEFINE_CONST_FUN_OBJ_1(std_stream_self_obj, qn_identity);

static const qn_rom_map_elem_t std_stream_locals_dict_table[] = {
    {QN_ROM_QSTR(QN_QSTR_read), QN_ROM_PTR(&qn_stream_read_obj)},
    {QN_ROM_QSTR(QN_QSTR_readinto), QN_ROM_PTR(&qn_stream_readinto_obj)},
    {QN_ROM_QSTR(QN_QSTR_readline), QN_ROM_PTR(&qn_stream_unbuffered_readline_obj)},
    {QN_ROM_QSTR(QN_QSTR_readlines), QN_ROM_PTR(&qn_stream_unbuffered_readlines_obj)},
    {QN_ROM_QSTR(QN_QSTR_write), QN_ROM_PTR(&qn_stream_write_obj)},
    {QN_ROM_QSTR(QN_QSTR_flush), QN_ROM_PTR(&qn_stream_flush_obj)},
    {QN_ROM_QSTR(QN_QSTR_close), QN_ROM_PTR(&std_stream_self_obj)},
    {QN_ROM_QSTR(QN_QSTR___enter__), QN_ROM_PTR(&std_stream_self_obj)},
    {QN_ROM_QSTR(QN_QSTR___exit__), QN_ROM_PTR(&qn_stream___exit___obj)},
};
static QN_DEFINE_CONST_DICT(std_stream_locals_dict, std_stream_locals_dict_table);

static QN_DEFINE_CONST_OBJ_TYPE(qn_type_std_stream, QN_QSTR_TextIOWrapper, QN_TYPE_FLAG_ITER_IS_STREAM, print,
    std_stream_print, protocol, &std_stream_p, locals_dict, &std_stream_locals_dict);

static const qn_obj_std_stream_t qn_sys_stdin_obj = {{&qn_type_std_stream}, 0, &qn_plat_print};
static const qn_obj_std_stream_t qn_sys_stdout_obj = {{&qn_type_std_stream}, 1, &qn_plat_print};
// Apart from the number, the separate sink is what sets stderr apart from stdout.
static const qn_obj_std_stream_t qn_sys_stderr_obj = {{&qn_type_std_stream}, 2, &qn_stderr_print};

// Pairs the stream object with the stream adaptor, just as qn_sys_stream_get_print does for a
// native stream, so output through it passes std_stream_write.
const qn_print_t qn_sys_stdout_print = {(void *)&qn_sys_stdout_obj, qn_stream_write_adaptor};

// Sink of an object without the stream protocol: its write method receives each piece as a str.
static void method_write_adaptor(void *data, const char *buf, size_t len) {
    // Slots 0 and 1 receive the method and its self; slot 2 is for the single argument.
    qn_obj_t dest[3];
    // Looked up again for each piece, because a printer carries only one data pointer and that is
    // taken by the object.
    qn_load_method(QN_OBJ_FROM_PTR(data), QN_QSTR_write, dest);
    dest[2] = qn_obj_new_str(buf, len);
    qn_call_method_n_kw(1, 0, dest);
}

// Prefers the native stream protocol and falls back to a write method written in Python. When
// neither exists it raises, so a caller that gets control back has a working printer. The printer
// holds a plain pointer to the stream, which must stay alive as long as the printer is used.
void qn_sys_stream_get_print(qn_obj_t stream, qn_print_t *print) {
    print->data = QN_OBJ_TO_PTR(stream);
    const qn_stream_p_t *stream_p = qn_get_stream(stream);
    // Having a protocol is not enough: a native type without a write function still gets the
    // method lookup below.
    if (stream_p != nullptr && stream_p->write != nullptr) {
        print->print_strn = qn_stream_write_adaptor;
        return;
    }
    qn_obj_t dest[2];
    // The lookup that tolerates absence lets a missing write surface as OSError instead of
    // AttributeError. The method found is only a check, as the adaptor loads its own.
    qn_load_method_maybe(stream, QN_QSTR_write, dest);
    if (dest[0] == QN_OBJ_NULL) {
        qn_raise_msg(&qn_type_OSError, QN_ERROR_TEXT("stream operation not supported"));
    }
    print->print_strn = method_write_adaptor;
}

// Flushing is optional: an object with neither a protocol nor a flush method is passed over
// without an error.
void qn_sys_stream_flush(qn_obj_t stream) {
    const qn_stream_p_t *stream_p = qn_get_stream(stream);
    if (stream_p == nullptr) {
        qn_obj_t dest[2];
        qn_load_method_maybe(stream, QN_QSTR_flush, dest);
        if (dest[0] != QN_OBJ_NULL) {
            qn_call_method_n_kw(0, 0, dest);
        }
    } else if (stream_p->ioctl != nullptr) {
        // A stream without control operations has nothing buffered.
        qn_stream_flush(stream);
    }
}

// ---- The module -----------------------------------------------------------------------------

static QN_DEFINE_ROM_STR_OBJ(version_obj, "3.4.0; Wrenfield " QUILLON_FIRMWARE_VERSION " on " QUILLON_BUILD_DATE);
// Must agree with the 3.4.0 that opens version_obj, as nothing derives one from the other.
static QN_DEFINE_CONST_TUPLE(version_info_obj, 3, QN_ROM_INT(3), QN_ROM_INT(4), QN_ROM_INT(0));

// The implementation's own version, separate from the language version in version_info_obj.
static QN_DEFINE_CONST_TUPLE(impl_version_obj, 4, QN_ROM_INT(10), QN_ROM_INT(3), QN_ROM_INT(0), QN_ROM_QSTR(QN_QSTR_));
static QN_DEFINE_ROM_STR_OBJ(impl_machine_obj, QUILLON_MACHINE);
// Names pair by position with the values in impl_obj, so the order here, the values and the count
// of 5 change together.
static const qstr impl_fields[] = {QN_QSTR_name, QN_QSTR_version, QN_QSTR__machine, QN_QSTR__qnc, QN_QSTR__build};
// _qnc: the header word of compiled modules: version, sub-version, no native architecture.
static QN_DEFINE_ATTRTUPLE(impl_obj, impl_fields, 5, QN_ROM_QSTR(QN_QSTR_wrenfield), QN_ROM_PTR(&impl_version_obj),
    QN_ROM_PTR(&impl_machine_obj), QN_ROM_INT(QN_QNC_VERSION | QN_QNC_SUB_VERSION << 8),
    QN_ROM_QSTR(QN_QSTR_apard32690));

// 2147483647 as an int object, so that it compares and computes like any big int.
static const mpz_dig_t maxsize_dig[] = {0xffff, 0x7fff};
// Digits run from the least significant: 0x7fff * 65536 + 0xffff = 2147483647. The flag for fixed
// digits is set, so the mpz code neither frees nor grows this constant storage.
static const qn_obj_int_t maxsize_obj = {{&qn_type_int}, {0, 1, 2, 2, (mpz_dig_t *)maxsize_dig}};

// Leaves by raising SystemExit, so finally blocks run and a script can catch it. The argument is
// passed on unchecked in the exception.
static qn_obj_t sys_exit(size_t n_args, const qn_obj_t *args) {
    if (n_args == 0) {
        qn_raise_msg(&qn_type_SystemExit, nullptr);
    }
    qn_raise_type_arg(&qn_type_SystemExit, args[0]);
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sys_exit_obj, 0, 1, sys_exit);

// No length is passed along with this list, so QN_QSTRnull must stay last and new names go before
// it.
static const uint16_t sys_mutable_keys[] = {QN_QSTR_path, QN_QSTRnull};

// Serves the attributes whose values live in the VM state, which the constant globals table cannot
// hold.
void qn_module_sys_state_attr(qstr attr, qn_obj_t *dest) {
    if (attr == QN_QSTR_argv) {
        // A null dest[0] marks a load. In other cases dest is left as it came, so the argv binding
        // is not replaced here.
        if (dest[0] == QN_OBJ_NULL) {
            dest[0] = QN_STATE_VM(qn_sys_argv_obj);
        }
        return;
    }
    qn_module_generic_attr(attr, dest, sys_mutable_keys, QN_STATE_VM(sys_mutable));
}

// argv and path are missing here because qn_module_sys_state_attr handles them. The modules entry
// points at the live dict in the VM state, so it follows later imports.
static const qn_rom_map_elem_t sys_module_globals_table[] = {
    {QN_ROM_QSTR(QN_QSTR___name__), QN_ROM_QSTR(QN_QSTR_sys)},
    {QN_ROM_QSTR(QN_QSTR_version), QN_ROM_PTR(&version_obj)},
    {QN_ROM_QSTR(QN_QSTR_version_info), QN_ROM_PTR(&version_info_obj)},
    {QN_ROM_QSTR(QN_QSTR_implementation), QN_ROM_PTR(&impl_obj)},
    {QN_ROM_QSTR(QN_QSTR_byteorder), QN_ROM_QSTR(QN_QSTR_little)},
    {QN_ROM_QSTR(QN_QSTR_maxsize), QN_ROM_PTR(&maxsize_obj)},
    {QN_ROM_QSTR(QN_QSTR_exit), QN_ROM_PTR(&sys_exit_obj)},
    {QN_ROM_QSTR(QN_QSTR_stdin), QN_ROM_PTR(&qn_sys_stdin_obj)},
    {QN_ROM_QSTR(QN_QSTR_stdout), QN_ROM_PTR(&qn_sys_stdout_obj)},
    {QN_ROM_QSTR(QN_QSTR_stderr), QN_ROM_PTR(&qn_sys_stderr_obj)},
    {QN_ROM_QSTR(QN_QSTR_modules), QN_ROM_PTR(&QN_STATE_VM(qn_loaded_modules_dict))},
};
static QN_DEFINE_CONST_DICT(sys_module_globals, sys_module_globals_table);

const qn_obj_module_t qn_module_sys = {{&qn_type_module}, (qn_obj_dict_t *)&sys_module_globals};
