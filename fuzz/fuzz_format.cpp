// Fuzz target: str.format and the % operator with arbitrary format strings over fixed values.
// The first byte chooses str or bytes and the operation; the rest is the format string.
#include "fuzz/fuzz_interp.h"
#include "py/objstr.h"

// Values of every kind the two languages treat differently.
static const char POSITIONAL[] =
    "(0, -7, 255, 12345678901234567890123, -2**40, 3.25, -0.0, 1e30, 1.5e-8, 2+3j, 'text', 'é☃', '',"
    " b'by', None, True, [1, 'x'], (2, 3), {'k': 'v', 1: [2]}, float('nan'), float('-inf'))";
static const char KEYWORDS[] = "{'a': 42, 'b': 'bee', 'c': 2.5, 'd': [7, 8], 'e': {'f': 'g'}, 'n': None}";

// The operations, with the format string as f.
static const char *const OPERATIONS[] = {"f.format(*P, **K)", "f % P", "f % K", "f % P[2]"};

static void run(uint8_t mode, const uint8_t *text, size_t len) {
    qn_store_global(qstr_from_str("P"), fuzz_eval(POSITIONAL));
    qn_store_global(qstr_from_str("K"), fuzz_eval(KEYWORDS));
    qn_obj_t fmt = (mode & 1) != 0 ? qn_obj_new_bytes(text, len) : qn_obj_new_str((const char *)text, len);
    qn_store_global(qstr_from_str("f"), fmt);
    fuzz_eval(OPERATIONS[(mode >> 1) % 4]);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || !fuzz_interp_start()) {
        return 0;
    }
    fuzz_protect([&] { run(data[0], data + 1, size - 1); });
    fuzz_interp_stop();
    return 0;
}
