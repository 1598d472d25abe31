// The traceback module: printing and formatting an exception with its traceback and chain.
#include "py/argcheck.h"
#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"

// The arguments after the exception, by position; format_exception has no file, and chain is
// the last argument of both.
enum { ARG_value, ARG_tb, ARG_limit, ARG_file };

// The parsed form that both functions hand to print_request, so the two differ only in where the
// text goes.
struct traceback_request_t {
    qn_obj_t exc;
    // None is a separate case: it prints no traceback, while an absent tb keeps the exception's
    // own.
    qn_obj_t tb;   // QN_OBJ_NULL when not given
    qn_int_t limit; // 0 for all frames
    bool chain;
};

static const qn_arg_t print_exception_args[] = {
    {QN_QSTR_value, QN_ARG_OBJ, {.u_rom_obj = QN_OBJ_NULL}},
    {QN_QSTR_tb, QN_ARG_OBJ, {.u_rom_obj = QN_OBJ_NULL}},
    {QN_QSTR_limit, QN_ARG_OBJ, {.u_rom_obj = QN_ROM_NONE}},
    {QN_QSTR_file, QN_ARG_OBJ, {.u_rom_obj = QN_ROM_NONE}},
    {QN_QSTR_chain, QN_ARG_KIND_BOOL, {.u_bool = true}},
};
// With no file entry, index ARG_file falls on chain here, so that index is valid only with the
// table of print_exception.
static const qn_arg_t format_exception_args[] = {
    {QN_QSTR_value, QN_ARG_OBJ, {.u_rom_obj = QN_OBJ_NULL}},
    {QN_QSTR_tb, QN_ARG_OBJ, {.u_rom_obj = QN_OBJ_NULL}},
    {QN_QSTR_limit, QN_ARG_OBJ, {.u_rom_obj = QN_ROM_NONE}},
    {QN_QSTR_chain, QN_ARG_KIND_BOOL, {.u_bool = true}},
};

// Parses (exc, /, value, tb, limit=None, [file=None,] chain=True) by the given table into vals
// and the request.
static void parse_request(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args, size_t n_allowed,
    const qn_arg_t *allowed, qn_arg_val_t *vals, traceback_request_t *request) {
    // Both function objects demand at least one positional argument, so n_args - 1 cannot wrap.
    qn_arg_parse_all(n_args - 1, args + 1, kw_args, n_allowed, allowed, vals);
    // In the older form (type, value, tb) the exception is the second argument; when value is
    // absent, the first one is the exception. An explicit None for value counts as given and fails
    // the check below.
    request->exc = vals[ARG_value].u_obj != QN_OBJ_NULL ? vals[ARG_value].u_obj : args[0];
    if (!qn_obj_is_exception_instance(request->exc)) {
        qn_raise_TypeError(QN_ERROR_TEXT("invalid exception"));
    }
    request->tb = vals[ARG_tb].u_obj;
    if (request->tb != QN_OBJ_NULL && request->tb != qn_const_none) {
        // print_request casts tb to a traceback pointer without looking, so a wrong type has to be
        // stopped here.
        qn_arg_validate_type(request->tb, &qn_type_traceback, QN_QSTR_tb);
    }
    // None and an explicit 0 end up the same, so limit=0 prints all frames and not none.
    request->limit = vals[ARG_limit].u_obj == qn_const_none ? 0 : qn_obj_get_int(vals[ARG_limit].u_obj);
    // The last entry is at index 4 for print_exception and 3 for format_exception.
    request->chain = vals[n_allowed - 1].u_bool;
}

// What printing a request changes in the native exception.
struct exception_links_t {
    qn_obj_t cause;
    qn_obj_t context;
    qn_obj_traceback_t *traceback;
};

static void restore_links(qn_obj_exception_t *native, const exception_links_t *links) {
    native->cause = links->cause;
    native->context = links->context;
    native->traceback = links->traceback;
}

