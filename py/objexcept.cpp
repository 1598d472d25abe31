// Exception objects: construction without raising, attributes, tracebacks and printing.
#include "py/objexcept.h"

#include "py/gc.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

// Builds, inspects, chains and prints the runtime's exception objects, and defines the built-in
// hierarchy as constant type objects. The constructors go through exception_alloc, which takes
// heap memory or falls back to one VM-wide emergency object, so running out of memory can still be
// reported. Fields are reached through qn_obj_exception_get_native, because an instance of a
// script class only holds the native object. Shared constant empties represent missing args and
// tracebacks: code replaces the pointer to them and does not write through it.
const qn_obj_traceback_t qn_const_empty_traceback_obj = {{&qn_type_traceback}, 0, 0, nullptr};

static void traceback_print(const qn_print_t *print, qn_obj_t o_in, qn_print_kind_t kind) {
    (void)kind;
    qn_printf(print, "<%q object at %p>", QN_QSTR_traceback, o_in);
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_traceback, QN_QSTR_traceback, QN_TYPE_FLAG_NONE, print, traceback_print);

static qn_obj_exception_t *exception_native(qn_obj_t self_in) {
    return qn_obj_exception_get_native(self_in);
}

// ---- Construction ---------------------------------------------------------------------------

static qn_obj_exception_t *exception_alloc(const qn_obj_type_t *type) {
    // The maybe form yields null instead of raising; a raise at this point would need another
    // exception object and so lead back into this function.
    qn_obj_exception_t *o = m_new_obj_maybe(qn_obj_exception_t);
    if (o == nullptr) {
        // The emergency object is a single one per VM, so a second fallback overwrites the type,
        // args and chain of the first.
        o = &QN_STATE_VM(qn_emergency_exception_obj);
    }
    // All fields are set here because the emergency object still carries the values of its
    // previous use.
    o->base.type = type;
    o->args = (qn_obj_tuple_t *)&qn_const_empty_tuple_obj;
    // The cast drops const only to fit the field. qn_obj_exception_add_traceback recognises this
    // address and swaps in a writable traceback before it stores an entry.
    o->traceback = (qn_obj_traceback_t *)&qn_const_empty_traceback_obj;
    o->cause = QN_OBJ_NULL;
    o->context = QN_OBJ_NULL;
    o->suppress_context = false;
    o->marked = false;
    return o;
}

// Returns the shared empty tuple both for no arguments and for a failed allocation, so the caller
// gets a usable tuple without a null check, at the price of losing the arguments when memory is
// short.
static qn_obj_tuple_t *args_tuple_maybe(size_t n_args, const qn_obj_t *args) {
    if (n_args == 0) {
        return (qn_obj_tuple_t *)&qn_const_empty_tuple_obj;
    }
    // Header and items share one block: two arguments take the tuple header plus two object words.
    qn_obj_tuple_t *t = (qn_obj_tuple_t *)m_malloc_maybe(sizeof(qn_obj_tuple_t) + n_args * sizeof(qn_obj_t));
    if (t == nullptr) {
        return (qn_obj_tuple_t *)&qn_const_empty_tuple_obj;
    }
    t->base.type = &qn_type_tuple;
    t->len = n_args;
    // The items are copied because args may point at a caller's local, as it does for
    // qn_obj_new_exception_arg1.
    memcpy(t->items, args, n_args * sizeof(qn_obj_t));
    return t;
}

// Besides constructing, this function serves as an identity mark: a type counts as a native
// exception when its make_new slot holds exactly this address. A built-in exception given another
// constructor would fail those checks.
qn_obj_t qn_obj_exception_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    if (n_kw != 0) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    qn_obj_exception_t *o = exception_alloc(type);
    o->args = args_tuple_maybe(n_args, args);
    return QN_OBJ_FROM_PTR(o);
}

qn_obj_t qn_obj_new_exception(const qn_obj_type_t *exc_type) {
    return qn_obj_new_exception_args(exc_type, 0, nullptr);
}

qn_obj_t qn_obj_new_exception_arg1(const qn_obj_type_t *exc_type, qn_obj_t arg) {
    return qn_obj_new_exception_args(exc_type, 1, &arg);
}

