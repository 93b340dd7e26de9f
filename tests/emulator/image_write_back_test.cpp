// What a program run in DOSBox writes on a disk image the machine writes is kept in the image:
// real .COM programs in DOSBox (skipped, with a note, where dosbox is not installed) on an
// unpartitioned and a partitioned hard-disk image and a --writable floppy, read back by mtools
// and checked by fsck.fat; read-only images stay byte for byte; and, with a stand-in for DOSBox
// that writes into its copy and then ends as told, a DOSBox that does not end normally, a
// write-back that fails and one killed at each of its writes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "com_program.h"
#include "pc/emulator.h"
#include "pc/fat_writer.h"
#include "scenario.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMbrBytes = 63 * 512;

using scenario::quoted;
using scenario::sh;

bool have_tools() {
    return scenario::have("mkfs.fat fsck.fat mcopy mtype");
}

struct Image {
    fs::path file;
    uint64_t offset = 0;  // where the volume starts
    std::string mtools() const {
        return quoted(file) + (offset ? "@@" + std::to_string(offset) : "");
    }
};

enum class Kind { Fat16, Partitioned, Floppy };

Image make_image(const fs::path& dir, Kind kind) {
    Image img{dir / "disk.img"};
    if (kind == Kind::Fat16)
        EXPECT_EQ(sh("mkfs.fat -C -F 16 " + quoted(img.file) + " 20480"), 0);
    else
        EXPECT_EQ(sh(quoted(scenario::bin("mkdisks")) + " --blank " + quoted(img.file) +
                     (kind == Kind::Floppy ? " --size 1.44M" : " --size 20M --partitioned")),
                  0);
    if (kind == Kind::Partitioned) img.offset = kMbrBytes;
    return img;
}

bool fsck_clean(const Image& img, std::string& report) {
    fs::path volume = img.file;
    if (img.offset) {
        volume = img.file.parent_path() / "volume.img";
        scenario::write_file(volume, scenario::read_file(img.file).substr(img.offset));
    }
    const scenario::Shell fsck = scenario::shell("fsck.fat -n " + quoted(volume) + " 2>&1");
    report = fsck.output;
    if (img.offset) fs::remove(volume);
    return fsck.status == 0;
}

// A file of the image as mtools reads it; empty when it is not there.
std::string mtype(const Image& img, const std::string& name) {
    return scenario::shell("mtype -i " + img.mtools() + " ::" + name + " 2>/dev/null").output;
}

bool have_dosbox() {
    return !pc::emulator::find_executable("dosbox").empty();
}

std::string screen(const scenario::Result& r) {
    return r.dump.str();
}

// The status the machine got for the program `prog` ("D:\\WRITE.COM"), or -1.
int status_of(const scenario::Result& r, const std::string& prog) {
    for (const auto& e : r.events("exit"))
        if (e["prog"].str() == prog) return static_cast<int>(e["status"].as_int());
    return -1;
}

}  // namespace

// The machine copies WRITE.COM onto the image; DOSBox runs it from there (so the machine's
// write was in the image before DOSBox got it) and it writes OUT.TXT, which the machine then
// types and lists at once, and which is in the image when dosrun has ended.
TEST(ImageWriteBack, WhatDosboxWritesIsKeptInTheImage) {
    if (!have_dosbox()) GTEST_SKIP() << "dosbox is not installed: not run in DOSBox";
    if (!have_tools()) GTEST_SKIP() << "mkfs.fat, fsck.fat or mtools is not installed";
    struct Case {
        const char* what;
        Kind kind;
        char drive;
    };
    for (const Case& c : {Case{"unpartitioned FAT16", Kind::Fat16, 'C'},
                          Case{"partitioned", Kind::Partitioned, 'C'},
                          Case{"--writable floppy", Kind::Floppy, 'A'}}) {
        fs::path dir = scenario::scratch("dosbox_write_back");
        scenario::write_file(dir / "d" / "WRITE.COM", com::write_program());
        const Image img = make_image(dir, c.kind);
        const std::string x(1, c.drive);
        std::vector<std::string> args = {"--dos-emulator", "dosbox",
                                         "--drive",        x + "=" + img.file.string(),
                                         "--drive",        "D=" + (dir / "d").string()};
        if (c.drive == 'A') {
            args.insert(args.end(), {"--writable", "A", "--drive", "C=" + (dir / "d").string()});
        }
        args.insert(args.end(),
                    {"-c", "COPY D:\\WRITE.COM " + x + ":\\", "-c", x + ":", "-c", "WRITE hello",
                     "-c", "TYPE " + x + ":\\OUT.TXT", "-c", "DIR " + x + ":\\", "--exit"});
        scenario::Result r = scenario::run(dir, args, "");
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err << screen(r);
        EXPECT_NE(r.dump.find(" hello"), 0) << c.what << "\n" << screen(r);
        EXPECT_NE(r.dump.find("OUT      TXT"), 0) << c.what << "\n" << screen(r);
        EXPECT_EQ(r.err.find("not kept"), std::string::npos) << c.what << "\n" << r.err;
        EXPECT_EQ(status_of(r, x + ":\\WRITE.COM"), 7) << c.what << " ran from the image";

        EXPECT_EQ(mtype(img, "OUT.TXT"), " hello\r\n") << c.what;
        EXPECT_EQ(mtype(img, "WRITE.COM"), com::write_program()) << c.what;
        std::string report;
        EXPECT_TRUE(fsck_clean(img, report)) << c.what << "\n" << report;
        EXPECT_FALSE(fs::exists(pc::image::journal_path(img.file))) << c.what;
    }
}

