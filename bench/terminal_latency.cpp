// The live terminal's figures, measured in pseudo-terminals: how long a typed key takes until
// its echo is on the screen (dosrun at the interpreter's prompt, against a trivial program
// that writes back each byte it reads: the pseudo-terminal's own cost), and how often the
// machine's processes wake up per second while it waits for a key. Runs are interleaved, one
// of each in turn, and the medians printed. A measurement, not a test: it checks nothing.
//
// Usage: terminal_latency [--runs N] [--idle SECONDS] [DOSRUN]
//        (DOSRUN defaults to the dosrun beside this program)
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The baseline: raw mode, every byte read written back at once.
int echo_main() {
    struct termios t;
    if (tcgetattr(0, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(0, TCSANOW, &t);
    }
    char buf[256];
    for (;;) {
        ssize_t n = read(0, buf, sizeof buf);
        if (n <= 0) return 0;
        if (write(1, buf, static_cast<std::size_t>(n)) < 0) return 1;
    }
}

class Pty {
  public:
    Pty(const std::vector<std::string>& argv, const fs::path& dir) {
        struct winsize ws {};
        ws.ws_col = 80;
        ws.ws_row = 26;
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            if (chdir(dir.c_str()) != 0) _exit(120);
            setenv("TERM", "xterm-256color", 1);
            setenv("LANG", "C.UTF-8", 1);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() {
        kill(pid_, SIGTERM);
        drain(100);
        waitpid(pid_, nullptr, 0);
        close(master_);
    }
    pid_t pid() const { return pid_; }

    // Reads until `quiet_ms` pass without output.
    void drain(int quiet_ms) {
        char buf[65536];
        for (;;) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, quiet_ms) <= 0) return;
            if (read(master_, buf, sizeof buf) <= 0) return;
        }
    }

    // Types `key` and returns the milliseconds until a byte `echo` comes back (-1: none).
    double round_trip(char key, char echo) {
        auto start = Clock::now();
        if (write(master_, &key, 1) != 1) return -1;
        char buf[65536];
        for (;;) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0) return -1;
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) return -1;
            if (std::memchr(buf, echo, static_cast<std::size_t>(n)))
                return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
    }

    void type(char key) {
        if (write(master_, &key, 1) != 1) std::perror("write");
    }

  private:
    pid_t pid_ = -1;
    int master_ = -1;
};

// Context switches of a process, all its threads, and all its descendants.
long switches(pid_t pid) {
    long total = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.find("ctxt_switches:") != std::string::npos)
                total += std::atol(line.substr(line.find(':') + 1).c_str());
        std::ifstream children(task.path() / "children");
        for (pid_t child; children >> child;) total += switches(child);
    }
    return total;
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--echo") return echo_main();
    int runs = 200;
    double idle_seconds = 3;
    fs::path self = fs::canonical("/proc/self/exe");
    fs::path dosrun = self.parent_path() / "dosrun";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (a == "--idle" && i + 1 < argc) {
            idle_seconds = std::atof(argv[++i]);
        } else if (a[0] == '-') {
            std::fprintf(stderr, "usage: terminal_latency [--runs N] [--idle SECONDS] [DOSRUN]\n");
            return 2;
        } else {
            dosrun = a;
        }
    }
    fs::path dir = fs::temp_directory_path() / ("terminal_latency-" + std::to_string(getpid()));
    fs::create_directories(dir / "c");

    Pty machine({dosrun.string(), "--drive", "C=" + (dir / "c").string()}, dir);
    Pty baseline({self.string(), "--echo"}, dir);
    machine.drain(500);  // the interpreter's prompt is up
    baseline.drain(100);

    std::vector<double> ours, theirs;
    for (int i = 0; i < runs; ++i) {
        double a = machine.round_trip('x', 'x');
        machine.type('\x7f');  // Backspace takes it away again: the prompt line stays short
        machine.drain(5);
        double b = baseline.round_trip('x', 'x');
        baseline.drain(1);
        if (a >= 0) ours.push_back(a);
        if (b >= 0) theirs.push_back(b);
    }

    // Idle: the machine waits at its prompt, nothing is typed.
    machine.drain(300);
    long m0 = switches(machine.pid()), b0 = switches(baseline.pid());
    std::this_thread::sleep_for(std::chrono::duration<double>(idle_seconds));
    long m1 = switches(machine.pid()), b1 = switches(baseline.pid());

    double a = median(ours), b = median(theirs);
    std::printf("live terminal (%s), %d interleaved runs\n", dosrun.c_str(), runs);
    std::printf("%-46s %10s %10s %8s\n", "figure", "dosrun", "baseline", "ratio");
    std::printf("%-46s %10.3f %10.3f %7.1fx\n", "typed key until its echo, median (ms)", a, b,
                b > 0 ? a / b : 0.0);
    std::printf("%-46s %10.1f %10.1f\n", "wake-ups per second while idle",
                static_cast<double>(m1 - m0) / idle_seconds,
                static_cast<double>(b1 - b0) / idle_seconds);
    std::printf("(%zu of %d echoes seen; baseline: a program echoing each byte it reads)\n",
                ours.size(), runs);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
