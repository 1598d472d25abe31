// Complex numbers: heap records of two single-precision floats.
#pragma once

#include "py/obj.h"

struct qn_obj_complex_t {
    qn_obj_base_t base;
    qn_float_t real;
    qn_float_t imag;
};

qn_obj_t qn_obj_new_complex(qn_float_t real, qn_float_t imag);
void qn_obj_complex_get(qn_obj_t self_in, qn_float_t *real, qn_float_t *imag);
// (lhs_real + lhs_imag j) op rhs, where rhs is any number; QN_OBJ_NULL when unsupported.
qn_obj_t qn_obj_complex_binary_op(qn_binary_op_t op, qn_float_t lhs_real, qn_float_t lhs_imag, qn_obj_t rhs_in);
