// DOS services on a drive whose disk is a FAT image (made by mkfs.fat and mtools): search,
// reading, current directory, free space, BIOS sectors, the label, write protection, damage, and
// a disk set that mixes an image and a folder. In-process machine; DOS paths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dos_machine.h"
#include "pc/dos.h"
#include "pc/dosfs.h"
#include "pc/fat.h"
#include "pc/fat_image.h"
#include "pc/fat_writer.h"
#include "pc/loader.h"
#include "pc/machine.h"
#include "pc/mount.h"
#include "scenario.h"

namespace {

using dostest::read_file;
using dostest::write_file;
namespace fs = std::filesystem;

using scenario::sh;

std::vector<std::string> find_all(const char* pattern, int attrib = 0) {
    std::vector<std::string> out;
    dos::ffblk block;
    for (int rc = dos::findfirst(pattern, &block, attrib); rc == 0; rc = dos::findnext(&block))
        out.push_back(std::string(block.ff_name) + ((block.ff_attrib & dos::FA_DIREC) ? "\\" : ""));
    return out;
}

std::string read_dos(const char* path) {
    int fd = dos::open(path, dos::o_rdonly | dos::o_binary);
    if (fd < 0) return "error " + std::to_string(dos::doserrno);
    std::string out;
    char buf[512];
    for (int n; (n = dos::read(fd, buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    dos::close(fd);
    return out;
}

// Floppy drive A with two disks: an image (label "HX DISK 1"; README.TXT, SETUP.EXE, a hidden
// and a system file, SUB\INNER.TXT) and a folder.
class ImageDrive : public ::testing::Test {
  protected:
    void SetUp() override {
        if (sh("command -v mkfs.fat mcopy mmd mattrib") != 0)
            GTEST_SKIP() << "needs dosfstools and mtools";
        image = m.dir() / "DISK1.IMG";
        write_file(m.dir() / "README.TXT", "read me\r\n");
        write_file(m.dir() / "SETUP.EXE", "MZ stand-in");
        write_file(m.dir() / "INNER.TXT", "inner\r\n");
        const std::string i = "-i '" + image.string() + "' ";
        ASSERT_EQ(sh("mkfs.fat -C -n 'HX DISK 1' '" + image.string() + "' 1440 && mcopy " + i +
                     "'" + (m.dir() / "README.TXT").string() + "' '" +
                     (m.dir() / "SETUP.EXE").string() + "' ::/ && mcopy " + i + "'" +
                     (m.dir() / "INNER.TXT").string() + "' ::/HIDDEN.SYS && mcopy " + i + "'" +
                     (m.dir() / "INNER.TXT").string() + "' ::/SYSTEM.SYS && mattrib " + i +
                     "+h ::/HIDDEN.SYS && mattrib " + i + "+s ::/SYSTEM.SYS && mmd " + i +
                     "::/SUB && mcopy " + i + "'" + (m.dir() / "INNER.TXT").string() + "' ::/SUB/"),
                  0);
        original = read_file(image);
        folder = m.dir() / "DISK2";
        fs::create_directories(folder);
        write_file(folder / "HX2.EXE", "second");
        pc::Mount set;
        set.kind = pc::DriveKind::Floppy;
        set.disks = {{fs::canonical(image), {}, false}, {fs::canonical(folder), {}, false}};
        const pc::Result<void> mounted = pc::mount(0, set);
        EXPECT_TRUE(mounted) << mounted.why();
        c = m.fixed('C');
        m.current('A');
    }
    dostest::TestMachine m;
    fs::path image, folder, c;
    std::string original;
};

TEST_F(ImageDrive, SearchAndReadAsOnAFolder) {
    // Stored order, the label and the hidden and system files left out unless asked for.
    EXPECT_EQ(find_all("*.*"), (std::vector<std::string>{"README.TXT", "SETUP.EXE"}));
    EXPECT_EQ(find_all("A:\\*.*", dos::FA_DIREC | dos::FA_HIDDEN),
              (std::vector<std::string>{"README.TXT", "SETUP.EXE", "HIDDEN.SYS", "SUB\\"}));
    EXPECT_EQ(find_all("*.*", dos::FA_SYSTEM),
              (std::vector<std::string>{"README.TXT", "SETUP.EXE", "SYSTEM.SYS"}));
    EXPECT_EQ(find_all("S*.EXE"), (std::vector<std::string>{"SETUP.EXE"}));
    EXPECT_EQ(find_all("setup.exe"), (std::vector<std::string>{"SETUP.EXE"}));
    EXPECT_EQ(find_all("*.", dos::FA_DIREC), (std::vector<std::string>{"SUB\\"}));
    EXPECT_TRUE(find_all("NONE.*").empty());
    EXPECT_EQ(dos::doserrno, dos::E_FILE_NOT_FOUND);
    // A label search finds the label alone, in the form of a name (eight characters, a dot).
    EXPECT_EQ(find_all("A:\\*.*", dos::FA_LABEL), (std::vector<std::string>{"HX DISK .1"}));
    EXPECT_EQ(pc::dosfs::volume_label(0), "HX DISK 1");
    EXPECT_EQ(pc::dosfs::volume_label(2), "");

    dos::ffblk block;
    ASSERT_EQ(dos::findfirst("README.TXT", &block, 0), 0);
    EXPECT_EQ(block.ff_fsize, 9);
    EXPECT_EQ(block.ff_attrib, dos::FA_ARCH);
    EXPECT_NE(block.ff_fdate, 0);

    EXPECT_EQ(read_dos("A:\\README.TXT"), "read me\r\n");
    EXPECT_EQ(read_dos("a:sub\\inner.txt"), "inner\r\n");
    EXPECT_EQ(read_dos("A:\\SUB"), "error " + std::to_string(dos::E_ACCESS_DENIED));
    EXPECT_EQ(read_dos("A:\\NONE.TXT"), "error " + std::to_string(dos::E_FILE_NOT_FOUND));
    EXPECT_EQ(read_dos("A:\\NONE\\X.TXT"), "error " + std::to_string(dos::E_PATH_NOT_FOUND));
    // Streams, text mode and positions read an image file as any other.
    dos::FILE* f = dos::fopen("A:\\SUB\\INNER.TXT", "r");
    ASSERT_NE(f, nullptr);
    char line[32];
    ASSERT_NE(dos::fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "inner\n");
    dos::fclose(f);
    int fd = dos::open("README.TXT", dos::o_rdonly | dos::o_binary);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dos::filelength(fd), 9);
    EXPECT_EQ(dos::lseek(fd, 5, dos::seek_set), 5);
    char rest[8] = {};
    EXPECT_EQ(dos::read(fd, rest, sizeof rest), 4);
    EXPECT_STREQ(rest, "me\r\n");
    EXPECT_EQ(dos::write(fd, "x", 1), -1);
    dos::close(fd);

    // The current directory, relative paths and "..".
    ASSERT_EQ(dos::chdir("SUB"), 0);
    EXPECT_EQ(pc::dosfs::current_directory(0), "A:\\SUB");
    EXPECT_EQ(read_dos("INNER.TXT"), "inner\r\n");
    EXPECT_EQ(read_dos("..\\README.TXT"), "read me\r\n");
    EXPECT_EQ(dos::chdir("A:\\README.TXT"), -1);
    EXPECT_EQ(dos::access("A:\\SUB\\INNER.TXT", 0), 0);
    EXPECT_EQ(read_file(image), original);
}

// A file in two runs of clusters (a hole left by a removed file, then past the file after it)
// reads through a handle as one: any position, any length, across the gap and past the end.
TEST_F(ImageDrive, AFileInPiecesReadsAsOneAtAnyPosition) {
    std::string big;
    for (int i = 0; i < 30000; ++i) big += static_cast<char>('a' + (i * 7 + i / 512) % 26);
    write_file(m.dir() / "TEN.DAT", std::string(10240, 't'));
    write_file(m.dir() / "BIG.DAT", big);
    const std::string i = "-i '" + image.string() + "' ";
    const std::string ten = "'" + (m.dir() / "TEN.DAT").string() + "' ";
    ASSERT_EQ(
        sh("mcopy " + i + ten + "::/HOLE.DAT && mcopy " + i + ten + "::/AFTER.DAT && mdel " + i +
           "::/HOLE.DAT && mcopy " + i + "'" + (m.dir() / "BIG.DAT").string() + "' ::/BIG.DAT"),
        0);
    const int fd = dos::open("A:\\BIG.DAT", dos::o_rdonly | dos::o_binary);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dos::filelength(fd), 30000);
    const struct {
        long at;
        unsigned len;
        std::size_t got;
    } reads[] = {
        {0, 30000, 30000},  // the whole
        {10240 - 3, 7, 7},  // across the gap between the runs
        {511, 2, 2},        // across a cluster
        {29990, 100, 10},   // past the end: what is left
        {30000, 10, 0},     // at the end
        {40000, 10, 0},     // beyond it
    };
    for (const auto& r : reads) {
        std::string buf(r.len, '\0');
        ASSERT_EQ(dos::lseek(fd, r.at, dos::seek_set), r.at);
        EXPECT_EQ(dos::read(fd, buf.data(), r.len), static_cast<int>(r.got)) << r.at;
        EXPECT_EQ(buf.substr(0, r.got), big.substr(std::min<std::size_t>(r.at, big.size()), r.got))
            << r.at;
        std::string again(r.len, '\0');
        EXPECT_EQ(pc::dosfs::read_at(fd, static_cast<std::uint64_t>(r.at), again.data(), r.len),
                  static_cast<long long>(r.got))
            << r.at;
        EXPECT_EQ(again.substr(0, r.got), buf.substr(0, r.got)) << r.at;
    }
    EXPECT_EQ(dos::lseek(fd, -5, dos::seek_end), 29995);
    EXPECT_EQ(dos::lseek(fd, -40000, dos::seek_cur), -1);
    dos::close(fd);
    // Pieces of odd sizes through a stream, in order.
    dos::FILE* f = dos::fopen("A:\\BIG.DAT", "rb");
    ASSERT_NE(f, nullptr);
    std::string streamed;
    char piece[777];
    for (std::size_t n; (n = dos::fread(piece, 1, sizeof piece, f)) > 0;) streamed.append(piece, n);
    dos::fclose(f);
    EXPECT_EQ(streamed, big);
}

TEST_F(ImageDrive, EveryWriteIsRefusedAsOnAWriteProtectedDisk) {
    const std::function<int()> writes[] = {
        [] { return dos::creat("A:\\NEW.TXT", dos::s_iwrite); },
        [] { return dos::open("A:\\README.TXT", dos::o_rdwr | dos::o_binary); },
        [] { return dos::open("A:\\README.TXT", dos::o_wronly | dos::o_trunc); },
        [] { return dos::open("A:\\SUB\\NEW.TXT", dos::o_wronly | dos::o_creat, dos::s_iwrite); },
        [] { return dos::mkdir("A:\\NEWDIR"); },
        [] { return dos::rmdir("A:\\SUB"); },
        [] { return dos::remove("A:\\README.TXT"); },
        [] { return dos::rename("A:\\README.TXT", "A:\\OTHER.TXT"); },
        [] { return dos::fopen("A:\\README.TXT", "a") ? 0 : -1; },
        [] { return dos::fopen("A:\\FRESH.TXT", "wb") ? 0 : -1; },
    };
    for (std::size_t i = 0; i < std::size(writes); ++i) {
        dos::doserrno = 0;
        EXPECT_EQ(writes[i](), -1) << i;
        EXPECT_EQ(dos::doserrno, dos::E_WRITE_PROTECTED) << i;
    }
    EXPECT_EQ(dos::access("A:\\README.TXT", 2), -1);
    EXPECT_EQ(read_file(image), original);
    EXPECT_EQ(find_all("*.*"), (std::vector<std::string>{"README.TXT", "SETUP.EXE"}));
}

TEST_F(ImageDrive, DiskFiguresSectorsAndNames) {
    dos::dfree df;
    dos::getdfree(1, &df);
    // mkfs.fat's 1.44 MB layout: 2847 clusters of one 512-byte sector; six of them in use.
    EXPECT_EQ(df.df_total, 2847u);
    EXPECT_EQ(df.df_avail, 2847u - 6u);
    EXPECT_EQ(df.df_bsec, 512u);
    EXPECT_EQ(df.df_sclus, 1u);

    char sector[512];
    ASSERT_EQ(bios::biosdisk(2, 0, 0, 0, 1, 1, sector), 0);
    EXPECT_EQ(std::string(sector, 512), original.substr(0, 512));
    // Cylinder 1, head 1, sector 18 is the image's sector (1 * 2 + 1) * 18 + 17.
    ASSERT_EQ(bios::biosdisk(2, 0, 1, 1, 18, 1, sector), 0);
    EXPECT_EQ(std::string(sector, 512), original.substr(71 * 512, 512));
    EXPECT_EQ(bios::biosdisk(4, 0, 1, 79, 18, 1, nullptr), 0);  // the last sector
    EXPECT_EQ(bios::biosdisk(4, 0, 0, 80, 1, 1, nullptr), 0x04);
    EXPECT_EQ(bios::biosdisk(2, 0, 0, 0, 19, 1, sector), 0x04);

    EXPECT_EQ(pc::disk_name(0, 1), "HX DISK 1");
    EXPECT_EQ(pc::disk_name(0, 2), "DISK2");

    // The folder disk of the same set works as before; the image comes back as it was.
    pc::insert_disk(0, 2);
    EXPECT_EQ(find_all("*.*"), (std::vector<std::string>{"HX2.EXE"}));
    EXPECT_EQ(pc::dosfs::volume_label(0), "");
    ASSERT_EQ(bios::biosdisk(2, 0, 0, 0, 1, 1, sector), 0);
    EXPECT_EQ(sector[0], 0);
    pc::insert_disk(0, 1);
    EXPECT_EQ(read_dos("A:README.TXT"), "read me\r\n");
}

// Damage found when the image is read: the damaged file fails with General failure, the rest
// of the disk reads; a disk whose FAT is gone makes the drive fail the same way.
TEST_F(ImageDrive, DamageGivesGeneralFailure) {
    std::string img = original;
    // README.TXT's chain made to point past the volume, in both FATs.
    auto volume = pc::image::Volume::open(image).value_or(nullptr);
    ASSERT_TRUE(volume);
    pc::image::Node readme;
    ASSERT_EQ(volume->find(volume->root(), "README.TXT", readme), 0);
    const pc::fat::Layout l = volume->layout();
    for (int copy = 0; copy < 2; ++copy)
        pc::fat::set_fat_entry(
            {reinterpret_cast<uint8_t*>(img.data()) + l.fat_offset + copy * l.fat_bytes,
             l.fat_bytes},
            12, readme.cluster, 0xff0);
    write_file(image, img);
    EXPECT_EQ(read_dos("A:\\README.TXT"), "error " + std::to_string(dos::E_GENERAL_FAILURE));
    EXPECT_EQ(read_dos("A:\\SUB\\INNER.TXT"), "inner\r\n");

    write_file(image, original.substr(0, 700));
    EXPECT_EQ(read_dos("A:\\README.TXT"), "error " + std::to_string(dos::E_GENERAL_FAILURE));
    EXPECT_EQ(pc::dosfs::drive_state(0), dos::E_GENERAL_FAILURE);
    fs::remove(image);
    EXPECT_EQ(pc::dosfs::drive_state(0), dos::E_NOT_READY);
    EXPECT_EQ(bios::biosdisk(2, 0, 0, 0, 1, 1, nullptr), 0x80);
}

// Listed times are the host's local times of the entries' DOS stamps, as mktime gives them, on
// the days the clocks change too (a time that does not exist; one that comes twice, either of
// the two) and for stamps out of range.
TEST_F(ImageDrive, ListedTimesAreLocalOnEveryKindOfDay) {
    const char* zone = std::getenv("TZ");
    const std::string saved = zone ? zone : "";
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    struct Case {
        const char* name;
        int year, month, day, hour, minute, second;
    };
    // Years no other test lists, as the machine remembers each date's midnight.
    const Case cases[] = {
        {"PLAIN.TXT", 2031, 6, 1, 12, 0, 0},   {"MIDNIGHT.TXT", 2031, 6, 1, 0, 0, 0},
        {"LATE.TXT", 2031, 6, 1, 23, 59, 58},  {"BEFORE.TXT", 2031, 3, 30, 1, 30, 0},
        {"GAP.TXT", 2031, 3, 30, 2, 30, 0},    {"AFTER.TXT", 2031, 3, 30, 3, 30, 0},
        {"TWICE.TXT", 2031, 10, 26, 2, 30, 0}, {"ENDOCT.TXT", 2031, 10, 26, 23, 0, 0},
        {"EARLY.TXT", 2031, 10, 26, 1, 0, 0},  {"HOUR25.TXT", 2032, 6, 1, 25, 0, 0},
        {"MONTH0.TXT", 2032, 0, 0, 10, 0, 0},
    };
    {
        auto writer = pc::image::Writer::open(image).value_or(nullptr);
        ASSERT_TRUE(writer);
        for (const Case& c : cases) {
            std::unique_ptr<pc::image::WFile> file;
            ASSERT_EQ(writer->create({c.name}, 0, file), 0) << c.name;
            file->set_stamp({static_cast<uint16_t>((c.year - 1980) << 9 | c.month << 5 | c.day),
                             static_cast<uint16_t>(c.hour << 11 | c.minute << 5 | c.second / 2)});
            ASSERT_EQ(file->close(), 0);
        }
    }
    pc::dosfs::Resolved root;
    ASSERT_EQ(pc::dosfs::resolve("A:\\*.*", root, true), 0);
    const auto entries = pc::dosfs::list_entries(root, "*.*", 0);
    auto local = [](const Case& c, int dst) {
        std::tm tm{};
        tm.tm_year = c.year - 1900;
        tm.tm_mon = c.month - 1;
        tm.tm_mday = c.day;
        tm.tm_hour = c.hour;
        tm.tm_min = c.minute;
        tm.tm_sec = c.second;
        tm.tm_isdst = dst;
        return std::mktime(&tm);
    };
    for (const Case& c : cases) {
        auto e = std::find_if(entries.begin(), entries.end(),
                              [&](const pc::dosfs::Entry& x) { return x.dos_name == c.name; });
        ASSERT_NE(e, entries.end()) << c.name;
        if (std::string_view(c.name) == "TWICE.TXT")
            EXPECT_TRUE(e->mtime == local(c, 0) || e->mtime == local(c, 1)) << e->mtime;
        else
            EXPECT_EQ(e->mtime, local(c, -1)) << c.name;
    }
    if (zone)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// The image writer's view of the disk (which reads no FAT through its volume) gives the label,
// serial and free space the reader's does.
TEST_F(ImageDrive, TheWriterSeesTheSameDisk) {
    auto reader = pc::image::Volume::open(image).value_or(nullptr);
    auto writer = pc::image::Writer::open(image).value_or(nullptr);
    ASSERT_TRUE(reader && writer);
    EXPECT_EQ(writer->volume()->label(), "HX DISK 1");
    EXPECT_EQ(writer->volume()->bpb().volume_id, reader->bpb().volume_id);
    EXPECT_EQ(writer->free_clusters(), reader->free_clusters());
    EXPECT_EQ(writer->free_clusters(), 2847u - 6u);
}

}  // namespace

namespace {

// A host program on an image runs from its bytes, as one on a folder does (a small one: the
// machine's own test programs do not fit a floppy).
TEST_F(ImageDrive, HostProgramOnTheImageRuns) {
    const std::string i = "-i '" + image.string() + "' ";
    ASSERT_EQ(sh("mcopy " + i + "/bin/false ::/FALSE.EXE && mcopy " + i + "/bin/true ::/TRUE.EXE"),
              0);
    auto p = pc::find_program("A:FALSE");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->kind, pc::ImageKind::Host);
    EXPECT_TRUE(p->host_path.empty());
    EXPECT_EQ(pc::run_program(*p, ""), 1);
    EXPECT_EQ(pc::run_program(*pc::find_program("A:TRUE"), ""), 0);
    auto setup = pc::find_program("A:SETUP");
    ASSERT_TRUE(setup);
    EXPECT_EQ(setup->kind, pc::ImageKind::DosCode);
}

}  // namespace
