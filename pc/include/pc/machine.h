// The machine: the state that DOS and the BIOS share across every program of one PC.
// One small file, mapped shared into dosrun and into every process it starts; its path reaches
// children in the environment variable DOSRUN_MACHINE. Screen coordinates here count from 1.
// Only plain, lock-free data lives here: DOS runs one program at a time, so the only concurrent
// reader is dosrun (rendering, key script), and it writes only at well-defined moments.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pc/dos_path.h"
#include "pc/result.h"

namespace pc {

inline constexpr int kCols = 80;
inline constexpr int kRows = 25;
inline constexpr int kDrives = 26;
inline constexpr int kMaxDisks = 32;  // disks in one floppy drive's disk set
inline constexpr std::size_t kCwdSize = dosfs::kMaxDirectory + 4;  // its NUL, and padding
inline constexpr std::size_t kEnvSize = 4096;                      // DOS environment block
inline constexpr std::size_t kPoolSize = 1 << 16;
inline constexpr std::size_t kKeyBufferSize = 256;
inline constexpr const char* kMachineEnv = "DOSRUN_MACHINE";
inline constexpr const char* kProgramEnv = "DOSRUN_PROG";   // DOS path of the running program
inline constexpr const char* kStdoutEnv = "DOSRUN_STDOUT";  // "con" (default) or "redir"
inline constexpr const char* kStdinEnv = "DOSRUN_STDIN";    // "con" (default) or "redir"
// dosrun's -c commands for the first interpreter, one a line, and --exit; the interpreter takes
// them out of its environment at once, so no program it starts sees them.
inline constexpr const char* kTypedEnv = "DOSRUN_TYPED";
inline constexpr const char* kTypedExitEnv = "DOSRUN_TYPED_EXIT";
// The host descriptor of the channel over which a resident interpreter takes its commands
// (pc/resident.h). Only the loader sets it, for the interpreter it starts for system(); it is
// taken out of every other program's environment.
inline constexpr const char* kServeEnv = "DOSRUN_SERVE";
// The CPUs a program may run on ("0-3,8") when its parent started it held on one CPU (the
// loader's StartOptions::waits): the program takes them back first thing at its start.
inline constexpr const char* kCpusEnv = "DOSRUN_CPUS";
inline constexpr uint32_t kMagic = 0x50434d31;  // "PCM1"
inline constexpr uint32_t kLayoutVersion = 3;

enum class DriveKind : uint8_t { None = 0, Floppy = 1, Fixed = 2 };

struct Drive {
    DriveKind kind;
    uint8_t readonly;
    uint8_t has_dfree;     // dfree below is reported instead of the host's figures
    uint8_t disk_count;    // disks in the set (fixed drives: 1)
    uint8_t current_disk;  // 1-based; 0 = no disk in the drive
    uint8_t writable;      // --writable: a floppy drive's images may be written
    uint16_t dfree[4];     // free clusters, total clusters, bytes per sector, sectors per cluster
    uint32_t disk_path[kMaxDisks];  // offsets into path_pool: canonical absolute host directories
    char cwd[kCwdSize];             // current directory without the drive, always starting with '\'
    // A disk decoded from a container (its path then names dosrun's copy): 1 + the offset in
    // path_pool of the name it came by ("DISK1.IMD", "SET.ZIP:DISK2.IMG"); 0 for none.
    uint32_t disk_shown[kMaxDisks];
    uint32_t archive_disks;  // bit N-1: disk N is one of an archive's, called by its shown name
};

// Keyboard type-ahead: a ring of codes (an extended key is two, 0 then its scan code) that
// dosrun fills and the program at the keyboard empties, each from its own process. The counts
// of codes pushed and taken run on and wrap.
class KeyRing {
  public:
    // dosrun: appends all of `codes` and wakes a program waiting for a key; false, and nothing
    // given, when they do not all fit.
    bool push(std::span<const uint8_t> codes);
    // A program: the next code. With nothing typed ahead it marks itself waiting, tells dosrun
    // and sleeps until dosrun pushes.
    uint8_t take();

    bool has_keys() const;
    // The pid of a program that waits in take() with nothing typed ahead, else 0; a program
    // killed while waiting leaves its pid behind, so the caller asks whether it still runs.
    pid_t waiting() const;
    uint32_t pushed() const { return head_.load(std::memory_order_acquire); }
    uint32_t taken() const { return tail_.load(std::memory_order_acquire); }

  private:
    std::atomic<uint32_t> head_;  // next free slot (written by dosrun)
    std::atomic<uint32_t> tail_;  // next code to take (written by the program)
    uint8_t codes_[kKeyBufferSize];
    // The pid, not a flag: a program killed while waiting must not look like one waiting.
    std::atomic<uint32_t> waiting_;
    std::atomic<uint32_t> seq_;  // futex word: dosrun bumps it after giving keys
};

struct MachineState {
    uint32_t magic;
    uint32_t layout_version;

