// Program start on an in-process machine: what a file is, finding commands along PATH, running
// them (statuses, redirection, trace events), system() and spawnlp(). The child programs are
// copies of the dosprobe test program; they attach to the test's machine.
#include "pc/loader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dos_machine.h"
#include "json.h"
#include "pc/dos.h"

namespace {

using dostest::read_file;
using dostest::write_file;
namespace fs = std::filesystem;

std::string zip_end(const std::string& comment = "") {
    std::string eocd = "PK\x05\x06";
    eocd += std::string(16, '\0');
    eocd += static_cast<char>(comment.size() & 0xff);
    eocd += static_cast<char>(comment.size() >> 8);
    return eocd + comment;
}

// A program that ends while it waits for a key leaves its pid behind: ended, even while its
// parent has not yet waited for it.
TEST(ProcessRunning, EndedIncludesNotYetWaitedFor) {
    EXPECT_TRUE(pc::process_running(::getpid()));
    EXPECT_FALSE(pc::process_running(0));
    EXPECT_FALSE(pc::process_running(-1));
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char c;
        ::close(gate[1]);
        (void)!::read(gate[0], &c, 1);  // until the test lets it end
        ::_exit(0);
    }
    ::close(gate[0]);
    EXPECT_TRUE(pc::process_running(child));
    ::close(gate[1]);
    // Ended but not yet waited for: WNOWAIT leaves it a zombie.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(pc::process_running(child));
    int st = 0;
    ASSERT_EQ(::waitpid(child, &st, 0), child);
    EXPECT_FALSE(pc::process_running(child));
}

TEST(Classify, WhatTheFileIs) {
    dostest::TestMachine m;
    struct Case {
        const char* name;
        std::string data;
        pc::ImageKind kind;
    } cases[] = {
        {"elf",
         std::string("\x7f"
                     "ELF\x02\x01\x01",
                     7) +
             std::string(64, '\0'),
         pc::ImageKind::Host},
        {"sfx", "MZ" + std::string(500, 'x') + "PK\x03\x04..." + zip_end(),
         pc::ImageKind::SelfExtracting},
        {"sfxcomment", "MZ" + std::string(100, 'x') + zip_end("a comment"),
         pc::ImageKind::SelfExtracting},
        {"mz", "MZ" + std::string(500, 'x'), pc::ImageKind::DosCode},
        {"zip", "PK\x03\x04" + zip_end(), pc::ImageKind::Invalid},
        {"text", "@echo off\r\n", pc::ImageKind::Invalid},
        {"empty", "", pc::ImageKind::Invalid},
        {"far", "MZ" + zip_end() + std::string(70000, 'x'), pc::ImageKind::DosCode},
        // DOS loads any .COM as machine code.
        {"code.com", "\xb4\x4c\xcd\x21", pc::ImageKind::DosCode},
        {"TEXT.COM", "@echo off\r\n", pc::ImageKind::DosCode},
        {"sfx.com", "MZ" + std::string(10, 'x') + zip_end(), pc::ImageKind::SelfExtracting},
    };
    for (const auto& c : cases) {
        write_file(m.dir() / c.name, c.data);
        EXPECT_EQ(pc::classify(m.dir() / c.name), c.kind) << c.name;
    }
    EXPECT_EQ(pc::classify(m.dir() / "missing"), pc::ImageKind::Invalid);
}

class Programs : public ::testing::Test {
  protected:
    void SetUp() override {
        c = m.fixed('C');
        d = m.fixed('D');
        m.current('C');
        pc::env_set("PATH", "Z:\\;D:\\TOOLS");
        fs::create_directories(d / "TOOLS");
    }
    // A copy of the probe at `host`.
    void probe(const fs::path& host) {
        fs::create_directories(host.parent_path());
        fs::copy_file(fs::path(DOSRUN_BIN_DIR) / "dosprobe", host,
                      fs::copy_options::overwrite_existing);
    }
    std::vector<json::Value> events(const fs::path& trace, const std::string& ev) {
        std::vector<json::Value> out;
        std::istringstream lines(read_file(trace));
        for (std::string line; std::getline(lines, line);) {
            auto v = json::parse(line);
            if (v && (*v)["ev"].str() == ev) out.push_back(*v);
        }
        return out;
    }
    dostest::TestMachine m;
    fs::path c, d;
};

