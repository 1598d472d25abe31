// Module objects, the built-in module tables and the import of built-in modules.
#include "py/objmodule.h"

#include "py/emitglue.h"
#include "py/gc.h"
#include "py/objfun.h"
#include "py/runtime.h"

// Gives module objects their attribute access, holds the tables of built-in modules and resolves
// imports. An import enters through qn_import_name, which calls an overriding __import__ if one
// was stored and otherwise the default function. That one makes relative names absolute and hands
// the dotted parts one by one to import_component, which searches the loaded modules and the
// built-in tables. qn_import_from and qn_import_all then take names out of the module found.
// Modules in constant tables have a fixed map, so stores to builtins go to a separate override
// dictionary instead.
static qn_map_t *module_map(qn_obj_t module) {
    return &((qn_obj_module_t *)QN_OBJ_TO_PTR(module))->globals->map;
}

// Returns null when the name is missing and doesn't add it, so it also works on fixed maps.
static qn_map_elem_t *module_lookup(qn_obj_t module, qstr name) {
    return qn_map_lookup(module_map(module), QN_OBJ_NEW_QSTR(name), QN_MAP_LOOKUP);
}

// ---- The module type ------------------------------------------------------------------------

static void module_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    (void)kind;
    qn_map_elem_t *name = module_lookup(self_in, QN_QSTR___name__);
    const char *module_name = name == nullptr ? "" : qn_obj_str_get_str(name->value);
    qn_map_elem_t *file = module_lookup(self_in, QN_QSTR___file__);
    if (file != nullptr) {
        qn_printf(print, "<module '%s' from '%s'>", module_name, qn_obj_str_get_str(file->value));
    } else {
        qn_printf(print, "<module '%s'>", module_name);
    }
}

// Stores and deletes on builtins go to the override dictionary, made on first use.
static void builtins_override_store(qstr attr, qn_obj_t value) {
    qn_obj_dict_t *dict = QN_STATE_VM(qn_module_builtins_override_dict);
    if (dict == nullptr) {
        dict = (qn_obj_dict_t *)QN_OBJ_TO_PTR(qn_obj_new_dict(1));
        QN_STATE_VM(qn_module_builtins_override_dict) = dict;
    }
    if (value == QN_OBJ_NULL) {
        // A delete reaches only the override dictionary; the entry in the fixed builtins table
        // stays.
        qn_obj_dict_delete(QN_OBJ_FROM_PTR(dict), QN_OBJ_NEW_QSTR(attr));
    } else {
        qn_obj_dict_store(QN_OBJ_FROM_PTR(dict), QN_OBJ_NEW_QSTR(attr), value);
    }
}

// dest carries both request and result. A null dest[0] asks for a load, and the value is returned
// there. Otherwise dest[1] is the value to store, or null for a delete, and success is reported by
// setting dest[0] to null. Leaving dest as it came means the attribute wasn't handled.
static void module_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    qn_obj_module_t *self = (qn_obj_module_t *)QN_OBJ_TO_PTR(self_in);
    if (dest[0] == QN_OBJ_NULL) {
        qn_map_elem_t *elem = module_lookup(self_in, attr);
        if (elem != nullptr) {
            dest[0] = elem->value;
        } else if (attr == QN_QSTR___dict__) {
            dest[0] = QN_OBJ_FROM_PTR(self->globals);
        } else if (attr != QN_QSTR___getattr__ && (elem = module_lookup(self_in, QN_QSTR___getattr__)) != nullptr) {
            // A module's own __getattr__ function is asked only after its dictionary has failed,
            // and it receives just the name.
            dest[0] = qn_call_function_1(elem->value, QN_OBJ_NEW_QSTR(attr));
        } else if (self == &qn_module_sys) {
            qn_module_sys_state_attr(attr, dest);
        }
        return;
    }
    // The dictionary of a built-in module can't be written. Only builtins and sys have somewhere
    // else to keep changes; for other modules dest[0] stays set, so the store isn't reported as
    // done.
    if (self->globals->map.is_fixed) {
        if (self == &qn_module_builtins) {
            builtins_override_store(attr, dest[1]);
            dest[0] = QN_OBJ_NULL;
        } else if (self == &qn_module_sys) {
            qn_module_sys_state_attr(attr, dest);
        }
        return;
    }
    if (dest[1] == QN_OBJ_NULL) {
        qn_obj_dict_delete(QN_OBJ_FROM_PTR(self->globals), QN_OBJ_NEW_QSTR(attr));
    } else {
        qn_obj_dict_store(QN_OBJ_FROM_PTR(self->globals), QN_OBJ_NEW_QSTR(attr), dest[1]);
    }
    dest[0] = QN_OBJ_NULL;
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_module, QN_QSTR_module, QN_TYPE_FLAG_NONE, print, module_print, attr, module_attr);

