// The project as it is installed: the Debian package built by CPack and unpacked into a
// scratch root, dosrun away from its program folder, and the manual pages.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <set>
#include <sstream>

#include "../setup/setup_scenario.h"

namespace {

namespace fs = std::filesystem;
using namespace setup_test;

// Runs a shell command line, its standard output and error captured.
scenario::Shell shell(const std::string& command) {
    return scenario::shell(command + " 2>&1");
}

using Output = scenario::Shell;
using scenario::have;
using scenario::quoted;

// The .deb built from this build tree into `dir`, unpacked into dir/root. Returns the .deb.
fs::path build_and_unpack(const fs::path& dir) {
    Output made = shell(quoted(CPACK_COMMAND) + " -G DEB --config " +
                        quoted(fs::path(BUILD_DIR) / "CPackConfig.cmake") + " -B " + quoted(dir));
    EXPECT_EQ(made.status, 0) << made.output;
    fs::path deb;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".deb") deb = e.path();
    if (deb.empty()) return deb;
    Output unpacked = shell("dpkg-deb -x " + quoted(deb) + " " + quoted(dir / "root"));
    EXPECT_EQ(unpacked.status, 0) << unpacked.output;
    return deb;
}

TEST(DebianPackage, UnpackedItInstallsTheDemoWithItsOwnPrograms) {
    if (!have("dpkg-deb") || !have("dpkg-shlibdeps") || !have("file") || !fs::exists(CPACK_COMMAND))
        GTEST_SKIP() << "needs cpack, dpkg-deb, dpkg-shlibdeps (dpkg-dev) and file";
    Pc pc("package.DebianPackage");
    const fs::path deb = build_and_unpack(pc.dir / "deb");
    ASSERT_FALSE(deb.empty());
    const fs::path usr = pc.dir / "deb" / "root" / "usr";

    // Dependencies are those of the libraries linked, found by dpkg-shlibdeps (the C++ run-time
    // is linked in; the unpacker's ZIP reader uses zlib).
    const std::string depends = shell("dpkg-deb -f " + quoted(deb) + " Depends").output;
    for (const char* lib : {"libc6", "zlib1g"})
        EXPECT_NE(depends.find(lib), std::string::npos) << depends;

    for (const char* file : {"bin/dosrun", "bin/mkdisks", "libexec/helixar-setup/Z/COMMAND.COM",
                             "libexec/helixar-setup/setup", "libexec/helixar-setup/mstadd",
                             "share/man/man1/dosrun.1.gz", "share/man/man1/mkdisks.1.gz"})
        EXPECT_TRUE(fs::is_regular_file(usr / file)) << file;
        // Nothing installed finds its way back into the build tree (a sanitizer build's programs
        // name their objects' paths in the sanitizer's own records, so only an ordinary build can
        // say).
#ifndef __SANITIZE_ADDRESS__
    for (const char* dir : {"bin", "libexec"}) {
        for (const auto& e : fs::recursive_directory_iterator(usr / dir)) {
            if (!e.is_regular_file()) continue;
            EXPECT_EQ(scenario::read_file(e.path()).find(BUILD_DIR), std::string::npos) << e.path();
        }
    }
#endif

    for (const std::string tool : {"dosrun", "mkdisks"}) {
        Output version = shell(quoted(usr / "bin" / tool) + " -V");
        EXPECT_EQ(version.output.rfind(tool + " " PROJECT_VERSION, 0), 0u) << version.output;
    }

    // The installed dosrun, its programs and demo floppy images do a whole installation.
    const fs::path demo = usr / "share" / "helixar-setup" / "demo";
    for (const char* disk : {"DISK1", "DISK2", "DISK3", "DISK4", "DISK5", "SAMPLE"}) {
        EXPECT_TRUE(fs::is_directory(demo / disk)) << disk;
        pc.add({"--drive", "A=" + (demo / (std::string(disk) + ".IMG")).string()});
    }
    pc.add({"--dfree", kRoomyC});
    std::vector<std::string> args = pc.options;
    args.insert(args.end(), {"--", "A:SETUP"});
    auto r = scenario::run_with(usr / "bin" / "dosrun", pc.dir, args,
                                kToDisks + kDisks2to5 + kUsualConfig);
    EXPECT_EQ(r.status, 0) << r.err << r.dump.str();
    EXPECT_TRUE(shows(r.dump, 19, 6, " Helixar has been successfully installed. "));
    EXPECT_TRUE(fs::is_regular_file(pc.hd / "HX" / "SYSCONST"));
    EXPECT_TRUE(fs::is_regular_file(pc.hd / "HX-DATA" / "MASTER"));
}

