// Output to the real terminal: the copy of what it shows, the difference to a new frame, and
// the escape sequences (ECMA-48 as xterm speaks it) that send it. Terminal coordinates from 1.
// An attribute is the PC's: text colour in bits 0-3, background in bits 4-6, and bit 7 blink
// (DOS text mode with blinking on, its default), sent as SGR 5.
#include "terminal_render.h"

#include <cstdlib>
#include <string_view>

#include "pc/cell.h"
#include "pc/cp437.h"

namespace dosrun {

namespace {

struct Rgb {
    uint8_t r, g, b;
};

// The VGA text palette, in the PC's colour order.
constexpr Rgb kVga[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

// The PC numbers its colours blue-green-red (1 blue, 4 red), ANSI red-green-blue (1 red,
// 4 blue): the ANSI colour of each PC colour 0-7. Brown is ANSI's yellow.
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr uint32_t cell_of(uint16_t v) {
    return v;
}
// What was shown is a cell or kUnknown, which these are never asked about.
constexpr int attr_of(uint32_t cell) {
    return pc::cell_attr(static_cast<uint16_t>(cell));
}
constexpr uint8_t code_of(uint32_t cell) {
    return pc::cell_char(static_cast<uint16_t>(cell));
}
constexpr bool is_blank(uint32_t cell) {
    return pc::cell_is_blank(static_cast<uint16_t>(cell));
}

void number(std::string& out, int n) {
    out += std::to_string(n);
}

// CSI n X, with n left out where it is 1.
void csi_count(std::string& out, int n, char final) {
    out += "\x1b[";
    if (n != 1) number(out, n);
    out += final;
}

void cup(std::string& out, int row, int col) {
    out += "\x1b[";
    if (row != 1 || col != 1) number(out, row);
    if (col != 1) {
        out += ';';
        number(out, col);
    }
    out += 'H';
}

void colour(std::string& out, ColourMode mode, bool background, int pc) {
    if (mode == ColourMode::TrueColour) {
        const Rgb& c = kVga[pc];
        out += background ? "48;2;" : "38;2;";
        number(out, c.r);
        out += ';';
        number(out, c.g);
        out += ';';
        number(out, c.b);
    } else if (background) {
        number(out, 40 + kAnsiOfPc[pc & 7]);
    } else {
        number(out, (pc < 8 ? 30 : 90) + kAnsiOfPc[pc & 7]);
    }
}

bool names_utf8(std::string_view locale) {
    std::string low;
    for (char c : locale) low += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    return low.find("utf-8") != std::string::npos || low.find("utf8") != std::string::npos;
}

}  // namespace

ColourMode colour_mode_from_env() {
    const char* c = std::getenv("COLORTERM");
    std::string_view v = c ? c : "";
    return v == "truecolor" || v == "24bit" ? ColourMode::TrueColour : ColourMode::Ansi16;
}

GlyphMode glyph_mode_from_env() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) return names_utf8(v) ? GlyphMode::Utf8 : GlyphMode::Ascii;
    }
    return GlyphMode::Ascii;
}

void TerminalRenderer::invalidate() {
    for (auto& row : shown_) row.fill(kUnknown);
    pen_ = kPenUnknown;
    cur_row_ = cur_col_ = 0;
}

void TerminalRenderer::set_pen(std::string& out, int attr) {
    if (pen_ == attr) return;
    std::string params;
    auto add = [&params](auto&& write) {
        if (!params.empty()) params += ';';
        write();
    };
    int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
    bool blink = attr & 0x80;
    if (pen_ == kPenUnknown) {
        params = "0";
        if (blink) params += ";5";
        add([&] { colour(params, colours_, false, fg); });
        add([&] { colour(params, colours_, true, bg); });
    } else {
        if (blink != bool(pen_ & 0x80)) add([&] { params += blink ? "5" : "25"; });
        if (fg != (pen_ & 0x0F)) add([&] { colour(params, colours_, false, fg); });
        if (bg != ((pen_ >> 4) & 0x07)) add([&] { colour(params, colours_, true, bg); });
    }
    out += "\x1b[" + params + "m";
    pen_ = attr;
}

void TerminalRenderer::glyph(std::string& out, uint8_t code) {
    if (glyphs_ == GlyphMode::Utf8)
        pc::append_utf8(out, pc::cp437_to_unicode(code));
    else
        out += pc::cp437_to_ascii(code);
}

