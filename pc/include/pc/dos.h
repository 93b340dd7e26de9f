// DOS services as programs call them, with the C run-time's names: drives and directories, files
// (streams and handles), directory search, free space, the version, program start and the
// standard devices. Paths are DOS paths (drive, '\' or '/', '.' and '..', any case). Failures
// return -1 (or null) and leave a DOS error code in dos::doserrno.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dos {

// DOS error codes (doserrno).
enum : int {
    E_OK = 0,
    E_INVALID_FUNCTION = 1,
    E_FILE_NOT_FOUND = 2,
    E_PATH_NOT_FOUND = 3,
    E_TOO_MANY_OPEN = 4,
    E_ACCESS_DENIED = 5,
    E_INVALID_HANDLE = 6,
    E_INVALID_DRIVE = 15,
    E_CURRENT_DIRECTORY = 16,
    E_NOT_SAME_DEVICE = 17,
    E_NO_MORE_FILES = 18,
    E_WRITE_PROTECTED = 19,
    E_NOT_READY = 21,
    E_WRITE_FAULT = 29,
    E_GENERAL_FAILURE = 31,  // a damaged disk: unreadable structures
    E_DISK_FULL = 39,
    E_FILE_EXISTS = 80,
    E_INVALID_NAME = 123,  // a name DOS refuses
};
extern int doserrno;

// Drives: 0 = A for getdisk/setdisk.
int getdisk();
int setdisk(int drive);  // returns the number of drive letters (26)

int mkdir(const char* path);
int rmdir(const char* path);
int chdir(const char* path);  // a drive in the path changes that drive's directory only
// Current directory of `drive` (1 = A, 0 = current) without the drive and leading '\'.
int getcurdir(int drive, char* directory);
int access(const char* path, int mode);  // mode 0: exists (file or directory)
int remove(const char* path);
int unlink(const char* path);
int rename(const char* from, const char* to);
// Gives a file or directory the attributes `attrib` (FA_RDONLY, FA_HIDDEN, FA_SYSTEM, FA_ARCH;
// the directory bit stays as it is): 0, or the DOS error, also left in doserrno, as the C
// run-time's _dos_ calls return it. E_ACCESS_DENIED for any other bit, and where the disk
// cannot hold what is asked (a host folder holds only read-only).
unsigned _dos_setfileattr(const char* path, unsigned attrib);

// Handles: positioned binary access. The flags are lower case because the host's upper-case
// names (O_RDONLY, SEEK_SET, S_IREAD) are macros.
inline constexpr int o_rdonly = 0x0001;
inline constexpr int o_wronly = 0x0002;
inline constexpr int o_rdwr = 0x0004;
inline constexpr int o_creat = 0x0100;
inline constexpr int o_trunc = 0x0200;
inline constexpr int o_excl = 0x0400;
inline constexpr int o_append = 0x0800;
inline constexpr int o_text = 0x4000;
inline constexpr int o_binary = 0x8000;
inline constexpr unsigned s_iread = 0x0100;
inline constexpr unsigned s_iwrite = 0x0080;
inline constexpr int seek_set = 0;
inline constexpr int seek_cur = 1;
inline constexpr int seek_end = 2;
int open(const char* path, int access, unsigned mode = s_iread | s_iwrite);
int creat(const char* path, unsigned mode);
int read(int handle, void* buf, unsigned len);
int write(int handle, const void* buf, unsigned len);
long lseek(int handle, long offset, int whence);
long filelength(int handle);
int close(int handle);

// Streams: "r", "w", "a", "r+", "w+", "a+", with "t" or "b" (text is the default). Text mode
// turns '\n' into CR LF on writing and back on reading; nothing is added at closing.
struct FILE;
FILE* fopen(const char* path, const char* mode);
int fclose(FILE* stream);
int fputs(const char* s, FILE* stream);
int fputc(int c, FILE* stream);
char* fgets(char* s, int n, FILE* stream);
int fgetc(FILE* stream);
std::size_t fread(void* buf, std::size_t size, std::size_t n, FILE* stream);
std::size_t fwrite(const void* buf, std::size_t size, std::size_t n, FILE* stream);
int fprintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
int fflush(FILE* stream);
int fseek(FILE* stream, long offset, int whence);
long ftell(FILE* stream);
int ferror(FILE* stream);
int feof(FILE* stream);

// Standard devices: stdout and stderr go to the console teletype (or where the interpreter
// redirected them); stdin reads keyboard lines with echo.
FILE* std_in();
FILE* std_out();
FILE* std_err();
int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int puts(const char* s);
int putchar(int c);
// One line from standard input up to Enter, without the line end; echoed; backspace edits.
char* gets_line(char* buf, int size);

// Directory search.
enum : int {
    FA_RDONLY = 0x01,
    FA_HIDDEN = 0x02,
    FA_SYSTEM = 0x04,
    FA_LABEL = 0x08,
    FA_DIREC = 0x10,
    FA_ARCH = 0x20
};
struct ffblk {
    char ff_reserved[21];
    char ff_attrib;
    uint16_t ff_ftime;
    uint16_t ff_fdate;
    long ff_fsize;
    char ff_name[13];
    // search state, private
    void* ff_state;
};
int findfirst(const char* pattern, ffblk* block, int attrib);
int findnext(ffblk* block);
void findclose(ffblk* block);  // not in DOS; frees the search early (findnext's end frees too)

// Free space of `drive` (1 = A, 0 = the current drive).
struct dfree {
    unsigned df_avail;
    unsigned df_total;
    unsigned df_bsec;
    unsigned df_sclus;
};
void getdfree(unsigned char drive, dfree* info);

// The machine's clock, in local time. setdate/settime change the machine's clock only.
struct date {
    int da_year;  // 1980..2099
    char da_day;  // 1..31
    char da_mon;  // 1..12
};
struct time {
    unsigned char ti_min;
    unsigned char ti_hour;
    unsigned char ti_hund;
    unsigned char ti_sec;
};
void getdate(date* d);
void gettime(time* t);
int setdate(const date* d);  // 0, or -1 for a date DOS cannot hold
int settime(const time* t);  // 0, or -1 for a time that is not one

// Version reported at start.
extern unsigned char _osmajor;
extern unsigned char _osminor;

// Software interrupts: 0x12 (memory size) is what this machine answers.
struct WORDREGS {
    uint16_t ax, bx, cx, dx, si, di, cflag, flags;
};
struct BYTEREGS {
    uint8_t al, ah, bl, bh, cl, ch, dl, dh;
};
union REGS {
    WORDREGS x;
    BYTEREGS h;
};
int int86(int intno, REGS* in, REGS* out);

// Environment of the machine.
const char* getenv(const char* name);

// Program start: the interpreter named by COMSPEC (returns its status; -1 when it could not run),
// and a program in wait mode, looked for in the current directory, then along PATH.
int system(const char* command);
enum : int { P_WAIT = 0 };
int spawnlp(int mode, const char* path, const char* arg0, ...);  // list ends with nullptr
int spawnvp(int mode, const char* path, const char* const* argv);

// This program's command tail (what followed its name), as DOS hands it over.
const char* command_tail();

}  // namespace dos

namespace bios {

// Disk service (interrupt 0x13): command 2 read, 3 write, 4 verify; floppy drives 0 and 1.
// Returns the status byte: 0 success, 0x80 not ready (no disk), 0x01 bad command.
int biosdisk(int cmd, int drive, int head, int track, int sector, int nsects, void* buffer);

}  // namespace bios
