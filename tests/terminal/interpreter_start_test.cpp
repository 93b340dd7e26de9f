// The interpreter as dosrun's first program on a terminal, started in dosrun's standby or
// exec'd (DOSRUN_EXEC_ALWAYS): with a terminal its host standard error is the machine's log,
// handed to the standby as a descriptor; the process is the same either way.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pc/standby.h"
#include "pty_run.h"
#include "scenario.h"

namespace {

namespace fs = std::filesystem;
using term_test::PtyOptions;
using term_test::PtyRun;

// The probe's report on the interpreter that ran it: its executable, and the rest.
std::pair<std::string, std::string> parent_report(const std::string& output) {
    const auto at = output.find("parent exe=");
    if (at == std::string::npos) return {};
    const std::string line = output.substr(at, output.find_first_of("\r\n", at) - at);
    const auto exe = line.find("exe="), end = line.find(' ', exe);
    return {line.substr(exe + 4, end - exe - 4), line.substr(0, exe) + line.substr(end)};
}

TEST(TerminalInterpreterStart, TheLogIsItsStandardErrorEitherWay) {
    const fs::path dir = scenario::scratch("terminal-interpreter-start");
    fs::create_directories(dir / "c");
    fs::copy_file(scenario::bin("cmdprobe"), dir / "c" / "PROBE.EXE");
    scenario::write_file(dir / "ops.txt", "parent\n");
    const std::vector<std::string> args = {"--drive", "C=" + (dir / "c").string(), "-c",
                                           "C:\\PROBE -x " + (dir / "ops.txt").string(), "--exit"};
    std::pair<std::string, std::string> reports[2];
    for (bool exec_always : {false, true}) {
        PtyOptions options;
        if (exec_always) options.env[pc::standby::kExecAlwaysEnv] = "1";
        PtyRun run(dir, args, options);
        ASSERT_EQ(run.wait_exit(), 0) << run.output();
        // What the probe wrote on its standard error went to the log, shown after the screen.
        EXPECT_EQ(run.output_before_restore().find("parent exe="), std::string::npos);
        reports[exec_always] = parent_report(run.output());
    }
    EXPECT_EQ(reports[0].first, "dosrun");
    EXPECT_EQ(reports[1].first, "COMMAND.COM");
    EXPECT_EQ(reports[0].second, reports[1].second);
    EXPECT_NE(reports[0].second.find(",2:"), std::string::npos);
    EXPECT_NE(reports[0].second.find("/dosrun-*/stderr.log,"), std::string::npos)
        << reports[0].second;
}

}  // namespace
