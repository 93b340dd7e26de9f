// SETUP's post-copy configuration: sample user studies, the data drive and directory, the sample
// data, the printer, the SYSCONST record, tidying, task files and the start of MSTADD, with the
// retry box of the steps that are offered again when they fail. The current drive and directory
// are shared with the interpreter, so relative names below land where the last CD left them.
// Boxes are given in screen coordinates, texts inside them from 1.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/conio.h"
#include "pc/dos.h"
#include "setup.h"

using namespace conio;

// Makes the program directory current through the interpreter, as the rest relies on.
static void enter_program_directory() {
    std::strcpy(temp2, chgdrive);
    dos::system(temp2);
    std::strcpy(temp, "CD\\");
    std::strcat(temp, chgdir);
    dos::system(temp);
}

static void box(int left, int top, int right, int bottom, int background) {
    window(left, top, right, bottom);
    textbackground(background);
    textcolor(WHITE);
    clrscr();
}

// Says that a step of the configuration failed and offers it again as a failed disk is offered:
// any key returns to try again, ESC ends the run. The box, below the configuration boxes, is
// gone again on return so that the next box is drawn over a clear frame.
void retry_prompt(const char* what) {
    box(12, 18, 67, 21, RED);
    sticks(2, 2, what);
    sticks(2, 3, "Press any key to try again or ESC to abort.");
    putch(7);
    flush_keys();
    get_key(0);
    textbackground(BLACK);
    clrscr();
}

// Ends the run when SYSCONST cannot be created or written, naming the file in `format`.
[[noreturn]] static void sysconst_failed(const char* format, const char* conpath) {
    window(1, 1, 80, 25);
    textbackground(BLUE);
    textcolor(WHITE);
    clrscr();
    cprintf(format, conpath);
    gotoxy(1, 24);
    std::exit(0);
}

// The one-line record: printer code, bi-directional flag, "drive:", "\dir\" and CR LF CR once
// the text-mode stream has turned the line feed into CR LF.
static void build_sysconst(char* syscon, char printer, short bi_dir, char ch, short wrn_flag,
                           const char* dir) {
    syscon[0] = printer;
    syscon[1] = ',';
    syscon[2] = '0' + bi_dir;
    syscon[3] = ',';
    syscon[4] = '"';
    syscon[5] = ch;
    syscon[6] = 0;
    if (wrn_flag == 1) {
        std::strcat(syscon, ":\",\"\\\"\n\r");
    } else {
        std::strcat(syscon, ":\",\"\\");
        std::strcat(syscon, dir);
        std::strcat(syscon, "\\\"\n\r");
    }
}

