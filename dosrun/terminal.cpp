// The terminal front end: the machine's screen rendered on the real terminal (standard output)
// and the terminal's keys given to it (standard input), machine hotkeys (Ctrl-F keys and the
// Ctrl-] prefix), the status line, the terminal's title, the 24-row view, --record and --pace,
// and every way out with the terminal's modes (and title) as they were. One loop sleeps in
// poll() on the terminal and on the wake-up descriptor (machine events, signals); the only
// timeouts are one-shot deadlines (the lone ESC, a paced key, a status message). Screen
// coordinates from 1; the terminal row after the PC screen is the status line when the
// terminal has one; without it a hotkey's effect shows for a while over one terminal row.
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
#include "machine_watch.h"
#include "pc/cell.h"
#include "pc/cp437.h"
#include "pc/keys.h"
#include "pc/loader.h"
#include "pc/mount.h"
#include "pc/trace.h"
#include "terminal_record.h"
#include "terminal_render.h"

namespace dosrun {

namespace {

using pc::Key;
using pc::Special;

constexpr Key ctrl_key(Special key) {
    return Key::extended(pc::special_key(key).ctrl);
}

// The machine hotkeys, never given to programs.
constexpr Key kPreviousDiskKey = ctrl_key(Special::F3);
constexpr Key kNextDiskKey = ctrl_key(Special::F4);
constexpr Key kPictureKey = ctrl_key(Special::F5);
constexpr Key kPowerOffKey = ctrl_key(Special::F9);
constexpr Key kPrefixKey = Key::plain(0x1D);  // Ctrl-], then a letter

constexpr uint8_t kStatusAttr = 0x70;  // black on light grey
constexpr int kMessageMs = 8000;       // how long a message stays on the status line
constexpr int kFlashMs = 3000;         // how long a hotkey's effect shows without a status line
constexpr int kMinCols = pc::kCols;
constexpr int kMinRows = pc::kRows - 1;  // 24: all but one row of the PC screen

using Clock = std::chrono::steady_clock;

// ---- The terminal's modes: saved once, put back on every way out, also from a crash. ----
// Plain storage, so that a signal handler can use it.
struct termios g_saved_modes;
volatile sig_atomic_t g_modes_saved = 0;
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_continued = 0;
struct sigaction g_previous[NSIG];
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr char kResetAttributes[] = "\x1b[0m\x1b[?25h";
// The xterm title stack: the terminal's own title is saved before dosrun names its machine
// there, and put back on every way out.
constexpr char kSaveTitle[] = "\x1b[22;0t";
constexpr char kRestoreTitle[] = "\x1b[23;0t";
volatile sig_atomic_t g_title_saved = 0;

// Async-signal-safe.
void put_back_modes(int when) {
    if (!g_modes_saved) return;
    tcsetattr(STDIN_FILENO, when, &g_saved_modes);
    ssize_t ignored = write(STDOUT_FILENO, kResetAttributes, sizeof kResetAttributes - 1);
    if (g_title_saved) ignored = write(STDOUT_FILENO, kRestoreTitle, sizeof kRestoreTitle - 1);
    (void)ignored;
    g_title_saved = 0;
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
    wake_up();
}
void on_continue(int) {
    g_continued = 1;
    wake_up();
}

class RawTerminal {
  public:
    pc::Result<void> enter() {
        if (tcgetattr(STDIN_FILENO, &g_saved_modes) != 0)
            return pc::fail(std::string("cannot read the terminal's modes: ") +
                            std::strerror(errno));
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
            const std::string why =
                std::string("cannot set the terminal's modes: ") + std::strerror(errno);
            leave();
            return pc::fail(why);
        }
        entered_ = true;
        return {};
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

// The --cast recording of what the terminal is sent, when there is one.
CastWriter* g_cast = nullptr;

// Writes all of `bytes`; gives up quietly when the terminal is gone.
void send(std::string_view bytes) {
    if (g_cast) g_cast->output(bytes);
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

bool row_is_blank(const pc::MachineState& m, int row) {
    for (int c = 0; c < pc::kCols; ++c)
        if (!pc::cell_is_blank(m.cells[row - 1][c])) return false;
    return true;
}

// A row of nothing but a frame's edge: box-drawing characters (code page 437 0xB3-0xDA) and
// blanks, with a horizontal line across most of it, such as the bottom of a full-screen frame.
bool row_is_frame_edge(const pc::MachineState& m, int row) {
    int lines = 0;
    for (int c = 0; c < pc::kCols; ++c) {
        uint16_t cell = m.cells[row - 1][c];
        uint8_t ch = pc::cell_char(cell);
        if (ch == 0xC4 || ch == 0xCD) ++lines;
        if (!pc::cell_is_blank(cell) && (ch < 0xB3 || ch > 0xDA)) return false;
    }
    return lines >= pc::kCols / 2;
}

enum class Hotkey { None, PreviousDisk, NextDisk, Picture, PowerOff, List };

Hotkey hotkey_of(const Key& key) {
    if (key == kPreviousDiskKey) return Hotkey::PreviousDisk;
    if (key == kNextDiskKey) return Hotkey::NextDisk;
    if (key == kPictureKey) return Hotkey::Picture;
    if (key == kPowerOffKey) return Hotkey::PowerOff;
    return Hotkey::None;
}

// The letter after Ctrl-].
Hotkey prefixed_hotkey(const Key& key) {
    if (key.is_extended()) return Hotkey::None;
    switch (key.code | 0x20) {
        case 'n':
            return Hotkey::NextDisk;
        case 'p':
            return Hotkey::PreviousDisk;
        case 's':
            return Hotkey::Picture;
        case 'q':
            return Hotkey::PowerOff;
        default:
            return key.code == '?' ? Hotkey::List : Hotkey::None;
    }
}

}  // namespace

int first_row_shown(const pc::MachineState& m) {
    if (m.cursor_y <= 1) return 1;
    if (m.cursor_y >= pc::kRows) return 2;
    // Nothing on the last row yet (a prompt filling the screen from the top): rows 1-24, as a
    // 24-row terminal would show it. Otherwise rows 2-25: full-screen programs keep their
    // status and key lines at the bottom and a frame or title on row 1.
    return row_is_blank(m, pc::kRows) ? 1 : 2;
}

namespace {

class TerminalFrontEnd {
  public:
    TerminalFrontEnd(Session& session, SessionRecorder& recorder, RawTerminal& raw)
        : session_(session),
          recorder_(recorder),
          raw_(raw),
          renderer_(colour_mode_from_env(), glyph_mode_from_env()),
          decoder_(glyph_mode_from_env() == GlyphMode::Utf8),
          script_on_(session.options().keys.has_value()),
          pace_(session.options().pace_ms) {}

