// SETUP's target selection: the source and program drive prompts, the program directory entry
// and its path rules, the test of a directory path that DOS could not use (for both directory
// entries), and the free-space figure and check. Boxes are given to window() in screen
// coordinates; texts are placed inside the box, from 1. Status bar values go to row 25.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pc/conio.h"
#include "pc/dos.h"
#include "pc/dos_path.h"
#include "setup.h"

using namespace conio;

// Given in the troubleshooting text shown when the user gives up at the directory warning.
static const char support_phone[] = "(555) 014-3582";

// Characters the interpreter would take as redirection or a pipe, and the quote that would end
// a quoted field of SYSCONST: a directory name holding one is asked for again.
bool entry_refused(const char* entry) {
    return std::strpbrk(entry, "<>|\"") != nullptr;
}

// The reasons a directory prompt shows in its box when it asks again.
const char bad_character[] = "Invalid character in directory name.";
static const char two_backslashes[] = "Two backslashes in directory name.";
static const char bad_name[] = "Invalid directory name.";
static const char too_long[] = "Directory name is too long.";
static const char no_parent[] = "Parent directory does not exist.";

// Why DOS could not use `dir` as a directory, or null when it can. `dir` is a path as the entry
// rules formed it: an optional drive and colon, a root backslash, parts separated by single
// backslashes, and one backslash may end it. Parts longer than 8.3 are fine: DOS cuts them.
// With `parent_needed` the parent of the last part must be a directory, when the drive is there
// at all (on a missing drive making the directory fails and its warning says so).
const char* dir_refusal(const char* dir, int parent_needed) {
    const char* root;
    const char* p;
    const char* part;
    const char* last_part = nullptr;
    char root_dir[4];
    char parent[80];
    int len, dots, name_len, ext_len, is_dir;
    int stored = 0;
    dos::ffblk found;

    root = dir[0] != 0 && dir[1] == ':' ? dir + 2 : dir;
    for (p = root; *p; p++)
        if (*p != '\\' && pc::dosfs::refused_char((unsigned char)*p)) return bad_character;

    p = *root == '\\' ? root + 1 : root;
    while (*p) {
        part = p;
        while (*p && *p != '\\') p++;
        len = (int)(p - part);
        if (len == 0) return two_backslashes;
        if (*p == '\\') p++;
        dots = name_len = ext_len = 0;
        for (int i = 0; i < len; i++) {
            if (part[i] == '.')
                dots++;
            else if (dots == 0)
                name_len++;
            else
                ext_len++;
        }
        // ".", ".." and ".X" have no name; "A.B.C" has two extensions.
        if (name_len == 0 || dots > 1 || pc::dosfs::is_device_name(std::string_view(part, len)))
            return bad_name;
        // As DOS keeps the part: its name and extension cut to their lengths.
        if (name_len > (int)pc::dosfs::kMaxName) name_len = (int)pc::dosfs::kMaxName;
        if (ext_len > (int)pc::dosfs::kMaxExtension) ext_len = (int)pc::dosfs::kMaxExtension;
        stored += 1 + name_len + (ext_len ? 1 + ext_len : 0);
        last_part = part;
    }
    if (stored > (int)pc::dosfs::kMaxDirectory) return too_long;

    if (!parent_needed || last_part == nullptr || last_part - 1 <= root) return nullptr;
    if (root != dir) {
        root_dir[0] = dir[0];
        root_dir[1] = ':';
        root_dir[2] = '\\';
        root_dir[3] = 0;
    } else {
        std::strcpy(root_dir, "\\");
    }
    if (dos::access(root_dir, 0) != 0) return nullptr;
    len = (int)(last_part - 1 - dir);
    std::memcpy(parent, dir, len);
    parent[len] = 0;
    if (dos::findfirst(parent, &found, dos::FA_DIREC) != 0) return no_parent;
    is_dir = (found.ff_attrib & dos::FA_DIREC) != 0;
    dos::findclose(&found);
    return is_dir ? nullptr : no_parent;
}

