// DOS machine code handed to DOSBox (skipped, with a note, where dosbox is not installed): real
// .COM programs, assembled here by hand, run headless from dosrun's command line, from the
// interpreter, from a batch file and through spawnlp, on folders and floppy images. Their
// files, status, environment and current directory must come back as under DOS; a read-only
// drive must stay unwritten; without an emulator the machine refuses and says how.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "com_program.h"
#include "mkdisks/floppy_image.h"
#include "pc/emulator.h"
#include "scenario.h"

namespace fs = std::filesystem;

namespace {

using com::read_program;
using com::where_program;
using com::write_program;

bool have_dosbox() {
    return !pc::emulator::find_executable("dosbox").empty();
}

#define NEED_DOSBOX()                                                                     \
    do {                                                                                  \
        if (!have_dosbox()) GTEST_SKIP() << "dosbox is not installed: not run in DOSBox"; \
    } while (0)

std::string crlf(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\r\n";
    return out;
}

// A scratch folder with drive C holding the three programs.
fs::path machine_folder(const std::string& name) {
    fs::path dir = scenario::scratch(name);
    fs::create_directories(dir / "c" / "SUB");
    scenario::write_file(dir / "c" / "WRITE.COM", write_program());
    scenario::write_file(dir / "c" / "READ.COM", read_program());
    scenario::write_file(dir / "c" / "WHERE.COM", where_program());
    return dir;
}

std::string screen(const scenario::Result& r) {
    return r.dump.str();
}

}  // namespace