// Attribute access for a module that keeps some values in an array: keys ends with QN_QSTRnull,
// and keys[i] names values[i]. Deleting stores the null from dest[1], so a later load yields null,
// the same as a missing attribute. This is how a deleted sys.path can be seen as null in
// sys_path_len. For an unknown name dest is untouched.
void qn_module_generic_attr(qstr attr, qn_obj_t *dest, const uint16_t *keys, qn_obj_t *values) {
    for (size_t i = 0; keys[i] != QN_QSTRnull; i++) {
        if (keys[i] == attr) {
            if (dest[0] == QN_OBJ_NULL) {
                dest[0] = values[i];
            } else {
                values[i] = dest[1];
                dest[0] = QN_OBJ_NULL;
            }
            return;
        }
    }
}

// Names are unique among the loaded modules: asking for one that exists returns that module with
// its globals as they are, not a fresh one.
qn_obj_t qn_obj_new_module(qstr module_name) {
    qn_obj_t name = QN_OBJ_NEW_QSTR(module_name);
    qn_map_elem_t *elem = qn_map_lookup(&QN_STATE_VM(qn_loaded_modules_dict).map, name, QN_MAP_LOOKUP);
    if (elem != nullptr) {
        return elem->value;
    }
    // Code loaded into the module uses it directly as its context.
    qn_module_context_t *context = m_new_obj(qn_module_context_t);
    context->module.base.type = &qn_type_module;
    // The pointers are nulled before the next allocation, so the record holds no leftover values
    // while the dictionary is made.
    context->module.globals = nullptr;
    context->constants.qstr_table = nullptr;
    context->constants.obj_table = nullptr;
    qn_obj_t globals = qn_obj_new_dict(1);
    context->module.globals = (qn_obj_dict_t *)QN_OBJ_TO_PTR(globals);
    qn_obj_dict_store(globals, QN_OBJ_NEW_QSTR(QN_QSTR___name__), name);
    qn_obj_t module = QN_OBJ_FROM_PTR(context);
    // Registered last, when globals and __name__ are in place, so a lookup among the loaded
    // modules can't find a half-built record.
    qn_obj_dict_store(QN_OBJ_FROM_PTR(&QN_STATE_VM(qn_loaded_modules_dict)), name, module);
    return module;
}

// ---- The built-in module tables -------------------------------------------------------------

const qn_obj_module_t qn_module___main__ = {{&qn_type_module}, &QN_STATE_VM(dict_main)};

// Searched before the extensible table for the first part of a dotted name.
static const qn_rom_map_elem_t builtin_module_table[] = {
    {QN_ROM_QSTR(QN_QSTR_builtins), QN_ROM_PTR(&qn_module_builtins)},
    {QN_ROM_QSTR(QN_QSTR_gc), QN_ROM_PTR(&qn_module_gc)},
    {QN_ROM_QSTR(QN_QSTR_math), QN_ROM_PTR(&qn_module_math)},
    {QN_ROM_QSTR(QN_QSTR_quillon), QN_ROM_PTR(&qn_module_quillon)},
    {QN_ROM_QSTR(QN_QSTR_random), QN_ROM_PTR(&qn_module_random)},
    {QN_ROM_QSTR(QN_QSTR_struct), QN_ROM_PTR(&qn_module_struct)},
    {QN_ROM_QSTR(QN_QSTR_sys), QN_ROM_PTR(&qn_module_sys)},
    {QN_ROM_QSTR(QN_QSTR_time), QN_ROM_PTR(&qn_module_time)},
    {QN_ROM_QSTR(QN_QSTR_traceback), QN_ROM_PTR(&qn_module_traceback)},
    {QN_ROM_QSTR(QN_QSTR___future__), QN_ROM_PTR(&qn_module___future__)},
    {QN_ROM_QSTR(QN_QSTR___main__), QN_ROM_PTR(&qn_module___main__)},
};
QN_DEFINE_CONST_MAP(qn_builtin_module_table, builtin_module_table);