qn_obj_t qn_obj_new_exception_args(const qn_obj_type_t *exc_type, size_t n_args, const qn_obj_t *args) {
    // Only types built directly by the native constructor are accepted. A class with a different
    // make_new would have its own construction step skipped here.
    qn_assert(QN_OBJ_TYPE_HAS_SLOT(exc_type, make_new) &&
              QN_OBJ_TYPE_GET_SLOT(exc_type, make_new) == qn_obj_exception_make_new);
    return qn_obj_exception_make_new(exc_type, n_args, 0, args);
}

qn_obj_t qn_obj_new_exception_msg(const qn_obj_type_t *exc_type, qn_rom_error_text_t msg) {
    // The message is passed on as the format itself, so a conversion in it would look for an
    // argument that was not supplied.
    return qn_obj_new_exception_msg_varg(exc_type, msg);
}

qn_obj_t qn_obj_new_exception_msg_varg(const qn_obj_type_t *exc_type, qn_rom_error_text_t fmt, ...) {
    va_list args;
    va_start(args, fmt);
    qn_obj_t exc = qn_obj_new_exception_msg_vlist(exc_type, fmt, args);
    va_end(args);
    return exc;
}

// A print sink that formats into a heap buffer and never raises: when growth fails the text is
// truncated to what fits.
struct exc_buffer_t {
    // Null when the first allocation failed; the sink then drops the text it is given.
    char *buf;
    // Capacity in bytes, including the one kept for the terminating zero.
    size_t alloc;
    // Bytes written so far, without the terminator; len + 1 stays within alloc while buf is set.
    size_t len;
};

static void exc_buffer_add_strn(void *data, const char *str, size_t len) {
    exc_buffer_t *b = (exc_buffer_t *)data;
    if (b->len + len + 1 > b->alloc && b->buf != nullptr) {
        // With alloc 20, len 15 and 10 new bytes, 26 are needed, so the buffer grows to 20 + 10 +
        // 16 = 46. The extra 16 spare a reallocation for each short piece that follows.
        size_t new_alloc = b->alloc + len + 16;
        char *new_buf = (char *)m_realloc_maybe(b->buf, new_alloc, true);
        if (new_buf == nullptr) {
            // The old buffer is still valid after a failed growth, so it is filled up to its last
            // byte. In the same example 20 - 1 - 15 = 4 bytes are copied, which leaves index 19
            // for the terminator.
            len = b->alloc - 1 - b->len;
        } else {
            b->buf = new_buf;
            b->alloc = new_alloc;
        }
    }
    if (b->buf != nullptr) {
        memcpy(b->buf + b->len, str, len);
        b->len += len;
    }
}

// Allocates in stages, exception, then string object, then text buffer, so that a failure at any
// stage returns the exception with as much of the message as could be built.
qn_obj_t qn_obj_new_exception_msg_vlist(const qn_obj_type_t *exc_type, qn_rom_error_text_t fmt, va_list args) {
    qn_assert(QN_OBJ_TYPE_HAS_SLOT(exc_type, make_new) &&
              QN_OBJ_TYPE_GET_SLOT(exc_type, make_new) == qn_obj_exception_make_new);
    qn_obj_exception_t *o = exception_alloc(exc_type);
    // With no allocation possible, the exception goes back with empty args before any formatting
    // work is done.
    if (!gc_alloc_possible()) {
        return QN_OBJ_FROM_PTR(o);
    }
    qn_obj_str_t *str = m_new_obj_maybe(qn_obj_str_t);
    if (str == nullptr) {
        return QN_OBJ_FROM_PTR(o);
    }
    // The length of the message text is only a starting capacity; substituted arguments can make
    // the result longer, and the sink grows the buffer then.
    exc_buffer_t b = {nullptr, decompress_length(fmt), 0};
    b.buf = (char *)m_malloc_maybe(b.alloc);
    qn_print_t print = {&b, exc_buffer_add_strn};
    if (b.buf != nullptr) {
        qn_vcprintf(&print, fmt, args);
        // The sink keeps one byte free, so this write stays inside the buffer even after
        // truncation.
        b.buf[b.len] = 0;
    }
    str->base.type = &qn_type_str;
    str->len = b.len;
    // Without a buffer b.len is still 0, which agrees with the static empty string. The exception
    // then has one empty message argument, not empty args.
    str->data = b.buf != nullptr ? (const uint8_t *)b.buf : (const uint8_t *)"";
    // The hash depends on both data and len, so it comes after they have their final values.
    str->hash = qstr_compute_hash(str->data, str->len);
    qn_obj_t arg = QN_OBJ_FROM_PTR(str);
    o->args = args_tuple_maybe(1, &arg);
    return QN_OBJ_FROM_PTR(o);
}

