// Lists.
#include "py/objlist.h"

#include "py/argcheck.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/sequence.h"

// Implements the list object as a resizable block of item slots, of which the first len are in use
// and the rest are null. Appending and extending enlarge the block through list_grow, and taking
// out single items goes through list_pop_at, which gives memory back as the list empties.
// Positions are checked or clamped once index conversion is over, because that conversion may run
// code that changes the same list. Sorting detaches the block from the list, merge sorts it and
// puts it back even when a comparison raises. The type object at the end ties these functions to
// operators, subscripts, iteration and method names.
#define LIST_MIN_ALLOC (4)

void qn_obj_list_init(qn_obj_list_t *o, size_t n) {
    o->base.type = &qn_type_list;
    // Even an empty list gets a block: n = 0 gives alloc 4, n = 9 gives alloc 9.
    // qn_obj_list_append relies on alloc not being zero, because it grows by doubling.
    o->alloc = n < LIST_MIN_ALLOC ? LIST_MIN_ALLOC : n;
    o->len = n;
    o->items = m_new0(qn_obj_t, o->alloc);
}

qn_obj_t qn_obj_new_list(size_t n, const qn_obj_t *items) {
    qn_obj_list_t *o = qn_obj_malloc(qn_obj_list_t, &qn_type_list);
    qn_obj_list_init(o, n);
    if (items != nullptr) {
        memcpy(o->items, items, n * sizeof(qn_obj_t));
    }
    return QN_OBJ_FROM_PTR(o);
}

// Hands out the list's own block, not a copy. The pointer goes stale once the block is
// reallocated, so it has to be fetched again after anything that may resize the list, as
// list_extend does after growing.
void qn_obj_list_get(qn_obj_t self_in, size_t *len, qn_obj_t **items) {
    qn_obj_list_t *self = (qn_obj_list_t *)QN_OBJ_TO_PTR(self_in);
    *len = self->len;
    *items = self->items;
}

void qn_obj_list_set_len(qn_obj_t self_in, size_t len) {
    qn_obj_list_t *self = (qn_obj_list_t *)QN_OBJ_TO_PTR(self_in);
    qn_assert(len <= self->alloc);
    if (len < self->len) {
        // Clears the dropped slots, so that those from len up stay null: cutting 5 items to 2
        // zeroes slots 2 to 4.
        memset(self->items + len, 0, (self->len - len) * sizeof(qn_obj_t));
    }
    self->len = len;
}

// Converting an index or slice bound may run code that shortens the list, so positions are
// checked against the length again afterwards.

static size_t list_item_index(qn_obj_list_t *self, qn_obj_t index) {
    size_t i = qn_get_index(self->base.type, self->len, index, false);
    if (i >= self->len) {
        qn_raise_IndexError_varg(QN_ERROR_TEXT("%q out of range"), QN_QSTR_index);
    }
    return i;
}

// qn_seq_get_fast_slice_indexes, with the bounds kept inside the list.
static bool list_slice_bounds(qn_obj_list_t *self, qn_obj_t slice, qn_bound_slice_t *bound) {
    bool fast = qn_seq_get_fast_slice_indexes(self->len, slice, bound);
    qn_int_t len = (qn_int_t)self->len;
    // If a bound's conversion shortened the list to 4 items, a slice 6:9 gets stop = 4 and then
    // start = 4, which is empty. stop is clamped first because start is limited by it; callers
    // subtract the two as unsigned sizes, so start must not exceed stop.
    if (bound->step > 0) {
        bound->stop = bound->stop < len ? bound->stop : len;
        bound->start = bound->start < bound->stop ? bound->start : bound->stop;
    } else {
        // With a negative step the walk begins at the high end, so start is held to the last item
        // and stop to at most start + 1. For a list that has become empty, start ends up as -1.
        bound->start = bound->start < len ? bound->start : len - 1;
        bound->stop = bound->stop <= bound->start + 1 ? bound->stop : bound->start + 1;
    }
    return fast;
}

void qn_obj_list_store(qn_obj_t self_in, qn_obj_t index, qn_obj_t value) {
    qn_obj_list_t *self = (qn_obj_list_t *)QN_OBJ_TO_PTR(self_in);
    self->items[list_item_index(self, index)] = value;
}

// Grows the item block to alloc slots, clearing the new ones.
static void list_grow(qn_obj_list_t *self, size_t alloc) {
    self->items = m_renew(qn_obj_t, self->items, self->alloc, alloc);
    // Going from 4 to 8 slots zeroes slots 4 to 7. self->alloc must still hold the old count here,
    // which is why it is updated last.
    memset(self->items + self->alloc, 0, (alloc - self->alloc) * sizeof(qn_obj_t));
    self->alloc = alloc;
}

