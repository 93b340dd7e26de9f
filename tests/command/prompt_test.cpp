// The interpreter as a person meets it at its prompt, through dosrun: line editing on the
// screen, the commands and their DOS layouts, pipes and '<' through temporary files, batch
// files, dosrun's -c and --exit, and SWAP.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "scenario.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

constexpr std::string_view kSerialHead = " Volume Serial Number is ";

// A serial number line as the screen shows it, its number masked: a folder's serial is its
// own on each host.
std::string masked_serial(std::string row) {
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    if (row.size() == kSerialHead.size() + 9 && row.starts_with(kSerialHead) &&
        row[row.size() - 5] == '-') {
        std::string_view number = std::string_view(row).substr(kSerialHead.size());
        bool all_hex = true;
        for (std::size_t i = 0; i < number.size(); ++i)
            all_hex = all_hex && (i == 4 || hex(number[i]));
        if (all_hex) return std::string(kSerialHead) + "XXXX-XXXX";
    }
    return row;
}

// The screen's rows with trailing blanks cut, the empty rows at the bottom left out.
std::vector<std::string> screen(const scenario::Result& res) {
    // Rows count from 1. Empty rows between others are kept, which is why the expected lists below
    // contain empty strings for the blank lines DOS puts before a prompt.
    std::vector<std::string> rows;
    for (int y = 1; y <= 25; ++y) rows.push_back(res.dump.line(y));
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

// True when `lines` appear in `rows` one right after another; a line wanted with the serial
// number XXXX-XXXX matches any serial.
bool shows(const std::vector<std::string>& rows, const std::vector<std::string>& lines) {
    if (lines.empty()) return true;
    auto same = [](const std::string& row, const std::string& want) {
        return row == want || masked_serial(row) == want;
    };
    return std::search(rows.begin(), rows.end(), lines.begin(), lines.end(), same) != rows.end();
}

// The bar after each row makes empty rows and row ends visible in a failure message.
std::string joined(const std::vector<std::string>& rows) {
    std::string out;
    for (const auto& r : rows) out += r + "|\n";
    return out;
}

bool has_temp_files(const fs::path& dir) {
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().extension() == ".$$$") return true;
    return false;
}

// A small hard disk: two files in the root, a subdirectory with one.
fs::path small_disk(const fs::path& dir) {
    // The sizes matter to the listings below: 7 and 300 bytes in the root make the 307 that DIR /W
    // adds up. C.TXT has no line end, so whatever is shown after it begins on the same row.
    fs::path c = dir / "c";
    fs::create_directories(c / "SUB");
    scenario::write_file(c / "A.TXT", "hello\r\n");
    scenario::write_file(c / "B.DAT", std::string(300, 'b'));
    scenario::write_file(c / "SUB" / "C.TXT", "0123456789");
    return c;
}

}  // namespace

// What each key does to the line on the screen: recall with F3 and Up, moving and overwriting,
// inserting, Esc's backslash, Ctrl-C's ^C and fresh prompt, F5's '@'.
TEST(PromptScenario, LineEditingOnTheScreen) {
    fs::path dir = scenario::scratch("prompt_editing");
    fs::path c = small_disk(dir);
    // The words of the script are typed and the names in braces are single keys. In "ecoh x" four
    // Lefts move the cursor from 6 to 2, where "ho" overwrites "oh". For "echo three", Del removes
    // the 'e' and Ins puts 'E' in its place. Up twice passes "echo two" and recalls "echo one".
    scenario::Result res = scenario::run(
        dir, {"--drive", "C=" + c.string()},
        "\"echo one\" {Enter} {F3} {Backspace} {Backspace} {Backspace} two {Enter} "
        "{Up} {Up} {Enter} \"ecoh x\" {Left} {Left} {Left} {Left} ho {Enter} "
        "\"echo three\" {Home} {Del} {Ins} E {End} ! {Enter} "
        "dir {Esc} \"echo four\" {Enter} \"echo five\" {Ctrl-C} \"echo six\" {F5} {F3} "
        "{Enter} exit {Enter}");
    ASSERT_EQ(res.status, 0) << res.err << res.dump.str();
    std::vector<std::string> rows = screen(res);
    // The first line, "echo one", has scrolled away.
    EXPECT_TRUE(shows(rows, {"C:\\>echo two",
                             "two",
                             "",
                             "C:\\>echo one",
                             "one",
                             "",
                             "C:\\>echo x",
                             "x",
                             "",
                             "C:\\>Echo three!",
                             "three!",
                             "",
                             "C:\\>dir\\",
                             "echo four",
                             "four",
                             "",
                             "C:\\>echo five^C",
                             "C:\\>echo six@",
                             "echo six",
                             "six",
                             "",
                             "C:\\>exit"}))
        << joined(rows);
}

// A line longer than the screen is wide wraps and is edited across its rows; DOS takes 127
// characters and rings the bell for each one more.
TEST(PromptScenario, LongLinesWrapAndStopAt127) {
    fs::path dir = scenario::scratch("prompt_long_line");
    fs::path c = small_disk(dir);
    // The second line is typed after Esc, without a prompt. "echo " and 80 y's make 85 characters;
    // two Backspaces leave 83. Home and five Rights put the cursor on the first y, and Del takes
    // it away, so 77 are left.
    scenario::Result res =
        scenario::run(dir, {"--drive", "C=" + c.string()},
                      "\"" + std::string(130, 'x') + "\" {Esc} \"echo " + std::string(80, 'y') +
                          "\" {Backspace} {Backspace} {Home} {Right} {Right} {Right} {Right} "
                          "{Right} {Del} {Enter} "
                          "exit {Enter}");
    ASSERT_EQ(res.status, 0) << res.err << res.dump.str();
    std::vector<std::string> rows = screen(res);
    // The prompt takes 4 of the 80 columns, so the first row holds 76 x's and the next the other
    // 51 of the 127. Without a prompt the second line fills a row with "echo " and 75 y's and
    // wraps the last two.
    EXPECT_TRUE(shows(rows, {"C:\\>" + std::string(76, 'x'), std::string(51, 'x') + "\\",
                             "echo " + std::string(75, 'y'), "yy", std::string(77, 'y')}))
        << joined(rows);
    // One for each character typed beyond the 127th.
    EXPECT_EQ(res.events("bell").size(), 3u);
}

