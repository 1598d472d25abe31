// Running one activation of a bytecode function: binding the arguments of a call into a code
// state, and executing the code state.
#pragma once

#include "py/bc.h"
#include "py/runtime.h"

// Binds n_args positional values and n_kw key/value pairs (keys interned-string words, after the
// positional values in args) into the locals of code_state, whose fun_bc is set and whose
// storage holds the n_state words and exception blocks its prelude asks for. Clears the state,
// empties the value and exception stacks and leaves ip at the first instruction. Raises
// TypeError for arguments that do not fit the parameters. sig is the decoded signature of the
// function's prelude and sizes the address of the sizes that follow it.
void qn_setup_code_state(qn_code_state_t *code_state, const qn_bc_prelude_sig_t *sig, const uint8_t *sizes,
    size_t n_args, size_t n_kw, const qn_obj_t *args);

// Runs code_state from its ip until it returns, yields or lets an exception escape:
//   QN_VM_RETURN_NORMAL     the return value is at *sp
//   QN_VM_RETURN_YIELD      the yielded value is at *sp; ip, sp and exc_sp_idx are saved
//   QN_VM_RETURN_EXCEPTION  the exception is in state[0]
// inject_exc is null, or an exception to raise at the current position (at a YIELD_FROM it is
// thrown into the delegated iterator instead).
qn_vm_return_kind_t qn_execute_bytecode(qn_code_state_t *code_state, qn_obj_t inject_exc);
