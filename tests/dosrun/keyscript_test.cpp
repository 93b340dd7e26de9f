// Key script parsing: what each item gives, and where a bad script is refused.
#include "keyscript.h"

#include <gtest/gtest.h>

namespace {

using dosrun::ScriptItem;

std::vector<std::vector<uint8_t>> codes_of(const std::string& text) {
    dosrun::ScriptError e;
    auto items = dosrun::parse_script(text, e);
    EXPECT_TRUE(items) << text << ": " << e.line << ":" << e.column << " " << e.expected;
    std::vector<std::vector<uint8_t>> out;
    if (items)
        for (const auto& i : *items)
            if (i.kind == ScriptItem::Kind::Key) out.push_back(i.codes);
    return out;
}

struct KeyCase {
    const char* script;
    std::vector<std::vector<uint8_t>> codes;
};

TEST(KeyScript, ItemsGiveTheirCodes) {
    const KeyCase cases[] = {
        {"y", {{'y'}}},
        {"stocks", {{'s'}, {'t'}, {'o'}, {'c'}, {'k'}, {'s'}}},
        {"\"a b\"", {{'a'}, {' '}, {'b'}}},
        {R"("q\"\\")", {{'q'}, {'"'}, {'\\'}}},
        {"{Enter} {Esc} {Tab} {Backspace} {Space}", {{13}, {27}, {9}, {8}, {32}}},
        {"{F1} {F10} {F11} {F12}", {{0, 0x3B}, {0, 0x44}, {0, 0x85}, {0, 0x86}}},
        {"{Up} {Down} {Left} {Right}", {{0, 0x48}, {0, 0x50}, {0, 0x4B}, {0, 0x4D}}},
        {"{Home} {End} {PgUp} {PgDn} {Ins} {Del}",
         {{0, 0x47}, {0, 0x4F}, {0, 0x49}, {0, 0x51}, {0, 0x52}, {0, 0x53}}},
        {"{Alt-X} {Alt-q} {Alt-1} {Alt-0}", {{0, 0x2D}, {0, 0x10}, {0, 0x78}, {0, 0x81}}},
        {"{Ctrl-C} {Ctrl-a} {Ctrl-Z}", {{3}, {1}, {26}}},
        {"{code 127} {code 0x80} {code 255}", {{127}, {128}, {255}}},
        {"{ext 67} {ext 0x3b}", {{0, 67}, {0, 0x3B}}},
        {"a # comment {Enter}\nb", {{'a'}, {'b'}}},
        {"x{y", {{'x'}, {'{'}, {'y'}}},
    };
    for (const auto& c : cases) EXPECT_EQ(codes_of(c.script), c.codes) << c.script;
}

TEST(KeyScript, TypedAheadAndActions) {
    dosrun::ScriptError e;
    auto items = dosrun::parse_script(
        "{Enter} ~{Enter} ~ab {disk A 2} {eject B} {snap s-1} {shot Pic.2}", e);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 8u);
    EXPECT_FALSE((*items)[0].typed_ahead);
    EXPECT_TRUE((*items)[1].typed_ahead);
    EXPECT_TRUE((*items)[2].typed_ahead);
    EXPECT_TRUE((*items)[3].typed_ahead);
    EXPECT_EQ((*items)[4].kind, ScriptItem::Kind::Disk);
    EXPECT_EQ((*items)[4].drive, 'A');
    EXPECT_EQ((*items)[4].disk, 2);
    EXPECT_EQ((*items)[5].kind, ScriptItem::Kind::Eject);
    EXPECT_EQ((*items)[5].drive, 'B');
    EXPECT_EQ((*items)[6].kind, ScriptItem::Kind::Snap);
    EXPECT_EQ((*items)[6].name, "s-1");
    EXPECT_EQ((*items)[7].kind, ScriptItem::Kind::Shot);
    EXPECT_EQ((*items)[7].name, "Pic.2");
    EXPECT_EQ(dosrun::script_item_text((*items)[7]), "{shot Pic.2}");
}

