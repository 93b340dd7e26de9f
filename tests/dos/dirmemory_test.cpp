// The directory memory's files: a later process takes a large directory's names from the file
// an earlier listing left, only while the directory is exactly as it was then, and whatever the
// file or its folder look like, it answers as if the directory were read. Each process here is
// a forked child that looks names up on the test machine and reports what it found; the parent
// never looks names up itself, so that its own memory stays out of the way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dos/drives/host/dos_dircache_file.h"
#include "dos_machine.h"
#include "pc/dos.h"
#include "pc/dosfs.h"

namespace {

using dostest::read_file;
using dostest::write_file;
namespace fs = std::filesystem;
namespace dirfile = pc::dosfs::detail::dirfile;

// Runs `work` in a child process and gives back what it returned.
std::string in_child(const std::function<std::string()>& work) {
    int out[2];
    if (::pipe(out) != 0) return "no pipe";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        std::string said = work();
        ssize_t n = ::write(out[1], said.data(), said.size());
        ::_exit(n == static_cast<ssize_t>(said.size()) ? 0 : 1);
    }
    ::close(out[1]);
    std::string said;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, n);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
    return said;
}

// "NAME+" for each name that exists, "NAME-" for each that does not, as one process sees them.
std::string look(const std::vector<std::string>& names) {
    return in_child([&] {
        std::string out;
        for (const auto& name : names)
            out += name + (dos::access(name.c_str(), 0) == 0 ? "+ " : "- ");
        return out;
    });
}

// Every file of the current directory as one process lists it.
std::string listed() {
    return in_child([] {
        std::string out;
        dos::ffblk block;
        for (int rc = dos::findfirst("*.*", &block, 0); rc == 0; rc = dos::findnext(&block))
            out += std::string(block.ff_name) + ",";
        return out;
    });
}

// What the listing must be: the visible names of the host directory, upper case, in order.
std::string expected_listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename();
        if (!e.is_regular_file() || !pc::dosfs::is_dos_name(name)) continue;
        std::transform(name.begin(), name.end(), name.begin(), ::toupper);
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::string out;
    for (const auto& n : names) out += n + ",";
    return out;
}

// Files enough for the directory to count as large on its file system.
void make_large(const fs::path& dir) {
    fs::create_directories(dir);
    for (int n = 0; n < 20000; ++n) {
        struct stat st;
        if (n >= 1000 && ::stat(dir.c_str(), &st) == 0 && dirfile::large(st)) return;
        char name[16];
        std::snprintf(name, sizeof name, "F%04d.DAT", n);
        write_file(dir / name, "x");
    }
}

// Past the time grain of the directory's last change, so that a listing now is sure.
void settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

class DirMemory : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"DOSRUN_DIR_MEMORY", "XDG_CACHE_HOME", "HOME"})
            if (const char* v = std::getenv(name)) saved.emplace_back(name, v);
        c = m.fixed('C');
        m.current('C');
        memory = m.dir() / "memory";
        ::setenv("DOSRUN_DIR_MEMORY", memory.c_str(), 1);
        make_large(c);
        write_file(c / "lower.dat", "lower");
        settle();
    }
    void TearDown() override {
        for (const char* name : {"DOSRUN_DIR_MEMORY", "XDG_CACHE_HOME", "HOME"}) ::unsetenv(name);
        for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
    }

    // The file of directory `dir` in the folder, when there is one.
    std::optional<fs::path> file_of(const fs::path& dir, const fs::path& folder) const {
        struct stat st;
        if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
        char name[48];
        std::snprintf(name, sizeof name, "d%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino));
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(folder / name, ec))) return std::nullopt;
        return folder / name;
    }
    // Whether a process would take the directory's names from its file now.
    bool usable(const fs::path& dir) const {
        pc::dosfs::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st;
        return fd && ::fstat(fd.get(), &st) == 0 && dirfile::Listing::load(fd.get(), st);
    }

    std::vector<std::pair<std::string, std::string>> saved;
    dostest::TestMachine m;
    fs::path c, memory;
};

