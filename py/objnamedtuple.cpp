// Named tuples and attribute tuples.
#include "py/objnamedtuple.h"

#include "py/objstr.h"
#include "py/runtime.h"

// ---- Shared by both forms -----------------------------------------------------------------

// "(name=repr, ...)".
static void print_fields(const qn_print_t *print, const qstr *fields, const qn_obj_tuple_t *o) {
    // Two fields come out as (a=1, b=2), and a single one as (a=1) without a tuple's trailing
    // comma. fields must have at least o->len entries, since one index walks both arrays.
    qn_print_str(print, "(");
    for (size_t i = 0; i < o->len; i++) {
        if (i > 0) {
            qn_print_str(print, ", ");
        }
        qn_printf(print, "%q=", fields[i]);
        qn_obj_print_helper(print, o->items[i], PRINT_REPR);
    }
    qn_print_str(print, ")");
}

// Loads a field by name; other names continue in the tuple methods.
static void load_field(const qstr *fields, const qn_obj_tuple_t *o, qstr attr, qn_obj_t *dest) {
    // The position of a name in fields is the position of its item, so a linear scan is enough. If
    // a name occurs twice, the first match wins.
    for (size_t i = 0; i < o->len; i++) {
        if (fields[i] == attr) {
            dest[0] = o->items[i];
            return;
        }
    }
    // dest[0] is still null here; the sentinel in dest[1] is what sends the lookup on to the
    // type's locals_dict.
    dest[1] = QN_OBJ_SENTINEL;
}

// ---- Named tuples -------------------------------------------------------------------------

static qn_obj_namedtuple_fields_t *namedtuple_fields(const qn_obj_type_t *type) {
    // The table has no pointer of its own: it sits at a fixed byte offset behind the type record.
    // This holds just for types allocated by namedtuple_type_new; with another type the result
    // would point into unrelated memory.
    return (qn_obj_namedtuple_fields_t *)((const uint8_t *)type + QN_OBJ_TYPE_FULL_SIZE);
}

// Builds an instance from positional values followed by keyword pairs. args holds n_args values
// and then n_kw name/value pairs, so the k-th pair starts at args[n_args + 2 * k].
static qn_obj_t namedtuple_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    const qn_obj_namedtuple_fields_t *f = namedtuple_fields(type);
    size_t n = f->n_fields;
    // With the total equal to n, and the loop below refusing unknown names and filled slots, no
    // field can be left empty at the end. For fields x, y the call P(1, x=2) passes this test but
    // fails later, because x already holds 1.
    if (n_args + n_kw != n) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("function takes %d positional arguments but %d were given"), (int)n,
            (int)(n_args + n_kw));
    }
    qn_obj_tuple_t *o = qn_obj_malloc_var(qn_obj_tuple_t, items, qn_obj_t, n, type);
    o->len = n;
    if (n_args > 0) {
        memcpy(o->items, args, n_args * sizeof(qn_obj_t));
    }
    // Keywords fill the remaining fields; a slot still null is unfilled.
    for (size_t k = 0; k < n_kw; k++) {
        qstr name = QN_OBJ_QSTR_VALUE(args[n_args + 2 * k]);
        size_t i = 0;
        while (i < n && f->fields[i] != name) {
            i++;
        }
        if (i == n) {
            qn_raise_TypeError_varg(QN_ERROR_TEXT("unexpected keyword argument '%q'"), name);
        }
        // The test relies on slots being null until they are written, and it catches both a
        // positional value and an earlier keyword for the same field.
        if (o->items[i] != QN_OBJ_NULL) {
            qn_raise_TypeError_varg(QN_ERROR_TEXT("function got multiple values for argument '%q'"), name);
        }
        o->items[i] = args[n_args + 2 * k + 1];
    }
    return QN_OBJ_FROM_PTR(o);
}

static void namedtuple_print(const qn_print_t *print, qn_obj_t o_in, qn_print_kind_t kind) {
    (void)kind;
    qn_obj_tuple_t *o = (qn_obj_tuple_t *)QN_OBJ_TO_PTR(o_in);
    // The type's own name goes in front, giving for example P(x=1, y=2).
    qn_printf(print, "%q", o->base.type->name);
    print_fields(print, namedtuple_fields(o->base.type)->fields, o);
}

static void namedtuple_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    // A load arrives with dest[0] null. Anything else is a store or a delete, which is refused for
    // methods and unknown names as well as for fields.
    if (dest[0] != QN_OBJ_NULL) {
        qn_raise_AttributeError(QN_ERROR_TEXT("can't set attribute"));
    }
    qn_obj_tuple_t *o = (qn_obj_tuple_t *)QN_OBJ_TO_PTR(self_in);
    load_field(namedtuple_fields(o->base.type)->fields, o, attr, dest);
}

