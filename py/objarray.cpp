// array.array, bytearray and memoryview: construction, growth, subscription and slice stores,
// operators, iteration, printing, the buffer protocol and the type records.
#include "py/objarray.h"

#include "py/binary.h"
#include "py/gc.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/qnprint.h"
#include "py/runtime.h"
#include "py/sequence.h"

// The storage of every empty array made here: items is never null, so copies of no bytes are
// always between valid pointers. It is never written (nothing is stored without room).
static uint8_t array_empty_storage[8];

// An unchecked cast: the caller has to know already that o is one of the three array types.
static inline qn_obj_array_t *as_array(qn_obj_t o) {
    return (qn_obj_array_t *)QN_OBJ_TO_PTR(o);
}

// Decides how the free field is read: spare slots for array and bytearray, but the offset of the
// first element for a memoryview. Code that changes free has to know which case it has.
static inline bool is_memoryview(const qn_obj_array_t *o) {
    return o->base.type == &qn_type_memoryview;
}

// The type code without a memoryview's writable bit.
static inline char array_code(const qn_obj_array_t *o) {
    return (char)(o->typecode & ~QN_ARRAY_TYPECODE_WRITABLE);
}

static size_t code_size(char typecode) {
    // The bytearray code is this runtime's own marker, so its size is settled here and not looked
    // up as a format code.
    return typecode == QN_BYTEARRAY_TYPECODE ? 1 : qn_binary_get_size('@', typecode, nullptr);
}

static inline size_t item_size(const qn_obj_array_t *o) {
    return code_size(array_code(o));
}

// The code that `array` and `memoryview.cast` take from the first character of a text; the pad
// code and the bytearray code are refused.
static char user_code(qn_obj_t typecode_in) {
    size_t len;
    const char *text = qn_obj_str_get_data(typecode_in, &len);
    // Only the first character counts, and an empty text becomes code 0.
    char typecode = len > 0 ? text[0] : 0;
    if (typecode == 'x' || typecode == QN_BYTEARRAY_TYPECODE) {
        qn_raise_ValueError(QN_ERROR_TEXT("bad typecode"));
    }
    // The size is dropped: the call is made only for how it treats a code it does not know.
    qn_binary_get_size('@', typecode, nullptr);
    return typecode;
}

// The offset of a memoryview, in elements; 0 for an array.
static inline size_t array_offset(const qn_obj_array_t *o) {
    return is_memoryview(o) ? o->free : 0;
}

// Points at the start of the block, without a memoryview's offset; callers add array_offset or
// free themselves.
static inline uint8_t *array_bytes(const qn_obj_array_t *o) {
    return (uint8_t *)o->items;
}

static size_t storage_bytes(size_t n, size_t size) {
    size_t bytes;
    // Without the check a huge count could wrap to a small allocation: with a 32-bit size_t,
    // 0x40000000 elements of 4 bytes come to 0.
    if (__builtin_mul_overflow(n, size, &bytes)) {
        m_malloc_fail(SIZE_MAX);
    }
    return bytes;
}

// memmove that also takes the null buffer an empty object may export.
static void copy_bytes(void *dest, const void *src, size_t n) {
    // memmove requires valid pointers even for zero bytes. It is used in place of memcpy because
    // source and destination may overlap, as when a memoryview slice is stored into the same
    // storage.
    if (n > 0) {
        memmove(dest, src, n);
    }
}

static QN_NORETURN void raise_offset_too_large(void) {
    qn_raise_OverflowError_varg(QN_ERROR_TEXT("memoryview offset too large"));
}

static QN_NORETURN void raise_incompatible(void) {
    qn_raise_ValueError(QN_ERROR_TEXT("lhs and rhs should be compatible"));
}

// ---- Construction -----------------------------------------------------------------------------

// n zero elements, no spare room. Element storage is never scanned by the collector.
static qn_obj_array_t *array_new(const qn_obj_type_t *type, char typecode, size_t n) {
    // Computed first, so an impossible size fails before anything is allocated.
    size_t bytes = storage_bytes(n, code_size(typecode));
    qn_obj_array_t *o = qn_obj_malloc(qn_obj_array_t, type);
    o->typecode = (uint8_t)typecode;
    o->free = 0;
    o->len = n;
    // Zeroed memory matters: callers such as bytearray(n) hand the elements out without writing
    // them.
    o->items = bytes == 0 ? array_empty_storage : m_malloc_helper(bytes, M_MALLOC_ENSURE_ZEROED | M_MALLOC_RAISE_ERROR);
    return o;
}

qn_obj_t qn_obj_new_bytearray(size_t n, const void *items) {
    qn_obj_array_t *o = array_new(&qn_type_bytearray, QN_BYTEARRAY_TYPECODE, n);
    copy_bytes(o->items, items, n);
    return QN_OBJ_FROM_PTR(o);
}

