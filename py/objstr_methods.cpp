// The methods shared by str, bytes and bytearray: searching, splitting and joining, trimming and
// padding, replacing, case and classification, and the hex conversions.
#include "py/argcheck.h"
#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// ---- Receivers and arguments ----------------------------------------------------------------

// The receiver of a method: its type and bytes.
struct str_self_t {
    const qn_obj_type_t *type;
    // Borrowed, never freed here. A bytearray's bytes can change or move when Python code runs, so
    // this pointer must be taken again after any step that may run some.
    const uint8_t *data;
    // Counted in bytes, also for a str, where one character may take several; code that reports
    // positions or counts to Python has to convert.
    size_t len;
};

// Takes a snapshot, not a live view: type, pointer and length belong together and describe the
// object only as it is at this call.
static str_self_t str_self(qn_obj_t self_in) {
    str_self_t self;
    self.type = qn_obj_get_type(self_in);
    self.data = qn_obj_str_or_buffer_get_data(self_in, &self.len);
    return self;
}

static bool is_str(const str_self_t &self) {
    return self.type == &qn_type_str;
}

// The bytes of arg, which must be of the receiver's kind: str for str, bytes-like otherwise.
static const uint8_t *str_arg_data(const str_self_t &self, qn_obj_t arg, size_t *len) {
    // The check runs before any byte is read, so a str is never searched for raw bytes nor bytes
    // for a str. A bytes receiver accepts a bytearray argument and the other way round.
    if (is_str(self) ? !qn_obj_is_str(arg) : !qn_obj_is_bytes_or_bytearray(arg)) {
        qn_str_bad_implicit_conversion(arg);
    }
    return qn_obj_str_or_buffer_get_data(arg, len);
}

// A part of the receiver's text (whole characters of a str).
static qn_obj_t str_part(const str_self_t &self, const uint8_t *start, const uint8_t *stop) {
    return qn_obj_new_str_type_valid(self.type, start, stop - start);
}

// obj (the receiver, or an argument of its type) as a result: itself when immutable, else a copy.
static qn_obj_t str_reuse(const str_self_t &self, qn_obj_t obj) {
    // Only these two types are shared. For a bytearray a copy is built, so that changing the
    // result does not change the receiver.
    if (self.type == &qn_type_str || self.type == &qn_type_bytes) {
        return obj;
    }
    size_t len;
    const uint8_t *data = qn_obj_str_or_buffer_get_data(obj, &len);
    return qn_obj_new_str_type_valid(self.type, data, len);
}

static qn_obj_t str_empty(const str_self_t &self) {
    return str_part(self, self.data, self.data);
}

// A result longer than memory can hold.
static QN_NORETURN void raise_too_long(void) {
    // The true size does not fit in a size_t, so the failure is reported with the largest size
    // there is.
    m_malloc_fail(SIZE_MAX);
}

static QN_NORETURN void raise_empty_separator(void) {
    qn_raise_ValueError(QN_ERROR_TEXT("empty separator"));
}

// The byte offsets [*start, *stop) in the receiver that the optional start and end arguments
// args[0..n - 1] select; false when the range ends before it starts. Converting an index may run
// Python code that changes a mutable receiver, so *self is read afterwards and the offsets are
// clamped to its length; callers read the bytes of their other arguments after this too.
static bool str_range(qn_obj_t self_in, size_t n, const qn_obj_t *args, str_self_t *self, size_t *start,
    size_t *stop) {
    str_self_t before = str_self(self_in);
    size_t first = 0;
    size_t last = before.len;
    if (n >= 1 && args[0] != qn_const_none) {
        // The pointer is turned into an offset at once, because the buffer it points into may be
        // replaced before the caller uses the range.
        first = qn_str_locate(before.type, before.data, before.len, args[0], true) - before.data;
    }
    if (n >= 2 && args[1] != qn_const_none) {
        last = qn_str_locate(before.type, before.data, before.len, args[1], true) - before.data;
    }
    *self = str_self(self_in);
    *start = first < self->len ? first : self->len;
    *stop = last < self->len ? last : self->len;
    // Equal offsets count as a valid, empty range, in which an empty needle can still be found. On
    // a five-byte text, offsets 4 and 2 give false, and the callers must not compute stop - start
    // from them.
    return *stop >= *start;
}

// ---- Searching ------------------------------------------------------------------------------

