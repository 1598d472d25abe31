// Generator and coroutine functions and their instances.
#include "py/objgenerator.h"

#include "py/emitglue.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/vm.h"

// ---- Generator and async functions ----------------------------------------------------------

// Calling binds the arguments into a new instance; no bytecode runs yet.
static qn_obj_t gen_instance_new(const qn_obj_type_t *type, qn_obj_t fun_in, size_t n_args, size_t n_kw,
    const qn_obj_t *args) {
    // The function record is the same as for plain functions, so the prelude is read in the same
    // way; only the place of the activation differs.
    qn_obj_fun_bc_t *fun = (qn_obj_fun_bc_t *)QN_OBJ_TO_PTR(fun_in);
    const uint8_t *ip = fun->bytecode;
    qn_bc_prelude_sig_t sig;
    qn_bc_prelude_sig_decode(&ip, &sig);
    size_t n_bytes = sizeof(qn_obj_gen_instance_t) + sig.n_state * sizeof(qn_obj_t) +
        sig.n_exc_stack * sizeof(qn_exc_stack_t);
    // The whole activation is part of the heap object, sized from the prelude, because it has to
    // survive between resumptions, when the Python stack has long been unwound.
    qn_obj_gen_instance_t *o = (qn_obj_gen_instance_t *)qn_obj_malloc_helper(n_bytes, type, false);
    // None means idle with nothing scheduled. It has to be set before the first resumption, which
    // takes null to mean that the generator is running.
    o->pend_exc = qn_const_none;
    o->code_state.fun_bc = fun;
    // Not used for generators: each resumption keeps the caller's globals in a local, since the
    // caller may differ every time.
    o->code_state.old_globals = nullptr;
    // Wrong arguments raise here, at the call, and not at the first resumption.
    qn_setup_code_state(&o->code_state, &sig, ip, n_args, n_kw, args);
    return QN_OBJ_FROM_PTR(o);
}

static qn_obj_t gen_wrap_call(qn_obj_t self_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    return gen_instance_new(&qn_type_gen_instance, self_in, n_args, n_kw, args);
}

static qn_obj_t coro_wrap_call(qn_obj_t self_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    return gen_instance_new(&qn_type_coro_instance, self_in, n_args, n_kw, args);
}

// Both function types share the attribute handler of plain functions, which works because they use
// the same record. Their call slots differ only in the type given to the new instance.
QN_DEFINE_CONST_OBJ_TYPE(qn_type_gen_wrap, QN_QSTR_generator, QN_TYPE_FLAG_BINDS_SELF, call, gen_wrap_call, attr,
    qn_obj_fun_bc_attr);
QN_DEFINE_CONST_OBJ_TYPE(qn_type_coro_wrap, QN_QSTR_coroutine, QN_TYPE_FLAG_BINDS_SELF, call, coro_wrap_call, attr,
    qn_obj_fun_bc_attr);

// ---- Resumption -----------------------------------------------------------------------------

qn_vm_return_kind_t qn_obj_gen_resume(qn_obj_t self_in, qn_obj_t send_value, qn_obj_t throw_value,
    qn_obj_t *ret_val) {
    // Generators that resume other generators nest on the machine stack, so the depth is checked
    // on every entry.
    qn_stack_check();
    qn_obj_gen_instance_t *self = (qn_obj_gen_instance_t *)QN_OBJ_TO_PTR(self_in);
    qn_code_state_t *code_state = &self->code_state;
    // A finished generator reports a normal end with None each time it is resumed, so repeated
    // next() calls keep signalling the end.
    if (code_state->ip == nullptr) {
        *ret_val = qn_const_none;
        return QN_VM_RETURN_NORMAL;
    }
    // Null is only there while the bytecode below runs, so this catches a generator that resumes
    // itself, directly or through other code. The test comes before the stack slot is written, as
    // the running frame owns that slot.
    if (self->pend_exc == QN_OBJ_NULL) {
        qn_raise_ValueError(QN_ERROR_TEXT("generator already executing"));
    }
    // A started generator is suspended at a yield whose value slot is on top of its stack.
    if (code_state->sp >= &code_state->state[0]) {
        *code_state->sp = send_value;
    } else if (send_value != qn_const_none && send_value != QN_OBJ_NULL) {
        // Before the first yield there is no slot to receive a value. Iteration sends None and
        // throw sends null, and both are let through.
        qn_raise_TypeError(QN_ERROR_TEXT("can't send non-None value to a just-started generator"));
    }
    // An exception scheduled by pend_throw wins over throw_value and is used up by this
    // resumption.
    qn_obj_t inject_exc = self->pend_exc != qn_const_none ? self->pend_exc : throw_value;
    // Marks the generator as running until the reset to None after the call. That reset is reached
    // even when the body raises, because the exception comes back as a return kind.
    self->pend_exc = QN_OBJ_NULL;
    qn_obj_dict_t *old_globals = qn_globals_get();
    // The body must see the globals of the module that defined it, not those of the code that
    // happens to resume it.
    qn_globals_set(code_state->fun_bc->context->module.globals);
    qn_vm_return_kind_t kind = qn_execute_bytecode(code_state, inject_exc);
    qn_globals_set(old_globals);
    self->pend_exc = qn_const_none;

    switch (kind) {
        case QN_VM_RETURN_YIELD:
            *ret_val = *code_state->sp;
            *code_state->sp = qn_const_none; // the generator keeps no reference to the value
            break;
        case QN_VM_RETURN_NORMAL:
            // Clearing ip is the lasting mark of a finished generator, tested at the top of this
            // function.
            code_state->ip = nullptr;
            *ret_val = *code_state->sp;
            break;
        default:
            code_state->ip = nullptr;
            *ret_val = code_state->state[0];
            // A StopIteration that escaped the body would look to the consumer like a normal end
            // of iteration, so it is replaced by a RuntimeError.
            if (qn_obj_exception_match(*ret_val, &qn_type_StopIteration)) {
                *ret_val = qn_obj_new_exception_msg(&qn_type_RuntimeError,
                    QN_ERROR_TEXT("generator raised StopIteration"));
            }
            break;
    }
    return kind;
}