// The three ways a person starts a program, each with the status and file checked.
TEST(DosboxRun, WrittenFileAndStatusComeBackFromEveryStart) {
    NEED_DOSBOX();
    struct Case {
        const char* how;
        std::vector<std::string> args;  // after the drives
        int status;                     // dosrun's; -1: not looked at
        bool level_file;                // IF ERRORLEVEL 7 wrote LEVEL.TXT
        const char* on_screen;          // what the starting program says of the status
    };
    const std::vector<Case> cases = {
        {"command line", {"--", "WRITE one two"}, 7, false, ""},
        {"interpreter",
         {"-c", "WRITE one two", "-c", "IF ERRORLEVEL 7 ECHO seven> LEVEL.TXT", "--exit"},
         -1,
         true,
         ""},
        {"batch file", {"--", "RUN"}, -1, true, ""},
        {"spawnlp", {"--", "PROBE spawn WRITE one two"}, 0, false, "status 7 in C:\\"},
    };
    for (const Case& c : cases) {
        fs::path dir = machine_folder("dosbox_run_starts");
        scenario::write_file(dir / "c" / "RUN.BAT",
                             crlf({"@ECHO OFF", "WRITE one two", "IF ERRORLEVEL 8 GOTO wrong",
                                   "IF ERRORLEVEL 7 ECHO seven> LEVEL.TXT", ":wrong"}));
        fs::copy_file(scenario::bin("dosprobe"), dir / "c" / "PROBE.COM");
        std::vector<std::string> args = {"--dos-emulator", "dosbox", "--drive",
                                         "C=" + (dir / "c").string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        scenario::Result r = scenario::run(dir, args, "");
        if (c.status >= 0) {
            EXPECT_EQ(r.status, c.status) << c.how << "\n" << r.err << screen(r);
        }
        EXPECT_EQ(scenario::read_file(dir / "c" / "OUT.TXT"), " one two\r\n") << c.how;
        if (c.level_file) {
            EXPECT_EQ(scenario::read_file(dir / "c" / "LEVEL.TXT"), "seven\r\n") << c.how;
        }
        if (*c.on_screen) {
            EXPECT_NE(r.dump.find(c.on_screen), 0) << screen(r);
        }
        auto runs = r.events("run");
        bool emulated = false;
        for (const auto& e : runs)
            if (e["prog"].str() == "C:\\WRITE.COM") {
                EXPECT_EQ(e["emulator"].str(), "dosbox");
                emulated = true;
            }
        EXPECT_TRUE(emulated) << c.how;
        bool exit_seen = false;
        for (const auto& e : r.events("exit"))
            if (e["prog"].str() == "C:\\WRITE.COM") exit_seen = e["status"].as_int() == 7;
        EXPECT_TRUE(exit_seen) << c.how;
    }
}

// What DOSBox is told: the current drive and directory, the version, the environment with a
// variable a batch file set, and the standard output copied back onto the machine's screen.
TEST(DosboxRun, EnvironmentDirectoryAndVersionArrive) {
    NEED_DOSBOX();
    fs::path dir = machine_folder("dosbox_run_where");
    fs::create_directories(dir / "d" / "DEEP");
    scenario::write_file(dir / "c" / "SUB" / "GO.BAT",
                         crlf({"@ECHO OFF", "SET FROMBATCH=set here", "WHERE"}));
    scenario::Result r = scenario::run(
        dir,
        {"--dos-emulator", "dosbox", "--drive", "C=" + (dir / "c").string(), "--drive",
         "D=" + (dir / "d").string(), "--env", "HXVAR=hello world", "--env", "PATH=Z:\\;C:\\",
         "--dos-version", "6.22", "--cd", "C:\\SUB", "-c", "CD D:\\DEEP", "-c", "GO", "--exit"},
        "");
    EXPECT_EQ(r.status, 0) << r.err << screen(r);
    for (const char* want : {"6.22", "C:\\SUB", "HXVAR=hello world", "PATH=Z:\\;C:\\",
                             "FROMBATCH=set here", "COMSPEC=Z:\\COMMAND.COM"})
        EXPECT_NE(r.dump.find(want), 0) << want << "\n" << screen(r);
    EXPECT_EQ(r.dump.find("BLASTER"), 0) << "DOSBox's own variables stay out\n" << screen(r);

    // Another drive's directory, as the machine keeps it, and the output redirected to a file.
    r = scenario::run(dir,
                      {"--dos-emulator", "dosbox", "--drive", "C=" + (dir / "c").string(),
                       "--drive", "D=" + (dir / "d").string(), "-c", "CD D:\\DEEP", "-c",
                       "D:", "-c", "C:\\WHERE > C:\\WHERE.TXT", "--exit"},
                      "");
    EXPECT_EQ(r.status, 0) << r.err << screen(r);
    const std::string where = scenario::read_file(dir / "c" / "WHERE.TXT");
    EXPECT_NE(where.find("\r\nD:\\DEEP\r\n"), std::string::npos) << where;
}

// A floppy image is read as the machine reads it; what DOSBox writes to a write-protected image
// or a read-only folder never reaches it.
TEST(DosboxRun, ImagesAndReadOnlyDrivesStayAsTheyWere) {
    NEED_DOSBOX();
    fs::path dir = machine_folder("dosbox_run_images");
    std::vector<uint8_t> in = {'f', 'r', 'o', 'm', ' ', 'A', '\r', '\n'};
    std::vector<uint8_t> other = {'d', 'i', 's', 'k', ' ', '2', '\r', '\n'};
    auto image = mkdisks::floppy_image("IN", {{"IN.TXT", in, 0, 0}}, 0x5A21, 0).value();
    auto second = mkdisks::floppy_image("OTHER", {{"IN.TXT", other, 0, 0}}, 0x5A21, 0).value();
    const std::string image_bytes(image.begin(), image.end());
    scenario::write_file(dir / "A1.IMG", image_bytes);
    scenario::write_file(dir / "A2.IMG", std::string(second.begin(), second.end()));
    fs::create_directories(dir / "ro");
    const std::vector<std::string> drives = {"--dos-emulator", "dosbox",
                                             "--drive",        "C=" + (dir / "c").string(),
                                             "--drive",        "A=" + (dir / "A1.IMG").string(),
                                             "--drive",        "A=" + (dir / "A2.IMG").string(),
                                             "--drive",        "E=" + (dir / "ro").string(),
                                             "--readonly",     "E"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = drives;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };

    scenario::Result r = scenario::run(dir, with({"-c", "READ", "--exit"}), "");
    EXPECT_EQ(r.status, 0) << r.err << screen(r);
    EXPECT_NE(r.dump.find("from A"), 0) << screen(r);

    // The disk in the drive is the one DOSBox reads.
    r = scenario::run(dir, with({"-c", "SWAP A 2", "-c", "READ", "--exit"}), "");
    EXPECT_EQ(r.status, 0) << r.err << screen(r);
    EXPECT_NE(r.dump.find("disk 2"), 0) << screen(r);

    // Writes: to the image DOSBox's copy takes them, to the read-only folder DOSBox refuses.
    r = scenario::run(dir, with({"-c", "A:", "-c", "C:WRITE x", "--exit"}), "");
    EXPECT_EQ(scenario::read_file(dir / "A1.IMG"), image_bytes);
    r = scenario::run(dir, with({"-c", "E:", "-c", "C:WRITE x", "--exit"}), "");
    EXPECT_EQ(r.status, 1) << r.err << screen(r);
    EXPECT_TRUE(fs::is_empty(dir / "ro"));
}

// A hard-disk image whose volume starts the file (as mkfs.fat makes one) is read in DOSBox too,
// and so is one compressed with gzip, which the machine never writes: DOSBox's writes there are
// said not to be kept.
TEST(DosboxRun, HardDiskImageWithoutPartitionTable) {
    NEED_DOSBOX();
    if (!scenario::have("mkfs.fat mcopy gzip"))
        GTEST_SKIP() << "mkfs.fat, mcopy or gzip is not installed";
    fs::path dir = machine_folder("dosbox_run_hard_disk");
    const fs::path image = dir / "HD.IMG";
    scenario::write_file(dir / "IN.TXT", "on the hard disk\r\n");
    const std::string make = "mkfs.fat -C " + image.string() + " 8192 >/dev/null && mcopy -i " +
                             image.string() + " " + (dir / "IN.TXT").string() +
                             " ::IN.TXT && gzip -k " + image.string();
    ASSERT_EQ(std::system(make.c_str()), 0);
    for (const char* name : {"HD.IMG", "HD.IMG.gz"}) {
        const bool compressed = std::string(name) == "HD.IMG.gz";
        const std::string before = scenario::read_file(dir / name);
        // WHERE, run from C: with D: current, prints a line "D:\" only when DOSBox has the drive.
        scenario::Result r = scenario::run(
            dir,
            {"--dos-emulator", "dosbox", "--drive", "C=" + (dir / "c").string(), "--drive",
             "D=" + (dir / name).string(), "-c", "D:", "-c", "C:WHERE", "--exit"},
            "");
        EXPECT_EQ(r.status, 0) << name << "\n" << r.err << screen(r);
        bool on_d = false;
        for (int y = 1; y <= 25; ++y) on_d = on_d || r.dump.line(y) == "D:\\";
        EXPECT_TRUE(on_d) << name << "\n" << screen(r);
        EXPECT_EQ(r.err.find("not handed over"), std::string::npos) << r.err;
        const bool said =
            r.err.find("drive D: is a copy of its image; what DOSBox writes there is not kept") !=
            std::string::npos;
        EXPECT_EQ(said, compressed) << name << "\n" << r.err;
        EXPECT_EQ(scenario::read_file(dir / name), before) << name;
    }
}

// Without an emulator the program is refused with the way to run it; with one that is not
// installed the machine says so, with status 126, and goes on.
TEST(DosboxRun, RefusedOrMissingEmulatorSaysWhy) {
    fs::path dir = machine_folder("dosbox_run_refused");
    const std::string refusal =
        "C:\\WRITE.COM is a DOS program; this machine cannot run DOS "
        "machine code (--dos-emulator dosbox runs it in DOSBox)";
    scenario::Result r =
        scenario::run(dir, {"--drive", "C=" + (dir / "c").string(), "--", "WRITE x"}, "");
    EXPECT_EQ(r.status, 126);
    EXPECT_NE(r.err.find(refusal), std::string::npos) << r.err;
    r = scenario::run(dir, {"--drive", "C=" + (dir / "c").string(), "-c", "WRITE x", "--exit"}, "");
    EXPECT_NE(r.dump.str().find(refusal.substr(0, 60)), std::string::npos) << screen(r);
    EXPECT_FALSE(fs::exists(dir / "c" / "OUT.TXT"));

    // An emulator named in the environment that is missing, does not start, crashes or ends
    // before the program: said, status 126, and the interpreter goes on.
    struct Broken {
        const char* dosbox;  // the script found as dosbox, or null: none on the PATH
        const char* said;
    };
    const std::vector<Broken> broken = {
        {nullptr, "WRITE.COM cannot run: the DOS emulator dosbox is not installed"},
        {"not a program\n", "WRITE.COM cannot run in DOSBox: "},
        {"#!/bin/sh\nkill -SEGV $$\n", "WRITE.COM: DOSBox crashed (signal 11) while it ran"},
        {"#!/bin/sh\nexit 0\n", "WRITE.COM: DOSBox ended before the program did"},
    };
    const char* old_path = std::getenv("PATH");
    const std::string saved = old_path ? old_path : "";
    for (const Broken& b : broken) {
        fs::remove(dir / "c" / "ON.TXT");
        fs::remove_all(dir / "bin");
        fs::create_directories(dir / "bin");
        if (b.dosbox) {
            scenario::write_file(dir / "bin" / "dosbox", b.dosbox);
            fs::permissions(dir / "bin" / "dosbox", fs::perms::owner_all);
        }
        ::setenv("DOSRUN_DOS_EMULATOR", "dosbox", 1);
        ::setenv("PATH", (dir / "bin").c_str(), 1);
        r = scenario::run(dir,
                          {"--drive", "C=" + (dir / "c").string(), "-c", "WRITE x", "-c",
                           "IF ERRORLEVEL 126 ECHO went on> C:\\ON.TXT", "--exit"},
                          "");
        ::setenv("PATH", saved.c_str(), 1);
        ::unsetenv("DOSRUN_DOS_EMULATOR");
        EXPECT_NE(r.err.find(b.said), std::string::npos) << r.err;
        EXPECT_NE(r.dump.find(std::string(b.said).substr(0, 30)), 0) << screen(r);
        EXPECT_TRUE(fs::exists(dir / "c" / "ON.TXT")) << b.said;
    }
}

// The wrapper's status file as the emulator's ECHO leaves it.
TEST(DosboxRun, RecordedStatusIsRead) {
    struct Case {
        const char* text;
        int status;
    };
    for (const Case& c : std::vector<Case>{{"7 \r\n", 7},
                                           {"0 \r\n", 0},
                                           {"255 \r\n", 255},
                                           {"", -1},
                                           {"x\r\n", -1},
                                           {"256 \r\n", -1}})
        EXPECT_EQ(pc::emulator::recorded_status(c.text), c.status) << c.text;
}
