// The FAT image reader on images made by dosfstools and mtools (never by our own writer): every
// standard floppy format, hard-disk images with and without an MBR, and a table of damaged
// images, each read as far as it can be without a hang, a crash or a read outside the file.
// Host paths; offsets in bytes.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>

#include "pc/dos.h"
#include "pc/fat.h"
#include "pc/fat_image.h"
#include "scenario.h"

namespace {

namespace fs = std::filesystem;
using pc::image::Node;
using pc::image::Volume;

bool have_tools() {
    return scenario::have("mkfs.fat mcopy mmd");
}

using scenario::quoted;
using scenario::sh;

std::string bytes_of(const fs::path& file) {
    return scenario::read_file(file);
}

void put_bytes(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

uint16_t get16(const std::string& b, std::size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1])
                                                                   << 8);
}
void put16(std::string& b, std::size_t at, unsigned v) {
    b[at] = static_cast<char>(v & 0xff);
    b[at + 1] = static_cast<char>(v >> 8);
}

// The file as Volume::copy_to streams it into an unnamed file.
int copied(const Volume& v, const Node& n, std::string& out) {
    out.clear();
    int fd = ::memfd_create("image-test", MFD_CLOEXEC);
    if (fd < 0) return -1;
    int e = v.copy_to(n, fd);
    char buf[4096];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t got; (got = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, buf + got);
    ::close(fd);
    return e;
}

// A 1.44 MB image by mkfs.fat and mtools: A.TXT (one cluster), BIG.DAT (three clusters),
// SUB\INNER.TXT, and the label "TEST DISK".
class DamagedImages : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_tools()) GTEST_SKIP() << "needs dosfstools and mtools";
        dir_ = scenario::scratch(std::string("image_") +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        base_ = dir_ / "base.img";
        big_ = std::string(1500, 'b');
        for (std::size_t i = 0; i < big_.size(); ++i) big_[i] = static_cast<char>('a' + i % 26);
        put_bytes(dir_ / "A.TXT", "alpha\r\n");
        put_bytes(dir_ / "BIG.DAT", big_);
        put_bytes(dir_ / "INNER.TXT", "inner\r\n");
        ASSERT_EQ(sh("mkfs.fat -C -n 'TEST DISK' " + quoted(base_) + " 1440"), 0);
        ASSERT_EQ(sh("mcopy -i " + quoted(base_) + " " + quoted(dir_ / "A.TXT") + " " +
                     quoted(dir_ / "BIG.DAT") + " ::/ && mmd -i " + quoted(base_) +
                     " ::/SUB && mcopy -i " + quoted(base_) + " " + quoted(dir_ / "INNER.TXT") +
                     " ::/SUB/"),
                  0);
        image_ = bytes_of(base_);
        auto v = Volume::open(base_).value_or(nullptr);
        ASSERT_TRUE(v);
        layout_ = v->layout();
        Node n;
        ASSERT_EQ(v->find(v->root(), "A.TXT", n), 0);
        a_ = n.cluster;
        ASSERT_EQ(v->find(v->root(), "BIG.DAT", n), 0);
        big_cluster_ = n.cluster;
        ASSERT_EQ(v->find(v->root(), "SUB", n), 0);
        sub_ = n.cluster;
    }

    // Offsets in the image of the FAT entry of a cluster (FAT12) and of a root slot.
    void set_fat(std::string& img, uint32_t cluster, uint32_t value) {
        for (int copy = 0; copy < 2; ++copy) {
            std::span<uint8_t> fat(reinterpret_cast<uint8_t*>(img.data()) + layout_.fat_offset +
                                       copy * layout_.fat_bytes,
                                   layout_.fat_bytes);
            pc::fat::set_fat_entry(fat, 12, cluster, value);
        }
    }
    // The root slot holding `stored` (11 characters as stored), found in the image.
    std::size_t root_slot(const std::string& img, const std::string& stored) {
        for (std::size_t at = layout_.root_offset; at < layout_.root_offset + layout_.root_bytes;
             at += 32)
            if (img.compare(at, 11, stored) == 0) return at;
        ADD_FAILURE() << "no slot " << stored;
        return layout_.root_offset;
    }

    fs::path dir_, base_;
    std::string image_, big_;
    pc::fat::Layout layout_;
    uint32_t a_ = 0, big_cluster_ = 0, sub_ = 0;
};

