// The unpacker on archives whose entries are in the old ZIP methods, read through our decoders
// from their place in the file: each method beside stored and deflated entries, two entries of
// one name in different methods, and damaged entries (a wrong CRC, data cut short) refused
// with the message libarchive's entries get, leaving no partial file.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "mkdisks/sfx_archive.h"
#include "old_zip_encoders.h"
#include "pc/cell.h"
#include "pc/machine.h"
#include "pc/mount.h"
#include "pc/sfx.h"
#include "pc/zip_methods.h"
#include "scenario.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes text(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b;
    static const char* words[] = {"Helixar ", "chart ", "of ", "GOLD ", "\r\n", "1991 "};
    while (b.size() < n) {
        const char* w = words[rng() % std::size(words)];
        b.insert(b.end(), w, w + std::char_traits<char>::length(w));
    }
    b.resize(n);
    return b;
}

// A file member of `contents` packed by `method` with the test encoders (Reduce: the one
// hand-made stream, for its own contents).
mkdisks::Member packed(const std::string& name, unsigned method, unsigned flags,
                       const Bytes& contents) {
    mkdisks::Member m = mkdisks::file_member(name, contents, fs::file_time_type::clock::now());
    m.method = static_cast<std::uint16_t>(method);
    m.flags = static_cast<std::uint16_t>(flags);
    if (method == 1) m.data = testenc::shrink(contents);
    if (method == 6) m.data = testenc::implode(contents, flags & 2, flags & 4);
    if (method == 0) m.data = contents;
    return m;
}

// "ABCABCABCA" in Reduce with factor 1, hand-encoded: follower sets {'B'} after 'A' and {'C'}
// after 'B', then 'A', 'B', 'C' and a copy of 7 from 3 back.
mkdisks::Member reduced(const std::string& name) {
    testenc::BitWriter w;
    for (unsigned c = 256; c-- > 0;) {
        w.bits(c == 'A' || c == 'B' ? 1 : 0, 6);
        if (c == 'A' || c == 'B') w.bits(c + 1, 8);
    }
    w.bits('A', 8);
    w.bits(0, 2);
    w.bits(0, 2);
    w.bits(144, 8);
    w.bits(4, 8);
    w.bits(2, 8);
    const std::string s = "ABCABCABCA";
    mkdisks::Member m =
        mkdisks::file_member(name, Bytes(s.begin(), s.end()), fs::file_time_type::clock::now());
    m.method = 2;
    m.data = w.take();
    return m;
}

class OldMethods : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = scenario::scratch(std::string("sfx_old_") +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_ / "C" / "HX");
        fs::create_directories(dir_ / "A");
        pc::create_machine(dir_ / "machine").value();
        for (char letter : {'A', 'C'}) {
            pc::Mount mount;
            mount.kind = letter == 'A' ? pc::DriveKind::Floppy : pc::DriveKind::Fixed;
            mount.disks.push_back({fs::canonical(dir_ / std::string(1, letter)), {}, false});
            const pc::Result<void> mounted = pc::mount(letter - 'A', mount);
            ASSERT_TRUE(mounted) << mounted.why();
        }
        pc::machine().current_drive = 2;
    }

    int run(const std::vector<mkdisks::Member>& members, const std::string& tail) {
        const Bytes archive = mkdisks::build_archive(members);
        std::ofstream(dir_ / "A" / "HX1.EXE", std::ios::binary)
            .write(reinterpret_cast<const char*>(archive.data()),
                   static_cast<std::streamsize>(archive.size()));
        return pc::run_sfx(dir_ / "A" / "HX1.EXE", tail);
    }

    // The screen's rows in one line.
    std::string text_on_screen() const {
        std::string s;
        for (const auto& row : pc::machine().cells)
            for (uint16_t cell : row) s += static_cast<char>(cell & 0xff);
        return s;
    }

    std::string host(const std::string& name) const {
        return scenario::read_file(dir_ / "C" / "HX" / name);
    }

    fs::path dir_;
};

