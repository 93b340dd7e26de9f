// SETUP's keyboard: single keys with the common ESC abort, one echoed line of text, and
// dropping keys typed ahead. Echo lands at the cursor of the current window.
#include <cstdlib>
#include <cstring>

#include "pc/conio.h"
#include "setup.h"

using namespace conio;

void flush_keys() {
    while (kbhit()) getch();
}

void abort_by_user() {
    window(1, 1, 80, 25);
    textcolor(WHITE);
    textbackground(BLUE);
    clrscr();
    cprintf("\n\rInstallation Aborted by user.");
    gotoxy(1, 23);
    std::exit(0);
}

// An extended key comes back as 256 plus its second code, so it never reads as ESC.
short get_key(short echo) {
    short value = getch();
    if (value == 0) value = 256 + getch();
    if (echo) putch(value & 0xFF);
    if (value == 27) abort_by_user();
    return value;
}

short get_str(short str_len, char* str) {
    short num = 0;
    int c;
    std::memset(str, 0, str_len + 1);
    for (;;) {
        c = getch();
        if (c == 0) {
            getch();
        } else if (c == 8) {
            if (num > 0) {
                putch(8);
                putch(' ');
                putch(8);
                num--;
                str[num] = 0;
            }
        } else if (c == 13) {
            return num >= 2 ? num : 13;
        } else if (c == 27) {
            return 0;
        } else if (c >= 0x20 && c <= 0x7F && num < str_len) {
            putch(c);
            str[num] = c;
            num++;
        }
    }
}
