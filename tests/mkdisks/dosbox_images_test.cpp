// The demo disk set as images in DOSBox (skipped where dosbox is not installed): DOSBox's
// DIR /B of each image lists the same names, in the same order, as ours, and DISK1's programs
// and an archive, run there as the DOS programs they are, print their messages. Host paths.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "scenario.h"

namespace fs = std::filesystem;

namespace {

bool have_dosbox() {
    return std::system("command -v dosbox >/dev/null 2>&1") == 0;
}

std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> lines;
    std::istringstream in(scenario::read_file(file));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// The names of a DIR /B listing; DOSBox shows a name without an extension with its dot.
std::vector<std::string> names_of(const fs::path& file) {
    std::vector<std::string> names = lines_of(file);
    for (std::string& name : names)
        if (name.back() == '.') name.pop_back();
    return names;
}

TEST(DosboxImages, ListsTheSameFilesAndRunsTheStubs) {
    if (!have_dosbox()) GTEST_SKIP() << "dosbox is not installed";
    const fs::path images = scenario::demo_images();
    ASSERT_TRUE(fs::exists(images / "DISK1.IMG")) << images;
    const fs::path dir = scenario::scratch("mkdisks_dosbox_images");
    const fs::path theirs = dir / "dosbox", ours = dir / "ours";
    fs::create_directories(theirs);
    fs::create_directories(ours);
    const std::vector<std::string> disks = {"DISK1", "DISK2", "DISK3", "DISK4", "DISK5", "SAMPLE"};

    // One batch file on DOSBox's C: does it all (DOSBox takes only so many -c commands); its
    // configuration goes under a scratch HOME.
    std::string batch = "@ECHO OFF\r\n";
    for (const std::string& disk : disks) {
        batch += "IMGMOUNT A " + (images / (disk + ".IMG")).string() + " -t floppy\r\n";
        batch += "DIR /B A:\\ > C:\\" + disk + ".TXT\r\n";
        if (disk == "DISK1")
            for (const char* prog : {"SETUP", "MSTADD", "HX1"})
                batch += "A:\\" + std::string(prog) + ".EXE > C:\\R" + prog + ".TXT\r\n";
        batch += "IMGMOUNT -U A\r\n";
    }
    batch += "EXIT\r\n";
    scenario::write_file(theirs / "T.BAT", batch);
    const std::string command = "cd '" + dir.string() + "' && HOME='" + dir.string() +
                                "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 dosbox "
                                "-c 'mount c " +
                                theirs.string() + "' -c c: -c T > dosbox.log 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << scenario::read_file(dir / "dosbox.log");

    for (const std::string& disk : disks) {
        SCOPED_TRACE(disk);
        const auto r = scenario::run(
            dir,
            {"--drive", "A=" + (images / (disk + ".IMG")).string(), "--drive", "C=" + ours.string(),
             "-c", "DIR /B A:\\ > C:\\" + disk + ".TXT", "--exit"},
            "");
        ASSERT_EQ(r.status, 0) << r.err;
        const auto listed = names_of(ours / (disk + ".TXT"));
        EXPECT_FALSE(listed.empty());
        EXPECT_EQ(names_of(theirs / (disk + ".TXT")), listed);
    }
    const std::vector<std::pair<std::string, std::string>> runs = {
        {"SETUP", "SETUP runs on the Helixar installer's own machine; start it there with dosrun."},
        {"MSTADD",
         "MSTADD runs on the Helixar installer's own machine; start it there with dosrun."},
        {"HX1", "This archive is unpacked by the Helixar installer."}};
    for (const auto& [prog, message] : runs)
        EXPECT_EQ(lines_of(theirs / ("R" + prog + ".TXT")), std::vector<std::string>{message})
            << prog;
}

}  // namespace
