// The interpreter's parsing: its own tail, redirection and pipes, the command word, the argument
// forms of CD and COPY that the installer sends, and those of IF, FOR, DIR, PROMPT and SET and
// the batch line's variables, as tables of cases.
#include "parse.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using cmd::CdRequest;
using cmd::Invocation;

TEST(CommandParse, InvocationTail) {
    struct Case {
        const char* tail;
        Invocation::Mode mode;
        const char* command;
    };
    const Case cases[] = {
        {" /c COPY A:*.DAT > nul\r", Invocation::Mode::RunOnce, "COPY A:*.DAT > nul"},
        {"/C CD\\HX\r", Invocation::Mode::RunOnce, "CD\\HX"},
        {"   /CVER", Invocation::Mode::RunOnce, "VER"},
        {"/C", Invocation::Mode::RunOnce, ""},
        {"/K dir", Invocation::Mode::RunThenInteractive, "dir"},
        {"", Invocation::Mode::Interactive, ""},
        {"/P /E:512", Invocation::Mode::Interactive, ""},
        {"Z:\\ /C ECHO x", Invocation::Mode::RunOnce, "ECHO x"},
    };
    for (const auto& c : cases) {
        Invocation inv = cmd::parse_invocation(c.tail);
        EXPECT_EQ(inv.mode, c.mode) << c.tail;
        EXPECT_EQ(inv.command, c.command) << c.tail;
    }
}

TEST(CommandParse, Redirection) {
    struct Case {
        const char* line;
        const char* command;
        const char* target;  // nullptr: no redirection
        bool append;
        const char* error;
        const char* input = nullptr;  // "<"
    };
    const Case cases[] = {
        {"COPY A:*.DAT > nul", "COPY A:*.DAT", "nul", false, ""},
        {"A:HX1.EXE -o -d D:\\HX\\ > nul", "A:HX1.EXE -o -d D:\\HX\\", "nul", false, ""},
        {"DIR>LIST.TXT", "DIR", "LIST.TXT", false, ""},
        {"ECHO hello >> LOG.TXT", "ECHO hello", "LOG.TXT", true, ""},
        {"> OUT.TXT VER", "VER", "OUT.TXT", false, ""},
        {"DIR > A > B", "DIR", "B", false, ""},
        {"ECHO \"a > b\"", "ECHO \"a > b\"", nullptr, false, ""},
        {"CD\\", "CD\\", nullptr, false, ""},
        {"DIR >", "", nullptr, false, "Syntax error"},
        {"MORE < IN.TXT", "MORE", nullptr, false, "", "IN.TXT"},
        {"MORE<IN.TXT >>OUT", "MORE", "OUT", true, "", "IN.TXT"},
        {"MORE <", "", nullptr, false, "Syntax error"},
    };
    for (const auto& c : cases) {
        cmd::RedirectedLine r = cmd::take_redirection(c.line);
        EXPECT_EQ(r.error, c.error) << c.line;
        if (*c.error) continue;
        EXPECT_EQ(r.command, c.command) << c.line;
        EXPECT_EQ(r.input.value_or(""), c.input ? c.input : "") << c.line;
        ASSERT_EQ(r.output.has_value(), c.target != nullptr) << c.line;
        if (c.target) {
            EXPECT_EQ(r.output->target, c.target) << c.line;
            EXPECT_EQ(r.output->append, c.append) << c.line;
        }
    }
}

TEST(CommandParse, Devices) {
    for (const char* name : {"nul", "NUL", "NUL:", "nul.txt", "C:\\HX\\NUL", "A:nul"})
        EXPECT_TRUE(cmd::is_null_device(name)) << name;
    for (const char* name : {"NULL", "NU", "NUL1.TXT", "X\\NULX", ""})
        EXPECT_FALSE(cmd::is_null_device(name)) << name;
    EXPECT_TRUE(cmd::is_console_device("CON"));
    EXPECT_TRUE(cmd::is_console_device("con:"));
    EXPECT_FALSE(cmd::is_console_device("CONFIG.SYS"));
}