// An image the machine does not write is DOSBox's to write only in its copy.
TEST(ImageWriteBack, ReadOnlyImagesStayByteForByte) {
    if (!have_dosbox()) GTEST_SKIP() << "dosbox is not installed: not run in DOSBox";
    if (!have_tools()) GTEST_SKIP() << "mkfs.fat, fsck.fat or mtools is not installed";
    struct Case {
        const char* what;
        Kind kind;
        char drive;
        std::vector<std::string> options;
    };
    for (const Case& c : {Case{"--readonly hard disk", Kind::Fat16, 'C', {"--readonly", "C"}},
                          Case{"floppy without --writable", Kind::Floppy, 'A', {}}}) {
        fs::path dir = scenario::scratch("dosbox_write_back_readonly");
        scenario::write_file(dir / "d" / "WRITE.COM", com::write_program());
        const Image img = make_image(dir, c.kind);
        const std::string before = scenario::read_file(img.file);
        const std::string x(1, c.drive);
        std::vector<std::string> args = {"--dos-emulator", "dosbox",
                                         "--drive",        x + "=" + img.file.string(),
                                         "--drive",        "D=" + (dir / "d").string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"-c", x + ":", "-c", "D:WRITE x", "-c", "DIR " + x + ":\\"});
        args.insert(args.end(), {"--exit"});
        scenario::Result r = scenario::run(dir, args, "");
        // DOSBox wrote its copy (status 7); neither the machine nor the image sees it.
        EXPECT_EQ(status_of(r, "D:\\WRITE.COM"), 7) << c.what << "\n" << r.err << screen(r);
        EXPECT_EQ(r.dump.find("OUT      TXT"), 0) << c.what << "\n" << screen(r);
        EXPECT_EQ(scenario::read_file(img.file), before) << c.what;
        EXPECT_FALSE(fs::exists(pc::image::journal_path(img.file))) << c.what;
    }
}