// Takes over the pointer without copying, so the memory has to stay valid while the object is
// used. With free at 0, the first append has to go through array_make_room and cannot write past
// the n bytes.
qn_obj_t qn_obj_new_bytearray_by_ref(size_t n, void *items) {
    qn_obj_array_t *o = qn_obj_malloc(qn_obj_array_t, &qn_type_bytearray);
    o->typecode = QN_BYTEARRAY_TYPECODE;
    o->free = 0;
    o->len = n;
    o->items = items != nullptr ? items : array_empty_storage;
    return QN_OBJ_FROM_PTR(o);
}

qn_obj_t qn_obj_new_memoryview(uint8_t typecode, size_t n, void *items) {
    qn_obj_array_t *o = qn_obj_malloc(qn_obj_array_t, &qn_type_memoryview);
    o->typecode = typecode;
    // For a view this is the offset, so it starts at the first element of items. Callers that need
    // another offset set it afterwards.
    o->free = 0;
    o->len = n;
    o->items = items != nullptr ? items : array_empty_storage;
    return QN_OBJ_FROM_PTR(o);
}

// ---- Growth -------------------------------------------------------------------------------------

// Room for n_more elements after len. The new spare room is an eighth of the length, and at
// least min_spare slots besides the n_more, so that repeated growth costs amortised constant
// time. A heap block smaller than the new storage grows in place when the heap allows (a larger
// one may be a buffer shared by reference, whose rest is not ours); otherwise the storage moves
// and the old block is left to the collector, since a memoryview may still refer to it.
static void array_make_room(qn_obj_array_t *o, size_t n_more, size_t min_spare) {
    if (o->free >= n_more) {
        return;
    }
    // The free field cannot record more than this, and callers subtract n_more from it afterwards;
    // a capped value would then wrap below zero.
    if (n_more > QN_ARRAY_FREE_MAX) {
        m_malloc_fail(SIZE_MAX);
    }
    size_t size = item_size(o);
    // Appending to 100 elements with min_spare 7 gives spare 12 and capacity 100 + 1 + 12 = 113.
    // Appending to an empty array gives capacity 8.
    size_t spare = o->len / 8 > min_spare ? o->len / 8 : min_spare;
    size_t capacity;
    if (__builtin_add_overflow(o->len, n_more + spare, &capacity)) {
        m_malloc_fail(SIZE_MAX);
    }
    size_t bytes = storage_bytes(capacity, size);
    void *items = nullptr;
    // The static empty storage is not a heap block, so it has to take the path below that
    // allocates and copies.
    size_t block_bytes = gc_nbytes(o->items);
    if (block_bytes != 0 && block_bytes < bytes) {
        // The last argument forbids moving; a null result means the block could not grow where it
        // is, which is no error here.
        items = m_realloc_maybe(o->items, bytes, false);
    }
    if (items == nullptr) {
        items = m_malloc_helper(bytes, M_MALLOC_ENSURE_ZEROED | M_MALLOC_RAISE_ERROR);
        // Only the len elements in use are copied; the old spare room holds nothing of value.
        memcpy(items, o->items, o->len * size);
    }
    o->items = items;
    size_t free = capacity - o->len;
    // A capacity above the field's limit is recorded as less than it is. That costs an earlier
    // regrowth but never allows a write past the end.
    o->free = free < QN_ARRAY_FREE_MAX ? free : QN_ARRAY_FREE_MAX;
}

// Spare slots after a shrink; a capacity beyond the field is under-counted, which is safe.
static void array_add_free(qn_obj_array_t *o, size_t n) {
    size_t free = o->free + n;
    o->free = free < QN_ARRAY_FREE_MAX ? free : QN_ARRAY_FREE_MAX;
}

