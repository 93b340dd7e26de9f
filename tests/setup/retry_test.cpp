// The configuration's steps that are offered again when they fail, as a failed disk is: the
// sample data copy and the run of MSTADD. The retry box is screen columns 12 to 67, rows 18 to
// 21, white on red; any key tries again, ESC ends the run. Host directories: `hd` is drive C,
// `hd_D` a further fixed disk D.
#include <gtest/gtest.h>

#include <fstream>

#include "setup_scenario.h"

namespace {

using namespace setup_test;

const std::string kToSampleQuestion = kToDisks + kDisks2to5 + "n {Enter} {Enter} ";
// The data on drive D.
const std::string kToSampleQuestionOnD = kToDisks + kDisks2to5 + "n d {Enter} ";

const std::string kCopyFailed = "The sample data could not be copied.";
const std::string kMstaddFailed = "The sample data could not be registered.";
const std::string kChoice = "Press any key to try again or ESC to abort.";

void expect_retry_box(const scenario::Dump& d, const std::string& what) {
    EXPECT_EQ(cells_not(d, 12, 18, 67, 21, 0x4F), 0) << d.str();
    EXPECT_TRUE(shows(d, 13, 19, what));
    EXPECT_TRUE(shows(d, 13, 20, kChoice));
}

void expect_completed(const scenario::Result& r) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GT(r.dump.find("Helixar has been successfully installed."), 0) << r.dump.str();
}

void expect_aborted(const scenario::Result& r) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.dump.line(2), "Installation Aborted by user.") << r.dump.str();
    EXPECT_EQ(r.dump.find("successfully installed"), 0);
}

std::vector<int> statuses_of(const scenario::Result& r, const std::string& command) {
    std::vector<int> statuses;
    for (const auto& e : r.events("system"))
        if (e["cmd"].str() == command) statuses.push_back(e["status"].as_int());
    return statuses;
}

std::vector<int> mstadd_statuses(const scenario::Result& r) {
    std::vector<int> statuses;
    for (const auto& e : r.events("spawn")) statuses.push_back(e["status"].as_int());
    return statuses;
}

// Fills `file` until the disk under it is full.
void fill(const fs::path& file) {
    std::ofstream out(file, std::ios::binary);
    const std::string chunk(512, 'f');
    while (out.write(chunk.data(), chunk.size())) out.flush();
}

