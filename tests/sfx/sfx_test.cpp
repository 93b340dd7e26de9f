// The archive extractor on a machine made in this process: drive C: is a scratch host directory,
// archives are built here (the disk set's own writer, libarchive for links, raw bytes for
// damage), and what the extractor says is read back from the screen.
#include "pc/sfx.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>

#include "mkdisks/sfx_archive.h"
#include "pc/machine.h"
#include "pc/mount.h"
#include "scenario.h"
#include "zip_craft.h"

namespace fs = std::filesystem;

namespace {

struct File {
    std::string name;
    std::string data;  // a name ending in '/' is a directory
};

std::vector<uint8_t> bytes_of(const std::string& s) {
    return {s.begin(), s.end()};
}

std::vector<uint8_t> sfx_archive(const std::vector<File>& files) {
    std::vector<mkdisks::Member> members;
    const auto now = fs::file_time_type::clock::now();
    for (const File& f : files) {
        if (!f.name.empty() && f.name.back() == '/') {
            members.push_back(mkdisks::directory_member(f.name, now));
        } else {
            members.push_back(mkdisks::file_member(f.name, bytes_of(f.data), now));
        }
    }
    return mkdisks::build_archive(members);
}

void write_host(const fs::path& file, const std::vector<uint8_t>& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

std::string read_host(const fs::path& file) {
    return scenario::read_file(file);
}

std::string random_text(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

// Every file below `dir`, by relative host path, with its contents.
std::map<std::string, std::string> tree(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        out[fs::relative(e.path(), dir).generic_string() + (e.is_directory() ? "/" : "")] =
            e.is_directory() ? "" : read_host(e.path());
    return out;
}

class Sfx : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = scenario::scratch(std::string("sfx_") +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_ / "C" / "HX");
        fs::create_directories(dir_ / "A");
        pc::create_machine(dir_ / "machine").value();
        mount('C', dir_ / "C");
        mount('A', dir_ / "A");
        pc::machine().current_drive = 2;
    }

    void mount(char letter, const fs::path& host, bool readonly = false) {
        pc::Mount mount;
        mount.kind = letter < 'C' ? pc::DriveKind::Floppy : pc::DriveKind::Fixed;
        mount.readonly = readonly;
        mount.disks.push_back({fs::canonical(host), {}, false});
        const pc::Result<void> mounted = pc::mount(letter - 'A', mount);
        ASSERT_TRUE(mounted) << mounted.why();
    }

    // Put `archive` on A: as HX1.EXE and run it with `tail`.
    int run(const std::vector<uint8_t>& archive, const std::string& tail) {
        write_host(dir_ / "A" / "HX1.EXE", archive);
        return pc::run_sfx(dir_ / "A" / "HX1.EXE", tail);
    }

    std::string screen() const {
        std::string s;
        for (const auto& row : pc::machine().cells) {
            for (uint16_t cell : row) s += static_cast<char>(cell & 0xff);
            s += '\n';
        }
        return s;
    }

    // The screen's rows in one line, so that a message wrapped at column 80 reads whole.
    std::string text() const {
        std::string s = screen();
        s.erase(std::remove(s.begin(), s.end(), '\n'), s.end());
        return s;
    }

    fs::path dir_;
};

const std::vector<File> kPackage = {
    {"HELP/", ""},
    {"HELP/KEYS.HLP", "F1 help\r\n"},
    {"HXMAIN.TXT", "main text\r\n"},
    {"MACD-SPR.TSK", "SERIES=DOWJONES\r\n"},
};

}  // namespace

