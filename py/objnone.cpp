// None.
#include "py/runtime.h"

// Defines the type of None, whose one slot prints null for JSON, None otherwise.
static void none_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    (void)self_in;
    qn_print_str(print, kind == PRINT_JSON ? "null" : "None");
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_NoneType, QN_QSTR_NoneType, QN_TYPE_FLAG_PRINT_JSON, print, none_print);
