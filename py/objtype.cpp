// The type of types and object; classes created at run time with their lookup order, instances
// and special-method dispatch; super; the subclass tests and the class builder.
#include "py/objtype.h"

#include "py/argcheck.h"
#include "py/gc.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// ---- Class records --------------------------------------------------------------------------

// What follows a class's type record (which has room for every slot).
struct class_extra_t {
    // Null also means that the instances have no subobj word at all, as qn_obj_new_instance then
    // allocates none, so subobj[0] may be read only after this field has been tested.
    const qn_obj_type_t *native_base; // the built-in base type, or null; found at creation
    // Bits are only ever added. Names share them: qstr values 5 and 37 both give bit 5, so a set
    // bit means "perhaps" and costs one lookup, while a clear bit rules the name out for this
    // class.
    uint32_t accessor_names;          // accessor_name_bit of every special accessor ever stored
    // Each hook has a bit of its own, so unlike accessor_names this field is exact and
    // type_store_attr can clear a bit when the hook is deleted.
    uint8_t hooks;                    // the CLASS_HOOK_ names in the class's own dictionary
};
#define CLASS_RECORD_SIZE (QN_OBJ_TYPE_FULL_SIZE + sizeof(class_extra_t))

// Names whose absence lets stores and instance creation skip a lookup along the bases.
#define CLASS_HOOK_SETATTR (1)
#define CLASS_HOOK_DELATTR (2)
#define CLASS_HOOK_NEW (4)

// The gate for everything that relies on a record made by qn_obj_new_type: test it before
// class_extra, and before treating an object of the type as a qn_obj_instance_t.
static inline bool type_is_class(const qn_obj_type_t *type) {
    return (type->flags & QN_TYPE_FLAG_INSTANCE_TYPE) != 0;
}

// Plain pointer arithmetic past the full-size type record. It holds only for records allocated
// with CLASS_RECORD_SIZE; a built-in type has no such data behind it.
static inline class_extra_t *class_extra(const qn_obj_type_t *cls) {
    return (class_extra_t *)((uint8_t *)cls + QN_OBJ_TYPE_FULL_SIZE);
}

static inline const qn_obj_type_t *class_native_base(const qn_obj_type_t *cls) {
    return class_extra(cls)->native_base;
}

// A filter of the names of special accessors: stores of other names need no class lookup.
static uint32_t accessor_name_bit(qn_obj_t key) {
    // A str key that is not interned still matches lookups by content.
    return qn_obj_is_qstr(key) ? (uint32_t)1 << (QN_OBJ_QSTR_VALUE(key) % 32) : 0xffffffff;
}

// Gives at most one bit, and 0 for an ordinary name, so the result can be or-ed into hooks on a
// store and masked out on a deletion without a further test.
static uint8_t class_hook_of(qn_obj_t key) {
    if (key == QN_OBJ_NEW_QSTR(QN_QSTR___setattr__)) {
        return CLASS_HOOK_SETATTR;
    }
    if (key == QN_OBJ_NEW_QSTR(QN_QSTR___delattr__)) {
        return CLASS_HOOK_DELATTR;
    }
    return key == QN_OBJ_NEW_QSTR(QN_QSTR___new__) ? CLASS_HOOK_NEW : 0;
}

// The bases of a type whose parent slot holds a tuple, else null.
static const qn_obj_tuple_t *parent_bases(const void *parent) {
    // A type record and a tuple both begin with qn_obj_base_t, so the type word can be read before
    // it is known which of the two the slot holds.
    const qn_obj_base_t *base = (const qn_obj_base_t *)parent;
    return base->type == &qn_type_tuple ? (const qn_obj_tuple_t *)parent : nullptr;
}

static inline const qn_obj_type_t *as_type(qn_const_obj_t o) {
    return (const qn_obj_type_t *)o;
}

// Number of built-in bases reached from type; *native_base receives the last one found.
static size_t instance_count_native_bases(const qn_obj_type_t *type, const qn_obj_type_t **native_base) {
    // A single parent is followed in the loop; recursion happens only where a class has a tuple of
    // bases.
    for (;;) {
        // object adds no built-in base object to an instance, so it does not count and may appear
        // among the bases any number of times.
        if (type == &qn_type_object) {
            return 0;
        }
        // The walk ends at the first built-in type and does not look at that type's own parent, so
        // a built-in type derived from another one still counts once.
        if (!type_is_class(type)) {
            *native_base = type;
            return 1;
        }
        if (!QN_OBJ_TYPE_HAS_SLOT(type, parent)) {
            return 0;
        }
        const void *parent = QN_OBJ_TYPE_GET_SLOT(type, parent);
        const qn_obj_tuple_t *bases = parent_bases(parent);
        if (bases == nullptr) {
            type = (const qn_obj_type_t *)parent;
            continue;
        }
        // The same built-in type counts once for each path that reaches it. With A(list), B(A),
        // C(A) and D(B, C) the sum for D is 1 + 1 = 2, which makes qn_obj_new_type refuse D.
        size_t count = 0;
        for (size_t i = 0; i < bases->len; i++) {
            count += instance_count_native_bases(as_type(bases->items[i]), native_base);
        }
        return count;
    }
}

// Whether a lookup from type may find one of the hooks, or a special accessor whose name has
// one of the bits of names: some class on the way says so, or a built-in base (not object) might.
static bool class_may_define(const qn_obj_type_t *type, uint8_t hooks, uint32_t names) {
    // The answer may be a false yes but must not be a false no: callers skip the real lookup on
    // false. What object itself defines is left out on purpose, since those methods are the
    // default behaviour that the callers carry out anyway.
    for (;;) {
        if (type == &qn_type_object) {
            return false;
        }
        // A built-in type keeps no record of its hooks or accessor names, so the caller has to do
        // the lookup.
        if (!type_is_class(type)) {
            return true;
        }
        const class_extra_t *extra = class_extra(type);
        if ((extra->hooks & hooks) || (extra->accessor_names & names)) {
            return true;
        }
        if (!QN_OBJ_TYPE_HAS_SLOT(type, parent)) {
            return false;
        }
        const void *parent = QN_OBJ_TYPE_GET_SLOT(type, parent);
        const qn_obj_tuple_t *bases = parent_bases(parent);
        if (bases == nullptr) {
            type = (const qn_obj_type_t *)parent;
            continue;
        }
        for (size_t i = 0; i < bases->len; i++) {
            if (class_may_define(as_type(bases->items[i]), hooks, names)) {
                return true;
            }
        }
        return false;
    }
}

// ---- Built-in base objects ------------------------------------------------------------------

