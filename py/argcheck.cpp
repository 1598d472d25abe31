// Argument checking of built-in functions.
#include "py/argcheck.h"

#include "py/runtime.h"

// Checks the arguments of built-in functions and raises a Python exception at the first mismatch,
// so a normal return means the check passed. The count check works from a packed signature word.
// The table parser fills one output slot for each accepted argument from a positional value, a
// keyword or a default, then rejects leftovers; the array form wraps its key/value pairs in a map
// and hands them to that parser. The validators test single values and return them unchanged.
void qn_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig) {
    // The minimum sits from bit 17 up, the maximum in bits 16..1 and the keyword flag in bit 0:
    // one to two arguments without keywords is 1 << 17 | 2 << 1, or 131076.
    size_t n_args_min = sig >> 17;
    size_t n_args_max = (sig >> 1) & 0xffff;
    bool takes_kw = sig & 1;
    if (n_kw > 0 && !takes_kw) {
        qn_raise_TypeError(QN_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    if (n_args_min == n_args_max) {
        if (n_args != n_args_min) {
            qn_raise_TypeError_varg(QN_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                (int)n_args_min, (int)n_args);
        }
    } else if (n_args < n_args_min) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("function missing %d required positional arguments"),
            (int)(n_args_min - n_args));
    } else if (n_args > n_args_max) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("function expected at most %d arguments, got %d"), (int)n_args_max,
            (int)n_args);
    }
}

// Shared by the two positional failures of qn_arg_parse_all: a value landing on a keyword-only
// entry, and values left over past the end of the table.
QN_NORETURN static void raise_extra_positional(void) {
    qn_raise_TypeError(QN_ERROR_TEXT("extra positional arguments given"));
}

// Entry i takes pos[i] if there is one, otherwise the keyword of its name, otherwise its default.
// Slots are written in table order, so an exception partway leaves the later ones unset.
void qn_arg_parse_all(size_t n_pos, const qn_obj_t *pos, qn_map_t *kws, size_t n_allowed, const qn_arg_t *allowed,
    qn_arg_val_t *out) {
    size_t pos_found = 0;
    size_t kws_found = 0;
    for (size_t i = 0; i < n_allowed; ++i) {
        qn_obj_t given;
        if (i < n_pos) {
            if (allowed[i].flags & QN_ARG_FLAG_KW_ONLY) {
                raise_extra_positional();
            }
            ++pos_found;
            given = pos[i];
        } else {
            qn_map_elem_t *kw = kws != nullptr
                ? qn_map_lookup(kws, QN_OBJ_NEW_QSTR(allowed[i].qst), QN_MAP_LOOKUP)
                : nullptr;
            if (kw == nullptr) {
                if (allowed[i].flags & QN_ARG_FLAG_REQUIRED) {
                    qn_raise_TypeError_varg(QN_ERROR_TEXT("'%q' argument required"), allowed[i].qst);
                }
                // The default is copied as it stands, bypassing the conversion below, so a table
                // entry must set the member of defval that matches its kind.
                out[i] = allowed[i].defval;
                continue;
            }
            ++kws_found;
            given = kw->value;
        }
        switch (allowed[i].flags & QN_ARG_KIND_MASK) {
            case QN_ARG_KIND_BOOL:
                out[i].u_bool = qn_obj_is_true(given);
                break;
            case QN_ARG_KIND_INT:
                out[i].u_int = qn_obj_get_int(given);
                break;
            default:
                qn_assert((allowed[i].flags & QN_ARG_KIND_MASK) == QN_ARG_OBJ);
                out[i].u_obj = given;
                break;
        }
    }
    if (pos_found < n_pos) {
        raise_extra_positional();
    }
    // Keywords are looked up only for entries without a positional value, so one that repeats a
    // positional argument stays uncounted. With entries a and b, b optional, one positional value
    // and a=5, kws_found is 0 against 1 used, and the scan from n_pos reports 'a' as unexpected.
    if (kws != nullptr && kws_found < kws->used) {
        // Name the first keyword that matches no entry a keyword could fill.
        for (size_t j = 0; j < kws->alloc; ++j) {
            if (!qn_map_slot_is_filled(kws, j)) {
                continue;
            }
            qn_obj_t key = kws->table[j].key;
            bool known = false;
            for (size_t i = n_pos; i < n_allowed && !known; ++i) {
                known = QN_OBJ_NEW_QSTR(allowed[i].qst) == key;
            }
            if (!known) {
                qn_raise_TypeError_varg(QN_ERROR_TEXT("unexpected keyword argument '%q'"),
                    qn_obj_is_qstr(key) ? (qstr)QN_OBJ_QSTR_VALUE(key) : (qstr)QN_QSTR_);
            }
        }
        // Reached when each key present names a fillable entry, as when one keyword occurs twice
        // in the table.
        qn_raise_TypeError(QN_ERROR_TEXT("extra keyword arguments given"));
    }
}

