// Program start on the machine: finding a DOS command (current directory, then PATH; .COM
// before .EXE), deciding what the file is, and running it as a child process.
//  - a host executable built on the personality (ELF) runs with its command tail;
//  - a DOS program (MZ) that carries a ZIP archive is a self-extracting archive, unpacked by
//    the machine itself in a child process: its unpacker, found beside drive Z:'s host
//    directory (the interpreter, which runs the installer's archives, unpacks them in its own
//    process instead: pc/sfx.h run_archive_here; only these two load the archive library);
//  - any other DOS program file (MZ, or a .COM that is not a host executable) holds machine
//    code: the machine's own build of a program of that name (a built-in: SETUP, MSTADD) runs
//    in its place, found beside drive Z:'s host directory; without one it runs in the DOS
//    emulator given with --dos-emulator (pc/emulator.h), and without that it cannot run;
//  - anything else cannot run.
// Every start writes the `run` trace event and every end the `exit` event.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pc {

enum class ImageKind { Host, SelfExtracting, DosCode, Invalid };

struct Program {
    std::string dos_path;             // as found, e.g. A:\SETUP.EXE (a host path for host programs
                                      // named by a path with '/')
    std::filesystem::path host_path;  // the file on the host; empty on a disk image
    ImageKind kind = ImageKind::Invalid;
    std::filesystem::path builtin;  // DosCode: the host build run in its place; empty: none
};

// Whether `program` can be started: not Invalid, and a DOS program only with a built-in or a
// DOS emulator configured (--dos-emulator).
bool runnable(const Program& program);

// Whether `program` is DOS machine code that runs in the configured DOS emulator: the loader
// execs the machine's runner (pc/emulator.h, beside drive Z:'s folder) as {runner, tail,
// program}, which ends with the program's status.
bool emulated(const Program& program);

// What dosrun and the interpreter say for a DOS program with no built-in.
std::string no_builtin_message(const Program& program);

// The machine's own host build standing in for the DOS program file `dos_name` (any path; its
// base name decides), or empty when there is none.
std::filesystem::path builtin_for(std::string_view dos_name);

// The machine's unpacker for self-extracting archives; empty when drive Z: is not mounted.
std::filesystem::path unpacker();

// Look `name` up as the interpreter does. A name containing '/' is a host executable path
// (dosrun's PROGRAM on its command line).
std::optional<Program> find_program(std::string_view name);

// The same lookup for a name a program on the machine hands over (spawnlp, COMSPEC): always a
// DOS path, '/' a separator like '\', so a program never starts anything outside the drives.
std::optional<Program> find_dos_program(std::string_view name);

// What the file at `host_path` is. A .COM name (any case) that is not a host executable is a
// DOS program whatever it holds, as DOS loads any .COM file as machine code.
ImageKind classify(const std::filesystem::path& host_path);
// The same for the file open at DOS handle `handle` (or a host descriptor), named `name` (its
// DOS or host name: the extension counts).
ImageKind classify_open(int handle, std::string_view name);

// How a program is started. With stdin_fd -1 its DOS standard input is the keyboard (host fd 0
// is /dev/null: keys come from the machine, DOSRUN_STDIN=con), else host fd 0 is stdin_fd and
// DOSRUN_STDIN=redir ('<' and pipes); with stdout_fd -1 its DOS standard output is the console
// (host fd 1 is /dev/null and DOSRUN_STDOUT=con), else host fd 1 is stdout_fd and
// DOSRUN_STDOUT=redir.
// The child gets PR_SET_PDEATHSIG SIGKILL, so a program never outlives its parent.
struct StartOptions {
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;      // -1: inherited
    bool new_group = false;  // dosrun's first program leads the machine's process group
    int serve_fd = -1;       // kept open in the child, its number in DOSRUN_SERVE (a resident
                             // interpreter's channel); every other start has no DOSRUN_SERVE
    // The starting thread does nothing but wait until the program ends: it stays on its CPU
    // until then (child_reaped), and the program starts there, so that neither the start nor
    // the end waits for an idle CPU to wake (on a virtual machine that is a fifth of a short
    // command's time). The program itself may run on any of the parent's CPUs.
    bool waits = false;
};

// Start `program` with `tail` (the command tail, as DOS passes it) as a child process.
// Writes the `run` event. Returns the pid, or -1 (errno set).
pid_t start_program(const Program& program, std::string_view tail,
                    const StartOptions& redirect = {});

// start_program without the `run` event, for a caller that writes it itself.
pid_t launch_program(const Program& program, std::string_view tail, const StartOptions& redirect);

// A program started with `waits` has been waited for: the starting thread may run on all its
// CPUs again. Harmless when nothing was started so.
void child_reaped();

// Wait for a started program; writes the `exit` event. Returns 0..255, or 128+N for signal N.
int wait_program(const Program& program, pid_t pid);

// Host programs are exec'd as argv {host_path, tail} with DOSRUN_MACHINE kept and
// DOSRUN_PROG set to the program's DOS path; the start-up code hands the tail to
// dos::command_tail(). dosrun's standby (pc/standby.h) is handed the same argv and environment
// when it starts the interpreter instead.

// start + wait. Returns the status, or -1 when it could not be started.
int run_program(const Program& program, std::string_view tail, const StartOptions& redirect = {});

// Exit status of a wait() status word as the machine reports it.
int exit_status_of(int wait_status);

// Whether `pid` is a process that has not ended. A process that has ended but is not yet
// waited for (a zombie) has ended, although signals can still be sent to it.
bool process_running(pid_t pid);

}  // namespace pc
