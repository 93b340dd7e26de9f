// The disk set builder: the demo disk set as ZIP tools and a floppy see it, the stub as DOS
// loads it, and the refusals. Host paths throughout.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "mkdisks/disk_set.h"
#include "mkdisks/dos_program.h"
#include "mkdisks/sfx_archive.h"
#include "pc/dos_path.h"
#include "pc/fat_image.h"
#include "scenario.h"

namespace fs = std::filesystem;

namespace {

using Command = scenario::Shell;

Command run_command(const std::string& line) {
    return scenario::shell(line + " 2>&1");
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::size_t on_floppy(const fs::path& disk) {
    std::size_t used = 0;
    for (const auto& e : fs::recursive_directory_iterator(disk))
        used += e.is_directory() ? 512 : (e.file_size() + 511) / 512 * 512;
    return used;
}

// DOS paths of the files below `dir`, as mkdisks stores them.
std::set<std::string> dos_files(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            out.insert(pc::dosfs::upper(fs::relative(e.path(), dir).generic_string()));
    return out;
}

std::vector<std::string> members_of(const fs::path& archive) {
    std::vector<std::string> names;
    std::istringstream in(run_command("zipinfo -1 '" + archive.string() + "'").output);
    for (std::string line; std::getline(in, line);) names.push_back(line);
    return names;
}

void write_bytes(const fs::path& file, const std::string& data) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << data;
}

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

// Every file and directory below `dir` with its contents (directories end in '/').
std::map<std::string, std::string> tree_of(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        out[fs::relative(e.path(), dir).generic_string() + (e.is_directory() ? "/" : "")] =
            e.is_directory() ? "" : scenario::read_file(e.path());
    return out;
}

const fs::path kDemo = fs::path(TEST_SOURCE_DIR).parent_path() / "demo";

}  // namespace

TEST(DemoDisks, ZipToolsAcceptEveryArchiveWithoutWarning) {
    const fs::path disks = scenario::demo_disks();
    for (int n = 1; n <= 5; ++n) {
        const fs::path archive =
            disks / ("DISK" + std::to_string(n)) / ("HX" + std::to_string(n) + ".EXE");
        ASSERT_TRUE(fs::exists(archive)) << archive;
        for (const char* tool : {"unzip -t", "zipinfo"}) {
            const Command c = run_command(std::string(tool) + " '" + archive.string() + "'");
            EXPECT_EQ(c.status, 0) << tool << " " << archive << "\n" << c.output;
            EXPECT_EQ(lower(c.output).find("warning"), std::string::npos) << tool << "\n"
                                                                          << c.output;
        }
    }
}

TEST(DemoDisks, EveryDiskFitsAFloppyAndHoldsWhatItShould) {
    const fs::path disks = scenario::demo_disks();
    for (const char* disk : {"DISK1", "DISK2", "DISK3", "DISK4", "DISK5", "SAMPLE"}) {
        ASSERT_TRUE(fs::is_directory(disks / disk)) << disk;
        EXPECT_LE(on_floppy(disks / disk), mkdisks::kDiskBytes) << disk;
    }
    for (const char* name : {"MASTER", "WAVE.USS"})
        EXPECT_TRUE(fs::exists(disks / "SAMPLE" / name));
    EXPECT_EQ(dos_files(disks / "SAMPLE"), dos_files(kDemo / "sample"));
    // DISK1's programs are the small DOS stand-ins, whatever size the host builds have.
    for (const char* prog : {"SETUP", "MSTADD"}) {
        const auto stub = mkdisks::builtin_stub(prog);
        EXPECT_EQ(scenario::read_file(disks / "DISK1" / (std::string(prog) + ".EXE")),
                  std::string(stub.begin(), stub.end()))
            << prog;
    }
}

