// SETUP's disk set extraction through dosrun: the archive and MSTADD command lines from the
// trace, the readiness and presence prompts, the bell and the dropped type-ahead before each
// disk, and the retry of a disk that could not be unpacked (damaged archive, full hard disk).
// The disk box is screen columns 5 to 78, rows 6 to 19; its text starts on screen row 8.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "setup_scenario.h"

namespace {

using namespace setup_test;

// The six commands of the extraction for source drive `src` and program directory `path`.
std::vector<std::string> extraction_commands(char src, const std::string& path) {
    const std::string s(1, src);
    std::vector<std::string> c = {s + ":HX1.EXE -o -d " + path + "\\ > nul",
                                  "COPY " + s + ":MSTADD.EXE " + path + " > nul"};
    for (int n = 2; n <= 5; n++)
        c.push_back(s + ":HX" + std::to_string(n) + ".EXE -o -d " + path + "\\ > nul");
    return c;
}

std::vector<std::string> first(const std::vector<std::string>& v, std::size_t n) {
    return {v.begin(), v.begin() + std::min(n, v.size())};
}

// Fills the small disk at `dir` with `file` until nothing is left, then gives back one page:
// room for disk 1's single unpacked file, none for the copy of MSTADD beside it.
void fill_leaving_one_page(const fs::path& dir, const fs::path& file) {
    {
        std::ofstream out(file, std::ios::binary);
        const std::string chunk(4096, 'f');
        while (out.write(chunk.data(), chunk.size())) out.flush();
    }
    const std::uintmax_t size = fs::file_size(file) / 4096 * 4096;
    ASSERT_GE(size, 4096u) << dir;
    fs::resize_file(file, size - 4096);
}

std::string disks_2_to_5(char drive) {
    std::string keys;
    for (int n = 2; n <= 5; n++)
        keys += "{disk " + std::string(1, drive) + " " + std::to_string(n) + "} {Enter} ";
    return keys;
}

struct CommandCase {
    const char* name;
    char floppy;
    std::string keys;  // from the title screen to the first disk
    std::string path;
};
void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

class SetupExtractionCommands : public ::testing::TestWithParam<CommandCase> {};

TEST_P(SetupExtractionCommands, ArchiveRunsAndToolCopyInOrder) {
    const auto& c = GetParam();
    Pc pc;
    pc.add(floppy_set(c.floppy, scenario::demo_disks())).add({"--dfree", kRoomyC});
    pc.fixed_disk('D');
    auto r = pc.run(c.keys + disks_2_to_5(c.floppy));
    EXPECT_EQ(r.status, 124) << r.err << r.dump.str();  // waits at the user-study question
    EXPECT_EQ(first(r.commands(), 6), extraction_commands(c.floppy, c.path));
    for (const auto& e : r.events("system")) EXPECT_EQ(e["status"].as_int(), 0) << e["cmd"].str();

    // The bell rings once before each of disks 2 to 5, after the previous disk's commands.
    std::string order;
    for (const auto& e : r.trace) {
        if (e["ev"].str() == "system") order += 's';
        if (e["ev"].str() == "bell") order += 'b';
    }
    EXPECT_EQ(order.substr(0, 10), "ssbsbsbsbs");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupExtractionCommands,
    ::testing::Values(
        CommandCase{"source_a", 'A', kToDisks, "C:\\HX"},
        CommandCase{"source_b", 'B', "{Enter} b {Enter} {Enter} ", "C:\\HX"},
        CommandCase{"named_on_d", 'A', "{Enter} {Enter} d tools {Enter} ", "D:\\TOOLS"},
        // The root: mkdir fails and the warning takes a key.
        CommandCase{"root", 'A', "{Enter} {Enter} {Enter} - {Enter} {Enter} ", "C:\\"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SetupExtraction, UnpacksIntoTheProgramDirectory) {
    Pc pc;
    pc.add(floppy_set('A', scenario::demo_disks())).add({"--dfree", kRoomyC});
    pc.run(kToDisks + kDisks2to5);
    EXPECT_TRUE(fs::is_regular_file(pc.hd / "HX" / "MSTADD.EXE"));
    EXPECT_TRUE(fs::is_regular_file(pc.hd / "HX" / "HX.EXE"));
    EXPECT_TRUE(fs::is_regular_file(pc.hd / "HX" / "MACD-SPR.TSK"));
}

TEST(SetupExtraction, NoDiskAtTheStartAsksUntilOneIsIn) {
    Pc pc;
    pc.add(floppy_set('A', scenario::demo_disks())).add({"--empty", "A", "--dfree", kRoomyC});
    auto r =
        pc.run(kToDisks + "{snap first} {Enter} {snap second} {disk A 1} {Enter} " + kDisks2to5);
    const auto a = pc.snap("first");
    EXPECT_TRUE(shows(a, 5, 8, "Copying Helixar/PC Program Disk #1..."));
    EXPECT_TRUE(shows(a, 5, 9, "Incorrect Disk or drive not ready."));
    EXPECT_TRUE(shows(a, 5, 10, "Press any key to continue or ESC to abort."));
    EXPECT_EQ(a.attr(5, 9), 0x0E);
    const auto b = pc.snap("second");
    EXPECT_TRUE(shows(b, 5, 11, "Incorrect Disk or drive not ready."));
    EXPECT_TRUE(shows(b, 5, 12, "Press any key to continue or ESC to abort."));
    EXPECT_EQ(first(r.commands(), 6), extraction_commands('A', "C:\\HX"));
}

TEST(SetupExtraction, MissingArchiveAsksUntilTheRightDiskIsIn) {
    Pc pc;
    pc.add(floppy_set('A', scenario::demo_disks())).add({"--dfree", kRoomyC});
    // The sample disk is in drive A from the title screen on.
    auto r =
        pc.run("{disk A 6} " + kToDisks + "{snap one} {Enter} {snap two} {disk A 1} {Enter}" +
               " {Enter} {snap three} {disk A 2} {Enter} {disk A 3} {Enter} {disk A 4} {Enter}" +
               " {disk A 5} {Enter}");
    const auto one = pc.snap("one");
    EXPECT_TRUE(shows(one, 5, 8, "Copying Helixar/PC Program Disk #1..."));
    EXPECT_TRUE(shows(one, 5, 9, "Be sure to place Helixar Disk #1 in Source Drive."));
    EXPECT_TRUE(shows(one, 5, 10, "Press any key when ready "));
    const auto two = pc.snap("two");
    EXPECT_TRUE(shows(two, 5, 11, "Be sure to place Helixar Disk #1 in Source Drive."));
    EXPECT_TRUE(shows(two, 5, 12, "Press any key when ready "));
    // Disk 2 not put in at its prompt: its own presence texts below the insert prompt.
    const auto three = pc.snap("three");
    EXPECT_TRUE(shows(three, 5, 8, "Insert Helixar/PC Program Disk #2"));
    EXPECT_TRUE(shows(three, 5, 9, "and press any key when ready..."));
    EXPECT_TRUE(shows(three, 5, 11, "Be sure to place Helixar Disk #2 in Source Drive."));
    EXPECT_TRUE(shows(three, 5, 12, "Press any key when ready or press ESC to abort."));
    EXPECT_EQ(first(r.commands(), 6), extraction_commands('A', "C:\\HX"));
}

TEST(SetupExtraction, RightDisksNeedNoPromptButTheInsertPrompts) {
    Pc pc;
    pc.add(floppy_set('A', scenario::demo_disks())).add({"--dfree", kRoomyC});
    std::string keys = kToDisks;
    for (int n = 2; n <= 5; n++)
        keys +=
            "{snap insert" + std::to_string(n) + "} {disk A " + std::to_string(n) + "} {Enter} ";
    auto r = pc.run(keys + "{snap after}");
    for (int n = 2; n <= 5; n++) {
        const auto d = pc.snap("insert" + std::to_string(n));
        const std::string number = std::to_string(n);
        EXPECT_TRUE(shows(d, 5, 8, "Insert Helixar/PC Program Disk #" + number + " "));
        EXPECT_TRUE(shows(d, 5, 9, "and press any key when ready... "));
        EXPECT_EQ(cells_not(d, 5, 6, 78, 19, 0x0E), 0) << n;
        EXPECT_EQ(d.find("Be sure"), 0) << n;
        EXPECT_EQ(d.cursor_x, 36);
        EXPECT_EQ(d.cursor_y, 9);
    }
    EXPECT_EQ(r.events("bell").size(), 4u);
}

TEST(SetupExtraction, KeysTypedAheadAreDroppedAtEachDiskPrompt) {
    Pc pc;
    pc.add(floppy_set('A', scenario::demo_disks())).add({"--dfree", kRoomyC});
    std::string keys = "{Enter} {Enter} {Enter} {Enter} ~{Esc} ";
    for (int n = 2; n <= 5; n++) keys += "{disk A " + std::to_string(n) + "} {Enter} ~{Esc} ";
    auto r = pc.run(keys);
    EXPECT_EQ(r.status, 124) << r.dump.str();  // at the user-study question, nothing aborted
    EXPECT_EQ(first(r.commands(), 6), extraction_commands('A', "C:\\HX"));
}

// Flips a byte of the first entry's data, so that its check fails.
void damage_archive(const fs::path& archive) {
    std::string data = scenario::read_file(archive);
    const std::size_t local = data.find(std::string("PK\x03\x04", 4));
    ASSERT_NE(local, std::string::npos);
    auto u16 = [&](std::size_t at) {
        return static_cast<unsigned char>(data[at]) | static_cast<unsigned char>(data[at + 1]) << 8;
    };
    const std::size_t start = local + 30 + u16(local + 26) + u16(local + 28);
    data[start + 2] = static_cast<char>(data[start + 2] ^ 0xFF);
    scenario::write_file(archive, data);
}

TEST(SetupExtraction, DamagedArchiveAsksAgainAndTheRightDiskGoesOn) {
    Pc pc;
    const fs::path disks = copy_demo_disks(pc.dir);
    fs::copy(disks / "DISK3", disks / "GOOD3", fs::copy_options::recursive);
    damage_archive(disks / "DISK3" / "HX3.EXE");
    pc.add(floppy_set('A', disks, {"GOOD3"})).add({"--dfree", kRoomyC});
    auto r = pc.run(kToDisks + "{disk A 2} {Enter} {disk A 3} {Enter} {snap bad} {Enter}" +
                    " {snap again} {disk A 7} {Enter} {disk A 4} {Enter} {disk A 5} {Enter}" +
                    " n {Enter} {Enter} n 1");
    const auto bad = pc.snap("bad");
    EXPECT_TRUE(shows(bad, 5, 8, "Copying Helixar/PC Program Disk #3..."));
    EXPECT_TRUE(shows(bad, 5, 9, "Disk #3 could not be unpacked."));
    EXPECT_TRUE(shows(bad, 5, 10, "Press any key to try again or ESC to abort."));
    // Tried again from the presence test, still damaged: the same prompt once more.
    const auto again = pc.snap("again");
    EXPECT_TRUE(shows(again, 5, 9, "Disk #3 could not be unpacked."));

    const std::string hx3 = "A:HX3.EXE -o -d C:\\HX\\ > nul";
    std::vector<int> hx3_status;
    for (const auto& e : r.events("system"))
        if (e["cmd"].str() == hx3) hx3_status.push_back(e["status"].as_int());
    ASSERT_EQ(hx3_status.size(), 3u);
    EXPECT_NE(hx3_status[0], 0);
    EXPECT_NE(hx3_status[1], 0);
    EXPECT_EQ(hx3_status[2], 0);
    // Bells: four insert prompts and two failures.
    EXPECT_EQ(r.events("bell").size(), 6u);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GT(r.dump.find("Helixar has been successfully installed."), 0) << r.dump.str();
}

// A disk whose archive holds no entries (the DOS program, then a ZIP of nothing) is unpacked as
// any other: to nothing, status 0, and the installation goes on to its end without a retry.
TEST(SetupExtraction, ArchiveOfNoEntriesUnpacksToNothingAndGoesOn) {
    Pc pc;
    const fs::path disks = copy_demo_disks(pc.dir);
    const fs::path hx3 = disks / "DISK3" / "HX3.EXE";
    const std::string old = scenario::read_file(hx3);
    const std::size_t zip = old.find(std::string("PK\x03\x04", 4));
    ASSERT_NE(zip, std::string::npos);
    scenario::write_file(hx3,
                         old.substr(0, zip) + std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    pc.add(floppy_set('A', disks)).add({"--dfree", kRoomyC});
    auto r = pc.run(kToDisks + kDisks2to5 + " n {Enter} {Enter} n 1");
    for (const auto& e : r.events("system")) EXPECT_EQ(e["status"].as_int(), 0) << e["cmd"].str();
    EXPECT_EQ(first(r.commands(), 6), extraction_commands('A', "C:\\HX"));
    EXPECT_EQ(r.events("bell").size(), 4u);  // the insert prompts, no failure
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GT(r.dump.find("Helixar has been successfully installed."), 0) << r.dump.str();
    EXPECT_TRUE(fs::is_regular_file(pc.hd / "HX" / "MSTADD.EXE"));
}

TEST(SetupExtraction, EscAfterAFailedUnpackAborts) {
    Pc pc;
    const fs::path disks = copy_demo_disks(pc.dir);
    damage_archive(disks / "DISK2" / "HX2.EXE");
    pc.add(floppy_set('A', disks)).add({"--dfree", kRoomyC});
    auto r = pc.run(kToDisks + "{disk A 2} {Enter} {Esc}");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.dump.line(2), "Installation Aborted by user.");
    EXPECT_EQ(r.commands().size(), 3u);
}

// A hard disk that reports no room for disk 1's files: the archive refuses before writing and
// the installer offers its retry, as for any disk that could not be unpacked.
TEST(SetupExtraction, NoReportedRoomForTheArchiveAsksAgain) {
    Pc pc;
    pc.add(floppy_set('A', scenario::demo_disks())).add({"--dfree", "C=0,65000,512,1"});
    // The low-space warning takes a key first.
    auto r = pc.run(kToDisks + "{Enter} {snap full} {Esc}");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(shows(pc.snap("full"), 5, 9, "Disk #1 could not be unpacked.")) << r.dump.str();
    EXPECT_EQ(r.dump.line(2), "Installation Aborted by user.");
    EXPECT_FALSE(fs::exists(pc.hd / "HX" / "HXIND.DOC"));
}

// A hard disk too full for the copy of MSTADD: the prompt, again after a key, never the
// completion screen.
TEST(SetupExtraction, FullHardDiskAsksAgain) {
    Pc pc;
    SmallDisk disk(pc.hd, "size=256k");
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    fill_leaving_one_page(pc.hd, pc.hd / "FILLER");
    pc.add(floppy_set('A', scenario::demo_disks())).add({"--dfree", kRoomyC});
    auto r = pc.run(kToDisks + "{snap full} {Enter} {snap again} {Esc}");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(shows(pc.snap("full"), 5, 9, "Disk #1 could not be unpacked."));
    EXPECT_TRUE(shows(pc.snap("again"), 5, 9, "Disk #1 could not be unpacked."));
    EXPECT_EQ(r.dump.line(2), "Installation Aborted by user.");
    const auto commands = r.commands();
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[2], commands[0]);  // the archive runs again on the retry
    EXPECT_FALSE(fs::exists(pc.hd / "HX" / "MSTADD.EXE"));
}

// Space freed while the prompt waits: the retry unpacks disk 1 and the installation goes on.
TEST(SetupExtraction, FullHardDiskRetrySucceedsOnceSpaceIsFreed) {
    Pc pc;
    SmallDisk disk(pc.hd, "size=512k");
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    const fs::path filler = pc.hd / "FILLER";
    fill_leaving_one_page(pc.hd, filler);
    pc.add(floppy_set('A', scenario::demo_disks())).add({"--dfree", kRoomyC});
    auto r = run_removing(
        pc, kToDisks + "{snap full} {snap gate} {Enter} " + kDisks2to5 + "n {Enter} {Enter} n 1",
        "full", filler);
    EXPECT_TRUE(shows(pc.snap("full"), 5, 9, "Disk #1 could not be unpacked."));
    ASSERT_EQ(r.status, 0) << r.err << r.dump.str();
    EXPECT_GT(r.dump.find("Helixar has been successfully installed."), 0) << r.dump.str();
    EXPECT_TRUE(fs::is_regular_file(pc.hd / "HX" / "MSTADD.EXE"));
    EXPECT_TRUE(fs::is_regular_file(pc.hd / "HX" / "SYSCONST"));
}

}  // namespace