// A directory where a sample file is to go makes its copy fail. A sample disk without that file
// is then copied; ESC instead ends the run before SYSCONST.
TEST(SetupSampleDataRetry, FailedCopyAsksAgain) {
    struct Case {
        const char* what;
        std::string keys;  // at the retry prompt
        bool completes;
    } cases[] = {
        {"another_disk", "{disk A 7} {Enter} 1", true},
        {"esc", "{Esc}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Pc pc(test_name() + "_" + c.what);
        const fs::path disks = copy_demo_disks(pc.dir);
        fs::copy(disks / "SAMPLE", disks / "SAMPLE2", fs::copy_options::recursive);
        fs::remove(disks / "SAMPLE2" / "GOLD.DAT");
        fs::create_directories(pc.hd / "HX-DATA" / "SAMPLE" / "GOLD.DAT");
        pc.add(floppy_set('A', disks, {"SAMPLE2"})).add({"--dfree", kRoomyC});
        auto r = pc.run(kToSampleQuestion + "y {disk A 6} {Enter} {snap failed} " + c.keys);

        const auto failed = pc.snap("failed");
        expect_retry_box(failed, kCopyFailed);
        EXPECT_TRUE(shows(failed, 12, 10, "   -> copying..."));
        EXPECT_EQ(r.events("bell").size(), 5u);  // four disk prompts and this one
        const auto dat = statuses_of(r, "COPY A:*.DAT > nul");
        ASSERT_EQ(dat.size(), c.completes ? 2u : 1u);
        EXPECT_NE(dat[0], 0);
        // Every copy ran before the prompt, and each runs again on the retry.
        EXPECT_EQ(statuses_of(r, "COPY A:*.DOP > nul").size(), dat.size());
        if (c.completes) {
            expect_completed(r);
            EXPECT_EQ(dat[1], 0);
            EXPECT_TRUE(fs::is_regular_file(pc.hd / "HX-DATA" / "SAMPLE" / "SP500.DAT"));
            EXPECT_EQ(mstadd_statuses(r), std::vector<int>{0});
            EXPECT_TRUE(fs::is_regular_file(pc.hd / "HX" / "SYSCONST"));
        } else {
            expect_aborted(r);
            EXPECT_FALSE(fs::exists(pc.hd / "HX" / "SYSCONST"));
            EXPECT_TRUE(r.events("spawn").empty());
        }
    }
}

// A sample floppy without *.DOP files: COPY finds nothing, which was never a fault.
TEST(SetupSampleDataRetry, NothingToCopyIsNoFailure) {
    Pc pc;
    const fs::path disks = copy_demo_disks(pc.dir);
    for (const char* name : {"DOWJONES.DOP", "GOLD.DOP", "SP500.DOP"})
        fs::remove(disks / "SAMPLE" / name);
    pc.add(floppy_set('A', disks)).add({"--dfree", kRoomyC});
    auto r = pc.run(kToSampleQuestion + "y {disk A 6} {Enter} 1");
    expect_completed(r);
    const auto dop = statuses_of(r, "COPY A:*.DOP > nul");
    ASSERT_EQ(dop.size(), 1u);
    EXPECT_NE(dop[0], 0);
    EXPECT_EQ(r.events("bell").size(), 4u);
}

// The data disk fills during the copy: asked again until room is made, then the installation
// goes on.
TEST(SetupSampleDataRetry, FullDataDiskAsksAgainUntilThereIsRoom) {
    Pc pc;
    const fs::path d = pc.fixed_disk('D');
    SmallDisk disk(d, "size=128k");
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    fill(d / "FILLER");
    pc.add(floppy_set('A', scenario::demo_disks())).add({"--dfree", kRoomyC});
    auto r = run_removing(
        pc, kToSampleQuestionOnD + "y {disk A 6} {Enter} {snap full} {snap gate} {Enter} 1", "full",
        d / "FILLER");
    expect_retry_box(pc.snap("full"), kCopyFailed);
    expect_completed(r);
    for (const char* name : {"MASTER", "DOWJONES.DAT", "GOLD.DAT", "SP500.DAT", "GOLD.DOP"})
        EXPECT_TRUE(fs::is_regular_file(d / "HX-DATA" / "SAMPLE" / name)) << name;
    EXPECT_EQ(scenario::read_file(d / "HX-DATA" / "MASTER").size(), 106u);
}

// MSTADD cannot open the master file (a directory of that name is in the way): asked again; once
// it is gone the retry registers SAMPLE. ESC instead ends the run.
TEST(SetupMstaddRetry, FailedRunAsksAgain) {
    struct Case {
        const char* what;
        std::string keys;  // at the retry prompt
        bool completes;
    } cases[] = {
        {"way_cleared", "{snap gate} {Enter}", true},
        {"esc", "{Esc}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Pc pc(test_name() + "_" + c.what);
        const fs::path master = pc.hd / "HX-DATA" / "MASTER";
        fs::create_directories(master);
        pc.add(floppy_set('A', scenario::demo_disks())).add({"--dfree", kRoomyC});
        const std::string keys =
            kToSampleQuestion + "y {disk A 6} {Enter} 1 {snap failed} " + c.keys;
        auto r = c.completes ? run_removing(pc, keys, "failed", master) : pc.run(keys);

        const auto failed = pc.snap("failed");
        expect_retry_box(failed, kMstaddFailed);
        EXPECT_GT(failed.find("Cannot open the master file C:\\HX-DATA\\master"), 0)
            << failed.str();
        const auto statuses = mstadd_statuses(r);
        ASSERT_GE(statuses.size(), 1u);
        EXPECT_EQ(statuses[0], 1);
        EXPECT_TRUE(fs::is_regular_file(pc.hd / "HX" / "SYSCONST"));  // written before MSTADD
        if (c.completes) {
            expect_completed(r);
            EXPECT_EQ(statuses.back(), 0);
            EXPECT_EQ(scenario::read_file(master).size(), 106u);
        } else {
            expect_aborted(r);
            EXPECT_EQ(statuses.size(), 1u);
        }
    }
}

// No room on the data disk for the master file once the sample and task files are there: MSTADD
// fails and leaves no master behind, not an empty one; the retry is offered.
TEST(SetupMstaddRetry, FullDataDiskLeavesNoShortMaster) {
    Pc pc;
    const fs::path d = pc.fixed_disk('D');
    // Pages of 4 KB for what the installation puts on D: the sample files and the task files.
    std::uintmax_t pages = 0;
    for (const auto& e : fs::directory_iterator(scenario::demo_disks() / "SAMPLE"))
        if (e.path().extension() != ".USS") pages += (e.file_size() + 4095) / 4096;
    for (const auto& e :
         fs::directory_iterator(fs::path(TEST_SOURCE_DIR) / ".." / "demo" / "package"))
        if (e.path().extension() == ".TSK") pages += (e.file_size() + 4095) / 4096;
    SmallDisk disk(d, "size=" + std::to_string(pages * 4) + "k");
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    pc.add(floppy_set('A', scenario::demo_disks())).add({"--dfree", kRoomyC});
    auto r = pc.run(kToSampleQuestionOnD + "y {disk A 6} {Enter} 1 {snap failed} {Esc}");
    expect_retry_box(pc.snap("failed"), kMstaddFailed);
    // MSTADD's own message, where the cursor stood (it runs on past column 80).
    EXPECT_GT(pc.snap("failed").find("Cannot write the master file D:\\HX-DATA\\master"), 0)
        << pc.snap("failed").str();
    expect_aborted(r);
    EXPECT_TRUE(fs::is_regular_file(d / "HX-DATA" / "MACD-SPR.TSK"));
    EXPECT_TRUE(fs::is_regular_file(d / "HX-DATA" / "SAMPLE" / "SP500.DOP"));
    EXPECT_FALSE(fs::exists(d / "HX-DATA" / "MASTER"));
    EXPECT_EQ(mstadd_statuses(r), std::vector<int>{1});
}

}  // namespace