static qn_obj_t array_append(qn_obj_t self_in, qn_obj_t arg) {
    qn_obj_array_t *self = as_array(self_in);
    // Converted first: the conversion may run code that changes this array.
    uint8_t item[8];
    // Writes the element's stored form to the local buffer. If the value does not convert, the
    // error is raised while the array is still untouched.
    qn_binary_set_val_array(array_code(self), item, 0, arg);
    // Asks for at least 7 spare slots, so that filling a small array one item at a time does not
    // allocate on each call.
    array_make_room(self, 1, 7);
    size_t size = item_size(self);
    memcpy(array_bytes(self) + self->len * size, item, size);
    self->len++;
    // len and free change by the same amount in opposite directions, so their sum remains the
    // usable capacity.
    self->free--;
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_2(array_append_obj, array_append);

// A source with a buffer is appended as raw bytes, without converting between type codes; any
// other source is iterated and converted item by item. If the iteration raises halfway, the items
// appended so far stay.
static qn_obj_t array_extend(qn_obj_t self_in, qn_obj_t arg) {
    qn_obj_array_t *self = as_array(self_in);
    qn_buffer_info_t src;
    if (!qn_get_buffer(arg, &src, QN_BUFFER_READ)) {
        qn_obj_iter_buf_t iter_buf;
        qn_obj_t iter = qn_getiter(arg, &iter_buf);
        qn_obj_t item;
        while ((item = qn_iternext(iter)) != QN_OBJ_STOP_ITERATION) {
            array_append(self_in, item);
        }
        return qn_const_none;
    }
    size_t size = item_size(self);
    // Counts whole elements: 10 source bytes with 4-byte elements give 2. It is fixed before the
    // growth, so extending an array by itself doubles it and ends.
    size_t n = src.len / size;
    // Asks for no extra minimum, since the whole source is stored at once.
    array_make_room(self, n, 0);
    // Re-read: the source may be this array, whose storage may just have moved.
    qn_get_buffer(arg, &src, QN_BUFFER_READ);
    copy_bytes(array_bytes(self) + self->len * size, src.buf, n * size);
    self->len += n;
    self->free -= n;
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_2(array_extend_obj, array_extend);

// A new array of the type filled from an initialiser: the raw bytes of a bytes-like buffer (any
// buffer for bytearray), otherwise the values of an iterable.
static qn_obj_t array_from_initializer(const qn_obj_type_t *type, char typecode, qn_obj_t init) {
    size_t size = code_size(typecode);
    qn_buffer_info_t bufinfo;
    // Raw bytes are taken only from byte-like sources. For the code H, two bytes become one
    // element, while an array of code B holding 1 and 2 goes on to the iteration below and becomes
    // the two elements 1 and 2.
    if (qn_get_buffer(init, &bufinfo, QN_BUFFER_READ) &&
        (type == &qn_type_bytearray || qn_obj_is_exact_type(init, &qn_type_bytes) ||
            bufinfo.typecode == QN_BYTEARRAY_TYPECODE)) {
        if (bufinfo.len % size != 0) {
            qn_raise_ValueError(QN_ERROR_TEXT("bytes length not a multiple of item size"));
        }
        qn_obj_array_t *o = array_new(type, typecode, bufinfo.len / size);
        copy_bytes(o->items, bufinfo.buf, bufinfo.len);
        return QN_OBJ_FROM_PTR(o);
    }
    // The length is only a hint for sizing the storage; without one the array starts empty and
    // grows by appending.
    qn_obj_t len_in = qn_obj_len_maybe(init);
    qn_int_t n = len_in == QN_OBJ_NULL ? 0 : qn_obj_get_int(len_in);
    qn_obj_array_t *o = array_new(type, typecode, n > 0 ? (size_t)n : 0);
    qn_obj_t self = QN_OBJ_FROM_PTR(o);
    // An iterable may yield more or fewer items than its length said.
    size_t count = 0;
    qn_obj_iter_buf_t iter_buf;
    qn_obj_t iter = qn_getiter(init, &iter_buf);
    qn_obj_t item;
    while ((item = qn_iternext(iter)) != QN_OBJ_STOP_ITERATION) {
        // The first items overwrite the zeroed slots; from then on len and count rise together, so
        // each further item is appended. With a hint of 2 and three items, the third finds count 2
        // equal to len 2, and both become 3.
        if (count < o->len) {
            qn_binary_set_val_array(typecode, o->items, count, item);
        } else {
            array_append(self, item);
        }
        ++count;
    }
    // Fewer items than promised: with a hint of 5 and three items, two slots become spare and len
    // drops to 3. The spare count is taken before len is overwritten.
    if (count < o->len) {
        array_add_free(o, o->len - count);
        o->len = count;
    }
    return self;
}

static qn_obj_t bytearray_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num_sig(n_args, n_kw, QN_OBJ_FUN_MAKE_SIG(0, 3, false));
    if (n_args == 0) {
        return QN_OBJ_FROM_PTR(array_new(type, QN_BYTEARRAY_TYPECODE, 0));
    }
    qn_obj_t init = args[0];
    // qn_obj_is_int does not accept bools, hence the second test: bytearray(True) is one zero
    // byte.
    if (qn_obj_is_int(init) || qn_obj_is_bool(init)) {
        if (n_args > 1) {
            qn_raise_TypeError(QN_ERROR_TEXT("wrong number of arguments"));
        }
        qn_int_t n = qn_obj_get_int(init);
        // Has to come before the cast to size_t, which would turn -1 into a huge length.
        if (n < 0) {
            qn_raise_msg(&qn_type_ValueError, nullptr);
        }
        return QN_OBJ_FROM_PTR(array_new(type, QN_BYTEARRAY_TYPECODE, (size_t)n));
    }
    // With further arguments a str is let through and its buffer is used; those arguments
    // themselves are not read.
    if (n_args == 1 && qn_obj_is_str(init)) {
        qn_raise_TypeError(QN_ERROR_TEXT("string argument without an encoding"));
    }
    return array_from_initializer(type, QN_BYTEARRAY_TYPECODE, init);
}

static qn_obj_t array_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num_sig(n_args, n_kw, QN_OBJ_FUN_MAKE_SIG(1, 2, false));
    // The code is checked before the initialiser is looked at, so a bad code is reported first.
    char typecode = user_code(args[0]);
    if (n_args == 1) {
        return QN_OBJ_FROM_PTR(array_new(type, typecode, 0));
    }
    return array_from_initializer(type, typecode, args[1]);
}

