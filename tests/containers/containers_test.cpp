// Disk containers: knowing a format by its bytes, the sandbox's walls around a parser, every
// format decoding to the very sectors of the image it was made from, archives of disks in
// natural order, and damaged containers (truncated, random, lying) that end as a reason naming
// the file or as disks that read whole. Host paths.
#include "containers/containers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "containers/sandbox.h"
#include "containers/teledisk_lzh.h"
#include "fixtures.h"
#include "pc/fat_image.h"
#include "scenario.h"
#include "teledisk_packer.h"

namespace {

using namespace containers_test;
namespace ct = pc::containers;

// Every directory of the volume lists and every file reads, as the machine would use them.
void read_whole(const pc::image::Volume& v, const pc::image::Node& dir, int depth = 0) {
    ASSERT_LT(depth, 40);
    std::vector<pc::image::Node> entries;
    if (v.list(dir, entries) != 0) return;
    for (const auto& e : entries) {
        if (e.is_dir()) {
            read_whole(v, e, depth + 1);
        } else {
            std::string data;
            if (v.read(e, data) == 0) {
                EXPECT_EQ(data.size(), e.size);
            }
        }
    }
}

// --- formats by content ---------------------------------------------------------------------

TEST(ContainerFormat, KnownByItsFirstBytesWhateverTheName) {
    struct Case {
        std::string head;
        ct::Format format;
    };
    const std::vector<Case> cases = {
        {"IMD 1.18: 01/01/1990", ct::Format::ImageDisk},
        {std::string("TD\0\x00\x15\x02\x04\x00\x00\x02\xc5\x25", 12), ct::Format::TeleDisk},
        {std::string("td\0\x00\x15\x02\x04\x00\x00\x02\xc5\x25", 12), ct::Format::TeleDisk},
        {"CQ\x14\x00\x02", ct::Format::CopyQm},
        {"LBS\x01"
         "DSK\x02",
         ct::Format::Ldbs},
        {"QRST\0\0", ct::Format::Qrst},
        {"ACT Apricot disk image\x1a\x04", ct::Format::ApriDisk},
        {"\x1f\x8b\x08\x00", ct::Format::Gzip},
        {std::string("\xfd"
                     "7zXZ\0\0",
                     7),
         ct::Format::Xz},
        {"BZh91AY&SY", ct::Format::Bzip2},
        {"BZhx", ct::Format::Unknown},
        {"\x28\xb5\x2f\xfd\x04", ct::Format::Zstd},
        {"PK\x03\x04\x14\x00", ct::Format::Zip},
        {"PK\x05\x06", ct::Format::Zip},
        {"7z\xbc\xaf\x27\x1c\x00\x04", ct::Format::SevenZip},
        {"MZ\x90\x00", ct::Format::Unknown},  // a program (a self-extracting archive too)
        {"hello, world", ct::Format::Unknown},
        {"", ct::Format::Unknown},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> head(c.head.begin(), c.head.end());
        head.resize(std::max<std::size_t>(head.size(), 600), 0);
        EXPECT_EQ(ct::format_of(head, 2000000), c.format) << c.head;
    }
    std::vector<uint8_t> tar(1024, 0);
    std::memcpy(tar.data(), "DISK1.IMG", 9);
    std::memcpy(tar.data() + 257, "ustar", 5);
    EXPECT_EQ(ct::format_of(tar, 10240), ct::Format::Tar);
}

TEST(ContainerFormat, NaturalNameOrder) {
    const std::vector<std::pair<std::string, std::string>> before = {
        {"DISK2.IMG", "DISK10.IMG"},
        {"disk1.img", "DISK2.IMG"},
        {"DISK1.IMG", "SAMPLE.IMG"},
        {"D9", "D010"},
        {"A", "AB"},
        {"DISK1", "DISK1.IMG"},
        {"DISK01", "DISK1"},  // equal numbers: still a total order
    };
    for (const auto& [a, b] : before) {
        EXPECT_TRUE(ct::natural_less(a, b)) << a << " < " << b;
        EXPECT_FALSE(ct::natural_less(b, a)) << b << " !< " << a;
    }
    EXPECT_FALSE(ct::natural_less("DISK3", "DISK3"));
}

// --- the sandbox ----------------------------------------------------------------------------

TEST(ContainerSandbox, AParserThatMisbehavesEndsAsAReasonAndTouchesNothing) {
    const fs::path dir = scenario::scratch("containers.sandbox");
    const fs::path victim = dir / "victim.txt";
    write_file(victim, "untouched");
    const fs::path made = dir / "made.txt";
    struct Case {
        const char* name;
        std::function<int(int, int)> parse;
        bool ok;
        const char* why;  // part of the reason
    };
    const std::vector<Case> cases = {
        {"copies its input",
         [](int in, int out) {
             char b[64];
             ssize_t n = ::read(in, b, sizeof b);
             return n > 0 && ::write(out, b, static_cast<std::size_t>(n)) == n ? 0 : 1;
         },
         true, ""},
        {"fails", [](int, int) { return 3; }, false, "does not decode"},
        {"crashes",
         [](int, int) {
             volatile int* nowhere = nullptr;
             *nowhere = 1;
             return 0;
         },
         false, ""},
        {"spins",
         [](int, int) {
             volatile unsigned long spins = 0;
             for (;;) spins = spins + 1;
             return 0;
         },
         false, "too long"},
        {"writes without end",
         [](int, int out) {
             std::vector<char> b(1 << 16, 'x');
             for (;;)
                 if (::write(out, b.data(), b.size()) < 0) return 1;
         },
         false, "more than"},
        {"writes a host file",
         [victim, made](int, int) {
             int a = ::open(victim.c_str(), O_WRONLY | O_TRUNC);
             int b = ::open(made.c_str(), O_WRONLY | O_CREAT, 0644);
             int c = ::open(victim.c_str(), O_RDWR);
             return a < 0 && b < 0 && c < 0 ? 0 : 1;
         },
         true, ""},
        {"writes to standard error or a descriptor of its own",
         [](int, int) {
             const bool err = ::write(2, "x", 1) == 1;
             const int dup = ::dup(4);
             return !err && (dup < 0 || ::write(dup, "y", 1) != 1) ? 0 : 1;
         },
         true, ""},
        {"starts a program",
         [](int, int) {
             const pid_t pid = ::fork();
             if (pid == 0) ::_exit(0);
             return pid < 0 ? 0 : 1;
         },
         true, ""},
    };
    const int input = ::open(victim.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(input, 0);
    for (const Case& c : cases) {
        ct::Limits limits;
        limits.cpu_seconds = 1;
        limits.wall_ms = 5000;
        limits.output_bytes = 1 << 20;
        ::lseek(input, 0, SEEK_SET);
        const auto out = ct::run_sandboxed(input, c.parse, limits);
        const std::string why = out ? "" : out.why();
        EXPECT_EQ(out.ok(), c.ok) << c.name << ": " << why;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
        if (c.ok) {
            EXPECT_TRUE(*out) << c.name;
        }
    }
    ::close(input);
    EXPECT_EQ(read_file(victim), "untouched");
    EXPECT_FALSE(fs::exists(made));
}

TEST(ContainerSandbox, AParserThatWaitsForeverIsStoppedAtTheDeadline) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);  // the write end stays open: the read never ends
    ct::Limits limits;
    limits.wall_ms = 300;
    limits.output_bytes = 1 << 20;
    const auto out = ct::run_sandboxed(
        p[0],
        [](int in, int) {
            char b;
            return ::read(in, &b, 1) == 1 ? 0 : 1;
        },
        limits);
    ASSERT_FALSE(out.ok());
    EXPECT_NE(out.why().find("too long"), std::string::npos) << out.why();
    ::close(p[0]);
    ::close(p[1]);
}

