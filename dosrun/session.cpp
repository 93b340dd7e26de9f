// One run of the machine: private directory, drive table, first program, key script player,
// and the common way out. Host paths are absolute here; drive numbers count A as 0.
#include "session.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

#include "pc/cell.h"
#include "pc/cp437.h"
#include "pc/dos.h"
#include "pc/dos_path.h"
#include "pc/loader.h"
#include "pc/mount.h"
#include "pc/standby.h"
#include "pc/trace.h"
#include "picture.h"
#include "screen_dump.h"

namespace dosrun {

namespace fs = std::filesystem;
using pc::fail;
using pc::Result;

namespace {

// For the signal handlers: plain storage, written before any program starts.
char g_dir[4096] = {};
char g_machine_file[4200] = {};
volatile pid_t g_group = 0;
// The machine, for the signal handlers' wake-up of the loop sleeping on its event word.
pc::MachineState* volatile g_machine = nullptr;

// The machine's own programs: the program folder at the same place relative to dosrun's own
// executable in the build tree and in every installed tree.
fs::path program_dir() {
    // One readlink: read_symlink would look at the link first (a lookup in /proc of its own).
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof self)) return {};
    const fs::path exe(std::string(self, static_cast<std::size_t>(n)));
    return (exe.parent_path() / DOSRUN_PROGDIR_FROM_BIN).lexically_normal();
}

// PROGRAM and its arguments as DOS gives them: the name, and a tail that starts with a blank.
// A PROGRAM written as one DOS command line ("MSTADD C:\HX-DATA", "COMMAND /C VER") splits at
// the first blank after its name; only a '/' in the name itself makes it a host path.
std::pair<std::string, std::string> command_of(const std::vector<std::string>& program) {
    if (program.empty()) return {"Z:\\COMMAND.COM", ""};
    std::string name = program[0], tail;
    std::size_t start = name.find_first_not_of(' ');
    if (start == std::string::npos) start = 0;
    std::size_t blank = name.find(' ', start);
    if (name.substr(start, blank - start).find('/') == std::string::npos) {
        if (blank != std::string::npos) tail = name.substr(blank);
        name = name.substr(start, blank - start);
    }
    for (std::size_t i = 1; i < program.size(); ++i) tail += " " + program[i];
    return {name, tail};
}

// Whether the interpreter would run `name` as a batch file (NAME.BAT in the current directory,
// or along PATH when the name has no drive or directory); programs were looked for first.
bool is_batch_command(const std::string& name) {
    if (name.empty() || name.find_first_of("*?/") != std::string::npos) return false;
    auto last = name.find_last_of("\\:");
    std::string file = last == std::string::npos ? name : name.substr(last + 1);
    std::string base = name;
    if (auto dot = file.find('.'); dot == std::string::npos) {
        base += ".BAT";
    } else {
        if (pc::dosfs::upper(file.substr(dot)) != ".BAT") return false;
    }
    auto is_file = [](const std::string& path) {
        dos::ffblk block{};
        if (dos::findfirst(path.c_str(), &block, 0) != 0) return false;
        dos::findclose(&block);
        return true;
    };
    if (is_file(base)) return true;
    if (last != std::string::npos) return false;
    const char* path = dos::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        std::string dir(rest.substr(0, rest.find(';')));
        rest.remove_prefix(std::min(rest.size(), dir.size() + 1));
        while (!dir.empty() && dir.front() == ' ') dir.erase(0, 1);
        while (!dir.empty() && dir.back() == ' ') dir.pop_back();
        if (dir.empty()) continue;
        if (dir.back() != '\\' && dir.back() != ':') dir += '\\';
        if (is_file(dir + base)) return true;
    }
    return false;
}

