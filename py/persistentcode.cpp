// Loading and saving compiled-module files.
#include "py/persistentcode.h"

#include "py/formatfloat.h"
#include "py/objcomplex.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parsenum.h"
#include "py/runtime.h"

// Bits of a small int in this build's object word.
#define QNC_SMALL_INT_BITS (31)
// Converts compiled modules to and from the .qnc byte format. A file holds a four-byte header, the
// sizes of the qstr and object tables, their entries, and then the tree of code blocks, each
// parent's code ahead of its children. Both directions rely on scan_code: saving derives the table
// and child counts from it, and loading compares a block's references with the tables and children
// already read. The load and save functions mirror each other field by field, so a change to the
// format has to be made on both sides.
static_assert(QN_SMALL_INT_MAX == (1 << (QNC_SMALL_INT_BITS - 1)) - 1, "small ints are 31 bits");

// Bit 6 of the header's third byte; load_header refuses files that have it set.
#define QNC_FEATURE_ARCH_FLAGS (0x40)
// A code block starts with one number: the kind in bits 0 and 1, the children flag in bit 2 and
// the code length above them. Ten bytes of code with children give 10 << 3 | 4 = 84.
#define QNC_RAW_CODE_KIND_MASK (3)
#define QNC_RAW_CODE_HAS_CHILDREN (4)
#define QNC_RAW_CODE_LEN_SHIFT (3)
// A qstr text fits the one-byte length of the string pools.
#define QNC_QSTR_LEN_MAX (255)
// Counts and lengths above this cannot be real, and would overflow size computations.
#define QNC_SIZE_MAX ((size_t)1 << 24)

// These values are written to files, so renumbering them changes the format. load_obj also relies
// on QNC_OBJ_STR to QNC_OBJ_COMPLEX being consecutive, as it tests them as one range.
enum qnc_obj_type_t {
    QNC_OBJ_NONE = 1,
    QNC_OBJ_FALSE = 2,
    QNC_OBJ_TRUE = 3,
    QNC_OBJ_ELLIPSIS = 4,
    QNC_OBJ_STR = 5,
    QNC_OBJ_BYTES = 6,
    QNC_OBJ_INT = 7,
    QNC_OBJ_FLOAT = 8,
    QNC_OBJ_COMPLEX = 9,
    QNC_OBJ_TUPLE = 10,
};

QN_NORETURN static void raise_incompatible(void) {
    qn_raise_ValueError(QN_ERROR_TEXT("incompatible .qnc file"));
}

// ---- Code blocks ----------------------------------------------------------------------------
// One walk over a code block serves both sides: the saver learns how many table entries and
// children the code refers to, the loader checks that the code stays within its block and its
// tables.

struct code_refs_t {
    size_t n_qstr;     // highest qstr-table index used + 1
    size_t n_obj;      // highest object-table index used + 1
    size_t n_children; // highest child index used + 1
};

static void at_least(size_t *count, size_t n) {
    if (n > *count) {
        *count = n;
    }
}

// Records a use of entry index; false for an index no table can have.
static bool note_ref(size_t *count, qn_uint_t index) {
    // The limit also keeps index + 1 from wrapping. Counts are one more than the index, so using
    // entry 5 asks for a table of at least 6.
    if (index >= QNC_SIZE_MAX) {
        return false;
    }
    at_least(count, (size_t)index + 1);
    return true;
}

// Steps over bytes that continue while bit 7 is set, at most max_bytes of them before top.
static bool skip_continued(const uint8_t **ptr, const uint8_t *top, size_t max_bytes) {
    // A local copy is advanced, so the caller's pointer moves only on success.
    const uint8_t *p = *ptr;
    for (size_t n = 0; n < max_bytes && p < top; ++n) {
        if ((*p++ & 0x80) == 0) {
            *ptr = p;
            return true;
        }
    }
    return false;
}