// Prepares an exception whose storage already exists, without allocating, which suits the static
// objects below.
void qn_obj_exception_initialize0(qn_obj_exception_t *o_exc, const qn_obj_type_t *type) {
    o_exc->base.type = type;
    o_exc->args = (qn_obj_tuple_t *)&qn_const_empty_tuple_obj;
    // Must follow the type assignment: clearing looks up the native object through the type's
    // make_new slot.
    qn_obj_exception_clear_traceback(QN_OBJ_FROM_PTR(o_exc));
}

void qn_obj_exception_init_static(void) {
    qn_obj_exception_initialize0(&QN_STATE_VM(qn_kbd_exception), &qn_type_KeyboardInterrupt);
    qn_obj_exception_initialize0(&QN_STATE_VM(qn_reload_exception), &qn_type_ReloadException);
}

// ---- Queries --------------------------------------------------------------------------------

bool qn_obj_is_exception_type(qn_obj_t self_in) {
    // An instance is rejected here, since its type is not the type of types.
    if (!qn_obj_is_type(self_in, &qn_type_type)) {
        return false;
    }
    const qn_obj_type_t *self = (const qn_obj_type_t *)QN_OBJ_TO_PTR(self_in);
    // A class defined in script has a constructor other than the native one, so its ancestry is
    // checked instead of its make_new slot.
    if (self->flags & QN_TYPE_FLAG_INSTANCE_TYPE) {
        return qn_obj_is_subclass_fast(self_in, &qn_type_BaseException);
    }
    return QN_OBJ_TYPE_HAS_SLOT(self, make_new) && QN_OBJ_TYPE_GET_SLOT(self, make_new) == qn_obj_exception_make_new;
}

// True only for objects laid out as qn_obj_exception_t, which is what makes the direct casts in
// this code valid. An instance of a script-defined subclass gives false.
bool qn_obj_is_native_exception_instance(qn_obj_t self_in) {
    const qn_obj_type_t *type = qn_obj_get_type(self_in);
    return QN_OBJ_TYPE_HAS_SLOT(type, make_new) && QN_OBJ_TYPE_GET_SLOT(type, make_new) == qn_obj_exception_make_new;
}

// Covers both native exceptions and instances of script classes derived from them, because the
// question is put to the type.
bool qn_obj_is_exception_instance(qn_obj_t self_in) {
    return qn_obj_is_exception_type(QN_OBJ_FROM_PTR(qn_obj_get_type(self_in)));
}

// The pointer may lead to a different object than the one passed in. Changes made through it are
// still seen by the wrapping instance, which holds that same native object.
qn_obj_exception_t *qn_obj_exception_get_native(qn_obj_t self_in) {
    if (qn_obj_is_native_exception_instance(self_in)) {
        return (qn_obj_exception_t *)QN_OBJ_TO_PTR(self_in);
    }
    // An instance of a class derived from an exception type holds the exception object.
    qn_obj_t native = qn_obj_cast_to_native_base(self_in, &qn_type_BaseException);
    // Passing something that is not an exception breaks the precondition and ends here in builds
    // with assertions.
    qn_assert(native != QN_OBJ_NULL && qn_obj_is_native_exception_instance(native));
    return (qn_obj_exception_t *)QN_OBJ_TO_PTR(native);
}

// Whether type derives from base, following the parent slots (a type or a tuple of types).
static bool type_derives_from(const qn_obj_type_t *type, const qn_obj_type_t *base) {
    while (type != base) {
        // qn_type_BaseException has no parent slot, so a walk up the built-in types ends there.
        // BrokenPipeError tested against OSError takes two steps, by way of ConnectionError;
        // tested against ValueError it climbs to the top and gives false.
        if (!QN_OBJ_TYPE_HAS_SLOT(type, parent)) {
            return false;
        }
        const void *parent = QN_OBJ_TYPE_GET_SLOT(type, parent);
        if (qn_obj_is_exact_type(parent, &qn_type_tuple)) {
            size_t len;
            qn_obj_t *items;
            qn_obj_tuple_get(QN_OBJ_FROM_PTR(parent), &len, &items);
            // With several bases each branch is searched in turn, depth first, and one match is
            // enough.
            for (size_t i = 0; i < len; i++) {
                if (type_derives_from((const qn_obj_type_t *)QN_OBJ_TO_PTR(items[i]), base)) {
                    return true;
                }
            }
            return false;
        }
        type = (const qn_obj_type_t *)parent;
    }
    return true;
}

