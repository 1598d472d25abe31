// array.array, bytearray, memoryview and the binary field routines.
#include <cmath>
#include <cstring>
#include <string>

#include "py/binary.h"
#include "py/objarray.h"
#include "py/objslice.h"
#include "tests/unit/qn_test.h"

namespace {

// The helpers run scripts in the interpreter's main namespace and read results back from it.
// Globals stay bound between calls, and several tests depend on that: a script can use an `a` or
// `b` created by an earlier run in the same test.
class ArrayTest : public QnTest {
protected:
    // Interns the name and looks it up in the main dict, so it returns whatever object the last
    // script left bound to that name.
    static qn_obj_t global(const char *name) {
        return qn_obj_dict_get(QN_OBJ_FROM_PTR(&QN_STATE_VM(dict_main)), QN_OBJ_NEW_QSTR(qstr_from_str(name)));
    }
    // Runs src after `from array import array`; the repr of its global `result`, or the
    // "Type: message" of the exception that escaped.
    static std::string run(const std::string &src) {
        // The closing newline ends the last statement, so callers can pass a source without one.
        std::string program = "from array import array\n" + src + "\n";
        qn_obj_t exc = qn_test_exec(program.c_str());
        // This check must come before reading `result`: after a failed script, that global may
        // still hold the value of an earlier run, which would then be reported as this script's
        // answer.
        if (exc != QN_OBJ_NULL) {
            return qn_test_exception_text(exc);
        }
        return qn_test_print(global("result"));
    }
    // Returns the object itself where run() gives its text, for handing straight to the C
    // routines. The object stays bound to `result`, and so reachable, until the next eval() or
    // script rebinds it. An exception is recorded as a test failure but does not stop the
    // function.
    static qn_obj_t eval(const std::string &expr) {
        qn_obj_t exc = qn_test_exec(("result = " + expr + "\n").c_str());
        EXPECT_EQ(exc, QN_OBJ_NULL) << expr;
        return global("result");
    }
    // A plain cast with no type check, so the caller must pass an array, bytearray or memoryview.
    // The pointer refers to the object, not to its element storage: it stays usable when growth
    // moves `items`, but a saved copy of `items` does not follow.
    static qn_obj_array_t *record(qn_obj_t o) {
        return (qn_obj_array_t *)QN_OBJ_TO_PTR(o);
    }
};

// Writes two digits per byte, high nibble first, in memory order: the bytes 0x34, 0x12 become
// "3412".
std::string hex(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Turns big-endian field bytes into the little-endian text of the tables: 0x12, 0x34 gives "3412".
// The buffer limits n to 8, which is the widest field used here.
std::string reversed_hex(const uint8_t *p, size_t n) {
    uint8_t r[8];
    for (size_t i = 0; i < n; ++i) {
        r[i] = p[n - 1 - i];
    }
    return hex(r, n);
}

// ---- Binary fields ------------------------------------------------------------------------------

// Each value stored in native storage, packed big endian and packed native (aligned), and read back.
TEST_F(ArrayTest, EveryTypecodeRoundTripsInEveryLayout) {
    // `value` is a Python expression for eval(), and `read_back` is the repr expected after
    // decoding, so True stored in 'B' returns as 1 and -2 in 'f' as -2.0. The native checks
    // compare against the `little_endian` column as well, so the table assumes a little-endian
    // host, and it takes 'l' and 'L' to be 4 bytes wide.
    const struct {
        char code;
        const char *value;
        const char *little_endian;
        const char *read_back;
    } cases[] = {
        {'b', "-128", "80", "-128"},
        {'b', "127", "7f", "127"},
        {'B', "255", "ff", "255"},
        {'B', "True", "01", "1"},
        {'h', "-2", "feff", "-2"},
        {'H', "0x1234", "3412", "4660"},
        {'i', "-2**31", "00000080", "-2147483648"},
        {'i', "2**30", "00000040", "1073741824"},
        {'I', "2**32 - 1", "ffffffff", "4294967295"},
        {'l', "-1", "ffffffff", "-1"},
        {'L', "2**31", "00000080", "2147483648"},
        {'q', "-5", "fbffffffffffffff", "-5"},
        {'q', "-2**63", "0000000000000080", "-9223372036854775808"},
        {'q', "2**40 + 3", "0300000000010000", "1099511627779"},
        {'Q', "2**64 - 1", "ffffffffffffffff", "18446744073709551615"},
        {'Q', "7", "0700000000000000", "7"},
        {'f', "1.5", "0000c03f", "1.5"},
        {'f', "-2", "000000c0", "-2.0"},
        {'d', "-0.25", "000000000000d0bf", "-0.25"},
        {'d', "3", "0000000000000840", "3.0"},
        {'e', "1.5", "003e", "1.5"},
        {'e', "-2", "00c0", "-2.0"},
        {'e', "65504", "ff7b", "65504.0"},
    };
    for (const auto &c : cases) {
        qn_obj_t value = eval(c.value);
        // The native size is also used for the '>' checks below, so the table relies on each code
        // having the same width in both layouts.
        size_t size = qn_binary_get_size('@', c.code, nullptr);
        uint8_t storage[32] = {};
        // Index 1 rather than 0 shows that the index is scaled by the item size: an 'h' must land
        // in bytes 2 and 3, a 'q' in bytes 8 to 15.
        qn_binary_set_val_array(c.code, storage, 1, value);
        EXPECT_EQ(hex(storage + size, size), c.little_endian) << c.code << " " << c.value;
        EXPECT_EQ(qn_test_print(qn_binary_get_val_array(c.code, storage, 1)), c.read_back) << c.code << " " << c.value;

        uint8_t packed[32] = {};
        // The cursor starts one byte past the base, which is misaligned for any field wider than a
        // byte. The '>' layout must write right there without padding and move the cursor by
        // exactly the field size: for 'i', from offset 1 to offset 5.
        uint8_t *p = packed + 1;
        qn_binary_set_val('>', c.code, value, packed, &p);
        EXPECT_EQ(p, packed + 1 + size);
        EXPECT_EQ(reversed_hex(packed + 1, size), c.little_endian) << c.code << " " << c.value;
        // Reading gets a cursor of its own, because the write has already moved `p` past the
        // field.
        const uint8_t *q = packed + 1;
        EXPECT_EQ(qn_test_print(qn_binary_get_val('>', c.code, packed, &q)), c.read_back);

        // The big-endian pass left its bytes at offset 1. For a one-byte code that is also where
        // the native field goes, so without clearing, the last check would pass even if nothing
        // had been written.
        memset(packed, 0, sizeof(packed));
        p = packed + 1;
        qn_binary_set_val('@', c.code, value, packed, &p);
        // Alignment is counted from the base pointer. With a 4-byte field, offset 1 is rounded up
        // to 4 and the field ends at 8, twice its size. A one-byte field needs no padding, runs
        // from 1 to 2, and so fits the same formula.
        EXPECT_EQ(p, packed + 2 * size) << "native fields are aligned to their size";
        EXPECT_EQ(hex(packed + (size == 1 ? 1 : size), size), c.little_endian);
    }
}

TEST_F(ArrayTest, HalfPrecisionRoundsToNearestEven) {
    // Below the smallest normal, values are multiples of 2^-24, which makes the small cases easy
    // to check: 3 * 2^-26 is 0.75 units and rounds to 1, 3 * 2^-25 is 1.5 units and goes to the
    // even 2, and 2047 * 2^-25 is 1023.5 units and goes to 1024, which is 0x0400. At 1.0 the step
    // is 2^-10, so 1 + 3 * 2^-11 lies 1.5 steps up and rounds to 2 steps, 0x3c02.
    const struct {
        float value;
        uint16_t bits;
    } cases[] = {
        {1.0f, 0x3c00},
        {-0.0f, 0x8000},
        {65504.0f, 0x7bff},
        {65520.0f, 0x7c00},                   // halfway to the next exponent: infinity
        {1e10f, 0x7c00},
        {INFINITY, 0x7c00},
        {-INFINITY, 0xfc00},
        {std::ldexp(1.0f, -14), 0x0400},      // smallest normal
        {std::ldexp(1.0f, -24), 0x0001},      // smallest subnormal
        {std::ldexp(1023.0f, -24), 0x03ff},   // largest subnormal
        {std::ldexp(2047.0f, -25), 0x0400},   // tie rounds up, carrying into the exponent
        {std::ldexp(1.0f, -25), 0x0000},      // tie rounds to even zero
        {std::ldexp(3.0f, -26), 0x0001},
        {std::ldexp(3.0f, -25), 0x0002},      // tie between 1 and 2: even
        {std::ldexp(1.0f, -30), 0x0000},
        {1.0f + std::ldexp(1.0f, -11), 0x3c00}, // tie between 1 and 1 + 2^-10: even
        {1.0f + std::ldexp(3.0f, -11), 0x3c02},
    };
    for (const auto &c : cases) {
        uint16_t half = 0;
        qn_binary_set_val_array('e', &half, 0, qn_obj_new_float(c.value));
        // Comparing bit patterns rather than floats keeps -0.0 apart from 0.0, which are equal as
        // numbers.
        EXPECT_EQ(half, c.bits) << c.value;
    }
    uint16_t half = 0;
    qn_binary_set_val_array('e', &half, 0, qn_obj_new_float(NAN));
    // A NaN has many valid encodings, so only its defining parts are checked: all exponent bits
    // set and a nonzero fraction. With a zero fraction the same exponent would mean infinity.
    EXPECT_EQ(half & 0x7c00, 0x7c00);
    EXPECT_NE(half & 0x03ff, 0);

    // Each half value can be held exactly by a float, so decoding needs no rounding and exact
    // equality is the right test. The subnormal 0x0200 is 512 units of 2^-24, which is 2^-15.
    const struct {
        uint16_t bits;
        float value;
    } reads[] = {
        {0x0001, std::ldexp(1.0f, -24)}, {0x03ff, std::ldexp(1023.0f, -24)}, {0x0200, std::ldexp(1.0f, -15)},
        {0x0400, std::ldexp(1.0f, -14)}, {0x7bff, 65504.0f}, {0xc000, -2.0f}, {0xfc00, -INFINITY},
        {0x7c00, INFINITY},
    };
    for (const auto &r : reads) {
        EXPECT_EQ(qn_obj_float_get(qn_binary_get_val_array('e', &r.bits, 0)), r.value) << std::hex << r.bits;
    }
    // NaN is unequal even to itself, and -0.0 equals 0.0, so neither could be verified by the
    // equality check in the loop above.
    uint16_t nan_bits = 0x7e00;
    EXPECT_TRUE(std::isnan(qn_obj_float_get(qn_binary_get_val_array('e', &nan_bits, 0))));
    uint16_t minus_zero = 0x8000;
    EXPECT_TRUE(std::signbit(qn_obj_float_get(qn_binary_get_val_array('e', &minus_zero, 0))));
}

TEST_F(ArrayTest, IntegersMustFitTheField) {
    // The rows sit on both sides of each limit, and a nonzero `fails_with_size` is the byte count
    // expected in the message. For 'I', -2**40 is a telling case: its low 32 bits are all zero, so
    // a check made after truncation would see a harmless 0.
    const struct {
        char code;
        const char *value;
        int fails_with_size; // 0: fits
    } cases[] = {
        {'b', "127", 0}, {'b', "128", 1}, {'b', "-128", 0}, {'b', "-129", 1},
        {'B', "255", 0}, {'B', "256", 1}, {'B', "-1", 1},
        {'h', "32767", 0}, {'h', "32768", 2}, {'h', "-32768", 0}, {'h', "-32769", 2},
        {'H', "65535", 0}, {'H', "65536", 2}, {'H', "-1", 2},
        {'i', "2**31 - 1", 0}, {'i', "2**31", 4}, {'i', "-2**31", 0}, {'i', "-2**31 - 1", 4},
        {'i', "-2**30", 0}, {'l', "2**31", 4},
        {'I', "2**32 - 1", 0}, {'I', "2**32", 4}, {'I', "-1", 4}, {'I', "-2**40", 4}, {'L', "-1", 4},
        {'q', "2**63 - 1", 0}, {'q', "2**63", 8}, {'q', "-2**63", 0}, {'q', "-2**63 - 1", 8},
        {'Q', "2**64 - 1", 0}, {'Q', "2**64", 8}, {'Q', "-1", 8}, {'Q', "-2**40", 8},
    };
    for (const auto &c : cases) {
        qn_obj_t value = eval(c.value);
        uint8_t storage[8];
        // The catch helper yields QN_OBJ_NULL when nothing was raised; that is mapped to "no
        // exception" below, so both outcomes can be compared as text.
        qn_obj_t exc = qn_test_catch([&] { qn_binary_set_val_array(c.code, storage, 0, value); });
        std::string expected = c.fails_with_size == 0
            ? "no exception"
            : "OverflowError: value must fit in " + std::to_string(c.fails_with_size) + " byte(s)";
        EXPECT_EQ(exc == QN_OBJ_NULL ? "no exception" : qn_test_exception_text(exc), expected)
            << c.code << " " << c.value;
    }
    uint8_t storage[8];
    // A float is refused as a type error, not truncated to 1.
    EXPECT_EQ(qn_test_exception_text(qn_test_catch([&] { qn_binary_set_val_array('i', storage, 0, eval("1.5")); })),
        "TypeError: can't convert float to int");
}

TEST_F(ArrayTest, GetIntAssemblesBytesInEitherOrder) {
    // The first and the last byte both have their top bit set, so sign handling shows up whichever
    // end is the most significant.
    const uint8_t bytes[8] = {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xff};
    // Widths need not be powers of two: three big-endian bytes 80 01 02 are sign-extended from 24
    // bits to ...ff800102. Two signed bytes 80 01 give 0x8001 - 0x10000 = -32767. An unsigned
    // 8-byte value above the signed range comes back as the same bit pattern in a signed 64-bit
    // result, and a width of zero gives 0.
    const struct {
        size_t size;
        bool is_signed;
        bool big_endian;
        long long expected;
    } cases[] = {
        {1, false, false, 0x80}, {1, true, false, -128}, {2, false, false, 0x0180}, {2, false, true, 0x8001},
        {2, true, true, -32767}, {3, true, true, (long long)0xffffffffff800102LL}, {4, false, true, 0x80010203},
        {8, false, false, (long long)0xff06050403020180ULL}, {8, true, true, (long long)0x80010203040506ffLL},
        {0, true, false, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(qn_binary_get_int(c.size, c.is_signed, c.big_endian, bytes), c.expected)
            << c.size << " " << c.is_signed << " " << c.big_endian;
    }
}

TEST_F(ArrayTest, SizesAndAlignmentOfTheLayouts) {
    // '@' reports the natural alignment, here 8 for 'q', while the explicit byte orders are packed
    // and report 1. Callers that need only the size pass null for the alignment, as the loops
    // below do.
    size_t align;
    EXPECT_EQ(qn_binary_get_size('@', 'q', &align), 8u);
    EXPECT_EQ(align, 8u);
    EXPECT_EQ(qn_binary_get_size('<', 'q', &align), 8u);
    EXPECT_EQ(align, 1u);
    EXPECT_EQ(qn_binary_get_size('>', 'e', &align), 2u);
    EXPECT_EQ(align, 1u);
    // 'b' is a valid code, so the error has to come from the layout character. '=' and '!' are
    // refused even though Python's struct module accepts them.
    for (char bad_layout : {'=', '!', 'x'}) {
        EXPECT_EQ(qn_test_exception_text(qn_test_catch([&] { qn_binary_get_size(bad_layout, 'b', nullptr); })),
            "ValueError: bad typecode");
    }
    // Here the layout is valid, so the error has to come from the code itself.
    for (char bad_code : {'s', 'z', '\1', 'P'}) {
        EXPECT_EQ(qn_test_exception_text(qn_test_catch([&] { qn_binary_get_size('@', bad_code, nullptr); })),
            "ValueError: bad typecode");
    }
}

// ---- Construction, growth and printing ----------------------------------------------------------

TEST_F(ArrayTest, ConstructionAndPrinting) {
    // The source type decides how initial data is read. Bytes and memoryviews are taken raw:
    // b'\x01\x02' becomes one 'H' of 0x0201 = 513, and byte 0xff becomes -1 in a 'b', where the
    // value 255 would overflow. An array given to array() is converted element by element, so a
    // 'b' of [-1, 2] keeps its values in an 'h', while bytearray() copies the array's raw bytes.
    // True counts as the length 1, and just the first character of a typecode string is used.
    const struct {
        const char *expr;
        const char *expected;
    } cases[] = {
        {"bytearray(3)", "bytearray(b'\\x00\\x00\\x00')"},
        {"bytearray()", "bytearray(b'')"},
        {"bytearray(b'ab') + b'c'", "bytearray(b'abc')"},
        {"bytearray(array('h', [1, -1]))", "bytearray(b'\\x01\\x00\\xff\\xff')"},
        {"bytearray('\\xe9', 'utf-8')", "bytearray(b'\\xc3\\xa9')"},
        {"bytearray([1, 2])", "bytearray(b'\\x01\\x02')"},
        {"bytearray(True)", "bytearray(b'\\x00')"},
        {"bytearray('a')", "TypeError: string argument without an encoding"},
        {"bytearray(2, 3)", "TypeError: wrong number of arguments"},
        {"bytearray([256])", "OverflowError: value must fit in 1 byte(s)"},
        {"array('i')", "array('i')"},
        {"array('q', [-1, 2**62])", "array('q', [-1, 4611686018427387904])"},
        {"array('f', [1, 0.5])", "array('f', [1.0, 0.5])"},
        {"array('H', b'\\x01\\x02')", "array('H', [513])"},
        {"array('b', memoryview(bytearray(b'\\xff')))", "array('b', [-1])"},
        {"array('h', array('b', [-1, 2]))", "array('h', [-1, 2])"},
        {"array('h', b'abc')", "ValueError: bytes length not a multiple of item size"},
        {"array('z')", "ValueError: bad typecode"},
        {"array('x')", "ValueError: bad typecode"},
        {"array('\\x01')", "ValueError: bad typecode"},
        {"array('')", "ValueError: bad typecode"},
        {"array('id', [1])", "array('i', [1])"},
        {"memoryview(3)", "TypeError: object with buffer protocol required"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run(std::string("result = ") + c.expr), c.expected) << c.expr;
    }
}

// An iterable's length only sizes the array: it holds what the iteration yields.
TEST_F(ArrayTest, InitialiserLengthIsOnlyAHint) {
    // Liar reports a length unrelated to what it yields, so the estimate can be wrong in both
    // directions.
    const char *classes =
        "class Liar:\n"
        "    def __init__(self, n, items): self.n, self.items = n, items\n"
        "    def __len__(self): return self.n\n"
        "    def __iter__(self): return iter(self.items)\n";
    // Five slots are announced and two filled; the three left over must not show up as elements.
    EXPECT_EQ(run(std::string(classes) + "result = array('i', Liar(5, [1, 2]))"), "array('i', [1, 2])");
    // One slot is announced and three items arrive, so filling has to grow the storage instead of
    // running past its end.
    EXPECT_EQ(run(std::string(classes) + "result = bytearray(Liar(1, [1, 2, 3]))"), "bytearray(b'\\x01\\x02\\x03')");
    // The append must land at index 0. If the announced length of 4 had been kept as the real one,
    // 9 would follow four stray elements.
    EXPECT_EQ(run(std::string(classes) + "a = array('h', Liar(4, []))\na.append(9)\nresult = a"), "array('h', [9])");
}

TEST_F(ArrayTest, AppendGrowsByEightSlotsWhileSmall) {
    ASSERT_EQ(run("a = array('i')\na.append(0)\nresult = a"), "array('i', [0])");
    qn_obj_array_t *a = record(global("a"));
    // The first append to an empty array allocates eight slots, leaving len 1 and free 7.
    EXPECT_EQ(a->len + a->free, 8u);
    // Seven of these eight appends use up the free slots; the last one, the ninth element, forces
    // the second step. The `a` pointer taken above remains good because growth moves `items`, not
    // the object.
    ASSERT_EQ(run("for i in range(1, 9): a.append(i)\nresult = len(a)"), "9");
    EXPECT_EQ(a->len + a->free, 16u) << "two growth steps of 8";
    EXPECT_EQ(run("result = a"), "array('i', [0, 1, 2, 3, 4, 5, 6, 7, 8])");
    // Long arrays grow by an eighth of their length: appending stays linear.
    ASSERT_EQ(run("b = bytearray()\nfor i in range(5000): b.append(i & 255)\nresult = (len(b), b[4999])"),
        "(5000, 135)");
    qn_obj_array_t *b = record(global("b"));
    // For 5000 elements the bound is 5000 / 8 + 8 = 633 spare slots. A policy that doubled the
    // storage could leave far more than that.
    EXPECT_LE(b->free, b->len / 8 + 8);
    // Compares sums to confirm that the contents came through the repeated moves, without printing
    // 5000 elements.
    EXPECT_EQ(run("result = sum(b) == sum(i & 255 for i in range(5000))"), "True");
}

TEST_F(ArrayTest, ExtendTakesBuffersRawAndOtherIterablesByValue) {
    // Raw extension copies whole items only: three bytes added to an 'h' array give the single
    // value 2, and the odd third byte is dropped, whereas the constructor raises ValueError for
    // such a length. In the self-extending rows the source is the array being grown, so its length
    // must be fixed before the growth and its data read from storage that is still valid.
    const struct {
        const char *src;
        const char *expected;
    } cases[] = {
        {"a = array('h', [1])\na.extend(b'\\x02\\x00\\x03')\nresult = a", "array('h', [1, 2])"},
        {"a = array('h', [1])\na.extend([2, 3])\nresult = a", "array('h', [1, 2, 3])"},
        {"a = array('h', [1, 2])\na.extend(a)\nresult = a", "array('h', [1, 2, 1, 2])"},
        {"a = bytearray(b'ab')\na.extend(memoryview(a))\nresult = a", "bytearray(b'abab')"},
        {"a = bytearray(b'ab')\na += a\na += b'c'\nresult = a", "bytearray(b'ababc')"},
        {"a = bytearray()\na.extend(range(3))\nresult = a", "bytearray(b'\\x00\\x01\\x02')"},
        {"a = array('b')\na.extend([1, 200])\nresult = a", "OverflowError: value must fit in 1 byte(s)"},
        {"a = array('b')\na.extend(5)\nresult = a", "TypeError: 'int' object isn't iterable"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run(c.src), c.expected) << c.src;
    }
}

// A value whose conversion runs code that changes the array is converted before anything is
// written, and the write lands inside the array's current storage.
TEST_F(ArrayTest, ConversionCodeMayResizeTheArray) {
    // Both classes change the target from inside __int__, that is, in the middle of the store
    // being tested, and then return 7. Grow adds zero bytes, which can move the storage; Shrink
    // empties the array.
    const char *grower =
        "class Grow:\n"
        "    def __init__(self, target, by): self.target, self.by = target, by\n"
        "    def __int__(self):\n"
        "        self.target.extend(bytes(self.by))\n"
        "        return 7\n"
        "class Shrink:\n"
        "    def __init__(self, target): self.target = target\n"
        "    def __int__(self):\n"
        "        self.target[0:] = b''\n"
        "        return 7\n";
    // The 2 original bytes plus 100 added by the conversion plus the appended one make 103. The 7
    // must come last, so the append position has to be taken after the conversion.
    EXPECT_EQ(run(std::string(grower) +
                  "b = bytearray(b'ab')\nb.append(Grow(b, 100))\nresult = (len(b), b[-1], b[:2])"),
        "(103, 7, bytearray(b'ab'))");
    // The 7 must reach b[0] in the storage as it is after the extension; a pointer computed
    // beforehand could refer to the block left behind.
    EXPECT_EQ(run(std::string(grower) + "b = bytearray(b'ab')\nb[0] = Grow(b, 100)\nresult = (len(b), b[0])"),
        "(102, 7)");
    // Index 1 is valid when the statement starts, but the array is empty once the conversion has
    // run. The bounds check therefore has to use the length found afterwards.
    EXPECT_EQ(run(std::string(grower) + "b = bytearray(b'ab')\nb[1] = Shrink(b)\nresult = b"),
        "IndexError: index out of range");
}

// ---- Views over storage that moves ----------------------------------------------------------------

TEST_F(ArrayTest, MemoryviewKeepsStorageThatGrowthLeft) {
    // The `after` object is allocated behind b's storage to make growth in place unlikely. Whether
    // the block really moved is asserted below, since the rest of the test means nothing
    // otherwise.
    ASSERT_EQ(run("b = bytearray(b'abcd')\n"
                  "m = memoryview(b)\n"
                  "after = bytearray(b'x' * 40)\n"
                  "b.extend(bytes(300))\n"
                  "result = len(b)"),
        "304");
    qn_obj_array_t *b = record(global("b"));
    qn_obj_array_t *m = record(global("m"));
    ASSERT_NE(m->items, b->items) << "the bytearray's storage should have moved";
    // Now that b has moved on, the view is what must keep the old block alive, so the collector
    // has to follow the view's own `items` pointer.
    gc_collect();
    // Freed blocks would be reused (and overwritten) by these.
    ASSERT_EQ(run("fill = [bytearray(b'\\xee' * 12) for i in range(300)]\nresult = bytes(m)"), "b'abcd'");
    EXPECT_NE(gc_nbytes(m->items), 0u) << "the old block is still allocated";
    // Writing through the view changes the old block alone: b keeps its 'a', and no filler object
    // is altered, which shows the block was not handed out again.
    EXPECT_EQ(run("m[0] = 65\nresult = (bytes(m), b[:4], all(x == bytearray(b'\\xee' * 12) for x in fill))"),
        "(b'Abcd', bytearray(b'abcd'), True)");
}

TEST_F(ArrayTest, ByRefBytearraySharesTheBufferUntilItGrows) {
    // The bytearray holds a pointer to this memory rather than a copy, so the buffer has to
    // outlive its use; static storage guarantees that.
    static uint8_t buffer[4] = {1, 2, 3, 4};
    qn_obj_t b = qn_obj_new_bytearray_by_ref(sizeof(buffer), buffer);
    qn_obj_subscr(b, QN_OBJ_NEW_SMALL_INT(0), QN_OBJ_NEW_SMALL_INT(9));
    EXPECT_EQ(buffer[0], 9);
    qn_obj_t dest[3];
    // Loading a method fills the first two slots of `dest`, the callable and its self; the
    // argument goes in the third. The call then passes one positional and no keyword arguments.
    qn_load_method(b, QN_QSTR_append, dest);
    dest[2] = QN_OBJ_NEW_SMALL_INT(5);
    qn_call_method_n_kw(1, 0, dest);
    // A borrowed buffer offers no spare room, so the append has to move the contents to storage of
    // the bytearray's own.
    EXPECT_NE(record(b)->items, (void *)buffer);
    EXPECT_EQ(qn_test_print(b), "bytearray(b'\\t\\x02\\x03\\x04\\x05')");
    // After the move the two are separate: storing 0 through the bytearray leaves the 2 in the old
    // buffer.
    qn_obj_subscr(b, QN_OBJ_NEW_SMALL_INT(1), QN_OBJ_NEW_SMALL_INT(0));
    EXPECT_EQ(buffer[1], 2);

    // By reference over the start of a larger heap block: growing must neither write past the
    // shared bytes nor shrink the owner's block.
    uint8_t pattern[64];
    memset(pattern, 0xee, sizeof(pattern));
    qn_obj_t owner = qn_obj_new_bytearray(sizeof(pattern), pattern);
    // `part` covers only the first 4 of the owner's 64 bytes, and its pointer is also the start of
    // the owner's heap block.
    qn_obj_t part = qn_obj_new_bytearray_by_ref(4, record(owner)->items);
    qn_load_method(part, QN_QSTR_append, dest);
    dest[2] = QN_OBJ_NEW_SMALL_INT(5);
    qn_call_method_n_kw(1, 0, dest);
    // An append done in place would have put 5 here.
    EXPECT_EQ(((uint8_t *)record(owner)->items)[4], 0xee);
    // Resizing the shared pointer to suit the short `part` would have cut this block below 64
    // bytes while the owner still counted on all of it.
    EXPECT_EQ(gc_nbytes(record(owner)->items), sizeof(pattern));
    EXPECT_EQ(qn_test_print(part), "bytearray(b'\\xee\\xee\\xee\\xee\\x05')");

    qn_obj_t copy = qn_obj_new_bytearray(2, "xy");
    EXPECT_EQ(qn_test_print(copy), "bytearray(b'xy')");
    // A length of zero may come with a null data pointer.
    EXPECT_EQ(qn_test_print(qn_obj_new_bytearray(0, nullptr)), "bytearray(b'')");
}

// ---- Slices --------------------------------------------------------------------------------------

TEST_F(ArrayTest, SliceStoresResizeArraysAndBytearrays) {
    // Out-of-range bounds are clamped, and a stop before the start means insertion at the start:
    // "4:1" inserts at 4. Rows whose source is `a` or a view of it overlap the target, so the
    // source must not be disturbed by moving the tail: replacing 1:2 of abcdef with itself gives a
    // + abcdef + cdef. Between arrays the item size has to agree but signedness does not, so 'H'
    // goes into 'h'. Bytes count as one-byte items and are refused by 'h', even when two of them
    // would fill a slot.
    const struct {
        const char *init;
        const char *target;
        const char *source;
        const char *expected;
    } cases[] = {
        {"bytearray(b'abcdef')", "1:3", "b'XYZW'", "bytearray(b'aXYZWdef')"},
        {"bytearray(b'abcdef')", "0:4", "b''", "bytearray(b'ef')"},
        {"bytearray(b'abcdef')", "2:2", "bytearray(b'__')", "bytearray(b'ab__cdef')"},
        {"bytearray(b'abcdef')", ":", "b''", "bytearray(b'')"},
        {"bytearray(b'abcdef')", "10:", "b'tail'", "bytearray(b'abcdeftail')"},
        {"bytearray(b'abcdef')", "-2:", "b'!'", "bytearray(b'abcd!')"},
        {"bytearray(b'abcdef')", "4:1", "b'+'", "bytearray(b'abcd+ef')"},
        {"bytearray(b'abcdef')", "1:2", "a", "bytearray(b'aabcdefcdef')"},
        {"bytearray(b'abcdef')", "0:1", "memoryview(a)[2:5]", "bytearray(b'cdebcdef')"},
        {"bytearray(b'abcdef')", "1:5", "memoryview(a)[0:2]", "bytearray(b'aabf')"},
        {"bytearray(b'abcdef')", "2:4", "memoryview(a)[0:2]", "bytearray(b'ababef')"},
        {"bytearray(b'abc')", "0:1", "array('B', [7, 8])", "bytearray(b'\\x07\\x08bc')"},
        {"array('h', [1, 2, 3])", "1:2", "array('h', [7, 8, 9])", "array('h', [1, 7, 8, 9, 3])"},
        {"array('h', [1, 2, 3])", "0:3", "array('H', [5])", "array('h', [5])"},
        {"array('i', range(4))", "1:3", "memoryview(array('i', [9]))", "array('i', [0, 9, 3])"},
        {"array('b', [1, 2])", "0:1", "b'\\x05'", "array('b', [5, 2])"},
        {"array('h', [1, 2])", "0:1", "b'xy'", "ValueError: lhs and rhs should be compatible"},
        {"array('h', [1, 2])", "0:1", "array('b', [1, 2])", "ValueError: lhs and rhs should be compatible"},
        {"bytearray(b'ab')", "0:1", "[1]", "NotImplementedError: array/bytes required on right side"},
        {"bytearray(b'ab')", "0:1", "'x'", "NotImplementedError: array/bytes required on right side"},
        {"bytearray(b'ab')", "::2", "b'x'", "NotImplementedError: only slices with step=1 (aka None) are supported"},
    };
    for (const auto &c : cases) {
        // The target is always named `a`, which is what lets a row's source refer to the object
        // being modified.
        std::string src = std::string("a = ") + c.init + "\na[" + c.target + "] = " + c.source + "\nresult = a";
        EXPECT_EQ(run(src), c.expected) << src;
    }
    // Shrinking keeps the storage: the difference becomes spare room.
    ASSERT_EQ(run("a = array('i', range(10))\na[2:8] = array('i')\nresult = a"), "array('i', [0, 1, 8, 9])");
    qn_obj_array_t *a = record(global("a"));
    // Six of the ten items were removed, so len is 4 and free is 6.
    EXPECT_EQ(a->len + a->free, 10u);
}

TEST_F(ArrayTest, MemoryviewSliceStoresKeepTheirSize) {
    // A view cannot change the size of what it covers, so the source needs the same item size and
    // the same count. Offsets add up: with a view starting at 1, its slice 1:3 writes bytes 2 and
    // 3 of the base. Source and target may overlap, as in m[0:3] = m[1:4], which must give bcdd.
    // Views of bytes are read-only, reported as ValueError for a slice and TypeError for an item.
    const struct {
        const char *src;
        const char *expected;
    } cases[] = {
        {"b = bytearray(4)\nm = memoryview(b)\nm[1:3] = b'xy'\nresult = b", "bytearray(b'\\x00xy\\x00')"},
        {"b = bytearray(4)\nm = memoryview(b)[1:]\nm[1:3] = bytearray(b'xy')\nresult = b",
            "bytearray(b'\\x00\\x00xy')"},
        {"b = bytearray(b'abcd')\nm = memoryview(b)\nm[0:3] = m[1:4]\nresult = b", "bytearray(b'bcdd')"},
        {"a = array('h', [1, 2, 3])\nm = memoryview(a)\nm[0:2] = array('h', [8, 9])\nresult = a",
            "array('h', [8, 9, 3])"},
        {"m = memoryview(bytearray(4))\nm[0:2] = b'xyz'", "ValueError: lhs and rhs should be compatible"},
        {"m = memoryview(bytearray(4))\nm[0:2] = b'x'", "ValueError: lhs and rhs should be compatible"},
        {"m = memoryview(b'abcd')\nm[0:2] = b'xy'", "ValueError: lhs and rhs should be compatible"},
        {"m = memoryview(b'ab')\nm[0] = 1", "TypeError: 'memoryview' object doesn't support item assignment"},
        {"m = memoryview(array('h', [1, 2]))\nm[0:1] = b'xy'", "ValueError: lhs and rhs should be compatible"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run(c.src), c.expected) << c.src;
    }
}

TEST_F(ArrayTest, MemoryviewOffsetsHaveA24BitLimit) {
    // The views claim far more elements than these 16 bytes. That works because slicing and
    // casting just compute offsets and lengths; no element of them may be read or printed here.
    static uint8_t storage[16];
    qn_obj_t big = qn_obj_new_memoryview('B', 0x1000010, storage);
    qn_obj_t low = qn_obj_subscr(big, qn_obj_new_slice(QN_OBJ_NEW_SMALL_INT(0xffffff), qn_const_none, qn_const_none),
        QN_OBJ_SENTINEL);
    // In a memoryview the `free` field holds the start offset in elements instead of spare room.
    // 0xffffff is the largest value 24 bits can hold, and 0x1000010 - 0xffffff leaves 0x11
    // elements.
    EXPECT_EQ(record(low)->free, 0xffffffu);
    EXPECT_EQ(record(low)->len, 0x11u);
    EXPECT_EQ(qn_test_exception_text(qn_test_catch([&] {
        // One more than the previous offset, and the first that needs a 25th bit.
        qn_obj_subscr(big, qn_obj_new_slice(QN_OBJ_NEW_SMALL_INT(0x1000000), qn_const_none, qn_const_none),
            QN_OBJ_SENTINEL);
    })),
        "OverflowError: memoryview offset too large");
    // A cast that counts the offset in smaller elements can pass the limit too.
    qn_obj_t wide = qn_obj_new_memoryview('q', 0x300000, storage);
    // An offset of 0x200000 is accepted while elements are 8 bytes wide. Cast to 'B', it becomes
    // 0x200000 * 8 = 0x1000000, just over the limit.
    qn_obj_t tail = qn_obj_subscr(wide, qn_obj_new_slice(QN_OBJ_NEW_SMALL_INT(0x200000), qn_const_none, qn_const_none),
        QN_OBJ_SENTINEL);
    qn_obj_t dest[3];
    qn_load_method(tail, qstr_from_str("cast"), dest);
    dest[2] = QN_OBJ_NEW_QSTR(qstr_from_str("B"));
    EXPECT_EQ(qn_test_exception_text(qn_test_catch([&] { qn_call_method_n_kw(1, 0, dest); })),
        "OverflowError: memoryview offset too large");
}

TEST_F(ArrayTest, CastSharesStorageAndRefusesMisfits) {
    // A cast recounts both offset and length in the new item size, and each must divide evenly.
    // Bytes 1:5 have a usable length of 4 but start at offset 1, and an 'h' view from index 1
    // starts at byte 2, which is no multiple of 4. Storage is shared: the 'I' written through the
    // view that starts at byte 4 appears in b as 04 03 02 01. A view of bytes remains read-only
    // after a cast.
    const struct {
        const char *src;
        const char *expected;
    } cases[] = {
        {"result = len(memoryview(bytearray(6)).cast('h'))", "3"},
        {"b = bytearray(8)\nm = memoryview(b)[4:].cast('I')\nm[0] = 0x01020304\nresult = (len(m), b)",
            "(1, bytearray(b'\\x00\\x00\\x00\\x00\\x04\\x03\\x02\\x01'))"},
        {"result = list(memoryview(array('i', [1, 2]))[1:].cast('B'))", "[2, 0, 0, 0]"},
        {"result = list(memoryview(b'\\x01\\x00\\x02\\x00\\x03\\x00')[2:].cast('h'))", "[2, 3]"},
        {"result = list(memoryview(bytearray(b'\\x01\\x02')).cast('b').cast('B'))", "[1, 2]"},
        {"m = memoryview(b'abcd').cast('H')\nm[0] = 1",
            "TypeError: 'memoryview' object doesn't support item assignment"},
        {"memoryview(bytearray(5)).cast('h')", "TypeError: memoryview: length is not a multiple of itemsize"},
        {"memoryview(bytearray(6))[1:5].cast('h')", "TypeError: memoryview: offset is not a multiple of itemsize"},
        {"memoryview(array('h', [1, 2, 3]))[1:].cast('i')",
            "TypeError: memoryview: offset is not a multiple of itemsize"},
        {"memoryview(bytearray(4)).cast('x')", "ValueError: bad typecode"},
        {"memoryview(bytearray(4)).cast('')", "ValueError: bad typecode"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run(c.src), c.expected) << c.src;
    }
}

// ---- Operators -----------------------------------------------------------------------------------

TEST_F(ArrayTest, ComparisonRules) {
    // Unsigned items are ordered by value, not by memory bytes: 256 is stored as 00 01 and 1 as 01
    // 00, so a bytewise comparison would wrongly put 256 first. When one array is a prefix of the
    // other, the shorter is less. Arrays of the same signed integer code can be tested for
    // equality but not ordered, while float arrays and the mixed signed pairs here raise even for
    // ==. Those exceptions carry no message, which is why the expected text ends after the colon.
    const struct {
        const char *expr;
        const char *expected;
    } cases[] = {
        {"bytearray(b'a') == b'a'", "True"},
        {"b'a' == bytearray(b'a')", "True"},
        {"bytearray(b'a') == memoryview(b'a')", "True"},
        {"array('B', b'ab') == b'ab'", "True"},
        {"array('i', [1, 2]) == array('i', [1, 2])", "True"},
        {"array('i', [1, 2]) != array('i', [1, 3])", "True"},
        {"bytearray(b'a') == 'a'", "False"},
        {"bytearray(b'a') == 1", "False"},
        {"array('B', [1]) < 5", "False"},
        {"array('B', [1]) < array('B', [2])", "True"},
        {"array('B', [1, 2]) < array('B', [1])", "False"},
        {"array('H', [256]) < array('H', [1])", "False"},
        {"array('H', [1, 256]) > array('H', [1, 255])", "True"},
        {"array('I', [2**32 - 1]) > array('I', [2**31, 5])", "True"},
        {"array('Q', [1]) <= array('Q', [1])", "True"},
        {"array('Q', [1]) < array('Q', [1, 0])", "True"},
        {"bytearray(b'\\x80') > b'\\x7f'", "True"},
        {"array('f', [1]) == array('f', [1])", "NotImplementedError: "},
        {"array('d', [1]) == array('d', [1])", "NotImplementedError: "},
        {"array('b', [1]) < array('b', [2])", "NotImplementedError: "},
        {"array('b', [-1]) == bytearray(b'\\xff')", "NotImplementedError: "},
        {"array('h', [1]) == array('i', [1])", "NotImplementedError: "},
        {"1 in bytearray(b'\\x01')", "NotImplementedError: "},
        {"1.5 in array('f', [1.5])", "NotImplementedError: "},
        {"b'a' in bytearray(b'ab')", "True"},
        {"memoryview(b'b') in bytearray(b'ab')", "True"},
        {"b'ba' in bytearray(b'ab')", "False"},
        {"b'a' in array('B', b'ab')", "False"},
        {"b'a' in memoryview(b'ab')", "False"},
        {"None in bytearray(b'ab')", "False"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run(std::string("result = ") + c.expr), c.expected) << c.expr;
    }
}

TEST_F(ArrayTest, ArithmeticAndRepetition) {
    // Concatenation follows extend(): bytes are taken raw and an incomplete last item is dropped.
    // A negative repeat count acts like zero, and an array emptied by `*= 0` must still accept an
    // append. Memoryviews support neither operator.
    const struct {
        const char *src;
        const char *expected;
    } cases[] = {
        {"result = array('h', [1]) + b'\\x02\\x00\\x03'", "array('h', [1, 2])"},
        {"result = array('b', [1]) + array('b', [2])", "array('b', [1, 2])"},
        {"result = bytearray(b'ab') * 3", "bytearray(b'ababab')"},
        {"result = 2 * array('h', [5])", "array('h', [5, 5])"},
        {"result = array('h', [5]) * -2", "array('h')"},
        {"a = array('i', [1, 2])\na *= 3\nresult = a", "array('i', [1, 2, 1, 2, 1, 2])"},
        {"a = bytearray(b'xy')\na *= 0\na.append(1)\nresult = a", "bytearray(b'\\x01')"},
        {"result = memoryview(b'a') + b'b'", "TypeError: unsupported types for __add__: 'memoryview', 'bytes'"},
        {"result = memoryview(b'a') * 2", "TypeError: unsupported types for __mul__: 'memoryview', 'int'"},
        {"result = bytearray(b'a') + 1", "TypeError: unsupported types for __add__: 'bytearray', 'int'"},
        {"result = (len(array('q', [1, 2])), bool(bytearray()), bool(memoryview(b'x')))", "(2, False, True)"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run(c.src), c.expected) << c.src;
    }
}

TEST_F(ArrayTest, IndexingAndIteration) {
    // In the row that appends while iterating, the loop must also yield the added 4, so the
    // iterator has to check the current length at each step instead of the length it started with.
    const struct {
        const char *src;
        const char *expected;
    } cases[] = {
        {"a = array('h', [1, 2, 3])\na[-1] = -9\nresult = (a[0], a[-1], a[1])", "(1, -9, 2)"},
        {"result = array('i', [1])[1]", "IndexError: index out of range"},
        {"result = bytearray(b'ab')['x']", "TypeError: bytearray indices must be integers, not str"},
        {"b = bytearray(b'ab')\ndel b[0]", "TypeError: 'bytearray' object doesn't support item deletion"},
        {"result = list(memoryview(b'abcd')[1:3])", "[98, 99]"},
        {"result = [x for x in array('e', [])]", "[]"},
        {"result = list(array('I', [2**32 - 1]))", "[4294967295]"},
        {"a = array('B', [1, 2, 3])\nout = []\nfor x in a:\n    out.append(x)\n    if x == 1: a.append(4)\n"
         "result = out",
            "[1, 2, 3, 4]"},
        {"result = bytearray(b'abc')[1:][0]", "98"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run(c.src), c.expected) << c.src;
    }
}

// bytearray answers the bytes methods with bytearray results.
TEST_F(ArrayTest, BytesMethodsApplyToBytearray) {
    EXPECT_EQ(run("result = bytearray(b'a b').split()"), "[bytearray(b'a'), bytearray(b'b')]");
    EXPECT_EQ(run("result = bytearray(b'ab').upper()"), "bytearray(b'AB')");
    EXPECT_EQ(run("result = bytearray(b'').strip()"), "bytearray(b'')");
    // hex() is an exception to the bytearray results: it gives a str, for a memoryview as well.
    EXPECT_EQ(run("result = bytearray(b'\\x01\\xff').hex()"), "'01ff'");
    EXPECT_EQ(run("result = memoryview(b'\\x01\\xff').hex()"), "'01ff'");
    // The separator decides the result type, so joining with bytes gives bytes even when a part is
    // a bytearray.
    EXPECT_EQ(run("result = b''.join([bytearray(b'a'), b'b'])"), "b'ab'");
    // Called through the type, the method receives any object as self, so it has to check the type
    // before touching array fields; bytes are not accepted in place of a bytearray.
    EXPECT_EQ(run("result = bytearray.append(b'x', 1)"), "TypeError: self must be of type bytearray, not bytes");
}

} // namespace
