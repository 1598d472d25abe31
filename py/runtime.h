// The runtime: start-up, operators, calls, attribute access and the raise helpers.
#pragma once

#include "py/argcheck.h"
#include "py/errtext.h"
#include "py/map.h"
#include "py/obj.h"
#include "py/state.h"

enum qn_vm_return_kind_t {
    QN_VM_RETURN_NORMAL = 0,
    QN_VM_RETURN_YIELD = 1,
    QN_VM_RETURN_EXCEPTION = 2,
};

struct qn_lexer_t;

void qn_init(void);
void qn_deinit(void);

// The read-only built-in namespace.
extern const qn_obj_dict_t qn_module_builtins_globals;

// The slot of map holding index if it is the one the lookup cache remembers for index, else null.
static inline qn_map_elem_t *qn_map_lookup_cache_slot(qn_map_t *map, qn_obj_t index) {
    const size_t alloc = map->alloc;
    if (alloc == 0) {
        return nullptr;
    }
    size_t pos = QN_STATE_VM(map_lookup_cache)[qn_map_lookup_cache_index(index)];
    qn_map_elem_t *slot = &map->table[pos < alloc ? pos : pos % alloc];
    return slot->key == index ? slot : nullptr;
}

// qn_map_lookup for the hot paths: the slot the lookup cache remembers for index is tried inline.
static inline qn_map_elem_t *qn_map_lookup_cached(qn_map_t *map, qn_obj_t index, qn_map_lookup_kind_t lookup_kind) {
    uint8_t *cache_entry = &QN_STATE_VM(map_lookup_cache)[qn_map_lookup_cache_index(index)];
    if (!(lookup_kind & QN_MAP_LOOKUP_REMOVE_IF_FOUND)) {
        qn_map_elem_t *slot = qn_map_lookup_cache_slot(map, index);
        if (slot != nullptr) {
            return slot;
        }
    }
    if (qn_map_lookup_is_qstr_find(map, index, lookup_kind)) {
        return qn_map_find_qstr(map, index, cache_entry);
    }
    return qn_map_lookup_search(map, index, lookup_kind, cache_entry);
}

// Names: locals, then globals, then the builtins override dictionary, then the builtins.
qn_obj_t qn_load_name(qstr qst);
qn_obj_t qn_load_global(qstr qst);
void qn_store_name(qstr qst, qn_obj_t obj);
void qn_delete_name(qstr qst);
void qn_store_global(qstr qst, qn_obj_t obj);
void qn_delete_global(qstr qst);
qn_obj_t qn_load_build_class(void);

static inline qn_obj_dict_t *qn_locals_get(void) { return QN_STATE_THREAD(dict_locals); }
static inline void qn_locals_set(qn_obj_dict_t *d) { QN_STATE_THREAD(dict_locals) = d; }
static inline qn_obj_dict_t *qn_globals_get(void) { return QN_STATE_THREAD(dict_globals); }
static inline void qn_globals_set(qn_obj_dict_t *d) { QN_STATE_THREAD(dict_globals) = d; }

// Imports: `import name` (level: small int, 0 for absolute), `from module import name` and
// `from module import *`.
qn_obj_t qn_import_name(qstr name, qn_obj_t fromlist, qn_obj_t level);
qn_obj_t qn_import_from(qn_obj_t module, qstr name);
void qn_import_all(qn_obj_t module);

// Parses and compiles the lexer's text; with globals given, runs it in them and returns the
// result, otherwise returns the compiled module function. input_kind is a qn_parse_input_kind_t.
qn_obj_t qn_parse_compile_execute(qn_lexer_t *lex, int input_kind, qn_obj_dict_t *globals, qn_obj_dict_t *locals);

// Operators.
qn_obj_t qn_unary_op(qn_unary_op_t op, qn_obj_t arg);
qn_obj_t qn_binary_op(qn_binary_op_t op, qn_obj_t lhs, qn_obj_t rhs);
extern const uint8_t qn_unary_op_method_name[QN_UNARY_OP_NUM_RUNTIME];
extern const uint8_t qn_binary_op_method_name[QN_BINARY_OP_NUM_RUNTIME];

// Calls.
qn_obj_t qn_call_function_0(qn_obj_t fun);
qn_obj_t qn_call_function_1(qn_obj_t fun, qn_obj_t arg);
qn_obj_t qn_call_function_2(qn_obj_t fun, qn_obj_t arg1, qn_obj_t arg2);
QN_NORETURN void qn_raise_not_callable(qn_obj_t fun);
static inline qn_obj_t qn_call_function_n_kw(qn_obj_t fun, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    const qn_obj_type_t *type = qn_obj_get_type(fun);
    if (!QN_OBJ_TYPE_HAS_SLOT(type, call)) {
        qn_raise_not_callable(fun);
    }
    return QN_OBJ_TYPE_GET_SLOT(type, call)(fun, n_args, n_kw, args);
}
// args: the function, the object to bind or null, then the arguments.
static inline qn_obj_t qn_call_method_n_kw(size_t n_args, size_t n_kw, const qn_obj_t *args) {
    size_t adjust = args[1] == QN_OBJ_NULL ? 0 : 1;
    return qn_call_function_n_kw(args[0], n_args + adjust, n_kw, args + 2 - adjust);
}
// Calls with * and ** arguments: args holds the function, the object to bind (when have_self),
// the positional values, the key/value pairs and the star bitmap; n_args in bits 7..0 of
// n_args_n_kw and n_kw in bits 15..8.
qn_obj_t qn_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const qn_obj_t *args);
// Calls fun(arg) under a handler; an exception is printed on the console and swallowed.
qn_obj_t qn_call_function_1_protected(qn_obj_t fun, qn_obj_t arg);

