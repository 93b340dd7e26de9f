// The archive extractor on a machine made in this process: drive C: is a scratch host directory,
// archives are built here (the disk set's own writer, libarchive for links, raw bytes for
// damage), and what the extractor says is read back from the screen.
#include "pc/sfx.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>

#include "mkdisks/sfx_archive.h"
#include "pc/machine.h"
#include "scenario.h"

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
        pc::create_machine(dir_ / "machine");
        mount('C', dir_ / "C");
        mount('A', dir_ / "A");
        pc::machine().current_drive = 2;
    }

    void mount(char letter, const fs::path& host, bool readonly = false) {
        pc::Drive& d = pc::machine().drives[letter - 'A'];
        d.kind = letter < 'C' ? pc::DriveKind::Floppy : pc::DriveKind::Fixed;
        d.readonly = readonly;
        d.disk_count = 1;
        d.current_disk = 1;
        d.disk_path[0] = pc::pool_add(fs::canonical(host).string());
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
        pc::SfxOptions o;
        std::string error;
        ASSERT_EQ(pc::parse_sfx_tail(c.tail, o, error), c.ok) << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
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
        pc::create_machine(dir_ / ("machine." + std::to_string(&name - &cases[0].first)));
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
    EXPECT_NE(run(sfx_archive(kPackage), "-o -d C:\\HX"), 0);
    EXPECT_NE(screen().find("write-protected"), std::string::npos) << screen();
    EXPECT_EQ(tree(dir_ / "C"), (std::map<std::string, std::string>{{"HX/", ""}}));
    // Flat: the first file cannot be created.
    EXPECT_NE(run(sfx_archive({{"A.TXT", "a"}}), "-o C:\\HX"), 0);
    EXPECT_NE(screen().find("cannot create C:\\HX\\A.TXT: write-protected"), std::string::npos)
        << screen();
    EXPECT_EQ(tree(dir_ / "C"), (std::map<std::string, std::string>{{"HX/", ""}}));
}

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
    ASSERT_EQ(std::system(("zip -qA '" + (work / "ADJUSTED.EXE").string() + "'").c_str()), 0);
    for (const std::vector<uint8_t>& archive :
         {plain, bytes_of(read_host(work / "ADJUSTED.EXE"))}) {
        fs::remove_all(dir_ / "C" / "HX" / "HXMAIN.TXT");
        ASSERT_EQ(run(archive, "C:\\HX"), 0) << screen();
        EXPECT_EQ(read_host(dir_ / "C" / "HX" / "HXMAIN.TXT"), "main");
    }
}

TEST_F(Sfx, MissingTargetDirectory) {
    EXPECT_NE(run(sfx_archive(kPackage), "-o C:\\NOWHERE"), 0);
    EXPECT_EQ(tree(dir_ / "C"), (std::map<std::string, std::string>{{"HX/", ""}}));
}

// On a disk that fills up the file being written is removed; the files unpacked before it
// stay whole.
TEST_F(Sfx, FullDisk) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    const fs::path small = dir_ / "SMALL";
    fs::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Unmount {
        fs::path p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount{small};
    mount('D', small);

    const std::string big = random_text(200'000, 3);
    EXPECT_NE(
        run(sfx_archive({{"A.TXT", "first"}, {"BIG.DAT", big}, {"Z.TXT", "last"}}), "-o D:\\"), 0);
    EXPECT_NE(screen().find("disk full"), std::string::npos) << screen();
    EXPECT_EQ(tree(small), (std::map<std::string, std::string>{{"A.TXT", "first"}}));
}
