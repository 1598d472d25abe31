// Message texts: every message is stored as a compressed record and expanded only when shown.
//
// QN_ERROR_TEXT(literal) names the record of a message; the build collects every such text from
// the sources and generates the records, so the argument must be a plain string literal.
#pragma once

#include "py/qnprint.h"

struct compressed_string_t {
    uint8_t data; // decoded length in bytes, without the terminating NUL
    uint8_t tail[];
};

#include "genhdr/messages.generated.h"

constexpr bool qn_message_text_equal(const char *a, const char *b) {
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

constexpr size_t qn_message_index(const char *text) {
    for (size_t i = 0; i < QN_MESSAGE_COUNT; ++i) {
        if (qn_message_text_equal(qn_message_texts[i], text)) {
            return i;
        }
    }
    return QN_MESSAGE_COUNT; // not collected: indexing the offsets below fails to compile
}

template <size_t index>
struct qn_message_record_offset {
    static constexpr uint16_t value = qn_message_offsets[index];
};

#define QN_ERROR_TEXT(text) \
    ((qn_rom_error_text_t)&qn_message_records[qn_message_record_offset<qn_message_index(text)>::value])
#define QN_COMPRESSED_ROM_TEXT(text) QN_ERROR_TEXT(text)

// Size of the buffer that decompress needs, including the terminating NUL.
static inline size_t decompress_length(qn_rom_error_text_t compressed) { return compressed->data + 1; }
// Expands a message into buf (decompress_length bytes) and returns buf.
char *decompress(qn_rom_error_text_t compressed, char *buf);
// Prints a message on the console.
void serial_write_compressed(qn_rom_error_text_t compressed);
