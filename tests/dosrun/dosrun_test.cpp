// dosrun as a whole: exit statuses, key waits and type-ahead, snaps, the trace, and the machine
// directory that must never outlive a run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "pc/cell.h"
#include "pc/machine.h"
#include "scenario.h"

namespace {

namespace fs = std::filesystem;

// The file name is fixed, so a directory holds one op list at a time. Programs that run at once
// need a directory each, as the tests with threads give them.
fs::path ops_file(const fs::path& dir, const std::string& ops) {
    scenario::write_file(dir / "ops.txt", ops);
    return dir / "ops.txt";
}

// Returns the arguments for dosrun: its own options first, then the separator, the host path of
// conprobe and the path of its op list. The op list is written to disk as part of the call, so it
// is there before the run starts. The options come in by value and are extended in place.
std::vector<std::string> probe(const fs::path& dir, const std::string& ops,
                               std::vector<std::string> options = {}) {
    // What follows "--" is the program and its tail, so any option for dosrun has to be in the
    // list before this.
    options.push_back("--");
    options.push_back(scenario::bin("conprobe").string());
    options.push_back(ops_file(dir, ops).string());
    return options;
}

// Machine directories of this user that are left in TMPDIR.
std::set<fs::path> machine_dirs(const fs::path& tmp) {
    std::set<fs::path> out;
    // rfind with position 0 can match only at the start of the name, so this is a prefix test. The
    // iterator throws if the directory is missing, so callers create it first.
    for (const auto& e : fs::directory_iterator(tmp))
        if (e.path().filename().string().rfind("dosrun-", 0) == 0) out.insert(e.path());
    return out;
}

// Whether row 1 of the screen of the machine in `file` begins with `text`.
bool row_1_reads(const fs::path& file, const std::string& text) {
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    void* p = MAP_FAILED;
    if (fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) >= sizeof(pc::MachineState))
        p = mmap(nullptr, sizeof(pc::MachineState), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) return false;
    const auto* m = static_cast<const pc::MachineState*>(p);
    bool reads = true;
    for (std::size_t i = 0; i < text.size(); ++i)
        reads = reads && pc::cell_char(m->cells[0][i]) == static_cast<uint8_t>(text[i]);
    munmap(p, sizeof(pc::MachineState));
    return reads;
}

TEST(Dosrun, KeysOnlyWhenTheProgramWaits) {
    auto dir = scenario::scratch("dosrun/waits");
    // "a" is given only when getch waits, so the first kbhit sees 0. "~b" is typed ahead along
    // with it, so the next kbhit sees 1 without a wait. After b is read the buffer is empty again
    // until the wait that brings F1, which takes two reads: 0, then 59.
    auto r = scenario::run(dir, probe(dir, "kbhit\ngetch\nkbhit\ngetch\nkbhit\ngetch\ngetch\n"),
                           "a ~b {F1}");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "kbhit 0\ngetch 97\nkbhit 1\ngetch 98\nkbhit 0\ngetch 0\ngetch 59\n");
}

TEST(Dosrun, LeadingTypeAheadIsThereAtStart) {
    auto dir = scenario::scratch("dosrun/lead");
    // The tilde on the very first key means there is no wait to hang it on, so it must be in the
    // buffer before the program's first kbhit. Enter reads as 13.
    auto r = scenario::run(dir, probe(dir, "kbhit\ngetch\n"), "~{Enter}");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "kbhit 1\ngetch 13\n");
}

