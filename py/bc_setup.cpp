// Argument binding: the locals of a new activation from the values of a call.
#include "py/emitglue.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/vm.h"

// The qstr word naming parameter slot i (arg_names: the varuint indices after the function name).
static qn_obj_t arg_name(const qn_obj_fun_bc_t *fun, const uint8_t *arg_names, size_t i) {
    // The indices are variable-length, so slot i is reached by stepping over the i entries before
    // it: for i = 2, two are skipped and the third is decoded. The decoded number is a position in
    // the context's qstr table, not a qstr itself.
    while (i-- > 0) {
        arg_names = qn_decode_uint_skip(arg_names);
    }
    return QN_OBJ_NEW_QSTR(fun->context->constants.qstr_table[qn_decode_uint_value(arg_names)]);
}

QN_NORETURN static void raise_positional_count(size_t n_expected, size_t n_given) {
    qn_raise_TypeError_varg(QN_ERROR_TEXT("function takes %d positional arguments but %d were given"),
        (int)n_expected, (int)n_given);
}

QN_NORETURN static void raise_multiple_values(qn_obj_t name) {
    qn_raise_TypeError_varg(QN_ERROR_TEXT("function got multiple values for argument '%q'"),
        QN_OBJ_QSTR_VALUE(name));
}

// Binds the keyword pairs, then the defaults still needed; reports what remains unbound.
static void bind_keywords(const qn_obj_fun_bc_t *fun, const qn_bc_prelude_sig_t *sig, const uint8_t *arg_names,
    qn_obj_t *fastn, qn_obj_t var_kw, size_t n_kw, const qn_obj_t *kw) {
    // The caller must have copied the positional arguments into their slots already and left the
    // others null, because null is what marks a parameter as unbound here. Slots run downwards:
    // parameter j is at fastn[-j].
    size_t n_pos = sig->n_pos_args;
    size_t n_named = n_pos + sig->n_kwonly_args;
    for (size_t k = 0; k < n_kw; ++k) {
        qn_obj_t name = kw[2 * k];
        qn_obj_t value = kw[2 * k + 1];
        if (!qn_obj_is_qstr(name)) {
            // Names are compared as interned strings.
            name = QN_OBJ_NEW_QSTR(qn_obj_str_get_qstr(name));
        }
        // The search restarts at the first name for each pair, as the list cannot be indexed
        // directly. It covers positional and keyword-only parameters alike, and j equals n_named
        // when nothing matched.
        const uint8_t *p = arg_names;
        size_t j = 0;
        for (; j < n_named; ++j) {
            qn_obj_t param = QN_OBJ_NEW_QSTR(fun->context->constants.qstr_table[qn_decode_uint(&p)]);
            if (param == name) {
                break;
            }
        }
        if (j < n_named) {
            // The slot may have been filled by a positional argument or by an earlier pair: f(1,
            // a=2) for a function f(a) ends here.
            if (fastn[-(qn_int_t)j] != QN_OBJ_NULL) {
                raise_multiple_values(name);
            }
            fastn[-(qn_int_t)j] = value;
        } else if (var_kw == QN_OBJ_NULL) {
            qn_raise_TypeError_varg(QN_ERROR_TEXT("unexpected keyword argument '%q'"), QN_OBJ_QSTR_VALUE(name));
        } else {
            qn_map_elem_t *elem = qn_map_lookup(qn_obj_dict_get_map(var_kw), name, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            // A fresh entry is expected to hold null, so a value already present means the same
            // extra keyword was passed twice.
            if (elem->value != QN_OBJ_NULL) {
                raise_multiple_values(name);
            }
            elem->value = value;
        }
    }

    // The last D positional parameters take the D defaults in order.
    size_t n_required = n_pos - sig->n_def_pos_args;
    // With 3 positional parameters and 2 defaults n_required is 1, so slot 1 takes extra_args[0]
    // and slot 2 takes extra_args[1]. Slots bound by the call keep their value.
    for (size_t i = n_required; i < n_pos; ++i) {
        if (fastn[-(qn_int_t)i] == QN_OBJ_NULL) {
            fastn[-(qn_int_t)i] = fun->extra_args[i - n_required];
        }
    }
    // Counts down, so the highest unbound slot is the one reported, with its zero-based number.
    for (size_t i = n_required; i-- > 0;) {
        if (fastn[-(qn_int_t)i] == QN_OBJ_NULL) {
            qn_raise_TypeError_varg(QN_ERROR_TEXT("function missing required positional argument #%d"), (int)i);
        }
    }

    // The dict of keyword-only defaults sits right behind the positional defaults: with 2 of those
    // it is extra_args[2].
    qn_map_t *kw_defaults = (sig->scope_flags & QN_SCOPE_FLAG_DEFKWARGS)
        ? qn_obj_dict_get_map(fun->extra_args[sig->n_def_pos_args])
        : nullptr;
    for (size_t i = n_pos; i < n_named; ++i) {
        if (fastn[-(qn_int_t)i] != QN_OBJ_NULL) {
            continue;
        }
        qn_obj_t name = arg_name(fun, arg_names, i);
        qn_map_elem_t *elem = kw_defaults != nullptr ? qn_map_lookup(kw_defaults, name, QN_MAP_LOOKUP) : nullptr;
        if (elem == nullptr) {
            qn_raise_TypeError_varg(QN_ERROR_TEXT("function missing required keyword argument '%q'"),
                QN_OBJ_QSTR_VALUE(name));
        }
        fastn[-(qn_int_t)i] = elem->value;
    }
}

void qn_setup_code_state(qn_code_state_t *code_state, const qn_bc_prelude_sig_t *sig, const uint8_t *sizes,
    size_t n_args, size_t n_kw, const qn_obj_t *args) {
    const qn_obj_fun_bc_t *fun = code_state->fun_bc;
    const uint8_t *ip = sizes;
    size_t n_info;
    size_t n_cell;
    qn_bc_prelude_size_decode(&ip, &n_info, &n_cell);
    const uint8_t *code_info = ip;

    size_t n_state = sig->n_state;
    code_state->n_state = (uint16_t)n_state;
    code_state->exc_sp_idx = 0;
    code_state->sp = &code_state->state[0] - 1;
    // Clearing must come before any binding, since null means unbound to bind_keywords and a
    // captured local that is no parameter gets a cell holding null.
    memset(code_state->state, 0, n_state * sizeof(qn_obj_t));
    qn_obj_t *fastn = &code_state->state[n_state - 1];

    size_t n_pos = sig->n_pos_args;
    size_t n_named = n_pos + sig->n_kwonly_args;
    size_t flags = sig->scope_flags;
    // The var-positional slot follows the named ones, the var-keyword slot follows both.
    qn_obj_t *var_pos_slot = &fastn[-(qn_int_t)n_named];
    qn_obj_t *var_kw_slot = var_pos_slot - ((flags & QN_SCOPE_FLAG_VARARGS) ? 1 : 0);
    const qn_obj_t *kw = args + n_args;

    if (n_args > n_pos) {
        if (!(flags & QN_SCOPE_FLAG_VARARGS)) {
            raise_positional_count(n_pos, n_args);
        }
        *var_pos_slot = qn_obj_new_tuple(n_args - n_pos, args + n_pos);
        n_args = n_pos;
    } else {
        if (flags & QN_SCOPE_FLAG_VARARGS) {
            *var_pos_slot = qn_const_empty_tuple;
        }
        // Without keywords and without a defaults dict the positional defaults can be filled in
        // directly. In the other cases a missing argument may still arrive by keyword, so the
        // check is left to bind_keywords.
        if (n_kw == 0 && !(flags & QN_SCOPE_FLAG_DEFKWARGS)) {
            size_t n_required = n_pos - sig->n_def_pos_args;
            if (n_args < n_required) {
                raise_positional_count(n_required, n_args);
            }
            for (size_t i = n_args; i < n_pos; ++i) {
                fastn[-(qn_int_t)i] = fun->extra_args[i - n_required];
            }
        }
    }
    for (size_t i = 0; i < n_args; ++i) {
        fastn[-(qn_int_t)i] = args[i];
    }

    // A defaults dict needs the full binding even for a call without keywords, because it is
    // looked up by parameter name.
    if (n_kw > 0 || (flags & QN_SCOPE_FLAG_DEFKWARGS)) {
        qn_obj_t var_kw = QN_OBJ_NULL;
        if (flags & QN_SCOPE_FLAG_VARKEYWORDS) {
            var_kw = qn_obj_new_dict(n_kw);
            *var_kw_slot = var_kw;
        }
        bind_keywords(fun, sig, qn_decode_uint_skip(code_info), fastn, var_kw, n_kw, kw);
    } else {
        // Neither a keyword nor a default can supply a value on this path, so having a
        // keyword-only parameter at all is an error.
        if (sig->n_kwonly_args > 0) {
            qn_raise_TypeError(QN_ERROR_TEXT("function missing keyword-only argument"));
        }
        if (flags & QN_SCOPE_FLAG_VARKEYWORDS) {
            *var_kw_slot = qn_obj_new_dict(0);
        }
    }

    // Captured locals live in cells; a captured parameter starts with its argument.
    const uint8_t *cells = code_info + n_info;
    // This runs after all binding, because each cell takes over the value its slot holds at this
    // point.
    for (size_t i = 0; i < n_cell; ++i) {
        qn_obj_t *slot = &fastn[-(qn_int_t)cells[i]];
        *slot = qn_obj_new_cell(*slot);
    }
    code_state->ip = cells + n_cell;
}
