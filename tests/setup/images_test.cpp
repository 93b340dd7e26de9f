// A whole installation from six floppy images made by dosfstools and mtools (not by mkdisks)
// from the demo disk set: the same screens, commands, trace and installed files as from the
// folders, and no byte of any image changed. Host paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "setup_scenario.h"

namespace {

using namespace setup_test;

const std::vector<std::pair<std::string, std::string>> kDisks = {
    {"DISK1", "HX DISK 1"}, {"DISK2", "HX DISK 2"}, {"DISK3", "HX DISK 3"},
    {"DISK4", "HX DISK 4"}, {"DISK5", "HX DISK 5"}, {"SAMPLE", "HX SAMPLE"}};

TEST(SetupFromImages, SixImagesMadeByMtoolsInstallAsTheFolders) {
    if (std::system("command -v mkfs.fat mcopy >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs dosfstools and mtools";
    Pc folders("setup.images.folders"), images("setup.images.images");
    const fs::path dir = images.dir / "images";
    fs::create_directories(dir);
    std::map<std::string, std::string> original;
    for (const auto& [disk, label] : kDisks) {
        const fs::path img = dir / (disk + ".IMG");
        fs::remove(img);
        const std::string make = "(mkfs.fat -C -n '" + label + "' '" + img.string() +
                                 "' 1440 && mcopy -s -i '" + img.string() + "' '" +
                                 (scenario::demo_disks() / disk).string() +
                                 "'/* ::/) >/dev/null 2>&1";
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
        images.add({"--drive", "A=" + img.string()});
        original[disk] = scenario::read_file(img);
    }
    folders.add(floppy_set('A', scenario::demo_disks()));
    const std::string keys = kToDisks + kDisks2to5 + kUsualConfig;
    for (Pc* pc : {&folders, &images}) pc->add({"--dfree", kRoomyC});
    const auto from_folders = folders.run(keys, {"A:SETUP"});
    const auto from_images = images.run(keys, {"A:SETUP"});

    ASSERT_EQ(from_images.status, 0) << from_images.err << from_images.dump.str();
    EXPECT_EQ(from_folders.status, 0) << from_folders.err;
    EXPECT_GT(from_images.dump.find("Helixar has been successfully installed."), 0);
    EXPECT_TRUE(same_screen(from_folders.dump, from_images.dump)) << from_images.dump.str();
    EXPECT_EQ(events(from_images), events(from_folders));
    EXPECT_EQ(tree_of(images.hd), tree_of(folders.hd));
    // The installed MSTADD.EXE keeps the disk's bytes, and the machine's MSTADD ran for it.
    EXPECT_EQ(scenario::read_file(images.hd / "HX" / "MSTADD.EXE"),
              scenario::read_file(scenario::demo_disks() / "DISK1" / "MSTADD.EXE"));
    const auto spawns = from_images.events("spawn");
    ASSERT_EQ(spawns.size(), 1u);
    EXPECT_TRUE(spawns[0]["builtin"].boolean);
    for (const auto& [disk, label] : kDisks)
        EXPECT_EQ(scenario::read_file(dir / (disk + ".IMG")), original[disk]) << disk;
}

}  // namespace
