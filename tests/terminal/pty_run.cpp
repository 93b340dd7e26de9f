// dosrun on a pseudo-terminal: forkpty, a start gate so that the modes are read before dosrun
// touches them, non-blocking reads of everything it writes, and pyte as the terminal.
#include "pty_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "scenario.h"

namespace term_test {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

std::string run_capture(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) throw std::runtime_error("cannot run " + command);
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// One UTF-8 character per element.
std::vector<std::string> characters(const std::string& s) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        out.push_back(s.substr(i, n));
        i += n;
    }
    return out;
}

}  // namespace

std::string Screen::line(int y) const {
    std::string out;
    for (const auto& c : text.at(y - 1)) out += c;
    return out;
}

Screen pyte_screen(const std::string& bytes, int cols, int rows) {
    static int counter = 0;
    fs::path file = fs::temp_directory_path() /
                    ("pyte-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    scenario::write_file(file, bytes);
    std::string json_text =
        run_capture("/usr/bin/python3 " TEST_SOURCE_DIR "/terminal/pyte_screen.py " +
                    std::to_string(cols) + " " + std::to_string(rows) + " < " + file.string());
    fs::remove(file);
    std::string error;
    auto v = json::parse(json_text, &error);
    if (!v) throw std::runtime_error("pyte_screen.py: " + error + ": " + json_text);
    Screen s;
    s.cols = cols;
    s.rows = rows;
    s.cursor_x = static_cast<int>((*v)["cursor"][0].as_int());
    s.cursor_y = static_cast<int>((*v)["cursor"][1].as_int());
    s.title = (*v)["title"].str();
    for (const auto& row : (*v)["rows"].array) {
        s.text.push_back(characters(row["text"].str()));
        std::vector<std::string> fg, bg;
        std::vector<bool> blink;
        for (const auto& c : row["fg"].array) fg.push_back(c.str());
        for (const auto& c : row["bg"].array) bg.push_back(c.str());
        for (const auto& c : row["blink"].array) blink.push_back(c.boolean);
        s.fg.push_back(fg);
        s.bg.push_back(bg);
        s.blink.push_back(blink);
    }
    return s;
}

PtyRun::PtyRun(const fs::path& dir, const std::vector<std::string>& args, PtyOptions options) {
    fs::create_directories(dir);
    int gate[2];
    if (pipe(gate) != 0) throw std::runtime_error("pipe");
    struct winsize ws {};
    ws.ws_col = static_cast<unsigned short>(options.cols);
    ws.ws_row = static_cast<unsigned short>(options.rows);
    char name[256] = {};
    pid_ = forkpty(&master_, name, nullptr, &ws);
    if (pid_ < 0) throw std::runtime_error("forkpty");
    if (pid_ == 0) {
        close(gate[1]);
        char go;
        if (read(gate[0], &go, 1) != 1) _exit(120);
        close(gate[0]);
        if (chdir(dir.c_str()) != 0) _exit(121);
        setenv("TERM", "xterm-256color", 1);
        for (const char* name : {"COLORTERM", "LANG", "LC_ALL", "LC_CTYPE", "TMUX"}) unsetenv(name);
        for (const auto& [k, v] : options.env) setenv(k.c_str(), v.c_str(), 1);
        std::vector<std::string> argv_s = {scenario::bin("dosrun").string()};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(122);
    }
    close(gate[0]);
    slave_name_ = name;
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    modes_before_ = modes_now();
    if (write(gate[1], "g", 1) != 1) throw std::runtime_error("start gate");
    close(gate[1]);
}

PtyRun::~PtyRun() {
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
}

std::string PtyRun::modes_now() const {
    return run_capture("stty -g < " + slave_name_);
}

void PtyRun::read_available(int timeout_ms) {
    struct pollfd p {
        master_, POLLIN, 0
    };
    if (poll(&p, 1, timeout_ms) <= 0) return;
    char buf[65536];
    for (;;) {
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) return;
        output_.append(buf, static_cast<std::size_t>(n));
    }
}

void PtyRun::type(const std::string& bytes) {
    if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("typing on the terminal failed");
}

void PtyRun::settle(int quiet_ms, int max_ms) {
    auto end = Clock::now() + std::chrono::milliseconds(max_ms);
    auto quiet_since = Clock::now();
    while (Clock::now() < end) {
        std::size_t before = output_.size();
        read_available(20);
        if (output_.size() != before) quiet_since = Clock::now();
        if (Clock::now() - quiet_since >= std::chrono::milliseconds(quiet_ms)) return;
    }
}

bool PtyRun::until(const std::function<bool()>& done, int max_ms) {
    auto end = Clock::now() + std::chrono::milliseconds(max_ms);
    while (!done()) {
        if (Clock::now() >= end) return false;
        read_available(1);
    }
    return true;
}

MachineView::MachineView(const fs::path& tmp) {
    auto end = Clock::now() + std::chrono::seconds(15);
    while (!m_ && Clock::now() < end) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(tmp, ec)) {
            int fd = open((e.path() / "machine").c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            struct stat st {};
            if (fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) >= sizeof *m_) {
                void* p = mmap(nullptr, sizeof *m_, PROT_READ, MAP_SHARED, fd, 0);
                if (p != MAP_FAILED) m_ = static_cast<const pc::MachineState*>(p);
            }
            close(fd);
        }
        if (!m_) usleep(2000);
    }
    if (!m_) throw std::runtime_error("no machine of dosrun in " + tmp.string());
}

MachineView::~MachineView() {
    munmap(const_cast<pc::MachineState*>(m_), sizeof *m_);
}

uint32_t MachineView::codes_given() const {
    return m_->keys.pushed();
}

pid_t MachineView::waiting_after(uint32_t codes) const {
    if (static_cast<int32_t>(m_->keys.pushed() - codes) < 0) return 0;
    return m_->keys.waiting();
}

std::optional<int> PtyRun::wait_exit(int max_ms) {
    auto end = Clock::now() + std::chrono::milliseconds(max_ms);
    while (!status_ && Clock::now() < end) {
        read_available(20);
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) == pid_)
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    read_available(50);
    return status_;
}

void PtyRun::resize(int cols, int rows) {
    struct winsize ws {};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ioctl(master_, TIOCSWINSZ, &ws);  // the kernel sends SIGWINCH
}

void PtyRun::signal(int sig) {
    kill(pid_, sig);
}

std::string PtyRun::output_before_restore() const {
    auto at = output_.rfind("\x1b[0m\x1b[?25h");
    return at == std::string::npos ? output_ : output_.substr(0, at);
}

}  // namespace term_test