// Each command as /C runs it, and the lines it shows, in order (a part of the screen).
TEST(PromptScenario, CommandsAndTheirLayouts) {
    fs::path dir = scenario::scratch("prompt_commands");
    fs::path c = small_disk(dir);
    fs::path a = dir / "a", a2 = dir / "a2";
    fs::create_directories(a);
    fs::create_directories(a2);
    scenario::write_file(a / "F.DAT", std::string(513, 'f'));
    struct Case {
        const char* command;
        int status;
        std::vector<std::string> lines;
        const char* keys = "";
    };
    const std::string free_a = std::string(20, ' ') + "1456640 bytes free";  // 2,845 clusters
    const Case cases[] = {
        {"VER", 0, {"", "DOS Version 5.00"}},
        {"VOL", 0, {"", " Volume in drive C has no label", " Volume Serial Number is XXXX-XXXX"}},
        {"VOL Q:", 1, {"Invalid drive specification"}},
        {"MEM",
         0,
         {"", "    524288 bytes total conventional memory", "    524288 bytes available to MS-DOS",
          "    458400 largest executable program size"}},
        {"SET", 0, {"COMSPEC=Z:\\COMMAND.COM", "PATH=Z:\\"}},
        {"SET X", 1, {"Syntax error"}},
        {"PATH", 0, {"PATH=Z:\\"}},
        {"DIR /W",
         0,
         {"", " Volume in drive C has no label", " Volume Serial Number is XXXX-XXXX",
          " Directory of C:\\", "", "A.TXT           B.DAT           [SUB]",
          "        3 file(s)        307 bytes"}},
        {"DIR /B /O-N", 0, {"SUB", "B.DAT", "A.TXT"}},
        {"DIR /B /OGN", 0, {"SUB", "A.TXT", "B.DAT"}},
        {"DIR /B /A-D /O-S", 0, {"B.DAT", "A.TXT"}},
        {"DIR /B /S", 0, {"C:\\A.TXT", "C:\\B.DAT", "C:\\SUB", "C:\\SUB\\C.TXT"}},
        {"DIR /B /L SUB", 0, {"c.txt"}},
        {"DIR SUB\\*.TXT /B", 0, {"C.TXT"}},
        {"DIR /X", 1, {"Invalid switch - /X"}},
        {"DIR /S *.TXT",
         0,
         {" Directory of C:\\", "", "A        TXT          7 ",
          "        1 file(s)          7 bytes", "", " Directory of C:\\SUB", "",
          "C        TXT         10 ", "        1 file(s)         10 bytes", "",
          "Total files listed:", "        2 file(s)         17 bytes"}},
        {"DIR A:",
         0,
         {" Volume in drive A has no label", " Volume Serial Number is XXXX-XXXX",
          " Directory of A:\\", "", "F        DAT        513 ",
          "        1 file(s)        513 bytes", free_a}},
        {"DIR Z:\\",
         0,
         {"ATTRIB   COM      65280 ", "COMMAND  COM      47845 ", "FIND     COM      65280 ",
          "LABEL    COM      65280 ", "SORT     COM      65280 ", "TREE     COM      65280 ",
          "XCOPY    COM      65280 ", "        7 file(s)     439525 bytes",
          std::string(26, ' ') + "0 bytes free"}},
        {"DIR /?",
         0,
         {"Lists the files of a directory (DIR [D:][PATH][NAME] [/W /P ...])", "",
          "DIR [D:][PATH][NAME] [/P] [/W] [/A[[:]ATTR]] [/O[[:]ORDER]] [/S] [/B] [/L]"}},
        {"CD /?", 0, {"Shows or changes the current directory (CD [D:][PATH], CD..)"}},
        {"HELP",
         0,
         {"Press any key to continue . . .", "REM      A remark: does nothing"},
         "{Space}"},
        {"TYPE A.TXT | MORE", 0, {"hello"}},
        {"MORE < A.TXT", 0, {"hello"}},
        {"MORE < NOPE.TXT", 1, {"File not found"}},
        {"DIR |", 1, {"Syntax error"}},
        {"SWAP", 0, {"Drive A:", " *  1  a", "    2  a2"}},
        {"SWAP C", 1, {"Drive C: has no disk set"}},
        {"SWAP A 3", 1, {"Drive A: has disks 1 to 2"}},
        {"SWAP A", 0, {"Drive A: now holds disk 2, a2"}},
        {"REN A.TXT", 1, {"Required parameter missing"}},
        {"REN A.TXT SUB\\X.TXT", 1, {"Invalid parameter"}},
        {"REN NOPE.TXT X.TXT", 1, {"Duplicate file name or file not found"}},
        {"REN A.TXT B.DAT", 1, {"Duplicate file name or file not found"}},
        {"GOTO X", 0, {}},
        {"IF EXIST A.TXT ECHO yes", 0, {"yes"}},
        {"IF NOT EXIST A.TXT ECHO yes", 0, {}},
        {"IF EXIST", 1, {"Syntax error"}},
        {"FOR %F IN (*.TXT SUB\\*.TXT) DO TYPE %F",
         0,
         {"", "C:\\>TYPE A.TXT", "hello", "", "C:\\>TYPE SUB\\C.TXT", "0123456789"}},
    };
    for (const auto& cs : cases) {
        scenario::Result res = scenario::run(
            dir,
            {"--drive", "C=" + c.string(), "--drive", "A=" + a.string(), "--drive",
             "A=" + a2.string(), "--memory", "512", "--", "COMMAND", "/C", cs.command},
            cs.keys);
        EXPECT_EQ(res.status, cs.status) << cs.command;
        std::vector<std::string> rows = screen(res);
        // DIR's lines end in the date, which is not ours to fix: compare the start of each.
        std::vector<std::string> cut = rows;
        for (auto& row : cut)
            for (const auto& want : cs.lines)
                if (want.size() > 20 && want.back() == ' ' && row.rfind(want, 0) == 0) row = want;
        EXPECT_TRUE(shows(cut, cs.lines)) << cs.command << "\n" << joined(rows);
        if (cs.lines.empty()) {
            EXPECT_TRUE(rows.empty()) << cs.command << "\n" << joined(rows);
        }
    }
    // DIRCMD's switches come first; the command's own may turn them off.
    scenario::Result res = scenario::run(dir,
                                         {"--drive", "C=" + c.string(), "--env", "DIRCMD=/B /O-N",
                                          "-c", "DIR", "-c", "DIR /-B /ON", "--exit"},
                                         "");
    std::vector<std::string> rows = screen(res);
    EXPECT_TRUE(shows(rows, {"C:\\>DIR", "SUB", "B.DAT", "A.TXT", "", "C:\\>DIR /-B /ON", "",
                             " Volume in drive C has no label"}))
        << joined(rows);
    EXPECT_EQ(scenario::read_file(c / "A.TXT"), "hello\r\n");
    EXPECT_FALSE(has_temp_files(dir));
}

// REN keeps each file's directory and makes its new name from the pattern; what it cannot
// rename it says, and renames the others.
TEST(PromptScenario, RenameWithWildcards) {
    fs::path dir = scenario::scratch("prompt_rename");
    fs::path c = dir / "c";
    // Each file contains its own first path, so that after renaming the contents still tell where
    // it came from.
    for (const char* name : {"ONE.DAT", "TWO.DAT", "KEEP.TXT", "SUB/AB.TXT", "SUB/CD.TXT"})
        scenario::write_file(c / name, name);
    // In "?X.*" the '?' keeps the first letter, X takes the second place and '*' keeps the
    // extension: AB.TXT becomes AX.TXT, and CD.TXT becomes CX.TXT. The pattern has no directory,
    // and the files stay in SUB.
    scenario::Result res =
        scenario::run(dir,
                      {"--drive", "C=" + c.string(), "-c", "REN *.DAT *.BAK", "-c",
                       "RENAME SUB\\*.TXT ?X.*", "-c", "REN keep.txt k.t", "--exit"},
                      "");
    ASSERT_EQ(res.status, 0) << res.err << res.dump.str();
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(c))
        names.push_back(fs::relative(e.path(), c).string());
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared. SUB itself is among them.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"K.T", "ONE.BAK", "SUB", "SUB/AX.TXT", "SUB/CX.TXT",
                                               "TWO.BAK"}));
    // The contents prove that CX.TXT was made from CD.TXT and not from AB.TXT.
    EXPECT_EQ(scenario::read_file(c / "SUB" / "CX.TXT"), "SUB/CD.TXT");
}

