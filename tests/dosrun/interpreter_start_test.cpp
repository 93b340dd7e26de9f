// dosrun's first program when it is the machine's own interpreter: started in dosrun's standby
// (forked at dosrun's start, no exec) or exec'd (DOSRUN_EXEC_ALWAYS), a run must be the same
// either way: screen, trace, status, output, files, and the interpreter process itself as the
// host shows it (descriptors, signals, process group).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/single_threaded.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "pc/standby.h"
#include "scenario.h"

namespace {

namespace fs = std::filesystem;

// Everything a run leaves that a person or a script could see.
struct Seen {
    int status = -1;
    std::string out, err, screen, trace, files;
    std::string parent;  // the probe's report on the interpreter that ran it, if it ran
};

std::string files_under(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        out.push_back(fs::relative(e.path(), root).string() + "=" +
                      (e.is_regular_file() ? scenario::read_file(e.path()) : "<dir>"));
    std::sort(out.begin(), out.end());
    std::string all;
    for (const auto& line : out) all += line + "\n";
    return all;
}

std::string json_text(const json::Value& v) {
    switch (v.type) {
        case json::Value::Type::Null:
            return "null";
        case json::Value::Type::Bool:
            return v.boolean ? "true" : "false";
        case json::Value::Type::Number:
            return std::to_string(v.number);
        case json::Value::Type::String:
            return "\"" + v.string + "\"";
        case json::Value::Type::Array: {
            std::string out = "[";
            for (const auto& e : v.array) out += json_text(e) + ",";
            return out + "]";
        }
        case json::Value::Type::Object: {
            std::string out = "{";
            for (const auto& [k, e] : v.object) out += k + ":" + json_text(e) + ",";
            return out + "}";
        }
    }
    return {};
}

// The fixture drive C: the probe, a batch file and a text file. The folder itself is kept from
// run to run (its identity is the drive's serial number).
fs::path make_drive(const fs::path& dir) {
    const fs::path c = dir / "c";
    fs::create_directories(c);
    for (const auto& e : fs::directory_iterator(c)) fs::remove_all(e.path());
    fs::copy_file(scenario::bin("cmdprobe"), c / "PROBE.EXE");
    scenario::write_file(dir / "parent.txt", "parent\n");
    scenario::write_file(c / "GO.BAT",
                         "@ECHO going %1\r\nECHO made > C:\\MADE.TXT\r\nCD SUB\r\nPROBE\r\n");
    scenario::write_file(c / "NOTE.TXT", "a note\r\n");
    fs::create_directories(c / "SUB");
    return c;
}

// A run in `dir` (the same for both starts, so that paths and serials are the same).
Seen run(const fs::path& dir, const std::vector<std::string>& args, const std::string& keys,
         bool exec_always) {
    const fs::path c = make_drive(dir);
    std::vector<std::string> all = {"--drive", "C=" + c.string(), "--print"};
    for (const auto& a : args) {
        std::string arg = a;
        if (auto at = arg.find("@PARENT"); at != std::string::npos)
            arg.replace(at, 7, (dir / "parent.txt").string());
        all.push_back(arg);
    }
    if (exec_always) setenv(pc::standby::kExecAlwaysEnv, "1", 1);
    scenario::Result r = scenario::run(dir, all, keys);
    unsetenv(pc::standby::kExecAlwaysEnv);
    Seen seen;
    seen.status = r.status;
    seen.out = r.out;
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);) {
        if (line.rfind("parent ", 0) == 0)
            seen.parent = line;
        else
            seen.err += line + "\n";
    }
    seen.screen = r.dump.str() + "\ncursor " + std::to_string(r.dump.cursor_x) + "," +
                  std::to_string(r.dump.cursor_y);
    for (int y = 1; y <= 25; ++y)
        for (int x = 1; x <= 80; ++x) seen.screen += static_cast<char>(r.dump.attr(x, y));
    for (const auto& event : r.trace) seen.trace += json_text(event) + "\n";
    seen.files = files_under(c);
    return seen;
}

// The interpreter's executable as the probe saw it, and the rest of its report.
std::pair<std::string, std::string> split_parent(const std::string& report) {
    const auto exe = report.find("exe="), end = report.find(' ', exe);
    if (exe == std::string::npos) return {"", report};
    return {report.substr(exe + 4, end - exe - 4), report.substr(0, exe) + report.substr(end)};
}

struct StartCase {
    const char* name;
    std::vector<std::string> args;  // after the drive; @PARENT: the probe's "parent" script
    const char* keys;
    bool probes;  // the interpreter runs the probe, which reports on it
};

class InterpreterStart : public testing::TestWithParam<StartCase> {};

