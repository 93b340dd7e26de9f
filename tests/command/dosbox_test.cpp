// The interpreter side by side with DOSBox's shell (skipped where dosbox is not installed): the
// same batch file runs in both on copies of one small disk, and both must leave the same tree,
// list the same names with DIR /B and reach the same IF results and batch expansions. Where
// DOSBox words an error its own way, or does on purpose what DOS 5 does not, ours keeps DOS 5's
// and the case says how they differ. DOSBox 0.74 has neither FOR nor wildcards in REN, no DATE,
// TIME, VOL, PROMPT, XCOPY, TREE, FIND, SORT or LABEL ("Illegal command"), and an ATTRIB that does
// nothing, so those are checked in the other tests only.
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

// Runs `batch` (the command line of a batch file on drive C:, with its arguments) in DOSBox on
// the folder `c`, from `side`; "" or what DOSBox logged when it failed.
std::string run_in_dosbox(const fs::path& dosbox, const fs::path& side, const fs::path& c,
                          const std::string& batch) {
    using scenario::quoted;
    // DOSBox keeps its configuration under HOME: a scratch one.
    const std::string line = "cd " + quoted(side) + " && HOME=" + quoted(side) +
                             " SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 " +
                             quoted(dosbox) + " -c 'mount c " + c.string() + "' -c c: -c '" +
                             batch + "' > dosbox.log 2>&1";
    if (scenario::sh(line) == 0) return "";
    std::string log = scenario::read_file(side / "dosbox.log");
    return log.empty() ? "dosbox failed" : log;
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

    ASSERT_EQ(run_in_dosbox(*dosbox, dir / "dosbox", theirs, "T one two"), "");

    EXPECT_EQ(tree(ours), tree(theirs));
    EXPECT_EQ(listing(ours / "OUT.TXT"), listing(theirs / "OUT.TXT"));
    EXPECT_EQ(lines_of(ours / "ERR.TXT"), kOurErrors);
    EXPECT_EQ(lines_of(theirs / "ERR.TXT"), kDosboxErrors);
}

// Joining with COPY, REN onto a name that is taken and a batch file's output sent to a file: each
// case in a directory of its own, started with its own files, run by one batch file in both
// shells. Both must leave `ours`, unless `differs` says why DOSBox leaves `dosbox` instead.
TEST(DosboxSideBySide, JoiningRenamingAndBatchOutput) {
    auto dosbox = find_dosbox();
    if (!dosbox) GTEST_SKIP() << "dosbox is not installed";
    using Files = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* form;
        Files start;
        std::vector<std::string> lines;
        Files ours;
        const char* differs = nullptr;
        Files dosbox = {};
    };
    const Files texts = {
        {"A.TXT", "hello\r\n"}, {"FRUIT.TXT", "pear\r\n"}, {"EOF.TXT", "end\r\n\x1arest\r\n"}};
    const Case cases[] = {
        {"COPY A+B C",
         texts,
         {"COPY A.TXT+FRUIT.TXT AF.TXT > NUL", "COPY A.TXT+EOF.TXT AE.TXT > NUL"},
         {{"AF.TXT", "hello\r\npear\r\n\x1a"}, {"AE.TXT", "hello\r\nend\r\n\x1a"}},
         "DOS 5 joins text files, each up to its Ctrl-Z, and ends the whole with one; DOSBox "
         "joins them byte for byte",
         {{"AF.TXT", "hello\r\npear\r\n"}, {"AE.TXT", "hello\r\nend\r\n\x1arest\r\n"}}},
        {"COPY /B A+B C",
         texts,
         {"COPY /B EOF.TXT+A.TXT EA.TXT > NUL"},
         {{"EA.TXT", "end\r\n\x1arest\r\nhello\r\n"}}},
        {"COPY *.TXT ALL.TXT",
         {{"A.TXT", "same\r\n"}, {"B.TXT", "same\r\n"}},
         {"COPY *.TXT ALL.TXT > NUL"},
         {{"ALL.TXT", "same\r\nsame\r\n\x1a"}},
         "DOS 5 joins the files into ALL.TXT; DOSBox copies each over it in turn",
         {{"ALL.TXT", "same\r\n"}}},
        {"REN onto an existing name",
         texts,
         {"REN A.TXT FRUIT.TXT > ERR.TXT"},
         {{"A.TXT", "hello\r\n"},
          {"FRUIT.TXT", "pear\r\n"},
          {"ERR.TXT", "Duplicate file name or file not found\r\n"}},
         "both refuse; DOSBox without a word",
         {{"A.TXT", "hello\r\n"}, {"FRUIT.TXT", "pear\r\n"}, {"ERR.TXT", ""}}},
        // The batch file's lines go to the screen, and the file is made, empty.
        {"CALL BATCH > FILE",
         {{"NEWS.BAT", "@ECHO news of the day\r\n"}},
         {"CALL NEWS > OUT.TXT"},
         {{"OUT.TXT", ""}}},
        // Last, as a batch file named without CALL takes over from the one that names it.
        {"BATCH > FILE",
         {{"NEWS.BAT", "@ECHO news of the day\r\nEXIT\r\n"}},
         {"NEWS > OUT.TXT"},
         {{"OUT.TXT", ""}}},
    };

    fs::path dir = scenario::scratch("dosbox_joining");
    fs::path ours = dir / "ours" / "c", theirs = dir / "dosbox" / "c";
    std::vector<std::string> batch = {"@ECHO OFF"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string folder = "CASE" + std::to_string(i);
        for (const auto& c : {ours, theirs})
            for (const auto& [name, contents] : cases[i].start)
                scenario::write_file(c / folder / name, contents);
        batch.push_back("CD " + folder);
        batch.insert(batch.end(), cases[i].lines.begin(), cases[i].lines.end());
        batch.push_back("CD \\");
    }
    batch.push_back("EXIT");
    for (const auto& c : {ours, theirs}) scenario::write_file(c / "T.BAT", dos_text(batch));

    scenario::Result res =
        scenario::run(dir / "ours", {"--drive", "C=" + ours.string(), "--", "T"}, "");
    ASSERT_EQ(res.status, 0) << res.err << res.dump.str();
    ASSERT_EQ(run_in_dosbox(*dosbox, dir / "dosbox", theirs, "T"), "");

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& cs = cases[i];
        SCOPED_TRACE(cs.form);
        const std::string folder = "CASE" + std::to_string(i);
        if (!cs.differs) {
            EXPECT_EQ(tree(ours / folder), tree(theirs / folder));
        }
        for (const auto& [name, contents] : cs.ours) {
            EXPECT_TRUE(fs::is_regular_file(ours / folder / name)) << name;
            EXPECT_EQ(scenario::read_file(ours / folder / name), contents) << name;
        }
        for (const auto& [name, contents] : cs.differs ? cs.dosbox : cs.ours) {
            EXPECT_TRUE(fs::is_regular_file(theirs / folder / name)) << name;
            EXPECT_EQ(scenario::read_file(theirs / folder / name), contents)
                << name << (cs.differs ? std::string(" (") + cs.differs + ")" : "");
        }
    }
}