// A type record with every slot reserved, followed by the field table.
static qn_obj_type_t *namedtuple_type_new(qstr name, size_t n_fields) {
    // Zeroed memory leaves the slots that are not set below empty. One block holds the record, the
    // count and the names, so the names live exactly as long as the type does.
    qn_obj_type_t *type = (qn_obj_type_t *)m_malloc0(
        QN_OBJ_TYPE_FULL_SIZE + sizeof(qn_obj_namedtuple_fields_t) + n_fields * sizeof(qstr));
    type->base.type = &qn_type_type;
    type->flags = QN_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE | QN_TYPE_FLAG_SUBSCR_ALLOWS_STACK_SLICE;
    type->name = (uint16_t)name;
    // The last argument is the slot's index and has to differ from slot to slot. Apart from
    // make_new, print and attr, the behaviour is that of the plain tuple.
    QN_OBJ_TYPE_SET_SLOT(type, make_new, namedtuple_make_new, 0);
    QN_OBJ_TYPE_SET_SLOT(type, print, namedtuple_print, 1);
    QN_OBJ_TYPE_SET_SLOT(type, unary_op, qn_obj_tuple_unary_op, 2);
    QN_OBJ_TYPE_SET_SLOT(type, binary_op, qn_obj_tuple_binary_op, 3);
    QN_OBJ_TYPE_SET_SLOT(type, attr, namedtuple_attr, 4);
    QN_OBJ_TYPE_SET_SLOT(type, subscr, qn_obj_tuple_subscr, 5);
    QN_OBJ_TYPE_SET_SLOT(type, iter, qn_obj_tuple_getiter, 6);
    QN_OBJ_TYPE_SET_SLOT(type, parent, &qn_type_tuple, 7);
    QN_OBJ_TYPE_SET_SLOT(type, locals_dict, &qn_obj_tuple_locals_dict, 8);
    // The names themselves are left zero here; namedtuple fills them in before the type is handed
    // out.
    namedtuple_fields(type)->n_fields = n_fields;
    return type;
}

static qn_obj_t namedtuple(qn_obj_t name_in, qn_obj_t fields_in) {
    qstr name = qn_obj_str_get_qstr(name_in);
    qn_obj_type_t *type;
    if (qn_obj_is_str(fields_in)) {
        // Whitespace-separated names: count them, then intern each.
        GET_STR_DATA_LEN(fields_in, data, len);
        size_t n_fields = 0;
        for (size_t i = 0; i < len; i++) {
            // A name starts at a non-space character that is first or follows a space. In "x  y"
            // that is true at index 0 and index 3, so the count is 2; an empty string gives 0.
            if (!unichar_isspace(data[i]) && (i == 0 || unichar_isspace(data[i - 1]))) {
                n_fields++;
            }
        }
        // The count has to be known by now because the name table is part of the type's allocation
        // and cannot grow.
        type = namedtuple_type_new(name, n_fields);
        qstr *fields = namedtuple_fields(type)->fields;
        size_t i = 0;
        for (size_t k = 0; k < n_fields; k++) {
            // No check against len is needed: the first pass counted a name for this round, so a
            // non-space character is still ahead.
            while (unichar_isspace(data[i])) {
                i++;
            }
            size_t start = i;
            while (i < len && !unichar_isspace(data[i])) {
                i++;
            }
            // The slice is not zero-terminated, so its length is passed along. For "x  y" the
            // second round has start 3 and length 1.
            fields[k] = qstr_from_strn((const char *)data + start, i - start);
        }
    } else {
        size_t n_fields;
        qn_obj_t *items;
        qn_obj_get_array(fields_in, &n_fields, &items);
        type = namedtuple_type_new(name, n_fields);
        qstr *fields = namedtuple_fields(type)->fields;
        for (size_t k = 0; k < n_fields; k++) {
            fields[k] = qn_obj_str_get_qstr(items[k]);
        }
    }
    return QN_OBJ_FROM_PTR(type);
}
QN_DEFINE_CONST_FUN_OBJ_2(qn_namedtuple_obj, namedtuple);

// ---- Attribute tuples ---------------------------------------------------------------------

static const qstr *attrtuple_fields(const qn_obj_tuple_t *o) {
    // The word just behind the last item holds the address of the name table, not an object. It
    // must not be treated as an item.
    return (const qstr *)QN_OBJ_TO_PTR(o->items[o->len]);
}

qn_obj_t qn_obj_new_attrtuple(const qstr *fields, size_t n, const qn_obj_t *items) {
    // One word more than n is allocated for the table address, while len stays n, so tuple code
    // that goes by len does not see it. QN_DEFINE_ATTRTUPLE lays out its constants the same way.
    qn_obj_tuple_t *o = qn_obj_malloc_var(qn_obj_tuple_t, items, qn_obj_t, n + 1, &qn_type_attrtuple);
    o->len = n;
    memcpy(o->items, items, n * sizeof(qn_obj_t));
    o->items[n] = QN_OBJ_FROM_PTR((void *)fields);
    return QN_OBJ_FROM_PTR(o);
}

static void attrtuple_print(const qn_print_t *print, qn_obj_t o_in, qn_print_kind_t kind) {
    (void)kind;
    qn_obj_tuple_t *o = (qn_obj_tuple_t *)QN_OBJ_TO_PTR(o_in);
    print_fields(print, attrtuple_fields(o), o);
}

static void attrtuple_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    // A store or delete leaves dest as it was, whereas a named tuple raises its own error here.
    if (dest[0] == QN_OBJ_NULL) {
        qn_obj_tuple_t *o = (qn_obj_tuple_t *)QN_OBJ_TO_PTR(self_in);
        load_field(attrtuple_fields(o), o, attr, dest);
    }
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_attrtuple, QN_QSTR_tuple,
    QN_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE | QN_TYPE_FLAG_SUBSCR_ALLOWS_STACK_SLICE, print, attrtuple_print, unary_op,
    qn_obj_tuple_unary_op, binary_op, qn_obj_tuple_binary_op, attr, attrtuple_attr, subscr, qn_obj_tuple_subscr, iter,
    qn_obj_tuple_getiter, locals_dict, &qn_obj_tuple_locals_dict);
