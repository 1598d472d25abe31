// property: an attribute managed by a getter, a setter and a deleter.
#include "py/argcheck.h"
#include "py/objtype.h"
#include "py/runtime.h"

// Builds a property from up to four arguments, given by position or by keyword. An omitted
// function is None. doc is accepted so that calls passing it work, but it is not kept in the
// object.
static qn_obj_t property_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    // The enumerators index vals, so their order must match that of the allowed table.
    enum { ARG_fget, ARG_fset, ARG_fdel, ARG_doc };
    static const qn_arg_t allowed[] = {
        {QN_QSTR_fget, QN_ARG_OBJ, {.u_rom_obj = QN_ROM_NONE}},
        {QN_QSTR_fset, QN_ARG_OBJ, {.u_rom_obj = QN_ROM_NONE}},
        {QN_QSTR_fdel, QN_ARG_OBJ, {.u_rom_obj = QN_ROM_NONE}},
        {QN_QSTR_doc, QN_ARG_OBJ, {.u_rom_obj = QN_ROM_NONE}},
    };
    qn_arg_val_t vals[QN_ARRAY_SIZE(allowed)];
    qn_arg_parse_all_kw_array(n_args, n_kw, args, QN_ARRAY_SIZE(allowed), allowed, vals);
    qn_obj_property_t *o = qn_obj_malloc(qn_obj_property_t, type);
    // The order getter, setter, deleter is fixed: property_replace is called with 0, 1 and 2 for
    // these same places.
    o->proxy[0] = vals[ARG_fget].u_obj;
    o->proxy[1] = vals[ARG_fset].u_obj;
    o->proxy[2] = vals[ARG_fdel].u_obj;
    return QN_OBJ_FROM_PTR(o);
}

// A copy of the property with function n replaced by fun.
static qn_obj_t property_replace(qn_obj_t self_in, size_t n, qn_obj_t fun) {
    // The struct assignment that follows also copies base, so the new object ends up with the type
    // of the original. The original is left alone, which lets a class derive a property from an
    // inherited one without changing the parent's.
    qn_obj_property_t *o = qn_obj_malloc(qn_obj_property_t, &qn_type_property);
    *o = *(qn_obj_property_t *)QN_OBJ_TO_PTR(self_in);
    o->proxy[n] = fun;
    return QN_OBJ_FROM_PTR(o);
}

// Used as a decorator, as are the two below: the returned copy is what gets bound to the name, and
// the functions already set are carried over.
static qn_obj_t property_getter(qn_obj_t self_in, qn_obj_t getter) {
    return property_replace(self_in, 0, getter);
}
static QN_DEFINE_CONST_FUN_OBJ_2(property_getter_obj, property_getter);

static qn_obj_t property_setter(qn_obj_t self_in, qn_obj_t setter) {
    return property_replace(self_in, 1, setter);
}
static QN_DEFINE_CONST_FUN_OBJ_2(property_setter_obj, property_setter);

static qn_obj_t property_deleter(qn_obj_t self_in, qn_obj_t deleter) {
    return property_replace(self_in, 2, deleter);
}
static QN_DEFINE_CONST_FUN_OBJ_2(property_deleter_obj, property_deleter);

static const qn_rom_map_elem_t property_locals_dict_table[] = {
    {QN_ROM_QSTR(QN_QSTR_getter), QN_ROM_PTR(&property_getter_obj)},
    {QN_ROM_QSTR(QN_QSTR_setter), QN_ROM_PTR(&property_setter_obj)},
    {QN_ROM_QSTR(QN_QSTR_deleter), QN_ROM_PTR(&property_deleter_obj)},
};
static QN_DEFINE_CONST_DICT(property_locals_dict, property_locals_dict_table);

// Without an attr slot, this type offers Python code the three methods in its locals_dict and does
// not expose the stored functions as fget, fset or fdel.
QN_DEFINE_CONST_OBJ_TYPE(qn_type_property, QN_QSTR_property, QN_TYPE_FLAG_NONE, make_new, property_make_new,
    locals_dict, &property_locals_dict);
