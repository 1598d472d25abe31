// Function objects: bytecode functions, closures and cells, bound methods, built-in and checked
// functions.
#include "py/objfun.h"

#include "py/emitglue.h"
#include "py/gc.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/vm.h"

// ---- Built-in functions ---------------------------------------------------------------------

static qn_obj_t fun_builtin_0_call(qn_obj_t self_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    (void)args;
    // The check raises unless no argument of either kind was passed, so the zero-argument member
    // of the fun union is only called with the arity it was declared for. The fixed-arity variants
    // below rely on the same step before they index args.
    qn_arg_check_num_sig(n_args, n_kw, QN_OBJ_FUN_MAKE_SIG(0, 0, false));
    return ((qn_obj_fun_builtin_fixed_t *)QN_OBJ_TO_PTR(self_in))->fun._0();
}

static qn_obj_t fun_builtin_1_call(qn_obj_t self_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num_sig(n_args, n_kw, QN_OBJ_FUN_MAKE_SIG(1, 1, false));
    return ((qn_obj_fun_builtin_fixed_t *)QN_OBJ_TO_PTR(self_in))->fun._1(args[0]);
}

static qn_obj_t fun_builtin_2_call(qn_obj_t self_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num_sig(n_args, n_kw, QN_OBJ_FUN_MAKE_SIG(2, 2, false));
    return ((qn_obj_fun_builtin_fixed_t *)QN_OBJ_TO_PTR(self_in))->fun._2(args[0], args[1]);
}

static qn_obj_t fun_builtin_3_call(qn_obj_t self_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num_sig(n_args, n_kw, QN_OBJ_FUN_MAKE_SIG(3, 3, false));
    return ((qn_obj_fun_builtin_fixed_t *)QN_OBJ_TO_PTR(self_in))->fun._3(args[0], args[1], args[2]);
}

// The object carries its own packed signature, and its lowest bit tells how the C function wants
// its arguments: set, it is called through fun.kw with a map of the keywords; clear, through
// fun.var with just the positional array.
static qn_obj_t fun_builtin_var_call(qn_obj_t self_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_obj_fun_builtin_var_t *self = (qn_obj_fun_builtin_var_t *)QN_OBJ_TO_PTR(self_in);
    qn_arg_check_num_sig(n_args, n_kw, self->sig);
    if (self->sig & 1) {
        qn_map_t kw_args;
        // Keywords follow the positionals as key and value pairs: with two positionals and one
        // keyword, args[2] is the key and args[3] the value. The map is a local laid over the
        // caller's array, so the callee must not keep a pointer to it after returning.
        qn_map_init_fixed_table(&kw_args, n_kw, args + n_args);
        return self->fun.kw(n_args, args, &kw_args);
    }
    return self->fun.var(n_args, args);
}

// The five types share these flags and differ only in their call slot, which must match the member
// of the fun union that the object fills in.
#define QN_BUILTIN_FUN_FLAGS (QN_TYPE_FLAG_BINDS_SELF | QN_TYPE_FLAG_BUILTIN_FUN)
QN_DEFINE_CONST_OBJ_TYPE(qn_type_fun_builtin_0, QN_QSTR_function, QN_BUILTIN_FUN_FLAGS, call, fun_builtin_0_call);
QN_DEFINE_CONST_OBJ_TYPE(qn_type_fun_builtin_1, QN_QSTR_function, QN_BUILTIN_FUN_FLAGS, call, fun_builtin_1_call);
QN_DEFINE_CONST_OBJ_TYPE(qn_type_fun_builtin_2, QN_QSTR_function, QN_BUILTIN_FUN_FLAGS, call, fun_builtin_2_call);
QN_DEFINE_CONST_OBJ_TYPE(qn_type_fun_builtin_3, QN_QSTR_function, QN_BUILTIN_FUN_FLAGS, call, fun_builtin_3_call);
QN_DEFINE_CONST_OBJ_TYPE(qn_type_fun_builtin_var, QN_QSTR_function, QN_BUILTIN_FUN_FLAGS, call, fun_builtin_var_call);

// ---- Bytecode functions ---------------------------------------------------------------------

static bool def_arg_given(qn_obj_t o) {
    // An absent default may be marked by null or by None. Both must be caught here, because a None
    // let through would be unpacked as a tuple or stored as the keyword dict.
    return o != QN_OBJ_NULL && o != qn_const_none;
}

