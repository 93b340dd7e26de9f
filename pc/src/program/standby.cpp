// The standby process (pc/standby.h): its fork at dosrun's start, the hand-over of a start over
// a socket (one message: the start's fixed part, then argv and the environment as NUL-ended
// strings, the standard handles as descriptors beside it), and what the standby makes of
// itself before it runs the interpreter.
#include "pc/standby.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/single_threaded.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pc/mount.h"
#include "pc/program.h"

extern char** environ;

namespace pc::standby {

// In the standby once it has its start: the environment it was handed, and the strings of it and
// of argv, held for the process's life (outside any unnamed namespace, so that the stores are
// kept: nothing here reads them again).
char** g_environment = nullptr;
char* g_start_strings = nullptr;

namespace {

constexpr int kCannotRun = 126;

struct Waiting {
    pid_t pid = 0;
    int channel = -1;  // dosrun's end; the standby's end of file dismisses it
};
Waiting g_standby;

// A start larger than this (an environment of hundreds of kilobytes) is exec'd instead.
constexpr std::size_t kMaxStart = 256 * 1024;
constexpr uint32_t kStartMagic = 0x53544231;  // "STB1"

// The fixed part of a start.
struct StartHeader {
    uint32_t magic;
    uint32_t new_group;
    uint32_t handles;  // bit 0: standard input is sent, bit 1: output, bit 2: error
    uint32_t argc;
    uint32_t envc;
    uint64_t ignored;  // bit N-1: signal N is ignored
    sigset_t mask;
};
constexpr int kHandles = 3;

// Signals 1..64 with an action to ask about (the C library keeps two for itself).
bool has_action(int sig) {
    return sig != SIGKILL && sig != SIGSTOP && sig < NSIG && sig <= 64;
}

// The signals this process ignores, as StartHeader::ignored.
uint64_t ignored_signals() {
    uint64_t set = 0;
    for (int sig = 1; sig <= 64; ++sig) {
        struct sigaction sa;
        if (!has_action(sig) || ::sigaction(sig, nullptr, &sa) != 0) continue;
        if (!(sa.sa_flags & SA_SIGINFO) && sa.sa_handler == SIG_IGN)
            set |= uint64_t{1} << (sig - 1);
    }
    return set;
}

// A descriptor at 3 or above (a standard handle's number is only ever the standard handle).
int above_standard(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

[[noreturn]] void damaged(const char* why) {
    std::fprintf(stderr, "dosrun: the start handed to the interpreter is damaged: %s\n", why);
    std::fflush(stderr);
    ::_exit(kCannotRun);
}

// The signal dispositions an exec would leave from dosrun's (`ignored`), where this process's
// own (`own`, from its start) differ: ignored ones ignored, the others at the default. A handler
// this process has is one its run-time set up before dosrun's main, as an exec'd program's
// would, and stays.
void take_dispositions(uint64_t ignored, uint64_t own) {
    for (int sig = 1; sig <= 64; ++sig) {
        const uint64_t bit = uint64_t{1} << (sig - 1);
        if (!has_action(sig) || (ignored & bit) == (own & bit)) continue;
        struct sigaction sa {};
        sa.sa_handler = (ignored & bit) ? SIG_IGN : SIG_DFL;
        ::sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
    }
    // A signal that came while it waited (blocked) was sent before this program existed: an
    // exec'd one would never have seen it. Ignoring a signal drops it.
    sigset_t pending;
    if (::sigpending(&pending) != 0) return;
    for (int sig = 1; sig <= 64; ++sig) {
        if (!has_action(sig) || ::sigismember(&pending, sig) != 1) continue;
        struct sigaction keep, drop{};
        drop.sa_handler = SIG_IGN;
        ::sigemptyset(&drop.sa_mask);
        if (::sigaction(sig, &drop, &keep) == 0) ::sigaction(sig, &keep, nullptr);
    }
}

// The standby: waits for its start (nothing but dosrun's end or its death ends it meanwhile),
// becomes what an exec of the program would have made, and runs the interpreter.
[[noreturn]] void stand_by(int channel, pid_t parent, Main interpreter) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(0);
    sigset_t all;
    ::sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, nullptr);
    const uint64_t own_ignored = ignored_signals();
    // Opened now, not on the way to the program: the handles it is not handed are this.
    const int null_fd = above_standard(::open("/dev/null", O_RDWR | O_CLOEXEC));

    std::unique_ptr<char[]> buf(new char[kMaxStart]);
    alignas(cmsghdr) char control[CMSG_SPACE(kHandles * sizeof(int))];
    iovec iov{buf.get(), kMaxStart};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t got;
    do got = ::recvmsg(channel, &msg, MSG_CMSG_CLOEXEC);
    while (got < 0 && errno == EINTR);
    if (got <= 0) ::_exit(0);  // dismissed
    ::close(channel);

    int received[kHandles];
    int count = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const int n = static_cast<int>((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
        for (int i = 0; i < n; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            if (count < kHandles) received[count++] = above_standard(fd);
        }
    }
    StartHeader h;
    if (static_cast<std::size_t>(got) < sizeof h || (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)))
        damaged("it is cut short");
    std::memcpy(&h, buf.get(), sizeof h);
    if (h.magic != kStartMagic || h.argc == 0) damaged("it is not a start");
    int handle_fd[kHandles] = {-1, -1, -1};
    for (int i = 0, next = 0; i < kHandles; ++i)
        if (h.handles >> i & 1) handle_fd[i] = next < count ? received[next++] : -2;
    if (__builtin_popcount(h.handles) != count) damaged("its handles are missing");

