// Fuzz target: struct with arbitrary formats and buffers. Input: an operation byte, an offset
// byte, a value-count byte, the format up to the first zero byte, then the buffer. Values that
// unpack without floats must come back unchanged through pack and unpack.
#include <string.h>

#include "fuzz/fuzz_interp.h"
#include "py/objstr.h"

// F is the format, B the buffer, O the offset, N the number of values taken from V.
static const char SETUP[] =
    "import struct\n"
    "V = (0, 1, -1, 127, 255, -129, 65535, -32768, 2**31 - 1, -2**31, 2**32, 2**63 - 1, -2**63, 2**64 - 1,"
    " 2**70, 1.5, -0.0, 1e30, float('inf'), float('nan'), b'bytes', 'str', bytearray(b'ba'), None, True, [1])\n"
    "def no_float(t):\n"
    "    return not any(type(x) is float for x in t)\n";
static const char *const OPERATIONS[] = {
    "struct.calcsize(F)",
    "struct.unpack(F, B)",
    "struct.unpack_from(F, B, O)",
    "struct.unpack_from(F, buffer=B, offset=O)",
    "struct.pack(F, *V[:N])",
    "struct.pack_into(F, bytearray(B), O, *V[:N])",
    "struct.pack_into(F, memoryview(bytearray(B)), O, *V[:N])",
    // The round trip: True when it changes the values.
    "(lambda t: no_float(t) and struct.unpack(F, struct.pack(F, *t)) != t)(struct.unpack_from(F, B, O))",
};

static void run(const uint8_t *data, size_t size) {
    const uint8_t *fmt_end = (const uint8_t *)memchr(data + 3, 0, size - 3);
    size_t fmt_len = fmt_end != nullptr ? (size_t)(fmt_end - (data + 3)) : size - 3;
    const uint8_t *buf = data + 3 + fmt_len + (fmt_end != nullptr);
    fuzz_exec_text(SETUP);
    qn_store_global(qstr_from_str("F"), qn_obj_new_str((const char *)data + 3, fmt_len));
    qn_store_global(qstr_from_str("B"), qn_obj_new_bytes(buf, data + size - buf));
    qn_store_global(qstr_from_str("O"), QN_OBJ_NEW_SMALL_INT((int8_t)data[1]));
    qn_store_global(qstr_from_str("N"), QN_OBJ_NEW_SMALL_INT(data[2] % 32));
    qn_obj_t result = fuzz_eval(OPERATIONS[data[0] % 8]);
    if (result == qn_const_true) {
        __builtin_trap();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3 || !fuzz_interp_start()) {
        return 0;
    }
    fuzz_protect([&] { run(data, size); });
    fuzz_interp_stop();
    return 0;
}
