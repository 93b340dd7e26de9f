// Mounting disks at the machine's drives: what a mount puts in the drive table, and refusals
// that leave the drive as it was.
#include "pc/mount.h"

#include <gtest/gtest.h>

#include <string>

#include "dos_machine.h"
#include "pc/dos.h"
#include "pc/dosfs.h"

namespace {

namespace fs = std::filesystem;
using dostest::TestMachine;

TEST(Mount, SetWithItsFlagsAndNames) {
    TestMachine m;
    const auto disk1 = m.dir() / "D1", disk2 = m.dir() / "D2";
    fs::create_directories(disk1);
    fs::create_directories(disk2);
    pc::Mount set;
    set.kind = pc::DriveKind::Floppy;
    set.writable = true;
    set.dfree = std::array<uint16_t, 4>{7, 713, 512, 2};
    set.disks = {{disk1, "SET.ZIP:DISK1.IMG", true}, {disk2, {}, false}};
    const pc::Result<void> mounted = pc::mount(1, set);
    ASSERT_TRUE(mounted) << mounted.why();

    const pc::Drive* b = pc::mounted(1);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->kind, pc::DriveKind::Floppy);
    EXPECT_EQ(b->disk_count, 2);
    EXPECT_EQ(b->current_disk, 1);
    EXPECT_TRUE(b->writable);
    EXPECT_FALSE(b->readonly);
    EXPECT_STREQ(b->cwd, "\\");
    EXPECT_EQ(pc::drive_root(1), disk1);
    EXPECT_EQ(pc::disk_name(1, 1), "SET.ZIP:DISK1.IMG");
    EXPECT_EQ(pc::disk_name(1, 2), "D2");
    dos::dfree df;
    dos::getdfree(2, &df);
    EXPECT_EQ(df.df_avail, 7u);
    EXPECT_EQ(df.df_total, 713u);

    // A floppy drive mounted empty has its set and no disk in it.
    set.empty = true;
    ASSERT_TRUE(pc::mount(0, set).ok());
    EXPECT_EQ(pc::mounted(0)->current_disk, 0);
    EXPECT_EQ(pc::dosfs::drive_state(0), dos::E_NOT_READY);

    pc::unmount(1);
    EXPECT_FALSE(pc::mounted(1));
    EXPECT_EQ(pc::dosfs::drive_state(1), dos::E_INVALID_DRIVE);
    EXPECT_FALSE(pc::mounted(-1));
    EXPECT_FALSE(pc::mounted(pc::kDrives));
}

TEST(Mount, RefusedMountLeavesTheDriveAsItWas) {
    TestMachine m;
    const fs::path c = m.fixed('C');
    pc::Mount too_many;
    too_many.kind = pc::DriveKind::Floppy;
    too_many.disks.resize(pc::kMaxDisks + 1, pc::MountedDisk{c, {}, false});
    pc::Mount too_long;
    too_long.disks.push_back({fs::path(std::string(pc::kPoolSize, 'x')), {}, false});
    struct Case {
        int drive;
        const pc::Mount& mount;
        const char* why;
    } cases[] = {
        {2, too_many, "drive C: more than 32 disks"},
        {2, too_long, "too many or too long drive paths"},
        {pc::kDrives, too_many, "no such drive"},
    };
    for (const auto& k : cases) {
        const pc::Result<void> mounted = pc::mount(k.drive, k.mount);
        ASSERT_FALSE(mounted);
        EXPECT_EQ(mounted.why(), k.why);
        EXPECT_EQ(pc::drive_root(2), c);
        EXPECT_EQ(pc::mounted(2)->kind, pc::DriveKind::Fixed);
    }
}

TEST(Mount, SystemDriveFolder) {
    TestMachine m;
    EXPECT_EQ(pc::system_folder(), fs::path());
    const fs::path z = m.fixed('Z', true);
    EXPECT_EQ(pc::kSystemDrive, 'Z' - 'A');
    EXPECT_EQ(pc::system_folder(), z);
}

}  // namespace