// An unsigned varint operand that must end before top and fit 32 bits.
static bool decode_uint_within(const uint8_t **ptr, const uint8_t *top, qn_uint_t *value) {
    const uint8_t *p = *ptr;
    qn_uint_t unum = 0;
    uint8_t b;
    do {
        // Seven more bits are about to be shifted in, so the top seven must still be clear. The
        // bytes 0x82 0x2c give 2, then 2 << 7 | 44 = 300. An empty range fails here at once.
        if (p == top || (unum >> (32 - 7)) != 0) {
            return false;
        }
        b = *p++;
        unum = (unum << 7) | (b & 0x7f);
    } while (b & 0x80);
    *ptr = p;
    *value = unum;
    return true;
}

// Fills refs from the prelude and instructions of code; false when the block is malformed.
static bool scan_code(const uint8_t *code, size_t len, code_refs_t *refs) {
    const uint8_t *top = code + len;
    const uint8_t *p = code;
    // The prelude decoders below take no end pointer, so both fields are first stepped over within
    // the block; only then can they be decoded from the start with ip.
    if (!skip_continued(&p, top, QN_BC_PRELUDE_SIG_MAX_BYTES) ||
        !skip_continued(&p, top, QN_BC_PRELUDE_SIZE_MAX_BYTES)) {
        return false;
    }
    const uint8_t *ip = code;
    qn_bc_prelude_sig_t sig;
    qn_bc_prelude_sig_decode(&ip, &sig);
    size_t n_info;
    size_t n_cell;
    qn_bc_prelude_size_decode(&ip, &n_info, &n_cell);
    size_t n_named = sig.n_pos_args + sig.n_kwonly_args;
    size_t n_arg_slots = n_named + ((sig.scope_flags & QN_SCOPE_FLAG_VARARGS) ? 1 : 0) +
        ((sig.scope_flags & QN_SCOPE_FLAG_VARKEYWORDS) ? 1 : 0);
    // All named, *args and **kwargs slots must fit in the state. The lengths are compared by
    // subtraction, with n_info tested first so that the difference cannot wrap: with 20 bytes left
    // and n_info 12, an n_cell of 9 exceeds the remaining 8 and is refused.
    if (sig.n_state > UINT16_MAX || sig.n_exc_stack > UINT16_MAX || n_arg_slots > sig.n_state ||
        sig.n_def_pos_args > sig.n_pos_args || n_info > (size_t)(top - ip) || n_cell > (size_t)(top - ip) - n_info) {
        return false;
    }

    // Code info: the function's name and its parameter names, then the line table.
    const uint8_t *info_top = ip + n_info;
    // The bound is inclusive because the function's own name comes before the parameters: two
    // named parameters mean three indices.
    for (size_t i = 0; i <= n_named; ++i) {
        qn_uint_t index;
        if (!decode_uint_within(&ip, info_top, &index) || !note_ref(&refs->n_qstr, index)) {
            return false;
        }
    }
    // Jumps over the rest of the code info, whatever part of it the names took up.
    ip = info_top;
    // Each byte names a state slot, so it has to be below n_state. The length test above already
    // guarantees that n_cell bytes are there.
    for (size_t i = 0; i < n_cell; ++i) {
        if (*ip++ >= sig.n_state) {
            return false;
        }
    }

    // The format of each opcode tells how many operand bytes to step over, which keeps ip on
    // opcode boundaries. A wrong format for one opcode would make the walk read operands as
    // instructions from there on.
    while (ip < top) {
        uint8_t op = *ip++;
        switch (QN_BC_FORMAT(op)) {
            case QN_BC_FORMAT_QSTR: {
                qn_uint_t index;
                if (!decode_uint_within(&ip, top, &index) || !note_ref(&refs->n_qstr, index)) {
                    return false;
                }
                break;
            }
            case QN_BC_FORMAT_VAR_UINT:
                if (op == QN_BC_LOAD_CONST_SMALL_INT) {
                    // Signed: the sign groups may fill the top bits.
                    if (!skip_continued(&ip, top, (size_t)(top - ip))) {
                        return false;
                    }
                } else {
                    qn_uint_t operand;
                    if (!decode_uint_within(&ip, top, &operand)) {
                        return false;
                    }
                    // Besides the qstr format, only these opcodes refer to entries outside the
                    // block: an object load counts towards the object table, the four function
                    // makers towards the children.
                    bool is_child = op == QN_BC_MAKE_FUNCTION || op == QN_BC_MAKE_FUNCTION_DEFARGS ||
                        op == QN_BC_MAKE_CLOSURE || op == QN_BC_MAKE_CLOSURE_DEFARGS;
                    if ((op == QN_BC_LOAD_CONST_OBJ && !note_ref(&refs->n_obj, operand)) ||
                        (is_child && !note_ref(&refs->n_children, operand))) {
                        return false;
                    }
                }
                break;
            case QN_BC_FORMAT_OFFSET:
                // Bit 7 of the first byte selects a two-byte offset, so that byte must be present
                // before it can be examined.
                if (ip == top || ((*ip & 0x80) != 0 && top - ip < 2)) {
                    return false;
                }
                ip += (*ip & 0x80) ? 2 : 1;
                break;
            default:
                break;
        }
        // The extra byte comes after the operand of whichever format was handled above, so this
        // step has to follow the switch.
        if (QN_BC_HAS_EXTRA_BYTE(op)) {
            if (ip == top) {
                return false;
            }
            ++ip;
        }
    }
    return true;
}