const uint8_t *find_subbytes(const uint8_t *haystack, size_t hlen, const uint8_t *needle, size_t nlen,
    int direction) {
    // This test has to come first: it keeps hlen - nlen below from wrapping around to a huge
    // value.
    if (nlen > hlen) {
        return nullptr;
    }
    // An empty needle matches at the near end for the direction of the search: the front going
    // forward, the end going backward. Returning here also means needle[0] is read only when it
    // exists.
    if (nlen == 0) {
        return direction > 0 ? haystack : haystack + hlen;
    }
    const uint8_t first = needle[0];
    if (direction > 0) {
        const uint8_t *last = haystack + (hlen - nlen); // last possible start
        for (const uint8_t *p = haystack; p <= last; ++p) {
            // Jumps straight to the next place where the first byte occurs. The count last - p + 1
            // is the number of starts still possible: with 10 bytes and a needle of 3, last is at
            // offset 7 and eight starts are tried at the beginning.
            p = (const uint8_t *)memchr(p, first, last - p + 1);
            if (p == nullptr) {
                return nullptr;
            }
            // The first byte is known to match, so only the rest is compared; for a needle of one
            // byte that is zero bytes, which counts as equal. The comparison stays inside the
            // haystack because p is at most last.
            if (memcmp(p + 1, needle + 1, nlen - 1) == 0) {
                return p;
            }
        }
    } else {
        // The loop has no condition of its own. The test at the bottom leaves it at the first
        // byte, before the pointer could be moved in front of the haystack.
        for (const uint8_t *p = haystack + (hlen - nlen);; --p) {
            if (*p == first && memcmp(p + 1, needle + 1, nlen - 1) == 0) {
                return p;
            }
            if (p == haystack) {
                break;
            }
        }
    }
    return nullptr;
}

// Does the work of find, rfind, index and rindex: direction chooses the first or the last match,
// and is_index chooses between raising and returning -1 when there is none.
static qn_obj_t str_finder(size_t n_args, const qn_obj_t *args, int direction, bool is_index) {
    str_self_t self;
    size_t start, stop;
    // The subtraction relies on the function objects below, which demand at least two arguments:
    // the receiver and the needle. What remains is the optional start and end.
    bool in_range = str_range(args[0], n_args - 2, args + 2, &self, &start, &stop);
    size_t nlen;
    // Fetched after str_range, since converting the offsets may run code that changes the needle's
    // buffer. It is also done for an impossible range, so a needle of the wrong type raises either
    // way.
    const uint8_t *needle = str_arg_data(self, args[1], &nlen);
    const uint8_t *found = nullptr;
    if (in_range) {
        found = find_subbytes(self.data + start, stop - start, needle, nlen, direction);
    }
    if (found == nullptr) {
        if (is_index) {
            qn_raise_ValueError(QN_ERROR_TEXT("substring not found"));
        }
        return QN_OBJ_NEW_SMALL_INT(-1);
    }
    if (is_str(self)) {
        // Python positions in a str count characters. In "éb" the b is at byte offset 2, because é
        // takes two bytes, but the result is 1. The count starts at the beginning of the text, not
        // at the start of the range.
        return QN_OBJ_NEW_SMALL_INT(utf8_ptr_to_index(self.data, found));
    }
    return QN_OBJ_NEW_SMALL_INT(found - self.data);
}

static qn_obj_t str_find(size_t n_args, const qn_obj_t *args) {
    return str_finder(n_args, args, 1, false);
}
QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(qn_str_find_obj, 2, 4, str_find);

static qn_obj_t str_rfind(size_t n_args, const qn_obj_t *args) {
    return str_finder(n_args, args, -1, false);
}
QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(qn_str_rfind_obj, 2, 4, str_rfind);

static qn_obj_t str_index(size_t n_args, const qn_obj_t *args) {
    return str_finder(n_args, args, 1, true);
}
QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(qn_str_index_obj, 2, 4, str_index);

static qn_obj_t str_rindex(size_t n_args, const qn_obj_t *args) {
    return str_finder(n_args, args, -1, true);
}
QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(qn_str_rindex_obj, 2, 4, str_rindex);

// Counts matches that do not overlap, by resuming each search just after the previous match.
static qn_obj_t str_count(size_t n_args, const qn_obj_t *args) {
    str_self_t self;
    size_t start, stop;
    bool in_range = str_range(args[0], n_args - 2, args + 2, &self, &start, &stop);
    size_t nlen;
    const uint8_t *needle = str_arg_data(self, args[1], &nlen);
    if (!in_range) {
        return QN_OBJ_NEW_SMALL_INT(0);
    }
    // An empty needle matches before each character and once at the end, so "abc" gives 4 and an
    // empty range gives 1. It needs this branch because the loop below would not advance with an
    // nlen of zero.
    if (nlen == 0) {
        size_t n = is_str(self) ? utf8_charlen(self.data + start, stop - start) : stop - start;
        return QN_OBJ_NEW_SMALL_INT(n + 1);
    }
    size_t n = 0;
    const uint8_t *top = self.data + stop;
    // In "aaaa" the needle "aa" is found at 0 and at 2, which gives 2. When p reaches top the
    // remaining length is 0, find_subbytes returns null for it and the loop ends.
    for (const uint8_t *p = self.data + start; (p = find_subbytes(p, top - p, needle, nlen, 1)) != nullptr;
         p += nlen) {
        ++n;
    }
    return QN_OBJ_NEW_SMALL_INT(n);
}
QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(qn_str_count_obj, 2, 4, str_count);