void qn_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const qn_obj_t *args, size_t n_allowed,
    const qn_arg_t *allowed, qn_arg_val_t *out) {
    qn_map_t kw_args;
    // The pairs start right after the positional values: with n_pos 2 and n_kw 1, args[2] is the
    // key and args[3] its value.
    qn_map_init_fixed_table(&kw_args, n_kw, args + n_pos);
    qn_arg_parse_all(n_pos, args, &kw_args, n_allowed, allowed, out);
}

// ---- Validators -------------------------------------------------------------------------------

qn_int_t qn_arg_validate_int(qn_int_t i, qn_int_t required_i, qstr arg_name) {
    if (i != required_i) {
        qn_raise_ValueError_varg(QN_ERROR_TEXT("%q must be %d"), arg_name, (int)required_i);
    }
    return i;
}

qn_int_t qn_arg_validate_int_min(qn_int_t i, qn_int_t min, qstr arg_name) {
    if (i < min) {
        qn_raise_ValueError_varg(QN_ERROR_TEXT("%q must be >= %d"), arg_name, (int)min);
    }
    return i;
}

// Both bounds are allowed values: with 0-10, 10 passes and 11 raises.
qn_int_t qn_arg_validate_int_range(qn_int_t i, qn_int_t min, qn_int_t max, qstr arg_name) {
    if (i < min || i > max) {
        qn_raise_ValueError_varg(QN_ERROR_TEXT("%q must be %d-%d"), arg_name, (int)min, (int)max);
    }
    return i;
}

qn_int_t qn_arg_validate_length(qn_int_t length, qn_int_t required_length, qstr arg_name) {
    if (length != required_length) {
        qn_raise_ValueError_varg(QN_ERROR_TEXT("%q length must be %d"), arg_name, (int)required_length);
    }
    return length;
}

qn_int_t qn_arg_validate_length_min(qn_int_t length, qn_int_t min, qstr arg_name) {
    if (length < min) {
        qn_raise_ValueError_varg(QN_ERROR_TEXT("%q length must be >= %d"), arg_name, (int)min);
    }
    return length;
}

qn_int_t qn_arg_validate_length_max(qn_int_t length, qn_int_t max, qstr arg_name) {
    if (length > max) {
        qn_raise_ValueError_varg(QN_ERROR_TEXT("%q length must be <= %d"), arg_name, (int)max);
    }
    return length;
}

qn_int_t qn_arg_validate_length_range(qn_int_t length, qn_int_t min, qn_int_t max, qstr arg_name) {
    if (length < min || length > max) {
        qn_raise_ValueError_varg(QN_ERROR_TEXT("%q length must be %d-%d"), arg_name, (int)min, (int)max);
    }
    return length;
}

// Raises IndexError where the other range checks raise ValueError. max itself passes, so a caller
// indexing n items gives n - 1.
qn_int_t qn_arg_validate_index_range(qn_int_t index, qn_int_t min, qn_int_t max, qstr arg_name) {
    if (index < min || index > max) {
        qn_raise_IndexError_varg(QN_ERROR_TEXT("%q out of range"), arg_name);
    }
    return index;
}

qn_obj_t qn_arg_validate_type(qn_obj_t obj, const qn_obj_type_t *type, qstr arg_name) {
    const qn_obj_type_t *given = qn_obj_get_type(obj);
    // Type pointers are compared for identity, so an instance of a subclass is rejected.
    if (given != type) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, type->name, given->name);
    }
    return obj;
}

qn_obj_t qn_arg_validate_type_string(qn_obj_t obj, qstr arg_name) {
    if (!qn_obj_is_str(obj)) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, QN_QSTR_str,
            qn_obj_get_type(obj)->name);
    }
    return obj;
}

void qn_arg_error_invalid(qstr arg_name) {
    qn_raise_ValueError_varg(QN_ERROR_TEXT("Invalid %q"), arg_name);
}

void qn_arg_error_unimpl_kw(void) {
    qn_raise_NotImplementedError(QN_ERROR_TEXT("keyword argument(s) not implemented - use normal args instead"));
}
