// Classes created at run time, their instances, super, property, staticmethod and classmethod.
#pragma once

#include "py/map.h"
#include "py/obj.h"

// An instance of a class created by a class statement (or type(name, bases, dict)).
struct qn_obj_instance_t {
    qn_obj_base_t base;
    qn_map_t members;
    // One word when the class derives from a built-in type: the built-in base object, or the
    // native-base initialiser until that object has been constructed.
    qn_obj_t subobj[];
};

struct qn_obj_super_t {
    qn_obj_base_t base;
    qn_obj_t type; // the class whose bases are searched
    qn_obj_t obj;
};

struct qn_obj_property_t {
    qn_obj_base_t base;
    qn_obj_t proxy[3]; // getter, setter, deleter: a function or None
};

struct qn_obj_static_class_method_t {
    qn_obj_base_t base;
    qn_obj_t fun;
};

extern const qn_obj_type_t qn_type_super;
extern const qn_obj_type_t qn_type_property;

// A lookup along a class's bases, depth first and left to right; object is searched only when
// it is the starting type.
struct class_lookup_data {
    qn_obj_t obj;       // the instance, the class (is_type) or QN_OBJ_NULL
    qstr attr;
    size_t slot_offset; // offset of the index byte of the equivalent built-in slot, 0 = none
    qn_obj_t *dest;     // two words, QN_OBJ_NULL on entry
    bool is_type;
};
#define QN_OBJ_TYPE_OFFSETOF_SLOT(f) (offsetof(qn_obj_type_t, slot_index_##f))

// Finds lookup->attr: dest[0] = QN_OBJ_SENTINEL when a built-in base's slot answers (the
// operation goes to the built-in base object), else the converted member (a property found for
// an instance is left as it is, with dest[1] = the object its functions receive).
void qn_obj_class_lookup(class_lookup_data *lookup, const qn_obj_type_t *type);

qn_obj_t qn_obj_new_type(qstr name, qn_obj_t bases_tuple, qn_obj_t locals_dict);
// A plain instance of class with an empty member map; *native_base receives the built-in base
// type (null if none).
qn_obj_instance_t *qn_obj_new_instance(const qn_obj_type_t *cls, const qn_obj_type_t **native_base);

// The slots of every class.
qn_obj_t qn_obj_instance_make_new(const qn_obj_type_t *self, size_t n_args, size_t n_kw, const qn_obj_t *args);
void qn_obj_instance_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest);
// Whether the attributes of type's instances are their members, then their class's: no special
// accessor anywhere on the way, no built-in base object.
static inline bool qn_obj_type_has_plain_attrs(const qn_obj_type_t *type) {
    return (type->flags & (QN_TYPE_FLAG_INSTANCE_TYPE | QN_TYPE_FLAG_HAS_SPECIAL_ACCESSORS |
                              QN_TYPE_FLAG_HAS_NATIVE_BASE)) == QN_TYPE_FLAG_INSTANCE_TYPE;
}
// For an instance of a class with plain attributes that has no member attr: the answer of a
// class found along a chain of single bases, bound to self_in when it is a function, as
// qn_load_method stores it. False when the general lookup must answer.
bool qn_obj_instance_class_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest);
qn_obj_t qn_obj_instance_call(qn_obj_t self_in, size_t n_args, size_t n_kw, const qn_obj_t *args);
// QN_OBJ_NULL when the class has no __iter__ and no iterable built-in base.
qn_obj_t qn_obj_instance_getiter(qn_obj_t self_in, qn_obj_iter_buf_t *iter_buf);
bool qn_obj_instance_is_callable(qn_obj_t self_in);

// Whether object is classinfo or derives from it (object and classinfo are types).
bool qn_obj_is_subclass_fast(qn_const_obj_t object, qn_const_obj_t classinfo);
// issubclass() without the first-argument check: classinfo is a type or a tuple of them.
qn_obj_t qn_obj_is_subclass(qn_obj_t object, qn_obj_t classinfo);
// obj itself when its type is native_type, its built-in base object when its class derives
// from native_type, else QN_OBJ_NULL.
qn_obj_t qn_obj_cast_to_native_base(qn_obj_t obj, const qn_obj_type_t *native_type);
// Raises NotImplementedError while native_obj is still the native-base initialiser.
void qn_obj_assert_native_inited(qn_obj_t native_obj);
// Constructs the built-in base object of a class instance from the arguments when it does not
// exist yet; false when it did exist (or obj is no class instance with a built-in base).
bool qn_obj_instance_init_native_base(qn_obj_t obj, size_t n_args, size_t n_kw, const qn_obj_t *args);

// Built-in functions of the builtins table.
extern const qn_obj_fun_builtin_var_t qn_builtin___build_class___obj;
extern const qn_obj_fun_builtin_fixed_t qn_builtin_isinstance_obj;
extern const qn_obj_fun_builtin_fixed_t qn_builtin_issubclass_obj;
