// SETUP's driver: the one straight installation sequence and the completion screen. Positions
// are screen coordinates from 1 (the full-screen window).
#include <cstdlib>

#include "pc/conio.h"
#include "pc/dos.h"
#include "setup.h"

using namespace conio;

int main() {
    clrscr();
    window(1, 1, 80, 25);
    title();

    // Only the title box goes; frame, banner and status bar stay for the whole run.
    textbackground(BLACK);
    clrscr();

    window(1, 1, 80, 25);
    status_line();
    proceed();
    drive2 = get_drive2();
    get_disp_bytes(drive2);
    myhdrive = drive2 - 64;
    show_space();
    get_dir(drive2);
    get_bytes();

    window(1, 1, 80, 25);
    status_line();
    dos::mkdir(path);  // normally there from get_dir already
    copy_program();
    set_constants();
    finish_msg();
}

void finish_msg() {
    window(1, 1, 80, 25);
    textcolor(WHITE);
    textbackground(BLUE);
    clrscr();
    center(6, "Helixar has been successfully installed.");
    center(7, "Please store your original program disks in a safe place.");
    center(8, " To start Helixar, type HX and press the return key.");
    gotoxy(1, 24);
    std::exit(0);
}