// The placeholder in an instance's first subobj word until its built-in base object exists;
// called (as super().__init__) it constructs that object.
static qn_obj_t native_base_init_wrapper(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args) {
    qn_obj_instance_t *self = (qn_obj_instance_t *)QN_OBJ_TO_PTR(args[0]);
    // The built-in base comes from the instance's own class, not from the class whose method made
    // the call. With A(list) and B(A), the record of B names list as well, so a call made from A's
    // __init__ finds it.
    const qn_obj_type_t *native_base = class_native_base(self->base.type);
    qn_assert(native_base != nullptr);
    // The keyword pairs follow the positional values in args.
    self->subobj[0] = QN_OBJ_TYPE_GET_SLOT(native_base, make_new)(native_base, n_args - 1, kw_args->used, args + 1);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_KW(native_base_init_wrapper_obj, 1, native_base_init_wrapper);
#define NATIVE_BASE_PLACEHOLDER (QN_OBJ_FROM_PTR(&native_base_init_wrapper_obj))

// Must be passed before a subobj word is used as an object: the placeholder is itself a valid
// function object, so using it by mistake would act on that function instead of failing.
void qn_obj_assert_native_inited(qn_obj_t native_obj) {
    if (native_obj == NATIVE_BASE_PLACEHOLDER) {
        qn_raise_NotImplementedError(QN_ERROR_TEXT("Call super().__init__() before accessing native object."));
    }
}

qn_obj_instance_t *qn_obj_new_instance(const qn_obj_type_t *cls, const qn_obj_type_t **native_base) {
    *native_base = class_native_base(cls);
    // One word is enough because qn_obj_new_type refuses a class that reaches more than one
    // built-in base.
    size_t n_subobj = *native_base != nullptr ? 1 : 0;
    qn_obj_instance_t *o = qn_obj_malloc_var(qn_obj_instance_t, subobj, qn_obj_t, n_subobj, cls);
    qn_map_init(&o->members, 0);
    if (n_subobj != 0) {
        // Has to be in place before any Python code sees the instance, since lookups, casts and
        // the creation code tell an unbuilt base from a built one by comparing with this value.
        o->subobj[0] = NATIVE_BASE_PLACEHOLDER;
    }
    return o;
}

// Returns true only if it built the object. A class without a built-in base, and a base that
// already exists, both give false and leave the instance as it was, so an existing base object is
// not replaced.
bool qn_obj_instance_init_native_base(qn_obj_t obj, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    const qn_obj_type_t *type = qn_obj_get_type(obj);
    if (!type_is_class(type) || class_native_base(type) == nullptr) {
        return false;
    }
    qn_obj_instance_t *self = (qn_obj_instance_t *)QN_OBJ_TO_PTR(obj);
    if (self->subobj[0] != NATIVE_BASE_PLACEHOLDER) {
        return false;
    }
    const qn_obj_type_t *native_base = class_native_base(type);
    self->subobj[0] = QN_OBJ_TYPE_GET_SLOT(native_base, make_new)(native_base, n_args, n_kw, args);
    return true;
}

// The built-in base object of an instance whose class has one, checked to be constructed.
static qn_obj_t instance_native(qn_obj_t self_in) {
    // The caller must know that the class has a built-in base, because otherwise the word does not
    // exist. The special methods know it from a QN_OBJ_SENTINEL answer, which comes from a
    // built-in type among the bases.
    qn_obj_t native = ((qn_obj_instance_t *)QN_OBJ_TO_PTR(self_in))->subobj[0];
    qn_obj_assert_native_inited(native);
    return native;
}

// Gives obj itself if it already is of the built-in type or of a built-in type derived from it,
// the inner object if obj is an instance of a class built on it, and QN_OBJ_NULL if neither holds.
// An instance whose base is not yet constructed raises.
qn_obj_t qn_obj_cast_to_native_base(qn_obj_t obj, const qn_obj_type_t *native_type) {
    const qn_obj_type_t *type = qn_obj_get_type(obj);
    if (type == native_type) {
        return obj;
    }
    if (!qn_obj_is_subclass_fast(type, native_type)) {
        return QN_OBJ_NULL;
    }
    if (!type_is_class(type)) {
        return obj; // a built-in type derived from native_type
    }
    const qn_obj_type_t *native_base = class_native_base(type);
    // The subclass test above also succeeds when native_type is a class that the instance inherits
    // from. The inner object is a valid answer only if its own type derives from native_type.
    if (native_base == nullptr || !qn_obj_is_subclass_fast(native_base, native_type)) {
        return QN_OBJ_NULL;
    }
    return instance_native(obj);
}

// ---- Lookup along the bases -----------------------------------------------------------------

// The object that the members of a built-in base apply to: the built-in base object of a class
// instance, or the object itself (super on a built-in object).
static qn_obj_t lookup_native_obj(qn_obj_t obj) {
    // Unlike instance_native this can return the placeholder, so each caller has to compare the
    // result before using it.
    if (type_is_class(qn_obj_get_type(obj))) {
        return ((qn_obj_instance_t *)QN_OBJ_TO_PTR(obj))->subobj[0];
    }
    return obj;
}

static bool native_type_has_slot(const qn_obj_type_t *type, size_t slot_offset) {
    // The byte at slot_offset is the slot's index within the record, and zero means that the type
    // does not have the slot.
    if (((const uint8_t *)type)[slot_offset] != 0) {
        return true;
    }
    // For iteration the two flags are enough by themselves, so an instance of a class built on
    // such a type still hands iteration to its built-in base object.
    return slot_offset == QN_OBJ_TYPE_OFFSETOF_SLOT(iter) &&
           (type->flags & (QN_TYPE_FLAG_ITER_IS_ITERNEXT | QN_TYPE_FLAG_ITER_IS_CUSTOM)) != 0;
}

// Stores the answer for member, found in the dictionary of type.
static void class_lookup_found(const class_lookup_data *lookup, const qn_obj_type_t *type, qn_obj_t member) {
    qn_obj_t *dest = lookup->dest;
    bool is_classmethod = qn_obj_is_type(member, &qn_type_classmethod);
    // A lookup on a class passes no self, so plain functions come back unbound. With a class
    // method f in A and a class B(A), B.f must receive B, which is why lookup->obj is used instead
    // of the type where f was found.
    if (lookup->is_type) {
        // A class method binds the class the lookup started from, not the base holding it.
        qn_convert_member_lookup(QN_OBJ_NULL, is_classmethod ? as_type(lookup->obj) : type, member, dest);
        return;
    }
    qn_obj_t self = lookup->obj;
    // Methods of a built-in type expect an object of that type, so self becomes the inner object.
    // Members of object take the instance itself, and class methods bind a class, so both keep the
    // original self.
    if (self != QN_OBJ_NULL && !type_is_class(type) && type != &qn_type_object && !is_classmethod) {
        qn_obj_t native = lookup_native_obj(self);
        if (native == NATIVE_BASE_PLACEHOLDER && lookup->attr == QN_QSTR___init__) {
            // The built-in base's __init__ before the base exists: construct it.
            dest[0] = NATIVE_BASE_PLACEHOLDER;
            dest[1] = self;
            return;
        }
        // Any name other than __init__ that is found in the built-in base raises here while that
        // base is unbuilt.
        qn_obj_assert_native_inited(native);
        self = native;
    }
    // A property is handed back uncalled, with the object its functions should receive in dest[1].
    // The same lookup serves loads, stores and deletions, and only the caller knows which of the
    // three functions to call.
    if (qn_obj_is_type(member, &qn_type_property)) {
        dest[0] = member;
        dest[1] = self;
        return;
    }
    qn_convert_member_lookup(self, type, member, dest);
}

// dest[0] must be null on entry and stays null if nothing is found. QN_OBJ_SENTINEL means that a
// built-in type provides the operation through its slot; any other value is the member, with its
// self or null in dest[1]. The search is depth first, left to right: for D(B, C) with B(A) and
// C(A) it visits D, B, A, C, A.
void qn_obj_class_lookup(class_lookup_data *lookup, const qn_obj_type_t *type) {
    qn_obj_t *dest = lookup->dest;
    for (;;) {
        bool native = !type_is_class(type);
        // Tested before the dictionary, so a built-in type's slot wins over a method of the same
        // operation in its own dictionary. Classes are excluded because qn_obj_new_type fills
        // their slots with the functions of this file, and delegating to those would come straight
        // back here.
        if (lookup->slot_offset != 0 && native && native_type_has_slot(type, lookup->slot_offset)) {
            dest[0] = QN_OBJ_SENTINEL;
            return;
        }
        if (QN_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
            qn_map_t *locals_map = &QN_OBJ_TYPE_GET_SLOT(type, locals_dict)->map;
            qn_map_elem_t *elem = qn_map_lookup_cached(locals_map, QN_OBJ_NEW_QSTR(lookup->attr), QN_MAP_LOOKUP);
            if (elem != nullptr) {
                class_lookup_found(lookup, type, elem->value);
                return;
            }
        }
        // A built-in type can offer attributes that are not in its dictionary, so the inner object
        // is asked as well. This is skipped while only the placeholder is there, as its attributes
        // would be those of a function.
        if (native && type != &qn_type_object && !lookup->is_type && lookup->obj != QN_OBJ_NULL) {
            qn_obj_t native_obj = lookup_native_obj(lookup->obj);
            if (native_obj != NATIVE_BASE_PLACEHOLDER) {
                qn_load_method_maybe(native_obj, lookup->attr, dest);
                if (dest[0] != QN_OBJ_NULL) {
                    return;
                }
            }
        }
        if (!QN_OBJ_TYPE_HAS_SLOT(type, parent)) {
            return;
        }
        const void *parent = QN_OBJ_TYPE_GET_SLOT(type, parent);
        const qn_obj_tuple_t *bases = parent_bases(parent);
        if (bases == nullptr) {
            type = (const qn_obj_type_t *)parent;
        } else {
            // The last base is left to the outer loop, which saves one level of recursion. That
            // needs a tuple with at least one item; qn_obj_new_type stores a tuple only for two or
            // more bases.
            for (size_t i = 0; i + 1 < bases->len; i++) {
                const qn_obj_type_t *base = as_type(bases->items[i]);
                if (base == &qn_type_object) {
                    continue;
                }
                qn_obj_class_lookup(lookup, base);
                if (dest[0] != QN_OBJ_NULL) {
                    return;
                }
            }
            type = as_type(bases->items[bases->len - 1]);
        }
        // The search stops short of object's dictionary, which is read only when the lookup starts
        // at object. A class without __init__ therefore gives null here, and creation skips the
        // call instead of calling object's empty method.
        if (type == &qn_type_object) {
            return;
        }
    }
}

// A lookup in the class of the instance self_in; slot_offset names the built-in slot of the
// same operation (0 for none).
static void instance_lookup(qn_obj_t self_in, qstr attr, size_t slot_offset, qn_obj_t *dest) {
    // The lookup takes a non-null dest[0] as found and writes nothing on a miss, so the caller's
    // uninitialised array has to be cleared first.
    dest[0] = QN_OBJ_NULL;
    dest[1] = QN_OBJ_NULL;
    class_lookup_data lookup = {self_in, attr, slot_offset, dest, false};
    qn_obj_class_lookup(&lookup, qn_obj_get_type(self_in));
}

// ---- Instance creation ----------------------------------------------------------------------

qn_obj_t qn_obj_instance_make_new(const qn_obj_type_t *self, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    // Creation runs in three steps: obtain the instance, from __new__ or directly; call __init__;
    // then construct the built-in base if it is still missing. __new__, __init__ and the base each
    // receive the same arguments.
    qn_obj_t member[2] = {QN_OBJ_NULL, QN_OBJ_NULL};
    class_lookup_data lookup = {QN_OBJ_NULL, QN_QSTR___new__, QN_OBJ_TYPE_OFFSETOF_SLOT(make_new), member, false};
    // Most of the cost of a lookup is saved for classes without __new__. A built-in base always
    // answers true here, and its make_new slot then normally yields the sentinel.
    if (class_may_define(self, CLASS_HOOK_NEW, 0)) {
        qn_obj_class_lookup(&lookup, self);
    }
    qn_obj_t o;
    if (member[0] == QN_OBJ_NULL || member[0] == QN_OBJ_SENTINEL) {
        // No __new__, or a built-in base's constructor: that one runs after __init__.
        const qn_obj_type_t *native_base;
        o = QN_OBJ_FROM_PTR(qn_obj_new_instance(self, &native_base));
    } else {
        // self is the class here, and it is passed explicitly because __new__ is stored as a
        // static method and does not bind.
        o = qn_call_method_self_n_kw(member[0], QN_OBJ_FROM_PTR(self), n_args, n_kw, args);
        // As in Python, an unrelated object returned by __new__ is the final result and __init__
        // is not called on it. The test is for exactly this class, so an instance of a subclass is
        // returned unchanged too.
        if (qn_obj_get_type(o) != self) {
            return o;
        }
    }

    member[0] = QN_OBJ_NULL;
    member[1] = QN_OBJ_NULL;
    lookup.obj = o;
    lookup.attr = QN_QSTR___init__;
    // With the slot test off, the search looks for a real __init__. If it finds the one in a
    // built-in base's dictionary, class_lookup_found answers with the placeholder, and the call
    // below constructs the base.
    lookup.slot_offset = 0;
    qn_obj_class_lookup(&lookup, self);
    if (member[0] != QN_OBJ_NULL) {
        // A null member[1] means that the member takes no self, as with a static method, so the
        // arguments are passed as they are.
        qn_obj_t ret = member[1] == QN_OBJ_NULL ? qn_call_function_n_kw(member[0], n_args, n_kw, args)
                                                : qn_call_method_self_n_kw(member[0], member[1], n_args, n_kw, args);
        if (ret != qn_const_none) {
            qn_raise_TypeError_varg(QN_ERROR_TEXT("__init__() should return None, not '%s'"), qn_obj_get_type_str(ret));
        }
    }

    // A built-in base that __init__ left alone is constructed with the same arguments.
    const qn_obj_type_t *native_base = class_native_base(self);
    qn_obj_instance_t *inst = (qn_obj_instance_t *)QN_OBJ_TO_PTR(o);
    // Reached with the placeholder when __init__ is absent or did not call super().__init__(). For
    // a class L(list) with an empty body, L((1, 2)) ends up holding list((1, 2)). A base that
    // __init__ already built keeps the arguments chosen there.
    if (native_base != nullptr && inst->subobj[0] == NATIVE_BASE_PLACEHOLDER) {
        inst->subobj[0] = QN_OBJ_TYPE_GET_SLOT(native_base, make_new)(native_base, n_args, n_kw, args);
    }
    return o;
}

// ---- Instance attributes --------------------------------------------------------------------

// Names that are never passed to __getattr__.
static bool is_getattr_excluded(qstr attr) {
    // The interpreter probes objects for these names by itself, so a catch-all __getattr__ would
    // make every instance look like a descriptor. For __getattr__ the exclusion also ends a
    // recursion, since searching for the missing hook would ask for the hook again.
    return attr == QN_QSTR___getattr__ || attr == QN_QSTR___setattr__ || attr == QN_QSTR___delattr__ ||
           attr == QN_QSTR___get__ || attr == QN_QSTR___set__ || attr == QN_QSTR___delete__ ||
           attr == QN_QSTR___set_name__;
}

static void instance_load_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    qn_obj_instance_t *self = (qn_obj_instance_t *)QN_OBJ_TO_PTR(self_in);
    // The instance's own members come first and hide class members of the same name, properties
    // included. They are returned without a self, so a function stored on an instance is not bound
    // to it.
    qn_map_elem_t *elem = qn_map_lookup_cached(&self->members, QN_OBJ_NEW_QSTR(attr), QN_MAP_LOOKUP);
    if (elem != nullptr) {
        dest[0] = elem->value;
        return;
    }
    if (attr == QN_QSTR___dict__) {
        // A read-only copy of the member map.
        qn_obj_dict_t members;
        members.base.type = &qn_type_dict;
        // The temporary dict on the stack only borrows the member table as the source for the
        // copy; it must not be kept or changed.
        members.map = self->members;
        dest[0] = qn_obj_dict_copy(QN_OBJ_FROM_PTR(&members));
        qn_obj_dict_get_map(dest[0])->is_fixed = 1;
        return;
    }
    const qn_obj_type_t *type = self->base.type;
    class_lookup_data lookup = {self_in, attr, 0, dest, false};
    qn_obj_class_lookup(&lookup, type);
    qn_obj_t member = dest[0];
    if (member != QN_OBJ_NULL) {
        // The flag is set when a class or one of its bases holds a property or descriptor. Without
        // it the result of the lookup is final, which spares ordinary methods the probe for
        // __get__.
        if (!(type->flags & QN_TYPE_FLAG_HAS_SPECIAL_ACCESSORS)) {
            return;
        }
        if (qn_obj_is_type(member, &qn_type_property)) {
            qn_obj_t getter = ((qn_obj_property_t *)QN_OBJ_TO_PTR(member))->proxy[0];
            if (getter == qn_const_none) {
                qn_raise_AttributeError(QN_ERROR_TEXT("unreadable attribute"));
            }
            // The property's self may be the inner object when the property belongs to a built-in
            // base. dest[1] is cleared because the result is a finished value; a leftover self
            // would make the caller treat it as a method to bind.
            qn_obj_t prop_self = dest[1];
            dest[1] = QN_OBJ_NULL;
            dest[0] = qn_call_function_1(getter, prop_self);
            return;
        }
        // Laid out for the call as method, its self, then the two arguments of __get__: the
        // instance and its class.
        qn_obj_t get[4];
        qn_load_method_maybe(member, QN_QSTR___get__, get);
        if (get[0] != QN_OBJ_NULL) {
            get[2] = self_in;
            get[3] = QN_OBJ_FROM_PTR(type);
            dest[0] = qn_call_method_n_kw(2, 0, get);
            dest[1] = QN_OBJ_NULL;
        }
        return;
    }
    if (is_getattr_excluded(attr)) {
        return;
    }
    qn_obj_t getattr[3];
    // The last resort, after both the members and the class have failed. If there is no such hook,
    // dest[0] stays null and the attribute counts as missing.
    qn_load_method_maybe(self_in, QN_QSTR___getattr__, getattr);
    if (getattr[0] != QN_OBJ_NULL) {
        getattr[2] = QN_OBJ_NEW_QSTR(attr);
        dest[0] = qn_call_method_n_kw(1, 0, getattr);
    }
}

