// Bytes the terminal renderer sends for typical screen changes: a full screen cleared, one
// key echoed at the cursor, a dialog drawn and a full redraw, in each colour and glyph mode.
// Prints a table; run it by hand (build/bin/terminal_bench), it checks nothing.
#include <chrono>
#include <cstdio>
#include <string>

#include "pc/cell.h"
#include "terminal_render.h"

namespace {

using dosrun::ColourMode;
using dosrun::Frame;
using dosrun::GlyphMode;
using dosrun::TerminalRenderer;

Frame filled(uint8_t attr, bool text, int rows) {
    Frame f;
    f.rows = rows;
    const char* words = "Installing the analysis package: copying HX3.EXE to C:\\HX ... ";
    std::size_t n = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < dosrun::kFrameCols; ++x) {
            uint8_t ch = text ? static_cast<uint8_t>(words[n++ % 62]) : ' ';
            f.cells[y][x] = pc::make_cell(ch, attr);
        }
    return f;
}

void put(Frame& f, int x, int y, const std::string& s, uint8_t attr) {
    for (std::size_t i = 0; i < s.size(); ++i)
        f.cells[y - 1][x - 1 + i] = pc::make_cell(static_cast<uint8_t>(s[i]), attr);
}

struct Result {
    std::size_t clear, echo, dialog, redraw;
    double redraw_us;
};

Result measure(ColourMode colours, GlyphMode glyphs, int rows) {
    Result r{};
    Frame text = filled(0x1F, true, rows);
    TerminalRenderer renderer(colours, glyphs);
    renderer.update(text);

    Frame blank = filled(0x07, false, rows);  // clrscr
    if (rows > 25) blank.cells[25] = text.cells[25];
    r.clear = renderer.update(blank).size();

    Frame echo = blank;  // a key typed at a prompt, echoed, the cursor one on
    echo.cursor_x = 8, echo.cursor_y = 5;
    renderer.update(echo);
    put(echo, 8, 5, "y", 0x07);
    echo.cursor_x = 9;
    r.echo = renderer.update(echo).size();

    Frame dialog = echo;  // a 40x8 box with a frame and two lines of text
    for (int y = 9; y <= 16; ++y) put(dialog, 20, y, std::string(40, ' '), 0x4F);
    put(dialog, 20, 9, "\xC9" + std::string(38, '\xCD') + "\xBB", 0x4F);
    put(dialog, 20, 16, "\xC8" + std::string(38, '\xCD') + "\xBC", 0x4F);
    put(dialog, 22, 12, "Insert disk 2 and press Enter", 0x4E);
    r.dialog = renderer.update(dialog).size();

    constexpr int kRounds = 200;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
        renderer.invalidate();
        r.redraw = renderer.update(i % 2 ? text : dialog).size();
    }
    r.redraw_us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count() /
        kRounds;
    return r;
}

}  // namespace

int main() {
    std::printf("%-26s %8s %8s %8s %14s %10s\n", "mode", "clear", "echo", "dialog", "full redraw",
                "redraw us");
    struct Mode {
        const char* name;
        ColourMode colours;
        GlyphMode glyphs;
        int rows;
    } modes[] = {
        {"ANSI 16, UTF-8, 80x26", ColourMode::Ansi16, GlyphMode::Utf8, 26},
        {"true colour, UTF-8, 80x26", ColourMode::TrueColour, GlyphMode::Utf8, 26},
        {"ANSI 16, ASCII, 80x25", ColourMode::Ansi16, GlyphMode::Ascii, 25},
    };
    for (const auto& m : modes) {
        Result r = measure(m.colours, m.glyphs, m.rows);
        std::printf("%-26s %8zu %8zu %8zu %14zu %10.1f\n", m.name, r.clear, r.echo, r.dialog,
                    r.redraw, r.redraw_us);
    }
    std::printf("(bytes sent to the terminal; full redraw: a screen of text after a resize)\n");
    return 0;
}
