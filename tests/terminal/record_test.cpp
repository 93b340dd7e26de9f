// --record: a session at the interpreter's prompt, driven first by a key script and then by a
// person (with a disk change by Ctrl-F4 and keys typed ahead), replayed headless from what
// was recorded, leaves the same files and the same screen; the recording reads as the dialogue,
// one line for each prompt.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <regex>
#include <sstream>

#include "pty_run.h"
#include "scenario.h"

namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> files_of(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            out[fs::relative(e.path(), dir).string()] = scenario::read_file(e.path());
    return out;
}

// A recording's lines as keys and the prompt its check expects ("" when a line has none):
// `{expect ROW "PROMPT"} KEYS`, the row dropped; header comments skipped.
std::vector<std::pair<std::string, std::string>> dialogue(const std::string& recorded) {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream lines(recorded);
    std::regex check(R"re(^\{expect \d+ "((?:[^"\\]|\\.)*)"\} ?)re");
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::smatch m;
        std::string prompt;
        if (std::regex_search(line, m, check)) {
            prompt = std::regex_replace(m[1].str(), std::regex(R"(\\(.))"), "$1");
            line = m.suffix();
        }
        out.emplace_back(line, prompt);
    }
    return out;
}

// The state letter of process `pid` (R, S, T, ...), or '?' when it has gone.
char state_of(pid_t pid) {
    std::string stat = scenario::read_file("/proc/" + std::to_string(pid) + "/stat");
    auto paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
}

// Two floppies and an empty hard disk under `root`.
std::vector<std::string> machine_at(const fs::path& root) {
    scenario::write_file(root / "disk1" / "ONE.TXT", "first disk\r\n");
    scenario::write_file(root / "disk2" / "TWO.TXT", "second disk\r\n");
    fs::create_directories(root / "hd");
    return {"--drive", "A=" + (root / "disk1").string(),
            "--drive", "A=" + (root / "disk2").string(),
            "--drive", "C=" + (root / "hd").string()};
}

TEST(TerminalRecord, ARecordedSessionReplaysHeadless) {
    fs::path dir = scenario::scratch("record");
    scenario::write_file(dir / "start.keys", "\"copy a:one.txt c:\\\\\" {Enter}\n");
    auto args = machine_at(dir / "live");
    for (const char* o :
         {"--keys", "start.keys", "--record", "session.keys", "--dump", "live.json"})
        args.push_back(o);

    // Each step waits for the machine itself: a program waiting for a key, the disk in.
    fs::create_directories(dir / "tmp");
    term_test::PtyRun run(dir, args, {.env = {{"TMPDIR", (dir / "tmp").string()}}});
    term_test::MachineView view(dir / "tmp");
    const std::string scripted = "copy a:one.txt c:\\\r";
    pid_t prompt = 0;
    ASSERT_TRUE(run.until([&] { return (prompt = view.waiting_after(scripted.size())) != 0; }));
    run.type("\x1b[1;5S");  // Ctrl-F4: disk 2 into drive A
    ASSERT_TRUE(run.until([&] { return view.machine().drives[0].current_disk == 2; }));
    // A burst while the interpreter cannot take it: the first key is given at its wait, the
    // others are typed ahead.
    const std::string burst = "copy a:two.txt c:\\x.txt\r";
    ASSERT_EQ(kill(prompt, SIGSTOP), 0);
    bool stopped = run.until([&] { return state_of(prompt) == 'T'; });
    if (stopped) run.type(burst);
    bool typed =
        stopped && run.until([&] { return view.codes_given() == scripted.size() + burst.size(); });
    kill(prompt, SIGCONT);  // whatever happened, nothing is left stopped
    ASSERT_TRUE(stopped);
    ASSERT_TRUE(typed);
    uint32_t given = view.codes_given();
    for (const char* key : {"e", "x", "i", "t", "\r"}) {
        ASSERT_TRUE(run.until([&] { return view.waiting_after(given) != 0; })) << key;
        run.type(key);
        ++given;
    }
    ASSERT_EQ(run.wait_exit(), 0);
    auto live = scenario::read_dump(dir / "live.json");
    ASSERT_TRUE(live);
    ASSERT_NE(live->find("file(s) copied"), 0) << live->str();

    // One line for each wait, the prompt's row as its comment; a command typed key by key at
    // one prompt is one line, the keys typed ahead of the waits marked.
    std::string recorded = scenario::read_file(dir / "session.keys");
    using Line = std::pair<std::string, std::string>;
    EXPECT_EQ(dialogue(recorded),
              (std::vector<Line>{{"\"copy a:one.txt c:\\\\\" {Enter}", "C:\\>"},
                                 {"{disk A 2} c ~\"opy a:two.txt c:\\\\x.txt\" ~{Enter}", "C:\\>"},
                                 {"exit {Enter}", "C:\\>"}}))
        << recorded;
    EXPECT_EQ(files_of(dir / "live" / "hd"),
              (std::map<std::string, std::string>{{"ONE.TXT", "first disk\r\n"},
                                                  {"X.TXT", "second disk\r\n"}}));

    auto replay = scenario::run(dir / "replay", machine_at(dir / "replay"), recorded);
    EXPECT_EQ(replay.status, 0) << replay.err << recorded;
    EXPECT_EQ(files_of(dir / "replay" / "hd"), files_of(dir / "live" / "hd"));
    EXPECT_EQ(replay.dump.str(), live->str()) << recorded;
    for (int y = 1; y <= 25; ++y)
        for (int x = 1; x <= 80; ++x)
            ASSERT_EQ(replay.dump.attr(x, y), live->attr(x, y)) << x << "," << y;
}

}  // namespace