// A shortcut that answers only for plain functions and simple constants found along single-parent
// classes. False means "not decided here", leaves dest untouched and calls for the full lookup.
// The instance's own members are not consulted, so the caller has to take care of those, as they
// would hide the class member.
bool qn_obj_instance_class_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    if (attr == QN_QSTR___class__ || attr == QN_QSTR___dict__) {
        return false;
    }
    qn_obj_t key = QN_OBJ_NEW_QSTR(attr);
    const qn_obj_type_t *type = qn_obj_get_type(self_in);
    for (;;) {
        // The slot is read without a test: qn_obj_new_type gives every class a dictionary, and the
        // loop leaves before it reaches a built-in type.
        qn_map_elem_t *elem = qn_map_lookup_cached(&QN_OBJ_TYPE_GET_SLOT(type, locals_dict)->map, key, QN_MAP_LOOKUP);
        if (elem != nullptr) {
            qn_obj_t member = elem->value;
            if (qn_obj_is_obj(member)) {
                const qn_obj_type_t *m_type = ((qn_obj_base_t *)QN_OBJ_TO_PTR(member))->type;
                // Only a type that binds self and is not a built-in function passes. Properties,
                // static methods, class methods and other objects need the conversions of the full
                // lookup.
                if ((m_type->flags & (QN_TYPE_FLAG_BINDS_SELF | QN_TYPE_FLAG_BUILTIN_FUN)) != QN_TYPE_FLAG_BINDS_SELF) {
                    return false;
                }
                dest[0] = member;
                dest[1] = self_in;
                return true;
            }
            dest[0] = member;
            dest[1] = QN_OBJ_NULL;
            return true;
        }
        if (!QN_OBJ_TYPE_HAS_SLOT(type, parent)) {
            return false;
        }
        const void *parent = QN_OBJ_TYPE_GET_SLOT(type, parent);
        // Several bases would need the depth-first search, so this case is left to
        // qn_obj_class_lookup.
        if (parent_bases(parent) != nullptr) {
            return false;
        }
        type = (const qn_obj_type_t *)parent;
        if (!type_is_class(type)) {
            return false;
        }
    }
}

