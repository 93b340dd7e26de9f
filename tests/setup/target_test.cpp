// SETUP's target selection through dosrun: the source and program drive prompts, the program
// directory rules (row 25 and the directory made on the hard disk), the refused characters,
// the warning for a directory that cannot be made, and the free-space figure and check.
// Screen coordinates from 1.
#include <gtest/gtest.h>

#include <algorithm>

#include "setup_scenario.h"

namespace {

using namespace setup_test;

// Source prompt box: columns 14 to 54, rows 6 to 16; its answer lands at screen (40, 11).
struct SourceCase {
    // Becomes the last part of the test's name through the lambda at the instantiation, so it must
    // be unique among the cases and hold only letters, digits and underscores. It also ends up in
    // the scratch directory's name through test_name().
    const char* name;
    // Typed after the {Enter} that answers the title screen. A case that sets `echo` must take
    // {snap echo} in here, as the test reads that snap.
    std::string keys;
    std::string status;  // row 25 from column 6
    std::string echo;    // the prompt line from column 40, when checked
};
// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter, so it has
// to stay in the namespace of SourceCase. Without it a failure would show the raw bytes of the
// struct.
void PrintTo(const SourceCase& c, std::ostream* os) {
    *os << c.name;
}

// Carries nothing but the parameter. The instances run as Cases/SetupSourcePrompt, so the plain
// TEST further down under the same name is a separate suite with the default fixture.
class SetupSourcePrompt : public ::testing::TestWithParam<SourceCase> {};

TEST_P(SetupSourcePrompt, DriveOnStatusBar) {
    Pc pc;
    pc.run("{Enter} " + GetParam().keys + " {snap next}");
    const auto d = pc.snap("next");
    // The blanks on both sides are part of the check: the text has to start at column 6 exactly
    // and nothing may follow it directly.
    EXPECT_TRUE(shows(d, 5, 25, " " + GetParam().status + " "));
    // 0x0E is yellow on black.
    EXPECT_EQ(d.attr(6, 25), 0x0E);
    if (!GetParam().echo.empty()) {
        // For "c 1 {F1}" the line reads "c1; " from column 40: F1 is an extended key whose second
        // code is 59, which is the character ';'. The blank at the end shows that nothing more was
        // echoed.
        EXPECT_TRUE(shows(pc.snap("echo"), 40, 11, GetParam().echo));
    }
}

// Both letter cases are tried for each of the two floppy drives. The last case ends with b because
// c, 1 and F1 leave the prompt waiting, and the status bar is looked at only after an accepted
// answer.
INSTANTIATE_TEST_SUITE_P(Cases, SetupSourcePrompt,
                         ::testing::Values(SourceCase{"enter_is_a", "{Enter}", "A:\\", ""},
                                           SourceCase{"lower_b", "b", "B:\\", ""},
                                           SourceCase{"upper_b", "B", "B:\\", ""},
                                           SourceCase{"lower_a", "a", "A:\\", ""},
                                           SourceCase{"others_echoed_and_ignored",
                                                      "c 1 {F1} {snap echo} b", "B:\\", "c1; "}),
                         [](const auto& info) { return std::string(info.param.name); });

// The run has to end by itself on this key, with exit status 0. The text is 17 characters long, so
// the cursor at column 18 of the same row shows that no line feed follows it. The whole screen is
// 0x1F, white on blue.
TEST(SetupSourcePrompt, ExtendedKey27EndsWithItsOwnText) {
    Pc pc;
    auto r = pc.run("{Enter} {ext 27}");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.dump.line(2), "ABORTED BY USER..");
    EXPECT_EQ(cells_not(r.dump, 1, 1, 80, 25, 0x1F), 0) << r.dump.str();
    EXPECT_EQ(r.dump.cursor_x, 18);
    EXPECT_EQ(r.dump.cursor_y, 2);
}

// Program drive prompt: box columns 16 to 55, rows 7 to 17, green; the answer at (41, 12).
struct DriveCase {
    const char* name;
    // Extra dosrun options, placed ahead of those the test adds for itself. The cases use them to
    // start on another current drive.
    std::vector<std::string> options;
    std::string keys;
    std::string path;  // row 25 from column 21 once the directory entry took Enter
};
void PrintTo(const DriveCase& c, std::ostream* os) {
    *os << c.name;
}

