// The complex type.
#include "py/objcomplex.h"

#include <math.h>

#include "py/formatfloat.h"
#include "py/objfloat.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/runtime.h"

// Implements complex numbers as heap objects holding two floats, which no operation here modifies
// after construction. The type's slots unpack their operand, and operators pass the left side as
// two plain floats to qn_obj_complex_binary_op, so that function can also serve a left operand
// that is not a complex object. It converts the right side, computes on local copies and allocates
// a new result. An unsupported operator or operand yields QN_OBJ_NULL, while division by zero
// raises.
qn_obj_t qn_obj_new_complex(qn_float_t real, qn_float_t imag) {
    qn_obj_complex_t *o = qn_obj_malloc(qn_obj_complex_t, &qn_type_complex);
    o->real = real;
    o->imag = imag;
    return QN_OBJ_FROM_PTR(o);
}

void qn_obj_complex_get(qn_obj_t self_in, qn_float_t *real, qn_float_t *imag) {
    qn_assert(qn_obj_is_type(self_in, &qn_type_complex));
    const qn_obj_complex_t *self = (const qn_obj_complex_t *)QN_OBJ_TO_PTR(self_in);
    *real = self->real;
    *imag = self->imag;
}

static void complex_print(const qn_print_t *print, qn_obj_t o_in, qn_print_kind_t kind) {
    (void)kind;
    const qn_obj_complex_t *o = (const qn_obj_complex_t *)QN_OBJ_TO_PTR(o_in);
    char buf[20];
    // A zero real part is dropped, negative zero included, because -0.0 == 0: 0+2j prints as 2j,
    // but 1+2j prints as (1+2j).
    if (o->real == 0) {
        qn_format_float(o->imag, buf, sizeof(buf), 'g', QN_FLOAT_REPR_PREC, '\0');
        qn_printf(print, "%sj", buf);
    } else {
        qn_format_float(o->real, buf, sizeof(buf), 'g', QN_FLOAT_REPR_PREC, '\0');
        qn_printf(print, "(%s", buf);
        // buf is reused, so the real part must already be printed. The '+' asks for an explicit
        // sign, which separates the two parts.
        qn_format_float(o->imag, buf, sizeof(buf), 'g', QN_FLOAT_REPR_PREC, '+');
        qn_printf(print, "%sj)", buf);
    }
}

static qn_obj_t complex_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    (void)type;
    qn_arg_check_num_sig(n_args, n_kw, QN_OBJ_FUN_MAKE_SIG(0, 2, false));
    if (n_args == 0) {
        return qn_obj_new_complex(0, 0);
    }
    if (n_args == 1) {
        if (qn_obj_is_str(args[0])) {
            size_t len;
            const char *text = qn_obj_str_get_data(args[0], &len);
            return qn_parse_num_decimal(text, len, true, true, NULL);
        }
        if (qn_obj_is_type(args[0], &qn_type_complex)) {
            // Returning the same object is fine because its parts never change.
            return args[0];
        }
        qn_float_t real, imag;
        qn_obj_get_complex(args[0], &real, &imag);
        return qn_obj_new_complex(real, imag);
    }
    // complex(r, i) is r + i * 1j for complex r and i.
    qn_float_t r_real, r_imag, i_real, i_imag;
    qn_obj_get_complex(args[0], &r_real, &r_imag);
    qn_obj_get_complex(args[1], &i_real, &i_imag);
    // Multiplying i by 1j turns its imaginary part into a negative real one: complex(1j, 1j) gives
    // 0 - 1 and 1 + 0, that is -1+1j.
    return qn_obj_new_complex(r_real - i_imag, r_imag + i_real);
}

static qn_obj_t complex_unary_op(qn_unary_op_t op, qn_obj_t o_in) {
    const qn_obj_complex_t *o = (const qn_obj_complex_t *)QN_OBJ_TO_PTR(o_in);
    switch (op) {
        case QN_UNARY_OP_BOOL:
            return qn_obj_new_bool(o->real != 0 || o->imag != 0);
        case QN_UNARY_OP_HASH:
            return QN_OBJ_NEW_SMALL_INT(qn_float_hash(o->real) ^ qn_float_hash(o->imag));
        case QN_UNARY_OP_POSITIVE:
            return o_in;
        case QN_UNARY_OP_NEGATIVE:
            return qn_obj_new_complex(-o->real, -o->imag);
        case QN_UNARY_OP_ABS:
            return qn_obj_new_float(hypotf(o->real, o->imag));
        default:
            return QN_OBJ_NULL;
    }
}

static qn_obj_t complex_binary_op(qn_binary_op_t op, qn_obj_t lhs_in, qn_obj_t rhs_in) {
    const qn_obj_complex_t *lhs = (const qn_obj_complex_t *)QN_OBJ_TO_PTR(lhs_in);
    return qn_obj_complex_binary_op(op, lhs->real, lhs->imag, rhs_in);
}

