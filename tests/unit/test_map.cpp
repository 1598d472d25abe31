// Hash maps, ordered maps and hash sets.
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "py/map.h"
#include "py/objlist.h"
#include "tests/unit/qn_test.h"

namespace {

// Checks maps and sets by looking into their tables: which slot a key takes, how alloc and used
// change, and what a removal leaves behind. Searching, adding and removing all go through one
// lookup call whose kind argument selects the action. A map is either hashed, with colliding keys
// moved on to other slots, or ordered, with entries packed in insertion order; is_ordered is set
// after initialisation and before the first store. Random sequences are also compared step by step
// with standard containers.
class MapTest : public QnTest {};

qn_obj_t I(qn_int_t v) {
    return QN_OBJ_NEW_SMALL_INT(v);
}

// Position of key in a hash table, or -1.
int slot_of(const qn_map_t *map, qn_obj_t key) {
    // Scans for the object word without hashing, so the position found does not depend on the
    // lookup under test.
    for (size_t i = 0; i < map->alloc; ++i) {
        if (map->table[i].key == key) {
            return (int)i;
        }
    }
    return -1;
}

// The lookup returns the entry for the key, whether found or just added, so the same call inserts
// a new key or replaces the value of an existing one.
void store(qn_map_t *map, qn_obj_t key, qn_obj_t value) {
    qn_map_lookup(map, key, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
}

// A request between two table entries goes up to the next one, such as 13 to 17. For 54908 the
// formula gives 54908 + 27454 = 82362, and setting the lowest bit makes it 82363.
TEST(MapSizes, GrowthSizeIsFirstTableEntryAtLeastTheRequest) {
    struct {
        size_t at_least;
        size_t size;
    } cases[] = {
        {0, 0}, {1, 2}, {2, 2}, {3, 4}, {11, 12}, {13, 17}, {18, 23}, {54907, 54907},
        {54908, (54908 + 54908 / 2) | 1}, // beyond the table: x + x/2, made odd
    };
    for (auto c : cases) {
        EXPECT_EQ(qn_hash_allocation_size(c.at_least), c.size) << c.at_least;
    }
}

// A hashed table grows only when a key finds no slot left: 17 slots take keys 13 to 17, and key 18
// brings 23. An ordered table grows by four slots at a time, so key 5 brings 8 and key 9 brings
// 12.
TEST_F(MapTest, TablesFillCompletelyBeforeTheyGrow) {
    struct {
        bool ordered;
        std::vector<size_t> allocs; // alloc after inserting key 1, 2, 3 ...
    } cases[] = {
        {false, {2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 17, 17, 17, 17, 17, 23}},
        {true, {4, 4, 4, 4, 8, 8, 8, 8, 12}},
    };
    for (const auto &c : cases) {
        qn_map_t map;
        qn_map_init(&map, 0);
        map.is_ordered = c.ordered;
        for (size_t i = 0; i < c.allocs.size(); ++i) {
            store(&map, I(100 + 7 * i), I(i));
            EXPECT_EQ(map.alloc, c.allocs[i]) << "ordered " << c.ordered << " after key " << i + 1;
            EXPECT_EQ(map.used, i + 1);
        }
        // Every entry survived the rehashes with its value.
        for (size_t i = 0; i < c.allocs.size(); ++i) {
            qn_map_elem_t *elem = qn_map_lookup(&map, I(100 + 7 * i), QN_MAP_LOOKUP);
            ASSERT_NE(elem, nullptr);
            EXPECT_EQ(elem->value, I(i));
        }
        qn_map_deinit(&map);
    }
}

TEST_F(MapTest, RemovalLeavesEmptySlotOnlyBeforeAnEmptySlot) {
    // Small ints hash to their value: in 4 slots, 0 and 4 share home slot 0 and 4 lands in slot 1.
    qn_map_t map;
    qn_map_init(&map, 4);
    store(&map, I(0), I(10));
    store(&map, I(4), I(14));
    ASSERT_EQ(slot_of(&map, I(0)), 0);
    ASSERT_EQ(slot_of(&map, I(4)), 1);

    // Slot 1 is followed by an empty slot: it becomes empty, and the removed value is handed back.
    qn_map_elem_t *removed = qn_map_lookup(&map, I(4), QN_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_NE(removed, nullptr);
    // The removed entry's value stays readable in its slot only until the slot is used again, so
    // it is checked before the next store.
    EXPECT_EQ(removed->value, I(14));
    EXPECT_EQ(map.table[1].key, QN_OBJ_NULL);
    EXPECT_EQ(map.used, 1u);

    // Slot 0 is followed by a filled slot: it becomes a deleted marker, which keeps 4 reachable.
    store(&map, I(4), I(14));
    qn_map_lookup(&map, I(0), QN_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(map.table[0].key, QN_OBJ_SENTINEL);
    ASSERT_NE(qn_map_lookup(&map, I(4), QN_MAP_LOOKUP), nullptr);
    EXPECT_EQ(qn_map_lookup(&map, I(0), QN_MAP_LOOKUP), nullptr);

    // A later insertion with the same home slot reuses the deleted marker.
    store(&map, I(8), I(18));
    // 8 mod 4 is 0, so the search starts at the marker, but it has to pass the 4 in slot 1 before
    // it can conclude that 8 is absent and take slot 0.
    EXPECT_EQ(slot_of(&map, I(8)), 0);
    EXPECT_EQ(map.used, 2u);
    EXPECT_EQ(map.alloc, 4u);
    qn_map_deinit(&map);
}

TEST_F(MapTest, FullTableReusesDeletedSlotInsteadOfGrowing) {
    qn_map_t map;
    qn_map_init(&map, 2);
    store(&map, I(0), I(0));
    store(&map, I(1), I(1));
    qn_map_lookup(&map, I(0), QN_MAP_LOOKUP_REMOVE_IF_FOUND); // slot 1 is filled: deleted marker
    ASSERT_EQ(map.table[0].key, QN_OBJ_SENTINEL);
    store(&map, I(3), I(3)); // home slot 1 is taken, no empty slot anywhere
    EXPECT_EQ(map.alloc, 2u);
    EXPECT_EQ(slot_of(&map, I(3)), 0);
    EXPECT_EQ(qn_map_lookup(&map, I(5), QN_MAP_LOOKUP), nullptr); // a full turn ends a failed search
    // Now both slots hold live keys and there is no marker to reuse, so the table has to grow to
    // fit three entries.
    store(&map, I(5), I(5));
    EXPECT_EQ(map.alloc, 4u);
    EXPECT_EQ(map.used, 3u);
    qn_map_deinit(&map);
}

// The key is taken as an unsigned 32-bit value before the modulo: -1 becomes 4294967295, which
// leaves 11 when divided by 23. Each key gets a fresh map, so it lands in its home slot without
// collisions.
TEST_F(MapTest, NegativeIntKeyHashesAsUnsigned32Bits) {
    struct {
        qn_int_t key;
        int slot; // 2^32 + key mod 23
    } cases[] = {{-1, 11}, {-5, 7}, {-23, 12}, {QN_SMALL_INT_MIN, 9}};
    for (auto c : cases) {
        qn_map_t map;
        qn_map_init(&map, 23);
        store(&map, I(c.key), qn_const_none);
        EXPECT_EQ(slot_of(&map, I(c.key)), c.slot) << c.key;
        qn_map_deinit(&map);
    }
}

// A str object with the same characters as an interned key is a different object word, so
// comparing words alone would miss it. The entry found must still carry the interned key, and
// removal has to accept the str object as well.
TEST_F(MapTest, InternedKeysAreFoundByEqualStrObject) {
    for (bool ordered : {false, true}) {
        qn_map_t map;
        qn_map_init(&map, 0);
        map.is_ordered = ordered;
        store(&map, QN_OBJ_NEW_QSTR(QN_QSTR_update), I(1));
        store(&map, QN_OBJ_NEW_QSTR(QN_QSTR_popitem), I(2));
        ASSERT_TRUE(map.all_keys_are_qstrs);

        qn_obj_t text = qn_obj_new_str_copy(&qn_type_str, (const uint8_t *)"popitem", 7);
        ASSERT_FALSE(qn_obj_is_qstr(text));
        qn_map_elem_t *elem = qn_map_lookup(&map, text, QN_MAP_LOOKUP);
        ASSERT_NE(elem, nullptr) << "ordered " << ordered;
        EXPECT_EQ(elem->value, I(2));
        EXPECT_EQ(elem->key, QN_OBJ_NEW_QSTR(QN_QSTR_popitem));

        // Same length and different only in the last character, so a match on length or on a
        // prefix is not enough.
        qn_obj_t other = qn_obj_new_str_copy(&qn_type_str, (const uint8_t *)"popitex", 7);
        EXPECT_EQ(qn_map_lookup(&map, other, QN_MAP_LOOKUP), nullptr);

        ASSERT_NE(qn_map_lookup(&map, text, QN_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
        EXPECT_EQ(map.used, 1u);
        EXPECT_EQ(qn_map_lookup(&map, QN_OBJ_NEW_QSTR(QN_QSTR_popitem), QN_MAP_LOOKUP), nullptr);
        qn_map_deinit(&map);
    }
}

TEST_F(MapTest, NonStringKeyInAllQstrMapIsAbsentWithoutHashing) {
    qn_map_t map;
    qn_map_init(&map, 4);
    store(&map, QN_OBJ_NEW_QSTR(QN_QSTR_update), I(1));
    // A list cannot be hashed: reaching the hash would raise.
    qn_obj_t list = qn_obj_new_list(0, nullptr);
    // The expectations run inside the catch so that an exception from any of the three lookups
    // ends up in exc.
    qn_obj_t exc = qn_test_catch([&] {
        EXPECT_EQ(qn_map_lookup(&map, list, QN_MAP_LOOKUP), nullptr);
        EXPECT_EQ(qn_map_lookup(&map, list, QN_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
        EXPECT_EQ(qn_map_lookup(&map, I(3), QN_MAP_LOOKUP), nullptr);
    });
    EXPECT_EQ(exc, QN_OBJ_NULL);
    // Adding one clears the flag.
    store(&map, I(3), I(2));
    EXPECT_FALSE(map.all_keys_are_qstrs);
    EXPECT_NE(qn_map_lookup(&map, I(3), QN_MAP_LOOKUP), nullptr);
    qn_map_deinit(&map);
}

TEST_F(MapTest, OrderedRemovalKeepsInsertionOrder) {
    qn_map_t map;
    qn_map_init(&map, 0);
    map.is_ordered = 1;
    for (int k : {5, 3, 9, 1}) {
        store(&map, I(k), I(k * 10));
    }
    // Removing index 1 moves 9 and 1 down by one place, which keeps the order without a deleted
    // marker. The value has to be read from the returned entry before another store writes to that
    // slot.
    qn_map_elem_t *removed = qn_map_lookup(&map, I(3), QN_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->value, I(30));
    EXPECT_EQ(removed, &map.table[3]); // handed back just past the new end
    ASSERT_EQ(map.used, 3u);
    EXPECT_EQ(map.table[0].key, I(5));
    EXPECT_EQ(map.table[1].key, I(9));
    EXPECT_EQ(map.table[2].key, I(1));
    qn_map_deinit(&map);
}

TEST_F(MapTest, FixedTableIsOrderedAndSearchable) {
    // Keys and values alternate, and the count given to the initialiser is the number of pairs.
    // The map borrows this array, so the array must outlive its use by the map.
    const qn_obj_t pairs[] = {QN_OBJ_NEW_QSTR(QN_QSTR_get), I(1), QN_OBJ_NEW_QSTR(QN_QSTR_pop), I(2)};
    qn_map_t map;
    qn_map_init_fixed_table(&map, 2, pairs);
    EXPECT_TRUE(map.is_fixed && map.is_ordered && map.all_keys_are_qstrs);
    EXPECT_EQ(map.used, 2u);
    ASSERT_NE(qn_map_lookup(&map, QN_OBJ_NEW_QSTR(QN_QSTR_pop), QN_MAP_LOOKUP), nullptr);
    EXPECT_EQ(qn_map_lookup(&map, QN_OBJ_NEW_QSTR(QN_QSTR_pop), QN_MAP_LOOKUP)->value, I(2));
    EXPECT_EQ(qn_map_lookup(&map, QN_OBJ_NEW_QSTR(QN_QSTR_keys), QN_MAP_LOOKUP), nullptr);
    qn_map_clear(&map); // drops the borrowed table without freeing it
    EXPECT_FALSE(map.is_fixed);
    EXPECT_EQ(map.alloc, 0u);
}

// Random inserts, replacements and removals checked against a shadow model, in both table modes.
TEST_F(MapTest, RandomOperationsMatchShadowModel) {
    for (bool ordered : {false, true}) {
        std::mt19937 rng(ordered ? 7 : 11);
        qn_map_t map;
        qn_map_init(&map, 0);
        map.is_ordered = ordered;
        std::map<qn_int_t, qn_int_t> shadow;
        std::vector<qn_int_t> order; // insertion order of the live keys
        for (int step = 0; step < 4000; ++step) {
            // Keys -60..59 collide heavily in small tables; the phases shift between growing and shrinking.
            qn_int_t key = (qn_int_t)(rng() % 120) - 60;
            // In even phases six of ten operations store and two remove; in odd phases three store
            // and five remove. The remaining two of ten only search.
            bool grow_phase = (step / 500) % 2 == 0;
            unsigned op = rng() % 10;
            if (op < (grow_phase ? 6u : 3u)) {
                qn_int_t value = (qn_int_t)step;
                store(&map, I(key), I(value));
                // This test has to come before the shadow is written, since that adds the key.
                // Replacing the value of a live key keeps its old place in the order; a key that
                // was removed and stored again goes to the end.
                if (shadow.find(key) == shadow.end()) {
                    order.push_back(key);
                }
                shadow[key] = value;
            } else if (op < 8) {
                qn_map_elem_t *elem = qn_map_lookup(&map, I(key), QN_MAP_LOOKUP_REMOVE_IF_FOUND);
                auto it = shadow.find(key);
                ASSERT_EQ(elem != nullptr, it != shadow.end()) << "step " << step;
                if (elem != nullptr) {
                    EXPECT_EQ(elem->value, I(it->second));
                    shadow.erase(it);
                    order.erase(std::find(order.begin(), order.end(), key));
                }
            } else {
                qn_map_elem_t *elem = qn_map_lookup(&map, I(key), QN_MAP_LOOKUP);
                auto it = shadow.find(key);
                ASSERT_EQ(elem != nullptr, it != shadow.end()) << "step " << step;
                if (elem != nullptr) {
                    EXPECT_EQ(elem->value, I(it->second));
                }
            }
            ASSERT_EQ(map.used, shadow.size()) << "step " << step;
        }
        // The table holds exactly the shadow's entries (and, when ordered, in insertion order).
        std::vector<qn_int_t> keys;
        // The scan covers alloc rather than used, because a hashed table has empty and deleted
        // slots between the live ones.
        for (size_t i = 0; i < map.alloc; ++i) {
            if (qn_map_slot_is_filled(&map, i)) {
                keys.push_back(QN_OBJ_SMALL_INT_VALUE(map.table[i].key));
                EXPECT_EQ(map.table[i].value, I(shadow[keys.back()]));
            }
        }
        if (ordered) {
            EXPECT_EQ(keys, order);
        } else {
            // Slot order in a hashed table says nothing about insertion order, so both sides are
            // sorted and only the contents are compared.
            std::sort(keys.begin(), keys.end());
            std::sort(order.begin(), order.end());
            EXPECT_EQ(keys, order);
        }
        qn_map_deinit(&map);
    }
}

TEST_F(MapTest, SetOperationsMatchShadowModel) {
    std::mt19937 rng(3);
    qn_set_t set;
    qn_set_init(&set, 0);
    std::set<qn_int_t> shadow;
    for (int step = 0; step < 3000; ++step) {
        qn_int_t item = (qn_int_t)(rng() % 90) - 45;
        // Taken before the shadow changes, because the expected result and the update below both
        // depend on the state before the operation.
        bool present = shadow.count(item) != 0;
        qn_map_lookup_kind_t kind = (qn_map_lookup_kind_t)(rng() % 4);
        qn_obj_t result = qn_set_lookup(&set, I(item), kind);
        // The two adding kinds return the item either way, even when the combined kind has just
        // removed it. A plain search or removal returns it only if it was present.
        bool found_or_added = kind == QN_MAP_LOOKUP_ADD_IF_NOT_FOUND || kind == QN_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND || present;
        EXPECT_EQ(result, found_or_added ? I(item) : QN_OBJ_NULL) << "step " << step;
        if (kind == QN_MAP_LOOKUP_ADD_IF_NOT_FOUND || (kind == QN_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND && !present)) {
            shadow.insert(item);
        } else if (kind != QN_MAP_LOOKUP) {
            // This covers plain removal, which does nothing in the shadow for an absent item, and
            // the combined kind applied to an item that was present.
            shadow.erase(item);
        }
        ASSERT_EQ(set.used, shadow.size()) << "step " << step;
    }
    // remove_first drains the table from the lowest filled slot upwards.
    while (!shadow.empty()) {
        size_t lowest = 0;
        // The search needs no upper bound: the shadow is not empty and its size matched used, so a
        // filled slot exists.
        while (!qn_set_slot_is_filled(&set, lowest)) {
            ++lowest;
        }
        qn_obj_t expected = set.table[lowest];
        ASSERT_EQ(qn_set_remove_first(&set), expected);
        ASSERT_EQ(shadow.erase(QN_OBJ_SMALL_INT_VALUE(expected)), 1u);
    }
    EXPECT_EQ(qn_set_remove_first(&set), QN_OBJ_NULL);
    EXPECT_EQ(set.used, 0u);
    qn_set_clear(&set);
    EXPECT_EQ(set.alloc, 0u);
    EXPECT_EQ(set.table, nullptr);
}

// Only changes of alloc are recorded. The thirteen distinct items pass through the same sizes as a
// hashed map, and the last of them finds twelve full slots and forces the step to 17.
TEST_F(MapTest, SetGrowsThroughTheAllocationSizes) {
    qn_set_t set;
    qn_set_init(&set, 0);
    std::vector<size_t> allocs;
    for (int i = 0; i < 13; ++i) {
        qn_set_lookup(&set, I(i * 3), QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        if (allocs.empty() || allocs.back() != set.alloc) {
            allocs.push_back(set.alloc);
        }
    }
    EXPECT_EQ(allocs, (std::vector<size_t>{2, 4, 6, 8, 10, 12, 17}));
    qn_set_clear(&set);
}

} // namespace