    int run() {
        MachineWatch watch(session_.machine());
        size_ = terminal_size();
        // Scroll what the terminal showed into its history instead of wiping it.
        send("\x1b[0m\r" + std::string(static_cast<std::size_t>(size_.rows), '\n'));
        send(kSaveTitle);
        g_title_saved = 1;
        redraw_all();
        std::vector<Key> keys;
        for (;;) {
            if (auto status = ended()) return end(*status);
            follow_emulator();
            MachineSeen seen;
            seen.events = session_.machine().events.load(std::memory_order_seq_cst);
            auto now = Clock::now();
            notice_wait(now);
            std::optional<Clock::time_point> deadline;
            if (auto status = pace_script(seen, now, deadline)) return end(*status);
            if (message_ && now >= message_until_) message_.reset();
            if (flashing_ && now >= flash_until_) flashing_ = false;
            render(seen);

            const int timeout = timeout_until(deadline);
            watch.arm(seen);
            // While a DOS emulator has its window the terminal is the user's: no keys are read.
            pollfd p[2] = {{handed_over_ ? -1 : STDIN_FILENO, POLLIN, 0}, {wakeup_fd(), POLLIN, 0}};
            int ready = poll(p, 2, timeout);
            if (ready > 0 && (p[1].revents & POLLIN)) drain_wakeup();
            keys.clear();
            if (ready > 0 && p[0].revents && !read_terminal(p[0].revents, keys))
                return end(128 + SIGHUP);  // the terminal has gone
            if (decoder_.pending() &&
                Clock::now() - last_input_ >= std::chrono::milliseconds(kEscTimeoutMs))
                decoder_.flush(keys);
            belled_ = false;
            for (const Key& key : keys)
                if (auto status = on_key(key)) return end(*status);
        }
    }

