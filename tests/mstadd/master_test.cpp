// The master file's record layer on host files: record reads past the end, writes that extend,
// the header and entry views, trim_blanks and the directory match.
#include <gtest/gtest.h>

#include "host_files.h"

namespace {

// Checks the record layer at two levels. The RecordLayer tests put known bytes in a real file,
// open it, read or write one record by its number (counted from 1), close it and compare the whole
// file. The later tests touch no file and run the header view, entry view, trimming and directory
// match on buffers in memory. Records are compared as strings of record_len bytes, embedded zeros
// included, so a difference at any offset shows.
std::string bytes(const unsigned char* record) {
    return {record, record + record_len};
}

class RecordLayer : public ::testing::Test {
  protected:
    // The fault settings and counters are globals, so they are cleared before the host calls are
    // installed; otherwise a fault armed by one test would fire in the next. Only the directory is
    // made here: the master file does not exist until a test writes or opens it.
    void SetUp() override {
        host::reset();
        master_use(&host::files);
        file = host::fresh_dir(host::test_dir_name()) / "master";
    }
    std::filesystem::path file;
};

// A pattern that differs at every offset, so a shifted record shows.
std::string pattern(std::size_t length) {
    std::string s;
    // The step of 7 shares no factor with 256, so a byte value comes back only after 256 offsets.
    // Offset 0 holds 1 and offset 53 holds 372 - 256 = 116, so record 2 cannot pass for record 1.
    for (std::size_t i = 0; i < length; i++) s += static_cast<char>(i * 7 + 1);
    return s;
}

TEST_F(RecordLayer, ReadsMissingBytesAsZero) {
    struct Case {
        std::size_t length;
        // The lengths sit on both sides of the record edges: 52 leaves record 1 one byte short, 53
        // fills it exactly, 60 gives record 2 seven bytes and 46 zeros, and record 5 of a 106-byte
        // file starts at 212, well past the end.
        int record;
    } cases[] = {{0, 1}, {10, 1}, {52, 1}, {53, 1}, {53, 2}, {60, 2}, {106, 2}, {106, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.length << " record " << c.record);
        const std::string data = pattern(c.length);
        host::put_contents(file, data);
        ASSERT_EQ(master_open(file.c_str()), 0);
        unsigned char record[record_len];
        // Prefilled with a nonzero byte, so that bytes the read fails to clear show up instead of
        // passing as zeros.
        memset(record, 0x5a, sizeof record);
        ASSERT_EQ(master_read(c.record, record), 0);
        ASSERT_EQ(master_close(), 0);

        std::string expected(record_len, '\0');
        const std::size_t start = (c.record - 1) * record_len;
        // The replaced stretch and its replacement have equal length once clipped to the record,
        // so expected stays at 53 bytes. A start at or past the end is skipped, because substr
        // throws when its start lies beyond the data.
        if (start < data.size()) expected.replace(0, data.size() - start, data.substr(start, 53));
        EXPECT_EQ(bytes(record), expected);
        EXPECT_EQ(host::contents(file), data) << "reading changed the file";
    }
}

TEST_F(RecordLayer, OpenCreatesAndKeepsContents) {
    ASSERT_EQ(master_open(file.c_str()), 0);
    ASSERT_EQ(master_close(), 0);
    EXPECT_EQ(host::contents(file), "");

    // 80 bytes is one record and 27 bytes of the next, so an open that cut or padded the file to
    // whole records would be caught.
    host::put_contents(file, pattern(80));
    ASSERT_EQ(master_open(file.c_str()), 0);
    ASSERT_EQ(master_close(), 0);
    EXPECT_EQ(host::contents(file), pattern(80));
}

TEST_F(RecordLayer, WritesAtRecordOffsetsAndExtends) {
    const std::string one = pattern(53);
    unsigned char record[record_len];
    memset(record, 'R', sizeof record);
    const std::string rec(record_len, 'R');
    // Record n starts at (n - 1) * 53: record 3 of a one-record file lands at 106 and leaves a
    // hole from 53 to 105. The 20-byte file is overwritten from its start and grows to 53.
    struct Case {
        std::string before;
        int record;
        std::string after;
    } cases[] = {
        {one, 2, one + rec},                        // one record: exactly 106 bytes
        {one + one, 1, rec + one},                  // length unchanged
        {one + one + "xyz", 1, rec + one + "xyz"},  // bytes past the last record stay
        {"", 1, rec},
        {one, 3, one + std::string(53, '\0') + rec},  // a gap reads back as zeros
        {pattern(20), 1, rec},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "before " << c.before.size() << " record " << c.record);
        host::put_contents(file, c.before);
        ASSERT_EQ(master_open(file.c_str()), 0);
        ASSERT_EQ(master_write(c.record, record), 0);
        ASSERT_EQ(master_close(), 0);
        EXPECT_EQ(host::contents(file), c.after);
    }
}

TEST_F(RecordLayer, ShortWriteIsAFullDisk) {
    // The host write stores half the record and returns that count, not -1, and sets no reason.
    // The record layer therefore has to compare the count with the record length and supply the
    // "disk full" text itself.
    host::faults.fail_write = 1;
    host::faults.short_write = true;
    unsigned char record[record_len] = {};
    ASSERT_EQ(master_open(file.c_str()), 0);
    EXPECT_EQ(master_write(1, record), -1);
    EXPECT_STREQ(master_last_error(), "disk full");
    master_close();
}

