// SETUP's screen and keyboard helpers through dosrun: the title screen with its frame and status
// figures, the ESC abort from every kind of key prompt, and the line entry, single key, menu
// and centring helpers driven by key tables through the probe. Screen coordinates from 1.
#include <gtest/gtest.h>

#include "setup_scenario.h"

namespace {

using namespace setup_test;

TEST(SetupTitle, FrameBannerHeadingsAndBox) {
    Pc pc;
    auto r = pc.run("{snap title} {Esc}");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto d = pc.snap("title");

    EXPECT_EQ(d.code(1, 1), 0xC9);
    EXPECT_EQ(d.code(80, 1), 0xBB);
    EXPECT_EQ(d.code(1, 22), 0xC8);
    EXPECT_EQ(d.code(80, 22), 0xBC);
    for (int x = 2; x <= 79; x++) {
        EXPECT_EQ(d.code(x, 1), 0xCD) << x;
        EXPECT_EQ(d.code(x, 22), 0xCD) << x;
    }
    for (int y = 2; y <= 21; y++) {
        EXPECT_EQ(d.code(1, y), 0xBA) << y;
        EXPECT_EQ(d.code(80, y), 0xBA) << y;
    }
    EXPECT_EQ(d.attr(1, 1), 0x02);
    EXPECT_EQ(d.attr(80, 22), 0x02);
    EXPECT_EQ(d.code(1, 23), ' ');  // the frame ends at row 22

    EXPECT_TRUE(shows(d, 4, 2, "H E L I X A R    I N S T A L L A T I O N"));
    EXPECT_EQ(d.attr(4, 2), 0x0F);
    EXPECT_TRUE(shows(d, 68, 2, "Version 3.5"));
    EXPECT_EQ(d.line(23),
              "    Source         Destination        Bytes free on        RAM        DOS");
    EXPECT_EQ(d.line(24),
              "    Drive       Drive & Directory    Specified Drive      Memory    Version");
    EXPECT_EQ(d.attr(5, 23), 0x0F);
    EXPECT_TRUE(shows(d, 57, 25, "640 KBytes"));
    EXPECT_EQ(d.attr(57, 25), 0x0E);
    EXPECT_TRUE(shows(d, 71, 25, "5.0 "));

    // The title box: columns 12 to 67, rows 6 to 19, white on blue, and nothing around it.
    EXPECT_EQ(cells_not(d, 12, 6, 67, 19, 0x1F), 0);
    EXPECT_NE(d.attr(11, 6), 0x1F);
    EXPECT_NE(d.attr(68, 19), 0x1F);
    EXPECT_NE(d.attr(12, 5), 0x1F);
    EXPECT_NE(d.attr(12, 20), 0x1F);
    EXPECT_TRUE(shows(d, 24, 7, "<<<   H E L I X A R   >>>"));
    EXPECT_TRUE(shows(d, 17, 16, "Press any key to continue installing Helixar."));
    EXPECT_TRUE(shows(d, 39, 17, "or"));
    EXPECT_TRUE(shows(d, 21, 18, "Press ESC to Abort installing Helixar."));
    EXPECT_TRUE(r.commands().empty());
}

struct StatusFigures {
    std::vector<std::string> options;
    std::string memory;   // at column 57 of row 25
    std::string version;  // at column 71
};
void PrintTo(const StatusFigures& c, std::ostream* os) {
    *os << c.memory << " DOS " << c.version;
}

class SetupTitleFigures : public ::testing::TestWithParam<StatusFigures> {};

TEST_P(SetupTitleFigures, MemoryAndDosVersionOnRow25) {
    Pc pc;
    pc.add(GetParam().options);
    auto r = pc.run("{snap t} {Esc}");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto d = pc.snap("t");
    EXPECT_TRUE(shows(d, 56, 25, " " + GetParam().memory + " "));
    EXPECT_TRUE(shows(d, 70, 25, " " + GetParam().version + " "));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupTitleFigures,
    ::testing::Values(StatusFigures{{}, "640 KBytes", "5.0"},
                      StatusFigures{{"--dos-version", "3.30"}, "640 KBytes", "3.30"},
                      StatusFigures{{"--memory", "512"}, "512 KBytes", "5.0"}));

// ESC at any prompt read through get_key: the blue abort screen, exit status 0.
struct EscPrompt {
    const char* name;
    std::string keys;  // reaching the prompt; {Esc} follows
    std::vector<std::string> options = {"--dfree", kRoomyC};
};
void PrintTo(const EscPrompt& c, std::ostream* os) {
    *os << c.name;
}

class SetupEscAbort : public ::testing::TestWithParam<EscPrompt> {};

TEST_P(SetupEscAbort, BlueScreenMessageOnRow2CursorRow23) {
    Pc pc;
    pc.add(floppy_set('A', scenario::demo_disks())).add(GetParam().options);
    auto r = pc.run(GetParam().keys + " {Esc}");
    ASSERT_EQ(r.status, 0) << r.err << r.dump.str();
    EXPECT_EQ(r.dump.line(2), "Installation Aborted by user.");
    EXPECT_EQ(cells_not(r.dump, 1, 1, 80, 25, 0x1F), 0) << r.dump.str();
    EXPECT_EQ(r.dump.cursor_x, 1);
    EXPECT_EQ(r.dump.cursor_y, 23);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupEscAbort,
    ::testing::Values(EscPrompt{"title", ""}, EscPrompt{"source_drive", "{Enter}"},
                      EscPrompt{"program_drive", "{Enter} {Enter}"},
                      EscPrompt{"free_space_warning", kToDisks, {"--dfree", "C=91,1000,512,64"}},
                      EscPrompt{"disk_readiness", kToDisks, {"--dfree", kRoomyC, "--empty", "A"}},
                      EscPrompt{"disk_presence", "{disk A 6} " + kToDisks, {"--dfree", kRoomyC}},
                      EscPrompt{"disk_2", kToDisks},
                      EscPrompt{"data_drive", kToDisks + kDisks2to5 + "n"},
                      EscPrompt{"printer_menu", kToDisks + kDisks2to5 + "n {Enter} {Enter} n"},
                      EscPrompt{"bi_directional", kToDisks + kDisks2to5 + "n {Enter} {Enter} n 2"}),
    [](const auto& info) { return std::string(info.param.name); });

// Keys typed ahead: a prompt that discards them waits as if none had been typed; the others
// take the typed-ahead key at once. Each case runs twice, up to the prompt with and without a
// key typed ahead that would answer it, and compares the screens. The free-space warning and
// the insert prompts of disks 2 to 5 have tests of their own.
struct TypeAheadCase {
    const char* name;
    std::vector<std::string> options;
    std::string keys;   // up to the key taken just before the prompt
    std::string ahead;  // typed ahead right after that key
    bool discarded;
    bool program_directory_exists = false;
};
void PrintTo(const TypeAheadCase& c, std::ostream* os) {
    *os << c.name;
}

class SetupTypeAhead : public ::testing::TestWithParam<TypeAheadCase> {};

TEST_P(SetupTypeAhead, DiscardedOnlyWhereThePromptSaysSo) {
    const auto& c = GetParam();
    scenario::Result results[2];
    for (int ahead = 0; ahead < 2; ahead++) {
        Pc pc(test_name() + (ahead ? "_ahead" : "_plain"));
        pc.add(floppy_set('A', scenario::demo_disks())).add({"--dfree", kRoomyC}).add(c.options);
        if (c.program_directory_exists) fs::create_directories(pc.hd / "HX");
        results[ahead] = pc.run(c.keys + (ahead ? " ~" + c.ahead : ""));
    }
    EXPECT_EQ(results[0].status, 124) << results[0].dump.str();  // waiting at the prompt
    EXPECT_EQ(same_screen(results[0].dump, results[1].dump), c.discarded)
        << "without:\n"
        << results[0].dump.str() << "\nwith:\n"
        << results[1].dump.str();
}

const std::string kToConfig = kToDisks + kDisks2to5;

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupTypeAhead,
    ::testing::Values(
        TypeAheadCase{"source_drive", {}, "{Enter}", "b", true},
        TypeAheadCase{"program_drive", {}, "{Enter} {Enter}", "d", true},
        TypeAheadCase{"program_directory", {}, "{Enter} {Enter} {Enter}", "x", true},
        TypeAheadCase{"directory_warning", {}, kToDisks, "{Esc}", true, true},
        TypeAheadCase{"disk_readiness", {"--empty", "A"}, kToDisks, "x", true},
        TypeAheadCase{"disk_presence", {}, "{disk A 6} " + kToDisks, "x", true},
        TypeAheadCase{"user_studies_question", {}, kToConfig, "n", false},
        TypeAheadCase{"user_studies_disk", {}, kToConfig + "y", "x", false},
        TypeAheadCase{"data_drive", {}, kToConfig + "n", "d", true},
        TypeAheadCase{"data_directory", {}, kToConfig + "n {Enter}", "x", true},
        TypeAheadCase{"sample_question", {}, kToConfig + "n {Enter} {Enter}", "n", false},
        TypeAheadCase{"sample_disk", {}, kToConfig + "n {Enter} {Enter} y", "{Esc}", false},
        TypeAheadCase{
            "sample_disk_again", {}, kToConfig + "n {Enter} {Enter} y {Enter}", "{Esc}", false},
        TypeAheadCase{"printer_menu", {}, kToConfig + "n {Enter} {Enter} n", "1", false},
        TypeAheadCase{"bi_directional", {}, kToConfig + "n {Enter} {Enter} n 2", "n", false},
        TypeAheadCase{"plotwise_pause", {}, kToConfig + "n {Enter} {Enter} n 5", "x", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The helpers through the probe: the result and the text it read, from row 25.
struct ProbeCase {
    const char* name;
    std::string call;  // command tail of the probe
    std::string keys;
    std::string result;  // "= RESULT [TEXT]" as the probe writes it (code page 437 bytes)
};
void PrintTo(const ProbeCase& c, std::ostream* os) {
    *os << c.name;
}

std::string probe_result(const scenario::Dump& d) {
    return d.line(25);
}

class SetupProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(SetupProbe, ResultAndText) {
    Pc pc;
    auto r = pc.run(GetParam().keys, probe(GetParam().call));
    ASSERT_EQ(r.status, 0) << r.err << r.dump.str();
    EXPECT_EQ(probe_result(r.dump), GetParam().result) << r.dump.str();
}

const std::string k52(52, 'x');

INSTANTIATE_TEST_SUITE_P(
    GetStr, SetupProbe,
    ::testing::Values(
        ProbeCase{"enter_at_once", "get_str 52", "{Enter}", "= 13 []"},
        ProbeCase{"one_character", "get_str 52", "a {Enter}", "= 13 [a]"},
        ProbeCase{"two_characters", "get_str 52", "ab {Enter}", "= 2 [ab]"},
        ProbeCase{"limit_stops_the_53rd", "get_str 52", k52 + "y {Enter}", "= 52 [" + k52 + "]"},
        ProbeCase{"backspace_at_limit", "get_str 52", k52 + "y {Backspace} {Enter}",
                  "= 51 [" + k52.substr(0, 51) + "]"},
        ProbeCase{"backspace_on_empty", "get_str 52", "{Backspace} ab {Enter}", "= 2 [ab]"},
        ProbeCase{"backspace_edits", "get_str 52", "abc {Backspace} d {Enter}", "= 3 [abd]"},
        ProbeCase{"esc_keeps_text", "get_str 52", "AB {Esc}", "= 0 [AB]"},
        ProbeCase{"code_7f_taken", "get_str 52", "a {code 0x7F} {Enter}", "= 2 [a\x7F]"},
        ProbeCase{"code_80_dropped", "get_str 52", "a {code 0x80} {code 0xFF} {Enter}", "= 13 [a]"},
        ProbeCase{"extended_dropped", "get_str 52", "a {F1} {Left} b {Enter}", "= 2 [ab]"},
        ProbeCase{"control_dropped", "get_str 52", "a {Tab} {Ctrl-A} b {Enter}", "= 2 [ab]"},
        ProbeCase{"short_limit", "get_str 3", "abcd {Enter}", "= 3 [abc]"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    GetKey, SetupProbe,
    ::testing::Values(ProbeCase{"plain_echoed", "get_key 1", "c", "= 99 []"},
                      ProbeCase{"extended_folded", "get_key 1", "{F1}", "= 315 []"},
                      ProbeCase{"extended_27_is_not_esc", "get_key 0", "{ext 27}", "= 283 []"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Menu, SetupProbe,
                         ::testing::Values(ProbeCase{"digit_taken", "menu 5 0", "3", "= 51 []"},
                                           ProbeCase{"beyond_n_taken", "menu 3 0", "5", "= 53 []"},
                                           ProbeCase{"others_refused", "menu 5 0",
                                                     "0 6 7 a {Enter} {Alt-N} 4", "= 52 []"}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Center, SetupProbe,
    ::testing::Values(ProbeCase{"forty", "center 6 Helixar has been successfully installed.", "",
                                "= 40 []"},
                      ProbeCase{"empty", "center 6 ", "", "= 0 []"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SetupGetStr, EchoAndErase) {
    Pc pc;
    auto r = pc.run("abc {Backspace} {Backspace} d {Enter}", probe("get_str 52"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(shows(r.dump, 1, 5, "ad  "));
}

TEST(SetupGetKey, EchoShowsLowByte) {
    Pc pc;
    auto r = pc.run("{F1}", probe("get_key 1"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(shows(r.dump, 1, 5, ";"));
    Pc quiet(test_name() + "_quiet");
    r = quiet.run("c", probe("get_key 0"));
    EXPECT_TRUE(shows(r.dump, 1, 5, " "));
}

TEST(SetupMenu, ListsNItemsAndBlanksTheEcho) {
    Pc pc;
    // Menu window: columns 14 to 50, rows 8 to 18; its row 10 is screen row 17 and the answer
    // lands at its column 16, screen column 29.
    auto r = pc.run("7 {snap after7} 2", probe("menu 3 0"));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto d = pc.snap("after7");
    EXPECT_TRUE(shows(d, 14, 9, " PROBE MENU "));
    EXPECT_TRUE(shows(d, 14, 10, "    1 - one"));
    EXPECT_TRUE(shows(d, 14, 12, "    3 - three"));
    EXPECT_EQ(d.row(13, 14, 12), std::string(12, ' '));
    EXPECT_TRUE(shows(d, 14, 17, " Your choice :  "));
    EXPECT_EQ(d.cursor_x, 29);
    EXPECT_EQ(d.cursor_y, 17);
    EXPECT_TRUE(shows(r.dump, 29, 17, "2"));
}

TEST(SetupCenter, CompletionTextsAndBoundedBuffer) {
    struct Case {
        std::string text;
        int column, length;
    };
    const Case cases[] = {{"Helixar has been successfully installed.", 20, 40},
                          {"Please store your original program disks in a safe place.", 12, 57},
                          {" To start Helixar, type HX and press the return key.", 14, 52}};
    for (const auto& c : cases) {
        Pc pc(test_name() + "_" + std::to_string(c.column));
        auto r = pc.run("", probe("center 6 " + c.text));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(shows(r.dump, c.column - 1, 6, " " + c.text + " "));
        EXPECT_EQ(r.dump.line(25), "= " + std::to_string(c.length) + " []");
    }
    // 150 characters are cut to the 99 that fit the buffer, written where the cursor stood.
    Pc pc(test_name() + "_long");
    auto r = pc.run("", probe("center_long 6"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.dump.line(25), "= 99 []");
    EXPECT_EQ(r.dump.row(1, 1, 80), std::string(80, 'x'));
    EXPECT_EQ(r.dump.row(2, 1, 20), std::string(19, 'x') + " ");
}

}  // namespace
