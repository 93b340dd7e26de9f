// dosrun on a pseudo-terminal, seen through pyte: the screen a person sees equals the machine's
// screen (characters, colours, cursor) frame by frame; typed keys reach programs as PC codes;
// every way out leaves the terminal's modes as they were; a small or resized terminal; a
// recorded session replays headless to the same files and screen; and a run inside tmux.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "pc/cp437.h"
#include "pty_run.h"
#include "scenario.h"

namespace {

namespace fs = std::filesystem;
using term_test::PtyOptions;
using term_test::PtyRun;
using term_test::Screen;

struct Mode {
    const char* name;
    std::map<std::string, std::string> env;
    bool truecolor, utf8;
};

const Mode kModes[] = {
    {"truecolor-utf8", {{"COLORTERM", "truecolor"}, {"LANG", "C.UTF-8"}}, true, true},
    {"ansi16-utf8", {{"LC_ALL", "en_US.UTF-8"}}, false, true},
    {"ansi16-ascii", {{"LANG", "C"}}, false, false},
};

// The VGA palette and pyte's names of the ANSI colours, as the terminal shows PC colours.
constexpr const char* kVgaHex[16] = {"000000", "0000aa", "00aa00", "00aaaa", "aa0000", "aa00aa",
                                     "aa5500", "aaaaaa", "555555", "5555ff", "55ff55", "55ffff",
                                     "ff5555", "ff55ff", "ffff55", "ffffff"};
constexpr const char* kAnsiNameOfPc[8] = {"black", "blue",    "green", "cyan",
                                          "red",   "magenta", "brown", "white"};

std::string expected_colour(int pc, bool background, const Mode& mode) {
    if (mode.truecolor) return kVgaHex[pc];
    return std::string(!background && pc >= 8 ? "bright" : "") + kAnsiNameOfPc[pc & 7];
}

std::string expected_glyph(uint8_t code, const Mode& mode) {
    std::string out;
    if (mode.utf8)
        pc::append_utf8(out, pc::cp437_to_unicode(code));
    else
        out += pc::cp437_to_ascii(code);
    return out;
}

// Differences between the terminal's first `rows` rows (and cursor) and a dump's rows from
// `top` on (the first few), or "". The terminal's row `skip` is left out.
std::string differences(const Screen& s, const scenario::Dump& d, const Mode& mode,
                        bool with_cursor = true, int top = 1, int rows = 25, int skip = 0) {
    std::ostringstream out;
    int shown = 0;
    for (int y = top; y < top + rows; ++y)
        for (int x = 1; x <= 80; ++x) {
            uint8_t code = d.code(x, y), attr = d.attr(x, y);
            int ty = y - top + 1;  // the terminal's row
            if (ty == skip) continue;
            const std::string& ch = s.text[ty - 1][x - 1];
            const std::string& fg = s.fg[ty - 1][x - 1];
            const std::string& bg = s.bg[ty - 1][x - 1];
            bool blink = s.blink[ty - 1][x - 1];
            std::string want_ch = expected_glyph(code, mode);
            std::string want_fg = expected_colour(attr & 15, false, mode);
            std::string want_bg = expected_colour((attr >> 4) & 7, true, mode);
            if (ch == want_ch && fg == want_fg && bg == want_bg && blink == bool(attr & 0x80))
                continue;
            if (shown++ < 5)
                out << "(" << x << "," << y << "): shows '" << ch << "' " << fg << "/" << bg
                    << (blink ? " blink" : "") << ", machine has code " << int(code) << " attr "
                    << int(attr) << " ('" << want_ch << "' " << want_fg << "/" << want_bg << ")\n";
        }
    if (with_cursor && (s.cursor_x != d.cursor_x || s.cursor_y != d.cursor_y - top + 1))
        out << "cursor at " << s.cursor_x << "," << s.cursor_y << ", machine's at " << d.cursor_x
            << "," << d.cursor_y << " (rows from " << top << ")\n";
    if (shown) out << shown << " cells differ; the machine's screen:\n" << d.str();
    return out.str();
}

// The terminal's screen once it shows `want`, or after some tries what it shows then: a busy
// host may leave dosrun quiet for a while before it has drawn everything.
Screen screen_showing(PtyRun& run, int cols, int rows, const scenario::Dump& want, const Mode& mode,
                      int top = 1, int shown_rows = 25) {
    Screen s;
    for (int attempt = 0; attempt < 8; ++attempt) {
        run.settle();
        s = term_test::pyte_screen(run.output(), cols, rows);
        if (differences(s, want, mode, true, top, shown_rows).empty()) break;
    }
    return s;
}

fs::path write_ops(const fs::path& dir, const std::string& ops) {
    scenario::write_file(dir / "ops.txt", ops);
    return dir / "ops.txt";
}

std::vector<std::string> probe_args(const fs::path& ops, std::vector<std::string> options = {}) {
    options.push_back("--");
    options.push_back(scenario::bin("conprobe").string());
    options.push_back(ops.string());
    return options;
}

// Three frames a person would see: colours on a cleared screen with every attribute and
// every character code, a screen scrolled by the console device, and a coloured window.
std::string frames_ops() {
    std::ostringstream ops;
    ops << "attr 31\nclrscr\ngotoxy 10 2\nputs Hello \\xC9\\xCD\\xBB world\ncolor 14\nputs  "
           "bright\n"
        << "attr 140\ngotoxy 1 3\nputs blinking red\n";
    for (int a = 0; a < 256; ++a) {
        int code = (a == 7 || a == 8 || a == 10 || a == 13) ? 0xFE : a;
        ops << "gotoxy " << 1 + a % 64 << " " << 5 + a / 64 << "\nattr " << a << "\nputch " << code
            << "\n";
    }
    ops << "attr 7\ngotoxy 80 24\nputs Z\ngotoxy 5 20\ngetch\n";
    ops << "attr 7\nclrscr\n";
    for (int i = 1; i <= 30; ++i) ops << "tty line " << i << " of the console\\n\n";
    ops << "getch\n";
    ops << "window 20 5 60 15\nattr 30\nclrscr\nputs inside the window\\r\\nsecond line\ngetch\n";
    ops << "exit 0\n";
    return ops.str();
}

std::string script_of(int keys) {
    std::string s;
    for (int i = 0; i < keys; ++i) s += "x ";
    return s;
}

TEST(TerminalScreen, EqualsTheMachineScreenFrameByFrame) {
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        fs::path dir = scenario::scratch(std::string("frames-") + mode.name);
        fs::path ops = write_ops(dir, frames_ops());
        // Each frame as the machine has it: the same run headless, its script ending there.
        std::vector<scenario::Dump> machine;
        for (int keys = 0; keys < 3; ++keys) {
            auto r = scenario::run(dir / ("ref" + std::to_string(keys)), probe_args(ops),
                                   script_of(keys));
            ASSERT_EQ(r.status, 124) << r.err;
            machine.push_back(r.dump);
        }

        PtyRun run(dir / "live",
                   probe_args(ops, {"--drive", "A=" + dir.string(), "--drive", "A=" + dir.string(),
                                    "--dump", (dir / "live.json").string()}),
                   PtyOptions{80, 26, mode.env});
        for (int keys = 0; keys < 3; ++keys) {
            if (keys > 0) run.type("x");
            Screen s = screen_showing(run, 80, 26, machine[keys], mode);
            EXPECT_EQ(differences(s, machine[keys], mode), "") << "frame " << keys;
            std::string disk = "A: " + dir.filename().string() + " (1 of 2)";
            EXPECT_NE(s.line(26).find(disk), std::string::npos) << s.line(26);
            EXPECT_NE(s.line(26).find("Ctrl-F9"), std::string::npos) << s.line(26);
        }
        run.type("x");
        ASSERT_EQ(run.wait_exit(), 0);
        auto dump = scenario::read_dump(dir / "live.json");
        ASSERT_TRUE(dump);
        // The last screen stays; the status line goes and the prompt is to come below.
        Screen last = term_test::pyte_screen(run.output_before_restore(), 80, 26);
        EXPECT_EQ(differences(last, *dump, mode, false), "") << "the last frame against --dump";
        EXPECT_EQ(last.line(26), std::string(80, ' '));
        int last_used = 0;
        for (int y = 1; y <= 25; ++y)
            for (int x = 1; x <= 80; ++x)
                if ((dump->code(x, y) != ' ' && dump->code(x, y) != 0) || (dump->attr(x, y) & 0x70))
                    last_used = y;
        EXPECT_EQ(last.cursor_y, last_used + 1);
        EXPECT_EQ(last.cursor_x, 1);
    }
}