TEST_P(InterpreterStart, IsTheSameForkedOrExecd) {
    const StartCase& c = GetParam();
    const fs::path dir = scenario::scratch(std::string("dosrun/interpreter-start/") + c.name);
    const Seen standby = run(dir, c.args, c.keys, false);
    const Seen exec = run(dir, c.args, c.keys, true);
    EXPECT_EQ(standby.status, exec.status);
    EXPECT_EQ(standby.out, exec.out);
    EXPECT_EQ(standby.err, exec.err);
    EXPECT_EQ(standby.screen, exec.screen);
    EXPECT_EQ(standby.trace, exec.trace);
    EXPECT_EQ(standby.files, exec.files);
    if (!c.probes) return;
    // The probe's parent is the interpreter: dosrun's standby in one run, COMMAND.COM exec'd in
    // the other, and otherwise the same process.
    const auto [standby_exe, standby_rest] = split_parent(standby.parent);
    const auto [exec_exe, exec_rest] = split_parent(exec.parent);
    EXPECT_EQ(standby_exe, "dosrun") << standby.parent;
    EXPECT_EQ(exec_exe, "COMMAND.COM") << exec.parent;
    EXPECT_EQ(standby_rest, exec_rest);
    EXPECT_NE(standby_rest.find("comm=COMMAND.COM leader=1"), std::string::npos) << standby_rest;
}

const StartCase kStartCases[] = {
    {"once", {"--", "COMMAND /C VER"}, "", false},
    {"redirected", {"--", "COMMAND", "/C", "TYPE C:\\NOTE.TXT > C:\\COPY.TXT"}, "", false},
    {"failing", {"--", "COMMAND /C TYPE C:\\NONE.TXT"}, "", false},
    {"program", {"--", "COMMAND /C C:\\PROBE.EXE -x @PARENT"}, "", true},
    {"batch", {"--", "C:\\GO.BAT", "one"}, "", false},
    {"typed", {"-c", "DIR C:\\", "-c", "C:\\PROBE -x @PARENT", "--exit"}, "", true},
    {"prompt", {}, "\"ECHO typed\" {Enter} C:\\PROBE {Enter} exit {Enter}", false},
    {"keys-left", {}, "\"DIR Z:\\\\\" {Enter}", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, InterpreterStart, testing::ValuesIn(kStartCases),
                         [](const testing::TestParamInfo<StartCase>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// What dosrun's caller set for signals reaches the interpreter as an exec hands it on: ignored
// ones stay ignored unless dosrun catches them (then the default), the mask is kept.
TEST(InterpreterStartSignals, TheCallersSignalsReachItAsThroughAnExec) {
    struct sigaction ignore {
    }, old_usr2, old_hup;
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGUSR2, &ignore, &old_usr2);
    sigaction(SIGHUP, &ignore, &old_hup);
    sigset_t usr1, old_mask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, &old_mask);
    const std::vector<std::string> args = {"--", "COMMAND /C C:\\PROBE.EXE -x @PARENT"};
    const fs::path dir = scenario::scratch("dosrun/interpreter-start/signals");
    const Seen standby = run(dir, args, "", false);
    const Seen exec = run(dir, args, "", true);
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGUSR2, &old_usr2, nullptr);
    sigaction(SIGHUP, &old_hup, nullptr);
    const auto [standby_exe, standby_rest] = split_parent(standby.parent);
    const auto [exec_exe, exec_rest] = split_parent(exec.parent);
    EXPECT_EQ(standby_exe, "dosrun") << standby.parent;
    EXPECT_EQ(standby_rest, exec_rest);
    // SIGUSR2 (bit 12) ignored, SIGHUP (bit 1, dosrun catches it) not; SIGUSR1 (bit 10) blocked.
    const auto field = [&](const std::string& name) {
        const auto at = standby_rest.find(" " + name + "=");
        return at == std::string::npos
                   ? 0ull
                   : std::stoull(standby_rest.substr(at + name.size() + 2), nullptr, 16);
    };
    EXPECT_TRUE(field("ign") >> (SIGUSR2 - 1) & 1) << standby_rest;
    EXPECT_FALSE(field("ign") >> (SIGHUP - 1) & 1) << standby_rest;
    EXPECT_TRUE(field("blk") >> (SIGUSR1 - 1) & 1) << standby_rest;
}

// A standby that is not wanted ends and is waited for.
TEST(InterpreterStartStandby, DismissedItEndsAndIsWaitedFor) {
    if (!__libc_single_threaded) GTEST_SKIP() << "this test process has had other threads";
    pc::standby::prepare([] { return 0; });
    const pid_t pid = pc::standby::waiting_pid();
    ASSERT_GT(pid, 0);
    pc::standby::dismiss();
    EXPECT_EQ(pc::standby::waiting_pid(), 0);
    errno = 0;
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

}  // namespace