// --- every format, decoded ------------------------------------------------------------------

class ContainerFixtures : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!tools_present()) GTEST_SKIP() << "needs dsktrans, dosfstools, mtools, compressors";
        dir_ = scenario::scratch(std::string("containers.") +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        raw_ = raw_floppy(dir_ / "src");
        ASSERT_FALSE(raw_.empty());
    }
    fs::path dir_, raw_;
};

TEST_F(ContainerFixtures, EachFormatDecodesToTheSectorsOfItsImage) {
    struct Case {
        const char* file;
        std::string make;  // a shell command; RAW and OUT stand for the paths
        ct::Format format;
    };
    const std::vector<Case> cases = {
        {"A.IMD", "dsktrans -itype raw -otype imd RAW OUT", ct::Format::ImageDisk},
        {"A.TD0", "dsktrans -itype raw -otype tele RAW OUT", ct::Format::TeleDisk},
        {"A.CQM", "dsktrans -itype raw -otype copyqm RAW OUT", ct::Format::CopyQm},
        {"A.CFI", "dsktrans -itype raw -otype cfi RAW OUT", ct::Format::Cfi},
        {"A.LDB", "dsktrans -itype raw -otype ldbs RAW OUT", ct::Format::Ldbs},
        {"A.QRS", "dsktrans -itype raw -otype qrst RAW OUT", ct::Format::Qrst},
        {"A.IMG.GZ", "gzip -c RAW > OUT", ct::Format::Gzip},
        {"A.XZ", "xz -c RAW > OUT", ct::Format::Xz},
        {"A.BZ2", "bzip2 -c RAW > OUT", ct::Format::Bzip2},
        {"A.ZST", "zstd -q -c RAW > OUT", ct::Format::Zstd},
        {"A.DSK", "dsktrans -itype raw -otype imd RAW OUT.imd && gzip -c OUT.imd > OUT",
         ct::Format::Gzip},  // a compressed ImageDisk file
        {"A.VFD", "cp RAW OUT", ct::Format::Fat},
    };
    const std::string raw = read_file(raw_);
    for (const Case& c : cases) {
        const fs::path out = dir_ / c.file;
        std::string make = c.make;
        for (std::size_t at; (at = make.find("RAW")) != std::string::npos;)
            make.replace(at, 3, "'" + raw_.string() + "'");
        for (std::size_t at; (at = make.find("OUT")) != std::string::npos;)
            make.replace(at, 3, "'" + out.string() + "'");
        ASSERT_TRUE(sh(make)) << make;
        EXPECT_EQ(ct::format_of_file(out), c.format) << c.file;
        std::vector<ct::Mounted> mounted;
        const auto mount = ct::mount_disks(out, mounted);
        ASSERT_TRUE(mount.ok()) << c.file << ": " << mount.why();
        ASSERT_EQ(mounted.size(), 1u) << c.file;
        EXPECT_TRUE(read_file(mounted[0].path) == raw) << c.file;
        EXPECT_EQ(mounted[0].name, c.format == ct::Format::Fat ? "" : c.file);
        EXPECT_FALSE(mounted[0].archive_member);
        if (c.format != ct::Format::Fat) {
            // The copy refuses every change.
            const int fd = ::open(mounted[0].path.c_str(), O_RDWR);
            EXPECT_TRUE(fd < 0 || ::write(fd, "x", 1) < 0) << c.file;
            if (fd >= 0) ::close(fd);
        }
    }
}