// Shrinks the item block in place to alloc slots (at least len); keeps it if the heap refuses.
static void list_shrink(qn_obj_list_t *self, size_t alloc) {
    qn_obj_t *items = m_renew_maybe(qn_obj_t, self->items, self->alloc, alloc, false);
    // The pointer and alloc change together or not at all, so a refused shrink just leaves a list
    // with more spare slots.
    if (items != nullptr) {
        self->items = items;
        self->alloc = alloc;
    }
}

qn_obj_t qn_obj_list_append(qn_obj_t self_in, qn_obj_t arg) {
    qn_obj_list_t *self = (qn_obj_list_t *)QN_OBJ_TO_PTR(self_in);
    if (self->len >= self->alloc) {
        // Doubling keeps the number of reallocations low over many appends. alloc can't be zero
        // here: blocks start with at least 4 slots, and list_pop_at halves only larger ones, which
        // leaves at least 2.
        list_grow(self, self->alloc * 2);
    }
    self->items[self->len++] = arg;
    return qn_const_none;
}

static qn_obj_t list_extend(qn_obj_t self_in, qn_obj_t arg_in) {
    qn_obj_list_t *self = (qn_obj_list_t *)QN_OBJ_TO_PTR(self_in);
    // Lists and tuples expose their items as an array, so the block is enlarged at most once and
    // filled with one copy. Anything else goes through the iterator protocol below.
    if (qn_obj_is_exact_type(arg_in, &qn_type_list) || qn_obj_is_tuple_compatible(arg_in)) {
        size_t len;
        qn_obj_t *items;
        qn_obj_get_array(arg_in, &len, &items);
        if (self->len + len > self->alloc) {
            // Leaves LIST_MIN_ALLOC spare slots for later appends: extending a full list of 4 by 3
            // items gives 4 + 3 + 4 = 11.
            list_grow(self, self->len + len + LIST_MIN_ALLOC);
            // The argument may be this list, whose items have just moved.
            qn_obj_get_array(arg_in, &len, &items);
        }
        // Source and target don't overlap even when the list extends itself, since len was read
        // before self->len changes: the source ends where the target begins.
        memcpy(self->items + self->len, items, len * sizeof(qn_obj_t));
        self->len += len;
    } else {
        qn_obj_iter_buf_t iter_buf;
        qn_obj_t iter = qn_getiter(arg_in, &iter_buf);
        qn_obj_t item;
        // The final length is unknown, so each item is appended on its own. If the iterator
        // raises, the items added so far stay in the list.
        while ((item = qn_iternext(iter)) != QN_OBJ_STOP_ITERATION) {
            qn_obj_list_append(self_in, item);
        }
    }
    return qn_const_none;
}

// Removes and returns the item at index (< len), shrinking the block when less than half full.
static qn_obj_t list_pop_at(qn_obj_list_t *self, size_t index) {
    qn_obj_t item = self->items[index];
    self->len--;
    // self->len is already one less, so this moves exactly the items behind the gap: popping index
    // 0 of 3 moves 2 items. The slot that falls free at the end is then cleared, so that it no
    // longer refers to an item.
    memmove(self->items + index, self->items + index + 1, (self->len - index) * sizeof(qn_obj_t));
    self->items[self->len] = QN_OBJ_NULL;
    // With alloc 8 and 3 items left, 6 < 8 and the block shrinks to 4. Because len is below half
    // of alloc, the halved block still holds every item, also when alloc is odd: 5 slots with 2
    // items become 2 slots.
    if (self->alloc > LIST_MIN_ALLOC && 2 * self->len < self->alloc) {
        list_shrink(self, self->alloc / 2);
    }
    return item;
}

qn_obj_t qn_obj_list_pop(size_t n_args, const qn_obj_t *args) {
    qn_obj_list_t *self = (qn_obj_list_t *)QN_OBJ_TO_PTR(args[0]);
    // Tested first so that an empty list gets this message instead of the out-of-range one from
    // list_item_index.
    if (self->len == 0) {
        qn_raise_IndexError_varg(QN_ERROR_TEXT("pop from empty %q"), QN_QSTR_list);
    }
    qn_obj_t index = n_args > 1 ? args[1] : QN_OBJ_NEW_SMALL_INT(-1);
    return list_pop_at(self, list_item_index(self, index));
}

qn_obj_t qn_obj_list_remove(qn_obj_t self_in, qn_obj_t value) {
    qn_obj_list_t *self = (qn_obj_list_t *)QN_OBJ_TO_PTR(self_in);
    // The same argument layout that list_index receives: the list, then the value to look for.
    qn_obj_t args[2] = {self_in, value};
    size_t index = QN_OBJ_SMALL_INT_VALUE(qn_seq_index_obj(&self->items, &self->len, 2, args));
    // An __eq__ method may have shortened the list after matching.
    if (index < self->len) {
        list_pop_at(self, index);
    }
    return qn_const_none;
}