// What Debian asks of a package: its licence in the machine-readable copyright format, the
// sources of the static libraries linked in named in Static-Built-Using, and lintian finding
// neither an error nor a warning.
TEST(DebianPackage, CopyrightStaticSourcesAndLintianClean) {
    if (!have("dpkg-deb") || !have("dpkg-shlibdeps") || !have("file") || !fs::exists(CPACK_COMMAND))
        GTEST_SKIP() << "needs cpack, dpkg-deb, dpkg-shlibdeps (dpkg-dev) and file";
    const fs::path dir = scenario::scratch("package.DebianPackage.lintian");
    const fs::path deb = build_and_unpack(dir);
    ASSERT_FALSE(deb.empty());

    const std::string copyright =
        scenario::read_file(dir / "root" / "usr" / "share" / "doc" / "helixar-setup" / "copyright");
    EXPECT_EQ(
        copyright.rfind(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0),
        0u)
        << copyright;
    EXPECT_NE(copyright.find("\nLicense: Expat\n"), std::string::npos) << copyright;

    // Every program carries the C++ run-time, the unpacker libarchive.
    const std::string built_using =
        shell("dpkg-deb -f " + quoted(deb) + " Static-Built-Using").output;
    for (const char* source : {"gcc-12 (= ", "libarchive (= "})
        EXPECT_NE(built_using.find(source), std::string::npos) << built_using;

        // A sanitizer build is linked otherwise and is never shipped: only an ordinary build is
        // the package lintian should judge.
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "lintian judges the ordinary build's package";
#endif
    // The machine's programs are linked whole static, C library included.
    EXPECT_NE(built_using.find("glibc (= "), std::string::npos) << built_using;
    if (!have("lintian")) GTEST_SKIP() << "needs lintian";
    Output lint = shell("lintian " + quoted(deb));
    // As root lintian says so on a line of its own, which is no finding about the package.
    const std::string findings =
        std::regex_replace(lint.output, std::regex("running with root privileges[^\n]*\n?"), "");
    EXPECT_EQ(lint.status, 0) << lint.output;
    EXPECT_EQ(findings, "") << findings;
}

// A dosrun copied away from its program folder says what is missing instead of running
// without drive Z:.
TEST(InstalledTree, DosrunWithoutItsProgramFolderIsAMachineError) {
    const fs::path dir = scenario::scratch("package.InstalledTree.alone");
    fs::create_directories(dir / "bin");
    fs::copy_file(scenario::bin("dosrun"), dir / "bin" / "dosrun");
    auto r = scenario::run_with(dir / "bin" / "dosrun", dir, {"--", "VER"}, "");
    EXPECT_EQ(r.status, 125);
    EXPECT_NE(r.err.find((dir / "libexec" / "helixar-setup" / "Z").string()), std::string::npos)
        << r.err;
}

const fs::path kSource = fs::path(TEST_SOURCE_DIR).parent_path();

// Both formatters man may use: mandoc's lint, and groff with every warning.
TEST(ManualPages, CleanUnderMandocLintAndGroff) {
    bool mandoc = have("mandoc"), groff = have("groff");
    if (!mandoc && !groff) GTEST_SKIP() << "needs mandoc or groff";
    for (const char* page : {"dosrun/dosrun.1", "mkdisks/mkdisks.1"}) {
        if (mandoc) {
            Output lint = shell("mandoc -T lint -W warning " + quoted(kSource / page));
            EXPECT_EQ(lint.status, 0) << page << "\n" << lint.output;
            EXPECT_EQ(lint.output, "") << page;
        }
        if (groff) {
            Output lint = shell("groff -ww -z -mandoc " + quoted(kSource / page));
            EXPECT_EQ(lint.output, "") << page;
        }
    }
}

// Each option that --help names is described in the manual page too.
TEST(ManualPages, EveryOptionOfHelpIsInTheManual) {
    if (!have("mandoc")) GTEST_SKIP() << "needs mandoc";
    for (const char* tool : {"dosrun", "mkdisks"}) {
        const std::string help = shell(quoted(scenario::bin(tool)) + " --help").output;
        std::string page =
            shell("mandoc -T ascii " + quoted(kSource / tool / (std::string(tool) + ".1"))).output;
        page = std::regex_replace(page, std::regex(".\b"), "");  // overstrike for bold
        std::set<std::string> options;
        const std::regex option(R"((^|[\s,\[])(--?[A-Za-z][-A-Za-z]*))");
        for (std::sregex_iterator m(help.begin(), help.end(), option), end; m != end; ++m)
            options.insert((*m)[2]);
        EXPECT_FALSE(options.empty()) << help;
        for (const auto& o : options)
            EXPECT_NE(page.find(o), std::string::npos) << tool << "(1) does not describe " << o;
    }
}

}  // namespace