static qn_obj_t memoryview_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    (void)type;
    qn_arg_check_num_sig(n_args, n_kw, QN_OBJ_FUN_MAKE_SIG(1, 1, false));
    qn_obj_t obj = args[0];
    if (qn_obj_is_type(obj, &qn_type_memoryview)) {
        // The same storage and offset: items stays the start of the viewed block.
        const qn_obj_array_t *src = as_array(obj);
        qn_obj_array_t *o = as_array(qn_obj_new_memoryview((uint8_t)src->typecode, src->len, src->items));
        // The constructor set the offset to 0, so it has to be copied by hand. The writable bit
        // came along in typecode, so a view of a read-only view stays read-only.
        o->free = src->free;
        return QN_OBJ_FROM_PTR(o);
    }
    qn_buffer_info_t bufinfo;
    qn_get_buffer_raise(obj, &bufinfo, QN_BUFFER_READ);
    size_t size = code_size((char)bufinfo.typecode);
    uint8_t typecode = (uint8_t)bufinfo.typecode;
    qn_buffer_info_t writable;
    // Only a probe: a refusal makes the view read-only and raises nothing. The pointer used below
    // is the one from the read request.
    if (qn_get_buffer(obj, &writable, QN_BUFFER_WRITE)) {
        typecode |= QN_ARRAY_TYPECODE_WRITABLE;
    }
    return qn_obj_new_memoryview(typecode, bufinfo.len / size, bufinfo.buf);
}

// ---- Subscription -------------------------------------------------------------------------------

static qn_obj_t array_slice_load(const qn_obj_array_t *o, size_t start, size_t stop) {
    // Slicing a view copies no elements: the new view shares the block and only moves its offset.
    // Taking 3 to 5 of a view with offset 2 gives offset 5 and length 2.
    if (is_memoryview(o)) {
        size_t offset = o->free + start;
        // The offset has to fit the free field, or the view would silently start at another
        // element.
        if (offset > QN_ARRAY_FREE_MAX) {
            raise_offset_too_large();
        }
        qn_obj_array_t *view = as_array(qn_obj_new_memoryview((uint8_t)o->typecode, stop - start, o->items));
        view->free = offset;
        return QN_OBJ_FROM_PTR(view);
    }
    size_t size = item_size(o);
    // Slicing an array or bytearray makes an independent copy of the same type and code, without
    // spare room.
    qn_obj_array_t *copy = array_new(o->base.type, array_code(o), stop - start);
    memcpy(copy->items, array_bytes(o) + start * size, (stop - start) * size);
    return QN_OBJ_FROM_PTR(copy);
}

// Elements start … stop - 1 replaced by the elements of value.
static void array_slice_store(qn_obj_array_t *o, size_t start, size_t stop, qn_obj_t value) {
    size_t size = item_size(o);
    qn_buffer_info_t src;
    if (qn_obj_is_type(value, &qn_type_array) || qn_obj_is_type(value, &qn_type_bytearray) ||
        qn_obj_is_type(value, &qn_type_memoryview)) {
        qn_get_buffer_raise(value, &src, QN_BUFFER_READ);
        // Only the element sizes have to agree, not the codes: an array of code h can be stored
        // into one of code H, and its bytes are taken as they are.
        if (code_size((char)src.typecode) != size) {
            raise_incompatible();
        }
    } else if (qn_obj_is_exact_type(value, &qn_type_bytes)) {
        if (size != 1) {
            raise_incompatible();
        }
        qn_get_buffer_raise(value, &src, QN_BUFFER_READ);
    } else {
        qn_raise_NotImplementedError(QN_ERROR_TEXT("array/bytes required on right side"));
    }
    size_t src_n = src.len / size;
    size_t old_n = stop - start;
    if (is_memoryview(o)) {
        // A view cannot resize the storage it looks at, so the source needs exactly as many
        // elements as it replaces.
        if ((o->typecode & QN_ARRAY_TYPECODE_WRITABLE) == 0 || src_n != old_n) {
            raise_incompatible();
        }
        // A view's elements start free slots into the block, so the offset is added to start.
        copy_bytes(array_bytes(o) + (o->free + start) * size, src.buf, src.len);
        return;
    }
    const uint8_t *src_data = (const uint8_t *)src.buf;
    uint8_t *copy = nullptr;
    uintptr_t storage = (uintptr_t)o->items;
    // The range includes the spare slots, because growing moves the tail into them.
    uintptr_t storage_end = storage + (o->len + o->free) * size;
    // Two half-open ranges overlap when each begins before the other ends. Equal lengths need no
    // private copy: the tail stays put and the final memmove copes with overlap.
    if (src_n != old_n && (uintptr_t)src_data < storage_end && (uintptr_t)src_data + src.len > storage) {
        // The source shares this array's storage, which moving the tail changes: copy it first.
        copy = (uint8_t *)m_malloc_without_collect(src.len);
        memcpy(copy, src_data, src.len);
        src_data = copy;
    }
    if (src_n > old_n) {
        size_t grow = src_n - old_n;
        // Before the tail is moved, since this may replace the storage; the addresses are
        // therefore taken afresh from o afterwards.
        array_make_room(o, grow, 0);
        // Shifts the tail right to open the gap. Putting 3 elements in place of element 1 of 5
        // gives grow 2: elements 2 to 4 move to 4 to 6 and len becomes 7.
        memmove(array_bytes(o) + (stop + grow) * size, array_bytes(o) + stop * size, (o->len - stop) * size);
        o->len += grow;
        o->free -= grow;
    } else if (src_n < old_n) {
        size_t shrink = old_n - src_n;
        // Shifts the tail left over the surplus. Putting one element in place of elements 1 to 3
        // of 5 gives shrink 2: element 4 moves to 2 and len becomes 3.
        memmove(array_bytes(o) + (stop - shrink) * size, array_bytes(o) + stop * size, (o->len - stop) * size);
        o->len -= shrink;
        array_add_free(o, shrink);
    }
    // The gap at start now holds exactly src_n elements, whichever branch was taken.
    copy_bytes(array_bytes(o) + start * size, src_data, src.len);
    if (copy != nullptr) {
        m_free(copy);
    }
}

