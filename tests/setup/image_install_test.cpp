// A whole installation into a hard-disk image (FAT16 at the start of the file, FAT16 in an MBR
// partition, FAT12), against the same installation into a folder: the same screen, trace and
// files (read back with mcopy), and a volume fsck.fat -n finds clean. Then the installation
// killed (SIGKILL, every process of the machine) at many moments, inside the unpacker and
// MSTADD among them: after the next mount the volume is clean and every file there is whole.
// Host paths.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "pc/fat_image.h"
#include "pc/fat_writer.h"
#include "setup_scenario.h"

extern char** environ;

namespace {

using namespace setup_test;

bool have_tools() {
    return scenario::have("mkfs.fat fsck.fat mcopy");
}

using scenario::quoted;
using scenario::sh;

const std::string kKeys =
    "{Enter} {Enter} {Enter} {Enter}\n"
    "{disk A 2} {Enter} {disk A 3} {Enter} {disk A 4} {Enter} {disk A 5} {Enter}\n"
    "n {Enter} {Enter} {disk A 6} y {Enter} 2 y\n";

enum class Kind { Fat16, Fat16Mbr, Fat12 };
constexpr uint64_t kMbrBytes = 63 * 512;

struct Image {
    fs::path file;
    uint64_t offset = 0;
    std::string mtools() const {
        return quoted(file) + (offset ? "@@" + std::to_string(offset) : "");
    }
};

Image make_image(const fs::path& dir, Kind kind) {
    Image img{dir / "c.img"};
    fs::remove(img.file);
    fs::remove(pc::image::journal_path(img.file));
    if (kind == Kind::Fat12) {
        EXPECT_EQ(sh("mkfs.fat -C -F 12 " + quoted(img.file) + " 8192"), 0);
    } else if (kind == Kind::Fat16) {
        EXPECT_EQ(sh("mkfs.fat -C -F 16 " + quoted(img.file) + " 40960"), 0);
    } else {
        const fs::path flat = dir / "flat.img";
        fs::remove(flat);
        EXPECT_EQ(sh("mkfs.fat -C -F 16 -h 63 " + quoted(flat) + " 40960"), 0);
        std::string mbr(kMbrBytes, '\0');
        mbr[0x1be + 4] = 0x06;
        const uint32_t start = 63, count = 81920;
        for (int k = 0; k < 4; ++k) {
            mbr[0x1be + 8 + k] = static_cast<char>(start >> (8 * k));
            mbr[0x1be + 12 + k] = static_cast<char>(count >> (8 * k));
        }
        mbr[510] = '\x55';
        mbr[511] = '\xaa';
        std::ofstream(img.file, std::ios::binary) << mbr << scenario::read_file(flat);
        fs::remove(flat);
        img.offset = kMbrBytes;
    }
    return img;
}

bool fsck_clean(const Image& img, std::string* report = nullptr) {
    fs::path volume = img.file;
    if (img.offset) {
        volume = img.file.parent_path() / "volume.img";
        std::ofstream(volume, std::ios::binary) << scenario::read_file(img.file).substr(img.offset);
    }
    const fs::path out = img.file.parent_path() / "fsck.txt";
    const bool clean =
        std::system(("fsck.fat -n " + quoted(volume) + " >" + quoted(out) + " 2>&1").c_str()) == 0;
    if (report) *report = scenario::read_file(out);
    if (img.offset) fs::remove(volume);
    return clean;
}

std::map<std::string, std::string> image_tree(const Image& img) {
    const fs::path out = img.file.parent_path() / "mcopy-out";
    fs::remove_all(out);
    fs::create_directories(out);
    sh("mcopy -s -n -i " + img.mtools() + " '::*' " + quoted(out));
    return tree_of(out);
}

// The trace as lines without the times.
std::vector<std::string> trace_lines(const scenario::Result& r) {
    std::vector<std::string> out;
    for (const auto& e : r.trace) {
        std::string line = e["ev"].str();
        for (const char* field : {"prog", "tail", "cmd", "name", "found", "drive"})
            if (!e[field].is_null()) line += " " + e[field].str();
        for (const char* field : {"status", "disk"})
            if (!e[field].is_null()) line += " " + std::to_string(e[field].as_int());
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> install_args(const std::string& c) {
    std::vector<std::string> args = floppy_set('A', scenario::demo_disks());
    args.insert(args.end(), {"--drive", "C=" + c, "--", "A:SETUP"});
    return args;
}

class IntoImage : public ::testing::TestWithParam<Kind> {};

TEST_P(IntoImage, AsIntoAFolder) {
    if (!have_tools()) GTEST_SKIP() << "needs dosfstools and mtools";
    const fs::path dir = scenario::scratch(test_name());
    const fs::path hd = dir / "hd";
    fs::create_directories(hd);
    const Image img = make_image(dir, GetParam());
    const auto folder = scenario::run(dir / "folder", install_args(hd.string()), kKeys);
    const auto image = scenario::run(dir / "image", install_args(img.file.string()), kKeys);
    ASSERT_EQ(folder.status, 0) << folder.err;
    ASSERT_EQ(image.status, 0) << image.err << image.dump.str();
    EXPECT_GT(image.dump.find("Helixar has been successfully installed."), 0);
    EXPECT_TRUE(same_screen(folder.dump, image.dump)) << image.dump.str();
    EXPECT_EQ(trace_lines(image), trace_lines(folder));
    EXPECT_EQ(image_tree(img), tree_of(hd));
    std::string report;
    EXPECT_TRUE(fsck_clean(img, &report)) << report;
    EXPECT_FALSE(fs::exists(pc::image::journal_path(img.file)));
}

INSTANTIATE_TEST_SUITE_P(Kinds, IntoImage,
                         ::testing::Values(Kind::Fat16, Kind::Fat16Mbr, Kind::Fat12),
                         [](const auto& info) {
                             return std::string(info.param == Kind::Fat16      ? "Fat16"
                                                : info.param == Kind::Fat16Mbr ? "Fat16Partitioned"
                                                                               : "Fat12");
                         });

// The processes below `root` (its children, theirs, ...), with the names they were started by.
std::map<pid_t, std::string> descendants(pid_t root) {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, std::string> name;
    if (DIR* d = ::opendir("/proc")) {
        while (dirent* e = ::readdir(d)) {
            const pid_t pid = std::atoi(e->d_name);
            if (pid <= 0) continue;
            const std::string stat = scenario::read_file(fs::path("/proc") / e->d_name / "stat");
            const auto open = stat.find('('), close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos) continue;
            // Programs run from sealed copies: the name is the one they were started by.
            const std::string cmdline =
                scenario::read_file(fs::path("/proc") / e->d_name / "cmdline");
            name[pid] = fs::path(cmdline.substr(0, cmdline.find('\0'))).filename().string();
            parent[pid] = std::atoi(stat.c_str() + close + 4);
        }
        ::closedir(d);
    }
    std::map<pid_t, std::string> out;
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, ppid] : parent)
            if ((ppid == root || out.count(ppid)) && !out.count(pid)) {
                out[pid] = name[pid];
                grew = true;
            }
    }
    return out;
}

