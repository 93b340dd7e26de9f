// The FAT image writer on images made by mkfs.fat, checked from outside: fsck.fat -n must find
// every image clean and mtools must read back the same tree as the same operations give on a
// host folder. Then the errors DOS gives (full root, full disk, refusals), the journal, and
// programs that follow one another on one image. Host paths; sizes in bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>

#include "dos/drives/image/fat_journal.h"
#include "pc/dos.h"
#include "pc/fat_image.h"
#include "pc/fat_writer.h"
#include "scenario.h"

namespace {

namespace fs = std::filesystem;
using pc::image::Path;
using pc::image::WFile;
using pc::image::Writer;

bool have_tools() {
    return scenario::have("mkfs.fat fsck.fat mcopy mdir");
}

using scenario::quoted;
using scenario::sh;

std::string bytes_of(const fs::path& file) {
    return scenario::read_file(file);
}

void put_bytes(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Bytes that differ from one position to the next, so that a misplaced cluster shows.
std::string pattern(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// The kinds of image the writer is tried on.
enum class Kind { Floppy, Fat16, Fat16Mbr, SmallRoot };
constexpr uint64_t kMbrBytes = 63 * 512;

struct Image {
    fs::path file;
    Kind kind;
    uint64_t offset() const { return kind == Kind::Fat16Mbr ? kMbrBytes : 0; }
    std::string mtools() const {
        return quoted(file) + (offset() ? "@@" + std::to_string(offset()) : "");
    }
};

Image make_image(const fs::path& dir, Kind kind) {
    Image img{dir / "disk.img", kind};
    fs::remove(img.file);
    const fs::path flat = dir / "flat.img";
    fs::remove(flat);
    switch (kind) {
        case Kind::Floppy:
            EXPECT_EQ(sh("mkfs.fat -C -n FLOPPY " + quoted(img.file) + " 1440"), 0);
            break;
        case Kind::SmallRoot:  // 16 root entries, the rest as a floppy
            EXPECT_EQ(sh("mkfs.fat -C -r 16 " + quoted(img.file) + " 1440"), 0);
            break;
        case Kind::Fat16:
            EXPECT_EQ(sh("mkfs.fat -C -F 16 -n HARDDISK " + quoted(img.file) + " 20480"), 0);
            break;
        case Kind::Fat16Mbr: {
            EXPECT_EQ(sh("mkfs.fat -C -F 16 -h 63 -n HARDDISK " + quoted(flat) + " 20480"), 0);
            std::string mbr(kMbrBytes, '\0');
            const std::size_t e = 0x1be;
            mbr[e + 4] = 0x06;
            const uint32_t start = 63, count = 40960;
            for (int k = 0; k < 4; ++k) {
                mbr[e + 8 + k] = static_cast<char>(start >> (8 * k));
                mbr[e + 12 + k] = static_cast<char>(count >> (8 * k));
            }
            mbr[510] = '\x55';
            mbr[511] = '\xaa';
            put_bytes(img.file, mbr + bytes_of(flat));
            fs::remove(flat);
            break;
        }
    }
    return img;
}

// fsck.fat -n on the volume (cut out of a partitioned image first); its report when not clean.
std::string fsck(const Image& img) {
    fs::path volume = img.file;
    if (img.offset()) {
        volume = img.file.parent_path() / "volume.img";
        put_bytes(volume, bytes_of(img.file).substr(img.offset()));
    }
    const fs::path report = img.file.parent_path() / "fsck.txt";
    const int rc =
        std::system(("fsck.fat -n " + quoted(volume) + " >" + quoted(report) + " 2>&1").c_str());
    if (img.offset()) fs::remove(volume);
    return rc == 0 ? std::string() : bytes_of(report);
}

// A tree as text: "path/" for directories, "path size hash" for files, sorted.
std::string tree_of(const fs::path& root) {
    std::map<std::string, std::string> lines;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        std::string rel = fs::relative(it->path(), root).string();
        if (it->is_directory()) {
            lines[rel + "/"] = "";
        } else {
            const std::string b = bytes_of(it->path());
            lines[rel] =
                std::to_string(b.size()) + " " + std::to_string(std::hash<std::string>{}(b));
        }
    }
    std::string out;
    for (const auto& [k, v] : lines) out += k + (v.empty() ? "" : " " + v) + "\n";
    return out;
}

// The image's tree as mcopy copies it out.
std::string mtools_tree(const Image& img) {
    const fs::path out = img.file.parent_path() / "mcopy-out";
    fs::remove_all(out);
    fs::create_directories(out);
    if (sh("mdir -i " + img.mtools() + " ::/ | grep -q ' 0 files'") != 0) {
        EXPECT_EQ(sh("mcopy -s -n -i " + img.mtools() + " '::*' " + quoted(out)), 0);
    }
    return tree_of(out);
}

Path path_of(const std::string& dos) {
    Path p;
    std::size_t at = 0;
    while (at < dos.size()) {
        std::size_t end = dos.find('\\', at);
        if (end == std::string::npos) end = dos.size();
        if (end > at) p.push_back(dos.substr(at, end - at));
        at = end + 1;
    }
    return p;
}

std::string host_path(const std::string& dos) {
    std::string s = dos;
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

// ---- one operation, done on the image and on a folder

struct Op {
    enum What { Mkdir, Rmdir, Write, Append, WriteAt, Truncate, Remove, Rename, Many } what;
    std::string path, other;  // Rename: to; Many: name prefix
    std::size_t n = 0;        // bytes, offset or count
    unsigned seed = 1;
    Op(What w, std::string p, std::string o = "", std::size_t count = 0, unsigned s = 1)
        : what(w), path(std::move(p)), other(std::move(o)), n(count), seed(s) {}
};

int on_image(Writer& w, const Op& op) {
    const Path p = path_of(op.path);
    std::size_t put = 0;
    auto write_all = [&](WFile& f, uint64_t at, const std::string& bytes) {
        // In pieces that cross cluster boundaries, as a program writes.
        for (std::size_t done = 0; done < bytes.size();) {
            const std::size_t n = std::min<std::size_t>(1000, bytes.size() - done);
            if (int e = f.write(at + done, bytes.data() + done, n, put)) return e;
            done += put;
        }
        return 0;
    };
    std::unique_ptr<WFile> f;
    switch (op.what) {
        case Op::Mkdir:
            return w.mkdir(p);
        case Op::Rmdir:
            return w.rmdir(p);
        case Op::Remove:
            return w.remove(p);
        case Op::Rename:
            return w.rename(p, path_of(op.other));
        case Op::Write:
            if (int e = w.create(p, 0, f)) return e;
            return write_all(*f, 0, pattern(op.n, op.seed));
        case Op::Append:
            if (int e = w.open_file(p, f)) return e;
            return write_all(*f, f->size(), pattern(op.n, op.seed));
        case Op::WriteAt:
            if (int e = w.open_file(p, f)) return e;
            return write_all(*f, op.n, pattern(100, op.seed));
        case Op::Truncate:
            if (int e = w.open_file(p, f)) return e;
            return f->truncate(op.n);
        case Op::Many:
            for (std::size_t i = 0; i < op.n; ++i) {
                if (int e = w.create(path_of(op.path + "\\" + op.other + std::to_string(i)), 0, f))
                    return e;
                if (int e = write_all(*f, 0, pattern(i * 37, op.seed + static_cast<unsigned>(i))))
                    return e;
                f.reset();
            }
            return 0;
    }
    return -1;
}

void on_folder(const fs::path& root, const Op& op) {
    const fs::path p = root / host_path(op.path);
    auto write_at = [](const fs::path& file, uint64_t at, const std::string& bytes) {
        std::string b = fs::exists(file) ? bytes_of(file) : std::string();
        if (b.size() < at + bytes.size()) b.resize(at + bytes.size(), '\0');
        b.replace(at, bytes.size(), bytes);
        put_bytes(file, b);
    };
    switch (op.what) {
        case Op::Mkdir:
            fs::create_directory(p);
            break;
        case Op::Rmdir:
        case Op::Remove:
            fs::remove(p);
            break;
        case Op::Rename:
            fs::rename(p, root / host_path(op.other));
            break;
        case Op::Write:
            put_bytes(p, pattern(op.n, op.seed));
            break;
        case Op::Append:
            write_at(p, fs::file_size(p), pattern(op.n, op.seed));
            break;
        case Op::WriteAt:
            write_at(p, op.n, pattern(100, op.seed));
            break;
        case Op::Truncate:
            fs::resize_file(p, op.n);
            break;
        case Op::Many:
            for (std::size_t i = 0; i < op.n; ++i)
                put_bytes(p / (op.other + std::to_string(i)),
                          pattern(i * 37, op.seed + static_cast<unsigned>(i)));
            break;
    }
}

struct OpsCase {
    const char* name;
    std::vector<Op> ops;
};

const std::vector<OpsCase>& ops_cases() {
    static const std::vector<OpsCase> cases = {
        {"create",
         {{Op::Write, "A.TXT", "", 0},
          {Op::Write, "B.DAT", "", 1},
          {Op::Write, "C.DAT", "", 5000}}},
        {"overwrite shorter and longer",
         {{Op::Write, "A.DAT", "", 9000, 1},
          {Op::Write, "A.DAT", "", 700, 2},
          {Op::Write, "B.DAT", "", 100, 3},
          {Op::Write, "B.DAT", "", 30000, 4}}},
        {"append across clusters",
         {{Op::Write, "LOG.TXT", "", 300},
          {Op::Append, "LOG.TXT", "", 2500, 2},
          {Op::Append, "LOG.TXT", "", 1, 3}}},
        {"write inside and past the end",
         {{Op::Write, "F.DAT", "", 6000},
          {Op::WriteAt, "F.DAT", "", 2000, 5},
          {Op::WriteAt, "F.DAT", "", 9000, 6}}},
        {"truncate",
         {{Op::Write, "T.DAT", "", 7000},
          {Op::Truncate, "T.DAT", "", 1500},
          {Op::Write, "Z.DAT", "", 3000},
          {Op::Truncate, "Z.DAT", "", 0},
          {Op::Write, "G.DAT", "", 10},
          {Op::Truncate, "G.DAT", "", 5000}}},
        {"remove",
         {{Op::Write, "A.DAT", "", 4000},
          {Op::Write, "B.DAT", "", 4000},
          {Op::Remove, "A.DAT"},
          {Op::Write, "C.DAT", "", 6000}}},
        {"mkdir and rmdir nested",
         {{Op::Mkdir, "HX"},
          {Op::Mkdir, "HX\\SUB"},
          {Op::Mkdir, "HX\\SUB\\DEEP"},
          {Op::Write, "HX\\SUB\\DEEP\\F.DAT", "", 2000},
          {Op::Mkdir, "GONE"},
          {Op::Rmdir, "GONE"}}},
        {"rename files",
         {{Op::Mkdir, "D"},
          {Op::Write, "A.DAT", "", 1200},
          {Op::Rename, "A.DAT", "B.DAT"},
          {Op::Write, "C.DAT", "", 10},
          {Op::Rename, "C.DAT", "D\\C2.DAT"}}},
        {"rename and move directories",
         {{Op::Mkdir, "A"},
          {Op::Mkdir, "A\\IN"},
          {Op::Write, "A\\IN\\F.DAT", "", 800},
          {Op::Rename, "A", "B"},
          {Op::Mkdir, "C"},
          {Op::Rename, "B\\IN", "C\\MOVED"},
          {Op::Write, "C\\MOVED\\G.DAT", "", 900}}},
        {"a directory past one cluster",
         {{Op::Mkdir, "MANY"},
          {Op::Many, "MANY", "F", 70},
          {Op::Remove, "MANY\\F3"},
          {Op::Write, "MANY\\LAST", "", 10}}},
        {"a large file",
         {{Op::Mkdir, "BIG"},
          {Op::Write, "BIG\\LARGE.DAT", "", 400000, 9},
          {Op::WriteAt, "BIG\\LARGE.DAT", "", 150000, 10}}},
    };
    return cases;
}

class OnImages : public ::testing::TestWithParam<Kind> {
  protected:
    void SetUp() override {
        if (!have_tools()) GTEST_SKIP() << "needs dosfstools and mtools";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("fatwrite_") + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        dir_ = scenario::scratch(name);
    }
    fs::path dir_;
};

// Each case on a fresh image and a fresh folder: the same tree, and a clean volume after each
// operation's commit.
TEST_P(OnImages, OperationsAsOnAFolder) {
    for (const OpsCase& c : ops_cases()) {
        SCOPED_TRACE(c.name);
        Image img = make_image(dir_, GetParam());
        const fs::path folder = dir_ / "folder";
        fs::remove_all(folder);
        fs::create_directories(folder);
        auto opened = Writer::open(img.file);
        ASSERT_TRUE(opened) << opened.why();
        auto w = std::move(*opened);
        for (const Op& op : c.ops) {
            ASSERT_EQ(on_image(*w, op), 0) << op.path;
            ASSERT_EQ(w->commit(), 0);
            on_folder(folder, op);
            ASSERT_EQ(fsck(img), "") << op.path;
        }
        w.reset();
        EXPECT_FALSE(fs::exists(pc::image::journal_path(img.file)));
        EXPECT_EQ(mtools_tree(img), tree_of(folder));
    }
}

// Both FAT copies stay equal, and the reader sees what was written, with the clock's stamp.
TEST_P(OnImages, CopiesOfTheFatAndStamps) {
    Image img = make_image(dir_, GetParam());
    auto w = Writer::open(img.file).value_or(nullptr);
    ASSERT_TRUE(w);
    w->set_clock([] { return pc::image::DosStamp{0x5a21, 0x6c35}; });  // 2025-01-01 13:33:42
    ASSERT_EQ(w->mkdir({"HX"}), 0);
    std::unique_ptr<WFile> f;
    ASSERT_EQ(w->create({"HX", "SYSCONST"}, 0, f), 0);
    std::size_t put = 0;
    const std::string data = pattern(12345, 7);
    ASSERT_EQ(f->write(0, data.data(), data.size(), put), 0);
    EXPECT_EQ(put, data.size());
    f.reset();
    ASSERT_EQ(w->set_attributes({"HX", "SYSCONST"}, pc::fat::kReadOnly | pc::fat::kArchive), 0);
    ASSERT_EQ(w->commit(), 0);

    auto v = pc::image::Volume::open(img.file).value_or(nullptr);
    ASSERT_TRUE(v);
    const auto& l = v->layout();
    const std::string bytes = bytes_of(img.file).substr(img.offset());
    for (unsigned copy = 1; copy < v->bpb().fats; ++copy)
        EXPECT_EQ(bytes.substr(l.fat_offset, l.fat_bytes),
                  bytes.substr(l.fat_offset + copy * l.fat_bytes, l.fat_bytes));
    pc::image::Node hx, file;
    ASSERT_EQ(v->find(v->root(), "HX", hx), 0);
    ASSERT_EQ(v->find(hx, "SYSCONST", file), 0);
    EXPECT_EQ(file.date, 0x5a21);
    EXPECT_EQ(file.time, 0x6c35);
    EXPECT_EQ(hx.date, 0x5a21);
    EXPECT_EQ(file.attr, pc::fat::kReadOnly | pc::fat::kArchive);
    std::string back;
    ASSERT_EQ(v->read(file, back), 0);
    EXPECT_EQ(back, data);
    EXPECT_EQ(sh("mdir -i " + img.mtools() + " ::/HX | grep -q '2025-01-01  13:33'"), 0);
    EXPECT_EQ(fsck(img), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, OnImages,
                         ::testing::Values(Kind::Floppy, Kind::Fat16, Kind::Fat16Mbr),
                         [](const auto& info) {
                             switch (info.param) {
                                 case Kind::Floppy:
                                     return std::string("Fat12Floppy");
                                 case Kind::Fat16:
                                     return std::string("Fat16");
                                 case Kind::Fat16Mbr:
                                     return std::string("Fat16Partitioned");
                                 default:
                                     return std::string("Other");
                             }
                         });

// A label is the root's label entry and the boot sector's field, made, renamed and removed as
// DOS tools read them, wherever the volume sits in the file.
TEST_P(OnImages, LabelInTheRootAndTheBootSector) {
    Image img = make_image(dir_, GetParam());
    auto w = Writer::open(img.file).value_or(nullptr);
    ASSERT_TRUE(w);
    ASSERT_EQ(w->mkdir({"HX"}), 0);  // the root's entries around the label stay as they are
    for (const char* label : {"HX TEST 2", "RENAMED", ""}) {
        SCOPED_TRACE(label);
        ASSERT_EQ(w->set_label(label), 0);
        ASSERT_EQ(w->commit(), 0);
        EXPECT_EQ(w->label(), label);
        auto v = pc::image::Volume::open(img.file).value_or(nullptr);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->label(), label);
        std::string field = *label ? label : "NO NAME";
        field.resize(11, ' ');
        EXPECT_EQ(bytes_of(img.file).substr(img.offset() + 0x2b, 11), field);
        const std::string shown = scenario::shell("mlabel -s -i " + img.mtools() + " ::").output;
        EXPECT_NE(shown.find(*label ? std::string("Volume label is ") + label : "has no label"),
                  std::string::npos)
            << shown;
        EXPECT_EQ(fsck(img), "");
    }
    pc::image::Node hx;
    EXPECT_EQ(w->find({"HX"}, hx), 0);
}

class Refusals : public OnImages {};

// What DOS refuses, and the full root and the full disk: the refusal changes nothing, and
// nothing is said to be written that is not.
TEST_F(Refusals, ErrorsLeaveTheVolumeClean) {
    Image img = make_image(dir_, Kind::SmallRoot);
    auto w = Writer::open(img.file).value_or(nullptr);
    ASSERT_TRUE(w);
    std::unique_ptr<WFile> f;
    // The root holds 16 entries (one is the label when there is one).
    int made = 0;
    for (; made < 40; ++made)
        if (w->create({"F" + std::to_string(made)}, 0, f) != 0) break;
    f.reset();
    EXPECT_EQ(made, 16);
    EXPECT_EQ(w->create({"ONEMORE"}, 0, f), dos::E_ACCESS_DENIED);
    EXPECT_EQ(w->mkdir({"DIR"}), dos::E_ACCESS_DENIED);
    // No room for a label entry either: nothing changes, the boot sector's label included.
    const std::string boot_before = bytes_of(img.file).substr(0, 512);
    EXPECT_EQ(w->set_label("FULL"), dos::E_ACCESS_DENIED);
    ASSERT_EQ(w->commit(), 0);
    EXPECT_EQ(w->label(), "");
    EXPECT_EQ(bytes_of(img.file).substr(0, 512), boot_before);
    ASSERT_EQ(w->remove({"F0"}), 0);
    ASSERT_EQ(w->mkdir({"DIR"}), 0);

    struct Case {
        const char* name;
        std::function<int()> op;
        int error;
    };
    const std::vector<Case> cases = {
        {"rmdir of a directory with a file",
         [&] {
             std::unique_ptr<WFile> g;
             if (int e = w->create({"DIR", "IN"}, 0, g)) return e;
             return w->rmdir({"DIR"});
         },
         dos::E_ACCESS_DENIED},
        {"rmdir of a file", [&] { return w->rmdir({"F1"}); }, dos::E_PATH_NOT_FOUND},
        {"remove of a directory", [&] { return w->remove({"DIR"}); }, dos::E_ACCESS_DENIED},
        {"remove of what is not there", [&] { return w->remove({"NONE"}); }, dos::E_FILE_NOT_FOUND},
        {"a path through a file",
         [&] {
             return w->mkdir({"F1", "X"});
         },
         dos::E_PATH_NOT_FOUND},
        {"rename onto an existing name", [&] { return w->rename({"F1"}, {"F2"}); },
         dos::E_ACCESS_DENIED},
        {"a directory moved into itself",
         [&] {
             return w->rename({"DIR"}, {"DIR", "SUB"});
         },
         dos::E_ACCESS_DENIED},
        {"remove of a read-only file",
         [&] {
             if (int e = w->set_attributes({"F2"}, pc::fat::kReadOnly)) return e;
             return w->remove({"F2"});
         },
         dos::E_ACCESS_DENIED},
        {"create over a read-only file",
         [&] {
             std::unique_ptr<WFile> g;
             return w->create({"F2"}, 0, g);
         },
         dos::E_ACCESS_DENIED},
        {"create over a directory",
         [&] {
             std::unique_ptr<WFile> g;
             return w->create({"DIR"}, 0, g);
         },
         dos::E_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.op(), c.error);
        ASSERT_EQ(w->commit(), 0);
        EXPECT_EQ(fsck(img), "");
    }

    // The disk fills in the middle of a write: what fits is written and said, then nothing.
    ASSERT_EQ(w->create({"DIR", "BIG"}, 0, f), 0);
    const std::string big = pattern(2'000'000, 3);
    std::size_t put = 0, total = 0;
    int e = 0;
    while (total < big.size() && (e = f->write(total, big.data() + total, 65536, put)) == 0 &&
           put > 0)
        total += put;
    EXPECT_EQ(e, dos::E_DISK_FULL);
    EXPECT_EQ(w->free_clusters(), 0u);
    EXPECT_EQ(f->write(total, "x", 1, put), dos::E_DISK_FULL);
    EXPECT_EQ(put, 0u);
    EXPECT_EQ(f->size(), total);
    f.reset();
    EXPECT_EQ(w->mkdir({"DIR", "NOROOM"}), dos::E_ACCESS_DENIED);
    ASSERT_EQ(w->commit(), 0);
    EXPECT_EQ(fsck(img), "");
    const fs::path out = dir_ / "BIG";
    fs::remove(out);
    ASSERT_EQ(sh("mcopy -n -i " + img.mtools() + " ::/DIR/BIG " + quoted(out)), 0);
    EXPECT_EQ(bytes_of(out), big.substr(0, total));
    // Room again once a file goes.
    ASSERT_EQ(w->remove({"DIR", "BIG"}), 0);
    ASSERT_EQ(w->mkdir({"DIR", "NOROOM"}), 0);
    w.reset();
    EXPECT_EQ(fsck(img), "");
}

// A transaction that is never committed leaves the image as it was; what it wrote over is read
// back by the process itself before the commit.
TEST_F(Refusals, UncommittedWritesAreNotThere) {
    Image img = make_image(dir_, Kind::Floppy);
    const std::string before = pattern(5000, 1);
    {
        auto w = Writer::open(img.file).value_or(nullptr);
        std::unique_ptr<WFile> f;
        ASSERT_EQ(w->create({"KEEP.DAT"}, 0, f), 0);
        std::size_t put = 0;
        ASSERT_EQ(f->write(0, before.data(), before.size(), put), 0);
    }
    const std::string committed = bytes_of(img.file);
    const pid_t child = ::fork();
    if (child == 0) {
        auto w = Writer::open(img.file).value_or(nullptr);
        std::unique_ptr<WFile> f;
        std::size_t put = 0, got = 0;
        const std::string over = pattern(3000, 2);
        int ok = w && w->open_file({"KEEP.DAT"}, f) == 0 &&
                 f->write(1000, over.data(), over.size(), put) == 0 && w->mkdir({"NEW"}) == 0;
        std::string back(5000, '\0');
        ok =
            ok && f->read(0, back.data(), back.size(), got) == 0 && back.substr(1000, 3000) == over;
        ::_exit(ok ? 9 : 1);  // ends without a commit, as a killed program would
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 9);
    auto v =
        pc::image::Volume::open(img.file).value_or(nullptr);  // the next mount drops any journal
    ASSERT_TRUE(v);
    EXPECT_FALSE(fs::exists(pc::image::journal_path(img.file)));
    EXPECT_EQ(bytes_of(img.file).substr(0, 512 * 33), committed.substr(0, 512 * 33));
    pc::image::Node n;
    ASSERT_EQ(v->find(v->root(), "KEEP.DAT", n), 0);
    std::string back;
    ASSERT_EQ(v->read(n, back), 0);
    EXPECT_EQ(back, before);
    EXPECT_EQ(v->find(v->root(), "NEW", n), dos::E_FILE_NOT_FOUND);
    EXPECT_EQ(fsck(img), "");
}

// Programs run one after another on one image, a parent waiting while its child writes: each
// sees what the one before committed, the parent's open file included.
TEST_F(Refusals, ProgramsSeeEachOthersChanges) {
    Image img = make_image(dir_, Kind::Fat16);
    auto parent = Writer::open(img.file).value_or(nullptr);
    ASSERT_TRUE(parent);
    std::unique_ptr<WFile> log;
    std::size_t put = 0;
    ASSERT_EQ(parent->create({"LOG.TXT"}, 0, log), 0);
    ASSERT_EQ(log->write(0, "parent\r\n", 8, put), 0);
    ASSERT_EQ(parent->commit(), 0);  // before the child starts
    const pid_t child = ::fork();
    if (child == 0) {
        auto w = Writer::open(img.file).value_or(nullptr);
        std::unique_ptr<WFile> f;
        std::size_t n = 0;
        int ok = w && w->open_file({"LOG.TXT"}, f) == 0 && f->write(8, "child\r\n", 7, n) == 0 &&
                 w->mkdir({"HX"}) == 0 && w->create({"HX", "A.DAT"}, 0, f) == 0 &&
                 f->write(0, "abc", 3, n) == 0;
        f.reset();
        w.reset();
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(log->size(), 15u);
    ASSERT_EQ(log->write(15, "parent again\r\n", 14, put), 0);
    pc::image::Node n;
    ASSERT_EQ(parent->find({"HX", "A.DAT"}, n), 0);
    EXPECT_EQ(n.size, 3u);
    log.reset();
    parent.reset();
    ASSERT_EQ(sh("mtype -i " + img.mtools() + " ::/LOG.TXT | grep -c . | grep -q 3"), 0);
    EXPECT_EQ(fsck(img), "");
}

// The journal's CRC-32 is the one of ZIP and PNG: known values, and every length and
// alignment around its eight-byte steps against a byte at a time, whole and in two parts.
TEST(JournalCrc, KnownValuesAndEveryLengthAndAlignment) {
    using pc::image::journal::crc32;
    const struct {
        std::string text;
        uint32_t crc;
    } known[] = {
        {"", 0},
        {"a", 0xe8b7be43u},
        {"123456789", 0xcbf43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414fa339u},
    };
    for (const auto& k : known) EXPECT_EQ(crc32(k.text.data(), k.text.size()), k.crc) << k.text;
    auto bytewise = [](const uint8_t* p, std::size_t n) {
        uint32_t c = ~0u;
        for (std::size_t i = 0; i < n; ++i) {
            c ^= p[i];
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        }
        return ~c;
    };
    std::vector<uint8_t> data(64);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
    for (std::size_t start = 0; start < 8; ++start)
        for (std::size_t n = 0; start + n <= data.size(); ++n) {
            const uint8_t* p = data.data() + start;
            EXPECT_EQ(crc32(p, n), bytewise(p, n)) << start << " " << n;
            EXPECT_EQ(crc32(p + n / 3, n - n / 3, crc32(p, n / 3)), bytewise(p, n));
        }
}

}  // namespace
