// The interpreter on the machine, through dosrun: the command lines the installer hands to
// `system` and what the calling program sees afterwards (current drive and directory, files),
// COPY's forms and failures, redirection, programs along PATH, the prompt loop.
#include "scenario.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// Runs the probe program with `script` (one operation a line, see tests/programs/cmdprobe.cpp)
// and gives back what it reported, one line each.
struct ProbeRun {
    // The complete outcome of the machine's run, kept beside the report so a test can also check
    // the exit status, the standard error text and the final screen.
    scenario::Result result;
    std::vector<std::string> report;
};

// The script travels as a file in dir, rewritten on each call, and the probe's answers come back
// on standard error. args is taken by value because the program and its own arguments are appended
// to the caller's machine options.
ProbeRun run_probe(const fs::path& dir, std::vector<std::string> args,
                   const std::vector<std::string>& script) {
    std::string text;
    for (const auto& line : script) text += line + "\n";
    scenario::write_file(dir / "script.txt", text);
    // The caller's options have to stand before the "--": what follows it is the program to start
    // and that program's arguments.
    args.insert(args.end(),
                {"--", scenario::bin("cmdprobe").string(), "-x", (dir / "script.txt").string()});
    ProbeRun run{scenario::run(dir, args, ""), {}};
    std::istringstream err(run.result.err);
    // rfind with position 0 is a prefix test. Lines with another beginning are dropped from the
    // report but stay in result.err, which is why the tests print that text when the status is
    // wrong.
    for (std::string line; std::getline(err, line);)
        if (line.rfind("system ", 0) == 0 || line.rfind("where ", 0) == 0 ||
            line.rfind("cwd ", 0) == 0 || line.rfind("access ", 0) == 0)
            run.report.push_back(line);
    return run;
}

// A binary pattern with every byte value, CR LF, lone LF and a Ctrl-Z in the middle.
std::string binary_bytes(std::size_t size) {
    // The s suffix keeps the bytes after the embedded NUL; a plain C string would end there. The
    // Ctrl-Z stands at index 11 of these 17 bytes, and a size below 17 still gives all 17.
    std::string data = "head\r\nline\n\x1a\0tail"s;
    // As 7 is odd, 256 steps of i * 7 go through all 256 byte values, so a size of 273 or more
    // holds each of them. The bytes depend on size alone, so a test can rebuild the expected
    // contents by calling again with the same size.
    for (std::size_t i = 0; data.size() < size; ++i) data.push_back(static_cast<char>(i * 7));
    return data;
}

// Looks through the whole tree, host side, for the extension .$$$ in exactly that spelling. A test
// that passes its scratch directory covers the source drives as well as the targets.
bool has_temp_files(const fs::path& dir) {
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().extension() == ".$$$") return true;
    return false;
}

// Comparing one string instead of two vectors lets a failed EXPECT_EQ show a line by line
// difference. The newline after each entry keeps {"a", "b"} apart from {"ab"}.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

}  // namespace

