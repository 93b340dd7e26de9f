// Scenario helpers for SETUP: a scratch PC with hard disk C (host directory `hd`), the demo disk
// set (or a copy of it to damage) as drive A's set, and the key scripts of the usual answers.
// Screen positions are screen coordinates from 1; DOS paths as SETUP builds them.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "scenario.h"

namespace setup_test {

namespace fs = std::filesystem;

// Ample free space on C unless a test sets its own.
inline const std::string kRoomyC = "C=65000,65000,512,64";

inline std::string test_name() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("setup.") + info->test_suite_name() + "." + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    return name;
}

// The demo disk set, copied so that a test may change it. Returns the folder holding DISK1..
// DISK5 and SAMPLE.
inline fs::path copy_demo_disks(const fs::path& dir) {
    const fs::path disks = dir / "disks";
    fs::create_directories(disks);
    fs::copy(scenario::demo_disks(), disks, fs::copy_options::recursive);
    return disks;
}

// Options mounting `disks` (DISK1..5, SAMPLE, then `extra` folders as disks 7...) as drive
// `letter`'s disk set.
inline std::vector<std::string> floppy_set(char letter, const fs::path& disks,
                                           const std::vector<std::string>& extra = {}) {
    std::vector<std::string> options;
    for (const char* disk : {"DISK1", "DISK2", "DISK3", "DISK4", "DISK5", "SAMPLE"}) {
        options.push_back("--drive");
        options.push_back(std::string(1, letter) + "=" + (disks / disk).string());
    }
    for (const auto& name : extra) {
        options.push_back("--drive");
        options.push_back(std::string(1, letter) + "=" + (disks / name).string());
    }
    return options;
}

// A scratch PC for one test.
struct Pc {
    fs::path dir;  // scratch directory; snaps land here
    fs::path hd;   // host directory of drive C
    std::vector<std::string> options;

    explicit Pc(const std::string& name = test_name()) {
        dir = scenario::scratch(name);
        hd = dir / "hd";
        fs::create_directories(hd);
        options = {"--drive", "C=" + hd.string(), "--snap-dir", dir.string()};
    }
    Pc& add(const std::vector<std::string>& more) {
        options.insert(options.end(), more.begin(), more.end());
        return *this;
    }
    Pc& add(std::initializer_list<std::string> more) { return add(std::vector<std::string>(more)); }
    // A further fixed disk, its host directory made in the scratch directory.
    fs::path fixed_disk(char letter) {
        fs::path p = dir / (std::string("hd_") + letter);
        fs::create_directories(p);
        add({"--drive", std::string(1, letter) + "=" + p.string()});
        return p;
    }
    // Runs `program` and its arguments (SETUP itself when empty) with the key script `keys`.
    scenario::Result run(const std::string& keys,
                         const std::vector<std::string>& program = {}) const {
        std::vector<std::string> args = options;
        args.push_back("--");
        if (program.empty()) args.push_back(scenario::bin("setup").string());
        args.insert(args.end(), program.begin(), program.end());
        return scenario::run(dir, args, keys);
    }
    scenario::Dump snap(const std::string& name) const {
        auto dump = scenario::read_dump(dir / (name + ".json"));
        EXPECT_TRUE(dump.has_value()) << "no snap " << name;
        return dump.value_or(scenario::Dump{});
    }
};

// The answers up to the first disk prompt: title, source A, program drive C, directory HX.
inline const std::string kToDisks = "{Enter} {Enter} {Enter} {Enter} ";
// Disks 2 to 5, each put in at its prompt.
inline const std::string kDisks2to5 =
    "{disk A 2} {Enter} {disk A 3} {Enter} {disk A 4} {Enter} {disk A 5} {Enter} ";
// The usual configuration: user studies (sample disk in), data drive and directory by
// default, sample data, Epson printing bi-directionally.
inline const std::string kUsualConfig = "y {disk A 6} {Enter} {Enter} {Enter} y {Enter} 2 y ";