// The shortest of: an absolute move; a vertical move (LF one row down, CUD, CUU) and then a
// horizontal one (CUF, CUB, CR and CUF, or the glyphs already shown in a short gap, written
// again). After the last column the terminal waits to wrap: only CR is sure to leave that.
void TerminalRenderer::move_to(std::string& out, int row, int col) {
    if (cur_row_ == row && cur_col_ == col) return;
    std::string best;
    cup(best, row, col);
    if (cur_row_ > 0) {
        bool waiting_to_wrap = cur_col_ > kFrameCols;
        std::string vertical;
        if (row == cur_row_ + 1)
            vertical = "\n";
        else if (row > cur_row_)
            csi_count(vertical, row - cur_row_, 'B');
        else if (row < cur_row_)
            csi_count(vertical, cur_row_ - row, 'A');

        auto consider = [&best](std::string candidate) {
            if (candidate.size() < best.size()) best = std::move(candidate);
        };
        std::string from_cr = "\r" + vertical;
        if (col > 1) csi_count(from_cr, col - 1, 'C');
        consider(from_cr);
        if (!waiting_to_wrap) {
            std::string v = vertical;
            if (col > cur_col_) csi_count(v, col - cur_col_, 'C');
            if (col < cur_col_) csi_count(v, cur_col_ - col, 'D');
            consider(v);
            if (row == cur_row_ && col > cur_col_ && col - cur_col_ <= 4 && pen_ != kPenUnknown) {
                std::string again;
                bool usable = true;
                for (int c = cur_col_; c < col && usable; ++c) {
                    uint32_t cell = shown_[row - 1][c - 1];
                    usable = cell != kUnknown && attr_of(cell) == pen_;
                    if (usable) glyph(again, code_of(cell));
                }
                if (usable) consider(again);
            }
        }
    }
    out += best;
    cur_row_ = row;
    cur_col_ = col;
}

void TerminalRenderer::put_cell(std::string& out, int row, int col, uint16_t cell) {
    move_to(out, row, col);
    set_pen(out, attr_of(cell));
    glyph(out, code_of(cell));
    shown_[row - 1][col - 1] = cell_of(cell);
    cur_col_ = col + 1;  // past the last column: waiting to wrap
}

// When many rows become blanks of one attribute (a clear screen), one erase of the whole
// PC screen and redrawing what is not blank is cheaper than row by row.
void TerminalRenderer::erase_screen_if_cheaper(std::string& out, const Frame& frame) {
    if (wide_) return;  // ED would colour the cells right of the frame
    const int kScreenRows = frame.screen_rows;
    constexpr int kRowErase = 10;     // about what erasing one row costs: move, colour, EL
    constexpr int kScreenErase = 24;  // move, colour, ED
    int rows_of[256] = {};
    for (int r = 0; r < kScreenRows; ++r) {
        const auto& want = frame.cells[r];
        uint32_t first = cell_of(want[0]);
        bool uniform = is_blank(first);
        bool differs = false;
        for (int c = 0; c < kFrameCols && uniform; ++c) {
            uniform = is_blank(want[c]) && attr_of(want[c]) == attr_of(first);
            differs |= shown_[r][c] != cell_of(want[c]);
        }
        if (uniform && differs) ++rows_of[attr_of(first)];
    }
    int attr = 0;
    for (int a = 1; a < 256; ++a)
        if (rows_of[a] > rows_of[attr]) attr = a;
    if (rows_of[attr] < 2) return;
    // What the erase would cost on top: cells shown right now that it would wipe.
    int wiped = 0;
    for (int r = 0; r < kScreenRows; ++r)
        for (int c = 0; c < kFrameCols; ++c) {
            uint32_t want = cell_of(frame.cells[r][c]);
            if (shown_[r][c] == want && !(is_blank(want) && attr_of(want) == attr)) ++wiped;
        }
    if (rows_of[attr] * kRowErase <= kScreenErase + wiped) return;

    set_pen(out, attr);
    if (frame.rows == kScreenRows) {
        out += "\x1b[2J";
    } else {  // keep the status line: erase from the top to the end of the last screen row
        move_to(out, kScreenRows, kFrameCols);
        out += "\x1b[1J";
    }
    for (int r = 0; r < kScreenRows; ++r)
        shown_[r].fill(cell_of(pc::make_cell(' ', static_cast<uint8_t>(attr))));
}