// Where Ctrl-F5's pictures go without --snap-dir: the desktop's pictures folder
// ($XDG_PICTURES_DIR, or its line in user-dirs.dirs) when it is there, else the current folder.
fs::path pictures_dir() {
    std::error_code ec;
    auto usable = [&ec](const fs::path& dir) { return !dir.empty() && fs::is_directory(dir, ec); };
    if (const char* env = std::getenv("XDG_PICTURES_DIR"); env && usable(env)) return env;
    const char* home = std::getenv("HOME");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    fs::path dirs_file;
    if (config && *config)
        dirs_file = fs::path(config) / "user-dirs.dirs";
    else if (home && *home)
        dirs_file = fs::path(home) / ".config" / "user-dirs.dirs";
    std::ifstream in(dirs_file);
    // Lines as xdg-user-dirs writes them: XDG_PICTURES_DIR="$HOME/Pictures" or an absolute path.
    for (std::string line; std::getline(in, line);) {
        constexpr std::string_view kKey = "XDG_PICTURES_DIR=\"";
        if (line.rfind(kKey, 0) != 0 || line.size() < kKey.size() + 1 || line.back() != '"')
            continue;
        std::string value = line.substr(kKey.size(), line.size() - kKey.size() - 1);
        if (value.rfind("$HOME", 0) == 0) {
            if (!home || !*home) continue;
            value = home + value.substr(5);
        }
        if (value.empty() || value[0] != '/') continue;
        if (usable(value)) return value;
    }
    return ".";
}

// A machine directory whose dosrun is gone (killed by SIGKILL, a power cut) holds no lock: its
// dosrun locked it before making anything in it and held the lock until it removed it. One with
// no machine file may be one whose dosrun has not yet locked it, so it goes only when old.
constexpr std::time_t kUnlockedYoungDir = 60;

void remove_dead_machine_dirs(const char* tmp, const fs::path& own) {
    DIR* d = opendir(tmp);
    if (!d) return;
    const std::time_t now = std::time(nullptr);
    while (dirent* e = readdir(d)) {
        std::string_view name = e->d_name;
        if (name.size() != 13 || !name.starts_with("dosrun-") || name == own.filename().native())
            continue;
        int fd = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st, machine;
        if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            (fstatat(fd, "machine", &machine, AT_SYMLINK_NOFOLLOW) == 0 ||
             now - st.st_mtime > kUnlockedYoungDir)) {
            std::error_code ec;
            fs::remove_all(fs::path(tmp) / name, ec);
        }
        close(fd);
    }
    closedir(d);
}

}  // namespace

bool may_start_interpreter(const Options& options) {
    const std::string name = command_of(options.program).first;
    const std::size_t last = name.find_last_of("\\/:");
    std::string file = pc::dosfs::upper(last == std::string::npos ? name : name.substr(last + 1));
    const std::size_t dot = file.find('.');
    const std::string ext = dot == std::string::npos ? "" : file.substr(dot);
    return ext == ".BAT" || (file.substr(0, dot) == "COMMAND" && (ext.empty() || ext == ".COM"));
}

Session::Session(Options options, std::vector<ScriptItem> script)
    : options_(std::move(options)), script_(std::move(script)) {}

Session::~Session() {
    if (!finished_) {
        kill_all();
        remove_dir();
    }
    if (trace_fd_ >= 0) close(trace_fd_);
    if (dir_lock_ >= 0) close(dir_lock_);
}

Result<void> Session::set_up_machine() {
    pc::MachineState& m = *machine_;
    // Before anything is written: a machine refused here has changed nothing of the other's.
    if (auto locked = locks_.lock_drives(options_); !locked) return locked;
    m.dos_major = static_cast<uint8_t>(options_.dos_major);
    m.dos_minor = static_cast<uint8_t>(options_.dos_minor);
    m.memory_kb = static_cast<uint16_t>(options_.memory_kb);
    std::snprintf(m.dos_emulator, sizeof m.dos_emulator, "%s", options_.dos_emulator.c_str());
    for (const auto& [letter, d] : options_.drives)
        if (auto mounted = mount_drive(letter, d); !mounted) return mounted;
    if (auto z = mount_own_programs(); !z) return z;
    if (auto env = set_environment(); !env) return env;
    if (options_.trace)
        if (auto traced = open_trace(); !traced) return traced;
    return choose_current_drive();
}