TEST(SfxTail, Parsing) {
    struct Case {
        std::string tail;
        bool ok;
        bool overwrite, directories;
        std::string target;
    };
    const std::vector<Case> cases = {
        {"", true, false, false, ""},
        {"-o -d C:\\HX\\", true, true, true, "C:\\HX\\"},
        {"  -d   D:\\  ", true, false, true, "D:\\"},
        {"-od C:\\HX", true, true, true, "C:\\HX"},
        {"-O -D", true, true, true, ""},
        {"C:\\HX -o", true, true, false, "C:\\HX"},
        {"\t-o\tC:\\", true, true, false, "C:\\"},
        {"-x", false, false, false, ""},
        {"-o -", true, true, false, "-"},
        {"C:\\A C:\\B", false, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("tail \"" + c.tail + "\"");
        const auto parsed = pc::parse_sfx_tail(c.tail);
        ASSERT_EQ(parsed.ok(), c.ok);
        if (!c.ok) {
            EXPECT_FALSE(parsed.why().empty());
            continue;
        }
        const pc::SfxOptions& o = *parsed;
        EXPECT_EQ(o.overwrite, c.overwrite);
        EXPECT_EQ(o.directories, c.directories);
        EXPECT_EQ(o.target, c.target);
    }
}

TEST_F(Sfx, DirectoriesWithD) {
    ASSERT_EQ(run(sfx_archive(kPackage), "-o -d C:\\HX\\"), 0) << screen();
    EXPECT_EQ(tree(dir_ / "C" / "HX"), (std::map<std::string, std::string>{
                                           {"HELP/", ""},
                                           {"HELP/KEYS.HLP", "F1 help\r\n"},
                                           {"HXMAIN.TXT", "main text\r\n"},
                                           {"MACD-SPR.TSK", "SERIES=DOWJONES\r\n"},
                                       }));
}

TEST_F(Sfx, FlatWithoutD) {
    ASSERT_EQ(run(sfx_archive(kPackage), "C:\\HX"), 0) << screen();
    EXPECT_EQ(tree(dir_ / "C" / "HX"), (std::map<std::string, std::string>{
                                           {"KEYS.HLP", "F1 help\r\n"},
                                           {"HXMAIN.TXT", "main text\r\n"},
                                           {"MACD-SPR.TSK", "SERIES=DOWJONES\r\n"},
                                       }));
}

// Lower-case names in an archive land as DOS names; the target may be a root with a doubled
// backslash, or the current directory.
TEST_F(Sfx, TargetsAndNames) {
    ASSERT_EQ(run(sfx_archive({{"sub/Readme.txt", "r"}}), "-d C:\\\\"), 0) << screen();
    EXPECT_EQ(read_host(dir_ / "C" / "SUB" / "README.TXT"), "r");
    std::strcpy(pc::machine().drives[2].cwd, "\\HX");
    ASSERT_EQ(run(sfx_archive({{"HERE.TXT", "h"}}), "-o"), 0) << screen();
    EXPECT_EQ(read_host(dir_ / "C" / "HX" / "HERE.TXT"), "h");
    // A file named like the extractor's own temporary.
    ASSERT_EQ(run(sfx_archive({{"~SFX0000.TMP", "t"}}), ""), 0) << screen();
    EXPECT_EQ(read_host(dir_ / "C" / "HX" / "~SFX0000.TMP"), "t");
}

// Without -o nothing of the archive is written when one of its files exists; with -o the
// file is replaced.
TEST_F(Sfx, ExistingFiles) {
    write_host(dir_ / "C" / "HX" / "HXMAIN.TXT", bytes_of("old"));
    EXPECT_NE(run(sfx_archive(kPackage), "-d C:\\HX\\"), 0);
    EXPECT_NE(screen().find("HXMAIN.TXT exists"), std::string::npos) << screen();
    EXPECT_EQ(tree(dir_ / "C" / "HX"), (std::map<std::string, std::string>{{"HXMAIN.TXT", "old"}}));

    ASSERT_EQ(run(sfx_archive(kPackage), "-o -d C:\\HX\\"), 0) << screen();
    EXPECT_EQ(read_host(dir_ / "C" / "HX" / "HXMAIN.TXT"), "main text\r\n");
    // Two entries that land on one name in a flat run count as replacing a file.
    EXPECT_NE(run(sfx_archive({{"A/X.TXT", "1"}, {"B/X.TXT", "2"}}), "C:\\"), 0);
    EXPECT_FALSE(fs::exists(dir_ / "C" / "X.TXT"));
}

// A name the archive wants as a file and as a directory, or where the disk holds the other kind,
// a read-only file in the way of -o, a target that is not a directory: refused before anything
// is written.
TEST_F(Sfx, WhatIsInTheWayRefusesTheArchive) {
    const fs::path hx = dir_ / "C" / "HX";
    struct Case {
        std::string what;
        std::vector<File> files;
        std::string tail;
        std::function<void()> prepare;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"a directory entry, then a file of its name",
         {{"A.TXT", "a"}, {"X/", ""}, {"X", "f"}},
         "-o -d C:\\HX",
         [] {},
         "C:\\HX\\X is both a file and a directory in the archive"},
        {"a file, then a file below it",
         {{"A.TXT", "a"}, {"X", "f"}, {"X/Y.TXT", "y"}},
         "-o -d C:\\HX",
         [] {},
         "C:\\HX\\X is both a file and a directory in the archive"},
        {"a file on the disk where a directory goes",
         {{"A.TXT", "a"}, {"HELP/KEYS.HLP", "k"}},
         "-o -d C:\\HX",
         [&] { write_host(hx / "HELP", bytes_of("old")); },
         "C:\\HX\\HELP is a file, not a directory"},
        {"a directory on the disk where a file goes",
         {{"A.TXT", "a"}, {"HELP", "k"}},
         "-o -d C:\\HX",
         [&] { fs::create_directories(hx / "HELP" / "IN"); },
         "C:\\HX\\HELP is a directory, not replaced by a file"},
        {"a read-only file in the way of -o",
         {{"A.TXT", "a"}, {"B.TXT", "b"}},
         "-o C:\\HX",
         [&] {
             write_host(hx / "B.TXT", bytes_of("old"));
             fs::permissions(hx / "B.TXT", fs::perms::owner_read);
         },
         "C:\\HX\\B.TXT is read-only, not replaced"},
        {"a target that is a file",
         {{"A.TXT", "a"}},
         "-o C:\\HX\\B.TXT",
         [&] { write_host(hx / "B.TXT", bytes_of("old")); },
         "cannot unpack into C:\\HX\\B.TXT: path not found"},
        {"a target on an unmounted drive",
         {{"A.TXT", "a"}},
         "-o Q:\\",
         [] {},
         "cannot unpack into Q:\\: invalid drive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(hx);
        fs::create_directories(hx);
        c.prepare();
        const auto before = tree(dir_ / "C");
        EXPECT_NE(run(sfx_archive(c.files), c.tail), 0);
        EXPECT_NE(screen().find(c.message), std::string::npos) << screen();
        EXPECT_EQ(tree(dir_ / "C"), before);
    }
}

// An archive holding one unsafe name is refused whole: the safe entries are not written
// either, and nothing appears outside the target or the drive.
TEST_F(Sfx, UnsafeNamesRefuseTheArchive) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"../EVIL.TXT", "leading out"},
        {"HELP/../../EVIL.TXT", "leading out"},
        {"..\\EVIL.TXT", "leading out"},
        {"HELP\\..\\..\\EVIL.TXT", "leading out"},
        {"/EVIL.TXT", "absolute"},
        {"\\EVIL.TXT", "absolute"},
        {"C:EVIL.TXT", "drive"},
        {"C:/EVIL.TXT", "drive"},
        {"LONGFILENAME.TXT", "not a DOS name"},
        {"EVIL.TEXT", "not a DOS name"},
        {"TWO WORDS.TXT", "not a DOS name"},
        {"NUL", "not a DOS name"},
        {"HELP//KEYS.HLP", "empty directory name"},
    };
    for (const auto& [name, why] : cases) {
        SCOPED_TRACE(name);
        pc::create_machine(dir_ / ("machine." + std::to_string(&name - &cases[0].first))).value();
        mount('C', dir_ / "C");
        mount('A', dir_ / "A");
        EXPECT_NE(run(sfx_archive({{"GOOD.TXT", "g"}, {name, "evil"}}), "-o -d C:\\HX\\"), 0);
        EXPECT_NE(screen().find("refused"), std::string::npos) << screen();
        EXPECT_NE(screen().find(why), std::string::npos) << screen();
        EXPECT_EQ(tree(dir_ / "C"), (std::map<std::string, std::string>{{"HX/", ""}}));
        EXPECT_FALSE(fs::exists(dir_ / "EVIL.TXT"));
    }
}