// '|' runs each side in turn through a file on the current drive (or in TEMP), removed
// afterwards; MORE waits after a screenful, and so does DIR /P. A drive that cannot take the
// file says so.
TEST(PromptScenario, PipesThroughTemporaryFilesAndPaging) {
    fs::path dir = scenario::scratch("prompt_pipes");
    fs::path c = dir / "c", r = dir / "r";
    fs::create_directories(c / "TMP");
    fs::create_directories(r);
    for (int i = 0; i < 30; ++i) scenario::write_file(c / ("F" + std::to_string(i) + ".DAT"), "");
    scenario::Result res = scenario::run(
        dir, {"--drive", "C=" + c.string(), "--drive", "R=" + r.string(), "--readonly", "R"},
        "\"dir /p /on\" {Enter} {snap dirpage} {Space} {snap dirnext} "
        "\"dir /b /on | more\" {Enter} {snap paused} {Space} r: {Enter} \"dir | more\" {Enter} "
        "c: {Enter} \"set temp=c:\\\\tmp\" {Enter} \"echo via temp | more\" {Enter} exit {Enter}");
    ASSERT_EQ(res.status, 0) << res.err << res.dump.str();
    auto dirpage = scenario::read_dump(dir / "dirpage.json");
    ASSERT_TRUE(dirpage);
    // The first page keeps the command line and the header: 18 names, F0 to F24 in name order.
    EXPECT_EQ(dirpage->line(1), "C:\\>dir /p /on");
    EXPECT_EQ(dirpage->line(3), " Volume in drive C has no label");
    EXPECT_EQ(masked_serial(dirpage->line(4)), " Volume Serial Number is XXXX-XXXX");
    EXPECT_EQ(dirpage->line(25), "Press any key to continue . . .");
    EXPECT_EQ(dirpage->line(24).substr(0, 12), "F24      DAT");
    // The next page says where it goes on.
    auto dirnext = scenario::read_dump(dir / "dirnext.json");
    ASSERT_TRUE(dirnext);
    std::vector<std::string> next_rows;
    for (int y = 1; y <= 25; ++y) next_rows.push_back(dirnext->line(y));
    EXPECT_NE(std::find(next_rows.begin(), next_rows.end(), "(continuing C:\\)"), next_rows.end())
        << joined(next_rows);
    auto paused = scenario::read_dump(dir / "paused.json");
    ASSERT_TRUE(paused);
    // A screenful: 24 lines (in name order, F3 after F29) and the pause under them.
    EXPECT_EQ(paused->line(1), "F0.DAT");
    EXPECT_EQ(paused->line(24), "F3.DAT");
    EXPECT_EQ(paused->line(25), "-- More --");
    std::vector<std::string> rows = screen(res);
    EXPECT_TRUE(shows(
        rows,
        {"C:\\>r:", "", "R:\\>dir | more", "Intermediate file error during pipe", "", "R:\\>c:", "",
         "C:\\>set temp=c:\\tmp", "", "C:\\>echo via temp | more", "via temp", "", "C:\\>exit"}))
        << joined(rows);
    EXPECT_FALSE(has_temp_files(dir));
    EXPECT_TRUE(fs::is_empty(r));
}

// A batch file's arguments and variables, its conditions, loops, jumps and calls; ECHO OFF
// for its lines, and on again at the prompt afterwards.
TEST(PromptScenario, BatchFiles) {
    fs::path dir = scenario::scratch("prompt_batch");
    fs::path c = small_disk(dir);
    // SHIFT moves the arguments down by one, so %0, %1 and %3 become "one", "two" and "four".
    // "GOTO end" finds ":END" in either case. CALL comes back to the next line, but LAST is
    // started without it and takes over for good, so the final ECHO must not appear. NUL exists in
    // any directory that exists, which is how SUB\NUL tests for one.
    scenario::write_file(c / "GO.BAT",
                         "@ECHO OFF\r\n"
                         "ECHO args %0 %1 %2\r\n"
                         "SET HX=C:\\HX\r\n"
                         "ECHO var %HX% [%NOSUCH%] 100%%\r\n"
                         "IF \"%1\"==\"one\" ECHO first is one\r\n"
                         "IF NOT \"%1\"==\"two\" ECHO first is not two\r\n"
                         "IF EXIST A.TXT ECHO a exists\r\n"
                         "IF NOT EXIST NO.TXT ECHO no missing\r\n"
                         "IF EXIST SUB\\NUL ECHO sub is a directory\r\n"
                         "IF EXIST NO\\NUL ECHO wrong\r\n"
                         "FOR %%F IN (*.TXT B.DAT) DO ECHO item %%F\r\n"
                         "SHIFT\r\n"
                         "ECHO shifted %0 %1 %3\r\n"
                         "CALL SUB2 inner\r\n"
                         "ECHO back\r\n"
                         "GOTO end\r\n"
                         "ECHO skipped\r\n"
                         ":END\r\n"
                         "ECHO done\r\n"
                         "LAST\r\n"
                         "ECHO not reached\r\n");
    // IF ERRORLEVEL is true from the given number upwards, so passing 42 and failing 43 pins the
    // level to 42. The unknown command prints its message but leaves that level as it was. ECHO
    // OFF carries over from the calling file, so the lines without '@' are not shown either.
    scenario::write_file(c / "SUB2.BAT",
                         "@ECHO in sub2 %1\r\nPROBE\r\nIF ERRORLEVEL 42 ECHO level 42\r\n"
                         "IF NOT ERRORLEVEL 43 ECHO below 43\r\nNOSUCH\r\n"
                         "IF ERRORLEVEL 42 ECHO still 42\r\n");
    fs::copy_file(scenario::bin("cmdprobe"), c / "PROBE.EXE");
    // A missing label ends the batch file, so the line after the GOTO must not run.
    scenario::write_file(c / "LAST.BAT", "@ECHO last\r\nGOTO nowhere\r\nECHO not here\r\n");
    scenario::Result res = scenario::run(dir, {"--drive", "C=" + c.string()},
                                         "\"go one two three four\" {Enter} exit {Enter}");
    ASSERT_EQ(res.status, 0) << res.err << res.dump.str();
    std::vector<std::string> rows = screen(res);
    // "tail=[]" comes from the probe program, started without arguments. The blank row and the
    // prompt at the end show that echo is on again.
    EXPECT_TRUE(shows(rows, {"C:\\>go one two three four",
                             "args go one two",
                             "var C:\\HX [] 100%",
                             "first is one",
                             "first is not two",
                             "a exists",
                             "no missing",
                             "sub is a directory",
                             "item A.TXT",
                             "item B.DAT",
                             "shifted one two four",
                             "in sub2 inner",
                             "tail=[]",
                             "level 42",
                             "below 43",
                             "Bad command or file name",
                             "still 42",
                             "back",
                             "done",
                             "last",
                             "Label not found",
                             "",
                             "C:\\>exit"}))
        << joined(rows);
}