static const qn_rom_map_elem_t builtin_extensible_module_table[] = {
    {QN_ROM_QSTR(QN_QSTR_array), QN_ROM_PTR(&qn_module_array)},
    {QN_ROM_QSTR(QN_QSTR_collections), QN_ROM_PTR(&qn_module_collections)},
    {QN_ROM_QSTR(QN_QSTR_errno), QN_ROM_PTR(&qn_module_errno)},
    {QN_ROM_QSTR(QN_QSTR_io), QN_ROM_PTR(&qn_module_io)},
    {QN_ROM_QSTR(QN_QSTR_json), QN_ROM_PTR(&qn_module_json)},
};
QN_DEFINE_CONST_MAP(qn_builtin_extensible_module_table, builtin_extensible_module_table);

qn_obj_t qn_module_get_builtin(qstr module_name, bool extensible) {
    qn_map_t *table = (qn_map_t *)(extensible ? &qn_builtin_extensible_module_table : &qn_builtin_module_table);
    qn_map_elem_t *elem = qn_map_lookup(table, QN_OBJ_NEW_QSTR(module_name), QN_MAP_LOOKUP);
    if (elem == nullptr) {
        // usys is an alias for sys that works without a table entry.
        return module_name == QN_QSTR_usys ? QN_OBJ_FROM_PTR(&qn_module_sys) : QN_OBJ_NULL;
    }
    // A module may offer an __init__ function as a hook. Nothing here records that it has run, so
    // it is called each time the module is fetched through its table entry.
    qn_map_elem_t *init = module_lookup(elem->value, QN_QSTR___init__);
    if (init != nullptr) {
        qn_call_function_0(init->value);
    }
    return elem->value;
}

// ---- Import ---------------------------------------------------------------------------------

static size_t sys_path_len(void) {
    qn_obj_t path = QN_STATE_VM(sys_mutable)[0];
    if (path == QN_OBJ_NULL) {
        // A deleted sys.path reads as an empty one: built-in modules only.
        return 0;
    }
    size_t len;
    qn_obj_t *items;
    qn_obj_get_array(path, &len, &items);
    return len;
}

static QN_NORETURN void raise_no_module(qstr full_name) {
    qn_raise_msg_varg(&qn_type_ImportError, QN_ERROR_TEXT("no module named '%q'"), full_name);
}

