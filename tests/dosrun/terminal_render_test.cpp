// The terminal renderer: only the difference is sent, colours as the terminal numbers them,
// the cheapest cursor moves, erases for cleared screens, glyphs in UTF-8 or ASCII.
#include "terminal_render.h"

#include <gtest/gtest.h>

#include <string>

#include "pc/cell.h"

namespace {

using dosrun::ColourMode;
using dosrun::Frame;
using dosrun::GlyphMode;
using dosrun::TerminalRenderer;

Frame blank_frame(uint8_t attr = 0x07, int rows = 25) {
    Frame f;
    f.rows = rows;
    for (auto& row : f.cells) row.fill(pc::make_cell(' ', attr));
    return f;
}

void put(Frame& f, int x, int y, const std::string& text, uint8_t attr = 0x07) {
    for (std::size_t i = 0; i < text.size(); ++i)
        f.cells[y - 1][x - 1 + i] = pc::make_cell(static_cast<uint8_t>(text[i]), attr);
}

// A renderer that has already drawn `f`.
TerminalRenderer settled(const Frame& f, ColourMode colours = ColourMode::Ansi16,
                         GlyphMode glyphs = GlyphMode::Utf8) {
    TerminalRenderer r(colours, glyphs);
    r.update(f);
    return r;
}

TEST(TerminalRender, OnlyTheDifferenceIsSent) {
    Frame f = blank_frame();
    put(f, 1, 1, "some text");
    f.cursor_x = 5, f.cursor_y = 3;
    TerminalRenderer r = settled(f);
    EXPECT_EQ(r.update(f), "");

    // A key echoed at the cursor: its character, nothing else.
    put(f, 5, 3, "x");
    f.cursor_x = 6;
    EXPECT_EQ(r.update(f), "x");

    r.invalidate();
    EXPECT_NE(r.update(f).find("some text"), std::string::npos);
}

TEST(TerminalRender, ColoursAsTheTerminalNumbersThem) {
    struct Case {
        uint8_t attr;
        const char* ansi;
        const char* truecolour;
    };
    // From light grey on black (07) to each attribute.
    const Case cases[] = {
        {0x1E, "\x1b[93;44m", "\x1b[38;2;255;255;85;48;2;0;0;170m"},  // yellow on blue
        {0x04, "\x1b[31m", "\x1b[38;2;170;0;0m"},                     // red
        {0x06, "\x1b[33m", "\x1b[38;2;170;85;0m"},                    // brown
        {0x01, "\x1b[34m", "\x1b[38;2;0;0;170m"},                     // blue
        {0x0B, "\x1b[96m", "\x1b[38;2;85;255;255m"},                  // light cyan
        {0x70, "\x1b[30;47m", "\x1b[38;2;0;0;0;48;2;170;170;170m"},   // black on light grey
        {0x87, "\x1b[5m", "\x1b[5m"},                                 // blinking
    };
    for (const auto& c : cases) {
        for (ColourMode mode : {ColourMode::Ansi16, ColourMode::TrueColour}) {
            Frame f = blank_frame();
            TerminalRenderer r = settled(f, mode);
            put(f, 1, 1, "Q", c.attr);
            std::string sgr = mode == ColourMode::Ansi16 ? c.ansi : c.truecolour;
            EXPECT_EQ(r.update(f), sgr + "Q\r") << int(c.attr);  // back to the cursor by CR
        }
    }
}

TEST(TerminalRender, ColourSetOnceForARunAndCheapestMoves) {
    Frame f = blank_frame();
    f.cursor_x = 5, f.cursor_y = 3;
    TerminalRenderer r = settled(f);
    put(f, 5, 3, "ab", 0x1F);
    std::string out = r.update(f);
    EXPECT_EQ(out, "\x1b[97;44mab\x1b[2D");

    put(f, 70, 3, "x", 0x1F);  // far right on the same row: forward, then back by CR
    EXPECT_EQ(r.update(f), "\x1b[65Cx\r\x1b[4C");

    put(f, 5, 3, "c", 0x1F);
    put(f, 7, 3, "d", 0x1F);  // a short gap already shown in this colour is written again
    EXPECT_EQ(r.update(f), "cbd\x1b[3D");

    put(f, 5, 4, "e", 0x1F);  // one row down
    EXPECT_EQ(r.update(f), "\ne\x1b[3;5H");
}

TEST(TerminalRender, ClearedScreenIsErasedNotWritten) {
    for (int rows : {25, 26}) {
        Frame full = blank_frame(0x1F, rows);
        for (int y = 1; y <= 25; ++y) put(full, 1, y, std::string(80, 'W'), 0x1F);
        TerminalRenderer r = settled(full);
        Frame cleared = blank_frame(0x07, rows);
        cleared.rows = rows;
        if (rows == 26) cleared.cells[25] = full.cells[25];  // the status line stays
        std::string out = r.update(cleared);
        EXPECT_LT(out.size(), 30u) << rows;
        EXPECT_NE(out.find(rows == 25 ? "\x1b[2J" : "\x1b[1J"), std::string::npos) << rows;
        EXPECT_EQ(r.update(cleared), "");
    }
}

TEST(TerminalRender, GlyphsInUtf8OrAscii) {
    Frame f = blank_frame();
    TerminalRenderer utf8 = settled(f, ColourMode::Ansi16, GlyphMode::Utf8);
    TerminalRenderer ascii = settled(f, ColourMode::Ansi16, GlyphMode::Ascii);
    put(f, 1, 1, "\xC9\xCD\xBB\x01");
    EXPECT_EQ(utf8.update(f), "\u2554\u2550\u2557\u263A\r");
    EXPECT_EQ(ascii.update(f), "+=+?\r");
}

}  // namespace