// ---- Loading --------------------------------------------------------------------------------

struct loader_t {
    qn_reader_t *reader;
    // Table sizes as the file states them. One pair serves the whole tree, since all its code
    // blocks share the module's tables.
    size_t n_qstr;
    size_t n_obj;
};

// Registered while loading: closes the reader when an exception leaves the loader.
struct close_reader_callback_t {
    // Must stay the first member: the callback is registered through the node's address, and
    // close_reader casts its context to the whole struct.
    nlr_jump_callback_node_t node;
    qn_reader_t *reader;
};

static void close_reader(void *ctx) {
    qn_reader_t *reader = ((close_reader_callback_t *)ctx)->reader;
    reader->close(reader->data);
}

// The reader keeps returning its end marker at the end: a truncated file.
static uint8_t read_byte(qn_reader_t *reader) {
    qn_uint_t b = reader->readbyte(reader->data);
    if (b == QN_READER_EOF) {
        raise_incompatible();
    }
    return (uint8_t)b;
}

static void read_bytes(qn_reader_t *reader, uint8_t *buf, size_t len) {
    // Going through read_byte makes a file that ends early raise instead of leaving part of buf
    // unset.
    for (size_t i = 0; i < len; ++i) {
        buf[i] = read_byte(reader);
    }
}

static qn_uint_t read_uint(qn_reader_t *reader) {
    qn_uint_t unum = 0;
    uint8_t b;
    do {
        // The same encoding as in decode_uint_within, with the overflow test again ahead of the
        // shift, but here a bad number raises.
        if ((unum >> (32 - 7)) != 0) {
            raise_incompatible();
        }
        b = read_byte(reader);
        unum = (unum << 7) | (b & 0x7f);
    } while (b & 0x80);
    return unum;
}

// A count or length: small enough that sizes computed from it cannot overflow.
static size_t read_size(qn_reader_t *reader) {
    qn_uint_t n = read_uint(reader);
    if (n > QNC_SIZE_MAX) {
        raise_incompatible();
    }
    return n;
}

// len bytes and their terminator, into a new vstr.
static void read_text(qn_reader_t *reader, vstr_t *vstr, size_t len) {
    vstr_init_len(vstr, len);
    read_bytes(reader, (uint8_t *)vstr->buf, len);
    read_byte(reader);
}