TEST(DemoDisks, ArchivesTogetherHoldThePackageOnce) {
    std::multiset<std::string> files;
    for (int n = 1; n <= 5; ++n) {
        const auto names = members_of(scenario::demo_disks() / ("DISK" + std::to_string(n)) /
                                      ("HX" + std::to_string(n) + ".EXE"));
        int own_files = 0;
        for (const std::string& name : names) {
            if (name.back() == '/') continue;
            files.insert(name);
            ++own_files;
        }
        EXPECT_GT(own_files, 0) << "HX" << n << ".EXE holds no file";
    }
    const std::set<std::string> expected = dos_files(kDemo / "package");
    EXPECT_EQ(std::set<std::string>(files.begin(), files.end()), expected);
    EXPECT_EQ(files.size(), expected.size()) << "a file travels in two archives";
    EXPECT_TRUE(expected.count("MACD-SPR.TSK"));
    EXPECT_TRUE(expected.count("HX.BAT"));
}

// What DOS does with each stub: the image the header describes is the program, its code
// points DS:DX at a '$'-terminated text, and an archive's ZIP lies beyond the image.
TEST(Stub, IsADosProgramThatPrintsItsMessage) {
    const struct {
        const char* what;
        std::vector<uint8_t> stub;
        std::string message;
    } cases[] = {
        {"archive",
         {mkdisks::dos_stub().begin(), mkdisks::dos_stub().end()},
         "This archive is unpacked by the Helixar installer.\r\n$"},
        {"SETUP", mkdisks::builtin_stub("SETUP"),
         "SETUP runs on the Helixar installer's own machine; start it there with dosrun.\r\n$"},
        {"MSTADD", mkdisks::builtin_stub("MSTADD"),
         "MSTADD runs on the Helixar installer's own machine; start it there with dosrun.\r\n$"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto& stub = c.stub;
        ASSERT_GE(stub.size(), 64u);
        auto u16 = [&](std::size_t at) { return unsigned(stub[at]) | unsigned(stub[at + 1]) << 8; };
        EXPECT_EQ(stub[0], 'M');
        EXPECT_EQ(stub[1], 'Z');
        const std::size_t image_end = (u16(4) - 1) * 512 + (u16(2) ? u16(2) : 512);
        EXPECT_EQ(image_end, stub.size());
        const std::size_t header = u16(8) * 16;
        const std::size_t entry = header + u16(0x16) * 16 + u16(0x14);
        // push cs; pop ds; mov dx, imm16; mov ah, 09h; int 21h; mov ax, 4C01h; int 21h
        ASSERT_EQ(stub[entry], 0x0e);
        ASSERT_EQ(stub[entry + 1], 0x1f);
        ASSERT_EQ(stub[entry + 2], 0xba);
        const std::size_t text = header + u16(0x16) * 16 + u16(entry + 3);
        EXPECT_EQ(stub[entry + 5], 0xb4);
        EXPECT_EQ(stub[entry + 6], 0x09);
        EXPECT_EQ(u16(entry + 7), 0x21cdu);
        EXPECT_EQ(u16(entry + 9), 0x01b8u);
        EXPECT_EQ(stub[entry + 11], 0x4c);
        EXPECT_EQ(u16(entry + 12), 0x21cdu);
        ASSERT_LT(text, stub.size());
        EXPECT_EQ(std::string(stub.begin() + text, stub.end()), c.message);
        // The stack (SS:SP) lies inside the memory DOS gives: image plus the minimum extra.
        EXPECT_LE(u16(0x0e) * 16 + u16(0x10), stub.size() - header + u16(0x0a) * 16);
    }
}

class MkdisksErrors : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = scenario::scratch(std::string("mkdisks_") +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        for (const char* f : {"HX.BAT", "HXMAIN.TXT", "A.TSK", "B.TSK", "HELP/KEYS.HLP"})
            write_bytes(dir_ / "pkg" / f, std::string("text of ") + f + "\r\n");
        write_bytes(dir_ / "smp" / "MASTER", std::string(53, '\0'));
        write_bytes(dir_ / "out" / "DISK1" / "KEEP.ME", "earlier set");
        options_.package_dir = dir_ / "pkg";
        options_.out_dir = dir_ / "out";
        options_.sample_dir = dir_ / "smp";
        options_.without_setup = options_.without_mstadd = true;
    }

    // The build fails with a message holding `expected`, and the earlier set is untouched.
    void expect_refused(const std::string& expected) {
        const auto built = mkdisks::build_disk_set(options_);
        ASSERT_FALSE(built.ok()) << "no error; expected: " << expected;
        EXPECT_NE(built.why().find(expected), std::string::npos) << built.why();
        EXPECT_TRUE(fs::exists(dir_ / "out" / "DISK1" / "KEEP.ME"));
        EXPECT_FALSE(fs::exists(dir_ / "out" / "DISK2"));
    }

    fs::path dir_;
    mkdisks::Options options_;
};