Result<void> Session::mount_drive(char letter, const DriveOptions& d) {
    pc::Mount mount;
    mount.kind = is_floppy(letter) ? pc::DriveKind::Floppy : pc::DriveKind::Fixed;
    mount.readonly = d.readonly;
    mount.writable = d.writable;
    mount.empty = d.empty;
    mount.dfree = d.dfree;
    for (std::size_t i = 0; i < d.disks.size(); ++i) {
        pc::MountedDisk& disk = mount.disks.emplace_back();
        disk.path = d.disks[i];
        if (i < d.names.size() && !d.names[i].empty()) {
            disk.shown = d.names[i];
            disk.archive_member = d.archive_members[i];
            // A decoded hard disk is read-only (a floppy's copy is sealed anyway).
            if (!is_floppy(letter)) mount.readonly = true;
        }
    }
    return pc::mount(letter - 'A', mount);
}

// Z: the machine's own programs, read-only.
Result<void> Session::mount_own_programs() {
    const fs::path z_dir = program_dir() / "Z";
    std::error_code ec;
    if (!fs::is_directory(z_dir, ec))
        return fail("the machine's own programs are missing (no folder " + z_dir.string() + ")");
    pc::Mount system;
    system.readonly = true;
    system.disks.push_back({z_dir, {}, false});
    return pc::mount(pc::kSystemDrive, system);
}

Result<void> Session::set_environment() {
    pc::env_set("COMSPEC", "Z:\\COMMAND.COM");
    pc::env_set("PATH", "Z:\\");
    for (const auto& change : options_.env) {
        if (!change.value) {
            pc::env_unset(change.name);
        } else if (!pc::env_set(change.name, *change.value)) {
            return fail("the DOS environment is full (--env " + change.name + ")");
        }
    }
    return {};
}

// --trace: the file every process of the machine appends its events to, by name.
Result<void> Session::open_trace() {
    std::string abs;
    std::error_code ec;
    fs::file_status status = fs::status(*options_.trace, ec);
    if (fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status)) {
        // A pipe or a device (/dev/stdout): each process names it through dosrun's own
        // descriptor, since its own /dev/stdout is somewhere else.
        trace_fd_ = open(options_.trace->c_str(), O_WRONLY | O_CLOEXEC);
        if (trace_fd_ < 0)
            return fail("--trace: cannot write " + options_.trace->string() + ": " +
                        std::strerror(errno));
        abs = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(trace_fd_);
    } else {
        if (auto opened = locks_.open_output(*options_.trace, "--trace"); !opened)
            return opened.failure();
        // Every process opens it by name: the name of the file itself, not of a link to it.
        fs::path file = fs::weakly_canonical(fs::absolute(*options_.trace), ec);
        abs = (ec ? fs::absolute(*options_.trace) : file).string();
    }
    if (abs.size() >= sizeof machine_->trace_path) return fail("--trace: path too long");
    std::strcpy(machine_->trace_path, abs.c_str());
    return {};
}

// Current drive: C when mounted, else the first mounted drive; or --cd's.
Result<void> Session::choose_current_drive() {
    pc::MachineState& m = *machine_;
    int current = -1;
    if (options_.drives.count('C')) current = 2;
    for (const auto& [letter, d] : options_.drives)
        if (current < 0) current = letter - 'A';
    m.current_drive = static_cast<uint8_t>(current < 0 ? 25 : current);
    if (!options_.cd) return {};
    const std::string& cd = *options_.cd;
    m.current_drive = static_cast<uint8_t>(cd[0] - 'A');
    if (!pc::drive_root(cd[0] - 'A'))
        return fail("--cd: drive " + cd.substr(0, 2) + " has no disk");
    std::string dir = cd.substr(2);
    if (!dir.empty() && dos::chdir(cd.c_str()) != 0)
        return fail("--cd: " + cd + ": no such directory on the drive");
    return {};
}