TEST_F(Programs, FindAsTheInterpreterDoes) {
    for (const char* f : {"BOTH.COM", "BOTH.EXE", "ONLY.EXE", "README.TXT"}) write_file(c / f, "");
    write_file(d / "TOOLS" / "TOOL.EXE", "");
    write_file(d / "TOOLS" / "ONLY.EXE", "");
    write_file(d / "X" / "HERE.EXE", "");
    fs::create_directories(c / "DIR.EXE");
    struct Case {
        const char* name;
        const char* found;  // DOS path, or null
    } cases[] = {
        {"both", "C:\\BOTH.COM"},
        {"both.exe", "C:\\BOTH.EXE"},
        {"only", "C:\\ONLY.EXE"},  // current directory before PATH
        {"tool", "D:\\TOOLS\\TOOL.EXE"},
        {"D:\\X\\HERE", "D:\\X\\HERE.EXE"},
        {"D:HERE", nullptr},  // a drive given: only there
        {"README.TXT", nullptr},
        {"README", nullptr},
        {"DIR", nullptr},
        {"missing", nullptr},
        {"BAD|NAME", nullptr},
    };
    for (const auto& t : cases) {
        auto p = pc::find_program(t.name);
        if (!t.found) {
            EXPECT_FALSE(p) << t.name << " found " << (p ? p->dos_path : "");
            continue;
        }
        ASSERT_TRUE(p) << t.name;
        EXPECT_EQ(p->dos_path, t.found) << t.name;
    }
    dos::chdir("D:\\X");
    auto p = pc::find_program("D:HERE");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->host_path, d / "X" / "HERE.EXE");

    auto host = pc::find_program((c / "BOTH.COM").string());
    ASSERT_TRUE(host);
    EXPECT_EQ(host->dos_path, (c / "BOTH.COM").string());
    EXPECT_FALSE(pc::find_program((c / "NONE").string()));
}

TEST_F(Programs, RunStatusesAndTrace) {
    fs::path trace = m.trace_to("trace.jsonl");
    probe(c / "PROBE.EXE");
    auto p = pc::find_program("probe");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->kind, pc::ImageKind::Host);
    EXPECT_EQ(pc::run_program(*p, " exit 7"), 7);
    EXPECT_EQ(pc::run_program(*p, " kill"), 128 + 9);

    auto runs = events(trace, "run");
    auto exits = events(trace, "exit");
    ASSERT_EQ(runs.size(), 2u);
    ASSERT_EQ(exits.size(), 2u);
    EXPECT_EQ(runs[0]["prog"].str(), "C:\\PROBE.EXE");
    EXPECT_EQ(runs[0]["tail"].str(), " exit 7");
    EXPECT_EQ(exits[0]["status"].as_int(), 7);
    EXPECT_EQ(exits[1]["status"].as_int(), 137);

    // Not executable on the host (a copy that lost its permission bits): the exec fails.
    probe(c / "NOEXEC.EXE");
    fs::permissions(c / "NOEXEC.EXE", fs::perms::owner_read | fs::perms::owner_write);
    auto noexec = pc::find_program("noexec");
    ASSERT_TRUE(noexec);
    EXPECT_EQ(pc::run_program(*noexec, " exit 0"), 126);

    write_file(c / "JUNK.EXE", "not a program");
    auto junk = pc::find_program("junk");
    ASSERT_TRUE(junk);
    EXPECT_EQ(junk->kind, pc::ImageKind::Invalid);
    EXPECT_EQ(pc::run_program(*junk, ""), -1);
}