qn_obj_t qn_obj_list_insert(qn_obj_t self_in, qn_obj_t index, qn_obj_t value) {
    qn_obj_list_t *self = (qn_obj_list_t *)QN_OBJ_TO_PTR(self_in);
    size_t pos = qn_get_index(self->base.type, self->len, index, true);
    // Converting the index may have shortened the list, so pos is limited to the current length;
    // inserting at the length is a plain append.
    pos = pos < self->len ? pos : self->len;
    // Appending first makes room for one more item, growing the block if needed. For [a, b, c] and
    // pos 1 the list becomes [a, b, c, x]; then b and c move up over the extra x, and x is stored
    // at 1.
    qn_obj_list_append(self_in, value);
    memmove(self->items + pos + 1, self->items + pos, (self->len - 1 - pos) * sizeof(qn_obj_t));
    self->items[pos] = value;
    return qn_const_none;
}

qn_obj_t qn_obj_list_clear(qn_obj_t self_in) {
    qn_obj_list_t *self = (qn_obj_list_t *)QN_OBJ_TO_PTR(self_in);
    // The length drops to 0 before the block shrinks, as list_shrink must not go below len.
    // Clearing comes last and uses the resulting alloc, so it covers the whole block whether or
    // not the heap agreed to the new size.
    self->len = 0;
    list_shrink(self, LIST_MIN_ALLOC);
    memset(self->items, 0, self->alloc * sizeof(qn_obj_t));
    return qn_const_none;
}

static qn_obj_t list_copy(qn_obj_t self_in) {
    qn_obj_list_t *self = (qn_obj_list_t *)QN_OBJ_TO_PTR(self_in);
    return qn_obj_new_list(self->len, self->items);
}

static qn_obj_t list_count(qn_obj_t self_in, qn_obj_t value) {
    qn_obj_list_t *self = (qn_obj_list_t *)QN_OBJ_TO_PTR(self_in);
    // Block and length are passed by address, so the helper can see the current ones if comparing
    // an item changes the list.
    return qn_seq_count_obj(&self->items, &self->len, value);
}

static qn_obj_t list_index(size_t n_args, const qn_obj_t *args) {
    qn_obj_list_t *self = (qn_obj_list_t *)QN_OBJ_TO_PTR(args[0]);
    return qn_seq_index_obj(&self->items, &self->len, n_args, args);
}

static qn_obj_t list_reverse(qn_obj_t self_in) {
    qn_obj_list_t *self = (qn_obj_list_t *)QN_OBJ_TO_PTR(self_in);
    // j is one past the right-hand item, so an empty list needs no special case: i + 1 < 0 is
    // false, whereas len - 1 would wrap around.
    for (size_t i = 0, j = self->len; i + 1 < j; i++, j--) {
        qn_obj_t t = self->items[i];
        self->items[i] = self->items[j - 1];
        self->items[j - 1] = t;
    }
    return qn_const_none;
}

// ---- Sorting ------------------------------------------------------------------------------
// A stable merge sort: binary insertion sort on short runs, then merges through a buffer of half
// the length. With a key function the keys are computed once and moved along with the items.
// While it runs, the list holds an empty placeholder block, so that neither the key function nor
// a comparison can change or free the items being sorted. If either raises, every item is put
// back into the list (in some order) before the exception propagates.

#define SORT_RUN (16)

// The arrays and progress shared by all steps of one sort. keys and values are permuted in step,
// so the value at an index belongs to the key at that index. The merge_ fields are volatile so
// that their latest values are in memory when a comparison jumps out to the handler in
// sort_detached, which calls sort_repair. Outside a merge merge_from and merge_end are equal, so a
// repair then copies nothing.
struct sort_state_t {
    qn_obj_t *keys;      // compared; the items themselves without a key function
    qn_obj_t *values;    // the items moving with their keys; null without a key function
    qn_obj_t *key_buf;   // merge buffers of n / 2 words
    qn_obj_t *value_buf; // null without a key function
    // The merge in progress: key_buf[merge_from .. merge_end) still belong at keys[merge_to ..].
    volatile size_t merge_to;
    volatile size_t merge_from;
    volatile size_t merge_end;
};

// a < b for keys other than two small ints.
static QN_NOINLINE bool sort_less(qn_obj_t a, qn_obj_t b) {
    // The common key types are compared here, without the operator dispatch.
    if (qn_obj_is_float(a) && qn_obj_is_float(b)) {
        // A NaN compares false in both directions, so it counts as equal to its neighbours and
        // raises nothing.
        return qn_obj_float_get(a) < qn_obj_float_get(b);
    }
    if (qn_obj_is_str(a) && qn_obj_is_str(b)) {
        GET_STR_DATA_LEN(a, a_data, a_len);
        GET_STR_DATA_LEN(b, b_data, b_len);
        return qn_seq_cmp_bytes(QN_BINARY_OP_LESS, a_data, a_len, b_data, b_len);
    }
    // The general path, which may run user code and raise; the sort steps must therefore keep
    // their state repairable at each comparison.
    return qn_obj_is_true(qn_binary_op(QN_BINARY_OP_LESS, a, b));
}

