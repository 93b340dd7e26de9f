// SETUP's disk set extraction: the test read of the source floppy, then for each program disk in
// turn the insert prompt, the presence test of its archive and the archive run into the program
// directory, with the copy of MSTADD alongside disk 1. Text goes to the disk box (screen columns
// 5 to 78, rows 6 to 19), which scrolls when full.
#include <cstdio>
#include <cstring>

#include "pc/conio.h"
#include "pc/dos.h"
#include "setup.h"

using namespace conio;

// The interpreter (or the program) ran and failed: what it was to leave behind cannot be relied
// on. When it could not be started at all (-1) nothing is known and the run goes on.
bool run_failed(int status) {
    return status != 0 && status != -1;
}

// Offers to try disk `disk` again after a failed unpack; ESC ends the run.
static void unpack_retry_prompt(int disk) {
    cprintf("\n\rDisk #%d could not be unpacked.", disk);
    cprintf("\n\rPress any key to try again or ESC to abort.");
    putch(7);
    flush_keys();
    get_key(0);
}

int check_disk() {
    char dsk_test[512];
    int drive = drive1 - 'A';
    bios::biosdisk(4, drive, 1, 1, 1, 1, nullptr);
    return bios::biosdisk(2, drive, 1, 1, 1, 1, dsk_test) != 0 ? 1 : 0;
}

int copy_type_1() {
    char convert[4];
    char buffer[80];
    int status;
    int copied;

    while (check_disk() == 1) {
        cprintf("\n\rIncorrect Disk or drive not ready.");
        cprintf("\n\rPress any key to continue or ESC to abort.");
        flush_keys();
        get_key(0);
    }
    convert[0] = drive1;
    convert[1] = ':';
    convert[2] = 0;
    for (;;) {
        std::strcpy(buffer, convert);
        std::strcat(buffer, "HX1.EXE");
        while (dos::access(buffer, 0) == -1) {
            cprintf("\n\rBe sure to place Helixar Disk #1 in Source Drive.");
            cprintf("\n\rPress any key when ready");
            flush_keys();
            get_key(0);
        }
        std::strcpy(buffer, convert);
        std::strcat(buffer, "HX1.EXE -o -d ");
        std::strcat(buffer, path);
        std::strcat(buffer, "\\ > nul");
        status = dos::system(buffer);

        std::strcpy(buffer, "COPY ");
        std::strcat(buffer, convert);
        std::strcat(buffer, "MSTADD.EXE ");
        std::strcat(buffer, path);
        std::strcat(buffer, " > nul");
        copied = dos::system(buffer);

        if (!run_failed(status) && !run_failed(copied)) return copied;
        unpack_retry_prompt(1);
    }
}

// Disks 2 to 5 differ only in their number.
static int copy_type(int disk) {
    char convert[4];
    char buffer[80];
    int status;

    convert[0] = drive1;
    convert[1] = ':';
    convert[2] = 0;
    for (;;) {
        std::snprintf(buffer, sizeof buffer, "%sHX%d.EXE", convert, disk);
        while (dos::access(buffer, 0) == -1) {
            cprintf("\n\n\rBe sure to place Helixar Disk #%d in Source Drive.", disk);
            cprintf("\n\rPress any key when ready or press ESC to abort.");
            flush_keys();
            get_key(0);
        }
        clrscr();
        cprintf("\n\n\rCopying Helixar/PC Program Disk #%d...", disk);
        // path holds at most 55 characters, so the line fits with room to spare.
        std::snprintf(buffer, sizeof buffer, "%sHX%d.EXE -o -d ", convert, disk);
        std::strcat(buffer, path);
        std::strcat(buffer, "\\ > nul");
        status = dos::system(buffer);

        if (!run_failed(status)) return status;
        unpack_retry_prompt(disk);
    }
}

int copy_type_2() {
    return copy_type(2);
}
int copy_type_3() {
    return copy_type(3);
}
int copy_type_4() {
    return copy_type(4);
}
int copy_type_5() {
    return copy_type(5);
}

int copy_program() {
    int (*const copy_type_n[])() = {copy_type_2, copy_type_3, copy_type_4, copy_type_5};

    window(3, 3, 78, 21);
    clrscr();
    window(5, 6, 78, 19);
    textbackground(BLACK);
    textcolor(YELLOW);
    clrscr();

    cprintf("\n\n\rCopying Helixar/PC Program Disk #1...");
    copy_type_1();
    for (int disk = 2; disk <= 5; disk++) {
        clrscr();
        // Disk 5's prompt has never had the carriage return; the box was just cleared anyway.
        if (disk == 5)
            cprintf("\n\nInsert Helixar/PC Program Disk #5");
        else
            cprintf("\n\n\rInsert Helixar/PC Program Disk #%d", disk);
        cprintf("\n\rand press any key when ready...");
        putch(7);
        flush_keys();
        get_key(0);
        copy_type_n[disk - 2]();
    }
    return 0;
}
