// --cast: asciicast v2 files that asciinema itself reads. A headless installation recorded
// frame by frame plays (`asciinema cat`, into pyte) to the screen of its dump; a terminal
// session's recording holds exactly what the terminal was sent, in time order.
#include <gtest/gtest.h>

#include <sstream>

#include "pty_run.h"
#include "scenario.h"

namespace {

namespace fs = std::filesystem;

// `asciinema cat FILE`: the output events, concatenated. asciinema reads the keyboard from
// /dev/tty while it prints, so it runs on a pseudo-terminal of its own (script).
std::string asciinema_cat(const fs::path& cast) {
    fs::path out = cast.string() + ".out";
    std::string command = "script -qec 'asciinema cat " + cast.string() + " > " + out.string() +
                          "' /dev/null < /dev/null > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return scenario::read_file(out);
}

struct Cast {
    json::Value header;
    std::vector<std::pair<double, std::string>> events;  // "o" events
    std::vector<std::string> resizes;                    // "r" events: "COLSxROWS"
};

Cast read_cast(const fs::path& file) {
    Cast c;
    std::istringstream lines(scenario::read_file(file));
    std::string line;
    std::getline(lines, line);
    std::string error;
    auto header = json::parse(line, &error);
    EXPECT_TRUE(header) << error << ": " << line;
    if (header) c.header = *header;
    while (std::getline(lines, line)) {
        auto ev = json::parse(line, &error);
        EXPECT_TRUE(ev) << error << ": " << line;
        if (!ev) continue;
        if ((*ev)[1].str() == "r") {
            c.resizes.push_back((*ev)[2].str());
            continue;
        }
        EXPECT_EQ((*ev)[1].str(), "o") << line;
        c.events.emplace_back((*ev)[0].number, (*ev)[2].str());
    }
    return c;
}

// The VGA palette as true-colour terminals are sent it.
constexpr const char* kVgaHex[16] = {"000000", "0000aa", "00aa00", "00aaaa", "aa0000", "aa00aa",
                                     "aa5500", "aaaaaa", "555555", "5555ff", "55ff55", "55ffff",
                                     "ff5555", "ff55ff", "ffff55", "ffffff"};

TEST(Cast, AHeadlessInstallationPlaysToItsLastScreen) {
    fs::path images = scenario::demo_images();
    if (!fs::exists(scenario::bin("setup")) || !fs::exists(images / "DISK1.IMG"))
        GTEST_SKIP() << "no SETUP or demo disk images in this build";
    fs::path dir = scenario::scratch("cast-install");
    std::vector<std::string> args;
    for (const char* disk : {"DISK1", "DISK2", "DISK3", "DISK4", "DISK5", "SAMPLE"})
        args.insert(args.end(), {"--drive", "A=" + (images / disk).string() + ".IMG"});
    fs::create_directories(dir / "hd");
    args.insert(args.end(), {"--drive", "C=" + (dir / "hd").string(), "--cast",
                             (dir / "install.cast").string(), "--pace", "250", "--", "A:SETUP"});
    auto r = scenario::run(dir, args,
                           "{Enter} {Enter} {Enter} {Enter} {disk A 2} {Enter} {disk A 3} {Enter} "
                           "{disk A 4} {Enter} {disk A 5} {Enter} y {disk A 6} {Enter} {Enter} "
                           "{Enter} y {Enter} 2 y");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NE(r.dump.find("Helixar has been successfully installed."), 0) << r.dump.str();

    Cast cast = read_cast(dir / "install.cast");
    EXPECT_EQ(cast.header["version"].as_int(), 2);
    EXPECT_EQ(cast.header["width"].as_int(), 80);
    EXPECT_EQ(cast.header["height"].as_int(), 25);
    // A frame at each prompt, --pace apart: the title screen, the four questions, the disks...
    ASSERT_GT(cast.events.size(), 12u);
    for (std::size_t i = 1; i < cast.events.size(); ++i)
        EXPECT_GE(cast.events[i].first, cast.events[i - 1].first) << i;
    EXPECT_DOUBLE_EQ(cast.events[2].first - cast.events[1].first, 0.25);

    term_test::Screen s = term_test::pyte_screen(asciinema_cat(dir / "install.cast"), 80, 25);
    int differ = 0;
    for (int y = 1; y <= 25; ++y)
        for (int x = 1; x <= 80; ++x) {
            uint8_t attr = r.dump.attr(x, y);
            bool same = s.fg[y - 1][x - 1] == kVgaHex[attr & 15] &&
                        s.bg[y - 1][x - 1] == kVgaHex[(attr >> 4) & 7];
            if (!same && differ++ < 5) ADD_FAILURE() << "colours differ at " << x << "," << y;
        }
    for (int y = 1; y <= 25; ++y) {
        std::string line = s.line(y);
        EXPECT_EQ(line, r.dump.text[y - 1]) << "row " << y;
    }
    EXPECT_EQ(s.cursor_x, r.dump.cursor_x);
    EXPECT_EQ(s.cursor_y, r.dump.cursor_y);
}

// In a terminal the recording is what the terminal was sent, byte for byte, as it went.
TEST(Cast, ATerminalSessionIsWhatTheTerminalWasSent) {
    fs::path dir = scenario::scratch("cast-terminal");
    scenario::write_file(dir / "ops.txt", "puts first\ngetch\nputs  second\ngetch\nexit 0\n");
    term_test::PtyRun run(dir,
                          {"--cast", "session.cast", "--", scenario::bin("conprobe").string(),
                           (dir / "ops.txt").string()},
                          {80, 26, {{"LANG", "C.UTF-8"}}});
    run.settle();
    run.type("x");
    run.settle();
    run.resize(100, 30);
    run.settle();
    run.type("y");
    ASSERT_EQ(run.wait_exit(), 0);
    Cast cast = read_cast(dir / "session.cast");
    EXPECT_EQ(cast.resizes, std::vector<std::string>{"100x30"});
    EXPECT_EQ(cast.header["width"].as_int(), 80);
    EXPECT_EQ(cast.header["height"].as_int(), 26);
    std::string sent;
    for (std::size_t i = 0; i < cast.events.size(); ++i) {
        sent += cast.events[i].second;
        if (i > 0) {
            EXPECT_GE(cast.events[i].first, cast.events[i - 1].first) << i;
        }
    }
    EXPECT_EQ(sent, run.output_before_restore());
    EXPECT_EQ(asciinema_cat(dir / "session.cast"), sent);
    EXPECT_GT(cast.events.back().first, 0.2);  // the session's two settles took that long
}

TEST(Cast, AFileThatCannotBeWrittenIsRefusedAtStart) {
    fs::path dir = scenario::scratch("cast-bad");
    for (const fs::path& bad : {dir / "missing" / "x.cast", dir}) {
        auto r = scenario::run(dir / "run", {"--cast", bad.string(), "-c", "ver", "--exit"}, "");
        EXPECT_EQ(r.status, 125) << bad;
        EXPECT_NE(r.err.find("--cast"), std::string::npos) << r.err;
    }
}

}  // namespace
