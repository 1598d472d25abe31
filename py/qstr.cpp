// Interned strings: build-time pools in flash, run-time pools and text chunks on the heap.
#include "py/qstr.h"

#include <string.h>

#include "py/gc.h"
#include "py/misc.h"
#include "py/runtime.h"
#include "py/state.h"

#define QSTR_LEN_MAX (255)

// ---- Build-time pools ---------------------------------------------------------------------
static const qstr_hash_t qstr_static_hashes[] = {
#define QDEF0(id, hash, len, text) hash,
#define QDEF1(id, hash, len, text)
#include "genhdr/qstrdefs.generated.h"
#undef QDEF0
#undef QDEF1
};

static const qstr_len_t qstr_static_lengths[] = {
#define QDEF0(id, hash, len, text) len,
#define QDEF1(id, hash, len, text)
#include "genhdr/qstrdefs.generated.h"
#undef QDEF0
#undef QDEF1
};

static const qstr_hash_t qstr_sorted_hashes[] = {
#define QDEF0(id, hash, len, text)
#define QDEF1(id, hash, len, text) hash,
#include "genhdr/qstrdefs.generated.h"
#undef QDEF0
#undef QDEF1
};

static const qstr_len_t qstr_sorted_lengths[] = {
#define QDEF0(id, hash, len, text)
#define QDEF1(id, hash, len, text) len,
#include "genhdr/qstrdefs.generated.h"
#undef QDEF0
#undef QDEF1
};

#define QSTR_STATIC_COUNT QN_ARRAY_SIZE(qstr_static_lengths)

// The entry arrays are never written through these pointers: the pools are read-only.
const qstr_pool_t qn_qstr_const_pool_static = {
    nullptr,
    0,
    0,
    QUILLON_ALLOC_QSTR_ENTRIES_INIT,
    QSTR_STATIC_COUNT,
    const_cast<qstr_hash_t *>(qstr_static_hashes),
    const_cast<qstr_len_t *>(qstr_static_lengths),
    {
#define QDEF0(id, hash, len, text) text,
#define QDEF1(id, hash, len, text)
#include "genhdr/qstrdefs.generated.h"
#undef QDEF0
#undef QDEF1
    },
};

const qstr_pool_t qn_qstr_const_pool = {
    &qn_qstr_const_pool_static,
    QSTR_STATIC_COUNT,
    1,
    QUILLON_ALLOC_QSTR_ENTRIES_INIT,
    QN_QSTRnumber_of - QSTR_STATIC_COUNT,
    const_cast<qstr_hash_t *>(qstr_sorted_hashes),
    const_cast<qstr_len_t *>(qstr_sorted_lengths),
    {
#define QDEF0(id, hash, len, text)
#define QDEF1(id, hash, len, text) text,
#include "genhdr/qstrdefs.generated.h"
#undef QDEF0
#undef QDEF1
    },
};

static_assert(QN_ARRAY_SIZE(qstr_static_hashes) == 217, "ids 0-216 are fixed");
static_assert(QN_QSTR___xor__ == 216, "ids 0-216 are fixed");

// ---- Pools --------------------------------------------------------------------------------
// One heap block: head, text pointers, hash bytes, length bytes.
static size_t qstr_pool_bytes(size_t alloc) {
    return offsetof(qstr_pool_t, qstrs) + alloc * (sizeof(const char *) + sizeof(qstr_hash_t) + sizeof(qstr_len_t));
}

void qstr_reset(void) {
    QN_STATE_VM(last_pool) = &qn_qstr_const_pool;
    QN_STATE_VM(qstr_last_chunk) = nullptr;
    QN_STATE_VM(qstr_last_alloc) = 0;
    QN_STATE_VM(qstr_last_used) = 0;
}

void qstr_init(void) { qstr_reset(); }

// Turns *q into an entry index and returns the pool holding it.
static const qstr_pool_t *find_qstr(qstr *q) {
    // Build-time ids skip the run-time pools.
    const qstr_pool_t *pool = *q < QN_QSTRnumber_of ? &qn_qstr_const_pool : QN_STATE_VM(last_pool);
    while (*q < pool->total_prev_len) {
        pool = pool->prev;
    }
    *q -= pool->total_prev_len;
    qn_assert(*q < pool->len);
    return pool;
}

uint32_t qstr_compute_hash_word(const uint8_t *data, size_t len) {
    uint32_t hash = 5381;
    for (const uint8_t *top = data + len; data < top; ++data) {
        hash = (hash * 33) ^ *data;
    }
    return hash;
}

size_t qstr_compute_hash(const uint8_t *data, size_t len) {
    uint32_t hash = qstr_compute_hash_word(data, len) & 0xff;
    return hash == 0 ? 1 : hash;
}

static qstr find_strn_hashed(const char *str, size_t str_len, size_t hash) {
    for (const qstr_pool_t *pool = QN_STATE_VM(last_pool); pool != nullptr; pool = pool->prev) {
        if (pool->len == 0) {
            continue;
        }
        size_t low = 0;
        size_t high = pool->len - 1;
        if (pool->is_sorted) {
            while (high - low > 1) {
                size_t mid = (low + high) / 2;
                if (strncmp(str, pool->qstrs[mid], str_len) > 0) {
                    low = mid;
                } else {
                    high = mid;
                }
            }
        }
        for (size_t at = low; at <= high; ++at) {
            if (pool->hashes[at] == hash && pool->lengths[at] == str_len &&
                memcmp(pool->qstrs[at], str, str_len) == 0) {
                return pool->total_prev_len + at;
            }
        }
    }
    return QN_QSTRnull;
}

