// The image writer killed or failed at every call that changes the image or its journal, over
// a run of work shaped like an installation (directories, files of many sizes, a directory
// past one cluster, files written over, appended, cut, renamed, moved and removed, a large
// file). After each, the next mount must leave a volume fsck.fat -n finds clean and whose tree
// is exactly the one at the last commit before the kill, or at the commit under way.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>

#include "pc/dos.h"
#include "pc/fat_image.h"
#include "pc/fat_writer.h"
#include "scenario.h"

namespace {

namespace fs = std::filesystem;
using pc::image::Node;
using pc::image::Volume;
using pc::image::WFile;
using pc::image::Writer;

using scenario::quoted;

std::string pattern(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 7;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// The volume's tree as the reader sees it: "PATH\" for directories, "PATH SIZE HASH" for files,
// and its label.
std::string tree(const fs::path& image) {
    auto opened = Volume::open(image);
    if (!opened) return "unreadable: " + opened.why();
    auto v = std::move(*opened);
    std::map<std::string, std::string> lines;
    std::function<void(const Node&, const std::string&)> walk = [&](const Node& dir,
                                                                    const std::string& at) {
        std::vector<Node> entries;
        if (v->list(dir, entries) != 0) {
            lines[at] = "unlistable";
            return;
        }
        for (const Node& n : entries) {
            const std::string p = at + n.name;
            if (n.is_dir()) {
                lines[p + "\\"] = "";
                walk(n, p + "\\");
            } else {
                std::string bytes;
                if (v->read(n, bytes) != 0) bytes = "unreadable";
                lines[p] =
                    std::to_string(n.size) + " " + std::to_string(std::hash<std::string>{}(bytes));
            }
        }
    };
    walk(v->root(), "");
    std::string out = "label " + v->label() + "\n";
    for (const auto& [k, val] : lines) out += k + " " + val + "\n";
    return out;
}

bool fsck_clean(const fs::path& image) {
    return std::system(("fsck.fat -n " + quoted(image) + " >/dev/null 2>&1").c_str()) == 0;
}

// The work, as steps; `commit` after a step ends a transaction there. Stops at the first error.
struct Step {
    std::function<int(Writer&)> run;
    bool commit = true;
};

// Closing a written file commits (as DOS's close does): the tree is taken there too.
std::function<void()> g_committed;

int closed(std::unique_ptr<WFile>& f, int e) {
    const int at_close = f->close();
    if (e == 0) e = at_close;
    if (e == 0 && g_committed) g_committed();
    return e;
}

int write_file(Writer& w, const pc::image::Path& p, std::size_t size, unsigned seed,
               std::size_t piece = 700) {
    std::unique_ptr<WFile> f;
    if (int e = w.create(p, 0, f)) return e;
    const std::string data = pattern(size, seed);
    std::size_t put = 0;
    for (std::size_t at = 0; at < data.size(); at += put)
        if (int e = f->write(at, data.data() + at, std::min(piece, data.size() - at), put))
            return e;
    return closed(f, 0);
}

std::vector<Step> work() {
    std::vector<Step> steps;
    steps.push_back({[](Writer& w) { return w.mkdir({"HX"}); }});
    const std::size_t sizes[] = {0, 1, 511, 512, 513, 3000, 20000, 1024, 7000};
    for (unsigned i = 0; i < std::size(sizes); ++i)
        steps.push_back({[i, n = sizes[i]](Writer& w) {
            return write_file(w, {"HX", "F" + std::to_string(i) + ".DAT"}, n, i);
        }});
    steps.push_back({[](Writer& w) { return w.mkdir({"HX-DATA"}); }, false});
    steps.push_back({[](Writer& w) { return w.mkdir({"HX-DATA", "SAMPLE"}); }});
    for (unsigned i = 0; i < 24; ++i)  // 16 entries to a cluster: the directory grows
        steps.push_back({[i](Writer& w) {
                             return write_file(w, {"HX-DATA", "SAMPLE", "S" + std::to_string(i)},
                                               100 + i * 50, 100 + i);
                         },
                         i % 4 == 3});
    // Written over in the middle (clusters of the committed state), appended, cut.
    steps.push_back({[](Writer& w) {
        std::unique_ptr<WFile> f;
        if (int e = w.open_file({"HX", "F6.DAT"}, f)) return e;
        const std::string over = pattern(3000, 60);
        std::size_t put = 0;
        return closed(f, f->write(5000, over.data(), over.size(), put));
    }});
    steps.push_back({[](Writer& w) {
        std::unique_ptr<WFile> f;
        if (int e = w.open_file({"HX", "F5.DAT"}, f)) return e;
        const std::string more = pattern(2000, 50);
        std::size_t put = 0;
        return closed(f, f->write(f->size(), more.data(), more.size(), put));
    }});
    steps.push_back({[](Writer& w) {
        std::unique_ptr<WFile> f;
        if (int e = w.open_file({"HX", "F8.DAT"}, f)) return e;
        return closed(f, f->truncate(1500));
    }});
    steps.push_back({[](Writer& w) { return w.rename({"HX", "F1.DAT"}, {"HX", "ONE.DAT"}); }});
    steps.push_back({[](Writer& w) { return w.rename({"HX", "F2.DAT"}, {"HX-DATA", "TWO.DAT"}); }});
    steps.push_back({[](Writer& w) { return w.rename({"HX-DATA", "SAMPLE"}, {"HX", "DATA"}); }});
    steps.push_back({[](Writer& w) { return w.remove({"HX", "F3.DAT"}); }, false});
    steps.push_back({[](Writer& w) { return w.remove({"HX", "DATA", "S5"}); }});
    steps.push_back({[](Writer& w) { return w.mkdir({"TMP"}); }, false});
    steps.push_back({[](Writer& w) { return w.rmdir({"TMP"}); }, false});
    steps.push_back({[](Writer& w) {
        return w.set_attributes({"HX", "F4.DAT"}, pc::fat::kReadOnly | pc::fat::kArchive);
    }});
    // The label: a root entry and the boot sector's field, in one transaction.
    steps.push_back({[](Writer& w) { return w.set_label("HX CRASH"); }});
    // Overwritten whole (its clusters freed and taken again in one transaction), then large.
    steps.push_back({[](Writer& w) { return write_file(w, {"HX", "F7.DAT"}, 9000, 77); }});
    steps.push_back({[](Writer& w) { return write_file(w, {"HX", "LARGE"}, 300000, 99, 4096); }});
    return steps;
}

// Runs the work on `image`; `committed()` after each commit that succeeded (a close that
// failed to commit says so in its own error). 0 or the first error.
int run_work(const fs::path& image, const std::function<void()>& committed) {
    auto w = Writer::open(image).value_or(nullptr);
    if (!w) return -1;
    w->set_clock([] { return pc::image::DosStamp{0x5a21, 0x6000}; });
    g_committed = committed;
    struct Reset {
        ~Reset() { g_committed = nullptr; }
    } reset;
    for (const Step& s : work()) {
        if (int e = s.run(*w)) return e;
        if (s.commit) {
            if (int e = w->commit()) return e;
            committed();
        }
    }
    return 0;
}

int g_calls = 0;

class CrashTable : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::system("command -v mkfs.fat fsck.fat >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "needs dosfstools";
        dir_ = scenario::scratch(std::string("fatcrash_") +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        base_ = dir_ / "base.img";
        ASSERT_EQ(std::system(("mkfs.fat -C " + quoted(base_) + " 1440 >/dev/null").c_str()), 0);
        base_bytes_ = scenario::read_file(base_);
        // The reference run: the tree at every commit, and how many changing calls it makes.
        const fs::path ref = dir_ / "ref.img";
        fresh(ref);
        states_.push_back(tree(ref));
        g_calls = 0;
        pc::image::set_write_hook([] {
            ++g_calls;
            return 0;
        });
        // Taken from a copy, so that the mount of the copy leaves the run's journal alone.
        const fs::path snap = dir_ / "snap.img";
        ASSERT_EQ(run_work(ref,
                           [&] {
                               std::ofstream(snap, std::ios::binary | std::ios::trunc)
                                   << scenario::read_file(ref);
                               states_.push_back(tree(snap));
                           }),
                  0);
        pc::image::set_write_hook(nullptr);
        calls_ = g_calls;
        ASSERT_TRUE(fsck_clean(ref));
    }
    void TearDown() override { pc::image::set_write_hook(nullptr); }

    void fresh(const fs::path& image) {
        fs::remove(pc::image::journal_path(image));
        std::ofstream(image, std::ios::binary | std::ios::trunc) << base_bytes_;
    }
    // The tree after the next mount must be the one at commit `done` or the one after it.
    void check(const fs::path& image, std::size_t done, int point, int& clean) {
        const std::string now = tree(image);  // mounts: the journal is replayed or dropped
        EXPECT_FALSE(fs::exists(pc::image::journal_path(image))) << "at call " << point;
        const bool clean_now = fsck_clean(image);
        EXPECT_TRUE(clean_now) << "at call " << point;
        ASSERT_LT(done, states_.size());
        const bool as_committed =
            now == states_[done] || (done + 1 < states_.size() && now == states_[done + 1]);
        EXPECT_TRUE(as_committed) << "at call " << point << " after " << done << " commits:\n"
                                  << now << "expected:\n"
                                  << states_[done];
        if (clean_now && as_committed) ++clean;
    }

    fs::path dir_, base_;
    std::string base_bytes_;
    std::vector<std::string> states_;
    int calls_ = 0;
};

// SIGKILL just before each changing call: the process dies with its writes so far in the
// host's page cache, exactly as at any moment between two calls.
TEST_F(CrashTable, KilledAtEveryWrite) {
    const fs::path image = dir_ / "killed.img";
    int clean = 0, clean_before_mount = 0;
    for (int point = 1; point <= calls_; ++point) {
        fresh(image);
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipe_fds[0]);
            int calls = 0;
            pc::image::set_write_hook([&calls, point] {
                if (++calls == point) ::raise(SIGKILL);
                return 0;
            });
            run_work(image, [&] { (void)!::write(pipe_fds[1], "c", 1); });
            ::_exit(0);
        }
        ::close(pipe_fds[1]);
        std::size_t done = 0;
        char c;
        while (::read(pipe_fds[0], &c, 1) == 1) ++done;
        ::close(pipe_fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "at call " << point;
        if (fsck_clean(image)) ++clean_before_mount;
        check(image, done, point, clean);
    }
    EXPECT_EQ(clean, calls_);
    std::printf("kill points tried: %d, clean after the next mount: %d, clean even before it: %d\n",
                calls_, clean, clean_before_mount);
}

// The host refuses one changing call (EIO): that call's transaction is given up, the work
// stops as a program would on the error, and what was committed is there.
TEST_F(CrashTable, HostWriteErrorAtEveryWrite) {
    const fs::path image = dir_ / "failed.img";
    int clean = 0;
    for (int point = 1; point <= calls_; ++point) {
        fresh(image);
        int calls = 0;
        pc::image::set_write_hook([&calls, point] { return ++calls == point ? EIO : 0; });
        std::size_t done = 0;
        run_work(image, [&] { ++done; });
        pc::image::set_write_hook(nullptr);
        check(image, done, point, clean);
    }
    EXPECT_EQ(clean, calls_);
    std::printf("write error points tried: %d, clean: %d\n", calls_, clean);
}

}  // namespace
