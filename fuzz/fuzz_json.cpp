// Fuzz target: json.loads of arbitrary text (str or bytes, chosen by the first byte). A value
// that parses must survive dumps and loads: once its keys are strings (after one round), a
// second round gives an equal value, unless it holds floats, which single precision may round.
#include "fuzz/fuzz_interp.h"
#include "py/objstr.h"

// T is the input; `broken` is set when a round trip changes the value.
static const char CHECK[] =
    "import json\n"
    "def has_float(x):\n"
    "    if type(x) is float:\n"
    "        return True\n"
    "    if type(x) is list:\n"
    "        return any(has_float(i) for i in x)\n"
    "    if type(x) is dict:\n"
    "        return any(has_float(k) or has_float(v) for k, v in x.items())\n"
    "    return False\n"
    "v1 = json.loads(T)\n"
    "v2 = json.loads(json.dumps(v1))\n"
    "v3 = json.loads(json.dumps(v2))\n"
    "broken = not has_float(v2) and v2 != v3\n";

static void run(uint8_t mode, const uint8_t *text, size_t len) {
    qn_obj_t input = (mode & 1) != 0 ? qn_obj_new_bytes(text, len) : qn_obj_new_str((const char *)text, len);
    qn_store_global(qstr_from_str("T"), input);
    fuzz_exec_text(CHECK);
    if (qn_obj_is_true(qn_load_global(qstr_from_str("broken")))) {
        __builtin_trap();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || !fuzz_interp_start()) {
        return 0;
    }
    fuzz_protect([&] { run(data[0], data + 1, size - 1); });
    fuzz_interp_stop();
    return 0;
}
