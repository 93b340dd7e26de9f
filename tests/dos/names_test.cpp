// DOS name rules, path text and arithmetic, and wildcard matching: tables of cases.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "pc/dos.h"
#include "pc/dosfs.h"

namespace {

using pc::dosfs::normalize_name;

TEST(NameRules, NormalizeCutsAndUpperCases) {
    struct Case {
        const char* in;
        std::optional<std::string> out;
    } cases[] = {
        {"setup.exe", "SETUP.EXE"},
        {"HX1.EXE", "HX1.EXE"},
        {"longfilename.text", "LONGFILE.TEX"},
        {"abcdefghi", "ABCDEFGH"},
        {"readme.", "README"},
        {"a", "A"},
        {"MACD-SPR.TSK", "MACD-SPR.TSK"},
        {"x_$~!#%&'()@^`{}.1", "X_$~!#%&.1"},
        {".txt", std::nullopt},
        {"a.b.c", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_name(c.in), c.out) << c.in;
}

TEST(NameRules, RefusedCharactersFail) {
    for (char c : std::string("\" *+,/:;<=>?[\\]|\x01\x1f\x7f\x80")) {
        std::string name = std::string("AB") + c + "C.TXT";
        EXPECT_FALSE(normalize_name(name)) << "code " << int(static_cast<unsigned char>(c));
    }
    EXPECT_EQ(normalize_name("HX?.E*", true), "HX?.E*");
    EXPECT_FALSE(normalize_name("HX?.EXE", false));
}

// A label keeps its inner blanks, loses those around it and is cut at 11; what DOS refuses in
// a name (but the blank) and the dot make it refused.
TEST(NameRules, VolumeLabels) {
    struct Case {
        const char* in;
        std::optional<std::string> out;
    } cases[] = {
        {"hx disk 1", "HX DISK 1"},
        {"  data  ", "DATA"},
        {"", ""},
        {"   ", ""},
        {"abcdefghijklm", "ABCDEFGHIJK"},
        {"abcdefghij  x", "ABCDEFGHIJ"},
        {"MACD-SPR_1", "MACD-SPR_1"},
        {"a.b", std::nullopt},
        {"a*b", std::nullopt},
        {"a\tb", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pc::dosfs::normalize_label(c.in), c.out) << c.in;
    for (char c : std::string("\"*+,/:;<=>?[\\]|")) {
        EXPECT_FALSE(pc::dosfs::normalize_label(std::string("AB") + c)) << c;
    }
}

// Host names visible on a drive and names a disk set takes: already 8.3, nothing cut.
TEST(NameRules, AlreadyDosNamesOnly) {
    struct Case {
        const char* host;
        bool visible;
    } cases[] = {
        {"SETUP.EXE", true},
        {"setup.exe", true},
        {"Mixed.Dat", true},
        {"longfilename.txt", false},
        {"name.text", false},
        {".hidden", false},
        {"a.b.c", false},
        {"trail.", false},
        {"with space", false},
        {"ok-nam_1", true},
        {"caf\xc3\xa9", false},
        {"nul", false},
        {"CON.TXT", false},
        {"clock$", false},
        {"COM5", true},
        {"LPT1", false},
        {"12345678.123", true},
        {"123456789", false},
        {"~SFX0001.TMP", true},
        {"A", true},
        {"A+B", false},
        {"A[1]", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(pc::dosfs::is_dos_name(c.host), c.visible) << c.host;
}

TEST(Wildcards, MatchTheDosWay) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.DAT", "STOCKS.DAT", true},  {"*.DAT", "STOCKS.DOP", false},
        {"*.DAT", "DAT", false},        {"HX?.EXE", "HX1.EXE", true},
        {"HX?.EXE", "HX.EXE", true},    {"HX?.EXE", "HX10.EXE", false},
        {"*.*", "ANY.TXT", true},       {"*.*", "NOEXT", true},
        {"*", "NOEXT", true},           {"*", "ANY.TXT", false},
        {"*.", "NOEXT", true},          {"A*B.TXT", "AXYZ.TXT", true},
        {"?????.*", "MASTER", false},   {"??????.*", "MASTER", true},
        {"MASTER", "master", true},     {"*.US?", "WAVE.USS", true},
        {"WAVE.USS", "WAVE.US", false}, {"S*.D*", "SAMPLE.DOP", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pc::dosfs::wildcard_match(c.pattern, c.name), c.match)
            << c.pattern << " vs " << c.name;
}

TEST(Paths, ParseDriveSeparatorsAndParts) {
    auto p = pc::dosfs::parse_path("c:\\\\HX//data\\");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->drive, 2);
    EXPECT_TRUE(p->absolute);
    EXPECT_TRUE(p->trailing_separator);
    EXPECT_EQ(p->parts, (std::vector<std::string>{"HX", "data"}));

    auto rel = pc::dosfs::parse_path("A:SETUP");
    ASSERT_TRUE(rel);
    EXPECT_EQ(rel->drive, 0);
    EXPECT_FALSE(rel->absolute);
    EXPECT_EQ(rel->parts, std::vector<std::string>{"SETUP"});

    EXPECT_FALSE(pc::dosfs::parse_path(""));
    EXPECT_FALSE(pc::dosfs::parse_path("1:\\X"));
}

TEST(PathText, JoinTidyAndUpperCase) {
    struct Join {
        const char* directory;
        const char* name;
        const char* joined;
    } joins[] = {
        {"", "X.DAT", "X.DAT"},
        {"D:", "X.DAT", "D:X.DAT"},
        {"D:\\", "X.DAT", "D:\\X.DAT"},
        {"D:\\HX", "X.DAT", "D:\\HX\\X.DAT"},
        {"D:\\HX\\", "X.DAT", "D:\\HX\\X.DAT"},
        {"D:/HX/", "X.DAT", "D:/HX/X.DAT"},
        {"HX", "X.DAT", "HX\\X.DAT"},
        {"1:", "X", "1:\\X"},  // no drive: a letter comes before the colon
    };
    for (const auto& j : joins)
        EXPECT_EQ(pc::dosfs::join_path(j.directory, j.name), j.joined) << j.directory;

    // Tidying makes every separator one '\'; dropping only cuts the trailing ones. A root keeps
    // its separator either way.
    struct Tidy {
        const char* path;
        const char* tidied;
        const char* dropped;
    } tidies[] = {
        {"D:\\HX\\", "D:\\HX", "D:\\HX"},
        {"D://HX\\\\DATA//", "D:\\HX\\DATA", "D://HX\\\\DATA"},
        {"\\\\", "\\", "\\"},
        {"C:\\\\", "C:\\", "C:\\"},
        {"C:/", "C:\\", "C:/"},
        {"C:", "C:", "C:"},
        {"C:HX\\", "C:HX", "C:HX"},
        {"HX/", "HX", "HX"},
        {"", "", ""},
    };
    for (const auto& t : tidies) {
        EXPECT_EQ(pc::dosfs::tidy_path(t.path), t.tidied) << t.path;
        EXPECT_EQ(pc::dosfs::drop_trailing_separators(t.path), t.dropped) << t.path;
    }

    // Only a-z change: names are plain ASCII, and text beyond it stays as it is.
    EXPECT_EQ(pc::dosfs::upper("setup.exe {a}~z@\x84\xe9"), "SETUP.EXE {A}~Z@\x84\xe9");
    for (const char* p : {"c:", "Z:\\X", "a:x"}) EXPECT_TRUE(pc::dosfs::has_drive(p)) << p;
    for (const char* p : {"", "c", "1:", "@:", "\\c:"}) EXPECT_FALSE(pc::dosfs::has_drive(p)) << p;
}

TEST(Paths, NormalizeAgainstCurrentDirectory) {
    struct Case {
        const char* path;
        const char* cwd;
        int error;
        const char* result;
    } cases[] = {
        {"C:\\HX", "\\", dos::E_OK, "C:\\HX"},
        {"hx\\data", "\\TOP", dos::E_OK, "C:\\TOP\\HX\\DATA"},
        {"..", "\\A\\B", dos::E_OK, "C:\\A"},
        {"..\\..\\..\\..", "\\A\\B", dos::E_OK, "C:\\"},
        {"\\..\\..\\ETC\\PASSWD", "\\", dos::E_OK, "C:\\ETC\\PASSWD"},
        {".\\X\\.\\Y\\..", "\\", dos::E_OK, "C:\\X"},
        {"\\\\\\X\\\\\\", "\\", dos::E_OK, "C:\\X"},
        {"C:", "\\SUB", dos::E_OK, "C:\\SUB"},
        {"longdirname\\longfilename.text", "\\", dos::E_OK, "C:\\LONGDIRN\\LONGFILE.TEX"},
        {"BAD|DIR\\F.TXT", "\\", dos::E_PATH_NOT_FOUND, ""},
        {"DIR\\BAD+NAME", "\\", dos::E_INVALID_NAME, ""},
        {"DIR\\*.DAT", "\\", dos::E_INVALID_NAME, ""},
    };
    for (const auto& c : cases) {
        auto parsed = pc::dosfs::parse_path(c.path);
        ASSERT_TRUE(parsed) << c.path;
        pc::dosfs::DosPath out;
        int error = pc::dosfs::normalize_path(*parsed, 2, c.cwd, false, out);
        EXPECT_EQ(error, c.error) << c.path;
        if (error == dos::E_OK) {
            EXPECT_EQ(out.str(), c.result) << c.path;
        }
    }
    auto parsed = pc::dosfs::parse_path("A:\\*.DAT");
    pc::dosfs::DosPath out;
    EXPECT_EQ(pc::dosfs::normalize_path(*parsed, 0, "\\", true, out), dos::E_OK);
    EXPECT_EQ(out.str(), "A:\\*.DAT");
}

// DOS keeps 64 characters of directory: a file may lie in such a directory (80 characters in
// all with drive and 8.3 name), one character more and the path is not there.
TEST(Paths, DirectoryPartWithinWhatDosKeeps) {
    const std::string d63 =
        "\\DIRNAME0\\DIRNAME1\\DIRNAME2\\DIRNAME3\\DIRNAME4\\DIRNAME5\\DIRNAME6";
    ASSERT_EQ(d63.size(), 63u);
    struct Case {
        std::string path;
        std::string cwd;
        int error;
    };
    const Case cases[] = {
        {d63 + "\\FILENAME.EXT", "\\", dos::E_OK},                 // directory of 63
        {d63 + "\\X\\FILENAME.EXT", "\\", dos::E_PATH_NOT_FOUND},  // 65
        {"C:" + d63 + "\\AB\\F", "\\", dos::E_PATH_NOT_FOUND},     // 66
        {"X\\F", d63.substr(0, 62), dos::E_OK},                    // 62 + "\\X" = 64
        {"XY\\F", d63.substr(0, 62), dos::E_PATH_NOT_FOUND},       // 65
        {"..\\F", d63 + "\\X", dos::E_OK},                         // ".." brings it back
        {std::string(200, 'A').insert(0, "\\") + "\\..\\F", "\\", dos::E_OK},  // cut to 8
    };
    for (const Case& c : cases) {
        auto parsed = pc::dosfs::parse_path(c.path);
        ASSERT_TRUE(parsed) << c.path;
        pc::dosfs::DosPath out;
        EXPECT_EQ(pc::dosfs::normalize_path(*parsed, 2, c.cwd, false, out), c.error)
            << c.path << " in " << c.cwd;
    }
}

TEST(FreeSpace, HostFiguresInFat16Form) {
    constexpr unsigned long long MiB = 1024ull * 1024;
    struct Case {
        unsigned long long total, avail;
        pc::dosfs::FreeSpace want;
    } cases[] = {
        {1440 * 1024, 1440 * 1024, {2880, 2880, 512, 1}},
        {32 * MiB, 3 * MiB, {3072, 32768, 512, 2}},  // 65,536 sectors: one too many
        {100 * MiB, 50 * MiB, {25600, 51200, 512, 4}},
        {2048 * MiB, 1024 * MiB, {32768, 65535, 512, 64}},
        {1024 * 1024 * MiB, 900 * 1024 * MiB, {65535, 65535, 512, 64}},  // clamped under 2 GiB
        {0, 0, {0, 0, 512, 1}},
    };
    for (const auto& c : cases) {
        auto f = pc::dosfs::fat16_form(c.total, c.avail);
        EXPECT_EQ(f.avail, c.want.avail) << c.total;
        EXPECT_EQ(f.total, c.want.total) << c.total;
        EXPECT_EQ(f.bsec, c.want.bsec) << c.total;
        EXPECT_EQ(f.sclus, c.want.sclus) << c.total;
    }
}

}  // namespace
