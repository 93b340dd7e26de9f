// What is written for DOSBox from the machine's state, without DOSBox: each kind of drive's
// mount line or the reason it is left out, the environment, the directories, the program line.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pc/emulator.h"
#include "scenario.h"

namespace fs = std::filesystem;

namespace {

// A machine state of its own (not the mapped one): drives, directories and environment as
// dosrun would set them.
class State {
  public:
    State() : m_(std::make_unique<pc::MachineState>()) {}
    pc::MachineState& m() { return *m_; }

    void drive(char letter, std::vector<fs::path> disks, bool readonly = false, int inserted = 1) {
        pc::Drive& d = m_->drives[letter - 'A'];
        d.kind = letter < 'C' ? pc::DriveKind::Floppy : pc::DriveKind::Fixed;
        d.readonly = readonly;
        d.disk_count = static_cast<uint8_t>(disks.size());
        d.current_disk = static_cast<uint8_t>(inserted);
        for (std::size_t i = 0; i < disks.size(); ++i) d.disk_path[i] = add(disks[i].string());
        std::strcpy(d.cwd, "\\");
    }
    pc::Drive& at(char letter) { return m_->drives[letter - 'A']; }
    void cwd(char letter, const char* dir) { std::strcpy(m_->drives[letter - 'A'].cwd, dir); }
    void env(const std::vector<std::string>& vars) {
        std::size_t at = 0;
        for (const auto& v : vars) {
            std::memcpy(m_->env + at, v.c_str(), v.size() + 1);
            at += v.size() + 1;
        }
        m_->env[at] = '\0';
    }