TEST_F(Programs, SharedStateAndRedirectedOutput) {
    probe(c / "PROBE.EXE");
    fs::create_directories(c / "HX");
    auto p = pc::find_program("probe");
    ASSERT_TRUE(p);
    EXPECT_EQ(pc::run_program(*p, " cd C:\\HX"), 0);
    char dir[65];
    dos::getcurdir(0, dir);
    EXPECT_STREQ(dir, "HX");  // the child's CD is the machine's
    EXPECT_EQ(pc::run_program(*p, " drive D"), 0);
    EXPECT_EQ(dos::getdisk(), 3);
    dos::setdisk(2);

    int fd = ::open((m.dir() / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    pc::StartOptions redirect;
    redirect.stdout_fd = fd;
    auto where = pc::find_program("C:\\PROBE.EXE");
    ASSERT_TRUE(where);
    EXPECT_EQ(pc::run_program(*where, " where", redirect), 0);
    ::close(fd);
    EXPECT_EQ(read_file(m.dir() / "out.txt"), "C:\\HX\r\n");
}

// The starting thread waits for one of the machine's own programs on one CPU; the program
// itself, and the thread once it has waited, may run on all the CPUs they could before. Any
// other host program is not held at all: it could start threads or children before it could
// be let go, and they would stay on one CPU.
TEST_F(Programs, AProgramAndItsWaitingParentKeepTheirCpus) {
    cpu_set_t before;
    ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
    m.fixed('Z', true, m.dir() / "progdir" / "Z");
    probe(m.dir() / "progdir" / "Z" / "PROBE.EXE");
    fs::copy_file("/usr/bin/env", c / "ENV.EXE");
    auto run = [&](const char* name, const char* tail) {
        int fd = ::open((m.dir() / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        pc::StartOptions redirect;
        redirect.stdout_fd = fd;
        auto p = pc::find_program(name);
        EXPECT_TRUE(p) << name;
        EXPECT_EQ(p ? pc::run_program(*p, tail, redirect) : -1, 0) << name;
        ::close(fd);
        cpu_set_t after;
        EXPECT_EQ(::sched_getaffinity(0, sizeof after, &after), 0);
        EXPECT_TRUE(CPU_EQUAL(&before, &after)) << name;
        return read_file(m.dir() / "out.txt");
    };
    EXPECT_EQ(run("Z:\\PROBE", " cpus"), "cpus " + std::to_string(CPU_COUNT(&before)) + "\r\n");
    const std::string env = run("C:\\ENV", "");
    EXPECT_NE(env.find("DOSRUN_PROG="), std::string::npos) << env;
    EXPECT_EQ(env.find(pc::kCpusEnv), std::string::npos) << env;
}

// Each process remembers the directories it has read; a child's changes and the parent's own
// must still show to the other at once, whatever the names' spellings on the host.
TEST_F(Programs, ProcessesOfOneMachineSeeEachOthersChanges) {
    probe(d / "TOOLS" / "PROBE.EXE");
    auto p = pc::find_program("PROBE");
    ASSERT_TRUE(p);
    write_file(c / "HX" / "A.TXT", "a");
    write_file(c / "HX" / "b.txt", "b");
    auto names = [](const char* pattern) {
        std::string out;
        dos::ffblk block;
        for (int rc = dos::findfirst(pattern, &block, 0); rc == 0; rc = dos::findnext(&block))
            out += std::string(block.ff_name) + " ";
        return out;
    };
    auto child = [&](const std::string& tail) {
        int fd = ::open((m.dir() / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pc::StartOptions redirect;
        redirect.stdout_fd = fd;
        int status = pc::run_program(*p, " " + tail, redirect);
        ::close(fd);
        return std::to_string(status) + ": " + read_file(m.dir() / "out.txt");
    };
    // What a process read is trusted only once the clock has passed the directory's last
    // change, so each look waits for that; then the other process changes the directory.
    auto settled = [&](auto look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return look();
    };
    EXPECT_EQ(settled([&] { return names("C:\\HX\\*.*"); }), "A.TXT B.TXT ");
    EXPECT_EQ(child("del C:\\HX\\B.TXT"), "0: del 0\r\n");
    EXPECT_EQ(names("C:\\HX\\*.*"), "A.TXT ");
    EXPECT_EQ(settled([&] { return names("C:\\HX\\*.*"); }), "A.TXT ");
    EXPECT_EQ(child("ren C:\\HX\\A.TXT C:\\HX\\C.TXT"), "0: ren 0\r\n");
    EXPECT_EQ(names("C:\\HX\\*.*"), "C.TXT ");
    EXPECT_EQ(dos::access("C:\\HX\\A.TXT", 0), -1);
    // The parent's own changes, the last one right before a child starts.
    EXPECT_EQ(dos::rename("C:\\HX\\C.TXT", "C:\\HX\\D.TXT"), 0);
    EXPECT_EQ(child("dir C:\\HX\\*.*"), "0: D.TXT\r\n");
    EXPECT_EQ(child("tail C:\\HX\\E.TXT"), "0: ");
    EXPECT_EQ(names("C:\\HX\\*.*"), "D.TXT E.TXT ");
    EXPECT_EQ(dos::remove("C:\\HX\\D.TXT"), 0);
    EXPECT_EQ(child("dir C:\\HX\\*.*"), "0: E.TXT\r\n");
    EXPECT_EQ(settled([&] { return names("C:\\HX\\*.*"); }), "E.TXT ");
    fs::rename(c / "HX" / "E.TXT", c / "HX" / "e.txt");  // the host
    EXPECT_EQ(child("del C:\\HX\\E.TXT"), "0: del 0\r\n");
    EXPECT_EQ(names("C:\\HX\\*.*"), "");
    EXPECT_FALSE(fs::exists(c / "HX" / "e.txt"));
}

TEST_F(Programs, SystemRunsTheInterpreterFromComspec) {
    fs::path trace = m.trace_to("trace.jsonl");
    probe(d / "SHELL.EXE");

    pc::env_unset("COMSPEC");
    EXPECT_EQ(dos::system("tail C:\\T1"), -1);
    pc::env_set("COMSPEC", "D:\\SHELL.EXE");
    EXPECT_EQ(dos::system("tail C:\\T2"), 0);
    EXPECT_EQ(read_file(c / "T2"), "/c tail C:\\T2");
    EXPECT_EQ(dos::system("exit 3"), 3);

    std::string at_limit = "exit 4" + std::string(123 - 6, ' ');
    EXPECT_EQ(dos::system(at_limit.c_str()), 4);
    std::string too_long = "tail C:\\T3" + std::string(124 - 10, ' ');
    EXPECT_EQ(dos::system(too_long.c_str()), -1);
    // COMSPEC is a DOS path: a host path names no interpreter.
    pc::env_set("COMSPEC", (d / "SHELL.EXE").string());
    EXPECT_EQ(dos::system("tail C:\\T4"), -1);
    EXPECT_FALSE(fs::exists(c / "T1"));
    EXPECT_FALSE(fs::exists(c / "T3"));
    EXPECT_FALSE(fs::exists(c / "T4"));

    auto sys = events(trace, "system");
    ASSERT_EQ(sys.size(), 6u);
    EXPECT_EQ(sys[0]["cmd"].str(), "tail C:\\T1");
    EXPECT_FALSE(sys[0]["ran"].boolean);
    EXPECT_EQ(sys[0]["status"].as_int(), -1);
    EXPECT_TRUE(sys[1]["ran"].boolean);
    EXPECT_EQ(sys[2]["status"].as_int(), 3);
    EXPECT_TRUE(sys[3]["ran"].boolean);
    EXPECT_FALSE(sys[4]["ran"].boolean);
    EXPECT_EQ(events(trace, "run").size(), 3u);
    EXPECT_EQ(events(trace, "run")[0]["tail"].str(), "/c tail C:\\T2");
}

TEST_F(Programs, SpawnAlongPath) {
    fs::path trace = m.trace_to("trace.jsonl");
    probe(d / "TOOLS" / "MSTADD.EXE");
    EXPECT_EQ(dos::spawnlp(dos::P_WAIT, "MSTADD", "MSTADD", "tail", "C:\\ARGS", nullptr), 0);
    EXPECT_EQ(read_file(c / "ARGS"), " tail C:\\ARGS");
    EXPECT_EQ(dos::spawnlp(dos::P_WAIT, "NOSUCH", "NOSUCH", "x", nullptr), -1);
    EXPECT_EQ(dos::doserrno, dos::E_FILE_NOT_FOUND);
    // A program names programs by DOS paths ('/' separates as '\\' does), never by host paths.
    const std::string host = (d / "TOOLS" / "MSTADD.EXE").string();
    EXPECT_EQ(dos::spawnlp(dos::P_WAIT, host.c_str(), "MSTADD", "tail", "C:\\HOST", nullptr), -1);
    EXPECT_EQ(dos::doserrno, dos::E_FILE_NOT_FOUND);
    EXPECT_FALSE(fs::exists(c / "HOST"));
    EXPECT_EQ(dos::spawnlp(dos::P_WAIT, "D:/TOOLS/MSTADD", "MSTADD", "tail", "C:\\SLASH", nullptr),
              0);
    EXPECT_TRUE(fs::exists(c / "SLASH"));

    auto spawns = events(trace, "spawn");
    ASSERT_EQ(spawns.size(), 4u);
    EXPECT_EQ(spawns[0]["name"].str(), "MSTADD");
    ASSERT_EQ(spawns[0]["args"].array.size(), 3u);
    EXPECT_EQ(spawns[0]["args"][0].str(), "MSTADD");
    EXPECT_EQ(spawns[0]["args"][2].str(), "C:\\ARGS");
    EXPECT_EQ(spawns[0]["found"].str(), "D:\\TOOLS\\MSTADD.EXE");
    EXPECT_EQ(spawns[0]["status"].as_int(), 0);
    EXPECT_TRUE(spawns[1]["found"].is_null());
    EXPECT_EQ(spawns[1]["status"].as_int(), -1);
}

}  // namespace

namespace {

// DOS program files with machine code: the built-in of their name runs in their place (a copy
// of the probe stands in for the machine's own MSTADD beside drive Z:'s directory), a program
// with no built-in cannot run, and nothing is found where no DOS file is.
TEST_F(Programs, BuiltinsStandInForDosPrograms) {
    const fs::path progdir = m.dir() / "progdir";
    m.fixed('Z', true, progdir / "Z");
    probe(progdir / "mstadd");
    fs::path trace = m.trace_to("trace.jsonl");
    const std::string code = "MZ" + std::string(60, '\0');
    write_file(d / "TOOLS" / "MSTADD.EXE", code);
    write_file(c / "SETUP.EXE", code);  // no built-in setup in this machine
    write_file(c / "OTHER.COM", "\xcd\x20");

    auto mstadd = pc::find_program("mstadd");
    ASSERT_TRUE(mstadd);
    EXPECT_EQ(mstadd->kind, pc::ImageKind::DosCode);
    EXPECT_EQ(mstadd->builtin, progdir / "mstadd");
    EXPECT_TRUE(pc::runnable(*mstadd));
    EXPECT_EQ(dos::spawnlp(dos::P_WAIT, "MSTADD", "MSTADD", "tail", "C:\\ARGS", nullptr), 0);
    EXPECT_EQ(read_file(c / "ARGS"), " tail C:\\ARGS");

    for (const char* name : {"SETUP", "OTHER"}) {
        auto p = pc::find_program(name);
        ASSERT_TRUE(p) << name;
        EXPECT_EQ(p->kind, pc::ImageKind::DosCode) << name;
        EXPECT_FALSE(pc::runnable(*p)) << name;
        EXPECT_EQ(pc::run_program(*p, ""), -1) << name;
    }
    EXPECT_EQ(pc::no_builtin_message(*pc::find_program("setup")),
              "C:\\SETUP.EXE is a DOS program; this machine cannot run DOS machine code "
              "(--dos-emulator dosbox runs it in DOSBox)");
    EXPECT_EQ(dos::spawnlp(dos::P_WAIT, "SETUP", "SETUP", nullptr), -1);
    // The built-ins are on no drive and no PATH: without its DOS file there is nothing to run.
    fs::remove(d / "TOOLS" / "MSTADD.EXE");
    EXPECT_FALSE(pc::find_program("MSTADD"));
    // A built-in the host will not execute is none.
    write_file(d / "TOOLS" / "MSTADD.EXE", code);
    fs::permissions(progdir / "mstadd", fs::perms::owner_read);
    EXPECT_FALSE(pc::runnable(*pc::find_program("MSTADD")));

    auto spawns = events(trace, "spawn");
    ASSERT_EQ(spawns.size(), 2u);
    EXPECT_EQ(spawns[0]["found"].str(), "D:\\TOOLS\\MSTADD.EXE");
    EXPECT_TRUE(spawns[0]["builtin"].boolean);
    EXPECT_EQ(spawns[1]["found"].str(), "C:\\SETUP.EXE");
    EXPECT_EQ(spawns[1]["status"].as_int(), -1);
    EXPECT_TRUE(spawns[1]["builtin"].is_null());
    auto runs = events(trace, "run");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["prog"].str(), "D:\\TOOLS\\MSTADD.EXE");
    EXPECT_EQ(events(trace, "exit")[0]["prog"].str(), "D:\\TOOLS\\MSTADD.EXE");
}

}  // namespace