TEST(Dosrun, ScriptRunningOutEndsWith124AndTheDump) {
    auto dir = scenario::scratch("dosrun/ranout");
    // The script has one key for two getch calls: x answers the first, the snap is taken at the
    // second wait, and then nothing is left to give. "puts never" is not reached.
    auto r = scenario::run(
        dir, probe(dir, "puts waiting\ngotoxy 3 4\nputs Your answer: \ngetch\ngetch\nputs never\n"),
        "x {snap after_x}");
    EXPECT_EQ(r.status, 124) << r.err;
    EXPECT_EQ(r.dump.line(1), "waiting");
    // Never silent: the program's question is in the message.
    EXPECT_NE(r.err.find("ran out"), std::string::npos) << r.err;
    // gotoxy takes the column first, so 3 4 puts the question on row 4. The message shows it
    // without the blanks on either side.
    EXPECT_NE(r.err.find("row 4: Your answer:\n"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(dir / "after_x.json"));
    // The machine ended the program: its end is traced like any other.
    auto exit = r.events("exit");
    ASSERT_EQ(exit.size(), 1u);
    // 137 is the usual way to write an end by signal 9. It is the program's status in the trace,
    // while dosrun itself returns 124.
    EXPECT_EQ(exit[0]["status"].as_int(), 128 + 9);
}

TEST(Dosrun, PrintWritesTheLastScreensText) {
    auto dir = scenario::scratch("dosrun/print");
    auto r = scenario::run(
        dir, probe(dir, "puts first line  \ngotoxy 3 3\nputs \xC9\xCD\xBB box\n", {"--print"}), "");
    ASSERT_EQ(r.status, 0) << r.err;
    // 25 lines, blanks at the ends cut, code page 437 as UTF-8.
    std::string want = "first line\n\n  \u2554\u2550\u2557 box\n" + std::string(22, '\n');
    EXPECT_EQ(r.out, want);
}

TEST(Dosrun, SnapIsTakenAtTheNextWait) {
    auto dir = scenario::scratch("dosrun/snap");
    // puts adds no line break, so the texts join on row 1 and show how far the program had got. s1
    // comes before "a" is given and s2 before "b". No getch follows the last key, so s3 has the
    // screen with all three texts.
    auto r = scenario::run(dir, probe(dir, "puts one\ngetch\nputs two\ngetch\nputs three\n"),
                           "{snap s1} a {snap s2} b {snap s3}");
    ASSERT_EQ(r.status, 0) << r.err;
    auto s1 = scenario::read_dump(dir / "s1.json"), s2 = scenario::read_dump(dir / "s2.json"),
         s3 = scenario::read_dump(dir / "s3.json");
    ASSERT_TRUE(s1 && s2 && s3);
    EXPECT_EQ(s1->line(1), "one");
    EXPECT_EQ(s2->line(1), "onetwo");
    EXPECT_EQ(s3->line(1), "onetwothree");
}

TEST(Dosrun, UnusedKeysAreReported) {
    auto dir = scenario::scratch("dosrun/unused");
    // Keys never given, and keys typed ahead that the program never read.
    const std::pair<const char*, const char*> cases[] = {
        {"a b c", "2 keys of the script were not used (from line 1, column 3)"},
        {"a ~b ~c", "2 keys of the script were not used (from line 1, column 4)"},
        {"a ~b c", "2 keys of the script were not used (from line 1, column 4)"},
    };
    // The program reads one key, so b and c are left over in each case. The column is that of the
    // first unused key itself, counted from 1: in "a ~b ~c" the tilde is column 3 and b is column
    // 4. The third case adds up one key typed ahead and one never given.
    for (const auto& [script, message] : cases) {
        auto r = scenario::run(dir, probe(dir, "getch\n"), script);
        ASSERT_EQ(r.status, 0);
        EXPECT_NE(r.err.find(message), std::string::npos) << script << ": " << r.err;
    }
}

TEST(Dosrun, ExitStatuses) {
    auto dir = scenario::scratch("dosrun/status");
    EXPECT_EQ(scenario::run(dir, probe(dir, "exit 7\n"), "").status, 7);
    auto missing = scenario::run(dir, {"--", "/no/such/program"}, "");
    EXPECT_EQ(missing.status, 127) << missing.err;
    // A host tool started with no tail gets no argument at all (not an empty one).
    auto bare = scenario::run(dir, {"--", "/bin/ls"}, "");
    EXPECT_EQ(bare.status, 0) << bare.err;
    auto notdos = scenario::run(dir, {"--", "/etc/hostname"}, "");
    EXPECT_EQ(notdos.status, 126) << notdos.err;
    // A program the host will not execute (its copy lost the execute bits) is said to be so.
    fs::copy_file(scenario::bin("conprobe"), dir / "NOEXEC");
    fs::permissions(dir / "NOEXEC", fs::perms::owner_read | fs::perms::owner_write);
    auto noexec = scenario::run(dir, {"--", (dir / "NOEXEC").string()}, "");
    EXPECT_EQ(noexec.status, 126);
    EXPECT_NE(noexec.err.find("the host refuses to execute"), std::string::npos) << noexec.err;
    auto bad = scenario::run(dir, {"--frobnicate"}, "");
    EXPECT_EQ(bad.status, 125);
    EXPECT_NE(bad.err.find("unknown option '--frobnicate'"), std::string::npos);
    EXPECT_NE(bad.err.find("--help"), std::string::npos);
    auto baddrive = scenario::run(dir, {"--drive", "C=/no/such/dir", "--", "X"}, "");
    EXPECT_EQ(baddrive.status, 125);
    // A file that is no FAT disk image is refused at start, by its name.
    scenario::write_file(dir / "NOTFAT.IMG", std::string(1474560, '\xf6'));
    auto notfat =
        scenario::run(dir, {"--drive", "A=" + (dir / "NOTFAT.IMG").string(), "--", "X"}, "");
    EXPECT_EQ(notfat.status, 125);
    EXPECT_NE(notfat.err.find("'" + (dir / "NOTFAT.IMG").string() + "' is not a FAT disk image"),
              std::string::npos)
        << notfat.err;
    // A DOS program with no built-in cannot run.
    scenario::write_file(dir / "dosprog" / "OTHER.EXE", "MZ" + std::string(60, '\0'));
    auto other =
        scenario::run(dir, {"--drive", "A=" + (dir / "dosprog").string(), "--", "A:OTHER"}, "");
    EXPECT_EQ(other.status, 126);
    EXPECT_NE(
        other.err.find("A:\\OTHER.EXE is a DOS program; this machine cannot run DOS machine code "
                       "(--dos-emulator dosbox runs it in DOSBox)"),
        std::string::npos)
        << other.err;
    auto keysdir = scenario::run(dir, {"--keys", dir.string(), "--", "X"}, "");
    EXPECT_EQ(keysdir.status, 125);
    EXPECT_NE(keysdir.err.find("Is a directory"), std::string::npos) << keysdir.err;
    // Found only once the drives are mounted: still one line and the hint.
    auto badcd =
        scenario::run(dir, {"--drive", "C=" + dir.string(), "--cd", "C:\\NODIR", "--", "X"}, "");
    EXPECT_EQ(badcd.status, 125);
    EXPECT_NE(badcd.err.find("C:\\NODIR: no such directory"), std::string::npos) << badcd.err;
    EXPECT_NE(badcd.err.find("\nTry 'dosrun --help'"), std::string::npos) << badcd.err;
}

TEST(Dosrun, BadScriptIsRefusedBeforeAnythingRuns) {
    auto dir = scenario::scratch("dosrun/badscript");
    auto r = scenario::run(dir, probe(dir, "puts ran\n"), "a\n  b {Bogus}\n");
    EXPECT_EQ(r.status, 125);
    EXPECT_NE(r.err.find("keys.txt:2:5: expected"), std::string::npos) << r.err;
    EXPECT_TRUE(r.trace.empty());
    // A directory mounted as a drive counts as a single disk, so the valid range is 1 to 1. Drive
    // B in the next case is not mounted at all.
    auto disk = scenario::run(dir, probe(dir, "puts ran\n", {"--drive", "A=" + dir.string()}),
                              "{disk A 3}");
    EXPECT_EQ(disk.status, 125);
    EXPECT_NE(disk.err.find("keys.txt:1:1: expected a disk from 1 to 1 of drive A, got 3"),
              std::string::npos)
        << disk.err;
    auto nodisks = scenario::run(dir, probe(dir, "puts ran\n"), "{disk B 1}");
    EXPECT_EQ(nodisks.status, 125);
    EXPECT_NE(nodisks.err.find("keys.txt:1:1: expected a drive with disks, but drive B has none"),
              std::string::npos)
        << nodisks.err;
}

TEST(Dosrun, TraceHasRunAndExit) {
    auto dir = scenario::scratch("dosrun/trace");
    auto r = scenario::run(dir, probe(dir, "exit 3\n"), "");
    ASSERT_EQ(r.status, 3);
    auto run = r.events("run"), exit = r.events("exit");
    // The counts are asserted, not just expected, because the lines below index the first event.
    ASSERT_EQ(run.size(), 1u);
    ASSERT_EQ(exit.size(), 1u);
    EXPECT_EQ(exit[0]["status"].as_int(), 3);
    EXPECT_NE(run[0]["tail"].str().find("ops.txt"), std::string::npos);
}

TEST(Dosrun, ProgramIsADosCommandInEitherForm) {
    auto dir = scenario::scratch("dosrun/command");
    fs::create_directories(dir / "c");
    fs::copy_file(scenario::bin("conprobe"), dir / "c" / "PROBE.EXE");
    std::string drive = "C=" + (dir / "c").string();
    // A switch in the tail ("/B") does not make the joined form a host path.
    auto split = scenario::run(dir, {"--drive", drive, "--", "PROBE", "A:X", "/B"}, "");
    auto joined = scenario::run(dir, {"--drive", drive, "--", "  probe A:X /B"}, "");
    // Both forms must give the same trace: the name in full and in capitals, and a tail that
    // starts with one blank. The blanks before "probe" are dropped. The exit status is not checked
    // here, only how the command was understood.
    for (const auto* r : {&split, &joined}) {
        auto run = r->events("run");
        ASSERT_EQ(run.size(), 1u) << r->err;
        EXPECT_EQ(run[0]["prog"].str(), "C:\\PROBE.EXE");
        EXPECT_EQ(run[0]["tail"].str(), " A:X /B");
    }
    // A batch file is found as the interpreter finds it, and the interpreter runs it.
    scenario::write_file(dir / "c" / "GO.BAT", "@PROBE " + ops_file(dir, "exit 7\n").string());
    auto batch = scenario::run(dir, {"--drive", drive, "--", "GO"}, "");
    // The status of the program inside the batch file comes out through the interpreter.
    EXPECT_EQ(batch.status, 7) << batch.err;
    ASSERT_FALSE(batch.events("run").empty());
    EXPECT_EQ(batch.events("run")[0]["prog"].str(), "Z:\\COMMAND.COM");
}

TEST(Dosrun, DumpAndTraceGoIntoAPipe) {
    auto dir = scenario::scratch("dosrun/pipe");
    fs::create_symlink("/proc/self/fd/1", dir / "stdout");  // what /dev/stdout is
    auto ops = ops_file(dir, "puts piped\nputs \\a\n");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The test starts dosrun by itself because it needs the child's standard output to be its own
    // pipe.
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 2);
        auto out = (dir / "stdout").string();
        execl(scenario::bin("dosrun").c_str(), "dosrun", "--headless", "--trace", out.c_str(),
              "--dump", out.c_str(), "--", scenario::bin("conprobe").c_str(), ops.c_str(), nullptr);
        // Reached only if execl fails. _exit leaves without running the exit handlers of the
        // copied test process, and 99 differs from the status expected below.
        _exit(99);
    }
    // The parent must drop its write end, or the read loop would never see the end of the pipe.
    close(fds[1]);
    std::string text;
    char buf[4096];
    // The pipe is drained before waitpid: a child blocked on a full pipe would never end, and both
    // sides would wait for each other.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, n);
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_EQ(WEXITSTATUS(st), 0) << text;
    EXPECT_TRUE(fs::is_symlink(dir / "stdout"));  // written into, not replaced
    // The program itself traces the bell: it reaches the pipe too.
    EXPECT_NE(text.find("{\"ev\":\"bell\"}"), std::string::npos) << text;
    // Trace lines and the dump share the pipe. The dump starts at its "cols" key and is parsed
    // from there to the end of the text.
    auto at = text.find("{\"cols\"");
    ASSERT_NE(at, std::string::npos) << text;
    auto dump = scenario::parse_dump(text.substr(at));
    ASSERT_TRUE(dump) << text;
    EXPECT_EQ(dump->line(1), "piped");
}