TEST(TerminalScreen, SetupsFirstScreen) {
    fs::path disks = scenario::demo_disks();
    if (!fs::exists(scenario::bin("setup")) || !fs::exists(disks / "DISK1"))
        GTEST_SKIP() << "no SETUP or demo disks in this build";
    auto pc = [&](const fs::path& root) {
        std::vector<std::string> args;
        for (const char* disk : {"DISK1", "DISK2", "DISK3", "DISK4", "DISK5", "SAMPLE"})
            args.insert(args.end(), {"--drive", "A=" + (disks / disk).string()});
        fs::create_directories(root / "hd");
        args.insert(args.end(), {"--drive", "C=" + (root / "hd").string(), "--dfree",
                                 "C=65000,65000,512,64", "--", "A:SETUP"});
        return args;
    };
    fs::path dir = scenario::scratch("terminal-setup");
    auto machine = scenario::run(dir / "ref", pc(dir / "ref"), "");
    ASSERT_EQ(machine.status, 124) << machine.err;
    PtyRun run(dir / "live", pc(dir / "live"), PtyOptions{80, 26, kModes[0].env});
    Screen s = screen_showing(run, 80, 26, machine.dump, kModes[0]);
    EXPECT_EQ(differences(s, machine.dump, kModes[0]), "");
    EXPECT_NE(s.line(26).find("A: DISK1 (1 of 6)"), std::string::npos) << s.line(26);
    run.type("\x1b[20;5~");
    EXPECT_EQ(run.wait_exit(), 130);

    // In a default 80x24 terminal the installer's screens show rows 2-25: the prompt boxes
    // and the status bar on row 25 (the frame's top edge on row 1 is what is left out).
    const char* typed[] = {"", "\r", "a"};
    PtyRun small(dir / "live24", pc(dir / "live24"), PtyOptions{80, 24, kModes[0].env});
    std::string keys;
    for (const char* key : typed) {
        keys += key == std::string("\r") ? "{Enter} " : std::string(key) + " ";
        SCOPED_TRACE("after '" + keys + "'");
        auto want = scenario::run(dir / "ref24", pc(dir / "ref24"), keys);
        ASSERT_EQ(want.status, 124) << want.err;
        ASSERT_NE(want.dump.line(25), "");
        if (*key) small.type(key);
        Screen v = screen_showing(small, 80, 24, want.dump, kModes[0], 2, 24);
        EXPECT_EQ(differences(v, want.dump, kModes[0], true, 2, 24), "");
    }
    small.type("\x1b[20;5~");
    EXPECT_EQ(small.wait_exit(), 130);
}