TEST(CommandParse, DriveSwitch) {
    EXPECT_EQ(cmd::drive_switch("D:"), 'D');
    EXPECT_EQ(cmd::drive_switch("  e:  "), 'E');
    for (const char* line : {"D:X", "1:", "DD:", "D", ":", "D:\\"})
        EXPECT_FALSE(cmd::drive_switch(line)) << line;
}

TEST(CommandParse, BuiltinWord) {
    struct Case {
        const char* line;
        const char* name;  // nullptr: not a built-in form
        const char* raw;
        const char* args;
    };
    const Case cases[] = {
        {"CD\\HX", "CD", "\\HX", "\\HX"},
        {"CD\\\\HX", "CD", "\\\\HX", "\\\\HX"},
        {"CD..", "CD", "..", ".."},
        {"cd SAMPLE", "CD", " SAMPLE", "SAMPLE"},
        {"CD", "CD", "", ""},
        {"ECHO.", "ECHO", ".", "."},
        {"echo  two  blanks ", "ECHO", "  two  blanks ", "two  blanks"},
        {"DIR/W", "DIR", "/W", "/W"},
        {"COPY A:*.DAT", "COPY", " A:*.DAT", "A:*.DAT"},
        {"A:HX1.EXE -o", nullptr, "", ""},
        {"MD5SUM x", nullptr, "", ""},
        {"\\HX\\PROG", nullptr, "", ""},
    };
    for (const auto& c : cases) {
        auto w = cmd::builtin_word(c.line);
        ASSERT_EQ(w.has_value(), c.name != nullptr) << c.line;
        auto name = cmd::builtin_name(c.line);  // the name alone, as the word has it
        ASSERT_EQ(name.has_value(), c.name != nullptr) << c.line;
        if (!c.name) continue;
        EXPECT_EQ(*name, c.name) << c.line;
        EXPECT_EQ(w->name, c.name) << c.line;
        EXPECT_EQ(w->raw, c.raw) << c.line;
        EXPECT_EQ(w->args, c.args) << c.line;
    }
}

TEST(CommandParse, ProgramWordKeepsTheTailAsDosGivesIt) {
    struct Case {
        const char* line;
        const char* name;
        const char* tail;
    };
    const Case cases[] = {
        {"A:HX1.EXE -o -d D:\\HX\\", "A:HX1.EXE", " -o -d D:\\HX\\"},
        {"MSTADD C:\\HX-DATA", "MSTADD", " C:\\HX-DATA"},
        {"PROG/X", "PROG", "/X"},
        {"PROG", "PROG", ""},
        {"  C:\\HX\\HX.EXE a", "C:\\HX\\HX.EXE", " a"},
    };
    for (const auto& c : cases) {
        cmd::ProgramWord w = cmd::program_word(c.line);
        EXPECT_EQ(w.name, c.name) << c.line;
        EXPECT_EQ(w.tail, c.tail) << c.line;
    }
}