void proceed() {
    char drv;
    window(14, 6, 54, 16);
    textbackground(BLUE);
    textcolor(WHITE);
    clrscr();
    sticks(3, 2, "Enter your Source drive ('A' or 'B'). ");
    sticks(3, 3, "This is the floppy drive you are");
    sticks(3, 4, "installing Helixar from.");
    cprintf("\n\n\r   [DEFAULT = A: drive] : ");
    do {
        flush_keys();
        drv = get_key(1);
        if (drv == 27) {
            // Only an extended key whose second code is 27 gets here; ESC itself aborted.
            window(1, 1, 80, 25);
            clrscr();
            cprintf("\n\rABORTED BY USER..");
            std::exit(0);
        }
        drive1 = drv == 13 ? 'A' : std::toupper((unsigned char)drv);
    } while (drive1 != 'A' && drive1 != 'B');
    window(1, 1, 80, 25);
    status_line();
    gotoxy(6, 25);
    cprintf("%c:\\", drive1);
}

char get_drive2() {
    short d;
    char drv;
    signed char ch;
    for (;;) {
        d = dos::getdisk() + 'A';
        window(16, 7, 55, 17);
        textbackground(GREEN);
        textcolor(WHITE);
        clrscr();
        sticks(3, 2, "Enter the letter corresponding to the");
        sticks(3, 3, "drive on which you wish to install");
        sticks(3, 4, "Helixar.");
        cprintf("\n\n\r   [DEFAULT = %c drive] : ", d);
        flush_keys();
        drv = get_key(1);
        ch = drv == 13 ? d : std::toupper((unsigned char)drv);
        if (ch >= 'C' && ch <= 'Z') break;
    }
    chkfreedrv = ch - 64;
    return ch;
}

// Ends the run when the user gives up at the directory warning, with hints for getting help.
// The text goes to DOS standard output, where every line feed starts a new line.
[[noreturn]] static void troubleshooting_abort() {
    window(1, 1, 80, 25);
    textbackground(BLUE);
    textcolor(WHITE);
    clrscr();
    dos::printf("Helixar Installation Aborted by user.");
    dos::printf("\n\nIf you feel you are experiencing difficulty during the installation of");
    dos::printf("\nHelixar, please be certain that you have the following:");
    dos::printf("\n\n          1) 640K RAM Available memory.");
    dos::printf("\n          2) At least 2.5 Megabytes available on Hard Drive.");
    dos::printf("\n          3) EGA or higher with 256K on video board.");
    dos::printf("\n          4) MS-DOS Version 3.0 or greater.");
    dos::printf("\n\n\n\nIf you are still experiencing difficulty, please call Helixar");
    dos::printf("\nSupport Department at:  %s.", support_phone);
    dos::fflush(dos::std_out());
    gotoxy(1, 24);
    std::exit(0);
}

// Forms `path` and `chgdir` from the entry in `hxdirbuffer`; `path` holds "D:\" before.
// Each rule looks at the entry as typed; a later rule overrides an earlier one. path[3] = 0
// cuts path back to the drive's root, "D:\".
static void form_program_dir() {
    std::size_t len;
    len = std::strlen(hxdirbuffer);
    path[3] = 0;
    std::strcat(path, hxdirdefault);
    std::strcpy(chgdir, hxdirdefault);
    if (hxdirbuffer[0] != '\\' && len >= 2) {
        path[3] = 0;
        std::strcat(path, hxdirbuffer);
        std::strcpy(chgdir, hxdirbuffer);
    }
    if (std::strcmp(hxdirbuffer, "-") == 0) {
        path[3] = 0;
        std::strcat(path, "\\");
        std::strcpy(chgdir, "\\");
    }
    if (hxdirbuffer[0] == '\\' && len >= 2) {
        path[2] = 0;
        std::strcat(path, hxdirbuffer);
        std::strcpy(chgdir, hxdirbuffer);
    }
    if (std::strcmp(hxdirbuffer, "\\") == 0) {
        path[3] = 0;
        std::strcat(path, "\\");
        std::strcpy(chgdir, "\\");
    }
    if (path[std::strlen(path) - 1] == '\\') path[std::strlen(path) - 1] = 0;
    if (hxdirbuffer[0] == ' ' && hxdirbuffer[1] == ' ') {
        path[3] = 0;
        std::strcat(path, hxdirdefault);
        std::strcpy(chgdir, hxdirdefault);
    }
}