    // The status the run ends with when it is to end now (a stop signal, a trace that cannot be
    // written, the first program's end); else the terminal is put right after a stop or a
    // resize.
    std::optional<int> ended() {
        if (int sig = g_stop_signal.load()) return 128 + sig;
        if (pc::trace_error()) return kExitUsage;
        if (auto status = session_.poll_exit()) return status;
        if (g_continued && !handed_over_) {  // back from a stop: the shell may have put
            g_continued = 0;                 // its modes back
            raw_.apply();
            redraw_all();
        }
        if (g_resized) {
            g_resized = 0;
            if (!handed_over_) redraw_all();
        }
        return std::nullopt;
    }

    // The script's next item, given to a waiting program once the pace has passed (until then
    // `deadline` says when); the status to end with when a check of the screen failed.
    std::optional<int> pace_script(MachineSeen& seen, Clock::time_point now,
                                   std::optional<Clock::time_point>& deadline) {
        if (!script_on_ || !in_wait_ || too_small_) return std::nullopt;
        auto due = wait_since_ + std::chrono::milliseconds(pace_);
        if (now < due) {
            deadline = due;
            return std::nullopt;
        }
        render(seen);  // the terminal shows the screen the script's next item sees
        // A key given ends the wait; the next one is noticed as a new wait, however soon the
        // program is back. With none left the wait goes on.
        switch (session_.feed_script()) {
            case Session::Feed::RanOut:
                script_on_ = false;
                break;
            case Session::Feed::CheckFailed:
                return kExitScriptRanOut;
            case Session::Feed::Gave:
                in_wait_ = false;
                break;
        }
        return std::nullopt;
    }

    // Milliseconds to wait for input: up to the nearest of `deadline`, the message's and the
    // flash's end and a pending ESC's timeout; -1 for no end.
    int timeout_until(std::optional<Clock::time_point> deadline) const {
        if (message_) deadline = std::min(deadline.value_or(message_until_), message_until_);
        if (flashing_) deadline = std::min(deadline.value_or(flash_until_), flash_until_);
        if (decoder_.pending()) {
            auto esc = last_input_ + std::chrono::milliseconds(kEscTimeoutMs);
            deadline = std::min(deadline.value_or(esc), esc);
        }
        if (!deadline) return -1;
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
        return static_cast<int>(std::max<long long>(0, ms.count()));
    }

    // What the terminal sent, decoded into `keys`; false when the terminal has gone.
    bool read_terminal(short revents, std::vector<Key>& keys) {
        char buf[256];
        ssize_t n = (revents & POLLIN) ? read(STDIN_FILENO, buf, sizeof buf) : 0;
        if (n > 0) {
            // An ESC read longer ago than the timeout is a lone ESC, even when this loop got to
            // run only once the next bytes were there too.
            if (decoder_.pending() &&
                Clock::now() - last_input_ >= std::chrono::milliseconds(kEscTimeoutMs))
                decoder_.flush(keys);
            decoder_.feed(std::string_view(buf, static_cast<std::size_t>(n)), keys);
            last_input_ = Clock::now();
            return true;
        }
        return !((revents & (POLLHUP | POLLERR)) || (n < 0 && errno == EIO));
    }

