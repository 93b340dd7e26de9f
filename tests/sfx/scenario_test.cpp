// The demo archives run on the machine through dosrun, as the installer runs them: directly
// and through the interpreter with "-o -d C:\HX\ > nul". Host paths for the scratch disks.
#include "scenario.h"

#include <gtest/gtest.h>

#include <map>

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> files_below(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            out[fs::relative(e.path(), dir).generic_string()] = scenario::read_file(e.path());
    return out;
}

std::string disk(int n) {
    return "A=" + (scenario::demo_disks() / ("DISK" + std::to_string(n))).string();
}

}  // namespace

TEST(SfxScenario, DemoDisksUnpackIntoTheProgramDirectory) {
    const fs::path dir = scenario::scratch("sfx_scenario_unpack");
    fs::create_directories(dir / "HD" / "HX");
    const std::string hd = "C=" + (dir / "HD").string();

    const scenario::Result first = scenario::run(
        dir, {"--drive", disk(1), "--drive", hd, "--", "A:HX1.EXE", "-o", "-d", "C:\\HX\\"}, "");
    ASSERT_EQ(first.status, 0) << first.err << first.dump.str();
    EXPECT_NE(first.dump.find("unpacked: C:\\HX\\"), 0) << first.dump.str();
    const auto runs = first.events("run");
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs[0]["prog"].str(), "A:\\HX1.EXE");

    for (int n = 2; n <= 5; ++n) {
        const std::string command = "A:HX" + std::to_string(n) + ".EXE -o -d C:\\HX\\ > nul";
        const scenario::Result r = scenario::run(
            dir, {"--drive", disk(n), "--drive", hd, "--", "Z:\\COMMAND.COM", "/C", command}, "");
        EXPECT_EQ(r.status, 0) << command << "\n" << r.err << r.dump.str();
        EXPECT_EQ(r.dump.find("unpacked"), 0) << "output went to nul\n" << r.dump.str();
    }
    EXPECT_EQ(files_below(dir / "HD" / "HX"),
              files_below(fs::path(TEST_SOURCE_DIR) / ".." / "demo" / "package"));

    // Again without -o: every file is there already, so the archive refuses and says why.
    const scenario::Result again = scenario::run(
        dir, {"--drive", disk(2), "--drive", hd, "--", "A:HX2.EXE", "-d", "C:\\HX"}, "");
    EXPECT_NE(again.status, 0);
    EXPECT_NE(again.dump.find("not replaced"), 0) << again.dump.str();
}
