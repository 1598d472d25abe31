// Compiled-module files (.qnc): a module's qstr and constant tables and its tree of raw codes,
// whose code blocks are stored exactly in the in-memory bytecode format.
//
//   header      'W', version 6, features (bits 0-1 sub-version, bits 2-7 native architecture
//               masked with 0x2f after the shift, 0x40 architecture flags follow), small-int bits
//   n_qstr      varuint, then the qstr table: odd v = built-in qstr v >> 1, even v = length
//               v >> 1, that many bytes of text and a terminator
//   n_obj       varuint, then the constant table: a type byte and its content
//   raw code    varuint kind (bits 0-1, 0 = bytecode) | has children (bit 2) | code length << 3,
//               the code block, then with children their count and the children
#pragma once

#include "py/emitglue.h"
#include "py/qnprint.h"
#include "py/reader.h"

#define QN_QNC_MAGIC ('W')
#define QN_QNC_VERSION (6)
#define QN_QNC_SUB_VERSION (3)

struct qn_compiled_module_t {
    qn_module_context_t *context; // supplied by the caller with the module's globals
    const qn_raw_code_t *rc;      // the module's top-level code
};

// Reads a whole file from reader into cm: the context's tables and the raw-code tree. The
// reader is closed in all cases. A malformed or truncated file raises ValueError.
void qn_raw_code_load(qn_reader_t *reader, qn_compiled_module_t *cm);
void qn_raw_code_load_mem(const uint8_t *buf, size_t len, qn_compiled_module_t *cm);
inline void qn_raw_code_load_file(qstr filename, qn_compiled_module_t *cm) {
    qn_reader_t reader;
    qn_reader_new_file(&reader, filename);
    qn_raw_code_load(&reader, cm);
}

// Writes cm (for example the result of qn_compile_to_raw_code) in the same format.
void qn_raw_code_save(const qn_compiled_module_t *cm, const qn_print_t *print);
