// The DOS services through dosrun: what dosrun's drive options look like to a program (BIOS
// disk service, free space, memory, version, a read-only drive, a disk inserted by the key
// script), spawnlp along PATH, and system() changing the caller's drive and directory.
#include "scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

void install_probe(const fs::path& host) {
    fs::create_directories(host.parent_path());
    fs::copy_file(scenario::bin("dosprobe"), host, fs::copy_options::overwrite_existing);
}

TEST(DosScenario, MachineAsAProgramSeesIt) {
    fs::path dir = scenario::scratch("dos_scenario/machine");
    install_probe(dir / "HD" / "PROBE.EXE");
    fs::create_directories(dir / "FLOPPY");
    fs::create_directories(dir / "RO");
    auto r = scenario::run(dir,
                           {"--drive", "A=" + (dir / "FLOPPY").string(), "--empty", "A", "--drive",
                            "C=" + (dir / "HD").string(), "--dfree", "C=1000,2000,512,4", "--drive",
                            "D=" + (dir / "RO").string(), "--readonly", "D", "--memory", "512",
                            "--dos-version", "3.30", "--", "C:\\PROBE.EXE", "machine"},
                           "{disk A 1} x");
    ASSERT_EQ(r.status, 0) << r.err << r.dump.str();
    EXPECT_EQ(r.dump.line(1), "bios A 128") << r.dump.str();
    EXPECT_EQ(r.dump.line(2), "dfree C 1000 2000 512 4");
    EXPECT_EQ(r.dump.line(3), "mem 512 ver 3.30");
    EXPECT_EQ(r.dump.line(4), "mkdir D -1 19");
    EXPECT_EQ(r.dump.line(5), "bios A 0");
    EXPECT_FALSE(fs::exists(dir / "RO" / "NEW"));
}

TEST(DosScenario, SpawnAlongPathAndSystemChangesTheCallersDirectory) {
    fs::path dir = scenario::scratch("dos_scenario/programs");
    install_probe(dir / "HD" / "PROBE.EXE");
    install_probe(dir / "HD" / "TOOLS" / "TOOL.EXE");
    fs::create_directories(dir / "HD" / "HX");
    fs::create_directories(dir / "DATA");
    std::vector<std::string> drives = {"--drive", "C=" + (dir / "HD").string(),
                                       "--drive", "D=" + (dir / "DATA").string(),
                                       "--env",   "PATH=Z:\\;C:\\TOOLS"};

    auto args = drives;
    args.insert(args.end(), {"--", "C:\\PROBE.EXE", "spawn", "TOOL", "tail", "D:\\ARGS"});
    auto spawn = scenario::run(dir, args, "");
    ASSERT_EQ(spawn.status, 0) << spawn.err << spawn.dump.str();
    EXPECT_EQ(spawn.dump.line(1), "status 0 in C:\\");
    EXPECT_EQ(scenario::read_file(dir / "DATA" / "ARGS"), " tail D:\\ARGS");
    auto events = spawn.events("spawn");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["found"].str(), "C:\\TOOLS\\TOOL.EXE");

    for (auto [command, seen] :
         {std::pair{"CD\\HX", "status 0 in C:\\HX"}, std::pair{"D:", "status 0 in D:\\"},
          std::pair{"CD\\NOWHERE", "status 1 in C:\\"}}) {
        args = drives;
        args.insert(args.end(), {"--", "C:\\PROBE.EXE", "system", command});
        auto sys = scenario::run(dir, args, "");
        ASSERT_EQ(sys.status, 0) << sys.err << sys.dump.str();
        int row = sys.dump.find("status ");
        ASSERT_GT(row, 0) << sys.dump.str();
        EXPECT_EQ(sys.dump.line(row), seen) << command;
        ASSERT_EQ(sys.events("system").size(), 1u);
        EXPECT_EQ(sys.events("system")[0]["cmd"].str(), command);
    }
}