// Whether a goes before b: only when a < b, so that equal keys keep their order.
static inline QN_ALWAYSINLINE bool sort_before(qn_obj_t a, qn_obj_t b) {
    if (qn_obj_is_small_int(a) && qn_obj_is_small_int(b)) {
        return QN_OBJ_SMALL_INT_VALUE(a) < QN_OBJ_SMALL_INT_VALUE(b);
    }
    return sort_less(a, b);
}

// The first position in lo … hi whose key x goes before; x goes before the key at hi.
static size_t sort_upper_bound(const sort_state_t *s, qn_obj_t x, size_t lo, size_t hi) {
    // Looking for 3 in 2, 4, 6 with lo = 0 and hi = 2: mid is 1 and 3 < 4, so hi = 1; then mid is
    // 0 and 3 < 2 fails, so lo = 1, the answer. A key equal to x moves lo past it, which puts x
    // after its equals and keeps the sort stable.
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (sort_before(x, s->keys[mid])) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

// Moves the item at from down to to (to < from), shifting those in between up by one.
static void sort_rotate_down(qn_obj_t *array, size_t to, size_t from) {
    qn_obj_t item = array[from];
    memmove(array + to + 1, array + to, (from - to) * sizeof(qn_obj_t));
    array[to] = item;
}

// Grows a sorted run from lo, one item at a time. An item not below its left neighbour stays after
// that one comparison, so sorted input needs no moves. Otherwise its place is searched up to i -
// 1, whose key is already known to be larger. The comparisons for an item are over before anything
// moves, so an exception leaves every item in the array.
static void sort_insertion(sort_state_t *s, size_t lo, size_t hi) {
    for (size_t i = lo + 1; i < hi; i++) {
        if (sort_before(s->keys[i], s->keys[i - 1])) {
            size_t pos = sort_upper_bound(s, s->keys[i], lo, i - 1);
            sort_rotate_down(s->keys, pos, i);
            if (s->values != nullptr) {
                sort_rotate_down(s->values, pos, i);
            }
        }
    }
}

// Merges the sorted runs lo to mid and mid to hi by buffering the left one and filling from the
// front. For 1, 4, 6 and 3, 5, 7 the 1 stays put and 4, 6 go to the buffer; then 3, 4, 5 and 6 are
// written in turn, and the 7 already stands in its place.
static void sort_merge(sort_state_t *s, size_t lo, size_t mid, size_t hi) {
    qn_obj_t *keys = s->keys;
    qn_obj_t *values = s->values;
    if (!sort_before(keys[mid], keys[mid - 1])) {
        return; // already in order
    }
    // The left run's items up to the first that the right run's first item goes before stay put.
    lo = sort_upper_bound(s, keys[mid], lo, mid - 1);
    // At most half of the range, which is why buffers of n / 2 words are enough.
    size_t n = mid - lo;
    qn_obj_t *key_buf = s->key_buf;
    qn_obj_t *value_buf = s->value_buf;
    memcpy(key_buf, keys + lo, n * sizeof(qn_obj_t));
    if (values != nullptr) {
        memcpy(value_buf, values + lo, n * sizeof(qn_obj_t));
    }
    size_t to = lo;
    size_t from = 0;
    size_t right = mid;
    // Set only once the buffers are filled, because from here on an exception makes sort_repair
    // copy from them.
    s->merge_to = to;
    s->merge_from = from;
    s->merge_end = n;
    // The gap between to and right is always as long as the buffered rest, n - from, so a write at
    // to can't hit an unread item of the right run.
    while (from < n && right < hi) {
        if (sort_before(keys[right], key_buf[from])) {
            keys[to] = keys[right];
            if (values != nullptr) {
                values[to] = values[right];
            }
            right++;
        } else {
            // Equal keys land here as well: the left run's item goes first, which keeps the order
            // stable.
            keys[to] = key_buf[from];
            if (values != nullptr) {
                values[to] = value_buf[from];
            }
            from++;
        }
        to++;
        // Recorded after each move and before the next comparison, so that a jump out finds the
        // exact gap.
        s->merge_to = to;
        s->merge_from = from;
    }
    // What is left of the right run is already in place.
    memcpy(keys + to, key_buf + from, (n - from) * sizeof(qn_obj_t));
    if (values != nullptr) {
        memcpy(values + to, value_buf + from, (n - from) * sizeof(qn_obj_t));
    }
    // Marks the merge as finished; a later exception would otherwise copy stale buffer contents
    // over sorted items.
    s->merge_from = 0;
    s->merge_end = 0;
}

// After an exception in a merge: the buffered items fill the gap they left.
static void sort_repair(sort_state_t *s) {
    // If the merge stopped with two items still buffered, two slots from merge_to on hold
    // duplicates or outdated entries, and exactly those are overwritten. Outside a merge n is 0.
    size_t n = s->merge_end - s->merge_from;
    memcpy(s->keys + s->merge_to, s->key_buf + s->merge_from, n * sizeof(qn_obj_t));
    if (s->values != nullptr) {
        memcpy(s->values + s->merge_to, s->value_buf + s->merge_from, n * sizeof(qn_obj_t));
    }
}

// Halves the range until a part has at most SORT_RUN items: 40 items become 20 and 20, then four
// runs of 10. The recursion depth grows with the logarithm of the length. The stack check comes
// while no merge is open, so raising there needs no repair.
static void sort_range(sort_state_t *s, size_t lo, size_t hi) {
    qn_stack_check();
    if (hi - lo <= SORT_RUN) {
        sort_insertion(s, lo, hi);
        return;
    }
    size_t mid = lo + (hi - lo) / 2;
    sort_range(s, lo, mid);
    sort_range(s, mid, hi);
    sort_merge(s, lo, mid, hi);
}

static void sort_reverse(sort_state_t *s, size_t n) {
    // Needs n of at least 1, since n - 1 would wrap for 0; qn_obj_list_sort passes on only lists
    // of two or more items.
    for (size_t i = 0, j = n - 1; i < j; i++, j--) {
        qn_obj_t t = s->keys[i];
        s->keys[i] = s->keys[j];
        s->keys[j] = t;
        if (s->values != nullptr) {
            t = s->values[i];
            s->values[i] = s->values[j];
            s->values[j] = t;
        }
    }
}

// Whether every key goes before the previous one: then reversing sorts in one pass.
static bool sort_descending(const sort_state_t *s, size_t n) {
    for (size_t i = 1; i < n; i++) {
        // Equal neighbours end the test too, because reversing them would swap their order.
        // Ascending input leaves after a single comparison.
        if (!sort_before(s->keys[i], s->keys[i - 1])) {
            return false;
        }
    }
    return true;
}

// Sorts the n detached items; returns the exception raised, with every item back in place.
// A descending sort is an ascending one between two reversals, so that equal keys still keep
// their order.
static void *sort_detached(sort_state_t *s, qn_obj_t key_fn, size_t n, bool reverse) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        if (s->values != nullptr) {
            for (size_t i = 0; i < n; i++) {
                // If the key function raises, keys is only partly filled, but the items in values
                // have not moved yet and no merge is open, so there is nothing to restore.
                s->keys[i] = qn_call_function_1(key_fn, s->values[i]);
            }
        }
        // Take 1a, 1b, 2 with reverse set: reversed they are 2, 1b, 1a, sorted 1b, 1a, 2, and
        // reversed again 2, 1a, 1b. The equal items 1a and 1b are back in their first order.
        if (reverse) {
            sort_reverse(s, n);
        }
        if (sort_descending(s, n)) {
            sort_reverse(s, n);
        } else {
            sort_range(s, 0, n);
        }
        if (reverse) {
            sort_reverse(s, n);
        }
        nlr_pop();
        return nullptr;
    }
    // Reached by a jump from any call in the block above. The exception is returned instead of
    // raised, so that list_sort can reattach the items first.
    sort_repair(s);
    return nlr.ret_val;
}