// Stores into (value QN_OBJ_NULL: deletes from) the member map. The chaining and traceback
// attributes of an exception go to the exception object inside the instance.
static bool instance_store_member(qn_obj_instance_t *self, qstr attr, qn_obj_t value) {
    // While the base is unbuilt, subobj[0] holds a function object, so this test fails and the
    // store goes to the member map.
    if (class_native_base(self->base.type) != nullptr && qn_obj_is_native_exception_instance(self->subobj[0])) {
        qn_obj_t native = self->subobj[0];
        // The store protocol of an attr slot: the sentinel asks for a store, or for a deletion if
        // value is null, and a null dest[0] afterwards says that it was accepted. Names the
        // exception does not accept fall through to the member map.
        qn_obj_t dest[2] = {QN_OBJ_SENTINEL, value};
        QN_OBJ_TYPE_GET_SLOT(qn_obj_get_type(native), attr)(native, attr, dest);
        if (dest[0] == QN_OBJ_NULL) {
            return true;
        }
    }
    qn_obj_t key = QN_OBJ_NEW_QSTR(attr);
    if (value == QN_OBJ_NULL) {
        // Deleting a name that is not there returns false, which qn_obj_instance_attr reports by
        // leaving dest[0] set.
        return qn_map_lookup_cached(&self->members, key, QN_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr;
    }
    qn_map_lookup_cached(&self->members, key, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return true;
}

// Calls the method named hook of obj with arg (and value unless it is null); false if obj has
// no such method.
static bool call_hook_maybe(qn_obj_t obj, qstr hook, qn_obj_t arg, qn_obj_t value) {
    // Filled as method, self, arg, value. For a deletion value is null, and the argument count of
    // 1 keeps that word from being read. What the method returns is ignored.
    qn_obj_t call[4];
    qn_load_method_maybe(obj, hook, call);
    if (call[0] == QN_OBJ_NULL) {
        return false;
    }
    call[2] = arg;
    call[3] = value;
    qn_call_method_n_kw(value == QN_OBJ_NULL ? 1 : 2, 0, call);
    return true;
}

// Tries a property first, then __set__ or __delete__ of the class member, then the class's
// __setattr__ or __delattr__, and last the member map. The first that applies ends the store;
// false means that the attribute cannot be stored or deleted.
static bool instance_store_attr(qn_obj_t self_in, qstr attr, qn_obj_t value) {
    qn_obj_instance_t *self = (qn_obj_instance_t *)QN_OBJ_TO_PTR(self_in);
    if (!(self->base.type->flags & QN_TYPE_FLAG_HAS_SPECIAL_ACCESSORS)) {
        return instance_store_member(self, attr, value);
    }
    bool is_delete = value == QN_OBJ_NULL;
    const qn_obj_type_t *type = self->base.type;
    qn_obj_t member[2] = {QN_OBJ_NULL, QN_OBJ_NULL};
    // The filter avoids a walk along the bases for each plain store. Setting self.x in a class
    // whose only property is y skips the lookup unless the two names happen to share a bit or
    // there is a built-in base.
    if (class_may_define(type, 0, accessor_name_bit(QN_OBJ_NEW_QSTR(attr)))) {
        class_lookup_data lookup = {self_in, attr, 0, member, false};
        qn_obj_class_lookup(&lookup, type);
    }
    if (member[0] != QN_OBJ_NULL && qn_obj_is_type(member[0], &qn_type_property)) {
        const qn_obj_t *proxy = ((qn_obj_property_t *)QN_OBJ_TO_PTR(member[0]))->proxy;
        // proxy holds the getter, setter and deleter in that order. A missing one is None, and the
        // store is then refused instead of falling back to the member map, where a value would
        // hide the property on later loads.
        qn_obj_t fun = proxy[is_delete ? 2 : 1];
        if (fun == qn_const_none) {
            return false;
        }
        if (is_delete) {
            qn_call_function_1(fun, member[1]);
        } else {
            qn_call_function_2(fun, member[1], value);
        }
        return true;
    }
    if (member[0] != QN_OBJ_NULL &&
        call_hook_maybe(member[0], is_delete ? QN_QSTR___delete__ : QN_QSTR___set__, self_in, value)) {
        return true;
    }
    // A class's own __setattr__ can store through object.__setattr__, which writes the member map
    // directly. A plain self.x = v inside the hook would arrive here again and recurse.
    if (class_may_define(type, is_delete ? CLASS_HOOK_DELATTR : CLASS_HOOK_SETATTR, 0) &&
        call_hook_maybe(self_in, is_delete ? QN_QSTR___delattr__ : QN_QSTR___setattr__, QN_OBJ_NEW_QSTR(attr), value)) {
        return true;
    }
    return instance_store_member(self, attr, value);
}

// On entry a null dest[0] asks for a load. Otherwise dest[1] holds the value to store, or null to
// delete, and dest[0] is set to null only on success, so a refused store is seen from its
// remaining non-null.
void qn_obj_instance_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    if (dest[0] == QN_OBJ_NULL) {
        instance_load_attr(self_in, attr, dest);
    } else if (instance_store_attr(self_in, attr, dest[1])) {
        dest[0] = QN_OBJ_NULL;
    }
}

// ---- Special methods ------------------------------------------------------------------------

static qn_obj_t instance_unary_op(qn_unary_op_t op, qn_obj_t self_in) {
    // The pattern shared by the special methods: the sentinel repeats the operation on the
    // built-in base object, a found member is called, and null means that the class does not
    // support the operation.
    qn_obj_t member[2];
    instance_lookup(self_in, qn_unary_op_method_name[op], QN_OBJ_TYPE_OFFSETOF_SLOT(unary_op), member);
    if (member[0] == QN_OBJ_SENTINEL) {
        return qn_unary_op(op, instance_native(self_in));
    }
    if (member[0] != QN_OBJ_NULL) {
        qn_obj_t val = qn_call_method_n_kw(0, 0, member);
        switch (op) {
            case QN_UNARY_OP_HASH:
                // __hash__ may return an integer of any size, but the result has to be a small
                // int, so the value is truncated instead of being rejected.
                return QN_OBJ_NEW_SMALL_INT(qn_obj_get_int_truncated(val));
            case QN_UNARY_OP_BOOL:
                return qn_obj_new_bool(qn_obj_is_true(val));
            case QN_UNARY_OP_INT_MAYBE:
                if (!qn_obj_is_int(val)) {
                    qn_raise_TypeError(nullptr);
                }
                return val;
            case QN_UNARY_OP_LEN:
                // Lengths are used to size buffers: only non-negative small ints are accepted.
                if (!qn_obj_is_small_int(val) || QN_OBJ_SMALL_INT_VALUE(val) < 0) {
                    qn_raise_TypeError(nullptr);
                }
                return val;
            default:
                return val;
        }
    }
    if (op == QN_UNARY_OP_HASH) {
        // Identity hash, unless __eq__ is defined without __hash__.
        instance_lookup(self_in, QN_QSTR___eq__, 0, member);
        // The address serves as the hash and stays the same for the object's lifetime. With an
        // __eq__ two distinct objects could compare equal yet have different addresses, so the
        // operation is reported as unsupported.
        if (member[0] == QN_OBJ_NULL) {
            return QN_OBJ_NEW_SMALL_INT(QN_OBJ_TO_UINT(self_in));
        }
    }
    return QN_OBJ_NULL;
}

static qn_obj_t instance_binary_op(qn_binary_op_t op, qn_obj_t lhs_in, qn_obj_t rhs_in) {
    qn_obj_t member[3];
    instance_lookup(lhs_in, qn_binary_op_method_name[op], QN_OBJ_TYPE_OFFSETOF_SLOT(binary_op), member);
    if (member[0] == QN_OBJ_SENTINEL) {
        qn_obj_t native = instance_native(lhs_in);
        // The subtraction relies on the normal and the reverse operators being listed in the same
        // order: the operator n places after QN_BINARY_OP_REVERSE_OR maps to the one n places
        // after QN_BINARY_OP_OR. For 1 - x with x built on int, this computes 1 - native.
        if (op >= QN_BINARY_OP_REVERSE_OR && op <= QN_BINARY_OP_REVERSE_POWER) {
            // other OP native, with the operands in their written order.
            return qn_binary_op((qn_binary_op_t)(op - (QN_BINARY_OP_REVERSE_OR - QN_BINARY_OP_OR)), rhs_in, native);
        }
        qn_obj_t res = qn_binary_op(op, native, rhs_in);
        // An in-place operator that updated the built-in base object answers with the instance.
        if (res == native && op >= QN_BINARY_OP_INPLACE_OR && op <= QN_BINARY_OP_INPLACE_POWER) {
            return lhs_in;
        }
        return res;
    }
    if (member[0] == QN_OBJ_NULL) {
        return QN_OBJ_NULL;
    }
    member[2] = rhs_in;
    qn_obj_t res = qn_call_method_n_kw(1, 0, member);
    // NotImplemented from the method gives the same null as a missing method, so the caller cannot
    // tell the two apart and handles both as unsupported.
    if (res == qn_const_notimplemented) {
        return QN_OBJ_NULL;
    }
    if (op == QN_BINARY_OP_CONTAINS) {
        return qn_obj_new_bool(qn_obj_is_true(res));
    }
    return res;
}

// One function serves three operations, told apart by value: the sentinel loads, null deletes, and
// anything else is stored.
static qn_obj_t instance_subscr(qn_obj_t self_in, qn_obj_t index, qn_obj_t value) {
    qn_obj_t member[4];
    qstr attr = value == QN_OBJ_SENTINEL ? QN_QSTR___getitem__
              : value == QN_OBJ_NULL     ? QN_QSTR___delitem__
                                         : QN_QSTR___setitem__;
    instance_lookup(self_in, attr, QN_OBJ_TYPE_OFFSETOF_SLOT(subscr), member);
    if (member[0] == QN_OBJ_SENTINEL) {
        return qn_obj_subscr(instance_native(self_in), index, value);
    }
    if (member[0] == QN_OBJ_NULL) {
        return QN_OBJ_NULL;
    }
    member[2] = index;
    member[3] = value;
    // Only a store passes the value; for a load or a deletion member[3] holds a marker that must
    // not reach Python code.
    bool is_store = value != QN_OBJ_SENTINEL && value != QN_OBJ_NULL;
    qn_obj_t ret = qn_call_method_n_kw(is_store ? 2 : 1, 0, member);
    // The method's own result matters for a load only. Stores and deletions answer None, because
    // null would mean that the operation is unsupported.
    return value == QN_OBJ_SENTINEL ? ret : qn_const_none;
}

static void instance_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    qn_obj_t member[2];
    instance_lookup(self_in, kind == PRINT_STR ? QN_QSTR___str__ : QN_QSTR___repr__, QN_OBJ_TYPE_OFFSETOF_SLOT(print),
        member);
    if (member[0] == QN_OBJ_NULL && kind == PRINT_STR) {
        // str() falls back to __repr__. The slot is not tested again, since the first lookup would
        // already have given the sentinel for a built-in base that can print.
        instance_lookup(self_in, QN_QSTR___repr__, 0, member);
    }
    const qn_obj_type_t *type = qn_obj_get_type(self_in);
    if (member[0] == QN_OBJ_SENTINEL) {
        qn_obj_t native = instance_native(self_in);
        // The inner exception knows only its built-in type, so for any kind but str the name of
        // the class is printed first, and the added flag tells the exception's printer that it is
        // inside a subclass.
        if (qn_obj_is_native_exception_instance(native)) {
            if (kind != PRINT_STR) {
                qn_print_str(print, qstr_str(type->name));
            }
            qn_obj_print_helper(print, native, (qn_print_kind_t)(kind | PRINT_EXC_SUBCLASS));
        } else {
            qn_obj_print_helper(print, native, kind);
        }
        return;
    }
    if (member[0] != QN_OBJ_NULL) {
        // The method already returned the finished text. Printing it as str keeps a second set of
        // quotes from being put around it.
        qn_obj_print_helper(print, qn_call_method_n_kw(0, 0, member), PRINT_STR);
        return;
    }
    qn_printf(print, "<%q object at %p>", type->name, self_in);
}

