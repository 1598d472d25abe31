// Hash maps, hash sets and dictionary objects.
#pragma once

#include "py/obj.h"

struct qn_map_elem_t {
    qn_obj_t key;
    qn_obj_t value;
};

struct qn_rom_map_elem_t {
    qn_rom_obj_t key;
    qn_rom_obj_t value;
};

struct qn_map_t {
    size_t all_keys_are_qstrs : 1;
    size_t is_fixed : 1;   // read-only: plain lookups only
    size_t is_ordered : 1; // dense array in insertion order, searched linearly
    size_t used : (8 * sizeof(size_t) - 3);
    size_t alloc;
    qn_map_elem_t *table;
};

enum qn_map_lookup_kind_t {
    QN_MAP_LOOKUP = 0,
    QN_MAP_LOOKUP_ADD_IF_NOT_FOUND = 1,
    QN_MAP_LOOKUP_REMOVE_IF_FOUND = 2,
    QN_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND = 3, // sets only
};

struct qn_obj_dict_t {
    qn_obj_base_t base;
    qn_map_t map;
};

// Read-only member tables in flash.
#define QN_DEFINE_CONST_MAP(map_name, table_name)                                              \
    const qn_map_t map_name = {1, 1, 1, QN_ARRAY_SIZE(table_name), QN_ARRAY_SIZE(table_name), \
        (qn_map_elem_t *)(qn_rom_map_elem_t *)table_name}
#define QN_DEFINE_CONST_DICT(dict_name, table_name)                                                  \
    const qn_obj_dict_t dict_name = {{&qn_type_dict}, {1, 1, 1, QN_ARRAY_SIZE(table_name),          \
                                                          QN_ARRAY_SIZE(table_name),                 \
                                                          (qn_map_elem_t *)(qn_rom_map_elem_t *)table_name}}

static inline bool qn_map_slot_is_filled(const qn_map_t *map, size_t pos) {
    return map->table[pos].key != QN_OBJ_NULL && map->table[pos].key != QN_OBJ_SENTINEL;
}

// Advances whenever a map may have lost a key and whenever a dictionary is made (it may take
// the place of one that died): a cache that knows a key is absent from a map, as long as that
// map keeps its table and its count of entries, is valid while the epoch stays.
extern size_t qn_map_epoch;

void qn_map_init(qn_map_t *map, size_t n);
void qn_map_init_fixed_table(qn_map_t *map, size_t n, const qn_obj_t *table);
void qn_map_deinit(qn_map_t *map);
qn_map_elem_t *qn_map_lookup(qn_map_t *map, qn_obj_t index, qn_map_lookup_kind_t lookup_kind);
// qn_map_lookup past the lookup cache (py/runtime.h has the cached form inline); cache_entry is
// the key's entry of the cache, updated when the key is found.
qn_map_elem_t *qn_map_lookup_search(qn_map_t *map, qn_obj_t index, qn_map_lookup_kind_t lookup_kind,
    uint8_t *cache_entry);
// Hash tables up to this size place keys by their base hash (py/map.cpp).
#define QN_MAP_SMALL_TABLE_MAX (255)

// A plain lookup of the interned string index in a small hash map of interned strings, past the
// lookup cache.
qn_map_elem_t *qn_map_find_qstr(qn_map_t *map, qn_obj_t index, uint8_t *cache_entry);
static inline bool qn_map_lookup_is_qstr_find(const qn_map_t *map, qn_obj_t index, qn_map_lookup_kind_t lookup_kind) {
    return lookup_kind == QN_MAP_LOOKUP && map->all_keys_are_qstrs && !map->is_ordered && map->alloc - 1 < QN_MAP_SMALL_TABLE_MAX &&
           qn_obj_is_qstr(index);
}
// The entry of the lookup cache for key: every word bit from 1 to 10 counts, so interned
// strings, small ints and heap records all spread over the whole cache.
static inline size_t qn_map_lookup_cache_index(qn_obj_t key) {
    return ((QN_OBJ_TO_UINT(key) >> 4) ^ (QN_OBJ_TO_UINT(key) >> 1)) & 127;
}
void qn_map_clear(qn_map_t *map);
void qn_map_rehash(qn_map_t *map);
size_t qn_hash_allocation_size(size_t at_least);

struct qn_set_t {
    size_t alloc;
    size_t used;
    qn_obj_t *table;
};

static inline bool qn_set_slot_is_filled(const qn_set_t *set, size_t pos) {
    return set->table[pos] != QN_OBJ_NULL && set->table[pos] != QN_OBJ_SENTINEL;
}

void qn_set_init(qn_set_t *set, size_t n);
qn_obj_t qn_set_lookup(qn_set_t *set, qn_obj_t index, qn_map_lookup_kind_t lookup_kind);
void qn_set_rehash(qn_set_t *set);
qn_obj_t qn_set_remove_first(qn_set_t *set);
void qn_set_clear(qn_set_t *set);

// Dictionaries.
enum qn_dict_view_kind_t {
    QN_DICT_VIEW_ITEMS = 0,
    QN_DICT_VIEW_KEYS = 1,
    QN_DICT_VIEW_VALUES = 2,
};

qn_obj_t qn_obj_new_dict(size_t n_args);
void qn_obj_dict_init(qn_obj_dict_t *dict, size_t n_args);
size_t qn_obj_dict_len(qn_obj_t self_in);
qn_obj_t qn_obj_dict_get(qn_obj_t self_in, qn_obj_t index);
qn_obj_t qn_obj_dict_store(qn_obj_t self_in, qn_obj_t key, qn_obj_t value);
qn_obj_t qn_obj_dict_delete(qn_obj_t self_in, qn_obj_t key);
qn_obj_t qn_obj_dict_copy(qn_obj_t self_in);
void qn_ensure_not_fixed(const qn_obj_dict_t *dict);
static inline qn_map_t *qn_obj_dict_get_map(qn_obj_t dict) { return &((qn_obj_dict_t *)QN_OBJ_TO_PTR(dict))->map; }
