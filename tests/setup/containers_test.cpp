// Whole installations from the disk set kept in the forms people keep old disks in: each of
// six floppy images made by dosfstools and mtools, converted by libdsk's dsktrans into the
// archival formats, compressed, or all six in one archive, installs with the same screens,
// commands, trace and installed files as from the raw images, the images untouched. Then
// damaged containers on dosrun's command line: exit 125 naming the file, or the disks that
// read still reading. Host paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "setup_scenario.h"

namespace {

using namespace setup_test;

const std::vector<std::pair<std::string, std::string>> kDisks = {
    {"DISK1", "HX DISK 1"}, {"DISK2", "HX DISK 2"}, {"DISK3", "HX DISK 3"},
    {"DISK4", "HX DISK 4"}, {"DISK5", "HX DISK 5"}, {"SAMPLE", "HX SAMPLE"}};

bool sh(const std::string& command) {
    return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

std::string q(const fs::path& p) {
    return "'" + p.string() + "'";
}

class SetupFromContainers : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!sh("command -v mkfs.fat mcopy dsktrans gzip xz zip"))
            GTEST_SKIP() << "needs dosfstools, mtools, libdsk-utils, gzip, xz, zip";
        const fs::path dir = scenario::scratch(test_name() + ".images");
        images_ = dir / "images";
        fs::create_directories(images_);
        for (const auto& [disk, label] : kDisks) {
            const fs::path img = images_ / (disk + ".IMG");
            ASSERT_TRUE(sh("mkfs.fat -C -n '" + label + "' " + q(img) + " 1440 && mcopy -s -i " +
                           q(img) + " " + q(scenario::demo_disks() / disk) + "/* ::/"));
        }
    }

    // The installation with drive A mounted by `mounts` (each a --drive A= value).
    scenario::Result install(const std::string& name, const std::vector<fs::path>& mounts) {
        Pc pc("setup.containers." + name);
        for (const auto& m : mounts) pc.add({"--drive", "A=" + m.string()});
        pc.add({"--dfree", kRoomyC});
        auto r = pc.run(kToDisks + kDisks2to5 + kUsualConfig, {"A:SETUP"});
        r.dir = pc.hd;  // the tree to compare
        return r;
    }

    std::vector<fs::path> each(const fs::path& dir, const std::string& suffix) const {
        std::vector<fs::path> out;
        for (const auto& d : kDisks) out.push_back(dir / (d.first + suffix));
        return out;
    }

    fs::path images_;
};

TEST_F(SetupFromContainers, EachFormatInstallsAsTheRawImages) {
    const scenario::Result raw = install("raw", each(images_, ".IMG"));
    ASSERT_EQ(raw.status, 0) << raw.err;
    ASSERT_GT(raw.dump.find("Helixar has been successfully installed."), 0);

    struct Case {
        const char* name;
        std::string convert;  // per disk: IN and OUT stand for the paths
        const char* suffix;
    };
    const std::vector<Case> cases = {
        {"imd", "dsktrans -itype raw -otype imd IN OUT", ".IMD"},
        {"td0", "dsktrans -itype raw -otype tele IN OUT", ".TD0"},
        {"cqm", "dsktrans -itype raw -otype copyqm IN OUT", ".CQM"},
        {"cfi", "dsktrans -itype raw -otype cfi IN OUT", ".CFI"},
        {"gzip", "gzip -c IN > OUT", ".IMG.GZ"},
        {"xz", "xz -c IN > OUT", ".IMA"},  // the name says nothing
    };
    for (const Case& c : cases) {
        const fs::path dir = scenario::scratch(std::string("setup.containers.") + c.name + ".set");
        std::map<std::string, std::string> before;
        for (const auto& [disk, label] : kDisks) {
            std::string command = c.convert;
            command.replace(command.find("IN"), 2, q(images_ / (disk + ".IMG")));
            command.replace(command.find("OUT"), 3, q(dir / (disk + c.suffix)));
            ASSERT_TRUE(sh(command)) << command;
            before[disk] = scenario::read_file(dir / (disk + c.suffix));
        }
        const scenario::Result r = install(c.name, each(dir, c.suffix));
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err << r.dump.str();
        EXPECT_TRUE(same_screen(r.dump, raw.dump)) << c.name << "\n" << r.dump.str();
        EXPECT_EQ(events(r, false), events(raw, false)) << c.name;
        EXPECT_EQ(tree_of(r.dir), tree_of(raw.dir)) << c.name;
        for (const auto& [disk, data] : before)
            EXPECT_TRUE(scenario::read_file(dir / (disk + c.suffix)) == data) << c.name << disk;
    }
}