TEST_F(OldMethods, EveryMethodUnpacksBesideStoredAndDeflated) {
    const Bytes a = text(20'000, 1), b = text(9'000, 2);
    std::vector<mkdisks::Member> members = {
        mkdisks::file_member("DEFLATED.TXT", a, fs::file_time_type::clock::now()),
        packed("STORED.TXT", 0, 0, b),
        packed("SHRUNK.TXT", 1, 0, a),
        reduced("REDUCED.TXT"),
        packed("IMP4-2.TXT", 6, testenc::implode_flags(false, false), a),
        packed("IMP8-2.TXT", 6, testenc::implode_flags(true, false), b),
        packed("IMP4-3.TXT", 6, testenc::implode_flags(false, true), a),
        packed("IMP8-3.TXT", 6, testenc::implode_flags(true, true), b),
        packed("EMPTY.TXT", 6, testenc::implode_flags(true, true), {}),
    };
    ASSERT_EQ(run(members, "C:\\HX"), 0) << text_on_screen();
    const std::string as = std::string(a.begin(), a.end()), bs = std::string(b.begin(), b.end());
    EXPECT_EQ(host("DEFLATED.TXT"), as);
    EXPECT_EQ(host("STORED.TXT"), bs);
    EXPECT_EQ(host("SHRUNK.TXT"), as);
    EXPECT_EQ(host("REDUCED.TXT"), "ABCABCABCA");
    EXPECT_EQ(host("IMP4-2.TXT"), as);
    EXPECT_EQ(host("IMP8-2.TXT"), bs);
    EXPECT_EQ(host("IMP4-3.TXT"), as);
    EXPECT_EQ(host("IMP8-3.TXT"), bs);
    EXPECT_EQ(host("EMPTY.TXT"), "");
    for (const auto& m : members)
        EXPECT_NE(text_on_screen().find("  unpacked: C:\\HX\\" + m.name), std::string::npos)
            << m.name;
}

// Two entries of one name, deflated then imploded (and the other way round): with -o the later
// one is what stays, so each entry was read from its own place.
TEST_F(OldMethods, EntriesOfOneNameAreEachReadFromTheirOwnPlace) {
    const Bytes first = text(5'000, 3), second = text(6'000, 4);
    const auto now = fs::file_time_type::clock::now();
    for (bool imploded_last : {true, false}) {
        std::vector<mkdisks::Member> members;
        if (imploded_last) {
            members = {mkdisks::file_member("TWICE.TXT", first, now),
                       packed("TWICE.TXT", 6, testenc::implode_flags(true, true), second)};
        } else {
            members = {packed("TWICE.TXT", 6, testenc::implode_flags(true, true), first),
                       mkdisks::file_member("TWICE.TXT", second, now)};
        }
        ASSERT_EQ(run(members, "-o C:\\HX"), 0) << text_on_screen();
        EXPECT_EQ(host("TWICE.TXT"), std::string(second.begin(), second.end())) << imploded_last;
    }
}

// A damaged entry stops the unpack there with the reason; the files before it stay, it leaves
// nothing.
TEST_F(OldMethods, DamagedEntriesAreRefusedWithTheReason) {
    struct Case {
        const char* name;
        void (*spoil)(mkdisks::Member&);
        const char* why;
    };
    const Case cases[] = {
        {"wrong CRC", [](mkdisks::Member& m) { m.crc ^= 1; }, "bad CRC"},
        {"cut short", [](mkdisks::Member& m) { m.data.resize(m.data.size() / 2); },
         "compressed data ends early"},
        {"declares more", [](mkdisks::Member& m) { m.size += 100'000; },
         "compressed data ends early"},
    };
    const Bytes a = text(30'000, 5);
    for (const Case& c : cases) {
        for (unsigned method : {1u, 6u}) {
            fs::remove_all(dir_ / "C" / "HX");
            fs::create_directories(dir_ / "C" / "HX");
            for (auto& row : pc::machine().cells)
                for (auto& cell : row) cell = pc::kBlankCell;
            mkdisks::Member bad = packed("BAD.TXT", method, testenc::implode_flags(true, true), a);
            c.spoil(bad);
            const int status = run({packed("GOOD.TXT", 1, 0, a), bad}, "C:\\HX");
            EXPECT_EQ(status, 1) << c.name;
            EXPECT_NE(text_on_screen().find(std::string("HX1.EXE: C:\\HX\\BAD.TXT not unpacked: "
                                                        "damaged archive: ") +
                                            c.why),
                      std::string::npos)
                << c.name << " " << method << "\n"
                << text_on_screen();
            EXPECT_TRUE(fs::exists(dir_ / "C" / "HX" / "GOOD.TXT")) << c.name;
            EXPECT_FALSE(fs::exists(dir_ / "C" / "HX" / "BAD.TXT")) << c.name;
        }
    }
}

TEST(ZipCrc, AgreesWithZlib) {
    for (std::size_t n : {0, 1, 3, 4, 5, 1000, 65'537}) {
        const Bytes data = text(n, static_cast<unsigned>(n));
        EXPECT_EQ(pc::zipmethods::crc32(0, data),
                  crc32(crc32(0L, Z_NULL, 0), data.data(), static_cast<uInt>(n)))
            << n;
    }
}

}  // namespace
