// The demo archives run on the machine through dosrun, as the installer runs them: directly
// and through the interpreter with "-o -d C:\HX\ > nul"; and an unpack that is interrupted.
// Host paths for the scratch disks.
#include "scenario.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "mkdisks/sfx_archive.h"

namespace fs = std::filesystem;

namespace {

// Maps each regular file below the directory to its contents, keyed by a relative path with
// forward slashes, so two trees anywhere on the host compare with ==. Directories themselves get
// no entry, so an empty one on either side goes unnoticed.
std::map<std::string, std::string> files_below(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            out[fs::relative(e.path(), dir).generic_string()] = scenario::read_file(e.path());
    return out;
}

// Builds the argument that puts one demo disk in drive A:, so disk(2) gives "A=" and the path of
// DISK2.
std::string disk(int n) {
    return "A=" + (scenario::demo_disks() / ("DISK" + std::to_string(n))).string();
}

}  // namespace

TEST(SfxScenario, DemoDisksUnpackIntoTheProgramDirectory) {
    const fs::path dir = scenario::scratch("sfx_scenario_unpack");
    // HX must exist before the first run, because the extractor refuses a target directory that is
    // missing.
    fs::create_directories(dir / "HD" / "HX");
    const std::string hd = "C=" + (dir / "HD").string();

    const scenario::Result first = scenario::run(
        dir, {"--drive", disk(1), "--drive", hd, "--", "A:HX1.EXE", "-o", "-d", "C:\\HX\\"}, "");
    ASSERT_EQ(first.status, 0) << first.err << first.dump.str();
    // Here 0 means the text is absent from the screen dump, unlike std::string::find, where 0 is a
    // match at the start.
    EXPECT_NE(first.dump.find("unpacked: C:\\HX\\"), 0) << first.dump.str();
    const auto runs = first.events("run");
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs[0]["prog"].str(), "A:\\HX1.EXE");

    // Each disk unpacks onto the same host directory as disk 1, so the files of all five add up
    // for the comparison below.
    for (int n = 2; n <= 5; ++n) {
        const std::string command = "A:HX" + std::to_string(n) + ".EXE -o -d C:\\HX\\ > nul";
        const scenario::Result r = scenario::run(
            dir, {"--drive", disk(n), "--drive", hd, "--", "Z:\\COMMAND.COM", "/C", command}, "");
        EXPECT_EQ(r.status, 0) << command << "\n" << r.err << r.dump.str();
        EXPECT_EQ(r.dump.find("unpacked"), 0) << "output went to nul\n" << r.dump.str();
    }
    EXPECT_EQ(files_below(dir / "HD" / "HX"),
              files_below(fs::path(TEST_SOURCE_DIR) / ".." / "demo" / "package"));

    // Again without -o: every file is there already, so the archive refuses and says why.
    const scenario::Result again = scenario::run(
        dir, {"--drive", disk(2), "--drive", hd, "--", "A:HX2.EXE", "-d", "C:\\HX"}, "");
    EXPECT_NE(again.status, 0);
    EXPECT_NE(again.dump.find("not replaced"), 0) << again.dump.str();
}

namespace {

// The machine's processes below `pid`, each with its parent.
void descendants(pid_t pid, std::vector<std::pair<pid_t, pid_t>>& out) {
    // The kernel lists here the direct children of the process's main thread. If the process has
    // already gone, the stream fails to open and nothing is added.
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                           "/children");
    pid_t child;
    while (children >> child) {
        out.emplace_back(child, pid);
        // Depth first: a child is recorded before its own children.
        descendants(child, out);
    }
}

// The process of the machine holding a file open inside `dir` (the one unpacking), or 0.
pid_t writer_in(pid_t top, const fs::path& dir) {
    std::vector<std::pair<pid_t, pid_t>> all;
    descendants(top, all);
    // The trailing slash keeps a sibling such as HX2 from matching HX, and an open handle on the
    // directory itself does not count.
    const std::string prefix = dir.string() + "/";
    for (const auto& [pid, parent] : all) {
        std::error_code ec;
        // Processes and descriptors can vanish during the scan. The error code turns a failed open
        // of the fd directory into an empty loop, and an unreadable link is skipped.
        for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
            const fs::path target = fs::read_symlink(fd.path(), ec);
            if (!ec && target.string().compare(0, prefix.size(), prefix) == 0) return pid;
        }
    }
    return 0;
}

pid_t parent_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The second field is the command name in parentheses and may itself hold spaces or
    // parentheses, so parsing starts after the last one. From "12 (a b) S 7", close + 2 leaves "S
    // 7": state S, parent 7.
    const auto close = line.rfind(')');
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    return ppid;
}

}  // namespace