TEST_F(ContainerFixtures, DmfFloppiesReadAsTheStandardSizes) {
    struct Case {
        const char* name;
        int kilobytes;
        uint32_t sectors;
    };
    for (const Case& c : {Case{"DMF1680.IMG", 1680, 3360}, Case{"DMF1720.IMG", 1722, 3444}}) {
        const fs::path img =
            raw_floppy(dir_ / c.name, c.name, "-g 2/21 -s 4 -r 16 -f 2 -M 0xf0", c.kilobytes);
        ASSERT_FALSE(img.empty()) << c.name;
        auto opened = pc::image::Volume::open(img);
        ASSERT_TRUE(opened) << c.name << ": " << opened.why();
        auto v = std::move(*opened);
        EXPECT_EQ(v->bpb().sectors_per_track, 21);
        EXPECT_EQ(v->bpb().total_sectors, c.sectors);
        EXPECT_EQ(v->label(), "HX TEST");
        read_whole(*v, v->root());
        // The same through libdsk, as an ImageDisk file.
        const fs::path imd = dir_ / (std::string(c.name) + ".IMD");
        ASSERT_TRUE(convert(img, "imd", imd));
        std::vector<ct::Mounted> mounted;
        const auto mount = ct::mount_disks(imd, mounted);
        ASSERT_TRUE(mount.ok()) << mount.why();
        ASSERT_EQ(mounted.size(), 1u);
        EXPECT_TRUE(read_file(mounted[0].path) == read_file(img)) << c.name;
    }
}