// Every change of the host's shows at the next lookup, right after it and once it has settled
// (when a new file is written), for single names and for the whole listing.
TEST_F(DirMemory, FollowsEveryChange) {
    EXPECT_EQ(look({"LOWER.DAT"}), "LOWER.DAT+ ");
    ASSERT_TRUE(file_of(c, memory));
    EXPECT_TRUE(usable(c));
    EXPECT_EQ(fs::status(memory).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(*file_of(c, memory)).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);

    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> names;
        std::string found;
    };
    const Step steps[] = {
        {"nothing changed", [] {}, {"LOWER.DAT", "ADDED.DAT"}, "LOWER.DAT+ ADDED.DAT- "},
        {"a name added",
         [&] { write_file(c / "added.dat", "a"); },
         {"LOWER.DAT", "ADDED.DAT"},
         "LOWER.DAT+ ADDED.DAT+ "},
        {"a name removed",
         [&] { fs::remove(c / "lower.dat"); },
         {"LOWER.DAT", "ADDED.DAT"},
         "LOWER.DAT- ADDED.DAT+ "},
        {"a name renamed",
         [&] { fs::rename(c / "added.dat", c / "Renamed.Dat"); },
         {"ADDED.DAT", "RENAMED.DAT"},
         "ADDED.DAT- RENAMED.DAT+ "},
        {"a spelling replaced by another",
         [&] {
             fs::remove(c / "Renamed.Dat");
             write_file(c / "renamed.DAT", "r");
         },
         {"RENAMED.DAT"},
         "RENAMED.DAT+ "},
    };
    for (const auto& step : steps) {
        step.change();
        EXPECT_EQ(look(step.names), step.found) << step.what << ", at once";
        EXPECT_EQ(listed(), expected_listing(c)) << step.what << ", at once";
        settle();
        EXPECT_EQ(look(step.names), step.found) << step.what << ", settled";
        EXPECT_TRUE(usable(c)) << step.what;
        EXPECT_EQ(look(step.names), step.found) << step.what << ", from the file";
        EXPECT_EQ(listed(), expected_listing(c)) << step.what << ", from the file";
    }
}

// A listing made within the time grain of the directory's last change is never written: a
// change in the same instant could carry the same times and would be lost to every later
// process.
TEST_F(DirMemory, ListingInTheSameInstantAsAChangeIsNotKept) {
    write_file(c / "late.dat", "late");
    struct stat changed;
    ASSERT_EQ(::stat(c.c_str(), &changed), 0);
    EXPECT_EQ(look({"LATE.DAT"}), "LATE.DAT+ ");
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const double since = static_cast<double>(now.tv_sec - changed.st_ctim.tv_sec) +
                         static_cast<double>(now.tv_nsec - changed.st_ctim.tv_nsec) / 1e9;
    if (since < 0.015) {  // else the child may have listed after the grain: nothing to tell
        EXPECT_FALSE(file_of(c, memory));
    }
    settle();
    EXPECT_EQ(look({"LATE.DAT"}), "LATE.DAT+ ");
    EXPECT_TRUE(usable(c));
}

// A new directory that the file system gives the inode of a removed one is read as it is.
TEST_F(DirMemory, InodeReusedByANewDirectory) {
    const fs::path sub = c / "SUB";
    make_large(sub);
    write_file(sub / "old.dat", "old");
    settle();
    EXPECT_EQ(look({"SUB\\OLD.DAT"}), "SUB\\OLD.DAT+ ");
    ASSERT_TRUE(usable(sub));
    struct stat before, after;
    ASSERT_EQ(::stat(sub.c_str(), &before), 0);
    fs::remove_all(sub);
    // New directories until the file system hands out the inode again (ext4 mostly does at once).
    std::string reused;
    for (int n = 0; n < 200 && reused.empty(); ++n) {
        const std::string name = "N" + std::to_string(n);
        fs::create_directory(c / name);
        if (::stat((c / name).c_str(), &after) == 0 && after.st_ino == before.st_ino) reused = name;
    }
    if (reused.empty()) GTEST_SKIP() << "the file system gave every new directory another inode";
    make_large(c / reused);
    write_file(c / reused / "new.dat", "new");
    EXPECT_EQ(look({reused + "\\OLD.DAT", reused + "\\NEW.DAT"}),
              reused + "\\OLD.DAT- " + reused + "\\NEW.DAT+ ");
    settle();
    EXPECT_EQ(look({reused + "\\OLD.DAT", reused + "\\NEW.DAT"}),
              reused + "\\OLD.DAT- " + reused + "\\NEW.DAT+ ");
}