TEST_F(DamagedImages, IntactImageReadsAsMade) {
    auto opened = Volume::open(base_);
    ASSERT_TRUE(opened) << opened.why();
    auto v = std::move(*opened);
    EXPECT_EQ(v->label(), "TEST DISK");
    EXPECT_EQ(v->layout().bits, 12);
    EXPECT_EQ(v->layout().clusters, 2847u);
    std::vector<Node> root;
    ASSERT_EQ(v->list(v->root(), root), 0);
    std::vector<std::string> names;
    for (const Node& n : root) names.push_back(n.name + (n.is_dir() ? "\\" : ""));
    EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "BIG.DAT", "SUB\\"}));
    std::string data;
    ASSERT_EQ(v->read(root[1], data), 0);
    EXPECT_EQ(data, big_);
    Node inner;
    ASSERT_EQ(v->find(root[2], "INNER.TXT", inner), 0);
    ASSERT_EQ(v->read(inner, data), 0);
    EXPECT_EQ(data, "inner\r\n");
    EXPECT_EQ(v->find(v->root(), "NONE.TXT", inner), dos::E_FILE_NOT_FOUND);
    // Five clusters for the files, one for SUB.
    EXPECT_EQ(v->free_clusters(), 2847u - 6u);
    char sector[512];
    ASSERT_TRUE(v->read_sectors(0, 1, sector));
    EXPECT_EQ(std::string(sector, 512), image_.substr(0, 512));
    EXPECT_TRUE(v->read_sectors(2879, 1, sector));
    EXPECT_FALSE(v->read_sectors(2880, 1, sector));
    EXPECT_FALSE(v->read_sectors(2879, 2, sector));
}

// BIG.DAT's middle cluster moved far away: the file reads in chain order, not disk order, and
// both the whole read and the streamed copy join the runs right.
TEST_F(DamagedImages, FragmentedFileReadsInChainOrder) {
    std::string img = image_;
    const uint32_t far = big_cluster_ + 100;
    const std::size_t cluster = layout_.cluster_bytes;
    img.replace(layout_.cluster_offset(far), cluster,
                img.substr(layout_.cluster_offset(big_cluster_ + 1), cluster));
    img.replace(layout_.cluster_offset(big_cluster_ + 1), cluster, std::string(cluster, 'x'));
    set_fat(img, big_cluster_, far);
    set_fat(img, far, big_cluster_ + 2);
    set_fat(img, big_cluster_ + 1, 0);
    const fs::path file = dir_ / "fragmented.img";
    put_bytes(file, img);
    auto v = Volume::open(file).value_or(nullptr);
    ASSERT_TRUE(v);
    Node n;
    ASSERT_EQ(v->find(v->root(), "BIG.DAT", n), 0);
    std::string data, streamed;
    ASSERT_EQ(v->read(n, data), 0);
    EXPECT_EQ(data, big_);
    ASSERT_EQ(copied(*v, n, streamed), 0);
    EXPECT_EQ(streamed, big_);
}