// Prints with the requested traceback and chain, then restores the exception's own.
static void print_request(const qn_print_t *print, const traceback_request_t *request) {
    // The links are edited in the native exception, while the printer is given request->exc
    // itself.
    qn_obj_exception_t *native = qn_obj_exception_get_native(request->exc);
    // Saved before the first change, so both ways out below can put back exactly what was there.
    exception_links_t links = {native->cause, native->context, native->traceback};
    // Hides the cause and context for the time of printing, as the printer takes no chain option.
    if (!request->chain) {
        native->cause = QN_OBJ_NULL;
        native->context = QN_OBJ_NULL;
    }
    if (request->tb == qn_const_none) {
        // The cast drops const from a shared constant object, so nothing may write through this
        // pointer while it is installed.
        native->traceback = (qn_obj_traceback_t *)&qn_const_empty_traceback_obj;
    } else if (request->tb != QN_OBJ_NULL) {
        native->traceback = (qn_obj_traceback_t *)QN_OBJ_TO_PTR(request->tb);
    }
    nlr_buf_t nlr;
    // Printing can raise, for instance from the write method of a file object. Without this
    // handler the exception would keep the borrowed traceback and lose its chain.
    if (nlr_push(&nlr) == 0) {
        qn_obj_print_exception_with_limit(print, request->exc, request->limit);
        nlr_pop();
        restore_links(native, &links);
    } else {
        restore_links(native, &links);
        // Raises the same error again once the links are back.
        nlr_jump(nlr.ret_val);
    }
}

static qn_obj_t traceback_print_exception(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args) {
    qn_arg_val_t vals[QN_ARRAY_SIZE(print_exception_args)];
    traceback_request_t request;
    parse_request(n_args, args, kw_args, QN_ARRAY_SIZE(print_exception_args), print_exception_args, vals, &request);
    // A copy, so that redirecting it to a file leaves the shared stdout printer unchanged.
    qn_print_t print = qn_sys_stdout_print;
    if (vals[ARG_file].u_obj != qn_const_none) {
        // Raises for an object that cannot be written to, before print_request has touched the
        // exception.
        qn_sys_stream_get_print(vals[ARG_file].u_obj, &print);
    }
    print_request(&print, &request);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_KW(traceback_print_exception_obj, 1, traceback_print_exception);

// A list holding one string: the whole text print_exception would write.
static qn_obj_t traceback_format_exception(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args) {
    qn_arg_val_t vals[QN_ARRAY_SIZE(format_exception_args)];
    traceback_request_t request;
    parse_request(n_args, args, kw_args, QN_ARRAY_SIZE(format_exception_args), format_exception_args, vals,
        &request);
    vstr_t vstr;
    qn_print_t print;
    // 64 is only the starting size; the buffer grows with the text.
    vstr_init_print(&vstr, 64, &print);
    print_request(&print, &request);
    qn_obj_t text = qn_obj_new_str_from_vstr(&vstr);
    // Joining the list, the customary use of the result, gives the full text.
    return qn_obj_new_list(1, &text);
}
static QN_DEFINE_CONST_FUN_OBJ_KW(traceback_format_exception_obj, 1, traceback_format_exception);

static const qn_rom_map_elem_t traceback_module_globals_table[] = {
    {QN_ROM_QSTR(QN_QSTR___name__), QN_ROM_QSTR(QN_QSTR_traceback)},
    {QN_ROM_QSTR(QN_QSTR_format_exception), QN_ROM_PTR(&traceback_format_exception_obj)},
    {QN_ROM_QSTR(QN_QSTR_print_exception), QN_ROM_PTR(&traceback_print_exception_obj)},
};
static QN_DEFINE_CONST_DICT(traceback_module_globals, traceback_module_globals_table);

const qn_obj_module_t qn_module_traceback = {{&qn_type_module}, (qn_obj_dict_t *)&traceback_module_globals};