std::optional<int> Session::make_machine(const char* tmp) {
    std::string templ = std::string(tmp) + "/dosrun-XXXXXX";
    if (!mkdtemp(templ.data())) {
        std::fprintf(stderr, "dosrun: cannot make the machine directory in %s: %s\n", tmp,
                     std::strerror(errno));
        return kExitUsage;
    }
    dir_ = templ;
    // Locked before anything is made in it, so that a later run can tell it from the directory
    // of a dosrun that is gone.
    dir_lock_ = open(templ.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_lock_ >= 0) flock(dir_lock_, LOCK_EX);
    std::snprintf(g_dir, sizeof g_dir, "%s", dir_.c_str());
    fs::path file = dir_ / "machine";
    std::snprintf(g_machine_file, sizeof g_machine_file, "%s", file.c_str());
    const Result<pc::MachineState*> created = pc::create_machine(file);
    if (!created) {
        std::fprintf(stderr, "dosrun: cannot create the machine: %s\n", created.why().c_str());
        return kExitUsage;
    }
    machine_ = *created;
    g_machine = machine_;
    setenv(pc::kMachineEnv, file.c_str(), 1);

    if (auto set_up = set_up_machine(); !set_up) {
        // Each of these comes from an option's value.
        std::fprintf(stderr, "dosrun: %s\nTry 'dosrun --help' for more information.\n",
                     set_up.why().c_str());
        return kExitUsage;
    }
    return std::nullopt;
}

// The first program as the options name it; the status dosrun ends with when it cannot run.
std::optional<int> Session::find_first_program(std::string& name, std::string& tail,
                                               std::optional<pc::Program>& program) {
    std::tie(name, tail) = command_of(options_.program);
    program = pc::find_program(name);
    if (!program && is_batch_command(name)) {
        // As at the prompt: the machine's interpreter runs the batch file.
        tail = " /C " + name + tail;
        program = pc::find_program("Z:\\COMMAND.COM");
    }
    if (!program) {
        std::fprintf(stderr, "dosrun: %s: program not found\n", name.c_str());
        return kExitNotFound;
    }
    if (program->kind == pc::ImageKind::Invalid) {
        std::fprintf(stderr, "dosrun: %s: cannot be run (not a program of this machine)\n",
                     name.c_str());
        return kExitCannotRun;
    }
    if (!pc::runnable(*program)) {
        std::fprintf(stderr, "dosrun: %s\n", pc::no_builtin_message(*program).c_str());
        return kExitCannotRun;
    }
    if (program->kind == pc::ImageKind::Host && !program->host_path.empty() &&
        access(program->host_path.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "dosrun: %s: cannot be run: the host refuses to execute %s (%s)\n",
                     name.c_str(), program->host_path.c_str(), std::strerror(errno));
        return kExitCannotRun;
    }
    return std::nullopt;
}