void get_dir(char drive) {
    int answer;
    const char* reason;

    path[0] = drive;
    path[1] = ':';
    path[2] = 0;
    std::strcpy(chgdrive, path);
    std::strcat(path, "\\");

    reason = nullptr;
    for (;;) {
        window(18, 8, 56, 18);
        textbackground(BLUE);
        textcolor(WHITE);
        clrscr();
        sticks(3, 4, "Enter the name of the directory");
        sticks(3, 5, "where Helixar is to be installed.");
        if (reason != nullptr) sticks(3, 10, reason);
        sticks(3, 8, "[DEFAULT = HX] : ");
        flush_keys();
        get_str(52, hxdirbuffer);
        form_program_dir();
        reason = entry_refused(hxdirbuffer) ? bad_character : dir_refusal(path, 1);
        if (reason == nullptr) break;
    }

    window(1, 1, 80, 25);
    status_line();
    for (char* p = path; *p; p++) *p = pc::dosfs::upper(*p);
    sticks(std::strlen(path) <= 7 ? 21 : 19, 25, path);

    window(18, 8, 56, 18);
    textcolor(WHITE);
    if (dos::mkdir(path) != -1) return;

    textbackground(RED);
    clrscr();
    textcolor(WHITE);
    sticks(10, 2, "<<< W A R N I N G >>>");
    sticks(8, 5, "Directory already exists.");
    sticks(2, 7, "Press any key to continue installing");
    sticks(2, 8, "Helixar or press ESC to abort.");
    flush_keys();
    answer = getch();
    if (answer == 27) troubleshooting_abort();
}

// Free bytes of drive `drive` (A = 1), every product in unsigned 32 bits as DOS reports them.
static uint32_t free_bytes(unsigned char drive) {
    dos::dfree dfinfo;
    uint32_t bytes_per_cluster;
    dos::getdfree(drive, &dfinfo);
    bytes_per_cluster = (uint32_t)dfinfo.df_sclus * (uint32_t)dfinfo.df_bsec;
    return bytes_per_cluster * (uint32_t)dfinfo.df_avail;
}

void get_disp_bytes(int hdrive) {
    uint32_t free_space = free_bytes(hdrive - 64);
    window(1, 1, 80, 25);
    status_line();
    gotoxy(42, 25);
    cprintf("%ld", (long)free_space);
}

void show_space() {
    uint32_t free_space = free_bytes(myhdrive);
    window(1, 1, 80, 25);
    status_line();
    gotoxy(42, 25);
    cprintf("%ld", (long)free_space);
}

void get_bytes() {
    uint32_t amount = 3000000;
    uint32_t free_space = free_bytes((unsigned char)chkfreedrv);
    if (free_space >= amount) return;
    window(18, 8, 56, 18);
    textbackground(RED);
    textcolor(WHITE);
    clrscr();
    cprintf("\n\r           ***  WARNING  ***\n\r");
    cprintf("\n\n\r   You must either overwrite existing");
    cprintf("\n\r   Helixar files, or have at least");
    cprintf("\n\r   3.0 Megabytes free.");
    cprintf("\n\n\r   Press ESC to Abort or any key");
    cprintf("\n\r   to continue.   ");
    get_key(0);
}
