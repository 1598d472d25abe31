// Interned strings: names handled as small integer ids.
#pragma once

#include "py/qnconfig.h"

typedef size_t qstr;
typedef uint8_t qstr_hash_t;
typedef uint8_t qstr_len_t;

// Ids fixed at build time, generated from every QN_QSTR_name used in the sources.
enum {
#define QDEF0(id, hash, len, text) id,
#define QDEF1(id, hash, len, text) id,
#include "genhdr/qstrdefs.generated.h"
#undef QDEF0
#undef QDEF1
    QN_QSTRnumber_of,
};

#if defined(__clang__)
// clang cannot initialise a flexible array member: its builds (the fuzz targets) declare room for
// every build-time name, and heap pools still allocate only what they use.
#define QSTR_POOL_CAPACITY QN_QSTRnumber_of
#else
#define QSTR_POOL_CAPACITY
#endif

struct qstr_pool_t {
    const qstr_pool_t *prev;
    size_t total_prev_len : 31;
    size_t is_sorted : 1;
    size_t alloc;
    size_t len;
    qstr_hash_t *hashes;
    qstr_len_t *lengths;
    const char *qstrs[QSTR_POOL_CAPACITY];
};

// An entry of the hash index of run-time interned strings: the text's 32-bit hash and the id
// (0: empty entry).
struct qstr_index_entry_t {
    uint32_t hash;
    qstr id;
};

extern const qstr_pool_t qn_qstr_const_pool_static;
extern const qstr_pool_t qn_qstr_const_pool;

#define QSTR_FROM_STR_STATIC(s) (qstr_from_strn((s), strlen(s)))

void qstr_init(void);
void qstr_reset(void);

size_t qstr_compute_hash(const uint8_t *data, size_t len);
// All 32 bits of the hash computation, of which the stored hash keeps the low byte.
uint32_t qstr_compute_hash_word(const uint8_t *data, size_t len);
qstr qstr_find_strn(const char *str, size_t str_len);
// qstr_find_strn that also gives the hash of the text when it computed it (0 when not).
qstr qstr_find_strn_hash(const char *str, size_t str_len, size_t *hash);
qstr qstr_from_str(const char *str);
qstr qstr_from_strn(const char *str, size_t len);
// The id of the one-character text of an ASCII code (c < 128), interned on first use.
qstr qstr_of_ascii_char(uint8_t c);

size_t qstr_hash(qstr q);
size_t qstr_len(qstr q);
const char *qstr_str(qstr q);
const uint8_t *qstr_data(qstr q, size_t *len);

void qstr_pool_info(size_t *n_pool, size_t *n_qstr, size_t *n_str_data_bytes, size_t *n_total_bytes);
