// COPY of many files (more than it copies one by one), through dosrun: whatever the way the
// files are written, the screen and the disk are what copying them one by one gives, after an
// overwrite, an error in the middle, a full disk or the machine switched off.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "scenario.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 150;

std::string name_of(int n, const char* ext = ".DAT") {
    char name[16];
    std::snprintf(name, sizeof name, "F%04d%s", n, ext);
    return name;
}

// Each file its own bytes, permission bits and date, so that a mix-up shows.
std::string contents_of(int n, std::size_t size) {
    std::string data = "file " + std::to_string(n) + "\r\n";
    for (std::size_t i = 0; data.size() < size; ++i)
        data.push_back(static_cast<char>('a' + (i * 7 + static_cast<std::size_t>(n)) % 26));
    return data;
}

fs::file_time_type date_of(int n) {
    static const fs::file_time_type base = fs::file_time_type::clock::now();
    return base - std::chrono::hours(24 + n);
}

void make_sources(const fs::path& a, int count, std::size_t size) {
    for (int n = 0; n < count; ++n) {
        const fs::path file = a / name_of(n);
        scenario::write_file(file, contents_of(n, size));
        fs::last_write_time(file, date_of(n));
        fs::permissions(file, n % 3 == 0 ? fs::perms(0755) : fs::perms(0644));
    }
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Files F0000 ... up to `count` with extension `ext` in `dir` are the sources' copies, whole,
// with the source's date and permission bits.
void expect_copies(const fs::path& dir, int count, std::size_t size, const char* ext = ".DAT") {
    for (int n = 0; n < count; ++n) {
        SCOPED_TRACE(name_of(n, ext));
        const fs::path file = dir / name_of(n, ext);
        ASSERT_TRUE(fs::exists(file));
        EXPECT_EQ(scenario::read_file(file), contents_of(n, size));
        EXPECT_EQ(fs::last_write_time(file), date_of(n));
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                  n % 3 == 0 ? fs::perms(0755) : fs::perms(0644));
    }
}

std::string listed(int from, int to) {
    std::string lines;
    for (int n = from; n < to; ++n) lines += "A:\\" + name_of(n) + "\r\n";
    return lines;
}

}  // namespace

