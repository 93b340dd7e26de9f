// SETUP's screen: the permanent frame, banner and status bar, the title box, and the output
// helpers every prompt uses. Positions given to window() are screen coordinates from 1; all
// other positions are inside the current window, from 1.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "pc/conio.h"
#include "pc/dos.h"
#include "setup.h"

using namespace conio;

// Sets colours only, so the caller selects the full-screen window and places the cursor before
// printing a value.
void status_line() {
    textbackground(BLACK);
    textcolor(YELLOW);
}

void sticks(short x, short y, const char* text) {
    gotoxy(x, y);
    cputs(text);
}

// Centres on column 40 of an 80-column window: a 40-character text starts at column 20. Texts up
// to 79 characters keep the column at 1 or more.
short center(short row, const char* ln, ...) {
    char buffer[100];
    va_list args;
    va_start(args, ln);
    // A text longer than the buffer is cut rather than allowed to overrun it.
    std::vsnprintf(buffer, sizeof buffer, ln, args);
    va_end(args);
    short len = std::strlen(buffer);
    gotoxy(40 - len / 2, row);
    cputs(buffer);
    return len;
}

// Returns the key's character code, not the item number: choosing item 3 gives 0x33. ESC never
// returns, because get_key ends the run.
short menu(short n, short cflag) {
    short key;
    if (cflag != 1) clrscr();
    cprintf("\n\r %s", header);
    for (short i = 1; i <= n; i++) cprintf("\n\r    %d - %s", i, menuarr[i - 1]);
    for (;;) {
        gotoxy(15, 10);
        // The prompt fills columns 1 to 15, so this wipes a rejected key echoed at column 16.
        cputs("    ");
        gotoxy(1, 10);
        cputs("\r Your choice : ");
        key = get_key(1);
        if (key >= 0x31 && key <= 0x35) return key;
    }
}

void findmemory() {
    dos::REGS regs = {};
    unsigned short size;
    // BIOS interrupt 12h returns the conventional memory size in AX, already in kilobytes.
    dos::int86(0x12, &regs, &regs);
    size = regs.x.ax;
    status_line();
    gotoxy(57, 25);
    cprintf("%d KBytes", size);
}

void findverofdos() {
    int maj = dos::_osmajor;
    int min = dos::_osminor;
    gotoxy(71, 25);
    cprintf("%d.%d", maj, min);
}

void title() {
    textbackground(BLACK);
    textcolor(GREEN);
    clrscr();

    gotoxy(1, 1);
    putch(0xC9);
    // Columns 1 and 80 are left for the corner characters.
    for (short x = 2; x <= 79; x++) {
        gotoxy(x, 1);
        putch(0xCD);
        gotoxy(x, 22);
        putch(0xCD);
    }
    gotoxy(80, 1);
    putch(0xBB);
    for (short y = 2; y <= 21; y++) {
        gotoxy(1, y);
        putch(0xBA);
        gotoxy(80, y);
        putch(0xBA);
    }
    gotoxy(1, 22);
    putch(0xC8);
    gotoxy(80, 22);
    putch(0xBC);

    textcolor(WHITE);
    sticks(4, 2, "H E L I X A R    I N S T A L L A T I O N");
    sticks(68, 2, "Version 3.5");
    sticks(5, 23, "Source         Destination        Bytes free on        RAM        DOS");
    sticks(5, 24, "Drive       Drive & Directory    Specified Drive      Memory    Version");

    // Both print on screen row 25, so they must run before the window shrinks; the second relies
    // on the colours set by the first.
    findmemory();
    findverofdos();

    // From here positions count from the box: (13, 2) is screen column 24, row 7.
    window(12, 6, 67, 19);
    textbackground(BLUE);
    textcolor(WHITE);
    clrscr();
    sticks(13, 2, "<<<   H E L I X A R   >>>");
    sticks(10, 5, "Technical Analysis for the Personal Computer");
    sticks(18, 7, "Helixar Software, Inc.");
    sticks(8, 9, "(C) Helixar Software, Inc. All rights reserved.");
    sticks(6, 11, "Press any key to continue installing Helixar.");
    sticks(28, 12, "or");
    sticks(10, 13, "Press ESC to Abort installing Helixar.");

    // Without this, a key typed ahead would dismiss the title unseen, or abort if it were ESC.
    flush_keys();
    get_key(0);
}