static void complex_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    if (dest[0] != QN_OBJ_NULL) {
        // Store and delete are not supported.
        return;
    }
    const qn_obj_complex_t *self = (const qn_obj_complex_t *)QN_OBJ_TO_PTR(self_in);
    if (attr == QN_QSTR_real) {
        dest[0] = qn_obj_new_float(self->real);
    } else if (attr == QN_QSTR_imag) {
        dest[0] = qn_obj_new_float(self->imag);
    }
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_complex, QN_QSTR_complex,
    QN_TYPE_FLAG_EQ_NOT_REFLEXIVE | QN_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE,
    make_new, complex_make_new,
    print, complex_print,
    unary_op, complex_unary_op,
    binary_op, complex_binary_op,
    attr, complex_attr);

// z ** w for z = a + bi, w = c + di, into *real and *imag.
static void complex_power(qn_float_t a, qn_float_t b, qn_float_t c, qn_float_t d, qn_float_t *real,
    qn_float_t *imag) {
    // Works in polar form, as exp(w * ln z) with ln z = ln|z| + i*arg. For 1j ** 2, ln|z| is 0 and
    // arg is pi/2, so the magnitude is 1 and the angle pi, giving about -1.
    qn_float_t abs_z = hypotf(a, b);
    // Zero has no logarithm, so it is settled first: 0 ** 0 is 1, a positive real exponent gives
    // 0, and a negative or non-real one raises.
    if (abs_z == 0) {
        if (d != 0 || c < 0) {
            qn_raise_msg(&qn_type_ZeroDivisionError, QN_ERROR_TEXT("0.0 to a complex power"));
        }
        *real = c == 0 ? 1 : 0;
        *imag = 0;
        return;
    }
    qn_float_t ln_abs = logf(abs_z);
    qn_float_t arg = atan2f(b, a);
    qn_float_t magnitude = expf(fmaf(c, ln_abs, -d * arg));
    qn_float_t angle = fmaf(d, ln_abs, c * arg);
    *real = magnitude * cosf(angle);
    *imag = magnitude * sinf(angle);
}

qn_obj_t qn_obj_complex_binary_op(qn_binary_op_t op, qn_float_t lhs_real, qn_float_t lhs_imag, qn_obj_t rhs_in) {
    // In-place operators become plain ones and produce a new object. The shift relies on both enum
    // ranges listing the operators in the same order.
    if (op >= QN_BINARY_OP_INPLACE_OR && op <= QN_BINARY_OP_INPLACE_POWER) {
        op = (qn_binary_op_t)(op + (QN_BINARY_OP_OR - QN_BINARY_OP_INPLACE_OR));
    }
    qn_float_t rhs_real, rhs_imag;
    // This comes before the switch, so an operand that cannot be converted is declined for every
    // operator, equality included.
    if (!qn_obj_get_complex_maybe(rhs_in, &rhs_real, &rhs_imag)) {
        return QN_OBJ_NULL;
    }
    qn_float_t a = lhs_real, b = lhs_imag, c = rhs_real, d = rhs_imag;
    switch (op) {
        case QN_BINARY_OP_ADD:
            a += c;
            b += d;
            break;
        case QN_BINARY_OP_SUBTRACT:
            a -= c;
            b -= d;
            break;
        case QN_BINARY_OP_MULTIPLY: {
            // The real part goes to a temporary because the next line still needs the old a.
            // (1+2j) * (3+4j) gives 3 - 8 = -5 and 4 + 6 = 10.
            qn_float_t real = fmaf(a, c, -b * d);
            b = fmaf(a, d, b * c);
            a = real;
            break;
        }
        case QN_BINARY_OP_TRUE_DIVIDE:
            if (d == 0) {
                if (c == 0) {
                    qn_raise_msg(&qn_type_ZeroDivisionError, QN_ERROR_TEXT("complex divide by zero"));
                }
                a /= c;
                b /= c;
            } else if (c == 0) {
                // Dividing by a purely imaginary di swaps the parts: (1+2j) / 2j gives 2/2 = 1 and
                // -1/2, so 1-0.5j.
                qn_float_t real = b / d;
                b = -a / d;
                a = real;
            } else {
                // Multiply by the conjugate over the squared magnitude.
                qn_float_t norm = fmaf(c, c, d * d);
                // For (1+2j) / (3+4j) norm is 25, so the parts are 11/25 = 0.44 and 2/25 = 0.08.
                qn_float_t real = fmaf(a, c, b * d) / norm;
                b = fmaf(b, c, -a * d) / norm;
                a = real;
            }
            break;
        case QN_BINARY_OP_FLOOR_DIVIDE:
            // With no break here, the case depends on the raise not returning; otherwise control
            // would run into POWER.
            qn_raise_TypeError(QN_ERROR_TEXT("can't truncate-divide a complex number"));
        case QN_BINARY_OP_POWER:
            complex_power(a, b, c, d, &a, &b);
            break;
        case QN_BINARY_OP_EQUAL:
            // A NaN part makes a value unequal even to itself, which is why the type carries
            // QN_TYPE_FLAG_EQ_NOT_REFLEXIVE.
            return qn_obj_new_bool(a == c && b == d);
        default:
            return QN_OBJ_NULL;
    }
    return qn_obj_new_complex(a, b);
}
