// Named singletons: NotImplemented and Ellipsis.
#include "py/runtime.h"

// Gives NotImplemented and Ellipsis one shared type that does nothing but print the name stored in
// the object, so both can be constant records.
static void singleton_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    (void)kind;
    qn_printf(print, "%q", ((qn_obj_singleton_t *)QN_OBJ_TO_PTR(self_in))->name);
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_singleton, QN_QSTR_, QN_TYPE_FLAG_NONE, print, singleton_print);

const qn_obj_singleton_t qn_const_notimplemented_obj = {{&qn_type_singleton}, QN_QSTR_NotImplemented};
const qn_obj_singleton_t qn_const_ellipsis_obj = {{&qn_type_singleton}, QN_QSTR_Ellipsis};