    // Video memory: low byte the code page 437 character, high byte the attribute.
    uint16_t cells[kRows][kCols];
    uint8_t cursor_x;                  // 1..80
    uint8_t cursor_y;                  // 1..25
    std::atomic<uint32_t> video_seq;   // bumped after every change to cells or cursor
    std::atomic<uint32_t> bell_count;  // bumped each time a program rings the bell

    KeyRing keys;                  // keyboard type-ahead
    std::atomic<uint32_t> events;  // futex word: programs bump it when dosrun should look
    // Set while dosrun sleeps until the screen changes: the first change after it wakes it.
    std::atomic<uint32_t> controller_idle;

    std::atomic<uint32_t> power_off;  // set when the machine is being switched off

    // DOS.
    uint8_t current_drive;  // 0 = A
    uint8_t dos_major;
    uint8_t dos_minor;
    uint16_t memory_kb;
    Drive drives[kDrives];
    char env[kEnvSize];     // NAME=VALUE\0 ... \0\0
    char trace_path[1024];  // empty: no trace
    // errno of the first trace event that could not be written (by any process), else 0: the
    // machine then ends (dosrun exits with 125).
    std::atomic<int32_t> trace_error;
    // The DOS error of the first failed write to a program's redirected standard output (a
    // full disk) since the interpreter that redirected it last looked, else 0.
    std::atomic<int32_t> redirect_error;
    char path_pool[kPoolSize];
    uint32_t pool_used;

    // DOS machine code with no built-in runs in this emulator ("dosbox"); empty: it cannot run.
    char dos_emulator[32];
    // dosrun shows the machine on a terminal (not headless): a program handed to the emulator
    // gets a window of its own there, and the terminal is handed back to the user meanwhile.
    uint8_t on_terminal;
    // The hand-over to the emulator, between the program process that runs it and dosrun, which
    // owns the terminal: the runner sets emulator_prog and then emulator_runner (its pid) and
    // wakes dosrun; dosrun gives up the terminal and sets emulator_terminal_free; when the
    // emulator has ended the runner clears emulator_runner and wakes dosrun, which takes the
    // terminal back and draws the screen again.
    std::atomic<uint32_t> emulator_runner;
    std::atomic<uint32_t> emulator_terminal_free;
    char emulator_prog[80];  // "HX.EXE"

    // The machine's clock: how many seconds it runs ahead of the host's (DATE and TIME set it;
    // the host's own clock is never changed).
    std::atomic<int64_t> clock_offset;

    // Ctrl-C codes (3) programs have taken from the keyboard: the interpreter asks whether to
    // end a batch file when a program it ran took one, as DOS does after a break.
    std::atomic<uint32_t> break_count;

    // Bumped when image files changed other than through the machine's own image writers (a
    // DOS emulator's writes put back): each process reads its images again before it looks.
    std::atomic<uint32_t> image_generation;
};

// The mapped machine of this process. Programs attach at start-up (a program started outside
// dosrun ends there with a message and status 125), so this never returns null in a program.
MachineState& machine();
bool attached();

// Attach to the machine named by DOSRUN_MACHINE; fails with the reason when there is none.
Result<void> attach();

// dosrun side: create a fresh machine file at `file` (zero-filled, blank screen) and map it.
Result<MachineState*> create_machine(const std::filesystem::path& file);

// A host path kept in the machine's pool; its offset, or a failure when the pool is full.
Result<uint32_t> pool_add(std::string_view host_path);
const char* pool_str(uint32_t offset);

// Host directory of drive `drive` (0 = A) with its current disk; nullopt when nothing is mounted
// or the floppy drive is empty.
std::optional<std::filesystem::path> drive_root(int drive);

// What a person calls disk `disk` (1-based) of drive `drive`'s set (0 = A): an image's volume
// label ("HX DISK 1") when it has one, else the folder or image file's own name ("DISK1",
// "DISK1.IMG"); a disk of an archive always by the archive's and its own name
// ("SET.ZIP:DISK2.IMG"). Empty when there is no such disk.
std::string disk_name(int drive, int disk);

// DOS environment of the machine.
std::optional<std::string> env_get(std::string_view name);
bool env_set(std::string_view name, std::string_view value);  // false: the block is full
void env_unset(std::string_view name);

// Change the disk in floppy drive `drive` (0 = A): `disk` 1-based, 0 ejects. Resets the drive's
// current directory and writes the `disk` trace event.
void insert_disk(int drive, int disk);

// Image files changed other than through this machine's image writers: every process of the
// machine reads its images again before it next looks at them. images_generation() says which
// change was the last (0 outside a machine).
void images_changed();
uint32_t images_generation();

// The machine's clock (the host's plus the machine's offset), and setting it.
struct timespec machine_clock();
void set_machine_clock(std::time_t when);

// Futex helpers on the machine's words (shared, not process-private).
void futex_wait(std::atomic<uint32_t>& word, uint32_t expected, int timeout_ms);
void futex_wake(std::atomic<uint32_t>& word);

// Ask dosrun to look (a program started waiting, or something it must see changed).
void notify_controller();
// The screen or the bell changed: wakes dosrun only when it sleeps waiting for that, so that
// output costs no system call while dosrun is awake or headless.
void notify_screen_changed(MachineState& m);

}  // namespace pc