// The commands of the configuration sequence and the sample data copy, in their order: every
// drive switch and CD is seen by the calling program, relative names land where they left it.
TEST(CommandScenario, InstallerSequenceSeenByTheCaller) {
    fs::path dir = scenario::scratch("command_installer_sequence");
    fs::create_directories(dir / "floppy");
    fs::create_directories(dir / "d" / "HX");
    fs::create_directories(dir / "e");
    scenario::write_file(dir / "floppy" / "MASTER", std::string(106, 'M'));
    scenario::write_file(dir / "floppy" / "STOCKS.DAT", binary_bytes(3000));
    scenario::write_file(dir / "floppy" / "BONDS.DAT", "bonds\r\n");
    scenario::write_file(dir / "floppy" / "STOCKS.DOP", "dop");
    scenario::write_file(dir / "floppy" / "WAVE.USS", "wave");
    scenario::write_file(dir / "floppy" / "TREND.USS", "trend");
    scenario::write_file(dir / "d" / "HX" / "MACD-SPR.TSK", "task1");
    scenario::write_file(dir / "d" / "HX" / "RSI.TSK", "task2");

    // The COPY commands without a target write to the current directory, so their place in the
    // script decides where the files land: *.USS is copied while D:\HX is current, the rest while
    // E:\HX-DATA\SAMPLE is. Each drive keeps its own directory, so the late "cwd E" still answers
    // for E after the switch back to D.
    ProbeRun run = run_probe(
        dir,
        {"--drive", "A=" + (dir / "floppy").string(), "--drive", "D=" + (dir / "d").string(),
         "--drive", "E=" + (dir / "e").string(), "--cd", "A:\\"},
        {"system D:",
         "system CD\\\\HX",
         "where",
         "system COPY A:*.USS > nul",
         "system CD\\",
         "where",
         "system E:",
         "system MD \\HX-DATA",
         "system CD\\HX-DATA",
         "where",
         "system MD SAMPLE",
         "system CD SAMPLE",
         "where",
         "system COPY A:master > nul",
         "system COPY A:*.DAT > nul",
         "system COPY A:*.DOP > nul",
         "system CD..",
         "where",
         "system CD\\",
         "system D:",
         "system CD\\HX",
         "where",
         "cwd E",
         "access MACD-SPR.TSK",
         "system COPY *.TSK E:\\HX-DATA > nul"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    // One entry for each line of the script, in the same order; a command added to the script
    // needs its answer added at the same place here.
    const std::vector<std::string> expected = {"system 0",
                                               "system 0",
                                               "where D:\\HX",
                                               "system 0",
                                               "system 0",
                                               "where D:\\",
                                               "system 0",
                                               "system 0",
                                               "system 0",
                                               "where E:\\HX-DATA",
                                               "system 0",
                                               "system 0",
                                               "where E:\\HX-DATA\\SAMPLE",
                                               "system 0",
                                               "system 0",
                                               "system 0",
                                               "system 0",
                                               "where E:\\HX-DATA",
                                               "system 0",
                                               "system 0",
                                               "system 0",
                                               "where D:\\HX",
                                               "cwd E:\\",
                                               "access MACD-SPR.TSK 0",
                                               "system 0"};
    EXPECT_EQ(joined(run.report), joined(expected));

    fs::path sample = dir / "e" / "HX-DATA" / "SAMPLE";
    EXPECT_EQ(scenario::read_file(sample / "MASTER"), std::string(106, 'M'));
    EXPECT_EQ(scenario::read_file(sample / "STOCKS.DAT"), binary_bytes(3000));
    EXPECT_EQ(scenario::read_file(sample / "BONDS.DAT"), "bonds\r\n");
    EXPECT_EQ(scenario::read_file(sample / "STOCKS.DOP"), "dop");
    // The *.USS files were copied before the switch to E, so finding one here would mean that a
    // relative target had followed the wrong drive or directory.
    EXPECT_FALSE(fs::exists(sample / "WAVE.USS"));
    EXPECT_EQ(scenario::read_file(dir / "d" / "HX" / "WAVE.USS"), "wave");
    EXPECT_EQ(scenario::read_file(dir / "d" / "HX" / "TREND.USS"), "trend");
    EXPECT_EQ(scenario::read_file(dir / "e" / "HX-DATA" / "RSI.TSK"), "task2");
    // find gives the screen row counted from 1, or 0 when the text is absent. All the COPY
    // commands send their output to nul, so no count may show.
    EXPECT_EQ(run.result.dump.find("file(s) copied"), 0) << run.result.dump.str();
}

// Every CD form and drive switch, one after another, each followed by what the caller sees.
TEST(CommandScenario, CdFormsAndDriveSwitches) {
    fs::path dir = scenario::scratch("command_cd_forms");
    fs::create_directories(dir / "c" / "HX" / "SUB");
    fs::create_directories(dir / "d" / "DATA");
    struct Case {
        const char* command;
        int status;
        const char* where;  // the current drive and directory afterwards
    };
    // The cases run in one session and each starts where the one before it ended, so their order
    // matters. "CD D:\DATA" moves D's directory while C stays current, which is why the later "D:"
    // lands in D:\DATA. "c:" returns to the C:\HX left behind, and "CD ..\..\.." from there stops
    // at the root with status 0.
    const Case cases[] = {
        {"CD\\HX", 0, "C:\\HX"},
        {"CD\\", 0, "C:\\"},
        {"CD\\\\HX", 0, "C:\\HX"},
        {"CD..", 0, "C:\\"},
        {"CD HX", 0, "C:\\HX"},
        {"cd sub\\", 0, "C:\\HX\\SUB"},
        {"CD \\HX\\\\", 0, "C:\\HX"},
        {"CD\\NOPE", 1, "C:\\HX"},
        {"CD D:\\DATA", 0, "C:\\HX"},
        {"D:", 0, "D:\\DATA"},
        {"CD..", 0, "D:\\"},
        {"Q:", 1, "D:\\"},
        {"c:", 0, "C:\\HX"},
        {"CD ..\\..\\..", 0, "C:\\"},
        {"CHDIR \\HX\\SUB", 0, "C:\\HX\\SUB"},
    };
    std::vector<std::string> script, expected;
    for (const auto& c : cases) {
        // Each case adds two script lines and two expected lines, so script and expected stay in
        // step. A refused command must leave the place unchanged as well as give status 1.
        script.insert(script.end(), {"system "s + c.command, "where"});
        expected.insert(expected.end(),
                        {"system " + std::to_string(c.status), "where "s + c.where});
    }
    // D was last moved by the "CD.." given while it was current; the later moves on C must not
    // have touched its directory.
    script.push_back("cwd D");
    expected.push_back("cwd D:\\");
    ProbeRun run = run_probe(
        dir, {"--drive", "C=" + (dir / "c").string(), "--drive", "D=" + (dir / "d").string()},
        script);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(joined(run.report), joined(expected));
    EXPECT_GT(run.result.dump.find("Invalid directory"), 0) << run.result.dump.str();
    EXPECT_GT(run.result.dump.find("Invalid drive specification"), 0) << run.result.dump.str();
}

// COPY into a directory (with and without backslash, a root), onto a file name, with a name
// pattern, over a longer existing file; byte for byte, permission bits kept, nothing left over.
TEST(CommandScenario, CopyForms) {
    fs::path dir = scenario::scratch("command_copy_forms");
    fs::path a = dir / "a", c = dir / "c", d = dir / "d";
    fs::create_directories(a);
    fs::create_directories(c / "HX");
    fs::create_directories(c / "BAK");
    fs::create_directories(d);
    // A real program is used so that the copy can be run from C:\HX afterwards: its status 42
    // shows that the bytes and the execute permission both arrived.
    fs::copy_file(scenario::bin("cmdprobe"), a / "MSTADD.EXE");
    fs::permissions(a / "MSTADD.EXE", fs::perms(0755));
    // 70000 bytes is more than 64K (65536), so the copy has to handle a length that does not fit
    // in 16 bits. The Ctrl-Z near the start would cut the file to 11 bytes if it were copied as
    // text.
    scenario::write_file(a / "BIN.DAT", binary_bytes(70000));
    scenario::write_file(a / "SMALL.DAT", "small");
    // SUB is not created by the test itself; write_file is relied on to make the directories above
    // the file.
    scenario::write_file(a / "SUB" / "IN1.TXT", "in one");
    scenario::write_file(a / "SUB" / "IN2.TXT", "in two");
    // Longer than the 5 bytes later copied over it, so a target that was not cut to its new length
    // would keep a tail of 'o'.
    scenario::write_file(c / "HX" / "OLD.DAT", std::string(5000, 'o'));

    // The COPY with /B is the one command here whose output is not sent to nul; the "1 file(s)
    // copied" looked for at the end comes from it. The last COPY names a file that does not exist,
    // not a directory or a pattern, so both matching sources go into it.
    ProbeRun run = run_probe(
        dir,
        {"--drive", "A=" + a.string(), "--drive", "C=" + c.string(), "--drive", "D=" + d.string()},
        {"system COPY A:MSTADD.EXE C:\\HX > nul", "system C:\\HX\\MSTADD.EXE",
         "system COPY A:BIN.DAT D:\\ > nul", "system COPY A:BIN.DAT C:\\HX\\RENAMED.DAT > nul",
         "system COPY A:SMALL.DAT C:\\HX\\ > nul", "system COPY A:SMALL.DAT C:\\HX\\OLD.DAT > nul",
         "system COPY A:*.DAT C:\\BAK\\*.BAK > nul", "system COPY /B A:SMALL.DAT D:",
         "system COPY A:\\SUB C:\\BAK > nul", "system COPY A:*.DAT C:\\JOINED.DAT > nul"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(joined(run.report),
              joined({"system 0", "system 42", "system 0", "system 0", "system 0", "system 0",
                      "system 0", "system 0", "system 0", "system 0"}));

    EXPECT_EQ(scenario::read_file(c / "HX" / "MSTADD.EXE"), scenario::read_file(a / "MSTADD.EXE"));
    // The mask leaves the nine read, write and execute bits, so set-id and sticky bits play no
    // part in the comparison.
    EXPECT_EQ(fs::status(c / "HX" / "MSTADD.EXE").permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(scenario::read_file(d / "BIN.DAT"), binary_bytes(70000));
    EXPECT_EQ(scenario::read_file(c / "HX" / "RENAMED.DAT"), binary_bytes(70000));
    EXPECT_EQ(scenario::read_file(c / "HX" / "SMALL.DAT"), "small");
    EXPECT_EQ(scenario::read_file(c / "HX" / "OLD.DAT"), "small");
    EXPECT_EQ(scenario::read_file(c / "BAK" / "BIN.BAK"), binary_bytes(70000));
    EXPECT_EQ(scenario::read_file(c / "BAK" / "SMALL.BAK"), "small");
    EXPECT_EQ(scenario::read_file(d / "SMALL.DAT"), "small");
    EXPECT_EQ(scenario::read_file(c / "BAK" / "IN1.TXT"), "in one");
    EXPECT_EQ(scenario::read_file(c / "BAK" / "IN2.TXT"), "in two");
    // Many files onto one name are joined, as DOS does, in directory order, as text: each up
    // to its end-of-file mark, one mark ending the whole.
    const std::string bin = binary_bytes(70000);
    // BIN.DAT gives its first 11 bytes, up to the Ctrl-Z, SMALL.DAT all 5, and one closing mark
    // makes 17 bytes. The expectation has BIN.DAT before SMALL.DAT.
    EXPECT_EQ(scenario::read_file(c / "JOINED.DAT"), bin.substr(0, bin.find('\x1a')) + "small\x1a");
    EXPECT_FALSE(has_temp_files(dir)) << "a temporary copy was left behind";
    EXPECT_GT(run.result.dump.find("        1 file(s) copied"), 0) << run.result.dump.str();
}

// Failures: the DOS message on the screen and status 1, nothing written.
// A copy keeps its source's permission bits (owner write added, as DOS has no such bit) and
// its modification time whatever creation mask the machine runs under: a new file's own bits
// come from that mask, and only differing ones are set.
TEST(CommandScenario, CopyKeepsModeAndTimeUnderAnyMask) {
    struct Source {
        const char* name;
        fs::perms mode;
        fs::perms copied;
    };
    // The modes are picked to fall on both sides of what a mask leaves. LOCKED.DAT is the one
    // whose copy differs from its source: 0444 gains the owner's write bit and becomes 0644.
    const Source sources[] = {{"PLAIN.DAT", fs::perms(0644), fs::perms(0644)},
                              {"OWN.DAT", fs::perms(0600), fs::perms(0600)},
                              {"RUN.DAT", fs::perms(0755), fs::perms(0755)},
                              {"LOCKED.DAT", fs::perms(0444), fs::perms(0644)}};
    // A program asking for mode 0666 gets 0644, 0600 or 0666 under these three masks, so a source
    // whose mode happens to match in one round differs in another.
    for (mode_t mask : {022, 077, 0}) {
        char shown[16];
        std::snprintf(shown, sizeof shown, "umask %03o", static_cast<unsigned>(mask));
        SCOPED_TRACE(shown);
        // Each mask has its own directory, so no round finds the copies of an earlier one.
        // to_string writes the number in decimal: mask 022 gives the suffix 18 and 077 gives 63.
        fs::path dir = scenario::scratch("command_copy_mask_" + std::to_string(mask));
        fs::path a = dir / "a", d = dir / "d";
        fs::create_directories(d);
        // Thirty hours back, so that the time a new file gets by being written now cannot be taken
        // for the preserved one.
        const auto when = fs::file_time_type::clock::now() - std::chrono::hours(30);
        for (const Source& s : sources) {
            // The order matters: writing after setting the time would change the time again, and a
            // file already set to 0444 could not be opened for writing by an ordinary user. Each
            // file holds its own name, so copies that got mixed up would show.
            scenario::write_file(a / s.name, s.name);
            fs::last_write_time(a / s.name, when);
            fs::permissions(a / s.name, s.mode);
        }
        // The mask belongs to the whole test process and is inherited by what it starts. It is
        // changed after the sources are ready and put back before the first assertion, because a
        // failing ASSERT leaves the function and would carry the mask into later tests.
        const mode_t before = ::umask(mask);
        scenario::Result run =
            scenario::run(dir,
                          {"--drive", "A=" + a.string(), "--drive", "D=" + d.string(), "--",
                           "COMMAND /C COPY A:*.DAT D:\\"},
                          "");
        ::umask(before);
        ASSERT_EQ(run.status, 0) << run.err;
        for (const Source& s : sources) {
            SCOPED_TRACE(s.name);
            EXPECT_EQ(scenario::read_file(d / s.name), s.name);
            EXPECT_EQ(fs::status(d / s.name).permissions() & fs::perms::all, s.copied);
            // Compared for equality at the clock's full resolution, so a copy carrying a time
            // rounded to DOS's two-second steps would fail.
            EXPECT_EQ(fs::last_write_time(d / s.name), when);
        }
    }
}

TEST(CommandScenario, ErrorMessages) {
    fs::path dir = scenario::scratch("command_errors");
    fs::path a = dir / "a", c = dir / "c", r = dir / "r";
    fs::create_directories(a);
    fs::create_directories(dir / "b");
    fs::create_directories(c / "HX");
    fs::create_directories(r);
    scenario::write_file(a / "ONE.DAT", "one");
    // Found by name but not loadable as a program, which must give the same message as a name that
    // is not found at all.
    scenario::write_file(c / "JUNK.EXE", "not a program");
    // The opposite of JUNK.EXE: a genuine program whose execute permission is taken away, so the
    // refusal must come from the permission and reads "Access denied".
    fs::copy_file(scenario::bin("cmdprobe"), c / "NOEXEC.EXE");
    fs::permissions(c / "NOEXEC.EXE", fs::perms::owner_read | fs::perms::owner_write);
    struct Case {
        const char* command;
        const char* message;
    };
    // Q is never given to the machine, B is a drive with no disk in it and R is write protected,
    // so each kind of drive failure has its own message. "NOSUCH > nul" shows that the message
    // reaches the screen even when the command's output is redirected.
    const Case cases[] = {
        {"COPY A:NONE.DAT", "File not found - A:NONE.DAT"},
        {"COPY A:*.XYZ C:\\", "File not found - A:*.XYZ"},
        {"COPY Q:ONE.DAT", "Invalid drive specification"},
        {"COPY A:ONE.DAT Q:\\", "Invalid drive specification"},
        {"COPY A:ONE.DAT A:\\", "File cannot be copied onto itself"},
        {"COPY A:ONE.DAT R:", "Write protect error writing drive R"},
        {"COPY A:ONE.DAT B:", "Not ready writing drive B"},
        {"COPY", "Required parameter missing"},
        {"Q:", "Invalid drive specification"},
        {"CD\\NOPE", "Invalid directory"},
        {"CD Q:\\", "Invalid drive specification"},
        {"NOSUCH", "Bad command or file name"},
        {"JUNK", "Bad command or file name"},
        {"NOEXEC", "Access denied"},
        {"NOSUCH > nul", "Bad command or file name"},
        {"MD \\HX", "Unable to create directory"},
        {"TYPE NONE.TXT", "File not found - NONE.TXT"},
        {"DIR *.XYZ", "File not found"},
        {"ECHO x > R:\\OUT.TXT", "Write protect error writing drive R"},
    };
    // Each command gets a machine of its own, so a message left on the screen by one case cannot
    // satisfy the next. The loop variable hides the path c, which is why drive C is spelled out
    // again in the arguments.
    for (const auto& c : cases) {
        scenario::Result res =
            scenario::run(dir,
                          {"--drive", "A=" + a.string(), "--drive", "B=" + (dir / "b").string(),
                           "--empty", "B", "--drive", "C=" + (dir / "c").string(), "--drive",
                           "R=" + r.string(), "--readonly", "R", "--", "COMMAND", "/C", c.command},
                          "");
        EXPECT_EQ(res.status, 1) << c.command;
        EXPECT_GT(res.dump.find(c.message), 0) << c.command << "\n" << res.dump.str();
    }
    // Checked once after all the cases: none of the refused copies or redirections may have left
    // even an empty file on the two unusable drives.
    EXPECT_TRUE(fs::is_empty(r));
    EXPECT_TRUE(fs::is_empty(dir / "b"));
}

// A program found along PATH gets its tail, its status comes back, its output goes where the
// line sends it; a batch file along PATH runs its lines.
TEST(CommandScenario, ProgramAlongPathWithRedirection) {
    fs::path dir = scenario::scratch("command_path");
    fs::path p = dir / "p", c = dir / "c";
    fs::create_directories(p);
    fs::create_directories(c);
    fs::copy_file(scenario::bin("cmdprobe"), p / "PROBE.EXE");
    fs::permissions(p / "PROBE.EXE", fs::perms(0755));
    // %1 and %2 are replaced by the batch file's arguments and %% stands for one percent sign, so
    // "100%%" prints "100%". PROBE comes last because its status 42 is expected as the status of
    // the whole batch file.
    scenario::write_file(p / "GO.BAT",
                         "@ECHO OFF\r\nREM hidden\r\nECHO arg=%1 100%%\r\nPROBE %2\r\n");

    ProbeRun run = run_probe(
        dir,
        {"--drive", "C=" + c.string(), "--drive", "P=" + p.string(), "--env", "PATH=Z:\\;P:\\"},
        {"system PROBE hello  world > C:\\OUT.TXT", "system probe.exe again >> C:\\OUT.TXT",
         "system PROBE quiet > nul", "system PROBE shown", "system GO first second"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(joined(run.report),
              joined({"system 42", "system 42", "system 42", "system 42", "system 42"}));
    // The tail keeps its leading space and the double space between the words, while the
    // redirection and the blank before it are cut off. The second program runs with >>, so its
    // line follows the first instead of replacing it.
    EXPECT_EQ(scenario::read_file(c / "OUT.TXT"), "tail=[ hello  world]\r\ntail=[ again]\r\n");
    EXPECT_EQ(run.result.dump.find("quiet"), 0) << run.result.dump.str();
    EXPECT_GT(run.result.dump.find("tail=[ shown]"), 0) << run.result.dump.str();
    // The batch file: arguments replaced, ECHO OFF keeps its lines off the screen.
    EXPECT_GT(run.result.dump.find("arg=first 100%"), 0) << run.result.dump.str();
    EXPECT_GT(run.result.dump.find("tail=[ second]"), 0) << run.result.dump.str();
    EXPECT_EQ(run.result.dump.find("hidden"), 0) << run.result.dump.str();
    // The trace's "run" events name the program by its full DOS path, which proves that PROBE was
    // found through the PATH entry for P.
    std::vector<std::string> found;
    for (const auto& e : run.result.events("run")) found.push_back(e["prog"].str());
    EXPECT_NE(std::find(found.begin(), found.end(), "P:\\PROBE.EXE"), found.end());
}

// A person at the prompt: the prompt shows drive and directory, built-ins write to files.
TEST(CommandScenario, PromptLoop) {
    fs::path dir = scenario::scratch("command_prompt");
    fs::path hx = dir / "c" / "HX";
    fs::create_directories(hx);
    const std::vector<std::string> drives = {"--drive", "C=" + (dir / "c").string()};
    // With no program after the options the machine comes up at the interpreter's prompt, and the
    // third argument is what is typed there. The other tests pass an empty string for it.
    scenario::Result res = scenario::run(
        dir, drives,
        "\"cd\\\\hx\" {Enter} cd {Enter} \"echo hi > x.txt\" {Enter} \"echo more>>X.TXT\" {Enter} "
        "\"type x.txt\" {Enter} exit {Enter}");
    ASSERT_EQ(res.status, 0) << res.err << res.dump.str();
    // The names are typed in two spellings but must reach one host file, in capitals. The two
    // lines take 4 and 6 bytes with their CR LF, the 10 bytes that DIR reports in the second
    // session.
    EXPECT_EQ(scenario::read_file(hx / "X.TXT"), "hi\r\nmore\r\n");
    // The first command was typed at "C:\>", so this text can match no earlier than the second
    // one, the bare "cd", whose answer stands on the next row. The row must be asserted before it
    // is used to reach that answer.
    int shown = res.dump.find("C:\\HX>cd");
    ASSERT_GT(shown, 0) << res.dump.str();
    EXPECT_EQ(res.dump.line(shown + 1), "C:\\HX");
    int typed = res.dump.find("C:\\HX>type x.txt");
    ASSERT_GT(typed, 0) << res.dump.str();
    EXPECT_EQ(res.dump.line(typed + 1), "hi");
    EXPECT_EQ(res.dump.line(typed + 2), "more");
    EXPECT_GT(res.dump.find("C:\\HX>exit"), 0) << res.dump.str();

    // The second session works on the files the first one left on drive C and starts directly in
    // C:\HX.
    std::vector<std::string> args = drives;
    args.insert(args.end(), {"--cd", "C:\\HX"});
    // DIR comes first, so NEW and GONE are not yet there to be counted. The copy is deleted before
    // "rd new" because a directory must be empty to be removed.
    res = scenario::run(dir, args,
                        "dir {Enter} \"md new\" {Enter} \"copy x.txt new\" {Enter} "
                        "\"del new\\\\*.txt\" {Enter} \"rd new\" {Enter} \"md gone\" {Enter} "
                        "exit {Enter}");
    ASSERT_EQ(res.status, 0) << res.err << res.dump.str();
    EXPECT_GT(res.dump.find(" Directory of C:\\HX"), 0) << res.dump.str();
    EXPECT_GT(res.dump.find("X        TXT         10"), 0) << res.dump.str();
    // DOS counts a subdirectory's "." and ".." among its files.
    EXPECT_GT(res.dump.find("        3 file(s)         10 bytes"), 0) << res.dump.str();
    EXPECT_FALSE(fs::exists(hx / "NEW"));
    EXPECT_TRUE(fs::is_directory(hx / "GONE"));
}

// A disk of the demo set handled as the installer does for disk 1: the archive unpacks itself
// through the interpreter and the tool is copied beside it byte for byte.
TEST(CommandScenario, ArchiveRunAndToolCopyFromTheDemoDisk) {
    fs::path disk1 = scenario::demo_disks() / "DISK1";
    // The disk set comes from a separate build step, so its absence skips the test instead of
    // failing it.
    if (!fs::exists(disk1 / "HX1.EXE")) GTEST_SKIP() << "the demo disk set is not built";
    fs::path dir = scenario::scratch("command_archive_run");
    fs::create_directories(dir / "hd" / "HX");
    ProbeRun run = run_probe(
        dir, {"--drive", "A=" + disk1.string(), "--drive", "C=" + (dir / "hd").string()},
        {"system A:HX1.EXE -o -d C:\\HX\\ > nul", "system COPY A:MSTADD.EXE C:\\HX > nul"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(joined(run.report), joined({"system 0", "system 0"}));
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir / "hd" / "HX")) files += e.is_regular_file();
    // MSTADD.EXE itself accounts for one file, so a count above 1 needs at least one more that
    // came out of the archive.
    EXPECT_GT(files, 1u) << "nothing was unpacked beside MSTADD.EXE";
    EXPECT_EQ(scenario::read_file(dir / "hd" / "HX" / "MSTADD.EXE"),
              scenario::read_file(disk1 / "MSTADD.EXE"));
}

// COPY onto a full disk: a clear message, status 1, the old file as it was, nothing partial.
TEST(CommandScenario, CopyOntoFullDisk) {
    fs::path dir = scenario::scratch("command_full_disk");
    fs::path a = dir / "a", full = dir / "full";
    // The disk must be in place before OLD.DAT is written, or that file would land in the ordinary
    // directory beneath it. The object is named so that it lives to the end of the test, past the
    // checks on the files.
    scenario::SmallDisk disk(full, "size=64k");
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    fs::create_directories(a);
    scenario::write_file(a / "BIG.DAT", binary_bytes(200000));
    scenario::write_file(full / "OLD.DAT", "old");

    // One target is a new name and the other an existing file. At 200000 bytes against 64K neither
    // can fit, and OLD.DAT must come through although the copy was aimed at it.
    for (const char* command : {"COPY A:BIG.DAT F:\\", "COPY A:BIG.DAT F:\\OLD.DAT"}) {
        scenario::Result res = scenario::run(dir,
                                             {"--drive", "A=" + a.string(), "--drive",
                                              "F=" + full.string(), "--", "COMMAND", "/C", command},
                                             "");
        EXPECT_EQ(res.status, 1) << command;
        EXPECT_GT(res.dump.find("Insufficient disk space"), 0) << command << res.dump.str();
        EXPECT_GT(res.dump.find("        0 file(s) copied"), 0) << command << res.dump.str();
    }
    EXPECT_EQ(scenario::read_file(full / "OLD.DAT"), "old");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(full)) left.push_back(e.path().filename());
    // The listing must match exactly, so a partial BIG.DAT or a temporary file under whatever name
    // would fail here.
    EXPECT_EQ(left, std::vector<std::string>{"OLD.DAT"});
}

// Output sent onto a full disk, by redirection or through a pipe's file, by a built-in or by a
// program: DOS's message, status 1, and no short file left (one appended to keeps what it held).
TEST(CommandScenario, RedirectionOntoFullDisk) {
    fs::path dir = scenario::scratch("command_redirect_full");
    fs::path a = dir / "a", full = dir / "full";
    scenario::SmallDisk disk(full, "size=64k");
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    fs::create_directories(a);
    std::string text;
    // 200 lines of 27 bytes make 5400. That is more than a 4096-byte block, so the append to
    // OLD.DAT cannot fit even into space left over in that file's last block.
    for (int i = 0; i < 200; ++i) text += "a line of the source file\r\n";
    scenario::write_file(a / "SRC.TXT", text);
    fs::copy_file(scenario::bin("dosprobe"), a / "PROBE.EXE");
    scenario::write_file(full / "OLD.DAT", "old");
    {
        // Every byte of the disk taken.
        int fd = ::open((full / "FILLER").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string chunk(4096, 'f');
        // Whole chunks are written until one is refused, then single bytes take up what was too
        // small for a chunk. Without the second loop a short output such as "a line" might still
        // fit.
        while (::write(fd, chunk.data(), chunk.size()) > 0) {
        }
        while (::write(fd, "f", 1) > 0) {
        }
        ::close(fd);
    }

    // E.TXT can serve two commands because the first must have left nothing behind. The pipe names
    // no file of its own; with F: current, its intermediate file meets the full disk too.
    const std::vector<std::string> commands = {
        "TYPE A:\\SRC.TXT > F:\\E.TXT",
        "ECHO a line > F:\\E.TXT",
        "DIR A:\\ > F:\\D.TXT",
        "TYPE A:\\SRC.TXT >> F:\\OLD.DAT",
        "A:PROBE print a line > F:\\P.TXT",
        "TYPE A:\\SRC.TXT | MORE",
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command);
        scenario::Result res =
            scenario::run(dir,
                          {"--drive", "A=" + a.string(), "--drive", "F=" + full.string(), "--cd",
                           "F:\\", "--", "COMMAND", "/C", command},
                          "");
        EXPECT_EQ(res.status, 1) << res.err;
        EXPECT_GT(res.dump.find("Insufficient disk space"), 0) << res.dump.str();
        // The output must not fall back to the screen when its file cannot be written, and MORE
        // must not show the part that was stored before the failure.
        EXPECT_EQ(res.dump.find("a line of the source file"), 0) << res.dump.str();
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(full)) left.push_back(e.path().filename());
        std::sort(left.begin(), left.end());
        // Sorted first, since a directory is listed in no particular order. The parentheses keep
        // the comma in the braces from splitting the macro's arguments.
        EXPECT_EQ(left, (std::vector<std::string>{"FILLER", "OLD.DAT"}));
        // Checked after each command, so an append that was not undone is reported against the
        // command that made it.
        EXPECT_EQ(scenario::read_file(full / "OLD.DAT"), "old");
    }
}