qn_obj_t qn_obj_instance_call(qn_obj_t self_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_obj_t member[2];
    instance_lookup(self_in, QN_QSTR___call__, QN_OBJ_TYPE_OFFSETOF_SLOT(call), member);
    if (member[0] == QN_OBJ_NULL) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("'%q' object isn't callable"), qn_obj_get_type(self_in)->name);
    }
    if (member[0] == QN_OBJ_SENTINEL) {
        return qn_call_function_n_kw(instance_native(self_in), n_args, n_kw, args);
    }
    // No self was bound, for instance because __call__ is a static method, so the arguments go
    // through without the instance.
    if (member[1] == QN_OBJ_NULL) {
        return qn_call_function_n_kw(member[0], n_args, n_kw, args);
    }
    return qn_call_method_self_n_kw(member[0], member[1], n_args, n_kw, args);
}

bool qn_obj_instance_is_callable(qn_obj_t self_in) {
    qn_obj_t member[2];
    instance_lookup(self_in, QN_QSTR___call__, QN_OBJ_TYPE_OFFSETOF_SLOT(call), member);
    // The sentinel counts as callable too, matching qn_obj_instance_call, which then calls the
    // built-in base object.
    return member[0] != QN_OBJ_NULL;
}

qn_obj_t qn_obj_instance_getiter(qn_obj_t self_in, qn_obj_iter_buf_t *iter_buf) {
    qn_obj_t member[2];
    instance_lookup(self_in, QN_QSTR___iter__, QN_OBJ_TYPE_OFFSETOF_SLOT(iter), member);
    if (member[0] == QN_OBJ_NULL) {
        return QN_OBJ_NULL;
    }
    if (member[0] == QN_OBJ_SENTINEL) {
        // iter_buf is passed on so that the built-in iterator may be placed in the caller's
        // buffer; an __iter__ method returns an object of its own and leaves the buffer unused.
        return qn_getiter(instance_native(self_in), iter_buf);
    }
    return qn_call_method_n_kw(0, 0, member);
}

static qn_int_t instance_get_buffer(qn_obj_t self_in, qn_buffer_info_t *bufinfo, qn_uint_t flags) {
    qn_obj_t member[2];
    // No Python method stands for the buffer operation, so the lookup uses the null name and only
    // a built-in type's slot can succeed. The result is 0 for success and 1 for failure, the
    // reverse of qn_get_buffer's truth value.
    instance_lookup(self_in, QN_QSTRnull, QN_OBJ_TYPE_OFFSETOF_SLOT(buffer), member);
    if (member[0] != QN_OBJ_SENTINEL) {
        return 1;
    }
    return qn_get_buffer(instance_native(self_in), bufinfo, flags) ? 0 : 1;
}

// ---- Class creation -------------------------------------------------------------------------

// Whether a class-dictionary entry sends attribute access of instances down the slow path.
static bool is_special_accessor(qn_obj_t key, qn_obj_t value) {
    // These two count whatever their value is, since the mere presence of the name has to send
    // stores through instance_store_attr's slow path.
    if (key == QN_OBJ_NEW_QSTR(QN_QSTR___setattr__) || key == QN_OBJ_NEW_QSTR(QN_QSTR___delattr__)) {
        return true;
    }
    if (!qn_obj_is_obj(value)) {
        return false; // numbers, interned strings and constants
    }
    if (qn_obj_is_type(value, &qn_type_property)) {
        return true;
    }
    // One of the three is enough. An object with __set__ alone still has to be noticed, or stores
    // would go past it into the member map.
    static const qstr descriptor_methods[] = {QN_QSTR___get__, QN_QSTR___set__, QN_QSTR___delete__};
    for (size_t i = 0; i < QN_ARRAY_SIZE(descriptor_methods); i++) {
        qn_obj_t dest[2];
        qn_load_method_protected(value, descriptor_methods[i], dest, true);
        if (dest[0] != QN_OBJ_NULL) {
            return true;
        }
    }
    return false;
}

// Walks the class dictionary: notes its hooks and special accessors (which set
// HAS_SPECIAL_ACCESSORS) and returns a list of (method, object, key) for every __set_name__
// found, or null.
static qn_obj_t scan_class_dict(qn_obj_type_t *cls, qn_map_t *locals_map) {
    // The hooks are collected here and called at the end of qn_obj_new_type. Calling them at once
    // would show them an unfinished class, and could change the map while it is being walked.
    qn_obj_t set_names = QN_OBJ_NULL;
    // Runs over alloc, not used, because a hash table has empty slots between its entries.
    for (size_t i = 0; i < locals_map->alloc; i++) {
        if (!qn_map_slot_is_filled(locals_map, i)) {
            continue;
        }
        qn_obj_t key = locals_map->table[i].key;
        qn_obj_t value = locals_map->table[i].value;
        class_extra(cls)->hooks |= class_hook_of(key);
        if (is_special_accessor(key, value)) {
            cls->flags |= QN_TYPE_FLAG_HAS_SPECIAL_ACCESSORS;
            class_extra(cls)->accessor_names |= accessor_name_bit(key);
        }
        qn_obj_t dest[2];
        qn_load_method_maybe(value, QN_QSTR___set_name__, dest);
        if (dest[0] != QN_OBJ_NULL) {
            if (set_names == QN_OBJ_NULL) {
                set_names = qn_obj_new_list(0, nullptr);
            }
            qn_obj_list_append(set_names, dest[0]);
            qn_obj_list_append(set_names, dest[1]);
            qn_obj_list_append(set_names, key);
        }
    }
    return set_names;
}