namespace {

// The revision written into --version: git describe of the source tree's own checkout, and
// nothing for a tree that is not the top of one (a release unpacked inside another
// repository) or outside git.
TEST(SourceRevision, OnlyFromTheTopOfAGitCheckout) {
    if (!have("git")) GTEST_SKIP() << "needs git";
    const fs::path dir = scenario::scratch("package.SourceRevision");
    const std::string git = "git -C " + quoted(dir / "repo") + " ";
    fs::create_directories(dir / "repo" / "release");
    fs::create_directories(dir / "plain");
    scenario::write_file(dir / "repo" / "file", "x\n");
    Output made = shell(git + "init -q && " + git + "add file && " + git +
                        "-c user.name=t -c user.email=t@t commit -qm one && " + git +
                        "rev-parse --short HEAD");
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string head = made.output.substr(0, made.output.find('\n'));

    struct Case {
        fs::path source;
        std::string revision;
    };
    for (const Case& c :
         {Case{dir / "repo", head}, Case{dir / "repo" / "release", ""}, Case{dir / "plain", ""}}) {
        const fs::path out = dir / "revision.h";
        // Git looks no further up than the scratch folder, which is outside git then.
        Output run = shell("GIT_CEILING_DIRECTORIES=" + quoted(dir) + " " + quoted(CMAKE_COMMAND) +
                           " -DSOURCE_DIR=" + quoted(c.source) + " -DOUTPUT=" + quoted(out) +
                           " -P " + quoted(kSource / "cmake" / "revision.cmake"));
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NE(scenario::read_file(out).find("#define PROJECT_REVISION \"" + c.revision + "\""),
                  std::string::npos)
            << c.source << "\n"
            << scenario::read_file(out);
        fs::remove(out);
    }
}

}  // namespace

namespace {

// The lines of the first ``` block after `heading` in a markdown file.
std::string markdown_block(const std::string& text, const std::string& heading) {
    auto at = text.find(heading);
    if (at == std::string::npos) return "";
    auto open = text.find("```\n", at);
    auto close = open == std::string::npos ? open : text.find("\n```", open + 4);
    return close == std::string::npos ? "" : text.substr(open + 4, close - open - 3);
}

// The example key script of the manual and of docs/ is an unattended installation that works.
TEST(DocumentedExample, KeyScriptInstallsTheDemo) {
    std::vector<std::pair<std::string, std::string>> scripts = {
        {"docs/reference.md", markdown_block(scenario::read_file(kSource / "docs" / "reference.md"),
                                             "### Example: an unattended installation")}};
    if (have("mandoc")) {
        // The page's Example subsection, as mandoc shows it: the display indented.
        std::string page =
            shell("mandoc -T ascii " + quoted(kSource / "dosrun" / "dosrun.1")).output;
        page = std::regex_replace(page, std::regex(".\b"), "");
        auto from = page.find("\n   Example\n"), to = page.find("\nRECORDING\n");
        ASSERT_NE(from, std::string::npos);
        ASSERT_NE(to, std::string::npos);
        scripts.push_back({"dosrun(1)", page.substr(from + 12, to - from - 12)});
    }
    for (const auto& [where, keys] : scripts) {
        ASSERT_NE(keys.find("{Enter}"), std::string::npos) << where << ": no example found";
        Pc pc("package.DocumentedExample");
        pc.add(floppy_set('A', scenario::demo_disks())).add({"--dfree", kRoomyC});
        auto r = pc.run(keys, {"A:SETUP"});
        EXPECT_EQ(r.status, 0) << where << "\n" << r.err << r.dump.str();
        EXPECT_TRUE(shows(r.dump, 19, 6, " Helixar has been successfully installed. ")) << where;
        EXPECT_TRUE(fs::is_regular_file(pc.dir / "done.json")) << where << ": {snap done}";
    }
}

}  // namespace

namespace {

// Every command the interpreter's HELP lists is named in dosrun(1).
TEST(ManualPages, EveryInterpreterCommandIsInTheManual) {
    if (!have("mandoc")) GTEST_SKIP() << "needs mandoc";
    const fs::path dir = scenario::scratch("package.InterpreterCommands");
    auto r =
        scenario::run(dir, {"--drive", "C=" + dir.string(), "-c", "HELP > HELP.TXT", "--exit"}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string page = shell("mandoc -T ascii " + quoted(kSource / "dosrun" / "dosrun.1")).output;
    page = std::regex_replace(page, std::regex(".\b"), "");
    const std::string help = scenario::read_file(dir / "HELP.TXT");
    std::istringstream lines(help);
    int commands = 0;
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, std::regex("^([A-Z]+) +\\S"))) continue;
        ++commands;
        EXPECT_TRUE(std::regex_search(page, std::regex("[\\s(]" + m.str(1) + "[\\s,;)]")))
            << "dosrun(1) does not name the command " << m.str(1);
    }
    EXPECT_GT(commands, 0) << help;
}

}  // namespace