  private:
    // A program started waiting for a key since the last key was given: a new wait.
    void notice_wait(Clock::time_point now) {
        if (in_wait_ || !session_.waiting_for_key()) return;
        in_wait_ = true;
        wait_since_ = now;
        const pc::MachineState& m = session_.machine();
        int y = std::clamp<int>(m.cursor_y, 1, pc::kRows);
        std::string codes;
        for (int c = 0; c < pc::kCols; ++c)
            codes += static_cast<char>(pc::cell_char(m.cells[y - 1][c]));
        recorder_.wait_started(m.cursor_x, y, codes, session_.cursor_row_text());
    }

    // A program runs in a DOS emulator's window (pc/emulator.h): the terminal goes back to its
    // own modes with a line naming what runs, on the status line or the terminal's last row,
    // and comes back drawn anew when the emulator has ended.
    void follow_emulator() {
        pc::MachineState& m = session_.machine();
        const auto runner = static_cast<pid_t>(m.emulator_runner.load(std::memory_order_seq_cst));
        const bool running = runner != 0 && pc::process_running(runner);
        if (running && !handed_over_) {
            MachineSeen ignored;
            render(ignored);
            std::string prog(m.emulator_prog, strnlen(m.emulator_prog, sizeof m.emulator_prog));
            std::string text = prog + " runs in DOSBox; close its window to come back";
            const int row = status_line_ ? screen_rows_ + 1 : size_.rows;
            send("\x1b[0m\x1b[" + std::to_string(row) + ";1H\x1b[2K" +
                 text.substr(0, static_cast<std::size_t>(std::max(size_.cols - 1, 1))) +
                 "\x1b[?25h");
            put_back_modes(TCSADRAIN);
            handed_over_ = true;
            m.emulator_terminal_free.store(1, std::memory_order_seq_cst);
            pc::futex_wake(m.emulator_terminal_free);
        } else if (!running && handed_over_) {
            handed_over_ = false;
            tcflush(STDIN_FILENO, TCIFLUSH);  // typed at the terminal, not for the machine
            raw_.apply();
            redraw_all();
        }
    }

    void bell_once() {
        if (!belled_) send("\a");
        belled_ = true;
    }

    void say(std::string text) {
        message_ = std::move(text);
        message_until_ = Clock::now() + std::chrono::milliseconds(kMessageMs);
        flash();
    }

    // A hotkey did something: without a status line, what it would say shows for a while on
    // a terminal row of its own (the status line does it otherwise).
    void flash() {
        flashing_ = true;
        flash_until_ = Clock::now() + std::chrono::milliseconds(kFlashMs);
    }