// Runs given one --dump file at once each write it whole: the temporary beside it is their own,
// whatever else is there (even something in the way of a fixed temporary name).
TEST(Dosrun, DumpsOfRunsAtOnceDoNotCollide) {
    auto dir = scenario::scratch("dosrun/dumps_at_once");
    const fs::path dump = dir / "dump.json";
    // A directory under this name can neither be opened for writing nor be replaced by renaming a
    // file onto it.
    fs::create_directories(dir / "dump.json.tmp");
    std::vector<std::thread> runs;
    // The vector has its full size before any thread starts, so each thread writes its own element
    // without a lock. -1 marks a run that has not reported.
    std::vector<int> statuses(6, -1);
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        const fs::path run_dir = dir / ("run" + std::to_string(i));
        fs::create_directories(run_dir);
        const auto args = probe(run_dir, "puts same\n", {"--dump", dump.string()});
        // The index, directory and arguments are captured by value because they go out of scope
        // while the thread still runs. The statuses can be captured by reference, as all threads
        // are joined before they are read.
        runs.emplace_back([&statuses, i, run_dir, args] {
            statuses[i] = scenario::run(run_dir, args, "").status;
        });
    }
    for (auto& t : runs) t.join();
    for (std::size_t i = 0; i < statuses.size(); ++i) EXPECT_EQ(statuses[i], 0) << "run " << i;
    auto d = scenario::read_dump(dump);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->line(1), "same");
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("dump.json", 0) == 0)
            left.insert(e.path().filename().string());
    // Just the finished dump and the directory planted above may remain; any other name with this
    // prefix is a temporary that a run left behind.
    EXPECT_EQ(left, (std::set<std::string>{"dump.json", "dump.json.tmp"}));
}

