// The resident interpreter that system() keeps between calls (pc/resident.h): each command runs
// as in a fresh interpreter. Every case runs twice, once with COMSPEC naming the machine's own
// interpreter (resident) and once naming a copy of it on drive C, which the loader starts
// afresh for each call; the caller's reports, the screen, the trace and the files must be the
// same. Then what only the resident case has: one process for all the calls, a new one after
// it ended, no descriptor left behind by a command.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "scenario.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
    scenario::Result result;
    std::vector<std::string> report;  // what the caller saw, in order
    std::vector<std::string> counts;  // its "children", "kill" and "fds" lines
    std::vector<std::string> trace;   // every event, the fresh copy named as Z:'s
    std::vector<std::string> files;   // drive C's files and their contents
    std::vector<std::string> screen;  // its rows, trailing blanks cut, the copy named as Z:'s
};

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// The probe (tests/programs/cmdprobe.cpp) runs `script` on a machine with drive C at dir/c
// holding PROBE.EXE (tests/programs/dosprobe.cpp) and SHELL.COM, a copy of the interpreter.
Outcome run_script(const fs::path& dir, bool resident, const std::vector<std::string>& script) {
    const fs::path c = dir / "c";
    fs::remove_all(c);
    fs::create_directories(c / "SUB");
    fs::copy_file(scenario::bin("dosprobe"), c / "PROBE.EXE");
    fs::copy_file(fs::path(DOSRUN_PROGRAM_DIR) / "Z" / "COMMAND.COM", c / "SHELL.COM");
    scenario::write_file(c / "DATA.TXT", "data\r\n");
    scenario::write_file(c / "BATCH.BAT",
                         "@ECHO OFF\r\nECHO in %0 %1\r\nIF \"%1\"==\"\" CALL BATCH again\r\n"
                         "GOTO END\r\nECHO skipped\r\n:END\r\nCD SUB\r\n");
    std::string text;
    for (const auto& line : script) text += line + "\n";
    scenario::write_file(dir / "script.txt", text);
    Outcome r;
    r.result = scenario::run(
        dir,
        {"--drive", "C=" + c.string(), "--env",
         std::string("COMSPEC=") + (resident ? "Z:\\COMMAND.COM" : "C:\\SHELL.COM"), "--",
         scenario::bin("cmdprobe").string(), "-x", (dir / "script.txt").string()},
        "");
    std::istringstream err(r.result.err);
    for (std::string line; std::getline(err, line);) {
        if (line.rfind("children ", 0) == 0 || line.rfind("kill ", 0) == 0 ||
            line.rfind("fds ", 0) == 0)
            r.counts.push_back(line);
        else if (line.rfind("system ", 0) == 0 || line.rfind("where ", 0) == 0 ||
                 line.rfind("cwd ", 0) == 0 || line.rfind("access ", 0) == 0)
            r.report.push_back(line);
    }
    for (int y = 1; y <= 25; ++y)
        r.screen.push_back(replace_all(r.result.dump.line(y), "C:\\SHELL.COM", "Z:\\COMMAND.COM"));
    std::istringstream trace(scenario::read_file(dir / "trace.jsonl"));
    for (std::string line; std::getline(trace, line);)
        r.trace.push_back(replace_all(line, "C:\\\\SHELL.COM", "Z:\\\\COMMAND.COM"));
    for (const auto& e : fs::recursive_directory_iterator(c))
        if (e.is_regular_file() && e.path().filename() != "SHELL.COM" &&
            e.path().filename() != "PROBE.EXE")
            r.files.push_back(fs::relative(e.path(), c).string() + "=" +
                              scenario::read_file(e.path()));
        else if (e.is_directory())
            r.files.push_back(fs::relative(e.path(), c).string() + "/");
    std::sort(r.files.begin(), r.files.end());
    return r;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

struct Case {
    const char* name;
    std::vector<std::string> script;
    std::vector<std::string> counts;  // the resident run's "children"/"kill"/"fds" lines
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class ResidentInterpreter : public testing::TestWithParam<Case> {};

}  // namespace

TEST_P(ResidentInterpreter, EachCommandAsInAFreshInterpreter) {
    const Case& c = GetParam();
    const fs::path dir = scenario::scratch(std::string("resident_") + c.name);
    const Outcome fresh = run_script(dir, false, c.script);
    const Outcome resident = run_script(dir, true, c.script);
    ASSERT_EQ(fresh.result.status, 0) << fresh.result.err;
    ASSERT_EQ(resident.result.status, 0) << resident.result.err;
    EXPECT_EQ(joined(resident.report), joined(fresh.report));
    EXPECT_EQ(joined(resident.screen), joined(fresh.screen));
    EXPECT_EQ(resident.result.dump.cursor_x, fresh.result.dump.cursor_x);
    EXPECT_EQ(resident.result.dump.cursor_y, fresh.result.dump.cursor_y);
    EXPECT_EQ(joined(resident.trace), joined(fresh.trace));
    EXPECT_EQ(joined(resident.files), joined(fresh.files));
    EXPECT_EQ(joined(resident.counts), joined(c.counts));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResidentInterpreter,
    testing::Values(
        // Directories and drives as the caller sees them after each command; one process.
        Case{"directories",
             {"system MD \\ONE", "system CD\\ONE", "where", "system MD TWO", "system CD TWO",
              "where", "system CD..", "where", "system CD\\", "system Z:", "where", "cwd C",
              "system C:", "access DATA.TXT", "children"},
             {"children 1"}},
        // Output sent to a file or to nul, then to the console again; a file written and read
        // back by later commands; a pipe.
        Case{"redirection",
             {"system ECHO first> OUT.TXT", "system ECHO second", "system TYPE OUT.TXT",
              "system ECHO third>> OUT.TXT", "system COPY DATA.TXT SUB > nul",
              "system TYPE OUT.TXT | MORE", "system TYPE NONE.TXT > nul", "system DIR /B SUB",
              "system REN OUT.TXT KEPT.TXT", "system ECHO fourth", "children"},
             {"children 1"}},
        // ECHO's state and a batch file's (its nesting, labels, arguments) end with the command
        // that ran it.
        Case{"echo and batch",
             {"system ECHO OFF", "system ECHO", "system BATCH", "where", "system ECHO",
              "system CD\\", "system BATCH one", "system ECHO", "children"},
             {"children 1"}},
        // EXIT ends the interpreter; the next command gets a new one, with the same status
        // and output as a fresh one.
        Case{"exit",
             {"system ECHO before", "system EXIT", "children", "system ECHO after",
              "system CD\\SUB", "where", "children"},
             {"children 0", "children 1"}},
        // The interpreter killed between two commands: the next one starts a new one.
        Case{"killed between commands",
             {"system CD\\SUB", "kill 9", "system CD..", "where", "kill 15", "system ECHO x",
              "kill 1", "system CD SUB", "where", "children"},
             {"kill 1", "kill 1", "kill 1", "children 1"}},
        // Killed while running a command: that command's status is the signal's, the next
        // runs in a new interpreter.
        Case{"killed in a command",
             {"system PROBE killparent 9", "system PROBE killparent 15", "children",
              "system CD SUB", "where"},
             {"children 0"}},
        // SET changes the machine's environment for the caller and later commands; programs a
        // command runs see neither the serving mode nor its channel.
        Case{"environment",
             {"system SET ONE=1", "system SET", "system PATH C:\\SUB", "system PROBE host",
              "system SET ONE=", "system SET", "system PATH Z:\\"},
             {}}),
    [](const testing::TestParamInfo<Case>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        return name;
    });

// A command's files, searches and redirections end with it: a round of commands that open
// files, redirect and pipe leaves the interpreter holding no more descriptors than the same
// round before it.
TEST(ResidentInterpreterState, CommandsLeaveNoDescriptors) {
    const fs::path dir = scenario::scratch("resident_descriptors");
    std::vector<std::string> round = {"system ECHO x> OUT.TXT",
                                      "system TYPE OUT.TXT | MORE",
                                      "system COPY *.TXT SUB > nul",
                                      "system DIR SUB > LIST.TXT",
                                      "system TYPE NONE.TXT",
                                      "system DEL OUT.TXT",
                                      "fds"};
    std::vector<std::string> script = round;
    script.insert(script.end(), round.begin(), round.end());
    const Outcome r = run_script(dir, true, script);
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    ASSERT_EQ(r.counts.size(), 2u) << r.result.err;
    EXPECT_EQ(r.counts[1], r.counts[0]);
    EXPECT_NE(r.counts[0], "fds 0");
}