// With ECHO on, each line of a batch file is shown after the prompt; PAUSE waits for a key.
TEST(PromptScenario, BatchEchoAndPause) {
    fs::path dir = scenario::scratch("prompt_batch_echo");
    fs::path c = small_disk(dir);
    // The '@' hides its line, so "after" appears without a prompt and command before it.
    scenario::write_file(c / "P.BAT", "ECHO before\r\nPAUSE\r\n@ECHO after\r\n");
    // PAUSE uses up the single x, and the prompt afterwards receives just "exit".
    scenario::Result res =
        scenario::run(dir, {"--drive", "C=" + c.string()}, "p {Enter} x exit {Enter}");
    ASSERT_EQ(res.status, 0) << res.err << res.dump.str();
    std::vector<std::string> rows = screen(res);
    EXPECT_TRUE(shows(rows, {"C:\\>p", "", "C:\\>ECHO before", "before", "", "C:\\>PAUSE",
                             "Press any key to continue . . .", "after", "", "C:\\>exit"}))
        << joined(rows);
}

// Ctrl-C at a batch file's PAUSE (or MORE's) asks whether to end it: N goes on, Y ends it and
// the batch file that called it.
TEST(PromptScenario, CtrlCEndsABatchFileWhenAsked) {
    fs::path dir = scenario::scratch("prompt_batch_break");
    fs::path c = small_disk(dir);
    scenario::write_file(c / "OUTER.BAT", "@ECHO OFF\r\nCALL INNER\r\nECHO outer goes on\r\n");
    scenario::write_file(c / "INNER.BAT",
                         "@ECHO OFF\r\nPAUSE\r\nECHO after one\r\nPAUSE\r\nECHO after two\r\n");
    scenario::Result res = scenario::run(dir, {"--drive", "C=" + c.string()},
                                         "outer {Enter} {Ctrl-C} x {Enter} n {Enter} {Ctrl-C} y "
                                         "{Enter} exit {Enter}");
    ASSERT_EQ(res.status, 0) << res.err << res.dump.str();
    std::vector<std::string> rows = screen(res);
    EXPECT_TRUE(shows(rows, {"C:\\>outer", "Press any key to continue . . .^C", "",
                             "Terminate batch job (Y/N)? x", "", "Terminate batch job (Y/N)? n",
                             "after one", "Press any key to continue . . .^C", "",
                             "Terminate batch job (Y/N)? y", "", "C:\\>exit"}))
        << joined(rows);

    // A program run from a batch file that takes a Ctrl-C: the question comes when it ends.
    fs::copy_file(scenario::bin("conprobe"), c / "PROBE.EXE");
    scenario::write_file(dir / "ops.txt", "getch\n");
    scenario::write_file(c / "KEYS.BAT", "@ECHO OFF\r\nPROBE " + (dir / "ops.txt").string() +
                                             "\r\nECHO went on\r\n");
    for (const char* answer : {"n", "y"}) {
        res = scenario::run(dir, {"--drive", "C=" + c.string()},
                            "keys {Enter} {Ctrl-C} "s + answer + " {Enter} exit {Enter}");
        ASSERT_EQ(res.status, 0) << res.err << res.dump.str();
        rows = screen(res);
        std::vector<std::string> want = {"C:\\>keys", "", "Terminate batch job (Y/N)? "s + answer};
        if (answer == "n"s) want.push_back("went on");
        want.insert(want.end(), {"", "C:\\>exit"});
        EXPECT_TRUE(shows(rows, want)) << answer << "\n" << joined(rows);
    }

    // The same at MORE's pause.
    std::string lines;
    for (int i = 1; i <= 30; ++i) lines += "line " + std::to_string(i) + "\r\n";
    scenario::write_file(c / "BIG.TXT", lines);
    scenario::write_file(c / "SHOW.BAT", "@TYPE BIG.TXT | MORE\r\n@ECHO not shown\r\n");
    res = scenario::run(dir, {"--drive", "C=" + c.string()},
                        "show {Enter} {Ctrl-C} y {Enter} exit {Enter}");
    ASSERT_EQ(res.status, 0) << res.err << res.dump.str();
    rows = screen(res);
    EXPECT_TRUE(shows(
        rows, {"line 24", "-- More --^C", "", "Terminate batch job (Y/N)? y", "", "C:\\>exit"}))
        << joined(rows);
}

// dosrun's -c commands are typed at the prompt and shown there; the prompt stays for more (and
// recalls them), or with --exit the status is the last command's.
TEST(PromptScenario, TypedCommands) {
    fs::path dir = scenario::scratch("prompt_typed");
    fs::path c = small_disk(dir);
    // The two commands are in the history like typed ones, so Up twice reaches "CD SUB". By then
    // the prompt is in C:\SUB, which has no SUB of its own, and the command fails.
    scenario::Result res =
        scenario::run(dir, {"--drive", "C=" + c.string(), "-c", "CD SUB", "-c", "TYPE C.TXT"},
                      "{Up} {Up} {Enter} exit {Enter}");
    ASSERT_EQ(res.status, 0) << res.err << res.dump.str();
    std::vector<std::string> rows = screen(res);
    // C.TXT does not end its line, so the line break before the next prompt only closes the row
    // with the digits and no blank row appears.
    EXPECT_TRUE(shows(rows, {"C:\\>CD SUB", "", "C:\\SUB>TYPE C.TXT", "0123456789",
                             "C:\\SUB>CD SUB", "Invalid directory", "", "C:\\SUB>exit"}))
        << joined(rows);

    struct Case {
        std::vector<std::string> commands;
        int status;
    };
    // The status belongs to the last command that ran: an unknown one gives 1, but a VER after it
    // brings back 0. EXIT ends the session, so the NOSUCH behind it is not run and the status
    // stays 0.
    const Case cases[] = {
        {{"VER"}, 0},
        {{"VER", "NOSUCH"}, 1},
        {{"NOSUCH", "VER"}, 0},
        {{"EXIT", "NOSUCH"}, 0},
    };
    for (const auto& cs : cases) {
        std::vector<std::string> args = {"--drive", "C=" + c.string(), "--exit"};
        // Each command needs its own -c in front.
        for (const auto& command : cs.commands) args.insert(args.end(), {"-c", command});
        res = scenario::run(dir, args, "");
        EXPECT_EQ(res.status, cs.status) << cs.commands.back() << res.err;
        // A failing command is reported on the DOS screen and by the status, not on dosrun's error
        // output.
        EXPECT_EQ(res.err, "") << cs.commands.back();
    }
}

