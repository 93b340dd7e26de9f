// The terminal front end: the machine's screen rendered on the real terminal (standard output)
// and the terminal's keys given to it (standard input), machine hotkeys, the status line,
// --record, and every way out with the terminal's modes as they were. Screen coordinates
// from 1; row 26 of the terminal is the status line when the terminal has one.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "frontend.h"
#include "keys_in.h"
#include "terminal_record.h"
#include "terminal_render.h"

namespace dosrun {

namespace {

// The machine hotkeys, never given to programs.
constexpr PcKey kNextDiskKey = PcKey::extended(0x61);  // Ctrl-F4
constexpr PcKey kPowerOffKey = PcKey::extended(0x66);  // Ctrl-F9

constexpr int kLoopMs = 10;        // how often the screen is looked at
constexpr int kStatusAttr = 0x70;  // black on light grey

// ---- The terminal's modes: saved once, put back on every way out, also from a crash. ----
// Plain storage, so that a signal handler can use it.
struct termios g_saved_modes;
volatile sig_atomic_t g_modes_saved = 0;
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_continued = 0;
struct sigaction g_previous[NSIG];
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr char kResetAttributes[] = "\x1b[0m\x1b[?25h";

// Async-signal-safe.
void put_back_modes(int when) {
    if (!g_modes_saved) return;
    tcsetattr(STDIN_FILENO, when, &g_saved_modes);
    ssize_t ignored = write(STDOUT_FILENO, kResetAttributes, sizeof kResetAttributes - 1);
    (void)ignored;
    g_modes_saved = 0;
}

void on_crash(int sig) {
    put_back_modes(TCSANOW);
    const struct sigaction& previous = g_previous[sig];
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(sig);
        return;
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

void on_resize(int) {
    g_resized = 1;
}
void on_continue(int) {
    g_continued = 1;
}

class RawTerminal {
  public:
    bool enter(std::string& why) {
        if (tcgetattr(STDIN_FILENO, &g_saved_modes) != 0) {
            why = std::string("cannot read the terminal's modes: ") + std::strerror(errno);
            return false;
        }
        g_modes_saved = 1;
        struct sigaction sa {};
        sigemptyset(&sa.sa_mask);
        sa.sa_handler = on_crash;
        for (int sig : kCrashSignals) sigaction(sig, &sa, &g_previous[sig]);
        sa.sa_handler = on_resize;
        sigaction(SIGWINCH, &sa, &previous_winch_);
        sa.sa_handler = on_continue;
        sigaction(SIGCONT, &sa, &previous_cont_);
        if (!apply()) {
            why = std::string("cannot set the terminal's modes: ") + std::strerror(errno);
            leave();
            return false;
        }
        entered_ = true;
        return true;
    }

    // Raw: every byte as it comes, no echo, no signals from the keyboard (Ctrl-C is a key),
    // no flow control (Ctrl-S, Ctrl-Q are keys), no output processing.
    bool apply() {
        struct termios raw = g_saved_modes;
        cfmakeraw(&raw);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        return tcsetattr(STDIN_FILENO, TCSADRAIN, &raw) == 0;
    }

    void leave() {
        put_back_modes(TCSADRAIN);
        for (int sig : kCrashSignals) sigaction(sig, &g_previous[sig], nullptr);
        if (entered_) {
            sigaction(SIGWINCH, &previous_winch_, nullptr);
            sigaction(SIGCONT, &previous_cont_, nullptr);
        }
        entered_ = false;
    }

    ~RawTerminal() { leave(); }

  private:
    bool entered_ = false;
    struct sigaction previous_winch_ {};
    struct sigaction previous_cont_ {};
};

// Writes all of `bytes`; gives up quietly when the terminal is gone.
void send(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{STDOUT_FILENO, POLLOUT, 0};
            poll(&p, 1, 100);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

struct TermSize {
    int cols = 80, rows = 25;
};

TermSize terminal_size() {
    struct winsize ws {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 && ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) != 0)
        return {};
    if (ws.ws_col == 0 || ws.ws_row == 0) return {};
    return {ws.ws_col, ws.ws_row};
}

std::string read_all(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TerminalFrontEnd {
  public:
    TerminalFrontEnd(Session& session, SessionRecorder& recorder, RawTerminal& raw)
        : session_(session),
          recorder_(recorder),
          raw_(raw),
          renderer_(colour_mode_from_env(), glyph_mode_from_env()),
          decoder_(glyph_mode_from_env() == GlyphMode::Utf8),
          script_on_(session.options().keys.has_value()) {}

    int run() {
        size_ = terminal_size();
        // Scroll what the terminal showed into its history instead of wiping it.
        send("\x1b[0m\r" + std::string(static_cast<std::size_t>(size_.rows), '\n'));
        redraw_all();
        auto last_input = std::chrono::steady_clock::now();
        std::vector<PcKey> keys;
        for (;;) {
            if (int sig = g_stop_signal.load()) return end(128 + sig);
            if (auto status = session_.poll_exit()) return end(*status);
            if (g_continued) {  // back from a stop: the shell may have put its modes back
                g_continued = 0;
                raw_.apply();
                redraw_all();
            }
            if (g_resized) {
                g_resized = 0;
                redraw_all();
            }
            if (script_on_ && session_.waiting_for_key()) {
                render();  // the terminal shows the screen the script's next item sees
                if (session_.feed_script() == Session::Feed::RanOut) script_on_ = false;
            }
            render();

            int timeout = kLoopMs;
            if (decoder_.pending()) {
                auto held = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - last_input)
                                .count();
                timeout =
                    std::max(0, std::min<int>(timeout, kEscTimeoutMs - static_cast<int>(held)));
            }
            pollfd p{STDIN_FILENO, POLLIN, 0};
            int ready = poll(&p, 1, timeout);
            keys.clear();
            if (ready > 0) {
                char buf[256];
                ssize_t n = (p.revents & POLLIN) ? read(STDIN_FILENO, buf, sizeof buf) : 0;
                if (n > 0) {
                    decoder_.feed(std::string_view(buf, static_cast<std::size_t>(n)), keys);
                    last_input = std::chrono::steady_clock::now();
                } else if ((p.revents & (POLLHUP | POLLERR)) || (n < 0 && errno == EIO)) {
                    return end(128 + SIGHUP);  // the terminal has gone
                }
            }
            if (decoder_.pending() && std::chrono::steady_clock::now() - last_input >=
                                          std::chrono::milliseconds(kEscTimeoutMs))
                decoder_.flush(keys);
            for (const PcKey& key : keys)
                if (auto status = on_key(key)) return end(*status);
        }
    }

  private:
    // Returns an exit status when the key switched the machine off.
    std::optional<int> on_key(const PcKey& key) {
        if (key == kPowerOffKey) {
            session_.kill_all(kExitPowerOff);
            return kExitPowerOff;
        }
        if (key == kNextDiskKey) {
            const pc::Drive& a = session_.machine().drives[0];
            if (a.disk_count == 0) return std::nullopt;
            session_.next_disk('A');
            recorder_.disk('A', a.current_disk);
            return std::nullopt;
        }
        // The script types first; a person takes over once it has no keys left.
        if (script_on_ && session_.script_has_keys()) return std::nullopt;
        bool typed_ahead = !session_.waiting_for_key();
        auto codes = key.codes();
        if (session_.push_key(codes))
            recorder_.key(codes, typed_ahead);
        else
            send("\a");  // the type-ahead buffer is full: the PC beeps
        return std::nullopt;
    }

    // At the start, after a resize or a stop: the terminal is wiped and drawn anew at its
    // present size, or told that it is too small.
    void redraw_all() {
        size_ = terminal_size();
        send("\x1b[0m\x1b[H\x1b[2J");
        renderer_.invalidate();
        too_small_ = size_.cols < pc::kCols || size_.rows < pc::kRows;
        if (too_small_) {
            std::ostringstream text;
            text << "dosrun: this terminal is " << size_.cols << "x" << size_.rows
                 << "; the PC screen needs 80x25.\r\nMake it larger, or press Ctrl-F9 to switch "
                    "the machine off.";
            send(text.str());
        }
        must_draw_ = true;
    }

    Frame frame() const {
        const pc::MachineState& m = session_.machine();
        Frame f;
        for (int r = 0; r < pc::kRows; ++r)
            for (int c = 0; c < pc::kCols; ++c) f.cells[r][c] = m.cells[r][c];
        f.cursor_x = m.cursor_x;
        f.cursor_y = m.cursor_y;
        if (size_.rows > pc::kRows) {
            f.rows = pc::kRows + 1;
            std::string line = status_text();
            for (int c = 0; c < pc::kCols; ++c) {
                auto ch = static_cast<uint8_t>(c < static_cast<int>(line.size()) ? line[c] : ' ');
                f.cells[pc::kRows][c] = static_cast<uint16_t>(ch | kStatusAttr << 8);
            }
        }
        return f;
    }

    std::string status_text() const {
        const pc::Drive& a = session_.machine().drives[0];
        std::string disk;
        if (a.disk_count == 0)
            disk = " A: no disk set";
        else if (a.current_disk == 0)
            disk = " A: empty";
        else
            disk = " A: disk " + std::to_string(a.current_disk) + " of " +
                   std::to_string(a.disk_count);
        std::string keys = "Ctrl-F4 next disk   Ctrl-F9 switch off ";
        std::size_t gap = disk.size() + keys.size() < 80 ? 80 - disk.size() - keys.size() : 1;
        return disk + std::string(gap, ' ') + keys;
    }

    void render() {
        const pc::MachineState& m = session_.machine();
        uint32_t bells = m.bell_count.load();
        if (bells != last_bells_) {
            last_bells_ = bells;
            send("\a");  // one bell for however many rang since the last look
        }
        if (too_small_) return;
        uint32_t seq = m.video_seq.load(std::memory_order_acquire);
        std::string status = size_.rows > pc::kRows ? status_text() : "";
        if (!must_draw_ && seq == last_seq_ && status == last_status_) return;
        must_draw_ = false;
        last_seq_ = seq;
        last_status_ = status;
        send(renderer_.update(frame()));
    }

    int end(int status) {
        session_.kill_all();  // nothing writes to the screen or the log any more
        if (!too_small_) {
            must_draw_ = true;
            render();
            send(renderer_.leave(frame()));
        } else {
            send("\x1b[0m\r\n");
        }
        raw_.leave();
        std::string log = read_all(session_.stderr_log());
        send_log(log);
        status = session_.finish(status);
        std::string why;
        if (!recorder_.close(why)) {
            std::fprintf(stderr, "dosrun: %s\n", why.c_str());
            if (status == 0) status = kExitUsage;
        }
        return status;
    }

    static void send_log(std::string_view log) {
        while (!log.empty()) {
            ssize_t n = write(STDERR_FILENO, log.data(), log.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            log.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    Session& session_;
    SessionRecorder& recorder_;
    RawTerminal& raw_;
    TerminalRenderer renderer_;
    KeyDecoder decoder_;
    bool script_on_;
    bool too_small_ = false;
    bool must_draw_ = true;
    TermSize size_;
    uint32_t last_seq_ = 0;
    uint32_t last_bells_ = 0;
    std::string last_status_;
};

}  // namespace

int run_terminal(Session& session) {
    SessionRecorder recorder;
    std::string why;
    if (session.options().record && !recorder.open(*session.options().record, why)) {
        std::fprintf(stderr, "dosrun: %s\n", why.c_str());
        return session.finish(kExitUsage);
    }
    session.set_script_observer(
        [&recorder](const ScriptItem& item) { recorder.script_item(item); });
    if (auto status = session.start(kStderrToLog)) {
        recorder.close(why);
        return session.finish(*status);
    }
    RawTerminal raw;
    if (!raw.enter(why)) {
        std::fprintf(stderr, "dosrun: %s\n", why.c_str());
        session.kill_all();
        return session.finish(kExitUsage);
    }
    TerminalFrontEnd front_end(session, recorder, raw);
    return front_end.run();
}

}  // namespace dosrun
