// One run of the machine: its private directory and shared file, the drive table, the first
// program, the key script player, and every way out (dump, cleanup, exit status). The headless
// loop and the terminal front end are two users of this one interface.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "drive_locks.h"
#include "keyscript.h"
#include "options.h"
#include "pc/loader.h"
#include "pc/machine.h"

namespace dosrun {

inline constexpr int kExitScriptRanOut = 124;
inline constexpr int kExitUsage = 125;
inline constexpr int kExitCannotRun = 126;
inline constexpr int kExitNotFound = 127;
inline constexpr int kExitPowerOff = 130;

// For Session::start: programs' host standard error goes to stderr_log() in the machine
// directory (a terminal front end, whose screen it must not scribble on).
inline constexpr int kStderrToLog = -2;

// Whether the first program the options name may be the machine's own interpreter: none (the
// prompt), COMMAND.COM, or a batch file, which the interpreter runs.
bool may_start_interpreter(const Options& options);

class Session {
  public:
    Session(Options options, std::vector<ScriptItem> script);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Creates the machine and starts the first program. Returns nullopt when it runs, else the
    // exit status to end with (a message has been written to standard error).
    // `only_waits`: this thread does nothing else until the program ends (headless), so it
    // waits for it on one CPU (pc::StartOptions::waits).
    std::optional<int> start(int program_stderr_fd = -1, bool only_waits = false);
    std::filesystem::path stderr_log() const { return dir_ / "stderr.log"; }

    // Called for every script item as it is used (keys given, actions run), from start() on;
    // --record writes them so that a session driven partly by a script replays whole.
    void set_script_observer(std::function<void(const ScriptItem&)> observer) {
        observer_ = std::move(observer);
    }

    pc::MachineState& machine() { return *machine_; }
    const Options& options() const { return options_; }

    // The first program's exit status once it has ended (reaped here), else nullopt.
    std::optional<int> poll_exit();
    // A program is blocked waiting for a key with nothing typed ahead.
    bool waiting_for_key() const;

    enum class Feed { Gave, RanOut, CheckFailed };
    // At a wait: runs the actions before the next key, then gives that key and the typed-ahead
    // keys after it. RanOut: the script has no key left (its remaining actions have run).
    // CheckFailed: an {expect} did not hold; the run is to end with kExitScriptRanOut, and
    // finish() says why.
    Feed feed_script();
    bool script_has_keys() const;

    // Keys from a person (terminal): codes go into the type-ahead ring as they come.
    // Returns false when the ring is full and the key was dropped.
    bool push_key(std::span<const uint8_t> codes);

    // Floppy drive actions (script and hotkeys). next_disk and previous_disk go round the
    // set (after the last the first) and return the disk now in, 0 when the drive has no set.
    void insert_disk(char drive, int disk);
    int next_disk(char drive);
    int previous_disk(char drive);

    // Sleeps until the machine's event word moves on from the last look: a program began to
    // wait for a key, or a signal handler called wake_from_signal. No timeout.
    void wait_events();
    // Async-signal-safe: ends wait_events (a child ended, a stop was asked for).
    static void wake_from_signal() noexcept;

    // Ends every program of the machine (SIGKILL to its process group) and reaps the first.
    // `as_status`: the machine was switched off and dosrun ends with that status; the first
    // program's exit is traced with it, not with the SIGKILL that ended it.
    void kill_all(std::optional<int> as_status = std::nullopt);

    // Every way out goes through here: remaining actions, unused keys reported, the dump,
    // removal of the machine directory. Returns `status` for the caller to exit with.
    int finish(int status);

    // Writes {snap NAME}.
    void snap(const std::string& name);
    // Writes {shot NAME}: NAME.png in the snap directory.
    void shot(const std::string& name);
    // Writes a picture under a fresh name in the snap directory (Ctrl-F5); its path, or why
    // not.
    pc::Result<std::filesystem::path> new_picture();

    // The text of the cursor's row, blanks cut at both ends, as UTF-8.
    std::string cursor_row_text() const;
    // The first program as started (its DOS path).
    const std::string& first_program() const { return first_program_; }

    // Called from a signal handler: kill the machine and remove its directory, nothing else.
    static void emergency_cleanup();

    const std::filesystem::path& dir() const { return dir_; }

  private:
    // False when the action is a check of the screen that failed (the reason kept for finish).
    bool run_action(const ScriptItem& item);
    bool check_screen(const ScriptItem& item);
    const ScriptItem& take();
    void give(std::span<const ScriptItem* const> items);  // one push, all or none
    // The machine's directory and file made and set up as the options say; the status to end
    // with when that fails.
    std::optional<int> make_machine(const char* tmp);
    pc::Result<void> set_up_machine();
    pc::Result<void> mount_drive(char letter, const DriveOptions& drive);
    pc::Result<void> mount_own_programs();
    pc::Result<void> set_environment();
    pc::Result<void> open_trace();
    pc::Result<void> choose_current_drive();
    std::optional<int> find_first_program(std::string& name, std::string& tail,
                                          std::optional<pc::Program>& program);
    void remove_dir();  // the machine's directory and what is in it
    void reap_group();  // waits until no process of the machine is left (all were killed)

    Options options_;
    std::vector<ScriptItem> script_;
    std::size_t next_ = 0;
    // Script keys put into the type-ahead buffer: the buffer position after each, so that
    // keys typed ahead but never read count as unused at the end.
    std::vector<std::pair<uint32_t, const ScriptItem*>> given_;
    std::filesystem::path dir_;
    pc::MachineState* machine_ = nullptr;
    std::optional<pid_t> pid_;
    std::optional<int> status_;
    std::string first_program_;
    uint32_t last_events_ = 0;
    bool finished_ = false;
    int trace_fd_ = -1;   // kept open when the trace goes to a pipe or a device
    int dir_lock_ = -1;   // the machine directory, locked for the machine's life
    MachineLocks locks_;  // what this machine writes, its alone while it runs
    std::function<void(const ScriptItem&)> observer_;
    std::string check_failed_;  // why a check of the screen failed, said by finish()
};

}  // namespace dosrun