static qstr load_qstr(qn_reader_t *reader) {
    qn_uint_t v = read_uint(reader);
    // The low bit tells the two forms apart. With it set, the rest is the id of a built-in qstr:
    // 11 is id 5. With it clear, the rest is a text length: 6 announces three bytes and a
    // terminator.
    if (v & 1) {
        qstr q = v >> 1;
        if (q >= QN_QSTRnumber_of) {
            raise_incompatible();
        }
        return q;
    }
    size_t len = v >> 1;
    // This has to come before the read, as text is a fixed buffer of just that size.
    if (len > QNC_QSTR_LEN_MAX) {
        raise_incompatible();
    }
    char text[QNC_QSTR_LEN_MAX];
    read_bytes(reader, (uint8_t *)text, len);
    // The terminator is consumed only to reach the next entry; the text is passed on with its
    // length.
    read_byte(reader);
    return qstr_from_strn(text, len);
}

static qn_obj_t load_obj(qn_reader_t *reader) {
    // Tuples can nest, and each level of nesting in the file is one more call of this function.
    qn_stack_check();
    uint8_t type = read_byte(reader);
    switch (type) {
        case QNC_OBJ_NONE:
            return qn_const_none;
        case QNC_OBJ_FALSE:
            return qn_const_false;
        case QNC_OBJ_TRUE:
            return qn_const_true;
        case QNC_OBJ_ELLIPSIS:
            return qn_const_ellipsis;
        case QNC_OBJ_TUPLE: {
            size_t n = read_size(reader);
            qn_obj_t tuple = qn_obj_new_tuple(n, nullptr);
            qn_obj_t *items;
            qn_obj_tuple_get(tuple, &n, &items);
            // Items are complete objects with their own type bytes, read in index order. An empty
            // tuple has none and is returned as it is.
            for (size_t i = 0; i < n; ++i) {
                items[i] = load_obj(reader);
            }
            return tuple;
        }
        default:
            break;
    }
    // The switch has dealt with the singletons and tuples. What may remain are the types stored as
    // a length and text.
    if (type < QNC_OBJ_STR || type > QNC_OBJ_COMPLEX) {
        raise_incompatible(); // 0 would be a native-code table
    }
    size_t len = read_size(reader);
    vstr_t vstr;
    if (type == QNC_OBJ_STR || type == QNC_OBJ_BYTES) {
        read_text(reader, &vstr, len);
        return type == QNC_OBJ_STR ? qn_obj_new_str_from_vstr(&vstr) : qn_obj_new_bytes_from_vstr(&vstr);
    }
    // Number texts have no terminator in the file, so read_text would swallow the first byte of
    // the next item here.
    vstr_init_len(&vstr, len);
    read_bytes(reader, (uint8_t *)vstr.buf, len);
    qn_obj_t num = type == QNC_OBJ_INT
        ? qn_parse_num_integer(vstr.buf, vstr.len, 10, nullptr)
        : qn_parse_num_decimal(vstr.buf, vstr.len, type == QNC_OBJ_COMPLEX, type == QNC_OBJ_COMPLEX, nullptr);
    vstr_clear(&vstr);
    return num;
}

static qn_raw_code_t *load_raw_code(const loader_t *loader) {
    // Nested functions are loaded recursively, so the depth depends on the file.
    qn_stack_check();
    qn_reader_t *reader = loader->reader;
    qn_uint_t kind_len = read_uint(reader);
    // Bytecode is kind 0, the only one accepted here.
    if ((kind_len & QNC_RAW_CODE_KIND_MASK) != 0) {
        raise_incompatible();
    }
    size_t len = kind_len >> QNC_RAW_CODE_LEN_SHIFT;
    if (len == 0 || len > QNC_SIZE_MAX) {
        raise_incompatible();
    }
    uint8_t *code = (uint8_t *)m_malloc_without_collect(len); // code holds no object references
    read_bytes(reader, code, len);

    size_t n_children = 0;
    qn_raw_code_t **children = nullptr;
    if (kind_len & QNC_RAW_CODE_HAS_CHILDREN) {
        n_children = read_size(reader);
        if (n_children > 0) {
            children = m_new0(qn_raw_code_t *, n_children);
        }
        // The children follow their parent's code directly and have to be read now, before this
        // block is checked, because the reader only moves forward.
        for (size_t i = 0; i < n_children; ++i) {
            children[i] = load_raw_code(loader);
        }
    }

    code_refs_t refs = {0, 0, 0};
    // The block may use fewer entries than the tables hold, since they serve the whole tree, but
    // never more. Its children are counted separately for each block.
    if (!scan_code(code, len, &refs) || refs.n_qstr > loader->n_qstr || refs.n_obj > loader->n_obj ||
        refs.n_children > n_children) {
        raise_incompatible();
    }
    // Decoding the prelude without bounds is possible here because scan_code has accepted the
    // block. Only the scope flags are needed from it.
    const uint8_t *ip = code;
    qn_bc_prelude_sig_t sig;
    qn_bc_prelude_sig_decode(&ip, &sig);
    qn_raw_code_t *rc = qn_emit_glue_new_raw_code();
    qn_emit_glue_assign_bytecode(rc, code, len, children, (uint16_t)sig.scope_flags);
    return rc;
}