// A stand-in for DOSBox: writes into its copy of C: (the machine's image behind a partition
// table), at sectors far apart, then ends as told.
class StandIn : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_tools()) GTEST_SKIP() << "mkfs.fat, fsck.fat or mtools is not installed";
        // A folder per test: ctest runs them at once.
        dir_ = scenario::scratch(std::string("dosbox_write_back_") +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        scenario::write_file(dir_ / "d" / "WRITE.COM", com::write_program());
        img_ = make_image(dir_, Kind::Fat16);
        before_ = scenario::read_file(img_.file);
        // Three places in the last clusters, which are free: the volume stays clean.
        after_ = before_;
        for (uint64_t at : places()) after_.replace(at, 4, "KEPT");
    }
    void TearDown() override { ::unsetenv("DOSRUN_TEST_IMAGE_KILL"); }

    std::vector<uint64_t> places() const {
        const uint64_t end = before_.size();
        return {end - 512 * 200 + 7, end - 512 * 100, end - 4};
    }

    // `ending`: what the stand-in does after its writes.
    scenario::Result run(const std::string& ending) {
        fs::remove_all(dir_ / "bin");
        std::string script =
            "#!/bin/sh\n"
            "conf=$2\n"
            "img=$(sed -n 's/^imgmount C \"\\([^\"]*\\)\".*/\\1/p' \"$conf\")\n"
            "private=$(sed -n 's/^mount Y \"\\([^\"]*\\)\".*/\\1/p' \"$conf\")\n";
        for (uint64_t at : places())
            script += "printf KEPT | dd of=\"$img\" bs=1 seek=" + std::to_string(kMbrBytes + at) +
                      " conv=notrunc 2>/dev/null\n";
        script += "status() { printf '7 \\r\\n' > \"$private/STATUS.TXT\"; }\n" + ending + "\n";
        scenario::write_file(dir_ / "bin" / "dosbox", script);
        fs::permissions(dir_ / "bin" / "dosbox", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        const std::string saved = path ? path : "";
        ::setenv("PATH", ((dir_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
        scenario::Result r = scenario::run(
            dir_ / "run",
            {"--dos-emulator", "dosbox", "--drive", "C=" + img_.file.string(), "--drive",
             "D=" + (dir_ / "d").string(), "-c", "D:WRITE", "-c", "DIR C:\\", "--exit"},
            "");
        ::setenv("PATH", saved.c_str(), 1);
        return r;
    }

    fs::path dir_;
    Image img_;
    std::string before_, after_;
};

// Only a DOSBox that ended normally after the program has its writes put back; otherwise the
// image is as it was, and dosrun says so. A write-back that cannot be made leaves the image too.
TEST_F(StandIn, OnlyANormalEndIsPutBack) {
    struct Case {
        const char* what;
        const char* ending;
        const char* journal;  // a directory in the journal's place, so it cannot be written
        bool kept;
        int status;  // the program's, as the interpreter got it
        const char* said;
    };
    const std::vector<Case> cases = {
        {"normal end", "status; exit 0", nullptr, true, 7, ""},
        {"crash while the program runs", "kill -SEGV $$", nullptr, false, 126,
         "what it wrote on drive C: is not kept: DOSBox did not end normally"},
        {"crash after the program ended", "status; kill -SEGV $$", nullptr, false, 126,
         "DOSBox crashed (signal 11) after the program ended"},
        {"window closed before the program ended", "exit 0", nullptr, false, 126,
         "DOSBox ended before the program did"},
        {"journal cannot be written", "status; exit 0", "a folder", false, 126,
         "what it wrote on drive C: cannot be kept in "},
    };
    for (const Case& c : cases) {
        scenario::write_file(img_.file, before_);
        fs::remove_all(pc::image::journal_path(img_.file));
        if (c.journal) fs::create_directories(pc::image::journal_path(img_.file));
        scenario::Result r = run(c.ending);
        EXPECT_EQ(status_of(r, "D:\\WRITE.COM"), c.status) << c.what << "\n" << r.err;
        EXPECT_EQ(scenario::read_file(img_.file) == after_, c.kept) << c.what;
        if (!c.kept) {
            EXPECT_EQ(scenario::read_file(img_.file), before_) << c.what;
        }
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.what << "\n" << r.err;
        if (c.kept) {
            EXPECT_EQ(r.err.find("not kept"), std::string::npos) << r.err;
        }
        std::string report;
        EXPECT_TRUE(fsck_clean(img_, report)) << c.what << "\n" << report;
        if (!c.journal) {
            EXPECT_FALSE(fs::exists(pc::image::journal_path(img_.file))) << c.what;
        }
    }
}

// The write-back killed just before each of its writes: the machine goes on, and the image is
// the one before or the one after, whole, with no journal left, once dosrun has ended.
TEST_F(StandIn, KilledAtEachWriteOfTheWriteBack) {
    int points = 0, whole = 0;
    bool finished = false;
    for (int n = 1; n < 100 && !finished; ++n) {
        scenario::write_file(img_.file, before_);
        ::setenv("DOSRUN_TEST_IMAGE_KILL", ("WRITE.COM:" + std::to_string(n)).c_str(), 1);
        scenario::Result r = run("status; exit 0");
        ::unsetenv("DOSRUN_TEST_IMAGE_KILL");
        finished = status_of(r, "D:\\WRITE.COM") == 7;
        if (finished) break;
        ++points;
        const std::string now = scenario::read_file(img_.file);
        const bool ok =
            (now == before_ || now == after_) && !fs::exists(pc::image::journal_path(img_.file));
        whole += ok;
        EXPECT_TRUE(ok) << "killed at write " << n << ": " << (now == before_) << (now == after_)
                        << fs::exists(pc::image::journal_path(img_.file)) << "\n"
                        << r.err;
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(points, 3);
    std::printf("write-back killed at %d writes, whole after each: %d\n", points, whole);
    EXPECT_EQ(scenario::read_file(img_.file), after_);
}
