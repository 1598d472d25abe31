// The stream protocol, the generic stream methods and io.StringIO / io.BytesIO.
#include <string.h>

#include <string>

#include "py/objexcept.h"
#include "py/objstringio.h"
#include "py/stream.h"
#include "tests/unit/qn_test.h"

namespace {

// A scripted stream: reads hand out data in chunks of at most `chunk` bytes; once `avail`
// bytes have been read further reads fail with EAGAIN (more data is "not there yet");
// `read_errno` makes every read fail. Writes go to `out` until `out_room` is used up (EAGAIN).
struct test_stream_t {
    // The header has to stay the first member: the object pointer is the address of this struct,
    // and the runtime finds the type through it.
    qn_obj_base_t base;
    const char *data;
    size_t len;
    size_t pos;
    size_t chunk;
    // Counted from the start of data, not from pos, and it must not exceed len: test_read copies
    // up to avail without comparing that amount with len.
    size_t avail;
    int read_errno;
    // Counts calls, the failing ones included, so a test can tell how many partial reads a
    // transfer took.
    size_t reads;
    char out[64];
    size_t out_len;
    // Must stay within sizeof(out), because test_write checks only this limit before copying.
    size_t out_room;
    // Holds only the latest ioctl request; an earlier one is overwritten.
    qn_uint_t last_request;
};

qn_uint_t test_read(qn_obj_t self_in, void *buf, qn_uint_t size, int *errcode) {
    test_stream_t *self = (test_stream_t *)QN_OBJ_TO_PTR(self_in);
    self->reads++;
    if (self->read_errno != 0) {
        *errcode = self->read_errno;
        return QN_STREAM_ERROR;
    }
    // EAGAIN is raised only while data remains. Once pos reaches len the code falls through and
    // returns 0, the end of the stream. With 5 bytes and avail 3, the first read gives 3 bytes and
    // the next one EAGAIN; with avail 5 the second read gives 0.
    if (self->pos >= self->avail && self->pos < self->len) {
        *errcode = QN_EAGAIN;
        return QN_STREAM_ERROR;
    }
    // The smallest of request, chunk and what is left. With 8 bytes available, chunk 3 and pos 6,
    // a request for 7 copies min(7, 3, 2) = 2. The inner max keeps the unsigned subtraction from
    // wrapping if a test sets avail below pos.
    size_t n = std::min({(size_t)size, self->chunk, std::max(self->avail, self->pos) - self->pos});
    memcpy(buf, self->data + self->pos, n);
    self->pos += n;
    return n;
}

qn_uint_t test_write(qn_obj_t self_in, const void *buf, qn_uint_t size, int *errcode) {
    test_stream_t *self = (test_stream_t *)QN_OBJ_TO_PTR(self_in);
    // A full buffer is reported as EAGAIN, not as a write of 0 bytes, so callers see "try later"
    // rather than an end.
    if (self->out_len >= self->out_room) {
        *errcode = QN_EAGAIN;
        return QN_STREAM_ERROR;
    }
    // Writes are partial on purpose. With chunk 4 and room 6, eight bytes go out as 4, then 2, and
    // the third call fails with EAGAIN.
    size_t n = std::min({(size_t)size, self->chunk, self->out_room - self->out_len});
    memcpy(self->out + self->out_len, buf, n);
    self->out_len += n;
    return n;
}

qn_uint_t test_ioctl(qn_obj_t self_in, qn_uint_t request, uintptr_t arg, int *errcode) {
    test_stream_t *self = (test_stream_t *)QN_OBJ_TO_PTR(self_in);
    // Recorded before the request is examined, so a refused one is visible too.
    self->last_request = request;
    // The added 1000 proves that the caller returns the offset the stream wrote back, not the one
    // it asked for: seek(5) gives 1005, and tell(), which asks for offset 0, gives 1000. The seek
    // origin is ignored.
    if (request == QN_STREAM_SEEK) {
        ((qn_stream_seek_t *)arg)->offset += 1000;
        return 0;
    }
    // Flush succeeds, while requests other than seek and flush fail with EIO; that is where the
    // t.close() row gets its Errno 5.
    if (request == QN_STREAM_FLUSH) {
        return 0;
    }
    *errcode = QN_EIO;
    return QN_STREAM_ERROR;
}

// The records are filled by position, so a field inserted into qn_stream_p_t would shift the
// values here without a name to reveal it.
const qn_stream_p_t binary_p = {0, test_read, test_write, test_ioctl, 0, 0, 0, 0};
// The fifth value is what sets this apart from binary_p: with it reads return str and count
// characters, not bytes.
const qn_stream_p_t text_p = {0, test_read, test_write, test_ioctl, 1, 0, 0, 0};
// The last three values switch on the behaviour that SerialConventions checks: a read ends after
// its first partial transfer, and EAGAIN gives an empty result instead of None.
const qn_stream_p_t serial_p = {0, test_read, test_write, test_ioctl, 0, 1, 1, 1};
// The null callbacks make write, and the methods that need ioctl, raise "stream operation not
// supported".
const qn_stream_p_t read_only_p = {0, test_read, nullptr, nullptr, 0, 0, 0, 0};
// Has working callbacks but another value in the first field, so qn_get_stream must reject it on
// that field alone.
const qn_stream_p_t other_protocol_p = {1, test_read, test_write, test_ioctl, 0, 0, 0, 0};

// The five types below share this table, so differences between their results come from the
// protocol record alone.
const qn_rom_map_elem_t test_locals_table[] = {
    {QN_ROM_QSTR(QN_QSTR_read), QN_ROM_PTR(&qn_stream_read_obj)},
    {QN_ROM_QSTR(QN_QSTR_readinto), QN_ROM_PTR(&qn_stream_readinto_obj)},
    {QN_ROM_QSTR(QN_QSTR_readline), QN_ROM_PTR(&qn_stream_unbuffered_readline_obj)},
    {QN_ROM_QSTR(QN_QSTR_readlines), QN_ROM_PTR(&qn_stream_unbuffered_readlines_obj)},
    {QN_ROM_QSTR(QN_QSTR_write), QN_ROM_PTR(&qn_stream_write_obj)},
    {QN_ROM_QSTR(QN_QSTR_seek), QN_ROM_PTR(&qn_stream_seek_obj)},
    {QN_ROM_QSTR(QN_QSTR_tell), QN_ROM_PTR(&qn_stream_tell_obj)},
    {QN_ROM_QSTR(QN_QSTR_flush), QN_ROM_PTR(&qn_stream_flush_obj)},
    {QN_ROM_QSTR(QN_QSTR_close), QN_ROM_PTR(&qn_stream_close_obj)},
};
QN_DEFINE_CONST_DICT(test_locals, test_locals_table);

// The stream flag lets a plain "for x in t" go line by line, although the type defines no
// iteration function of its own.
#define TEST_STREAM_TYPE(sym, proto)                                                                   \
    QN_DEFINE_CONST_OBJ_TYPE(sym, QN_QSTR_iterator, QN_TYPE_FLAG_ITER_IS_STREAM, protocol, &proto, \
        locals_dict, &test_locals)
TEST_STREAM_TYPE(binary_type, binary_p);
TEST_STREAM_TYPE(text_type, text_p);
TEST_STREAM_TYPE(serial_type, serial_p);
TEST_STREAM_TYPE(read_only_type, read_only_p);
TEST_STREAM_TYPE(other_protocol_type, other_protocol_p);

// An object exporting a writable 4-byte buffer.
struct test_buffer_t {
    // First member for the same reason as in test_stream_t.
    qn_obj_base_t base;
    char data[4];
};

qn_int_t test_get_buffer(qn_obj_t self_in, qn_buffer_info_t *bufinfo, qn_uint_t flags) {
    (void)flags;
    // Points into the object itself, so what readinto stores can be checked directly in the
    // struct. The flags are not looked at, so a request for a writable buffer succeeds as well.
    bufinfo->buf = ((test_buffer_t *)QN_OBJ_TO_PTR(self_in))->data;
    bufinfo->len = 4;
    bufinfo->typecode = 'B';
    return 0;
}
QN_DEFINE_CONST_OBJ_TYPE(buffer_type, QN_QSTR_iterator, QN_TYPE_FLAG_NONE, buffer, test_get_buffer);

class StreamTest : public QnTest {
protected:
    // Lives in the fixture, and the global t refers to this one object. A second make therefore
    // changes the stream behind t instead of adding another.
    test_stream_t stream = {};