TEST(Dosrun, ProgramOutsideTheMachineEndsAt125) {
    pid_t pid = fork();
    if (pid == 0) {
        // Unset in the child, so the environment of the test process stays as it was.
        unsetenv("DOSRUN_MACHINE");
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
        execl(scenario::bin("conprobe").c_str(), "conprobe", nullptr);
        _exit(99);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_EQ(WEXITSTATUS(st), 125);
}

TEST(Dosrun, MachinesSideBySideAndNothingLeftBehind) {
    auto dir = scenario::scratch("dosrun/two");
    auto tmp = dir / "tmp";
    fs::create_directories(tmp);
    // This changes the test process itself, so it is done before the threads start and undone
    // after they are joined: the environment must not change while other threads read it. The
    // checks in between are EXPECTs, which do not return early and skip the unsetenv.
    setenv("TMPDIR", tmp.c_str(), 1);
    auto d1 = dir / "one", d2 = dir / "two";
    fs::create_directories(d1);
    fs::create_directories(d2);
    scenario::Result r1, r2;
    std::thread t1([&] { r1 = scenario::run(d1, probe(d1, "puts first\ngetch\n"), "1"); });
    std::thread t2([&] { r2 = scenario::run(d2, probe(d2, "puts second\ngetch\n"), "2"); });
    t1.join();
    t2.join();
    EXPECT_EQ(r1.status, 0) << r1.err;
    EXPECT_EQ(r2.status, 0) << r2.err;
    EXPECT_EQ(r1.dump.line(1), "first");
    EXPECT_EQ(r2.dump.line(1), "second");
    // A crash, a script that runs out and a kill from outside leave nothing either.
    scenario::run(d1, probe(d1, "getch\n"), "");
    // The directory must also go when the program ends with a failure status.
    scenario::run(d1, {"--", "/bin/false"}, "");
    EXPECT_TRUE(machine_dirs(tmp).empty());
    unsetenv("TMPDIR");
}

TEST(Dosrun, SignalToDosrunEndsTheMachine) {
    auto dir = scenario::scratch("dosrun/sigterm");
    auto tmp = dir / "tmp";
    fs::create_directories(tmp);
    // The sleep keeps the program running after its line is on screen, so that the signal meets a
    // live machine.
    scenario::write_file(dir / "ops.txt", "puts waiting\nsleep 20000\n");
    pid_t pid = fork();
    if (pid == 0) {
        // The child gets the same directory that the parent scans, so the search below finds only
        // this run's machine.
        setenv("TMPDIR", tmp.c_str(), 1);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        auto dump = (dir / "dump.json").string();
        execl(scenario::bin("dosrun").c_str(), "dosrun", "--headless", "--dump", dump.c_str(), "--",
              scenario::bin("conprobe").c_str(), (dir / "ops.txt").c_str(), nullptr);
        _exit(99);
    }
    // The signal comes once the program has written its line, as the machine shows.
    bool shown = false;
    // At most 2000 tries with 5 ms between them, so about ten seconds before giving up. The
    // directory can appear before its machine file is ready, which simply counts as not shown.
    for (int i = 0; i < 2000 && !shown; ++i) {
        for (const auto& machine_dir : machine_dirs(tmp))
            shown = shown || row_1_reads(machine_dir / "machine", "waiting");
        if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // An EXPECT, so that the child is still killed and reaped if the line never appeared.
    EXPECT_TRUE(shown);
    kill(pid, SIGTERM);
    int st = 0;
    waitpid(pid, &st, 0);
    // An exit status of 143, not a death by signal: dosrun has to catch SIGTERM to remove its
    // directory and write the dump, and both are checked next.
    EXPECT_EQ(WEXITSTATUS(st), 128 + SIGTERM);
    EXPECT_TRUE(machine_dirs(tmp).empty());
    auto dump = scenario::read_dump(dir / "dump.json");
    ASSERT_TRUE(dump);
    EXPECT_EQ(dump->line(1), "waiting");
}

// A dosrun started in the background with TMPDIR `tmp`, once its program has written `shown` on
// row 1: its pid and its machine directory (pid -1 when it never showed).
std::pair<pid_t, fs::path> start_shown(const fs::path& tmp, const std::vector<std::string>& args,
                                       const std::string& shown) {
    const auto before = machine_dirs(tmp);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("TMPDIR", tmp.c_str(), 1);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        std::vector<std::string> argv_s = {scenario::bin("dosrun").string(), "--headless"};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(99);
    }
    for (int i = 0; i < 2000; ++i) {
        for (const auto& machine_dir : machine_dirs(tmp))
            if (!before.count(machine_dir) && row_1_reads(machine_dir / "machine", shown))
                return {pid, machine_dir};
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {-1, {}};
}

// The process whose parent is `parent`, or -1.
pid_t child_of(pid_t parent) {
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = scenario::read_file(e.path() / "stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 2, "%*c %d", &ppid) == 1 && ppid == parent)
            return std::stoi(name);
    }
    return -1;
}

// After SIGTERM, SIGINT, SIGHUP or SIGQUIT dosrun ends every program of the machine (a program
// started by the first one too) and waits for each before it returns: none is left running.
TEST(Dosrun, StopSignalsLeaveNoProgramBehind) {
    auto dir = scenario::scratch("dosrun/stop-signals");
    auto tmp = dir / "tmp";
    fs::create_directories(tmp);
    fs::create_directories(dir / "c");
    fs::copy_file(scenario::bin("conprobe"), dir / "c" / "SLEEPER.EXE");
    scenario::write_file(dir / "ops.txt", "puts waiting\nsleep 20000\n");
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(sig));
        auto [pid, machine_dir] = start_shown(
            tmp,
            {"--drive", "C=" + (dir / "c").string(), "--", scenario::bin("dosprobe").string(),
             "spawn C:\\SLEEPER.EXE " + (dir / "ops.txt").string()},
            "waiting");
        ASSERT_GT(pid, 0);
        const pid_t group = child_of(pid);  // the first program leads the machine's group
        ASSERT_GT(group, 0);
        kill(pid, sig);
        int st = 0;
        waitpid(pid, &st, 0);
        EXPECT_EQ(WEXITSTATUS(st), 128 + sig);
        errno = 0;
        EXPECT_EQ(kill(-group, 0), -1);
        EXPECT_EQ(errno, ESRCH);
        EXPECT_TRUE(machine_dirs(tmp).empty());
    }
}