// Resumes and turns the outcome into a Python-level result: the yielded value, the escaped
// exception raised, and at the end either StopIteration raised (raise_stop) or
// QN_OBJ_STOP_ITERATION returned with the value in stop_iteration_arg.
static qn_obj_t gen_resume_and_raise(qn_obj_t self_in, qn_obj_t send_value, qn_obj_t throw_value, bool raise_stop) {
    qn_obj_t ret;
    switch (qn_obj_gen_resume(self_in, send_value, throw_value, &ret)) {
        case QN_VM_RETURN_YIELD:
            return ret;
        case QN_VM_RETURN_NORMAL: {
            // None becomes null so that a plain return produces a StopIteration without an
            // argument, while return 5 produces one that carries 5.
            qn_obj_t value = ret == qn_const_none ? QN_OBJ_NULL : ret;
            if (raise_stop) {
                qn_raise_StopIteration(value);
            }
            // Iteration avoids creating an exception object: the sentinel reports the end and the
            // value waits in the thread state, so it has to be picked up before another iterator
            // ends and overwrites it.
            QN_STATE_THREAD(stop_iteration_arg) = value;
            return QN_OBJ_STOP_ITERATION;
        }
        default:
            nlr_jump(QN_OBJ_TO_PTR(ret));
    }
}

static qn_obj_t gen_instance_iternext(qn_obj_t self_in) {
    // Equivalent to send(None), except that the end is reported by the sentinel and not raised.
    return gen_resume_and_raise(self_in, qn_const_none, QN_OBJ_NULL, false);
}

// ---- Methods --------------------------------------------------------------------------------

static qn_obj_t gen_instance_send(qn_obj_t self_in, qn_obj_t send_value) {
    return gen_resume_and_raise(self_in, send_value, QN_OBJ_NULL, true);
}
static QN_DEFINE_CONST_FUN_OBJ_2(gen_instance_send_obj, gen_instance_send);