// Builds the function record with its defaults flattened into the trailing array. The bytecode,
// context and child table are kept as pointers and not copied, so they must live as long as the
// function.
qn_obj_t qn_obj_new_fun_bc(const qn_obj_t *def_args, const uint8_t *code, const qn_module_context_t *context,
    qn_raw_code_t *const *child_table) {
    size_t n_def_pos = 0;
    qn_obj_t *def_pos = nullptr;
    qn_obj_t def_kw = QN_OBJ_NULL;
    if (def_args != nullptr) {
        if (def_arg_given(def_args[0])) {
            qn_obj_tuple_get(def_args[0], &n_def_pos, &def_pos);
        }
        if (def_arg_given(def_args[1])) {
            def_kw = def_args[1];
        }
    }
    // With two positional defaults and a keyword dict this gives 3: slots 0 and 1 take the tuple's
    // items and slot 2 the dict. Without defaults the array is empty.
    size_t n_extra = n_def_pos + (def_kw != QN_OBJ_NULL ? 1 : 0);
    qn_obj_fun_bc_t *o = qn_obj_malloc_var(qn_obj_fun_bc_t, extra_args, qn_obj_t, n_extra, &qn_type_fun_bc);
    o->context = context;
    o->child_table = child_table;
    o->bytecode = code;
    if (n_def_pos != 0) {
        // The items are copied out of the tuple, but the dict below is stored as a reference and
        // so stays shared with whoever else holds it.
        memcpy(o->extra_args, def_pos, n_def_pos * sizeof(qn_obj_t));
    }
    if (def_kw != QN_OBJ_NULL) {
        // The record holds no count of positional defaults, so a reader of this slot must learn
        // its index elsewhere.
        o->extra_args[n_def_pos] = def_kw;
    }
    return QN_OBJ_FROM_PTR(o);
}

// Works out the name by walking the start of the bytecode, since the record has no name field. The
// steps must follow the order of the encoding: signature, then sizes, then the name as an index
// into the module's qstr table.
qstr qn_obj_fun_get_name(qn_const_obj_t fun_in) {
    const qn_obj_fun_bc_t *fun = (const qn_obj_fun_bc_t *)fun_in;
    const uint8_t *ip = fun->bytecode;
    qn_bc_prelude_sig_t sig;
    qn_bc_prelude_sig_decode(&ip, &sig);
    size_t n_info;
    size_t n_cell;
    // The two sizes are not used here; decoding them moves ip on to the name index.
    qn_bc_prelude_size_decode(&ip, &n_info, &n_cell);
    return fun->context->constants.qstr_table[qn_decode_uint(&ip)];
}

void qn_obj_fun_bc_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    // A null dest[0] marks a load. When the attribute is neither of the two below, dest stays
    // null, which tells the caller that nothing was found.
    if (dest[0] != QN_OBJ_NULL) {
        return; // nothing can be stored or deleted
    }
    if (attr == QN_QSTR___name__) {
        dest[0] = QN_OBJ_NEW_QSTR(qn_obj_fun_get_name(self_in));
    } else if (attr == QN_QSTR___globals__) {
        qn_obj_fun_bc_t *self = (qn_obj_fun_bc_t *)QN_OBJ_TO_PTR(self_in);
        dest[0] = QN_OBJ_FROM_PTR(self->context->module.globals);
    }
}

static void fun_bc_print(const qn_print_t *print, qn_obj_t o, qn_print_kind_t kind) {
    (void)kind;
    qn_printf(print, "<function %q at %p>", qn_obj_fun_get_name(o), o);
}

// Runs one activation to its end. The frame lives on the Python stack and is released before
// returning, unlike a generator's, which has to outlive the call.
static qn_obj_t fun_bc_call(qn_obj_t self_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_stack_check();
    qn_obj_fun_bc_t *self = (qn_obj_fun_bc_t *)QN_OBJ_TO_PTR(self_in);
    const uint8_t *ip = self->bytecode;
    qn_bc_prelude_sig_t sig;
    qn_bc_prelude_sig_decode(&ip, &sig);
    // The prelude gives the number of value slots and of exception handlers, so the state and both
    // arrays fit in one block of exactly known size.
    size_t n_bytes =
        sizeof(qn_code_state_t) + sig.n_state * sizeof(qn_obj_t) + sig.n_exc_stack * sizeof(qn_exc_stack_t);
    // A binding error leaves this allocation to the Python-stack reset of the jump.
    qn_code_state_t *code_state = (qn_code_state_t *)qn_pystack_alloc(n_bytes);
    code_state->fun_bc = self;
    // Arguments are bound before the globals are switched, so a binding error that jumps out from
    // here leaves the caller's globals in place.
    qn_setup_code_state(code_state, n_args, n_kw, args);

    code_state->old_globals = qn_globals_get();
    qn_globals_set(self->context->module.globals);
    // An exception in the bytecode comes back as a return kind and not as a jump, so the line
    // after this one restores the caller's globals on both outcomes.
    qn_vm_return_kind_t kind = qn_execute_bytecode(code_state, QN_OBJ_NULL);
    qn_globals_set(code_state->old_globals);

    // A normal result is on top of the value stack and an escaped exception is in slot 0. It must
    // be read before the free below, as both places are inside the block being released.
    qn_obj_t result = kind == QN_VM_RETURN_NORMAL ? *code_state->sp : code_state->state[0];
    qn_pystack_free(code_state);
    if (kind != QN_VM_RETURN_NORMAL) {
        qn_assert(kind == QN_VM_RETURN_EXCEPTION);
        // Raised only now, when the globals are restored and the frame is gone.
        nlr_jump(QN_OBJ_TO_PTR(result));
    }
    return result;
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_fun_bc, QN_QSTR_function, QN_TYPE_FLAG_BINDS_SELF, print, fun_bc_print, attr,
    qn_obj_fun_bc_attr, call, fun_bc_call);