void TerminalRenderer::update_row(std::string& out, const Frame& frame, int row) {
    const auto& want = frame.cells[row - 1];
    auto& have = shown_[row - 1];
    // From `tail` on, the row is blanks of one attribute: an erase to the end of the line.
    int tail = kFrameCols + 1;
    if (is_blank(want[kFrameCols - 1])) {
        int attr = attr_of(want[kFrameCols - 1]);
        tail = kFrameCols;
        while (tail > 1 && is_blank(want[tail - 2]) && attr_of(want[tail - 2]) == attr) --tail;
    }
    for (int col = 1; col <= kFrameCols; ++col) {
        if (have[col - 1] == cell_of(want[col - 1])) continue;
        if (col >= tail) {
            int changed = 0;
            for (int c = col; c <= kFrameCols; ++c) changed += have[c - 1] != cell_of(want[c - 1]);
            if (changed > 3) {
                move_to(out, row, col);
                set_pen(out, attr_of(want[col - 1]));
                if (wide_) {  // ECH: these cells only, not the rest of the terminal's line
                    csi_count(out, kFrameCols + 1 - col, 'X');
                } else {
                    out += "\x1b[K";
                }
                for (int c = col; c <= kFrameCols; ++c) have[c - 1] = cell_of(want[c - 1]);
                return;
            }
        }
        put_cell(out, row, col, want[col - 1]);
    }
}

std::string TerminalRenderer::update(const Frame& frame) {
    if (first_) {
        invalidate();
        first_ = false;
    }
    if (frame.rows != shown_rows_) {
        for (int r = frame.screen_rows; r < kFrameMaxRows; ++r) shown_[r].fill(kUnknown);
        shown_rows_ = frame.rows;
    }
    std::string out;
    erase_screen_if_cheaper(out, frame);
    for (int row = 1; row <= frame.rows; ++row) update_row(out, frame, row);
    int x = frame.cursor_x < 1 ? 1 : frame.cursor_x > kFrameCols ? kFrameCols : frame.cursor_x;
    int y = frame.cursor_y < 1                   ? 1
            : frame.cursor_y > frame.screen_rows ? frame.screen_rows
                                                 : frame.cursor_y;
    move_to(out, y, x);
    return out;
}

std::string TerminalRenderer::scroll(int by, int screen_rows) {
    std::string out;
    if (by == 0) return out;
    // Default colours, so that the row scrolled in is blank all across, right of 80 too.
    out += "\x1b[0m";
    pen_ = kPenUnknown;
    if (by > 0) {
        move_to(out, screen_rows, 1);
        out += "\n";  // at the bottom row: the terminal scrolls up
        for (int r = 0; r + 1 < screen_rows; ++r) shown_[r] = shown_[r + 1];
        shown_[screen_rows - 1].fill(kUnknown);
    } else {
        move_to(out, 1, 1);
        out += "\x1bM";  // reverse index at the top row: the terminal scrolls down
        for (int r = screen_rows - 1; r > 0; --r) shown_[r] = shown_[r - 1];
        shown_[0].fill(kUnknown);
    }
    return out;
}

std::string TerminalRenderer::leave(const Frame& frame) {
    std::string out;
    out += "\x1b[0m";
    pen_ = kPenUnknown;
    if (frame.rows > frame.screen_rows) {  // the status line goes, in default colours
        move_to(out, frame.screen_rows + 1, 1);
        out += "\x1b[K";
    }
    const int rows = frame.screen_rows;
    int last_used = 0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < kFrameCols; ++c)
            if (!is_blank(frame.cells[r][c]) || (attr_of(frame.cells[r][c]) & 0x70))
                last_used = r + 1;
    int y = frame.cursor_y < 1 ? 1 : frame.cursor_y > rows ? rows : frame.cursor_y;
    if (y > last_used && frame.cursor_x <= 1) {
        move_to(out, y, 1);
    } else {
        move_to(out, y > last_used ? y : last_used, 1);
        out += "\r\n";
        cur_row_ = cur_col_ = 0;
    }
    return out;
}

}  // namespace dosrun