// --- archives of disks ----------------------------------------------------------------------

TEST_F(ContainerFixtures, AnArchiveIsADiskSetInNaturalOrder) {
    const fs::path set = dir_ / "set";
    fs::create_directories(set);
    for (const char* n : {"DISK10.IMG", "DISK2.IMG", "DISK1.IMG", "SAMPLE.IMG"})
        fs::copy_file(raw_, set / n);
    ASSERT_TRUE(convert(raw_, "imd", set / "DISK3.IMD"));
    ASSERT_TRUE(sh("gzip -c '" + raw_.string() + "' > '" + (set / "DISK4.IMG.GZ").string() + "'"));
    write_file(set / "README.TXT", "Five disks and the sample data.\r\n");
    write_file(set / "FOLDER5" / "HX5.EXE", "MZ and the rest");
    write_file(set / "FOLDER5" / "HELP" / "KEYS.HLP", "keys");
    const std::vector<std::string> expected = {"DISK1.IMG",    "DISK2.IMG",  "DISK3.IMD",
                                               "DISK4.IMG.GZ", "DISK10.IMG", "FOLDER5",
                                               "SAMPLE.IMG"};
    struct Case {
        const char* file;
        const char* make;
    };
    for (const Case& c : {Case{"SET.ZIP", "zip -qr OUT ."}, Case{"SET.TAR", "tar cf OUT ."},
                          Case{"SET.TGZ", "tar czf OUT ."}, Case{"SET.TXZ", "tar cJf OUT ."}}) {
        const fs::path out = dir_ / c.file;
        std::string make = c.make;
        make.replace(make.find("OUT"), 3, "'" + out.string() + "'");
        ASSERT_TRUE(sh("cd '" + set.string() + "' && " + make)) << make;
        std::vector<ct::Mounted> mounted;
        const auto mount = ct::mount_disks(out, mounted);
        ASSERT_TRUE(mount.ok()) << c.file << ": " << mount.why();
        std::vector<std::string> names;
        for (const auto& m : mounted) {
            names.push_back(m.name);
            EXPECT_TRUE(m.archive_member);
        }
        std::vector<std::string> want;
        for (const auto& e : expected) want.push_back(std::string(c.file) + ":" + e);
        EXPECT_EQ(names, want) << c.file;
        if (mounted.size() != want.size()) continue;
        for (std::size_t i : {0, 2, 3})
            EXPECT_TRUE(read_file(mounted[i].path) == read_file(raw_)) << names[i];
        // The folder is a disk of its own with its files.
        auto opened = pc::image::Volume::open(mounted[5].path);
        ASSERT_TRUE(opened) << opened.why();
        auto v = std::move(*opened);
        pc::image::Node help, keys, hx5;
        ASSERT_EQ(v->find(v->root(), "HX5.EXE", hx5), 0);
        ASSERT_EQ(v->find(v->root(), "HELP", help), 0);
        ASSERT_EQ(v->find(help, "KEYS.HLP", keys), 0);
        std::string data;
        EXPECT_EQ(v->read(keys, data), 0);
        EXPECT_EQ(data, "keys");
    }
}