// Each case damages the intact image one way. What still reads must read as before; what is
// damaged fails with a DOS error; an image that is no volume at all is refused at opening.
TEST_F(DamagedImages, EachDamageIsConfinedAndReported) {
    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
        bool opens;
        std::vector<std::string> unreadable;  // paths that fail; the other files read intact
        bool volume_header = false;           // a FAT volume, though it cannot be opened
    };
    const std::vector<Case> cases = {
        {"big_chain_loops",
         [&](std::string& img) { set_fat(img, big_cluster_ + 2, big_cluster_); },
         true,
         {"BIG.DAT"}},
        {"big_chain_leaves_the_volume",
         [&](std::string& img) { set_fat(img, big_cluster_ + 1, 4000); },
         true,
         {"BIG.DAT"}},
        {"big_chain_runs_into_a_free_cluster",
         [&](std::string& img) { set_fat(img, big_cluster_ + 1, 0); },
         true,
         {"BIG.DAT"}},
        {"big_chain_meets_a_bad_cluster",
         [&](std::string& img) { set_fat(img, big_cluster_, 0xff7); },
         true,
         {"BIG.DAT"}},
        {"chains_cross",  // A.TXT starts inside BIG.DAT's chain: both are suspect
         [&](std::string& img) {
             put16(img, root_slot(img, "A       TXT") + 26, big_cluster_ + 1);
         },
         true,
         {"A.TXT", "BIG.DAT"}},
        {"size_past_the_chain",
         [&](std::string& img) { put16(img, root_slot(img, "A       TXT") + 28, 5000); },
         true,
         {"A.TXT"}},
        {"file_of_data_without_cluster",
         [&](std::string& img) { put16(img, root_slot(img, "A       TXT") + 26, 0); },
         true,
         {"A.TXT"}},
        {"directory_contains_itself",  // SUB's chain loops back onto its own cluster
         [&](std::string& img) { set_fat(img, sub_, sub_); },
         true,
         {"SUB\\INNER.TXT"}},
        {"directory_entry_points_at_the_root",
         [&](std::string& img) { put16(img, root_slot(img, "SUB        ") + 26, 0); },
         true,
         {"SUB\\INNER.TXT"}},
        {"directory_cycle",  // a second name for SUB inside SUB
         [&](std::string& img) {
             const std::size_t sub_data = layout_.cluster_offset(sub_);
             std::string slot = img.substr(root_slot(img, "SUB        "), 32);
             slot.replace(0, 11, "LOOP       ");
             img.replace(sub_data + 3 * 32, 32, slot);  // after ".", ".." and INNER.TXT
         },
         true,
         {"SUB\\INNER.TXT"}},
        {"truncated_within_the_data",  // the files' clusters are gone, the FAT and root remain
         [&](std::string& img) { img.resize(layout_.data_offset + 512); },
         true,
         {"BIG.DAT", "SUB\\INNER.TXT"}},
        {"truncated_within_the_fat",
         [&](std::string& img) { img.resize(layout_.fat_offset + 100); },
         false,
         {},
         true},
        {"empty_file", [&](std::string& img) { img.clear(); }, false, {}},
        {"zeroed_boot_sector_of_an_odd_size",
         [&](std::string& img) {
             std::fill(img.begin(), img.begin() + 512, '\0');
             img.resize(img.size() - 512);
         },
         false,
         {}},
        {"fat_larger_than_the_file",
         [&](std::string& img) { put16(img, 0x16, 0xffff); },
         false,
         {}},
        {"sector_size_not_a_power_of_two",
         [&](std::string& img) {
             put16(img, 0x0b, 768);
             img.resize(img.size() - 1024);  // and no standard size to fall back on
         },
         false,
         {}},
        {"text_file", [&](std::string& img) { img = std::string(4096, 'x'); }, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string img = image_;
        c.damage(img);
        const fs::path file = dir_ / (std::string(c.name) + ".img");
        put_bytes(file, img);
        auto opened = Volume::open(file);
        // dosrun refuses at start only what is no FAT volume at all.
        EXPECT_EQ(pc::image::is_fat_image(file).ok(), c.opens || c.volume_header);
        ASSERT_EQ(opened.ok(), c.opens) << (opened ? "" : opened.why());
        EXPECT_EQ(bytes_of(file), img) << "the image changed";
        if (!opened) {
            EXPECT_FALSE(opened.why().empty());
            continue;
        }
        auto v = std::move(*opened);
        const std::map<std::string, std::string> files = {
            {"A.TXT", "alpha\r\n"}, {"BIG.DAT", big_}, {"SUB\\INNER.TXT", "inner\r\n"}};
        for (const auto& [path, contents] : files) {
            Node node = v->root();
            int e = 0;
            std::size_t start = 0;
            for (std::size_t sep; e == 0; start = sep + 1) {
                sep = path.find('\\', start);
                Node next;
                e = v->find(node, path.substr(start, sep - start), next);
                node = next;
                if (sep == std::string::npos) break;
            }
            std::string data, streamed;
            int streamed_e = e;
            if (e == 0) {
                e = v->read(node, data);
                streamed_e = copied(*v, node, streamed);
            }
            const bool bad = std::count(c.unreadable.begin(), c.unreadable.end(), path) != 0;
            if (bad) {
                EXPECT_EQ(e, dos::E_GENERAL_FAILURE) << path;
                EXPECT_EQ(streamed_e, dos::E_GENERAL_FAILURE) << path << " (streamed)";
            } else {
                EXPECT_EQ(e, 0) << path;
                EXPECT_EQ(data, contents) << path;
                EXPECT_EQ(streamed_e, 0) << path << " (streamed)";
                EXPECT_EQ(streamed, contents) << path << " (streamed)";
            }
        }
    }
}

// A floppy formatted by DOS 1 has no parameter block: the size and the FAT's media byte say
// which standard format it is.
TEST_F(DamagedImages, FloppyWithoutParameterBlockByItsSize) {
    std::string img = image_;
    std::fill(img.begin() + 3, img.begin() + 0x3e, '\0');
    const fs::path file = dir_ / "dos1.img";
    put_bytes(file, img);
    auto v = Volume::open(file).value_or(nullptr);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->layout().clusters, 2847u);
    EXPECT_EQ(v->label(), "TEST DISK");  // the root's label entry
    Node n;
    EXPECT_EQ(v->find(v->root(), "BIG.DAT", n), 0);
}

