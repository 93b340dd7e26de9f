// A full disk: a 64 KB tmpfs mounted as drive C (needs root; skipped otherwise). Writes must fail
// with E_DISK_FULL rather than report bytes that never reached the disk, and fclose must say so.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "dos_machine.h"
#include "pc/dos.h"
#include "scenario.h"

namespace {

namespace fs = std::filesystem;

class FullDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        mount_point = m.dir() / "small";
        disk.emplace(mount_point, "size=64k");
        if (!disk->mounted()) GTEST_SKIP() << disk->why();
        m.fixed('C', false, mount_point);
        m.current('C');
    }
    dostest::TestMachine m;
    fs::path mount_point;
    std::optional<scenario::SmallDisk> disk;
};

TEST_F(FullDisk, HandleWriteFailsWithDiskFull) {
    int h = dos::creat("BIG.BIN", dos::s_iwrite);
    ASSERT_GE(h, 0);
    std::string chunk(16 * 1024, 'x');
    int rc = 0;
    for (int i = 0; i < 16 && rc >= 0; ++i) rc = dos::write(h, chunk.data(), chunk.size());
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(dos::doserrno, dos::E_DISK_FULL);
    dos::close(h);
    EXPECT_EQ(dos::remove("BIG.BIN"), 0);  // and the space comes back

    dos::dfree df;
    dos::getdfree(0, &df);
    EXPECT_EQ(df.df_bsec, 512u);
    EXPECT_GT(df.df_avail, 0u);
    EXPECT_LE(df.df_total * df.df_sclus * 512u, 64u * 1024);
}

TEST_F(FullDisk, StreamCloseReportsTheFailedFlush) {
    dos::FILE* f = dos::fopen("SYSCONST", "w");
    ASSERT_NE(f, nullptr);
    std::string line(1000, 'y');
    for (int i = 0; i < 100; ++i) dos::fputs(line.c_str(), f);
    dos::doserrno = 0;
    EXPECT_EQ(dos::fclose(f), -1);
    EXPECT_EQ(dos::doserrno, dos::E_DISK_FULL);

    // A small file still fits once the big one is gone, and closes cleanly.
    ASSERT_EQ(dos::remove("SYSCONST"), 0);
    f = dos::fopen("SYSCONST", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dos::fputs("1 1 C \\HX-DATA\n", f), 0);
    EXPECT_EQ(dos::fclose(f), 0);
    EXPECT_EQ(dostest::read_file(mount_point / "SYSCONST"), "1 1 C \\HX-DATA\r\n");
}

}  // namespace