// The forms that copy many files, and the cases that leave the fast way (an overwrite, another
// spelling there, a directory in the way, messages into a file that is itself copied): each as
// one by one.
TEST(CopyMany, AsOneByOne) {
    constexpr std::size_t kSize = 300;
    struct Case {
        const char* what;
        std::function<void(const fs::path& a, const fs::path& d)> before;  // the drives' folders
        const char* command;
        int status;
        std::function<void(const fs::path& d, const scenario::Result& run)> check;
    };
    const Case cases[] = {
        {"into an empty folder's root", [](const fs::path&, const fs::path&) {},
         "COPY A:*.DAT D:\\", 0,
         [](const fs::path& d, const scenario::Result& run) {
             expect_copies(d, kFiles, kSize);
             EXPECT_EQ(names_in(d).size(), std::size_t{kFiles});
             EXPECT_EQ(run.dump.line(23), "A:" + name_of(kFiles - 1)) << run.dump.str();
             EXPECT_EQ(run.dump.line(24), "      150 file(s) copied") << run.dump.str();
         }},
        {"into a subdirectory, with a name pattern",
         [](const fs::path&, const fs::path& d) { fs::create_directories(d / "SUB"); },
         "COPY A:*.DAT D:\\SUB\\*.BAK", 0,
         [](const fs::path& d, const scenario::Result&) {
             expect_copies(d / "SUB", kFiles, kSize, ".BAK");
             EXPECT_EQ(names_in(d / "SUB").size(), std::size_t{kFiles});
         }},
        {"over files there, one under another spelling",
         [](const fs::path&, const fs::path& d) {
             scenario::write_file(d / "F0130.DAT", "old");
             scenario::write_file(d / "f0140.dat", "old");
             scenario::write_file(d / "KEEP.TXT", "kept");
         },
         "COPY A:*.DAT D:\\", 0,
         [](const fs::path& d, const scenario::Result&) {
             expect_copies(d, kFiles, kSize);
             EXPECT_EQ(names_in(d).size(), std::size_t{kFiles + 1});  // one F0140.DAT
             EXPECT_EQ(scenario::read_file(d / "KEEP.TXT"), "kept");
         }},
        {"a directory in the way in the middle",
         [](const fs::path&, const fs::path& d) { fs::create_directories(d / "F0140.DAT"); },
         "COPY A:*.DAT D:\\", 1,
         [](const fs::path& d, const scenario::Result& run) {
             expect_copies(d, 140, kSize);
             EXPECT_EQ(names_in(d).size(), std::size_t{141});
             EXPECT_TRUE(fs::is_directory(d / "F0140.DAT"));
             EXPECT_EQ(run.dump.line(22), "A:F0140.DAT") << run.dump.str();
             EXPECT_EQ(run.dump.line(23), "Access denied") << run.dump.str();
             EXPECT_EQ(run.dump.line(24), "      140 file(s) copied") << run.dump.str();
         }},
        {"from a subdirectory, one file a link inside the drive, one a link leading out",
         [](const fs::path& a, const fs::path&) {
             fs::create_directories(a / "SUB");
             fs::create_directories(a / "ELSE");
             for (int n = 0; n < kFiles; ++n) fs::rename(a / name_of(n), a / "SUB" / name_of(n));
             fs::rename(a / "SUB" / name_of(7), a / "ELSE" / name_of(7));
             fs::create_symlink("../ELSE/" + name_of(7), a / "SUB" / name_of(7));
             fs::rename(a / "SUB" / name_of(8), a.parent_path() / name_of(8));
             fs::create_symlink("../../" + name_of(8), a / "SUB" / name_of(8));
         },
         "COPY A:\\SUB\\*.DAT D:\\", 0,
         [](const fs::path& d, const scenario::Result& run) {
             expect_copies(d, 8, kSize);
             EXPECT_FALSE(fs::exists(d / name_of(8)));
             for (int n = 9; n < kFiles; ++n) {
                 SCOPED_TRACE(name_of(n));
                 EXPECT_EQ(scenario::read_file(d / name_of(n)), contents_of(n, kSize));
                 EXPECT_EQ(fs::last_write_time(d / name_of(n)), date_of(n));
             }
             EXPECT_EQ(names_in(d).size(), std::size_t{kFiles - 1});
             EXPECT_EQ(run.dump.line(24), "      149 file(s) copied") << run.dump.str();
         }},
        {"one source in the middle under a lower-case name",
         [](const fs::path& a, const fs::path&) { fs::rename(a / name_of(70), a / "f0070.dat"); },
         "COPY A:*.DAT D:\\", 0,
         [](const fs::path& d, const scenario::Result& run) {
             expect_copies(d, kFiles, kSize);
             EXPECT_EQ(names_in(d).size(), std::size_t{kFiles});
             EXPECT_EQ(run.dump.line(24), "      150 file(s) copied") << run.dump.str();
         }},
        {"joined into one file", [](const fs::path&, const fs::path&) {},
         "COPY A:*.DAT D:\\ALL.DAT", 0,
         [](const fs::path& d, const scenario::Result& run) {
             std::string all;
             for (int n = 0; n < kFiles; ++n) all += contents_of(n, kSize);
             EXPECT_EQ(scenario::read_file(d / "ALL.DAT"), all + "\x1a");
             EXPECT_EQ(names_in(d), std::vector<std::string>{"ALL.DAT"});
             EXPECT_EQ(run.dump.line(24), "        1 file(s) copied") << run.dump.str();
         }},
        {"its messages into a file it copies", [](const fs::path&, const fs::path&) {},
         "COPY A:\\*.* D:\\ > A:\\F0010.LOG", 0,
         [](const fs::path& d, const scenario::Result&) {
             expect_copies(d, kFiles, kSize);
             // The list as it stood when the file's turn came: every name before it and its own.
             EXPECT_EQ(scenario::read_file(d / "F0010.LOG"), listed(0, 11) + "A:\\F0010.LOG\r\n");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path dir = scenario::scratch("copy_many");
        fs::path a = dir / "a", d = dir / "d";
        make_sources(a, kFiles, kSize);
        fs::create_directories(d);
        c.before(a, d);
        scenario::Result run = scenario::run(dir,
                                             {"--drive", "A=" + a.string(), "--drive",
                                              "D=" + d.string(), "--", "COMMAND", "/C", c.command},
                                             "");
        EXPECT_EQ(run.status, c.status) << run.err << run.dump.str();
        c.check(d, run);
        for (const auto& e : fs::recursive_directory_iterator(dir))
            EXPECT_NE(e.path().extension(), ".$$$") << "a temporary was left: " << e.path();
    }
}

// Onto a full disk: as many whole copies as one by one fit, in order (the disk has no room for
// another), the old file of a later name as it was, nothing partial, DOS's message.
TEST(CopyMany, OntoAFullDiskStopsWhereOneByOneStops) {
    constexpr std::size_t kSize = 64 * 1024;
    fs::path dir = scenario::scratch("copy_many_full");
    fs::path a = dir / "a", full = dir / "full";
    scenario::SmallDisk disk(full, "size=1m");
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    make_sources(a, kFiles, kSize);
    scenario::write_file(full / name_of(kFiles - 1), "old");

    scenario::Result run =
        scenario::run(dir,
                      {"--drive", "A=" + a.string(), "--drive", "F=" + full.string(), "--",
                       "COMMAND", "/C", "COPY A:*.DAT F:\\"},
                      "");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_GT(run.dump.find("Insufficient disk space"), 0) << run.dump.str();
    const std::vector<std::string> left = names_in(full);
    ASSERT_GE(left.size(), 2u);
    const int copied = static_cast<int>(left.size()) - 1;  // and the old file
    EXPECT_LT(copied, kFiles - 1);
    expect_copies(full, copied, kSize);
    EXPECT_EQ(scenario::read_file(full / name_of(kFiles - 1)), "old");
    char count[32];
    std::snprintf(count, sizeof count, "%9d file(s) copied", copied);
    EXPECT_GT(run.dump.find(count), 0) << run.dump.str();
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(full.c_str(), &vfs), 0);
    EXPECT_LT(static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_bsize, kSize)
        << "the copy stopped while one more file had room";
}

// The machine switched off in the middle of a copy: the files there are the first ones, each
// whole; nothing partial or temporary.
TEST(CopyMany, SwitchedOffInTheMiddleLeavesTheFirstFilesWhole) {
    constexpr int kCount = 300;
    constexpr std::size_t kSize = 32 * 1024;
    fs::path dir = scenario::scratch("copy_many_off");
    fs::path a = dir / "a", d = dir / "d";
    make_sources(a, kCount, kSize);
    fs::create_directories(d);
    const std::string dosrun = scenario::bin("dosrun").string();
    const std::string drive_a = "A=" + a.string(), drive_d = "D=" + d.string();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(dosrun.c_str(), dosrun.c_str(), "--headless", "--drive", drive_a.c_str(), "--drive",
                drive_d.c_str(), "--", "COMMAND /C COPY A:*.DAT D:\\", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Switched off once a few files are there (or when the copy is done by then).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    pid_t ended = 0;
    while (names_in(d).size() < 3 && std::chrono::steady_clock::now() < until &&
           (ended = ::waitpid(pid, &status, WNOHANG)) == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (ended == 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, &status, 0);
    }
    const std::vector<std::string> left = names_in(d);
    ASSERT_FALSE(left.empty());
    std::vector<std::string> first;
    for (int n = 0; n < static_cast<int>(left.size()); ++n) first.push_back(name_of(n));
    EXPECT_EQ(left, first);
    expect_copies(d, static_cast<int>(left.size()), kSize);
}