// SETUP unpacks disk 1 (one large file) and one process of the machine is told to stop while
// the file is being written: whichever it is and whatever the signal, no temporary and no
// partial file is left in the program directory when dosrun has ended.
TEST(SfxScenario, InterruptedUnpackLeavesNoTemporaries) {
    const fs::path dir = scenario::scratch("sfx_scenario_interrupt");
    const fs::path disks = dir / "disks";
    // The test overwrites HX1.EXE, so it works on a copy and leaves the shared demo disks as they
    // were.
    fs::copy(scenario::demo_disks(), disks, fs::copy_options::recursive);
    constexpr std::size_t kBig = 64u << 20;  // zeros: small to store, long enough to write
    const auto now = fs::file_time_type::clock::now();
    const std::vector<uint8_t> zeros(kBig, 0);
    const std::vector<uint8_t> archive =
        mkdisks::build_archive({mkdisks::file_member("HXMAIN.TXT", std::vector<uint8_t>{'m'}, now),
                                mkdisks::file_member("BIG.DAT", zeros, now)});
    std::ofstream(disks / "DISK1" / "HX1.EXE", std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.data()),
               static_cast<std::streamsize>(archive.size()));
    scenario::write_file(dir / "keys", "{Enter} {Enter} {Enter} {Enter}");

    // The interpreter that SETUP's system() started unpacks the archive in its own process.
    enum class Who { Dosrun, Setup, Interpreter };
    const std::pair<Who, const char*> whos[] = {
        {Who::Dosrun, "dosrun"}, {Who::Setup, "SETUP"}, {Who::Interpreter, "the interpreter"}};
    for (const auto& [who, who_name] : whos) {
        for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
            SCOPED_TRACE(std::string(who_name) + " gets " + strsignal(sig));
            bool caught = false;
            // The unpack may finish before it is stopped, which proves nothing, so a missed
            // attempt is repeated up to three times.
            for (int attempt = 0; attempt < 3 && !caught; ++attempt) {
                const fs::path hd = dir / "hd";
                // A fresh drive for each attempt, or a BIG.DAT from the previous one would be
                // taken for this one's.
                fs::remove_all(hd);
                fs::create_directories(hd);
                std::vector<std::string> args = {scenario::bin("dosrun").string(), "--headless",
                                                 "--keys", (dir / "keys").string()};
                for (const char* disk : {"DISK1", "DISK2", "DISK3", "DISK4", "DISK5", "SAMPLE"})
                    args.insert(args.end(), {"--drive", "A=" + (disks / disk).string()});
                args.insert(args.end(), {"--drive", "C=" + hd.string(), "--dfree",
                                         "C=65000,65000,512,64", "--", "A:SETUP"});
                // These pointers lead into the strings of args, which must not change before
                // execv. The list ends with a null pointer, as execv requires.
                std::vector<char*> argv;
                for (auto& a : args) argv.push_back(a.data());
                argv.push_back(nullptr);
                const pid_t dosrun = ::fork();
                if (dosrun == 0) {
                    // The child uses _exit if execv fails, so it never returns into the test
                    // runner's copy.
                    const int null = ::open("/dev/null", O_RDWR);
                    ::dup2(null, 0);
                    ::dup2(null, 1);
                    ::dup2(null, 2);
                    ::execv(argv[0], argv.data());
                    ::_exit(127);
                }
                ASSERT_GT(dosrun, 0);
                // Links under /proc show resolved paths, so the prefix must be resolved too. The
                // weak form is needed because HX does not exist yet.
                const fs::path hx = fs::weakly_canonical(hd) / "HX";
                int status = 0;
                pid_t interpreter = 0;
                const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                // Polls without a pause until a writer shows up, dosrun ends or the time is up.
                while (!interpreter && ::waitpid(dosrun, &status, WNOHANG) == 0 &&
                       std::chrono::steady_clock::now() < give_up)
                    interpreter = writer_in(dosrun, hx);
                // Stopping the writer first holds the file size and its place in the process tree
                // still while they are read.
                if (interpreter) {
                    ::kill(interpreter, SIGSTOP);
                    const pid_t setup = parent_of(interpreter);
                    // The expected chain is dosrun, then SETUP, then the interpreter; without it
                    // the signal would go to the wrong process.
                    EXPECT_EQ(parent_of(setup), dosrun) << "the writer is not the interpreter";
                    const pid_t target = who == Who::Dosrun  ? dosrun
                                         : who == Who::Setup ? setup
                                                             : interpreter;
                    const auto size =
                        fs::exists(hx / "BIG.DAT") ? fs::file_size(hx / "BIG.DAT") : 0;
                    // A missing BIG.DAT counts as size 0 and so as caught; only the full
                    // 67,108,864 bytes mean the signal came too late.
                    caught = size != kBig;  // still being written
                    ::kill(target, sig);
                    ::kill(interpreter, SIGCONT);
                    // The directory is inspected only after dosrun has ended, when its cleanup is
                    // over.
                    ASSERT_EQ(::waitpid(dosrun, &status, 0), dosrun);
                } else {
                    ::kill(dosrun, SIGKILL);
                    ::waitpid(dosrun, &status, 0);
                }
                std::error_code ec;
                // With the error code, a missing HX simply gives no entries.
                for (const auto& e : fs::directory_iterator(hx, ec)) {
                    const std::string name = e.path().filename().string();
                    EXPECT_EQ(name.find("~SFX"), std::string::npos) << name;
                    if (name == "BIG.DAT") {
                        // BIG.DAT may be absent or whole, but nothing in between.
                        EXPECT_EQ(fs::file_size(e.path()), kBig);
                    }
                }
            }
            // Without this, runs that all finished too early would pass without testing an
            // interruption.
            EXPECT_TRUE(caught) << "the unpack was never caught while writing";
        }
    }
}
