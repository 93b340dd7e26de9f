// Whole installations through dosrun, from the title screen to the completion screen: the
// command lines after extraction, SYSCONST byte for byte, the user studies, SAMPLE, the task
// files, the removals and the start of MSTADD; then the configuration's branches and failures.
// Host directories: `hd` is drive C, `hd_X` a further fixed disk X (names stored upper case).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "setup_scenario.h"

namespace {

using namespace setup_test;

const std::string kCompleteToConfig = kToDisks + kDisks2to5;

std::vector<std::string> after_extraction(const scenario::Result& r) {
    const auto all = r.commands();
    return all.size() > 6 ? std::vector<std::string>(all.begin() + 6, all.end())
                          : std::vector<std::string>{};
}

bool has(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

void expect_completion_screen(const scenario::Result& r) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(shows(r.dump, 19, 6, " Helixar has been successfully installed. "));
    EXPECT_TRUE(
        shows(r.dump, 11, 7, " Please store your original program disks in a safe place. "));
    EXPECT_TRUE(shows(r.dump, 13, 8, "  To start Helixar, type HX and press the return key. "));
    EXPECT_EQ(cells_not(r.dump, 1, 1, 80, 25, 0x1F), 0);
    EXPECT_EQ(r.dump.cursor_x, 1);
    EXPECT_EQ(r.dump.cursor_y, 24);
}

struct InstallCase {
    const char* name;
    std::string data_disk;  // a further fixed disk for the data, or ""
    std::string config;     // keys after disk 5
    std::string sysconst;
    std::string data_dos;               // the data directory MSTADD receives
    std::string data_host;              // it on the host, below the scratch directory
    std::vector<std::string> commands;  // after the extraction
    bool user_studies;
};
void PrintTo(const InstallCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<std::string> config_commands(const std::string& studies, const std::string& cd_data,
                                         const std::string& tasks) {
    std::vector<std::string> c = {"C:", "CD\\HX"};
    if (!studies.empty()) c.push_back(studies);
    for (const std::string& s :
         {std::string("CD\\"), cd_data, std::string("CD SAMPLE"),
          std::string("COPY A:master > nul"), std::string("COPY A:*.DAT > nul"),
          std::string("COPY A:*.DOP > nul"), std::string("CD.."), std::string("CD\\"),
          std::string("C:"), std::string("CD\\HX"), tasks})
        c.push_back(s);
    return c;
}

const std::string kStudies = "COPY A:*.USS > nul";

class SetupInstallation : public ::testing::TestWithParam<InstallCase> {};

TEST_P(SetupInstallation, FromTitleToCompletion) {
    const auto& c = GetParam();
    Pc pc;
    pc.add(floppy_set('A', scenario::demo_disks())).add({"--dfree", kRoomyC});
    if (!c.data_disk.empty()) pc.fixed_disk(c.data_disk[0]);
    // The installer as the user starts it, from the floppy.
    auto r = pc.run(kCompleteToConfig + c.config, {"A:SETUP"});
    expect_completion_screen(r);

    EXPECT_EQ(after_extraction(r), c.commands);
    EXPECT_EQ(scenario::read_file(pc.hd / "HX" / "SYSCONST"), c.sysconst);

    for (const char* study : {"WAVE.USS", "CYCLE.USS", "TREND.USS"})
        EXPECT_EQ(fs::exists(pc.hd / "HX" / study), c.user_studies) << study;
    const fs::path data = pc.dir / c.data_host;
    for (const char* sample : {"MASTER", "DOWJONES.DAT", "GOLD.DAT", "SP500.DAT", "DOWJONES.DOP",
                               "GOLD.DOP", "SP500.DOP"})
        EXPECT_TRUE(fs::is_regular_file(data / "SAMPLE" / sample)) << sample;
    for (const char* task : {"MACD-SPR.TSK", "MOVAVG.TSK", "RSI-14.TSK", "STOCH.TSK"})
        EXPECT_TRUE(fs::is_regular_file(data / task)) << task;
    EXPECT_FALSE(fs::exists(pc.hd / "HX" / "HX.EXE"));
    EXPECT_FALSE(fs::exists(pc.hd / "HX" / "HX.COM"));
    EXPECT_TRUE(fs::exists(pc.hd / "HX" / "HX.BAT"));

    const auto spawns = r.events("spawn");
    ASSERT_EQ(spawns.size(), 1u);
    EXPECT_EQ(spawns[0]["name"].str(), "MSTADD.EXE");
    ASSERT_EQ(spawns[0]["args"].array.size(), 2u);
    EXPECT_EQ(spawns[0]["args"][0].str(), "MSTADD.EXE");
    EXPECT_EQ(spawns[0]["args"][1].str(), c.data_dos);
    EXPECT_EQ(spawns[0]["found"].str(), "C:\\HX\\MSTADD.EXE");
    const std::string master = scenario::read_file(data / "MASTER");
    EXPECT_EQ(master.size() % 53, 0u);
    EXPECT_NE(master.find("SAMPLE"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupInstallation,
    ::testing::Values(
        InstallCase{"usual_answers", "", kUsualConfig, "1,1,\"C:\",\"\\HX-DATA\\\"\r\n\r",
                    "C:\\HX-DATA", "hd/HX-DATA",
                    config_commands(kStudies, "CD\\HX-DATA", "COPY *.TSK C:\\HX-DATA > nul"), true},
        // Another data drive, Epson printing bi-directionally after a refused answer.
        InstallCase{"data_drive_e_epson", "E", "y {disk A 6} {Enter} e {Enter} y {Enter} 2 x y",
                    "1,1,\"E:\",\"\\HX-DATA\\\"\r\n\r", "E:\\HX-DATA", "hd_E/HX-DATA",
                    config_commands(kStudies, "CD\\HX-DATA", "COPY *.TSK E:\\HX-DATA > nul"), true},
        InstallCase{"epson_not_bi_directional", "", "n {Enter} {Enter} y {disk A 6} {Enter} 2 n",
                    "1,0,\"C:\",\"\\HX-DATA\\\"\r\n\r", "C:\\HX-DATA", "hd/HX-DATA",
                    config_commands("", "CD\\HX-DATA", "COPY *.TSK C:\\HX-DATA > nul"), false},
        InstallCase{"plotwise", "", "n {Enter} {Enter} y {disk A 6} {Enter} 5 {Esc}",
                    "4,0,\"C:\",\"\\HX-DATA\\\"\r\n\r", "C:\\HX-DATA", "hd/HX-DATA",
                    config_commands("", "CD\\HX-DATA", "COPY *.TSK C:\\HX-DATA > nul"), false},
        InstallCase{"root_no_printer", "", "n {Enter} - {Enter} y {disk A 6} {Enter} 1",
                    std::string("0,0,\"C:\",\"\\\"\r\n\r"), "C:\\", "hd",
                    config_commands("", "CD\\", "COPY *.TSK C:\\ > nul"), false},
        InstallCase{"lower_case_name_ibm", "D", "n d stocks {Enter} y {disk A 6} {Enter} 4",
                    "3,0,\"D:\",\"\\stocks\\\"\r\n\r", "D:\\stocks", "hd_D/STOCKS",
                    config_commands("", "CD\\stocks", "COPY *.TSK D:\\stocks > nul"), false}),
    [](const auto& info) { return std::string(info.param.name); });

// At the bi-directional question a key other than Y or N is echoed, then the box is drawn
// again, so the screen is as it was before the key.
TEST(SetupInstallation, BiDirectionalQuestionAsksAgain) {
    Pc pc;
    pc.add(floppy_set('A', scenario::demo_disks())).add({"--dfree", kRoomyC});
    auto r = pc.run(kCompleteToConfig + "n {Enter} {Enter} n 2 {snap asked} x {snap again}");
    EXPECT_EQ(r.status, 124) << r.err;
    const auto asked = pc.snap("asked");
    EXPECT_EQ(cells_not(asked, 16, 9, 51, 19, 0x3F), 0) << asked.str();
    EXPECT_TRUE(shows(asked, 16, 11, " Print Graphs Bi-Directionally"));
    EXPECT_TRUE(shows(asked, 16, 13, "       [Y/N]:  "));
    EXPECT_EQ(asked.cursor_x, 30);
    EXPECT_TRUE(same_screen(asked, pc.snap("again"))) << pc.snap("again").str();
}

// The run ends at the note, so what it left shows what was written before it.
TEST(SetupInstallation, PlotwiseNoteBeforeSysconst) {
    Pc pc;
    pc.add(floppy_set('A', scenario::demo_disks())).add({"--dfree", kRoomyC});
    auto r = pc.run(kCompleteToConfig + "n {Enter} {Enter} n 5");
    EXPECT_EQ(r.status, 124) << r.err;
    const auto& d = r.dump;
    EXPECT_EQ(cells_not(d, 15, 9, 75, 18, 0x1F), 0) << d.str();
    EXPECT_TRUE(shows(d, 15, 10, "  In order to use Plotwise, you must select the type of"));
    EXPECT_TRUE(shows(d, 15, 11, "  printer, printer model, and monitor type from the"));
    EXPECT_TRUE(shows(d, 15, 12, "  System Configuration selection inside of Helixar, or"));
    EXPECT_TRUE(shows(d, 15, 13, "  at the DOS prompt type:  PRSELECT and press return."));
    EXPECT_TRUE(shows(d, 15, 15, "   Press any key to continue."));
    EXPECT_FALSE(fs::exists(pc.hd / "HX" / "SYSCONST"));
    EXPECT_TRUE(fs::exists(pc.hd / "HX" / "HX.EXE"));  // nothing removed yet either
}

TEST(SetupInstallation, SysconstAlreadyPresentKeepsItAndAsksNothing) {
    Pc pc;
    pc.add(floppy_set('A', scenario::demo_disks())).add({"--dfree", kRoomyC});
    scenario::write_file(pc.hd / "HX" / "SYSCONST", "earlier");
    // The existing directory brings the warning, which takes a key.
    auto r = pc.run(kToDisks + "{Enter} " + kDisks2to5);
    expect_completion_screen(r);
    EXPECT_EQ(after_extraction(r), (std::vector<std::string>{"C:", "CD\\HX"}));
    EXPECT_EQ(scenario::read_file(pc.hd / "HX" / "SYSCONST"), "earlier");
    EXPECT_TRUE(fs::exists(pc.hd / "HX" / "HX.EXE"));
    EXPECT_TRUE(fs::exists(pc.hd / "HX" / "HX.COM"));
    EXPECT_FALSE(fs::exists(pc.hd / "HX-DATA"));
    EXPECT_TRUE(r.events("spawn").empty());
}

// The program directory's CD command as the directory rules build it: the name as typed,
// the default for one character or two leading blanks, doubled backslashes sent as built.
TEST(SetupInstallation, ProgramDirectoryCdSentAsBuilt) {
    struct Case {
        std::string entry;  // keys of the program directory entry, then Enter
        std::string cd;     // the change-directory command of step 2
        std::string host;   // the program directory below C
    };
    const Case cases[] = {{"X {Enter}", "CD\\HX", "HX"},
                          {"{Space} {Space} tools {Enter}", "CD\\HX", "HX"},
                          {"tools {Enter}", "CD\\tools", "TOOLS"},
                          {"\\tools\\ {Enter}", "CD\\\\tools\\", "TOOLS"},
                          {"- {Enter} {Enter}", "CD\\\\", ""}};
    int n = 0;
    for (const auto& c : cases) {
        Pc pc(test_name() + "_" + std::to_string(n++));
        pc.add(floppy_set('A', scenario::demo_disks())).add({"--dfree", kRoomyC});
        auto r = pc.run("{Enter} {Enter} {Enter} " + c.entry + " " + kDisks2to5 +
                        "n {Enter} {Enter} n 1");
        expect_completion_screen(r);
        const auto commands = after_extraction(r);
        ASSERT_GE(commands.size(), 2u);
        EXPECT_EQ(commands[1], c.cd);
        EXPECT_EQ(commands[commands.size() - 2], c.cd);  // back from the data directory
        const fs::path program = c.host.empty() ? pc.hd : pc.hd / c.host;
        EXPECT_EQ(scenario::read_file(program / "SYSCONST"), "0,0,\"C:\",\"\\HX-DATA\\\"\r\n\r");
        EXPECT_FALSE(fs::exists(program / "HX.EXE"));
        EXPECT_TRUE(fs::exists(program / "HX.BAT"));
    }
}

struct BranchCase {
    const char* name;
    std::string config;   // keys after disk 5, up to the end of the run
    bool copied_studies;  // the user studies
    bool sample;          // SAMPLE filled and MSTADD started
};
void PrintTo(const BranchCase& c, std::ostream* os) {
    *os << c.name;
}

class SetupBranches : public ::testing::TestWithParam<BranchCase> {};

TEST_P(SetupBranches, StudiesAndSampleData) {
    const auto& c = GetParam();
    Pc pc;
    pc.add(floppy_set('A', scenario::demo_disks())).add({"--dfree", kRoomyC});
    auto r = pc.run(kCompleteToConfig + c.config);
    expect_completion_screen(r);
    const auto commands = after_extraction(r);
    EXPECT_EQ(has(commands, kStudies), c.copied_studies);
    EXPECT_EQ(fs::exists(pc.hd / "HX" / "WAVE.USS"), c.copied_studies);
    EXPECT_EQ(has(commands, "CD SAMPLE"), c.sample);
    EXPECT_EQ(fs::exists(pc.hd / "HX-DATA" / "SAMPLE" / "MASTER"), c.sample);
    EXPECT_EQ(r.events("spawn").size(), c.sample ? 1u : 0u);
    EXPECT_EQ(fs::exists(pc.hd / "HX-DATA" / "MASTER"), c.sample);
    EXPECT_EQ(scenario::read_file(pc.hd / "HX" / "SYSCONST"), "0,0,\"C:\",\"\\HX-DATA\\\"\r\n\r");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupBranches,
    ::testing::Values(
        BranchCase{"studies_no", "n {Enter} {Enter} n 1", false, false},
        BranchCase{"studies_other_keys_ignored",
                   "{Esc} q {F1} Y {disk A 6} {Enter} {Enter} {Enter} n 1", true, false},
        BranchCase{"studies_esc_at_disk_request", "y {disk A 6} {Esc} {Enter} {Enter} n 1", false,
                   false},
        BranchCase{"studies_wave_missing", "y {Enter} {Enter} {Enter} n 1", false, false},
        BranchCase{"sample_no", "n {Enter} {Enter} N 1", false, false},
        BranchCase{"sample_other_keys_ignored",
                   "n {Enter} {Enter} {Esc} x {F2} Y {disk A 6} {Enter} 1", false, true},
        BranchCase{"sample_esc_at_first_request", "n {Enter} {Enter} y {disk A 6} {Esc} 1", false,
                   false},
        BranchCase{"sample_disk_asked_again",
                   "n {Enter} {Enter} y {Enter} {Enter} {disk A 6} {Enter} 1", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The two yes-or-no questions read with getch: other keys, ESC included, leave no trace.
TEST(SetupYesNoQuestions, OtherKeysNeitherEchoedNorTaken) {
    int n = 0;
    for (const std::string& to_question :
         {kCompleteToConfig, kCompleteToConfig + "n {Enter} {Enter} "}) {
        Pc pc(test_name() + "_" + std::to_string(n++));
        pc.add(floppy_set('A', scenario::demo_disks())).add({"--dfree", kRoomyC});
        auto r = pc.run(to_question + "{snap before} q {Esc} {F1} 7 {snap after}");
        EXPECT_EQ(r.status, 124) << r.err;
        EXPECT_TRUE(same_screen(pc.snap("before"), pc.snap("after")))
            << pc.snap("before").str() << pc.snap("after").str();
    }
}

TEST(SetupSampleData, RepeatedRequestWithBellAndEscEndsOnRed) {
    Pc pc;
    pc.add(floppy_set('A', scenario::demo_disks())).add({"--dfree", kRoomyC});
    auto r = pc.run(kCompleteToConfig + "n {Enter} {Enter} y {Enter} {snap request} {Esc}");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto d = pc.snap("request");
    EXPECT_EQ(cells_not(d, 12, 7, 49, 17, 0x4F), 0) << d.str();
    EXPECT_TRUE(shows(d, 12, 8, " Place your Sample Data Disk"));
    EXPECT_TRUE(shows(d, 12, 9, " In Source Drive."));
    EXPECT_TRUE(shows(d, 12, 11, " Press any key to continue."));
    EXPECT_EQ(r.events("bell").size(), 5u);  // four disk prompts and this request

    EXPECT_EQ(r.dump.line(2), "Helixar installation aborted.");
    EXPECT_EQ(cells_not(r.dump, 1, 1, 80, 25, 0x4F), 0) << r.dump.str();
    EXPECT_EQ(r.dump.cursor_x, 30);
    EXPECT_EQ(r.dump.cursor_y, 2);
    EXPECT_TRUE(fs::is_directory(pc.hd / "HX-DATA" / "SAMPLE"));
    EXPECT_TRUE(fs::is_empty(pc.hd / "HX-DATA" / "SAMPLE"));
    EXPECT_FALSE(fs::exists(pc.hd / "HX" / "SYSCONST"));
    EXPECT_TRUE(r.events("spawn").empty());
}

// The data directory rules, each seen in SYSCONST and on the data drive.
struct DataDirCase {
    const char* name;
    std::string entry;
    std::string field;  // the directory field of SYSCONST, between its quotes
    std::string host;   // the directory made, below C; "" for none
};
void PrintTo(const DataDirCase& c, std::ostream* os) {
    *os << c.name;
}

class SetupDataDirectory : public ::testing::TestWithParam<DataDirCase> {};

TEST_P(SetupDataDirectory, RecordDirectoryTaskFilesAndMstadd) {
    const auto& c = GetParam();
    Pc pc;
    pc.add(floppy_set('A', scenario::demo_disks())).add({"--dfree", kRoomyC});
    auto r = pc.run(kCompleteToConfig + "n {Enter} " + c.entry + " {Enter} y {disk A 6} {Enter} 1");
    expect_completion_screen(r);
    EXPECT_EQ(scenario::read_file(pc.hd / "HX" / "SYSCONST"),
              "0,0,\"C:\",\"" + c.field + "\"\r\n\r");
    if (!c.host.empty()) {
        EXPECT_TRUE(fs::is_directory(pc.hd / c.host)) << c.host;
    }
    const std::string name = c.field == "\\" ? "" : c.field.substr(1, c.field.size() - 2);
    const auto commands = after_extraction(r);
    EXPECT_TRUE(has(commands, "CD\\" + name));
    EXPECT_TRUE(has(commands, "COPY *.TSK C:\\" + name + " > nul"));
    const auto spawns = r.events("spawn");
    ASSERT_EQ(spawns.size(), 1u);
    EXPECT_EQ(spawns[0]["args"][1].str(), "C:\\" + name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupDataDirectory,
    ::testing::Values(
        DataDirCase{"enter_at_once", "", "\\HX-DATA\\", "HX-DATA"},
        DataDirCase{"one_character", "X", "\\HX-DATA\\", "HX-DATA"},
        DataDirCase{"dash_is_root", "-", "\\", ""},
        DataDirCase{"backslash_is_root", "\\", "\\", ""},
        DataDirCase{"name", "stocks", "\\stocks\\", "STOCKS"},
        DataDirCase{"leading_backslash_dropped", "\\stocks", "\\stocks\\", "STOCKS"},
        DataDirCase{"trailing_backslash_dropped", "stocks\\", "\\stocks\\", "STOCKS"},
        DataDirCase{"two_blanks", "{Space} {Space} q", "\\HX-DATA\\", "HX-DATA"},
        DataDirCase{"dash_and_letter", "-X", "\\-X\\", "-X"},
        // ESC ends the entry as Enter does; the sample question ignores the Enter.
        DataDirCase{"esc_ends_the_entry", "stocks {Esc}", "\\stocks\\", "STOCKS"},
        DataDirCase{"two_trailing_backslashes_one_dropped", "stocks\\\\", "\\stocks\\\\", "STOCKS"},
        // DOS cuts a long name to 8.3; the record keeps it as typed.
        DataDirCase{"long_name_cut", "HelixarMarketData", "\\HelixarMarketData\\", "HELIXARM"},
        DataDirCase{"trailing_dot", "stocks.", "\\stocks.\\", "STOCKS"},
        // The longest entry fits the task-file command and MSTADD's argument.
        DataDirCase{"fifty_two_characters", std::string(52, 'q'),
                    "\\" + std::string(52, 'q') + "\\", "QQQQQQQQ"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SetupDataDirectory, ExistingOneUsedWithoutWarning) {
    Pc pc;
    pc.add(floppy_set('A', scenario::demo_disks())).add({"--dfree", kRoomyC});
    fs::create_directories(pc.hd / "HX-DATA");
    auto r = pc.run(kCompleteToConfig + "n {Enter} {Enter} {snap next} n 1");
    EXPECT_EQ(pc.snap("next").find("Directory already exists."), 0);
    expect_completion_screen(r);
}

TEST(SetupDataDirectory, RedirectionPipeAndQuoteAskAgain) {
    int n = 0;
    for (std::string entry : {"a>b", "a<b", "a|b", "\"a\\\"b\""}) {
        Pc pc(test_name() + "_" + std::to_string(n++));
        pc.add(floppy_set('A', scenario::demo_disks())).add({"--dfree", kRoomyC});
        auto r = pc.run(kCompleteToConfig + "n {Enter} " + entry +
                        " {Enter} {snap again} stocks {Enter} n 1");
        // Magenta box, columns 12 to 49, rows 7 to 17; the entry after "[DEFAULT = HX-DATA]: ".
        const auto again = pc.snap("again");
        EXPECT_EQ(cells_not(again, 12, 7, 49, 17, 0x5F), 0) << entry << again.str();
        EXPECT_TRUE(shows(again, 14, 13, "[DEFAULT = HX-DATA]:      ")) << entry;
        EXPECT_EQ(again.cursor_x, 35) << entry;
        expect_completion_screen(r);
        EXPECT_EQ(scenario::read_file(pc.hd / "HX" / "SYSCONST"),
                  "0,0,\"C:\",\"\\stocks\\\"\r\n\r");
    }
}

// Entries DOS could not use as a directory: the reason in the box, the entry asked again; nothing
// is made or left in the root, and the next entry is taken.
struct DataRefusalCase {
    const char* name;
    std::string entry;
    std::string reason;  // in the box, screen (14, 15)
};
void PrintTo(const DataRefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class SetupDataDirectoryRefusal : public ::testing::TestWithParam<DataRefusalCase> {};

TEST_P(SetupDataDirectoryRefusal, ReasonShownAndAskedAgain) {
    const auto& c = GetParam();
    Pc pc;
    pc.add(floppy_set('A', scenario::demo_disks())).add({"--dfree", kRoomyC});
    auto r = pc.run(kCompleteToConfig + "n {Enter} " + c.entry +
                    " {Enter} {snap again} stocks {Enter} y {disk A 6} {Enter} 1");
    const auto again = pc.snap("again");
    EXPECT_TRUE(shows(again, 14, 15, c.reason + std::string(36 - c.reason.size(), ' ')));
    EXPECT_EQ(cells_not(again, 12, 7, 49, 17, 0x5F), 0) << again.str();
    EXPECT_TRUE(shows(again, 14, 8, "Enter the name of the directory"));
    EXPECT_TRUE(shows(again, 14, 13, "[DEFAULT = HX-DATA]:      "));
    EXPECT_EQ(again.cursor_x, 35);
    EXPECT_EQ(again.cursor_y, 13);

    expect_completion_screen(r);
    EXPECT_EQ(scenario::read_file(pc.hd / "HX" / "SYSCONST"), "0,0,\"C:\",\"\\stocks\\\"\r\n\r");
    std::vector<std::string> root;
    for (const auto& e : fs::directory_iterator(pc.hd)) root.push_back(e.path().filename());
    std::sort(root.begin(), root.end());
    EXPECT_EQ(root, (std::vector<std::string>{"HX", "STOCKS"}));
    EXPECT_TRUE(fs::is_regular_file(pc.hd / "STOCKS" / "SAMPLE" / "MASTER"));
    EXPECT_TRUE(fs::is_regular_file(pc.hd / "STOCKS" / "MACD-SPR.TSK"));
    const auto spawns = r.events("spawn");
    ASSERT_EQ(spawns.size(), 1u);
    EXPECT_EQ(spawns[0]["args"][1].str(), "C:\\stocks");
    EXPECT_EQ(spawns[0]["status"].as_int(), 0);
}

const std::string kBadCharacter = "Invalid character in directory name.";
const std::string kBadName = "Invalid directory name.";
const std::string kTwoBackslashes = "Two backslashes in directory name.";

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupDataDirectoryRefusal,
    ::testing::Values(DataRefusalCase{"blanks", "\"My Market Data Directory\"", kBadCharacter},
                      DataRefusalCase{"star", "DA*TA", kBadCharacter},
                      DataRefusalCase{"one_blank_first", "{Space} X", kBadCharacter},
                      DataRefusalCase{"question_mark", "data?", kBadCharacter},
                      DataRefusalCase{"colon", "e:data", kBadCharacter},
                      DataRefusalCase{"slash", "a/b", kBadCharacter},
                      DataRefusalCase{"pipe", "a|b", kBadCharacter},
                      DataRefusalCase{"two_backslashes_first", "\\\\stocks", kTwoBackslashes},
                      DataRefusalCase{"two_backslashes_inside", "a\\\\b", kTwoBackslashes},
                      DataRefusalCase{"dot_dot", "..", kBadName},
                      DataRefusalCase{"dot_dot_part", "stocks\\..", kBadName},
                      DataRefusalCase{"two_dots", "a.b.c", kBadName},
                      DataRefusalCase{"device", "prn", kBadName}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SetupDataDrive, EnterIsTheProgramDriveAndOtherKeysAskAgain) {
    Pc pc;
    pc.add(floppy_set('A', scenario::demo_disks())).add({"--dfree", kRoomyC});
    pc.fixed_disk('D');
    // Program on D; the data drive defaults to D once CD\ has run there.
    auto r = pc.run("{Enter} {Enter} d {Enter} " + kDisks2to5 +
                    "n {snap drive} 1 {snap again} {Enter} {Enter} n 1");
    const auto first = pc.snap("drive");
    EXPECT_EQ(cells_not(first, 10, 6, 48, 16, 0x2F), 0) << first.str();
    EXPECT_TRUE(shows(first, 12, 12, "[DEFAULT = D drive]:  "));
    const auto again = pc.snap("again");
    EXPECT_TRUE(shows(again, 12, 12, "[DEFAULT = D drive]:  "));
    EXPECT_EQ(again.cursor_x, 33);
    EXPECT_EQ(scenario::read_file(pc.dir / "hd_D" / "HX" / "SYSCONST"),
              "0,0,\"D:\",\"\\HX-DATA\\\"\r\n\r");
}

// Unlike the program drive, the data drive may be a floppy drive.
TEST(SetupDataDrive, FloppyLetterTaken) {
    Pc pc;
    pc.add(floppy_set('A', scenario::demo_disks())).add({"--dfree", kRoomyC});
    const fs::path floppy = pc.dir / "floppy_b";
    fs::create_directories(floppy);
    pc.add({"--drive", "B=" + floppy.string()});
    auto r = pc.run(kCompleteToConfig + "n b {Enter} y {disk A 6} {Enter} 1");
    expect_completion_screen(r);
    EXPECT_EQ(scenario::read_file(pc.hd / "HX" / "SYSCONST"), "0,0,\"B:\",\"\\HX-DATA\\\"\r\n\r");
    EXPECT_TRUE(fs::is_regular_file(floppy / "HX-DATA" / "SAMPLE" / "MASTER"));
    EXPECT_TRUE(fs::is_regular_file(floppy / "HX-DATA" / "MACD-SPR.TSK"));
    const auto spawns = r.events("spawn");
    ASSERT_EQ(spawns.size(), 1u);
    EXPECT_EQ(spawns[0]["args"][1].str(), "B:\\HX-DATA");
}

TEST(SetupTaskFiles, CopiedOnlyWithMacdSpr) {
    Pc pc;
    const fs::path package = pc.dir / "package";
    fs::copy(fs::path(TEST_SOURCE_DIR) / ".." / "demo" / "package", package,
             fs::copy_options::recursive);
    fs::remove(package / "MACD-SPR.TSK");
    const fs::path disks = pc.dir / "disks";
    const std::string make =
        scenario::bin("mkdisks").string() + " " + package.string() + " " + disks.string() +
        " --sample " + (fs::path(TEST_SOURCE_DIR) / ".." / "demo" / "sample").string() +
        " --without-setup --mstadd " + (scenario::demo_disks() / "DISK1" / "MSTADD.EXE").string() +
        " > /dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    pc.add(floppy_set('A', disks)).add({"--dfree", kRoomyC});
    auto r = pc.run(kCompleteToConfig + "n {Enter} {Enter} n 1");
    expect_completion_screen(r);
    EXPECT_TRUE(fs::exists(pc.hd / "HX" / "MOVAVG.TSK"));
    EXPECT_FALSE(fs::exists(pc.hd / "HX-DATA" / "MOVAVG.TSK"));
    for (const auto& c : after_extraction(r)) EXPECT_EQ(c.find(".TSK"), std::string::npos) << c;
}

// Without COMSPEC the interpreter cannot start: nothing is checked, no disk is asked for
// again, and the run still ends with the completion screen.
TEST(SetupInterpreter, ComspecUnsetStillCompletes) {
    Pc pc;
    pc.add(floppy_set('A', scenario::demo_disks())).add({"--dfree", kRoomyC, "--unset", "COMSPEC"});
    auto r =
        pc.run(kToDisks + "{disk A 2} {Enter} {snap disk3} {disk A 3} {Enter} {disk A 4} {Enter}" +
               " {disk A 5} {Enter} n {Enter} {Enter} n 1");
    expect_completion_screen(r);
    EXPECT_TRUE(shows(pc.snap("disk3"), 5, 8, "Insert Helixar/PC Program Disk #3"));
    const auto commands = r.commands();
    ASSERT_GE(commands.size(), 6u);
    EXPECT_EQ(commands[0], "A:HX1.EXE -o -d C:\\HX\\ > nul");
    EXPECT_EQ(commands[5], "A:HX5.EXE -o -d C:\\HX\\ > nul");
    for (const auto& e : r.events("system")) EXPECT_FALSE(e["ran"].boolean) << e["cmd"].str();
}

// SYSCONST cannot be written whole on a full program drive: no partial file, the message, 0.
TEST(SetupSysconst, FullDiskLeavesNoPartialFile) {
    Pc pc;
    SmallDisk disk(pc.hd, "size=2m");
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    // A sample disk whose user studies fill the program drive, one 4 KB page each.
    const fs::path disks = copy_demo_disks(pc.dir);
    for (int i = 0; i < 600; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "F%03d.USS", i);
        scenario::write_file(disks / "SAMPLE" / name, std::string(4096, 'u'));
    }
    pc.add(floppy_set('A', disks)).add({"--dfree", kRoomyC});
    pc.fixed_disk('D');
    auto r = pc.run(kCompleteToConfig + "y {disk A 6} {Enter} d {Enter} n 1");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(pc.hd / "HX" / "F000.USS"));  // the studies did fill it
    EXPECT_FALSE(fs::exists(pc.hd / "HX" / "SYSCONST"));
    EXPECT_EQ(r.dump.line(2), " File SYSCONST cannot be written");
    EXPECT_EQ(cells_not(r.dump, 1, 1, 80, 25, 0x1F), 0);
    EXPECT_EQ(r.dump.cursor_x, 1);
    EXPECT_EQ(r.dump.cursor_y, 24);
    // The run ended there: no removal, no task files.
    EXPECT_TRUE(fs::exists(pc.hd / "HX" / "HX.EXE"));
    EXPECT_FALSE(fs::exists(pc.dir / "hd_D" / "HX-DATA" / "MACD-SPR.TSK"));
}

// No file can be made in the program directory any more: SYSCONST cannot be opened.
TEST(SetupSysconst, NoRoomForAnotherFileEndsWithTheOpenMessage) {
    Pc pc;
    SmallDisk disk(pc.hd, "size=4m,nr_inodes=80");
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    // User studies enough to use up every file of the program drive.
    const fs::path disks = copy_demo_disks(pc.dir);
    for (int i = 0; i < 100; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "G%03d.USS", i);
        scenario::write_file(disks / "SAMPLE" / name, "g");
    }
    pc.add(floppy_set('A', disks)).add({"--dfree", kRoomyC});
    pc.fixed_disk('D');
    auto r = pc.run(kCompleteToConfig + "y {disk A 6} {Enter} d {Enter} n 1");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(pc.hd / "HX" / "G000.USS"));
    EXPECT_FALSE(fs::exists(pc.hd / "HX" / "SYSCONST"));
    EXPECT_EQ(r.dump.line(2), " File SYSCONST cannot be opened") << r.dump.str();
    EXPECT_EQ(cells_not(r.dump, 1, 1, 80, 25, 0x1F), 0);
    EXPECT_EQ(r.dump.cursor_x, 1);
    EXPECT_EQ(r.dump.cursor_y, 24);
    EXPECT_TRUE(fs::exists(pc.hd / "HX" / "HX.EXE"));
}

}  // namespace
