// MSTADD on the machine through dosrun: the DOS path from the command tail, the master file
// through the DOS handle services, the full notice and the error messages on the screen.
#include "scenario.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "scenario.h"

namespace {

namespace fs = std::filesystem;

std::string word(int value) {
    return {static_cast<char>(value & 0xff), static_cast<char>((value >> 8) & 0xff)};
}

std::string header(int count, int word2) {
    return word(count) + word(word2) + std::string(49, '\0');
}

std::string sample_entry() {
    return std::string(7, ' ') + "SAMPLE  " + "   " + "<DIR>" + std::string(29, ' ') + '\0';
}

const std::string kBuilt = header(1, 1) + sample_entry();

std::string other_entry() {
    return "       "
           "FILE0001"
           "DAT"
           "     " +
           std::string(29, ' ') + 'x';
}

// Everything shown, for messages.
std::string screen(const scenario::Result& r) {
    return r.dump.str() + "\nstderr: " + r.err;
}

TEST(MstaddOnTheMachine, BuildsAndAppendsThroughTheDriveGiven) {
    const fs::path dir = scenario::scratch("mstadd_builds");
    fs::create_directories(dir / "c" / "HX-DATA");
    fs::create_directories(dir / "e" / "DATA");
    const std::string existing = header(1, 7) + other_entry() + "tail";
    scenario::write_file(dir / "e" / "DATA" / "MASTER", existing);

    auto built = scenario::run(dir,
                               {"--drive", "C=" + (dir / "c").string(), "--",
                                scenario::bin("mstadd").string(), "C:\\HX-DATA"},
                               "");
    EXPECT_EQ(built.status, 0) << screen(built);
    EXPECT_EQ(scenario::read_file(dir / "c" / "HX-DATA" / "MASTER"), kBuilt);

    auto appended = scenario::run(
        dir,
        {"--drive", "C=" + (dir / "c").string(), "--drive", "E=" + (dir / "e").string(), "--",
         scenario::bin("mstadd").string(), "E:\\DATA"},
        "");
    EXPECT_EQ(appended.status, 0) << screen(appended);
    // Opened without truncation: the old entry and the bytes past it stay.
    EXPECT_EQ(scenario::read_file(dir / "e" / "DATA" / "MASTER"),
              header(2, 7) + other_entry() + sample_entry());
}

TEST(MstaddOnTheMachine, NoDriveMeansTheCurrentDrive) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        fs::path master;
    } cases[] = {
        {"empty tail", {}, "d/MASTER"},
        {"root", {"D:\\"}, "d/MASTER"},
        {"no drive", {"\\DATA"}, "d/DATA/MASTER"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = scenario::scratch("mstadd_current_drive");
        fs::create_directories(dir / "c");
        fs::create_directories(dir / "d" / "DATA");
        std::vector<std::string> args = {"--drive", "C=" + (dir / "c").string(),
                                         "--drive", "D=" + (dir / "d").string(),
                                         "--cd",    "D:\\DATA",
                                         "--",      scenario::bin("mstadd").string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = scenario::run(dir, args, "");
        EXPECT_EQ(r.status, 0) << screen(r);
        EXPECT_EQ(scenario::read_file(dir / c.master), kBuilt);
        EXPECT_FALSE(fs::exists(dir / "c" / "MASTER"));
    }
}

TEST(MstaddOnTheMachine, FullNoticeWaitsForEnter) {
    const fs::path dir = scenario::scratch("mstadd_full");
    const std::string full = header(128, 1) + sample_entry();
    scenario::write_file(dir / "c" / "DATA" / "MASTER", full);
    auto r = scenario::run(dir,
                           {"--drive", "C=" + (dir / "c").string(), "--",
                            scenario::bin("mstadd").string(), "C:\\DATA"},
                           "x {Enter}");
    EXPECT_EQ(r.status, 0) << screen(r);
    EXPECT_EQ(scenario::read_file(dir / "c" / "DATA" / "MASTER"), full);
    const int message = r.dump.find(" The master file in the Helixar Data directory is FULL");
    const int prompt = r.dump.find(" Press <rtn> to continue ");
    EXPECT_GT(message, 0) << screen(r);
    EXPECT_GT(prompt, message) << screen(r);

    // Without the Enter it waits: the key script runs out.
    auto waiting = scenario::run(dir,
                                 {"--drive", "C=" + (dir / "c").string(), "--",
                                  scenario::bin("mstadd").string(), "C:\\DATA"},
                                 "x");
    EXPECT_EQ(waiting.status, 124) << screen(waiting);
}

TEST(MstaddOnTheMachine, FileFailuresNameTheFile) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
        const char* path;
        const char* shown;
    } cases[] = {
        {"no such directory", {}, "C:\\NOPE", "Cannot open the master file C:\\NOPE\\master"},
        {"write-protected drive",
         {"--readonly", "C"},
         "C:\\DATA",
         "Cannot open the master file C:\\DATA\\master"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = scenario::scratch("mstadd_failures");
        const std::string before = header(0, 3);
        scenario::write_file(dir / "c" / "DATA" / "MASTER", before);
        std::vector<std::string> args = {"--drive", "C=" + (dir / "c").string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"--", scenario::bin("mstadd").string(), c.path});
        auto r = scenario::run(dir, args, "");
        EXPECT_NE(r.status, 0) << screen(r);
        EXPECT_GT(r.dump.find(c.shown), 0) << screen(r);
        EXPECT_EQ(scenario::read_file(dir / "c" / "DATA" / "MASTER"), before);
    }
}

// A disk with no room left for the entry: the disk-full message, and the master as it was: none
// when there was none, else byte for byte (the part of the record that fitted is cut off).
TEST(MstaddOnTheMachine, FullDiskLeavesTheMasterAsItWas) {
    std::string records = header(76, 7);
    for (int i = 0; i < 76; i++) records += other_entry();
    struct Case {
        const char* what;
        bool exists;
        std::string before;  // 77 records end 15 bytes short of a 4 KB page
    } cases[] = {{"no master", false, ""}, {"master ending in a page", true, records}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = scenario::scratch("mstadd_full_disk");
        scenario::SmallDisk disk(dir / "c", "size=8k");
        if (!disk.mounted()) GTEST_SKIP() << disk.why();
        fs::create_directories(dir / "c" / "DATA");
        if (c.exists) scenario::write_file(dir / "c" / "DATA" / "MASTER", c.before);
        {
            std::ofstream filler(dir / "c" / "FILLER", std::ios::binary);
            const std::string chunk(512, 'f');
            while (filler.write(chunk.data(), chunk.size())) filler.flush();
        }
        auto r = scenario::run(dir,
                               {"--drive", "C=" + (dir / "c").string(), "--",
                                scenario::bin("mstadd").string(), "C:\\DATA"},
                               "");
        EXPECT_EQ(r.status, 1) << screen(r);
        EXPECT_GT(r.dump.find("Cannot write the master file C:\\DATA\\master: disk full"), 0)
            << screen(r);
        EXPECT_EQ(r.dump.find("put back"), 0) << screen(r);
        EXPECT_EQ(fs::exists(dir / "c" / "DATA" / "MASTER"), c.exists);
        if (c.exists) {
            EXPECT_EQ(scenario::read_file(dir / "c" / "DATA" / "MASTER"), c.before);
        }
    }
}

}  // namespace