// SWAP puts the disk in as the disk hotkeys do: the trace says which; the drive's directory
// starts at its root.
TEST(PromptScenario, SwapChangesTheDisk) {
    fs::path dir = scenario::scratch("prompt_swap");
    fs::path c = small_disk(dir);
    std::vector<std::string> args = {"--drive", "C=" + c.string()};
    // Each disk has a directory IN, so a return to the root after SWAP cannot come from IN missing
    // on the new disk. The tag files tell the disks apart.
    for (const char* disk : {"DISK1", "DISK2", "DISK3"}) {
        fs::create_directories(dir / disk / "IN");
        // The suffix makes a std::string; two plain character pointers could not be added.
        scenario::write_file(dir / disk / (disk + ".TAG"s), disk);
        // Repeating the option for one drive builds its set, numbered in the order given.
        args.insert(args.end(), {"--drive", "A="s + (dir / disk).string()});
    }
    // The first SWAP moves on from disk 1 to 2 and the next to 3; "SWAP a 2" picks a disk by
    // number. The final SWAP without a drive only lists the set.
    args.insert(args.end(), {"--cd", "A:\\IN", "-c", "SWAP A", "-c", "CD", "-c", "SWAP A:", "-c",
                             "SWAP a 2", "-c", "DIR /B", "-c", "SWAP", "--exit"});
    scenario::Result res = scenario::run(dir, args, "");
    ASSERT_EQ(res.status, 0) << res.err << res.dump.str();
    std::vector<std::string> rows = screen(res);
    EXPECT_TRUE(shows(rows, {"A:\\IN>SWAP A", "Drive A: now holds disk 2, DISK2", "", "A:\\>CD",
                             "A:\\", "", "A:\\>SWAP A:", "Drive A: now holds disk 3, DISK3"}))
        << joined(rows);
    // The listing shows the tag of disk 2, and the star in the set stands at the same disk.
    EXPECT_TRUE(shows(rows, {"DISK2.TAG", "IN", "", "A:\\>SWAP", "Drive A:", "    1  DISK1",
                             " *  2  DISK2", "    3  DISK3"}))
        << joined(rows);
    std::vector<int> disks;
    for (const auto& ev : res.events("disk"))
        disks.push_back(static_cast<int>(ev["disk"].as_int()));
    // One event for each change. The disk in the drive at the start and the plain SWAP add none.
    EXPECT_EQ(disks, (std::vector<int>{2, 3, 2}));
}

// DEL of every file asks first; only Y deletes.
TEST(PromptScenario, DeleteEverythingAsksFirst) {
    fs::path dir = scenario::scratch("prompt_del_all");
    fs::path c = small_disk(dir);
    // The first DEL is refused with n and the second confirmed with y, on the same files.
    scenario::Result res = scenario::run(dir, {"--drive", "C=" + c.string()},
                                         "\"del *.*\" {Enter} n {Enter} \"del *.*\" {Enter} y "
                                         "{Enter} exit {Enter}");
    ASSERT_EQ(res.status, 0) << res.err << res.dump.str();
    std::vector<std::string> rows = screen(res);
    EXPECT_TRUE(shows(rows, {"C:\\>del *.*", "All files in directory will be deleted!",
                             "Are you sure (Y/N)?n", "", "C:\\>del *.*"}))
        << joined(rows);
    // DEL removes the files of the directory it is given and nothing below it, so SUB and its file
    // remain.
    EXPECT_FALSE(fs::exists(c / "A.TXT"));
    EXPECT_FALSE(fs::exists(c / "B.DAT"));
    EXPECT_TRUE(fs::exists(c / "SUB" / "C.TXT"));
}

// An image disk's volume label heads DIR and VOL, and names the disk in SWAP's list.
TEST(PromptScenario, ImageLabels) {
    fs::path dir = scenario::scratch("prompt_image_labels");
    fs::path c = small_disk(dir);
    fs::path images = scenario::demo_images();
    scenario::Result res = scenario::run(
        dir,
        {"--drive", "C=" + c.string(), "--drive", "A=" + (images / "DISK1.IMG").string(), "--drive",
         "A=" + (images / "SAMPLE.IMG").string(), "-c", "VOL A:", "-c", "DIR A:", "-c", "SWAP",
         "--exit"},
        "");
    ASSERT_EQ(res.status, 0) << res.err << res.dump.str();
    std::vector<std::string> rows = screen(res);
    EXPECT_TRUE(shows(rows, {"C:\\>VOL A:", "", " Volume in drive A is HX DISK 1",
                             " Volume Serial Number is XXXX-XXXX", "", "C:\\>DIR A:", "",
                             " Volume in drive A is HX DISK 1",
                             " Volume Serial Number is XXXX-XXXX", " Directory of A:\\"}))
        << joined(rows);
    EXPECT_TRUE(shows(rows, {"C:\\>SWAP", "Drive A:", " *  1  HX DISK 1", "    2  HX SAMPLE"}))
        << joined(rows);
}

// A folder drive's serial number is the folder's own: the same in every machine it is mounted
// in, whatever the letter, and another for another folder.
TEST(PromptScenario, FolderSerialNumbers) {
    fs::path dir = scenario::scratch("prompt_folder_serials");
    fs::path c = small_disk(dir), other = dir / "other";
    fs::create_directories(other);
    auto serial = [&](const fs::path& folder, const char* letter) {
        scenario::Result res = scenario::run(
            dir, {"--drive", std::string(letter) + "=" + folder.string(), "-c", "VOL", "--exit"},
            "");
        const int row = res.dump.find(std::string(kSerialHead));
        return row > 0 ? res.dump.line(row) : "none:\n" + res.dump.str();
    };
    const std::string first = serial(c, "C");
    EXPECT_EQ(masked_serial(first), std::string(kSerialHead) + "XXXX-XXXX") << first;
    EXPECT_EQ(serial(c, "D"), first);
    EXPECT_NE(serial(other, "C"), first);
}

// A program reads a file sent with '<' or the output of the command before it in a pipe as its
// standard input, a line at a time; without either, the keyboard.
TEST(PromptScenario, ProgramsReadRedirectedInput) {
    fs::path dir = scenario::scratch("prompt_program_input");
    fs::path c = small_disk(dir);
    fs::copy_file(scenario::bin("cmdprobe"), c / "PROBE.EXE");
    scenario::write_file(c / "IN.TXT", "first\r\nsecond line\r\n\x1a");
    // The same file on a disk image, which has no host file of its own to hand over.
    const fs::path image = dir / "D.IMG";
    const bool tools =
        std::system(("mkfs.fat -C '" + image.string() + "' 1440 >/dev/null 2>&1 && mcopy -i '" +
                     image.string() + "' '" + (c / "IN.TXT").string() + "' ::/IN.TXT")
                        .c_str()) == 0;
    struct Case {
        const char* command;
        int status;
        std::vector<std::string> lines;
        const char* keys = "";
    };
    const Case cases[] = {
        {"PROBE -r < IN.TXT", 2, {"in=[first]", "in=[second line]"}},
        {"PROBE -r < D:\\IN.TXT", 2, {"in=[first]", "in=[second line]"}},
        {"TYPE IN.TXT | PROBE -r", 2, {"in=[first]", "in=[second line]"}},
        {"ECHO piped|PROBE -r", 1, {"in=[piped]"}},
        {"PROBE -r < NOPE.TXT", 1, {"File not found"}},
        {"PROBE -r", 1, {"typed", "in=[typed]", "end"}, "typed {Enter} end {Enter}"},
        {"PROBE -r < CON", 0, {"end"}, "end {Enter}"},
    };
    for (const auto& cs : cases) {
        if (!tools && std::string_view(cs.command).find("D:") != std::string_view::npos) continue;
        std::vector<std::string> args = {"--drive", "C=" + c.string()};
        if (tools) args.insert(args.end(), {"--drive", "D=" + image.string()});
        args.insert(args.end(), {"--", "COMMAND", "/C", cs.command});
        scenario::Result res = scenario::run(dir, args, cs.keys);
        EXPECT_EQ(res.status, cs.status) << cs.command << res.err;
        std::vector<std::string> rows = screen(res);
        EXPECT_TRUE(shows(rows, cs.lines)) << cs.command << "\n" << joined(rows);
    }
    EXPECT_FALSE(has_temp_files(dir));
}

