// The struct module: sizes, packing and unpacking in every layout, buffers and offsets, errors.
#include <string>

#include "tests/unit/qn_test.h"

namespace {

// Runs struct calls as small scripts and compares the repr of what they give. check_exprs turns a
// table row into "result = ..." and passes it to run, which executes it and reads the global back
// or formats the exception, so values and errors share a table. Scripts that need several
// statements, such as those filling a bytearray, go to run directly. Backslashes in the tables are
// doubled so that the escapes are decoded by the script's parser and not by the C++ compiler.
class StructTest : public QnTest {
protected:
    // Runs src after `import struct`; the repr of its global `result`, or the "Type: message" of
    // the exception that escaped.
    static std::string run(const std::string &src) {
        std::string program = "import struct\n" + src + "\n";
        qn_obj_t exc = qn_test_exec(program.c_str());
        if (exc != QN_OBJ_NULL) {
            return qn_test_exception_text(exc);
        }
        return qn_test_print(
            qn_obj_dict_get(QN_OBJ_FROM_PTR(&QN_STATE_VM(dict_main)), QN_OBJ_NEW_QSTR(qstr_from_str("result"))));
    }
    struct expr_case_t {
        const char *expr;
        const char *expected;
    };
    template <size_t n>
    static void check_exprs(const expr_case_t (&cases)[n]) {
        for (const auto &c : cases) {
            EXPECT_EQ(run(std::string("result = ") + c.expr), c.expected) << c.expr;
        }
    }
};

TEST_F(StructTest, CalcsizeAlignsOnlyNativeFields) {
    // Native layout pads before a field, not after the last: 'HI' is 2 + 2 padding + 4 = 8, while
    // 'ihb' is 4 + 2 + 1 = 7. A repeated field is aligned once, so 'b3h' is 1 + 1 + 6 = 8, and a
    // count of 0 adds no padding either. '1073741824i' needs 4 * 1073741824 = 4294967296 bytes and
    // must raise instead of wrapping to 0.
    const expr_case_t cases[] = {
        {"struct.calcsize('<HI')", "6"},
        {"struct.calcsize('HI')", "8"},
        {"struct.calcsize('@HI')", "8"},
        {"struct.calcsize('>HI')", "6"},
        {"struct.calcsize('!HI')", "6"},
        {"struct.calcsize('=HI')", "6"},
        {"struct.calcsize('4s')", "4"},
        {"struct.calcsize('2x')", "2"},
        {"struct.calcsize('bq')", "16"},
        {"struct.calcsize('<bq')", "9"},
        {"struct.calcsize('bhi')", "8"},
        {"struct.calcsize('ihb')", "7"},
        {"struct.calcsize('be')", "4"},
        {"struct.calcsize('b3s')", "4"},
        {"struct.calcsize('b3h')", "8"},
        {"struct.calcsize('b0i')", "1"},
        {"struct.calcsize('0s')", "0"},
        {"struct.calcsize('')", "0"},
        {"struct.calcsize('<')", "0"},
        {"struct.calcsize('12B')", "12"},
        {"struct.calcsize(b'<H')", "2"},
        {"struct.calcsize('z')", "ValueError: bad typecode"},
        {"struct.calcsize('<?')", "ValueError: bad typecode"},
        {"struct.calcsize('P')", "ValueError: bad typecode"},
        {"struct.calcsize('3')", "ValueError: bad typecode"},
        {"struct.calcsize('< H')", "ValueError: bad typecode"},
        {"struct.calcsize('\\x01')", "ValueError: bad typecode"},
        {"struct.calcsize('2147483648s')", "OverflowError: small int overflow"},
        {"struct.calcsize('1073741824i')", "OverflowError: small int overflow"},
        {"struct.calcsize('2147483647s2147483647s')", "OverflowError: small int overflow"},
    };
    check_exprs(cases);
}

TEST_F(StructTest, PackWritesEveryLayout) {
    // A count before s is the length of one value, cut or filled with zeros to fit; before other
    // codes it is the number of values, and x takes none. So '<3sB' wants 2 values and '<2x' wants
    // 0. The repr shows printable bytes as characters: 1.5 as '>f' is 3f c0 00 00, and 3f prints
    // as "?".
    const expr_case_t cases[] = {
        {"struct.pack('>H', 1)", "b'\\x00\\x01'"},
        {"struct.pack('<H', 1)", "b'\\x01\\x00'"},
        {"struct.pack('!h', -2)", "b'\\xff\\xfe'"},
        {"struct.pack('=h', -2)", "b'\\xfe\\xff'"},
        {"struct.pack('<h', -1)", "b'\\xff\\xff'"},
        {"struct.pack('bi', 1, 2)", "b'\\x01\\x00\\x00\\x00\\x02\\x00\\x00\\x00'"},
        {"struct.pack('<bi', 1, 2)", "b'\\x01\\x02\\x00\\x00\\x00'"},
        {"struct.pack('>q', -2)", "b'\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe'"},
        {"struct.pack('<Q', 2**64 - 1)", "b'\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff'"},
        {"struct.pack('>I', 2**32 - 1)", "b'\\xff\\xff\\xff\\xff'"},
        {"struct.pack('>f', 1.5)", "b'?\\xc0\\x00\\x00'"},
        {"struct.pack('<d', 1)", "b'\\x00\\x00\\x00\\x00\\x00\\x00\\xf0?'"},
        {"struct.pack('>e', 1.5)", "b'>\\x00'"},
        {"struct.pack('<2H', 1, 2)", "b'\\x01\\x00\\x02\\x00'"},
        {"struct.pack('<B2xB', 1, 2)", "b'\\x01\\x00\\x00\\x02'"},
        {"struct.pack('3s', b'abcdef')", "b'abc'"},
        {"struct.pack('3s', b'a')", "b'a\\x00\\x00'"},
        {"struct.pack('2s', bytearray(b'xy'))", "b'xy'"},
        {"struct.pack('2s', 'xy')", "b'xy'"},
        {"struct.pack('0s', b'abc')", "b''"},
        {"struct.pack('')", "b''"},
        {"struct.pack('<B', True)", "b'\\x01'"},
        {"struct.pack('<B', 256)", "OverflowError: value must fit in 1 byte(s)"},
        {"struct.pack('<b', -129)", "OverflowError: value must fit in 1 byte(s)"},
        {"struct.pack('>H', -1)", "OverflowError: value must fit in 2 byte(s)"},
        {"struct.pack('<q', 2**63)", "OverflowError: value must fit in 8 byte(s)"},
        {"struct.pack('<HH', 1)", "ValueError: values length must be 2"},
        {"struct.pack('<H', 1, 2)", "ValueError: values length must be 1"},
        {"struct.pack('<2x', 1)", "ValueError: values length must be 0"},
        {"struct.pack('<3sB', b'a')", "ValueError: values length must be 2"},
        {"struct.pack('<i', 1.5)", "TypeError: can't convert float to int"},
        {"struct.pack('3s', 5)", "TypeError: object with buffer protocol required"},
        {"struct.pack('<z', 1)", "ValueError: bad typecode"},
    };
    check_exprs(cases);
}

TEST_F(StructTest, UnpackReadsWhatPackWrote) {
    // The same bytes 01 02 read as 1 + 2 * 256 = 513 in little-endian order and 1 * 256 + 2 = 258
    // in big-endian. Padding is skipped whatever it holds, here \xee. The memoryview slice starts
    // one byte into its block and still gives 0x04030201 = 67305985. unpack wants the exact size,
    // so one byte too many fails like one too few.
    const expr_case_t cases[] = {
        {"struct.unpack('<H', b'\\x01\\x02')", "(513,)"},
        {"struct.unpack('>H', b'\\x01\\x02')", "(258,)"},
        {"struct.unpack('<bB', b'\\xff\\xff')", "(-1, 255)"},
        {"struct.unpack('bi', b'\\x01\\xee\\xee\\xee\\x02\\x00\\x00\\x00')", "(1, 2)"},
        {"struct.unpack('<iI', b'\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff')", "(-1, 4294967295)"},
        {"struct.unpack('>q', b'\\x80' + bytes(7))", "(-9223372036854775808,)"},
        {"struct.unpack('<Q', b'\\xff' * 8)", "(18446744073709551615,)"},
        {"struct.unpack('<q', b'\\x05' + bytes(7))", "(5,)"},
        {"struct.unpack('<e', struct.pack('<e', 1.5))", "(1.5,)"},
        {"struct.unpack('>d', struct.pack('>d', -0.5))", "(-0.5,)"},
        {"struct.unpack('<2sxB', b'ab\\x00\\x07')", "(b'ab', 7)"},
        {"struct.unpack('0s', b'')", "(b'',)"},
        {"struct.unpack('', b'')", "()"},
        {"struct.unpack('<I', memoryview(b'\\x00\\x01\\x02\\x03\\x04')[1:])", "(67305985,)"},
        {"struct.unpack('<H', b'\\x01')", "RuntimeError: buffer size must match format"},
        {"struct.unpack('<H', b'\\x01\\x02\\x03')", "RuntimeError: buffer size must match format"},
        {"struct.unpack('<H', 5)", "TypeError: object with buffer protocol required"},
    };
    check_exprs(cases);
}

TEST_F(StructTest, OffsetsCountFromEitherEnd) {
    // A negative offset is added to the buffer length: -1 on 3 bytes starts at 2, which is enough
    // for B but not for H. With -4 the start would lie before the buffer, and that message begins
    // with a capital B, which the comparison takes into account.
    const expr_case_t cases[] = {
        {"struct.unpack_from('<H', b'\\x01\\x00\\x02', offset=1)", "(512,)"},
        {"struct.unpack_from('<H', b'\\x01\\x00\\x02')", "(1,)"},
        {"struct.unpack_from('>H', b'abcd', 2)", "(25444,)"},
        {"struct.unpack_from('<B', b'\\x01\\x00\\x02', offset=-1)", "(2,)"},
        {"struct.unpack_from(format='<b', buffer=b'\\xff')", "(-1,)"},
        {"struct.unpack_from('<b', buffer=b'\\x00\\xfe', offset=-1)", "(-2,)"},
        {"struct.unpack_from('<H', b'\\x01\\x00\\x02', offset=-1)", "RuntimeError: buffer too small"},
        {"struct.unpack_from('<H', b'\\x01\\x00\\x02', offset=2)", "RuntimeError: buffer too small"},
        {"struct.unpack_from('<H', b'\\x01\\x00\\x02', offset=9)", "RuntimeError: buffer too small"},
        {"struct.unpack_from('<H', b'\\x01\\x00\\x02', offset=-4)", "RuntimeError: Buffer too small"},
        {"struct.unpack_from('<B', b'')", "RuntimeError: buffer too small"},
        {"struct.unpack_from('', b'', offset=0)", "()"},
    };
    check_exprs(cases);
    // These need statements, because pack_into changes its target and the target is what gets
    // checked. Bytes after the packed range keep their \xff, while alignment padding and the
    // unused part of a '3s' field are written as zeros.
    const struct {
        const char *src;
        const char *expected;
    } stores[] = {
        {"b = bytearray(4)\nstruct.pack_into('<H', b, 1, 0x0102)\nresult = b", "bytearray(b'\\x00\\x02\\x01\\x00')"},
        {"b = bytearray(4)\nstruct.pack_into('>H', b, -2, 0x0102)\nresult = b", "bytearray(b'\\x00\\x00\\x01\\x02')"},
        {"b = bytearray(b'\\xff' * 9)\nstruct.pack_into('bi', b, 0, 1, 2)\nresult = b",
            "bytearray(b'\\x01\\x00\\x00\\x00\\x02\\x00\\x00\\x00\\xff')"},
        {"b = bytearray(b'\\xff' * 4)\nstruct.pack_into('3s', b, 0, b'a')\nresult = b",
            "bytearray(b'a\\x00\\x00\\xff')"},
        {"m = memoryview(bytearray(4))\nstruct.pack_into('<I', m, 0, 7)\nresult = bytes(m)", "b'\\x07\\x00\\x00\\x00'"},
        {"struct.pack_into('<H', bytearray(2), 1, 5)", "RuntimeError: Buffer too small"},
        {"struct.pack_into('<H', bytearray(2), -3, 5)", "RuntimeError: Buffer too small"},
        {"struct.pack_into('<H', bytearray(2), 3, 5)", "RuntimeError: Buffer too small"},
        {"struct.pack_into('<H', b'ab', 0, 5)", "TypeError: object with buffer protocol required"},
        {"struct.pack_into('<HH', bytearray(4), 0, 5)", "ValueError: values length must be 2"},
    };
    for (const auto &c : stores) {
        EXPECT_EQ(run(c.src), c.expected) << c.src;
    }
}

// A value whose conversion moves the target's storage: packing finishes in the block it
// started with, which stays allocated meanwhile, and nothing else is overwritten.
TEST_F(StructTest, PackIntoSurvivesTheTargetMoving) {
    // __int__ runs in the middle of packing. Extending the target by 500 bytes pushes it out of
    // its 8-byte storage, the collection frees what is no longer held, and the 200 small arrays
    // are there to land in a freed block. If the old storage were released too early, writing the
    // 5 afterwards could change one of them.
    const char *src =
        "import gc\n"
        "class Grow:\n"
        "    def __init__(self, target): self.target = target\n"
        "    def __int__(self):\n"
        "        global fill\n"
        "        self.target.extend(bytes(500))\n"
        "        gc.collect()\n"
        "        fill = [bytearray(b'\\xee' * 12) for i in range(200)]\n"
        "        return 7\n"
        "b = bytearray(8)\n"
        "struct.pack_into('<II', b, 0, Grow(b), 5)\n"
        "result = (len(b), all(x == bytearray(b'\\xee' * 12) for x in fill))";
    // The length is 8 + 500. The True says that the arrays still hold only \xee, so neither packed
    // value went into memory that had been handed out again.
    EXPECT_EQ(run(src), "(508, True)");
}

} // namespace
