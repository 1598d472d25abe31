// Built-in functions, bound methods and checked functions.
#include "py/objfun.h"

#include "py/gc.h"
#include "py/map.h"
#include "py/runtime.h"

// ---- Built-in functions ---------------------------------------------------------------------

static qn_obj_t fun_builtin_0_call(qn_obj_t self_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    (void)args;
    qn_arg_check_num_sig(n_args, n_kw, QN_OBJ_FUN_MAKE_SIG(0, 0, false));
    return ((qn_obj_fun_builtin_fixed_t *)QN_OBJ_TO_PTR(self_in))->fun._0();
}

static qn_obj_t fun_builtin_1_call(qn_obj_t self_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num_sig(n_args, n_kw, QN_OBJ_FUN_MAKE_SIG(1, 1, false));
    return ((qn_obj_fun_builtin_fixed_t *)QN_OBJ_TO_PTR(self_in))->fun._1(args[0]);
}

static qn_obj_t fun_builtin_2_call(qn_obj_t self_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num_sig(n_args, n_kw, QN_OBJ_FUN_MAKE_SIG(2, 2, false));
    return ((qn_obj_fun_builtin_fixed_t *)QN_OBJ_TO_PTR(self_in))->fun._2(args[0], args[1]);
}

static qn_obj_t fun_builtin_3_call(qn_obj_t self_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num_sig(n_args, n_kw, QN_OBJ_FUN_MAKE_SIG(3, 3, false));
    return ((qn_obj_fun_builtin_fixed_t *)QN_OBJ_TO_PTR(self_in))->fun._3(args[0], args[1], args[2]);
}

static qn_obj_t fun_builtin_var_call(qn_obj_t self_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_obj_fun_builtin_var_t *self = (qn_obj_fun_builtin_var_t *)QN_OBJ_TO_PTR(self_in);
    qn_arg_check_num_sig(n_args, n_kw, self->sig);
    if (self->sig & 1) {
        qn_map_t kw_args;
        qn_map_init_fixed_table(&kw_args, n_kw, args + n_args);
        return self->fun.kw(n_args, args, &kw_args);
    }
    return self->fun.var(n_args, args);
}

#define QN_BUILTIN_FUN_FLAGS (QN_TYPE_FLAG_BINDS_SELF | QN_TYPE_FLAG_BUILTIN_FUN)
QN_DEFINE_CONST_OBJ_TYPE(qn_type_fun_builtin_0, QN_QSTR_function, QN_BUILTIN_FUN_FLAGS, call, fun_builtin_0_call);
QN_DEFINE_CONST_OBJ_TYPE(qn_type_fun_builtin_1, QN_QSTR_function, QN_BUILTIN_FUN_FLAGS, call, fun_builtin_1_call);
QN_DEFINE_CONST_OBJ_TYPE(qn_type_fun_builtin_2, QN_QSTR_function, QN_BUILTIN_FUN_FLAGS, call, fun_builtin_2_call);
QN_DEFINE_CONST_OBJ_TYPE(qn_type_fun_builtin_3, QN_QSTR_function, QN_BUILTIN_FUN_FLAGS, call, fun_builtin_3_call);
QN_DEFINE_CONST_OBJ_TYPE(qn_type_fun_builtin_var, QN_QSTR_function, QN_BUILTIN_FUN_FLAGS, call, fun_builtin_var_call);

// ---- Bound methods --------------------------------------------------------------------------

qn_obj_t qn_call_method_self_n_kw(qn_obj_t meth, qn_obj_t self, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    size_t n_total = n_args + 2 * n_kw;
    qn_obj_t *args2 = (qn_obj_t *)qn_pystack_alloc(sizeof(qn_obj_t) * (1 + n_total));
    args2[0] = self;
    memcpy(args2 + 1, args, n_total * sizeof(qn_obj_t));
    qn_obj_t res = qn_call_function_n_kw(meth, n_args + 1, n_kw, args2);
    qn_pystack_free(args2);
    return res;
}

static qn_obj_t bound_meth_call(qn_obj_t self_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_obj_bound_meth_t *self = (qn_obj_bound_meth_t *)QN_OBJ_TO_PTR(self_in);
    return qn_call_method_self_n_kw(self->meth, self->self, n_args, n_kw, args);
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_bound_meth, QN_QSTR_bound_method, QN_TYPE_FLAG_NONE, call, bound_meth_call);

qn_obj_t qn_obj_new_bound_meth(qn_obj_t meth, qn_obj_t self) {
    qn_obj_bound_meth_t *o = qn_obj_malloc(qn_obj_bound_meth_t, &qn_type_bound_meth);
    o->meth = meth;
    o->self = self;
    return QN_OBJ_FROM_PTR(o);
}

// ---- Checked functions ----------------------------------------------------------------------

static qn_obj_t checked_fun_call(qn_obj_t self_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_obj_checked_fun_t *self = (qn_obj_checked_fun_t *)QN_OBJ_TO_PTR(self_in);
    if (n_args > 0) {
        const qn_obj_type_t *arg0_type = qn_obj_get_type(args[0]);
        if (arg0_type != self->type) {
            qn_raise_TypeError_varg(QN_ERROR_TEXT("%q must be of type %q, not %q"), QN_QSTR_self, self->type->name,
                arg0_type->name);
        }
    }
    return qn_call_function_n_kw(self->fun, n_args, n_kw, args);
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_checked_fun, QN_QSTR_function, QN_TYPE_FLAG_BINDS_SELF, call, checked_fun_call);

qn_obj_t qn_obj_new_checked_fun(const qn_obj_type_t *type, qn_obj_t fun) {
    qn_obj_checked_fun_t *o = qn_obj_malloc(qn_obj_checked_fun_t, &qn_type_checked_fun);
    o->type = type;
    o->fun = fun;
    return QN_OBJ_FROM_PTR(o);
}

// ---- Static and class methods ---------------------------------------------------------------

QN_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(qn_type_staticmethod, QN_QSTR_staticmethod, QN_TYPE_FLAG_NONE);
QN_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(qn_type_classmethod, QN_QSTR_classmethod, QN_TYPE_FLAG_NONE);