    // Returns an exit status when the key switched the machine off.
    std::optional<int> on_key(const Key& key) {
        // A wait begun since the last look (in the same wake-up as this key) is noticed first,
        // so that a hotkey's disk change or this key lands on that wait's line.
        notice_wait(Clock::now());
        Hotkey hotkey = hotkey_of(key);
        if (prefixed_) {
            prefixed_ = false;
            message_.reset();
            flashing_ = false;
            hotkey = prefixed_hotkey(key);
            if (hotkey == Hotkey::None && key != kPrefixKey) {
                bell_once();
                return std::nullopt;
            }
            // Ctrl-] twice gives the program a Ctrl-].
        } else if (key == kPrefixKey) {
            prefixed_ = true;
            say("Ctrl-]  n next disk  p previous disk  s picture  q switch off  ? list");
            return std::nullopt;
        }
        switch (hotkey) {
            case Hotkey::PowerOff:
                session_.kill_all(kExitPowerOff);
                return kExitPowerOff;
            case Hotkey::NextDisk:
            case Hotkey::PreviousDisk: {
                const pc::Drive* a = pc::mounted(0);
                if (!a || a->disk_count == 0) {
                    bell_once();
                    return std::nullopt;
                }
                int disk = hotkey == Hotkey::NextDisk ? session_.next_disk('A')
                                                      : session_.previous_disk('A');
                recorder_.disk('A', disk);
                flash();
                return std::nullopt;
            }
            case Hotkey::Picture: {
                if (auto file = session_.new_picture()) {
                    pictures_.push_back(file->string());
                    say("picture written to " + file->string());
                } else {
                    pictures_.push_back("none: " + file.why());
                    say("no picture: " + file.why());
                    bell_once();
                }
                return std::nullopt;
            }
            case Hotkey::List:
                say("Ctrl-F4/F3 (Ctrl-] n/p) disk  Ctrl-F5 (] s) picture  Ctrl-F9 (] q) off");
                return std::nullopt;
            case Hotkey::None:
                break;
        }
        // Not while the screen cannot be seen: the keys a person types then are lost, with
        // the PC's beep.
        if (too_small_) {
            bell_once();
            return std::nullopt;
        }
        // The script types first; a person takes over once it has no keys left.
        if (script_on_ && session_.script_has_keys()) return std::nullopt;
        bool typed_ahead = !session_.waiting_for_key();
        auto codes = key.codes();
        if (session_.push_key(codes)) {
            recorder_.key(codes, typed_ahead);
            in_wait_ = false;
        } else {
            bell_once();  // the type-ahead buffer is full: the PC beeps
        }
        return std::nullopt;
    }

    // At the start, after a resize or a stop: the terminal is wiped and drawn anew at its
    // present size, or told that it is too small.
    void redraw_all() {
        size_ = terminal_size();
        if (g_cast) g_cast->resize(size_.cols, size_.rows);
        send("\x1b[0m\x1b[H\x1b[2J");
        renderer_.invalidate();
        renderer_.set_terminal_cols(size_.cols);
        too_small_ = size_.cols < kMinCols || size_.rows < kMinRows;
        screen_rows_ = size_.rows >= pc::kRows ? pc::kRows : kMinRows;
        status_line_ = size_.rows > pc::kRows;
        if (too_small_) {
            std::ostringstream text;
            text << "dosrun: this terminal is " << size_.cols << "x" << size_.rows
                 << "; the PC screen needs " << kMinCols << "x" << kMinRows
                 << ".\r\nMake it larger, or press Ctrl-F9 to switch the machine off.";
            send(text.str());
        }
        must_draw_ = true;
    }

    Frame frame() const {
        const pc::MachineState& m = session_.machine();
        Frame f;
        f.screen_rows = screen_rows_;
        f.rows = screen_rows_;
        for (int r = 0; r < screen_rows_; ++r)
            for (int c = 0; c < pc::kCols; ++c) f.cells[r][c] = m.cells[view_top_ - 1 + r][c];
        f.cursor_x = m.cursor_x;
        f.cursor_y = m.cursor_y - view_top_ + 1;
        // The status line under the screen, or for a while over the row flash_row_ of it.
        int status_row = status_line_ ? screen_rows_ + 1 : flash_row_;
        if (status_line_) f.rows = screen_rows_ + 1;
        if (status_row > 0) {
            std::string line = status_text();
            for (int c = 0; c < pc::kCols; ++c) {
                auto ch = static_cast<uint8_t>(c < static_cast<int>(line.size()) ? line[c] : ' ');
                f.cells[status_row - 1][c] = pc::make_cell(ch, kStatusAttr);
            }
        }
        return f;
    }

    // The terminal row a hotkey's effect shows on without a status line: one the view does
    // not need. On a 24-row view, a frame's edge (SETUP's, under its box, once its top is out
    // of view); else the last row, or the first when the cursor is on the last.
    int flash_row(int top) const {
        const pc::MachineState& m = session_.machine();
        int cursor_row = m.cursor_y - top + 1;
        if (screen_rows_ < pc::kRows)
            for (int r = screen_rows_; r >= 1; --r)
                if (r != cursor_row && row_is_frame_edge(m, top + r - 1)) return r;
        return cursor_row == screen_rows_ ? 1 : screen_rows_;
    }