TEST(HeaderView, DecodesLittleEndianSignedWords) {
    // The rows aim at sign handling: 80 00 must give 128, so the low byte may not be
    // sign-extended, while 00 80 must give -32768 and ff ff must give -1.
    struct Case {
        unsigned char b0, b1, b2, b3;
        int entry_count, header_word2;
    } cases[] = {
        {0x00, 0x00, 0x01, 0x00, 0, 1},          {0x80, 0x00, 0x34, 0x12, 128, 0x1234},
        {0x7f, 0x00, 0x00, 0x01, 127, 256},      {0xff, 0xff, 0xfe, 0xff, -1, -2},
        {0x00, 0x80, 0xff, 0x7f, -32768, 32767},
    };
    for (const auto& c : cases) {
        unsigned char record[record_len];
        std::string rest = pattern(header_rest_len);
        record[0] = c.b0, record[1] = c.b1, record[2] = c.b2, record[3] = c.b3;
        memcpy(record + 4, rest.data(), header_rest_len);

        master_header header;
        decode_header(record, &header);
        EXPECT_EQ(header.entry_count, c.entry_count);
        EXPECT_EQ(header.header_word2, c.header_word2);
        EXPECT_EQ(std::string(header.header_rest, header.header_rest + header_rest_len), rest);

        unsigned char encoded[record_len];
        // Filled with a marker first, so an offset that encode_header leaves unset breaks the
        // round trip.
        memset(encoded, 0x5a, sizeof encoded);
        encode_header(&header, encoded);
        EXPECT_EQ(bytes(encoded), bytes(record)) << "entry_count " << c.entry_count;
    }
}

TEST(EntryView, FieldsSitAtTheirOffsetsAndOffset52IsLeftAlone) {
    master_entry entry;
    set_text(entry.entry_prefix, 7, "PRE");
    set_text(entry.entry_name, 8, "SAMPLE");
    set_text(entry.entry_ext, 3, "DATX");  // cut at the width
    set_text(entry.entry_kind, 5, "<DIR>");
    set_text(entry.entry_text, 29, "some text");
    unsigned char record[record_len];
    // The fields take 7 + 8 + 3 + 5 + 29 = 52 bytes, offsets 0 to 51. The 0xee left at offset 52
    // shows that encode_entry does not touch the last byte; its caller has to set it.
    memset(record, 0xee, sizeof record);
    encode_entry(&entry, record);
    EXPECT_EQ(bytes(record), "PRE    SAMPLE  DAT<DIR>some text" + std::string(20, ' ') + "\xee");

    master_entry decoded;
    decode_entry(record, &decoded);
    // The fields are compared by explicit width and keep their blank padding after decoding.
    EXPECT_EQ(std::string(decoded.entry_name, 8), "SAMPLE  ");
    EXPECT_EQ(std::string(decoded.entry_kind, 5), "<DIR>");
    EXPECT_EQ(std::string(decoded.entry_text, 29), "some text" + std::string(20, ' '));
}

TEST(TrimBlanks, DropsOnlyCode32AtBothEnds) {
    struct Case {
        std::string text, trimmed;
    } cases[] = {
        {"SAMPLE  ", "SAMPLE"},
        {"  SAMPLE", "SAMPLE"},
        {" SAMPLE ", "SAMPLE"},
        {"        ", ""},
        {"", ""},
        {" A  B ", "A  B"},
        {std::string("\0SAMPLE ", 8), std::string("\0SAMPLE", 7)},
        {"\tSAMPLE\t", "\tSAMPLE\t"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        // Trimming works in place: the kept text is moved to the front and its length returned, so
        // "  SAMPLE" gives 6 with SAMPLE in the first six bytes. Bytes past that length are not
        // checked.
        int length = trim_blanks(text.data(), static_cast<int>(text.size()));
        EXPECT_EQ(text.substr(0, length), c.trimmed) << '"' << c.text << '"';
    }
}

TEST(DirectoryMatch, NameTrimmedKindExact) {
    struct Case {
        const char* name;  // 8 bytes
        const char* kind;  // 5 bytes
        bool match;
    } cases[] = {
        {"SAMPLE  ", "<DIR>", true},  {"  SAMPLE", "<DIR>", true},  {" SAMPLE ", "<DIR>", true},
        {"sample  ", "<DIR>", false}, {"SAMPLES ", "<DIR>", false}, {"SAMPL   ", "<DIR>", false},
        {"SAMPLE  ", "     ", false}, {"SAMPLE  ", "<dir>", false}, {"SAMPLE  ", " <DIR", false},
        {"SAM PLE ", "<DIR>", false}, {"        ", "<DIR>", false},
    };
    for (const auto& c : cases) {
        master_entry entry;
        // Blanks the fields the match is not about, so the entry holds no indeterminate bytes.
        memset(&entry, ' ', sizeof entry);
        memcpy(entry.entry_name, c.name, 8);
        memcpy(entry.entry_kind, c.kind, 5);
        EXPECT_EQ(is_dir_entry(&entry, "SAMPLE") != 0, c.match)
            << '"' << c.name << "\" \"" << c.kind << '"';
    }
}

}  // namespace