TEST_F(MkdisksErrors, TheFixtureBuilds) {
    ASSERT_TRUE(mkdisks::build_disk_set(options_).ok());
    EXPECT_FALSE(fs::exists(dir_ / "out" / "DISK1" / "KEEP.ME"));
    for (int n = 1; n <= 5; ++n) {
        const fs::path archive =
            dir_ / "out" / ("DISK" + std::to_string(n)) / ("HX" + std::to_string(n) + ".EXE");
        EXPECT_EQ(run_command("unzip -tq '" + archive.string() + "'").status, 0) << archive;
    }
    EXPECT_TRUE(fs::exists(dir_ / "out" / "SAMPLE" / "MASTER"));
}

TEST_F(MkdisksErrors, NamesThatAreNot83) {
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {"pkg/LONGFILENAME.TXT", "not a DOS 8.3 name"},
        {"pkg/HELP/INDEX.HTML", "not a DOS 8.3 name"},
        {"pkg/SUBDIRECTORY/A.TXT", "not a DOS 8.3 name"},
        {"pkg/TWO WORDS.TXT", "not a DOS 8.3 name"},
        {"pkg/hxmain.txt", "the same to DOS"},
        {"smp/SAMPLE.DATA", "not a DOS 8.3 name"},
    };
    for (const auto& [file, message] : cases) {
        SCOPED_TRACE(file.string());
        write_bytes(dir_ / file, "x");
        expect_refused(message);
        fs::remove_all(dir_ / *file.begin() / *std::next(file.begin()));
    }
}