TEST_F(SetupFromContainers, OneArchiveOfTheSixImagesInstallsAsTheRawImages) {
    const scenario::Result raw = install("raw2", each(images_, ".IMG"));
    ASSERT_EQ(raw.status, 0) << raw.err;
    const fs::path dir = scenario::scratch("setup.containers.zip.set");
    fs::create_directories(dir);
    ASSERT_TRUE(sh("cd " + q(images_) + " && zip -q " + q(dir / "HXSET.ZIP") + " *.IMG"));
    const scenario::Result r = install("zip", {dir / "HXSET.ZIP"});
    ASSERT_EQ(r.status, 0) << r.err << r.dump.str();
    EXPECT_TRUE(same_screen(r.dump, raw.dump)) << r.dump.str();
    EXPECT_EQ(events(r, false), events(raw, false));
    EXPECT_EQ(tree_of(r.dir), tree_of(raw.dir));
    // Each disk put in is named by the archive and its own name.
    std::vector<std::string> names;
    for (const auto& e : r.events("disk")) names.push_back(e["name"].str());
    EXPECT_EQ(names, (std::vector<std::string>{"HXSET.ZIP:DISK2.IMG", "HXSET.ZIP:DISK3.IMG",
                                               "HXSET.ZIP:DISK4.IMG", "HXSET.ZIP:DISK5.IMG",
                                               "HXSET.ZIP:SAMPLE.IMG"}));
}

TEST_F(SetupFromContainers, DamagedContainersEndAtStartNamingTheFile) {
    const fs::path dir = scenario::scratch("setup.containers.damaged.set");
    fs::create_directories(dir);
    const fs::path disk1 = images_ / "DISK1.IMG";
    ASSERT_TRUE(sh("dsktrans -itype raw -otype imd " + q(disk1) + " " + q(dir / "GOOD.IMD")));
    const std::string imd = scenario::read_file(dir / "GOOD.IMD");
    scenario::write_file(dir / "CUT.IMD", imd.substr(0, imd.size() / 2));
    std::string noise = "IMD 1.18: ";
    for (int i = 0; i < 5000; ++i) noise += static_cast<char>(i * 37 + i / 7);
    scenario::write_file(dir / "NOISE.IMD", noise);
    ASSERT_TRUE(sh("gzip -c " + q(disk1) + " > " + q(dir / "WHOLE.GZ")));
    const std::string gz = scenario::read_file(dir / "WHOLE.GZ");
    scenario::write_file(dir / "CUT.GZ", gz.substr(0, gz.size() - 20));
    // An archive whose second image is cut short, and one with a note beside its images.
    scenario::write_file(dir / "in" / "DISK1.IMG", scenario::read_file(disk1));
    scenario::write_file(dir / "in" / "DISK2.IMD", imd.substr(0, 3000));
    ASSERT_TRUE(sh("cd " + q(dir / "in") + " && zip -q ../BADSET.ZIP DISK1.IMG DISK2.IMD"));
    scenario::write_file(dir / "notes" / "DISK1.IMG", scenario::read_file(disk1));
    scenario::write_file(dir / "notes" / "README.TXT", "Disk 1 of the set.\r\n");
    ASSERT_TRUE(sh("cd " + q(dir / "notes") + " && zip -q ../NOTESET.ZIP README.TXT DISK1.IMG"));

    struct Case {
        const char* file;
        int status;
        const char* says;  // on standard error, or on the screen
    };
    const std::vector<Case> cases = {
        {"CUT.IMD", 125, "CUT.IMD' is a damaged image: CUT.IMD: "},
        {"NOISE.IMD", 125, "NOISE.IMD' is a damaged image: NOISE.IMD: "},
        {"CUT.GZ", 125, "CUT.GZ' is a damaged image: CUT.GZ: "},
        {"BADSET.ZIP", 125, "BADSET.ZIP' is a damaged image: BADSET.ZIP:DISK2.IMD: "},
        {"NOTESET.ZIP", 0, "HX1      EXE"},
    };
    for (const Case& c : cases) {
        Pc pc(std::string("setup.containers.damaged.") + c.file);
        pc.add({"--drive", "A=" + (dir / c.file).string()});
        const std::string before = scenario::read_file(dir / c.file);
        const scenario::Result r = scenario::run(
            pc.dir, {"--drive", "A=" + (dir / c.file).string(), "-c", "DIR A:", "--exit"}, "");
        EXPECT_EQ(r.status, c.status) << c.file << ": " << r.err;
        if (c.status == 125)
            EXPECT_NE(r.err.find(c.says), std::string::npos) << c.file << ": " << r.err;
        else
            EXPECT_GT(r.dump.find(c.says), 0) << c.file << "\n" << r.dump.str();
        EXPECT_TRUE(scenario::read_file(dir / c.file) == before) << c.file;
        EXPECT_TRUE(tree_of(pc.hd).empty()) << c.file;
    }
}

}  // namespace
