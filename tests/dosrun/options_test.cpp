// dosrun's options: accepted forms and the one-line errors for bad ones.
#include "options.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

std::optional<dosrun::Options> parse(std::vector<std::string> args, std::string* err = nullptr) {
    auto o = dosrun::parse_options(args);
    if (err) *err = o ? "" : o.why();
    if (!o) return std::nullopt;
    return std::move(o).value();
}

TEST(Options, DrivesAndDiskSets) {
    auto tmp = std::filesystem::temp_directory_path();
    auto o = parse({"--drive", "a=" + tmp.string(), "--drive=A=" + tmp.string(), "--drive",
                    "C=" + tmp.string(), "--empty", "A", "--readonly", "c", "--writable", "a",
                    "--dfree", "C=92,1000,512,64", "--", "A:SETUP", "x"});
    ASSERT_TRUE(o);
    EXPECT_EQ(o->drives['A'].disks.size(), 2u);
    EXPECT_TRUE(o->drives['A'].empty);
    EXPECT_TRUE(o->drives['C'].readonly);
    EXPECT_TRUE(o->drives['A'].writable);
    EXPECT_FALSE(o->drives['C'].writable);
    ASSERT_TRUE(o->drives['C'].dfree);
    EXPECT_EQ((*o->drives['C'].dfree)[0], 92);
    EXPECT_EQ((*o->drives['C'].dfree)[3], 64);
    EXPECT_EQ(o->program, (std::vector<std::string>{"A:SETUP", "x"}));
}

TEST(Options, VersionMemoryEnvironment) {
    auto o = parse({"--dos-version", "3.30", "--memory", "512", "--env", "PATH=C:\\", "--unset",
                    "COMSPEC", "PROG"});
    ASSERT_TRUE(o);
    EXPECT_EQ(o->dos_major, 3);
    EXPECT_EQ(o->dos_minor, 30);
    EXPECT_EQ(o->memory_kb, 512);
    ASSERT_EQ(o->env.size(), 2u);
    EXPECT_FALSE(o->env[1].value);
    EXPECT_EQ(o->program, std::vector<std::string>{"PROG"});
}

// The short forms are options only before PROGRAM; after it they are its arguments.
TEST(Options, ShortHelpAndVersion) {
    auto h = parse({"-h"}), v = parse({"-V"}), after = parse({"PROG", "-h", "-V"});
    ASSERT_TRUE(h && v && after);
    EXPECT_TRUE(h->help);
    EXPECT_TRUE(v->version);
    EXPECT_FALSE(after->help || after->version);
    EXPECT_EQ(after->program, (std::vector<std::string>{"PROG", "-h", "-V"}));
}

// -c types commands at the interpreter's prompt, in order; --exit ends it after them.
TEST(Options, TypedCommands) {
    auto o = parse({"-c", "CD \\HX", "--exit", "-c", "HX"});
    ASSERT_TRUE(o);
    EXPECT_EQ(o->commands, (std::vector<std::string>{"CD \\HX", "HX"}));
    EXPECT_TRUE(o->exit_after_commands);
    EXPECT_TRUE(o->program.empty());
    o = parse({"-c", "VER"});
    ASSERT_TRUE(o);
    EXPECT_FALSE(o->exit_after_commands);
}

TEST(Options, BadInputIsOneClearLine) {
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"--drive"},
        {"--drive", "C"},
        {"--drive", "1=/tmp"},
        {"--drive", "C=/no/such/directory"},
        {"--drive", "Z=/tmp"},
        {"--empty", "C"},
        {"--dfree", "C=1,2,3"},
        {"--dfree", "C=1,2,3,70000"},
        {"--dos-version", "5"},
        {"--dos-version", "5.0"},
        {"--memory", "0"},
        {"--memory", "lots"},
        {"--cd", "C:\\"},
        {"--cd", "HX"},
        {"--readonly", "D"},
        {"--writable", "C"},
        {"--dump", "/no/such/directory/dump.json"},
        {"--dump", "/"},
        {"--headless=yes"},
        {"-x"},
        {"-c"},
        {"-c", "VER", "A:SETUP"},
        {"-c", "ECHO a\nECHO b"},
        {"--exit"},
    };
    for (const auto& args : cases) {
        std::string err;
        EXPECT_FALSE(parse(args, &err)) << args[0];
        EXPECT_FALSE(err.empty());
        EXPECT_EQ(err.find('\n'), std::string::npos) << err;
    }
}

}  // namespace