static void list_sort(qn_obj_list_t *self, qn_obj_t key_fn, bool reverse) {
    size_t n = self->len;
    // Sizes the merge buffers. Ten items take 5 words without a key function, and 10 + 2 * 5 = 20
    // with one: the keys, then the key buffer, then the value buffer.
    size_t half = n / 2;
    bool keyed = key_fn != qn_const_none;
    // The keys and both merge buffers in one block; then the placeholder the list holds meanwhile.
    qn_obj_t *work = m_new(qn_obj_t, keyed ? n + 2 * half : half);
    // Both allocations come before the list is touched, so running out of memory here leaves it
    // unchanged.
    qn_obj_t *placeholder = m_new0(qn_obj_t, LIST_MIN_ALLOC);
    qn_obj_t *items = self->items;
    size_t alloc = self->alloc;
    self->items = placeholder;
    self->alloc = LIST_MIN_ALLOC;
    self->len = 0;

    sort_state_t s;
    // Without a key function the items are their own keys and are sorted directly in their block;
    // with one, the items become the values that follow the computed keys.
    s.keys = keyed ? work : items;
    s.values = keyed ? items : nullptr;
    s.key_buf = keyed ? work + n : work;
    s.value_buf = keyed ? work + n + half : nullptr;
    s.merge_to = 0;
    s.merge_from = 0;
    s.merge_end = 0;
    void *exc = sort_detached(&s, key_fn, n, reverse);

    // Has to be read before the fields are restored. A different block or a length other than 0
    // shows that the list was written to during the sort; what was put there is dropped.
    bool modified = self->items != placeholder || self->len != 0;
    self->items = items;
    self->alloc = alloc;
    self->len = n;
    m_del(qn_obj_t, work, keyed ? n + 2 * half : half);
    // An exception from a key function or comparison takes precedence over the complaint about a
    // modified list.
    if (exc != nullptr) {
        nlr_jump(exc);
    }
    if (modified) {
        qn_raise_ValueError(QN_ERROR_TEXT("list modified during sort"));
    }
}