// Accepts an exception class as well as an instance: a class is tested itself, an instance through
// its type.
bool qn_obj_exception_match(qn_obj_t exc, const qn_obj_type_t *exc_type) {
    const qn_obj_type_t *type = qn_obj_is_exception_type(exc) ? (const qn_obj_type_t *)QN_OBJ_TO_PTR(exc)
                                                              : qn_obj_get_type(exc);
    return type_derives_from(type, exc_type);
}

// The value is the first argument, or None when there is none; StopIteration.value and
// OSError.errno are read this way.
qn_obj_t qn_obj_exception_get_value(qn_obj_t self_in) {
    qn_obj_exception_t *self = exception_native(self_in);
    return self->args->len == 0 ? qn_const_none : self->args->items[0];
}

// Drops the chain and the print mark along with the traceback, so an object used again does not
// show the causes of its earlier raise.
void qn_obj_exception_clear_traceback(qn_obj_t self_in) {
    qn_obj_exception_t *self = exception_native(self_in);
    self->traceback = (qn_obj_traceback_t *)&qn_const_empty_traceback_obj;
    self->cause = QN_OBJ_NULL;
    self->context = QN_OBJ_NULL;
    self->suppress_context = false;
    self->marked = false;
}

// ---- Tracebacks -----------------------------------------------------------------------------

#define TRACEBACK_ENTRY_LEN (3)

void qn_obj_exception_add_traceback(qn_obj_t self_in, qstr file, size_t line, qstr block) {
    qn_obj_exception_t *self = exception_native(self_in);
    qn_obj_traceback_t *tb = self->traceback;
    // The shared empty traceback is constant, so the first entry needs a traceback object owned by
    // this exception.
    if (tb == &qn_const_empty_traceback_obj) {
        tb = m_new_obj_maybe(qn_obj_traceback_t);
        if (tb == nullptr) {
            // As with exceptions, one emergency object serves the VM; the resets below discard
            // what its last user recorded.
            tb = &QN_STATE_VM(qn_emergency_traceback_obj);
        }
        tb->base.type = &qn_type_traceback;
        tb->alloc = 0;
        tb->len = 0;
        tb->data = nullptr;
        self->traceback = tb;
    }
    // A null data pointer also occurs when an earlier call got the object but not the array, so
    // the allocation is tried again.
    if (tb->data == nullptr) {
        tb->data = m_new_maybe(size_t, TRACEBACK_ENTRY_LEN);
        if (tb->data == nullptr) {
            // Tracebacks are best effort: on failure this entry is lost, while the exception and
            // any entries already stored stay intact.
            return;
        }
        tb->alloc = TRACEBACK_ENTRY_LEN;
    } else if (tb->len + 2 >= tb->alloc) {
        // Reached when fewer than three words are free. With alloc 3 and len 3, 3 + 2 >= 3 holds
        // and the array grows to 6 words, room for one more entry.
        size_t *data = m_renew_maybe(size_t, tb->data, tb->alloc, tb->alloc + TRACEBACK_ENTRY_LEN, true);
        if (data == nullptr) {
            return;
        }
        tb->data = data;
        tb->alloc += TRACEBACK_ENTRY_LEN;
    }
    // Entries are appended, so the frame reported first, the innermost one, stays at index 0.
    size_t *entry = &tb->data[tb->len];
    tb->len += TRACEBACK_ENTRY_LEN;
    entry[0] = file;
    entry[1] = line;
    entry[2] = block;
}

// The count is in words, three per entry, and the array still belongs to the traceback: a later
// qn_obj_exception_add_traceback may move it.
void qn_obj_exception_get_traceback(qn_obj_t self_in, size_t *n, size_t **values) {
    qn_obj_exception_t *self = exception_native(self_in);
    *n = self->traceback->len;
    *values = self->traceback->data;
}

// ---- Printing -------------------------------------------------------------------------------