    // The test stream over data, of the given type, as the global `t`.
    void make(const qn_obj_type_t *type, const char *data, size_t chunk = 1000) {
        // Clearing first resets pos, reads, out_len and read_errno left by the previous row.
        // Settings such as avail, out_room or read_errno must be changed after make, or they are
        // lost here.
        stream = {};
        stream.base.type = type;
        // Only the pointer is kept, so the text has to outlive the stream's use. Its length comes
        // from strlen, which rules out data containing NUL.
        stream.data = data;
        stream.len = strlen(data);
        stream.avail = stream.len;
        // The default of 1000 is larger than the scripts' data, so a single call can deliver it
        // whole; a small chunk forces the caller to loop.
        stream.chunk = chunk;
        stream.out_room = sizeof(stream.out);
        set_global("t", QN_OBJ_FROM_PTR(&stream));
    }

    void set_global(const char *name, qn_obj_t value) {
        qn_obj_dict_store(QN_OBJ_FROM_PTR(&QN_STATE_VM(dict_main)), QN_OBJ_NEW_QSTR(qstr_from_str(name)), value);
    }

    // Runs src; the repr of its global `result`, or the exception that escaped.
    std::string result_of(const char *src) {
        qn_obj_t exc = qn_test_exec(src);
        if (exc != QN_OBJ_NULL) {
            return qn_test_exception_text(exc);
        }
        // A script that does not raise has to assign result, which is why the print test ends its
        // source with "result = 0".
        return qn_test_print(
            qn_obj_dict_get(QN_OBJ_FROM_PTR(&QN_STATE_VM(dict_main)), QN_OBJ_NEW_QSTR(qstr_from_str("result"))));
    }