// Checks of the screen: the TEXT quoted with blanks and braces inside, in UTF-8 as the dump
// shows code page 437, an optional row; written back as they were read.
TEST(KeyScript, ExpectItems) {
    struct Case {
        const char* script;
        ScriptItem::Kind kind;
        int row;
        std::string text, codes;  // as written (UTF-8), in code page 437
        const char* written;      // script_item_text
    };
    const Case cases[] = {
        {R"({expect "C:\\>"})", ScriptItem::Kind::Expect, 0, "C:\\>", "C:\\>",
         R"({expect "C:\\>"})"},
        {R"({Expect 12 "a {b} c"})", ScriptItem::Kind::Expect, 12, "a {b} c", "a {b} c",
         R"({expect 12 "a {b} c"})"},
        {R"({expect-not   25   "say \"no\""  })", ScriptItem::Kind::ExpectNot, 25, "say \"no\"",
         "say \"no\"", R"({expect-not 25 "say \"no\""})"},
        {"{expect \"\xE2\x95\x91 box \xE2\x95\x91\"}", ScriptItem::Kind::Expect, 0,
         "\xE2\x95\x91 box \xE2\x95\x91", "\xBA box \xBA",
         "{expect \"\xE2\x95\x91 box \xE2\x95\x91\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        dosrun::ScriptError e;
        auto items = dosrun::parse_script(std::string(c.script) + " {Enter}", e);
        ASSERT_TRUE(items) << e.line << ":" << e.column << " " << e.expected;
        ASSERT_EQ(items->size(), 2u);
        const ScriptItem& it = (*items)[0];
        EXPECT_EQ(it.kind, c.kind);
        EXPECT_EQ(it.row, c.row);
        EXPECT_EQ(it.name, c.text);
        EXPECT_EQ(it.screen_codes, c.codes);
        EXPECT_EQ(dosrun::script_item_text(it), c.written);
        EXPECT_EQ((*items)[1].codes, std::vector<uint8_t>{13});
    }
}

struct BadCase {
    const char* script;
    int line, column;
};

TEST(KeyScript, ErrorsSayWhere) {
    const BadCase cases[] = {
        {"{Enter", 1, 1},
        {"a\n  {Nope}", 2, 3},
        {"\"open", 1, 1},
        {"\"bad\\n\"", 1, 5},
        {"{code 0}", 1, 1},
        {"{code 256}", 1, 1},
        {"{disk A}", 1, 1},
        {"{disk A 0}", 1, 1},
        {"~{snap x}", 1, 1},
        {"~ a", 1, 2},
        {"{snap ../x}", 1, 1},
        {"{Alt-!}", 1, 1},
        {"\"ok\"x", 1, 5},
        {"{Enter}x", 1, 8},
        {"\xC3\xA9", 1, 1},
        {"~~a", 1, 2},
        {"{shot a/b}", 1, 1},
        {"{shot}", 1, 1},
        // Checks of the screen: the quoted TEXT, its row, what the screen can show.
        {"{expect}", 1, 8},
        {"{expect C:}", 1, 9},
        {"{expect 0 \"x\"}", 1, 9},
        {"{expect 26 \"x\"}", 1, 9},
        {"{expect \"\"}", 1, 9},
        {"{expect \"open}", 1, 9},
        {"{expect \"x\" y}", 1, 13},
        {"{expect \"x\"}y", 1, 13},
        {"~{expect \"x\"}", 1, 1},
        {"{expect \"\xE2\x82\xAC\"}", 1, 9},  // the euro sign: not in code page 437
        {"{expect \"\xC3\"}", 1, 9},          // not UTF-8
        {"{expect \"\xC0\xAF\"}", 1, 9},      // an overlong '/'
        {"{expect \"a\\b\"}", 1, 11},
        {"{expect \"tab\there\"}", 1, 13},
    };
    for (const auto& c : cases) {
        dosrun::ScriptError e;
        EXPECT_FALSE(dosrun::parse_script(c.script, e)) << c.script;
        EXPECT_EQ(e.line, c.line) << c.script;
        EXPECT_EQ(e.column, c.column) << c.script;
        EXPECT_FALSE(e.expected.empty()) << c.script;
    }
}

TEST(KeyScript, KeyTokensReadBack) {
    for (const char* text : {"{Enter}", "{F9}", "{Alt-X}", "{Ctrl-C}", "y", "{code 128}",
                             "{ext 200}", "{Space}", "{code 123}"}) {
        dosrun::ScriptError e;
        auto items = dosrun::parse_script(text, e);
        ASSERT_TRUE(items) << text;
        EXPECT_EQ(dosrun::key_token((*items)[0].codes), text);
    }
}

}  // namespace