// ---- Closures and cells ---------------------------------------------------------------------

// Calls with at most this many argument words build the combined array on the machine stack.
#define CLOSURE_STACK_ARGS (5)

// Calls the inner function with the closed-over cells placed before the caller's arguments. Only
// the positional count grows, by n_closed; the keyword pairs keep their place at the end.
static qn_obj_t closure_call(qn_obj_t self_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_obj_closure_t *self = (qn_obj_closure_t *)QN_OBJ_TO_PTR(self_in);
    size_t n_given = n_args + 2 * n_kw;
    size_t n_total = self->n_closed + n_given;
    // Two cells, one positional and one keyword make 2 + 1 + 2 = 5 words and still use the local
    // array; one more word takes the heap path below.
    if (n_total <= CLOSURE_STACK_ARGS) {
        qn_obj_t args2[CLOSURE_STACK_ARGS];
        memcpy(args2, self->closed, self->n_closed * sizeof(qn_obj_t));
        memcpy(args2 + self->n_closed, args, n_given * sizeof(qn_obj_t));
        return qn_call_function_n_kw(self->fun, self->n_closed + n_args, n_kw, args2);
    }
    qn_obj_t *args2 = m_new(qn_obj_t, n_total);
    memcpy(args2, self->closed, self->n_closed * sizeof(qn_obj_t));
    memcpy(args2 + self->n_closed, args, n_given * sizeof(qn_obj_t));
    qn_obj_t res = qn_call_function_n_kw(self->fun, self->n_closed + n_args, n_kw, args2);
    // An exception out of the call jumps past this line, and the array is then left to the
    // collector.
    m_del(qn_obj_t, args2, n_total);
    return res;
}

static void closure_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    qn_obj_closure_t *self = (qn_obj_closure_t *)QN_OBJ_TO_PTR(self_in);
    // Attributes come from the wrapped function, so a closure reports the name and globals of the
    // code it runs.
    qn_obj_fun_bc_attr(self->fun, attr, dest);
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_closure, QN_QSTR_closure, QN_TYPE_FLAG_BINDS_SELF, attr, closure_attr, call,
    closure_call);

qn_obj_t qn_obj_new_closure(qn_obj_t fun, size_t n_closed, const qn_obj_t *closed) {
    qn_obj_closure_t *o = qn_obj_malloc_var(qn_obj_closure_t, closed, qn_obj_t, n_closed, &qn_type_closure);
    o->fun = fun;
    o->n_closed = n_closed;
    // The cells themselves are not duplicated, only the references to them, which is what lets the
    // inner and outer function see each other's assignments.
    memcpy(o->closed, closed, n_closed * sizeof(qn_obj_t));
    return QN_OBJ_FROM_PTR(o);
}

QN_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(qn_type_cell, QN_QSTR_, QN_TYPE_FLAG_NONE);

qn_obj_t qn_obj_new_cell(qn_obj_t obj) {
    qn_obj_cell_t *o = qn_obj_malloc(qn_obj_cell_t, &qn_type_cell);
    o->obj = obj;
    return QN_OBJ_FROM_PTR(o);
}

// ---- Bound methods --------------------------------------------------------------------------

qn_obj_t qn_call_method_self_n_kw(qn_obj_t meth, qn_obj_t self, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    size_t n_total = n_args + 2 * n_kw;
    // One extra word makes room for self. The block must be freed in stack order, after the call
    // has released whatever it allocated on top.
    qn_obj_t *args2 = (qn_obj_t *)qn_pystack_alloc(sizeof(qn_obj_t) * (1 + n_total));
    args2[0] = self;
    if (n_total != 0) {
        memcpy(args2 + 1, args, n_total * sizeof(qn_obj_t)); // args may be null then
    }
    qn_obj_t res = qn_call_function_n_kw(meth, n_args + 1, n_kw, args2);
    qn_pystack_free(args2);
    return res;
}

static qn_obj_t bound_meth_call(qn_obj_t self_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_obj_bound_meth_t *self = (qn_obj_bound_meth_t *)QN_OBJ_TO_PTR(self_in);
    return qn_call_method_self_n_kw(self->meth, self->self, n_args, n_kw, args);
}

