// Raw codes, and function objects made from them.
#include "py/emitglue.h"

#include "py/misc.h"
#include "py/objfun.h"

// A raw code begins zeroed and reserved, receives its bytecode, and can then yield function
// objects; closures are built by wrapping such a function together with its cells.
qn_raw_code_t *qn_emit_glue_new_raw_code(void) {
    qn_raw_code_t *rc = m_new0(qn_raw_code_t, 1);
    rc->kind = QN_CODE_RESERVED;
    return rc;
}

void qn_emit_glue_assign_bytecode(qn_raw_code_t *rc, const uint8_t *code, size_t len, qn_raw_code_t **children,
    uint16_t scope_flags) {
    rc->kind = QN_CODE_BYTECODE;
    // The comparison with 0 matters: a flag above bit 0 stored straight into this one-bit field
    // would be cut to 0.
    rc->is_generator = (scope_flags & QN_SCOPE_FLAG_GENERATOR) != 0;
    rc->is_async = (scope_flags & QN_SCOPE_FLAG_ASYNC) != 0;
    // Only the pointers are kept, so code and children must outlive rc's use.
    rc->fun_data = code;
    rc->fun_data_len = (uint32_t)len;
    rc->children = children;
}

qn_obj_t qn_make_function_from_proto_fun(const qn_raw_code_t *rc, const qn_module_context_t *context,
    const qn_obj_t *def_args) {
    qn_assert(rc->kind == QN_CODE_BYTECODE);
    qn_obj_t fun = qn_obj_new_fun_bc(def_args, rc->fun_data, context, rc->children);
    qn_obj_base_t *base = (qn_obj_base_t *)QN_OBJ_TO_PTR(fun);
    // Async is tested first, so a scope with both flags gets the coroutine type.
    if (rc->is_async) {
        base->type = &qn_type_coro_wrap;
    } else if (rc->is_generator) {
        base->type = &qn_type_gen_wrap;
    }
    return fun;
}

qn_obj_t qn_make_closure_from_proto_fun(const qn_raw_code_t *rc, const qn_module_context_t *context,
    qn_uint_t n_closed_over, const qn_obj_t *args) {
    const qn_obj_t *def_args = NULL;
    if (n_closed_over & QN_MAKE_CLOSURE_HAS_DEFARGS) {
        def_args = args;
        args += 2;
    }
    qn_obj_t fun = qn_make_function_from_proto_fun(rc, context, def_args);
    // The mask drops the defaults flag: 0x102 gives 2 cells, read from args after the two
    // defaults.
    return qn_obj_new_closure(fun, n_closed_over & 0xff, args);
}
