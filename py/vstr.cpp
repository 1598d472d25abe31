// Growable byte buffers on the heap or in a caller's fixed buffer.
#include <stdarg.h>

#include "py/qnprint.h"
#include "py/runtime.h"

// Keeps a length-counted text in buf, which has alloc bytes of room with the first len in use.
// fixed_buf marks a caller's buffer that may not grow, local_buf one that is given up for the heap
// once it is too small; with neither flag set, buf is heap memory owned by the vstr. Appends go
// through vstr_add_len, which has vstr_ensure_extra make room and then advances len, so earlier
// pointers into buf may be stale afterwards. The print adapters feed a qn_print_t into the same
// path. A terminator is written on request, by vstr_null_terminated_str.
void vstr_init(vstr_t *vstr, size_t alloc) {
    if (alloc < 1) {
        alloc = 1;
    }
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = (char *)m_malloc_without_collect(alloc); // text: never scanned for pointers
    vstr->fixed_buf = false;
    vstr->local_buf = false;
}

void vstr_init_len(vstr_t *vstr, size_t len) {
    // For SIZE_MAX the len + 1 below would wrap to 0, and vstr_init would allocate a single byte
    // for a huge len.
    if (len == SIZE_MAX) {
        m_malloc_fail(len);
    }
    // The spare byte lets vstr_null_terminated_str add its terminator without reallocating. The
    // len bytes themselves are left uninitialised.
    vstr_init(vstr, len + 1);
    vstr->len = len;
}

void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf) {
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = buf;
    vstr->fixed_buf = true;
    vstr->local_buf = false;
}

static void vstr_print_strn(void *data, const char *str, size_t len) {
    vstr_add_strn((vstr_t *)data, str, len);
}

void vstr_init_print(vstr_t *vstr, size_t alloc, qn_print_t *print) {
    vstr_init(vstr, alloc);
    print->data = vstr;
    print->print_strn = vstr_print_strn;
}

// Starts in buf and moves to the heap when the text outgrows it. vstr_resize then drops local_buf,
// so vstr_clear has to be called even though nothing was allocated here.
void vstr_init_print_local(vstr_t *vstr, size_t alloc, char *buf, qn_print_t *print) {
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = buf;
    vstr->fixed_buf = false;
    vstr->local_buf = true;
    print->data = vstr;
    print->print_strn = vstr_print_strn;
}

void vstr_clear(vstr_t *vstr) {
    if (!vstr->fixed_buf && !vstr->local_buf) {
        m_del(char, vstr->buf, vstr->alloc);
    }
    vstr->buf = NULL;
    vstr->alloc = 0;
    vstr->len = 0;
}

vstr_t *vstr_new(size_t alloc) {
    vstr_t *vstr = m_new_obj(vstr_t);
    vstr_init(vstr, alloc);
    return vstr;
}

void vstr_free(vstr_t *vstr) {
    if (vstr != NULL) {
        if (!vstr->fixed_buf) {
            m_del(char, vstr->buf, vstr->alloc);
        }
        m_del_obj(vstr_t, vstr);
    }
}

static QN_NORETURN void vstr_fixed_full(void) {
    qn_raise_msg(&qn_type_RuntimeError, NULL);
}

// Reallocates to exactly new_alloc bytes; a text in the caller's buffer moves to the heap.
static void vstr_resize(vstr_t *vstr, size_t new_alloc) {
    if (vstr->fixed_buf) {
        vstr_fixed_full();
    }
    if (vstr->local_buf) {
        char *buf = (char *)m_malloc_without_collect(new_alloc);
        // Copies the len bytes in use, not the whole capacity. The old storage belongs to the
        // caller and is not freed.
        memcpy(buf, vstr->buf, vstr->len);
        vstr->buf = buf;
        vstr->local_buf = false;
    } else {
        vstr->buf = m_renew(char, vstr->buf, vstr->alloc, new_alloc);
    }
    vstr->alloc = new_alloc;
}

// Adds exactly size bytes of capacity and returns where they begin. len stays as it was, so bytes
// written there do not count as text yet.
char *vstr_extend(vstr_t *vstr, size_t size) {
    if (size > SIZE_MAX - vstr->alloc) {
        m_malloc_fail(size);
    }
    size_t old_alloc = vstr->alloc;
    vstr_resize(vstr, old_alloc + size);
    return vstr->buf + old_alloc;
}

