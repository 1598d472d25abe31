// Hash maps and hash sets: open addressing with linear probing, plus the ordered (linear) map mode.
#include "py/map.h"

#include <string.h>

#include "py/objstr.h"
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

// Interned strings hash by their stored byte; anything else through the hash operation.
static qn_uint_t key_hash(qn_obj_t key) {
    if (qn_obj_is_qstr(key)) {
        return qstr_hash(QN_OBJ_QSTR_VALUE(key));
    }
    return (qn_uint_t)QN_OBJ_SMALL_INT_VALUE(qn_unary_op(QN_UNARY_OP_HASH, key));
}

static inline uint8_t *lookup_cache_entry(qn_obj_t key) {
    return &QN_STATE_VM(map_lookup_cache)[(QN_OBJ_TO_UINT(key) >> 2) & 127];
}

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

void qn_map_rehash(qn_map_t *map) {
    size_t old_alloc = map->alloc;
    size_t new_alloc = qn_hash_allocation_size(old_alloc + 1);
    qn_map_elem_t *old_table = map->table;
    qn_map_elem_t *new_table = (qn_map_elem_t *)new_zeroed_table(new_alloc, sizeof(qn_map_elem_t));
    map->alloc = new_alloc;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->table = new_table;
    for (size_t i = 0; i < old_alloc; ++i) {
        if (old_table[i].key != QN_OBJ_NULL && old_table[i].key != QN_OBJ_SENTINEL) {
            qn_map_lookup(map, old_table[i].key, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = old_table[i].value;
        }
    }
    m_del(qn_map_elem_t, old_table, old_alloc);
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

qn_map_elem_t *qn_map_lookup(qn_map_t *map, qn_obj_t index, qn_map_lookup_kind_t lookup_kind) {
    qn_assert(!map->is_fixed || lookup_kind == QN_MAP_LOOKUP);
    const bool add = lookup_kind & QN_MAP_LOOKUP_ADD_IF_NOT_FOUND;

    uint8_t *cache_entry = lookup_cache_entry(index);
    if (!(lookup_kind & QN_MAP_LOOKUP_REMOVE_IF_FOUND) && map->alloc > 0) {
        qn_map_elem_t *slot = &map->table[*cache_entry % map->alloc];
        if (slot->key == index) {
            return slot;
        }
    }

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

    if (map->alloc == 0 && !add) {
        return NULL;
    }
    qn_uint_t hash = key_hash(index);
    if (map->alloc == 0) {
        qn_map_rehash(map);
    }

    for (;;) {
        qn_map_elem_t *table = map->table;
        const size_t alloc = map->alloc;
        const size_t used = map->used;
        const size_t start_pos = hash % alloc;
        size_t pos = start_pos;
        qn_map_elem_t *avail_slot = NULL;
        do {
            qn_map_elem_t *slot = &table[pos];
            if (slot->key == QN_OBJ_NULL) {
                if (!add) {
                    return NULL;
                }
                return map_fill_slot(map, avail_slot != NULL ? avail_slot : slot, index);
            } else if (slot->key == QN_OBJ_SENTINEL) {
                if (avail_slot == NULL) {
                    avail_slot = slot;
                }
            } else {
                bool match = slot->key == index;
                if (!match && !compare_only_ptrs) {
                    match = qn_obj_equal(slot->key, index);
                    if (map_changed(map, table, alloc, used)) {
                        return qn_map_lookup(map, index, lookup_kind);
                    }
                }
                if (match) {
                    if (lookup_kind & QN_MAP_LOOKUP_REMOVE_IF_FOUND) {
                        map->used = used - 1;
                        slot->key = table[(pos + 1) % alloc].key == QN_OBJ_NULL ? QN_OBJ_NULL : QN_OBJ_SENTINEL;
                    }
                    *cache_entry = (uint8_t)pos;
                    return slot;
                }
            }
            pos = pos + 1 == alloc ? 0 : pos + 1;
        } while (pos != start_pos);

        // A full turn without an empty slot.
        if (!add) {
            return NULL;
        }
        if (avail_slot != NULL) {
            return map_fill_slot(map, avail_slot, index);
        }
        qn_map_rehash(map);
    }
}

// ---- Sets -----------------------------------------------------------------------------------

void qn_set_init(qn_set_t *set, size_t n) {
    set->alloc = n;
    set->used = 0;
    set->table = n == 0 ? NULL : (qn_obj_t *)new_zeroed_table(n, sizeof(qn_obj_t));
}

void qn_set_rehash(qn_set_t *set) {
    size_t old_alloc = set->alloc;
    size_t new_alloc = qn_hash_allocation_size(old_alloc + 1);
    qn_obj_t *old_table = set->table;
    qn_obj_t *new_table = (qn_obj_t *)new_zeroed_table(new_alloc, sizeof(qn_obj_t));
    set->alloc = new_alloc;
    set->used = 0;
    set->table = new_table;
    for (size_t i = 0; i < old_alloc; ++i) {
        if (old_table[i] != QN_OBJ_NULL && old_table[i] != QN_OBJ_SENTINEL) {
            qn_set_lookup(set, old_table[i], QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
    }
    m_del(qn_obj_t, old_table, old_alloc);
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
    qn_uint_t hash = key_hash(index);
    if (set->alloc == 0) {
        qn_set_rehash(set);
    }

    for (;;) {
        qn_obj_t *table = set->table;
        const size_t alloc = set->alloc;
        const size_t used = set->used;
        const size_t start_pos = hash % alloc;
        size_t pos = start_pos;
        qn_obj_t *avail_slot = NULL;
        do {
            qn_obj_t *slot = &table[pos];
            if (*slot == QN_OBJ_NULL) {
                if (!add) {
                    return QN_OBJ_NULL;
                }
                return set_fill_slot(set, avail_slot != NULL ? avail_slot : slot, index);
            } else if (*slot == QN_OBJ_SENTINEL) {
                if (avail_slot == NULL) {
                    avail_slot = slot;
                }
            } else {
                bool match = *slot == index;
                if (!match) {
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
                        *slot = table[(pos + 1) % alloc] == QN_OBJ_NULL ? QN_OBJ_NULL : QN_OBJ_SENTINEL;
                    }
                    return item;
                }
            }
            pos = pos + 1 == alloc ? 0 : pos + 1;
        } while (pos != start_pos);

        // A full turn without an empty slot.
        if (!add) {
            return QN_OBJ_NULL;
        }
        if (avail_slot != NULL) {
            return set_fill_slot(set, avail_slot, index);
        }
        qn_set_rehash(set);
    }
}

qn_obj_t qn_set_remove_first(qn_set_t *set) {
    for (size_t pos = 0; pos < set->alloc; ++pos) {
        if (qn_set_slot_is_filled(set, pos)) {
            qn_obj_t item = set->table[pos];
            set->used--;
            set->table[pos] = set->table[(pos + 1) % set->alloc] == QN_OBJ_NULL ? QN_OBJ_NULL : QN_OBJ_SENTINEL;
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
