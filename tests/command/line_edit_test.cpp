// The prompt's line editing apart from the screen: each case is keys pressed one after another
// on a fresh line (after earlier lines were entered), and the line, cursor and bells after them.
#include "line_edit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cmd::Key;
using cmd::LineEditor;

namespace k {
namespace scan = pc::scan;
namespace code = pc::code;
const Key F1 = Key::extended(scan::F1), F2 = Key::extended(scan::F2), F3 = Key::extended(scan::F3),
          F4 = Key::extended(scan::F4), F5 = Key::extended(scan::F5),
          Home = Key::extended(scan::Home), Up = Key::extended(scan::Up),
          Left = Key::extended(scan::Left), Right = Key::extended(scan::Right),
          End = Key::extended(scan::End), Down = Key::extended(scan::Down),
          Ins = Key::extended(scan::Ins), Del = Key::extended(scan::Del),
          Backspace = Key::plain(code::Backspace), Enter = Key::plain(code::Enter),
          Esc = Key::plain(code::Esc), CtrlC = Key::plain(code::CtrlC), Tab = Key::plain(code::Tab);
}  // namespace k

std::vector<Key> text(const std::string& s) {
    std::vector<Key> keys;
    for (char c : s) keys.push_back(Key::plain(static_cast<unsigned char>(c)));
    return keys;
}

std::vector<Key> operator+(std::vector<Key> a, const std::vector<Key>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Typed {
    std::string line;
    std::size_t cursor = 0;
    int bells = 0;
    LineEditor::Outcome last = LineEditor::Outcome::Editing;
};

Typed type(LineEditor& editor, const std::vector<Key>& keys) {
    editor.start();
    Typed t;
    for (const Key& key : keys) {
        LineEditor::Effect e = editor.press(key);
        t.bells += e.bell;
        t.last = e.outcome;
    }
    t.line = editor.line();
    t.cursor = editor.cursor();
    return t;
}

TEST(LineEdit, KeysOnAFreshLine) {
    struct Case {
        const char* what;
        std::vector<Key> keys;
        std::string line;
        std::size_t cursor;
        int bells;
    };
    // Earlier lines: "dir /w", then "copy a.txt b.txt" (the template).
    const Case cases[] = {
        {"typing", text("ver"), "ver", 3, 0},
        {"backspace", text("vex") + std::vector{k::Backspace} + text("r"), "ver", 3, 0},
        {"backspace at the start", std::vector{k::Backspace}, "", 0, 0},
        {"F3 the whole template", std::vector{k::F3}, "copy a.txt b.txt", 16, 0},
        {"F1 F1 then F3", std::vector{k::F1, k::F1} + std::vector{k::F3}, "copy a.txt b.txt", 16,
         0},
        {"typed over, F3 the rest", text("COPY") + std::vector{k::F3}, "COPY a.txt b.txt", 16, 0},
        {"F1 past the template", text("copy a.txt b.txt xx") + std::vector{k::F1},
         "copy a.txt b.txt xx", 19, 0},
        {"F2 copies up to a character", std::vector{k::F2} + text("t"), "copy a.", 7, 0},
        {"F2 twice to the second one",
         std::vector{k::F2} + text("t") + std::vector{k::F2} + text("t"), "copy a.tx", 9, 0},
        {"F2 with a character not there", std::vector{k::F2} + text("q"), "", 0, 0},
        {"F4 skips the template up to a character",
         std::vector{k::F4} + text("a") + std::vector{k::F3}, "a.txt b.txt", 11, 0},
        {"typed, F4, F1", text("del") + std::vector{k::F4} + text(".") + std::vector{k::F1, k::F1},
         "del.t", 5, 0},
        {"F5 makes the line the template", text("echo") + std::vector{k::F5, k::F3}, "echo", 4, 0},
        {"Right past the end takes from the template", std::vector{k::Right, k::Right}, "co", 2, 0},
        {"Up recalls the newest", std::vector{k::Up}, "copy a.txt b.txt", 16, 0},
        {"Up Up the one before", std::vector{k::Up, k::Up}, "dir /w", 6, 0},
        {"Up at the oldest stays", std::vector{k::Up, k::Up, k::Up}, "dir /w", 6, 0},
        {"Up Up Down", std::vector{k::Up, k::Up, k::Down}, "copy a.txt b.txt", 16, 0},
        {"Down past the newest is empty", std::vector{k::Up, k::Down}, "", 0, 0},
        {"Left and overwrite", text("dir") + std::vector{k::Left, k::Left} + text("X"), "dXr", 2,
         0},
        {"Ins inserts", text("dr") + std::vector{k::Left, k::Ins} + text("i"), "dir", 2, 0},
        {"Home, Del, End", text("xdir") + std::vector{k::Home, k::Del, k::End} + text(" /b"),
         "dir /b", 6, 0},
        {"Del at the end", text("ab") + std::vector{k::Del}, "ab", 2, 0},
        {"Backspace in the middle", text("abc") + std::vector{k::Left, k::Backspace}, "ac", 1, 0},
        {"Left at the start stays", std::vector{k::Left} + text("a"), "a", 1, 0},
        {"Esc throws the line away", text("dir") + std::vector{k::Esc} + text("ver"), "ver", 3, 0},
        {"tab is a character", text("a") + std::vector{k::Tab}, "a\t", 2, 0},
        {"other control codes are ignored", text("a\x01\x1f"), "a", 1, 0},
        {"127 characters and the bell", text(std::string(130, 'x')), std::string(127, 'x'), 127, 3},
        {"overwriting a full line is fine",
         text(std::string(127, 'x')) + std::vector{k::Home} + text("y"),
         "y" + std::string(126, 'x'), 1, 0},
        {"inserting into a full line rings",
         text(std::string(127, 'x')) + std::vector{k::Home, k::Ins} + text("y"),
         std::string(127, 'x'), 0, 1},
    };
    for (const auto& c : cases) {
        LineEditor editor;
        type(editor, text("dir /w") + std::vector{k::Enter});
        type(editor, text("copy a.txt b.txt") + std::vector{k::Enter});
        Typed t = type(editor, c.keys);
        EXPECT_EQ(t.line, c.line) << c.what;
        EXPECT_EQ(t.cursor, c.cursor) << c.what;
        EXPECT_EQ(t.bells, c.bells) << c.what;
    }
}

TEST(LineEdit, EndingALine) {
    LineEditor editor;
    Typed t = type(editor, text("dir") + std::vector{k::Enter});
    EXPECT_EQ(t.last, LineEditor::Outcome::Done);
    EXPECT_EQ(t.line, "dir");
    t = type(editor, text("ver") + std::vector{k::CtrlC});
    EXPECT_EQ(t.last, LineEditor::Outcome::Break);
    EXPECT_EQ(t.line, "");
    t = type(editor, text("ver") + std::vector{k::Esc});
    EXPECT_EQ(t.last, LineEditor::Outcome::Cancelled);
    // Neither a broken nor a cancelled line is remembered; an empty or repeated one neither.
    type(editor, std::vector{k::Enter});
    type(editor, text("dir") + std::vector{k::Enter});
    EXPECT_EQ(editor.history(), std::vector<std::string>{"dir"});
    // The template is the last line entered, even an empty one.
    t = type(editor, std::vector{k::F3});
    EXPECT_EQ(t.line, "dir");
    type(editor, std::vector{k::Enter});
    t = type(editor, std::vector{k::F3});
    EXPECT_EQ(t.line, "");
}

}  // namespace