// The checks come first, then the record and its slots, the dictionary scan, the layout check, and
// the __set_name__ calls at the very end. locals_dict is not copied: it becomes the class
// dictionary, and the scan and the wrapping of __new__ work on it directly.
qn_obj_t qn_obj_new_type(qstr name, qn_obj_t bases_tuple, qn_obj_t locals_dict) {
    if (!qn_obj_is_type(bases_tuple, &qn_type_tuple) || !qn_obj_is_dict_or_ordereddict(locals_dict)) {
        qn_raise_TypeError(nullptr);
    }
    size_t n_bases;
    qn_obj_t *bases;
    qn_obj_tuple_get(bases_tuple, &n_bases, &bases);
    uint16_t flags = QN_TYPE_FLAG_INSTANCE_TYPE | QN_TYPE_FLAG_EQ_NOT_REFLEXIVE | QN_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE |
                     QN_TYPE_FLAG_EQ_HAS_NEQ_TEST;
    for (size_t i = 0; i < n_bases; i++) {
        if (!qn_obj_is_type(bases[i], &qn_type_type)) {
            qn_raise_TypeError(nullptr);
        }
        const qn_obj_type_t *base = as_type(bases[i]);
        // Instances construct their built-in base through its make_new slot without testing for
        // it, so a type that lacks the slot must be refused here.
        if (!QN_OBJ_TYPE_HAS_SLOT(base, make_new)) {
            qn_raise_TypeError_varg(QN_ERROR_TEXT("type '%q' isn't an acceptable base type"), base->name);
        }
        // The flag is copied once and does not follow later changes to the base. type_store_attr
        // depends on this when it refuses to add an accessor to a class that already has
        // subclasses.
        flags |= base->flags & QN_TYPE_FLAG_HAS_SPECIAL_ACCESSORS;
    }

    // Zeroed memory matters: a slot index of 0 means absent, and the hook and accessor bits are
    // or-ed into fields that must start empty.
    qn_obj_type_t *cls = (qn_obj_type_t *)m_malloc0(CLASS_RECORD_SIZE);
    cls->base.type = &qn_type_type;
    cls->flags = flags;
    cls->name = name;
    // The last argument is the slot's position in the record, so each slot set here needs a number
    // of its own.
    QN_OBJ_TYPE_SET_SLOT(cls, make_new, qn_obj_instance_make_new, 0);
    QN_OBJ_TYPE_SET_SLOT(cls, print, instance_print, 1);
    QN_OBJ_TYPE_SET_SLOT(cls, call, qn_obj_instance_call, 2);
    QN_OBJ_TYPE_SET_SLOT(cls, unary_op, instance_unary_op, 3);
    QN_OBJ_TYPE_SET_SLOT(cls, binary_op, instance_binary_op, 4);
    QN_OBJ_TYPE_SET_SLOT(cls, attr, qn_obj_instance_attr, 5);
    QN_OBJ_TYPE_SET_SLOT(cls, subscr, instance_subscr, 6);
    QN_OBJ_TYPE_SET_SLOT(cls, iter, qn_obj_instance_getiter, 7);
    QN_OBJ_TYPE_SET_SLOT(cls, buffer, instance_get_buffer, 8);
    QN_OBJ_TYPE_SET_SLOT(cls, locals_dict, QN_OBJ_TO_PTR(locals_dict), 9);
    if (n_bases > 0) {
        // A single base is stored directly, which lets the lookups follow it in a loop; two or
        // more keep the tuple. A class without bases gets no parent slot, and object is then
        // implied.
        QN_OBJ_TYPE_SET_SLOT(cls, parent, QN_OBJ_TO_PTR(n_bases == 1 ? bases[0] : bases_tuple), 10);
        const qn_obj_type_t *first = as_type(bases[0]);
        // Only the first base can supply the protocol; those of further bases are not used.
        if (QN_OBJ_TYPE_HAS_SLOT(first, protocol)) {
            QN_OBJ_TYPE_SET_SLOT(cls, protocol, QN_OBJ_TYPE_GET_SLOT(first, protocol), 11);
        }
    }

    qn_map_t *locals_map = qn_obj_dict_get_map(locals_dict);
    qn_obj_t set_names = scan_class_dict(cls, locals_map);

    const qn_obj_type_t *native_base = nullptr;
    // Starts at cls itself and so needs the parent slot to be set already. The bases are marked as
    // subclassed only after this check, so a refused class leaves their flags unchanged.
    if (instance_count_native_bases(cls, &native_base) > 1) {
        qn_raise_TypeError(QN_ERROR_TEXT("multiple bases have instance lay-out conflict"));
    }
    class_extra(cls)->native_base = native_base;
    if (native_base != nullptr) {
        cls->flags |= QN_TYPE_FLAG_HAS_NATIVE_BASE;
    }
    for (size_t i = 0; i < n_bases; i++) {
        // Built-in types are skipped: the mark is only read for stores into a class dictionary.
        if (type_is_class(as_type(bases[i]))) {
            ((qn_obj_type_t *)QN_OBJ_TO_PTR(bases[i]))->flags |= QN_TYPE_FLAG_IS_SUBCLASSED;
        }
    }

    qn_map_elem_t *new_elem = qn_map_lookup_cached(locals_map, QN_OBJ_NEW_QSTR(QN_QSTR___new__), QN_MAP_LOOKUP);
    // Python treats __new__ as static even without the decorator. Unwrapped, it would bind a self,
    // while qn_obj_instance_make_new passes the class itself. Something other than a function,
    // such as an existing static method, is left alone.
    if (new_elem != nullptr && !locals_map->is_fixed && qn_obj_is_fun(new_elem->value)) {
        new_elem->value = qn_call_function_1(QN_OBJ_FROM_PTR(&qn_type_staticmethod), new_elem->value);
    }

    if (set_names != QN_OBJ_NULL) {
        size_t len;
        qn_obj_t *items;
        qn_obj_list_get(set_names, &len, &items);
        // The list holds three items per hook: with two hooks len is 6 and i takes 0 and 3. The
        // list is private to this call, so the hooks cannot grow it and items stays valid
        // throughout.
        for (size_t i = 0; i < len; i += 3) {
            qn_obj_t call[4] = {items[i], items[i + 1], QN_OBJ_FROM_PTR(cls), items[i + 2]};
            qn_call_method_n_kw(2, 0, call);
        }
    }
    return QN_OBJ_FROM_PTR(cls);
}

// ---- type ---------------------------------------------------------------------------------

static void type_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    (void)kind;
    qn_printf(print, "<class '%q'>", as_type(self_in)->name);
}

static qn_obj_t type_make_new(const qn_obj_type_t *type_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    (void)type_in;
    qn_arg_check_num_sig(n_args, n_kw, QN_OBJ_FUN_MAKE_SIG(0, QN_OBJ_FUN_ARGS_MAX, false));
    // One argument asks for the type of an object; three are the name, the bases and the
    // dictionary of a new class.
    if (n_args == 1) {
        return QN_OBJ_FROM_PTR(qn_obj_get_type(args[0]));
    }
    if (n_args != 3) {
        qn_raise_TypeError(QN_ERROR_TEXT("type takes 1 or 3 arguments"));
    }
    if (!qn_obj_is_str(args[0])) {
        qn_raise_TypeError(nullptr);
    }
    return qn_obj_new_type(qn_obj_str_get_qstr(args[0]), args[1], args[2]);
}

// Calling a type creates an instance through make_new. For a class made at run time that is
// qn_obj_instance_make_new, for a built-in type its own constructor.
static qn_obj_t type_call(qn_obj_t self_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    const qn_obj_type_t *self = as_type(self_in);
    if (!QN_OBJ_TYPE_HAS_SLOT(self, make_new)) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("can't create '%q' instances"), self->name);
    }
    return QN_OBJ_TYPE_GET_SLOT(self, make_new)(self, n_args, n_kw, args);
}

static qn_obj_t type_bases(const qn_obj_type_t *self) {
    if (self == &qn_type_object) {
        return qn_const_empty_tuple;
    }
    // The implied base is made visible here: a class written without bases reports (object,),
    // while object itself reports an empty tuple.
    qn_obj_t parent = QN_OBJ_TYPE_HAS_SLOT(self, parent) ? QN_OBJ_FROM_PTR(QN_OBJ_TYPE_GET_SLOT(self, parent))
                                                         : QN_OBJ_FROM_PTR(&qn_type_object);
    if (parent_bases(QN_OBJ_TO_PTR(parent)) != nullptr) {
        return parent;
    }
    return qn_obj_new_tuple(1, &parent);
}

