// The text console as a program sees it: a current window (screen coordinates from 1, positions
// inside it from 1), two current colours, output at the shared cursor, and the keyboard.
// Window and colours are per program (C run-time state); the screen and cursor are the machine's.
#pragma once

#include <cstddef>

namespace conio {

enum Colour {
    BLACK,
    BLUE,
    GREEN,
    CYAN,
    RED,
    MAGENTA,
    BROWN,
    LIGHTGRAY,
    DARKGRAY,
    LIGHTBLUE,
    LIGHTGREEN,
    LIGHTCYAN,
    LIGHTRED,
    LIGHTMAGENTA,
    YELLOW,
    WHITE
};

void window(int left, int top, int right, int bottom);
void clrscr();
void clreol();
void gotoxy(int x, int y);
int wherex();
int wherey();
void textcolor(int colour);
void textbackground(int colour);
void textattr(int attr);
int cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int cputs(const char* text);
int putch(int c);

int getch();
int kbhit();

}  // namespace conio

namespace pc {

// The console operations above, for the DOS standard output teletype and for tests.
struct ConsoleState {
    int left = 1, top = 1, right = 80, bottom = 25;
    unsigned char attr = 0x07;
};
ConsoleState& console_state();

// Teletype output over the whole screen, keeping the attributes of the cells it writes (the
// DOS console device). `\n` here is a bare line feed; text-mode translation is the caller's.
void teletype_write(const char* data, std::size_t len);

}  // namespace pc