static void exception_print_message(const qn_print_t *print, qn_obj_exception_t *o) {
    size_t n = o->args->len;
    if (n == 0) {
        return;
    }
    // The comparison is with OSError exactly, so a ConnectionError or TimeoutError prints its
    // plain arguments. Three or more arguments also take the general path.
    if (o->base.type == &qn_type_OSError && n <= 2) {
        char buf[QN_ERRNO_TEXT_MAX];
        const char *text = qn_common_errno_to_str(o->args->items[0], buf, sizeof(buf));
        // An unknown number has no text; control then falls through to the general form.
        if (text != nullptr) {
            qn_printf(print, "[Errno %d] %s", QN_OBJ_SMALL_INT_VALUE(o->args->items[0]), text);
            if (n == 2) {
                // The second argument follows the error text, giving the shape "[Errno 2] text:
                // name".
                qn_print_str(print, ": ");
                qn_obj_print_helper(print, o->args->items[1], PRINT_STR);
            }
            return;
        }
    }
    // A lone argument prints bare, as in "bad value"; several print as a tuple, with parentheses
    // and quoted strings.
    if (n == 1) {
        qn_obj_print_helper(print, o->args->items[0], PRINT_STR);
    } else {
        qn_obj_tuple_print(print, QN_OBJ_FROM_PTR(o->args), PRINT_REPR);
    }
}

void qn_obj_exception_print(const qn_print_t *print, qn_obj_t o_in, qn_print_kind_t kind) {
    qn_obj_exception_t *o = exception_native(o_in);
    // The flag travels in the same word as the print kind, so it is split off before kind is
    // compared. When it is set, the native type name is left out.
    bool is_subclass = (kind & PRINT_EXC_SUBCLASS) != 0;
    kind = (qn_print_kind_t)(kind & ~PRINT_EXC_SUBCLASS);
    // Gives the form ValueError('x',); with the subclass flag set, the last branch prints just the
    // tuple.
    if (kind == PRINT_REPR && !is_subclass) {
        qn_print_str(print, qstr_str(o->base.type->name));
        qn_obj_tuple_print(print, QN_OBJ_FROM_PTR(o->args), PRINT_REPR);
    } else if (kind == PRINT_EXC) {
        if (!is_subclass) {
            qn_print_str(print, qstr_str(o->base.type->name));
        }
        // The separator is printed even when there are no arguments and no message follows.
        qn_print_str(print, ": ");
        exception_print_message(print, o);
    } else if (kind == PRINT_STR) {
        exception_print_message(print, o);
    } else {
        qn_obj_tuple_print(print, QN_OBJ_FROM_PTR(o->args), PRINT_REPR);
    }
}

// Machine stack kept back for printing one exception when its chain is cut short.
#define CHAIN_PRINT_ROOM (1024)

void qn_obj_print_exception(const qn_print_t *print, qn_obj_t exc) {
    qn_obj_print_exception_with_limit(print, exc, 0);
}

static void print_traceback_entry(const qn_print_t *print, const size_t *entry) {
    qn_printf(print, "  File \"%q\", line %d", entry[0], (int)entry[1]);
    // A zero block name means there is none, so the line ends after the line number.
    if (entry[2] == 0) {
        qn_print_str(print, "\n");
    } else {
        qn_printf(print, ", in %q\n", entry[2]);
    }
}