static void type_load_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    const qn_obj_type_t *self = as_type(self_in);
    if (attr == QN_QSTR___name__) {
        dest[0] = QN_OBJ_NEW_QSTR(self->name);
    } else if (attr == QN_QSTR___dict__) {
        const qn_obj_dict_t *dict = QN_OBJ_TYPE_HAS_SLOT(self, locals_dict) ? QN_OBJ_TYPE_GET_SLOT(self, locals_dict)
                                                                           : &qn_const_empty_dict_obj;
        // A fixed dictionary cannot be changed, so it is handed out directly. Otherwise a fixed
        // copy is given, since writing to the real one would bypass the flag and hook updates in
        // type_store_attr.
        if (dict->map.is_fixed) {
            dest[0] = QN_OBJ_FROM_PTR(dict);
        } else {
            dest[0] = qn_obj_dict_copy(QN_OBJ_FROM_PTR(dict));
            qn_obj_dict_get_map(dest[0])->is_fixed = 1;
        }
    } else if (attr == QN_QSTR___bases__) {
        dest[0] = type_bases(self);
    } else {
        class_lookup_data lookup = {self_in, attr, 0, dest, true};
        qn_obj_class_lookup(&lookup, self);
    }
}

// Stores into (dest[1] null: deletes from) the class dictionary; dest[0] becomes null on success.
static void type_store_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    qn_obj_type_t *self = (qn_obj_type_t *)QN_OBJ_TO_PTR(self_in);
    if (!QN_OBJ_TYPE_HAS_SLOT(self, locals_dict)) {
        return;
    }
    qn_map_t *locals_map = &QN_OBJ_TYPE_GET_SLOT(self, locals_dict)->map;
    // Returning with dest[0] still set reports failure, which is how stores into a type with a
    // fixed dictionary are refused.
    if (locals_map->is_fixed) {
        return;
    }
    qn_obj_t key = QN_OBJ_NEW_QSTR(attr);
    qn_obj_t value = dest[1];
    bool is_class = type_is_class(self);
    if (value == QN_OBJ_NULL) {
        if (qn_map_lookup_cached(locals_map, key, QN_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr) {
            if (is_class) {
                // Only the hook bit is taken back. The accessor bits and the flag stay, because
                // another name may share the bit; at worst this costs needless lookups later.
                class_extra(self)->hooks &= ~class_hook_of(key);
            }
            dest[0] = QN_OBJ_NULL;
        }
        return;
    }
    if (is_class) {
        if (is_special_accessor(key, value)) {
            // Subclasses copied the flag when they were created; they cannot be updated.
            if (!(self->flags & QN_TYPE_FLAG_HAS_SPECIAL_ACCESSORS) && (self->flags & QN_TYPE_FLAG_IS_SUBCLASSED)) {
                qn_raise_AttributeError(QN_ERROR_TEXT("can't add special method to already-subclassed class"));
            }
            self->flags |= QN_TYPE_FLAG_HAS_SPECIAL_ACCESSORS;
            class_extra(self)->accessor_names |= accessor_name_bit(key);
        }
        class_extra(self)->hooks |= class_hook_of(key);
    }
    qn_map_lookup_cached(locals_map, key, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    dest[0] = QN_OBJ_NULL;
}

static void type_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    if (dest[0] == QN_OBJ_NULL) {
        type_load_attr(self_in, attr, dest);
    } else {
        type_store_attr(self_in, attr, dest);
    }
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_type, QN_QSTR_type, QN_TYPE_FLAG_NONE, make_new, type_make_new, print, type_print,
    call, type_call, attr, type_attr);

// ---- object -------------------------------------------------------------------------------

static qn_obj_t object_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    (void)args;
    qn_arg_check_num_sig(n_args, n_kw, QN_OBJ_FUN_MAKE_SIG(0, 0, false));
    qn_obj_base_t *o = qn_obj_malloc(qn_obj_base_t, type);
    return QN_OBJ_FROM_PTR(o);
}