// startswith (at_end false) and endswith: args[1] is one text or a tuple of them.
static qn_obj_t str_starts_ends_with(size_t n_args, const qn_obj_t *args, bool at_end) {
    str_self_t self;
    size_t first, last;
    // A range that ends before it starts is treated as empty, so that only an empty text can match
    // in it.
    if (!str_range(args[0], n_args - 2, args + 2, &self, &first, &last)) {
        last = first;
    }
    const uint8_t *start = self.data + first;
    const uint8_t *stop = self.data + last;
    size_t n_items = 1;
    // A single text is handled as an array of one item, so both forms share the loop. An empty
    // tuple leaves nothing to try and gives false.
    const qn_obj_t *items = &args[1];
    if (qn_obj_is_tuple_compatible(args[1])) {
        qn_obj_t *tuple_items;
        qn_obj_tuple_get(args[1], &n_items, &tuple_items);
        items = tuple_items;
    }
    size_t range = stop - start;
    for (size_t i = 0; i < n_items; ++i) {
        // Items are checked as they are reached: one of a wrong type raises only if no item before
        // it matched.
        if (!qn_obj_is_str_or_bytes(items[i]) && !qn_obj_is_bytes_or_bytearray(items[i])) {
            qn_str_bad_implicit_conversion(items[i]);
        }
        size_t len;
        const uint8_t *text = qn_obj_str_or_buffer_get_data(items[i], &len);
        // The length test must come before the comparison, as it keeps stop - len from falling in
        // front of the range.
        if (len <= range && memcmp(at_end ? stop - len : start, text, len) == 0) {
            return qn_const_true;
        }
    }
    return qn_const_false;
}

static qn_obj_t str_startswith(size_t n_args, const qn_obj_t *args) {
    return str_starts_ends_with(n_args, args, false);
}
QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(qn_str_startswith_obj, 2, 4, str_startswith);

static qn_obj_t str_endswith(size_t n_args, const qn_obj_t *args) {
    return str_starts_ends_with(n_args, args, true);
}
QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(qn_str_endswith_obj, 2, 4, str_endswith);

// ---- Splitting and joining ------------------------------------------------------------------

static bool is_space(uint8_t c) {
    return unichar_isspace(c);
}

// Works in two modes: without a separator, runs of whitespace divide the words and no empty items
// appear; with one, every occurrence cuts, so "a,,b" split at "," gives "a", "" and "b".
static qn_obj_t str_split(size_t n_args, const qn_obj_t *args) {
    // Converted before the receiver is read, so that self shows the bytes as they are afterwards.
    // A negative value means no limit: it never equals 0 and is never counted down.
    qn_int_t maxsplit = n_args > 2 ? qn_obj_get_int(args[2]) : -1;
    str_self_t self = str_self(args[0]);
    qn_obj_t res = qn_obj_new_list(0, nullptr);
    const uint8_t *p = self.data;
    const uint8_t *top = self.data + self.len;
    if (n_args < 2 || args[1] == qn_const_none) {
        // Leading whitespace is skipped up front, otherwise the first word would be empty. A text
        // of whitespace alone ends with an empty list.
        while (p < top && is_space(*p)) {
            ++p;
        }
        while (p < top) {
            // With the limit used up, the rest becomes one item as it stands, trailing whitespace
            // included: " a b  c " with a limit of 1 gives "a" and "b  c ".
            if (maxsplit == 0) {
                qn_obj_list_append(res, str_part(self, p, top));
                break;
            }
            const uint8_t *word = p;
            while (p < top && !is_space(*p)) {
                ++p;
            }
            qn_obj_list_append(res, str_part(self, word, p));
            while (p < top && is_space(*p)) {
                ++p;
            }
            if (maxsplit > 0) {
                --maxsplit;
            }
        }
        return res;
    }
    size_t sep_len;
    const uint8_t *sep = str_arg_data(self, args[1], &sep_len);
    // An empty separator would be found at p each time without moving it, and the loop below would
    // not end.
    if (sep_len == 0) {
        raise_empty_separator();
    }
    for (;;) {
        // Running out of splits is treated like finding no further separator, so both cases add
        // the rest as the last item. That item is added even when it is empty, so an empty text
        // gives a list with one empty item.
        const uint8_t *q = maxsplit == 0 ? nullptr : find_subbytes(p, top - p, sep, sep_len, 1);
        if (q == nullptr) {
            qn_obj_list_append(res, str_part(self, p, top));
            return res;
        }
        qn_obj_list_append(res, str_part(self, p, q));
        p = q + sep_len;
        if (maxsplit > 0) {
            --maxsplit;
        }
    }
}
QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(qn_str_split_obj, 1, 3, str_split);