TEST(CommandParse, CdForms) {
    struct Case {
        const char* args;
        CdRequest::Kind kind;
        const char* path;
        char drive;
    };
    const Case cases[] = {
        {"", CdRequest::Kind::ShowCurrent, "", 0},
        {"\\", CdRequest::Kind::Change, "\\", 0},
        {"\\\\", CdRequest::Kind::Change, "\\", 0},
        {"\\HX", CdRequest::Kind::Change, "\\HX", 0},
        {"\\\\HX", CdRequest::Kind::Change, "\\HX", 0},
        {"\\HX\\", CdRequest::Kind::Change, "\\HX", 0},
        {"\\HX\\\\\\", CdRequest::Kind::Change, "\\HX", 0},
        {"\\A\\\\B", CdRequest::Kind::Change, "\\A\\B", 0},
        {"SAMPLE", CdRequest::Kind::Change, "SAMPLE", 0},
        {"SAMPLE\\", CdRequest::Kind::Change, "SAMPLE", 0},
        {"..", CdRequest::Kind::Change, "..", 0},
        {"D:\\HX", CdRequest::Kind::Change, "D:\\HX", 'D'},
        {"d:\\HX\\", CdRequest::Kind::Change, "d:\\HX", 'D'},
        {"D:\\\\", CdRequest::Kind::Change, "D:\\", 'D'},
        {"D:X", CdRequest::Kind::Change, "D:X", 'D'},
        {"/HX/", CdRequest::Kind::Change, "\\HX", 0},
        {"E:", CdRequest::Kind::ShowDrive, "", 'E'},
    };
    for (const auto& c : cases) {
        auto r = cmd::parse_cd(c.args);
        ASSERT_TRUE(r) << c.args;
        EXPECT_EQ(r->kind, c.kind) << c.args;
        EXPECT_EQ(r->path, c.path) << c.args;
        EXPECT_EQ(r->drive, c.drive) << c.args;
    }
    EXPECT_FALSE(cmd::parse_cd("\\A \\B"));
}

TEST(CommandParse, CopyForms) {
    struct Case {
        const char* args;
        const char* source;
        const char* destination;  // nullptr: none
        const char* error;
    };
    const Case cases[] = {
        {"A:*.DAT", "A:*.DAT", nullptr, ""},
        {"A:master", "A:master", nullptr, ""},
        {"A:MSTADD.EXE D:\\HX", "A:MSTADD.EXE", "D:\\HX", ""},
        {"*.TSK E:\\HX-DATA", "*.TSK", "E:\\HX-DATA", ""},
        {"A:X.DAT D:\\", "A:X.DAT", "D:\\", ""},
        {"/B A:X.DAT/V D:", "A:X.DAT", "D:", ""},
        {"A:X /Y", "A:X", nullptr, ""},
        {"", nullptr, nullptr, "Required parameter missing"},
        {"A B C", nullptr, nullptr, "Too many parameters - C"},
        {"A /Q", nullptr, nullptr, "Invalid switch - /Q"},
        {"A+B C", "A", "C", ""},
        {"A + B+C D", "A", "D", ""},
        {"A+ B", "A", nullptr, ""},
        {"*.TXT +X.LOG ALL.TXT /B", "*.TXT", "ALL.TXT", ""},
        {"A+B C D", nullptr, nullptr, "Too many parameters - D"},
        {"+", nullptr, nullptr, "Required parameter missing"},
    };
    // The sources after the first, and the /A /B modes.
    struct Joined {
        const char* args;
        std::vector<std::string> added;
        bool ascii, binary;
    };
    const Joined joined[] = {
        {"A+B C", {"B"}, false, false}, {"A + B+C D", {"B", "C"}, false, false},
        {"A+ B", {"B"}, false, false},  {"*.TXT +X.LOG ALL.TXT /B", {"X.LOG"}, false, true},
        {"A B /A", {}, true, false},    {"CON F", {}, false, false},
    };
    for (const auto& j : joined) {
        cmd::CopyParse p = cmd::parse_copy(j.args);
        ASSERT_TRUE(p.request) << j.args;
        EXPECT_EQ(p.request->added, j.added) << j.args;
        EXPECT_EQ(p.request->ascii, j.ascii) << j.args;
        EXPECT_EQ(p.request->binary, j.binary) << j.args;
    }
    for (const auto& c : cases) {
        cmd::CopyParse p = cmd::parse_copy(c.args);
        EXPECT_EQ(p.error, c.error) << c.args;
        ASSERT_EQ(p.request.has_value(), c.source != nullptr) << c.args;
        if (!c.source) continue;
        EXPECT_EQ(p.request->source, c.source) << c.args;
        ASSERT_EQ(p.request->destination.has_value(), c.destination != nullptr) << c.args;
        if (c.destination) {
            EXPECT_EQ(*p.request->destination, c.destination) << c.args;
        }
    }
}