void set_constants() {
    char hxdatadef[9];
    char hxdatabuffer[128];
    char source_drive[4];
    char wave[30];
    char gain[80];  // room for the task-file copy with a 52-character data directory
    char datadir[200];
    char conpath[200];
    char syscon[200];
    dos::FILE* stream;
    short d;
    char drv;
    signed char ch;
    char ans;
    short result;
    short bi_dir;
    short skip_this;
    short wrn_flag;
    std::size_t len;
    const char* reason;
    int status;

    std::strcpy(hxdatadef, "HX-DATA");
    bi_dir = 0;
    skip_this = 0;
    wrn_flag = 0;
    clrscr();

    enter_program_directory();
    if (dos::access("SYSCONST", 0) == 0) return;

    // Sample user studies, into the program directory.
    std::snprintf(source_drive, sizeof source_drive, "%c:", drive1);
    box(12, 7, 49, 17, BLUE);
    cprintf("\n\r  Do you want to copy Sample User");
    cprintf("\n\r  Studies. [Y/N]: ");
    cprintf("\n\n\r If this is not your first");
    cprintf("\n\r installation, answering (Y)es");
    cprintf("\n\r will overwrite existing");
    cprintf("\n\r Sample User Studies.");
    gotoxy(20, 3);
    do {
        ans = std::toupper(getch());
    } while (ans != 'Y' && ans != 'N');
    if (ans == 'Y') {
        clrscr();
        cprintf("\n\r  Please place your Sample");
        cprintf("\n\r  Data disk in source drive.");
        cprintf("\n\n\r  Press any key to continue.");
        cprintf("\n\n\r  If you don't have a Sample Data");
        cprintf("\n\r  Disk press 'ESC' to continue.");
        if (getch() == 27) skip_this = 1;
        std::snprintf(wave, sizeof wave, "%sWAVE.USS", source_drive);
        if (!skip_this && dos::access(wave, 0) != 0) skip_this = 1;
        if (!skip_this) {
            std::strcpy(gain, "COPY ");
            std::strcat(gain, source_drive);
            std::strcat(gain, "*.USS > nul");
            dos::system(gain);
        }
    }
    dos::system("CD\\");

    // Data drive; the default is the program drive, current since the CD above.
    for (;;) {
        d = dos::getdisk() + 65;
        window(12, 7, 49, 17);
        clrscr();
        box(10, 6, 48, 16, GREEN);
        sticks(3, 2, "Enter the letter corresponding to");
        sticks(3, 3, "the drive where your Helixar data");
        sticks(3, 4, "files will be located.");
        gotoxy(3, 7);
        cprintf("[DEFAULT = %c drive]: ", d);
        flush_keys();
        drv = get_key(1);
        ch = drv == 13 ? d : std::toupper((unsigned char)drv);
        if (ch >= 'A' && ch <= 'Z') break;
    }

    // Data directory, by the program directory's rules with the differences of its own. An
    // entry DOS could not use is asked for again, with the reason in the box.
    reason = nullptr;
    for (;;) {
        box(12, 7, 49, 17, MAGENTA);
        sticks(3, 2, "Enter the name of the directory");
        sticks(3, 3, "Helixar Data will be located.");
        sticks(3, 5, "Press return to accept default.");
        if (reason != nullptr) sticks(3, 9, reason);
        sticks(3, 7, "[DEFAULT = HX-DATA]: ");
        flush_keys();
        get_str(52, hxdatabuffer);
        wrn_flag = 0;
        len = std::strlen(hxdatabuffer);
        std::strcpy(hxdir, hxdatadef);
        if (hxdatabuffer[0] != '\\' && len >= 2) std::strcpy(hxdir, hxdatabuffer);
        if (std::strcmp(hxdatabuffer, "-") == 0) {
            std::strcpy(hxdir, "\\");
            wrn_flag = 1;
        }
        if (hxdatabuffer[0] == '\\' && len >= 2) std::strcpy(hxdir, hxdatabuffer + 1);
        if (std::strcmp(hxdatabuffer, "\\") == 0) {
            std::strcpy(hxdir, "\\");
            wrn_flag = 1;
        }
        len = std::strlen(hxdir);
        if (len > 0 && hxdir[len - 1] == '\\') hxdir[len - 1] = 0;
        if (hxdatabuffer[0] == ' ' && hxdatabuffer[1] == ' ') std::strcpy(hxdir, hxdatadef);
        std::strcpy(datadir, "\\");
        std::strcat(datadir, hxdir);
        reason = entry_refused(hxdatabuffer) ? bad_character : dir_refusal(datadir, 0);
        if (reason == nullptr) break;
    }

    // Create the data directory and make it current, for the sample data below it.
    ddriv[0] = ch;
    ddriv[1] = ':';
    ddriv[2] = 0;
    std::strcpy(spawn_path, ddriv);
    std::strcat(spawn_path, "\\");
    std::strcat(spawn_path, hxdir);
    dos::setdisk(ch - 65);
    std::strcpy(datadir, "\\");
    std::strcat(datadir, hxdir);
    dos::mkdir(datadir);
    dos::chdir(datadir);
    std::strcpy(datadir, "CD\\");
    std::strcat(datadir, hxdir);
    dos::system(datadir);

    prompt_for_data();

    dos::system("CD\\");
    enter_program_directory();

    // Printer.
    box(14, 8, 50, 18, BLUE);
    bi_dir = 0;
    header = "\r          PRINTER SELECTION \n";
    menuarr[0] = "None";
    menuarr[1] = "Epson";
    menuarr[2] = "Dataproducts / IDS";
    menuarr[3] = "IBM";
    menuarr[4] = "Plotwise";
    result = menu(5, 0);

    if (result == '2') {
        do {
            box(16, 9, 51, 19, CYAN);
            cprintf("\n\n\r Print Graphs Bi-Directionally");
            cprintf("\n\n\r       [Y/N]: ");
            ans = std::toupper(get_key(1) & 0xFF);
        } while (ans != 'Y' && ans != 'N');
        if (ans == 'Y') bi_dir = 1;
    }
    if (result == '5') {
        box(15, 9, 75, 18, BLUE);
        cprintf("\n\r  In order to use Plotwise, you must select the type of");
        cprintf("\n\r  printer, printer model, and monitor type from the");
        cprintf("\n\r  System Configuration selection inside of Helixar, or");
        cprintf("\n\r  at the DOS prompt type:  PRSELECT and press return.");
        cprintf("\n\n\r   Press any key to continue.");
        getch();
    }

    if (dos::access("SYSCONST", 0) != 0) {
        std::strcpy(conpath, "SYSCONST");
        stream = dos::fopen(conpath, "w");
        if (stream == nullptr) sysconst_failed("\n\r File %s cannot be opened ", conpath);
        result = result - 1;
        build_sysconst(syscon, result, bi_dir, ch, wrn_flag, hxdir);
        // A record cut short would be taken as the configuration by a later run: remove it.
        bool written = dos::fputs(syscon, stream) >= 0;
        if (dos::fclose(stream) != 0) written = false;
        if (!written) {
            dos::remove(conpath);
            sysconst_failed("\n\r File %s cannot be written ", conpath);
        }
    }

    if (dos::access("hx.exe", 0) == 0) dos::remove("hx.exe");
    if (dos::access("hx.com", 0) == 0) dos::remove("hx.com");

    if (dos::access("MACD-SPR.TSK", 0) == 0) {
        std::strcpy(gain, "COPY *.TSK ");
        std::strcat(gain, ddriv);
        std::strcat(gain, "\\");
        std::strcat(gain, hxdir);
        std::strcat(gain, " > nul");
        dos::system(gain);
    }

    // MSTADD fails when the master file cannot be read or written, a full data disk say.
    while (append_master == 1) {
        status = dos::spawnlp(dos::P_WAIT, "MSTADD.EXE", "MSTADD.EXE", spawn_path, nullptr);
        if (!run_failed(status)) break;
        retry_prompt("The sample data could not be registered.");
    }
}