TEST(TerminalScreen, TheBellRings) {
    fs::path dir = scenario::scratch("terminal-bell");
    PtyRun run(dir, probe_args(write_ops(dir, "tty ring\\a\ngetch\n")));
    run.settle();
    EXPECT_NE(run.output().find('\a'), std::string::npos);
    run.type("x");
    EXPECT_EQ(run.wait_exit(), 0);
}

// What programs read (conprobe reports each getch on its stderr, which dosrun prints after
// restoring the terminal).
std::vector<int> codes_read(const std::string& output) {
    std::vector<int> codes;
    std::regex getch("getch (\\d+)");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), getch);
         it != std::sregex_iterator(); ++it)
        codes.push_back(std::stoi((*it)[1]));
    return codes;
}

TEST(TerminalKeys, TypedKeysReachTheProgramAsPcCodes) {
    struct Case {
        const char* typed;
        std::vector<int> codes;
    };
    const Case cases[] = {
        {"a", {97}},
        {"\r", {13}},
        {"\x7f", {8}},
        {"\x03", {3}},              // Ctrl-C is a key, not a signal
        {"\x1b", {27}},             // a lone ESC, after the timeout
        {"\x1bOP", {0, 0x3B}},      // F1
        {"\x1b[17;5~", {0, 0x63}},  // Ctrl-F6
        {"\x1b[1;5A", {0, 0x8D}},   // Ctrl-Up
        {"\x1bx", {0, 0x2D}},       // Alt-X
        {"\x1b[99~\x1b[I", {}},     // unknown sequences are dropped
        {"\xc3\xa9", {0x82}},       // é in UTF-8
        {"\xe2\x82\xac", {}},       // € has no code page 437 code
        {"z", {122}},
    };
    std::vector<int> want;
    std::string ops;
    for (const auto& c : cases)
        for (int code : c.codes) {
            want.push_back(code);
            if (code != 0) ops += "getch\n";
        }
    for (int code : want)
        if (code == 0) ops += "getch\n";
    fs::path dir = scenario::scratch("terminal-keys");
    PtyRun run(dir, probe_args(write_ops(dir, ops)), PtyOptions{80, 26, {{"LANG", "C.UTF-8"}}});
    run.settle();
    for (const auto& c : cases) {
        run.type(c.typed);
        run.settle(150);
    }
    ASSERT_EQ(run.wait_exit(), 0);
    EXPECT_EQ(codes_read(run.output()), want);
    // The program's host stderr went to the log, shown only after the terminal was restored.
    EXPECT_EQ(run.output_before_restore().find("getch"), std::string::npos);
}

// The first program started by dosrun (a child of it), for killing it.
pid_t first_program(pid_t dosrun) {
    std::ifstream children("/proc/" + std::to_string(dosrun) + "/task/" + std::to_string(dosrun) +
                           "/children");
    pid_t pid = -1;
    children >> pid;
    return pid;
}