// One component of a dotted name: full_name up to and including it, outer the module of the
// previous component (QN_OBJ_NULL for the first).
static qn_obj_t import_component(qstr full_name, qstr level_name, qn_obj_t outer) {
    // Loaded modules are found by their full dotted name and take precedence over built-in ones of
    // the same name. With an empty sys.path this step is skipped and just the built-in tables
    // remain.
    if (sys_path_len() > 0) {
        qn_map_elem_t *elem =
            qn_map_lookup(&QN_STATE_VM(qn_loaded_modules_dict).map, QN_OBJ_NEW_QSTR(full_name), QN_MAP_LOOKUP);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    if (outer == QN_OBJ_NULL) {
        // Only the first part of a name can be a top-level built-in module; later parts are looked
        // up inside the module before them.
        qn_obj_t module = qn_module_get_builtin(level_name, false);
        if (module == QN_OBJ_NULL) {
            module = qn_module_get_builtin(level_name, true);
        }
        if (module != QN_OBJ_NULL) {
            return module;
        }
    } else if (qn_obj_is_type(outer, &qn_type_module) && module_map(outer)->is_fixed) {
        // A sub-package of a built-in package.
        qn_map_elem_t *elem = module_lookup(outer, level_name);
        // The entry must itself be a module, so a function or constant of a built-in module can't
        // be imported as if it were a submodule.
        if (elem != nullptr && qn_obj_is_type(elem->value, &qn_type_module)) {
            return elem->value;
        }
    }
    raise_no_module(full_name);
}

// The absolute name of a relative import from the module whose globals are given.
static qstr resolve_relative_name(qn_obj_t globals, qstr name, qn_int_t level) {
    if (globals == qn_const_none) {
        // Without explicit globals the import counts as coming from the code now running.
        globals = QN_OBJ_FROM_PTR(qn_globals_get());
    }
    if (!qn_obj_is_dict_or_ordereddict(globals)) {
        qn_raise_TypeError(nullptr);
    }
    qn_obj_t this_name_obj = qn_obj_dict_get(globals, QN_OBJ_NEW_QSTR(QN_QSTR___name__));
    if (qn_map_lookup(qn_obj_dict_get_map(globals), QN_OBJ_NEW_QSTR(QN_QSTR___path__), QN_MAP_LOOKUP) != nullptr) {
        // A package's own __name__ is the first level.
        level--;
    }
    size_t this_len;
    const char *this_name = qn_obj_str_get_data(this_name_obj, &this_len);
    size_t stop = this_len;
    // Cuts one trailing part of the name per level, scanning back to a dot each time. In module
    // pkg.sub.mod at level 1 the scan stops at index 7 and leaves pkg.sub; importing x from there
    // gives pkg.sub.x.
    while (level > 0 && stop > 0) {
        if (this_name[--stop] == '.') {
            level--;
        }
    }
    // The levels used up the whole name, as with level 1 in a top-level module mod, which has no
    // parent package.
    if (stop == 0) {
        qn_raise_msg(&qn_type_ImportError, QN_ERROR_TEXT("can't perform relative import"));
    }
    size_t name_len;
    const char *name_str = (const char *)qstr_data(name, &name_len);
    // An empty name, as in an import from the package itself, adds neither a dot nor text: the
    // result is just the package name.
    size_t new_len = stop + (name_len > 0 ? 1 + name_len : 0);
    char *new_name = (char *)qn_pystack_alloc(new_len);
    memcpy(new_name, this_name, stop);
    if (name_len > 0) {
        new_name[stop] = '.';
        memcpy(new_name + stop + 1, name_str, name_len);
    }
    qstr result = qstr_from_strn(new_name, new_len);
    qn_pystack_free(new_name);
    return result;
}

// The arguments are name, globals, locals, fromlist and level, of which only the name is required;
// locals is ignored. Each part is imported in turn, with the previous module as the place to look
// for the next.
qn_obj_t qn_builtin___import___default(size_t n_args, const qn_obj_t *args) {
    qn_obj_t fromlist = n_args > 3 ? args[3] : qn_const_none;
    qn_int_t level = n_args > 4 ? qn_obj_get_int(args[4]) : 0;
    if (level < 0) {
        qn_raise_ValueError(nullptr);
    }
    qstr name = qn_obj_str_get_qstr(args[0]);
    if (level > 0) {
        name = resolve_relative_name(n_args > 1 ? args[1] : qn_const_none, name, level);
    }
    size_t len;
    const char *text = (const char *)qstr_data(name, &len);
    if (len == 0) {
        qn_raise_ValueError(nullptr);
    }
    qn_obj_t top = QN_OBJ_NULL;
    qn_obj_t module = QN_OBJ_NULL;
    // Runs one step past the text, so the end closes the last part like a dot. For a.b.c the full
    // names are a, a.b and a.b.c, and the parts a, b and c.
    for (size_t i = 0, start = 0; i <= len; i++) {
        if (i == len || text[i] == '.') {
            qstr full_name = i == len ? name : qstr_from_strn(text, i);
            module = import_component(full_name, qstr_from_strn(text + start, i - start), module);
            if (top == QN_OBJ_NULL) {
                top = module;
            }
            start = i + 1;
        }
    }
    // A plain import of a.b binds a, so the first module is returned; with a fromlist the names
    // are taken from a.b, so the last one is.
    return fromlist == qn_const_none ? top : module;
}
QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(qn_builtin___import___obj, 1, 5, qn_builtin___import___default);

qn_obj_t qn_import_name(qstr name, qn_obj_t fromlist, qn_obj_t level) {
    qn_obj_t args[5] = {QN_OBJ_NEW_QSTR(name), QN_OBJ_FROM_PTR(qn_globals_get()), qn_const_none, fromlist, level};
    // Filled by builtins_override_store, so assigning builtins.__import__ redirects imports that
    // come through here. The replacement gets the same five arguments as the default, with None
    // for the locals.
    qn_obj_dict_t *override = QN_STATE_VM(qn_module_builtins_override_dict);
    if (override != nullptr) {
        qn_map_elem_t *elem = qn_map_lookup(&override->map, QN_OBJ_NEW_QSTR(QN_QSTR___import__), QN_MAP_LOOKUP);
        if (elem != nullptr) {
            return qn_call_function_n_kw(elem->value, 5, 0, args);
        }
    }
    return qn_builtin___import___default(5, args);
}

// The value of name in the dictionary of a module, or null (also for any other object).
static qn_map_elem_t *module_entry(qn_obj_t module, qstr name) {
    return qn_obj_is_type(module, &qn_type_module) ? module_lookup(module, name) : nullptr;
}

qn_obj_t qn_import_from(qn_obj_t module, qstr name) {
    qn_obj_t dest[2];
    qn_load_method_maybe(module, name, dest);
    // A second value means that the lookup found a method and its self, which must be joined into
    // one object to be stored under a name.
    if (dest[1] != QN_OBJ_NULL) {
        return qn_obj_new_bound_meth(dest[0], dest[1]);
    }
    if (dest[0] != QN_OBJ_NULL) {
        return dest[0];
    }
    qn_map_elem_t *package_name = module_entry(module, QN_QSTR___name__);
    // __path__ marks a package, and only a package can have submodules to try; its __name__ is
    // needed to build their full name.
    if (module_entry(module, QN_QSTR___path__) == nullptr || package_name == nullptr) {
        qn_raise_msg_varg(&qn_type_ImportError, QN_ERROR_TEXT("can't import name %q"), name);
    }
    // A submodule of a package, not imported yet.
    size_t package_len;
    const char *package = qn_obj_str_get_data(package_name->value, &package_len);
    size_t name_len;
    const char *name_str = (const char *)qstr_data(name, &name_len);
    size_t full_len = package_len + 1 + name_len;
    char *full = (char *)qn_pystack_alloc(full_len);
    memcpy(full, package, package_len);
    full[package_len] = '.';
    memcpy(full + package_len + 1, name_str, name_len);
    // The name is already absolute, so level is 0 and the globals aren't needed. The true fromlist
    // makes the import return the submodule itself instead of its top-level package.
    qn_obj_t args[5] = {QN_OBJ_NEW_QSTR(qstr_from_strn(full, full_len)), qn_const_none, qn_const_none, qn_const_true,
        QN_OBJ_NEW_SMALL_INT(0)};
    qn_pystack_free(full);
    return qn_builtin___import___default(5, args);
}

void qn_import_all(qn_obj_t module) {
    if (!qn_obj_is_type(module, &qn_type_module)) {
        qn_raise_msg_varg(&qn_type_ImportError, QN_ERROR_TEXT("can't import name %q"), QN_QSTR__STAR_);
    }
    qn_map_t *map = module_map(module);
    // Walks all slots of the table, since filled and empty ones may be mixed, and passes over
    // names that begin with an underscore.
    for (size_t i = 0; i < map->alloc; i++) {
        if (qn_map_slot_is_filled(map, i)) {
            qstr name = qn_obj_str_get_qstr(map->table[i].key);
            if (qstr_str(name)[0] != '_') {
                qn_store_name(name, map->table[i].value);
            }
        }
    }
}
