// The sys module and the standard streams.
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objnamedtuple.h"
#include "py/objmodule.h"
#include "py/objtuple.h"
#include "py/persistentcode.h"
#include "py/runtime.h"

// ---- Standard streams -----------------------------------------------------------------------

// Reading only on number 0, writing only on 1 and 2.
struct qn_obj_std_stream_t {
    qn_obj_base_t base;
    uint8_t fileno;
    const qn_print_t *sink;
};

static const qn_obj_std_stream_t *std_stream(qn_obj_t self_in) {
    return (const qn_obj_std_stream_t *)QN_OBJ_TO_PTR(self_in);
}

static void std_stream_write(const qn_obj_std_stream_t *self, const char *data, size_t len) {
    if (self->fileno == 0) {
        qn_raise_OSError(QN_EPERM);
    }
    self->sink->print_strn(self->sink->data, data, len);
}

static void std_stream_print_strn(void *data, const char *str, size_t len) {
    std_stream_write((const qn_obj_std_stream_t *)data, str, len);
}

static void std_stream_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    (void)kind;
    qn_printf(print, "<io.%q %d>", QN_QSTR_TextIOWrapper, std_stream(self_in)->fileno);
}

static qn_obj_t std_stream_write_method(qn_obj_t self_in, qn_obj_t buf_in) {
    qn_buffer_info_t bufinfo;
    qn_get_buffer_raise(buf_in, &bufinfo, QN_BUFFER_READ);
    std_stream_write(std_stream(self_in), (const char *)bufinfo.buf, bufinfo.len);
    return qn_obj_new_int_from_uint(bufinfo.len);
}
static QN_DEFINE_CONST_FUN_OBJ_2(std_stream_write_obj, std_stream_write_method);

// close() leaves the console open; it and __enter__ return the stream.
static QN_DEFINE_CONST_FUN_OBJ_1(std_stream_self_obj, qn_identity);

static qn_obj_t std_stream___exit__(size_t n_args, const qn_obj_t *args) {
    (void)n_args;
    (void)args;
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(std_stream___exit___obj, 4, 4, std_stream___exit__);

static const qn_rom_map_elem_t std_stream_locals_dict_table[] = {
    {QN_ROM_QSTR(QN_QSTR_write), QN_ROM_PTR(&std_stream_write_obj)},
    {QN_ROM_QSTR(QN_QSTR_close), QN_ROM_PTR(&std_stream_self_obj)},
    {QN_ROM_QSTR(QN_QSTR___enter__), QN_ROM_PTR(&std_stream_self_obj)},
    {QN_ROM_QSTR(QN_QSTR___exit__), QN_ROM_PTR(&std_stream___exit___obj)},
};
static QN_DEFINE_CONST_DICT(std_stream_locals_dict, std_stream_locals_dict_table);

static QN_DEFINE_CONST_OBJ_TYPE(qn_type_std_stream, QN_QSTR_TextIOWrapper, QN_TYPE_FLAG_NONE, print, std_stream_print,
    locals_dict, &std_stream_locals_dict);

static const qn_obj_std_stream_t qn_sys_stdin_obj = {{&qn_type_std_stream}, 0, &qn_plat_print};
static const qn_obj_std_stream_t qn_sys_stdout_obj = {{&qn_type_std_stream}, 1, &qn_plat_print};
static const qn_obj_std_stream_t qn_sys_stderr_obj = {{&qn_type_std_stream}, 2, &qn_stderr_print};

const qn_print_t qn_sys_stdout_print = {(void *)&qn_sys_stdout_obj, std_stream_print_strn};

void qn_sys_stream_get_print(qn_obj_t stream, qn_print_t *print) {
    if (!qn_obj_is_type(stream, &qn_type_std_stream)) {
        qn_raise_msg(&qn_type_OSError, QN_ERROR_TEXT("stream operation not supported"));
    }
    print->data = QN_OBJ_TO_PTR(stream);
    print->print_strn = std_stream_print_strn;
}

// ---- The module -----------------------------------------------------------------------------

static QN_DEFINE_ROM_STR_OBJ(version_obj, "3.4.0; Wrenfield " QUILLON_FIRMWARE_VERSION " on " QUILLON_BUILD_DATE);
static QN_DEFINE_CONST_TUPLE(version_info_obj, 3, QN_ROM_INT(3), QN_ROM_INT(4), QN_ROM_INT(0));

static QN_DEFINE_CONST_TUPLE(impl_version_obj, 4, QN_ROM_INT(10), QN_ROM_INT(3), QN_ROM_INT(0), QN_ROM_QSTR(QN_QSTR_));
static QN_DEFINE_ROM_STR_OBJ(impl_machine_obj, QUILLON_MACHINE);
static const qstr impl_fields[] = {QN_QSTR_name, QN_QSTR_version, QN_QSTR__machine, QN_QSTR__qnc, QN_QSTR__build};
// _qnc: the header word of compiled modules: version, sub-version, no native architecture.
static QN_DEFINE_ATTRTUPLE(impl_obj, impl_fields, 5, QN_ROM_QSTR(QN_QSTR_wrenfield), QN_ROM_PTR(&impl_version_obj),
    QN_ROM_PTR(&impl_machine_obj), QN_ROM_INT(QN_QNC_VERSION | QN_QNC_SUB_VERSION << 8),
    QN_ROM_QSTR(QN_QSTR_apard32690));

// 2147483647 as an int object, so that it compares and computes like any big int.
static const mpz_dig_t maxsize_dig[] = {0xffff, 0x7fff};
static const qn_obj_int_t maxsize_obj = {{&qn_type_int}, {0, 1, 2, 2, (mpz_dig_t *)maxsize_dig}};

static qn_obj_t sys_exit(size_t n_args, const qn_obj_t *args) {
    if (n_args == 0) {
        qn_raise_msg(&qn_type_SystemExit, nullptr);
    }
    qn_raise_type_arg(&qn_type_SystemExit, args[0]);
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sys_exit_obj, 0, 1, sys_exit);

static const uint16_t sys_mutable_keys[] = {QN_QSTR_path, QN_QSTRnull};

void qn_module_sys_state_attr(qstr attr, qn_obj_t *dest) {
    if (attr == QN_QSTR_argv) {
        if (dest[0] == QN_OBJ_NULL) {
            dest[0] = QN_STATE_VM(qn_sys_argv_obj);
        }
        return;
    }
    qn_module_generic_attr(attr, dest, sys_mutable_keys, QN_STATE_VM(sys_mutable));
}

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
