// The module tables shared by all scopes of a compilation: qstr table and constant objects.
#include <string.h>

#include "py/emit.h"
#include "py/objcomplex.h"
#include "py/objlist.h"
#include "py/objtuple.h"

size_t qn_emit_common_use_qstr(qn_emit_common_t *emit, qstr q) {
    qn_map_elem_t *elem = qn_map_lookup(&emit->qstr_map, QN_OBJ_NEW_QSTR(q), QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    if (elem->value == QN_OBJ_NULL) {
        elem->value = QN_OBJ_NEW_SMALL_INT(emit->qstr_map.used - 1);
    }
    return QN_OBJ_SMALL_INT_VALUE(elem->value);
}

// Equal constants that must still be told apart: different types (1, 1.0, True), and floats of
// different sign (0.0, -0.0), also inside complex numbers and tuples.
static bool const_obj_strictly_equal(qn_obj_t a, qn_obj_t b) {
    if (a == b) {
        return true;
    }
    const qn_obj_type_t *type = qn_obj_get_type(a);
    if (type != qn_obj_get_type(b)) {
        return false;
    }
    if (type == &qn_type_float) {
        // Boxing is one-to-one on values, so different words are different floats or 0.0 / -0.0.
        return false;
    }
    if (type == &qn_type_complex) {
        const qn_obj_complex_t *ca = (const qn_obj_complex_t *)QN_OBJ_TO_PTR(a);
        const qn_obj_complex_t *cb = (const qn_obj_complex_t *)QN_OBJ_TO_PTR(b);
        return memcmp(&ca->real, &cb->real, sizeof(qn_float_t)) == 0 &&
            memcmp(&ca->imag, &cb->imag, sizeof(qn_float_t)) == 0;
    }
    if (type == &qn_type_tuple) {
        const qn_obj_tuple_t *ta = (const qn_obj_tuple_t *)QN_OBJ_TO_PTR(a);
        const qn_obj_tuple_t *tb = (const qn_obj_tuple_t *)QN_OBJ_TO_PTR(b);
        if (ta->len != tb->len) {
            return false;
        }
        for (size_t i = 0; i < ta->len; ++i) {
            if (!const_obj_strictly_equal(ta->items[i], tb->items[i])) {
                return false;
            }
        }
        return true;
    }
    return qn_obj_equal(a, b);
}

size_t qn_emit_common_use_const_obj(qn_emit_common_t *emit, qn_obj_t o) {
    const qn_obj_list_t *list = (const qn_obj_list_t *)QN_OBJ_TO_PTR(emit->const_obj_list);
    for (size_t i = 0; i < list->len; ++i) {
        if (const_obj_strictly_equal(list->items[i], o)) {
            return i;
        }
    }
    qn_obj_list_append(emit->const_obj_list, o);
    return list->len - 1;
}