// A dosrun killed by SIGKILL leaves its directory; the next run removes it, and never the
// directory of a machine still running.
TEST(Dosrun, AKilledMachinesDirectoryGoesAtTheNextRun) {
    auto dir = scenario::scratch("dosrun/killed-dir");
    auto tmp = dir / "tmp";
    fs::create_directories(tmp);
    scenario::write_file(dir / "ops.txt", "puts waiting\nsleep 20000\n");
    const std::vector<std::string> waits = {"--", scenario::bin("conprobe").string(),
                                            (dir / "ops.txt").string()};
    auto [killed, killed_dir] = start_shown(tmp, waits, "waiting");
    ASSERT_GT(killed, 0);
    kill(killed, SIGKILL);
    waitpid(killed, nullptr, 0);
    ASSERT_EQ(machine_dirs(tmp), std::set<fs::path>{killed_dir});
    auto [living, living_dir] = start_shown(tmp, waits, "waiting");
    ASSERT_GT(living, 0);
    setenv("TMPDIR", tmp.c_str(), 1);
    auto r = scenario::run(dir, probe(dir, "exit 0\n"), "");
    unsetenv("TMPDIR");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(machine_dirs(tmp), std::set<fs::path>{living_dir});
    kill(living, SIGTERM);
    waitpid(living, nullptr, 0);
    EXPECT_TRUE(machine_dirs(tmp).empty());
}