TEST(TerminalWaysOut, TheTerminalsModesAreAsBefore) {
    struct Case {
        const char* name;
        std::string ops;
        std::string script;  // --keys, when not empty
        std::function<void(PtyRun&)> act;
        int status;
        int traced;  // the first program's exit in the trace; -1: none (dosrun itself died)
    };
    auto signal_dosrun = [](int sig) { return [sig](PtyRun& r) { r.signal(sig); }; };
    const Case cases[] = {
        {"the program ends", "puts bye\ngetch\nexit 7\n", "", [](PtyRun& r) { r.type("y"); }, 7, 7},
        {"the program is killed", "puts x\nsleep 20000\n", "",
         [](PtyRun& r) { kill(first_program(r.pid()), SIGKILL); }, 128 + SIGKILL, 128 + SIGKILL},
        {"SIGTERM", "getch\n", "", signal_dosrun(SIGTERM), 128 + SIGTERM, 128 + SIGKILL},
        {"SIGHUP", "getch\n", "", signal_dosrun(SIGHUP), 128 + SIGHUP, 128 + SIGKILL},
        {"SIGINT", "getch\n", "", signal_dosrun(SIGINT), 128 + SIGINT, 128 + SIGKILL},
        {"Ctrl-F9", "getch\n", "", [](PtyRun& r) { r.type("\x1b[20;5~"); }, 130,
         130},  // switched off: as dosrun says
        {"dosrun crashes", "getch\n", "", signal_dosrun(SIGSEGV), 128 + SIGSEGV, -1},
        {"the script ran out, then the keyboard", "getch\ngetch\nexit 5\n", "x",
         [](PtyRun& r) { r.type("y"); }, 5, 5},
        {"a check of the script fails", "puts ready\ngetch\nsleep 1500\ngetch\nexit 5\n",
         "x {expect \"steady\"} y", [](PtyRun&) {}, 124, 128 + SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path dir = scenario::scratch("ways-out");
        std::vector<std::string> options = {"--trace", (dir / "trace.jsonl").string()};
        if (!c.script.empty()) {
            scenario::write_file(dir / "keys.txt", c.script);
            options.insert(options.end(), {"--keys", (dir / "keys.txt").string()});
        }
        PtyRun run(dir, probe_args(write_ops(dir, c.ops), options));
        run.settle();
        ASSERT_NE(run.modes_now(), run.modes_before()) << "dosrun did not set raw mode";
        c.act(run);
        EXPECT_EQ(run.wait_exit(), c.status);
        EXPECT_EQ(run.modes_now(), run.modes_before());
        EXPECT_NE(run.output().find("\x1b[0m\x1b[?25h"), std::string::npos);
        // The terminal's own title was saved before dosrun set its own, and is back.
        const std::string& out = run.output();
        ASSERT_NE(out.find("\x1b]2;dosrun"), std::string::npos);
        EXPECT_LT(out.find("\x1b[22;0t"), out.find("\x1b]2;"));
        EXPECT_NE(out.rfind("\x1b[23;0t"), std::string::npos);
        EXPECT_GT(out.rfind("\x1b[23;0t"), out.rfind("\x1b]2;"));
        int traced = -1;
        std::istringstream trace(scenario::read_file(dir / "trace.jsonl"));
        for (std::string line; std::getline(trace, line);) {
            auto ev = json::parse(line);
            if (ev && (*ev)["ev"].str() == "exit" &&
                (*ev)["prog"].str() == scenario::bin("conprobe").string())
                traced = static_cast<int>((*ev)["status"].as_int());
        }
        EXPECT_EQ(traced, c.traced);
        if (c.status == 124) {  // the check failed: no key after it, and it says why
            EXPECT_EQ(codes_read(run.output()), (std::vector<int>{120}));
            EXPECT_NE(
                run.output().find("expected \"steady\" on the screen; the cursor is on row 1"),
                std::string::npos);
        } else if (!c.script.empty()) {
            EXPECT_EQ(codes_read(run.output()), (std::vector<int>{120, 121}));
        }
    }
}

TEST(TerminalSize, ASmallTerminalIsToldAndWaitedFor) {
    fs::path dir = scenario::scratch("small-terminal");
    fs::path ops = write_ops(dir, frames_ops());
    auto machine = scenario::run(dir / "ref", probe_args(ops), "");
    PtyRun run(dir / "live", probe_args(ops), PtyOptions{60, 20, {{"LANG", "C.UTF-8"}}});
    run.settle();
    Screen small = term_test::pyte_screen(run.output(), 60, 20);
    EXPECT_NE(small.line(1).find("60x20"), std::string::npos) << small.line(1);
    EXPECT_NE(small.line(1).find("80x24"), std::string::npos) << small.line(1);

    run.resize(80, 25);  // no room for the status line
    Screen s = screen_showing(run, 80, 25, machine.dump, kModes[1]);
    EXPECT_EQ(differences(s, machine.dump, kModes[1]), "");

    run.resize(100, 30);  // a resize redraws all
    run.settle();
    Screen big = term_test::pyte_screen(run.output(), 100, 30);
    EXPECT_NE(big.line(26).find("Ctrl-F4"), std::string::npos) << big.line(26);
    EXPECT_NE(big.line(2).find("Hello"), std::string::npos) << big.line(2);
    run.type("\x1b[20;5~");
    EXPECT_EQ(run.wait_exit(), 130);
}

// A screen of 24 full rows of text, then its last row written, then the cursor on row 1:
// three frames a 24-row terminal shows as rows 1-24, 2-25 and 1-24 again.
std::string view_ops() {
    std::ostringstream ops;
    ops << "attr 30\nclrscr\n";
    for (int y = 1; y <= 24; ++y) {
        ops << "gotoxy 1 " << y << "\nputs row " << (y < 10 ? "0" : "") << y << " ";
        for (int x = 8; x < 80; ++x) ops << static_cast<char>('a' + (x + y) % 26);
        ops << "\n";
    }
    ops << "gotoxy 10 10\ngetch\n";
    ops << "attr 112\ngotoxy 1 25\nputs the last row\ngotoxy 10 12\ngetch\n";
    ops << "gotoxy 5 1\ngetch\nexit 0\n";
    return ops.str();
}

bool cell_is_default(const Screen& s, int x, int y) {
    return s.text[y - 1][x - 1] == " " && s.fg[y - 1][x - 1] == "default" &&
           s.bg[y - 1][x - 1] == "default";
}

TEST(TerminalSize, EveryCommonSizeShowsTheScreenAndNothingElse) {
    struct Size {
        int cols, rows;
        int tops[3];  // the first PC row shown in each frame
    };
    const Size sizes[] = {
        {80, 24, {1, 2, 1}}, {80, 25, {1, 1, 1}}, {80, 26, {1, 1, 1}}, {100, 30, {1, 1, 1}}};
    const Mode& mode = kModes[0];
    fs::path dir = scenario::scratch("terminal-sizes");
    fs::path ops = write_ops(dir, view_ops());
    std::vector<scenario::Dump> machine;
    for (int keys = 0; keys < 3; ++keys) {
        auto r =
            scenario::run(dir / ("ref" + std::to_string(keys)), probe_args(ops), script_of(keys));
        ASSERT_EQ(r.status, 124) << r.err;
        machine.push_back(r.dump);
    }
    for (const Size& size : sizes) {
        std::string name = std::to_string(size.cols) + "x" + std::to_string(size.rows);
        SCOPED_TRACE(name);
        int shown = size.rows >= 25 ? 25 : 24;
        PtyRun run(dir / name, probe_args(ops), PtyOptions{size.cols, size.rows, mode.env});
        std::size_t sent_before = 0;
        for (int frame = 0; frame < 3; ++frame) {
            if (frame > 0) run.type("x");
            Screen s = screen_showing(run, size.cols, size.rows, machine[frame], mode,
                                      size.tops[frame], shown);
            EXPECT_EQ(differences(s, machine[frame], mode, true, size.tops[frame], shown), "")
                << "frame " << frame;
            // The view moves by scrolling the terminal: one new row is drawn, not the screen.
            if (frame > 0) {
                EXPECT_LT(run.output().size() - sent_before, 400u) << "frame " << frame;
            }
            sent_before = run.output().size();
            if (size.rows > 25) {
                EXPECT_NE(s.line(26).find("Ctrl-F9 switch off"), std::string::npos) << s.line(26);
                EXPECT_NE(s.line(26).find("Ctrl-] ?"), std::string::npos) << s.line(26);
            }
            for (int y = 1; y <= size.rows; ++y)
                for (int x = 1; x <= size.cols; ++x)
                    if (x > 80 || y > 26) {
                        ASSERT_TRUE(cell_is_default(s, x, y))
                            << "drawn outside the PC screen at " << x << "," << y << ": '"
                            << s.text[y - 1][x - 1] << "' " << s.fg[y - 1][x - 1] << "/"
                            << s.bg[y - 1][x - 1];
                    }
        }
        run.type("x");
        ASSERT_EQ(run.wait_exit(), 0);
        // The last screen stays; the status line goes; the shell's prompt comes on a fresh
        // line below the screen, nothing coloured beside it.
        Screen last = term_test::pyte_screen(run.output_before_restore(), size.cols, size.rows);
        EXPECT_EQ(last.cursor_x, 1);
        for (int x = 1; x <= size.cols; ++x)
            ASSERT_TRUE(cell_is_default(last, x, last.cursor_y))
                << "the prompt's row, column " << x;
        if (size.rows > 25) {
            EXPECT_EQ(last.cursor_y, 26);
            for (int x = 1; x <= size.cols; ++x) ASSERT_TRUE(cell_is_default(last, x, 26)) << x;
        } else {
            EXPECT_EQ(last.cursor_y, size.rows);
            // The terminal scrolled to make the fresh line: the last row shown is above it.
            const char* last_shown = size.rows == 24 ? "row 24" : "the last row";
            EXPECT_NE(last.line(size.rows - 1).find(last_shown), std::string::npos);
        }
        for (int y = 1; y <= size.rows; ++y)
            for (int x = 81; x <= size.cols; ++x) ASSERT_TRUE(cell_is_default(last, x, y));
    }
}

TEST(TerminalSize, KeysTypedWhileTooSmallAreDroppedWithTheBell) {
    fs::path dir = scenario::scratch("small-keys");
    PtyRun run(dir, probe_args(write_ops(dir, "puts ready\ngetch\nexit 3\n")),
               PtyOptions{60, 20, {{"LANG", "C.UTF-8"}}});
    run.settle();
    std::size_t before = run.output().size();
    run.type("b\r");
    EXPECT_TRUE(run.until([&] { return run.output().find('\a', before) != std::string::npos; }))
        << "no bell";
    run.resize(80, 24);
    run.settle();
    EXPECT_NE(term_test::pyte_screen(run.output(), 80, 24).line(1).find("ready"),
              std::string::npos);
    run.type("x");
    EXPECT_EQ(run.wait_exit(), 3);
    EXPECT_EQ(codes_read(run.output()), (std::vector<int>{120}));
}

TEST(TerminalHotkeys, DisksPicturesAndTheCtrlBracketPrefix) {
    fs::path dir = scenario::scratch("hotkeys");
    std::vector<std::string> options;
    for (const char* disk : {"DISKA", "DISKB", "DISKC"}) {
        fs::create_directories(dir / disk);
        options.insert(options.end(), {"--drive", "A=" + (dir / disk).string()});
    }
    fs::create_directories(dir / "snaps");
    options.insert(options.end(), {"--snap-dir", (dir / "snaps").string(), "--trace",
                                   (dir / "trace.jsonl").string()});
    PtyRun run(dir / "live", probe_args(write_ops(dir, "getch\ngetch\ngetch\nexit 0\n"), options),
               PtyOptions{80, 26, {{"LANG", "C.UTF-8"}}});
    // The status line once it shows `want`, or after a while what it shows then.
    auto status_after = [&run](const std::string& typed, const std::string& want) {
        run.type(typed);
        std::string line;
        for (int attempt = 0; attempt < 40; ++attempt) {
            run.settle(50);
            line = term_test::pyte_screen(run.output(), 80, 26).line(26);
            if (line.find(want) != std::string::npos) break;
        }
        return line;
    };
    struct Step {
        const char* typed;
        const char* status;  // the status line shows it afterwards
    };
    const Step steps[] = {
        {"", "A: DISKA (1 of 3)"},
        {"\x1b[1;5R", "A: DISKC (3 of 3)"},  // Ctrl-F3: the previous disk, round the set
        {"\x1d", "n next disk"},             // Ctrl-]: what may follow
        {"n", "A: DISKA (1 of 3)"},
        {"\x1dp", "A: DISKC (3 of 3)"},
        {"\x1b[14;5~", "A: DISKA (1 of 3)"},  // Ctrl-F4
        {"\x1b[15;5~", "screen01.png"},       // Ctrl-F5 (a long path is cut at its start)
        {"\x1ds", "screen02.png"},
        {"\x1d?", "Ctrl-F9 (] q) off"},
        {"\x1dx", "A: DISKA (1 of 3)"},     // not a hotkey letter: dropped with the bell
        {"\x1d\x1d", "A: DISKA (1 of 3)"},  // Ctrl-] twice: the program gets one
        {"y", "A: DISKA (1 of 3)"},
    };
    for (const Step& step : steps) {
        std::string line = status_after(step.typed, step.status);
        EXPECT_NE(line.find(step.status), std::string::npos)
            << "after " << ::testing::PrintToString(std::string(step.typed)) << ": " << line;
    }
    EXPECT_TRUE(fs::exists(dir / "snaps" / "screen01.png"));
    EXPECT_TRUE(fs::exists(dir / "snaps" / "screen02.png"));
    run.type("\x1dq");
    EXPECT_EQ(run.wait_exit(), 130);
    EXPECT_EQ(codes_read(run.output()), (std::vector<int>{29, 121}));
    EXPECT_NE(run.output().find("picture written to " + (dir / "snaps" / "screen01.png").string()),
              std::string::npos);
    std::vector<int> disks;
    std::istringstream trace(scenario::read_file(dir / "trace.jsonl"));
    for (std::string line; std::getline(trace, line);) {
        auto ev = json::parse(line);
        if (ev && (*ev)["ev"].str() == "disk")
            disks.push_back(static_cast<int>((*ev)["disk"].as_int()));
    }
    EXPECT_EQ(disks, (std::vector<int>{3, 1, 3, 1}));
}

// Without a status line (fewer than 26 rows) each hotkey's effect shows for a few seconds on
// a terminal row the view does not need, in the status line's colours, then that row is the
// machine's again; the title names the disk at every size. The machine's screen never changes
// for any of it.
TEST(TerminalHotkeys, EverySizeShowsTheDisk) {
    fs::path images = scenario::demo_images();
    if (!fs::exists(scenario::bin("setup")) || !fs::exists(images / "DISK1.IMG"))
        GTEST_SKIP() << "no SETUP or demo disk images in this build";
    auto pc = [&](const fs::path& root, std::vector<std::string> options) {
        std::vector<std::string> args;
        for (const char* disk : {"DISK1", "DISK2", "DISK3", "DISK4", "DISK5", "SAMPLE"})
            args.insert(args.end(), {"--drive", "A=" + (images / disk).string() + ".IMG"});
        fs::create_directories(root / "hd");
        options.insert(options.end(), {"--drive", "C=" + (root / "hd").string(), "--", "A:SETUP"});
        args.insert(args.end(), options.begin(), options.end());
        return args;
    };
    const Mode& mode = kModes[0];
    fs::path dir = scenario::scratch("hotkeys-sizes");
    auto machine = scenario::run(dir / "ref", pc(dir / "ref", {}), "");
    ASSERT_EQ(machine.status, 124) << machine.err;
    struct Size {
        int rows;
        int top;        // the first PC row shown
        int flash_row;  // the terminal row the effects show on
    };
    // 24 rows: SETUP's frame below its box (its top edge is out of view); 25: the last row.
    const Size sizes[] = {{24, 2, 21}, {25, 1, 25}};
    struct Step {
        const char* typed;
        const char* shows;  // on the flash row
        const char* title;
    };
    const Step steps[] = {
        {"\x1b[14;5~", "A: HX DISK 2 (2 of 6)", "dosrun: A: HX DISK 2 (2 of 6)"},   // Ctrl-F4
        {"\x1b[1;5R", "A: HX DISK 1 (1 of 6)", "dosrun: A: HX DISK 1 (1 of 6)"},    // Ctrl-F3
        {"\x1b[15;5~", "/snaps/screen01.png", "dosrun: A: HX DISK 1 (1 of 6)"},     // Ctrl-F5
        {"\x1d", "n next disk  p previous disk", "dosrun: A: HX DISK 1 (1 of 6)"},  // Ctrl-]
        {"?", "Ctrl-F4/F3 (Ctrl-] n/p) disk", "dosrun: A: HX DISK 1 (1 of 6)"},     // its list
        {"\x1dn", "A: HX DISK 2 (2 of 6)", "dosrun: A: HX DISK 2 (2 of 6)"},
    };
    for (const Size& size : sizes) {
        SCOPED_TRACE(std::to_string(size.rows) + " rows");
        fs::path root = dir / std::to_string(size.rows);
        PtyRun run(root,
                   pc(root, {"--snap-dir", (root / "snaps").string(), "--dump",
                             (root / "live.json").string()}),
                   PtyOptions{80, size.rows, mode.env});
        int shown = size.rows == 24 ? 24 : 25;
        Screen s = screen_showing(run, 80, size.rows, machine.dump, mode, size.top, shown);
        EXPECT_EQ(differences(s, machine.dump, mode, true, size.top, shown), "");
        EXPECT_EQ(s.title, "dosrun: A: HX DISK 1 (1 of 6)");
        for (const Step& step : steps) {
            SCOPED_TRACE(::testing::PrintToString(std::string(step.typed)));
            run.type(step.typed);
            for (int attempt = 0; attempt < 20; ++attempt) {
                run.settle(100);
                s = term_test::pyte_screen(run.output(), 80, size.rows);
                if (s.line(size.flash_row).find(step.shows) != std::string::npos) break;
            }
            EXPECT_NE(s.line(size.flash_row).find(step.shows), std::string::npos)
                << s.line(size.flash_row);
            for (int x = 1; x <= 80; ++x) {
                ASSERT_EQ(s.fg[size.flash_row - 1][x - 1], kVgaHex[0]) << x;
                ASSERT_EQ(s.bg[size.flash_row - 1][x - 1], kVgaHex[7]) << x;
            }
            EXPECT_EQ(differences(s, machine.dump, mode, true, size.top, shown, size.flash_row),
                      "");
            EXPECT_EQ(s.title, step.title);
        }
        // A few seconds on, the row is the machine's again.
        for (int attempt = 0; attempt < 40; ++attempt) {
            run.settle(200);
            s = term_test::pyte_screen(run.output(), 80, size.rows);
            if (differences(s, machine.dump, mode, true, size.top, shown).empty()) break;
        }
        EXPECT_EQ(differences(s, machine.dump, mode, true, size.top, shown), "");
        run.type("\x1dq");
        EXPECT_EQ(run.wait_exit(), 130);
        // The machine's screen and its picture are as if no hotkey had been pressed.
        auto live = scenario::read_dump(root / "live.json");
        ASSERT_TRUE(live);
        EXPECT_EQ(live->str(), machine.dump.str());
        EXPECT_TRUE(fs::exists(root / "snaps" / "screen01.png"));
    }
}

// Where no frame's edge is in view the effect shows on the last row, or on the first when the
// cursor is on the last (a prompt at the bottom stays in sight).
TEST(TerminalHotkeys, WithoutAFrameTheLastRowOrTheFirst) {
    fs::path dir = scenario::scratch("hotkeys-rows");
    fs::create_directories(dir / "ONE");
    fs::create_directories(dir / "TWO");
    struct Case {
        int cursor_row;  // the PC row of the cursor; rows 1-24 are shown
        int flash_row;
    };
    for (const Case& c : {Case{10, 24}, Case{24, 1}}) {
        SCOPED_TRACE(c.cursor_row);
        std::string ops = "gotoxy 1 " + std::to_string(c.cursor_row) + "\nputs ready>\ngetch\n";
        PtyRun run(dir / "live",
                   probe_args(write_ops(dir, ops), {"--drive", "A=" + (dir / "ONE").string(),
                                                    "--drive", "A=" + (dir / "TWO").string()}),
                   PtyOptions{80, 24, {{"LANG", "C.UTF-8"}}});
        run.settle();
        run.type("\x1b[14;5~");
        Screen s;
        for (int attempt = 0; attempt < 20; ++attempt) {
            run.settle(100);
            s = term_test::pyte_screen(run.output(), 80, 24);
            if (s.line(c.flash_row).find("A: TWO (2 of 2)") != std::string::npos) break;
        }
        EXPECT_NE(s.line(c.flash_row).find("A: TWO (2 of 2)"), std::string::npos)
            << s.line(c.flash_row);
        EXPECT_EQ(s.line(c.cursor_row).rfind("ready>", 0), 0u) << s.line(c.cursor_row);
        run.type("\x1dq");
        EXPECT_EQ(run.wait_exit(), 130);
    }
}

// Without --snap-dir, Ctrl-F5 writes into the desktop's pictures folder: the environment's,
// else the one user-dirs.dirs names, else the current folder.
TEST(TerminalHotkeys, PicturesGoToThePicturesFolder) {
    fs::path dir = scenario::scratch("pictures-folder");
    fs::create_directories(dir / "pics");
    fs::create_directories(dir / "home" / "Bilder");
    scenario::write_file(dir / "home" / ".config" / "user-dirs.dirs",
                         "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                         "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    fs::create_directories(dir / "no-config");
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        fs::path picture;  // under dir
    };
    const std::string home = (dir / "home").string();
    const Case cases[] = {
        {"the environment's", {{"XDG_PICTURES_DIR", (dir / "pics").string()}}, "pics"},
        {"user-dirs.dirs",
         {{"XDG_PICTURES_DIR", ""}, {"HOME", home}, {"XDG_CONFIG_HOME", ""}},
         "home/Bilder"},
        {"a missing one",
         {{"XDG_PICTURES_DIR", (dir / "gone").string()},
          {"XDG_CONFIG_HOME", (dir / "no-config").string()}},
         "cwd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(dir / "cwd");
        PtyRun run(dir / "cwd", probe_args(write_ops(dir, "getch\nexit 0\n")),
                   PtyOptions{80, 26, c.env});
        run.settle();
        run.type("\x1b[15;5~");
        fs::path want = dir / c.picture / "screen01.png";
        EXPECT_TRUE(run.until([&] { return fs::exists(want); }, 5000)) << want;
        run.type("\x1dq");
        EXPECT_EQ(run.wait_exit(), 130);
        EXPECT_NE(run.output().find("picture written to " +
                                    (c.picture == "cwd" ? "./screen01.png" : want.string())),
                  std::string::npos);
        for (const char* folder : {"pics", "home/Bilder", "cwd"})
            fs::remove(dir / folder / "screen01.png");
    }
}

TEST(TerminalScript, PacedKeysWaitTheirTime) {
    fs::path dir = scenario::scratch("pace");
    scenario::write_file(dir / "keys.txt", "x x");
    PtyRun run(dir, probe_args(write_ops(dir, "puts waiting\ngetch\nputs got one\ngetch\nexit 4\n"),
                               {"--keys", (dir / "keys.txt").string(), "--pace", "1500"}));
    run.settle(300);
    EXPECT_EQ(term_test::pyte_screen(run.output(), 80, 26).line(1).find("got one"),
              std::string::npos)
        << "a paced key came before its time";
    EXPECT_EQ(run.wait_exit(), 4);
    EXPECT_EQ(codes_read(run.output()), (std::vector<int>{120, 120}));
}

}  // namespace