// A damaged or foreign file in the directory's place costs a reading of the directory, never a
// wrong answer; the next sure listing puts a sound file there again.
TEST_F(DirMemory, DamagedOrForeignFilesAreReplaced) {
    EXPECT_EQ(look({"LOWER.DAT"}), "LOWER.DAT+ ");
    const auto file = file_of(c, memory);
    ASSERT_TRUE(file);
    const std::string good = read_file(*file);
    ASSERT_GT(good.size(), 112u);
    const fs::path elsewhere = m.dir() / "elsewhere";
    auto rewrite = [&](std::string bytes) {
        return [&, bytes] {
            fs::remove(*file);
            write_file(*file, bytes);
            fs::permissions(*file, fs::perms::owner_read | fs::perms::owner_write);
        };
    };
    auto flipped = [&](std::size_t at) {
        std::string bytes = good;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x04);
        return bytes;
    };
    const std::size_t lower_at = good.find("lower.dat");
    ASSERT_NE(lower_at, std::string::npos);
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"empty", rewrite("")},
        {"truncated", rewrite(good.substr(0, good.size() / 2))},
        {"a record short", rewrite(good.substr(0, good.size() - 12))},
        {"a record more", rewrite(good + std::string(12, '\0'))},
        {"header only", rewrite(good.substr(0, 112))},
        {"another magic", rewrite(flipped(0))},
        {"another version", rewrite(flipped(8))},
        {"another name size", rewrite(flipped(12))},
        {"a name damaged", rewrite(flipped(lower_at))},
        {"the checksum damaged", rewrite(flipped(104))},
        {"a link in its place",
         [&] {
             write_file(elsewhere, good);
             fs::remove(*file);
             fs::create_symlink(elsewhere, *file);
         }},
        {"a pipe in its place",
         [&] {
             fs::remove(*file);
             ASSERT_EQ(::mkfifo(file->c_str(), 0600), 0);
         }},
        {"writable by others",
         [&] {
             rewrite(good)();
             fs::permissions(*file, fs::perms::all);
         }},
    };
    for (const auto& k : cases) {
        k.make();
        EXPECT_EQ(look({"LOWER.DAT", "NONE.DAT"}), "LOWER.DAT+ NONE.DAT- ") << k.what;
        EXPECT_EQ(listed(), expected_listing(c)) << k.what;
        EXPECT_EQ(read_file(*file), good) << k.what;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(*file))) << k.what;
        EXPECT_EQ(fs::status(*file).permissions(), fs::perms::owner_read | fs::perms::owner_write)
            << k.what;
    }
    EXPECT_EQ(read_file(elsewhere), good);  // a link is replaced, never written through
}