void vstr_ensure_extra(vstr_t *vstr, size_t size) {
    // len never exceeds alloc, so this subtraction cannot wrap, while len + size could.
    if (size <= vstr->alloc - vstr->len) {
        return;
    }
    if (vstr->fixed_buf) {
        vstr_fixed_full();
    }
    size_t needed = vstr->len + size;
    // A wrapped sum comes out smaller than size; the second bound keeps the + 24 below from
    // wrapping.
    if (needed < size || needed > SIZE_MAX - 24) {
        m_malloc_fail(size);
    }
    // Rounds down to a multiple of 8 before adding 24, which leaves at least 17 spare bytes:
    // needed 17 gives 16 + 24 = 40.
    size_t new_alloc = (needed & ~(size_t)7) + 24;
    // Half as much again if there is room for it, so that a text built in small steps is copied
    // O(log n) times.
    size_t grown = vstr->alloc + vstr->alloc / 2;
    // With 100 bytes full and one more wanted, new_alloc is 96 + 24 = 120 and grown is 150. If 150
    // cannot be had, the code falls through to 120. A local buffer is excluded because it is not a
    // heap block that could be reallocated.
    if (grown > new_alloc && !vstr->local_buf) {
        char *buf = (char *)m_realloc_maybe(vstr->buf, grown, true);
        if (buf != NULL) {
            vstr->buf = buf;
            vstr->alloc = grown;
            return;
        }
    }
    vstr_resize(vstr, new_alloc);
}

void vstr_hint_size(vstr_t *vstr, size_t size) {
    vstr_ensure_extra(vstr, size);
}

char *vstr_add_len(vstr_t *vstr, size_t len) {
    vstr_ensure_extra(vstr, len);
    char *p = vstr->buf + vstr->len;
    vstr->len += len;
    return p;
}

char *vstr_null_terminated_str(vstr_t *vstr) {
    // When the text fills the buffer one more byte is needed, which raises for a fixed buffer. len
    // does not count the terminator, so a later append overwrites it.
    if (vstr->len == vstr->alloc) {
        vstr_extend(vstr, 1);
    }
    vstr->buf[vstr->len] = '\0';
    return vstr->buf;
}

void vstr_add_byte(vstr_t *vstr, uint8_t b) {
    *vstr_add_len(vstr, 1) = (char)b;
}

void vstr_add_char(vstr_t *vstr, uint32_t chr) {
    qn_assert(chr < 0x110000);
    if (chr < 0x80) {
        vstr_add_byte(vstr, (uint8_t)chr);
        return;
    }
    size_t n = chr < 0x800 ? 2 : chr < 0x10000 ? 3 : 4;
    static const uint8_t lead[5] = {0, 0, 0xc0, 0xe0, 0xf0};
    char *p = vstr_add_len(vstr, n);
    // Fills the continuation bytes from the last to the first, six bits each, leaving the top bits
    // for the lead byte. 0x20ac takes 3 bytes: 0xac, then 0x82, then 0xe0 | 0x2 = 0xe2.
    for (size_t i = n - 1; i > 0; --i) {
        p[i] = (char)(0x80 | (chr & 0x3f));
        chr >>= 6;
    }
    p[0] = (char)(lead[n] | chr);
}

void vstr_add_str(vstr_t *vstr, const char *str) {
    vstr_add_strn(vstr, str, strlen(str));
}

void vstr_add_strn(vstr_t *vstr, const char *str, size_t len) {
    if (len > 0) {
        memcpy(vstr_add_len(vstr, len), str, len);
    }
}

void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, uint8_t b) {
    if (byte_pos > vstr->len) {
        byte_pos = vstr->len;
    }
    vstr_ensure_extra(vstr, 1);
    // Taken after vstr_ensure_extra, which may have moved buf.
    char *p = vstr->buf + byte_pos;
    memmove(p + 1, p, vstr->len - byte_pos);
    *p = (char)b;
    ++vstr->len;
}

// Inserts one byte: the line editor passes the bytes of a character one at a time.
void vstr_ins_char(vstr_t *vstr, size_t char_pos, uint32_t chr) {
    vstr_ins_byte(vstr, char_pos, (uint8_t)chr);
}

void vstr_cut_head_bytes(vstr_t *vstr, size_t bytes_to_cut) {
    vstr_cut_out_bytes(vstr, 0, bytes_to_cut);
}

void vstr_cut_tail_bytes(vstr_t *vstr, size_t bytes_to_cut) {
    vstr->len = bytes_to_cut < vstr->len ? vstr->len - bytes_to_cut : 0;
}

void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut) {
    if (byte_pos >= vstr->len) {
        return;
    }
    // Compared by subtraction so that a huge bytes_to_cut cannot overflow byte_pos + bytes_to_cut.
    // Cutting 2 bytes at 1 from "abcdef" moves 3 bytes down and leaves "adef".
    if (bytes_to_cut >= vstr->len - byte_pos) {
        vstr->len = byte_pos;
        return;
    }
    char *p = vstr->buf + byte_pos;
    memmove(p, p + bytes_to_cut, vstr->len - byte_pos - bytes_to_cut);
    vstr->len -= bytes_to_cut;
}

void vstr_printf(vstr_t *vstr, const char *fmt, ...) {
    qn_print_t print = {vstr, vstr_print_strn};
    va_list ap;
    va_start(ap, fmt);
    qn_vprintf(&print, fmt, ap);
    va_end(ap);
}
