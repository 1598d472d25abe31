// The type of types, and object.
#include "py/runtime.h"

static void type_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    (void)kind;
    qn_printf(print, "<class '%q'>", ((const qn_obj_type_t *)QN_OBJ_TO_PTR(self_in))->name);
}

static qn_obj_t type_make_new(const qn_obj_type_t *type_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    (void)type_in;
    qn_arg_check_num_sig(n_args, n_kw, QN_OBJ_FUN_MAKE_SIG(1, 1, false));
    return QN_OBJ_FROM_PTR(qn_obj_get_type(args[0]));
}

static qn_obj_t type_call(qn_obj_t self_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    const qn_obj_type_t *self = (const qn_obj_type_t *)QN_OBJ_TO_PTR(self_in);
    if (!QN_OBJ_TYPE_HAS_SLOT(self, make_new)) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("cannot create '%q' instances"), self->name);
    }
    return QN_OBJ_TYPE_GET_SLOT(self, make_new)(self, n_args, n_kw, args);
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_type, QN_QSTR_type, QN_TYPE_FLAG_NONE, make_new, type_make_new, print, type_print,
    call, type_call);

static qn_obj_t object_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    (void)args;
    qn_arg_check_num_sig(n_args, n_kw, QN_OBJ_FUN_MAKE_SIG(0, 0, false));
    qn_obj_base_t *o = qn_obj_malloc(qn_obj_base_t, type);
    return QN_OBJ_FROM_PTR(o);
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_object, QN_QSTR_object, QN_TYPE_FLAG_NONE, make_new, object_make_new);