    // argv, then the environment, each string NUL-ended within the message.
    const std::size_t strings = std::size_t{h.argc} + h.envc;
    if (strings > kMaxStart) damaged("it holds too many strings");
    std::vector<char*> argv, envp;
    char* at = buf.get() + sizeof h;
    char* const end = buf.get() + got;
    for (std::size_t i = 0; i < strings; ++i) {
        char* nul = static_cast<char*>(std::memchr(at, '\0', static_cast<std::size_t>(end - at)));
        if (!nul) damaged("a string is not ended");
        (i < h.argc ? argv : envp).push_back(at);
        at = nul + 1;
    }
    argv.push_back(nullptr);

    take_dispositions(h.ignored, own_ignored);
    if (h.new_group) ::setpgid(0, 0);
    for (int std_fd = 0; std_fd < 2; ++std_fd) {
        const int from = handle_fd[std_fd] >= 0 ? handle_fd[std_fd] : null_fd;
        if (from >= 0) ::dup2(from, std_fd);
    }
    if (handle_fd[2] >= 0) ::dup2(handle_fd[2], 2);
    for (int fd : handle_fd)
        if (fd > 2) ::close(fd);
    if (null_fd > 2) ::close(null_fd);
    // The program's name as an exec gives it (ps, /proc/PID/comm).
    const char* slash = std::strrchr(argv[0], '/');
    ::prctl(PR_SET_NAME, slash ? slash + 1 : argv[0]);
    // The environment lives as long as the process, held from here (the C library copies it
    // away at the first name it adds).
    envp.push_back(nullptr);
    g_environment = new char*[envp.size()];
    std::memcpy(g_environment, envp.data(), envp.size() * sizeof(char*));
    g_start_strings = buf.release();
    environ = g_environment;
    ::sigprocmask(SIG_SETMASK, &h.mask, nullptr);

    enter_machine(static_cast<int>(h.argc), argv.data());
    std::exit(interpreter());
}

// Whether `program` is drive Z:'s COMMAND.COM itself (or one of its links), by identity.
bool is_own_interpreter(const Program& program) {
    if (program.kind != ImageKind::Host || program.host_path.empty()) return false;
    const std::filesystem::path z_dir = system_folder();
    if (z_dir.empty()) return false;
    struct stat own, file;
    return ::stat((z_dir / "COMMAND.COM").c_str(), &own) == 0 &&
           ::stat(program.host_path.c_str(), &file) == 0 && S_ISREG(file.st_mode) &&
           own.st_dev == file.st_dev && own.st_ino == file.st_ino;
}

}  // namespace

void prepare(Main interpreter) {
    if (std::getenv(kExecAlwaysEnv)) {
        ::unsetenv(kExecAlwaysEnv);
        return;
    }
    // A fork is only safe with one thread (no lock another holds is copied taken).
    if (g_standby.pid > 0 || !__libc_single_threaded) return;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return;
    for (int& fd : pair) fd = above_standard(fd);
    if (pair[0] < 0 || pair[1] < 0) {
        for (int fd : pair)
            if (fd >= 0) ::close(fd);
        return;
    }
    // Nothing buffered is written twice, once by each.
    std::fflush(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pair[0]);
        stand_by(pair[1], parent, interpreter);
    }
    ::close(pair[1]);
    if (pid < 0) {
        ::close(pair[0]);
        return;
    }
    g_standby = {pid, pair[0]};
}

pid_t start(const Program& program, char* const* argv, char* const* envp,
            const StartOptions& redirect, const sigset_t& mask, int held_cpu) {
    if (g_standby.pid <= 0 || redirect.serve_fd >= 0 || !is_own_interpreter(program)) return -1;
    StartHeader h{};
    h.magic = kStartMagic;
    h.new_group = redirect.new_group;
    h.ignored = ignored_signals();
    h.mask = mask;
    std::string message(sizeof h, '\0');
    for (; argv[h.argc]; ++h.argc) message.append(argv[h.argc], std::strlen(argv[h.argc]) + 1);
    for (; envp[h.envc]; ++h.envc) message.append(envp[h.envc], std::strlen(envp[h.envc]) + 1);
    if (message.size() > kMaxStart) return -1;
    int fds[kHandles];
    int count = 0;
    const int handles[kHandles] = {redirect.stdin_fd, redirect.stdout_fd, redirect.stderr_fd};
    for (int i = 0; i < kHandles; ++i)
        if (handles[i] >= 0) {
            h.handles |= 1u << i;
            fds[count++] = handles[i];
        }
    std::memcpy(message.data(), &h, sizeof h);

    const pid_t pid = g_standby.pid;
    // The group is made here too, so that it is there when this returns, as after an exec.
    if (redirect.new_group && ::setpgid(pid, pid) != 0) {
        dismiss();
        return -1;
    }
    if (held_cpu >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(held_cpu, &one);
        ::sched_setaffinity(pid, sizeof one, &one);
    }
    iovec iov{message.data(), message.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(kHandles * sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (count > 0) {
        msg.msg_control = control;
        msg.msg_controllen = CMSG_SPACE(count * sizeof(int));
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(count * sizeof(int));
        std::memcpy(CMSG_DATA(c), fds, count * sizeof(int));
    }
    ssize_t sent;
    do sent = ::sendmsg(g_standby.channel, &msg, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(message.size())) {
        dismiss();  // gone (a signal ended it): the exec starts the program
        return -1;
    }
    ::close(g_standby.channel);
    g_standby = {};
    return pid;
}

void dismiss() {
    if (g_standby.pid <= 0) return;
    ::close(g_standby.channel);  // its end of file ends it
    while (::waitpid(g_standby.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    g_standby = {};
}

pid_t waiting_pid() {
    return g_standby.pid;
}

}  // namespace pc::standby
