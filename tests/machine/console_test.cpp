// The console model through dosrun: a probe program runs conio operations and the screen dump
// must hold exactly the cells, attributes and cursor the model gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scenario.h"

namespace {

struct Cells {
    int x, y;
    std::string text;  // code page 437 bytes expected from (x, y) on
    int attr = -1;     // expected attribute of each of those cells, -1: not checked
};

struct ConsoleCase {
    const char* name;
    std::vector<std::string> ops;
    std::vector<Cells> cells;
    int cursor_x, cursor_y;  // screen coordinates
};

scenario::Result run_probe(const std::string& name, const std::vector<std::string>& ops,
                           const std::string& keys = "") {
    auto dir = scenario::scratch("console/" + name);
    std::string text;
    for (const auto& op : ops) text += op + "\n";
    scenario::write_file(dir / "ops.txt", text);
    return scenario::run(
        dir, {"--", scenario::bin("conprobe").string(), (dir / "ops.txt").string()}, keys);
}

const std::vector<ConsoleCase> kCases = {
    {"clrscr_in_window_colours",
     {"window 10 5 20 7", "bg 1", "color 14", "clrscr"},
     {{10, 5, std::string(11, ' '), 0x1E},
      {10, 7, std::string(11, ' '), 0x1E},
      {9, 5, " ", 0x07},
      {21, 7, " ", 0x07},
      {10, 8, " ", 0x07}},
     10,
     5},
    {"positions_are_window_relative",
     {"window 11 6 30 10", "gotoxy 3 2", "puts AB"},
     {{13, 7, "AB", 0x07}},
     15,
     7},
    {"position_outside_window_is_ignored",
     {"window 11 6 30 10", "gotoxy 2 2", "gotoxy 21 1", "gotoxy 1 6", "gotoxy 0 1", "puts X"},
     {{12, 7, "X"}},
     13,
     7},
    {"window_that_does_not_fit_is_ignored",
     {"window 5 5 20 10", "window 70 1 81 5", "window 10 10 5 12", "window 1 0 10 10", "puts Y"},
     {{5, 5, "Y"}},
     6,
     5},
    {"wrap_past_the_right_edge",
     {"window 5 3 8 6", "puts ABCDEF"},
     {{5, 3, "ABCD"}, {5, 4, "EF"}, {9, 3, " "}},
     7,
     4},
    {"scroll_past_the_bottom_keeps_outside",
     {"gotoxy 1 1", "puts ####################", "window 5 2 8 3", "bg 1", "clrscr", "puts 1111",
      "puts 2222", "puts 33"},
     {{5, 2, "2222", 0x17},
      {5, 3, "33  ", 0x17},
      {1, 1, "####################", 0x07},
      {4, 2, " ", 0x07},
      {9, 3, " ", 0x07}},
     7,
     3},
    {"writing_the_last_cell_scrolls",
     {"window 1 1 3 2", "puts abcdef"},
     {{1, 1, "def"}, {1, 2, "   "}},
     1,
     2},
    {"line_feed_keeps_the_column",
     {"window 10 10 30 15", "gotoxy 4 1", "puts a\\nb"},
     {{13, 10, "a"}, {14, 11, "b"}},
     15,
     11},
    {"carriage_return_to_window_edge",
     {"window 10 10 30 15", "gotoxy 5 2", "puts abc\\rZ"},
     {{10, 11, "Z"}, {14, 11, "abc"}},
     11,
     11},
    {"newline_pairs_start_lines",
     {"window 20 5 40 9", "puts \\n\\rone\\n\\rtwo"},
     {{20, 6, "one"}, {20, 7, "two"}},
     23,
     7},
    {"backspace_moves_left_and_erases_nothing",
     {"window 10 2 20 3", "puts abc\\b\\bX", "gotoxy 1 2", "puts \\b\\bq"},
     {{10, 2, "aXc"}, {10, 3, "q"}},
     11,
     3},
    {"bell_is_not_shown", {"puts a\\ab"}, {{1, 1, "ab"}}, 3, 1},
    {"colours_text_16_background_8",
     {"color 15", "bg 1", "puts A", "color 2", "bg 0", "puts B", "bg 9", "color 14", "puts C",
      "color 130", "puts D"},
     {{1, 1, "A", 0x1F}, {2, 1, "B", 0x02}, {3, 1, "C", 0x1E}, {4, 1, "D", 0x92}},
     5,
     1},
    {"percent_and_formats",
     {"puts 100%d", "gotoxy 1 2", "cprintf n=%d 42"},
     {{1, 1, "100%d"}, {1, 2, "n=42"}},
     5,
     2},
    {"clreol_to_window_edge",
     {"puts ##########", "window 1 1 6 3", "gotoxy 3 1", "bg 4", "clreol"},
     {{1, 1, "##    ####"}, {3, 1, "    ", 0x47}, {7, 1, "#", 0x07}},
     3,
     1},
    {"cp437_frame_characters",
     {"putch 201", "putch 205", "putch 187"},
     {{1, 1, "\xC9\xCD\xBB"}},
     4,
     1},
    {"teletype_keeps_attributes_and_ignores_window",
     {"bg 1", "clrscr", "window 30 10 40 12", "bg 4", "clrscr", "gotoxy 1 1", "tty ab\\r\\ncd"},
     {{30, 10, "ab", 0x47}, {1, 11, "cd", 0x17}},
     3,
     11},
    {"teletype_expands_tabs_conio_does_not",
     {"puts ##########", "gotoxy 1 1", "tty a\\tb", "gotoxy 1 2", "puts a\\tb"},
     {{1, 1, "a       b#"},
      {1, 2,
       "a\x09"
       "b"}},
     4,
     2},
    {"teletype_scrolls_whole_screen",
     {"gotoxy 1 1", "puts top", "window 1 25 80 25", "puts last", "tty \\r\\nnew"},
     {{1, 24, "last"}, {1, 25, "new "}, {1, 1, "   "}},
     4,
     25},
};

void PrintTo(const ConsoleCase& c, std::ostream* os) {
    *os << c.name;
}

class Console : public ::testing::TestWithParam<ConsoleCase> {};

TEST_P(Console, DumpHoldsWhatTheModelGives) {
    const ConsoleCase& c = GetParam();
    auto r = run_probe(c.name, c.ops);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& cells : c.cells) {
        EXPECT_EQ(r.dump.row(cells.y, cells.x, static_cast<int>(cells.text.size())), cells.text)
            << "at " << cells.x << "," << cells.y << "\n"
            << r.dump.str();
        if (cells.attr < 0) continue;
        for (std::size_t i = 0; i < cells.text.size(); ++i) {
            EXPECT_EQ(r.dump.attr(cells.x + static_cast<int>(i), cells.y), cells.attr)
                << "attribute at " << cells.x + i << "," << cells.y;
        }
    }
    EXPECT_EQ(r.dump.cursor_x, c.cursor_x);
    EXPECT_EQ(r.dump.cursor_y, c.cursor_y);
}

INSTANTIATE_TEST_SUITE_P(Model, Console, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Console, UntouchedScreenIsBlankOnGrey) {
    auto r = run_probe("blank", {});
    ASSERT_EQ(r.status, 0) << r.err;
    for (int y = 1; y <= 25; ++y)
        for (int x = 1; x <= 80; ++x) {
            ASSERT_EQ(r.dump.code(x, y), 0x20);
            ASSERT_EQ(r.dump.attr(x, y), 0x07);
        }
    EXPECT_EQ(r.dump.text[0], std::string(80, ' '));
}

TEST(Console, WherexWhereyAreWindowRelative) {
    auto r = run_probe("where", {"window 10 5 30 9", "gotoxy 4 3", "where", "puts ab", "where"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("where 4 3\nwhere 6 3\n"), std::string::npos) << r.err;
}

TEST(Console, BellIsTraced) {
    auto r = run_probe("bell", {"puts \\a\\a"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.events("bell").size(), 2u);
}

TEST(Console, DumpTextIsUnicode) {
    auto r = run_probe("unicode", {"putch 201", "putch 176", "putch 1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.dump.text[0].substr(0, 9), "\u2554\u2591\u263A");
}

}  // namespace