qn_obj_t qn_obj_list_sort(size_t n_args, const qn_obj_t *args, qn_map_t *kwargs) {
    static const qn_arg_t allowed[] = {
        {QN_QSTR_key, QN_ARG_FLAG_KW_ONLY | QN_ARG_OBJ, {.u_rom_obj = QN_ROM_NONE}},
        {QN_QSTR_reverse, QN_ARG_FLAG_KW_ONLY | QN_ARG_KIND_BOOL, {.u_bool = false}},
    };
    qn_arg_val_t vals[QN_ARRAY_SIZE(allowed)];
    // self is left out of the parsing, so any further positional argument meets keyword-only
    // parameters.
    qn_arg_parse_all(n_args - 1, args + 1, kwargs, QN_ARRAY_SIZE(allowed), allowed, vals);
    qn_obj_list_t *self = (qn_obj_list_t *)QN_OBJ_TO_PTR(args[0]);
    if (self->len >= 2) {
        list_sort(self, vals[0].u_obj, vals[1].u_bool);
    }
    return qn_const_none;
}

// ---- The type -----------------------------------------------------------------------------

static qn_obj_t list_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    (void)type;
    qn_arg_check_num_sig(n_args, n_kw, QN_OBJ_FUN_MAKE_SIG(0, 1, false));
    // Copies lists and tuples in one step into a block of the right size; other iterables are
    // appended to an empty list by list_extend.
    if (n_args == 1 && (qn_obj_is_exact_type(args[0], &qn_type_list) || qn_obj_is_tuple_compatible(args[0]))) {
        size_t len;
        qn_obj_t *items;
        qn_obj_get_array(args[0], &len, &items);
        return qn_obj_new_list(len, items);
    }
    qn_obj_t list = qn_obj_new_list(0, nullptr);
    if (n_args == 1) {
        list_extend(list, args[0]);
    }
    return list;
}

static void list_print(const qn_print_t *print, qn_obj_t o_in, qn_print_kind_t kind) {
    qn_obj_list_t *o = (qn_obj_list_t *)QN_OBJ_TO_PTR(o_in);
    const char *sep = ", ";
    if (kind == PRINT_JSON) {
        // For JSON the printer must be the extended record, since the separator is read from it.
        sep = ((const qn_print_ext_t *)print)->item_separator;
    } else {
        // Items are shown in their repr form even when the list itself is printed as str, so
        // strings inside keep their quotes.
        kind = PRINT_REPR;
    }
    qn_print_str(print, "[");
    // The length is read again on each pass, as printing an item may run code that changes the
    // list.
    for (size_t i = 0; i < o->len; i++) {
        if (i > 0) {
            qn_print_str(print, sep);
        }
        qn_obj_print_helper(print, o->items[i], kind);
    }
    qn_print_str(print, "]");
}

static qn_obj_t list_unary_op(qn_unary_op_t op, qn_obj_t self_in) {
    qn_obj_list_t *self = (qn_obj_list_t *)QN_OBJ_TO_PTR(self_in);
    switch (op) {
        case QN_UNARY_OP_BOOL:
            return qn_obj_new_bool(self->len != 0);
        case QN_UNARY_OP_LEN:
            return QN_OBJ_NEW_SMALL_INT(self->len);
        default:
            return QN_OBJ_NULL;
    }
}

static qn_obj_t list_binary_op(qn_binary_op_t op, qn_obj_t lhs, qn_obj_t rhs) {
    qn_obj_list_t *self = (qn_obj_list_t *)QN_OBJ_TO_PTR(lhs);
    switch (op) {
        case QN_BINARY_OP_ADD: {
            if (!qn_obj_is_exact_type(rhs, &qn_type_list)) {
                // Null tells the caller that the operation isn't supported for these operands; a
                // tuple on the right ends up here too.
                return QN_OBJ_NULL;
            }
            qn_obj_list_t *other = (qn_obj_list_t *)QN_OBJ_TO_PTR(rhs);
            qn_obj_t sum = qn_obj_new_list(self->len + other->len, nullptr);
            qn_obj_t *items = ((qn_obj_list_t *)QN_OBJ_TO_PTR(sum))->items;
            memcpy(items, self->items, self->len * sizeof(qn_obj_t));
            memcpy(items + self->len, other->items, other->len * sizeof(qn_obj_t));
            return sum;
        }
        case QN_BINARY_OP_INPLACE_ADD:
            list_extend(lhs, rhs);
            return lhs;
        case QN_BINARY_OP_MULTIPLY: {
            qn_int_t times;
            if (!qn_obj_get_int_maybe(rhs, &times)) {
                return QN_OBJ_NULL;
            }
            if (times < 0) {
                times = 0;
            }
            // The length is worked out in bytes and divided back: 3 items of 8 bytes times 2 give
            // 48 bytes, so 6 items.
            size_t len = qn_seq_multiply_len(self->len * sizeof(qn_obj_t), times) / sizeof(qn_obj_t);
            qn_obj_t product = qn_obj_new_list(len, nullptr);
            qn_seq_multiply(self->items, sizeof(qn_obj_t), self->len, times,
                ((qn_obj_list_t *)QN_OBJ_TO_PTR(product))->items);
            return product;
        }
        case QN_BINARY_OP_EQUAL:
        case QN_BINARY_OP_LESS:
        case QN_BINARY_OP_LESS_EQUAL:
        case QN_BINARY_OP_MORE:
        case QN_BINARY_OP_MORE_EQUAL: {
            if (!qn_obj_is_exact_type(rhs, &qn_type_list)) {
                // Equality with another type has an answer, false, while ordering is reported as
                // unsupported.
                return op == QN_BINARY_OP_EQUAL ? qn_const_false : QN_OBJ_NULL;
            }
            qn_obj_list_t *other = (qn_obj_list_t *)QN_OBJ_TO_PTR(rhs);
            return qn_obj_new_bool(qn_seq_cmp_objs(op, &self->items, &self->len, &other->items, &other->len));
        }
        default:
            return QN_OBJ_NULL;
    }
}

