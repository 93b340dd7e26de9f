// The installer in a terminal from the demo set's six floppy images: the status line names
// each disk by its label as the hotkeys swap them, and a whole scripted installation ends at
// the completion screen with the package installed. Screen coordinates from 1; host paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pty_run.h"
#include "scenario.h"

namespace fs = std::filesystem;

namespace {

using term_test::PtyOptions;
using term_test::PtyRun;

// Drives dosrun through a pseudo-terminal twice with the same six images on drive A and a host
// folder as drive C. The first run types hotkeys and polls the emulated screen until the status
// line shows the expected disk. The second takes its keys from a script file, and the test then
// checks the exit status, the final screen and the files left in the host folder. Each run has its
// own folder for C, so neither sees the other's files.
std::vector<std::string> image_set(const fs::path& hd, const std::vector<std::string>& more) {
    std::vector<std::string> args;
    // Drive A is given once per image, and this order fixes the numbers that the status line shows
    // as "1 of 6" to "6 of 6".
    for (const char* disk : {"DISK1", "DISK2", "DISK3", "DISK4", "DISK5", "SAMPLE"})
        args.insert(args.end(),
                    {"--drive", "A=" + (scenario::demo_images() / disk).string() + ".IMG"});
    fs::create_directories(hd);
    args.insert(args.end(), {"--drive", "C=" + hd.string(), "--dfree", "C=65000,65000,512,64"});
    // Further options must stand before the "--", which ends dosrun's own options.
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), {"--", "A:SETUP"});
    return args;
}

TEST(TerminalImages, StatusLineNamesTheLabelsAndAWholeInstallationRuns) {
    if (!fs::exists(scenario::demo_images() / "DISK1.IMG")) GTEST_SKIP() << "no demo images";
    const fs::path dir = scenario::scratch("terminal-images");
    const PtyOptions options{80, 26, {{"LANG", "C.UTF-8"}}};

    PtyRun swap(dir / "swap", image_set(dir / "swap-hd", {}), options);
    auto status_after = [&swap](const std::string& typed, const std::string& want) {
        swap.type(typed);
        std::string line;
        // The screen is rebuilt from all output so far on each try, up to 40 times. The last line
        // seen is returned even without a match, so that the failed check can print it.
        for (int attempt = 0; attempt < 40; ++attempt) {
            swap.settle(50);
            line = term_test::pyte_screen(swap.output(), 80, 26).line(26);
            if (line.find(want) != std::string::npos) break;
        }
        return line;
    };
    // The order matters, as each step starts from the disk the previous one left: back from 1
    // wraps to 6, forward from 6 wraps to 1, and then on to 2. The empty first entry types nothing
    // and checks the start.
    for (const auto& [typed, want] : std::vector<std::pair<std::string, std::string>>{
             {"", "A: HX DISK 1 (1 of 6)"},
             {"\x1b[1;5R", "A: HX SAMPLE (6 of 6)"},   // Ctrl-F3
             {"\x1b[14;5~", "A: HX DISK 1 (1 of 6)"},  // Ctrl-F4
             {"\x1b[14;5~", "A: HX DISK 2 (2 of 6)"}}) {
        const std::string line = status_after(typed, want);
        EXPECT_NE(line.find(want), std::string::npos) << line;
    }
    swap.type("\x1b[20;5~");  // Ctrl-F9
    EXPECT_EQ(swap.wait_exit(), 130);

    // The script itself swaps in disks 2 to 6 in turn, each followed by Enter.
    scenario::write_file(dir / "install.keys",
                         "{Enter} {Enter} {Enter} {Enter} {disk A 2} {Enter} {disk A 3} {Enter} "
                         "{disk A 4} {Enter} {disk A 5} {Enter} y {disk A 6} {Enter} {Enter} "
                         "{Enter} y {Enter} 2 y");
    const fs::path hd = dir / "install-hd";
    PtyRun install(dir / "install", image_set(hd, {"--keys", (dir / "install.keys").string()}),
                   options);
    EXPECT_EQ(install.wait_exit(60000), 0);
    const auto screen = term_test::pyte_screen(install.output_before_restore(), 80, 26);
    EXPECT_NE(screen.line(6).find("Helixar has been successfully installed."), std::string::npos)
        << screen.line(6);
    EXPECT_TRUE(fs::is_regular_file(hd / "HX" / "SYSCONST"));
    EXPECT_TRUE(fs::is_regular_file(hd / "HX-DATA" / "SAMPLE" / "MASTER"));
    // Compares the bytes copied out of the image with the same file in the demo disk's folder.
    EXPECT_EQ(scenario::read_file(hd / "HX" / "MSTADD.EXE"),
              scenario::read_file(scenario::demo_disks() / "DISK1" / "MSTADD.EXE"));
}

}  // namespace
