// The resident interpreter (pc/resident.h): the caller's side, which starts it once and hands
// it each command, and the interpreter's side, which serves them. Plain static state on the
// caller's side: one resident interpreter per program, as a program runs one system() at a
// time.
#include "pc/resident.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../dos/drives/host/dos_dircache.h"
#include "pc/dos.h"
#include "pc/fat_writer.h"
#include "pc/machine.h"
#include "pc/program.h"
#include "pc/trace.h"

namespace pc {

namespace {

// Messages on the channel. The caller sends a command tail (at most DOS's 127 characters);
// the interpreter answers kTaken when it has it, then kStatus and the status byte.
constexpr std::size_t kMaxMessage = 256;
constexpr char kTaken = 'T';
constexpr char kStatus = 'S';

struct Resident {
    pid_t pid = -1;
    int channel = -1;
    std::string shell;  // the DOS path it was started as
    int stdin_fd = -1;  // where its standard devices lead, as it was started
    int stdout_fd = -1;
    int stderr_fd = -1;
};
Resident g_resident;

// One message, or the channel's end: the length, 0 at end of file or on an error.
ssize_t receive(int channel, char* buf, std::size_t size) {
    for (;;) {
        ssize_t n = ::recv(channel, buf, size, 0);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? 0 : n;
    }
}

bool send_all(int channel, const char* data, std::size_t len) {
    for (;;) {
        ssize_t n = ::send(channel, data, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        return n == static_cast<ssize_t>(len);
    }
}

// The resident interpreter is gone or going: its status once it has ended.
int reap() {
    Resident& r = g_resident;
    ::close(r.channel);
    int wait_status = 0;
    int status = -1;
    for (;;) {
        pid_t got = ::waitpid(r.pid, &wait_status, 0);
        if (got == r.pid) {
            status = exit_status_of(wait_status);
            break;
        }
        if (got < 0 && errno != EINTR) break;
    }
    r = Resident{};
    return status;
}

// Hands `tail` to the running resident interpreter. False when it is not there to take it
// (ended between two commands): it has been waited for, and a new one must be started.
bool hand_over(std::string_view tail) {
    Resident& r = g_resident;
    pc::image::commit_all();  // the command sees what this program wrote on disk images
    char reply[kMaxMessage];
    if (send_all(r.channel, tail.data(), tail.size()) &&
        receive(r.channel, reply, sizeof reply) == 1 && reply[0] == kTaken)
        return true;
    ::kill(r.pid, SIGKILL);  // in case it is there but lost the thread
    reap();
    return false;
}

bool start_resident(const Program& shell, std::string_view tail, const StartOptions& redirect) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
    StartOptions serving = redirect;
    serving.serve_fd = pair[1];
    pid_t pid = launch_program(shell, tail, serving);
    const int launch_errno = errno;
    ::close(pair[1]);
    if (pid < 0) {
        ::close(pair[0]);
        errno = launch_errno;
        return false;
    }
    g_resident = Resident{
        pid, pair[0], shell.dos_path, redirect.stdin_fd, redirect.stdout_fd, redirect.stderr_fd};
    return true;
}

}  // namespace

bool serves_commands(const Program& shell) {
    return shell.kind == ImageKind::Host && !shell.host_path.empty() &&
           shell.dos_path == "Z:\\COMMAND.COM";
}

int run_resident(const Program& shell, std::string_view tail, const StartOptions& redirect) {
    Resident& r = g_resident;
    if (tail.empty() || tail.size() >= kMaxMessage) return run_program(shell, tail, redirect);
    // One started for other standard devices (or another shell) is not this one.
    if (r.pid > 0 && (r.shell != shell.dos_path || r.stdin_fd != redirect.stdin_fd ||
                      r.stdout_fd != redirect.stdout_fd || r.stderr_fd != redirect.stderr_fd ||
                      redirect.new_group)) {
        reap();  // the end of its channel ends it
    }
    trace("run", {{"prog", json_string(shell.dos_path)}, {"tail", json_string(tail)}});
    bool running = false;
    if (r.pid > 0) {
        // As before a child's start: the command may change what this process remembers.
        dosfs::detail::before_child();
        running = hand_over(tail);
    }
    if (!running && !start_resident(shell, tail, redirect)) return -1;

    int status;
    char reply[kMaxMessage];
    if (receive(r.channel, reply, sizeof reply) == 2 && reply[0] == kStatus)
        status = static_cast<unsigned char>(reply[1]);
    else
        status = reap();  // it ended with the command: its own exit status, as a fresh one's
    trace("exit", {{"prog", json_string(shell.dos_path)}, {"status", json_int(status)}});
    return status;
}

int take_serving_channel() {
    const char* value = std::getenv(kServeEnv);
    if (!value) return -1;
    char* end = nullptr;
    long fd = std::strtol(value, &end, 10);
    ::unsetenv(kServeEnv);
    struct stat st;
    if (end == value || *end || fd < 3 || fd > 1 << 20 || ::fstat(static_cast<int>(fd), &st) != 0 ||
        !S_ISSOCK(st.st_mode))
        return -1;
    // Nothing this interpreter starts holds the channel: its end of file must be the caller's.
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
}

int serve_commands(int channel, ServedCommand run, void* context) {
    bool again = true;
    int status = run(dos::command_tail(), again, context);
    for (;;) {
        if (!again) return status;
        // The caller runs next, and may change directories this process remembers.
        dosfs::detail::before_child();
        const char done[2] = {kStatus, static_cast<char>(status)};
        if (!send_all(channel, done, sizeof done)) return 0;
        char tail[kMaxMessage];
        ssize_t n = receive(channel, tail, sizeof tail - 1);
        if (n <= 0) return 0;  // the caller has ended
        if (!send_all(channel, &kTaken, 1)) return 0;
        program_restarted(std::string_view(tail, static_cast<std::size_t>(n)));
        again = true;
        status = run(dos::command_tail(), again, context);
    }
}

}  // namespace pc
