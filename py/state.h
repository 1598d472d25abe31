// The interpreter state record: every piece of interpreter state lives in one static record.
#pragma once

#include "py/map.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/qstr.h"

// One heap area; the first one's record lives in the memory part below.
struct qn_state_mem_area_t {
    qn_state_mem_area_t *next;
    uint8_t *gc_alloc_table_start;
    size_t gc_alloc_table_byte_len;
    uint8_t *gc_finaliser_table_start;
    uint8_t *gc_collect_table_start;
    uint8_t *gc_pool_start;
    uint8_t *gc_pool_end;
    size_t gc_last_free_atb_index;
    size_t gc_last_used_block;
};

// Words the marker has still to scan: the rest of a block or of a root range.
struct qn_gc_scan_range_t {
    void **next;
    void **end;
};

// Start hints of multi-block searches, one per size class (py/gc.cpp).
#define QUILLON_GC_RUN_CLASSES (10)

struct qn_state_mem_t {
    qn_state_mem_area_t area;
    size_t gc_run_hint[QUILLON_GC_RUN_CLASSES]; // of the first area; added areas keep their own
    int gc_stack_overflow;
    qn_gc_scan_range_t gc_mark_stack[QUILLON_ALLOC_GC_STACK_SIZE];
    uint16_t gc_auto_collect_enabled;
    qn_state_mem_area_t *gc_last_free_area;
    size_t gc_used_bytes;       // pool bytes in allocated blocks, kept for the high-water mark
    size_t gc_high_water_bytes;
    size_t gc_live_bytes;       // pool bytes in use after the last full collection (pacing)
    size_t gc_collect_threshold; // pool bytes in use at which the next collection is due
    uint8_t *gc_pools_start;    // lowest pool start and highest pool end over all areas
    uint8_t *gc_pools_end;
    qn_state_mem_area_t *gc_last_ptr_area; // the area of the last heap pointer looked up
};

struct qn_state_thread_t {
    char *stack_top;
    size_t stack_limit;
    uint8_t *pystack_start;
    uint8_t *pystack_end;
    uint8_t *pystack_cur;
    uint16_t gc_lock_depth;

    // Collection roots: from dict_locals up to the VM part's qstr_last_chunk.
    qn_obj_dict_t *dict_locals;
    qn_obj_dict_t *dict_globals;
    nlr_buf_t *nlr_top;
    nlr_jump_callback_node_t *nlr_jump_callback_top;
    volatile qn_obj_t qn_pending_exception;
    qn_obj_t stop_iteration_arg;
    qn_obj_t warnings_action;
};

#define QUILLON_READLINE_HIST_SIZE (8)

struct qn_state_vm_t {
    const qstr_pool_t *last_pool;

    // Exceptions that need no heap: used when memory is exhausted, and for the pending
    // keyboard-interrupt and reload requests.
    qn_obj_exception_t qn_emergency_exception_obj;
    qn_obj_traceback_t qn_emergency_traceback_obj;
    qn_obj_exception_t qn_kbd_exception;
    qn_obj_exception_t qn_reload_exception;
    // Thrown into a generator by close(); a root, so its traceback stays alive while in flight.
    qn_obj_exception_t qn_generator_exit_obj;

    qn_obj_dict_t qn_loaded_modules_dict;
    qn_obj_dict_t dict_main;
    qn_obj_dict_t *qn_module_builtins_override_dict;
    qn_obj_t cwd_path;
    const char *readline_hist[QUILLON_READLINE_HIST_SIZE];
    qn_obj_t qn_sys_argv_obj;
    qn_obj_t rtc_time_source;
    qn_obj_t sys_mutable[1];
    void *vfs_cur;
    void *vfs_mount_table;
    // Hash index of the run-time interned strings (py/qstr.cpp), or null.
    qstr_index_entry_t *qstr_index;
    size_t qstr_index_alloc; // entries: a power of two, or 0 when there is no index
    bool qstr_index_off;     // the index could not grow: run-time pools are scanned

    // Not roots: chunk texts are reached through the pools.
    char *qstr_last_chunk;
    size_t qstr_last_alloc;
    size_t qstr_last_used;
    // Ids of the one-character ASCII texts by code (py/qstr.cpp), 0 until first interned.
    uint16_t qstr_ascii_ids[128];
    size_t qstr_longest_len; // of the run-time interned texts: no longer text needs a search
    uint8_t qn_optimise_value;
    bool qn_show_bytecode; // print the bytecode of everything compiled (a developer option)
    uint8_t map_lookup_cache[128];
};

struct qn_state_ctx_t {
    qn_state_thread_t thread;
    qn_state_vm_t vm;
    qn_state_mem_t mem;
};

extern qn_state_ctx_t qn_state_ctx;

#define QN_STATE_THREAD(x) (qn_state_ctx.thread.x)
#define QN_STATE_VM(x) (qn_state_ctx.vm.x)
#define QN_STATE_MEM(x) (qn_state_ctx.mem.x)