pid_t start(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Kills dosrun and every program of its machine at once.
void kill_machine(pid_t dosrun) {
    ::kill(dosrun, SIGSTOP);  // no new program while the others are found
    for (const auto& [pid, name] : descendants(dosrun)) ::kill(pid, SIGKILL);
    ::kill(dosrun, SIGKILL);
    int status = 0;
    ::waitpid(dosrun, &status, 0);
    // Orphans the kill left are waited for by init; make sure none still runs.
    for (int i = 0; i < 100 && !descendants(dosrun).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The reference installation into a folder, and what a file may hold on the way.
class ImageInstallCrash : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_tools()) GTEST_SKIP() << "needs dosfstools and mtools";
        dir_ = scenario::scratch(test_name());
        const fs::path hd = dir_ / "hd";
        fs::create_directories(hd);
        ASSERT_EQ(scenario::run(dir_ / "folder", install_args(hd.string()), kKeys).status, 0);
        reference_ = tree_of(hd);
        // A file the installation has only on the way (unpacked, then renamed or removed) is
        // whole when it holds what one of the archives or disks holds.
        for (const char* disk : {"DISK1", "DISK2", "DISK3", "DISK4", "DISK5", "SAMPLE"})
            for (const auto& e : fs::directory_iterator(scenario::demo_disks() / disk)) {
                known_.insert(scenario::read_file(e.path()));
                const fs::path to = dir_ / "unpacked" / disk / e.path().filename();
                fs::create_directories(to);
                // unzip warns of the unpacker before the archive: what it wrote counts.
                sh("unzip -o -qq " + quoted(e.path()) + " -d " + quoted(to));
                for (const auto& [name, bytes] : tree_of(to)) known_.insert(bytes);
            }
        from_disks_ = known_;
        for (const auto& [name, bytes] : reference_) known_.insert(bytes);
        img_ = make_image(dir_, Kind::Fat16);
        empty_ = scenario::read_file(img_.file);
    }

    void fresh() {
        std::ofstream(img_.file, std::ios::binary | std::ios::trunc) << empty_;
        fs::remove(pc::image::journal_path(img_.file));
    }

    // After the next mount: a clean volume, and every file in it whole. True when both hold.
    bool check(const std::string& what) {
        SCOPED_TRACE(what);
        auto opened = pc::image::Volume::open(img_.file);
        EXPECT_TRUE(opened) << opened.why();
        EXPECT_FALSE(fs::exists(pc::image::journal_path(img_.file)));
        std::string report;
        const bool clean = fsck_clean(img_, &report);
        EXPECT_TRUE(clean) << report;
        bool whole = true;
        for (const auto& [name, bytes] : image_tree(img_)) {
            // Temporaries of the unpacker and COPY a kill left are cleaned by the next run.
            const std::string base = fs::path(name).filename().string();
            if (base.rfind("~SFX", 0) == 0 || base.rfind("~CP", 0) == 0) continue;
            // A file the programs make themselves (SYSCONST, HX.BAT, the master file) may hold
            // what a run that went on after the kill made: it must only be readable. Every
            // file that comes from the disks must be whole.
            auto ref = reference_.find(name);
            if (ref != reference_.end() && !from_disks_.count(ref->second)) continue;
            const bool ok = bytes == "<dir>" ||
                            (ref != reference_.end() ? ref->second == bytes : known_.count(bytes));
            EXPECT_TRUE(ok) << name << " (" << bytes.size() << " bytes)";
            whole = whole && ok;
        }
        return clean && whole;
    }

    fs::path dir_;
    std::map<std::string, std::string> reference_;
    std::set<std::string> known_;       // contents a file may have on the way
    std::set<std::string> from_disks_;  // contents of the disks' files and archives' entries
    Image img_;
    std::string empty_;
};