static void load_header(qn_reader_t *reader) {
    uint8_t header[4];
    read_bytes(reader, header, sizeof(header));
    if (header[0] == 'Q') {
        qn_raise_ValueError(QN_ERROR_TEXT("Quillon .qnc file; use Wrenfield qnc-cross"));
    }
    unsigned sub_version = header[2] & 3;
    // The mask 0x2f leaves out bit 4, which is bit 6 of the header byte. That flag is tested by
    // itself below, so a byte of 0x40 gives arch 0 and is refused there.
    unsigned arch = (header[2] >> 2) & 0x2f;
    // The last byte is the small-int width of the build that wrote the file; 31, the width saved
    // here, passes. The sub-version counts only when an arch is set, so it does not affect plain
    // bytecode files.
    if (header[0] != QN_QNC_MAGIC || header[1] != QN_QNC_VERSION || header[3] >= 32 ||
        (arch != 0 && sub_version != QN_QNC_SUB_VERSION)) {
        raise_incompatible();
    }
    if (arch != 0) {
        qn_raise_ValueError(QN_ERROR_TEXT("native code in .qnc unsupported"));
    }
    if (header[2] & QNC_FEATURE_ARCH_FLAGS) {
        raise_incompatible();
    }
}

void qn_raw_code_load(qn_reader_t *reader, qn_compiled_module_t *cm) {
    close_reader_callback_t callback;
    callback.reader = reader;
    // Registered before the first read, since every step from here on can raise.
    nlr_push_jump_callback(&callback.node, close_reader);

    load_header(reader);
    loader_t loader;
    loader.reader = reader;
    loader.n_qstr = read_size(reader);
    loader.n_obj = read_size(reader);
    if (loader.n_qstr == 0) {
        raise_incompatible(); // entry 0 names the source file
    }

    // One block: the qstr table padded to whole words, then the object table.
    size_t qstr_words = (loader.n_qstr * sizeof(uint16_t) + sizeof(qn_obj_t) - 1) / sizeof(qn_obj_t);
    // The table sizes share one allocation. With four-byte words, three qstr entries need 6 bytes,
    // which round up to 2 words, so the object table starts at word 2 and stays aligned.
    qn_obj_t *block = m_new0(qn_obj_t, qstr_words + loader.n_obj);
    uint16_t *qstr_table = (uint16_t *)block;
    qn_obj_t *obj_table = block + qstr_words;
    qn_module_context_t *context = cm->context;
    // The tables are attached to the context before they are filled, so entries already loaded can
    // be reached from it while later ones are being created.
    context->constants.qstr_table = qstr_table;
    context->constants.obj_table = obj_table;
    for (size_t i = 0; i < loader.n_qstr; ++i) {
        qstr_table[i] = (uint16_t)load_qstr(reader);
    }
    for (size_t i = 0; i < loader.n_obj; ++i) {
        obj_table[i] = load_obj(reader);
    }
    // Code comes last because its references are checked against both table sizes.
    cm->rc = load_raw_code(&loader);

    nlr_pop_jump_callback(true);
}