static qn_obj_t array_subscr(qn_obj_t self_in, qn_obj_t index_in, qn_obj_t value) {
    if (value == QN_OBJ_NULL) {
        return QN_OBJ_NULL; // deletion is not supported
    }
    qn_obj_array_t *o = as_array(self_in);
    if (qn_obj_is_type(index_in, &qn_type_slice)) {
        qn_bound_slice_t slice;
        if (!qn_seq_get_fast_slice_indexes(o->len, index_in, &slice)) {
            qn_raise_NotImplementedError(QN_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        // Converting the bounds may have run code that shortened the array.
        size_t stop = (size_t)slice.stop < o->len ? (size_t)slice.stop : o->len;
        // Held to at most stop, so that stop - start cannot wrap below zero in the functions
        // called next.
        size_t start = (size_t)slice.start < stop ? (size_t)slice.start : stop;
        if (value == QN_OBJ_SENTINEL) {
            return array_slice_load(o, start, stop);
        }
        array_slice_store(o, start, stop, value);
        return qn_const_none;
    }
    // Turns the index object into a position within the present length; a negative index can be
    // counted from the end only with that length.
    size_t index = qn_get_index(o->base.type, o->len, index_in, false);
    if (value != QN_OBJ_SENTINEL) {
        if (is_memoryview(o) && (o->typecode & QN_ARRAY_TYPECODE_WRITABLE) == 0) {
            // A store into a read-only view is reported as unsupported and not as an error of the
            // value, which has not been looked at yet.
            return QN_OBJ_NULL;
        }
        // Converted first: the conversion may run code that changes this array.
        uint8_t item[8];
        qn_binary_set_val_array(array_code(o), item, 0, value);
        // Checked again, because the conversion above may have shortened the array after the index
        // was computed.
        if (index < o->len) {
            size_t size = item_size(o);
            memcpy(array_bytes(o) + (array_offset(o) + index) * size, item, size);
            return qn_const_none;
        }
    } else if (index < o->len) {
        // The reader takes an element number, not a byte address, so the view's offset is simply
        // added to the index.
        return qn_binary_get_val_array(array_code(o), o->items, array_offset(o) + index);
    }
    // Reached only when the array became shorter between the index computation and its use.
    qn_raise_IndexError_varg(QN_ERROR_TEXT("%q out of range"), QN_QSTR_index);
}

// ---- Operators ----------------------------------------------------------------------------------

static qn_obj_t array_unary_op(qn_unary_op_t op, qn_obj_t self_in) {
    qn_obj_array_t *o = as_array(self_in);
    switch (op) {
        case QN_UNARY_OP_BOOL:
            return qn_obj_new_bool(o->len != 0);
        case QN_UNARY_OP_LEN:
            // Counts elements and not bytes; the buffer length is the one in bytes.
            return QN_OBJ_NEW_SMALL_INT(o->len);
        default:
            return QN_OBJ_NULL;
    }
}

static qn_int_t array_get_buffer(qn_obj_t o_in, qn_buffer_info_t *bufinfo, qn_uint_t flags) {
    qn_obj_array_t *o = as_array(o_in);
    // Only a view can be read-only; array and bytearray grant each kind of access.
    if (is_memoryview(o) && (flags & QN_BUFFER_WRITE) && (o->typecode & QN_ARRAY_TYPECODE_WRITABLE) == 0) {
        return 1;
    }
    size_t size = item_size(o);
    // The offset is applied here, so users of the buffer see the view's first element at buf and
    // need not know that views have offsets.
    bufinfo->buf = array_bytes(o) + array_offset(o) * size;
    bufinfo->len = o->len * size;
    // Leaves the writable bit out, so that the code can be compared and sized directly.
    bufinfo->typecode = array_code(o);
    return 0;
}

// The code a comparison sees: the bytearray code counts as 'B'.
static char comparison_code(int typecode) {
    // Makes a bytearray comparable with buffers that carry the plain code B.
    return typecode == QN_BYTEARRAY_TYPECODE ? 'B' : (char)typecode;
}

// Ordering of unsigned elements wider than a byte, whose little-endian bytes do not compare as
// they are: the first differing element decides, compared in big-endian byte order.
static bool compare_wide_unsigned(qn_binary_op_t op, size_t size, const uint8_t *a, size_t a_len, const uint8_t *b,
    size_t b_len) {
    for (; a_len > 0 && b_len > 0; a += size, b += size, a_len -= size, b_len -= size) {
        // Equal elements are skipped. Both lengths are multiples of size, so the loop ends exactly
        // at zero for the shorter one.
        if (memcmp(a, b, size) != 0) {
            uint8_t a_be[8];
            uint8_t b_be[8];
            for (size_t k = 0; k < size; ++k) {
                // Reverses the bytes so that the most significant comes first. As 2-byte elements,
                // 0x0100 is stored 00 01 and 0x00ff is stored ff 00: compared as stored, the
                // larger would come out smaller; reversed, 01 00 against 00 ff gives the right
                // order.
                a_be[k] = a[size - 1 - k];
                b_be[k] = b[size - 1 - k];
            }
            return qn_seq_cmp_bytes(op, a_be, size, b_be, size);
        }
    }
    return qn_seq_cmp_bytes(op, a, a_len, b, b_len); // one is empty: the lengths decide
}

// Comparison with any readable buffer other than text. Codes must match (signed and unsigned
// forms differ for bytes of 0x80 and more); floats are refused, and ordering needs unsigned codes.
static qn_obj_t array_compare(qn_binary_op_t op, qn_obj_t lhs_in, qn_obj_t rhs_in) {
    qn_buffer_info_t lhs;
    qn_buffer_info_t rhs;
    // Text and objects without a buffer give False for every operator that arrives here, ordering
    // included, and raise nothing.
    if (qn_obj_is_str(rhs_in) || !qn_get_buffer(rhs_in, &rhs, QN_BUFFER_READ)) {
        return qn_const_false;
    }
    array_get_buffer(lhs_in, &lhs, QN_BUFFER_READ);
    char code = comparison_code(lhs.typecode);
    // The uppercase codes are the unsigned ones, so the range test admits ordering for them alone.
    // Equality also works for signed codes, because equal integers have equal bytes.
    if (code != comparison_code(rhs.typecode) || code == 'f' || code == 'd' ||
        (op != QN_BINARY_OP_EQUAL && !(code >= 'A' && code <= 'Z'))) {
        qn_raise_msg(&qn_type_NotImplementedError, nullptr);
    }
    const uint8_t *a = (const uint8_t *)lhs.buf;
    const uint8_t *b = (const uint8_t *)rhs.buf;
    size_t size = code_size(code);
    // Equality needs no element order, and single bytes compare correctly as they are; only
    // ordering of wider elements takes the slower path below.
    if (op == QN_BINARY_OP_EQUAL || size == 1) {
        return qn_obj_new_bool(qn_seq_cmp_bytes(op, a, lhs.len, b, rhs.len));
    }
    return qn_obj_new_bool(compare_wide_unsigned(op, size, a, lhs.len, b, rhs.len));
}

// The elements of self repeated times into a new object of its type.
static qn_obj_t array_repeat(const qn_obj_array_t *self, qn_int_t times) {
    size_t size = item_size(self);
    // The helper works in bytes, so the result is divided back into elements: 3 elements of 2
    // bytes repeated 4 times give 24 / 2 = 12. A negative count is treated as 0.
    size_t n = qn_seq_multiply_len(self->len * size, times > 0 ? (size_t)times : 0) / size;
    qn_obj_array_t *o = array_new(self->base.type, array_code(self), n);
    qn_seq_multiply(self->items, size, self->len, times > 0 ? (size_t)times : 0, o->items);
    return QN_OBJ_FROM_PTR(o);
}

// self *= times, in the storage (grown when needed).
static void array_repeat_in_place(qn_obj_array_t *self, qn_int_t times) {
    if (times <= 0) {
        // Emptying keeps the storage: the old elements become spare slots for later appends.
        array_add_free(self, self->len);
        self->len = 0;
        return;
    }
    size_t size = item_size(self);
    size_t chunk = self->len * size;
    size_t n = qn_seq_multiply_len(chunk, (size_t)times) / size;
    array_make_room(self, n - self->len, 0);
    // The first copy is already in place, so times - 1 copies go behind it. With len 3 and times
    // 3, n is 9 and two copies are written from element 3 on. The source pointer is read after
    // array_make_room, which may have moved it.
    qn_seq_multiply(self->items, size, self->len, (size_t)times - 1, array_bytes(self) + chunk);
    // Has to come before len is updated, because it needs the old length.
    self->free -= n - self->len;
    self->len = n;
}

static qn_obj_t array_binary_op(qn_binary_op_t op, qn_obj_t lhs_in, qn_obj_t rhs_in) {
    qn_obj_array_t *lhs = as_array(lhs_in);
    bool view = is_memoryview(lhs);
    switch (op) {
        case QN_BINARY_OP_ADD: {
            qn_buffer_info_t rhs;
            // A memoryview does not support concatenation; it has no storage of its own to extend.
            if (view || !qn_get_buffer(rhs_in, &rhs, QN_BUFFER_READ)) {
                return QN_OBJ_NULL;
            }
            size_t size = item_size(lhs);
            size_t rhs_n = rhs.len / size;
            // The result takes the type and code of the left operand; the right operand's bytes
            // are reinterpreted, not converted.
            qn_obj_array_t *sum = array_new(lhs->base.type, array_code(lhs), lhs->len + rhs_n);
            memcpy(sum->items, lhs->items, lhs->len * size);
            copy_bytes(array_bytes(sum) + lhs->len * size, rhs.buf, rhs_n * size);
            return QN_OBJ_FROM_PTR(sum);
        }
        case QN_BINARY_OP_INPLACE_ADD:
            if (view) {
                return QN_OBJ_NULL;
            }
            // Changes the left operand itself, so other references to it see the added elements.
            array_extend(lhs_in, rhs_in);
            return lhs_in;
        case QN_BINARY_OP_MULTIPLY:
        // The array arrives as lhs_in here too and the count as rhs_in, so both orders share one
        // path.
        case QN_BINARY_OP_REVERSE_MULTIPLY:
        case QN_BINARY_OP_INPLACE_MULTIPLY: {
            qn_int_t times;
            if (view || !qn_obj_get_int_maybe(rhs_in, &times)) {
                return QN_OBJ_NULL;
            }
            if (op != QN_BINARY_OP_INPLACE_MULTIPLY) {
                return array_repeat(lhs, times);
            }
            array_repeat_in_place(lhs, times);
            return lhs_in;
        }
        case QN_BINARY_OP_CONTAINS: {
            qn_buffer_info_t needle;
            if (qn_get_buffer(rhs_in, &needle, QN_BUFFER_READ)) {
                // Only a bytearray is searched for a run of bytes; for array and memoryview the
                // answer to any buffer is False. len can serve as the byte count because a
                // bytearray element is one byte.
                return qn_obj_new_bool(lhs->base.type == &qn_type_bytearray &&
                    find_subbytes(array_bytes(lhs), lhs->len, (const uint8_t *)needle.buf, needle.len, 1) != nullptr);
            }
            if (qn_obj_is_int(rhs_in) || qn_obj_is_float(rhs_in)) {
                qn_raise_msg(&qn_type_NotImplementedError, nullptr);
            }
            return qn_const_false;
        }
        case QN_BINARY_OP_EQUAL:
        case QN_BINARY_OP_LESS:
        case QN_BINARY_OP_LESS_EQUAL:
        case QN_BINARY_OP_MORE:
        case QN_BINARY_OP_MORE_EQUAL:
            return array_compare(op, lhs_in, rhs_in);
        default:
            return QN_OBJ_NULL;
    }
}

// ---- Iteration ----------------------------------------------------------------------------------

struct qn_obj_array_it_t {
    qn_obj_base_t base;
    // A reference and not a copy: the iterator reads the live array on each step.
    qn_obj_array_t *array;
    size_t offset; // a memoryview's offset when the iterator was made
    size_t cur;
};

static qn_obj_t array_it_iternext(qn_obj_t self_in) {
    qn_obj_array_it_t *it = (qn_obj_array_it_t *)QN_OBJ_TO_PTR(self_in);
    // Compares with the current length each time, so items appended during the iteration are
    // visited too, and shortening the array ends it early.
    if (it->cur >= it->array->len) {
        return QN_OBJ_STOP_ITERATION;
    }
    return qn_binary_get_val_array(array_code(it->array), it->array->items, it->offset + it->cur++);
}

// With this flag the iter slot holds the iternext function itself.
static QN_DEFINE_CONST_OBJ_TYPE(qn_type_array_it, QN_QSTR_iterator, QN_TYPE_FLAG_ITER_IS_ITERNEXT, iter,
    array_it_iternext);

static qn_obj_t array_getiter(qn_obj_t o_in, qn_obj_iter_buf_t *iter_buf) {
    // The struct takes four words, exactly what the buffer offers, so another field would break
    // this.
    static_assert(sizeof(qn_obj_array_it_t) <= sizeof(qn_obj_iter_buf_t), "iterator fits the buffer");
    // Built in the caller's buffer, so the iterator must not be used after that buffer is gone.
    qn_obj_array_it_t *it = (qn_obj_array_it_t *)iter_buf;
    it->base.type = &qn_type_array_it;
    it->array = as_array(o_in);
    it->offset = array_offset(it->array);
    it->cur = 0;
    return QN_OBJ_FROM_PTR(it);
}

// ---- Printing -----------------------------------------------------------------------------------

static void array_print(const qn_print_t *print, qn_obj_t o_in, qn_print_kind_t kind) {
    (void)kind;
    qn_obj_array_t *o = as_array(o_in);
    if (o->base.type == &qn_type_bytearray) {
        qn_print_str(print, "bytearray(b");
        qn_str_print_quoted(print, array_bytes(o), o->len, true);
        qn_print_str(print, ")");
        return;
    }
    // An empty array prints as array('B') with no list; otherwise the form is array('B', [1, 2]).
    qn_printf(print, "array('%c'", array_code(o));
    if (o->len > 0) {
        qn_print_str(print, ", [");
        for (size_t i = 0; i < o->len; ++i) {
            if (i > 0) {
                qn_print_str(print, ", ");
            }
            // No offset is added to i, since the memoryview type record has no print slot and so
            // never leads here.
            qn_obj_print_helper(print, qn_binary_get_val_array(array_code(o), o->items, i), PRINT_REPR);
        }
        qn_print_str(print, "]");
    }
    qn_print_str(print, ")");
}

// ---- memoryview methods -------------------------------------------------------------------------

static qn_obj_t memoryview_cast(qn_obj_t self_in, qn_obj_t typecode_in) {
    const qn_obj_array_t *self = as_array(self_in);
    char typecode = user_code(typecode_in);
    size_t new_size = code_size(typecode);
    size_t old_size = item_size(self);
    size_t n_bytes = self->len * old_size;
    // Size and offset are both converted through bytes. A view of single bytes with length 8 and
    // offset 4, cast to 2-byte elements, gets length 4 and offset 2.
    size_t offset_bytes = self->free * old_size;
    if (n_bytes % new_size != 0) {
        qn_raise_TypeError(QN_ERROR_TEXT("memoryview: length is not a multiple of itemsize"));
    }
    // The offset is counted in elements of the new size.
    if (offset_bytes % new_size != 0) {
        qn_raise_TypeError(QN_ERROR_TEXT("memoryview: offset is not a multiple of itemsize"));
    }
    // Casting to smaller elements multiplies the offset, so one that fitted before may no longer
    // fit the field.
    if (offset_bytes / new_size > QN_ARRAY_FREE_MAX) {
        raise_offset_too_large();
    }
    // The new view looks at the same block, and the writable bit carries over, so a cast cannot
    // make a read-only view writable.
    qn_obj_array_t *o = as_array(qn_obj_new_memoryview(
        (uint8_t)(typecode | (self->typecode & QN_ARRAY_TYPECODE_WRITABLE)), n_bytes / new_size, self->items));
    o->free = offset_bytes / new_size;
    return QN_OBJ_FROM_PTR(o);
}
static QN_DEFINE_CONST_FUN_OBJ_2(memoryview_cast_obj, memoryview_cast);

// ---- Type records -------------------------------------------------------------------------------

static const qn_rom_map_elem_t array_locals_dict_table[] = {
    {QN_ROM_QSTR(QN_QSTR_append), QN_ROM_PTR(&array_append_obj)},
    {QN_ROM_QSTR(QN_QSTR_extend), QN_ROM_PTR(&array_extend_obj)},
};
static QN_DEFINE_CONST_DICT(array_locals_dict, array_locals_dict_table);

static const qn_rom_map_elem_t bytearray_locals_dict_table[] = {
    {QN_ROM_QSTR(QN_QSTR_append), QN_ROM_PTR(&array_append_obj)},
    {QN_ROM_QSTR(QN_QSTR_extend), QN_ROM_PTR(&array_extend_obj)},
    QN_BYTES_METHODS,
};
static QN_DEFINE_CONST_DICT(bytearray_locals_dict, bytearray_locals_dict_table);

// append and extend are left out on purpose: they would take a view's offset for spare room.
static const qn_rom_map_elem_t memoryview_locals_dict_table[] = {
    {QN_ROM_QSTR(QN_QSTR_cast), QN_ROM_PTR(&memoryview_cast_obj)},
    {QN_ROM_QSTR(QN_QSTR_hex), QN_ROM_PTR(&qn_bytes_hex_obj)},
};
static QN_DEFINE_CONST_DICT(memoryview_locals_dict, memoryview_locals_dict_table);

// Subscription never keeps a slice, and equality also answers for other buffer types.
#define ARRAY_TYPE_FLAGS (QN_TYPE_FLAG_SUBSCR_ALLOWS_STACK_SLICE | QN_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE)

// Neither iter bit is set in the flags, so the iter slot holds a getiter function. Listing eight
// slots numbers them 1 to 8 in this order.
QN_DEFINE_CONST_OBJ_TYPE(qn_type_array, QN_QSTR_array, ARRAY_TYPE_FLAGS, make_new, array_make_new, print,
    array_print, unary_op, array_unary_op, binary_op, array_binary_op, subscr, array_subscr, iter, array_getiter,
    buffer, array_get_buffer, locals_dict, &array_locals_dict);

QN_DEFINE_CONST_OBJ_TYPE(qn_type_bytearray, QN_QSTR_bytearray, ARRAY_TYPE_FLAGS, make_new, bytearray_make_new, print,
    array_print, unary_op, array_unary_op, binary_op, array_binary_op, subscr, array_subscr, iter, array_getiter,
    buffer, array_get_buffer, locals_dict, &bytearray_locals_dict);

// Has no print slot, so the numbers differ from the two types above: unary_op is entry 2 here and
// 3 there. That is harmless, since entries are reached through the index bytes.
QN_DEFINE_CONST_OBJ_TYPE(qn_type_memoryview, QN_QSTR_memoryview, ARRAY_TYPE_FLAGS, make_new, memoryview_make_new,
    unary_op, array_unary_op, binary_op, array_binary_op, subscr, array_subscr, iter, array_getiter, buffer,
    array_get_buffer, locals_dict, &memoryview_locals_dict);
