// Hash maps and hash sets: open addressing with linear probing, plus the ordered (linear) map mode.
#include "py/map.h"

#include <string.h>

#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"

// Table sizes for growth: mostly primes, spaced roughly by a factor of 1.3 to 1.5.
static const uint16_t hash_allocation_sizes[] = {0, 2, 4, 6, 8, 10, 12, 17, 23, 29, 37, 47, 59, 73, 97, 127,
    167, 223, 293, 389, 521, 691, 919, 1223, 1627, 2161, 3229, 4831, 7243, 10861, 16273, 24407, 36607, 54907};

// Growth step of an ordered table.
#define ORDERED_MAP_GROW_BY (4)

size_t qn_hash_allocation_size(size_t at_least) {
    for (size_t i = 0; i < QN_ARRAY_SIZE(hash_allocation_sizes); ++i) {
        if (hash_allocation_sizes[i] >= at_least) {
            return hash_allocation_sizes[i];
        }
    }
    return (at_least + at_least / 2) | 1;
}

// A zeroed table of n entries; a byte count that does not fit a word is an allocation failure.
static void *new_zeroed_table(size_t n, size_t entry_size) {
    if (n > SIZE_MAX / entry_size) {
        m_malloc_fail(SIZE_MAX);
    }
    return m_malloc0(n * entry_size);
}

// Deleted markers make a table worth rebuilding when an insertion probed past at least this many
// and they were at least a quarter of its probe; tables smaller than this never purge.
#define PURGE_MIN_DELETED (8)

// Hash tables up to QN_MAP_SMALL_TABLE_MAX follow the base rules. Larger ones place texts by all
// 32 bits of their hash computation (one hash byte has only 255 values, so thousands of string
// keys would share 255 home slots and probe through one long run) and keep a quarter of their
// slots empty.
static inline bool table_is_big(size_t alloc) {
    return alloc > QN_MAP_SMALL_TABLE_MAX;
}

// The text that places key in a big table: that of a str or bytes, or of the built-in base of an
// instance whose hash is still the one of that text (so it equals the plain value as a key).
static bool key_text(qn_obj_t key, const uint8_t **data, size_t *len) {
    if (qn_obj_is_qstr(key)) {
        *data = qstr_data(QN_OBJ_QSTR_VALUE(key), len);
        return true;
    }
    if (!qn_obj_is_str_or_bytes(key)) {
        if (!qn_obj_is_obj(key) || !(qn_obj_get_type(key)->flags & QN_TYPE_FLAG_INSTANCE_TYPE)) {
            return false;
        }
        qn_obj_t native = qn_obj_cast_to_native_base(key, &qn_type_str);
        if (native == QN_OBJ_NULL) {
            native = qn_obj_cast_to_native_base(key, &qn_type_bytes);
        }
        if (native == QN_OBJ_NULL || native == key || !qn_obj_is_str_or_bytes(native) ||
            qn_unary_op(QN_UNARY_OP_HASH, key) != QN_OBJ_NEW_SMALL_INT(qn_obj_str_get_hash(native))) {
            return false;
        }
        key = native;
    }
    *data = (const uint8_t *)qn_obj_str_get_data(key, len);
    return true;
}

// Interned strings hash by their stored byte, anything else through the hash operation (small
// ints are their own hash).
static qn_uint_t key_base_hash(qn_obj_t key) {
    if (qn_obj_is_small_int(key)) {
        return (qn_uint_t)QN_OBJ_SMALL_INT_VALUE(key);
    }
    if (qn_obj_is_qstr(key)) {
        return qstr_hash(QN_OBJ_QSTR_VALUE(key));
    }
    return (qn_uint_t)QN_OBJ_SMALL_INT_VALUE(qn_unary_op(QN_UNARY_OP_HASH, key));
}

