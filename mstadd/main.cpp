// MSTADD on the machine: the master file through the DOS handle services, the console through
// standard output and the keyboard line, the data directory (a DOS path) from the command tail.
#include <pc/dos.h>

#include "mstadd.h"

// Connects the MSTADD program to DOS: thin wrappers around the dos:: calls are gathered in two
// tables, one for files and one for the console, which main hands to mstadd_use before mstadd_run
// starts with the path. Opening a file creates it if it is missing and keeps what it already
// holds.
static int dos_open(const char* name) {
    return dos::open(name, dos::o_rdwr | dos::o_binary | dos::o_creat);
}

static int dos_read(int handle, void* buf, unsigned len) {
    return dos::read(handle, buf, len);
}

static int dos_write(int handle, const void* buf, unsigned len) {
    return dos::write(handle, buf, len);
}

static long dos_seek(int handle, long offset) {
    return dos::lseek(handle, offset, dos::seek_set);
}

static int dos_close(int handle) {
    return dos::close(handle);
}

static const char* dos_last_error() {
    // Reads the shared error code, so it has to be asked before another DOS call can replace it.
    switch (dos::doserrno) {
        case dos::E_FILE_NOT_FOUND:
            return "file not found";
        case dos::E_PATH_NOT_FOUND:
            return "path not found";
        case dos::E_TOO_MANY_OPEN:
            return "too many open files";
        case dos::E_ACCESS_DENIED:
            return "access denied";
        case dos::E_INVALID_HANDLE:
            return "invalid handle";
        case dos::E_INVALID_DRIVE:
            return "invalid drive";
        case dos::E_WRITE_PROTECTED:
            return "disk write-protected";
        case dos::E_NOT_READY:
            return "drive not ready";
        case dos::E_WRITE_FAULT:
            return "write fault";
        case dos::E_DISK_FULL:
            return "disk full";
        case dos::E_INVALID_NAME:
            return "invalid name";
        default:
            return "DOS error";
    }
}

static int dos_exists(const char* name) {
    return dos::access(name, 0) == 0;
}

static long dos_length(int handle) {
    return dos::filelength(handle);
}

// DOS cuts a file at the current position on a write of nothing.
static int dos_truncate(int handle, long length) {
    // The seek must succeed first, or the empty write would cut the file at the wrong place.
    // Afterwards the position is the new end.
    if (dos::lseek(handle, length, dos::seek_set) < 0) return -1;
    return dos::write(handle, "", 0);
}

static int dos_remove(const char* name) {
    return dos::remove(name);
}

// Filled by position, so the order must follow the members of file_access.
static const file_access dos_files = {dos_open,     dos_read,       dos_write,  dos_seek,
                                      dos_close,    dos_last_error, dos_exists, dos_length,
                                      dos_truncate, dos_remove};

static void console_say(const char* text) {
    // Passing the text as an argument keeps a percent sign in it from being read as a format.
    dos::printf("%s", text);
}

static void console_read_line() {
    // What is typed is dropped; the call serves as a pause until the line is entered.
    char line[128];
    dos::gets_line(line, sizeof line);
}

static const console_access dos_console = {console_say, console_read_line};

int main() {
    // Leading blanks of the tail are skipped, so a tail of blanks alone becomes an empty path.
    const char* path = dos::command_tail();
    while (*path == ' ') path++;
    mstadd_use(&dos_files, &dos_console);
    return mstadd_run(path);
}