// With a limit of zero or more, separators are searched from the back, so that the unsplit
// remainder is the first item. Calls without a limit are passed on to str_split.
static qn_obj_t str_rsplit(size_t n_args, const qn_obj_t *args) {
    if (n_args < 3) {
        return str_split(n_args, args);
    }
    qn_int_t maxsplit = qn_obj_get_int(args[2]);
    if (maxsplit < 0) {
        return str_split(n_args, args);
    }
    if (args[1] == qn_const_none) {
        qn_raise_NotImplementedError(QN_ERROR_TEXT("rsplit(None,n)"));
    }
    str_self_t self = str_self(args[0]);
    size_t sep_len;
    const uint8_t *sep = str_arg_data(self, args[1], &sep_len);
    if (sep_len == 0) {
        raise_empty_separator();
    }
    // There cannot be more splits than separators fit in the text.
    if ((size_t)maxsplit > self.len / sep_len) {
        maxsplit = (qn_int_t)(self.len / sep_len);
    }
    size_t n_slots = (size_t)maxsplit + 1;
    // The list is made at its largest possible length and its slots are written directly; the code
    // after the loop must therefore correct the length when fewer are used.
    qn_obj_t res = qn_obj_new_list(n_slots, nullptr);
    qn_obj_list_t *list = (qn_obj_list_t *)QN_OBJ_TO_PTR(res);
    size_t i = n_slots; // items are filled from the back
    const uint8_t *end = self.data + self.len;
    for (; maxsplit > 0; --maxsplit) {
        // Only the part in front of the previous match is searched, so matches cannot overlap.
        const uint8_t *q = find_subbytes(self.data, end - self.data, sep, sep_len, -1);
        if (q == nullptr) {
            break;
        }
        list->items[--i] = str_part(self, q + sep_len, end);
        end = q;
    }
    // What is left in front of the last match found is the first item. A slot is sure to be free,
    // since the loop fills at most maxsplit of the maxsplit + 1.
    list->items[--i] = str_part(self, self.data, end);
    // Fewer separators were found than slots reserved, so the free slots are at the front. For
    // "a,b" with a limit of 2, b is in slot 2 and a in slot 1; both move down by one, slot 2 is
    // cleared and the length becomes 2.
    if (i > 0) {
        size_t used = n_slots - i;
        // Source and destination can overlap, which memcpy does not allow.
        memmove(list->items, list->items + i, used * sizeof(qn_obj_t));
        // Cleared so that the slots past the new length do not keep second references to items
        // that were moved.
        memset(list->items + used, 0, i * sizeof(qn_obj_t));
        list->len = used;
    }
    return res;
}
QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(qn_str_rsplit_obj, 1, 3, str_rsplit);

static qn_obj_t str_splitlines(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args) {
    static const qn_arg_t allowed_args[] = {
        {QN_QSTR_keepends, QN_ARG_KIND_BOOL, {false}},
    };
    qn_arg_val_t keepends;
    qn_arg_parse_all(n_args - 1, args + 1, kw_args, 1, allowed_args, &keepends);
    str_self_t self = str_self(args[0]);
    qn_obj_t res = qn_obj_new_list(0, nullptr);
    const uint8_t *top = self.data + self.len;
    // Each round takes one line and its ending. The loop stops at the end of the text, so a final
    // line break adds no empty line: "a\r\nb\n" gives "a" and "b".
    for (const uint8_t *p = self.data; p < top;) {
        const uint8_t *q = p;
        while (q < top && *q != '\n' && *q != '\r') {
            ++q;
        }
        const uint8_t *next = q;
        if (q < top) {
            // A carriage return followed by a newline is one ending, not two. The bounds test
            // comes before q[1] is read, for a text that ends in a carriage return.
            next = q + ((*q == '\r' && q + 1 < top && q[1] == '\n') ? 2 : 1);
        }
        qn_obj_list_append(res, str_part(self, p, keepends.u_bool ? next : q));
        p = next;
    }
    return res;
}
QN_DEFINE_CONST_FUN_OBJ_KW(qn_str_splitlines_obj, 1, str_splitlines);

// The bytes of an item of a join, which the checks made a str when the receiver is one.
static const uint8_t *join_item_data(const str_self_t &self, qn_obj_t item, size_t *len) {
    if (is_str(self)) {
        GET_STR_DATA_LEN(item, data, data_len);
        *len = data_len;
        return data;
    }
    return qn_obj_str_or_buffer_get_data(item, len);
}

static QN_NORETURN void raise_join_type_error(void) {
    qn_raise_TypeError(QN_ERROR_TEXT("join expects a list of str/bytes objects consistent with self object"));
}