// Attributes.
void qn_load_method_maybe(qn_obj_t base, qstr attr, qn_obj_t *dest);
void qn_load_method(qn_obj_t base, qstr attr, qn_obj_t *dest);
// As qn_load_method_maybe; an AttributeError (any exception with catch_all) leaves dest[0] null.
void qn_load_method_protected(qn_obj_t obj, qstr attr, qn_obj_t *dest, bool catch_all);
qn_obj_t qn_load_attr(qn_obj_t base, qstr attr);
void qn_store_attr(qn_obj_t base, qstr attr, qn_obj_t val);
void qn_convert_member_lookup(qn_obj_t obj, const qn_obj_type_t *type, qn_obj_t member, qn_obj_t *dest);

// Unpacking: items receive the values in reverse order (items[0] the last one).
void qn_unpack_sequence(qn_obj_t seq, size_t num, qn_obj_t *items);
// num = n_left | n_right << 8 targets around a starred one.
void qn_unpack_ex(qn_obj_t seq, size_t num, qn_obj_t *items);

// Iteration.
qn_obj_t qn_getiter(qn_obj_t o, qn_obj_iter_buf_t *iter_buf);
qn_obj_t qn_iternext(qn_obj_t o);
qn_obj_t qn_iternext_allow_raise(qn_obj_t o);
// Resumes an iterator for `yield from` and `await` with a value to send or an exception to
// throw (exactly one of them); the result or the exception to raise goes to *ret_val.
qn_vm_return_kind_t qn_resume(qn_obj_t self_in, qn_obj_t send_value, qn_obj_t throw_value, qn_obj_t *ret_val);
// LOAD_SUPER_METHOD: looks attr up through super(dest[1], dest[2]); dest[0] and dest[1] receive
// the method and the object to bind, as from qn_load_method.
void qn_load_super_method(qstr attr, qn_obj_t *dest);

// Raise helpers: build the exception and jump.
QN_NORETURN void qn_raise_msg(const qn_obj_type_t *exc_type, qn_rom_error_text_t msg);
QN_NORETURN void qn_raise_msg_varg(const qn_obj_type_t *exc_type, qn_rom_error_text_t fmt, ...);
QN_NORETURN void qn_raise_msg_vlist(const qn_obj_type_t *exc_type, qn_rom_error_text_t fmt, va_list args);
QN_NORETURN void qn_raise_msg_str(const qn_obj_type_t *exc_type, const char *msg);
QN_NORETURN void qn_raise_ValueError(qn_rom_error_text_t msg);
QN_NORETURN void qn_raise_ValueError_varg(qn_rom_error_text_t fmt, ...);
QN_NORETURN void qn_raise_TypeError(qn_rom_error_text_t msg);
QN_NORETURN void qn_raise_TypeError_varg(qn_rom_error_text_t fmt, ...);
QN_NORETURN void qn_raise_AttributeError(qn_rom_error_text_t msg);
QN_NORETURN void qn_raise_AttributeError_varg(qn_rom_error_text_t fmt, ...);
QN_NORETURN void qn_raise_RuntimeError(qn_rom_error_text_t msg);
QN_NORETURN void qn_raise_RuntimeError_varg(qn_rom_error_text_t fmt, ...);
QN_NORETURN void qn_raise_IndexError(qn_rom_error_text_t msg);
QN_NORETURN void qn_raise_IndexError_varg(qn_rom_error_text_t fmt, ...);
QN_NORETURN void qn_raise_NotImplementedError(qn_rom_error_text_t msg);
QN_NORETURN void qn_raise_NotImplementedError_varg(qn_rom_error_text_t fmt, ...);
QN_NORETURN void qn_raise_OverflowError_varg(qn_rom_error_text_t fmt, ...);
QN_NORETURN void qn_raise_type_arg(const qn_obj_type_t *exc_type, qn_obj_t arg);
QN_NORETURN void qn_raise_StopIteration(qn_obj_t arg);
QN_NORETURN void qn_raise_OSError(int errno_);
QN_NORETURN void qn_raise_OSError_errno_str(int errno_, qn_obj_t str);
QN_NORETURN void qn_raise_ZeroDivisionError(void);
QN_NORETURN void qn_raise_TypeError_int_conversion(qn_const_obj_t arg);
QN_NORETURN void qn_raise_recursion_depth(void);
// Raises an exception object (instance or type).
QN_NORETURN void qn_raise_obj(qn_obj_t exc);
qn_obj_t qn_make_raise_obj(qn_obj_t o);

// Machine-stack check: raises RuntimeError "maximum recursion depth exceeded" when too deep.
void qn_stack_ctrl_init(void);
void qn_stack_set_top(void *top);
void qn_stack_set_limit(size_t limit);
void qn_stack_check(void);
size_t qn_stack_usage(void);

// Runs pending background work; called at check points and while printing.
void qn_handle_pending_background(void);