std::optional<int> Session::start(int program_stderr_fd, bool only_waits) {
    // TMPDIR when given; else memory (/dev/shm) where there is one, which a machine that lives
    // for one command makes and removes without touching a disk.
    const char* tmp = std::getenv("TMPDIR");
    if (!tmp || !*tmp) tmp = ::access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp";
    if (auto ended = make_machine(tmp)) return ended;

    // Only the terminal front end sends the programs' errors to the log.
    machine_->on_terminal = program_stderr_fd == kStderrToLog;
    int log_fd = -1;
    if (program_stderr_fd == kStderrToLog) {
        log_fd = open(stderr_log().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (log_fd < 0) {
            std::fprintf(stderr, "dosrun: cannot make %s: %s\n", stderr_log().c_str(),
                         std::strerror(errno));
            return kExitUsage;
        }
        program_stderr_fd = log_fd;
    }

    // Keys typed ahead before the first wait are there when the program starts.
    std::vector<const ScriptItem*> ahead;
    while (next_ < script_.size() && script_[next_].kind == ScriptItem::Kind::Key &&
           script_[next_].typed_ahead)
        ahead.push_back(&take());
    if (!ahead.empty()) give(ahead);

    std::string name, tail;
    std::optional<pc::Program> program;
    if (auto ended = find_first_program(name, tail, program)) return ended;
    // Programs whose parent has gone become dosrun's children, so that it can wait for every
    // process of the machine before it returns.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    pc::StartOptions start;
    start.new_group = true;
    start.stderr_fd = program_stderr_fd;
    start.waits = only_waits;
    if (!options_.commands.empty()) {
        std::string typed;
        for (const auto& command : options_.commands) typed += command + "\n";
        setenv(pc::kTypedEnv, typed.c_str(), 1);
        if (options_.exit_after_commands) setenv(pc::kTypedExitEnv, "1", 1);
    }
    pid_t pid = pc::start_program(*program, tail, start);
    pc::standby::dismiss();
    unsetenv(pc::kTypedEnv);
    unsetenv(pc::kTypedExitEnv);
    if (pid < 0) {
        std::fprintf(stderr, "dosrun: %s: cannot start: %s\n", name.c_str(), std::strerror(errno));
        return kExitCannotRun;
    }
    pid_ = pid;
    g_group = pid;
    first_program_ = program->dos_path;
    // While the machine runs: what killed runs left behind.
    remove_dead_machine_dirs(tmp, dir_);
    return std::nullopt;
}

std::optional<int> Session::poll_exit() {
    if (status_) return status_;
    if (!pid_) return std::nullopt;
    int st = 0;
    pid_t r = waitpid(*pid_, &st, WNOHANG);
    if (r != *pid_) return std::nullopt;
    pc::child_reaped();
    status_ = pc::exit_status_of(st);
    pc::trace("exit",
              {{"prog", pc::json_string(first_program_)}, {"status", pc::json_int(*status_)}});
    return status_;
}

bool Session::waiting_for_key() const {
    // A program that died in getch leaves its pid behind; it waits no more, also while its
    // parent has not yet waited for it.
    pid_t waiter = machine_->keys.waiting();
    return waiter != 0 && pc::process_running(waiter);
}

bool Session::script_has_keys() const {
    for (std::size_t i = next_; i < script_.size(); ++i)
        if (script_[i].kind == ScriptItem::Kind::Key) return true;
    return false;
}

void Session::give(std::span<const ScriptItem* const> items) {
    std::vector<uint8_t> codes;
    for (const ScriptItem* item : items)
        codes.insert(codes.end(), item->codes.begin(), item->codes.end());
    uint32_t end = machine_->keys.pushed();
    if (!push_key(codes)) {
        std::fprintf(stderr, "dosrun: the type-ahead buffer is full; a scripted key was dropped\n");
        return;
    }
    for (const ScriptItem* item : items) {
        end += static_cast<uint32_t>(item->codes.size());
        given_.push_back({end, item});
    }
}

bool Session::push_key(std::span<const uint8_t> codes) {
    return machine_->keys.push(codes);
}

Session::Feed Session::feed_script() {
    if (!check_failed_.empty()) return Feed::CheckFailed;
    while (next_ < script_.size() && script_[next_].kind != ScriptItem::Kind::Key)
        if (!run_action(take())) return Feed::CheckFailed;
    if (next_ >= script_.size()) return Feed::RanOut;
    // The key and the keys typed ahead after it enter the ring at once, so that the program
    // taking the key already finds the others there.
    std::vector<const ScriptItem*> keys = {&take()};
    while (next_ < script_.size() && script_[next_].kind == ScriptItem::Kind::Key &&
           script_[next_].typed_ahead)
        keys.push_back(&take());
    give(keys);
    return Feed::Gave;
}

const ScriptItem& Session::take() {
    const ScriptItem& item = script_[next_++];
    if (observer_) observer_(item);
    return item;
}

bool Session::run_action(const ScriptItem& item) {
    switch (item.kind) {
        case ScriptItem::Kind::Expect:
        case ScriptItem::Kind::ExpectNot:
            return check_screen(item);
        case ScriptItem::Kind::Disk:
            insert_disk(item.drive, item.disk);
            break;
        case ScriptItem::Kind::Eject:
            insert_disk(item.drive, 0);
            break;
        case ScriptItem::Kind::Snap:
            snap(item.name);
            break;
        case ScriptItem::Kind::Shot:
            shot(item.name);
            break;
        case ScriptItem::Kind::Key:
            break;
    }
    return true;
}

bool Session::check_screen(const ScriptItem& item) {
    const pc::MachineState& m = *machine_;
    int found = 0;  // the first row holding the text
    for (int y = item.row ? item.row : 1; y <= (item.row ? item.row : pc::kRows) && !found; ++y) {
        std::string row(pc::kCols, ' ');
        for (int x = 0; x < pc::kCols; ++x)
            if (auto ch = static_cast<char>(pc::cell_char(m.cells[y - 1][x]))) row[x] = ch;
        if (row.find(item.screen_codes) != std::string::npos) found = y;
    }
    bool want = item.kind == ScriptItem::Kind::Expect;
    if ((found != 0) == want) return true;
    std::string where = item.row ? "on row " + std::to_string(item.row) : "on the screen";
    std::string script = options_.keys && *options_.keys != "-" ? *options_.keys : "<stdin>";
    check_failed_ = script + ":" + std::to_string(item.line) + ":" + std::to_string(item.column) +
                    ": expected " + (want ? "" : "no ") + "\"" + item.name + "\" " + where;
    if (!want && !item.row) check_failed_ += ", but row " + std::to_string(found) + " has it";
    check_failed_ +=
        "; the cursor is on row " + std::to_string(m.cursor_y) + ": " + cursor_row_text();
    return false;
}

void Session::insert_disk(char drive, int disk) {
    int d = drive - 'A';
    if (d < 0 || d >= pc::kDrives) return;
    const pc::Drive* mounted = pc::mounted(d);
    if (!mounted || disk < 0 || disk > mounted->disk_count) return;
    pc::insert_disk(d, disk);
    machine_->video_seq.fetch_add(1);
}

int Session::next_disk(char drive) {
    const pc::Drive* dr = pc::mounted(drive - 'A');
    if (!dr || dr->disk_count == 0) return 0;
    insert_disk(drive, dr->current_disk >= dr->disk_count ? 1 : dr->current_disk + 1);
    return dr->current_disk;
}

int Session::previous_disk(char drive) {
    const pc::Drive* dr = pc::mounted(drive - 'A');
    if (!dr || dr->disk_count == 0) return 0;
    insert_disk(drive, dr->current_disk <= 1 ? dr->disk_count : dr->current_disk - 1);
    return dr->current_disk;
}

void Session::snap(const std::string& name) {
    if (auto written = write_screen(*machine_, options_.snap_dir / (name + ".json")); !written)
        std::fprintf(stderr, "dosrun: {snap %s}: %s\n", name.c_str(), written.why().c_str());
}

void Session::shot(const std::string& name) {
    if (auto written = write_picture(*machine_, options_.snap_dir / (name + ".png")); !written)
        std::fprintf(stderr, "dosrun: {shot %s}: %s\n", name.c_str(), written.why().c_str());
}

Result<fs::path> Session::new_picture() {
    // screen01.png, screen02.png, ...: the first name not taken, so nothing is overwritten.
    const fs::path dir = options_.snap_dir_given ? options_.snap_dir : pictures_dir();
    for (int n = 1; n < 1000; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "screen%02d.png", n);
        fs::path file = dir / name;
        std::error_code ec;
        if (fs::exists(fs::symlink_status(file, ec))) continue;
        if (auto written = write_picture(*machine_, file); !written) return written.failure();
        return file;
    }
    return fail("999 pictures in " + dir.string() + " already");
}