    // "dosrun: A: HX DISK 3 (3 of 6)": the machine and each floppy drive's disk, for the
    // terminal's title (UTF-8, or ASCII stand-ins).
    std::string title_text() const {
        std::string drives = drives_text();
        while (!drives.empty() && drives.back() == ' ') drives.pop_back();
        std::string title = drives.empty() ? "dosrun" : "dosrun:" + drives;
        if (glyph_mode_from_env() == GlyphMode::Utf8) return pc::cp437_to_utf8(title);
        for (char& c : title) c = pc::cp437_to_ascii(static_cast<uint8_t>(c));
        return title;
    }

    // Each floppy drive's disk (name, and number in its set): " A: HX DISK 1 (1 of 6) ", in
    // code page 437.
    std::string drives_text() const {
        std::string drives;
        for (int d = 0; d < 2; ++d) {
            const pc::Drive* mounted = pc::mounted(d);
            if (!mounted) continue;
            const pc::Drive& drive = *mounted;
            drives += " " + std::string(1, static_cast<char>('A' + d)) + ": ";
            if (drive.current_disk == 0) {
                drives += "no disk";
            } else {
                drives += pc::disk_name(d, drive.current_disk);
                if (drive.disk_count > 1)
                    drives += " (" + std::to_string(drive.current_disk) + " of " +
                              std::to_string(drive.disk_count) + ")";
            }
            drives += " ";
        }
        return drives;
    }

    // Each floppy drive's disk, then the hotkeys or a message; in code page 437, 80 columns
    // at most.
    std::string status_text() const {
        const std::string drives = drives_text();
        const std::size_t width = pc::kCols;
        if (message_) {
            std::string text = " " + *message_ + " ";
            if (drives.size() + text.size() <= width) return drives + text;
            if (text.size() > width) text = "..." + text.substr(text.size() - (width - 3));
            return text;
        }
        for (const char* keys :
             {"Ctrl-F4/F3 disk  Ctrl-F5 picture  Ctrl-F9 switch off  Ctrl-] ? ",
              "Ctrl-F4/F3 disk  Ctrl-F5 picture  Ctrl-F9 off  Ctrl-] ? ",
              "Ctrl-F4/F3 disk  Ctrl-F9 switch off  Ctrl-] ? ", "Ctrl-F9 switch off  Ctrl-] ? "}) {
            std::string k = keys;
            if (drives.size() + k.size() <= width)
                return drives + std::string(width - drives.size() - k.size(), ' ') + k;
        }
        return drives.substr(0, width);
    }

    void render(MachineSeen& seen) {
        const pc::MachineState& m = session_.machine();
        uint32_t bells = m.bell_count.load(std::memory_order_seq_cst);
        seen.bells = bells;
        if (bells != last_bells_) {
            last_bells_ = bells;
            send("\a");  // one bell for however many rang since the last look
        }
        uint32_t seq = m.video_seq.load(std::memory_order_seq_cst);
        seen.video = seq;
        if (handed_over_) return;  // the terminal is the user's meanwhile
        // The title follows the disks, whatever changed them (hotkeys, the script, SWAP).
        std::string out;
        if (std::string title = title_text(); title != last_title_) {
            last_title_ = title;
            out = "\x1b]2;" + title + "\x1b\\";
        }
        if (too_small_) {
            send(out);
            return;
        }
        int top = screen_rows_ < pc::kRows ? first_row_shown(m) : 1;
        std::string status = status_line_ ? status_text() : "";
        int flash = flashing_ && !status_line_ ? flash_row(top) : 0;
        if (flash) status = std::to_string(flash) + ":" + status_text();
        if (!must_draw_ && seq == last_seq_ && status == last_status_ && top == view_top_) {
            send(out);
            return;
        }
        // The view moves by one row: the terminal scrolls, and only the row it brings in is
        // drawn, so the rest of the screen never flickers.
        if (!must_draw_ && top != view_top_) out += renderer_.scroll(top - view_top_, screen_rows_);
        view_top_ = top;
        flash_row_ = flash;
        must_draw_ = false;
        last_seq_ = seq;
        last_status_ = status;
        out += renderer_.update(frame());
        send(out);
    }

