// Output to the real terminal: a frame of PC text cells (character code page 437 in the low
// byte, attribute in the high byte) and a cursor turned into the bytes that bring the terminal
// from what it shows to that frame. Keeps a copy of what the terminal shows and sends only the
// difference: no colour change when the colour is already set, the cheapest cursor move, an
// erase where a run of blanks makes it cheaper. Terminal coordinates from 1; the first rows
// (25, or 24 of the PC's 25 on a 24-row terminal) are the PC screen, the row after them the
// status line when there is one. Nothing is ever drawn right of column 80, nor below the
// frame's rows. Knows nothing of DOS.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace dosrun {

enum class ColourMode { Ansi16, TrueColour };
enum class GlyphMode { Utf8, Ascii };

inline constexpr int kFrameCols = 80;
inline constexpr int kFrameMaxRows = 26;

struct Frame {
    std::array<std::array<uint16_t, kFrameCols>, kFrameMaxRows> cells{};
    int rows = 25;                   // screen_rows, or one more with the status line
    int screen_rows = 25;            // 25, or 24 when the terminal shows 24 of the PC's rows
    int cursor_x = 1, cursor_y = 1;  // from 1, in the frame's rows
};

// Output modes from the environment: COLORTERM (truecolor, 24bit) and the locale
// (LC_ALL, else LC_CTYPE, else LANG, naming UTF-8).
ColourMode colour_mode_from_env();
GlyphMode glyph_mode_from_env();

class TerminalRenderer {
  public:
    TerminalRenderer(ColourMode colours, GlyphMode glyphs) : colours_(colours), glyphs_(glyphs) {}

    // The terminal is `cols` wide. Wider than the frame, erases to the end of a line or of
    // the screen would colour cells beyond column 80: then only the frame's cells are erased.
    void set_terminal_cols(int cols) { wide_ = cols > kFrameCols; }

    // The bytes that make the terminal show `frame`; empty when it already does.
    std::string update(const Frame& frame);
    // The bytes that scroll the terminal's `screen_rows` rows (the whole terminal) by one row
    // in default colours: up (`by` 1: what was row 2 is row 1) or down (`by` -1). The copy
    // of what is shown moves with them, so that the next update draws only the new row.
    std::string scroll(int by, int screen_rows);
    // The terminal's contents, colours and cursor are unknown (at start, after a resize or
    // anything else written to it): the next update draws everything.
    void invalidate();
    // The bytes for leaving: colours reset, the status line erased, and the cursor where the
    // shell's prompt is to come, on the line after the PC cursor or after the last row
    // in use, whichever is lower (at the PC cursor itself when it starts a line below the rest).
    std::string leave(const Frame& frame);

  private:
    static constexpr uint32_t kUnknown = 0xFFFFFFFF;
    static constexpr int kPenUnknown = -1;

    void move_to(std::string& out, int row, int col);
    void set_pen(std::string& out, int attr);
    void glyph(std::string& out, uint8_t code);
    void put_cell(std::string& out, int row, int col, uint16_t cell);
    void erase_screen_if_cheaper(std::string& out, const Frame& frame);
    void update_row(std::string& out, const Frame& frame, int row);

    ColourMode colours_;
    GlyphMode glyphs_;
    std::array<std::array<uint32_t, kFrameCols>, kFrameMaxRows> shown_{};
    int shown_rows_ = 0;
    int pen_ = kPenUnknown;
    int cur_row_ = 0, cur_col_ = 0;  // 0: unknown
    bool first_ = true;
    bool wide_ = false;
};

}  // namespace dosrun