// The hash that places key in a table of alloc slots: the base hash in small tables. Big tables
// take texts by all their hash bits and scramble every hash, so that runs of consecutive values
// do not fill runs of consecutive slots that every miss near them must probe to the end.
static qn_uint_t key_hash(qn_obj_t key, size_t alloc) {
    if (!table_is_big(alloc)) {
        return key_base_hash(key);
    }
    const uint8_t *data;
    size_t len;
    uint32_t h = key_text(key, &data, &len) ? qstr_compute_hash_word(data, len) : key_base_hash(key);
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

// False when the two keys cannot be equal without asking: distinct small ints or distinct
// interned strings.
static inline bool keys_may_be_equal(qn_obj_t a, qn_obj_t b) {
    return !((qn_obj_is_small_int(a) && qn_obj_is_small_int(b)) || (qn_obj_is_qstr(a) && qn_obj_is_qstr(b)));
}

// The growth size, at least at_least, whose table holds n_entries.
static size_t table_size_for(size_t n_entries, size_t at_least) {
    size_t size = qn_hash_allocation_size(at_least);
    while (table_is_big(size) && n_entries > size - size / 4) {
        size = qn_hash_allocation_size(size + 1);
    }
    return size;
}

// Whether an insertion that reached an empty slot after n_probed slots, n_deleted of them deleted
// markers, should rebuild the table first.
static bool insert_needs_rehash(size_t alloc, size_t used, size_t n_deleted, size_t n_probed) {
    if (table_is_big(alloc) && used + 1 > alloc - alloc / 4) {
        return true;
    }
    return n_deleted >= PURGE_MIN_DELETED && n_deleted * 4 >= n_probed;
}

// Clears the key of the slot at pos (keys lie stride words apart): empty when the next slot is
// empty, and then also the deleted markers right before it, which no probe sequence crosses any
// more; otherwise a deleted marker.
static void mark_removed(qn_obj_t *keys, size_t stride, size_t alloc, size_t pos) {
    size_t next = pos + 1 == alloc ? 0 : pos + 1;
    if (keys[next * stride] != QN_OBJ_NULL) {
        keys[pos * stride] = QN_OBJ_SENTINEL;
        return;
    }
    keys[pos * stride] = QN_OBJ_NULL;
    for (size_t prev = pos == 0 ? alloc - 1 : pos - 1; prev != pos && keys[prev * stride] == QN_OBJ_SENTINEL;
         prev = prev == 0 ? alloc - 1 : prev - 1) {
        keys[prev * stride] = QN_OBJ_NULL;
    }
}

size_t qn_map_epoch;

void qn_map_init(qn_map_t *map, size_t n) {
    map->alloc = n;
    map->table = n == 0 ? NULL : (qn_map_elem_t *)new_zeroed_table(n, sizeof(qn_map_elem_t));
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->is_ordered = 0;
}

void qn_map_init_fixed_table(qn_map_t *map, size_t n, const qn_obj_t *table) {
    map->alloc = n;
    map->used = n;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 1;
    map->is_ordered = 1;
    map->table = (qn_map_elem_t *)table;
}

void qn_map_deinit(qn_map_t *map) {
    ++qn_map_epoch;
    if (!map->is_fixed) {
        m_del(qn_map_elem_t, map->table, map->alloc);
    }
    map->used = 0;
    map->alloc = 0;
    map->table = NULL;
}

void qn_map_clear(qn_map_t *map) {
    qn_map_deinit(map);
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
}

static qn_map_elem_t *map_fill_slot(qn_map_t *map, qn_map_elem_t *slot, qn_obj_t index);

// Re-inserts the filled entries in slot order into a new table of new_alloc slots (which holds
// them within the load limit), dropping the deleted markers.
static void map_rehash_to(qn_map_t *map, size_t new_alloc) {
    size_t old_alloc = map->alloc;
    qn_map_elem_t *old_table = map->table;
    qn_map_elem_t *new_table = (qn_map_elem_t *)new_zeroed_table(new_alloc, sizeof(qn_map_elem_t));
    map->alloc = new_alloc;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->table = new_table;
    for (size_t i = 0; i < old_alloc; ++i) {
        qn_obj_t key = old_table[i].key;
        if (key != QN_OBJ_NULL && key != QN_OBJ_SENTINEL) {
            size_t pos = key_hash(key, new_alloc) % new_alloc;
            while (new_table[pos].key != QN_OBJ_NULL) {
                pos = pos + 1 == new_alloc ? 0 : pos + 1;
            }
            map_fill_slot(map, &new_table[pos], key)->value = old_table[i].value;
        }
    }
    m_del(qn_map_elem_t, old_table, old_alloc);
}

void qn_map_rehash(qn_map_t *map) {
    map_rehash_to(map, table_size_for(map->used + 1, map->alloc + 1));
}

// Key comparisons may run code that changes the map; a lookup then starts again on the new table.
static inline bool map_changed(const qn_map_t *map, const qn_map_elem_t *table, size_t alloc, size_t used) {
    return map->table != table || map->alloc != alloc || map->used != used;
}

static qn_map_elem_t *map_fill_slot(qn_map_t *map, qn_map_elem_t *slot, qn_obj_t index) {
    map->used++;
    slot->key = index;
    slot->value = QN_OBJ_NULL;
    if (!qn_obj_is_qstr(index)) {
        map->all_keys_are_qstrs = 0;
    }
    return slot;
}

static qn_map_elem_t *ordered_map_lookup(qn_map_t *map, qn_obj_t index, qn_map_lookup_kind_t lookup_kind,
    bool compare_only_ptrs, uint8_t *cache_entry) {
    qn_map_elem_t *table = map->table;
    const size_t alloc = map->alloc;
    const size_t used = map->used;
    for (size_t pos = 0; pos < used; ++pos) {
        qn_map_elem_t *elem = &table[pos];
        if (elem->key != index) {
            if (compare_only_ptrs) {
                continue;
            }
            bool equal = qn_obj_equal(elem->key, index);
            if (map_changed(map, table, alloc, used)) {
                return qn_map_lookup(map, index, lookup_kind);
            }
            if (!equal) {
                continue;
            }
        }
        if (lookup_kind & QN_MAP_LOOKUP_REMOVE_IF_FOUND) {
            ++qn_map_epoch;
            qn_obj_t value = elem->value;
            map->used = used - 1;
            memmove(elem, elem + 1, (used - 1 - pos) * sizeof(qn_map_elem_t));
            elem = &table[used - 1];
            elem->key = QN_OBJ_NULL;
            elem->value = value;
        }
        *cache_entry = (uint8_t)(elem - table);
        return elem;
    }
    if (!(lookup_kind & QN_MAP_LOOKUP_ADD_IF_NOT_FOUND)) {
        return NULL;
    }
    if (used == alloc) {
        map->table = m_renew(qn_map_elem_t, table, alloc, alloc + ORDERED_MAP_GROW_BY);
        memset(map->table + alloc, 0, ORDERED_MAP_GROW_BY * sizeof(qn_map_elem_t));
        map->alloc = alloc + ORDERED_MAP_GROW_BY;
    }
    return map_fill_slot(map, &map->table[used], index);
}

// Keys compare as words: the common case of name lookups, misses included.
qn_map_elem_t *qn_map_find_qstr(qn_map_t *map, qn_obj_t index, uint8_t *cache_entry) {
    qn_map_elem_t *table = map->table;
    const size_t alloc = map->alloc;
    size_t pos = qstr_hash(QN_OBJ_QSTR_VALUE(index)) % alloc;
    for (size_t n = alloc; n > 0; --n) {
        qn_obj_t key = table[pos].key;
        if (key == index) {
            *cache_entry = (uint8_t)pos;
            return &table[pos];
        }
        if (key == QN_OBJ_NULL) {
            return NULL;
        }
        pos = pos + 1 == alloc ? 0 : pos + 1;
    }
    return NULL;
}

qn_map_elem_t *qn_map_lookup_search(qn_map_t *map, qn_obj_t index, qn_map_lookup_kind_t lookup_kind,
    uint8_t *cache_entry) {
    qn_assert(!map->is_fixed || lookup_kind == QN_MAP_LOOKUP);
    const bool add = lookup_kind & QN_MAP_LOOKUP_ADD_IF_NOT_FOUND;
    const size_t alloc = map->alloc;

    // In an all-qstr map a qstr is found by identity and a str object by content; nothing else can match.
    bool compare_only_ptrs = map->all_keys_are_qstrs;
    if (compare_only_ptrs && !qn_obj_is_qstr(index)) {
        if (qn_obj_is_exact_type(index, &qn_type_str)) {
            compare_only_ptrs = false;
        } else if (!add) {
            return NULL;
        }
    }

    if (map->is_ordered) {
        return ordered_map_lookup(map, index, lookup_kind, compare_only_ptrs, cache_entry);
    }

    if (alloc == 0 && !add) {
        return NULL;
    }
    if (lookup_kind == QN_MAP_LOOKUP && compare_only_ptrs && !table_is_big(alloc)) {
        return qn_map_find_qstr(map, index, cache_entry);
    }
    bool hashed_big = table_is_big(map->alloc);
    qn_uint_t hash = key_hash(index, map->alloc);
    if (map->alloc == 0) {
        qn_map_rehash(map);
    }

    for (;;) {
        if (table_is_big(map->alloc) != hashed_big) {
            hashed_big = !hashed_big;
            hash = key_hash(index, map->alloc);
        }
        qn_map_elem_t *table = map->table;
        const size_t alloc = map->alloc;
        const size_t used = map->used;
        const size_t start_pos = hash % alloc;
        size_t pos = start_pos;
        qn_map_elem_t *avail_slot = NULL;
        size_t n_deleted = 0;
        size_t n_probed = 0;
        do {
            qn_map_elem_t *slot = &table[pos];
            ++n_probed;
            if (slot->key == QN_OBJ_NULL) {
                if (!add) {
                    return NULL;
                }
                if (insert_needs_rehash(alloc, used, n_deleted, n_probed)) {
                    break;
                }
                return map_fill_slot(map, avail_slot != NULL ? avail_slot : slot, index);
            } else if (slot->key == QN_OBJ_SENTINEL) {
                ++n_deleted;
                if (avail_slot == NULL) {
                    avail_slot = slot;
                }
            } else {
                bool match = slot->key == index;
                if (!match && !compare_only_ptrs && keys_may_be_equal(slot->key, index)) {
                    match = qn_obj_equal(slot->key, index);
                    if (map_changed(map, table, alloc, used)) {
                        return qn_map_lookup(map, index, lookup_kind);
                    }
                }
                if (match) {
                    if (lookup_kind & QN_MAP_LOOKUP_REMOVE_IF_FOUND) {
                        ++qn_map_epoch;
                        map->used = used - 1;
                        mark_removed(&table->key, 2, alloc, pos);
                    }
                    *cache_entry = (uint8_t)pos;
                    return slot;
                }
            }
            pos = pos + 1 == alloc ? 0 : pos + 1;
        } while (pos != start_pos);

        // Not present, and the table is full or due for a rebuild.
        if (!add) {
            return NULL;
        }
        if (n_probed == alloc && avail_slot != NULL && n_deleted < PURGE_MIN_DELETED) {
            return map_fill_slot(map, avail_slot, index);
        }
        map_rehash_to(map, table_size_for(used + 1, avail_slot != NULL ? alloc : alloc + 1));
    }
}

qn_map_elem_t *qn_map_lookup(qn_map_t *map, qn_obj_t index, qn_map_lookup_kind_t lookup_kind) {
    return qn_map_lookup_cached(map, index, lookup_kind);
}

// ---- Sets -----------------------------------------------------------------------------------

void qn_set_init(qn_set_t *set, size_t n) {
    set->alloc = n;
    set->used = 0;
    set->table = n == 0 ? NULL : (qn_obj_t *)new_zeroed_table(n, sizeof(qn_obj_t));
}

// As map_rehash_to, for a set.
static void set_rehash_to(qn_set_t *set, size_t new_alloc) {
    size_t old_alloc = set->alloc;
    qn_obj_t *old_table = set->table;
    qn_obj_t *new_table = (qn_obj_t *)new_zeroed_table(new_alloc, sizeof(qn_obj_t));
    set->alloc = new_alloc;
    set->used = 0;
    set->table = new_table;
    for (size_t i = 0; i < old_alloc; ++i) {
        qn_obj_t item = old_table[i];
        if (item != QN_OBJ_NULL && item != QN_OBJ_SENTINEL) {
            size_t pos = key_hash(item, new_alloc) % new_alloc;
            while (new_table[pos] != QN_OBJ_NULL) {
                pos = pos + 1 == new_alloc ? 0 : pos + 1;
            }
            new_table[pos] = item;
            set->used++;
        }
    }
    m_del(qn_obj_t, old_table, old_alloc);
}

void qn_set_rehash(qn_set_t *set) {
    set_rehash_to(set, table_size_for(set->used + 1, set->alloc + 1));
}

static qn_obj_t set_fill_slot(qn_set_t *set, qn_obj_t *slot, qn_obj_t index) {
    set->used++;
    *slot = index;
    return index;
}

qn_obj_t qn_set_lookup(qn_set_t *set, qn_obj_t index, qn_map_lookup_kind_t lookup_kind) {
    const bool add = lookup_kind & QN_MAP_LOOKUP_ADD_IF_NOT_FOUND;
    if (set->alloc == 0 && !add) {
        return QN_OBJ_NULL;
    }
    bool hashed_big = table_is_big(set->alloc);
    qn_uint_t hash = key_hash(index, set->alloc);
    if (set->alloc == 0) {
        qn_set_rehash(set);
    }

    for (;;) {
        if (table_is_big(set->alloc) != hashed_big) {
            hashed_big = !hashed_big;
            hash = key_hash(index, set->alloc);
        }
        qn_obj_t *table = set->table;
        const size_t alloc = set->alloc;
        const size_t used = set->used;
        const size_t start_pos = hash % alloc;
        size_t pos = start_pos;
        qn_obj_t *avail_slot = NULL;
        size_t n_deleted = 0;
        size_t n_probed = 0;
        do {
            qn_obj_t *slot = &table[pos];
            ++n_probed;
            if (*slot == QN_OBJ_NULL) {
                if (!add) {
                    return QN_OBJ_NULL;
                }
                if (insert_needs_rehash(alloc, used, n_deleted, n_probed)) {
                    break;
                }
                return set_fill_slot(set, avail_slot != NULL ? avail_slot : slot, index);
            } else if (*slot == QN_OBJ_SENTINEL) {
                ++n_deleted;
                if (avail_slot == NULL) {
                    avail_slot = slot;
                }
            } else {
                bool match = *slot == index;
                if (!match && keys_may_be_equal(*slot, index)) {
                    match = qn_obj_equal(*slot, index);
                    if (set->table != table || set->alloc != alloc || set->used != used) {
                        // The comparison ran code that changed the set: start again.
                        return qn_set_lookup(set, index, lookup_kind);
                    }
                }
                if (match) {
                    qn_obj_t item = *slot;
                    if (lookup_kind & QN_MAP_LOOKUP_REMOVE_IF_FOUND) {
                        set->used = used - 1;
                        mark_removed(table, 1, alloc, pos);
                    }
                    return item;
                }
            }
            pos = pos + 1 == alloc ? 0 : pos + 1;
        } while (pos != start_pos);

        // Not present, and the table is full or due for a rebuild.
        if (!add) {
            return QN_OBJ_NULL;
        }
        if (n_probed == alloc && avail_slot != NULL && n_deleted < PURGE_MIN_DELETED) {
            return set_fill_slot(set, avail_slot, index);
        }
        set_rehash_to(set, table_size_for(used + 1, avail_slot != NULL ? alloc : alloc + 1));
    }
}

qn_obj_t qn_set_remove_first(qn_set_t *set) {
    for (size_t pos = 0; pos < set->alloc; ++pos) {
        if (qn_set_slot_is_filled(set, pos)) {
            qn_obj_t item = set->table[pos];
            set->used--;
            mark_removed(set->table, 1, set->alloc, pos);
            return item;
        }
    }
    return QN_OBJ_NULL;
}

void qn_set_clear(qn_set_t *set) {
    m_del(qn_obj_t, set->table, set->alloc);
    set->alloc = 0;
    set->used = 0;
    set->table = NULL;
}