static qn_obj_t str_join(qn_obj_t self_in, qn_obj_t arg) {
    size_t n_items;
    qn_obj_t *items;
    // Tuples and plain lists are read in place. Anything else, a subclass of list included, goes
    // through the iterator protocol.
    if (qn_obj_is_tuple_compatible(arg) || qn_obj_is_exact_type(arg, &qn_type_list)) {
        qn_obj_get_array(arg, &n_items, &items);
    } else {
        // The items are needed twice, for measuring and for copying, but an iterator can be run
        // only once, so they are collected first.
        qn_obj_t list = qn_obj_new_list(0, nullptr);
        qn_obj_iter_buf_t iter_buf;
        qn_obj_t iter = qn_getiter(arg, &iter_buf);
        qn_obj_t item;
        while ((item = qn_iternext(iter)) != QN_OBJ_STOP_ITERATION) {
            qn_obj_list_append(list, item);
        }
        qn_obj_list_get(list, &n_items, &items);
    }
    // Read after the iteration, which may run Python code.
    str_self_t self = str_self(self_in);
    // Apart from giving the right result, this return keeps n_items - 1 below from wrapping.
    if (n_items == 0) {
        return str_empty(self);
    }
    // Measure first, then fill one buffer of the exact size.
    size_t total;
    // The receiver goes between the items, one time fewer than there are items: 2 bytes between 3
    // items make 4. An overflow is only noted here, so that an item of a wrong type is still
    // reported first.
    bool too_long = __builtin_mul_overflow(self.len, n_items - 1, &total);
    for (size_t i = 0; i < n_items; ++i) {
        if (is_str(self) ? !qn_obj_is_str(items[i]) : !qn_obj_is_bytes_or_bytearray(items[i])) {
            raise_join_type_error();
        }
        size_t len;
        join_item_data(self, items[i], &len);
        // The flag is kept once set. The total is meaningless after an overflow, but it is not
        // used then.
        too_long |= __builtin_add_overflow(total, len, &total);
    }
    if (too_long) {
        raise_too_long();
    }
    // One item has no separator around it and may be the result itself. The types must agree: a
    // bytes receiver joining a single bytearray still has to build a bytes.
    if (n_items == 1 && qn_obj_get_type(items[0]) == self.type) {
        return str_reuse(self, items[0]);
    }
    uint8_t *result = qn_str_data_alloc(total);
    uint8_t *out = result;
    for (size_t i = 0; i < n_items; ++i) {
        // The separator is written before each item but the first, which matches the n_items - 1
        // copies measured above.
        if (i > 0) {
            memcpy(out, self.data, self.len);
            out += self.len;
        }
        size_t len;
        const uint8_t *data = join_item_data(self, items[i], &len);
        memcpy(out, data, len);
        out += len;
    }
    return qn_obj_new_str_type_from_data(self.type, result, total);
}
QN_DEFINE_CONST_FUN_OBJ_2(qn_str_join_obj, str_join);

// Always gives three parts that, put together, make up the receiver's text again. The direction
// chooses the first or the last occurrence of the separator.
static qn_obj_t str_partitioner(qn_obj_t self_in, qn_obj_t sep_in, int direction) {
    str_self_t self = str_self(self_in);
    size_t sep_len;
    const uint8_t *sep = str_arg_data(self, sep_in, &sep_len);
    if (sep_len == 0) {
        raise_empty_separator();
    }
    const uint8_t *top = self.data + self.len;
    qn_obj_t result[3];
    const uint8_t *found = find_subbytes(self.data, self.len, sep, sep_len, direction);
    // Without a match the whole text goes to the side where the search began: first for partition,
    // last for rpartition. The other two parts are empty.
    if (found == nullptr) {
        qn_obj_t empty = str_empty(self);
        result[0] = direction > 0 ? str_reuse(self, self_in) : empty;
        result[1] = empty;
        result[2] = direction > 0 ? empty : str_reuse(self, self_in);
    } else {
        result[0] = str_part(self, self.data, found);
        // The middle part must have the receiver's type, so a bytearray separator given to a bytes
        // is rebuilt as bytes.
        result[1] = qn_obj_get_type(sep_in) == self.type ? str_reuse(self, sep_in) : str_part(self, sep, sep + sep_len);
        result[2] = str_part(self, found + sep_len, top);
    }
    return qn_obj_new_tuple(3, result);
}

static qn_obj_t str_partition(qn_obj_t self_in, qn_obj_t sep_in) {
    return str_partitioner(self_in, sep_in, 1);
}
QN_DEFINE_CONST_FUN_OBJ_2(qn_str_partition_obj, str_partition);

static qn_obj_t str_rpartition(qn_obj_t self_in, qn_obj_t sep_in) {
    return str_partitioner(self_in, sep_in, -1);
}
QN_DEFINE_CONST_FUN_OBJ_2(qn_str_rpartition_obj, str_rpartition);

// ---- Trimming and padding -------------------------------------------------------------------

