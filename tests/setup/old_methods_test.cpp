// Whole installations from disk sets whose five archives hold their files in the old ZIP
// methods, made from the demo disk set by the test encoders: imploded (each archive in another
// of the dictionary and tree variants) and shrunk. The same final screen, trace and installed
// tree as from the demo disk set. Host paths.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "mkdisks/sfx_archive.h"
#include "old_zip_encoders.h"
#include "setup_scenario.h"

namespace {

using namespace setup_test;
using Bytes = std::vector<std::uint8_t>;

std::string output_of(const std::string& command) {
    return scenario::shell(command).output;
}

// The archive again, every file member packed by `pack` (method, flags, data) instead.
using Packer = void (*)(mkdisks::Member&, const Bytes&, int disk);
void repack(const fs::path& archive, Packer pack, int disk) {
    const auto mtime = fs::last_write_time(archive);
    std::vector<mkdisks::Member> members;
    std::istringstream names(output_of("zipinfo -1 '" + archive.string() + "'"));
    for (std::string name; std::getline(names, name);) {
        if (name.back() == '/') {
            members.push_back(mkdisks::directory_member(name, mtime));
            continue;
        }
        const std::string data = output_of("unzip -p '" + archive.string() + "' '" + name + "'");
        const Bytes contents(data.begin(), data.end());
        members.push_back(mkdisks::file_member(name, contents, mtime));
        pack(members.back(), contents, disk);
    }
    ASSERT_FALSE(members.empty()) << archive;
    const Bytes bytes = mkdisks::build_archive(members);
    std::ofstream(archive, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

void implode(mkdisks::Member& m, const Bytes& contents, int disk) {
    // Disk 1 4K with 2 trees, disk 2 8K with 2, disk 3 4K with 3, disk 4 8K with 3, ...
    const bool big = disk % 2 == 0, literal_tree = (disk - 1) / 2 % 2 == 1;
    m.method = 6;
    m.flags = testenc::implode_flags(big, literal_tree);
    m.data = testenc::implode(contents, big, literal_tree);
}

void shrink(mkdisks::Member& m, const Bytes& contents, int) {
    m.method = 1;
    m.flags = 0;
    m.data = testenc::shrink(contents);
}

struct MethodCase {
    const char* name;
    Packer pack;
    const char* shown[5];  // how zipinfo names each disk's method
};
void PrintTo(const MethodCase& c, std::ostream* os) {
    *os << c.name;
}

class SetupFromOldMethods : public ::testing::TestWithParam<MethodCase> {};

TEST_P(SetupFromOldMethods, InstallsAsTheDemoDiskSet) {
    const MethodCase& c = GetParam();
    Pc demo(std::string("setup.old_methods.demo.") + c.name),
        old(std::string("setup.old_methods.") + c.name);
    const fs::path disks = copy_demo_disks(old.dir);
    for (int n = 1; n <= 5; ++n) {
        const fs::path archive =
            disks / ("DISK" + std::to_string(n)) / ("HX" + std::to_string(n) + ".EXE");
        repack(archive, c.pack, n);
        const std::string listing = output_of("zipinfo '" + archive.string() + "'");
        ASSERT_NE(listing.find(std::string(" ") + c.shown[n - 1] + " "), std::string::npos)
            << listing;
        ASSERT_EQ(std::system(("unzip -tqq '" + archive.string() + "' >/dev/null").c_str()), 0);
    }
    demo.add(floppy_set('A', scenario::demo_disks()));
    old.add(floppy_set('A', disks));
    const std::string keys = kToDisks + kDisks2to5 + kUsualConfig;
    for (Pc* pc : {&demo, &old}) pc->add({"--dfree", kRoomyC});
    const auto from_demo = demo.run(keys, {"A:SETUP"});
    const auto from_old = old.run(keys, {"A:SETUP"});

    ASSERT_EQ(from_old.status, 0) << from_old.err << from_old.dump.str();
    EXPECT_EQ(from_demo.status, 0) << from_demo.err;
    EXPECT_GT(from_old.dump.find("Helixar has been successfully installed."), 0);
    EXPECT_TRUE(same_screen(from_demo.dump, from_old.dump)) << from_old.dump.str();
    EXPECT_EQ(events(from_old), events(from_demo));
    EXPECT_EQ(tree_of(old.hd), tree_of(demo.hd));
}

INSTANTIATE_TEST_SUITE_P(
    Methods, SetupFromOldMethods,
    ::testing::Values(MethodCase{"imploded", implode, {"i4:2", "i8:2", "i4:3", "i8:3", "i4:2"}},
                      MethodCase{"shrunk", shrink, {"shrk", "shrk", "shrk", "shrk", "shrk"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