void Session::wait_events() {
    // Whatever happens after the last look bumps the word (a program's wait, a child's end, a
    // stop signal), so the wait ends at once when that came before it began.
    pc::futex_wait(machine_->events, last_events_, -1);
    last_events_ = machine_->events.load(std::memory_order_acquire);
}

void Session::wake_from_signal() noexcept {
    pc::MachineState* m = g_machine;
    if (!m) return;
    int saved = errno;
    m->events.fetch_add(1, std::memory_order_seq_cst);
    pc::futex_wake(m->events);
    errno = saved;
}

void Session::kill_all(std::optional<int> as_status) {
    if (!pid_ || status_) {
        if (pid_) {
            kill(-*pid_, SIGKILL);  // anything the first program left behind
            reap_group();
        }
        return;
    }
    machine_->power_off.store(1);
    kill(-*pid_, SIGKILL);
    int st = 0;
    if (waitpid(*pid_, &st, 0) == *pid_) {
        pc::child_reaped();
        status_ = as_status ? *as_status : pc::exit_status_of(st);
        pc::trace("exit",
                  {{"prog", pc::json_string(first_program_)}, {"status", pc::json_int(*status_)}});
    }
    reap_group();
}

void Session::reap_group() {
    // dosrun is the subreaper of its programs (start()): every process of the machine whose
    // parent has gone is its child, so this returns once none of them is left.
    for (;;) {
        if (waitpid(-*pid_, nullptr, 0) > 0) continue;
        if (errno != EINTR) return;
    }
}

