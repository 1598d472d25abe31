// Allocation layer, growable byte buffers and character helpers shared by the whole core.
#pragma once

#include <string.h>

#include "py/qnconfig.h"

// ---- Assertions ---------------------------------------------------------------------------
// A failed assertion prints its text and restarts into safe mode (hard-fault reason).
QN_NORETURN void qn_assert_fail(const char *expr, const char *file, int line);
// Evaluates expr once and yields void, so it can stand wherever an expression can. The failed text
// in the report is the source spelling of expr.
#define qn_assert(expr) ((expr) ? (void)0 : qn_assert_fail(#expr, __FILE__, __LINE__))

// ---- Allocation ---------------------------------------------------------------------------
#define M_MALLOC_ENSURE_ZEROED (1)
// Without this bit a failed allocation comes back as null and the caller has to test for it.
#define M_MALLOC_RAISE_ERROR (2)
// Leaving this bit out makes m_malloc_helper request the block with GC_ALLOC_NO_SCAN.
#define M_MALLOC_COLLECT (4)
#define M_MALLOC_WITH_FINALISER (8)

void *m_malloc(size_t num_bytes);
void *m_malloc0(size_t num_bytes);
void *m_malloc_maybe(size_t num_bytes);
void *m_malloc_without_collect(size_t num_bytes);
void *m_malloc_maybe_without_collect(size_t num_bytes);
void *m_malloc_with_finaliser(size_t num_bytes);
void *m_malloc_helper(size_t num_bytes, unsigned flags);
void *m_realloc(void *ptr, size_t new_num_bytes);
void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move);
void m_free(void *ptr);
// Does not return, so code after a call to it may rely on the allocation having succeeded.
QN_NORETURN void m_malloc_fail(size_t num_bytes);

#define m_new(type, num) ((type *)(m_malloc(sizeof(type) * (num))))
#define m_new0(type, num) ((type *)(m_malloc0(sizeof(type) * (num))))
#define m_new_maybe(type, num) ((type *)(m_malloc_maybe(sizeof(type) * (num))))
#define m_new_obj(type) (m_new(type, 1))
#define m_new_obj_maybe(type) (m_new_maybe(type, 1))
// Sizes a record with a trailing array from the offset of var_field, not from sizeof the record,
// so tail padding is not counted twice. With the field at offset 8 and three 4-byte elements it
// asks for 8 + 12 = 20 bytes.
#define m_new_obj_var(obj_type, var_field, var_type, var_num) \
    ((obj_type *)m_malloc(offsetof(obj_type, var_field) + sizeof(var_type) * (var_num)))
// old_num is dropped by the macro and not evaluated, so an expression with side effects there has
// no effect.
#define m_renew(type, ptr, old_num, new_num) ((type *)(m_realloc((ptr), sizeof(type) * (new_num))))
#define m_renew_maybe(type, ptr, old_num, new_num, allow_move) \
    ((type *)(m_realloc_maybe((ptr), sizeof(type) * (new_num), (allow_move))))
// num is evaluated and discarded; freeing needs only the pointer.
#define m_del(type, ptr, num) ((void)(num), m_free(ptr))
#define m_del_obj(type, ptr) (m_del(type, ptr, 1))

// ---- Growable byte buffer -----------------------------------------------------------------
struct vstr_t {
    size_t alloc;
    size_t len;
    char *buf;
    bool fixed_buf; // buf is the caller's and cannot grow
    bool local_buf; // buf is the caller's until the text outgrows it and moves to the heap
};

// A forward declaration is enough here, because the functions below take only pointers to it.
struct qn_print_t;

void vstr_init(vstr_t *vstr, size_t alloc);
void vstr_init_len(vstr_t *vstr, size_t len);
void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf);
void vstr_init_print(vstr_t *vstr, size_t alloc, qn_print_t *print);
// Printing into the caller's buffer buf of alloc bytes first, the heap once the text is longer.
void vstr_init_print_local(vstr_t *vstr, size_t alloc, char *buf, qn_print_t *print);
void vstr_clear(vstr_t *vstr);
vstr_t *vstr_new(size_t alloc);
void vstr_free(vstr_t *vstr);
// Forgets the text but keeps buf and alloc, so the buffer can be filled again without a new
// allocation.
static inline void vstr_reset(vstr_t *vstr) { vstr->len = 0; }
// Returns buf as it stands and adds no terminator; pair it with vstr_len. Growing the buffer can
// move it and leave this pointer stale.
static inline char *vstr_str(vstr_t *vstr) { return vstr->buf; }
static inline size_t vstr_len(vstr_t *vstr) { return vstr->len; }
void vstr_hint_size(vstr_t *vstr, size_t size);
void vstr_ensure_extra(vstr_t *vstr, size_t size);
char *vstr_extend(vstr_t *vstr, size_t size);
char *vstr_add_len(vstr_t *vstr, size_t len);
char *vstr_null_terminated_str(vstr_t *vstr);
void vstr_add_byte(vstr_t *vstr, uint8_t v);
void vstr_add_char(vstr_t *vstr, uint32_t chr);
void vstr_add_str(vstr_t *vstr, const char *str);
void vstr_add_strn(vstr_t *vstr, const char *str, size_t len);
void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, uint8_t b);
void vstr_ins_char(vstr_t *vstr, size_t char_pos, uint32_t chr);
void vstr_cut_head_bytes(vstr_t *vstr, size_t bytes_to_cut);
void vstr_cut_tail_bytes(vstr_t *vstr, size_t bytes_to_cut);
void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut);
void vstr_printf(vstr_t *vstr, const char *fmt, ...);

// ---- Characters ---------------------------------------------------------------------------
typedef uint32_t unichar;

unichar utf8_get_char(const uint8_t *s);
const uint8_t *utf8_next_char(const uint8_t *s);
size_t utf8_ptr_to_index(const uint8_t *s, const uint8_t *ptr);
size_t utf8_charlen(const uint8_t *str, size_t len);
bool utf8_check(const uint8_t *p, size_t len);
// Bit 7 is set in each byte of a multi-byte sequence. The result is 0 or 0x80, so test it for
// truth and not against 1.
#define UTF8_IS_NONASCII(ch) ((ch) & 0x80)
// Continuation bytes have the form 10xxxxxx: 0xA9 & 0xC0 is 0x80 and matches, while the lead byte
// 0xC3 gives 0xC0 and does not.
#define UTF8_IS_CONT(ch) (((ch) & 0xC0) == 0x80)

bool unichar_isspace(unichar c);
bool unichar_isalpha(unichar c);
bool unichar_isprint(unichar c);
bool unichar_isdigit(unichar c);
bool unichar_isxdigit(unichar c);
bool unichar_isident(unichar c);
bool unichar_isalnum(unichar c);
bool unichar_isupper(unichar c);
bool unichar_islower(unichar c);
unichar unichar_tolower(unichar c);
unichar unichar_toupper(unichar c);
int unichar_xdigit_value(unichar c);