void qn_raw_code_load_mem(const uint8_t *buf, size_t len, qn_compiled_module_t *cm) {
    // The reader can live on the stack, as nothing stored in cm points to it.
    qn_reader_t reader;
    qn_reader_new_mem(&reader, buf, len, 0);
    qn_raw_code_load(&reader, cm);
}

// ---- Saving ---------------------------------------------------------------------------------

static void save_bytes(const qn_print_t *print, const void *data, size_t len) {
    print->print_strn(print->data, (const char *)data, len);
}

static void save_byte(const qn_print_t *print, uint8_t b) {
    save_bytes(print, &b, 1);
}

static void save_uint(const qn_print_t *print, qn_uint_t val) {
    uint8_t buf[QN_ENCODE_UINT_MAX_BYTES];
    save_bytes(print, buf, (size_t)(qn_encode_uint(buf, val) - buf));
}

// A type byte, the length, the text and, for str and bytes, the terminator.
static void save_text(const qn_print_t *print, uint8_t type, const char *text, size_t len) {
    save_byte(print, type);
    save_uint(print, (qn_uint_t)len);
    save_bytes(print, text, len);
    // Must agree with load_obj, which reads a terminator for these two types and none for numbers.
    if (type == QNC_OBJ_STR || type == QNC_OBJ_BYTES) {
        save_byte(print, 0);
    }
}

static void save_qstr(const qn_print_t *print, qstr q) {
    if (q < qn_qstr_const_pool_static.len) {
        save_uint(print, (qn_uint_t)(q << 1 | 1)); // the same id in every build
        return;
    }
    size_t len;
    const uint8_t *text = qstr_data(q, &len);
    // The shift leaves the low bit clear, which marks a text rather than an id.
    save_uint(print, (qn_uint_t)(len << 1));
    save_bytes(print, text, len);
    save_byte(print, 0);
}

// Shortest text that reads back as the same single-precision value.
static size_t format_float(char *buf, size_t size, qn_float_t f, char sign) {
    return (size_t)qn_format_float(f, buf, size, 'g', QN_FLOAT_REPR_PREC, sign);
}

static void save_obj(const qn_print_t *print, qn_obj_t o) {
    char buf[64];
    // The singletons are compared by identity and need no more than their type byte.
    if (o == qn_const_none || o == qn_const_false || o == qn_const_true || o == qn_const_ellipsis) {
        save_byte(print, o == qn_const_none ? QNC_OBJ_NONE
            : o == qn_const_false           ? QNC_OBJ_FALSE
            : o == qn_const_true            ? QNC_OBJ_TRUE
                                            : QNC_OBJ_ELLIPSIS);
    } else if (qn_obj_is_str(o) || qn_obj_is_exact_type(o, &qn_type_bytes)) {
        size_t len;
        const char *data = qn_obj_str_get_data(o, &len);
        save_text(print, qn_obj_is_str(o) ? QNC_OBJ_STR : QNC_OBJ_BYTES, data, len);
    } else if (qn_obj_is_int(o)) {
        vstr_t vstr;
        qn_print_t vstr_print;
        // Integers are saved as decimal text of any length, so the buffer has to be able to grow;
        // 16 is just its starting size. load_obj parses the text in base 10.
        vstr_init_print(&vstr, 16, &vstr_print);
        qn_obj_print_helper(&vstr_print, o, PRINT_REPR);
        save_text(print, QNC_OBJ_INT, vstr.buf, vstr.len);
        vstr_clear(&vstr);
    } else if (qn_obj_is_float(o)) {
        size_t len = format_float(buf, sizeof(buf), qn_obj_float_get(o), 0);
        save_text(print, QNC_OBJ_FLOAT, buf, len);
    } else if (qn_obj_is_exact_type(o, &qn_type_complex)) {
        qn_float_t real;
        qn_float_t imag;
        qn_obj_complex_get(o, &real, &imag);
        size_t len = format_float(buf, sizeof(buf) / 2, real, 0);
        // The forced sign separates the two parts, as the number parser requires: without it, 1.5
        // and 2 would run together instead of giving 1.5+2j. Each part gets half of buf.
        len += format_float(buf + len, sizeof(buf) / 2, imag, '+');
        buf[len++] = 'j';
        save_text(print, QNC_OBJ_COMPLEX, buf, len);
    } else if (qn_obj_is_exact_type(o, &qn_type_tuple)) {
        size_t n;
        qn_obj_t *items;
        qn_obj_tuple_get(o, &n, &items);
        save_byte(print, QNC_OBJ_TUPLE);
        save_uint(print, (qn_uint_t)n);
        for (size_t i = 0; i < n; ++i) {
            save_obj(print, items[i]);
        }
    } else {
        // Reached in the middle of saving, after earlier parts of the file have already been
        // passed to print.
        qn_raise_ValueError_varg(QN_ERROR_TEXT("can't save %q constant"), qn_obj_get_type(o)->name);
    }
}