TEST(CommandParse, PathPieces) {
    struct Split {
        const char* path;
        const char* directory;
        const char* name;
    };
    const Split splits[] = {
        {"A:\\X\\*.DAT", "A:\\X\\", "*.DAT"},
        {"A:*.DAT", "A:", "*.DAT"},
        {"X.DAT", "", "X.DAT"},
        {"\\X", "\\", "X"},
        {"D:\\", "D:\\", ""},
    };
    for (const auto& s : splits) {
        cmd::PathParts parts = cmd::split_path(s.path);
        EXPECT_EQ(parts.directory, s.directory) << s.path;
        EXPECT_EQ(parts.name, s.name) << s.path;
    }
    for (const char* p : {"", "D:", "\\", "D:\\", ".", "..", "X\\", "A:\\X\\.."})
        EXPECT_TRUE(cmd::names_directory_only(p)) << p;
    for (const char* p : {"X", "D:\\HX", "A:X.DAT"})
        EXPECT_FALSE(cmd::names_directory_only(p)) << p;
}

// Short last parts live inside the split's own strings (no heap), so a view that outlived the
// split read a dead stack slot; the installer's "COPY A:MSTADD.EXE C:\HX" takes this path.
TEST(CommandParse, DirectoryOnlyShortLastParts) {
    struct Case {
        const char* path;
        bool directory_only;
    };
    const Case cases[] = {
        {"C:\\HX", false},
        {"A:X", false},
        {"..\\..", true},
        {"C:\\HX\\.", true},
        {"C:.", true},
        {"C:..", true},
        {"X\\Y", false},
        {"A:\\SAMPLE\\AB", false},
        {".\\.", true},
        {"HX\\..", true},
        {"A:\\LONGERNAME.DAT", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cmd::names_directory_only(c.path), c.directory_only) << c.path;
    EXPECT_EQ(cmd::dir_pattern("C:\\HX"), "C:\\HX.*");
    EXPECT_EQ(cmd::dir_pattern("C:\\HX\\.."), "C:\\HX\\..\\*.*");
}

TEST(CommandParse, DestinationNamePattern) {
    struct Case {
        const char* pattern;
        const char* name;
        const char* result;
    };
    // Characters keep their places: '*' takes the source's rest from the same position.
    const Case cases[] = {
        {"*.BAK", "STOCK.DAT", "STOCK.BAK"},    {"*.*", "STOCK.DAT", "STOCK.DAT"},
        {"X?.*", "AB.DAT", "XB.DAT"},           {"*", "README", "README"},
        {"NEW*.TXT", "ABCDE.DOC", "NEWDE.TXT"}, {"?.DAT", "README", "R.DAT"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cmd::apply_name_pattern(c.pattern, c.name), c.result) << c.pattern;
}

TEST(CommandParse, DirColumnsAndPatterns) {
    EXPECT_EQ(cmd::dir_name_column("HX.BAT"), "HX       BAT");
    EXPECT_EQ(cmd::dir_name_column("README"), "README      ");
    EXPECT_EQ(cmd::dir_name_column("."), ".           ");
    EXPECT_EQ(cmd::dir_pattern(""), "*.*");
    EXPECT_EQ(cmd::dir_pattern("A:"), "A:*.*");
    EXPECT_EQ(cmd::dir_pattern("\\HX\\"), "\\HX\\*.*");
    EXPECT_EQ(cmd::dir_pattern("HX"), "HX.*");
    EXPECT_EQ(cmd::dir_pattern("*.DAT"), "*.DAT");
}

}  // namespace

TEST(CommandParse, Pipeline) {
    struct Case {
        const char* line;
        std::vector<std::string> stages;
        const char* error;
    };
    const Case cases[] = {
        {"DIR | MORE", {"DIR", "MORE"}, ""},
        {"TYPE A.TXT|MORE|MORE", {"TYPE A.TXT", "MORE", "MORE"}, ""},
        {"ECHO \"a | b\"", {"ECHO \"a | b\""}, ""},
        {"COPY A:*.DAT > nul", {"COPY A:*.DAT > nul"}, ""},
        {"DIR |", {"DIR", ""}, "Syntax error"},
        {"| MORE", {"", "MORE"}, "Syntax error"},
    };
    for (const auto& c : cases) {
        cmd::Pipeline p = cmd::split_pipeline(c.line);
        EXPECT_EQ(p.stages, c.stages) << c.line;
        EXPECT_EQ(p.error, c.error) << c.line;
    }
}

TEST(CommandParse, BatchLineVariables) {
    auto variable = [](std::string_view name) -> std::optional<std::string> {
        if (name == "PATH") return "Z:\\";
        if (name == "HX") return "C:\\HX";
        return std::nullopt;
    };
    const std::vector<std::string> args = {"GO", "one"};
    struct Case {
        const char* line;
        const char* result;
    };
    const Case cases[] = {
        {"ECHO %path%;%1", "ECHO Z:\\;one"},
        {"CD %HX%\\DATA", "CD C:\\HX\\DATA"},
        {"ECHO [%NOSUCH%]", "ECHO []"},
        {"ECHO 100%% %0 %2.", "ECHO 100% GO ."},
        {"FOR %%F IN (*.TXT) DO TYPE %%F", "FOR %F IN (*.TXT) DO TYPE %F"},
        {"ECHO 50% off", "ECHO 50 off"},
        {"ECHO end%", "ECHO end"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cmd::substitute_batch_line(c.line, args, variable), c.result) << c.line;
}

TEST(CommandParse, IfForms) {
    using Kind = cmd::IfTest::Kind;
    struct Case {
        const char* args;
        bool ok;
        Kind kind;
        bool negate;
        const char* left;
        const char* right;
        int level;
        const char* command;
    };
    const Case cases[] = {
        {"EXIST A.TXT ECHO yes", true, Kind::Exist, false, "A.TXT", "", 0, "ECHO yes"},
        {"not exist c:\\hx\\nul md \\hx", true, Kind::Exist, true, "c:\\hx\\nul", "", 0, "md \\hx"},
        {"ERRORLEVEL 2 GOTO BAD", true, Kind::Errorlevel, false, "", "", 2, "GOTO BAD"},
        {"NOT ERRORLEVEL 1 ECHO ok > x", true, Kind::Errorlevel, true, "", "", 1, "ECHO ok > x"},
        {"\"%1\"==\"\" GOTO END", true, Kind::Equal, false, "\"%1\"", "\"\"", 0, "GOTO END"},
        {"a == b echo same", true, Kind::Equal, false, "a", "b", 0, "echo same"},
        {"NOT x==x ECHO no", true, Kind::Equal, true, "x", "x", 0, "ECHO no"},
        {"EXIST A.TXT", false, Kind::Exist, false, "", "", 0, ""},
        {"ERRORLEVEL x ECHO", false, Kind::Exist, false, "", "", 0, ""},
        {"a=b ECHO", false, Kind::Exist, false, "", "", 0, ""},
    };
    for (const auto& c : cases) {
        auto test = cmd::parse_if(c.args);
        ASSERT_EQ(test.has_value(), c.ok) << c.args;
        if (!c.ok) continue;
        EXPECT_EQ(test->kind, c.kind) << c.args;
        EXPECT_EQ(test->negate, c.negate) << c.args;
        if (c.kind != Kind::Errorlevel) {
            EXPECT_EQ(test->left, c.left) << c.args;
        }
        if (c.kind == Kind::Equal) {
            EXPECT_EQ(test->right, c.right) << c.args;
        }
        if (c.kind == Kind::Errorlevel) {
            EXPECT_EQ(test->level, c.level) << c.args;
        }
        EXPECT_EQ(test->command, c.command) << c.args;
    }
}

TEST(CommandParse, ForForms) {
    struct Case {
        const char* args;
        bool ok;
        char variable;
        std::vector<std::string> set;
        const char* command;
    };
    const Case cases[] = {
        {"%F IN (A.TXT *.DAT) DO TYPE %F", true, 'F', {"A.TXT", "*.DAT"}, "TYPE %F"},
        {"%x in(a,b;c) do echo %x", true, 'x', {"a", "b", "c"}, "echo %x"},
        {"%F IN () DO ECHO", true, 'F', {}, "ECHO"},
        {"F IN (A) DO ECHO", false, 0, {}, ""},
        {"%F IN A DO ECHO", false, 0, {}, ""},
        {"%F IN (A) ECHO", false, 0, {}, ""},
        {"%F IN (A DO ECHO", false, 0, {}, ""},
        {"%F IN (A) DO", false, 0, {}, ""},
    };
    for (const auto& c : cases) {
        auto loop = cmd::parse_for(c.args);
        ASSERT_EQ(loop.has_value(), c.ok) << c.args;
        if (!c.ok) continue;
        EXPECT_EQ(loop->variable, c.variable) << c.args;
        EXPECT_EQ(loop->set, c.set) << c.args;
        EXPECT_EQ(loop->command, c.command) << c.args;
    }
    cmd::ForLoop loop{'F', {}, "COPY %F %F.BAK %G"};
    EXPECT_EQ(cmd::for_command(loop, "A.TXT"), "COPY A.TXT A.TXT.BAK %G");
}

TEST(CommandParse, DirSwitches) {
    struct Case {
        std::vector<std::string> switches;
        const char* error;
        bool wide, pause, bare, subdirs, all;
        const char* attributes;
        const char* order;  // nullptr: no /O
    };
    const Case cases[] = {
        {{"W", "P"}, "", true, true, false, false, false, "", nullptr},
        {{"B", "S"}, "", false, false, true, true, false, "", nullptr},
        {{"A"}, "", false, false, false, false, true, "", nullptr},
        {{"AD"}, "", false, false, false, false, false, "D", nullptr},
        {{"A:-D-R"}, "", false, false, false, false, false, "-D-R", nullptr},
        {{"O"}, "", false, false, false, false, false, "", ""},
        {{"O:-SN"}, "", false, false, false, false, false, "", "-SN"},
        {{"W", "B", "AD", "O", "-W", "-A", "-O"},
         "",
         false,
         false,
         true,
         false,
         false,
         "",
         nullptr},
        {{"-X"}, "Invalid switch - /-X", false, false, false, false, false, "", nullptr},
        {{"X"}, "Invalid switch - /X", false, false, false, false, false, "", nullptr},
        {{"WIDE"}, "Invalid switch - /WIDE", false, false, false, false, false, "", nullptr},
        {{"AQ"},
         "Parameter format not correct - Q",
         false,
         false,
         false,
         false,
         false,
         "",
         nullptr},
        {{"OZ"},
         "Parameter format not correct - Z",
         false,
         false,
         false,
         false,
         false,
         "",
         nullptr},
    };
    for (const auto& c : cases) {
        cmd::DirParse parsed = cmd::parse_dir_switches(c.switches);
        std::string name = c.switches[0];
        EXPECT_EQ(parsed.error, c.error) << name;
        if (*c.error) continue;
        const cmd::DirOptions& o = parsed.options;
        EXPECT_EQ(o.wide, c.wide) << name;
        EXPECT_EQ(o.pause, c.pause) << name;
        EXPECT_EQ(o.bare, c.bare) << name;
        EXPECT_EQ(o.subdirs, c.subdirs) << name;
        EXPECT_EQ(o.all, c.all) << name;
        EXPECT_EQ(o.attributes, c.attributes) << name;
        EXPECT_EQ(o.order.has_value(), c.order != nullptr) << name;
        if (c.order) {
            EXPECT_EQ(*o.order, c.order) << name;
        }
    }
}

TEST(CommandParse, PromptCodes) {
    cmd::PromptContext context{"C:\\HX", "13:05:09.00", "Thu 12-24-2026", "DOS Version 5.00"};
    struct Case {
        const char* pattern;
        const char* result;
    };
    const Case cases[] = {
        {"$P$G", "C:\\HX>"},
        {"$n$g", "C>"},
        {"[$T] $D$_$V$L$B$Q$$", "[13:05:09.00] Thu 12-24-2026\nDOS Version 5.00<|=$"},
        {"a$Hb$E[0m", "a\bb\x1b[0m"},
        {"$X$", ""},
        {"plain", "plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cmd::expand_prompt(c.pattern, context), c.result) << c.pattern;
}

TEST(CommandParse, SetForms) {
    auto set = cmd::parse_set("hx=C:\\HX here");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->name, "HX");
    EXPECT_EQ(set->value, "C:\\HX here");
    set = cmd::parse_set("GONE=");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->value, "");
    EXPECT_FALSE(cmd::parse_set("NOEQUALS"));
    EXPECT_FALSE(cmd::parse_set("=value"));
}

// What DATE and TIME accept, and what they make of it.
TEST(CommandParse, DateAndTimeEntries) {
    struct DateCase {
        const char* text;
        int year, month, day;  // year 0: refused
    };
    const DateCase dates[] = {
        {"12-31-99", 1999, 12, 31},  {"1-2-80", 1980, 1, 2},
        {"06/15/2026", 2026, 6, 15}, {" 7.4.00 ", 2000, 7, 4},
        {"02-29-79", 2079, 2, 29},   {"13-01-2000", 0, 0, 0},
        {"00-10-2000", 0, 0, 0},     {"01-32-2000", 0, 0, 0},
        {"01-01-1979", 0, 0, 0},     {"01-01-2100", 0, 0, 0},
        {"01-01-199", 0, 0, 0},      {"01-01", 0, 0, 0},
        {"01-01-2000x", 0, 0, 0},    {"", 0, 0, 0},
        {"a-b-c", 0, 0, 0},
    };
    for (const auto& c : dates) {
        auto d = cmd::parse_date_entry(c.text);
        ASSERT_EQ(d.has_value(), c.year != 0) << c.text;
        if (!d) continue;
        EXPECT_EQ(d->year, c.year) << c.text;
        EXPECT_EQ(d->month, c.month) << c.text;
        EXPECT_EQ(d->day, c.day) << c.text;
    }
    struct TimeCase {
        const char* text;
        int hour, minute, second, hundredths;  // hour -1: refused
    };
    const TimeCase times[] = {
        {"13:45", 13, 45, 0, 0},     {"1:02:03.4", 1, 2, 3, 40},
        {"1:02:03.45", 1, 2, 3, 45}, {"9", 9, 0, 0, 0},
        {"9p", 21, 0, 0, 0},         {"12a", 0, 0, 0, 0},
        {"12:30p", 12, 30, 0, 0},    {"11:59:59pm", 23, 59, 59, 0},
        {"24:00", -1, 0, 0, 0},      {"10:60", -1, 0, 0, 0},
        {"13p", -1, 0, 0, 0},        {"10:", -1, 0, 0, 0},
        {"10x", -1, 0, 0, 0},        {"", -1, 0, 0, 0},
    };
    for (const auto& c : times) {
        auto t = cmd::parse_time_entry(c.text);
        ASSERT_EQ(t.has_value(), c.hour >= 0) << c.text;
        if (!t) continue;
        EXPECT_EQ(t->hour, c.hour) << c.text;
        EXPECT_EQ(t->minute, c.minute) << c.text;
        EXPECT_EQ(t->second, c.second) << c.text;
        EXPECT_EQ(t->hundredths, c.hundredths) << c.text;
    }
}
