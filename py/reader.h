// Byte sources for the lexer.
#pragma once

#include "py/qstr.h"

// The end marker of readbyte: the all-ones word.
#define QN_READER_EOF ((qn_uint_t)(-1))
// free_len of a memory reader whose text lives in read-only memory and is referenced in place.
#define QN_READER_IS_ROM ((size_t)(-1))

struct qn_reader_t {
    void *data;
    qn_uint_t (*readbyte)(void *data); // next byte 0..255, or QN_READER_EOF
    void (*close)(void *data);
};

// Reads len bytes at buf. free_len: 0 leaves the buffer to the caller, QN_READER_IS_ROM marks
// read-only text, any other value is the allocated size of buf, freed on close.
void qn_reader_new_mem(qn_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len);
// Reads an open file; raises OSError when it cannot be opened or read.
void qn_reader_new_file(qn_reader_t *reader, qstr filename);
