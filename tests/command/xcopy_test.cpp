// XCOPY across the kinds of drive: a tree from a folder into a FAT image and back arrives whole,
// its files with their dates, and leaves the image clean; onto a full image it stops at the
// file that does not fit with DOS's message, keeping what came before and the old file of that
// name. The forms and messages at the prompt are in the prompt tests.
#include <gtest/gtest.h>
#include <utime.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scenario.h"

namespace fs = std::filesystem;

using scenario::quoted;

namespace {

bool have_fat_tools() {
    return scenario::have("mkfs.fat fsck.fat mcopy mtype mdir");
}

// A blank FAT image of `kilobytes`.
void make_image(const fs::path& image, int kilobytes) {
    ASSERT_EQ(scenario::sh("mkfs.fat -C " + quoted(image) + " " + std::to_string(kilobytes)), 0);
}

bool fsck_clean(const fs::path& image) {
    return scenario::sh("fsck.fat -n " + quoted(image)) == 0;
}

std::string output_of(const std::string& command) {
    return scenario::shell(command).output;
}

}  // namespace

TEST(Xcopy, TreeThroughAnImageAndBack) {
    if (!have_fat_tools()) GTEST_SKIP() << "mkfs.fat, fsck.fat or mtools missing";
    fs::path dir = scenario::scratch("xcopy_image");
    fs::path c = dir / "c";
    fs::create_directories(c / "SRC" / "DEEP");
    fs::create_directories(c / "SRC" / "EMPTY");
    scenario::write_file(c / "SRC" / "A.TXT", "alpha\r\n");
    scenario::write_file(c / "SRC" / "DEEP" / "B.DAT", std::string(5000, 'b'));
    // A date DOS can hold exactly (even seconds), long before the machine's clock.
    const std::time_t stamp = 925974490;  // 1999-05-06 07:08:10 UTC
    const struct utimbuf times { stamp, stamp };
    ASSERT_EQ(::utime((c / "SRC" / "A.TXT").c_str(), &times), 0);
    const fs::path image = dir / "D.IMG";
    make_image(image, 1440);

    scenario::Result res = scenario::run(
        dir,
        {"--drive", "C=" + c.string(), "--drive", "D=" + image.string(), "--exit", "-c",
         "XCOPY C:\\SRC D:\\COPY\\ /S /E", "-c", "XCOPY D:\\COPY C:\\BACK\\ /S /E"},
        "");
    ASSERT_EQ(res.status, 0) << res.err << res.dump.str();
    EXPECT_GT(res.dump.find("D:\\COPY\\DEEP\\B.DAT"), 0) << res.dump.str();
    EXPECT_EQ(scenario::read_file(c / "BACK" / "A.TXT"), "alpha\r\n");
    EXPECT_EQ(scenario::read_file(c / "BACK" / "DEEP" / "B.DAT"), std::string(5000, 'b'));
    EXPECT_TRUE(fs::is_directory(c / "BACK" / "EMPTY"));
    EXPECT_EQ(fs::last_write_time(c / "BACK" / "A.TXT"), fs::last_write_time(c / "SRC" / "A.TXT"));
    EXPECT_TRUE(fsck_clean(image));
    EXPECT_EQ(output_of("mdir -b -i " + quoted(image) + " ::/COPY"),
              "::/COPY/A.TXT\n::/COPY/DEEP/\n::/COPY/EMPTY/\n");
}

TEST(Xcopy, FullImageKeepsWhatItHad) {
    if (!have_fat_tools()) GTEST_SKIP() << "mkfs.fat, fsck.fat or mtools missing";
    fs::path dir = scenario::scratch("xcopy_full");
    fs::path c = dir / "c";
    fs::create_directories(c / "BIG");
    scenario::write_file(c / "BIG" / "1.TXT", "one");
    scenario::write_file(c / "BIG" / "2.DAT", std::string(200000, 'x'));
    scenario::write_file(c / "BIG" / "3.TXT", "three");
    const fs::path image = dir / "F.IMG", old = dir / "2.DAT";
    make_image(image, 160);
    scenario::write_file(old, "old");
    ASSERT_EQ(scenario::sh("mcopy -i " + quoted(image) + " " + quoted(old) + " ::/2.DAT"), 0);

    scenario::Result res =
        scenario::run(dir,
                      {"--drive", "C=" + c.string(), "--drive", "F=" + image.string(), "--",
                       "COMMAND", "/C", "XCOPY C:\\BIG F:\\"},
                      "");
    EXPECT_EQ(res.status, 4) << res.err;
    EXPECT_GT(res.dump.find("Insufficient disk space"), 0) << res.dump.str();
    EXPECT_GT(res.dump.find("        1 File(s) copied"), 0) << res.dump.str();
    EXPECT_EQ(output_of("mtype -i " + quoted(image) + " ::/2.DAT"), "old");
    EXPECT_EQ(output_of("mtype -i " + quoted(image) + " ::/1.TXT"), "one");
    // The old file's entry first, where it always was; nothing after the one that did not fit.
    EXPECT_EQ(output_of("mdir -b -i " + quoted(image) + " ::/ 2>&1"), "::/2.DAT\n::/1.TXT\n");
    EXPECT_TRUE(fsck_clean(image));
}
