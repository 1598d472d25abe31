// Fuzz target: number texts through int(), float() and complex() and the number parser itself.
// The first byte chooses the entry point, the second a base; the rest is the text. An integer
// that parses must come back unchanged through its decimal, hexadecimal and binary texts, and a
// normal float through its repr (to within the rounding of single-precision scaling).
#include <math.h>

#include "fuzz/fuzz_interp.h"
#include "py/objstr.h"
#include "py/parsenum.h"

static qn_obj_t builtin(qstr name) {
    return qn_load_global(name);
}

static qn_obj_t call_type(const qn_obj_type_t *type, qn_obj_t arg) {
    return qn_call_function_1(QN_OBJ_FROM_PTR(type), arg);
}

// int(text, base) for the text that the named builtin gives for value.
static void check_int_text(qn_obj_t value, qstr formatter, int base) {
    qn_obj_t text = qn_call_function_1(builtin(formatter), value);
    qn_obj_t back = qn_call_function_2(QN_OBJ_FROM_PTR(&qn_type_int), text, QN_OBJ_NEW_SMALL_INT(base));
    if (!qn_obj_equal(value, back)) {
        __builtin_trap();
    }
}

static void check_int(qn_obj_t value) {
    check_int_text(value, QN_QSTR_str, 10);
    check_int_text(value, QN_QSTR_hex, 16);
    check_int_text(value, QN_QSTR_bin, 0);
}

static void check_float(qn_obj_t value) {
    qn_float_t f = qn_obj_get_float(value);
    if (!isnormal(f)) {
        return; // subnormals have too few digits for a relative bound
    }
    qn_float_t back = qn_obj_get_float(call_type(&qn_type_float, qn_call_function_1(builtin(QN_QSTR_repr), value)));
    if (!(fabsf(back - f) <= fabsf(f) * 1e-6f) && !(isinf(back) && fabsf(f) > 3.4e38f)) {
        __builtin_trap();
    }
}

static void run(uint8_t mode, uint8_t base_byte, const char *text, size_t len) {
    qn_obj_t str = qn_obj_new_str(text, len);
    int base = base_byte % 40; // some beyond 36 and 1, which are refused
    switch (mode % 8) {
        case 0:
            check_int(call_type(&qn_type_int, str));
            break;
        case 1:
            check_int(qn_call_function_2(QN_OBJ_FROM_PTR(&qn_type_int), str, QN_OBJ_NEW_SMALL_INT(base)));
            break;
        case 2:
            check_int(call_type(&qn_type_int, qn_obj_new_bytes((const uint8_t *)text, len)));
            break;
        case 3:
            check_float(call_type(&qn_type_float, str));
            break;
        case 4:
            call_type(&qn_type_complex, str);
            break;
        case 5:
            check_int(qn_parse_num_integer(text, len, base, nullptr));
            break;
        case 6:
            qn_parse_num_decimal(text, len, base & 1, base & 2, nullptr);
            break;
        default:
            check_float(call_type(&qn_type_float, qn_obj_new_bytes((const uint8_t *)text, len)));
            break;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || !fuzz_interp_start()) {
        return 0;
    }
    fuzz_protect([&] { run(data[0], data[1], (const char *)data + 2, size - 2); });
    fuzz_interp_stop();
    return 0;
}