static void bound_meth_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    // As with functions, a store or delete is ignored here by leaving dest untouched.
    if (dest[0] != QN_OBJ_NULL) {
        return;
    }
    qn_obj_bound_meth_t *self = (qn_obj_bound_meth_t *)QN_OBJ_TO_PTR(self_in);
    // Loads are passed on to the underlying callable, so its attributes can be read through the
    // bound method.
    qn_load_method_maybe(self->meth, attr, dest);
}

static qn_obj_t bound_meth_unary_op(qn_unary_op_t op, qn_obj_t self_in) {
    qn_obj_bound_meth_t *self = (qn_obj_bound_meth_t *)QN_OBJ_TO_PTR(self_in);
    if (op == QN_UNARY_OP_HASH) {
        // Built from the same two words that equality compares, so two separately created bindings
        // of one method to one object are equal and hash alike.
        return QN_OBJ_NEW_SMALL_INT(QN_OBJ_TO_UINT(self->meth) ^ QN_OBJ_TO_UINT(self->self));
    }
    return QN_OBJ_NULL;
}

// Only reached for two bound methods: the type does not compare with other types.
static qn_obj_t bound_meth_binary_op(qn_binary_op_t op, qn_obj_t lhs_in, qn_obj_t rhs_in) {
    if (op != QN_BINARY_OP_EQUAL) {
        return QN_OBJ_NULL;
    }
    qn_obj_bound_meth_t *lhs = (qn_obj_bound_meth_t *)QN_OBJ_TO_PTR(lhs_in);
    qn_obj_bound_meth_t *rhs = (qn_obj_bound_meth_t *)QN_OBJ_TO_PTR(rhs_in);
    // Identity of both parts, not equality: binding a method to two equal but distinct objects
    // gives unequal bound methods.
    return qn_obj_new_bool(lhs->meth == rhs->meth && lhs->self == rhs->self);
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_bound_meth, QN_QSTR_bound_method, QN_TYPE_FLAG_NONE, attr, bound_meth_attr, call,
    bound_meth_call, unary_op, bound_meth_unary_op, binary_op, bound_meth_binary_op);

qn_obj_t qn_obj_new_bound_meth(qn_obj_t meth, qn_obj_t self) {
    qn_obj_bound_meth_t *o = qn_obj_malloc(qn_obj_bound_meth_t, &qn_type_bound_meth);
    o->meth = meth;
    o->self = self;
    return QN_OBJ_FROM_PTR(o);
}

// ---- Checked functions ----------------------------------------------------------------------

// A built-in method taken from its type: the first argument must be an instance of the type or
// of a class derived from it; such an instance is replaced by its built-in base object (made
// without arguments when it does not exist yet).
static qn_obj_t checked_fun_call(qn_obj_t self_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_obj_checked_fun_t *self = (qn_obj_checked_fun_t *)QN_OBJ_TO_PTR(self_in);
    // The common case passes the caller's array straight through. With no arguments there is
    // nothing to check, and the wrapped function's own arity check deals with the call.
    if (n_args == 0 || qn_obj_get_type(args[0]) == self->type) {
        return qn_call_function_n_kw(self->fun, n_args, n_kw, args);
    }
    const qn_obj_type_t *arg0_type = qn_obj_get_type(args[0]);
    if (!qn_obj_is_subclass_fast(arg0_type, self->type)) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("%q must be of type %q, not %q"), QN_QSTR_self, self->type->name,
            arg0_type->name);
    }
    // This must come before the cast below, which needs the base object to be there.
    qn_obj_instance_init_native_base(args[0], 0, 0, nullptr);
    size_t n_words = n_args + 2 * n_kw;
    qn_obj_t *native_args = (qn_obj_t *)qn_pystack_alloc(n_words * sizeof(qn_obj_t));
    // The arguments are copied because slot 0 is about to be replaced and the caller's array is
    // const. For one positional and one keyword that is 1 + 2 = 3 words.
    memcpy(native_args, args, n_words * sizeof(qn_obj_t));
    native_args[0] = qn_obj_cast_to_native_base(args[0], self->type);
    qn_obj_t ret = qn_call_function_n_kw(self->fun, n_args, n_kw, native_args);
    qn_pystack_free(native_args);
    return ret;
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_checked_fun, QN_QSTR_function, QN_TYPE_FLAG_BINDS_SELF, call, checked_fun_call);

qn_obj_t qn_obj_new_checked_fun(const qn_obj_type_t *type, qn_obj_t fun) {
    qn_obj_checked_fun_t *o = qn_obj_malloc(qn_obj_checked_fun_t, &qn_type_checked_fun);
    o->type = type;
    o->fun = fun;
    return QN_OBJ_FROM_PTR(o);
}