// A 1.44 MB FAT12 image as mkfs.fat makes it (label "HX DATA", serial 1234-ABCD) holding
// A.TXT and SUB\C.TXT; without `extended`, its boot sector lacks the extended signature.
bool make_image(const fs::path& image, const fs::path& files, bool extended) {
    const std::string i = scenario::quoted(image);
    std::string script = "mkfs.fat -C -n 'HX DATA' -i 1234ABCD " + i + " 1440 && mcopy -i " + i +
                         " " + scenario::quoted(files / "A.TXT") + " ::A.TXT && mmd -i " + i +
                         " ::SUB && mcopy -i " + i + " " +
                         scenario::quoted(files / "SUB" / "C.TXT") + " ::SUB/C.TXT";
    if (!extended) script += " && printf '\\000' | dd of=" + i + " bs=1 seek=38 conv=notrunc";
    return scenario::sh("(" + script + ")") == 0;
}

// DOS 5's commands as a DOS 5 user types them, each case one machine: its -c lines, the keys
// typed, the lines the screen must show and the files the drive must then hold. C: is a folder,
// D: a writable image and E: one whose boot sector has no extended fields (make_image).
TEST(PromptScenario, DosFiveCommands) {
    struct Case {
        std::vector<std::string> commands;
        const char* keys;
        std::vector<std::string> lines;
        std::vector<std::pair<std::string, std::string>> files;  // name on C:, contents
        bool starts = false;  // a line wanted matches the start of a row (a clock's seconds go on)
        std::vector<std::string> absent = {};   // names on C: that must not be there
        int status = -1;                        // the last command's exit status, when not -1
        std::vector<std::string> options = {};  // more for dosrun
        // Host commands run afterwards ($C the folder of C:, $D the image of D:) and text
        // their output must hold.
        std::vector<std::pair<std::string, std::string>> checks = {};
    };
    // SUB holding C.TXT, a directory with B.DAT only, and an empty one, for XCOPY /S and /E.
    const std::vector<std::string> tree = {"MD SUB\\DEEP", "MD SUB\\EMPTY",
                                           "COPY B.DAT SUB\\DEEP > NUL"};
    auto with_tree = [&tree](std::string command) {
        std::vector<std::string> commands = tree;
        commands.push_back(std::move(command));
        return commands;
    };
    const std::string attrib_a = "  A          C:\\A.TXT";
    const std::string serial_d = " Volume Serial Number is 1234-ABCD";
    const std::string label_prompt = "Volume label (11 characters, ENTER for none)?";
    const std::pair<std::string, std::string> image_sound = {"fsck.fat -n $D; echo rc=$?", "rc=0"};
    const Case cases[] = {
        // The machine's clock is set and kept for the machine; Enter keeps it.
        {{"DATE 06-15-1995", "DATE"},
         "{Enter}",
         {"C:\\>DATE", "Current date is Thu 06-15-1995", "Enter new date (mm-dd-yy):"},
         {}},
        {{"DATE"},
         "13-01-99 {Enter} 12-31-99 {Enter}",
         {"Enter new date (mm-dd-yy): 13-01-99", "Invalid date",
          "Enter new date (mm-dd-yy): 12-31-99"},
         {}},
        {{"DATE 02-30-2001"}, "{Enter}", {"Invalid date", "Enter new date (mm-dd-yy):"}, {}},
        {{"TIME 1:02p", "PROMPT $T$G", "TIME"},
         "{Enter}",
         {"13:02:", "Current time is  1:02:", "Enter new time:"},
         {},
         true},
        {{"TIME 25:00"}, "{Enter}", {"Invalid time", "Enter new time:"}, {}},
        {{"PROMPT $V$G", "REM"}, "", {"DOS Version 5.00>REM"}, {}},
        // A batch file's output is not redirected, but the file is made, empty.
        {{"NEWS > OUT.TXT"}, "", {"C:\\>NEWS > OUT.TXT", "news of the day"}, {{"OUT.TXT", ""}}},
        {{"REN A.TXT B.DAT"}, "", {"Duplicate file name or file not found"}, {}},
        // COPY joins files: as text (each cut at its Ctrl-Z, one ending the whole) unless /B.
        {{"COPY A.TXT+FRUIT.TXT AF.TXT"},
         "",
         {"A.TXT", "FRUIT.TXT", "        1 file(s) copied"},
         {{"AF.TXT", "hello\r\npear\r\nApple\r\nfig\r\n\x1a"}}},
        {{"COPY A.TXT + EOF.TXT"}, "", {}, {{"A.TXT", "hello\r\nend\r\n\x1a"}}},
        {{"COPY /B EOF.TXT+A.TXT SUB"}, "", {}, {{"SUB/EOF.TXT", "end\r\n\x1arest\r\nhello\r\n"}}},
        {{"COPY *.TXT ALL.TXT"},
         "",
         {"A.TXT", "EOF.TXT", "FRUIT.TXT", "        1 file(s) copied"},
         {{"ALL.TXT", "hello\r\nend\r\npear\r\nApple\r\nfig\r\n\x1a"}}},
        {{"COPY NOPE.TXT+A.TXT X.TXT"}, "", {"A.TXT", "        1 file(s) copied"}, {}},
        {{"COPY A.TXT+FRUIT.TXT FRUIT.TXT"},
         "",
         {"Content of destination lost before copy", "        0 file(s) copied"},
         {{"FRUIT.TXT", "pear\r\nApple\r\nfig\r\n"}}},
        // COPY CON: the lines typed until Ctrl-Z or F6.
        {{"COPY CON NEW.TXT"},
         "first {Enter} second {F6} {Enter}",
         {"first", "second^Z", "        1 file(s) copied"},
         {{"NEW.TXT", "first\r\nsecond\x1a"}}},
        {{"COPY CON"}, "", {"File cannot be copied onto itself"}, {}},
        // The external commands of drive Z:, found along PATH.
        {{"TREE"}, "", {"Directory PATH listing", "C:\\", "\xc0\xc4\xc4\xc4SUB"}, {}},
        {{"TREE /F /A SUB"}, "", {"C:\\SUB", "    C.TXT"}, {}},
        {{"TREE NOPE"}, "", {"Invalid path - NOPE"}, {}},
        {{"FIND \"ell\" A.TXT SUB\\C.TXT"},
         "",
         {"---------- A.TXT", "hello", "", "---------- SUB\\C.TXT"},
         {}},
        {{"FIND /C /I \"HELLO\" A.TXT"}, "", {"---------- A.TXT: 1"}, {}},
        {{"FIND /V /N \"x\" < FRUIT.TXT"}, "", {"[1]pear", "[2]Apple", "[3]fig"}, {}},
        {{"FIND \"x\" NOPE.TXT"}, "", {"File not found - NOPE.TXT"}, {}},
        {{"FIND A.TXT"}, "", {"FIND: Parameter format not correct"}, {}},
        {{"SORT < FRUIT.TXT"}, "", {"Apple", "fig", "pear"}, {}},
        {{"TYPE FRUIT.TXT | SORT /R"}, "", {"pear", "fig", "Apple"}, {}},
        {{"SORT /+2 < FRUIT.TXT"}, "", {"pear", "fig", "Apple"}, {}},
        {{"SORT < FRUIT.TXT > SORTED.TXT"}, "", {}, {{"SORTED.TXT", "Apple\r\nfig\r\npear\r\n"}}},
        {{"FIND /?"}, "", {"Finds a text in files or in its input"}, {}},
        // XCOPY: into a directory (made when the name ends in '\\'), each file named as it goes.
        {{"XCOPY SUB\\*.TXT NEW\\"},
         "",
         {"Reading source file(s)...", "SUB\\C.TXT", "        1 File(s) copied"},
         {{"NEW/C.TXT", "0123456789"}}},
        // A new name for many files: DOS asks what it is.
        {{"XCOPY *.TXT NEW"},
         "d",
         {"Does NEW specify a file name", "or directory name on the target",
          "(F = file, D = directory)?d", "Reading source file(s)...", "A.TXT", "EOF.TXT",
          "FRUIT.TXT", "        3 File(s) copied"},
         {{"NEW/A.TXT", "hello\r\n"}, {"NEW/FRUIT.TXT", "pear\r\nApple\r\nfig\r\n"}}},
        {{"XCOPY SUB ONE"}, "f", {"(F = file, D = directory)?f"}, {{"ONE", "0123456789"}}},
        // One file onto a new name is a file; without a destination, into the current directory.
        {{"XCOPY A.TXT COPY.TXT"},
         "",
         {"A.TXT", "        1 File(s) copied"},
         {{"COPY.TXT", "hello\r\n"}}},
        {{"CD SUB", "XCOPY \\A.TXT"}, "", {"\\A.TXT"}, {{"SUB/A.TXT", "hello\r\n"}}},
        {{"XCOPY SUB\\*.TXT *.BAK"}, "", {}, {{"C.BAK", "0123456789"}}},
        // /S: the directories below that hold files the pattern names; /E also the others.
        {with_tree("XCOPY SUB\\*.TXT OUT\\ /S"),
         "",
         {},
         {{"OUT/C.TXT", "0123456789"}},
         false,
         {"OUT/DEEP", "OUT/EMPTY"}},
        {with_tree("XCOPY SUB OUT\\ /S"),
         "",
         {"SUB\\C.TXT", "SUB\\DEEP\\B.DAT", "        2 File(s) copied"},
         {{"OUT/DEEP/B.DAT", std::string(300, 'b')}},
         false,
         {"OUT/EMPTY"}},
        {with_tree("XCOPY SUB OUT\\ /S/E"),
         "",
         {},
         {{"OUT/EMPTY/", ""}, {"OUT/DEEP/B.DAT", std::string(300, 'b')}}},
        // /P asks for each file.
        {{"XCOPY *.TXT SUB /P"},
         "y n Y",
         {"A.TXT (Y/N)?y", "EOF.TXT (Y/N)?n", "FRUIT.TXT (Y/N)?Y", "        2 File(s) copied"},
         {{"SUB/A.TXT", "hello\r\n"}},
         false,
         {"SUB/EOF.TXT"}},
        {{"XCOPY NOPE.TXT > NUL", "IF ERRORLEVEL 2 ECHO two", "IF ERRORLEVEL 1 ECHO one"},
         "",
         {"C:\\>IF ERRORLEVEL 2 ECHO two", "", "C:\\>IF ERRORLEVEL 1 ECHO one", "one"},
         {}},
        {{"XCOPY NOPE.TXT"},
         "",
         {"Reading source file(s)...", "File not found - NOPE.TXT", "        0 File(s) copied"},
         {}},
        {{"XCOPY A.TXT"},
         "",
         {"Reading source file(s)...", "File cannot be copied onto itself",
          "        0 File(s) copied"},
         {}},
        {{"XCOPY \\ SUB /S"}, "", {"C:\\>XCOPY \\ SUB /S", "Cannot perform a cyclic copy"}, {}},
        {{"XCOPY NOPE\\*.TXT"}, "", {"Reading source file(s)...", "Invalid path"}, {}},
        {{"XCOPY"}, "", {"C:\\>XCOPY", "Invalid number of parameters"}, {}},
        {{"XCOPY A.TXT SUB /D"}, "", {"Invalid switch - /D"}, {}},
        {{"XCOPY Q:*.*"}, "", {"Invalid drive specification"}, {}},
        {{"XCOPY /?"}, "", {"Copies files (not hidden or system ones) and directory trees"}, {}},
        // Serial numbers: an image's from its boot sector, none without the extended fields.
        {{"VOL D:"}, "", {"", " Volume in drive D is HX DATA", serial_d}, {}},
        {{"DIR D:\\SUB"},
         "",
         {" Volume in drive D is HX DATA", serial_d, " Directory of D:\\SUB"},
         {}},
        {{"VOL E:", "VER"}, "", {" Volume in drive E is HX DATA", "", "C:\\>VER"}, {}},
        // ATTRIB lists every file with its letters; on a folder only R can change, as the
        // file's write permission, and what a folder cannot hold is refused, nothing done.
        {{"ATTRIB"},
         "",
         {attrib_a, "  A          C:\\B.DAT", "  A          C:\\EOF.TXT"},
         {},
         false,
         {},
         0},
        {{"ATTRIB +R A.TXT", "ATTRIB A.TXT", "DEL A.TXT"},
         "",
         {"  A    R     C:\\A.TXT", "", "C:\\>DEL A.TXT", "Access denied"},
         {{"A.TXT", "hello\r\n"}},
         false,
         {},
         -1,
         {},
         {{"stat -c %a $C/A.TXT", "444"}}},
        {{"ATTRIB +R A.TXT", "ATTRIB -R A.TXT"},
         "",
         {},
         {},
         false,
         {},
         0,
         {},
         {{"stat -c %a $C/A.TXT", "644"}}},
        {{"ATTRIB +R +H A.TXT"},
         "",
         {"Access denied - C:\\A.TXT"},
         {},
         false,
         {},
         1,
         {},
         {{"stat -c %a $C/A.TXT", "644"}}},
        {{"ATTRIB -A SUB\\C.TXT"}, "", {"Access denied - C:\\SUB\\C.TXT"}, {}, false, {}, 1},
        {{"ATTRIB +A -H -S A.TXT"}, "", {}, {}, false, {}, 0},
        {{"ATTRIB +R SUB"}, "", {"File not found - SUB"}, {}, false, {}, 1},
        {{"ATTRIB *.TXT /S"},
         "",
         {attrib_a, "  A          C:\\EOF.TXT", "  A          C:\\FRUIT.TXT",
          "  A          C:\\SUB\\C.TXT"},
         {}},
        {{"ATTRIB +R C.TXT /S", "ATTRIB \\ /S"},
         "",
         {"  A          C:\\NEWS.BAT", "  A    R     C:\\SUB\\C.TXT"},
         {}},
        {{"ATTRIB NOPE.TXT"}, "", {"File not found - NOPE.TXT"}, {}, false, {}, 1},
        {{"ATTRIB NOPE\\*.*"}, "", {"Path not found - NOPE\\*.*"}, {}, false, {}, 1},
        {{"ATTRIB +Q A.TXT"}, "", {"Invalid parameter - +Q"}, {}, false, {}, 1},
        {{"ATTRIB +R -r A.TXT"}, "", {"Invalid parameter - -R"}, {}, false, {}, 1},
        {{"ATTRIB /X"}, "", {"Invalid switch - /X"}, {}, false, {}, 1},
        {{"ATTRIB A.TXT B.DAT"}, "", {"Too many parameters - B.DAT"}, {}, false, {}, 1},
        {{"ATTRIB Q:*.*"}, "", {"Invalid drive specification"}, {}, false, {}, 1},
        {{"ATTRIB /?"}, "", {"Shows or changes the attributes of files", ""}, {}, false, {}, 0},
        // On an image every attribute is the entry's own, written through the image.
        {{"ATTRIB +H +S -A D:\\A.TXT", "ATTRIB D:", "DIR D:\\A.TXT"},
         "",
         {"     SH      D:\\A.TXT", "", "C:\\>DIR D:\\A.TXT", "", " Volume in drive D is HX DATA",
          serial_d, " Directory of D:\\", "", "File not found"},
         {},
         false,
         {},
         -1,
         {},
         {{"mattrib -i $D ::A.TXT", "     SH      ::/A.TXT"}, image_sound}},
        {{"ATTRIB +R D:\\SUB\\C.TXT", "DEL D:\\SUB\\C.TXT"},
         "",
         {"Access denied"},
         {},
         false,
         {},
         -1,
         {},
         {{"mattrib -i $D ::SUB/C.TXT", "  A    R     ::/SUB/C.TXT"}, image_sound}},
        {{"ATTRIB D:\\A.TXT", "ATTRIB +R D:\\A.TXT"},
         "",
         {"  A          D:\\A.TXT", "", "C:\\>ATTRIB +R D:\\A.TXT",
          "Write protect error writing drive D"},
         {},
         false,
         {},
         1,
         {"--readonly", "D"},
         {{"mattrib -i $D ::A.TXT", "  A          ::/A.TXT"}}},
        // LABEL writes the root's label entry and the boot sector's label field.
        {{"LABEL D:backup 2", "VOL D:"},
         "",
         {" Volume in drive D is BACKUP 2", serial_d},
         {},
         false,
         {},
         0,
         {},
         {{"mlabel -s -i $D ::", "Volume label is BACKUP 2"},
          {"dd if=$D bs=1 skip=43 count=11", "BACKUP 2   "},
          image_sound}},
        {{"LABEL D:ABCDEFGHIJKLMN", "VOL D:"}, "", {" Volume in drive D is ABCDEFGHIJK"}, {}},
        {{"LABEL D:"},
         "a.b {Enter} \"new disk\" {Enter}",
         {" Volume in drive D is HX DATA", serial_d, label_prompt + " a.b",
          "Invalid characters in volume label", label_prompt + " new disk"},
         {},
         false,
         {},
         0,
         {},
         {{"mlabel -s -i $D ::", "Volume label is NEW DISK"}, image_sound}},
        {{"D:", "LABEL", "VOL"},
         "{Enter} y {Enter}",
         {label_prompt, "", "Delete current volume label (Y/N)? y", "", "D:\\>VOL", "",
          " Volume in drive D has no label", serial_d},
         {},
         false,
         {},
         0,
         {},
         {{"dd if=$D bs=1 skip=43 count=11", "NO NAME    "}, image_sound}},
        {{"LABEL D:"},
         "{Enter} n {Enter}",
         {"Delete current volume label (Y/N)? n"},
         {},
         false,
         {},
         0,
         {},
         {{"mlabel -s -i $D ::", "Volume label is HX DATA"}}},
        {{"LABEL"}, "", {"C:\\>LABEL", "Cannot LABEL a host folder drive"}, {}, false, {}, 1},
        {{"LABEL D:X"},
         "",
         {"Write protect error writing drive D"},
         {},
         false,
         {},
         1,
         {"--readonly", "D"},
         {{"mlabel -s -i $D ::", "Volume label is HX DATA"}}},
        {{"LABEL D:A*B"}, "", {"Invalid characters in volume label"}, {}, false, {}, 1},
        {{"LABEL Q:"}, "", {"Invalid drive specification"}, {}, false, {}, 1},
        {{"LABEL /?"}, "", {"Shows or changes the volume label of a disk", ""}, {}, false, {}, 0},
        {{"HELP"},
         "{Space}",
         {"Programs on drive Z:", "ATTRIB   Shows or changes the attributes of files",
          "FIND     Finds a text in files or in its input",
          "LABEL    Shows or changes the volume label of a disk"},
         {}},
    };
    for (const auto& cs : cases) {
        fs::path dir = scenario::scratch("prompt_dos5");
        fs::path c = small_disk(dir);
        scenario::write_file(c / "NEWS.BAT", "@ECHO news of the day\r\n");
        scenario::write_file(c / "FRUIT.TXT", "pear\r\nApple\r\nfig\r\n");
        scenario::write_file(c / "EOF.TXT", "end\r\n\x1arest\r\n");
        const fs::path d = dir / "D.IMG", e = dir / "E.IMG";
        ASSERT_TRUE(make_image(d, c, true) && make_image(e, c, false));
        std::vector<std::string> args = {"--drive", "C=" + c.string(), "--drive", "D=" + d.string(),
                                         "--drive", "E=" + e.string(), "--exit"};
        args.insert(args.end(), cs.options.begin(), cs.options.end());
        for (const auto& command : cs.commands) args.insert(args.end(), {"-c", command});
        scenario::Result res = scenario::run(dir, args, cs.keys);
        if (cs.status >= 0) {
            EXPECT_EQ(res.status, cs.status) << cs.commands.back() << res.err;
        }
        std::vector<std::string> rows = screen(res);
        if (cs.starts)
            for (auto& row : rows)
                for (const auto& want : cs.lines)
                    if (!want.empty() && row.rfind(want, 0) == 0) row = want;
        EXPECT_TRUE(shows(rows, cs.lines)) << cs.commands.back() << "\n" << joined(rows);
        for (const auto& [name, contents] : cs.files) {
            if (name.ends_with('/')) {
                EXPECT_TRUE(fs::is_directory(c / name)) << name;
                continue;
            }
            EXPECT_TRUE(fs::is_regular_file(c / name)) << name;
            EXPECT_EQ(scenario::read_file(c / name), contents) << name;
        }
        for (const auto& name : cs.absent) EXPECT_FALSE(fs::exists(c / name)) << name;
        for (auto [command, text] : cs.checks) {
            for (auto [from, to] : {std::pair{"$C", c}, std::pair{"$D", d}})
                for (auto at = command.find(from); at != std::string::npos; at = command.find(from))
                    command.replace(at, 2, scenario::quoted(to));
            std::string output = scenario::shell(command + " 2>&1").output;
            EXPECT_NE(output.find(text), std::string::npos)
                << cs.commands.back() << ": " << command << "\n"
                << output;
        }
    }
}