// A file that is sound but lies (names that are not there, a name that is not a visible host
// name) costs a lookup and goes; an entry is never taken from it unchecked.
TEST_F(DirMemory, AFileThatLiesIsDropped) {
    EXPECT_EQ(look({"LOWER.DAT"}), "LOWER.DAT+ ");
    const std::string good = read_file(*file_of(c, memory));
    pc::dosfs::Fd fd(::open(c.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    ASSERT_EQ(::fstat(fd.get(), &st), 0);
    auto name = [](const char* text) {
        dirfile::HostName n{};
        std::copy(text, text + std::strlen(text), n.begin());
        return n;
    };
    dirfile::save(fd.get(), st, [&] { return std::vector{name("ghost.dat"), name("lower.dat")}; });
    ASSERT_TRUE(usable(c));
    EXPECT_EQ(look({"GHOST.DAT", "LOWER.DAT"}), "GHOST.DAT- LOWER.DAT+ ");
    EXPECT_EQ(read_file(*file_of(c, memory)), good);

    dirfile::save(fd.get(), st, [&] {
        return std::vector{name("../LOWER.DAT"), name("lower.dat")};
    });
    EXPECT_EQ(listed(), expected_listing(c));
    EXPECT_EQ(read_file(*file_of(c, memory)), good);
}

// The names of a sound file, in its order.
std::vector<dirfile::HostName> records_of(const std::string& file) {
    std::vector<dirfile::HostName> out;
    for (std::size_t at = 112; at + 12 <= file.size(); at += 12) {
        dirfile::HostName n;
        std::memcpy(n.data(), file.data() + at, n.size());
        out.push_back(n);
    }
    return out;
}

// Writes a file for `dir` as it is now holding `names` as given, with a sound header and
// checksum (what someone with the user's rights could write).
void forge(const fs::path& dir, const std::vector<dirfile::HostName>& names) {
    pc::dosfs::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    ASSERT_EQ(::fstat(fd.get(), &st), 0);
    dirfile::save(fd.get(), st, [&] { return names; });
}

// A file whose names are not in strictly increasing order is never used (a lookup's search
// could miss a name that is there); the next listing replaces it.
TEST_F(DirMemory, AFileOutOfOrderIsNotUsed) {
    EXPECT_EQ(look({"LOWER.DAT"}), "LOWER.DAT+ ");
    const auto file = file_of(c, memory);
    ASSERT_TRUE(file);
    const std::string good = read_file(*file);
    const auto sound = records_of(good);
    const auto lower = std::find_if(sound.begin(), sound.end(), [](const dirfile::HostName& n) {
        return std::string(n.data(), ::strnlen(n.data(), n.size())) == "lower.dat";
    });
    ASSERT_NE(lower, sound.end());
    ASSERT_GT(sound.size(), 100u);
    struct Case {
        const char* what;
        std::vector<dirfile::HostName> names;
    };
    std::vector<dirfile::HostName> moved_first{*lower}, twice = sound;
    for (auto it = sound.begin(); it != sound.end(); ++it)
        if (it != lower) moved_first.push_back(*it);
    twice.insert(twice.begin() + (lower - sound.begin()), *lower);
    const Case cases[] = {
        {"a name out of its place", moved_first},
        {"a name twice", twice},
    };
    for (const auto& k : cases) {
        forge(c, k.names);
        EXPECT_FALSE(usable(c)) << k.what;
        EXPECT_EQ(look({"LOWER.DAT", "NONE.DAT"}), "LOWER.DAT+ NONE.DAT- ") << k.what;
        EXPECT_EQ(listed(), expected_listing(c)) << k.what;
        EXPECT_TRUE(read_file(*file) == good) << k.what;
    }
}

// A name that a file leaves out (sound, in order, checksum recomputed) is looked for on the host
// before anything of that name is made: it is found under its own spelling, and no second host
// entry differing only in case appears beside it.
TEST_F(DirMemory, ANameAFileLeavesOutIsNotMadeTwice) {
    EXPECT_EQ(look({"LOWER.DAT"}), "LOWER.DAT+ ");
    auto hidden = records_of(read_file(*file_of(c, memory)));
    std::erase_if(hidden, [](const dirfile::HostName& n) {
        return std::string(n.data(), ::strnlen(n.data(), n.size())) == "lower.dat";
    });
    struct Case {
        const char* what;
        std::function<std::string()> make;  // in the child: what the call said
        std::string said;
        std::string lower;  // what lower.dat holds then
    };
    auto created = [](int handle) {
        if (handle < 0) return std::string("failed");
        const bool wrote = dos::write(handle, "new", 3) == 3;
        return dos::close(handle) == 0 && wrote ? std::string("made") : std::string("failed");
    };
    const Case cases[] = {
        {"creat", [&] { return created(dos::creat("LOWER.DAT", dos::s_iwrite)); }, "made", "new"},
        {"open to create",
         [&] {
             return created(dos::open("LOWER.DAT", dos::o_wronly | dos::o_creat | dos::o_trunc,
                                      dos::s_iwrite));
         },
         "made", "new"},
        {"open to create, not there before",
         [&] {
             const int h =
                 dos::open("LOWER.DAT", dos::o_wronly | dos::o_creat | dos::o_excl, dos::s_iwrite);
             if (h >= 0) dos::close(h);
             return std::string(h < 0 && dos::doserrno == dos::E_FILE_EXISTS ? "exists" : "made");
         },
         "exists", "lower"},
        {"mkdir", [] { return std::string(dos::mkdir("LOWER.DAT") == 0 ? "made" : "refused"); },
         "refused", "lower"},
        {"rename onto it",
         [] {
             return std::string(dos::rename("F0000.DAT", "LOWER.DAT") == 0 ? "made" : "refused");
         },
         "refused", "lower"},
    };
    for (const auto& k : cases) {
        write_file(c / "lower.dat", "lower");
        settle();
        forge(c, hidden);
        ASSERT_TRUE(usable(c)) << k.what;
        EXPECT_EQ(in_child(k.make), k.said) << k.what;
        const auto names = names_in(c);
        EXPECT_EQ(std::count(names.begin(), names.end(), "LOWER.DAT"), 0) << k.what;
        EXPECT_EQ(read_file(c / "lower.dat"), k.lower) << k.what;
        EXPECT_TRUE(fs::exists(c / "F0000.DAT")) << k.what;
        std::error_code ec;
        fs::remove_all(c / "LOWER.DAT", ec);  // what a failing run made, for the next case
        if (!fs::exists(c / "F0000.DAT")) write_file(c / "F0000.DAT", "x");
    }
}

// Where the files go: the folder named, else the user's cache folder; nowhere when it is turned
// off, cannot be made, or is not the user's own, and the answers stay the same.
TEST_F(DirMemory, WhereTheFilesGo) {
    const fs::path real = m.dir() / "real";
    fs::create_directory(real);
    fs::permissions(real, fs::perms::owner_all);
    write_file(m.dir() / "plain", "a file, not a folder");
    struct Case {
        const char* what;
        std::function<void()> prepare;
        fs::path expect_folder;  // where the file must be; empty: none anywhere looked at
        std::vector<fs::path> looked_at;
    };
    auto set = [](const char* name, const std::string& value) {
        return [=] { ::setenv(name, value.c_str(), 1); };
    };
    const fs::path xdg = m.dir() / "xdg", home = m.dir() / "home";
    const Case cases[] = {
        {"the named folder, made",
         set("DOSRUN_DIR_MEMORY", (m.dir() / "new" / "mem").string()),
         m.dir() / "new" / "mem",
         {}},
        {"turned off", set("DOSRUN_DIR_MEMORY", "off"), {}, {memory}},
        {"a relative folder", set("DOSRUN_DIR_MEMORY", "relative"), {}, {"relative"}},
        {"a folder open to others",
         [&] {
             fs::create_directory(m.dir() / "open");
             fs::permissions(m.dir() / "open",
                             fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
             ::setenv("DOSRUN_DIR_MEMORY", (m.dir() / "open").c_str(), 1);
         },
         {},
         {m.dir() / "open"}},
        {"a link to a folder",
         [&] {
             fs::create_directory_symlink(real, m.dir() / "link");
             ::setenv("DOSRUN_DIR_MEMORY", (m.dir() / "link").c_str(), 1);
         },
         {},
         {real}},
        {"under a file", set("DOSRUN_DIR_MEMORY", (m.dir() / "plain" / "mem").string()), {}, {}},
        {"XDG_CACHE_HOME",
         [&] {
             ::unsetenv("DOSRUN_DIR_MEMORY");
             ::setenv("XDG_CACHE_HOME", xdg.c_str(), 1);
         },
         xdg / "helixar-setup",
         {}},
        {"HOME",
         [&] {
             ::unsetenv("DOSRUN_DIR_MEMORY");
             ::unsetenv("XDG_CACHE_HOME");
             fs::create_directory(home);
             ::setenv("HOME", home.c_str(), 1);
         },
         home / ".cache" / "helixar-setup",
         {}},
        {"no home at all",
         [&] {
             ::unsetenv("DOSRUN_DIR_MEMORY");
             ::unsetenv("XDG_CACHE_HOME");
             ::unsetenv("HOME");
         },
         {},
         {}},
    };
    for (const auto& k : cases) {
        k.prepare();
        EXPECT_EQ(look({"LOWER.DAT"}), "LOWER.DAT+ ") << k.what;
        if (!k.expect_folder.empty()) {
            EXPECT_TRUE(file_of(c, k.expect_folder)) << k.what;
            EXPECT_EQ(fs::status(k.expect_folder).permissions(), fs::perms::owner_all) << k.what;
        }
        for (const auto& folder : k.looked_at)
            EXPECT_EQ(names_in(folder), std::vector<std::string>{}) << k.what;
    }
    EXPECT_EQ(fs::status(home / ".cache").permissions(), fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(m.dir() / "plain" / "mem"));
}

// The folder keeps the newest files up to its bound, and drops what crashed writers left.
TEST_F(DirMemory, FolderKeepsTheNewest) {
    fs::create_directory(memory);
    fs::permissions(memory, fs::perms::owner_all);
    auto aged = [&](const std::string& name, std::time_t seconds_ago) {
        write_file(memory / name, "old");
        timespec times[2] = {{std::time(nullptr) - seconds_ago, 0},
                             {std::time(nullptr) - seconds_ago, 0}};
        ::utimensat(AT_FDCWD, (memory / name).c_str(), times, 0);
    };
    for (int n = 0; n < 40; ++n) aged("d1-" + std::to_string(100 + n), 1000 - n);  // d1-100 oldest
    aged(".tmp-1-d1-1", 2 * 3600);
    aged(".tmp-2-d1-2", 60);
    aged("notes.txt", 5000);
    EXPECT_EQ(look({"LOWER.DAT"}), "LOWER.DAT+ ");
    const auto file = file_of(c, memory);
    ASSERT_TRUE(file);
    std::vector<std::string> expected = {".tmp-2-d1-2", "notes.txt", file->filename()};
    for (int n = 40 - 31; n < 40; ++n) expected.push_back("d1-" + std::to_string(100 + n));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(memory), expected);
}

}  // namespace