// Gives super().__init__() something to find in a class without a built-in base. It accepts self
// alone, so extra arguments are an error.
static qn_obj_t object___init__(qn_obj_t self) {
    (void)self;
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_1(object___init___obj, object___init__);

// Makes the bare instance for a __new__ written in Python. Neither __init__ nor a built-in base
// has run at this point; qn_obj_instance_make_new does both once that __new__ has returned.
static qn_obj_t object___new__(qn_obj_t cls) {
    if (!qn_obj_is_type(cls, &qn_type_type) || !type_is_class(as_type(cls))) {
        qn_raise_TypeError(QN_ERROR_TEXT("__new__ arg must be a user-type"));
    }
    const qn_obj_type_t *native_base;
    return QN_OBJ_FROM_PTR(qn_obj_new_instance(as_type(cls), &native_base));
}
static QN_DEFINE_CONST_FUN_OBJ_1(object___new___fun_obj, object___new__);
static QN_DEFINE_CONST_STATICMETHOD_OBJ(object___new___obj, QN_ROM_PTR(&object___new___fun_obj));

// The member-map key of a name given to object.__setattr__ or object.__delattr__.
static qn_obj_t object_member_key(qn_obj_t self_in, qn_obj_t attr) {
    // Only instances of classes made at run time have the member map that both callers go on to
    // use.
    if (!type_is_class(qn_obj_get_type(self_in))) {
        qn_raise_TypeError(QN_ERROR_TEXT("arg must be user-type"));
    }
    if (!qn_obj_is_str(attr)) {
        qn_raise_TypeError(nullptr);
    }
    return QN_OBJ_NEW_QSTR(qn_obj_str_get_qstr(attr));
}

// Writes the member map without looking at properties, descriptors or hooks, which is what lets a
// class's __setattr__ call it to finish a store.
static qn_obj_t object___setattr__(qn_obj_t self_in, qn_obj_t attr, qn_obj_t value) {
    qn_obj_t key = object_member_key(self_in, attr);
    qn_obj_instance_t *self = (qn_obj_instance_t *)QN_OBJ_TO_PTR(self_in);
    qn_map_lookup_cached(&self->members, key, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_3(object___setattr___obj, object___setattr__);

static qn_obj_t object___delattr__(qn_obj_t self_in, qn_obj_t attr) {
    qn_obj_t key = object_member_key(self_in, attr);
    qn_obj_instance_t *self = (qn_obj_instance_t *)QN_OBJ_TO_PTR(self_in);
    if (qn_map_lookup_cached(&self->members, key, QN_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
        qn_raise_AttributeError(QN_ERROR_TEXT("no such attribute"));
    }
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_2(object___delattr___obj, object___delattr__);

// Ordinary lookups stop before object, so these entries are reached through super or by naming
// object itself, as in object.__setattr__(obj, name, value).
static const qn_rom_map_elem_t object_locals_dict_table[] = {
    {QN_ROM_QSTR(QN_QSTR___init__), QN_ROM_PTR(&object___init___obj)},
    {QN_ROM_QSTR(QN_QSTR___new__), QN_ROM_PTR(&object___new___obj)},
    {QN_ROM_QSTR(QN_QSTR___setattr__), QN_ROM_PTR(&object___setattr___obj)},
    {QN_ROM_QSTR(QN_QSTR___delattr__), QN_ROM_PTR(&object___delattr___obj)},
};
static QN_DEFINE_CONST_DICT(object_locals_dict, object_locals_dict_table);

QN_DEFINE_CONST_OBJ_TYPE(qn_type_object, QN_QSTR_object, QN_TYPE_FLAG_NONE, make_new, object_make_new, locals_dict,
    &object_locals_dict);

// ---- super --------------------------------------------------------------------------------

static qn_obj_t super_make_new(const qn_obj_type_t *type_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num_sig(n_args, n_kw, QN_OBJ_FUN_MAKE_SIG(2, 2, false));
    if (!qn_obj_is_type(args[0], &qn_type_type)) {
        qn_raise_TypeError(QN_ERROR_TEXT("first argument to super() must be type"));
    }
    // The second argument may be an instance or, inside a class method, a class. Either way the
    // class concerned must derive from the first argument.
    const qn_obj_type_t *obj_type =
        qn_obj_is_type(args[1], &qn_type_type) ? as_type(args[1]) : qn_obj_get_type(args[1]);
    if (!qn_obj_is_subclass_fast(obj_type, args[0])) {
        qn_raise_TypeError(nullptr);
    }
    qn_obj_super_t *o = qn_obj_malloc(qn_obj_super_t, type_in);
    o->type = args[0];
    o->obj = args[1];
    return QN_OBJ_FROM_PTR(o);
}

static void super_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    (void)kind;
    qn_obj_super_t *self = (qn_obj_super_t *)QN_OBJ_TO_PTR(self_in);
    qn_print_str(print, "<super: ");
    qn_obj_print_helper(print, self->type, PRINT_STR);
    qn_print_str(print, ", ");
    qn_obj_print_helper(print, self->obj, PRINT_STR);
    qn_print_str(print, ">");
}

// Searches the bases of self->type (not object), then object.
static void super_lookup(const qn_obj_super_t *self, class_lookup_data *lookup) {
    // The search depends on the class given to super, not on the class of the object. For an
    // instance of D(B, C), super(B, obj) looks through the bases of B and then object, and does
    // not go on to C.
    const qn_obj_type_t *type = as_type(self->type);
    qn_obj_t *dest = lookup->dest;
    if (QN_OBJ_TYPE_HAS_SLOT(type, parent)) {
        const void *parent = QN_OBJ_TYPE_GET_SLOT(type, parent);
        const qn_obj_tuple_t *bases = parent_bases(parent);
        size_t n_bases = bases != nullptr ? bases->len : 1;
        for (size_t i = 0; i < n_bases && dest[0] == QN_OBJ_NULL; i++) {
            const qn_obj_type_t *base = bases != nullptr ? as_type(bases->items[i]) : (const qn_obj_type_t *)parent;
            if (base != &qn_type_object) {
                qn_obj_class_lookup(lookup, base);
            }
        }
    }
    if (dest[0] == QN_OBJ_NULL) {
        // object has a make_new slot of its own. With the slot test still on for __init__, it
        // would be taken for a built-in base to construct, so it is switched off and object's real
        // __init__ is found.
        lookup->slot_offset = 0;
        qn_obj_class_lookup(lookup, &qn_type_object);
    }
}

static void super_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    if (dest[0] != QN_OBJ_NULL) {
        return; // only loads
    }
    qn_obj_super_t *self = (qn_obj_super_t *)QN_OBJ_TO_PTR(self_in);
    // super(C, cls) in a class method looks up as on a class: functions stay unbound.
    bool is_type = qn_obj_is_type(self->obj, &qn_type_type);
    class_lookup_data lookup = {self->obj, attr, 0, dest, is_type};
    if (attr == QN_QSTR___init__ && !is_type) {
        // Lets super().__init__() reach the constructor of a built-in base.
        lookup.slot_offset = QN_OBJ_TYPE_OFFSETOF_SLOT(make_new);
    }
    super_lookup(self, &lookup);
    qn_obj_t member = dest[0];
    if (member == QN_OBJ_NULL || is_type) {
        return;
    }
    if (member == QN_OBJ_SENTINEL) {
        // The sentinel can only come from the make_new test, so a built-in base has to be
        // constructed: calling this pair runs native_base_init_wrapper on the instance.
        dest[0] = NATIVE_BASE_PLACEHOLDER;
        dest[1] = self->obj;
    } else if (qn_obj_is_type(member, &qn_type_property)) {
        qn_obj_t getter = ((qn_obj_property_t *)QN_OBJ_TO_PTR(member))->proxy[0];
        if (getter == qn_const_none) {
            qn_raise_AttributeError(QN_ERROR_TEXT("unreadable attribute"));
        }
        qn_obj_t prop_self = dest[1];
        dest[1] = QN_OBJ_NULL;
        dest[0] = qn_call_function_1(getter, prop_self);
    } else {
        qn_obj_t get[4];
        // Unlike instance_load_attr this does not consult the class's accessor flag, so each
        // member found is probed for __get__.
        qn_load_method_maybe(member, QN_QSTR___get__, get);
        if (get[0] != QN_OBJ_NULL) {
            get[2] = self->obj;
            get[3] = QN_OBJ_FROM_PTR(qn_obj_get_type(self->obj));
            dest[0] = qn_call_method_n_kw(2, 0, get);
            dest[1] = QN_OBJ_NULL;
        }
    }
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_super, QN_QSTR_super, QN_TYPE_FLAG_NONE, make_new, super_make_new, print,
    super_print, attr, super_attr);

void qn_load_super_method(qstr attr, qn_obj_t *dest) {
    // On entry dest[1] holds the class and dest[2] the object. The super object lives on the C
    // stack to save an allocation; super_attr binds its results to the object inside it, not to
    // this temporary.
    qn_obj_super_t super = {{&qn_type_super}, dest[1], dest[2]};
    qn_load_method(QN_OBJ_FROM_PTR(&super), attr, dest);
}

// ---- Subclass tests -------------------------------------------------------------------------

bool qn_obj_is_subclass_fast(qn_const_obj_t object, qn_const_obj_t classinfo) {
    // Compares identities along the parents, recursing for all but the last of several bases. The
    // implied object base is not seen, so a class without bases does not match object here;
    // qn_obj_is_subclass adds that case.
    for (;;) {
        if (object == classinfo) {
            return true;
        }
        if (!qn_obj_is_type(object, &qn_type_type)) {
            return false;
        }
        const qn_obj_type_t *self = as_type(object);
        if (!QN_OBJ_TYPE_HAS_SLOT(self, parent)) {
            return false;
        }
        const void *parent = QN_OBJ_TYPE_GET_SLOT(self, parent);
        const qn_obj_tuple_t *bases = parent_bases(parent);
        if (bases == nullptr) {
            object = parent;
            continue;
        }
        for (size_t i = 0; i + 1 < bases->len; i++) {
            if (qn_obj_is_subclass_fast(bases->items[i], classinfo)) {
                return true;
            }
        }
        object = bases->items[bases->len - 1];
    }
}

qn_obj_t qn_obj_is_subclass(qn_obj_t object, qn_obj_t classinfo) {
    size_t len;
    qn_obj_t *items;
    if (qn_obj_is_type(classinfo, &qn_type_type)) {
        len = 1;
        // Points at the parameter itself, so a single class goes through the same loop as a tuple.
        // An empty tuple gives False.
        items = &classinfo;
    } else if (qn_obj_is_type(classinfo, &qn_type_tuple)) {
        qn_obj_tuple_get(classinfo, &len, &items);
    } else {
        qn_raise_TypeError(QN_ERROR_TEXT("issubclass() arg 2 must be a class or a tuple of classes"));
    }
    for (size_t i = 0; i < len; i++) {
        // Classes without bases do not list object as a parent.
        if (items[i] == QN_OBJ_FROM_PTR(&qn_type_object) || qn_obj_is_subclass_fast(object, items[i])) {
            return qn_const_true;
        }
    }
    return qn_const_false;
}

static qn_obj_t builtin_isinstance(qn_obj_t object, qn_obj_t classinfo) {
    return qn_obj_is_subclass(QN_OBJ_FROM_PTR(qn_obj_get_type(object)), classinfo);
}
QN_DEFINE_CONST_FUN_OBJ_2(qn_builtin_isinstance_obj, builtin_isinstance);

static qn_obj_t builtin_issubclass(qn_obj_t object, qn_obj_t classinfo) {
    if (!qn_obj_is_type(object, &qn_type_type)) {
        qn_raise_TypeError(QN_ERROR_TEXT("issubclass() arg 1 must be a class"));
    }
    return qn_obj_is_subclass(object, classinfo);
}
QN_DEFINE_CONST_FUN_OBJ_2(qn_builtin_issubclass_obj, builtin_issubclass);

// ---- The class builder ----------------------------------------------------------------------

// The locals in force around a class body, put back if the body raises.
struct class_body_locals_t {
    // Must stay the first member: the callback casts the pointer it is given back to the whole
    // struct.
    nlr_jump_callback_node_t node;
    qn_obj_dict_t *old_locals;
};

static void restore_class_body_locals(void *ctx) {
    qn_locals_set(((class_body_locals_t *)ctx)->old_locals);
}

// __build_class__(body, name, *bases)
static qn_obj_t builtin___build_class__(size_t n_args, const qn_obj_t *args) {
    qn_obj_t class_locals = qn_obj_new_dict(0);
    class_body_locals_t saved;
    saved.old_locals = qn_locals_get();
    // Registered before the locals are switched, with old_locals already filled in, so there is no
    // moment at which an exception would leave the class body's dictionary in force.
    nlr_push_jump_callback(&saved.node, restore_class_body_locals);
    qn_locals_set((qn_obj_dict_t *)QN_OBJ_TO_PTR(class_locals));
    qn_obj_t cell = qn_call_function_0(args[0]);
    // The argument true also runs the callback on the normal path, so the old locals are back
    // before the class is created.
    nlr_pop_jump_callback(true);

    // n_args includes the body and the name, so 2 means no bases. For class C(A, B) it is 4: the
    // type of A serves as the metaclass, and the tuple takes the two items from args + 2.
    qn_obj_t meta = n_args == 2 ? QN_OBJ_FROM_PTR(&qn_type_type) : QN_OBJ_FROM_PTR(qn_obj_get_type(args[2]));
    qn_obj_t meta_args[3] = {args[1], qn_obj_new_tuple(n_args - 2, args + 2), class_locals};
    qn_obj_t new_class = qn_call_function_n_kw(meta, 3, 0, meta_args);
    // The body returns None or a cell through which its functions reach the class. The cell is
    // filled only once the class exists, which is after the __set_name__ hooks have been called.
    if (cell != qn_const_none) {
        qn_obj_cell_set(cell, new_class);
    }
    return new_class;
}
QN_DEFINE_CONST_FUN_OBJ_VAR(qn_builtin___build_class___obj, 2, builtin___build_class__);
