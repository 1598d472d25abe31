// The builtins module: the names every program sees without importing anything.
#include <math.h>

#include "py/argcheck.h"
#include "py/emitglue.h"
#include "py/lexer.h"
#include "py/objarray.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objiter.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objset.h"
#include "py/objslice.h"
#include "py/objtype.h"
#include "py/parse.h"
#include "py/runtime.h"

// ---- Hooks ----------------------------------------------------------------------------------

static qn_obj_t builtin___repl_print__(qn_obj_t o) {
    // A None result is neither echoed nor stored, so the name _ keeps the last value that was
    // shown.
    if (o != qn_const_none) {
        qn_obj_print_helper(&qn_sys_stdout_print, o, PRINT_REPR);
        qn_print_str(&qn_sys_stdout_print, "\n");
        // Stored only after printing, so an object whose repr raises does not replace the previous
        // value of _.
        qn_store_attr(QN_OBJ_FROM_PTR(&qn_module_builtins), QN_QSTR__, o);
    }
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_1(builtin___repl_print___obj, builtin___repl_print__);

// ---- Numbers --------------------------------------------------------------------------------

static qn_obj_t builtin_abs(qn_obj_t o) {
    return qn_unary_op(QN_UNARY_OP_ABS, o);
}
static QN_DEFINE_CONST_FUN_OBJ_1(builtin_abs_obj, builtin_abs);

static qn_obj_t builtin_divmod(qn_obj_t a, qn_obj_t b) {
    return qn_binary_op(QN_BINARY_OP_DIVMOD, a, b);
}
static QN_DEFINE_CONST_FUN_OBJ_2(builtin_divmod_obj, builtin_divmod);

static qn_obj_t builtin_hash(qn_obj_t o) {
    return qn_unary_op(QN_UNARY_OP_HASH, o);
}
static QN_DEFINE_CONST_FUN_OBJ_1(builtin_hash_obj, builtin_hash);

static QN_DEFINE_ROM_STR_OBJ(hex_format_obj, "%#x");
static QN_DEFINE_ROM_STR_OBJ(oct_format_obj, "%#o");
static QN_DEFINE_ROM_STR_OBJ(bin_format_obj, "{:#b}");

static qn_obj_t builtin_hex(qn_obj_t o) {
    // Works as the expression "%#x" % o, where the # adds the prefix: 255 gives 0xff.
    return qn_binary_op(QN_BINARY_OP_MODULO, QN_OBJ_FROM_PTR(&hex_format_obj), o);
}
static QN_DEFINE_CONST_FUN_OBJ_1(builtin_hex_obj, builtin_hex);

static qn_obj_t builtin_oct(qn_obj_t o) {
    // Same route as builtin_hex, with the octal conversion: 8 gives 0o10.
    return qn_binary_op(QN_BINARY_OP_MODULO, QN_OBJ_FROM_PTR(&oct_format_obj), o);
}
static QN_DEFINE_CONST_FUN_OBJ_1(builtin_oct_obj, builtin_oct);

static qn_obj_t builtin_bin(qn_obj_t o) {
    qn_obj_t call[3];
    // Percent formatting has no binary conversion, so this goes through the format method of the
    // string. qn_load_method fills call[0] and call[1] with the method and its self, and the
    // argument follows in call[2]. 5 gives 0b101.
    qn_load_method(QN_OBJ_FROM_PTR(&bin_format_obj), QN_QSTR_format, call);
    call[2] = o;
    return qn_call_method_n_kw(1, 0, call);
}
static QN_DEFINE_CONST_FUN_OBJ_1(builtin_bin_obj, builtin_bin);

static qn_obj_t builtin_pow(size_t n_args, const qn_obj_t *args) {
    // The function object admits two or three arguments, so args[2] exists whenever this test
    // fails. The three-argument form goes to the integer-only modular power.
    if (n_args == 2) {
        return qn_binary_op(QN_BINARY_OP_POWER, args[0], args[1]);
    }
    return qn_obj_int_pow3(args[0], args[1], args[2]);
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_pow_obj, 2, 3, builtin_pow);

// An integer rounded to a multiple of 10 ** -ndigits (ndigits < 0), ties to the even multiple.
static qn_obj_t round_int(qn_obj_t x, qn_int_t ndigits) {
    // Widened before the negation, so that where qn_int_t is narrower than long long even its
    // lowest value can be negated.
    qn_obj_t exponent = qn_obj_new_int_from_ll(-(long long)ndigits);
    qn_obj_t m = qn_binary_op(QN_BINARY_OP_POWER, QN_OBJ_NEW_SMALL_INT(10), exponent);
    // m is a power of ten of at least 10 and therefore even, so half is exact and a tie can be
    // detected by equality.
    qn_obj_t half = qn_binary_op(QN_BINARY_OP_FLOOR_DIVIDE, m, QN_OBJ_NEW_SMALL_INT(2));
    // The modulo follows the floor rule, so r lies in 0 to m - 1 for negative x too, and base is
    // the multiple of m at or below x. For x = -27 and m = 10, r is 3 and base is -30.
    qn_obj_t r = qn_binary_op(QN_BINARY_OP_MODULO, x, m);
    qn_obj_t base = qn_binary_op(QN_BINARY_OP_SUBTRACT, x, r);
    // Comparisons yield the shared true object, so identity with qn_const_true is the test.
    if (qn_binary_op(QN_BINARY_OP_LESS, r, half) == qn_const_true) {
        return base;
    }
    // On a tie the parity of the quotient decides. 25 has quotient 2, which is even, and stays at
    // base 20; 35 has quotient 3 and goes up to 40; -25 has quotient -3 and goes up from -30 to
    // -20.
    if (qn_obj_equal(r, half)) {
        qn_obj_t quotient = qn_binary_op(QN_BINARY_OP_FLOOR_DIVIDE, x, m);
        if (qn_binary_op(QN_BINARY_OP_AND, quotient, QN_OBJ_NEW_SMALL_INT(1)) == QN_OBJ_NEW_SMALL_INT(0)) {
            return base;
        }
    }
    // Reached when r is above half, or on a tie with an odd quotient: the next multiple up is the
    // answer.
    return qn_binary_op(QN_BINARY_OP_ADD, base, m);
}

// Integers stay integers and are handled without going through float, which would lose digits of
// large values. For other numbers one argument gives an int and two give a float.
static qn_obj_t builtin_round(size_t n_args, const qn_obj_t *args) {
    qn_obj_t x = args[0];
    if (qn_obj_is_int(x)) {
        if (n_args == 1) {
            return x;
        }
        qn_int_t ndigits = qn_obj_get_int(args[1]);
        // An integer has no digits after the point, so a zero or positive ndigits leaves it
        // unchanged.
        return ndigits >= 0 ? x : round_int(x, ndigits);
    }
    qn_float_t f = qn_obj_get_float(x);
    if (n_args == 1) {
        // nearbyintf follows the current rounding mode, which by default takes ties to even: 2.5
        // gives 2 and 3.5 gives 4.
        return qn_obj_new_int_from_float(nearbyintf(f));
    }
    // The scale that moves the last kept digit to the units place: ndigits 2 gives 100, and -2
    // gives about 0.01.
    qn_float_t p = powf(10.0f, (qn_float_t)qn_obj_get_int(args[1]));
    // A strongly negative ndigits such as -50 underflows the single-precision power to zero.
    // Dividing by it further down would turn a finite f into NaN, so a zero carrying the sign of f
    // is returned here.
    if (p == 0.0f) {
        // All digits are rounded away.
        return qn_obj_new_float(copysignf(0.0f, f));
    }
    // For 1234.5 and ndigits -2 this is about 12.345, which rounds to 12 and divides back to about
    // 1200.
    qn_float_t scaled = f * p;
    // The product can overflow although f is an ordinary number: 1e30 with ndigits 20 would need
    // 1e50. Scaling back from infinity could not recover f, so f itself is returned.
    if (!isfinite(scaled)) {
        // No digit is rounded away (or x is not finite).
        return qn_obj_new_float(f);
    }
    return qn_obj_new_float(nearbyintf(scaled) / p);
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_round_obj, 1, 2, builtin_round);

// ---- Characters -----------------------------------------------------------------------------

static qn_obj_t builtin_chr(qn_obj_t o_in) {
    // The cast turns negative input into a very large value, so the single comparison below
    // rejects both ends of the range.
    qn_uint_t c = (qn_uint_t)qn_obj_get_int(o_in);
    if (c >= 0x110000) {
        qn_raise_ValueError(QN_ERROR_TEXT("chr() arg not in range(0x110000)"));
    }
    // Four bytes hold the longest UTF-8 sequence, which the range check above guarantees is
    // enough.
    uint8_t text[4];
    size_t len;
    if (c < 0x80) {
        text[0] = (uint8_t)c;
        len = 1;
    } else if (c < 0x800) {
        // Two bytes carry 5 + 6 bits: 0xE9 becomes C3 A9.
        text[0] = (uint8_t)(0xc0 | (c >> 6));
        text[1] = (uint8_t)(0x80 | (c & 0x3f));
        len = 2;
    } else if (c < 0x10000) {
        // Three bytes carry 4 + 6 + 6 bits: 0x20AC becomes E2 82 AC.
        text[0] = (uint8_t)(0xe0 | (c >> 12));
        text[1] = (uint8_t)(0x80 | ((c >> 6) & 0x3f));
        text[2] = (uint8_t)(0x80 | (c & 0x3f));
        len = 3;
    } else {
        // Four bytes carry 3 + 6 + 6 + 6 bits: 0x1F600 becomes F0 9F 98 80.
        text[0] = (uint8_t)(0xf0 | (c >> 18));
        text[1] = (uint8_t)(0x80 | ((c >> 12) & 0x3f));
        text[2] = (uint8_t)(0x80 | ((c >> 6) & 0x3f));
        text[3] = (uint8_t)(0x80 | (c & 0x3f));
        len = 4;
    }
    // The length is passed explicitly, so chr(0) yields a string of one zero byte and not an empty
    // one. The result is interned.
    return QN_OBJ_NEW_QSTR(qstr_from_strn((const char *)text, len));
}
static QN_DEFINE_CONST_FUN_OBJ_1(builtin_chr_obj, builtin_chr);

// A str is measured in characters and anything else in bytes of its buffer; exactly one unit gives
// a value, and any other length falls through to the shared error at the end.
static qn_obj_t builtin_ord(qn_obj_t o_in) {
    size_t len;
    const uint8_t *data;
    if (qn_obj_is_str(o_in)) {
        data = (const uint8_t *)qn_obj_str_get_data(o_in, &len);
        // Counts characters, not bytes, so a single character stored as several UTF-8 bytes is
        // accepted.
        size_t charlen = utf8_charlen(data, len);
        if (charlen == 1) {
            return QN_OBJ_NEW_SMALL_INT(utf8_get_char(data));
        }
        // From here len is the character count, which is what the error message reports.
        len = charlen;
    } else {
        qn_buffer_info_t bufinfo;
        // An object that offers no readable buffer raises here, so bufinfo is filled in when the
        // next line reads it.
        qn_get_buffer_raise(o_in, &bufinfo, QN_BUFFER_READ);
        len = bufinfo.len;
        if (len == 1) {
            return QN_OBJ_NEW_SMALL_INT(((const uint8_t *)bufinfo.buf)[0]);
        }
    }
    // Empty input arrives here too and is reported with length 0. The cast matches %d in the
    // variadic call.
    qn_raise_TypeError_varg(QN_ERROR_TEXT("ord() expected a character, but string of length %d found"), (int)len);
}
static QN_DEFINE_CONST_FUN_OBJ_1(builtin_ord_obj, builtin_ord);

// ---- Iteration and reductions ---------------------------------------------------------------

static qn_obj_t builtin_all(qn_obj_t o_in) {
    qn_obj_iter_buf_t iter_buf;
    // The iterator may be built inside iter_buf on this stack frame, so it must not be kept after
    // the function returns.
    qn_obj_t iterable = qn_getiter(o_in, &iter_buf);
    qn_obj_t item;
    // Stops at the first false item and leaves the rest of the iterator unread. An empty iterable
    // gives True.
    while ((item = qn_iternext(iterable)) != QN_OBJ_STOP_ITERATION) {
        if (!qn_obj_is_true(item)) {
            return qn_const_false;
        }
    }
    return qn_const_true;
}
static QN_DEFINE_CONST_FUN_OBJ_1(builtin_all_obj, builtin_all);

static qn_obj_t builtin_any(qn_obj_t o_in) {
    qn_obj_iter_buf_t iter_buf;
    qn_obj_t iterable = qn_getiter(o_in, &iter_buf);
    qn_obj_t item;
    // The mirror of builtin_all: stops at the first true item, and an empty iterable gives False.
    while ((item = qn_iternext(iterable)) != QN_OBJ_STOP_ITERATION) {
        if (qn_obj_is_true(item)) {
            return qn_const_true;
        }
    }
    return qn_const_false;
}
static QN_DEFINE_CONST_FUN_OBJ_1(builtin_any_obj, builtin_any);

static qn_obj_t builtin_sum(size_t n_args, const qn_obj_t *args) {
    // The start value is also the result for an empty iterable, returned as it was passed in.
    qn_obj_t total = n_args > 1 ? args[1] : QN_OBJ_NEW_SMALL_INT(0);
    qn_obj_iter_buf_t iter_buf;
    qn_obj_t iterable = qn_getiter(args[0], &iter_buf);
    qn_obj_t item;
    while ((item = qn_iternext(iterable)) != QN_OBJ_STOP_ITERATION) {
        // Uses the general add operation, so the type of the total can change along the way, such
        // as from int to float.
        total = qn_binary_op(QN_BINARY_OP_ADD, total, item);
    }
    return total;
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_sum_obj, 1, 2, builtin_sum);

// min with op LESS, max with op MORE; ties keep the earliest item.
static qn_obj_t min_max(size_t n_args, const qn_obj_t *args, qn_map_t *kwargs, qn_binary_op_t op) {
    qn_map_elem_t *key_elem = qn_map_lookup(kwargs, QN_OBJ_NEW_QSTR(QN_QSTR_key), QN_MAP_LOOKUP);
    // key=None counts as no key function, the same as leaving the argument out.
    qn_obj_t key_fn = key_elem == nullptr || key_elem->value == qn_const_none ? QN_OBJ_NULL : key_elem->value;
    qn_obj_t best_key = QN_OBJ_NULL;
    qn_obj_t best_obj = QN_OBJ_NULL;
    qn_obj_iter_buf_t iter_buf;
    // A single positional argument is an iterable of candidates; with two or more, the arguments
    // themselves are the candidates and iterable stays unused.
    qn_obj_t iterable = n_args == 1 ? qn_getiter(args[0], &iter_buf) : QN_OBJ_NULL;
    for (size_t i = 0;; i++) {
        qn_obj_t item;
        if (n_args == 1) {
            item = qn_iternext(iterable);
            if (item == QN_OBJ_STOP_ITERATION) {
                break;
            }
        } else if (i < n_args) {
            item = args[i];
        } else {
            break;
        }
        // The key function runs once for each item. Its result is kept in best_key, so the current
        // best is never keyed again.
        qn_obj_t key = key_fn == QN_OBJ_NULL ? item : qn_call_function_1(key_fn, item);
        // The first item is taken without a comparison. Later ones must compare strictly better,
        // which is what keeps the earliest on a tie: max("aa", "bb", key=len) gives "aa".
        if (best_obj == QN_OBJ_NULL || qn_binary_op(op, key, best_key) == qn_const_true) {
            best_key = key;
            best_obj = item;
        }
    }
    // Only an empty iterable leads here, since with several arguments the first one has already
    // been taken as best.
    if (best_obj == QN_OBJ_NULL) {
        // The default is looked up only in the empty case, and it is returned as given without
        // passing through the key function.
        qn_map_elem_t *default_elem = qn_map_lookup(kwargs, QN_OBJ_NEW_QSTR(QN_QSTR_default), QN_MAP_LOOKUP);
        if (default_elem == nullptr) {
            qn_raise_ValueError(QN_ERROR_TEXT("arg is an empty sequence"));
        }
        return default_elem->value;
    }
    return best_obj;
}

static qn_obj_t builtin_max(size_t n_args, const qn_obj_t *args, qn_map_t *kwargs) {
    return min_max(n_args, args, kwargs, QN_BINARY_OP_MORE);
}
static QN_DEFINE_CONST_FUN_OBJ_KW(builtin_max_obj, 1, builtin_max);

static qn_obj_t builtin_min(size_t n_args, const qn_obj_t *args, qn_map_t *kwargs) {
    return min_max(n_args, args, kwargs, QN_BINARY_OP_LESS);
}
static QN_DEFINE_CONST_FUN_OBJ_KW(builtin_min_obj, 1, builtin_min);

static qn_obj_t builtin_sorted(size_t n_args, const qn_obj_t *args, qn_map_t *kwargs) {
    // Only the iterable may be positional; key and other options have to arrive in kwargs.
    if (n_args > 1) {
        qn_raise_TypeError(QN_ERROR_TEXT("must use keyword argument for key function"));
    }
    // Calling the list type makes a new list from the iterable, so the sort in place leaves the
    // caller's object untouched.
    qn_obj_t list = qn_call_function_1(QN_OBJ_FROM_PTR(&qn_type_list), args[0]);
    // kwargs is handed on unexamined, so the list sort decides which keyword arguments are valid.
    qn_obj_list_sort(1, &list, kwargs);
    return list;
}
static QN_DEFINE_CONST_FUN_OBJ_KW(builtin_sorted_obj, 1, builtin_sorted);

static qn_obj_t builtin_iter(qn_obj_t o) {
    // No stack buffer is offered here, unlike in the reductions above, because the iterator is
    // returned and has to outlive this call.
    return qn_getiter(o, nullptr);
}
static QN_DEFINE_CONST_FUN_OBJ_1(builtin_iter_obj, builtin_iter);

// next(iterator); an exhausted iterator raises StopIteration with its return value.
static qn_obj_t builtin_next(size_t n_args, const qn_obj_t *args) {
    (void)n_args;
    // This form can report exhaustion by the stop marker and leave the return value in the thread
    // state, where the next lines pick it up.
    qn_obj_t ret = qn_iternext_allow_raise(args[0]);
    if (ret == QN_OBJ_STOP_ITERATION) {
        // stop_iteration_arg is shared by the whole thread, so it must be read before any other
        // iteration can overwrite it.
        qn_raise_StopIteration(QN_STATE_THREAD(stop_iteration_arg));
    }
    return ret;
}
QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(qn_builtin_next_obj, 1, 1, builtin_next);

static QN_DEFINE_CONST_FUN_OBJ_1(builtin_len_obj, qn_obj_len);

// ---- Objects and attributes -----------------------------------------------------------------

static QN_DEFINE_CONST_FUN_OBJ_1(builtin_id_obj, qn_obj_id);

static qn_obj_t builtin_callable(qn_obj_t o) {
    return qn_obj_new_bool(qn_obj_is_callable(o));
}
static QN_DEFINE_CONST_FUN_OBJ_1(builtin_callable_obj, builtin_callable);

static qn_obj_t builtin_repr(qn_obj_t o) {
    vstr_t vstr;
    qn_print_t print;
    // The printer appends to vstr, which starts with room for 16 bytes and grows with the text.
    vstr_init_print(&vstr, 16, &print);
    qn_obj_print_helper(&print, o, PRINT_REPR);
    // The finished buffer is turned into the result string, and vstr is not used or cleared
    // afterwards.
    return qn_obj_new_str_from_vstr(&vstr);
}
static QN_DEFINE_CONST_FUN_OBJ_1(builtin_repr_obj, builtin_repr);

static qn_obj_t builtin_getattr(size_t n_args, const qn_obj_t *args) {
    // Attribute lookup works on interned names, so the name is converted first, on both paths.
    qstr attr = qn_obj_str_get_qstr(args[1]);
    if (n_args == 2) {
        return qn_load_attr(args[0], attr);
    }
    qn_obj_t dest[2];
    // With a default present, the lookup must report a missing attribute instead of raising:
    // dest[0] is then null.
    qn_load_method_protected(args[0], attr, dest, false);
    if (dest[0] == QN_OBJ_NULL) {
        return args[2];
    }
    // A filled dest[1] means that the lookup found a method and its self separately. They are
    // joined into a bound method, so that the caller gets one object that can be stored and called
    // later.
    return dest[1] == QN_OBJ_NULL ? dest[0] : qn_obj_new_bound_meth(dest[0], dest[1]);
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_getattr_obj, 2, 3, builtin_getattr);

static qn_obj_t builtin_hasattr(qn_obj_t o, qn_obj_t attr) {
    qn_obj_t dest[2];
    // Only dest[0] matters: it is null exactly when the attribute was not found. The value itself
    // is discarded.
    qn_load_method_protected(o, qn_obj_str_get_qstr(attr), dest, false);
    return qn_obj_new_bool(dest[0] != QN_OBJ_NULL);
}
static QN_DEFINE_CONST_FUN_OBJ_2(builtin_hasattr_obj, builtin_hasattr);

static qn_obj_t builtin_setattr(qn_obj_t o, qn_obj_t attr, qn_obj_t value) {
    qn_store_attr(o, qn_obj_str_get_qstr(attr), value);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_3(builtin_setattr_obj, builtin_setattr);

static qn_obj_t builtin_delattr(qn_obj_t o, qn_obj_t attr) {
    // Deletion shares the store path: a null value asks for the attribute to be removed.
    qn_store_attr(o, qn_obj_str_get_qstr(attr), QN_OBJ_NULL);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_2(builtin_delattr_obj, builtin_delattr);

static qn_obj_t builtin_globals(void) {
    return QN_OBJ_FROM_PTR(qn_globals_get());
}
static QN_DEFINE_CONST_FUN_OBJ_0(builtin_globals_obj, builtin_globals);

static qn_obj_t builtin_locals(void) {
    return QN_OBJ_FROM_PTR(qn_locals_get());
}
static QN_DEFINE_CONST_FUN_OBJ_0(builtin_locals_obj, builtin_locals);

// dir(): the names of the locals. dir(obj): every interned name that obj has, in id order,
// unless obj has a __dir__ method.
static qn_obj_t builtin_dir(size_t n_args, const qn_obj_t *args) {
    qn_obj_t dir = qn_obj_new_list(0, nullptr);
    if (n_args == 0) {
        qn_map_t *map = &qn_locals_get()->map;
        // Walks all slots up to alloc, not up to used, because a hash table has gaps between its
        // entries. Names therefore come out in slot order, not sorted.
        for (size_t i = 0; i < map->alloc; i++) {
            if (qn_map_slot_is_filled(map, i)) {
                qn_obj_list_append(dir, map->table[i].key);
            }
        }
        return dir;
    }
    const qstr_pool_t *pool = QN_STATE_VM(last_pool);
    // Ids run on through the chain of pools, so the ids before the last pool plus its own length
    // give the total. It is read once, so names interned during the loop are not tried.
    size_t n_qstr = pool->total_prev_len + pool->len;
    // Starts at the id of __dir__, so the override is looked for before any name has been added to
    // the list. Names with lower ids are not reported.
    for (qstr attr = QN_QSTR___dir__; attr < n_qstr; attr++) {
        qn_obj_t dest[2];
        // Each name is tried by a real attribute lookup, so the cost grows with the number of
        // interned strings and not with the size of the object.
        qn_load_method_protected(args[0], attr, dest, true);
        if (dest[0] == QN_OBJ_NULL) {
            continue;
        }
        // Only a __dir__ that was found together with its self counts as the override; a plain
        // attribute of that name is listed like any other.
        if (attr == QN_QSTR___dir__ && dest[1] != QN_OBJ_NULL) {
            // dest already has the layout of a method call without arguments. The result is
            // returned as the method gives it.
            return qn_call_method_n_kw(0, 0, dest);
        }
        qn_obj_list_append(dir, QN_OBJ_NEW_QSTR(attr));
    }
    return dir;
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_dir_obj, 0, 1, builtin_dir);

// ---- Output ---------------------------------------------------------------------------------

// print(*objects, sep=" ", end="\n", flush=False, file=sys.stdout)
static qn_obj_t builtin_print(size_t n_args, const qn_obj_t *args, qn_map_t *kwargs) {
    // These are indexes into parsed, so their order must match the rows of allowed_args.
    enum { ARG_sep, ARG_end, ARG_flush, ARG_file };
    static const qn_arg_t allowed_args[] = {
        {QN_QSTR_sep, QN_ARG_OBJ | QN_ARG_FLAG_KW_ONLY, {.u_rom_obj = QN_ROM_QSTR(QN_QSTR__SPACE_)}},
        {QN_QSTR_end, QN_ARG_OBJ | QN_ARG_FLAG_KW_ONLY, {.u_rom_obj = QN_ROM_QSTR(QN_QSTR__NL_)}},
        {QN_QSTR_flush, QN_ARG_KIND_BOOL | QN_ARG_FLAG_KW_ONLY, {.u_bool = false}},
        {QN_QSTR_file, QN_ARG_OBJ | QN_ARG_FLAG_KW_ONLY, {.u_rom_obj = QN_ROM_NONE}},
    };
    qn_arg_val_t parsed[QN_ARRAY_SIZE(allowed_args)];
    // The positional count is passed as 0 because the positional arguments are the objects to
    // print; only the keyword arguments are parsed here.
    qn_arg_parse_all(0, nullptr, kwargs, QN_ARRAY_SIZE(allowed_args), allowed_args, parsed);

    qn_print_t print;
    if (parsed[ARG_file].u_obj == qn_const_none) {
        // Copies the print record, so both branches leave a local one for the code below.
        print = qn_sys_stdout_print;
    } else {
        qn_sys_stream_get_print(parsed[ARG_file].u_obj, &print);
    }
    size_t sep_len, end_len;
    // Both strings are read with their lengths, so a separator or ending that contains a zero byte
    // is written in full.
    const char *sep = qn_obj_str_get_data(parsed[ARG_sep].u_obj, &sep_len);
    const char *end = qn_obj_str_get_data(parsed[ARG_end].u_obj, &end_len);
    for (size_t i = 0; i < n_args; i++) {
        // The separator goes before every object but the first, so none trails the last one. With
        // no objects at all only the ending is written.
        if (i > 0) {
            print.print_strn(print.data, sep, sep_len);
        }
        qn_obj_print_helper(&print, args[i], PRINT_STR);
    }
    print.print_strn(print.data, end, end_len);
    if (parsed[ARG_flush].u_bool) {
        // The data pointer of the print record is treated as the stream object, so a record used
        // here must carry one.
        qn_sys_stream_flush(QN_OBJ_FROM_PTR(print.data));
    }
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_KW(builtin_print_obj, 0, builtin_print);

// ---- Help -----------------------------------------------------------------------------------

#define HELP_MODULES_COLUMN_WIDTH (18)

static void help_print_modules(void) {
    const qn_map_t *tables[2] = {&qn_builtin_module_table, &qn_builtin_extensible_module_table};
    qn_obj_t list = qn_obj_new_list(0, nullptr);
    for (size_t t = 0; t < QN_ARRAY_SIZE(tables); t++) {
        // Takes every slot up to alloc without testing that it is filled, so both module tables
        // must be dense.
        for (size_t i = 0; i < tables[t]->alloc; i++) {
            qn_obj_list_append(list, tables[t]->table[i].key);
        }
    }
    // Sorted once across both tables, so that the two sources appear as a single alphabetical
    // list.
    qn_obj_list_sort(1, &list, nullptr);
    size_t len;
    qn_obj_t *items;
    qn_obj_list_get(list, &len, &items);
    // Rounds up to fill four columns from top to bottom. Ten names need (10 + 3) / 4 = 3 rows, and
    // the first row shows items 0, 3, 6 and 9.
    size_t rows = (len + 3) / 4;
    for (size_t row = 0; row < rows; row++) {
        for (size_t i = row; i < len; i += rows) {
            size_t name_len;
            // The keys are read as interned strings without a check, which the module tables have
            // to guarantee.
            const char *name = (const char *)qstr_data(QN_OBJ_QSTR_VALUE(items[i]), &name_len);
            qn_print_strn(&qn_sys_stdout_print, name, name_len, 0, ' ', 0);
            // Pads only when another name follows on this row, so lines have no trailing spaces.
            if (i + rows < len) {
                int pad = HELP_MODULES_COLUMN_WIDTH - (int)name_len;
                // A name that fills its column or more runs on to the next column boundary, always
                // leaving a gap. Length 20 starts with a pad of -2, which becomes 16, so the next
                // name begins at column 36.
                while (pad <= 0) {
                    pad += HELP_MODULES_COLUMN_WIDTH;
                }
                // Prints an empty string at width pad, which writes just the fill spaces.
                qn_print_strn(&qn_sys_stdout_print, "", 0, 0, ' ', pad);
            }
        }
        qn_print_str(&qn_sys_stdout_print, "\n");
    }
    serial_write_compressed(QN_ERROR_TEXT("Plus any modules on the filesystem\r\n"));
}

// The object, its type, and the members of its module, type or type's dictionary.
static void help_print_object(qn_obj_t obj) {
    const qn_print_t *print = &qn_sys_stdout_print;
    qn_print_str(print, "object ");
    qn_obj_print_helper(print, obj, PRINT_STR);
    qn_printf(print, " is of type %q\r\n", qn_obj_get_type(obj)->name);
    const qn_map_t *map = nullptr;
    // A module lists its globals, a type lists its own members, and any other object lists the
    // members of its type.
    if (qn_obj_is_type(obj, &qn_type_module)) {
        map = &((const qn_obj_module_t *)QN_OBJ_TO_PTR(obj))->globals->map;
    } else {
        const qn_obj_type_t *type =
            qn_obj_is_type(obj, &qn_type_type) ? (const qn_obj_type_t *)QN_OBJ_TO_PTR(obj) : qn_obj_get_type(obj);
        // The locals_dict slot is optional. A type without one leaves map null, and only the
        // heading line is printed.
        if (QN_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
            map = &QN_OBJ_TYPE_GET_SLOT(type, locals_dict)->map;
        }
    }
    if (map == nullptr) {
        return;
    }
    // Visits every slot because the dictionary may be a hash table with gaps or deleted markers,
    // which the filled test skips.
    for (size_t i = 0; i < map->alloc; i++) {
        if (qn_map_slot_is_filled(map, i)) {
            qn_print_str(print, "  ");
            qn_obj_print_helper(print, map->table[i].key, PRINT_STR);
            qn_print_str(print, " -- ");
            qn_obj_print_helper(print, map->table[i].value, PRINT_STR);
            qn_print_str(print, "\n");
        }
    }
}

static qn_obj_t builtin_help(size_t n_args, const qn_obj_t *args) {
    if (n_args == 0) {
        qn_cprintf(&qn_sys_stdout_print,
            QN_ERROR_TEXT("Welcome to Brightfold Wrenfield %s!\r\n\r\n"
                          "Visit https://wrenfield.example/ for more information.\r\n\r\n"
                          "To list built-in modules type `help(\"modules\")`.\r\n"),
            QUILLON_FIRMWARE_VERSION);
    } else if (args[0] == QN_OBJ_NEW_QSTR(QN_QSTR_modules)) {
        help_print_modules();
    } else {
        help_print_object(args[0]);
    }
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_help_obj, 0, 1, builtin_help);

// ---- Compiling and evaluating ---------------------------------------------------------------

// The result of compile(): the function of the compiled module.
struct qn_obj_code_t {
    qn_obj_base_t base;
    // Calling this function with no arguments runs the compiled source; code_execute does so after
    // setting the namespaces.
    qn_obj_t module_fun;
};

// Has no slots and serves as a tag: eval_exec_helper recognises compiled code by this exact type.
static QN_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(qn_type_code, QN_QSTR_code, QN_TYPE_FLAG_NONE);

// compile(source, filename, mode, flags=0, dont_inherit=False, optimize=-1)
static qn_obj_t builtin_compile(size_t n_args, const qn_obj_t *args) {
    (void)n_args;
    // Only the first three arguments are read; up to three more are accepted and ignored.
    size_t len;
    const char *source = qn_obj_str_get_data(args[0], &len);
    qstr filename = qn_obj_str_get_qstr(args[1]);
    qstr mode = qn_obj_str_get_qstr(args[2]);
    qn_parse_input_kind_t kind;
    // The mode was interned above, so comparing ids is a full string comparison.
    if (mode == QN_QSTR_exec) {
        kind = QN_PARSE_FILE_INPUT;
    } else if (mode == QN_QSTR_eval) {
        kind = QN_PARSE_EVAL_INPUT;
    } else if (mode == QN_QSTR_single) {
        kind = QN_PARSE_SINGLE_INPUT;
    } else {
        qn_raise_ValueError(QN_ERROR_TEXT("bad compile mode"));
    }
    // Created only after the mode has been checked, so a bad mode raises before there is a lexer
    // to deal with.
    qn_lexer_t *lex = qn_lexer_new_from_str_len(filename, source, len, 0);
    // With null namespaces this returns the compiled module function instead of running it, unlike
    // the call in eval_exec_helper.
    qn_obj_t module_fun = qn_parse_compile_execute(lex, kind, nullptr, nullptr);
    qn_obj_code_t *code = qn_obj_malloc(qn_obj_code_t, &qn_type_code);
    code->module_fun = module_fun;
    return QN_OBJ_FROM_PTR(code);
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_compile_obj, 3, 6, builtin_compile);

// The namespaces of the caller of a code object, put back when an exception passes.
struct saved_namespaces_t {
    // Must stay the first member: only its address is registered, and restore_namespaces casts the
    // pointer it receives back to the whole struct.
    nlr_jump_callback_node_t node;
    qn_obj_dict_t *globals;
    qn_obj_dict_t *locals;
};

static void restore_namespaces(void *ctx) {
    saved_namespaces_t *saved = (saved_namespaces_t *)ctx;
    qn_globals_set(saved->globals);
    qn_locals_set(saved->locals);
}

static qn_obj_t code_execute(qn_obj_code_t *code, qn_obj_dict_t *globals, qn_obj_dict_t *locals) {
    saved_namespaces_t saved;
    // Filled in before the callback is registered, since the callback reads both fields whenever
    // it fires.
    saved.globals = qn_globals_get();
    saved.locals = qn_locals_get();
    // Registered before the namespaces change, so an exception at any point after the switch still
    // puts the caller's back.
    nlr_push_jump_callback(&saved.node, restore_namespaces);
    qn_globals_set(globals);
    qn_locals_set(locals);
    // Bytecode takes its globals from the context of its function, so setting the current globals
    // alone would not redirect it. The context is changed in place and keeps these globals after
    // the call, until the next execution sets it again.
    if (qn_obj_is_type(code->module_fun, &qn_type_fun_bc)) {
        qn_obj_fun_bc_t *fun = (qn_obj_fun_bc_t *)QN_OBJ_TO_PTR(code->module_fun);
        ((qn_module_context_t *)fun->context)->module.globals = globals;
    }
    qn_obj_t ret = qn_call_function_0(code->module_fun);
    // The argument true also runs the callback, so the normal return restores the namespaces as
    // well. The node lives in this stack frame and has to be unregistered before the function
    // returns.
    nlr_pop_jump_callback(true);
    return ret;
}

// eval(source[, globals[, locals]]) and exec(...): kind is the input kind for source text.
static qn_obj_t eval_exec_helper(size_t n_args, const qn_obj_t *args, qn_parse_input_kind_t kind) {
    // Without namespace arguments the source runs in those of the caller.
    qn_obj_dict_t *globals = qn_globals_get();
    qn_obj_dict_t *locals = qn_locals_get();
    for (size_t i = 1; i < n_args; i++) {
        // None keeps the default for that position, so eval(s, None, d) uses the current globals
        // with d as locals.
        if (args[i] != qn_const_none) {
            if (!qn_obj_is_dict_or_ordereddict(args[i])) {
                // The error is raised without a message text.
                qn_raise_TypeError(nullptr);
            }
            // The first namespace sets both locals and globals, and a second one then replaces
            // only the locals. This gives the rule that locals default to the globals passed in.
            locals = (qn_obj_dict_t *)QN_OBJ_TO_PTR(args[i]);
            if (i == 1) {
                globals = locals;
            }
        }
    }
    // For a code object kind is not used, because the input kind was already fixed when compile()
    // ran.
    if (qn_obj_is_type(args[0], &qn_type_code)) {
        return code_execute((qn_obj_code_t *)QN_OBJ_TO_PTR(args[0]), globals, locals);
    }
    qn_buffer_info_t bufinfo;
    // Source text may be any object with a readable buffer, so bytes and bytearray work as well as
    // str.
    qn_get_buffer_raise(args[0], &bufinfo, QN_BUFFER_READ);
    // The source gets the name <string>, as there is no file to report.
    qn_lexer_t *lex = qn_lexer_new_from_str_len(QN_QSTR__LT_string_GT_, (const char *)bufinfo.buf, bufinfo.len, 0);
    // Passing namespaces makes this compile and run in one step, and the value of the run is the
    // result.
    return qn_parse_compile_execute(lex, kind, globals, locals);
}

static qn_obj_t builtin_eval(size_t n_args, const qn_obj_t *args) {
    // Parses source text as a single expression, whose value is returned.
    return eval_exec_helper(n_args, args, QN_PARSE_EVAL_INPUT);
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_eval_obj, 1, 3, builtin_eval);

static qn_obj_t builtin_exec(size_t n_args, const qn_obj_t *args) {
    // Parses source text as a whole file of statements.
    return eval_exec_helper(n_args, args, QN_PARSE_FILE_INPUT);
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_exec_obj, 1, 3, builtin_exec);

// ---- The module -----------------------------------------------------------------------------

static const qn_rom_map_elem_t qn_module_builtins_globals_table[] = {
    {QN_ROM_QSTR(QN_QSTR___name__), QN_ROM_QSTR(QN_QSTR_builtins)},
    {QN_ROM_QSTR(QN_QSTR___build_class__), QN_ROM_PTR(&qn_builtin___build_class___obj)},
    {QN_ROM_QSTR(QN_QSTR___import__), QN_ROM_PTR(&qn_builtin___import___obj)},
    {QN_ROM_QSTR(QN_QSTR___repl_print__), QN_ROM_PTR(&builtin___repl_print___obj)},

    {QN_ROM_QSTR(QN_QSTR_bool), QN_ROM_PTR(&qn_type_bool)},
    {QN_ROM_QSTR(QN_QSTR_bytes), QN_ROM_PTR(&qn_type_bytes)},
    {QN_ROM_QSTR(QN_QSTR_bytearray), QN_ROM_PTR(&qn_type_bytearray)},
    {QN_ROM_QSTR(QN_QSTR_complex), QN_ROM_PTR(&qn_type_complex)},
    {QN_ROM_QSTR(QN_QSTR_dict), QN_ROM_PTR(&qn_type_dict)},
    {QN_ROM_QSTR(QN_QSTR_enumerate), QN_ROM_PTR(&qn_type_enumerate)},
    {QN_ROM_QSTR(QN_QSTR_filter), QN_ROM_PTR(&qn_type_filter)},
    {QN_ROM_QSTR(QN_QSTR_float), QN_ROM_PTR(&qn_type_float)},
    {QN_ROM_QSTR(QN_QSTR_frozenset), QN_ROM_PTR(&qn_type_frozenset)},
    {QN_ROM_QSTR(QN_QSTR_int), QN_ROM_PTR(&qn_type_int)},
    {QN_ROM_QSTR(QN_QSTR_list), QN_ROM_PTR(&qn_type_list)},
    {QN_ROM_QSTR(QN_QSTR_map), QN_ROM_PTR(&qn_type_map)},
    {QN_ROM_QSTR(QN_QSTR_memoryview), QN_ROM_PTR(&qn_type_memoryview)},
    {QN_ROM_QSTR(QN_QSTR_object), QN_ROM_PTR(&qn_type_object)},
    {QN_ROM_QSTR(QN_QSTR_property), QN_ROM_PTR(&qn_type_property)},
    {QN_ROM_QSTR(QN_QSTR_range), QN_ROM_PTR(&qn_type_range)},
    {QN_ROM_QSTR(QN_QSTR_reversed), QN_ROM_PTR(&qn_type_reversed)},
    {QN_ROM_QSTR(QN_QSTR_set), QN_ROM_PTR(&qn_type_set)},
    {QN_ROM_QSTR(QN_QSTR_slice), QN_ROM_PTR(&qn_type_slice)},
    {QN_ROM_QSTR(QN_QSTR_str), QN_ROM_PTR(&qn_type_str)},
    {QN_ROM_QSTR(QN_QSTR_super), QN_ROM_PTR(&qn_type_super)},
    {QN_ROM_QSTR(QN_QSTR_tuple), QN_ROM_PTR(&qn_type_tuple)},
    {QN_ROM_QSTR(QN_QSTR_type), QN_ROM_PTR(&qn_type_type)},
    {QN_ROM_QSTR(QN_QSTR_zip), QN_ROM_PTR(&qn_type_zip)},
    {QN_ROM_QSTR(QN_QSTR_classmethod), QN_ROM_PTR(&qn_type_classmethod)},
    {QN_ROM_QSTR(QN_QSTR_staticmethod), QN_ROM_PTR(&qn_type_staticmethod)},

    {QN_ROM_QSTR(QN_QSTR_Ellipsis), QN_ROM_PTR(&qn_const_ellipsis_obj)},
    {QN_ROM_QSTR(QN_QSTR_NotImplemented), QN_ROM_PTR(&qn_const_notimplemented_obj)},

    {QN_ROM_QSTR(QN_QSTR_abs), QN_ROM_PTR(&builtin_abs_obj)},
    {QN_ROM_QSTR(QN_QSTR_all), QN_ROM_PTR(&builtin_all_obj)},
    {QN_ROM_QSTR(QN_QSTR_any), QN_ROM_PTR(&builtin_any_obj)},
    {QN_ROM_QSTR(QN_QSTR_bin), QN_ROM_PTR(&builtin_bin_obj)},
    {QN_ROM_QSTR(QN_QSTR_callable), QN_ROM_PTR(&builtin_callable_obj)},
    {QN_ROM_QSTR(QN_QSTR_compile), QN_ROM_PTR(&builtin_compile_obj)},
    {QN_ROM_QSTR(QN_QSTR_chr), QN_ROM_PTR(&builtin_chr_obj)},
    {QN_ROM_QSTR(QN_QSTR_delattr), QN_ROM_PTR(&builtin_delattr_obj)},
    {QN_ROM_QSTR(QN_QSTR_dir), QN_ROM_PTR(&builtin_dir_obj)},
    {QN_ROM_QSTR(QN_QSTR_divmod), QN_ROM_PTR(&builtin_divmod_obj)},
    {QN_ROM_QSTR(QN_QSTR_eval), QN_ROM_PTR(&builtin_eval_obj)},
    {QN_ROM_QSTR(QN_QSTR_exec), QN_ROM_PTR(&builtin_exec_obj)},
    {QN_ROM_QSTR(QN_QSTR_getattr), QN_ROM_PTR(&builtin_getattr_obj)},
    {QN_ROM_QSTR(QN_QSTR_setattr), QN_ROM_PTR(&builtin_setattr_obj)},
    {QN_ROM_QSTR(QN_QSTR_globals), QN_ROM_PTR(&builtin_globals_obj)},
    {QN_ROM_QSTR(QN_QSTR_hasattr), QN_ROM_PTR(&builtin_hasattr_obj)},
    {QN_ROM_QSTR(QN_QSTR_hash), QN_ROM_PTR(&builtin_hash_obj)},
    {QN_ROM_QSTR(QN_QSTR_help), QN_ROM_PTR(&builtin_help_obj)},
    {QN_ROM_QSTR(QN_QSTR_hex), QN_ROM_PTR(&builtin_hex_obj)},
    {QN_ROM_QSTR(QN_QSTR_id), QN_ROM_PTR(&builtin_id_obj)},
    {QN_ROM_QSTR(QN_QSTR_isinstance), QN_ROM_PTR(&qn_builtin_isinstance_obj)},
    {QN_ROM_QSTR(QN_QSTR_issubclass), QN_ROM_PTR(&qn_builtin_issubclass_obj)},
    {QN_ROM_QSTR(QN_QSTR_iter), QN_ROM_PTR(&builtin_iter_obj)},
    {QN_ROM_QSTR(QN_QSTR_len), QN_ROM_PTR(&builtin_len_obj)},
    {QN_ROM_QSTR(QN_QSTR_locals), QN_ROM_PTR(&builtin_locals_obj)},
    {QN_ROM_QSTR(QN_QSTR_max), QN_ROM_PTR(&builtin_max_obj)},
    {QN_ROM_QSTR(QN_QSTR_min), QN_ROM_PTR(&builtin_min_obj)},
    {QN_ROM_QSTR(QN_QSTR_next), QN_ROM_PTR(&qn_builtin_next_obj)},
    {QN_ROM_QSTR(QN_QSTR_oct), QN_ROM_PTR(&builtin_oct_obj)},
    {QN_ROM_QSTR(QN_QSTR_ord), QN_ROM_PTR(&builtin_ord_obj)},
    {QN_ROM_QSTR(QN_QSTR_pow), QN_ROM_PTR(&builtin_pow_obj)},
    {QN_ROM_QSTR(QN_QSTR_print), QN_ROM_PTR(&builtin_print_obj)},
    {QN_ROM_QSTR(QN_QSTR_repr), QN_ROM_PTR(&builtin_repr_obj)},
    {QN_ROM_QSTR(QN_QSTR_round), QN_ROM_PTR(&builtin_round_obj)},
    {QN_ROM_QSTR(QN_QSTR_sorted), QN_ROM_PTR(&builtin_sorted_obj)},
    {QN_ROM_QSTR(QN_QSTR_sum), QN_ROM_PTR(&builtin_sum_obj)},

    {QN_ROM_QSTR(QN_QSTR_BaseException), QN_ROM_PTR(&qn_type_BaseException)},
    {QN_ROM_QSTR(QN_QSTR_ArithmeticError), QN_ROM_PTR(&qn_type_ArithmeticError)},
    {QN_ROM_QSTR(QN_QSTR_AssertionError), QN_ROM_PTR(&qn_type_AssertionError)},
    {QN_ROM_QSTR(QN_QSTR_AttributeError), QN_ROM_PTR(&qn_type_AttributeError)},
    {QN_ROM_QSTR(QN_QSTR_EOFError), QN_ROM_PTR(&qn_type_EOFError)},
    {QN_ROM_QSTR(QN_QSTR_Exception), QN_ROM_PTR(&qn_type_Exception)},
    {QN_ROM_QSTR(QN_QSTR_GeneratorExit), QN_ROM_PTR(&qn_type_GeneratorExit)},
    {QN_ROM_QSTR(QN_QSTR_ImportError), QN_ROM_PTR(&qn_type_ImportError)},
    {QN_ROM_QSTR(QN_QSTR_IndentationError), QN_ROM_PTR(&qn_type_IndentationError)},
    {QN_ROM_QSTR(QN_QSTR_IndexError), QN_ROM_PTR(&qn_type_IndexError)},
    {QN_ROM_QSTR(QN_QSTR_KeyboardInterrupt), QN_ROM_PTR(&qn_type_KeyboardInterrupt)},
    {QN_ROM_QSTR(QN_QSTR_ReloadException), QN_ROM_PTR(&qn_type_ReloadException)},
    {QN_ROM_QSTR(QN_QSTR_KeyError), QN_ROM_PTR(&qn_type_KeyError)},
    {QN_ROM_QSTR(QN_QSTR_LookupError), QN_ROM_PTR(&qn_type_LookupError)},
    {QN_ROM_QSTR(QN_QSTR_MemoryError), QN_ROM_PTR(&qn_type_MemoryError)},
    {QN_ROM_QSTR(QN_QSTR_NameError), QN_ROM_PTR(&qn_type_NameError)},
    {QN_ROM_QSTR(QN_QSTR_NotImplementedError), QN_ROM_PTR(&qn_type_NotImplementedError)},
    {QN_ROM_QSTR(QN_QSTR_OSError), QN_ROM_PTR(&qn_type_OSError)},
    {QN_ROM_QSTR(QN_QSTR_TimeoutError), QN_ROM_PTR(&qn_type_TimeoutError)},
    {QN_ROM_QSTR(QN_QSTR_ConnectionError), QN_ROM_PTR(&qn_type_ConnectionError)},
    {QN_ROM_QSTR(QN_QSTR_BrokenPipeError), QN_ROM_PTR(&qn_type_BrokenPipeError)},
    {QN_ROM_QSTR(QN_QSTR_OverflowError), QN_ROM_PTR(&qn_type_OverflowError)},
    {QN_ROM_QSTR(QN_QSTR_RuntimeError), QN_ROM_PTR(&qn_type_RuntimeError)},
    {QN_ROM_QSTR(QN_QSTR_StopAsyncIteration), QN_ROM_PTR(&qn_type_StopAsyncIteration)},
    {QN_ROM_QSTR(QN_QSTR_StopIteration), QN_ROM_PTR(&qn_type_StopIteration)},
    {QN_ROM_QSTR(QN_QSTR_SyntaxError), QN_ROM_PTR(&qn_type_SyntaxError)},
    {QN_ROM_QSTR(QN_QSTR_SystemExit), QN_ROM_PTR(&qn_type_SystemExit)},
    {QN_ROM_QSTR(QN_QSTR_TypeError), QN_ROM_PTR(&qn_type_TypeError)},
    {QN_ROM_QSTR(QN_QSTR_UnicodeError), QN_ROM_PTR(&qn_type_UnicodeError)},
    {QN_ROM_QSTR(QN_QSTR_ValueError), QN_ROM_PTR(&qn_type_ValueError)},
    {QN_ROM_QSTR(QN_QSTR_ZeroDivisionError), QN_ROM_PTR(&qn_type_ZeroDivisionError)},
    {QN_ROM_QSTR(QN_QSTR_Warning), QN_ROM_PTR(&qn_type_Warning)},
    {QN_ROM_QSTR(QN_QSTR_FutureWarning), QN_ROM_PTR(&qn_type_FutureWarning)},
};
// The macro marks the map as fixed and ordered, so a search past the lookup cache scans the rows
// from the top. It also declares all keys to be interned strings, so a row with any other kind of
// key would break that promise.
QN_DEFINE_CONST_DICT(qn_module_builtins_globals, qn_module_builtins_globals_table);

// The cast drops const only to fit the field type; the table stays read-only, and the is_fixed
// flag of its map is what tells code not to write to it.
const qn_obj_module_t qn_module_builtins = {{&qn_type_module}, (qn_obj_dict_t *)&qn_module_builtins_globals};
