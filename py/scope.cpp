// Scopes and the classification of their identifiers.
#include "py/scope.h"

#include "py/emit.h"

// Indexed by scope_kind_t; classes and functions take their own names.
static const uint16_t scope_simple_name_table[] = {
    QN_QSTR__LT_module_GT_,
    0,
    QN_QSTR__LT_lambda_GT_,
    QN_QSTR__LT_listcomp_GT_,
    QN_QSTR__LT_dictcomp_GT_,
    QN_QSTR__LT_setcomp_GT_,
    QN_QSTR__LT_genexpr_GT_,
};

// The zeroed allocation gives an empty identifier table, no parent and no flags. The table's own
// memory is not cleared; scope_find_or_add_id fills an entry when it hands it out.
scope_t *scope_new(scope_kind_t kind, qn_parse_node_t pn, uint16_t emit_options) {
    scope_t *scope = m_new0(scope_t, 1);
    scope->kind = kind;
    scope->pn = pn;
    if (kind == SCOPE_FUNCTION || kind == SCOPE_CLASS) {
        // The name is the first child of funcdef and classdef.
        const qn_parse_node_struct_t *pns = (const qn_parse_node_struct_t *)pn;
        scope->simple_name = (uint16_t)qn_parse_node_leaf_arg(pns->nodes[0]);
    } else {
        scope->simple_name = scope_simple_name_table[kind];
    }
    scope->raw_code = qn_emit_glue_new_raw_code();
    scope->emit_options = emit_options;
    scope->id_info_alloc = QUILLON_ALLOC_SCOPE_ID_INIT;
    scope->id_info = m_new(id_info_t, QUILLON_ALLOC_SCOPE_ID_INIT);
    return scope;
}

void scope_free(scope_t *scope) {
    // Freed with the allocated size, not the used length. The raw code made in scope_new is left
    // alone.
    m_del(id_info_t, scope->id_info, scope->id_info_alloc);
    m_del(scope_t, scope, 1);
}

id_info_t *scope_find(scope_t *scope, qstr qst) {
    for (size_t i = 0; i < scope->id_info_len; i++) {
        if (scope->id_info[i].qst == qst) {
            return &scope->id_info[i];
        }
    }
    return NULL;
}

// The kind argument counts only for a new entry; an existing one comes back unchanged, and callers
// test its kind to tell the cases apart.
id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, id_info_kind_t kind) {
    id_info_t *id = scope_find(scope, qst);
    if (id != NULL) {
        return id;
    }
    if (scope->id_info_len >= scope->id_info_alloc) {
        // Growing may move the table, so id_info_t pointers taken earlier from this scope must not
        // be used after an addition.
        scope->id_info = m_renew(id_info_t, scope->id_info, scope->id_info_alloc,
            scope->id_info_alloc + QUILLON_ALLOC_SCOPE_ID_INC);
        scope->id_info_alloc += QUILLON_ALLOC_SCOPE_ID_INC;
    }
    id = &scope->id_info[scope->id_info_len++];
    id->kind = kind;
    id->flags = 0;
    id->local_num = 0;
    id->qst = qst;
    return id;
}

id_info_t *scope_find_global(scope_t *scope, qstr qst) {
    while (scope->parent != NULL) {
        scope = scope->parent;
    }
    return scope_find(scope, qst);
}

// qst has become free in a scope whose parent is `scope`: it is free in every scope up to the one
// that binds it, where a local becomes a cell.
static void scope_close_over_in_parents(scope_t *scope, qstr qst) {
    // With x local to f, g inside f and h inside g using x, the walk starts at g, adds x there as
    // free, then turns f's local into a cell and stops.
    for (;; scope = scope->parent) {
        // scope_check_to_close_over found the binding scope below the module.
        qn_assert(scope->parent != NULL);
        id_info_t *id = scope_find_or_add_id(scope, qst, ID_INFO_KIND_UNDECIDED);
        if (id->kind == ID_INFO_KIND_UNDECIDED) {
            id->kind = ID_INFO_KIND_FREE;
        } else {
            // An entry that is already a cell or free needs no change, and the scopes further out
            // were dealt with when it became so.
            if (id->kind == ID_INFO_KIND_LOCAL) {
                id->kind = ID_INFO_KIND_CELL;
            }
            return;
        }
    }
}