// A careless or hostile user at the interpreter: paths that climb, links that lead out, device
// names. Each command fails with a DOS message or stays inside the drive; nothing outside
// changes and no host file named like a device appears.
TEST(DosScenario, TheInterpreterStaysInsideTheDrive) {
    fs::path dir = scenario::scratch("dos_scenario/inside");
    scenario::write_file(dir / "OUT" / "SECRET.TXT", "secret");
    scenario::write_file(dir / "HD" / "A.TXT", "a");
    scenario::write_file(dir / "HD" / "aux", "host file");
    fs::create_directory_symlink("../OUT", dir / "HD" / "LNK");
    fs::create_symlink("../OUT/SECRET.TXT", dir / "HD" / "LEAK.TXT");
    struct Case {
        const char* command;
        int status;
        const char* message;  // on the screen
    } cases[] = {
        {"COPY ..\\..\\OUT\\SECRET.TXT X.TXT", 1, "Path not found"},
        {"COPY LNK\\SECRET.TXT X.TXT", 1, "Path not found"},
        {"COPY LEAK.TXT X.TXT", 1, "File not found"},
        {"COPY A.TXT LEAK.TXT", 1, "Access denied"},
        {"COPY A.TXT LNK\\NEW.TXT", 1, "Path not found"},
        {"ECHO x > C:\\..\\..\\OUT\\SECRET.TXT", 1, "Path not found"},
        {"CD LNK", 1, "Invalid directory"},
        {"COPY A.TXT CON", 1, "Access denied"},
        {"COPY A.TXT PRN.TXT", 1, "Access denied"},
        {"ECHO x > AUX", 1, "Access denied"},
        {"MD CON", 1, "Unable to create directory"},
        {"TYPE AUX", 1, "File not found"},
        {"COPY A.TXT NUL", 0, "1 file(s) copied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto r = scenario::run(
            dir, {"--drive", "C=" + (dir / "HD").string(), "--", "COMMAND", "/C", c.command}, "");
        EXPECT_EQ(r.status, c.status) << r.err << r.dump.str();
        EXPECT_GT(r.dump.find(c.message), 0) << r.dump.str();
    }
    EXPECT_EQ(scenario::read_file(dir / "OUT" / "SECRET.TXT"), "secret");
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir / "OUT"), {}).size(), 1u);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "HD")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "LEAK.TXT", "LNK", "aux"}));
    EXPECT_EQ(scenario::read_file(dir / "HD" / "aux"), "host file");

    // A copy keeps a program runnable, but a set-user or set-group bit from a disk does not make
    // it run as whoever runs the machine.
    scenario::write_file(dir / "HD" / "TOOL.EXE", "tool");
    fs::permissions(dir / "HD" / "TOOL.EXE",
                    fs::perms::set_uid | fs::perms::set_gid | fs::perms::owner_all);
    auto r = scenario::run(
        dir,
        {"--drive", "C=" + (dir / "HD").string(), "--", "COMMAND", "/C", "COPY TOOL.EXE X.EXE"},
        "");
    ASSERT_EQ(r.status, 0) << r.err << r.dump.str();
    EXPECT_EQ(fs::status(dir / "HD" / "X.EXE").permissions(), fs::perms::owner_all);
}

// Programs writing a drive file that is hard-linked to a file outside the drive: the
// interpreter's redirection and COPY, and MSTADD updating its master file. The drive's file
// changes, the outside one keeps its bytes.
TEST(DosScenario, WritesLeaveHardLinkedNamesOutsideAlone) {
    fs::path dir = scenario::scratch("dos_scenario/hardlinks");
    const fs::path hd = dir / "HD";
    scenario::write_file(hd / "A.TXT", "copied");
    fs::create_directories(hd / "DATA");
    // A master file MSTADD has not seen: its own, with the sample entry under another name.
    auto built = scenario::run(
        dir, {"--drive", "C=" + hd.string(), "--", scenario::bin("mstadd").string(), "C:\\DATA"},
        "");
    ASSERT_EQ(built.status, 0) << built.err << built.dump.str();
    std::string master = scenario::read_file(hd / "DATA" / "MASTER");
    const auto at = master.find("SAMPLE");
    ASSERT_NE(at, std::string::npos);
    master.replace(at, 6, "OTHERS");
    struct Case {
        std::vector<std::string> program;
        const char* file;  // below HD
        std::string before;
    };
    const Case cases[] = {
        {{"COMMAND", "/C", "ECHO pwn > C:\\HARD.TXT"}, "HARD.TXT", "outside"},
        {{"COMMAND", "/C", "ECHO pwn >> C:\\HARD.TXT"}, "HARD.TXT", "outside"},
        {{"COMMAND", "/C", "COPY A.TXT HARD.TXT"}, "HARD.TXT", "outside"},
        {{scenario::bin("mstadd").string(), "C:\\DATA"}, "DATA/MASTER", master},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program.back());
        const fs::path outside = dir / "OUTSIDE";
        fs::remove(hd / c.file);
        scenario::write_file(outside, c.before);
        fs::create_hard_link(outside, hd / c.file);
        std::vector<std::string> args = {"--drive", "C=" + hd.string(), "--"};
        args.insert(args.end(), c.program.begin(), c.program.end());
        auto r = scenario::run(dir, args, "");
        EXPECT_EQ(r.status, 0) << r.err << r.dump.str();
        EXPECT_EQ(scenario::read_file(outside), c.before);
        EXPECT_NE(scenario::read_file(hd / c.file), c.before);
        fs::remove(outside);
    }
}

}  // namespace
