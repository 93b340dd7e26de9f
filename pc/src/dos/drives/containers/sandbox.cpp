// The parser's child process and its walls (see sandbox.h). The system-call filter is a small
// classic-BPF program: the architecture first, then the calls that may write (only to the
// output descriptor) and open (only for reading), then the calls a parser needs to read, map
// memory and end; everything else fails with EPERM, so that a library that tries something
// else sees an error instead of being killed half-way.
#include "sandbox.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace pc::containers {

namespace {

using dosfs::Fd;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // their shadow memory needs an unlimited address space
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

#if defined(__x86_64__)
constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kArch = 0;  // no filter: the resource limits still hold
#endif

// The child's two descriptors.
constexpr int kInputFd = 3;
constexpr int kOutputFd = 4;

class Filter {
  public:
    // `nr`: allowed only when argument `arg` equals `value`.
    void allow_if_equal(int nr, int arg, uint32_t value) {
        code_.push_back(jump_if(nr, 0, 2));
        code_.push_back(load_arg(arg));
        code_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 0));
        targets_.push_back({code_.size() - 1, kAllow, kDeny});
    }
    // `nr`: allowed only when argument `arg` has none of the bits of `mask`.
    void allow_if_clear(int nr, int arg, uint32_t mask) {
        code_.push_back(jump_if(nr, 0, 2));
        code_.push_back(load_arg(arg));
        code_.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, mask, 0, 0));
        targets_.push_back({code_.size() - 1, kDeny, kAllow});
    }
    void allow(int nr) {
        code_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 0));
        targets_.push_back({code_.size() - 1, kAllow, kNext});
    }

    // The whole program; the jumps resolved to the two endings.
    std::vector<sock_filter> program() const {
        std::vector<sock_filter> p = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        };
        const std::size_t first = p.size();
        p.insert(p.end(), code_.begin(), code_.end());
        const std::size_t deny = p.size();
        p.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)));
        const std::size_t allow = p.size();
        p.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        auto offset = [&](std::size_t at, int target) -> uint8_t {
            if (target == kNext) return 0;
            return static_cast<uint8_t>((target == kAllow ? allow : deny) - (at + 1));
        };
        for (const Target& t : targets_) {
            const std::size_t at = first + t.at;
            p[at].jt = offset(at, t.if_true);
            p[at].jf = offset(at, t.if_false);
        }
        return p;
    }

  private:
    static constexpr int kNext = 0, kAllow = 1, kDeny = 2;
    struct Target {
        std::size_t at;
        int if_true, if_false;
    };
    static sock_filter jump_if(int nr, uint8_t jt, uint8_t jf) {
        return BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), jt, jf);
    }
    // The low 32 bits of an argument (little-endian machines only, as kArch says).
    static sock_filter load_arg(int arg) {
        return BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                        static_cast<uint32_t>(offsetof(seccomp_data, args) + 8 * arg));
    }
    std::vector<sock_filter> code_;
    std::vector<Target> targets_;
};

void install_filter() {
    if (kArch == 0) return;
    Filter f;
    const uint32_t writes =
        O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND | (O_TMPFILE & ~O_DIRECTORY);
    for (int nr : {SYS_write, SYS_writev, SYS_pwrite64}) f.allow_if_equal(nr, 0, kOutputFd);
    f.allow_if_clear(SYS_openat, 2, writes);
#ifdef SYS_open
    f.allow_if_clear(SYS_open, 1, writes);
#endif
    for (int nr : {
             SYS_read,        SYS_pread64,       SYS_readv,          SYS_lseek,
             SYS_close,       SYS_fstat,         SYS_newfstatat,     SYS_statx,
             SYS_fcntl,       SYS_mmap,          SYS_munmap,         SYS_mremap,
             SYS_mprotect,    SYS_brk,           SYS_madvise,        SYS_exit,
             SYS_exit_group,  SYS_rt_sigreturn,  SYS_rt_sigprocmask, SYS_rt_sigaction,
             SYS_sigaltstack, SYS_futex,         SYS_getpid,         SYS_gettid,
             SYS_getuid,      SYS_geteuid,       SYS_getgid,         SYS_getegid,
             SYS_getrandom,   SYS_clock_gettime, SYS_gettimeofday,   SYS_sched_yield,
             SYS_getcwd,      SYS_faccessat,     SYS_readlinkat,     SYS_getdents64,
             SYS_prlimit64,   SYS_uname,
#ifdef SYS_stat
             SYS_stat,        SYS_lstat,         SYS_access,         SYS_readlink,
             SYS_getrlimit,
#endif
         })
        f.allow(nr);
    const std::vector<sock_filter> code = f.program();
    sock_fprog prog{static_cast<unsigned short>(code.size()),
                    const_cast<sock_filter*>(code.data())};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return;
    ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog);  // an old kernel: the limits still hold
}

