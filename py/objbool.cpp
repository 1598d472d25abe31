// bool: behaves as the integers 0 and 1.
#include "py/runtime.h"

// Gives bool its operators by replacing the value with the small int 0 or 1 and dispatching again.
// Printing and bool_as_int compare the object itself with qn_const_true, so anything else would
// count as false. Construction reduces an argument to its truth value.
static void bool_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    bool value = self_in == qn_const_true;
    if (kind == PRINT_JSON) {
        qn_print_str(print, value ? "true" : "false");
    } else {
        qn_print_str(print, value ? "True" : "False");
    }
}

static qn_obj_t bool_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    (void)type;
    qn_arg_check_num_sig(n_args, n_kw, QN_OBJ_FUN_MAKE_SIG(0, 1, false));
    return n_args == 0 ? qn_const_false : qn_obj_new_bool(qn_obj_is_true(args[0]));
}

static qn_obj_t bool_as_int(qn_obj_t o) {
    return QN_OBJ_NEW_SMALL_INT(o == qn_const_true);
}

static qn_obj_t bool_unary_op(qn_unary_op_t op, qn_obj_t o_in) {
    // Declined here, so len is not dispatched again on the integer 0 or 1.
    if (op == QN_UNARY_OP_LEN) {
        return QN_OBJ_NULL;
    }
    return qn_unary_op(op, bool_as_int(o_in));
}

static qn_obj_t bool_binary_op(qn_binary_op_t op, qn_obj_t lhs_in, qn_obj_t rhs_in) {
    // Either operand may be the bool (reflected operators put it on the right).
    if (qn_obj_is_bool(lhs_in)) {
        lhs_in = bool_as_int(lhs_in);
    }
    if (qn_obj_is_bool(rhs_in)) {
        rhs_in = bool_as_int(rhs_in);
    }
    // Swapping the operands turns a reflected operator into its plain form: REVERSE_SUBTRACT with
    // True and 5 becomes 5 - 1. The subtraction needs both enum ranges in the same order.
    if (op >= QN_BINARY_OP_REVERSE_OR && op <= QN_BINARY_OP_REVERSE_POWER) {
        return qn_binary_op((qn_binary_op_t)(op - (QN_BINARY_OP_REVERSE_OR - QN_BINARY_OP_OR)), rhs_in, lhs_in);
    }
    return qn_binary_op(op, lhs_in, rhs_in);
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_bool, QN_QSTR_bool, QN_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE | QN_TYPE_FLAG_PRINT_JSON,
    make_new, bool_make_new, print, bool_print, unary_op, bool_unary_op, binary_op, bool_binary_op);
