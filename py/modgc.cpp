// The gc module.
#include "py/gc.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/runtime.h"

// Exposes the collector to scripts as small wrappers: one runs a collection, three clear, set and
// read a single flag in the interpreter state, and two report figures from a fresh gc_info
// snapshot. Each wrapper is bound to a constant function object, a const table maps script names
// to those objects, and the module object at the end points at the dict made from the table.
// Clearing the flag does not stop gc.collect(), which never looks at it here.
static qn_obj_t gc_collect_fun(void) {
    gc_collect();
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_0(gc_collect_obj, gc_collect_fun);

static qn_obj_t gc_disable(void) {
    QN_STATE_MEM(gc_auto_collect_enabled) = 0;
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_0(gc_disable_obj, gc_disable);

static qn_obj_t gc_enable(void) {
    QN_STATE_MEM(gc_auto_collect_enabled) = 1;
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_0(gc_enable_obj, gc_enable);

static qn_obj_t gc_isenabled(void) {
    return qn_obj_new_bool(QN_STATE_MEM(gc_auto_collect_enabled));
}
static QN_DEFINE_CONST_FUN_OBJ_0(gc_isenabled_obj, gc_isenabled);

// Free bytes, counting what the heap could still gain by adding an area.
static qn_obj_t gc_mem_free(void) {
    gc_info_t info;
    gc_info(&info);
    // Both terms come from the same snapshot, so they agree with each other.
    return qn_obj_new_int_from_uint(info.free + info.max_new_split);
}
static QN_DEFINE_CONST_FUN_OBJ_0(gc_mem_free_obj, gc_mem_free);

static qn_obj_t gc_mem_alloc(void) {
    gc_info_t info;
    gc_info(&info);
    return qn_obj_new_int_from_uint(info.used);
}
static QN_DEFINE_CONST_FUN_OBJ_0(gc_mem_alloc_obj, gc_mem_alloc);

static const qn_rom_map_elem_t gc_module_globals_table[] = {
    {QN_ROM_QSTR(QN_QSTR___name__), QN_ROM_QSTR(QN_QSTR_gc)},
    {QN_ROM_QSTR(QN_QSTR_collect), QN_ROM_PTR(&gc_collect_obj)},
    {QN_ROM_QSTR(QN_QSTR_disable), QN_ROM_PTR(&gc_disable_obj)},
    {QN_ROM_QSTR(QN_QSTR_enable), QN_ROM_PTR(&gc_enable_obj)},
    {QN_ROM_QSTR(QN_QSTR_isenabled), QN_ROM_PTR(&gc_isenabled_obj)},
    {QN_ROM_QSTR(QN_QSTR_mem_free), QN_ROM_PTR(&gc_mem_free_obj)},
    {QN_ROM_QSTR(QN_QSTR_mem_alloc), QN_ROM_PTR(&gc_mem_alloc_obj)},
};
static QN_DEFINE_CONST_DICT(gc_module_globals, gc_module_globals_table);

// The cast only fits the field's type; the table behind the dict is const, so nothing may write
// through this pointer.
const qn_obj_module_t qn_module_gc = {{&qn_type_module}, (qn_obj_dict_t *)&gc_module_globals};