void qn_obj_print_exception_with_limit(const qn_print_t *print, qn_obj_t exc, int limit) {
    // Any other object skips the chain and traceback and goes straight to the printing step at the
    // end.
    if (qn_obj_is_exception_instance(exc)) {
        qn_obj_exception_t *native = qn_obj_exception_get_native(exc);
        qn_obj_t chained = native->context;
        qn_rom_error_text_t link = QN_ERROR_TEXT("During handling of the above exception, another exception occurred:");
        // The context is used unless it is suppressed or absent; the cause comes next. Assigning
        // __cause__ sets suppress_context, so an explicit cause wins over the context. Assigning
        // None leaves the cause null with the context suppressed, and nothing chained is printed.
        if (native->suppress_context || chained == QN_OBJ_NULL || chained == qn_const_none) {
            chained = native->cause;
            link = QN_ERROR_TEXT("The above exception was the direct cause of the following exception:");
        }
        // A damaged stack guard, or a stack nearly used up, leaves no room for printing the chain.
        bool room = stack_ok() && qn_stack_usage() + CHAIN_PRINT_ROOM < QN_STATE_THREAD(stack_limit);
        if (chained != QN_OBJ_NULL && room && qn_obj_is_exception_instance(chained)) {
            qn_obj_exception_t *chained_native = qn_obj_exception_get_native(chained);
            // The mark ends a chain that loops back: an exception whose chained print is still
            // running is not entered again.
            if (!chained_native->marked) {
                chained_native->marked = true;
                // Recursing before printing this exception puts the oldest one first, with the
                // linking sentence between the two.
                qn_obj_print_exception_with_limit(print, chained, limit);
                // Cleared again so that a later print of the same exception shows its chain in
                // full.
                chained_native->marked = false;
                qn_printf(print, "\n%S\n\n", link);
            }
        }
        size_t n, *values;
        qn_obj_exception_get_traceback(exc, &n, &values);
        if (n > 0) {
            qn_assert(n % TRACEBACK_ENTRY_LEN == 0);
            size_t entries = n / TRACEBACK_ENTRY_LEN;
            qn_print_str(print, "Traceback (most recent call last):\n");
            if (limit >= 0) {
                // Zero means no limit. With 5 entries and a limit of 2, the indices used are 4 and
                // 3, the two outermost frames, outermost first, since storage runs the other way.
                size_t shown = (limit == 0 || (size_t)limit > entries) ? entries : (size_t)limit;
                for (size_t i = 0; i < shown; i++) {
                    print_traceback_entry(print, &values[(entries - 1 - i) * TRACEBACK_ENTRY_LEN]);
                }
            } else {
                size_t shown = (size_t)-limit > entries ? entries : (size_t)-limit;
                for (size_t i = 0; i < shown; i++) {
                    print_traceback_entry(print, &values[i * TRACEBACK_ENTRY_LEN]);
                }
            }
        }
    }
    // An error while printing it (a message nested too deeply for the stack) ends the line
    // early instead of escaping from a printer that may have no handler around it.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        qn_obj_print_helper(print, exc, PRINT_EXC);
        nlr_pop();
    }
    qn_print_str(print, "\n");
}

// ---- Attributes -----------------------------------------------------------------------------

static bool is_exception_or_none(qn_obj_t value) {
    return value == qn_const_none || qn_obj_is_exception_instance(value);
}

static void exception_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    qn_obj_exception_t *self = exception_native(self_in);
    // A non-null dest[0] asks for a store, with the value in dest[1]; null asks for a load, and
    // the result is written to dest[0].
    if (dest[0] != QN_OBJ_NULL) {
        // Store (delete is not supported and falls through unhandled).
        qn_obj_t value = dest[1];
        if (value == QN_OBJ_NULL) {
            return;
        }
        if (attr == QN_QSTR___cause__ || attr == QN_QSTR___context__) {
            if (!is_exception_or_none(value)) {
                qn_raise_TypeError_varg(QN_ERROR_TEXT("%q must be of type %q or %q, not %q"), attr,
                    QN_QSTR_BaseException, QN_QSTR_None, qn_obj_get_type(value)->name);
            }
            // None is stored as null, so the printing code has one absent value to handle; the
            // load branch turns it back into None.
            qn_obj_t stored = value == qn_const_none ? QN_OBJ_NULL : value;
            if (attr == QN_QSTR___cause__) {
                self->cause = stored;
                // Mirrors Python's "raise ... from": a given cause hides the implicit context.
                // Assigning __context__ leaves the flag alone.
                self->suppress_context = true;
            } else {
                self->context = stored;
            }
        } else if (attr == QN_QSTR___suppress_context__) {
            self->suppress_context = qn_obj_is_true(value);
        } else if (attr == QN_QSTR___traceback__) {
            if (value == qn_const_none) {
                // None maps to the shared empty object, which keeps the traceback pointer non-null
                // for code that reads its len directly.
                self->traceback = (qn_obj_traceback_t *)&qn_const_empty_traceback_obj;
            } else if (qn_obj_is_type(value, &qn_type_traceback)) {
                self->traceback = (qn_obj_traceback_t *)QN_OBJ_TO_PTR(value);
            } else {
                qn_raise_TypeError_varg(QN_ERROR_TEXT("%q must be of type %q or %q, not %q"), QN_QSTR___traceback__,
                    QN_QSTR_traceback, QN_QSTR_None, qn_obj_get_type(value)->name);
            }
        } else {
            return;
        }
        // A null dest[0] tells the caller that the store was done. The earlier returns leave it
        // untouched, which marks the attribute as not handled.
        dest[0] = QN_OBJ_NULL;
        return;
    }
    size_t n = self->args->len;
    if (attr == QN_QSTR_args) {
        dest[0] = QN_OBJ_FROM_PTR(self->args);
    } else if (attr == QN_QSTR_value && self->base.type == &qn_type_StopIteration) {
        // Only StopIteration itself offers value, not classes derived from it.
        dest[0] = qn_obj_exception_get_value(self_in);
    } else if (attr == QN_QSTR___cause__) {
        dest[0] = self->cause == QN_OBJ_NULL ? qn_const_none : self->cause;
    } else if (attr == QN_QSTR___context__) {
        dest[0] = self->context == QN_OBJ_NULL ? qn_const_none : self->context;
    } else if (attr == QN_QSTR___traceback__) {
        // Scripts see None here, not the shared constant object.
        dest[0] = self->traceback == &qn_const_empty_traceback_obj ? qn_const_none : QN_OBJ_FROM_PTR(self->traceback);
    } else if (attr == QN_QSTR___suppress_context__) {
        dest[0] = qn_obj_new_bool(self->suppress_context);
    } else if (qn_obj_exception_match(self_in, &qn_type_OSError)) {
        if (attr == QN_QSTR_errno) {
            dest[0] = qn_obj_exception_get_value(self_in);
        } else if (attr == QN_QSTR_strerror) {
            // A message passed as the second argument wins over the text looked up from the error
            // number.
            if (n >= 2) {
                dest[0] = self->args->items[1];
            } else {
                char buf[QN_ERRNO_TEXT_MAX];
                const char *text = n == 1 ? qn_common_errno_to_str(self->args->items[0], buf, sizeof(buf)) : nullptr;
                dest[0] = text == nullptr ? qn_const_none : qn_obj_new_str(text, strlen(text));
            }
        } else if (attr == QN_QSTR_filename) {
            // The positions follow Python's OSError(errno, strerror, filename, winerror,
            // filename2); index 3 is not exposed, so filename2 needs at least five arguments.
            dest[0] = n > 2 ? self->args->items[2] : qn_const_none;
        } else if (attr == QN_QSTR_filename2) {
            dest[0] = n > 4 ? self->args->items[4] : qn_const_none;
        }
    }
}