// throw(exc), throw(type, value), throw(type, value, tb): a given value replaces the type.
static qn_obj_t gen_instance_throw(size_t n_args, const qn_obj_t *args) {
    // The count includes the generator itself: args[1] is the type or exception and args[2] the
    // value. For throw(ValueError, None) the value is None, so the type is used. A traceback in
    // args[3] is accepted and ignored.
    qn_obj_t exc = n_args > 2 && args[2] != qn_const_none ? args[2] : args[1];
    return gen_resume_and_raise(args[0], QN_OBJ_NULL, exc, true);
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(gen_instance_throw_obj, 2, 4, gen_instance_throw);

static qn_obj_t gen_instance_close(qn_obj_t self_in) {
    // One GeneratorExit object per VM is set up afresh for each close, so closing needs no new
    // exception object.
    qn_obj_exception_t *generator_exit = &QN_STATE_VM(qn_generator_exit_obj);
    qn_obj_exception_initialize0(generator_exit, &qn_type_GeneratorExit);
    qn_obj_t ret;
    // Three outcomes: a yield means the body swallowed the exit request and is an error;
    // GeneratorExit coming back out is the expected end; a normal return, or a generator that had
    // already finished, is fine as well.
    switch (qn_obj_gen_resume(self_in, QN_OBJ_NULL, QN_OBJ_FROM_PTR(generator_exit), &ret)) {
        case QN_VM_RETURN_YIELD:
            qn_raise_RuntimeError(QN_ERROR_TEXT("generator ignored GeneratorExit"));
        case QN_VM_RETURN_EXCEPTION:
            if (!qn_obj_exception_match(ret, &qn_type_GeneratorExit)) {
                // Any other exception, for instance one raised in a finally block, goes on to the
                // caller of close.
                nlr_jump(QN_OBJ_TO_PTR(ret));
            }
            return qn_const_none;
        default:
            return qn_const_none;
    }
}
static QN_DEFINE_CONST_FUN_OBJ_1(gen_instance_close_obj, gen_instance_close);

// Schedules exc for the next resumption (None cancels); returns what was scheduled before.
static qn_obj_t gen_instance_pend_throw(qn_obj_t self_in, qn_obj_t exc_in) {
    qn_obj_gen_instance_t *self = (qn_obj_gen_instance_t *)QN_OBJ_TO_PTR(self_in);
    // While running, the field serves as the running mark, so storing an exception there would
    // break the check made on resumption.
    if (self->pend_exc == QN_OBJ_NULL) {
        qn_raise_ValueError(QN_ERROR_TEXT("generator already executing"));
    }
    qn_obj_t prev = self->pend_exc;
    self->pend_exc = exc_in;
    return prev;
}
static QN_DEFINE_CONST_FUN_OBJ_2(gen_instance_pend_throw_obj, gen_instance_pend_throw);

static qn_obj_t coro_instance_await(qn_obj_t self_in) {
    // A coroutine is its own iterator, so awaiting it steps this same object.
    return self_in;
}
static QN_DEFINE_CONST_FUN_OBJ_1(coro_instance_await_obj, coro_instance_await);

// ---- Instance types -------------------------------------------------------------------------

static void gen_instance_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    (void)kind;
    qn_obj_gen_instance_t *self = (qn_obj_gen_instance_t *)QN_OBJ_TO_PTR(self_in);
    // The name is read from the function that the activation keeps a reference to, so it is
    // available after the generator has finished too.
    qn_printf(print, "<generator object '%q' at %p>", qn_obj_fun_get_name(self->code_state.fun_bc), self_in);
}

static void coro_instance_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    (void)kind;
    qn_obj_gen_instance_t *self = (qn_obj_gen_instance_t *)QN_OBJ_TO_PTR(self_in);
    qn_printf(print, "<coroutine object '%q' at %p>", qn_obj_fun_get_name(self->code_state.fun_bc), self_in);
}

static const qn_rom_map_elem_t gen_instance_locals_dict_table[] = {
    {QN_ROM_QSTR(QN_QSTR_close), QN_ROM_PTR(&gen_instance_close_obj)},
    {QN_ROM_QSTR(QN_QSTR_send), QN_ROM_PTR(&gen_instance_send_obj)},
    {QN_ROM_QSTR(QN_QSTR_throw), QN_ROM_PTR(&gen_instance_throw_obj)},
    {QN_ROM_QSTR(QN_QSTR_pend_throw), QN_ROM_PTR(&gen_instance_pend_throw_obj)},
};
static QN_DEFINE_CONST_DICT(gen_instance_locals_dict, gen_instance_locals_dict_table);

// The same method objects as for generators, with __await__ added; they work on both because the
// instances share one layout.
static const qn_rom_map_elem_t coro_instance_locals_dict_table[] = {
    {QN_ROM_QSTR(QN_QSTR_close), QN_ROM_PTR(&gen_instance_close_obj)},
    {QN_ROM_QSTR(QN_QSTR_send), QN_ROM_PTR(&gen_instance_send_obj)},
    {QN_ROM_QSTR(QN_QSTR_throw), QN_ROM_PTR(&gen_instance_throw_obj)},
    {QN_ROM_QSTR(QN_QSTR_pend_throw), QN_ROM_PTR(&gen_instance_pend_throw_obj)},
    {QN_ROM_QSTR(QN_QSTR___await__), QN_ROM_PTR(&coro_instance_await_obj)},
};
static QN_DEFINE_CONST_DICT(coro_instance_locals_dict, coro_instance_locals_dict_table);

// With this flag the iter slot holds the step function itself and the instance serves as its own
// iterator.
QN_DEFINE_CONST_OBJ_TYPE(qn_type_gen_instance, QN_QSTR_generator, QN_TYPE_FLAG_ITER_IS_ITERNEXT, print,
    gen_instance_print, iter, gen_instance_iternext, locals_dict, &gen_instance_locals_dict);
QN_DEFINE_CONST_OBJ_TYPE(qn_type_coro_instance, QN_QSTR_coroutine, QN_TYPE_FLAG_ITER_IS_ITERNEXT, print,
    coro_instance_print, iter, gen_instance_iternext, locals_dict, &coro_instance_locals_dict);
