// MSTADD's sequence on host master files, byte for byte: built, already listed, appended, full,
// damaged, and every failure of the file access, including one between the two writes.
#include <gtest/gtest.h>

#include "host_files.h"

namespace {

// Runs mstadd_run on master files built byte by byte, then compares the result code, the whole
// file, the console text and the call counters. The cases cover its paths by entry count: 0
// rebuilds the header and first entry, 1 to 127 searches and appends if SAMPLE is not listed, 128
// or more shows the full notice, and a negative count is reported as damage. Entry n lives in
// record n + 1, behind the header. The host state is global, so faults are armed after a reset and
// before the run.
const std::string kZeros49(49, '\0');
const char kFullNotice[] =
    " The master file in the Helixar Data directory is FULL\n\n Press <rtn> to continue ";

std::string word(int value) {
    // Low byte first, as the header stores its words: 300 becomes 2c 01 and -1 becomes ff ff.
    return {static_cast<char>(value & 0xff), static_cast<char>((value >> 8) & 0xff)};
}

std::string header(int count, int word2, const std::string& rest = kZeros49) {
    // 2 + 2 + 49 bytes make one 53-byte record. The last byte of rest is therefore offset 52, the
    // byte that a new entry takes over from the header.
    return word(count) + word(word2) + rest;
}

// An entry record: name (8), kind (5), offset 52, the other fields filled with marks so a
// rewrite shows.
std::string entry(const std::string& name, const std::string& kind, char last = '\0') {
    // The pieces add up to 7 + 8 + 3 + 5 + 29 + 1 = 53 only if the caller pads name to 8 and kind
    // to 5. A shorter argument would shift every record after it.
    return "prefix." + name + "ext" + kind + std::string(29, 't') + last;
}

// The SAMPLE directory entry exactly as MSTADD writes it.
std::string sample_entry(char last) {
    return std::string(7, ' ') + "SAMPLE  " + "   " + "<DIR>" + std::string(29, ' ') + last;
}

// A header_rest that differs at every offset and ends in `last` (offset 52).
std::string rest_pattern(char last) {
    std::string rest;
    // 48 bytes from 0x80 to 0xaf, plus last, fill the 49 bytes. None of the 48 is zero or blank,
    // so a cleared or shifted header shows.
    for (int i = 0; i < 48; i++) rest += static_cast<char>(0x80 + i);
    return rest + last;
}

std::string others(int n) {
    std::string records;
    for (int i = 0; i < n; i++) {
        // Counting from 1000 keeps the number at four digits, so "FILE1000" fills the 8-byte name.
        // The last byte runs through a to z to tell neighbours apart, and the kind is not <DIR>,
        // so these entries do not stop the search.
        std::string number = std::to_string(1000 + i);
        records += entry("FILE" + number, "DAT  ", static_cast<char>('a' + i % 26));
    }
    return records;
}

// Record n of file contents, missing bytes as zero.
std::string record(const std::string& data, int n) {
    const std::size_t start = static_cast<std::size_t>(n - 1) * 53;
    // A record that starts past the end comes back as 53 zeros, as the record layer reads it,
    // which lets cut or empty files be compared record by record.
    std::string r = start < data.size() ? data.substr(start, 53) : "";
    r.resize(53, '\0');
    return r;
}

int decoded_count(const std::string& data) {
    const std::string h = record(data, 1);
    // The casts to unsigned char stop a byte of 0x80 or more from smearing its sign over the
    // other, and int16_t then makes ff ff read as -1. An empty file gives 0.
    return static_cast<int16_t>(static_cast<unsigned char>(h[0]) | static_cast<unsigned char>(h[1])
                                                                       << 8);
}

class Mstadd : public ::testing::Test {
  protected:
    // Both the file calls and the console are replaced, so the notice's wait for a key only counts
    // a line and does not block the test.
    void SetUp() override {
        host::reset();
        mstadd_use(&host::files, &host::console);
        dir = host::fresh_dir(host::test_dir_name());
        file = dir / "master";
    }
    int run() { return mstadd_run(dir.c_str()); }
    std::filesystem::path dir, file;
};

TEST_F(Mstadd, NoFileBuildsTwoRecords) {
    ASSERT_EQ(run(), 0);
    // With no header to read, the rest and offset 52 are zeros, and both header words become 1.
    EXPECT_EQ(host::contents(file), header(1, 1) + sample_entry('\0'));
    EXPECT_EQ(host::contents(file).size(), 106u);
    EXPECT_EQ(host::said, "");
    // The name is recorded as MSTADD built it, with a backslash; the host call turns that into '/'
    // before it reaches the disk.
    EXPECT_EQ(host::opened, dir.string() + "\\master");
}

TEST_F(Mstadd, CountZeroRebuildsHeaderAndFirstEntry) {
    const std::string rest = rest_pattern('\xab');
    // A rebuild sets the count and the second word to 1 (the 7 is lost), keeps the rest of the
    // header, and replaces record 2 whatever it held. In the second row the file ends after 24
    // bytes, so the remaining 29 count as zeros, offset 52 among them. In the last row the old
    // SAMPLE sits in record 3, beyond the new count of 1, and stays there.
    struct Case {
        const char* what;
        std::string before, after;
    } cases[] = {
        {"empty file", "", header(1, 1) + sample_entry('\0')},
        {"short file reads as zeros", word(0) + word(7) + rest.substr(0, 20),
         header(1, 1, rest.substr(0, 20) + std::string(29, '\0')) + sample_entry('\0')},
        {"header only", header(0, 7, rest), header(1, 1, rest) + sample_entry('\xab')},
        {"later records untouched",
         header(0, 7, rest) + entry("OLD     ", "<DIR>") + others(2) + "tail",
         header(1, 1, rest) + sample_entry('\xab') + others(2) + "tail"},
        {"an old SAMPLE entry is not looked for",
         header(0, 7, rest) + others(1) + sample_entry('x'),
         header(1, 1, rest) + sample_entry('\xab') + sample_entry('x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host::put_contents(file, c.before);
        ASSERT_EQ(run(), 0);
        EXPECT_EQ(host::contents(file), c.after);
    }
}

TEST_F(Mstadd, SampleListedLeavesTheFileAlone) {
    const std::string rest = rest_pattern('\x11');
    // The match may sit anywhere among the counted entries. With 127 entries it is in record 128,
    // so a search that stopped one short would append a second SAMPLE.
    struct Case {
        const char* what;
        std::string before;
    } cases[] = {
        {"padded right, first", header(3, 9, rest) + entry("SAMPLE  ", "<DIR>") + others(2)},
        {"padded left, last", header(3, 9, rest) + others(2) + entry("  SAMPLE", "<DIR>")},
        {"among non-directory SAMPLEs", header(3, 9, rest) + entry("SAMPLE  ", "FILE ") +
                                            entry(" SAMPLE ", "<DIR>") +
                                            entry("sample  ", "<DIR>")},
        {"count 127", header(127, 9, rest) + others(126) + entry("SAMPLE  ", "<DIR>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host::put_contents(file, c.before);
        ASSERT_EQ(run(), 0);
        EXPECT_EQ(host::contents(file), c.before);
        // The counter is not reset between cases, so one write in an earlier case would also fail
        // the later ones.
        EXPECT_EQ(host::writes, 0);
    }
}

TEST_F(Mstadd, AppendsWhenNoDirectoryEntryMatches) {
    const std::string rest = rest_pattern('\x5c');
    // Each last entry misses the match by one trait, so the search runs to its end. With a count
    // of 2 the new entry goes to record 4 and the count becomes 3; the second word keeps its 9,
    // unlike in a rebuild.
    struct Case {
        const char* what;
        std::string entries;
    } cases[] = {
        {"kind in lower case", entry("SAMPLE  ", "<dir>", 'k')},
        {"kind blank", entry("SAMPLE  ", "     ", 'k')},
        {"kind shifted", entry("SAMPLE  ", " <DIR", 'k')},
        {"name in lower case", entry("sample  ", "<DIR>", 'k')},
        {"longer name", entry("SAMPLES ", "<DIR>", 'k')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The last entry read ends in 'k'; the new entry still carries the header's offset 52.
        const std::string before = header(2, 9, rest) + others(1) + c.entries;
        host::put_contents(file, before);
        ASSERT_EQ(run(), 0);
        EXPECT_EQ(host::contents(file),
                  header(3, 9, rest) + others(1) + c.entries + sample_entry('\x5c'));
    }
}

TEST_F(Mstadd, AppendOverwritesARecordPastTheCount) {
    // The count is 1 but the file has four records: header, FILE1000, FILE1001 and FILE1002. The
    // new entry goes to record count + 2 = 3, over FILE1001, and FILE1002 stays. The place comes
    // from the count, not from the file length.
    const std::string before = header(1, 2) + others(1) + others(3).substr(53);
    host::put_contents(file, before);
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(host::contents(file),
              header(2, 2) + others(1) + sample_entry('\0') + others(3).substr(106));
}

TEST_F(Mstadd, Count127TakesTheLastEntryThenTheFileIsFull) {
    const std::string rest = rest_pattern('\x01');
    host::put_contents(file, header(127, 4, rest) + others(127));
    ASSERT_EQ(run(), 0);
    // 127 is the highest count that still takes an entry. It goes to record 129, and the file ends
    // at 129 * 53 = 6837 bytes.
    const std::string full = header(128, 4, rest) + others(127) + sample_entry('\x01');
    EXPECT_EQ(host::contents(file), full);
    EXPECT_EQ(full.size(), 129u * 53);
    EXPECT_EQ(host::lines_read, 0);

    // SAMPLE is now listed, yet the second run shows the notice: the full check comes before the
    // search. The result is still 0, so a full file is not reported as a failure.
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(host::contents(file), full);
    EXPECT_EQ(host::said, kFullNotice);
    EXPECT_EQ(host::lines_read, 1);
}

TEST_F(Mstadd, FullFileShowsTheNoticeAndIsLeftAlone) {
    // The count alone decides, even when the records it promises are missing or SAMPLE is among
    // them. 32767 is the largest value a signed word holds.
    struct Case {
        const char* what;
        std::string before;
    } cases[] = {
        {"128 with SAMPLE listed", header(128, 1) + entry("SAMPLE  ", "<DIR>")},
        {"128, records missing", header(128, 1) + others(2)},
        {"more than 128", header(300, 1)},
        {"largest count", header(32767, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The console text and line count add up over runs, so they are cleared for each case.
        host::reset();
        host::put_contents(file, c.before);
        ASSERT_EQ(run(), 0);
        EXPECT_EQ(host::contents(file), c.before);
        EXPECT_EQ(host::said, kFullNotice);
        EXPECT_EQ(host::lines_read, 1);
        EXPECT_EQ(host::writes, 0);
    }
}

TEST_F(Mstadd, NegativeCountIsDamaged) {
    // -128 is stored as 80 ff. Read by its low byte alone it would look like 128 and bring up the
    // full notice, so the count in the message also proves that the whole signed word was used.
    for (int count : {-1, -128, -32768}) {
        SCOPED_TRACE(count);
        host::reset();
        const std::string before = header(count, 1) + entry("SAMPLE  ", "<DIR>");
        host::put_contents(file, before);
        EXPECT_EQ(run(), mstadd_damaged);
        EXPECT_EQ(host::contents(file), before);
        EXPECT_EQ(host::said, " The master file " + dir.string() +
                                  "\\master is damaged (entry count " + std::to_string(count) +
                                  "); it was left unchanged\n");
        // Unlike the full notice, the damage message does not wait for a key.
        EXPECT_EQ(host::lines_read, 0);
    }
}

TEST_F(Mstadd, RunningTwiceEqualsRunningOnce) {
    // The starts lead through both ways of writing, rebuild and append. After either one SAMPLE is
    // listed, so the second run finds it and has nothing to add.
    const std::string starts[] = {
        "",
        header(0, 3, rest_pattern('z')),
        header(2, 3, rest_pattern('z')) + others(2),
        header(1, 3) + entry("SAMPLE  ", "<dir>"),
    };
    for (const auto& before : starts) {
        host::put_contents(file, before);
        ASSERT_EQ(run(), 0);
        const std::string once = host::contents(file);
        ASSERT_EQ(run(), 0);
        EXPECT_EQ(host::contents(file), once);
    }
}

// Which file a path names, seen through a failing open: the message says what and where.
TEST_F(Mstadd, FileNameFromThePath) {
    // A backslash is put between path and name unless the path already ends in '\' or '/'. An
    // empty path gets one too, which names the root directory.
    struct Case {
        const char* path;
        const char* name;
    } cases[] = {
        {"C:\\HX-DATA", "C:\\HX-DATA\\master"},
        {"\\HX-DATA", "\\HX-DATA\\master"},
        {"", "\\master"},
        {"E:\\", "E:\\master"},
        {"\\", "\\master"},
        {"E:/DATA/", "E:/DATA/master"},
        {"D:\\MY DATA", "D:\\MY DATA\\master"},
    };
    for (const auto& c : cases) {
        host::reset();
        // The host call records the name before it fails, so drive paths can be checked without
        // creating files under odd names on the host.
        host::faults.fail_open = true;
        EXPECT_EQ(mstadd_run(c.path), mstadd_file_failed);
        EXPECT_EQ(host::opened, c.name);
        EXPECT_EQ(host::said,
                  std::string(" Cannot open the master file ") + c.name + ": path not found\n");
    }
}

TEST_F(Mstadd, PathTooLongOpensNothing) {
    // The path is 203 characters long. An empty opened name shows that the length is refused
    // before any file call could act on a cut name.
    const std::string path = "C:\\" + std::string(200, 'D');
    EXPECT_EQ(mstadd_run(path.c_str()), mstadd_bad_path);
    EXPECT_EQ(host::opened, "");
    EXPECT_NE(host::said.find("too long"), std::string::npos) << host::said;
}

// A failed write or read ends the run with a message naming the file, and no header on disk
// ever counts an entry record that is not there.
TEST_F(Mstadd, FailuresKeepEveryCountedRecord) {
    const std::string rest = rest_pattern('r');
    const std::string starts[] = {
        "",                                  // built
        header(0, 5, rest) + others(2),      // rebuilt
        header(2, 5, rest) + others(2),      // appended
        header(127, 5, rest) + others(127),  // appended as the last entry
    };
    struct Fault {
        const char* what;
        host::Faults faults;
        const char* message;
        // Compared as a zero-padded record, so an empty file and one with a zeroed header count as
        // the same.
        bool header_kept;  // the fault comes before the header is written
    } faults[] = {
        {"entry write fails", {.fail_write = 1}, "write the master file", true},
        {"entry write short",
         {.fail_write = 1, .short_write = true},
         "write the master file",
         true},
        {"header write fails", {.fail_write = 2}, "write the master file", true},
        // Half a header on disk: the new count may stand, its entry is already there.
        {"header write short",
         {.fail_write = 2, .short_write = true},
         "write the master file",
         false},
        {"header read fails", {.fail_read = 1}, "read the master file", true},
        {"close fails", {.fail_close = true}, "close the master file", false},
    };
    for (const auto& before : starts) {
        for (const auto& fault : faults) {
            SCOPED_TRACE(testing::Message() << fault.what << ", file of " << before.size());
            host::reset();
            host::put_contents(file, before);
            // Armed after the reset, which would clear it. Preparing the file does not go through
            // the host calls, so it does not use up a read or write number.
            host::faults = fault.faults;
            EXPECT_EQ(run(), mstadd_file_failed);
            EXPECT_NE(host::said.find(std::string(" Cannot ") + fault.message + " " + dir.string() +
                                      "\\master: "),
                      std::string::npos)
                << host::said;

            const std::string after = host::contents(file);
            if (fault.header_kept) {
                EXPECT_EQ(record(after, 1), record(before, 1))
                    << "a header was written after a failure";
            }
            const int count = decoded_count(after);
            if (count > 0) {
                // The header takes a record too: a count of 3 needs 4 * 53 = 212 bytes.
                EXPECT_GE(after.size(), static_cast<std::size_t>(count + 1) * 53)
                    << "the header counts " << count << " entries";
            }
            // Entries counted before the run fill records 2 to count + 1 and must survive any of
            // the faults. For a count of 0 the loop does not run.
            for (int n = 2; n <= decoded_count(before) + 1; n++)
                EXPECT_EQ(record(after, n), record(before, n)) << "entry " << n - 1;
        }
    }
}

// A run whose writes fail leaves the file as it was: no file when there was none (never an
// empty or cut master), else byte for byte, however far the failed writes got.
TEST_F(Mstadd, FailedWritesPutTheFileBack) {
    const std::string rest = rest_pattern('r');
    // The starts need different ways back: a missing file must be gone again, a 13-byte header
    // must return to 13 bytes without padding, and an append over record 3 needs that record's old
    // bytes, since cutting the file would not bring them back.
    struct Start {
        const char* what;
        bool exists;
        std::string before;
    } starts[] = {
        {"no file", false, ""},
        {"empty file", true, ""},
        {"cut header", true, word(0) + word(5) + rest.substr(0, 9)},
        {"rebuilt", true, header(0, 5, rest) + others(2) + "tail"},
        {"appended", true, header(2, 5, rest) + others(2)},
        {"appended over a record past the count", true, header(1, 5, rest) + others(3)},
        {"appended as the last entry", true, header(127, 5, rest) + others(127)},
    };
    struct Fault {
        const char* what;
        host::Faults faults;
    } faults[] = {
        {"entry write fails", {.fail_write = 1}},
        {"entry write short", {.fail_write = 1, .short_write = true}},
        {"header write fails", {.fail_write = 2}},
        {"header write short", {.fail_write = 2, .short_write = true}},
        {"close fails", {.fail_close = true}},
    };
    for (const auto& start : starts) {
        for (const auto& fault : faults) {
            SCOPED_TRACE(testing::Message() << fault.what << ", " << start.what);
            host::reset();
            // The file from the previous round may still be there, and the "no file" start needs
            // it gone.
            std::filesystem::remove(file);
            if (start.exists) host::put_contents(file, start.before);
            host::faults = fault.faults;
            EXPECT_EQ(run(), mstadd_file_failed);
            // Checked apart from the contents, because a missing file and an empty one both read
            // as "".
            EXPECT_EQ(std::filesystem::exists(file), start.exists);
            EXPECT_EQ(host::contents(file), start.before);
            // Each fault fires once, so later calls succeed and the file can be restored; the
            // message then has nothing to say about putting it back.
            EXPECT_EQ(host::said.find("put back"), std::string::npos) << host::said;
        }
    }
}

TEST_F(Mstadd, SearchReadFailureWritesNothing) {
    const std::string before = header(3, 1) + others(3);
    host::put_contents(file, before);
    // The first read fetches the header, so the third fails during the search, before anything is
    // written.
    host::faults.fail_read = 3;
    EXPECT_EQ(run(), mstadd_file_failed);
    EXPECT_EQ(host::contents(file), before);
    EXPECT_EQ(host::writes, 0);
    EXPECT_EQ(host::said,
              " Cannot read the master file " + dir.string() + "\\master: read fault\n");
}

}  // namespace
