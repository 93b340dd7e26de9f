// The interpreter side by side with DOSBox's shell (skipped where dosbox is not installed): the
// same batch file runs in both on copies of one small disk, and both must leave the same tree,
// list the same names with DIR /B and reach the same IF results and batch expansions. Where
// DOSBox words an error its own way, ours keeps DOS 5's message for the same failure. DOSBox
// 0.74 has neither FOR nor wildcards in REN, so those are checked in the other tests only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "scenario.h"

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> find_dosbox() {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        fs::path candidate = fs::path(dir) / "dosbox";
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// Lines with CR LF ends, as a DOS editor writes a batch file.
std::string dos_text(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += line + "\r\n";
    return out;
}

void make_disk(const fs::path& c) {
    fs::create_directories(c / "SUB");
    scenario::write_file(c / "A.TXT", "alpha\r\n");
    scenario::write_file(c / "B.DAT", std::string(700, 'b'));
    scenario::write_file(c / "SUB" / "C.TXT", "gamma");
    scenario::write_file(c / "SUB" / "D.DAT", "delta");
    scenario::write_file(c / "SUB" / "E.DAT", "epsilon");
}

// The commands both shells know, each writing what it shows into OUT.TXT (DOSBox sends a
// batch file's own output nowhere), errors into ERR.TXT.
const std::vector<std::string> kBatch = {
    "@ECHO OFF",
    "MD NEW",
    "CD NEW",
    "COPY ..\\A.TXT B.TXT > NUL",
    "COPY ..\\SUB\\*.DAT > NUL",
    "REN B.TXT C.TXT",
    "MD DEEP",
    "CD DEEP",
    "COPY ..\\C.TXT > NUL",
    "CD ..\\..",
    "DEL SUB\\*.DAT",
    "REN A.TXT Z.TXT",
    "MD GONE",
    "RD GONE",
    "CD SUB",
    "COPY C.TXT \\NEW\\DEEP\\D.TXT > NUL",
    "CD \\",
    "ECHO --- root>> OUT.TXT",
    "DIR /B >> OUT.TXT",
    "ECHO --- new>> OUT.TXT",
    "DIR /B NEW >> OUT.TXT",
    "ECHO --- dirs>> OUT.TXT",
    "DIR /B /AD >> OUT.TXT",
    "ECHO --- deep>> OUT.TXT",
    "DIR /B NEW\\DEEP\\*.TXT >> OUT.TXT",
    "ECHO --- dat>> OUT.TXT",
    "DIR /B NEW\\*.DAT >> OUT.TXT",
    "ECHO --- if>> OUT.TXT",
    "IF EXIST Z.TXT ECHO z>> OUT.TXT",
    "IF NOT EXIST A.TXT ECHO no a>> OUT.TXT",
    "IF EXIST A.TXT ECHO wrong a>> OUT.TXT",
    "IF EXIST NEW\\NUL ECHO new dir>> OUT.TXT",
    "IF EXIST GONE\\NUL ECHO wrong gone>> OUT.TXT",
    "IF EXIST NEW\\*.DAT ECHO wild>> OUT.TXT",
    "IF %1==one ECHO arg one>> OUT.TXT",
    "IF NOT x%2==x ECHO arg two>> OUT.TXT",
    "IF \"%3\"==\"\" ECHO no three>> OUT.TXT",
    "IF ERRORLEVEL 1 ECHO level one>> OUT.TXT",
    "IF NOT ERRORLEVEL 1 ECHO level zero>> OUT.TXT",
    "ECHO 100%% %0 %1 [%NOSUCH%] 50% off %PATH%>> OUT.TXT",
    "SHIFT",
    "ECHO %0 %1 %2>> OUT.TXT",
    "DEL NOPE.TXT >> ERR.TXT",
    "CD NOPE >> ERR.TXT",
    "MD SUB >> ERR.TXT",
    "RD NOPE >> ERR.TXT",
    "EXIT",
};

// The messages of the failures at the end of the batch: DOS 5's, and DOSBox's for the same.
const std::vector<std::string> kOurErrors = {
    "File not found", "Invalid directory", "Unable to create directory",
    "Invalid path, not directory,", "or directory not empty"};
const std::vector<std::string> kDosboxErrors = {"Unable to delete: NOPE.TXT.",
                                                "Unable to change to: NOPE.",
                                                "Unable to make: SUB.", "Unable to remove: NOPE."};

std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> lines;
    std::istringstream in(scenario::read_file(file));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// OUT.TXT with the names of each DIR block sorted (DOSBox lists in the host's order).
std::vector<std::string> listing(const fs::path& file) {
    std::vector<std::string> lines = lines_of(file);
    auto block = lines.begin();
    for (auto it = lines.begin(); it != lines.end(); ++it) {
        if (it->rfind("--- ", 0) != 0) continue;
        if (*it == "--- if") break;
        std::sort(block, it);
        block = it + 1;
    }
    return lines;
}

// Every file and directory below `root` with its contents ("/" for a directory).
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string name = fs::relative(e.path(), root).string();
        if (name == "OUT.TXT" || name == "ERR.TXT" || name == "T.BAT") continue;
        out[name] = e.is_directory() ? "/" : scenario::read_file(e.path());
    }
    return out;
}

}  // namespace

TEST(DosboxSideBySide, SameTreeListingsAndConditions) {
    auto dosbox = find_dosbox();
    if (!dosbox) GTEST_SKIP() << "dosbox is not installed";
    fs::path dir = scenario::scratch("dosbox_side_by_side");
    fs::path ours = dir / "ours" / "c", theirs = dir / "dosbox" / "c";
    for (const auto& c : {ours, theirs}) {
        make_disk(c);
        scenario::write_file(c / "T.BAT", dos_text(kBatch));
    }

    scenario::Result res =
        scenario::run(dir / "ours", {"--drive", "C=" + ours.string(), "--", "T one two"}, "");
    ASSERT_EQ(res.status, 0) << res.err << res.dump.str();

    // DOSBox keeps its configuration under HOME: a scratch one.
    std::string command = "cd '" + dir.string() + "/dosbox' && HOME='" + dir.string() +
                          "/dosbox' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 '" +
                          dosbox->string() + "' -c 'mount c " + theirs.string() +
                          "' -c c: -c 'T one two' > dosbox.log 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0)
        << scenario::read_file(dir / "dosbox" / "dosbox.log");

    EXPECT_EQ(tree(ours), tree(theirs));
    EXPECT_EQ(listing(ours / "OUT.TXT"), listing(theirs / "OUT.TXT"));
    EXPECT_EQ(lines_of(ours / "ERR.TXT"), kOurErrors);
    EXPECT_EQ(lines_of(theirs / "ERR.TXT"), kDosboxErrors);
}