void limit(int resource, rlim_t value) {
    rlimit r{value, value};
    ::setrlimit(resource, &r);
}

[[noreturn]] void child(pid_t parent, int input_fd, int output_fd, const Limits& limits,
                        const std::function<int(int, int)>& parse) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(120);
    // The two descriptors move to 3 and 4 out of the way of everything else, which is closed.
    int in = input_fd >= 0 ? ::fcntl(input_fd, F_DUPFD, 100) : -1;
    int out = ::fcntl(output_fd, F_DUPFD, 100);
    if (out < 0 || (input_fd >= 0 && in < 0)) ::_exit(121);
    int null = ::open("/dev/null", O_RDWR);
    if (null < 0) ::_exit(121);
    for (int std_fd = 0; std_fd < 3; ++std_fd) ::dup2(null, std_fd);
    if (in >= 0) ::dup2(in, kInputFd);
    ::dup2(out, kOutputFd);
    ::syscall(SYS_close_range, kOutputFd + 1, ~0U, 0);
    if (in < 0) ::close(kInputFd);
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    rlimit cpu{static_cast<rlim_t>(limits.cpu_seconds),
               static_cast<rlim_t>(limits.cpu_seconds + 1)};
    ::setrlimit(RLIMIT_CPU, &cpu);
    limit(RLIMIT_FSIZE, 0);
    limit(RLIMIT_CORE, 0);
    limit(RLIMIT_NOFILE, 32);
    if (!kSanitized) limit(RLIMIT_AS, limits.memory_bytes);
    install_filter();
    ::_exit(parse(input_fd >= 0 ? kInputFd : -1, kOutputFd));
}

// An unnamed temporary file on a disk (not in memory): /var/tmp first, then TMPDIR, then /tmp.
Fd disk_file() {
    std::vector<const char*> dirs = {"/var/tmp"};
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) dirs.push_back(tmp);
    dirs.push_back("/tmp");
    for (const char* dir : dirs) {
        Fd fd(::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (fd) return fd;
    }
    return Fd();
}

bool write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// The memory file `mem` (of `size` bytes) copied into a file on disk.
bool move_to_disk(Fd& mem, uint64_t size) {
    Fd disk = disk_file();
    if (!disk) return false;
    off_t at = 0;
    while (static_cast<uint64_t>(at) < size) {
        ssize_t n = ::sendfile(disk.get(), mem.get(), &at, static_cast<std::size_t>(size - at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
    }
    mem = std::move(disk);
    return true;
}

}  // namespace

Fd memory_file(const char* name) {
    return Fd(::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
}

bool seal(int fd) {
    return ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
}

Result<Fd> run_sandboxed(int input_fd, const std::function<int(int, int)>& parse,
                         const Limits& limits) {
    Fd out = memory_file("dos-disk-image");
    int pipe_fds[2];
    if (!out || ::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return fail(std::string("cannot decode it here: ") + std::strerror(errno));
    Fd from_child(pipe_fds[0]), to_parent(pipe_fds[1]);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return fail(std::string("cannot decode it here: ") + std::strerror(errno));
    if (pid == 0) child(parent, input_fd, to_parent.get(), limits, parse);
    to_parent = Fd();

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.wall_ms);
    std::vector<char> buffer(1 << 16);
    uint64_t total = 0;
    bool in_memory = true;
    std::string failure;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            failure = "its decoding takes too long";
            break;
        }
        pollfd p{from_child.get(), POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) continue;  // the deadline is checked above
        ssize_t n = ::read(from_child.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the child is done (or gone)
        total += static_cast<uint64_t>(n);
        if (total > limits.output_bytes) {
            failure = "it decodes to more than " + std::to_string(limits.output_bytes) + " bytes";
            break;
        }
        if (in_memory && total > kInMemoryBytes) {
            if (!move_to_disk(out, total - static_cast<uint64_t>(n))) {
                failure = std::string("no room for what it holds: ") + std::strerror(errno);
                break;
            }
            in_memory = false;
        }
        if (!write_all(out.get(), buffer.data(), static_cast<std::size_t>(n))) {
            failure = std::string("no room for what it holds: ") + std::strerror(errno);
            break;
        }
    }
    if (!failure.empty()) ::kill(pid, SIGKILL);
    from_child = Fd();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (failure.empty()) {
        if (WIFSIGNALED(status))
            failure = WTERMSIG(status) == SIGXCPU
                          ? "its decoding takes too long"
                          : "its decoder crashed (signal " + std::to_string(WTERMSIG(status)) + ")";
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failure = "it does not decode";
    }
    if (!failure.empty()) return fail(failure);
    ::lseek(out.get(), 0, SEEK_SET);
    return out;
}

}  // namespace pc::containers
