// Generator and coroutine instances: a suspended activation of a generator or async function,
// resumed step by step by iteration, send, throw and close.
#pragma once

#include "py/bc.h"
#include "py/runtime.h"

struct qn_obj_gen_instance_t {
    qn_obj_base_t base;
    // None while idle, QN_OBJ_NULL while running, or the exception scheduled by pend_throw.
    qn_obj_t pend_exc;
    // Complete activation; ip is null once the generator has finished.
    qn_code_state_t code_state;
};

extern const qn_obj_type_t qn_type_gen_instance;
extern const qn_obj_type_t qn_type_coro_instance;

// Runs the generator until it yields, returns or raises, sending send_value (the result of the
// suspended yield) or throwing throw_value (exactly one of the two is given):
//   QN_VM_RETURN_YIELD      *ret_val is the yielded value
//   QN_VM_RETURN_NORMAL     finished; *ret_val is the return value (None if it was finished)
//   QN_VM_RETURN_EXCEPTION  finished; *ret_val is the exception that escaped it
qn_vm_return_kind_t qn_obj_gen_resume(qn_obj_t self_in, qn_obj_t send_value, qn_obj_t throw_value,
    qn_obj_t *ret_val);