// Removes the characters of chars (whitespace when absent) from the front (side < 0), the back
// (side > 0) or both ends (0). Characters of a str are compared whole, so that a multi-byte one
// is removed entirely or not at all.
static qn_obj_t str_uni_strip(int side, size_t n_args, const qn_obj_t *args) {
    str_self_t self = str_self(args[0]);
    const uint8_t *chars = (const uint8_t *)" \t\n\r\v\f";
    // The length of the literal above; the two must be changed together.
    size_t chars_len = 6;
    if (n_args > 1) {
        chars = str_arg_data(self, args[1], &chars_len);
    }
    const uint8_t *start = self.data;
    const uint8_t *stop = self.data + self.len;
    if (side <= 0) {
        while (start < stop) {
            size_t n = is_str(self) ? (size_t)(utf8_next_char(start) - start) : 1;
            // The search serves as a membership test: is this character one of chars? An empty
            // chars is shorter than any character, so nothing is found and nothing removed.
            if (find_subbytes(chars, chars_len, start, n, 1) == nullptr) {
                break;
            }
            start += n;
        }
    }
    if (side >= 0) {
        // Uses the start already moved by the first loop, so a text made up entirely of removable
        // characters ends as an empty range and not a reversed one.
        while (stop > start) {
            const uint8_t *last = stop - 1;
            // Steps back over UTF-8 continuation bytes to the byte that begins the character. It
            // relies on a str holding valid UTF-8, since there is no bounds test here.
            while (is_str(self) && UTF8_IS_CONT(*last)) {
                --last;
            }
            if (find_subbytes(chars, chars_len, last, stop - last, 1) == nullptr) {
                break;
            }
            stop = last;
        }
    }
    if (stop - start == (ptrdiff_t)self.len) {
        return str_reuse(self, args[0]);
    }
    return str_part(self, start, stop);
}

static qn_obj_t str_strip(size_t n_args, const qn_obj_t *args) {
    return str_uni_strip(0, n_args, args);
}
QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(qn_str_strip_obj, 1, 2, str_strip);

static qn_obj_t str_lstrip(size_t n_args, const qn_obj_t *args) {
    return str_uni_strip(-1, n_args, args);
}
QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(qn_str_lstrip_obj, 1, 2, str_lstrip);

static qn_obj_t str_rstrip(size_t n_args, const qn_obj_t *args) {
    return str_uni_strip(1, n_args, args);
}
QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(qn_str_rstrip_obj, 1, 2, str_rstrip);

static qn_obj_t str_center(qn_obj_t self_in, qn_obj_t width_in) {
    qn_int_t width = qn_obj_get_int(width_in);
    str_self_t self = str_self(self_in);
    // The sign is tested before the cast, which would turn a negative width into a huge one. Past
    // this point width - self.len is positive.
    if (width <= 0 || self.len >= (size_t)width) {
        return str_reuse(self, self_in);
    }
    uint8_t *result = qn_str_data_alloc((size_t)width);
    memset(result, ' ', width);
    // The halving rounds down, so an odd space goes to the right: a text of 3 bytes in a width of
    // 6 gets 1 space before it and 2 after.
    memcpy(result + (width - self.len) / 2, self.data, self.len);
    return qn_obj_new_str_type_from_data(self.type, result, (size_t)width);
}
QN_DEFINE_CONST_FUN_OBJ_2(qn_str_center_obj, str_center);

// ---- Replacing ------------------------------------------------------------------------------

static qn_obj_t str_replace(size_t n_args, const qn_obj_t *args) {
    // A negative count means that there is no limit. It is converted before the receiver and the
    // two texts are read.
    qn_int_t max_rep = n_args > 3 ? qn_obj_get_int(args[3]) : -1;
    str_self_t self = str_self(args[0]);
    size_t old_len, new_len;
    const uint8_t *old = str_arg_data(self, args[1], &old_len);
    const uint8_t *repl = str_arg_data(self, args[2], &new_len);
    if (max_rep == 0 || old_len > self.len) {
        return str_reuse(self, args[0]);
    }
    const uint8_t *top = self.data + self.len;

    // Pass 1: the number of replacements.
    size_t n_rep = 0;
    if (old_len == 0) {
        // Before every character (every byte of a bytes) and at the end.
        n_rep = (is_str(self) ? utf8_charlen(self.data, self.len) : self.len) + 1;
        // The limit caps the insertions too. Without one, replacing "" by "-" in "ab" makes 3 of
        // them and gives "-a-b-"; with a limit of 1 the result is "-ab".
        if (max_rep > 0 && (size_t)max_rep < n_rep) {
            n_rep = (size_t)max_rep;
        }
    } else {
        // The limit is tested before the search, which saves a scan once it is reached. Pass 2 has
        // to walk the matches in this same order, or the size computed here would not fit what it
        // writes.
        for (const uint8_t *p = self.data; (max_rep < 0 || n_rep < (size_t)max_rep) &&
             (p = find_subbytes(p, top - p, old, old_len, 1)) != nullptr;
             p += old_len) {
            ++n_rep;
        }
    }
    if (n_rep == 0) {
        return str_reuse(self, args[0]);
    }
    size_t added;
    // Growth and shrinkage are kept apart because the lengths are unsigned and new_len - old_len
    // would wrap for a shorter replacement.
    if (new_len >= old_len) {
        // Checks both the product and its sum with the receiver's length, leaving room for one
        // byte more. Three replacements of 1 byte by 4 add 9.
        if (__builtin_mul_overflow(n_rep, new_len - old_len, &added) || added > SIZE_MAX - self.len - 1) {
            raise_too_long();
        }
    } else {
        added = 0;
    }
    // The subtraction cannot go below zero, as n_rep matches of old_len bytes that do not overlap
    // all lie within the receiver. "aabbaa" with "aa" replaced by "b" gives 6 - 2 * 1 = 4.
    size_t result_len = self.len + added - (new_len < old_len ? n_rep * (old_len - new_len) : 0);

    // Pass 2: build the result in one buffer of that size.
    uint8_t *result = qn_str_data_alloc(result_len);
    uint8_t *out = result;
    const uint8_t *p = self.data;
    for (size_t i = 0; i < n_rep; ++i) {
        const uint8_t *q;
        if (old_len == 0) {
            // The first insertion goes in front of the text, with nothing copied before it. Each
            // later one first steps over a whole character, so a multi-byte one is not torn apart.
            // The test for top keeps that step from going past the end.
            q = (i == 0 || p == top) ? p : (is_str(self) ? utf8_next_char(p) : p + 1);
        } else {
            // Cannot return null here: pass 1 found n_rep matches in the same bytes from the same
            // starting points.
            q = find_subbytes(p, top - p, old, old_len, 1);
        }
        memcpy(out, p, q - p);
        out += q - p;
        memcpy(out, repl, new_len);
        out += new_len;
        p = q + old_len;
    }
    // Copies what follows the last replacement, including matches left alone because of the limit.
    memcpy(out, p, top - p);
    return qn_obj_new_str_type_from_data(self.type, result, result_len);
}
QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(qn_str_replace_obj, 3, 4, str_replace);