// Replaces the items of a step-1 slice by those of a list or tuple.
static void list_store_slice(qn_obj_t self_in, qn_obj_t slice, qn_obj_t value) {
    qn_obj_list_t *self = (qn_obj_list_t *)QN_OBJ_TO_PTR(self_in);
    qn_bound_slice_t bound;
    if (!list_slice_bounds(self, slice, &bound)) {
        // Only contiguous slices can be assigned or deleted; other steps are refused before
        // anything changes.
        qn_raise_NotImplementedError(nullptr);
    }
    size_t m;
    qn_obj_t *src;
    qn_obj_get_array(value, &m, &src);
    // A list assigned into itself is copied first: its storage moves below.
    qn_obj_t *copy = nullptr;
    if (value == self_in) {
        copy = m_new(qn_obj_t, m);
        memcpy(copy, src, m * sizeof(qn_obj_t));
        src = copy;
    }
    size_t start = bound.start;
    size_t stop = bound.stop;
    size_t len = self->len;
    // Replacing 1:4 of five items by one gives new_len = 5 - (3 - 1) = 3. The new items fit inside
    // the old slice, so they can be copied before the tail closes up; the two slots left over are
    // cleared.
    if (m <= stop - start) {
        size_t new_len = len - (stop - start - m);
        memcpy(self->items + start, src, m * sizeof(qn_obj_t));
        memmove(self->items + start + m, self->items + stop, (len - stop) * sizeof(qn_obj_t));
        memset(self->items + new_len, 0, (len - new_len) * sizeof(qn_obj_t));
        self->len = new_len;
    } else {
        size_t growth = m - (stop - start);
        if (len + growth > self->alloc) {
            list_grow(self, len + growth);
        }
        // Here the tail has to move first, or the new items would overwrite it. Replacing 1:2 of
        // three items by three has growth 2: the last item moves from 2 to 4, then slots 1 to 3
        // are filled.
        memmove(self->items + stop + growth, self->items + stop, (len - stop) * sizeof(qn_obj_t));
        memcpy(self->items + start, src, m * sizeof(qn_obj_t));
        self->len = len + growth;
    }
    if (copy != nullptr) {
        m_del(qn_obj_t, copy, m);
    }
}

// One function for three operations, chosen by value: QN_OBJ_SENTINEL loads, QN_OBJ_NULL deletes
// and anything else is stored. Small integers in range are served at once; deletions and
// out-of-range indexes fall through to the general path, which raises the IndexError.
static qn_obj_t list_subscr(qn_obj_t self_in, qn_obj_t index, qn_obj_t value) {
    qn_obj_list_t *self = (qn_obj_list_t *)QN_OBJ_TO_PTR(self_in);
    if (qn_obj_is_small_int(index)) {
        // The common case, without the general index normalisation.
        qn_int_t i = QN_OBJ_SMALL_INT_VALUE(index);
        if (i < 0) {
            i += (qn_int_t)self->len;
        }
        if (i >= 0 && (size_t)i < self->len) {
            if (value == QN_OBJ_SENTINEL) {
                return self->items[i];
            }
            if (value != QN_OBJ_NULL) {
                self->items[i] = value;
                return qn_const_none;
            }
        }
    } else if (qn_obj_is_type(index, &qn_type_slice)) {
        if (value != QN_OBJ_SENTINEL) {
            // Deleting a slice is the same as replacing it with no items.
            list_store_slice(self_in, index, value == QN_OBJ_NULL ? qn_const_empty_tuple : value);
            return qn_const_none;
        }
        qn_bound_slice_t bound;
        if (list_slice_bounds(self, index, &bound)) {
            return qn_obj_new_list(bound.stop - bound.start, self->items + bound.start);
        }
        return qn_seq_extract_slice(self->items, &bound);
    }
    size_t i = list_item_index(self, index);
    if (value == QN_OBJ_SENTINEL) {
        return self->items[i];
    }
    if (value == QN_OBJ_NULL) {
        list_pop_at(self, i);
    } else {
        self->items[i] = value;
    }
    return qn_const_none;
}