// BaseException.__init__(self, *args): the arguments become args.
static qn_obj_t exception___init__(size_t n_args, const qn_obj_t *args) {
    // The function can be called through the class with any first argument, so the layout is
    // checked before the cast.
    if (!qn_obj_is_native_exception_instance(args[0])) {
        qn_raise_TypeError(QN_ERROR_TEXT("descriptor requires an exception instance"));
    }
    qn_obj_exception_t *self = (qn_obj_exception_t *)QN_OBJ_TO_PTR(args[0]);
    // The emergency object is in use because the heap had no room, so it is not given a newly
    // allocated tuple.
    if (self != &QN_STATE_VM(qn_emergency_exception_obj)) {
        self->args = (qn_obj_tuple_t *)QN_OBJ_TO_PTR(qn_obj_new_tuple(n_args - 1, args + 1));
    }
    return qn_const_none;
}
// The minimum of one argument is self, which makes reading args[0] valid and n_args - 1 at least
// zero.
static QN_DEFINE_CONST_FUN_OBJ_VAR(exception___init___obj, 1, exception___init__);

static const qn_rom_map_elem_t exception_locals_dict_table[] = {
    {QN_ROM_QSTR(QN_QSTR___init__), QN_ROM_PTR(&exception___init___obj)},
};
static QN_DEFINE_CONST_DICT(exception_locals_dict, exception_locals_dict_table);

// ---- The hierarchy --------------------------------------------------------------------------

QN_DEFINE_CONST_OBJ_TYPE(qn_type_BaseException, QN_QSTR_BaseException, QN_TYPE_FLAG_NONE, make_new,
    qn_obj_exception_make_new, print, qn_obj_exception_print, attr, exception_attr, locals_dict,
    &exception_locals_dict);

// The derived types share all their handlers with BaseException and differ in name and parent.
// __init__ sits only in BaseException's table, so the parent link leads to it.
#define QN_DEFINE_EXCEPTION(type, name, base)                                                                  \
    QN_DEFINE_CONST_OBJ_TYPE(type, name, QN_TYPE_FLAG_NONE, make_new, qn_obj_exception_make_new, print,       \
        qn_obj_exception_print, attr, exception_attr, parent, &base)