// A line entry typed key by key is one line; a new prompt on the same row starts another.
TEST(TerminalRecord, LinesFollowThePrompts) {
    fs::path dir = scenario::scratch("record-prompts");
    scenario::write_file(dir / "ops.txt",
                         "gotoxy 1 3\nputs Name: \ngetch\nputs a\ngetch\nputs b\ngetch\n"
                         "gotoxy 1 3\nputs Sure?    \ngotoxy 7 3\ngetch\nexit 0\n");
    std::vector<std::string> args = {"--", scenario::bin("conprobe").string(),
                                     (dir / "ops.txt").string()};
    std::vector<std::string> live = {"--record", "session.keys", "--dump", "live.json"};
    live.insert(live.end(), args.begin(), args.end());
    fs::create_directories(dir / "tmp");
    term_test::PtyRun run(dir, live, {.env = {{"TMPDIR", (dir / "tmp").string()}}});
    term_test::MachineView view(dir / "tmp");
    // Each key once the program waits for it at its prompt (so that none is typed ahead).
    uint32_t given = 0;
    for (const char* key : {"a", "b", "\r", "y"}) {
        ASSERT_TRUE(run.until([&] { return view.waiting_after(given) != 0; })) << key;
        run.type(key);
        ++given;
    }
    ASSERT_EQ(run.wait_exit(), 0);
    std::string recorded = scenario::read_file(dir / "session.keys");
    using Line = std::pair<std::string, std::string>;
    EXPECT_EQ(dialogue(recorded), (std::vector<Line>{{"ab {Enter}", "Name:"}, {"y", "Sure?"}}))
        << recorded;
    auto replay = scenario::run(dir / "replay", args, recorded);
    EXPECT_EQ(replay.status, 0) << replay.err << recorded;
    auto dump = scenario::read_dump(dir / "live.json");
    ASSERT_TRUE(dump);
    EXPECT_EQ(replay.dump.str(), dump->str());
}

// A recording checks each prompt it answers: replayed onto a disk where the directory it made
// is there already, it stops at the first screen that differs (the interpreter's message
// pushed the next prompt one row down), saying which line and what the cursor's row holds,
// and types nothing after it.
TEST(TerminalRecord, AReplayStopsAtTheFirstScreenThatDiffers) {
    fs::path dir = scenario::scratch("record-differs");
    auto args = machine_at(dir / "live");
    for (const char* o : {"--record", "session.keys"}) args.push_back(o);
    fs::create_directories(dir / "tmp");
    term_test::PtyRun run(dir, args, {.env = {{"TMPDIR", (dir / "tmp").string()}}});
    term_test::MachineView view(dir / "tmp");
    uint32_t given = 0;
    for (std::string line : {"md hx\r", "cd hx\r", "exit\r"})
        for (char key : line) {
            ASSERT_TRUE(run.until([&] { return view.waiting_after(given) != 0; })) << line;
            run.type(std::string(1, key));
            ++given;
        }
    ASSERT_EQ(run.wait_exit(), 0);
    std::string recorded = scenario::read_file(dir / "session.keys");
    using Line = std::pair<std::string, std::string>;
    ASSERT_EQ(dialogue(recorded), (std::vector<Line>{{"\"md hx\" {Enter}", "C:\\>"},
                                                     {"\"cd hx\" {Enter}", "C:\\>"},
                                                     {"exit {Enter}", "C:\\HX>"}}))
        << recorded;

    auto same = scenario::run(dir / "same", machine_at(dir / "same"), recorded);
    EXPECT_EQ(same.status, 0) << same.err << recorded;

    auto changed_args = machine_at(dir / "changed");
    fs::create_directories(dir / "changed" / "hd" / "HX");
    auto changed = scenario::run(dir / "changed", changed_args, recorded);
    EXPECT_EQ(changed.status, 124) << changed.err;
    const std::string keys = (dir / "changed" / "keys.txt").string();
    EXPECT_EQ(
        changed.err.substr(0, changed.err.find('\n')),
        "dosrun: " + keys + ":5:1: expected \"C:\\>\" on row 3; the cursor is on row 4: C:\\>")
        << changed.err << recorded;
    EXPECT_NE(changed.dump.find("Unable to create directory"), 0) << changed.dump.str();
    EXPECT_EQ(changed.dump.find("cd hx"), 0) << changed.dump.str();
}