void scope_check_to_close_over(scope_t *scope, id_info_t *id) {
    if (scope->parent == NULL) {
        return;
    }
    // The loop ends before the outermost scope, because module names are reached as globals and
    // never captured.
    for (scope_t *s = scope->parent; s->parent != NULL; s = s->parent) {
        id_info_t *id2 = scope_find(s, id->qst);
        if (id2 != NULL) {
            // The nearest enclosing scope that knows the name decides. If it holds the name as a
            // global, the search ends there and id keeps its kind.
            if (id2->kind == ID_INFO_KIND_LOCAL || id2->kind == ID_INFO_KIND_CELL || id2->kind == ID_INFO_KIND_FREE) {
                id->kind = ID_INFO_KIND_FREE;
                scope_close_over_in_parents(scope->parent, id->qst);
            }
            return;
        }
    }
}

// Assigns the slot numbers. Parameters and locals come first in table order, then the other cells,
// and finally everything moves up to make room for the free variables. The parent's cells and
// frees must be settled by then, since they fix the order of the free ones. With parameters a and
// b, local c, cell d and free x, the first passes give 0, 1, 2, 3; then x takes 0, the others
// become 1 to 4, and num_locals is 5.
void scope_compute_things(scope_t *scope) {
    // The star parameter goes after all named parameters (the double-star one stays last).
    if (scope->scope_flags & QN_SCOPE_FLAG_VARARGS) {
        id_info_t *last_plain = NULL;
        // Scanning from the end finds the last plain parameter before the star one. For (a, *args,
        // b) the table a, args, b becomes a, b, args; with nothing plain after the star there is
        // no swap.
        for (size_t i = scope->id_info_len; i-- > 0;) {
            id_info_t *id = &scope->id_info[i];
            if (id->flags & ID_FLAG_IS_STAR_PARAM) {
                if (last_plain != NULL) {
                    id_info_t temp = *last_plain;
                    *last_plain = *id;
                    *id = temp;
                }
                break;
            }
            // Comparing for equality, not testing a bit, passes over locals and parameters that
            // carry a further flag.
            if (last_plain == NULL && id->flags == ID_FLAG_IS_PARAM) {
                last_plain = id;
            }
        }
    }

    scope->num_locals = 0;
    for (size_t i = 0; i < scope->id_info_len; i++) {
        id_info_t *id = &scope->id_info[i];
        if (scope->kind == SCOPE_CLASS && id->qst == QN_QSTR___class__) {
            // Only a slot when it became a cell (below).
            continue;
        }
        // A function's names live in slots, so a name still unresolved here is looked up straight
        // in the globals; qn_emit_common_id_op picks the operation from this kind.
        if (SCOPE_IS_FUNC_LIKE(scope->kind) && id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
        }
        // A parameter keeps its slot even when it is a cell.
        if (id->kind == ID_INFO_KIND_LOCAL || (id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = scope->num_locals++;
        }
    }
    // A separate pass keeps these cells behind all parameters and locals. A captured __class__ of
    // a class body gets its slot here.
    for (size_t i = 0; i < scope->id_info_len; i++) {
        id_info_t *id = &scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL && !(id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = scope->num_locals++;
        }
    }

    // Free variables come first, in the order of the parent's cells and frees: the caller passes
    // them as leading positional arguments.
    if (scope->parent == NULL) {
        return;
    }
    uint16_t num_free = 0;
    const scope_t *parent = scope->parent;
    // The parent's table drives the outer loop: if it lists y before x, y gets slot 0 even when
    // this scope used x first.
    for (size_t i = 0; i < parent->id_info_len; i++) {
        const id_info_t *pid = &parent->id_info[i];
        if (pid->kind != ID_INFO_KIND_CELL && pid->kind != ID_INFO_KIND_FREE) {
            continue;
        }
        for (size_t j = 0; j < scope->id_info_len; j++) {
            id_info_t *id = &scope->id_info[j];
            if (id->kind == ID_INFO_KIND_FREE && id->qst == pid->qst) {
                qn_assert(!(id->flags & ID_FLAG_IS_PARAM));
                id->local_num = num_free++;
            }
        }
    }
    if (num_free > 0) {
        for (size_t i = 0; i < scope->id_info_len; i++) {
            id_info_t *id = &scope->id_info[i];
            // Free variables already have their final numbers. Globals are shifted as well,
            // harmlessly, as their local_num is not used.
            if (id->kind != ID_INFO_KIND_FREE || (id->flags & ID_FLAG_IS_PARAM)) {
                id->local_num += num_free;
            }
        }
        scope->num_pos_args += num_free;
        scope->num_locals += num_free;
    }
}

// ---- Identifier operations -------------------------------------------------------------------

const qn_emit_id_ops_t qn_emit_bc_load_id_ops = {qn_emit_bc_load_local, qn_emit_bc_load_global};
const qn_emit_id_ops_t qn_emit_bc_store_id_ops = {qn_emit_bc_store_local, qn_emit_bc_store_global};
const qn_emit_id_ops_t qn_emit_bc_delete_id_ops = {qn_emit_bc_delete_local, qn_emit_bc_delete_global};

void qn_emit_common_get_id_for_load(scope_t *scope, qstr qst) {
    scope_find_or_add_id(scope, qst, ID_INFO_KIND_GLOBAL_IMPLICIT);
}

// Assignment makes a name local to a function even if it was read earlier and entered as an
// implicit global. Outside functions it stays a lookup by name, merely marked as assigned. Names
// already explicit global, free or cell keep their kind.
id_info_t *qn_emit_common_get_id_for_modification(scope_t *scope, qstr qst) {
    id_info_t *id = scope_find_or_add_id(scope, qst, ID_INFO_KIND_GLOBAL_IMPLICIT);
    if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
        id->kind = SCOPE_IS_FUNC_LIKE(scope->kind) ? ID_INFO_KIND_LOCAL : ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED;
    }
    return id;
}