// dosrun with standard input and output each either a pipe or a terminal, standard error
// read back: its exit status and what it said there.
std::pair<int, std::string> run_on(bool stdin_tty, bool stdout_tty,
                                   const std::vector<std::string>& args) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return {-1, "no pty"};
    std::string slave_name = ptsname(master);
    int err[2];
    if (pipe(err) != 0) return {-1, "no pipe"};
    pid_t pid = fork();
    if (pid == 0) {
        int tty = open(slave_name.c_str(), O_RDWR);
        int devnull = open("/dev/null", O_RDWR);
        dup2(stdin_tty ? tty : devnull, 0);
        dup2(stdout_tty ? tty : devnull, 1);
        dup2(err[1], 2);
        close(err[0]);
        std::vector<std::string> argv_s = {scenario::bin("dosrun").string()};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(99);
    }
    close(err[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) text.append(buf, n);
    close(err[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    close(master);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, text};
}

// Headless because a side is no terminal, with no script: the reason comes first on stderr,
// so a run piped into `tee` that ends at the first key says why.
TEST(Dosrun, GoingHeadlessWithoutAScriptSaysWhy) {
    auto dir = scenario::scratch("dosrun/headless-notice");
    scenario::write_file(dir / "none.keys", "");
    const std::string why =
        "is not a terminal: running headless; give --keys FILE or run it in "
        "a terminal\n";
    struct Case {
        const char* name;
        bool stdin_tty, stdout_tty;
        std::vector<std::string> options;
        std::string said;  // the start of stderr
    };
    const Case cases[] = {
        {"output piped", true, false, {}, "dosrun: standard output " + why},
        {"both piped", false, false, {}, "dosrun: standard output " + why},
        {"input piped", false, true, {}, "dosrun: standard input " + why},
        {"a script", true, false, {"--keys", (dir / "none.keys").string()}, ""},
        {"asked for", false, false, {"--headless"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [status, err] =
            run_on(c.stdin_tty, c.stdout_tty, probe(dir, "puts x\ngetch\n", c.options));
        EXPECT_EQ(status, 124) << err;
        const std::string first = c.said.empty() ? "dosrun: the key script ran out" : c.said;
        EXPECT_EQ(err.rfind(first, 0), 0u) << err;
    }
}

// dosrun with standard input from `input` and standard output on /dev/null: its exit status and
// what it said on standard error; killed (status -1) when it has not ended in 30 seconds.
std::pair<int, std::string> run_reading(const std::string& input,
                                        const std::vector<std::string>& args) {
    int err[2];
    if (pipe(err) != 0) return {-1, "no pipe"};
    pid_t pid = fork();
    if (pid == 0) {
        int in = open(input.c_str(), O_RDONLY);
        int devnull = open("/dev/null", O_RDWR);
        dup2(in, 0);
        dup2(devnull, 1);
        dup2(err[1], 2);
        close(err[0]);
        std::vector<std::string> argv_s = {scenario::bin("dosrun").string()};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(99);
    }
    close(err[1]);
    std::thread guard([pid] {
        for (int i = 0; i < 3000; ++i) {
            if (kill(pid, 0) != 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid, SIGKILL);
    });
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) text.append(buf, n);
    close(err[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    guard.join();
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, text};
}

// A key script and each of its items are bounded: a source that never ends, a huge file or one
// endless item is refused at once with 125 (instead of filling memory), while a long real
// item still plays.
TEST(Dosrun, KeyScriptsAreBounded) {
    auto dir = scenario::scratch("dosrun/keys-bounded");
    std::string lines;
    while (lines.size() <= (1u << 20)) lines += "{Enter} # a comment of some length\n";
    scenario::write_file(dir / "huge.keys", lines);
    scenario::write_file(dir / "word.keys", std::string(4097, 'a'));
    scenario::write_file(dir / "quoted.keys", "x \"" + std::string(5000, 'b') + "\"");
    scenario::write_file(dir / "longest.keys", "\"" + std::string(4096, 'c') + "\"");
    struct Case {
        const char* name;
        std::string keys, input;
        int status;
        std::string said;
    };
    const Case cases[] = {
        {"/dev/zero", "/dev/zero", "/dev/null", 125,
         "--keys: '/dev/zero' is larger than a key script may be (1 MiB)"},
        {"a huge file", (dir / "huge.keys").string(), "/dev/null", 125,
         "is larger than a key script may be"},
        {"standard input that never ends", "-", "/dev/zero", 125,
         "--keys: standard input is larger than a key script may be"},
        {"an endless word", (dir / "word.keys").string(), "/dev/null", 125,
         "word.keys:1:1: expected a word or quoted text of at most 4096 keys"},
        {"an endless quoted text", (dir / "quoted.keys").string(), "/dev/null", 125,
         "quoted.keys:1:3: expected a word or quoted text of at most 4096 keys"},
        {"the longest item", (dir / "longest.keys").string(), "/dev/null", 0,
         "4095 keys of the script were not used"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [status, err] =
            run_reading(c.input, probe(dir, "getch\n", {"--headless", "--keys", c.keys}));
        EXPECT_EQ(status, c.status) << err;
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
    }
}

// A trace that cannot be written, at its first event or later and by whichever process, ends
// the machine at once with 125 and a message; nothing of the machine goes on after it.
TEST(Dosrun, TraceThatCannotBeWrittenEndsTheMachine) {
    auto dir = scenario::scratch("dosrun/trace-unwritable");
    scenario::SmallDisk small(dir / "small", "size=64k");
    if (small.mounted()) small.fill(dir / "small" / "TRACE.JSONL");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // The program rings the bell (each ring an event it writes itself) until a page of trace
    // is full, then would go on for a long time.
    std::string ops;
    for (int i = 0; i < 400; ++i) ops += "puts \\a\n";
    ops += "puts after\nsleep 20000\n";
    struct Case {
        const char* name;
        fs::path trace;
        std::string error;
        bool needs_mount;
    };
    const Case cases[] = {
        {"/dev/full", "/dev/full", std::strerror(ENOSPC), false},
        {"a file on a disk that fills", dir / "small" / "TRACE.JSONL", std::strerror(ENOSPC), true},
        {"a pipe whose reader leaves", dir / "fifo", std::strerror(EPIPE), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_mount && !small.mounted()) {
            std::printf("skipped '%s': cannot mount a small tmpfs here\n", c.name);
            continue;
        }
        // The pipe's reader takes what comes at once and leaves.
        std::thread reader;
        if (c.trace == dir / "fifo")
            reader = std::thread([&] { close(open((dir / "fifo").c_str(), O_RDONLY)); });
        auto [status, err] =
            run_reading("/dev/null", probe(dir, ops, {"--headless", "--trace", c.trace.string()}));
        if (reader.joinable()) reader.join();
        EXPECT_EQ(status, 125) << err;
        EXPECT_NE(err.find("dosrun: --trace: cannot write " + c.trace.string() + ": " + c.error),
                  std::string::npos)
            << err;
    }
}

// --snap-dir makes its folder when missing, one level only; a file is no folder.
TEST(Dosrun, SnapDirIsMadeWhenMissing) {
    auto dir = scenario::scratch("dosrun/snap-dir");
    struct Case {
        const char* snap_dir;
        int status;
        bool made;
    };
    const Case cases[] = {{"new", 0, true}, {"new/", 0, true}, {"missing/new", 125, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.snap_dir);
        fs::remove_all(dir / "new");
        scenario::write_file(dir / "shot.keys", "{shot one}");
        auto [status, err] = run_on(false, false,
                                    probe(dir, "puts x\n",
                                          {"--headless", "--keys", (dir / "shot.keys").string(),
                                           "--snap-dir", (dir / c.snap_dir).string()}));
        EXPECT_EQ(status, c.status) << err;
        EXPECT_EQ(fs::exists(dir / "new" / "one.png"), c.made) << err;
        if (!c.made) {
            EXPECT_NE(err.find("--snap-dir"), std::string::npos) << err;
        }
    }
    scenario::write_file(dir / "file", "");
    auto [status, err] =
        run_on(false, false, probe(dir, "puts x\n", {"--snap-dir", (dir / "file").string()}));
    EXPECT_EQ(status, 125);
    EXPECT_NE(err.find("not a directory"), std::string::npos) << err;
}

// {expect} and {expect-not} look at the screen at the next wait, before its key; one that
// fails ends the run with 124 and names the TEXT, where it stands and the cursor's row.
TEST(Dosrun, ExpectChecksTheScreenAtTheNextWait) {
    auto dir = scenario::scratch("dosrun/expect");
    const std::string ops =
        "gotoxy 1 3\nputs Insert disk 2\ngotoxy 1 5\nputs Ready? \ngetch\n"
        "gotoxy 1 7\nputs got one \ngetch\nexit 0\n";
    struct Case {
        const char* script;
        int status;
        std::string said;  // on stderr; "" for nothing
        bool snapped;      // a {snap after} at the end of the script was written
    };
    const std::string keys = dir.string() + "/run/keys.txt:";
    const Case cases[] = {
        {R"({expect "Insert disk 2"} x x {snap after})", 0, "", true},
        {R"({expect 3 "Insert disk 2"} {expect-not 4 "Insert"} x x {snap after})", 0, "", true},
        {R"(x {expect 7 "got one"} {expect-not "Ready? x"} x {snap after})", 0, "", true},
        {R"({expect 4 "Insert disk 2"} x x {snap after})", 124,
         keys + "1:1: expected \"Insert disk 2\" on row 4; the cursor is on row 5: Ready?", false},
        {R"(x
            {expect "Insert disk 3"} x {snap after})",
         124,
         keys + "2:13: expected \"Insert disk 3\" on the screen; the cursor is on row 7: got one",
         false},
        {R"({expect-not "disk"} x x {snap after})", 124,
         keys + "1:1: expected no \"disk\" on the screen, but row 3 has it; the cursor is on row "
                "5: Ready?",
         false},
        // After the last key: the last screen, when the program has ended.
        {R"(x x {expect "got two"} {snap after})", 124,
         keys + "1:5: expected \"got two\" on the screen; the cursor is on row 7: got one", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto r = scenario::run(dir / "run", probe(dir, ops), c.script);
        EXPECT_EQ(r.status, c.status) << r.err;
        // dosrun's first word on stderr (the program's own lines there skipped).
        auto at = r.err.rfind("dosrun: ", 0) == 0 ? 0 : r.err.find("\ndosrun: ");
        std::string said = at == std::string::npos ? "" : r.err.substr(at + (at ? 1 : 0));
        said = said.substr(0, said.find('\n'));
        EXPECT_EQ(said, c.said.empty() ? "" : "dosrun: " + c.said) << r.err;
        EXPECT_EQ(fs::exists(dir / "run" / "after.json"), c.snapped);
        fs::remove(dir / "run" / "after.json");
    }
}

// One machine at a time on what it writes: while a machine runs, a second one that would write
// the same folder, image, --trace or --cast file is refused at its start with 125 and a message
// naming it and how to share it; what it may share (reading) it shares.
TEST(Dosrun, WhatAMachineWritesIsItsAlone) {
    auto dir = scenario::scratch("dosrun/locks");
    auto tmp = dir / "tmp";
    fs::create_directories(tmp);
    fs::create_directories(dir / "hd");
    fs::create_directories(dir / "second");
    const fs::path image = scenario::demo_images() / "DISK1.IMG";
    scenario::write_file(dir / "ops.txt", "puts waiting\nsleep 20000\n");
    const std::string hd = (dir / "hd").string(), trace = (dir / "trace.jsonl").string(),
                      cast = (dir / "run.cast").string();
    struct Case {
        const char* name;
        std::vector<std::string> first, second;  // the machines' options
        int status;                              // the second's
        std::string said;
    };
    const Case cases[] = {
        {"a folder both write",
         {"--drive", "C=" + hd},
         {"--drive", "C=" + hd},
         125,
         "drive C: the folder " + hd +
             " is being written by another machine running now; to share it, mount it "
             "read-only here (--readonly C)"},
        {"a folder the second only reads",
         {"--drive", "C=" + hd},
         {"--drive", "D=" + hd, "--readonly", "D"},
         0,
         ""},
        {"a folder the first only reads",
         {"--drive", "C=" + hd, "--readonly", "C"},
         {"--drive", "C=" + hd},
         0,
         ""},
        {"one folder as two drives of the second",
         {},
         {"--drive", "C=" + hd, "--drive", "D=" + hd},
         0,
         ""},
        {"one trace",
         {"--trace", trace},
         {"--trace", trace},
         125,
         "--trace: " + trace + " is being written by another machine running now"},
        {"one cast",
         {"--cast", cast},
         {"--cast", cast},
         125,
         "--cast: " + cast + " is being written by another machine running now"},
        {"an image both read",
         {"--drive", "A=" + image.string()},
         {"--drive", "A=" + image.string()},
         0,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.name == std::string("an image both read") && !fs::exists(image)) continue;
        std::vector<std::string> first = c.first;
        first.insert(first.end(),
                     {"--", scenario::bin("conprobe").string(), (dir / "ops.txt").string()});
        auto [pid, machine_dir] = start_shown(tmp, first, "waiting");
        ASSERT_GT(pid, 0);
        auto [status, err] = run_reading("/dev/null", probe(dir / "second", "exit 0\n", [&] {
                                             auto o = c.second;
                                             o.push_back("--headless");
                                             return o;
                                         }()));
        EXPECT_EQ(status, c.status) << err;
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    // The trace the refused machine named is the first machine's, whole.
    EXPECT_NE(scenario::read_file(trace).find("\"ev\":\"exit\""), std::string::npos);
}

// An image a machine has mounted is locked as tools that lock images see it: shared while the
// machine only reads it, so a writer's exclusive lock is refused; and an image another program
// holds for writing is refused by the machine, by its name.
TEST(Dosrun, AnImageInUseIsLocked) {
    const fs::path source = scenario::demo_images() / "DISK1.IMG";
    if (!fs::exists(source)) GTEST_SKIP() << "the demo disk images are not built";
    auto dir = scenario::scratch("dosrun/image-lock");
    auto tmp = dir / "tmp";
    fs::create_directories(tmp);
    const fs::path image = dir / "DISK1.IMG";
    fs::copy_file(source, image);
    scenario::write_file(dir / "ops.txt", "puts waiting\nsleep 20000\n");
    auto [pid, machine_dir] =
        start_shown(tmp,
                    {"--drive", "A=" + image.string(), "--", scenario::bin("conprobe").string(),
                     (dir / "ops.txt").string()},
                    "waiting");
    ASSERT_GT(pid, 0);
    int fd = open(image.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(flock(fd, LOCK_SH | LOCK_NB), 0);
    flock(fd, LOCK_UN);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);

    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);  // a writer of the image, running now
    auto [status, err] = run_reading(
        "/dev/null", probe(dir, "exit 0\n", {"--headless", "--drive", "A=" + image.string()}));
    EXPECT_EQ(status, 125) << err;
    EXPECT_NE(err.find("drive A: the image " + image.string() +
                       " is being written by another program running now"),
              std::string::npos)
        << err;
    close(fd);
}

}  // namespace
