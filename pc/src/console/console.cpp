// The text console: the per-program window and colours over the machine's shared video memory
// and cursor. Window corners are screen coordinates from 1; gotoxy/wherex/wherey speak in window
// coordinates from 1. Also the DOS console device (teletype), which ignores the window.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "pc/cell.h"
#include "pc/conio.h"
#include "pc/format.h"
#include "pc/machine.h"
#include "pc/trace.h"

namespace pc {

ConsoleState& console_state() {
    static ConsoleState state;
    return state;
}

namespace {

void set_cell(MachineState& m, int x, int y, uint8_t ch, uint8_t attr) {
    m.cells[y - 1][x - 1] = make_cell(ch, attr);
}

// The teletype writes a character into a cell and leaves its attribute.
void keep_attr_put(MachineState& m, int x, int y, uint8_t ch) {
    set_cell(m, x, y, ch, cell_attr(m.cells[y - 1][x - 1]));
}

// Moves the rows top+1..bottom of columns left..right up by one and blanks the bottom row.
void scroll_up(MachineState& m, int left, int top, int right, int bottom, uint8_t attr) {
    for (int y = top; y < bottom; ++y)
        for (int x = left; x <= right; ++x) m.cells[y - 1][x - 1] = m.cells[y][x - 1];
    for (int x = left; x <= right; ++x) set_cell(m, x, bottom, ' ', attr);
}

void ring_bell(MachineState& m) {
    m.bell_count.fetch_add(1, std::memory_order_seq_cst);
    notify_screen_changed(m);
    trace("bell");
}

void changed(MachineState& m) {
    m.video_seq.fetch_add(1, std::memory_order_seq_cst);
    notify_screen_changed(m);
}

// One character of console output at the cursor, inside the current window.
void window_put(MachineState& m, const ConsoleState& w, unsigned char c) {
    int x = m.cursor_x, y = m.cursor_y;
    switch (c) {
        case 7:
            ring_bell(m);
            return;
        case 8:
            if (x > w.left) --x;
            break;
        case 10:
            ++y;
            break;
        case 13:
            x = w.left;
            break;
        default:
            set_cell(m, x, y, c, w.attr);
            ++x;
    }
    if (x > w.right) {
        x = w.left;
        ++y;
    }
    if (y > w.bottom) {
        scroll_up(m, w.left, w.top, w.right, w.bottom, w.attr);
        y = w.bottom;
    }
    m.cursor_x = static_cast<uint8_t>(x);
    m.cursor_y = static_cast<uint8_t>(y);
}

}  // namespace

void teletype_write(const char* data, std::size_t len) {
    MachineState& m = machine();
    for (std::size_t i = 0; i < len; ++i) {
        auto c = static_cast<unsigned char>(data[i]);
        int x = m.cursor_x, y = m.cursor_y;
        switch (c) {
            case 7:
                ring_bell(m);
                continue;
            case 8:
                if (x > 1) --x;
                break;
            case 9:
                // The console device expands a tab with blanks to the next multiple of 8.
                do {
                    keep_attr_put(m, x, y, ' ');
                    ++x;
                } while ((x - 1) % 8 != 0 && x <= kCols);
                break;
            case 10:
                ++y;
                break;
            case 13:
                x = 1;
                break;
            default:
                keep_attr_put(m, x, y, c);
                ++x;
        }
        if (x > kCols) {
            x = 1;
            ++y;
        }
        if (y > kRows) {
            // The new bottom row takes the attribute of the row it replaces, as the BIOS does.
            uint8_t attr = cell_attr(m.cells[kRows - 1][x - 1]);
            scroll_up(m, 1, 1, kCols, kRows, attr);
            y = kRows;
        }
        m.cursor_x = static_cast<uint8_t>(x);
        m.cursor_y = static_cast<uint8_t>(y);
    }
    changed(m);
}

}  // namespace pc

namespace conio {

using pc::console_state;
using pc::machine;

void window(int left, int top, int right, int bottom) {
    if (left < 1 || top < 1 || right > pc::kCols || bottom > pc::kRows || left > right ||
        top > bottom)
        return;
    auto& w = console_state();
    w.left = left;
    w.top = top;
    w.right = right;
    w.bottom = bottom;
    auto& m = machine();
    m.cursor_x = static_cast<uint8_t>(left);
    m.cursor_y = static_cast<uint8_t>(top);
    pc::changed(m);
}

void clrscr() {
    auto& w = console_state();
    auto& m = machine();
    for (int y = w.top; y <= w.bottom; ++y)
        for (int x = w.left; x <= w.right; ++x) pc::set_cell(m, x, y, ' ', w.attr);
    m.cursor_x = static_cast<uint8_t>(w.left);
    m.cursor_y = static_cast<uint8_t>(w.top);
    pc::changed(m);
}

void clreol() {
    auto& w = console_state();
    auto& m = machine();
    for (int x = m.cursor_x; x <= w.right; ++x) pc::set_cell(m, x, m.cursor_y, ' ', w.attr);
    pc::changed(m);
}

void gotoxy(int x, int y) {
    auto& w = console_state();
    if (x < 1 || y < 1 || x > w.right - w.left + 1 || y > w.bottom - w.top + 1) return;
    auto& m = machine();
    m.cursor_x = static_cast<uint8_t>(w.left + x - 1);
    m.cursor_y = static_cast<uint8_t>(w.top + y - 1);
    pc::changed(m);
}

int wherex() {
    return machine().cursor_x - console_state().left + 1;
}
int wherey() {
    return machine().cursor_y - console_state().top + 1;
}

// Text colours 0-15 (and the blink bit 128); background colours 0-7.
void textcolor(int colour) {
    auto& a = console_state().attr;
    a = static_cast<unsigned char>((a & 0x70) | (colour & 0x8F));
}

void textbackground(int colour) {
    auto& a = console_state().attr;
    a = static_cast<unsigned char>((a & 0x8F) | ((colour & 0x07) << 4));
}

void textattr(int attr) {
    console_state().attr = static_cast<unsigned char>(attr);
}

int putch(int c) {
    auto& m = machine();
    pc::window_put(m, console_state(), static_cast<unsigned char>(c));
    pc::changed(m);
    return static_cast<unsigned char>(c);
}

int cputs(const char* text) {
    auto& m = machine();
    const auto& w = console_state();
    int last = 0;
    for (const char* p = text; *p; ++p) {
        pc::window_put(m, w, static_cast<unsigned char>(*p));
        last = static_cast<unsigned char>(*p);
    }
    pc::changed(m);
    return last;
}

int cprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = pc::vformat(format, args);
    va_end(args);
    auto& m = machine();
    const auto& w = console_state();
    for (char c : text) pc::window_put(m, w, static_cast<unsigned char>(c));
    pc::changed(m);
    return static_cast<int>(text.size());
}

}  // namespace conio