// The name must already be in the table, and the slot numbers must come from scope_compute_things,
// since local_num goes straight into the emitted operation.
void qn_emit_common_id_op(emit_t *emit, const qn_emit_id_ops_t *ops, scope_t *scope, qstr qst) {
    const id_info_t *id = scope_find(scope, qst);
    qn_assert(id != NULL);
    switch (id->kind) {
        case ID_INFO_KIND_GLOBAL_IMPLICIT:
        case ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED:
            ops->global(emit, qst, QN_EMIT_IDOP_GLOBAL_NAME);
            break;
        case ID_INFO_KIND_GLOBAL_EXPLICIT:
            ops->global(emit, qst, QN_EMIT_IDOP_GLOBAL_GLOBAL);
            break;
        case ID_INFO_KIND_LOCAL:
            if (SCOPE_IS_FUNC_LIKE(scope->kind)) {
                ops->local(emit, qst, id->local_num, QN_EMIT_IDOP_LOCAL_FAST);
            } else {
                // The __class__ of a class body that no method captured has no slot.
                ops->global(emit, qst, QN_EMIT_IDOP_GLOBAL_NAME);
            }
            break;
        default:
            qn_assert(id->kind == ID_INFO_KIND_CELL || id->kind == ID_INFO_KIND_FREE);
            ops->local(emit, qst, id->local_num, QN_EMIT_IDOP_LOCAL_DEREF);
            break;
    }
}
