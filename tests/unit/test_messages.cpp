// Compressed message records: every record expands to its text, in a buffer of exactly
// decompress_length bytes, without an interpreter or heap.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "py/errtext.h"

static qn_rom_error_text_t record_of(size_t index) {
    return (qn_rom_error_text_t)&qn_message_records[qn_message_offsets[index]];
}

TEST(Messages, EveryRecordExpandsToItsTextWithinItsBuffer) {
    const size_t guard = 8;
    for (size_t i = 0; i < QN_MESSAGE_COUNT; ++i) {
        SCOPED_TRACE(qn_message_texts[i]);
        qn_rom_error_text_t msg = record_of(i);
        size_t size = decompress_length(msg);
        ASSERT_EQ(size, strlen(qn_message_texts[i]) + 1);
        std::vector<char> buf(size + guard, '\x5a');
        char *text = decompress(msg, buf.data());
        EXPECT_EQ(text, buf.data());
        EXPECT_STREQ(text, qn_message_texts[i]);
        EXPECT_EQ(std::string(buf.data() + size, guard), std::string(guard, '\x5a'));
    }
}

// The round trip above covers the escape and dictionary paths only if the records use them.
TEST(Messages, RecordsUseQstrEscapesAndDictionaryWords) {
    bool escape = false;
    bool word = false;
    for (uint8_t symbol : qn_message_values) {
        escape |= symbol == QN_MESSAGE_QSTR_ESCAPE;
        word |= symbol >= QN_MESSAGE_WORD_FIRST && symbol < QN_MESSAGE_WORD_FIRST + QN_MESSAGE_WORD_COUNT;
    }
    EXPECT_TRUE(escape);
    EXPECT_TRUE(word);
}

TEST(Messages, SerialWriteCompressedPrintsTheText) {
    std::string expected;
    testing::internal::CaptureStdout();
    for (size_t i = 0; i < QN_MESSAGE_COUNT; ++i) {
        serial_write_compressed(record_of(i));
        expected += qn_message_texts[i];
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}
