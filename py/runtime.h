// The runtime: start-up, operators, calls, attribute access and the raise helpers.
#pragma once

#include "py/errtext.h"
#include "py/map.h"
#include "py/obj.h"
#include "py/state.h"

enum qn_vm_return_kind_t {
    QN_VM_RETURN_NORMAL = 0,
    QN_VM_RETURN_YIELD = 1,
    QN_VM_RETURN_EXCEPTION = 2,
};

void qn_init(void);
void qn_deinit(void);

// Operators.
qn_obj_t qn_unary_op(qn_unary_op_t op, qn_obj_t arg);
qn_obj_t qn_binary_op(qn_binary_op_t op, qn_obj_t lhs, qn_obj_t rhs);
extern const uint8_t qn_unary_op_method_name[QN_UNARY_OP_NUM_RUNTIME];
extern const uint8_t qn_binary_op_method_name[QN_BINARY_OP_NUM_RUNTIME];

// Calls.
qn_obj_t qn_call_function_0(qn_obj_t fun);
qn_obj_t qn_call_function_1(qn_obj_t fun, qn_obj_t arg);
qn_obj_t qn_call_function_2(qn_obj_t fun, qn_obj_t arg1, qn_obj_t arg2);
qn_obj_t qn_call_function_n_kw(qn_obj_t fun, size_t n_args, size_t n_kw, const qn_obj_t *args);
qn_obj_t qn_call_method_n_kw(size_t n_args, size_t n_kw, const qn_obj_t *args);
// Calls fun(arg) under a handler; an exception is printed on the console and swallowed.
qn_obj_t qn_call_function_1_protected(qn_obj_t fun, qn_obj_t arg);
void qn_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig);

// Attributes.
void qn_load_method_maybe(qn_obj_t base, qstr attr, qn_obj_t *dest);
void qn_load_method(qn_obj_t base, qstr attr, qn_obj_t *dest);
qn_obj_t qn_load_attr(qn_obj_t base, qstr attr);
void qn_store_attr(qn_obj_t base, qstr attr, qn_obj_t val);
void qn_convert_member_lookup(qn_obj_t obj, const qn_obj_type_t *type, qn_obj_t member, qn_obj_t *dest);

// Iteration.
qn_obj_t qn_getiter(qn_obj_t o, qn_obj_iter_buf_t *iter_buf);
qn_obj_t qn_iternext(qn_obj_t o);
qn_obj_t qn_iternext_allow_raise(qn_obj_t o);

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