    // Uses the count because out is not NUL-terminated.
    std::string written() const { return std::string(stream.out, stream.out_len); }
};

TEST_F(StreamTest, ProtocolRecordIsFoundOnlyForStreams) {
    make(&binary_type, "");
    EXPECT_EQ(qn_get_stream(QN_OBJ_FROM_PTR(&stream)), &binary_p);
    EXPECT_EQ(qn_get_stream(QN_OBJ_NEW_SMALL_INT(1)), nullptr);
    test_stream_t other = {};
    other.base.type = &other_protocol_type;
    EXPECT_EQ(qn_get_stream(QN_OBJ_FROM_PTR(&other)), nullptr);

    test_stream_t read_only = {};
    read_only.base.type = &read_only_type;
    qn_obj_t obj = QN_OBJ_FROM_PTR(&read_only);
    EXPECT_EQ(qn_get_stream_raise(obj, QN_STREAM_OP_READ), &read_only_p);
    // Flags combine as "all of these": the last value fails although the stream can read, because
    // it has no write.
    for (int flags : {QN_STREAM_OP_WRITE, QN_STREAM_OP_IOCTL, QN_STREAM_OP_READ | QN_STREAM_OP_WRITE}) {
        qn_obj_t exc = qn_test_catch([&] { qn_get_stream_raise(obj, flags); });
        EXPECT_EQ(qn_test_exception_text(exc), "OSError: stream operation not supported") << flags;
    }
}

TEST_F(StreamTest, RwRepeatsUntilDoneAndHidesLateEagain) {
    make(&binary_type, "abcdefgh", 3);
    char buf[16];
    // Starts at a value that is neither 0 nor a stream error, so the check below shows that
    // success stores 0.
    int errcode = -1;
    EXPECT_EQ(qn_stream_rw(QN_OBJ_FROM_PTR(&stream), buf, 7, &errcode, QN_STREAM_RW_READ), 7u);
    EXPECT_EQ(errcode, 0);
    // Seven bytes in chunks of 3 take 3 + 3 + 1, so exactly three calls and no extra one after the
    // request is met.
    EXPECT_EQ(stream.reads, 3u);
    EXPECT_EQ(std::string(buf, 7), "abcdefg");

    // Once: the first partial transfer ends the call.
    make(&binary_type, "abcdefgh", 3);
    EXPECT_EQ(qn_stream_rw(QN_OBJ_FROM_PTR(&stream), buf, 7, &errcode, QN_STREAM_RW_ONCE), 3u);
    // EAGAIN after some bytes is not reported; before any it is.
    make(&binary_type, "abcdefgh", 3);
    stream.avail = 5;
    // The callback gives 3 bytes, then 2, then EAGAIN. The 5 bytes already moved must not be lost,
    // so the error is dropped here and shows up in the next call, which moves nothing.
    EXPECT_EQ(qn_stream_rw(QN_OBJ_FROM_PTR(&stream), buf, 8, &errcode, QN_STREAM_RW_READ), 5u);
    EXPECT_EQ(errcode, 0);
    EXPECT_EQ(qn_stream_rw(QN_OBJ_FROM_PTR(&stream), buf, 2, &errcode, QN_STREAM_RW_READ), 0u);
    EXPECT_EQ(errcode, QN_EAGAIN);
    // The end of the stream stops the transfer without an error.
    make(&binary_type, "ab", 3);
    EXPECT_EQ(qn_stream_rw(QN_OBJ_FROM_PTR(&stream), buf, 8, &errcode, QN_STREAM_RW_READ), 2u);
    EXPECT_EQ(errcode, 0);
}

TEST_F(StreamTest, GenericMethods) {
    const struct {
        const qn_obj_type_t *type;
        const char *data;
        // 99 stands for "everything" and is cut down to the data length in the loop. A smaller
        // value leaves data pending, so a read that gets nothing gives None, while b'' means the
        // end.
        size_t avail;
        int read_errno;
        const char *src;
        // The absolute seek(-1) must be refused before it reaches the stream, since test_ioctl
        // would have answered it with 999. The text rows count characters: read(2) of
        // "h\xc3\xa9llo" takes 3 bytes. "UnicodeError: " ends in a separator because that
        // exception has no message.
        const char *result;
    } cases[] = {
        {&binary_type, "hello\nworld", 99, 0, "result = (t.read(3), t.read())", "(b'hel', b'lo\\nworld')"},
        {&binary_type, "hello", 99, 0, "result = (t.read(0), t.read(-5), t.read(1))", "(b'', b'hello', b'')"},
        {&binary_type, "hello", 3, 0, "result = (t.read(), t.read(), t.read(2))", "(b'hel', None, None)"},
        {&binary_type, "hello", 99, QN_EIO, "result = t.read()", "OSError: [Errno 5] Input/output error"},
        {&binary_type, "hello", 99, QN_EIO, "result = t.readline()", "OSError: [Errno 5] Input/output error"},
        {&binary_type, "a\nbc\n\nd", 99, 0, "result = t.readlines()", "[b'a\\n', b'bc\\n', b'\\n', b'd']"},
        {&binary_type, "a\nbc\nd", 99, 0, "result = [x for x in t]", "[b'a\\n', b'bc\\n', b'd']"},
        {&binary_type, "abcdef\n", 99, 0, "result = (t.readline(2), t.readline(0), t.readline(-1))",
            "(b'ab', b'', b'cdef\\n')"},
        {&binary_type, "abcdef", 2, 0, "result = (t.readline(), t.readline())", "(b'ab', None)"},
        {&text_type, "h\xc3\xa9llo\n", 99, 0, "result = (t.readline(2), t.readline())", "('h\xc3\xa9', 'llo\\n')"},
        {&text_type, "h\xc3\xa9llo", 99, 0, "result = (t.read(2), t.read(1), t.read())", "('h\xc3\xa9', 'l', 'lo')"},
        {&text_type, "\xe2\x82\xac\xe2\x82\xac!", 99, 0, "result = (t.read(2), t.read(5))",
            "('\xe2\x82\xac\xe2\x82\xac', '!')"},
        {&text_type, "\xff", 99, 0, "result = t.read()", "UnicodeError: "},
        {&binary_type, "", 99, 0, "result = (t.seek(5), t.seek(-3, 1), t.tell())", "(1005, 997, 1000)"},
        {&binary_type, "", 99, 0, "t.seek(-1)", "OSError: [Errno 22] Invalid argument"},
        {&binary_type, "", 99, 0, "result = t.flush()", "None"},
        {&binary_type, "", 99, 0, "t.close()", "OSError: [Errno 5] Input/output error"},
        {&read_only_type, "", 99, 0, "t.write(b'x')", "OSError: stream operation not supported"},
        {&read_only_type, "", 99, 0, "t.flush()", "OSError: stream operation not supported"},
    };
    for (const auto &c : cases) {
        make(c.type, c.data);
        // Set after make, which resets both fields, and cut to len because test_read trusts avail
        // not to go beyond the data.
        stream.avail = std::min(c.avail, stream.len);
        stream.read_errno = c.read_errno;
        EXPECT_EQ(result_of(c.src), c.result) << c.src;
    }
}

// A text read of n characters asks the stream for no byte beyond them.
TEST_F(StreamTest, TextReadNeverReadsPastTheCharacters) {
    const char *data = "\xf0\x9f\x98\x80\xc3\xa9z\xe2\x82\xac"; // 4-, 2-, 1- and 3-byte characters
    for (size_t n = 0; n <= 4; n++) {
        // With one byte per call the multi-byte characters arrive in pieces, so the reader has to
        // put them together across several calls.
        make(&text_type, data, 1);
        qn_obj_t args[2] = {QN_OBJ_FROM_PTR(&stream), QN_OBJ_NEW_SMALL_INT(n)};
        qn_obj_t got = qn_call_function_n_kw(QN_OBJ_FROM_PTR(&qn_stream_read_obj), 2, 0, args);
        // Running totals of the character sizes: 4, 4 + 2 = 6, 6 + 1 = 7, 7 + 3 = 10. Checking
        // them against pos shows that no byte of the next character was taken.
        static const size_t consumed[] = {0, 4, 6, 7, 10};
        EXPECT_EQ(stream.pos, consumed[n]) << n;
        size_t len;
        qn_obj_str_get_data(got, &len);
        EXPECT_EQ(len, consumed[n]) << n;
    }
}

TEST_F(StreamTest, Readinto) {
    // The dots mark bytes that a short read leaves alone, as in "ij..".
    test_buffer_t buf = {{&buffer_type}, {'.', '.', '.', '.'}};
    set_global("b", QN_OBJ_FROM_PTR(&buf));
    const struct {
        const qn_obj_type_t *type;
        size_t avail;
        const char *src;
        const char *result;
        // The buffer after the whole script, so later calls overwrite earlier ones from the start.
        // The serial row stores "abc", "def" and then "g", which leaves "gef.", and its fourth
        // call meets EAGAIN and returns 0.
        const char *data;
    } cases[] = {
        {&binary_type, 99, "result = t.readinto(b)", "4", "abcd"},
        {&binary_type, 99, "result = (t.readinto(b, 2), t.readinto(b, -1))", "(2, 4)", "cdef"},
        {&binary_type, 99, "t.read(8)\nresult = (t.readinto(b), t.readinto(b))", "(2, 0)", "ij.."},
        {&binary_type, 1, "result = (t.readinto(b), t.readinto(b))", "(1, None)", "a..."},
        {&serial_type, 7, "result = (t.readinto(b), t.readinto(b), t.readinto(b), t.readinto(b))",
            "(3, 3, 1, 0)", "gef."},
        {&binary_type, 99, "t.readinto(b'xyz')", "TypeError: object with buffer protocol required", "...."},
    };
    for (const auto &c : cases) {
        make(c.type, "abcdefghij", 3);
        stream.avail = std::min(c.avail, stream.len);
        memset(buf.data, '.', 4);
        EXPECT_EQ(result_of(c.src), c.result) << c.src;
        EXPECT_EQ(std::string(buf.data, 4), c.data) << c.src;
    }
    // Other buffers are copied into a new in-memory stream.
    memcpy(buf.data, "wxyz", 4);
    EXPECT_EQ(result_of("import io\ns = io.BytesIO(b)\ns.write(b'W')\nresult = s.getvalue()"), "b'Wxyz'");
    EXPECT_EQ(std::string(buf.data, 4), "wxyz");
}

TEST_F(StreamTest, Write) {
    const struct {
        // With two arguments the second is a length, and -1 means all of it. With three they are
        // offset and length: 2, 3 picks "cde", 4, 10 is cut to the last two bytes, and an offset
        // past the end writes nothing.
        const char *src;
        // Counts bytes, also for a str: the four characters of 't\xe9xt' are 5 bytes in UTF-8.
        const char *result;
        const char *written;
    } cases[] = {
        {"result = t.write(b'abcdef')", "6", "abcdef"},
        {"result = t.write(b'abcdef', 2)", "2", "ab"},
        {"result = t.write(b'abcdef', 2, 3)", "3", "cde"},
        {"result = t.write(b'abcdef', 4, 10)", "2", "ef"},
        {"result = t.write(b'abcdef', 10, 3)", "0", ""},
        {"result = t.write(b'abcdef', -1)", "6", "abcdef"},
        {"result = t.write('t\\xe9xt')", "5", "t\xc3\xa9xt"},
        {"t.write(5)", "TypeError: object with buffer protocol required", ""},
    };
    for (const auto &c : cases) {
        // With chunk 4 the six-byte writes need two calls, 4 + 2, so a writer that stopped after
        // the first would fail.
        make(&binary_type, "", 4);
        EXPECT_EQ(result_of(c.src), c.result) << c.src;
        EXPECT_EQ(written(), c.written) << c.src;
    }
    // EAGAIN before any byte is None; after some bytes the count so far.
    make(&binary_type, "", 4);
    // The first write fills the room as 4 + 2 before EAGAIN and returns 6; the second finds no
    // room and gives None.
    stream.out_room = 6;
    EXPECT_EQ(result_of("result = (t.write(b'abcdefgh'), t.write(b'x'))"), "(6, None)");
}

TEST_F(StreamTest, SerialConventions) {
    make(&serial_type, "abcdefgh", 3);
    // Two reads of 3 bytes use up the 6, so the last two calls meet EAGAIN with "gh" still
    // pending. A stream of binary_type would give None there.
    stream.avail = 6;
    // read(n) and readinto return after the first partial read; EAGAIN gives empty results.
    EXPECT_EQ(result_of("result = (t.read(5), t.read(5), t.read(5), t.read())"), "(b'abc', b'def', b'', b'')");
}

TEST_F(StreamTest, PrintToStreams) {
    // A chunk of 2 makes print's longer pieces partial writes, so the full "ab-12." shows that
    // none of the rest is dropped.
    make(&binary_type, "", 2);
    EXPECT_EQ(result_of("print('ab', 12, sep='-', end='.', file=t, flush=True)\nresult = 0"), "0");
    EXPECT_EQ(written(), "ab-12.");
    EXPECT_EQ(stream.last_request, (qn_uint_t)QN_STREAM_FLUSH);
    EXPECT_EQ(result_of("print(1, file=5)"), "OSError: stream operation not supported");
}

// ---- In-memory streams --------------------------------------------------------------------------

class StringIOTest : public StreamTest {};

TEST_F(StringIOTest, Behaviour) {
    const struct {
        // Seeking past the end changes nothing until a write, which fills the gap with zeros. A
        // relative seek that would go below 0 stops at 0, while a negative absolute one raises.
        // The two seeks by 2147483647 ask for position 4294967294, where ten more bytes would pass
        // the largest 32-bit number.
        const char *src;
        // StringIO reads by character but tells its position in bytes: after 'h\xe9' that is 3. In
        // the subclass row print writes "x\n" over "ab" at position 0, leaving "x\n\ncd". An
        // integer argument to BytesIO adds no contents, so getvalue starts as b''.
        const char *result;
    } cases[] = {
        {"s = io.BytesIO(b'abc')\nresult = (s.read(2), s.read(), s.read())", "(b'ab', b'c', b'')"},
        {"s = io.BytesIO()\ns.seek(3)\ns.write(b'x')\nresult = s.getvalue()", "b'\\x00\\x00\\x00x'"},
        {"s = io.BytesIO(b'abcdef')\ns.seek(2)\ns.write(b'XY')\nresult = (s.tell(), s.getvalue(), s.read())",
            "(4, b'abXYef', b'ef')"},
        {"s = io.BytesIO(b'ab')\ns.seek(5)\nresult = (s.read(), s.tell(), s.getvalue())", "(b'', 5, b'ab')"},
        {"s = io.StringIO('h\\xe9llo')\nresult = (s.read(2), s.tell())", "('h\xc3\xa9', 3)"},
        {"s = io.StringIO()\ns.write('a')\ns.write('\\u20ac')\nresult = (s.getvalue(), s.tell())",
            "('a\xe2\x82\xac', 4)"},
        {"s = io.BytesIO(b'a\\nb')\nresult = (s.readline(), s.readline(), s.readline())", "(b'a\\n', b'b', b'')"},
        {"result = list(io.StringIO('x\\ny\\n'))", "['x\\n', 'y\\n']"},
        {"result = io.StringIO('x\\ny').readlines()", "['x\\n', 'y']"},
        {"s = io.BytesIO(b'abc')\nresult = (s.seek(-10, 2), s.seek(-1, 2), s.seek(1, 1), s.seek(-9, 1))",
            "(0, 2, 3, 0)"},
        {"io.BytesIO(b'abc').seek(-1)", "OSError: [Errno 22] Invalid argument"},
        {"io.BytesIO(b'abc').seek(0, 3)", "OSError: [Errno 22] Invalid argument"},
        {"s = io.BytesIO()\ns.seek(2147483647)\ns.seek(2147483647, 1)\ns.write(b'0123456789')", "OSError: 27"},
        {"s = io.BytesIO(b'abc')\ns.close()\ns.read()", "ValueError: I/O operation on closed file"},
        {"s = io.StringIO()\ns.close()\ns.write('x')", "ValueError: I/O operation on closed file"},
        {"s = io.StringIO()\ns.close()\ns.getvalue()", "ValueError: I/O operation on closed file"},
        {"s = io.StringIO()\ns.close()\ns.seek(0)", "ValueError: I/O operation on closed file"},
        {"s = io.StringIO()\ns.close()\nprint('x', file=s)", "ValueError: I/O operation on closed file"},
        {"s = io.StringIO()\ns.close()\ns.close()\nresult = s.close()", "None"},
        {"with io.StringIO('q') as s:\n    result = s.read()\n    s.close()", "'q'"},
        {"s = io.BytesIO(10)\nresult = (s.getvalue(), s.write(b'abc'), s.getvalue())", "(b'', 3, b'abc')"},
        {"io.BytesIO(-1)", "ValueError: size must be >= 0"},
        {"io.StringIO(1.5)", "TypeError: object with buffer protocol required"},
        {"io.StringIO('a', 'b')", "TypeError: function expected at most 1 arguments, got 2"},
        {"s = io.StringIO()\nprint('hi', 3, file=s)\nprint(end='!', file=s)\nresult = s.getvalue()", "'hi 3\\n!'"},
        {"class S(io.StringIO):\n    pass\ns = S('ab\\ncd')\nprint('x', file=s)\nresult = (s.getvalue(), list(S('p\\nq')))",
            "('x\\n\\ncd', ['p\\n', 'q'])"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(result_of((std::string("import io\n") + c.src).c_str()), c.result) << c.src;
    }
}

// A str or bytes value is shared until the first write, which copies it; the value stays unchanged.
TEST_F(StringIOTest, BorrowedBufferIsCopiedOnFirstWrite) {
    qn_obj_t data = qn_obj_new_bytes((const uint8_t *)"hello", 5);
    qn_obj_t bio = qn_call_function_1(QN_OBJ_FROM_PTR(&qn_type_bytesio), data);
    qn_obj_stringio_t *s = (qn_obj_stringio_t *)QN_OBJ_TO_PTR(bio);
    size_t len;
    const char *raw = qn_obj_str_get_data(data, &len);
    // Equal addresses prove sharing, which equal contents would not; ref_obj names the object that
    // owns the borrowed bytes.
    EXPECT_EQ(s->vstr->buf, raw);
    EXPECT_EQ(s->ref_obj, data);
    set_global("s", bio);
    set_global("b", data);
    EXPECT_EQ(result_of("result = (s.read(2), s.getvalue() is b)"), "(b'he', True)");
    // Continues at position 2, where the read(2) above stopped, so the L replaces the third byte:
    // "heLlo". The order of these two scripts matters.
    EXPECT_EQ(result_of("s.write(b'L')\nresult = (s.getvalue(), b, s.getvalue() is b)"), "(b'heLlo', b'hello', False)");
    EXPECT_NE(s->vstr->buf, raw);
    EXPECT_EQ(s->ref_obj, QN_OBJ_NULL);
    // Looks through the old pointer, so a write that had gone into the shared block would show
    // here.
    EXPECT_EQ(std::string(raw, len), "hello");
}

TEST_F(StringIOTest, ManySmallWritesGrowTheBufferGeometrically) {
    qn_obj_t sio = qn_call_function_0(QN_OBJ_FROM_PTR(&qn_type_stringio));
    qn_obj_stringio_t *s = (qn_obj_stringio_t *)QN_OBJ_TO_PTR(sio);
    size_t reallocs = 0;
    char *last = nullptr;
    size_t last_alloc = 0;
    for (int i = 0; i < 20000; i++) {
        qn_stream_write(sio, "x", 1, QN_STREAM_RW_WRITE);
        // Both are watched because a block can grow in place, changing only the size, or move. The
        // first pass counts too, since last starts as null.
        if (s->vstr->alloc != last_alloc || s->vstr->buf != last) {
            reallocs++;
            last = s->vstr->buf;
            last_alloc = s->vstr->alloc;
        }
    }
    EXPECT_EQ(s->vstr->len, 20000u);
    // Doubling from 16 bytes passes 20000 after 11 steps, whereas growing by a fixed 16 bytes
    // would need about 1250, so the limit separates the two without fixing the exact growth rule.
    EXPECT_LT(reallocs, 30u);
}

TEST_F(StringIOTest, Printing) {
    qn_obj_t sio = qn_call_function_0(QN_OBJ_FROM_PTR(&qn_type_stringio));
    qn_obj_t bio = qn_call_function_0(QN_OBJ_FROM_PTR(&qn_type_bytesio));
    char want[40];
    // The expected text holds the object's address, so it is built at run time. The repr and, for
    // BytesIO below, the str have the same form.
    snprintf(want, sizeof(want), "<io.StringIO 0x%x>", (unsigned)(uintptr_t)sio);
    EXPECT_EQ(qn_test_print(sio), want);
    snprintf(want, sizeof(want), "<io.BytesIO 0x%x>", (unsigned)(uintptr_t)bio);
    EXPECT_EQ(qn_test_print(bio, PRINT_STR), want);
}

} // namespace