// ---- Case and classification ----------------------------------------------------------------

// A text that the conversion leaves as it is is the result itself.
static qn_obj_t str_caseconv(qn_obj_t self_in, unichar (*op)(unichar)) {
    str_self_t self = str_self(self_in);
    size_t same = 0;
    // Finds the length of the unchanged front part, which lets a text that needs no conversion
    // return without allocating. In lowering "aBc" it stops at 1, so the a is copied and
    // conversion begins at the B.
    while (same < self.len && op(self.data[same]) == self.data[same]) {
        ++same;
    }
    if (same == self.len) {
        return str_reuse(self, self_in);
    }
    uint8_t *result = qn_str_data_alloc(self.len);
    memcpy(result, self.data, same);
    for (size_t i = same; i < self.len; ++i) {
        // One byte becomes one byte, which is why the buffer can have exactly the receiver's
        // length.
        result[i] = (uint8_t)op(self.data[i]);
    }
    return qn_obj_new_str_type_from_data(self.type, result, self.len);
}

static qn_obj_t str_lower(qn_obj_t self_in) {
    return str_caseconv(self_in, unichar_tolower);
}
QN_DEFINE_CONST_FUN_OBJ_1(qn_str_lower_obj, str_lower);

static qn_obj_t str_upper(qn_obj_t self_in) {
    return str_caseconv(self_in, unichar_toupper);
}
QN_DEFINE_CONST_FUN_OBJ_1(qn_str_upper_obj, str_upper);

// True when the text is not empty and every byte is in the class.
static qn_obj_t str_all_in_class(qn_obj_t self_in, bool (*in_class)(unichar)) {
    str_self_t self = str_self(self_in);
    if (self.len == 0) {
        return qn_const_false;
    }
    for (size_t i = 0; i < self.len; ++i) {
        if (!in_class(self.data[i])) {
            return qn_const_false;
        }
    }
    return qn_const_true;
}

static qn_obj_t str_isspace(qn_obj_t self_in) {
    return str_all_in_class(self_in, unichar_isspace);
}
QN_DEFINE_CONST_FUN_OBJ_1(qn_str_isspace_obj, str_isspace);

static qn_obj_t str_isalpha(qn_obj_t self_in) {
    return str_all_in_class(self_in, unichar_isalpha);
}
QN_DEFINE_CONST_FUN_OBJ_1(qn_str_isalpha_obj, str_isalpha);

static qn_obj_t str_isdigit(qn_obj_t self_in) {
    return str_all_in_class(self_in, unichar_isdigit);
}
QN_DEFINE_CONST_FUN_OBJ_1(qn_str_isdigit_obj, str_isdigit);

// True when there is a letter and every letter is of the case.
static qn_obj_t str_all_letters_of_case(qn_obj_t self_in, bool (*of_case)(unichar)) {
    str_self_t self = str_self(self_in);
    bool any_letter = false;
    for (size_t i = 0; i < self.len; ++i) {
        // Bytes that are not letters are passed over and do not decide the result: "A1" is upper
        // case, while "1" alone and an empty text are neither upper nor lower.
        if (unichar_isalpha(self.data[i])) {
            if (!of_case(self.data[i])) {
                return qn_const_false;
            }
            any_letter = true;
        }
    }
    return qn_obj_new_bool(any_letter);
}

static qn_obj_t str_isupper(qn_obj_t self_in) {
    return str_all_letters_of_case(self_in, unichar_isupper);
}
QN_DEFINE_CONST_FUN_OBJ_1(qn_str_isupper_obj, str_isupper);

static qn_obj_t str_islower(qn_obj_t self_in) {
    return str_all_letters_of_case(self_in, unichar_islower);
}
QN_DEFINE_CONST_FUN_OBJ_1(qn_str_islower_obj, str_islower);