// One program of the machine (SETUP, the interpreter with the unpacker in it, MSTADD) killed
// just before each of its changes of the image or its journal; the machine goes on without it.
TEST_F(ImageInstallCrash, EachProgramKilledAtEachWrite) {
    struct Program {
        const char* name;
        int step;  // every change, or every n-th for the one with hundreds
    };
    int tried = 0, good = 0;
    std::string figures;
    for (const Program& prog :
         {Program{"SETUP.EXE", 1}, Program{"COMMAND.COM", 2}, Program{"MSTADD.EXE", 1}}) {
        int points = 0;
        for (int n = 1; n < 2000; n += prog.step) {
            fresh();
            const std::string kill = std::string(prog.name) + ":" + std::to_string(n);
            ::setenv("DOSRUN_TEST_IMAGE_KILL", kill.c_str(), 1);
            const auto r = scenario::run(dir_ / "run", install_args(img_.file.string()), kKeys);
            ::unsetenv("DOSRUN_TEST_IMAGE_KILL");
            const bool finished = r.status == 0 && image_tree(img_) == reference_;
            if (finished) break;  // it made fewer changes than n: no kill
            ++points;
            ++tried;
            good += check(kill);
        }
        figures += " " + std::string(prog.name) + ":" + std::to_string(points);
        EXPECT_GT(points, 0) << prog.name;
    }
    std::printf("program killed at a write: %d points (%s), clean and whole: %d\n", tried,
                figures.c_str() + 1, good);
    EXPECT_EQ(good, tried);
}

// The whole machine (dosrun and every program) killed at moments spread over the installation.
TEST_F(ImageInstallCrash, MachineKilledAtManyMoments) {
    const fs::path keys = dir_ / "keys";
    scenario::write_file(keys, kKeys);
    std::vector<std::string> args = {scenario::bin("dosrun").string(), "--headless", "--keys",
                                     keys.string()};
    for (const std::string& a : install_args(img_.file.string())) args.push_back(a);
    int tried = 0, good = 0;
    for (int us = 1000; us <= 40000; us += 1000) {
        fresh();
        const pid_t dosrun = start(args);
        ASSERT_GT(dosrun, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(us));
        kill_machine(dosrun);
        ++tried;
        good += check("killed " + std::to_string(us) + " us after the start");
    }
    std::printf("machine killed: %d moments, clean and whole: %d\n", tried, good);
    EXPECT_EQ(good, tried);
}

}  // namespace
