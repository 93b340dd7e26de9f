// The text of a cast's output events: JSON strings that asciinema reads whatever the bytes.
#include <gtest/gtest.h>

#include "cast.h"

namespace {

TEST(CastText, BytesBecomeValidJsonText) {
    struct Case {
        std::string bytes, json;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"\x1b[0m\r\n\a", "\"\\u001b[0m\\u000d\\u000a\\u0007\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"\xE2\x95\x94\xE2\x95\x90", "\"\xE2\x95\x94\xE2\x95\x90\""},  // box drawing kept
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},                  // four bytes kept
        {"a\xFFz", "\"a\\ufffdz\""},                                   // not UTF-8
        {"\xE2\x95", "\"\\ufffd\\ufffd\""},                            // cut short
        {"\xC0\xAF", "\"\\ufffd\\ufffd\""},                            // overlong '/'
        {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},                 // a surrogate
        {std::string("\0x", 2), "\"\\u0000x\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dosrun::cast_json_string(c.bytes), c.json) << ::testing::PrintToString(c.bytes);
}

}  // namespace