qstr qstr_find_strn(const char *str, size_t str_len) {
    if (str_len == 0) {
        return QN_QSTR_;
    }
    if (str_len > QSTR_LEN_MAX) {
        return QN_QSTRnull;
    }
    return find_strn_hashed(str, str_len, qstr_compute_hash((const uint8_t *)str, str_len));
}

qstr qstr_from_str(const char *str) { return qstr_from_strn(str, strlen(str)); }

// Room for n bytes of text: the current chunk, grown in place if possible, or a new one.
static char *qstr_chunk_reserve(size_t n) {
    char *chunk = QN_STATE_VM(qstr_last_chunk);
    if (chunk != nullptr && QN_STATE_VM(qstr_last_used) + n > QN_STATE_VM(qstr_last_alloc)) {
        if (m_realloc_maybe(chunk, QN_STATE_VM(qstr_last_alloc) + n, false) != nullptr) {
            QN_STATE_VM(qstr_last_alloc) += n;
        } else {
            // Give the unused tail back; the texts in it stay where they are.
            m_realloc_maybe(chunk, QN_STATE_VM(qstr_last_used), false);
            QN_STATE_VM(qstr_last_chunk) = chunk = nullptr;
        }
    }
    if (chunk == nullptr) {
        size_t alloc = n < QUILLON_ALLOC_QSTR_CHUNK_INIT ? QUILLON_ALLOC_QSTR_CHUNK_INIT : n;
        chunk = (char *)m_malloc_maybe_without_collect(alloc);
        if (chunk == nullptr && alloc != n) {
            alloc = n;
            chunk = (char *)m_malloc_maybe_without_collect(alloc);
        }
        if (chunk == nullptr) {
            m_malloc_fail(n);
        }
        QN_STATE_VM(qstr_last_chunk) = chunk;
        QN_STATE_VM(qstr_last_alloc) = alloc;
        QN_STATE_VM(qstr_last_used) = 0;
    }
    char *at = chunk + QN_STATE_VM(qstr_last_used);
    QN_STATE_VM(qstr_last_used) += n;
    return at;
}

// The newest pool with a free entry; a new one of twice the size when the newest is full.
static qstr_pool_t *qstr_pool_with_room(void) {
    const qstr_pool_t *newest = QN_STATE_VM(last_pool);
    if (newest != &qn_qstr_const_pool && newest->len < newest->alloc) {
        return const_cast<qstr_pool_t *>(newest);
    }
    size_t alloc = newest->alloc * 2;
    size_t bytes = qstr_pool_bytes(alloc);
    qstr_pool_t *pool = (qstr_pool_t *)m_malloc_maybe(bytes);
    if (pool == nullptr) {
        // The text just copied may be the chunk's only reference: drop the chunk with it.
        QN_STATE_VM(qstr_last_chunk) = nullptr;
        m_malloc_fail(bytes);
    }
    pool->prev = newest;
    pool->total_prev_len = newest->total_prev_len + newest->len;
    pool->is_sorted = 0;
    pool->alloc = alloc;
    pool->len = 0;
    pool->hashes = (qstr_hash_t *)(pool->qstrs + alloc);
    pool->lengths = pool->hashes + alloc;
    QN_STATE_VM(last_pool) = pool;
    return pool;
}

qstr qstr_from_strn(const char *str, size_t len) {
    if (len == 0) {
        return QN_QSTR_;
    }
    if (len > QSTR_LEN_MAX) {
        qn_raise_RuntimeError(QN_ERROR_TEXT("name too long"));
    }
    size_t hash = qstr_compute_hash((const uint8_t *)str, len);
    qstr q = find_strn_hashed(str, len, hash);
    if (q != QN_QSTRnull) {
        return q;
    }
    char *text = qstr_chunk_reserve(len + 1);
    memcpy(text, str, len);
    text[len] = '\0';
    // A collection while the pool is allocated keeps a new chunk alive through `text`.
    qstr_pool_t *pool = qstr_pool_with_room();
    size_t at = pool->len++;
    pool->hashes[at] = (qstr_hash_t)hash;
    pool->lengths[at] = (qstr_len_t)len;
    pool->qstrs[at] = text;
    return pool->total_prev_len + at;
}

// ---- Entry access -------------------------------------------------------------------------
size_t qstr_hash(qstr q) {
    const qstr_pool_t *pool = find_qstr(&q);
    return pool->hashes[q];
}

size_t qstr_len(qstr q) {
    const qstr_pool_t *pool = find_qstr(&q);
    return pool->lengths[q];
}

const char *qstr_str(qstr q) {
    const qstr_pool_t *pool = find_qstr(&q);
    return pool->qstrs[q];
}

const uint8_t *qstr_data(qstr q, size_t *len) {
    const qstr_pool_t *pool = find_qstr(&q);
    *len = pool->lengths[q];
    return (const uint8_t *)pool->qstrs[q];
}

// Counts over the run-time pools: pools, names, text bytes (with terminators) and all bytes.
void qstr_pool_info(size_t *n_pool, size_t *n_qstr, size_t *n_str_data_bytes, size_t *n_total_bytes) {
    *n_pool = 0;
    *n_qstr = 0;
    *n_str_data_bytes = 0;
    *n_total_bytes = 0;
    for (const qstr_pool_t *pool = QN_STATE_VM(last_pool); pool != nullptr && pool != &qn_qstr_const_pool;
         pool = pool->prev) {
        *n_pool += 1;
        *n_qstr += pool->len;
        for (size_t at = 0; at < pool->len; ++at) {
            *n_str_data_bytes += pool->lengths[at] + 1;
        }
        *n_total_bytes += qstr_pool_bytes(pool->alloc);
    }
    *n_total_bytes += *n_str_data_bytes;
}