  private:
    uint32_t add(const std::string& path) {
        const uint32_t at = m_->pool_used;
        std::memcpy(m_->path_pool + at, path.c_str(), path.size() + 1);
        m_->pool_used += static_cast<uint32_t>(path.size() + 1);
        return at;
    }
    std::unique_ptr<pc::MachineState> m_;
};

bool has(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

// A hard-disk image of 4 MB: its first sector a volume's boot sector, or a partition table.
void hard_disk(const fs::path& file, bool with_partition_table) {
    std::string bytes(4 << 20, '\0');
    if (with_partition_table) {
        bytes[0x1BE] = static_cast<char>(0x80);
        bytes[0x1BE + 4] = 0x06;
    } else {
        bytes[0] = static_cast<char>(0xEB);
        bytes[11] = 0x00;
        bytes[12] = 0x02;
    }
    bytes[510] = 0x55;
    bytes[511] = static_cast<char>(0xAA);
    scenario::write_file(file, bytes);
}

}  // namespace

TEST(DosboxPlan, EveryKindOfDriveIsMountedOrSaidToBeLeftOut) {
    fs::path dir = scenario::scratch("dosbox_plan_drives");
    for (const char* folder : {"c", "d", "f", "g"}) fs::create_directories(dir / folder);
    scenario::write_file(dir / "A1.IMG", std::string(1474560, '\0'));
    scenario::write_file(dir / "A2.IMG", std::string(1474560, '\0'));
    hard_disk(dir / "flat.img", false);
    hard_disk(dir / "parted.img", true);
    State s;
    s.drive('A', {dir / "A1.IMG", dir / "A2.IMG", dir / "g"}, false, 2);
    s.drive('B', {dir / "A1.IMG"}, false, 0);
    s.drive('C', {dir / "c"});
    s.drive('D', {dir / "d"}, true);
    s.drive('E', {dir / "parted.img"});
    s.drive('F', {dir / "f"}, true);  // read-only after a gap from D
    s.drive('H', {dir / "flat.img"});
    pc::emulator::Plan p = pc::emulator::plan(s.m(), {"C:\\HX.EXE", "", false, false, true}, dir);
    const std::string& conf = p.config;

    EXPECT_EQ(p.private_drive, 'Y');
    EXPECT_NE(conf.find("mount Y \"" + (dir / "drive").string() + "\""), std::string::npos) << conf;
    EXPECT_NE(conf.find("mount C \"" + (dir / "c").string() + "\" >>"), std::string::npos) << conf;
    EXPECT_NE(conf.find("mount D \"" + (dir / "d").string() + "\" -t cdrom"), std::string::npos)
        << conf;
    EXPECT_EQ(conf.find("mount F"), std::string::npos) << conf;
    EXPECT_TRUE(has(p.left_out, "F: read-only")) << conf;
    // The set's inserted image first, then the others; the folder disk cannot follow.
    const std::string a2 = (dir / "images" / "A2.IMG").string();
    const std::string a1 = (dir / "images" / "A1.IMG").string();
    EXPECT_NE(conf.find("imgmount A \"" + a2 + "\" \"" + a1 + "\" -t floppy"), std::string::npos)
        << conf;
    EXPECT_NE(conf.find("imgmount A \"" + a2 + "\" -t floppy"), std::string::npos) << conf;
    EXPECT_TRUE(has(p.left_out, "A: the folders of its disk set"));
    EXPECT_TRUE(has(p.left_out, "B: has no disk in it"));
    EXPECT_NE(conf.find("imgmount E \"" + (dir / "images" / "E1.IMG").string() + "\" -t hdd"),
              std::string::npos)
        << conf;
    // A volume at the start of a hard-disk image: its copy is partitioned for DOSBox 0.74.
    EXPECT_NE(conf.find("imgmount H \"" + (dir / "images" / "H1.IMG").string() + "\" -t hdd"),
              std::string::npos)
        << conf;
    // The copies DOSBox gets: never the machine's own image files.
    ASSERT_EQ(p.copies.size(), 4u);
    for (const auto& c : p.copies) {
        EXPECT_EQ(c.to.parent_path(), dir / "images");
        EXPECT_EQ(c.add_partition_table, c.from == dir / "flat.img") << c.from;
    }
    // Headless: no sound.
    EXPECT_NE(conf.find("nosound=true"), std::string::npos);
}

TEST(DosboxPlan, WrapperSetsTheMachineUpRunsTheProgramAndRecordsItsStatus) {
    fs::path dir = scenario::scratch("dosbox_plan_wrapper");
    fs::create_directories(dir / "c");
    State s;
    s.drive('C', {dir / "c"});
    s.drive('D', {dir / "c"});
    s.cwd('C', "\\HX");
    s.cwd('D', "\\DATA\\NEW");
    s.m().current_drive = 2;
    s.m().dos_major = 3;
    s.m().dos_minor = 30;
    s.env({"COMSPEC=Z:\\COMMAND.COM", "PATH=Z:\\;C:\\HX", "PROMPT=$P$G", "RATE=50%",
           "HXVAR=two words"});
    pc::emulator::Request r{"C:\\HX\\HX.EXE", " /N 3", true, false, false};
    pc::emulator::Plan p = pc::emulator::plan(s.m(), r, dir);
    const std::string& w = p.wrapper;
    for (const char* line :
         {"@echo off\r\n", "set COMSPEC=Z:\\COMMAND.COM\r\n", "set PATH=Z:\\;C:\\HX\r\n",
          "set PROMPT=$P$G\r\n", "set HXVAR=two words\r\n", "set BLASTER=\r\n",
          "ver set 3 30 > NUL\r\n", "cd C:\\HX\r\n", "cd D:\\DATA\\NEW\r\n", "\r\nC:\r\n",
          "C:\\HX\\HX.EXE /N 3 > Y:\\OUTPUT.TXT\r\n", "if errorlevel 255 goto s255\r\n",
          ":s7\r\necho 7 > Y:\\STATUS.TXT\r\ngoto done\r\n", "echo 0 > Y:\\STATUS.TXT\r\n",
          ":done\r\nexit\r\n"})
        EXPECT_NE(w.find(line), std::string::npos) << line;
    EXPECT_EQ(w.find("RATE"), std::string::npos);
    EXPECT_TRUE(has(p.left_out, "the variable RATE"));
    // The ladder goes from the top: the first true IF ERRORLEVEL names the status.
    EXPECT_LT(w.find("if errorlevel 8 "), w.find("if errorlevel 7 "));
    // Interactive (a window): the program's own input and output.
    p = pc::emulator::plan(s.m(), {"C:\\HX\\HX.EXE", "", false, false, false}, dir);
    EXPECT_NE(p.wrapper.find("\r\nC:\\HX\\HX.EXE\r\n"), std::string::npos) << p.wrapper;
    EXPECT_EQ(p.config.find("nosound"), std::string::npos);
}

TEST(DosboxPlan, NoFreeLetterNoPlan) {
    fs::path dir = scenario::scratch("dosbox_plan_full");
    fs::create_directories(dir / "c");
    State s;
    for (char letter = 'C'; letter <= 'Y'; ++letter) s.drive(letter, {dir / "c"});
    EXPECT_EQ(pc::emulator::plan(s.m(), {"C:\\X.COM", "", false, false, true}, dir).private_drive,
              0);
}

// Which copies are put back into their images, and which drives' writes are said to be lost.
TEST(DosboxPlan, CopiesOfImagesTheMachineWritesArePutBack) {
    fs::path dir = scenario::scratch("dosbox_plan_write_back");
    scenario::write_file(dir / "A.IMG", std::string(1474560, '\0'));
    hard_disk(dir / "hd.img", false);
    struct Case {
        const char* what;
        char drive;
        bool readonly, writable, decoded;
        bool put_back;
        const char* dropped;
    };
    const std::vector<Case> cases = {
        {"hard disk", 'C', false, false, false, true, ""},
        {"--readonly hard disk", 'C', true, false, false, false, ""},
        {"decoded hard disk (read-only)", 'C', true, false, true, false, "C"},
        {"floppy", 'A', false, false, false, false, ""},
        {"--writable floppy", 'A', false, true, false, true, ""},
        {"--writable decoded floppy", 'A', false, true, true, false, "A"},
        {"decoded floppy", 'A', false, false, true, false, ""},
    };
    for (const Case& c : cases) {
        State s;
        s.drive(c.drive, {dir / (c.drive == 'A' ? "A.IMG" : "hd.img")}, c.readonly);
        s.at(c.drive).writable = c.writable;
        s.at(c.drive).disk_shown[0] = c.decoded ? 1 : 0;
        pc::emulator::Plan p =
            pc::emulator::plan(s.m(), {"Y:\\X.COM", "", false, false, true}, dir);
        ASSERT_EQ(p.copies.size(), 1u) << c.what;
        EXPECT_EQ(p.copies[0].write_back, c.put_back) << c.what;
        EXPECT_EQ(p.dropped, c.dropped) << c.what;
    }

    // One image written as two drives, or twice in a set: one copy, or the second would undo
    // the first when put back.
    State s;
    s.drive('C', {dir / "hd.img"});
    s.drive('D', {dir / "hd.img"});
    s.drive('A', {dir / "A.IMG", dir / "A.IMG"});
    s.at('A').writable = 1;
    pc::emulator::Plan p = pc::emulator::plan(s.m(), {"Y:\\X.COM", "", false, false, true}, dir);
    ASSERT_EQ(p.copies.size(), 2u);
    EXPECT_EQ(p.copies[0].drive, 'A');
    EXPECT_EQ(p.copies[1].drive, 'C');
    EXPECT_EQ(p.config.find("imgmount D"), std::string::npos) << p.config;
    EXPECT_TRUE(has(p.left_out, "D: the image " + (dir / "hd.img").string() + " a second time"));
    EXPECT_TRUE(has(p.left_out, "A: the image " + (dir / "A.IMG").string() + " a second time"));
}