TEST_F(Sfx, LinksAndEncryptedEntriesAreRefused) {
    // libarchive writes a plain ZIP with a Unix symbolic link entry.
    const fs::path zip = dir_ / "A" / "LINK.ZIP";
    archive* w = archive_write_new();
    archive_write_set_format_zip(w);
    ASSERT_EQ(archive_write_open_filename(w, zip.c_str()), ARCHIVE_OK);
    auto add = [&](const char* name, mode_t type, const char* link, const std::string& data) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name);
        archive_entry_set_filetype(e, type);
        archive_entry_set_perm(e, 0644);
        if (link) archive_entry_set_symlink(e, link);
        archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
        archive_write_header(w, e);
        if (!data.empty()) archive_write_data(w, data.data(), data.size());
        archive_entry_free(e);
    };
    add("GOOD.TXT", AE_IFREG, nullptr, "g");
    add("OUT", AE_IFLNK, "/etc", "");
    add("OUT/PASSWD", AE_IFREG, nullptr, "x");
    archive_write_close(w);
    archive_write_free(w);

    EXPECT_NE(pc::run_sfx(zip, "-o -d C:\\HX"), 0);
    EXPECT_NE(screen().find("a link: OUT"), std::string::npos) << screen();
    EXPECT_EQ(tree(dir_ / "C"), (std::map<std::string, std::string>{{"HX/", ""}}));

    // And one with a password (traditional ZIP encryption).
    w = archive_write_new();
    archive_write_set_format_zip(w);
    ASSERT_EQ(archive_write_set_options(w, "zip:encryption=traditional"), ARCHIVE_OK);
    ASSERT_EQ(archive_write_set_passphrase(w, "secret"), ARCHIVE_OK);
    ASSERT_EQ(archive_write_open_filename(w, zip.c_str()), ARCHIVE_OK);
    add("HIDDEN.TXT", AE_IFREG, nullptr, "hidden");
    archive_write_close(w);
    archive_write_free(w);
    EXPECT_NE(pc::run_sfx(zip, "-o -d C:\\HX"), 0);
    EXPECT_NE(screen().find("encrypted: HIDDEN.TXT"), std::string::npos) << screen();
    EXPECT_EQ(tree(dir_ / "C"), (std::map<std::string, std::string>{{"HX/", ""}}));
}