// Keeps the list rather than its block, since the block may move while the iteration is under way.
struct qn_obj_list_it_t {
    qn_obj_base_t base;
    qn_obj_list_t *list;
    size_t cur;
};

static qn_obj_t list_it_iternext(qn_obj_t self_in) {
    qn_obj_list_it_t *self = (qn_obj_list_it_t *)QN_OBJ_TO_PTR(self_in);
    // Compared with the current length each time, so items appended during the loop are visited
    // and a shortened list ends it early.
    if (self->cur < self->list->len) {
        return self->list->items[self->cur++];
    }
    return QN_OBJ_STOP_ITERATION;
}

static QN_DEFINE_CONST_OBJ_TYPE(qn_type_list_it, QN_QSTR_iterator, QN_TYPE_FLAG_ITER_IS_ITERNEXT, iter,
    list_it_iternext);

// The iterator is built in the caller's buffer without using the heap, so that buffer must be
// present and outlive the iterator.
static qn_obj_t list_getiter(qn_obj_t o_in, qn_obj_iter_buf_t *iter_buf) {
    static_assert(sizeof(qn_obj_list_it_t) <= sizeof(qn_obj_iter_buf_t), "iterator fits the buffer");
    qn_obj_list_it_t *o = (qn_obj_list_it_t *)iter_buf;
    o->base.type = &qn_type_list_it;
    o->list = (qn_obj_list_t *)QN_OBJ_TO_PTR(o_in);
    o->cur = 0;
    return QN_OBJ_FROM_PTR(o);
}

static QN_DEFINE_CONST_FUN_OBJ_2(list_append_obj, qn_obj_list_append);
static QN_DEFINE_CONST_FUN_OBJ_1(list_clear_obj, qn_obj_list_clear);
static QN_DEFINE_CONST_FUN_OBJ_1(list_copy_obj, list_copy);
static QN_DEFINE_CONST_FUN_OBJ_2(list_count_obj, list_count);
static QN_DEFINE_CONST_FUN_OBJ_2(list_extend_obj, list_extend);
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_index_obj, 2, 4, list_index);
static QN_DEFINE_CONST_FUN_OBJ_3(list_insert_obj, qn_obj_list_insert);
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_pop_obj, 1, 2, qn_obj_list_pop);
static QN_DEFINE_CONST_FUN_OBJ_2(list_remove_obj, qn_obj_list_remove);
static QN_DEFINE_CONST_FUN_OBJ_1(list_reverse_obj, list_reverse);
static QN_DEFINE_CONST_FUN_OBJ_KW(list_sort_obj, 1, qn_obj_list_sort);

static const qn_rom_map_elem_t list_locals_dict_table[] = {
    {QN_ROM_QSTR(QN_QSTR_append), QN_ROM_PTR(&list_append_obj)},
    {QN_ROM_QSTR(QN_QSTR_clear), QN_ROM_PTR(&list_clear_obj)},
    {QN_ROM_QSTR(QN_QSTR_copy), QN_ROM_PTR(&list_copy_obj)},
    {QN_ROM_QSTR(QN_QSTR_count), QN_ROM_PTR(&list_count_obj)},
    {QN_ROM_QSTR(QN_QSTR_extend), QN_ROM_PTR(&list_extend_obj)},
    {QN_ROM_QSTR(QN_QSTR_index), QN_ROM_PTR(&list_index_obj)},
    {QN_ROM_QSTR(QN_QSTR_insert), QN_ROM_PTR(&list_insert_obj)},
    {QN_ROM_QSTR(QN_QSTR_pop), QN_ROM_PTR(&list_pop_obj)},
    {QN_ROM_QSTR(QN_QSTR_remove), QN_ROM_PTR(&list_remove_obj)},
    {QN_ROM_QSTR(QN_QSTR_reverse), QN_ROM_PTR(&list_reverse_obj)},
    {QN_ROM_QSTR(QN_QSTR_sort), QN_ROM_PTR(&list_sort_obj)},
};
static QN_DEFINE_CONST_DICT(list_locals_dict, list_locals_dict_table);

QN_DEFINE_CONST_OBJ_TYPE(qn_type_list, QN_QSTR_list, QN_TYPE_FLAG_PRINT_JSON | QN_TYPE_FLAG_SUBSCR_ALLOWS_STACK_SLICE,
    make_new, list_make_new, print, list_print, unary_op, list_unary_op, binary_op, list_binary_op, subscr,
    list_subscr, iter, list_getiter, locals_dict, &list_locals_dict);
