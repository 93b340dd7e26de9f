// SETUP's driver: the shared installation state, the one straight installation sequence and the
// completion screen. Positions are screen coordinates from 1 (the full-screen window).
#include <cstdlib>

#include "pc/conio.h"
#include "pc/dos.h"
#include "setup.h"

using namespace conio;

char drive1;
char drive2;
short chkfreedrv;
unsigned char myhdrive;
char path[80];
char chgdrive[128];
char chgdir[128];
short append_master;
const char* header;
const char* menuarr[10];

char hxdirdefault[5] = "HX";
char hxdirbuffer[128];
char hxdir[200];
char ddriv[200];
char spawn_path[60];
char temp[128];
char temp2[128];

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