// A damaged archive says so and leaves no file behind, not even a temporary one.
TEST_F(Sfx, DamagedArchives) {
    const std::string big = random_text(40'000, 7);  // stored: deflate cannot shrink it
    const std::vector<uint8_t> good = sfx_archive({{"A.TXT", "a"}, {"BIG.DAT", big}});
    struct Case {
        std::string what;
        std::vector<uint8_t> bytes;
        std::string message = "damaged archive";
    };
    std::vector<Case> cases;
    cases.push_back({"truncated", {good.begin(), good.begin() + good.size() / 2}});
    cases.push_back({"no ZIP at all", {good.begin(), good.begin() + 64}});
    std::vector<uint8_t> flipped = good;
    flipped[good.size() / 2] ^= 0xff;  // inside BIG.DAT: the CRC no longer matches
    cases.push_back({"bad data", flipped});
    // The same in an archive too large for the unpacking thread to read itself as it goes:
    // read ahead on a thread of its own.
    std::vector<uint8_t> ahead =
        sfx_archive({{"A.TXT", "a"}, {"BIG.DAT", random_text(300'000, 8)}});
    ahead[ahead.size() / 2] ^= 0xff;
    cases.push_back({"bad data read ahead", ahead});
    std::vector<uint8_t> garbled = good;
    const char* central = "PK\x01\x02";
    auto record = std::search(garbled.begin(), garbled.end(), central, central + 4);
    ASSERT_NE(record, garbled.end());
    std::for_each(record + 4, record + 46, [](uint8_t& b) { b ^= 0x5a; });
    cases.push_back({"garbled central directory", garbled});
    // 20 MB of zeros that both headers say are 1,000 bytes: writing stops there, not at the
    // end of the data (or of the disk).
    std::vector<uint8_t> bomb = sfx_archive({{"BIG.DAT", std::string(20'000'000, '\0')}});
    for (const char* header : {"PK\x03\x04", "PK\x01\x02"}) {
        const auto at = std::search(bomb.begin(), bomb.end(), header, header + 4);
        ASSERT_NE(at, bomb.end());
        const std::size_t size_field = std::strcmp(header, "PK\x03\x04") == 0 ? 22 : 24;
        const uint8_t declared[4] = {0xe8, 0x03, 0, 0};
        std::copy(declared, declared + 4, at + static_cast<long>(size_field));
    }
    cases.push_back({"less declared than held", bomb, "more data than declared"});
    // Only one of the two headers lying is refused as well (readers take either).
    for (const char* header : {"PK\x03\x04", "PK\x01\x02"}) {
        std::vector<uint8_t> one = sfx_archive({{"BIG.DAT", std::string(20'000'000, '\0')}});
        const auto at = std::search(one.begin(), one.end(), header, header + 4);
        ASSERT_NE(at, one.end());
        const std::size_t size_field = std::strcmp(header, "PK\x03\x04") == 0 ? 22 : 24;
        const uint8_t declared[4] = {0xe8, 0x03, 0, 0};
        std::copy(declared, declared + 4, at + static_cast<long>(size_field));
        cases.push_back({std::string("less declared in one header: ") +
                             (size_field == 22 ? "local" : "central"),
                         one});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(run(c.bytes, "-o -d C:\\HX"), 0);
        EXPECT_NE(screen().find(c.message), std::string::npos) << screen();
        EXPECT_FALSE(fs::exists(dir_ / "C" / "HX" / "BIG.DAT"));
        for (const auto& [name, data] : tree(dir_ / "C" / "HX"))
            EXPECT_EQ(name.find("~SFX"), std::string::npos) << name;
    }
}

TEST_F(Sfx, ReadOnlyDrive) {
    mount('C', dir_ / "C", true);
    // Reported full as well (an image disk): what it says is that it is write-protected.
    pc::Drive& c = pc::machine().drives[2];
    c.has_dfree = 1;
    c.dfree[0] = 0;
    c.dfree[1] = 65000;
    c.dfree[2] = 512;
    c.dfree[3] = 1;
    EXPECT_NE(run(sfx_archive(kPackage), "-o -d C:\\HX"), 0);
    EXPECT_NE(screen().find("write-protected"), std::string::npos) << screen();
    EXPECT_EQ(tree(dir_ / "C"), (std::map<std::string, std::string>{{"HX/", ""}}));
    // Flat: the first file cannot be created.
    EXPECT_NE(run(sfx_archive({{"A.TXT", "a"}}), "-o C:\\HX"), 0);
    EXPECT_NE(screen().find("cannot create C:\\HX\\A.TXT: write-protected"), std::string::npos)
        << screen();
    EXPECT_EQ(tree(dir_ / "C"), (std::map<std::string, std::string>{{"HX/", ""}}));
}

namespace {

std::string stub_text() {
    const auto stub = mkdisks::dos_stub();
    return {stub.begin(), stub.end()};
}

// `entries` behind the DOS program, OK.TXT first: an archive refused whole leaves even that out.
std::vector<uint8_t> crafted(std::vector<zipcraft::Entry> entries, zipcraft::Layout layout = {}) {
    layout.prefix = stub_text();
    return bytes_of(zipcraft::zip(entries, layout));
}

}  // namespace

// Archives from other tools: Info-ZIP's, behind the same stub, with offsets that count from the
// start of the file (zip -A) and with offsets that count from the start of the ZIP.
TEST_F(Sfx, StubBeforeOtherZips) {
    const fs::path work = dir_ / "zip";
    write_host(work / "HXMAIN.TXT", bytes_of("main"));
    ASSERT_EQ(std::system(("cd '" + work.string() + "' && zip -q P.ZIP HXMAIN.TXT").c_str()), 0);
    const auto stub = mkdisks::dos_stub();
    std::vector<uint8_t> plain(stub.begin(), stub.end());
    const std::string zip = read_host(work / "P.ZIP");
    plain.insert(plain.end(), zip.begin(), zip.end());
    write_host(work / "ADJUSTED.EXE", plain);
    // Offsets that count from the start of the ZIP: unzip warns of the bytes in front, and
    // reads it.
    const int warned = std::system(
        ("unzip -tqq '" + (work / "ADJUSTED.EXE").string() + "' >/dev/null 2>&1").c_str());
    EXPECT_EQ(WEXITSTATUS(warned), 1);
    ASSERT_EQ(std::system(("zip -qA '" + (work / "ADJUSTED.EXE").string() + "'").c_str()), 0);
    // And ZIP64 records (zip -fz), as large archives have them, and data descriptors after the
    // data (zip -fd), as streamed archives have them.
    std::vector<std::vector<uint8_t>> archives = {plain,
                                                  bytes_of(read_host(work / "ADJUSTED.EXE"))};
    for (const std::string option : {"-fz", "-fd"}) {
        fs::remove(work / "O.ZIP");
        const std::string zip_it =
            "cd '" + work.string() + "' && zip -q " + option + " O.ZIP HXMAIN.TXT";
        ASSERT_EQ(std::system(zip_it.c_str()), 0);
        std::vector<uint8_t> other(stub.begin(), stub.end());
        const std::string zip_bytes = read_host(work / "O.ZIP");
        other.insert(other.end(), zip_bytes.begin(), zip_bytes.end());
        archives.push_back(other);
    }
    for (const std::vector<uint8_t>& archive : archives) {
        fs::remove_all(dir_ / "C" / "HX" / "HXMAIN.TXT");
        ASSERT_EQ(run(archive, "C:\\HX"), 0) << screen();
        EXPECT_EQ(read_host(dir_ / "C" / "HX" / "HXMAIN.TXT"), "main");
    }
}

// Both ways of counting the central directory's offsets, with several entries: from the start
// of the file (ours, what zip -A makes) and from the start of the ZIP behind the DOS program (the
// tools of the early 1990s), which unzip accepts with a warning; and bytes left between the
// central directory and its end record, which unzip compensates for.
TEST_F(Sfx, BothOffsetConventions) {
    const std::string big(3000, 'b');
    const std::vector<zipcraft::Entry> entries = {
        {"SUB/", ""}, {"SUB/A.TXT", "a"}, {"B.TXT", big}, {"C.TXT", "c"}};
    struct Case {
        std::string what;
        bool from_zip_start;
        std::string before_end;
        int unzip_status;  // 1: warnings only
    };
    const std::vector<Case> cases = {
        {"from the start of the file", false, "", 0},
        {"from the start of the ZIP", true, "", 1},
        {"from the start of the file, bytes before the end record", false, "JUNKJUNK", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zipcraft::Layout layout;
        layout.prefix = stub_text();
        layout.from_zip_start = c.from_zip_start;
        layout.before_end = c.before_end;
        const std::vector<uint8_t> archive = bytes_of(zipcraft::zip(entries, layout));
        write_host(dir_ / "A" / "HX1.EXE", archive);
        const int unzip = std::system(
            ("unzip -tqq '" + (dir_ / "A" / "HX1.EXE").string() + "' >/dev/null 2>&1").c_str());
        EXPECT_EQ(WEXITSTATUS(unzip), c.unzip_status);
        fs::remove_all(dir_ / "C" / "HX");
        fs::create_directories(dir_ / "C" / "HX");
        ASSERT_EQ(run(archive, "-d C:\\HX"), 0) << screen();
        EXPECT_EQ(tree(dir_ / "C" / "HX"),
                  (std::map<std::string, std::string>{
                      {"SUB/", ""}, {"SUB/A.TXT", "a"}, {"B.TXT", big}, {"C.TXT", "c"}}));
    }
}

TEST_F(Sfx, MissingTargetDirectory) {
    EXPECT_NE(run(sfx_archive(kPackage), "-o C:\\NOWHERE"), 0);
    EXPECT_EQ(tree(dir_ / "C"), (std::map<std::string, std::string>{{"HX/", ""}}));
}

// On a disk that fills up the file being written is removed; the files unpacked before it
// stay whole.
TEST_F(Sfx, FullDisk) {
    const fs::path small = dir_ / "SMALL";
    scenario::SmallDisk disk(small, "size=64k");
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    mount('D', small);
    // The drive says it has room, so the plan lets the files through and the host runs out.
    pc::Drive& d = pc::machine().drives[3];
    d.has_dfree = 1;
    d.dfree[0] = 60000;
    d.dfree[1] = 65000;
    d.dfree[2] = 512;
    d.dfree[3] = 1;

    const std::string big = random_text(200'000, 3);
    EXPECT_NE(
        run(sfx_archive({{"A.TXT", "first"}, {"BIG.DAT", big}, {"Z.TXT", "last"}}), "-o D:\\"), 0);
    EXPECT_NE(screen().find("disk full"), std::string::npos) << screen();
    EXPECT_EQ(tree(small), (std::map<std::string, std::string>{{"A.TXT", "first"}}));

    // Many small files, read far ahead of the writing: the disk fills at one of them, and
    // exactly the ones before it are there, whole.
    fs::remove(small / "A.TXT");
    std::vector<File> many;
    for (int n = 0; n < 1000; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "F%04d.DAT", n);
        many.push_back({name, random_text(100, static_cast<unsigned>(n))});
    }
    EXPECT_NE(run(sfx_archive(many), "-o D:\\"), 0);
    const auto written = tree(small);
    ASSERT_LT(written.size(), many.size());
    for (std::size_t n = 0; n < written.size(); ++n)
        EXPECT_EQ(written.count(many[n].name) ? written.at(many[n].name) : "", many[n].data)
            << many[n].name;
    EXPECT_NE(screen().find(many[written.size()].name + " not unpacked: disk full"),
              std::string::npos)
        << screen();
}

namespace {

// The drive's free-space figures as getdfree reports them (512-byte sectors).
void report_free(char letter, unsigned avail, unsigned sclus) {
    pc::Drive& d = pc::machine().drives[letter - 'A'];
    d.has_dfree = 1;
    d.dfree[0] = avail;
    d.dfree[1] = 65000;
    d.dfree[2] = 512;
    d.dfree[3] = sclus;
}

std::size_t find_bytes(const std::vector<uint8_t>& in, const char* what, std::size_t from = 0) {
    const auto at = std::search(in.begin() + static_cast<long>(from), in.end(), what, what + 4);
    return at == in.end() ? std::string::npos : static_cast<std::size_t>(at - in.begin());
}

void put16(std::vector<uint8_t>& b, std::size_t at, std::size_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(std::vector<uint8_t>& b, std::size_t at, std::size_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// `archive` with a ZIP comment of `comment` appended (its length set in the end record).
std::vector<uint8_t> with_comment(std::vector<uint8_t> archive, const std::string& comment) {
    const std::size_t eocd = archive.size() - 22;
    put16(archive, eocd + 20, comment.size());
    archive.insert(archive.end(), comment.begin(), comment.end());
    return archive;
}

bool unzip_accepts(const fs::path& file) {
    return std::system(("unzip -tqq '" + file.string() + "' >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

// Whatever the entries need (files in whole clusters, a cluster for each new directory, less
// what replaced files free) must fit the free space the drive reports, or nothing is written.
TEST_F(Sfx, ArchivesLargerThanTheFreeSpaceAreRefused) {
    const std::string k4(4096, 'x');
    struct Case {
        std::string what;
        std::vector<File> files;
        unsigned avail, sclus;  // clusters free, sectors per cluster
        std::string old;        // C:\HX\A.TXT before, when not empty
        bool fits;
    };
    const std::vector<Case> cases = {
        {"exactly the room", {{"A.TXT", k4}, {"B.TXT", "b"}}, 9, 1, "", true},
        {"one cluster short", {{"A.TXT", k4}, {"B.TXT", "b"}}, 8, 1, "", false},
        {"whole clusters", {{"A.TXT", "a"}, {"B.TXT", "b"}}, 1, 64, "", false},
        {"a new directory takes a cluster", {{"D/", ""}, {"D/A.TXT", k4}}, 8, 1, "", false},
        {"and fits with it", {{"D/", ""}, {"D/A.TXT", k4}}, 9, 1, "", true},
        {"a replaced file frees its room", {{"A.TXT", k4 + k4}}, 8, 1, k4, true},
        {"20 MB of zeros in a small archive",
         {{"A.TXT", std::string(20'000'000, '\0')}},
         30000,
         1,
         "",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_ / "C" / "HX");
        fs::create_directories(dir_ / "C" / "HX");
        if (!c.old.empty()) write_host(dir_ / "C" / "HX" / "A.TXT", bytes_of(c.old));
        report_free('C', c.avail, c.sclus);
        const auto before = tree(dir_ / "C");
        const std::vector<uint8_t> archive = sfx_archive(c.files);
        if (c.fits) {
            EXPECT_EQ(run(archive, "-o -d C:\\HX"), 0) << screen();
            EXPECT_EQ(tree(dir_ / "C" / "HX").size(), c.files.size());
        } else {
            EXPECT_NE(run(archive, "-o -d C:\\HX"), 0);
            EXPECT_NE(text().find("not enough room on drive C:"), std::string::npos) << screen();
            EXPECT_EQ(tree(dir_ / "C"), before);
        }
    }
}

// Paths deeper than DOS keeps (64 characters of directory) are refused before anything is
// written, quickly however deep; the deepest that fits unpacks.
TEST_F(Sfx, PathsDeeperThanDosAllowsAreRefused) {
    auto nested = [](int levels, const std::string& part) {
        std::string name;
        for (int i = 0; i < levels; ++i) name += part + "/";
        return name + "F.TXT";
    };
    struct Case {
        std::string name;
        bool fits;
    };
    // "\HX" and 6 levels of "\DIRNAMES": 57 characters of directory; a 7th makes 66.
    const std::vector<Case> cases = {
        {nested(6, "DIRNAMES"), true}, {nested(7, "DIRNAMES"), false},
        {nested(30, "A"), true},  // "\HX" + 30 * "\A" = 63
        {nested(31, "AB"), false},     {nested(1000, "A"), false},
        {nested(30000, "A"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 40) + "... (" + std::to_string(c.name.size()) + ")");
        fs::remove_all(dir_ / "C" / "HX");
        fs::create_directories(dir_ / "C" / "HX");
        const std::vector<uint8_t> archive = sfx_archive({{"TOP.TXT", "t"}, {c.name, "f"}});
        if (c.fits) {
            EXPECT_EQ(run(archive, "-o -d C:\\HX"), 0) << screen();
        } else {
            EXPECT_NE(run(archive, "-o -d C:\\HX"), 0);
            EXPECT_NE(text().find("deeper than DOS allows"), std::string::npos) << screen();
            EXPECT_EQ(tree(dir_ / "C"), (std::map<std::string, std::string>{{"HX/", ""}}));
        }
    }
}

// Any valid ZIP unpacks whatever its comment (up to 65,535 bytes, binary too), as Info-ZIP's
// unzip reads it.
TEST_F(Sfx, ZipCommentsOfAnyLength) {
    const std::vector<uint8_t> plain = sfx_archive(kPackage);
    const std::vector<std::string> comments = {
        std::string(1000, 'c'),
        std::string(16'000, 'c'),
        std::string(16'500, 'c'),
        std::string(30'000, 'c'),
        std::string(65'535, 'c'),
        std::string("PK\x01\x02PK\x03\x04 headers \x00\xff", 19) + std::string(40'000, '\0'),
    };
    for (const std::string& comment : comments) {
        SCOPED_TRACE("comment of " + std::to_string(comment.size()));
        fs::remove_all(dir_ / "C" / "HX");
        fs::create_directories(dir_ / "C" / "HX");
        const std::vector<uint8_t> archive = with_comment(plain, comment);
        write_host(dir_ / "A" / "HX1.EXE", archive);
        EXPECT_TRUE(unzip_accepts(dir_ / "A" / "HX1.EXE"));
        ASSERT_EQ(run(archive, "-o -d C:\\HX"), 0) << screen();
        EXPECT_EQ(read_host(dir_ / "C" / "HX" / "HELP" / "KEYS.HLP"), "F1 help\r\n");
    }
}

// Central directory entries whose data overlap (many names for one stored file, the shape of a
// known zip bomb) or reach into the central directory are refused, and nothing is written.
TEST_F(Sfx, OverlappingEntriesAreRefused) {
    const std::vector<uint8_t> one = sfx_archive({{"F00.TXT", "overlapping data"}});
    const std::size_t cd = find_bytes(one, "PK\x01\x02"), eocd = one.size() - 22;
    const std::size_t record = eocd - cd;
    struct Case {
        std::string what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    {
        // 40 records, one local file: F00.TXT .. F39.TXT all point at it.
        std::vector<uint8_t> b(one.begin(), one.begin() + static_cast<long>(cd));
        for (int i = 0; i < 40; ++i) {
            std::vector<uint8_t> r(one.begin() + static_cast<long>(cd),
                                   one.begin() + static_cast<long>(eocd));
            r[46 + 1] = static_cast<uint8_t>('0' + i / 10);
            r[46 + 2] = static_cast<uint8_t>('0' + i % 10);
            b.insert(b.end(), r.begin(), r.end());
        }
        b.insert(b.end(), one.begin() + static_cast<long>(eocd), one.end());
        const std::size_t e = b.size() - 22;
        put16(b, e + 8, 40);
        put16(b, e + 10, 40);
        put32(b, e + 12, 40 * record);
        cases.push_back({"40 names for one file", b});
    }
    {
        std::vector<uint8_t> b = one;
        put32(b, cd + 20, b[cd + 20] + 60u);  // compressed size reaching into the directory
        cases.push_back({"data reaching into the central directory", b});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(run(c.bytes, "-o -d C:\\HX"), 0);
        EXPECT_NE(text().find("damaged archive"), std::string::npos) << screen();
        EXPECT_NE(text().find("overlap"), std::string::npos) << screen();
        EXPECT_EQ(tree(dir_ / "C"), (std::map<std::string, std::string>{{"HX/", ""}}));
    }
}

// Shapes of archive that no ZIP tool writes, each refused before anything is written when its
// headers disagree, its method is not read or its name is no DOS name; and the shapes that look
// odd but are sound, unpacked. Every case runs on a machine of its own, so that the screen holds
// only its own messages.
TEST_F(Sfx, ArchiveShapes) {
    using zipcraft::Entry;
    using zipcraft::Header;
    const Entry ok{"OK.TXT", "ok"};
    const std::string body(1000, 't');
    zipcraft::Layout reordered, from_zip;
    reordered.central_order = {2, 0, 1};
    from_zip.from_zip_start = true;
    struct Case {
        std::string what;
        std::vector<uint8_t> archive;
        std::string message;  // for a refused archive (nothing is written)
        std::map<std::string, std::string> unpacked = {};  // for one that is unpacked
    };
    std::vector<Case> cases = {
        // The local header against the central directory record.
        {"the local header names another file",
         crafted({ok, {"README.TXT", body, 0, false, [](Header& h) { h.name = "HX.BAT"; }}}),
         "the local header of README.TXT disagrees with the central directory (name)"},
        {"the local header names the file with a NUL after it",
         crafted({ok, {"README.TXT", body, 0, false, [](Header& h) { h.name += '\0'; }}}),
         "the local header of README.TXT disagrees with the central directory (name)"},
        {"the local header says 300 MB",
         crafted({ok, {"B.TXT", body, 0, false, [](Header& h) { h.size = 300'000'000; }}}),
         "the local header of B.TXT disagrees with the central directory (size)"},
        {"the central record says less than the local header",
         crafted({ok, {"B.TXT", body, 8, false, {}, [](Header& h) { h.size = 10; }}}),
         "the local header of B.TXT disagrees with the central directory (size)"},
        {"the local header gives another compressed size",
         crafted({ok, {"B.TXT", body, 8, false, [](Header& h) { h.compressed = 999; }}}),
         "the local header of B.TXT disagrees with the central directory (compressed size)"},
        {"the local header gives another method",
         crafted({ok, {"B.TXT", body, 0, false, [](Header& h) { h.method = 8; }}}),
         "the local header of B.TXT disagrees with the central directory (method)"},
        {"the local header gives other flags",
         crafted({ok, {"B.TXT", body, 8, false, [](Header& h) { h.flags = 2; }}}),
         "the local header of B.TXT disagrees with the central directory (flags)"},
        {"the local header gives another CRC",
         crafted({ok, {"B.TXT", body, 0, false, [](Header& h) { h.crc ^= 1; }}}),
         "the local header of B.TXT disagrees with the central directory (CRC)"},
        {"a data descriptor, yet the local header gives another size",
         crafted({ok, {"B.TXT", body, 0, true, [](Header& h) { h.size = 5; }}}),
         "the local header of B.TXT disagrees with the central directory (size)"},
        {"a Unicode path field in the local header names another file",
         crafted({ok,
                  {"README.TXT", body, 0, false,
                   [](Header& h) { h.extra = zipcraft::unicode_path("HX.BAT", "README.TXT"); }}}),
         "entry refused, a name its extra field changes: README.TXT"},
        {"stored, both headers saying 300 MB",
         crafted({ok,
                  {"B.TXT", body, 0, false, [](Header& h) { h.size = 300'000'000; },
                   [](Header& h) { h.size = 300'000'000; }}}),
         "the sizes of stored B.TXT differ"},
        // Names DOS refuses, whatever the reader makes of them.
        {"a NUL inside the name", crafted({ok, {std::string("A\0B.TXT", 7), "x"}}),
         "entry refused, a name that is not a DOS name: A?B.TXT"},
        {"a NUL at the end of the name", crafted({ok, {std::string("A.TXT\0", 6), "x"}}),
         "entry refused, a name that is not a DOS name: A.TXT?"},
        {"a NUL in a directory's name", crafted({ok, {std::string("D\0X/A.TXT", 9), "x"}}),
         "entry refused, a name that is not a DOS name: D?X/A.TXT"},
        {"a control character in the name", crafted({ok, {"A\x01.TXT", "x"}}),
         "entry refused, a name that is not a DOS name: A?.TXT"},
        {"a character DOS refuses", crafted({ok, {"A|B.TXT", "x"}}),
         "entry refused, a name that is not a DOS name: A|B.TXT"},
        // Sound shapes.
        {"a data descriptor, the local header leaving CRC and sizes 0",
         crafted({ok, {"B.TXT", body, 0, true}}),
         "",
         {{"OK.TXT", "ok"}, {"B.TXT", body}}},
        {"central records in another order than the local headers",
         crafted({ok, {"B.TXT", "b"}, {"C.TXT", "c"}}, reordered),
         "",
         {{"OK.TXT", "ok"}, {"B.TXT", "b"}, {"C.TXT", "c"}}},
        {"names stored with backslashes, and a directory by its attributes alone",
         crafted({{"SUB", "", 0, false, {}, [](Header& h) { h.attributes = 0x10; }},
                  {"SUB\\IN\\A.TXT", "a"}}),
         "",
         {{"SUB/", ""}, {"SUB/IN/", ""}, {"SUB/IN/A.TXT", "a"}}},
        {"an empty ZIP", crafted({}), "", {}},
        {"an empty ZIP whose offsets count from its own start", crafted({}, from_zip), "", {}},
    };
    // Methods of other tools and eras: refused before the stored OK.TXT in front is written
    // (the DOS years' Shrink, Reduce, Implode and Deflate64 are read; see old_methods_test).
    for (const auto& [method, name] : std::vector<std::pair<int, std::string>>{{7, "reserved"},
                                                                               {10, "ibm-terse"},
                                                                               {12, "bzip2"},
                                                                               {14, "lzma"},
                                                                               {93, "zstd"},
                                                                               {95, "xz"},
                                                                               {98, "ppmd"},
                                                                               {99, "aes"},
                                                                               {200, "??"}})
        cases.push_back({"method " + std::to_string(method),
                         crafted({ok, {"B.TXT", body, static_cast<uint16_t>(method)}}),
                         "C:\\HX\\B.TXT not unpacked: Unsupported ZIP compression method (" +
                             std::to_string(method) + ": " + name + ")"});
    int machine = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pc::create_machine(dir_ / ("machine." + std::to_string(++machine))).value();
        mount('C', dir_ / "C");
        mount('A', dir_ / "A");
        fs::remove_all(dir_ / "C" / "HX");
        fs::create_directories(dir_ / "C" / "HX");
        const int status = run(c.archive, "-o -d C:\\HX");
        if (c.message.empty()) {
            EXPECT_EQ(status, 0) << screen();
            EXPECT_EQ(tree(dir_ / "C" / "HX"), c.unpacked);
        } else {
            EXPECT_EQ(status, 1);
            EXPECT_NE(text().find(c.message), std::string::npos) << screen();
            EXPECT_EQ(tree(dir_ / "C"), (std::map<std::string, std::string>{{"HX/", ""}}));
        }
    }
}

// Temporaries that a killed unpack left (nobody holds them) go at the next unpack into their
// directory; one a live unpack holds stays, and so does an entry of the archive of that name.
TEST_F(Sfx, StaleTemporariesAreRemoved) {
    const fs::path hx = dir_ / "C" / "HX";
    for (const char* name : {"~SFX0000.TMP", "~SFX0001.TMP", "~SFX0042.TMP", "~SFX7.TMP"})
        write_host(hx / name, bytes_of("left"));
    write_host(hx / "HELP" / "~SFX0003.TMP", bytes_of("left below"));
    const int held = ::open((hx / "~SFX0001.TMP").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    ASSERT_EQ(run(sfx_archive({{"~SFX0042.TMP", "entry"}, {"HELP/KEYS.HLP", "k"}}), "-o -d C:\\HX"),
              0)
        << screen();
    ::close(held);
    EXPECT_EQ(tree(hx), (std::map<std::string, std::string>{{"~SFX0001.TMP", "left"},
                                                            {"~SFX0042.TMP", "entry"},
                                                            {"~SFX7.TMP", "left"},
                                                            {"HELP/", ""},
                                                            {"HELP/KEYS.HLP", "k"}}));
}

// Unpacks running at once into one directory (two installations): directories one of them
// makes and names it replaces are no error for the other.
TEST_F(Sfx, ConcurrentUnpacksIntoOneDirectory) {
    std::vector<File> files;
    for (int d = 0; d < 6; ++d) {
        files.push_back({"D" + std::to_string(d) + "/", ""});
        // Enough files for the writing threads.
        for (int f = 0; f < 12; ++f)
            files.push_back({"D" + std::to_string(d) + "/S/F" + std::to_string(f) + ".TXT",
                             std::string(200, static_cast<char>('a' + f))});
    }
    write_host(dir_ / "A" / "HX1.EXE", sfx_archive(files));
    for (int round = 0; round < 10; ++round) {
        fs::remove_all(dir_ / "C" / "HX");
        fs::create_directories(dir_ / "C" / "HX");
        // All start together: each waits until the pipe closes.
        int start[2];
        ASSERT_EQ(::pipe(start), 0);
        std::vector<pid_t> runs;
        for (int i = 0; i < 4; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(start[1]);
                char c;
                while (::read(start[0], &c, 1) > 0) {
                }
                ::_exit(pc::run_sfx(dir_ / "A" / "HX1.EXE", "-o -d C:\\HX"));
            }
            runs.push_back(pid);
        }
        ::close(start[0]);
        ::close(start[1]);
        for (pid_t pid : runs) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << "\n"
                                                                       << screen();
        }
        EXPECT_EQ(tree(dir_ / "C" / "HX").size(), 6u * 14u);
    }
}

// An archive of many small files is written by several threads while the files before are
// named: the result is the one file-by-file writing gives, whatever comes between them (a
// large file, a new directory, a name twice in a flat run, a file there under another host
// spelling), and the files are said to be unpacked in the archive's order.
TEST_F(Sfx, ManySmallFiles) {
    struct Case {
        const char* what;
        const char* tail;
        bool flat;
    };
    const Case cases[] = {
        {"directories", "-o -d C:\\HX", false},
        {"flat", "-o C:\\HX", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path hx = dir_ / "C" / "HX";
        fs::remove_all(hx);
        fs::create_directories(hx);
        write_host(hx / "f0010.dat", bytes_of("old"));
        std::vector<File> files;
        std::map<std::string, std::string> want;
        for (int n = 0; n < 150; ++n) {
            char name[32];
            const char* dir = n < 50 ? "" : n < 100 ? "ONE/" : "TWO/";
            std::snprintf(name, sizeof name, "%sF%04d.DAT", dir, n % 120);
            const std::string data =
                n == 70 ? random_text(300'000, 70) : random_text(100 + n * 7, n);
            files.push_back({name, data});
            std::string landed = c.flat ? std::string(name).substr(std::strlen(dir)) : name;
            if (landed == "F0010.DAT") landed = "f0010.dat";
            want[landed] = data;
        }
        if (!c.flat) want["ONE/"] = want["TWO/"] = "";
        ASSERT_EQ(run(sfx_archive(files), c.tail), 0) << screen();
        EXPECT_EQ(tree(hx), want);
        const std::string shown = screen();
        const auto last =
            shown.find("unpacked: C:\\HX\\" + std::string(c.flat ? "" : "TWO\\") + "F0029.DAT");
        EXPECT_NE(last, std::string::npos) << shown;
        EXPECT_LT(shown.find("F0028.DAT"), last) << shown;
        EXPECT_EQ(shown.find("F0030.DAT"), std::string::npos) << shown;
    }
}