TEST_F(ContainerFixtures, AnArchiveWithoutDisksIsRefusedByName) {
    const fs::path notes = dir_ / "notes";
    write_file(notes / "README.TXT", "nothing here\r\n");
    ASSERT_TRUE(sh("cd '" + notes.string() + "' && zip -q ../NOTES.ZIP README.TXT"));
    std::vector<ct::Mounted> mounted;
    const auto mount = ct::mount_disks(dir_ / "NOTES.ZIP", mounted);
    ASSERT_FALSE(mount.ok());
    EXPECT_EQ(mount.why(), "NOTES.ZIP: it holds no disk images");
}

// --- damaged containers ---------------------------------------------------------------------

// Opening `file` either fails with a reason naming it, or gives disks that read whole.
void harmless(const fs::path& file, const std::string& what) {
    std::vector<ct::Mounted> mounted;
    if (auto mount = ct::mount_disks(file, mounted); !mount) {
        EXPECT_EQ(mount.why().rfind(file.filename().string(), 0), 0u)
            << what << ": " << mount.why();
        return;
    }
    for (const auto& m : mounted) {
        auto v = pc::image::Volume::open(m.path).value_or(nullptr);
        if (v) read_whole(*v, v->root());
    }
}

TEST_F(ContainerFixtures, DamagedContainersEndAsAReasonOrReadWhole) {
    const fs::path set = dir_ / "set";
    fs::create_directories(set);
    fs::copy_file(raw_, set / "DISK1.IMG");
    ASSERT_TRUE(convert(raw_, "imd", set / "DISK2.IMD"));
    ASSERT_TRUE(sh("cd '" + set.string() + "' && zip -q ../SET.ZIP DISK1.IMG DISK2.IMD"));
    std::vector<fs::path> sources = {dir_ / "SET.ZIP"};
    for (const auto& [type, name] :
         std::vector<std::pair<std::string, std::string>>{{"imd", "A.IMD"},
                                                          {"tele", "A.TD0"},
                                                          {"copyqm", "A.CQM"},
                                                          {"cfi", "A.CFI"},
                                                          {"ldbs", "A.LDB"}}) {
        ASSERT_TRUE(convert(raw_, type, dir_ / name));
        sources.push_back(dir_ / name);
    }
    ASSERT_TRUE(sh("gzip -c '" + raw_.string() + "' > '" + (dir_ / "A.GZ").string() + "'"));
    ASSERT_TRUE(sh("xz -c '" + raw_.string() + "' > '" + (dir_ / "A.XZ").string() + "'"));
    sources.push_back(dir_ / "A.GZ");
    sources.push_back(dir_ / "A.XZ");

    std::mt19937 random(23);
    for (const fs::path& source : sources) {
        const std::string whole = read_file(source);
        // Cut short at many places, from inside the header to the last byte.
        std::vector<std::size_t> cuts = {0, 1, 4, 11, 12, 100, 511, 512, 513};
        for (int i = 1; i < 12; ++i) cuts.push_back(whole.size() * i / 12);
        cuts.push_back(whole.size() - 1);
        for (std::size_t cut : cuts) {
            if (cut >= whole.size()) continue;
            const fs::path damaged = dir_ / "cut" / source.filename();
            write_file(damaged, whole.substr(0, cut));
            harmless(damaged, source.filename().string() + " cut at " + std::to_string(cut));
        }
        // Random bytes after the signature, and random bytes written over the middle.
        std::string noise = whole.substr(0, std::min<std::size_t>(16, whole.size()));
        for (int i = 0; i < 30000; ++i) noise += static_cast<char>(random());
        write_file(dir_ / "noise" / source.filename(), noise);
        harmless(dir_ / "noise" / source.filename(), source.filename().string() + " noise");
        std::string overwritten = whole;
        for (std::size_t i = overwritten.size() / 3; i < overwritten.size() / 3 + 64; ++i)
            overwritten[i] = static_cast<char>(random());
        write_file(dir_ / "over" / source.filename(), overwritten);
        harmless(dir_ / "over" / source.filename(), source.filename().string() + " overwritten");
    }
}