// Every standard floppy format, made by mkfs.fat with the table's parameters: dosfstools
// computes the same FAT size, and the reader finds the file mtools put there.
TEST(ImageFormats, EveryStandardFloppy) {
    if (!have_tools()) GTEST_SKIP() << "needs dosfstools and mtools";
    const fs::path dir = scenario::scratch("image_formats");
    put_bytes(dir / "F.TXT", "file\r\n");
    for (const pc::fat::FloppyFormat& f : pc::fat::floppy_formats()) {
        SCOPED_TRACE(std::string(f.name));
        const pc::fat::Bpb& b = f.bpb;
        const fs::path img = dir / (std::string(f.name) + ".img");
        fs::remove(img);
        char media[8];
        std::snprintf(media, sizeof media, "0x%02x", b.media);
        ASSERT_EQ(
            sh("mkfs.fat -C -a -F 12 -S 512 -f 2 -R 1 -s " + std::to_string(b.sectors_per_cluster) +
               " -r " + std::to_string(b.root_entries) + " -M " + media + " -g " +
               std::to_string(b.heads) + "/" + std::to_string(b.sectors_per_track) + " " +
               quoted(img) + " " + std::to_string(b.total_sectors / 2) + " && mcopy -i " +
               quoted(img) + " " + quoted(dir / "F.TXT") + " ::/"),
            0);
        const std::string bytes = bytes_of(img);
        EXPECT_EQ(get16(bytes, 0x16), b.sectors_per_fat);
        EXPECT_EQ(get16(bytes, 0x11), b.root_entries);
        auto opened = Volume::open(img);
        ASSERT_TRUE(opened) << opened.why();
        auto v = std::move(*opened);
        EXPECT_EQ(v->layout().bits, 12);
        EXPECT_EQ(v->layout().volume_bytes, static_cast<uint64_t>(b.total_sectors) * 512);
        Node n;
        ASSERT_EQ(v->find(v->root(), "F.TXT", n), 0);
        std::string data;
        ASSERT_EQ(v->read(n, data), 0);
        EXPECT_EQ(data, "file\r\n");
        EXPECT_EQ(pc::fat::floppy_format_of_size(bytes.size()), &f);
    }
}

// Hard-disk images: a FAT16 volume at the start of the file, and one in the first FAT
// partition of an MBR (after a partition of another kind).
TEST(ImageFormats, HardDisks) {
    if (!have_tools()) GTEST_SKIP() << "needs dosfstools and mtools";
    const fs::path dir = scenario::scratch("image_hard_disks");
    put_bytes(dir / "F.TXT", "on the hard disk\r\n");
    const fs::path flat = dir / "flat.img", mbr = dir / "mbr.img";
    fs::remove(flat);
    ASSERT_EQ(sh("mkfs.fat -C -F 16 -n HARDDISK " + quoted(flat) + " 20480 && mcopy -i " +
                 quoted(flat) + " " + quoted(dir / "F.TXT") + " ::/"),
              0);
    // 63 sectors before the volume; entry 1 a Linux partition, entry 2 the FAT16 one.
    std::string disk(63 * 512, '\0');
    auto entry = [&](int i, uint8_t type, uint32_t start, uint32_t count) {
        const std::size_t e = 0x1be + 16 * static_cast<std::size_t>(i);
        disk[e + 4] = static_cast<char>(type);
        for (int k = 0; k < 4; ++k) {
            disk[e + 8 + k] = static_cast<char>(start >> (8 * k));
            disk[e + 12 + k] = static_cast<char>(count >> (8 * k));
        }
    };
    entry(0, 0x83, 1, 62);
    entry(1, 0x06, 63, 40960);
    disk[510] = '\x55';
    disk[511] = '\xaa';
    put_bytes(mbr, disk + bytes_of(flat));
    for (const fs::path& img : {flat, mbr}) {
        SCOPED_TRACE(img.filename().string());
        auto opened = Volume::open(img);
        ASSERT_TRUE(opened) << opened.why();
        auto v = std::move(*opened);
        EXPECT_EQ(v->layout().bits, 16);
        EXPECT_EQ(v->label(), "HARDDISK");
        Node n;
        ASSERT_EQ(v->find(v->root(), "F.TXT", n), 0);
        std::string data;
        ASSERT_EQ(v->read(n, data), 0);
        EXPECT_EQ(data, "on the hard disk\r\n");
    }
    // Sectors of 2 KB: the volume's own sector size counts, the BIOS still reads 512 bytes.
    const fs::path large = dir / "sectors2k.img";
    fs::remove(large);
    ASSERT_EQ(sh("mkfs.fat -C -S 2048 " + quoted(large) + " 40960 && mcopy -i " + quoted(large) +
                 " " + quoted(dir / "F.TXT") + " ::/"),
              0);
    {
        auto opened = Volume::open(large);
        ASSERT_TRUE(opened) << opened.why();
        auto v = std::move(*opened);
        EXPECT_EQ(v->layout().sector_bytes, 2048u);
        Node n;
        std::string data;
        ASSERT_EQ(v->find(v->root(), "F.TXT", n), 0);
        ASSERT_EQ(v->read(n, data), 0);
        EXPECT_EQ(data, "on the hard disk\r\n");
        char sector[512];
        ASSERT_TRUE(v->read_sectors(0, 1, sector));
        EXPECT_EQ(std::string(sector, 512), bytes_of(large).substr(0, 512));
    }
    // An MBR whose partitions are none of FAT's kinds is no volume.
    std::string other = disk;
    other[0x1be + 16 + 4] = static_cast<char>(0x83);
    put_bytes(dir / "linux.img", other + bytes_of(flat));
    auto foreign = Volume::open(dir / "linux.img");
    ASSERT_FALSE(foreign);
    EXPECT_FALSE(foreign.why().empty());
}

