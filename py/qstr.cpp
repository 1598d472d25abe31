// Interned strings: build-time pools in flash, run-time pools and text chunks on the heap.
#include "py/qstr.h"

#include <string.h>

#include "py/gc.h"
#include "py/misc.h"
#include "py/runtime.h"
#include "py/state.h"

#define QSTR_LEN_MAX (255)

// ---- Build-time pools ---------------------------------------------------------------------
static constexpr qstr_hash_t qstr_static_hashes[] = {
#define QDEF0(id, hash, len, text) hash,
#define QDEF1(id, hash, len, text)
#include "genhdr/qstrdefs.generated.h"
#undef QDEF0
#undef QDEF1
};

static constexpr qstr_len_t qstr_static_lengths[] = {
#define QDEF0(id, hash, len, text) len,
#define QDEF1(id, hash, len, text)
#include "genhdr/qstrdefs.generated.h"
#undef QDEF0
#undef QDEF1
};

static constexpr qstr_hash_t qstr_sorted_hashes[] = {
#define QDEF0(id, hash, len, text)
#define QDEF1(id, hash, len, text) hash,
#include "genhdr/qstrdefs.generated.h"
#undef QDEF0
#undef QDEF1
};

static constexpr qstr_len_t qstr_sorted_lengths[] = {
#define QDEF0(id, hash, len, text)
#define QDEF1(id, hash, len, text) len,
#include "genhdr/qstrdefs.generated.h"
#undef QDEF0
#undef QDEF1
};

#define QSTR_STATIC_COUNT QN_ARRAY_SIZE(qstr_static_lengths)

static constexpr size_t longest_const_len() {
    size_t longest = 0;
    for (qstr_len_t len : qstr_static_lengths) {
        longest = len > longest ? len : longest;
    }
    for (qstr_len_t len : qstr_sorted_lengths) {
        longest = len > longest ? len : longest;
    }
    return longest;
}

// No build-time name is longer: longer texts are only searched among the run-time ones.
static constexpr size_t QSTR_CONST_LONGEST_LEN = longest_const_len();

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

// ---- Index of the build-time names --------------------------------------------------------
// The build-time ids chained by hash byte, computed by the compiler into flash: a search visits
// the few names that share the text's hash instead of every fixed name.
#define QSTR_NO_ID (0xffff)
static_assert(QN_QSTRnumber_of < QSTR_NO_ID, "build-time ids fit the chains");

struct qstr_const_index_t {
    uint16_t first[256];
    uint16_t next[QN_QSTRnumber_of];
};

static constexpr qstr_const_index_t build_const_index() {
    qstr_const_index_t index{};
    for (size_t hash = 0; hash < 256; ++hash) {
        index.first[hash] = QSTR_NO_ID;
    }
    // Id 0 (no name) is never searched for; each chain runs in increasing id order.
    for (size_t id = QN_QSTRnumber_of - 1; id > 0; --id) {
        size_t hash = id < QSTR_STATIC_COUNT ? qstr_static_hashes[id] : qstr_sorted_hashes[id - QSTR_STATIC_COUNT];
        index.next[id] = index.first[hash];
        index.first[hash] = (uint16_t)id;
    }
    return index;
}

static constexpr qstr_const_index_t qstr_const_index = build_const_index();

static qstr find_const_strn(const char *str, size_t str_len, size_t hash) {
    for (size_t id = qstr_const_index.first[hash]; id != QSTR_NO_ID; id = qstr_const_index.next[id]) {
        const qstr_pool_t *pool = id < QSTR_STATIC_COUNT ? &qn_qstr_const_pool_static : &qn_qstr_const_pool;
        size_t at = id - pool->total_prev_len;
        if (pool->lengths[at] == str_len && memcmp(pool->qstrs[at], str, str_len) == 0) {
            return id;
        }
    }
    return QN_QSTRnull;
}

// ---- Pools --------------------------------------------------------------------------------
// One heap block: head, text pointers, hash bytes, length bytes.
static size_t qstr_pool_bytes(size_t alloc) {
    return offsetof(qstr_pool_t, qstrs) + alloc * (sizeof(const char *) + sizeof(qstr_hash_t) + sizeof(qstr_len_t));
}

