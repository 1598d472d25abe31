// Float operations the runtime dispatches to.
#pragma once

#include "py/obj.h"

// lhs_val op rhs, where rhs is a float, an int or a bool; QN_OBJ_NULL when unsupported.
qn_obj_t qn_obj_float_binary_op(qn_binary_op_t op, qn_float_t lhs_val, qn_obj_t rhs);
// Floor quotient and modulo of *x by *y (non-zero), into *x and *y.
void qn_obj_float_divmod(qn_float_t *x, qn_float_t *y);
// Hash of a float: its value truncated to an integer, so integral floats hash like equal ints.
qn_int_t qn_float_hash(qn_float_t f);
