// dosrun: creates a PC/DOS machine, starts its first program and drives it, headless from a key
// script or in a real terminal.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "drive_locks.h"
#include "frontend.h"
#include "interpreter.h"
#include "keyscript.h"
#include "machine_watch.h"
#include "options.h"
#include "pc/local_zone.h"
#include "pc/standby.h"
#include "session.h"

namespace dosrun {

std::atomic<int> g_stop_signal{0};

namespace {

void on_stop(int sig) {
    g_stop_signal.store(sig);
    wake_up();
    Session::wake_from_signal();
}
void on_child(int) {
    wake_up();
    Session::wake_from_signal();
}

void on_crash(int sig) {
    Session::emergency_cleanup();
    signal(sig, SIG_DFL);
    raise(sig);
}

void install_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
    // No SA_RESTART: a child's end interrupts the wait for machine events.
    sa.sa_handler = on_child;
    sigaction(SIGCHLD, &sa, nullptr);
    sa.sa_handler = on_crash;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

int usage_error(const std::string& message) {
    std::fprintf(stderr, "dosrun: %s\nTry 'dosrun --help' for more information.\n",
                 message.c_str());
    return kExitUsage;
}

// Far beyond any script a person writes or --record makes; a source that goes on (/dev/zero, a
// pipe that never ends) is refused at this size instead of filling memory.
constexpr std::size_t kMaxScriptBytes = std::size_t{1} << 20;

pc::Result<std::string> read_keys(const std::string& source) {
    const bool from_stdin = source == "-";
    const std::string name = from_stdin ? "standard input" : "'" + source + "'";
    int fd = from_stdin ? 0 : ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int e = fd < 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : errno;
        if (fd > 0) ::close(fd);
        return pc::fail("--keys: cannot read " + name + ": " + std::strerror(e));
    }
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int e = errno;
            if (fd > 0) ::close(fd);
            if (n == 0) return text;
            return pc::fail("--keys: cannot read " + name + ": " + std::strerror(e));
        }
        if (text.size() + static_cast<std::size_t>(n) > kMaxScriptBytes) {
            if (fd > 0) ::close(fd);
            return pc::fail("--keys: " + name + " is larger than a key script may be (" +
                            std::to_string(kMaxScriptBytes >> 20) + " MiB)");
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
}

// Script actions must name drives and disks that exist before anything runs.
pc::Result<void> check_script(const std::vector<ScriptItem>& script, const Options& options,
                              const std::string& source) {
    for (const auto& item : script) {
        if (item.kind != ScriptItem::Kind::Disk && item.kind != ScriptItem::Kind::Eject) continue;
        auto at =
            source + ":" + std::to_string(item.line) + ":" + std::to_string(item.column) + ": ";
        if (!is_floppy(item.drive)) {
            return pc::fail(at + "expected a floppy drive (A or B), got " +
                            std::string(1, item.drive));
        }
        auto d = options.drives.find(item.drive);
        std::size_t count = d == options.drives.end() ? 0 : d->second.disks.size();
        if (item.kind == ScriptItem::Kind::Disk && count == 0) {
            return pc::fail(at + "expected a drive with disks, but drive " +
                            std::string(1, item.drive) + " has none (--drive " +
                            std::string(1, item.drive) + "=PATH)");
        }
        if (item.kind == ScriptItem::Kind::Disk && static_cast<std::size_t>(item.disk) > count) {
            return pc::fail(at + "expected a disk from 1 to " + std::to_string(count) +
                            " of drive " + std::string(1, item.drive) + ", got " +
                            std::to_string(item.disk));
        }
    }
    return {};
}

// The --keys script, read, parsed and checked; the status to end with when it is at fault (the
// fault said).
std::optional<int> load_script(const Options& options, std::vector<ScriptItem>& script) {
    auto text = read_keys(*options.keys);
    if (!text) return usage_error(text.why());
    ScriptError se;
    auto parsed = parse_script(*text, se);
    std::string name = *options.keys == "-" ? "<stdin>" : *options.keys;
    if (!parsed) {
        std::fprintf(stderr, "dosrun: %s:%d:%d: expected %s\n", name.c_str(), se.line, se.column,
                     se.expected.c_str());
        return kExitUsage;
    }
    if (auto checked = check_script(*parsed, options, name); !checked) {
        std::fprintf(stderr, "dosrun: %s\n", checked.why().c_str());
        return kExitUsage;
    }
    script = std::move(*parsed);
    return std::nullopt;
}

}  // namespace

int main_dosrun(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto options = parse_options(args);
    if (!options) return usage_error(options.why());
    if (options->help) {
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }
    if (options->version) {
        std::fputs(version_text().c_str(), stdout);
        return 0;
    }
    // Forked before anything else is done, so that it holds nothing of this machine.
    if (may_start_interpreter(*options)) pc::standby::prepare(&cmd::interpreter_main);
    pc::name_local_zone();

    if (auto mounted = mount_containers(*options); !mounted) return usage_error(mounted.why());

    std::vector<ScriptItem> script;
    if (options->keys)
        if (auto ended = load_script(*options, script)) return *ended;

    bool keys_from_stdin = options->keys && *options->keys == "-";
    bool terminal = !options->headless && !keys_from_stdin && isatty(0) && isatty(1);
    if (options->record && !terminal)
        return usage_error("--record needs a terminal (it records what a person types)");
    // Gone headless unasked, with no script: a program's first wait would end the run, so the
    // reason is said before anything else (`scripts/demo | tee log`).
    if (!terminal && !options->headless && !options->keys)
        std::fprintf(stderr,
                     "dosrun: standard %s is not a terminal: running headless; give --keys FILE "
                     "or run it in a terminal\n",
                     isatty(1) ? "input" : "output");
    if (options->snap_dir_given) {
        std::error_code ec;
        if (!std::filesystem::is_directory(options->snap_dir, ec) &&
            !std::filesystem::create_directory(options->snap_dir, ec) && ec)
            return usage_error("--snap-dir: cannot make '" + options->snap_dir.string() +
                               "': " + ec.message());
    }

    // The recording is this machine's alone for its whole life, as the trace is.
    MachineLocks cast_lock;
    if (options->cast) {
        std::error_code ec;
        const auto status = std::filesystem::status(*options->cast, ec);
        if (!std::filesystem::exists(status) || std::filesystem::is_regular_file(status))
            if (auto opened = cast_lock.open_output(*options->cast, "--cast"); !opened) {
                std::fprintf(stderr, "dosrun: %s\n", opened.why().c_str());
                return kExitUsage;
            }
    }
    install_signals();
    // Headless, a recording's frames are the screen at each wait, --pace MS apart (without
    // --pace, far enough apart to be read).
    constexpr int kCastSpacingMs = 500;
    ScreenCast cast(options->pace_ms > 0 ? options->pace_ms : kCastSpacingMs);
    if (!terminal && options->cast) {
        if (auto opened = cast.open(*options->cast); !opened) {
            std::fprintf(stderr, "dosrun: %s\n", opened.why().c_str());
            return kExitUsage;
        }
    }
    bool casting = !terminal && options->cast;
    Session session(std::move(*options), std::move(script));
    if (terminal) return run_terminal(session);
    if (auto status = session.start(-1, true)) return session.finish(*status);
    return run_headless(session, casting ? &cast : nullptr);
}

}  // namespace dosrun

int main(int argc, char** argv) {
    const int status = dosrun::main_dosrun(argc, argv);
    pc::standby::dismiss();
    return status;
}
