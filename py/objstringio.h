// io.StringIO and io.BytesIO: in-memory streams.
#pragma once

#include "py/obj.h"

struct qn_obj_stringio_t {
    qn_obj_base_t base;
    vstr_t *vstr;     // null once closed
    size_t pos;       // may lie past the end: a write there zero-fills the gap
    qn_obj_t ref_obj; // the str or bytes whose data vstr borrows until the first write, or null
};

extern const qn_obj_type_t qn_type_stringio;
extern const qn_obj_type_t qn_type_bytesio;