    int end(int status) {
        session_.kill_all();  // nothing writes to the screen or the log any more
        flashing_ = false;    // the last screen is the machine's
        if (!too_small_) {
            must_draw_ = true;
            MachineSeen ignored;
            render(ignored);
            send(renderer_.leave(frame()));
        } else {
            send("\x1b[0m\r\n");
        }
        raw_.leave();  // the terminal's own title back too
        if (g_cast)
            if (auto closed = g_cast->close(); !closed) {
                std::fprintf(stderr, "dosrun: %s\n", closed.why().c_str());
                if (status == 0) status = kExitUsage;
            }
        g_cast = nullptr;
        std::string log = read_all(session_.stderr_log());
        send_log(log);
        for (const auto& picture : pictures_)
            send_log("dosrun: Ctrl-F5: picture " +
                     (picture.rfind("none: ", 0) == 0 ? picture : "written to " + picture) + "\n");
        if (auto closed = recorder_.close(); !closed) {
            std::fprintf(stderr, "dosrun: %s\n", closed.why().c_str());
            if (status == 0) status = kExitUsage;
        }
        return session_.finish(status);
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
    int pace_;
    bool too_small_ = false;
    bool must_draw_ = true;
    bool status_line_ = false;
    int screen_rows_ = pc::kRows;
    int view_top_ = 1;  // the first PC row on the terminal's first row
    TermSize size_;
    uint32_t last_seq_ = 0;
    uint32_t last_bells_ = 0;
    std::string last_status_;
    Clock::time_point last_input_{};
    bool in_wait_ = false;  // a program waits and no key has been given since it began
    Clock::time_point wait_since_{};
    bool prefixed_ = false;     // Ctrl-] was typed: a letter follows
    bool handed_over_ = false;  // a DOS emulator's window has the user (follow_emulator)
    bool belled_ = false;       // the bell rang for a key of this read already
    std::optional<std::string> message_;
    Clock::time_point message_until_{};
    bool flashing_ = false;  // a hotkey's effect shows without a status line, until flash_until_
    Clock::time_point flash_until_{};
    int flash_row_ = 0;  // the terminal row it shows on as last drawn, 0 for none
    std::string last_title_;
    std::vector<std::string> pictures_;
};

}  // namespace

int run_terminal(Session& session) {
    SessionRecorder recorder;
    if (session.options().record)
        if (auto opened = recorder.open(*session.options().record); !opened) {
            std::fprintf(stderr, "dosrun: %s\n", opened.why().c_str());
            return session.finish(kExitUsage);
        }
    CastWriter cast;
    if (session.options().cast) {
        TermSize size = terminal_size();
        if (auto opened = cast.open(*session.options().cast, size.cols, size.rows); !opened) {
            std::fprintf(stderr, "dosrun: %s\n", opened.why().c_str());
            (void)recorder.close();
            return session.finish(kExitUsage);
        }
        g_cast = &cast;
    }
    struct Unhook {
        ~Unhook() { g_cast = nullptr; }
    } unhook;
    session.set_script_observer(
        [&recorder](const ScriptItem& item) { recorder.script_item(item); });
    if (auto status = session.start(kStderrToLog)) {
        (void)recorder.close();
        return session.finish(*status);
    }
    RawTerminal raw;
    if (auto entered = raw.enter(); !entered) {
        std::fprintf(stderr, "dosrun: %s\n", entered.why().c_str());
        session.kill_all();
        return session.finish(kExitUsage);
    }
    TerminalFrontEnd front_end(session, recorder, raw);
    return front_end.run();
}

}  // namespace dosrun