// A FAT32 volume, on its own or in an MBR partition of either FAT32 kind, is refused for what it
// is: DOS 5 never read one.
TEST(ImageFormats, Fat32IsRefusedForWhatItIs) {
    if (!have_tools()) GTEST_SKIP() << "needs dosfstools and mtools";
    const fs::path dir = scenario::scratch("image_fat32");
    const fs::path flat = dir / "fat32.img";
    fs::remove(flat);
    ASSERT_EQ(sh("mkfs.fat -C -F 32 " + quoted(flat) + " 40960"), 0);
    std::string disk(63 * 512, '\0');
    disk[510] = '\x55';
    disk[511] = '\xaa';
    const std::size_t e = 0x1be;
    disk[e + 8] = 63;
    disk[e + 12] = 0;
    disk[e + 13] = static_cast<char>(0xa0);  // 40960 sectors
    const std::string volume = bytes_of(flat);
    for (uint8_t type : {uint8_t{0}, uint8_t{0x0b}, uint8_t{0x0c}}) {
        SCOPED_TRACE(type);
        const fs::path img = type ? dir / "mbr.img" : flat;
        if (type) {
            disk[e + 4] = static_cast<char>(type);
            put_bytes(img, disk + volume);
        }
        auto opened = Volume::open(img);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.why(), "FAT32 needs DOS 7.1; this machine is DOS 5");
        const auto fat = pc::image::is_fat_image(img);
        ASSERT_FALSE(fat.ok());
        EXPECT_EQ(fat.why(), "FAT32 needs DOS 7.1; this machine is DOS 5");
    }
}

}  // namespace

namespace {

// Every directory and file reachable from `dir`, read; false when the walk went deeper than
// any real disk could (a cycle the reader let through).
bool walk_all(const Volume& v, const Node& dir, int depth, std::size_t& files) {
    if (depth > 40) return false;
    std::vector<Node> entries;
    if (v.list(dir, entries) != 0) return true;
    for (const Node& n : entries) {
        if (n.is_dir()) {
            if (!walk_all(v, n, depth + 1, files)) return false;
            continue;
        }
        std::string data;
        if (v.read(n, data) == 0) {
            EXPECT_EQ(data.size(), n.size) << n.name;
            ++files;
        }
    }
    return true;
}

// Bytes of the FATs and directories overwritten at random, image after image: each opens or is
// refused, and its whole tree is walked and read to the end.
TEST_F(DamagedImages, RandomDamageNeverHangsOrCrashes) {
    std::mt19937 random(1234);
    const std::size_t data_end = layout_.cluster_offset(sub_) + layout_.cluster_bytes;
    for (int round = 0; round < 150; ++round) {
        std::string img = image_;
        for (int k = 0; k < 1 + round % 8; ++k) {
            const std::size_t at = 512 + random() % (data_end - 512);
            img[at] = static_cast<char>(random());
        }
        const fs::path file = dir_ / "random.img";
        put_bytes(file, img);
        auto v = Volume::open(file).value_or(nullptr);
        if (!v) continue;
        std::size_t files = 0;
        EXPECT_TRUE(walk_all(*v, v->root(), 0, files)) << "round " << round;
    }
}

}  // namespace
