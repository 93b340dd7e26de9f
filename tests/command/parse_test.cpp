// The interpreter's parsing: its own tail, redirection, the command word, and the argument
// forms of CD and COPY that the installer sends, as tables of cases.
#include "parse.h"

#include <gtest/gtest.h>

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
        {"DIR | MORE", "", nullptr, false, "Pipes are not supported"},
        {"SORT < IN.TXT", "", nullptr, false, "Input redirection is not supported"},
    };
    for (const auto& c : cases) {
        cmd::RedirectedLine r = cmd::take_redirection(c.line);
        EXPECT_EQ(r.error, c.error) << c.line;
        if (*c.error) continue;
        EXPECT_EQ(r.command, c.command) << c.line;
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
        if (!c.name) continue;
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
        {"A+B C", nullptr, nullptr, "Combining files is not supported"},
    };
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

    EXPECT_EQ(cmd::join_path("", "X.DAT"), "X.DAT");
    EXPECT_EQ(cmd::join_path("D:", "X.DAT"), "D:X.DAT");
    EXPECT_EQ(cmd::join_path("D:\\", "X.DAT"), "D:\\X.DAT");
    EXPECT_EQ(cmd::join_path("D:\\HX", "X.DAT"), "D:\\HX\\X.DAT");
    EXPECT_EQ(cmd::join_path("D:\\HX\\", "X.DAT"), "D:\\HX\\X.DAT");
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

TEST(CommandParse, BatchArguments) {
    const std::vector<std::string> args = {"HX", "ONE", "TWO"};
    EXPECT_EQ(cmd::substitute_batch_args("HXMAIN %1 %2 %3", args), "HXMAIN ONE TWO ");
    EXPECT_EQ(cmd::substitute_batch_args("ECHO %0 100%% %", args), "ECHO HX 100% %");
    EXPECT_EQ(cmd::substitute_batch_args("%x%9", args), "%x");
}

}  // namespace