int Session::finish(int status) {
    if (finished_) return status;
    finished_ = true;
    if (machine_) {
        kill_all();
        // The actions after the last key look at the last screen; none after a failed check.
        while (check_failed_.empty() && next_ < script_.size() &&
               script_[next_].kind != ScriptItem::Kind::Key)
            if (!run_action(take())) status = kExitScriptRanOut;
        if (!check_failed_.empty()) std::fprintf(stderr, "dosrun: %s\n", check_failed_.c_str());
        // Keys given but still in the type-ahead buffer were not used either.
        std::size_t unused = 0;
        const ScriptItem* first = nullptr;
        uint32_t read_up_to = machine_->keys.taken();
        for (const auto& [end, item] : given_) {
            if (static_cast<int32_t>(end - read_up_to) <= 0) continue;
            if (!first) first = item;
            ++unused;
        }
        for (std::size_t i = next_; i < script_.size(); ++i) {
            if (script_[i].kind != ScriptItem::Kind::Key) continue;
            if (!first) first = &script_[i];
            ++unused;
        }
        if (unused)
            std::fprintf(stderr,
                         "dosrun: %zu key%s of the script %s not used (from line %d, column %d)\n",
                         unused, unused == 1 ? "" : "s", unused == 1 ? "was" : "were", first->line,
                         first->column);
        if (options_.dump) {
            if (auto written = write_screen(*machine_, *options_.dump); !written) {
                std::fprintf(stderr, "dosrun: --dump: %s\n", written.why().c_str());
                if (status == 0) status = kExitUsage;
            }
        }
        if (options_.shot) {
            if (auto written = write_picture(*machine_, *options_.shot); !written) {
                std::fprintf(stderr, "dosrun: --shot: %s\n", written.why().c_str());
                if (status == 0) status = kExitUsage;
            }
        }
        if (int error = pc::trace_error()) {
            std::fprintf(stderr, "dosrun: --trace: cannot write %s: %s\n", options_.trace->c_str(),
                         std::strerror(error));
            status = kExitUsage;
        }
        if (options_.print) {
            std::fflush(stdout);
            std::string text = screen_text(*machine_);
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fflush(stdout);
        }
    }
    remove_dir();
    return status;
}

std::string Session::cursor_row_text() const {
    const pc::MachineState& m = *machine_;
    int y = std::clamp<int>(m.cursor_y, 1, pc::kRows) - 1;
    std::string row;
    for (int x = 0; x < pc::kCols; ++x) {
        uint8_t ch = pc::cell_char(m.cells[y][x]);
        row += static_cast<char>(ch == 0 ? ' ' : ch);
    }
    std::size_t first = row.find_first_not_of(' '), last = row.find_last_not_of(' ');
    if (first == std::string::npos) return "";
    return pc::cp437_to_utf8(std::string_view(row).substr(first, last - first + 1));
}

void Session::remove_dir() {
    if (dir_.empty()) return;
    // What the machine puts there is known: the directory goes without being listed, unless
    // something else is left in it. Only the terminal front end makes the log.
    unlink(g_machine_file);
    if (machine_ && machine_->on_terminal) unlink(stderr_log().c_str());
    if (rmdir(dir_.c_str()) != 0) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    g_dir[0] = '\0';
}

void Session::emergency_cleanup() {
    if (g_group > 0) kill(-g_group, SIGKILL);
    if (g_dir[0]) {
        unlink(g_machine_file);
        // Anything else the machine put there (a log) goes with a best effort.
        char log[4300];
        std::snprintf(log, sizeof log, "%s/stderr.log", g_dir);
        unlink(log);
        rmdir(g_dir);
    }
}

}  // namespace dosrun