// The probe of SETUP's helpers with its command tail, as a program for Pc::run. The tail goes
// as one argument so that its blanks reach the probe as typed.
inline std::vector<std::string> probe(const std::string& tail) {
    return {scenario::bin("setup_probe").string(), tail};
}

// Whether `dump` shows `text` (code page 437 bytes) from column x of row y.
inline ::testing::AssertionResult shows(const scenario::Dump& dump, int x, int y,
                                        const std::string& text) {
    const std::string there = dump.row(y, x, static_cast<int>(text.size()));
    if (there == text) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "at (" << x << ", " << y << "): \"" << there << "\" instead of \"" << text << "\"\n"
           << dump.str();
}

// Whether two dumps show the same characters, colours and cursor.
inline bool same_screen(const scenario::Dump& a, const scenario::Dump& b) {
    return a.cursor_x == b.cursor_x && a.cursor_y == b.cursor_y &&
           std::memcmp(a.codes, b.codes, sizeof a.codes) == 0 &&
           std::memcmp(a.attrs, b.attrs, sizeof a.attrs) == 0;
}

// Count of cells of `dump` in rows y1..y2, columns x1..x2 whose attribute is not `attr`.
inline int cells_not(const scenario::Dump& dump, int x1, int y1, int x2, int y2, int attr) {
    int n = 0;
    for (int y = y1; y <= y2; y++)
        for (int x = x1; x <= x2; x++)
            if (dump.attr(x, y) != attr) n++;
    return n;
}

using scenario::SmallDisk;

// Runs `keys` and removes `what` while the retry prompt waits: the user makes room, or takes
// away what was in the way. The script holds {snap SNAP} {snap gate} at that prompt; the gate
// is a pipe, which dosrun writes into before it gives the next key, and which is opened only
// once `what` has gone, so the retry always finds it gone.
inline scenario::Result run_removing(const Pc& pc, const std::string& keys, const std::string& snap,
                                     const fs::path& what) {
    const fs::path gate = pc.dir / "gate.json";
    fs::remove(gate);
    EXPECT_EQ(mkfifo(gate.c_str(), 0600), 0);
    auto running = std::async(std::launch::async, [&] { return pc.run(keys); });
    const fs::path written = pc.dir / (snap + ".json");
    while (!fs::exists(written) &&
           running.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    }
    fs::remove_all(what);
    // Non-blocking, so that a run that never reaches the gate is not waited for forever.
    int fd = open(gate.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    bool opened = false;
    while (fd >= 0) {
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) opened = true;
        if ((n == 0 && opened) ||
            running.wait_for(std::chrono::milliseconds(n > 0 ? 0 : 1)) == std::future_status::ready)
            break;
    }
    if (fd >= 0) close(fd);
    return running.get();
}

// Every file below `dir` with its contents; directories as "<dir>".
inline std::map<std::string, std::string> tree_of(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        out[fs::relative(e.path(), dir).generic_string()] =
            e.is_directory() ? "<dir>" : scenario::read_file(e.path());
    return out;
}

// The trace as lines of its events' fields, the scratch paths left out, and the names of the
// disks too unless `disk_names` (an archive's disks are named by the archive, folders' are not).
inline std::vector<std::string> events(const scenario::Result& r, bool disk_names = true) {
    std::vector<std::string> out;
    for (const auto& e : r.trace) {
        std::string line = e["ev"].str();
        for (const char* field : {"prog", "tail", "cmd", "name", "found", "drive"})
            if (!e[field].is_null() &&
                (disk_names || e["ev"].str() != "disk" || std::string_view(field) != "name"))
                line += " " + e[field].str();
        for (const char* field : {"status", "disk"})
            if (!e[field].is_null()) line += " " + std::to_string(e[field].as_int());
        if (e["builtin"].boolean) line += " builtin";
        out.push_back(line);
    }
    return out;
}

}  // namespace setup_test