void qstr_reset(void) {
    QN_STATE_VM(last_pool) = &qn_qstr_const_pool;
    QN_STATE_VM(qstr_index) = nullptr;
    QN_STATE_VM(qstr_index_alloc) = 0;
    QN_STATE_VM(qstr_index_off) = false;
    QN_STATE_VM(qstr_last_chunk) = nullptr;
    QN_STATE_VM(qstr_last_alloc) = 0;
    QN_STATE_VM(qstr_last_used) = 0;
    memset(QN_STATE_VM(qstr_ascii_ids), 0, sizeof(QN_STATE_VM(qstr_ascii_ids)));
    QN_STATE_VM(qstr_longest_len) = 0;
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

static inline size_t hash_byte_of_word(uint32_t hash_word) {
    uint32_t hash = hash_word & 0xff;
    return hash == 0 ? 1 : hash;
}

size_t qstr_compute_hash(const uint8_t *data, size_t len) {
    return hash_byte_of_word(qstr_compute_hash_word(data, len));
}

// ---- Index of the run-time names ------------------------------------------------------------
// Open addressing over the run-time ids by the full hash of their text, at most half full, so
// that a search probes a slot or two instead of scanning every run-time pool. It lives on the
// heap without scan permission, rooted in the state record. When it cannot grow it is dropped
// and searches scan the pools again.
#define QSTR_INDEX_MIN_ALLOC (64)

static bool qstr_text_is(qstr q, const char *str, size_t str_len) {
    size_t len;
    const uint8_t *data = qstr_data(q, &len);
    return len == str_len && memcmp(data, str, str_len) == 0;
}

static qstr index_find(const char *str, size_t str_len, uint32_t hash_word) {
    const qstr_index_entry_t *index = QN_STATE_VM(qstr_index);
    size_t mask = QN_STATE_VM(qstr_index_alloc) - 1;
    for (size_t pos = hash_word & mask;; pos = (pos + 1) & mask) {
        if (index[pos].id == QN_QSTRnull) {
            return QN_QSTRnull;
        }
        if (index[pos].hash == hash_word && qstr_text_is(index[pos].id, str, str_len)) {
            return index[pos].id;
        }
    }
}

static void index_put(qstr_index_entry_t *index, size_t alloc, uint32_t hash_word, qstr q) {
    size_t pos = hash_word & (alloc - 1);
    while (index[pos].id != QN_QSTRnull) {
        pos = (pos + 1) & (alloc - 1);
    }
    index[pos].hash = hash_word;
    index[pos].id = q;
}

// Enters the new run-time id q, first rebuilding the index twice as large if it would be more
// than half full.
static void index_add(qstr q, uint32_t hash_word) {
    if (QN_STATE_VM(qstr_index_off)) {
        return;
    }
    size_t alloc = QN_STATE_VM(qstr_index_alloc);
    size_t n_names = q + 1 - QN_QSTRnumber_of; // run-time ids follow the build-time ones
    if (2 * n_names > alloc) {
        size_t new_alloc = alloc == 0 ? QSTR_INDEX_MIN_ALLOC : 2 * alloc;
        qstr_index_entry_t *index =
            (qstr_index_entry_t *)m_malloc_maybe_without_collect(new_alloc * sizeof(qstr_index_entry_t));
        m_free(QN_STATE_VM(qstr_index));
        QN_STATE_VM(qstr_index) = index;
        QN_STATE_VM(qstr_index_alloc) = index != nullptr ? new_alloc : 0;
        if (index == nullptr) {
            QN_STATE_VM(qstr_index_off) = true;
            return;
        }
        for (qstr other = QN_QSTRnumber_of; other < q; ++other) {
            size_t len;
            const uint8_t *data = qstr_data(other, &len);
            index_put(index, new_alloc, qstr_compute_hash_word(data, len), other);
        }
        alloc = new_alloc;
    }
    index_put(QN_STATE_VM(qstr_index), alloc, hash_word, q);
}

// Texts are interned once, so the pools can be searched in any order: the run-time names
// through their index (or the pools newest first without one), then the build-time names.
static qstr find_strn_hashed(const char *str, size_t str_len, uint32_t hash_word) {
    size_t hash = hash_byte_of_word(hash_word);
    const qstr_pool_t *pool = QN_STATE_VM(last_pool);
    if (pool == nullptr) {
        return QN_QSTRnull;
    }
    if (!QN_STATE_VM(qstr_index_off)) {
        if (QN_STATE_VM(qstr_index_alloc) != 0) {
            qstr q = index_find(str, str_len, hash_word);
            if (q != QN_QSTRnull) {
                return q;
            }
        }
        return find_const_strn(str, str_len, hash);
    }
    for (; pool != &qn_qstr_const_pool; pool = pool->prev) {
        for (size_t at = 0; at < pool->len; ++at) {
            if (pool->hashes[at] == hash && pool->lengths[at] == str_len &&
                memcmp(pool->qstrs[at], str, str_len) == 0) {
                return pool->total_prev_len + at;
            }
        }
    }
    return find_const_strn(str, str_len, hash);
}

qstr qstr_find_strn_hash(const char *str, size_t str_len, size_t *hash) {
    *hash = 0;
    if (str_len == 0) {
        return QN_QSTR_;
    }
    if (str_len == 1 && (uint8_t)str[0] < 128 && QN_STATE_VM(qstr_ascii_ids)[(uint8_t)str[0]] != QN_QSTRnull) {
        return QN_STATE_VM(qstr_ascii_ids)[(uint8_t)str[0]];
    }
    if (str_len > QSTR_CONST_LONGEST_LEN && str_len > QN_STATE_VM(qstr_longest_len)) {
        return QN_QSTRnull; // no interned text is that long
    }
    uint32_t hash_word = qstr_compute_hash_word((const uint8_t *)str, str_len);
    *hash = hash_byte_of_word(hash_word);
    return find_strn_hashed(str, str_len, hash_word);
}

qstr qstr_find_strn(const char *str, size_t str_len) {
    size_t hash;
    return qstr_find_strn_hash(str, str_len, &hash);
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

// qstr_from_strn without the shortcut for one ASCII character.
static qstr intern_strn(const char *str, size_t len) {
    if (len > QSTR_LEN_MAX) {
        qn_raise_RuntimeError(QN_ERROR_TEXT("name too long"));
    }
    uint32_t hash_word = qstr_compute_hash_word((const uint8_t *)str, len);
    qstr q = find_strn_hashed(str, len, hash_word);
    if (q != QN_QSTRnull) {
        return q;
    }
    char *text = qstr_chunk_reserve(len + 1);
    memcpy(text, str, len);
    text[len] = '\0';
    // A collection while the pool is allocated keeps a new chunk alive through `text`.
    qstr_pool_t *pool = qstr_pool_with_room();
    size_t at = pool->len++;
    pool->hashes[at] = (qstr_hash_t)hash_byte_of_word(hash_word);
    pool->lengths[at] = (qstr_len_t)len;
    pool->qstrs[at] = text;
    q = pool->total_prev_len + at;
    index_add(q, hash_word);
    if (len > QN_STATE_VM(qstr_longest_len)) {
        QN_STATE_VM(qstr_longest_len) = len;
    }
    return q;
}

qstr qstr_from_strn(const char *str, size_t len) {
    if (len == 1 && (uint8_t)str[0] < 128) {
        return qstr_of_ascii_char((uint8_t)str[0]);
    }
    if (len == 0) {
        return QN_QSTR_;
    }
    return intern_strn(str, len);
}

// Found or interned once, then remembered; an id too large for the table is not kept.
qstr qstr_of_ascii_char(uint8_t c) {
    qn_assert(c < 128);
    qstr q = QN_STATE_VM(qstr_ascii_ids)[c];
    if (q == QN_QSTRnull) {
        char text = (char)c;
        q = intern_strn(&text, 1);
        if (q <= UINT16_MAX) {
            QN_STATE_VM(qstr_ascii_ids)[c] = (uint16_t)q;
        }
    }
    return q;
}

// ---- Entry access -------------------------------------------------------------------------
size_t qstr_hash(qstr q) {
    if (q < QSTR_STATIC_COUNT) {
        return qstr_static_hashes[q];
    }
    if (q < QN_QSTRnumber_of) {
        return qstr_sorted_hashes[q - QSTR_STATIC_COUNT];
    }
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