// The tables the whole tree refers to.
static void scan_tree(const qn_raw_code_t *rc, code_refs_t *module_refs) {
    code_refs_t refs = {0, 0, 0};
    bool ok = scan_code(rc->fun_data, rc->fun_data_len, &refs);
    qn_assert(ok);
    // The tables are shared, so the largest need of any block decides their size. n_children is
    // left out because it belongs to one block only.
    at_least(&module_refs->n_qstr, refs.n_qstr);
    at_least(&module_refs->n_obj, refs.n_obj);
    // The number of children is taken from the code itself: a block whose highest child index is 2
    // has children 0 to 2 visited.
    for (size_t i = 0; i < refs.n_children; ++i) {
        scan_tree(rc->children[i], module_refs);
    }
}

static void save_raw_code(const qn_print_t *print, const qn_raw_code_t *rc) {
    qn_assert(rc->kind == QN_CODE_BYTECODE);
    code_refs_t refs = {0, 0, 0};
    // The result needs no test here: scan_tree has already asserted it for every block of this
    // tree.
    scan_code(rc->fun_data, rc->fun_data_len, &refs);
    qn_uint_t kind_len = (qn_uint_t)rc->fun_data_len << QNC_RAW_CODE_LEN_SHIFT;
    if (refs.n_children > 0) {
        kind_len |= QNC_RAW_CODE_HAS_CHILDREN;
    }
    save_uint(print, kind_len);
    save_bytes(print, rc->fun_data, rc->fun_data_len);
    // The count is written only along with the flag set above, because the loader reads it only
    // then.
    if (refs.n_children > 0) {
        save_uint(print, (qn_uint_t)refs.n_children);
        for (size_t i = 0; i < refs.n_children; ++i) {
            save_raw_code(print, rc->children[i]);
        }
    }
}

void qn_raw_code_save(const qn_compiled_module_t *cm, const qn_print_t *print) {
    const uint8_t header[4] = {QN_QNC_MAGIC, QN_QNC_VERSION, QN_QNC_SUB_VERSION, QNC_SMALL_INT_BITS};
    save_bytes(print, header, sizeof(header));

    // Entry 0, the source file name, is always present.
    code_refs_t refs = {1, 0, 0};
    // The whole tree is scanned first because the table sizes precede the entries and the code.
    // Entries past the highest index in use are not written.
    scan_tree(cm->rc, &refs);
    save_uint(print, (qn_uint_t)refs.n_qstr);
    save_uint(print, (qn_uint_t)refs.n_obj);
    const qn_module_constants_t *constants = &cm->context->constants;
    for (size_t i = 0; i < refs.n_qstr; ++i) {
        save_qstr(print, constants->qstr_table[i]);
    }
    for (size_t i = 0; i < refs.n_obj; ++i) {
        save_obj(print, constants->obj_table[i]);
    }
    save_raw_code(print, cm->rc);
}
