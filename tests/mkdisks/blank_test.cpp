// mkdisks --blank: every size comes out as the FAT volume it should be, clean to fsck.fat and
// read by mtools, our own reader and (partitioned) DOSBox; sizes, labels and files it must not
// make are refused with a reason. Host paths.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "mkdisks/blank_image.h"
#include "pc/fat_image.h"
#include "scenario.h"

namespace fs = std::filesystem;

namespace {

using Command = scenario::Shell;

Command run(const std::string& line) {
    return scenario::shell(line + " 2>&1");
}

using scenario::have;

const auto& q = scenario::quoted;

constexpr uint64_t kMB = uint64_t{1} << 20;

TEST(BlankImages, EverySizeIsTheVolumeItShouldBe) {
    const fs::path dir = scenario::scratch("mkdisks_blank");
    const std::string mkdisks = scenario::bin("mkdisks").string();
    const struct Case {
        const char* size;
        bool partitioned;
        uint64_t bytes;  // asked for; a hard disk's file is whole cylinders up to it
        int bits;
        bool floppy;
    } cases[] = {
        {"360K", false, 368640, 12, true},    {"720k", false, 737280, 12, true},
        {"1.2M", false, 1228800, 12, true},   {"1.44M", false, 1474560, 12, true},
        {"2.88M", false, 2949120, 12, true},  {"1M", false, 1 * kMB, 12, false},
        {"1M", true, 1 * kMB, 12, false},     {"10M", true, 10 * kMB, 12, false},
        {"16M", false, 16 * kMB, 16, false},  {"16M", true, 16 * kMB, 16, false},
        {"40M", false, 40 * kMB, 16, false},  {"40M", true, 40 * kMB, 16, false},
        {"2G", false, 2048 * kMB, 16, false}, {"2G", true, 2048 * kMB, 16, false},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.size) + (c.partitioned ? "-mbr" : "") + ".img";
        SCOPED_TRACE(name);
        const fs::path image = dir / name;
        fs::remove(image);
        const Command made = run(mkdisks + " --blank " + q(image) + " --size " + c.size +
                                 " --label 'Blank 1'" + (c.partitioned ? " --partitioned" : ""));
        ASSERT_EQ(made.status, 0) << made.output;
        const uint64_t size = fs::file_size(image);
        if (c.floppy) {
            EXPECT_EQ(size, c.bytes);
        } else {
            EXPECT_LE(size, c.bytes);
            EXPECT_GT(size + 255 * 63 * 512, c.bytes);  // less than a cylinder short
            EXPECT_EQ(size % (63 * 512), 0u);
        }
        auto opened = pc::image::Volume::open(image);
        ASSERT_TRUE(opened) << opened.why();
        auto v = std::move(*opened);
        EXPECT_EQ(v->layout().bits, c.bits);
        EXPECT_EQ(v->label(), "BLANK 1");
        EXPECT_EQ(v->free_clusters(), v->layout().clusters);
        std::vector<pc::image::Node> entries;
        EXPECT_EQ(v->list(v->root(), entries), 0);
        EXPECT_TRUE(entries.empty());
        const uint64_t offset = c.partitioned ? 63 * 512 : 0;
        EXPECT_EQ(v->bpb().hidden_sectors, offset / 512);
        if (have("mdir")) {
            const Command mdir =
                run("mdir -i " + q(image.string() + "@@" + std::to_string(offset)) + " ::/");
            EXPECT_EQ(mdir.status, 0) << mdir.output;
            EXPECT_NE(mdir.output.find("Volume in drive : is BLANK 1"), std::string::npos)
                << mdir.output;
        }
        // fsck.fat takes a volume from its file's start: a partition is copied out (the 2 GB one
        // only as far as mtools and our reader read it).
        if (have("fsck.fat") && (!c.partitioned || size < 100 * kMB)) {
            fs::path volume = image;
            if (c.partitioned) {
                volume = dir / "partition.img";
                ASSERT_EQ(
                    run("dd if=" + q(image) + " of=" + q(volume) + " bs=512 skip=63 status=none")
                        .status,
                    0);
            }
            const Command fsck = run("fsck.fat -n " + q(volume));
            EXPECT_EQ(fsck.status, 0) << fsck.output;
            if (c.partitioned) fs::remove(volume);
        }
        fs::remove(image);
    }
}

