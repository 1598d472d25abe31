// The memory reader.
#include "py/reader.h"

#include "py/misc.h"

namespace {

// Serves a buffer already in memory one byte at a time, through the callbacks and state pointer
// that qn_reader_new_mem puts in a qn_reader_t. The state is a heap block that close frees, along
// with the text when free_len marks it as owned, so nothing may be read after close.
struct qn_reader_mem_t {
    size_t free_len; // allocated size of beg, or 0 / QN_READER_IS_ROM when it is not ours to free
    const uint8_t *beg;
    const uint8_t *cur;
    const uint8_t *end;
};

qn_uint_t mem_readbyte(void *data) {
    qn_reader_mem_t *reader = (qn_reader_mem_t *)data;
    if (reader->cur < reader->end) {
        return *reader->cur++;
    }
    return QN_READER_EOF;
}

void mem_close(void *data) {
    qn_reader_mem_t *reader = (qn_reader_mem_t *)data;
    if (reader->free_len != 0 && reader->free_len != QN_READER_IS_ROM) {
        m_del(char, (char *)reader->beg, reader->free_len);
    }
    m_del_obj(qn_reader_mem_t, reader);
}

} // namespace

void qn_reader_new_mem(qn_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len) {
    qn_reader_mem_t *rm = m_new_obj(qn_reader_mem_t);
    rm->free_len = free_len;
    rm->beg = buf;
    rm->cur = buf;
    rm->end = buf + len;
    reader->data = rm;
    reader->readbyte = mem_readbyte;
    reader->close = mem_close;
}