// A TeleDisk file's first sector says its data runs on far past the file, or repeats a
// pattern far past the sector: libdsk must not be trusted with either.
TEST_F(ContainerFixtures, ATeleDiskFileWhoseStreamLies) {
    ASSERT_TRUE(convert(raw_, "tele", dir_ / "A.TD0"));
    const std::string whole = read_file(dir_ / "A.TD0");
    ASSERT_GT(whole.size(), 40u);
    // Header (12 bytes), track header (4), sector header (6), then the data's length (2) and
    // its encoding (1), then its blocks.
    struct Lie {
        const char* what;
        std::size_t at;
        std::string bytes;
    };
    for (const Lie& lie :
         {Lie{"length past the end", 22, "\xff\xff"}, Lie{"run past the sector", 25, "\x03\xff"},
          Lie{"unknown encoding", 24, "\x07"}, Lie{"sector size code", 19, "\x07"},
          Lie{"sector count", 12, "\xff"}}) {
        std::string lying = whole;
        lying.replace(lie.at, lie.bytes.size(), lie.bytes);
        const fs::path file = dir_ / "lies" / "A.TD0";
        write_file(file, lying);
        harmless(file, lie.what);
    }
}

}  // namespace

namespace {

// TeleDisk's advanced compression: our own packer's file is read by libdsk's dsktrans as the
// disk it was made from (so the packing is TeleDisk's), and mounts as that disk; packed
// streams that lie end as a reason or a disk that reads whole.
TEST_F(ContainerFixtures, AdvancedTeleDiskReadsAsItsImage) {
    ASSERT_TRUE(convert(raw_, "tele", dir_ / "PLAIN.TD0"));
    const std::string plain = read_file(dir_ / "PLAIN.TD0");
    const std::vector<uint8_t> bytes(plain.begin(), plain.end());
    const std::vector<uint8_t> packed = pack_teledisk(bytes);
    ASSERT_LT(packed.size(), bytes.size());
    const fs::path file = dir_ / "PACKED.TD0";
    write_file(file, std::string(packed.begin(), packed.end()));
    EXPECT_EQ(ct::format_of_file(file), ct::Format::TeleDisk);

    // libdsk unpacks it to the same disk.
    ASSERT_TRUE(sh("dsktrans -itype tele -otype raw '" + file.string() + "' '" +
                   (dir_ / "BACK.IMG").string() + "'"));
    EXPECT_TRUE(read_file(dir_ / "BACK.IMG") == read_file(raw_));

    // We unpack it to the plain file (a packed stream may end in a few bits of padding).
    std::vector<uint8_t> unpacked;
    ASSERT_TRUE(ct::unpack_teledisk(packed, unpacked, 1 << 24));
    ASSERT_GE(unpacked.size(), bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), unpacked.begin()));
    EXPECT_LT(unpacked.size(), bytes.size() + 4);
    // A stream that would unpack past the limit stops there.
    EXPECT_FALSE(ct::unpack_teledisk(packed, unpacked, 1000));

    std::vector<ct::Mounted> mounted;
    const auto mount = ct::mount_disks(file, mounted);
    ASSERT_TRUE(mount.ok()) << mount.why();
    ASSERT_EQ(mounted.size(), 1u);
    EXPECT_TRUE(read_file(mounted[0].path) == read_file(raw_));

    std::mt19937 random(5);
    for (std::size_t cut : {13ul, 100ul, packed.size() / 2, packed.size() - 1}) {
        const fs::path damaged = dir_ / "cut" / "PACKED.TD0";
        write_file(damaged, std::string(packed.begin(), packed.begin() + cut));
        harmless(damaged, "cut at " + std::to_string(cut));
    }
    std::string noise(packed.begin(), packed.begin() + 12);
    for (int i = 0; i < 20000; ++i) noise += static_cast<char>(random());
    write_file(dir_ / "noise" / "PACKED.TD0", noise);
    harmless(dir_ / "noise" / "PACKED.TD0", "noise");
    // All zero bits: the same match, over and over, as far as the limit.
    write_file(dir_ / "zeros" / "PACKED.TD0",
               std::string(packed.begin(), packed.begin() + 12) + std::string(200000, '\0'));
    harmless(dir_ / "zeros" / "PACKED.TD0", "zeros");
}

}  // namespace