// A handler for Exception does not match the four siblings below, which hang directly from
// BaseException: generator exit, keyboard interrupt, system exit and reload pass through it.
QN_DEFINE_EXCEPTION(qn_type_Exception, QN_QSTR_Exception, qn_type_BaseException);
QN_DEFINE_EXCEPTION(qn_type_GeneratorExit, QN_QSTR_GeneratorExit, qn_type_BaseException);
QN_DEFINE_EXCEPTION(qn_type_KeyboardInterrupt, QN_QSTR_KeyboardInterrupt, qn_type_BaseException);
QN_DEFINE_EXCEPTION(qn_type_SystemExit, QN_QSTR_SystemExit, qn_type_BaseException);
QN_DEFINE_EXCEPTION(qn_type_ReloadException, QN_QSTR_ReloadException, qn_type_BaseException);
QN_DEFINE_EXCEPTION(qn_type_ArithmeticError, QN_QSTR_ArithmeticError, qn_type_Exception);
QN_DEFINE_EXCEPTION(qn_type_AssertionError, QN_QSTR_AssertionError, qn_type_Exception);
QN_DEFINE_EXCEPTION(qn_type_AttributeError, QN_QSTR_AttributeError, qn_type_Exception);
QN_DEFINE_EXCEPTION(qn_type_EOFError, QN_QSTR_EOFError, qn_type_Exception);
QN_DEFINE_EXCEPTION(qn_type_ImportError, QN_QSTR_ImportError, qn_type_Exception);
QN_DEFINE_EXCEPTION(qn_type_LookupError, QN_QSTR_LookupError, qn_type_Exception);
QN_DEFINE_EXCEPTION(qn_type_MemoryError, QN_QSTR_MemoryError, qn_type_Exception);
QN_DEFINE_EXCEPTION(qn_type_NameError, QN_QSTR_NameError, qn_type_Exception);
QN_DEFINE_EXCEPTION(qn_type_OSError, QN_QSTR_OSError, qn_type_Exception);
QN_DEFINE_EXCEPTION(qn_type_RuntimeError, QN_QSTR_RuntimeError, qn_type_Exception);
QN_DEFINE_EXCEPTION(qn_type_StopAsyncIteration, QN_QSTR_StopAsyncIteration, qn_type_Exception);
QN_DEFINE_EXCEPTION(qn_type_StopIteration, QN_QSTR_StopIteration, qn_type_Exception);
QN_DEFINE_EXCEPTION(qn_type_SyntaxError, QN_QSTR_SyntaxError, qn_type_Exception);
QN_DEFINE_EXCEPTION(qn_type_TypeError, QN_QSTR_TypeError, qn_type_Exception);
QN_DEFINE_EXCEPTION(qn_type_ValueError, QN_QSTR_ValueError, qn_type_Exception);
QN_DEFINE_EXCEPTION(qn_type_Warning, QN_QSTR_Warning, qn_type_Exception);
QN_DEFINE_EXCEPTION(qn_type_OverflowError, QN_QSTR_OverflowError, qn_type_ArithmeticError);
QN_DEFINE_EXCEPTION(qn_type_ZeroDivisionError, QN_QSTR_ZeroDivisionError, qn_type_ArithmeticError);
QN_DEFINE_EXCEPTION(qn_type_IndexError, QN_QSTR_IndexError, qn_type_LookupError);
QN_DEFINE_EXCEPTION(qn_type_KeyError, QN_QSTR_KeyError, qn_type_LookupError);
QN_DEFINE_EXCEPTION(qn_type_ConnectionError, QN_QSTR_ConnectionError, qn_type_OSError);
QN_DEFINE_EXCEPTION(qn_type_TimeoutError, QN_QSTR_TimeoutError, qn_type_OSError);
QN_DEFINE_EXCEPTION(qn_type_BrokenPipeError, QN_QSTR_BrokenPipeError, qn_type_ConnectionError);
QN_DEFINE_EXCEPTION(qn_type_NotImplementedError, QN_QSTR_NotImplementedError, qn_type_RuntimeError);
QN_DEFINE_EXCEPTION(qn_type_IndentationError, QN_QSTR_IndentationError, qn_type_SyntaxError);
QN_DEFINE_EXCEPTION(qn_type_UnicodeError, QN_QSTR_UnicodeError, qn_type_ValueError);
QN_DEFINE_EXCEPTION(qn_type_FutureWarning, QN_QSTR_FutureWarning, qn_type_Warning);