// What 86Box, PCem and QEMU boot from, and DOSBox mounts as a hard disk: the partitioned form.
TEST(BlankImages, DosboxMountsThePartitionedOne) {
    if (!have("dosbox") || !have("mcopy")) GTEST_SKIP() << "needs dosbox and mtools";
    const fs::path dir = scenario::scratch("mkdisks_blank_dosbox");
    const fs::path image = dir / "C.IMG", c = dir / "c";
    fs::create_directories(c);
    const std::string mkdisks = scenario::bin("mkdisks").string();
    ASSERT_EQ(run(mkdisks + " --blank " + q(image) + " --size 40M --partitioned").status, 0);
    scenario::write_file(dir / "HELLO.TXT", "hello\r\n");
    ASSERT_EQ(run("mcopy -i " + q(image.string() + "@@32256") + " " + q(dir / "HELLO.TXT") + " ::/")
                  .status,
              0);
    scenario::write_file(c / "T.BAT", "@ECHO OFF\r\nIMGMOUNT D " + image.string() +
                                          " -t hdd > C:\\MOUNT.TXT\r\nDIR /B D:\\ > "
                                          "C:\\DIR.TXT\r\nEXIT\r\n");
    const Command dosbox = run("cd " + q(dir) + " && HOME=" + q(dir) +
                               " SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 dosbox "
                               "-c 'mount c " +
                               c.string() + "' -c c: -c T");
    ASSERT_EQ(dosbox.status, 0) << dosbox.output;
    EXPECT_EQ(scenario::read_file(c / "DIR.TXT"), "HELLO.TXT\r\n")
        << scenario::read_file(c / "MOUNT.TXT");
}

TEST(BlankImages, RefusesWhatItCannotMake) {
    const fs::path dir = scenario::scratch("mkdisks_blank_refused");
    const std::string mkdisks = scenario::bin("mkdisks").string();
    const fs::path there = dir / "THERE.IMG";
    scenario::write_file(there, "keep me");
    const struct Case {
        std::string args;
        int status;
        const char* says;
    } cases[] = {
        {"--size 3G", 1, "FAT32 needs DOS 7.1; this machine is DOS 5"},
        {"--size 1.44M --partitioned", 1, "1.44M is a floppy, which has no partition table"},
        {"--size 12X", 1, "--size 12X: a floppy (360K, 720K, 1.2M, 1.44M, 2.88M)"},
        {"--size 1.5M", 1, "--size 1.5M: a floppy"},
        {"--size 100K", 1, "a hard disk image takes from 1M to 2G"},
        {"--size 1.44M --label TWELVECHARSX", 1, "is longer than 11"},
        {"--size 1.44M --label 'A*B'", 1, "holds a character DOS refuses: *"},
        {"", 2, "--blank needs --size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const fs::path image = dir / "NEW.IMG";
        const Command r = run(mkdisks + " --blank " + q(image) + " " + c.args);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(image));
    }
    const Command existing = run(mkdisks + " --blank " + q(there) + " --size 1.44M");
    EXPECT_EQ(existing.status, 1);
    EXPECT_NE(existing.output.find("it is not replaced"), std::string::npos) << existing.output;
    EXPECT_EQ(scenario::read_file(there), "keep me");
    const Command stray = run(mkdisks + " --size 1.44M");
    EXPECT_EQ(stray.status, 2);
    EXPECT_NE(stray.output.find("go with --blank"), std::string::npos) << stray.output;
}

}  // namespace