// Links are not followed, so nothing from outside a source directory reaches the disks; nor are
// FIFOs read (the build would wait for a writer).
TEST_F(MkdisksErrors, LinksAndSpecialFiles) {
    write_bytes(dir_ / "secret" / "PASSWD", "secret");
    const std::vector<std::pair<fs::path, std::function<void(const fs::path&)>>> cases = {
        {"pkg/PASSWD",
         [&](const fs::path& p) { fs::create_symlink(dir_ / "secret" / "PASSWD", p); }},
        {"pkg/SECRET",
         [&](const fs::path& p) { fs::create_directory_symlink(dir_ / "secret", p); }},
        {"pkg/HELP/SAME.TXT", [](const fs::path& p) { fs::create_symlink("../HX.BAT", p); }},
        {"pkg/GONE.TXT", [](const fs::path& p) { fs::create_symlink("NOWHERE", p); }},
        {"smp/PIPE.DAT", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    };
    for (const auto& [file, make] : cases) {
        SCOPED_TRACE(file.string());
        make(dir_ / file);
        expect_refused("not a plain file or directory");
        fs::remove(dir_ / file);
    }
}

TEST_F(MkdisksErrors, MissingDirectoriesAndPrograms) {
    options_.package_dir = dir_ / "nothing";
    expect_refused("package directory is not there");
    options_.package_dir = dir_ / "pkg";
    options_.sample_dir = dir_ / "nothing";
    expect_refused("sample data directory is not there");
    options_.sample_dir.reset();
    options_.without_setup = false;
    options_.setup = dir_ / "no-setup";
    expect_refused("setup program is not there");
}

TEST_F(MkdisksErrors, FewerFilesThanDisks) {
    fs::remove(dir_ / "pkg" / "A.TSK");
    expect_refused("each of the five program disks needs at least one");
}

TEST_F(MkdisksErrors, PackageLargerThanFiveDisks) {
    for (unsigned i = 0; i < 6; ++i)
        write_bytes(dir_ / "pkg" / ("BIG" + std::to_string(i) + ".DAT"),
                    random_bytes(1'300'000, i));
    expect_refused("does not fit on five disks");
}

TEST_F(MkdisksErrors, SampleLargerThanAFloppy) {
    write_bytes(dir_ / "smp" / "A.DAT", random_bytes(800'000, 1));
    write_bytes(dir_ / "smp" / "B.DAT", random_bytes(800'000, 2));
    expect_refused("does not fit one floppy");
}

// An output directory that holds a source would remove it; one inside the package would be
// packed by the next build. Both are refused before anything is written.
TEST_F(MkdisksErrors, OutputApartFromTheSources) {
    write_bytes(dir_ / "set" / "SAMPLE" / "MASTER", std::string(53, '\1'));
    fs::copy(dir_ / "pkg", dir_ / "set" / "DISK1", fs::copy_options::recursive);
    const auto before = tree_of(dir_);
    struct Case {
        fs::path package, out, sample;
    } cases[] = {
        {dir_ / "pkg", dir_ / "pkg" / "OUT", dir_ / "smp"},
        {dir_ / "pkg", dir_ / "pkg/", dir_ / "smp"},
        {dir_ / "pkg", dir_ / "set" / ".." / "smp" / "DISKS", dir_ / "smp"},
        {dir_ / "set" / "DISK1", dir_ / "set", dir_ / "smp"},
        {dir_ / "pkg", dir_ / "set", dir_ / "set" / "SAMPLE"},
        {dir_ / "pkg", dir_, dir_ / "smp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out.string());
        options_.package_dir = c.package;
        options_.out_dir = c.out;
        options_.sample_dir = c.sample;
        const auto built = mkdisks::build_disk_set(options_);
        EXPECT_FALSE(built.ok()) << "no error";
        if (!built) {
            EXPECT_NE(built.why().find("overlap"), std::string::npos) << built.why();
        }
        EXPECT_EQ(tree_of(dir_), before);
    }
}

// The new set is swapped in only when it is complete: a disk that fills up keeps the earlier
// set whole and leaves nothing half-written.
TEST_F(MkdisksErrors, FullDiskKeepsTheEarlierSet) {
    const fs::path small = dir_ / "small";
    scenario::SmallDisk disk(small, "size=256k");
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    options_.out_dir = small;
    ASSERT_TRUE(mkdisks::build_disk_set(options_).ok());
    const auto earlier = tree_of(small);
    ASSERT_TRUE(earlier.count("DISK5/HX5.EXE"));

    write_bytes(dir_ / "pkg" / "BIG.DAT", random_bytes(300'000, 5));
    const auto built = mkdisks::build_disk_set(options_);
    ASSERT_FALSE(built.ok()) << "no error";
    EXPECT_NE(built.why().find("No space left"), std::string::npos) << built.why();
    EXPECT_EQ(tree_of(small), earlier);
}

// A package that needs all five floppies nearly full: each disk still fits, disk 1 leaving
// room for the programs it also carries.
TEST(Spread, LargePackageFillsFiveFloppies) {
    const fs::path dir = scenario::scratch("mkdisks_spread");
    for (unsigned i = 0; i < 9; ++i)
        write_bytes(dir / "pkg" / ("PART" + std::to_string(i) + ".DAT"),
                    random_bytes(650'000, 10 + i));
    write_bytes(dir / "pkg" / "HX.BAT", "HXMAIN\r\n");
    write_bytes(dir / "prog" / "setup", random_bytes(300'000, 99));
    write_bytes(dir / "prog" / "mstadd", random_bytes(40'000, 98));
    fs::permissions(dir / "prog" / "setup", fs::perms::owner_all);
    mkdisks::Options options;
    options.package_dir = dir / "pkg";
    options.out_dir = dir / "out";
    options.setup = dir / "prog" / "setup";
    options.mstadd = dir / "prog" / "mstadd";
    ASSERT_TRUE(mkdisks::build_disk_set(options).ok());
    for (int n = 1; n <= 5; ++n) {
        const fs::path disk = dir / "out" / ("DISK" + std::to_string(n));
        EXPECT_LE(on_floppy(disk), mkdisks::kDiskBytes) << disk;
        EXPECT_EQ(
            run_command("unzip -tq '" + (disk / ("HX" + std::to_string(n) + ".EXE")).string() + "'")
                .status,
            0);
    }
    EXPECT_NE(fs::status(dir / "out" / "DISK1" / "SETUP.EXE").permissions() & fs::perms::owner_exec,
              fs::perms::none);
}

// SETUP.EXE given so large that no file of the package fits beside it: disk 1's archive holds no
// entries, the other four hold the package, disk 1 still fits, and the machine unpacks the empty
// archive as any other. One byte more leaves no room even for the archive, and is refused.
TEST(Spread, DiskOneWithoutRoomCarriesAnArchiveOfNoEntries) {
    const fs::path dir = scenario::scratch("mkdisks_no_room_on_disk1");
    std::set<std::string> package;
    for (unsigned i = 0; i < 5; ++i) {
        const std::string name = "PART" + std::to_string(i) + ".DAT";
        write_bytes(dir / "pkg" / name, random_bytes(2000, 20 + i));
        package.insert(name);
    }
    // A DOS program of whole clusters: with MSTADD.EXE's one and the empty archive's one, disk
    // 1 is full.
    const std::size_t setup_size = mkdisks::kDiskBytes - 2 * mkdisks::kClusterBytes;
    write_bytes(dir / "prog" / "setup", "MZ" + std::string(setup_size - 2, '\0'));
    mkdisks::Options options;
    options.package_dir = dir / "pkg";
    options.out_dir = dir / "out";
    options.setup = dir / "prog" / "setup";
    ASSERT_TRUE(mkdisks::build_disk_set(options).ok());
    // unzip reads it, with a warning that it is empty.
    const Command listed =
        run_command("unzip -l '" + (dir / "out" / "DISK1" / "HX1.EXE").string() + "'");
    EXPECT_EQ(listed.status, 1) << listed.output;
    EXPECT_NE(listed.output.find("zipfile is empty"), std::string::npos) << listed.output;
    EXPECT_LE(on_floppy(dir / "out" / "DISK1"), mkdisks::kDiskBytes);
    std::set<std::string> carried;
    for (int n = 2; n <= 5; ++n)
        for (const std::string& name : members_of(dir / "out" / ("DISK" + std::to_string(n)) /
                                                  ("HX" + std::to_string(n) + ".EXE")))
            carried.insert(name);
    EXPECT_EQ(carried, package);

    fs::create_directories(dir / "hd" / "HX");
    const scenario::Result r =
        scenario::run(dir / "run",
                      {"--drive", "A=" + (dir / "out" / "DISK1").string(), "--drive",
                       "C=" + (dir / "hd").string(), "--", "A:HX1.EXE", "-o", "-d", "C:\\HX\\"},
                      "");
    EXPECT_EQ(r.status, 0) << r.err << r.dump.str();
    EXPECT_TRUE(fs::is_empty(dir / "hd" / "HX"));

    write_bytes(dir / "prog" / "setup", "MZ" + std::string(setup_size - 1, '\0'));
    const auto built = mkdisks::build_disk_set(options);
    ASSERT_FALSE(built.ok()) << "a disk 1 without room for its archive was built";
    EXPECT_NE(built.why().find("leave no room for HX1.EXE"), std::string::npos) << built.why();
}

// The build runs the program: failures must show in its exit status and on standard error.
TEST(MkdisksCommand, ExitStatusAndMessages) {
    const fs::path dir = scenario::scratch("mkdisks_command");
    const std::string mkdisks = scenario::bin("mkdisks").string();
    const Command usage = run_command(mkdisks + " only-one");
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.output.find("usage: mkdisks PACKAGE_DIR OUT_DIR"), std::string::npos);
    const Command missing =
        run_command(mkdisks + " '" + (dir / "none").string() + "' '" + (dir / "out").string() +
                    "' --without-setup --without-mstadd");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("mkdisks: the package directory is not there"), std::string::npos)
        << missing.output;
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT"})
        write_bytes(dir / "small" / name, name);
    const Command small =
        run_command(mkdisks + " '" + (dir / "small").string() + "' '" + (dir / "out").string() +
                    "' --without-setup --without-mstadd");
    EXPECT_EQ(small.status, 1);
    EXPECT_NE(small.output.find("mkdisks: the package holds 4 files; each of the five program "
                                "disks needs at least one"),
              std::string::npos)
        << small.output;
    const Command built =
        run_command(mkdisks + " '" + (kDemo / "package").string() + "' '" + (dir / "out").string() +
                    "' --without-setup --without-mstadd");
    EXPECT_EQ(built.status, 0) << built.output;
    EXPECT_TRUE(fs::exists(dir / "out" / "DISK5" / "HX5.EXE"));
    EXPECT_FALSE(fs::exists(dir / "out" / "SAMPLE"));
}

namespace {

using scenario::have;

// Every file of an image, read back by the machine's reader: DOS path -> contents.
std::map<std::string, std::string> image_tree(const fs::path& image, std::string* label) {
    std::map<std::string, std::string> out;
    auto v = pc::image::Volume::open(image).value_or(nullptr);
    if (!v) {
        ADD_FAILURE() << "cannot open " << image;
        return out;
    }
    if (label) *label = v->label();
    std::function<void(const pc::image::Node&, const std::string&)> walk =
        [&](const pc::image::Node& dir, const std::string& prefix) {
            std::vector<pc::image::Node> entries;
            EXPECT_EQ(v->list(dir, entries), 0) << prefix;
            for (const auto& n : entries) {
                if (n.is_dir()) {
                    out[prefix + n.name + "/"] = "";
                    walk(n, prefix + n.name + "/");
                    continue;
                }
                std::string data;
                EXPECT_EQ(v->read(n, data), 0) << prefix << n.name;
                out[prefix + n.name] = data;
            }
        };
    walk(v->root(), "");
    return out;
}

}  // namespace

// The set as floppy images holds what the set as directories holds, file for file, each image
// labelled and clean to fsck.fat, listed by mtools. A directory in the sample data travels too.
TEST(DiskImages, SameFilesAsTheDirectoriesCleanAndLabelled) {
    const fs::path dir = scenario::scratch("mkdisks_images");
    fs::copy(kDemo / "sample", dir / "smp", fs::copy_options::recursive);
    write_bytes(dir / "smp" / "EXTRA" / "NOTES.TXT", "inside a directory\r\n");
    write_bytes(dir / "smp" / "EMPTY.DAT", "");
    mkdisks::Options options;
    options.package_dir = kDemo / "package";
    options.sample_dir = dir / "smp";
    options.out_dir = dir / "dirs";
    ASSERT_TRUE(mkdisks::build_disk_set(options).ok());
    options.out_dir = dir / "imgs";
    options.images = true;
    ASSERT_TRUE(mkdisks::build_disk_set(options).ok());

    const std::vector<std::pair<std::string, std::string>> disks = {
        {"DISK1", "HX DISK 1"}, {"DISK2", "HX DISK 2"}, {"DISK3", "HX DISK 3"},
        {"DISK4", "HX DISK 4"}, {"DISK5", "HX DISK 5"}, {"SAMPLE", "HX SAMPLE"}};
    for (const auto& [disk, label] : disks) {
        SCOPED_TRACE(disk);
        const fs::path image = dir / "imgs" / (disk + ".IMG");
        ASSERT_TRUE(fs::is_regular_file(image));
        EXPECT_EQ(fs::file_size(image), 1'474'560u);
        std::string got_label;
        std::map<std::string, std::string> expected;
        for (const auto& [path, data] : tree_of(dir / "dirs" / disk))
            expected[pc::dosfs::upper(path)] = data;
        EXPECT_EQ(image_tree(image, &got_label), expected);
        EXPECT_EQ(got_label, label);
        if (have("fsck.fat")) {
            const Command fsck = run_command("fsck.fat -n '" + image.string() + "'");
            EXPECT_EQ(fsck.status, 0) << fsck.output;
        }
        if (have("mdir")) {
            const Command mdir = run_command("mdir -i '" + image.string() + "' ::/");
            EXPECT_EQ(mdir.status, 0) << mdir.output;
            EXPECT_NE(mdir.output.find("Volume in drive : is " + label), std::string::npos)
                << mdir.output;
            for (const auto& entry : fs::directory_iterator(dir / "dirs" / disk)) {
                const std::string name = entry.path().stem().string();
                EXPECT_NE(mdir.output.find(name), std::string::npos) << name << "\n" << mdir.output;
            }
        }
    }
    EXPECT_FALSE(fs::exists(dir / "imgs" / "DISK1"));
}

// --format imd and td0 write the same disks as ImageDisk and TeleDisk files, which libdsk's own
// dsktrans turns back into images holding the same files, clean to fsck.fat.
TEST(DiskImages, ArchivalFormatsHoldTheSameDisks) {
    if (!have("dsktrans")) GTEST_SKIP() << "needs dsktrans (libdsk-utils)";
    const fs::path dir = scenario::scratch("mkdisks_archival");
    mkdisks::Options options;
    options.package_dir = kDemo / "package";
    options.sample_dir = kDemo / "sample";
    options.images = true;
    options.out_dir = dir / "raw";
    ASSERT_TRUE(mkdisks::build_disk_set(options).ok());
    struct Case {
        mkdisks::ImageFormat format;
        const char* extension;
        const char* libdsk_type;
    };
    for (const Case& c : {Case{mkdisks::ImageFormat::ImageDisk, ".IMD", "imd"},
                          Case{mkdisks::ImageFormat::TeleDisk, ".TD0", "tele"}}) {
        options.image_format = c.format;
        options.out_dir = dir / c.libdsk_type;
        ASSERT_TRUE(mkdisks::build_disk_set(options).ok()) << c.extension;
        for (const char* disk : {"DISK1", "DISK2", "DISK3", "DISK4", "DISK5", "SAMPLE"}) {
            SCOPED_TRACE(std::string(disk) + c.extension);
            const fs::path file = options.out_dir / (std::string(disk) + c.extension);
            ASSERT_TRUE(fs::is_regular_file(file));
            EXPECT_FALSE(fs::exists(options.out_dir / (std::string(disk) + ".IMG")));
            const fs::path back = dir / (std::string(c.libdsk_type) + "-" + disk + ".IMG");
            const Command convert =
                run_command("dsktrans -itype " + std::string(c.libdsk_type) + " -otype raw '" +
                            file.string() + "' '" + back.string() + "'");
            ASSERT_EQ(convert.status, 0) << convert.output;
            std::string label, raw_label;
            EXPECT_EQ(image_tree(back, &label),
                      image_tree(dir / "raw" / (std::string(disk) + ".IMG"), &raw_label));
            EXPECT_EQ(label, raw_label);
            if (have("fsck.fat")) {
                const Command fsck = run_command("fsck.fat -n '" + back.string() + "'");
                EXPECT_EQ(fsck.status, 0) << fsck.output;
            }
        }
    }
    const std::string mkdisks = scenario::bin("mkdisks").string();
    const std::string dirs =
        "'" + (kDemo / "package").string() + "' '" + (dir / "x").string() + "'";
    for (const auto& [args, says] : std::vector<std::pair<std::string, std::string>>{
             {" --images --format dsk", "--format: expected raw, imd or td0, got 'dsk'"},
             {" --format imd", "--format needs --images"},
             {" --images --format", "--format needs a value"}}) {
        const Command bad = run_command(mkdisks + " " + dirs + args);
        EXPECT_EQ(bad.status, 2) << args;
        EXPECT_NE(bad.output.find(says), std::string::npos) << args << ": " << bad.output;
    }
    EXPECT_FALSE(fs::exists(dir / "x"));
}

// The label takes a root slot: a sample of 224 files fits a directory disk but not an image.
TEST_F(MkdisksErrors, ImageRootHoldsTheLabelToo) {
    for (int i = 0; i < 223; ++i) write_bytes(dir_ / "smp" / ("F" + std::to_string(i)), "x");
    options_.images = true;
    expect_refused("names in the root");
}

namespace {

// A file's DOS date and time on an image, read back by the machine's reader.
std::pair<uint16_t, uint16_t> dated(const fs::path& image, const std::string& name) {
    auto v = pc::image::Volume::open(image).value_or(nullptr);
    pc::image::Node n;
    if (!v || v->find(v->root(), name, n) != 0) return {0, 0};
    return {n.date, n.time};
}

uint16_t packed_date(const std::tm& tm) {
    return static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}
uint16_t packed_time(const std::tm& tm) {
    return static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

}  // namespace

// Files on images carry their source files' times; under SOURCE_DATE_EPOCH every date is that
// one (in UTC), and two builds come out byte for byte the same.
TEST(DiskImages, DatesFromTheSourcesOrSourceDateEpoch) {
    const fs::path dir = scenario::scratch("mkdisks_dates");
    fs::copy(kDemo / "sample", dir / "smp", fs::copy_options::recursive);
    const std::time_t when = 1'000'000'000;  // 9 September 2001, 01:46:40 UTC
    fs::last_write_time(dir / "smp" / "MASTER", std::chrono::file_clock::from_sys(
                                                    std::chrono::system_clock::from_time_t(when)));
    mkdisks::Options options;
    options.package_dir = kDemo / "package";
    options.sample_dir = dir / "smp";
    options.images = true;
    ::unsetenv("SOURCE_DATE_EPOCH");
    options.out_dir = dir / "own";
    ASSERT_TRUE(mkdisks::build_disk_set(options).ok());
    std::tm local{};
    localtime_r(&when, &local);
    EXPECT_EQ(dated(dir / "own" / "SAMPLE.IMG", "MASTER"),
              std::make_pair(packed_date(local), packed_time(local)));

    const std::time_t epoch = 1'234'567'890;  // 13 February 2009, 23:31:30 UTC
    ::setenv("SOURCE_DATE_EPOCH", std::to_string(epoch).c_str(), 1);
    options.out_dir = dir / "one";
    ASSERT_TRUE(mkdisks::build_disk_set(options).ok());
    options.out_dir = dir / "two";
    ASSERT_TRUE(mkdisks::build_disk_set(options).ok());
    ::unsetenv("SOURCE_DATE_EPOCH");
    std::tm utc{};
    gmtime_r(&epoch, &utc);
    const auto expected = std::make_pair(packed_date(utc), packed_time(utc));
    EXPECT_EQ(dated(dir / "one" / "SAMPLE.IMG", "MASTER"), expected);
    EXPECT_EQ(dated(dir / "one" / "DISK1.IMG", "HX1.EXE"), expected);
    EXPECT_EQ(dated(dir / "one" / "DISK1.IMG", "SETUP.EXE"), expected);
    for (const char* disk : {"DISK1.IMG", "DISK3.IMG", "SAMPLE.IMG"})
        EXPECT_EQ(scenario::read_file(dir / "one" / disk), scenario::read_file(dir / "two" / disk))
            << disk;
}