class SetupProgramDrivePrompt : public ::testing::TestWithParam<DriveCase> {};

// The two first {Enter} answer the title and the source drive. The {Enter} after the case's keys
// leaves the directory entry empty, which gives HX, so only the drive letter differs between the
// paths.
TEST_P(SetupProgramDrivePrompt, ChosenDriveInThePath) {
    Pc pc;
    pc.add(GetParam().options).add({"--empty", "A", "--dfree", kRoomyC});
    pc.fixed_disk('D');
    auto r = pc.run("{Enter} {Enter} " + GetParam().keys + " {Enter} {snap dir}");
    EXPECT_TRUE(shows(pc.snap("dir"), 20, 25, " " + GetParam().path + " "));
}

// Q and Z are not mounted, yet the prompt takes them. The two cases that start on D tell the keys
// apart: {Enter} follows the current drive and gives D:\HX, while {F9} gives C:\HX all the same.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetupProgramDrivePrompt,
    ::testing::Values(DriveCase{"enter_is_current_drive", {}, "{Enter}", "C:\\HX"},
                      DriveCase{"letter", {}, "d", "D:\\HX"}, DriveCase{"z", {}, "z", "Z:\\HX"},
                      DriveCase{"missing_drive_accepted", {}, "q", "Q:\\HX"},
                      DriveCase{"f9_is_c", {"--cd", "D:\\"}, "{F9}", "C:\\HX"},
                      DriveCase{"current_d", {"--cd", "D:\\"}, "{Enter}", "D:\\HX"}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused key clears the box and asks again, the default read anew.
TEST(SetupProgramDrivePrompt, RefusedKeysDrawTheBoxAgain) {
    // test_name() is the same throughout one test, so the counter gives each key a scratch
    // directory of its own and no snap of an earlier round can be read by mistake.
    int n = 0;
    for (std::string key : {"a", "b", "1", ".", "{Enter}"}) {
        Pc pc(test_name() + "_" + std::to_string(n++));
        // With A as the current drive the default is A itself, which makes {Enter} one of the
        // refused keys.
        pc.add(floppy_set('A', scenario::demo_disks())).add({"--cd", "A:\\"});
        pc.run("{Enter} {Enter} {snap before} " + key + " {snap again} c");
        const auto before = pc.snap("before");
        const auto again = pc.snap("again");
        EXPECT_TRUE(shows(before, 16, 12, "   [DEFAULT = A drive] :  ")) << key;
        // These 26 characters cover columns 16 to 41, and the last of them is the answer's own
        // cell. That it is blank again shows that the refused key has been wiped.
        EXPECT_TRUE(shows(again, 16, 12, "   [DEFAULT = A drive] :  ")) << key;
        EXPECT_EQ(again.cursor_x, 41) << key;
        EXPECT_EQ(again.cursor_y, 12) << key;
        // 0x2F is white on green; the whole box must have it, border included.
        EXPECT_EQ(cells_not(again, 16, 7, 55, 17, 0x2F), 0) << key;
    }
}

// The directory rules, drive C. The box is columns 18 to 56, rows 8 to 18.
struct DirCase {
    const char* name;
    std::string entry;    // keys before Enter
    std::string path;     // on row 25
    // Depends on the length of the path: up to 7 characters start at column 21, 8 or more at
    // column 19. So C:\ABCD (7) starts at 21 and C:\ABCDE (8) at 19.
    int column;           // where it starts
    // Compared with the host's names as they are, so it is written in capitals and already cut to
    // 8.3.
    std::string created;  // host directory under C, or "" when none is made
    // Whether "Directory already exists." comes up.
    bool warning;
    std::string there = "";  // a host directory under C made before the run
};
void PrintTo(const DirCase& c, std::ostream* os) {
    *os << c.name;
}

class SetupProgramDirectory : public ::testing::TestWithParam<DirCase> {};

// Gives the entry at the directory prompt, then compares row 25, the warning and what is really on
// the host under drive C.
TEST_P(SetupProgramDirectory, PathOnRow25AndDirectoryMade) {
    const auto& c = GetParam();
    Pc pc;
    pc.add({"--empty", "A", "--dfree", kRoomyC});
    if (!c.there.empty()) fs::create_directories(pc.hd / c.there);
    // Cutting kToDisks before its last {Enter} leaves the answers to the title, source and drive,
    // so the entry can be typed before its own {Enter}. The final {Enter} answers whatever comes
    // next, be it the warning or the disk prompt.
    auto r = pc.run(kToDisks.substr(0, kToDisks.rfind("{Enter}")) + c.entry +
                    " {Enter} {snap after} {Enter}");
    const auto d = pc.snap("after");
    // The paths in the table bring their own closing blank, so a path that is too long fails here
    // as well.
    EXPECT_TRUE(shows(d, c.column - 1, 25, " " + c.path));
    // find gives 0 when the text is not on the screen.
    EXPECT_EQ(d.find("Directory already exists.") != 0, c.warning) << d.str();
    if (!c.created.empty()) {
        EXPECT_TRUE(fs::is_directory(pc.hd / c.created)) << c.created;
    }
    // Counts the top level alone: for A/B the parent A is the one directory seen, and it was there
    // before the run. An entry meaning the root must leave the count at 0.
    int made = 0;
    for (const auto& e : fs::directory_iterator(pc.hd)) made += e.is_directory();
    EXPECT_EQ(made, c.created.empty() ? 0 : 1);
}

// A lone character gives the default HX, except - and \, which mean the root. The root exists
// already, so those two cases expect the warning and no new directory.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetupProgramDirectory,
    ::testing::Values(
        DirCase{"enter_at_once", "", "C:\\HX ", 21, "HX", false},
        DirCase{"one_character", "X", "C:\\HX ", 21, "HX", false},
        DirCase{"dash_is_root", "-", "C:\\ ", 21, "", true},
        DirCase{"backslash_is_root", "\\", "C:\\ ", 21, "", true},
        DirCase{"name", "tools", "C:\\TOOLS ", 19, "TOOLS", false},
        DirCase{"trailing_backslash", "tools\\", "C:\\TOOLS ", 19, "TOOLS", false},
        DirCase{"seven_characters", "abcd", "C:\\ABCD ", 21, "ABCD", false},
        DirCase{"eight_characters", "abcde", "C:\\ABCDE ", 19, "ABCDE", false},
        DirCase{"rooted_levels_parent_there", "\\A\\B\\", "C:\\A\\B ", 21, "A/B", false, "A"},
        DirCase{"two_blanks", "{Space} {Space} tools", "C:\\HX ", 21, "HX", false},
        // DOS cuts a long name to 8.3; row 25 shows it as typed.
        DirCase{"long_name_cut", "HelixarProgramFiles", "C:\\HELIXARPROGRAMFILES ", 19, "HELIXARP",
                false},
        DirCase{"long_extension_cut", "hx.data", "C:\\HX.DATA ", 19, "HX.DAT", false},
        DirCase{"trailing_dot", "hx.", "C:\\HX. ", 21, "HX", false},
        DirCase{"long_parent_name", "\\HelixarApps\\hx", "C:\\HELIXARAPPS\\HX ", 19, "HELIXARA/HX",
                false, "HELIXARA"},
        DirCase{"dash_and_tilde", "-hx~1", "C:\\-HX~1 ", 19, "-HX~1", false},
        DirCase{"percent_shown_as_typed", "a%d", "C:\\A%D ", 21, "A%D", false},
        // ESC ends the entry as Enter does; the Enter after it meets the disk prompt.
        DirCase{"esc_ends_the_entry", "tools {Esc}", "C:\\TOOLS ", 19, "TOOLS", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Two backslashes at the end: only one goes.
TEST(SetupProgramDirectory, OnlyOneTrailingBackslashRemoved) {
    Pc pc;
    pc.add({"--empty", "A", "--dfree", kRoomyC});
    // The script types X and two backslashes. That is three characters, so the rule for a lone
    // character does not apply, and a pair at the end is accepted although a pair inside or in
    // front is refused.
    pc.run("{Enter} {Enter} {Enter} X\\\\ {Enter} {snap after} {Enter}");
    EXPECT_TRUE(shows(pc.snap("after"), 20, 25, " C:\\X\\ "));
}

// 52 characters give a 55-character path from column 19 over the free-space figure.
TEST(SetupProgramDirectory, LongestEntryRunsOverTheFigures) {
    Pc pc;
    pc.add({"--empty", "A", "--dfree", kRoomyC});
    pc.run("{Enter} {Enter} {Enter} " + std::string(52, 'q') + " {Enter} {snap after} {Enter}");
    const auto d = pc.snap("after");
    // The path is 3 + 52 = 55 characters and fills columns 19 to 73, across column 42 where the
    // free-space figure starts.
    EXPECT_TRUE(shows(d, 18, 25, " C:\\" + std::string(52, 'Q') + " "));
}

TEST(SetupProgramDirectory, ExistingDirectoryWarnsAndAnyKeyGoesOn) {
    Pc pc;
    pc.add({"--empty", "A", "--dfree", kRoomyC});
    fs::create_directories(pc.hd / "HX");
    // kToDisks already holds the {Enter} for the empty entry, so the script is at the warning when
    // the first snap is taken. {Space} stands for any key but ESC.
    auto r = pc.run(kToDisks + "{snap warning} {Space} {snap next}");
    const auto w = pc.snap("warning");
    // 0x4F is white on red, the colour that sets the warning apart from the blue entry box.
    EXPECT_EQ(cells_not(w, 18, 8, 56, 18, 0x4F), 0) << w.str();
    EXPECT_TRUE(shows(w, 27, 9, "<<< W A R N I N G >>>"));
    EXPECT_TRUE(shows(w, 25, 12, "Directory already exists."));
    EXPECT_TRUE(shows(w, 19, 14, "Press any key to continue installing"));
    EXPECT_TRUE(shows(w, 19, 15, "Helixar or press ESC to abort."));
    // Drive A is empty, so going on leads to this message of the disk prompt.
    EXPECT_GT(pc.snap("next").find("Incorrect Disk or drive not ready."), 0);
}

TEST(SetupProgramDirectory, EscAtTheWarningShowsTheTroubleshootingText) {
    Pc pc;
    pc.add({"--empty", "A", "--dfree", kRoomyC});
    // The entry - means the root, which exists without any preparation, so the warning is certain
    // to come up for {Esc} to answer.
    auto r = pc.run("{Enter} {Enter} {Enter} - {Enter} {Esc}");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = {
        "Helixar Installation Aborted by user.",
        "",
        "If you feel you are experiencing difficulty during the installation of",
        "Helixar, please be certain that you have the following:",
        "",
        "          1) 640K RAM Available memory.",
        "          2) At least 2.5 Megabytes available on Hard Drive.",
        "          3) EGA or higher with 256K on video board.",
        "          4) MS-DOS Version 3.0 or greater.",
        "",
        "",
        "",
        "If you are still experiencing difficulty, please call Helixar",
    };
    for (std::size_t i = 0; i < lines.size(); i++)
        EXPECT_EQ(r.dump.line(static_cast<int>(i) + 1), lines[i]) << r.dump.str();
    // The middle of this line is left open: the checks ask for the fixed beginning, the full stop
    // at the end and at least one character in between.
    const std::string support = r.dump.line(14);
    EXPECT_EQ(support.rfind("Support Department at:  ", 0), 0u) << support;
    EXPECT_GT(support.size(), std::string("Support Department at:  .").size());
    EXPECT_EQ(support.back(), '.');
    EXPECT_EQ(cells_not(r.dump, 1, 1, 80, 25, 0x1F), 0);
    EXPECT_EQ(r.dump.cursor_x, 1);
    EXPECT_EQ(r.dump.cursor_y, 24);
}

// Characters that would change a command line are not taken: the box comes again, empty.
TEST(SetupProgramDirectory, RedirectionPipeAndQuoteAskAgain) {
    int n = 0;
    // In a key script, quotes keep a text together and \" is a quote inside it, so the last entry
    // types a"b.
    for (std::string entry : {"a>b", "a<b", "a|b", "\"a\\\"b\""}) {
        Pc pc(test_name() + "_" + std::to_string(n++));
        pc.add({"--empty", "A", "--dfree", kRoomyC});
        auto r = pc.run("{Enter} {Enter} {Enter} " + entry + " {Enter} {snap again} tools {Enter}");
        const auto again = pc.snap("again");
        // The prompt is 17 characters from column 20, so the answer starts at column 37. The ten
        // blanks after it show that the refused entry was cleared.
        EXPECT_TRUE(shows(again, 20, 15, "[DEFAULT = HX] : " + std::string(10, ' '))) << entry;
        EXPECT_EQ(again.cursor_x, 37) << entry;
        EXPECT_EQ(again.cursor_y, 15) << entry;
        // A path starts at column 19 or 21 and has at least 3 characters, so column 21 is filled
        // whenever one is shown.
        EXPECT_EQ(again.code(21, 25), ' ') << entry;  // no path shown yet
        EXPECT_TRUE(shows(r.dump, 18, 25, " C:\\TOOLS ")) << entry;
        int made = 0;
        for (const auto& e : fs::directory_iterator(pc.hd)) made += e.is_directory();
        // The one directory is TOOLS; a refused entry must not have made another.
        EXPECT_EQ(made, 1) << entry;
    }
}

// Entries DOS could not use as a directory: the reason in the box, the entry asked again, nothing
// made; then a good entry is taken. Entries at the edges of a rule are taken at once.
struct RefusalCase {
    const char* name;
    std::string entry;      // keys before Enter
    std::string reason;     // in the box, screen (20, 17); "" when the entry is taken
    // Checked at column 19 without a choice, so a case that is taken needs a path of 8 characters
    // or more.
    std::string path = "";  // row 25 from column 19 when taken
    // Everything listed here is expected again after the run. A nested directory would need its
    // parents listed too, because the comparison goes through all levels.
    std::vector<std::string> there =
        {};  // below C before the run: directories, files ending in '='
    char drive = 'C';
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class SetupProgramDirectoryRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Types the entry, then "tools" as a good one. A refused entry must leave the prompt as it was at
// first, plus the reason, and the second entry must then work.
TEST_P(SetupProgramDirectoryRefusal, ReasonShownAndAskedAgain) {
    const auto& c = GetParam();
    Pc pc;
    pc.add({"--empty", "A", "--dfree", kRoomyC});
    for (const std::string& name : c.there) {
        // '=' is itself refused in a directory name, so as a marker it cannot clash with a real
        // one.
        if (name.back() == '=')
            scenario::write_file(pc.hd / name.substr(0, name.size() - 1), "file");
        else
            fs::create_directories(pc.hd / name);
    }
    const std::string drive = c.drive == 'C' ? "{Enter}" : std::string(1, c.drive);
    pc.run("{Enter} {Enter} " + drive + " " + c.entry + " {Enter} {snap after} tools {Enter}" +
           " {snap next}");
    const auto after = pc.snap("after");
    // As wide as the longest reason, "Invalid character in directory name." with 36 characters.
    // Shorter ones are padded to that width, so leftovers behind them are noticed; a longer reason
    // would make substr throw.
    const std::string blank(36, ' ');
    // For an entry taken at once, the "tools" that follows goes to later prompts, so only the
    // first snap means anything and the test stops here.
    if (c.reason.empty()) {
        EXPECT_TRUE(shows(after, 18, 25, " " + c.path + " "));
        for (const char* reason : {"directory name.", "Parent directory", "too long"})
            EXPECT_EQ(after.find(reason), 0) << after.str();
        return;
    }
    EXPECT_TRUE(shows(after, 20, 17, c.reason + blank.substr(c.reason.size())));
    // 0x1F is the entry box's usual white on blue, so a refusal must not turn the box into the red
    // warning.
    EXPECT_EQ(cells_not(after, 18, 8, 56, 18, 0x1F), 0) << after.str();
    EXPECT_TRUE(shows(after, 19, 11, " Enter the name of the directory"));
    EXPECT_TRUE(shows(after, 20, 15, "[DEFAULT = HX] : " + std::string(10, ' ')));
    EXPECT_EQ(after.cursor_x, 37);
    EXPECT_EQ(after.cursor_y, 15);
    EXPECT_EQ(after.code(21, 25), ' ');  // no path shown yet

    EXPECT_TRUE(shows(pc.snap("next"), 18, 25, " C:\\TOOLS "));
    // Lists files as well as directories at every depth, so a parent made for a refused entry
    // would be found too.
    std::vector<std::string> made;
    for (const auto& e : fs::recursive_directory_iterator(pc.hd))
        made.push_back(fs::relative(e.path(), pc.hd).string());
    std::vector<std::string> expected = {"TOOLS"};
    for (const std::string& name : c.there)
        expected.push_back(name.back() == '=' ? name.substr(0, name.size() - 1) : name);
    // Directory iteration has no fixed order, hence both lists are sorted before comparing.
    std::sort(made.begin(), made.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(made, expected);
}

const std::string kBadCharacter = "Invalid character in directory name.";
const std::string kBadName = "Invalid directory name.";
const std::string kTwoBackslashes = "Two backslashes in directory name.";
const std::string kNoParent = "Parent directory does not exist.";

// Where a case sets up a parent, as "a\\b" does with A, a missing parent cannot be the cause of
// the refusal. "nullable" and "connect" begin with the device names NUL and CON but are longer, so
// they are ordinary names.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetupProgramDirectoryRefusal,
    ::testing::Values(
        RefusalCase{"pipe", "My|Prog", kBadCharacter}, RefusalCase{"star", "H*X", kBadCharacter},
        RefusalCase{"question_mark", "hx?", kBadCharacter},
        RefusalCase{"blank_inside", "\"My Prog\"", kBadCharacter},
        RefusalCase{"one_blank_first", "{Space} X", kBadCharacter},
        RefusalCase{"plus", "a+b", kBadCharacter}, RefusalCase{"comma", "a,b", kBadCharacter},
        RefusalCase{"semicolon", "a;b", kBadCharacter}, RefusalCase{"equals", "a=b", kBadCharacter},
        RefusalCase{"brackets", "a[b]", kBadCharacter}, RefusalCase{"slash", "a/b", kBadCharacter},
        RefusalCase{"drive_inside", "d:hx", kBadCharacter},
        RefusalCase{"delete_code", "hx {code 127}", kBadCharacter},
        RefusalCase{"two_backslashes_inside", "a\\\\b", kTwoBackslashes, "", {"A"}},
        RefusalCase{"two_backslashes_first", "\\\\tools", kTwoBackslashes},
        RefusalCase{"dot_dot", "..", kBadName}, RefusalCase{"dot_part", "\\.\\hx", kBadName},
        RefusalCase{"dot_dot_part", "hx\\..\\b", kBadName, "", {"HX"}},
        RefusalCase{"no_name_before_dot", ".hx", kBadName},
        RefusalCase{"two_dots", "a.b.c", kBadName}, RefusalCase{"device", "nul", kBadName},
        RefusalCase{"device_with_extension", "\\hx\\con.dir", kBadName, "", {"HX"}},
        RefusalCase{"parent_missing", "\\A\\B", kNoParent},
        RefusalCase{"parent_missing_deeper", "hx\\a\\b", kNoParent, "", {"HX"}},
        RefusalCase{"parent_is_a_file", "hx\\b", kNoParent, "", {"HX="}},
        // Taken at once: the parent is there, or the drive is not (its warning says so later).
        RefusalCase{"parent_there_any_case", "hx\\bin", "", "C:\\HX\\BIN", {"HX"}},
        RefusalCase{"parent_cut_to_8_3", "HelixarApps\\b", "", "C:\\HELIXARAPPS\\B", {"HELIXARA"}},
        RefusalCase{"missing_drive", "\\AB\\CD", "", "Q:\\AB\\CD", {}, 'Q'},
        RefusalCase{"device_name_longer", "nullable", "", "C:\\NULLABLE"},
        RefusalCase{"device_name_inside", "connect", "", "C:\\CONNECT"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SpaceCase {
    const char* name;
    // Free clusters, total clusters, bytes per sector, sectors per cluster. The figure is the
    // first times the last two: 92 * 512 * 64 = 3014656. The total does not enter into it.
    std::string dfree;  // for the program drive
    std::string figure;
    bool warning;
    char drive = 'C';  // the program drive; C, the current drive, has ample room otherwise
};
void PrintTo(const SpaceCase& c, std::ostream* os) {
    *os << c.name;
}

class SetupFreeSpace : public ::testing::TestWithParam<SpaceCase> {};

TEST_P(SetupFreeSpace, FigureAndWarning) {
    const char drive = GetParam().drive;
    Pc pc;
    pc.add({"--empty", "A", "--dfree", std::string(1, drive) + "=" + GetParam().dfree});
    // For another program drive, C gets ample room, so a warning can only come from the drive that
    // was chosen. When C is the program drive, kRoomyC is left out so as not to give a second size
    // for it.
    if (drive != 'C') {
        pc.fixed_disk(drive);
        pc.add({"--dfree", kRoomyC});
    }
    pc.run("{Enter} {Enter} " + (drive == 'C' ? std::string("{Enter}") : std::string(1, drive)) +
           " {Enter} {snap next}");
    const auto d = pc.snap("next");
    // The figure starts at column 42, and the blanks around it make sure that all its digits are
    // compared.
    EXPECT_TRUE(shows(d, 41, 25, " " + GetParam().figure + " "));
    EXPECT_EQ(d.find("***  WARNING  ***") != 0, GetParam().warning) << d.str();
    if (GetParam().warning) {
        EXPECT_EQ(cells_not(d, 18, 8, 56, 18, 0x4F), 0) << d.str();
        EXPECT_TRUE(shows(d, 29, 9, "***  WARNING  ***"));
        EXPECT_TRUE(shows(d, 18, 12, "   You must either overwrite existing"));
        EXPECT_TRUE(shows(d, 18, 16, "   Press ESC to Abort or any key"));
        EXPECT_TRUE(shows(d, 18, 17, "   to continue.   "));
    }
}

// The limit is 3000000 bytes: 46875 * 64 meets it exactly and passes, while 46874 * 64 = 2999936
// warns. 40000 clusters of 65536 bytes give 2621440000, more than a signed 32-bit number can hold,
// so that case would catch a figure turned negative.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetupFreeSpace,
    ::testing::Values(SpaceCase{"clusters_92_of_32k", "92,1000,512,64", "3014656", false},
                      SpaceCase{"clusters_91_of_32k", "91,1000,512,64", "2981888", true},
                      SpaceCase{"exactly_3000000", "46875,50000,64,1", "3000000", false},
                      SpaceCase{"one_cluster_short", "46874,50000,64,1", "2999936", true},
                      SpaceCase{"clusters_of_64k", "40000,65535,512,128", "2621440000", false},
                      SpaceCase{"nothing_free", "0,65535,512,4", "0", true},
                      SpaceCase{"program_drive_d", "91,1000,512,64", "2981888", true, 'D'}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SetupFreeSpace, AnyKeyGoesOnAndTypedAheadKeyAnswersAtOnce) {
    Pc pc;
    pc.add({"--empty", "A", "--dfree", "C=91,1000,512,64"});
    // 91 * 32768 = 2981888 is below the limit, so the warning is due. The x has to answer it,
    // which leaves the disk prompt's message on the screen and no trace of the warning.
    pc.run("{Enter} {Enter} {Enter} {Enter} ~x {snap next}");
    const auto d = pc.snap("next");
    EXPECT_EQ(d.find("WARNING"), 0) << d.str();
    EXPECT_GT(d.find("Incorrect Disk or drive not ready."), 0) << d.str();
}

TEST(SetupFreeSpace, MissingDriveShowsNothingFreeAndWarns) {
    Pc pc;
    pc.add({"--empty", "A"});
    // Q is not mounted. The figure is already on row 25 at the first snap; the {Enter} after it
    // answers that screen, and the free-space warning is looked for on the next one.
    pc.run("{Enter} {Enter} q {Enter} {snap exists} {Enter} {snap next}");
    EXPECT_TRUE(shows(pc.snap("exists"), 41, 25, " 0 "));
    EXPECT_GT(pc.snap("next").find("***  WARNING  ***"), 0);
}

}  // namespace