// ---- Formatting -----------------------------------------------------------------------------

QN_DEFINE_CONST_FUN_OBJ_KW(qn_str_format_obj, 1, qn_obj_str_format);

// ---- Hex conversions ------------------------------------------------------------------------

qn_obj_t qn_obj_bytes_hex(size_t n_args, const qn_obj_t *args, const qn_obj_type_t *result_type) {
    qn_buffer_info_t bufinfo;
    qn_get_buffer_raise(args[0], &bufinfo, QN_BUFFER_READ);
    const uint8_t *data = (const uint8_t *)bufinfo.buf;
    // The separator is the first character of the given text; an empty one inserts nothing.
    const uint8_t *sep = (const uint8_t *)"";
    size_t sep_len = 0;
    if (n_args > 1) {
        size_t len;
        sep = (const uint8_t *)qn_obj_str_get_data(args[1], &len);
        if (len > 0) {
            // For a str the first character is taken with all its bytes; for other texts it is a
            // single byte.
            sep_len = qn_obj_is_str(args[1]) ? (size_t)(utf8_next_char(sep) - sep) : 1;
        }
        // A str result must hold valid UTF-8, and a separator given as bytes may break that: the
        // single byte 0xff, for example, is refused. The hex digits themselves are ASCII and need
        // no check.
        if (result_type == &qn_type_str && !utf8_check(sep, sep_len)) {
            qn_raise_msg(&qn_type_UnicodeError, nullptr);
        }
    }
    // Must come before the size computation, where bufinfo.len - 1 would wrap for an empty buffer.
    if (bufinfo.len == 0) {
        return qn_obj_new_str_type_valid(result_type, data, 0);
    }
    size_t out_len;
    // Each byte after the first takes two digits and a separator; the first one's two digits are
    // added below. Three bytes with a separator of one make 2 * 3 + 2 = 8. The margin of 3 covers
    // those two digits and one byte more.
    if (__builtin_mul_overflow(bufinfo.len - 1, 2 + sep_len, &out_len) || out_len > SIZE_MAX - 3) {
        raise_too_long();
    }
    out_len += 2;
    uint8_t *result = qn_str_data_alloc(out_len);
    uint8_t *out = result;
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < bufinfo.len; ++i) {
        if (i > 0) {
            memcpy(out, sep, sep_len);
            out += sep_len;
        }
        *out++ = digits[data[i] >> 4];
        *out++ = digits[data[i] & 0xf];
    }
    return qn_obj_new_str_type_from_data(result_type, result, out_len);
}

static qn_obj_t bytes_hex(size_t n_args, const qn_obj_t *args) {
    return qn_obj_bytes_hex(n_args, args, &qn_type_str);
}
QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(qn_bytes_hex_obj, 1, 2, bytes_hex);

static QN_NORETURN void raise_non_hex_digit(void) {
    qn_raise_ValueError(QN_ERROR_TEXT("non-hex digit"));
}

// A class method: type_in is the class it is called on and decides the type of the result.
static qn_obj_t bytes_fromhex(qn_obj_t type_in, qn_obj_t text_in) {
    const qn_obj_type_t *type = (const qn_obj_type_t *)QN_OBJ_TO_PTR(type_in);
    qn_buffer_info_t bufinfo;
    qn_get_buffer_raise(text_in, &bufinfo, QN_BUFFER_READ);
    const uint8_t *p = (const uint8_t *)bufinfo.buf;
    const uint8_t *top = p + bufinfo.len;
    vstr_t vstr;
    // Two digits make one byte, so half the input is the most that can be needed; whitespace only
    // makes the result shorter.
    vstr_init(&vstr, bufinfo.len / 2);
    while (p < top) {
        // Whitespace is skipped between pairs only. In "1 2" the space is read as the second digit
        // of a pair and the text is refused.
        if (is_space(*p)) {
            ++p;
            continue;
        }
        // A single character is left over, as with an odd number of digits. The test also keeps
        // p[1] below from being read past the end.
        if (top - p < 2) {
            raise_non_hex_digit();
        }
        int hi = unichar_xdigit_value(p[0]);
        int lo = unichar_xdigit_value(p[1]);
        // A negative value marks a character that is no hex digit, so both are checked before they
        // are combined.
        if (hi < 0 || lo < 0) {
            raise_non_hex_digit();
        }
        // The first digit is the upper half: "3f" gives 3 << 4 | 15, which is 63.
        vstr_add_byte(&vstr, (uint8_t)(hi << 4 | lo));
        p += 2;
    }
    return qn_obj_new_str_type_from_valid_vstr(type, &vstr);
}
static QN_DEFINE_CONST_FUN_OBJ_2(bytes_fromhex_fun_obj, bytes_fromhex);
QN_DEFINE_CONST_CLASSMETHOD_OBJ(qn_bytes_fromhex_obj, QN_ROM_PTR(&bytes_fromhex_fun_obj));
