// Finding and starting programs on the machine. Names are looked up as the interpreter does
// (DOS paths, the current directory then PATH, .COM before .EXE); what a file is decides how it
// runs: a host executable is exec'd with its command tail (dosrun's first program, when that is
// drive Z:'s own interpreter, starts in dosrun's standby without an exec: pc/standby.h), a DOS
// program carrying a ZIP is unpacked by the machine in the child process, other DOS program
// files run the machine's own built-in of their name, anything else cannot run.
#include "pc/loader.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "../dos/drives/host/dos_dircache.h"
#include "pc/conio.h"
#include "pc/dos.h"
#include "pc/dosfs.h"
#include "pc/fat_writer.h"
#include "pc/local_zone.h"
#include "pc/machine.h"
#include "pc/mount.h"
#include "pc/standby.h"
#include "pc/trace.h"
#include "pc/zip_layout.h"

extern char** environ;

namespace fs = std::filesystem;

namespace pc {

namespace {

constexpr int kCannotRun = 126;
constexpr int kNotFound = 127;

// A regular file at DOS path `dos_path`: the program, or nullopt.
std::optional<Program> program_at(const std::string& dos_path) {
    dosfs::Resolved r;
    if (dosfs::resolve(dos_path, r) != dos::E_OK || !r.exists || r.is_dir) return std::nullopt;
    Program p;
    p.dos_path = r.dos.str();
    p.host_path = r.host();
    if (p.host_path.empty()) {
        // On an image disk: what it is is read through the file services.
        const int handle = dos::open(p.dos_path.c_str(), dos::o_rdonly | dos::o_binary);
        p.kind = handle >= 0 ? classify_open(handle, r.dos.parts.back()) : ImageKind::Invalid;
        if (handle >= 0) dos::close(handle);
    } else {
        p.kind = classify(p.host_path);
    }
    if (p.kind == ImageKind::DosCode) p.builtin = builtin_for(p.dos_path);
    return p;
}

// `base` names a program file when it has an extension; else .COM, then .EXE is tried.
std::optional<Program> try_names(const std::string& base, bool has_extension) {
    if (has_extension) return program_at(base);
    for (const char* ext : {".COM", ".EXE"})
        if (auto p = program_at(base + ext)) return p;
    return std::nullopt;
}

std::vector<std::string> path_entries() {
    std::vector<std::string> out;
    auto path = env_get("PATH");
    if (!path) return out;
    std::string_view rest = *path;
    while (!rest.empty()) {
        std::size_t semi = rest.find(';');
        std::string_view entry = rest.substr(0, semi);
        while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
        while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
        if (!entry.empty()) out.emplace_back(entry);
        if (semi == std::string_view::npos) break;
        rest.remove_prefix(semi + 1);
    }
    return out;
}

// What the child of start_program needs, all made before it starts.
struct ChildPlan {
    pid_t parent;
    const StartOptions* redirect;
    int exec_fd;  // an executable copy to run, or -1: run `path`
    const char* path;
    char** argv;
    char** envp;
    sigset_t mask;  // the parent's signal mask, the program's from its start
};

constexpr std::size_t kChildStack = 64 * 1024;

// The child until its program starts. It runs on the parent's memory, on a stack of its own, so
// it only makes system calls (and is not instrumented by a sanitizer): the parent's signal
// handlers go back to the default (a signal must not run them here), the standard handles are
// set, and the program replaces it.
__attribute__((no_sanitize("address"))) int start_child(void* arg) {
    const ChildPlan& p = *static_cast<const ChildPlan*>(arg);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction sa;
        if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &sa) != 0) continue;
        if (sa.sa_handler == SIG_DFL || sa.sa_handler == SIG_IGN) continue;
        sa.sa_handler = SIG_DFL;
        sa.sa_flags = 0;
        ::sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
    }
    ::sigprocmask(SIG_SETMASK, &p.mask, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != p.parent) ::_exit(128 + SIGKILL);
    const StartOptions& redirect = *p.redirect;
    if (redirect.new_group) ::setpgid(0, 0);
    int null_fd = ::open("/dev/null", O_RDWR);
    if (redirect.stdin_fd >= 0)
        ::dup2(redirect.stdin_fd, 0);
    else if (null_fd >= 0)
        ::dup2(null_fd, 0);
    if (redirect.stdout_fd >= 0)
        ::dup2(redirect.stdout_fd, 1);
    else if (null_fd >= 0)
        ::dup2(null_fd, 1);
    if (redirect.stderr_fd >= 0) ::dup2(redirect.stderr_fd, 2);
    if (null_fd > 2) ::close(null_fd);
    if (redirect.serve_fd >= 0) ::fcntl(redirect.serve_fd, F_SETFD, 0);

    if (p.exec_fd >= 0)
        ::fexecve(p.exec_fd, p.argv, p.envp);
    else
        ::execve(p.path, p.argv, p.envp);
    ::_exit(errno == ENOENT ? kNotFound : kCannotRun);
}

// An environment for the child: ours, with NAME set to `value`.
void set_env(std::vector<std::string>& env, const std::string& name, const std::string& value) {
    std::string prefix = name + "=";
    for (auto& e : env)
        if (e.compare(0, prefix.size(), prefix) == 0) {
            e = prefix + value;
            return;
        }
    env.push_back(prefix + value);
}

// The same without NAME.
void unset_env(std::vector<std::string>& env, const std::string& name) {
    const std::string prefix = name + "=";
    std::erase_if(env,
                  [&](const std::string& e) { return e.compare(0, prefix.size(), prefix) == 0; });
}

// The built-ins: DOS program name -> the host build's file name beside drive Z:'s directory.
struct BuiltinName {
    std::string_view dos;
    std::string_view host;
};
constexpr BuiltinName kBuiltins[] = {
    {"SETUP", "setup"},
    {"MSTADD", "mstadd"},
};

// An executable memory file holding the file at `dos_path`, read through the file services.
dosfs::Fd executable_copy(const std::string& dos_path) {
    dosfs::Resolved r;
    if (dosfs::resolve(dos_path, r) != dos::E_OK || !r.exists) {
        errno = ENOENT;
        return {};
    }
    const int from = dos::open(r.dos.str().c_str(), dos::o_rdonly | dos::o_binary);
    if (from < 0) return {};
    struct Closer {
        int handle;
        ~Closer() { dos::close(handle); }
    } closer{from};
    dosfs::Fd copy(::memfd_create("dos-program", MFD_CLOEXEC));
    if (!copy) return {};
    char buf[65536];
    for (int n; (n = dos::read(from, buf, sizeof buf)) != 0;) {
        if (n < 0 || ::write(copy.get(), buf, static_cast<std::size_t>(n)) != n) return {};
    }
    if (::fchmod(copy.get(), 0700) != 0) return {};
    return copy;
}

// The CPUs of the thread that started a program with `waits`, while it is held on one of them.
struct HeldCpus {
    bool held = false;
    cpu_set_t before;
    cpu_set_t here;  // the one CPU it is held on
};
HeldCpus g_held;

// The CPUs this thread may run on when it is not held: nullopt when that is one CPU (nothing
// to hold) or unknown.
std::optional<cpu_set_t> cpus_to_hold() {
    cpu_set_t cpus;
    if (g_held.held) return g_held.before;
    if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) < 2)
        return std::nullopt;
    return cpus;
}

// `cpus` as a list of ranges, "0-3,8".
std::string cpu_list(const cpu_set_t& cpus) {
    std::string out;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &cpus)) continue;
        int last = cpu;
        while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &cpus)) ++last;
        if (!out.empty()) out += ',';
        out += std::to_string(cpu);
        if (last > cpu) out += '-' + std::to_string(last);
        cpu = last;
    }
    return out;
}

// Holds this thread on the CPU it runs on, remembering `wide`; false when it cannot.
bool hold_cpu(const cpu_set_t& wide) {
    if (g_held.held) return true;
    const int cpu = ::sched_getcpu();
    if (cpu < 0 || cpu >= CPU_SETSIZE) return false;
    CPU_ZERO(&g_held.here);
    CPU_SET(cpu, &g_held.here);
    g_held.before = wide;
    g_held.held = ::sched_setaffinity(0, sizeof g_held.here, &g_held.here) == 0;
    return g_held.held;
}

// The one CPU this thread is held on, or -1.
int held_cpu() {
    if (!g_held.held) return -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &g_held.here)) return cpu;
    return -1;
}

// Whether `host` is one of the machine's own programs (drive Z:'s folder and the program folder
// that holds it), whose start-up takes back the CPUs it was held on before anything else runs.
// Any other host program could start threads or children first, which would stay held.
bool takes_back_cpus(const fs::path& host) {
    const fs::path z_dir = system_folder();
    if (host.empty() || z_dir.empty()) return false;
    const fs::path dir = host.parent_path();
    return dir == z_dir || dir == z_dir.parent_path();
}

}  // namespace

void child_reaped() {
    if (!g_held.held) return;
    g_held.held = false;
    // CPUs given to this thread meanwhile (taskset -p) are kept as given.
    cpu_set_t now;
    if (::sched_getaffinity(0, sizeof now, &now) == 0 && !CPU_EQUAL(&now, &g_held.here)) return;
    ::sched_setaffinity(0, sizeof g_held.before, &g_held.before);
}

fs::path builtin_for(std::string_view dos_name) {
    std::size_t slash = dos_name.find_last_of("\\/:");
    std::string base =
        dosfs::upper(slash == std::string_view::npos ? dos_name : dos_name.substr(slash + 1));
    if (std::size_t dot = base.find('.'); dot != std::string::npos) base.resize(dot);
    const fs::path z_dir = system_folder();
    if (z_dir.empty()) return {};
    for (const BuiltinName& b : kBuiltins) {
        if (b.dos != base) continue;
        fs::path host = z_dir.parent_path() / b.host;
        if (::access(host.c_str(), X_OK) == 0) return host;
    }
    return {};
}

fs::path unpacker() {
    const fs::path z_dir = system_folder();
    return z_dir.empty() ? fs::path() : z_dir.parent_path() / "unpack";
}

fs::path emulator_runner() {
    const fs::path z_dir = system_folder();
    return z_dir.empty() ? fs::path() : z_dir.parent_path() / "emulate";
}

bool emulated(const Program& program) {
    return program.kind == ImageKind::DosCode && program.builtin.empty() &&
           machine().dos_emulator[0] != '\0';
}

bool runnable(const Program& program) {
    if (program.kind == ImageKind::Invalid) return false;
    return program.kind != ImageKind::DosCode || !program.builtin.empty() || emulated(program);
}

std::string no_builtin_message(const Program& program) {
    return program.dos_path +
           " is a DOS program; this machine cannot run DOS machine code (--dos-emulator dosbox "
           "runs it in DOSBox)";
}

std::optional<Program> find_program(std::string_view name) {
    if (name.find('/') != std::string_view::npos) {
        struct stat st;
        fs::path host(name);
        if (::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
        Program p{std::string(name), host, classify(host), {}};
        if (p.kind == ImageKind::DosCode) p.builtin = builtin_for(host.filename().string());
        return p;
    }
    return find_dos_program(name);
}

std::optional<Program> find_dos_program(std::string_view name) {
    auto parsed = dosfs::parse_path(name);
    if (!parsed || parsed->parts.empty() || parsed->trailing_separator) return std::nullopt;
    const std::string& last = parsed->parts.back();
    std::size_t dot = last.find('.');
    bool has_extension = dot != std::string::npos;
    if (has_extension) {
        std::string ext = dosfs::upper(last.substr(dot));
        if (ext != ".COM" && ext != ".EXE") return std::nullopt;
    }
    std::string dos_name(name);
    // A drive or a directory in the name: only there.
    if (parsed->drive >= 0 || parsed->parts.size() > 1 || parsed->absolute)
        return try_names(dos_name, has_extension);
    if (auto p = try_names(dos_name, has_extension)) return p;
    for (const auto& dir : path_entries()) {
        std::string full = dir;
        if (full.back() != '\\' && full.back() != '/' && full.back() != ':') full += '\\';
        if (auto p = try_names(full + dos_name, has_extension)) return p;
    }
    return std::nullopt;
}

ImageKind classify(const fs::path& host_path) {
    dosfs::Fd fd(::open(host_path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd ? classify_open(fd.get(), host_path.filename().string()) : ImageKind::Invalid;
}

ImageKind classify_open(int handle, std::string_view name) {
    auto read_at = [handle](uint64_t at, char* buf, std::size_t n) -> std::size_t {
        const long long got = dosfs::read_at(handle, at, buf, n);
        return got < 0 ? 0 : static_cast<std::size_t>(got);
    };
    // A host file must be a plain one (a FIFO or a device is no program).
    struct stat st;
    const int fd = dosfs::host_fd(handle);
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) return ImageKind::Invalid;
    const long long length = dosfs::file_size(handle);
    if (length < 0) return ImageKind::Invalid;
    const auto size = static_cast<uint64_t>(length);
    char magic[4] = {};
    const std::size_t got = read_at(0, magic, 4);
    if (got >= 4 && std::memcmp(magic,
                                "\x7f"
                                "ELF",
                                4) == 0)
        return ImageKind::Host;
    const std::size_t dot = name.rfind('.');
    const bool com = dot != std::string_view::npos && dosfs::upper(name.substr(dot)) == ".COM";
    if (got < 2 || magic[0] != 'M' || magic[1] != 'Z')
        return com ? ImageKind::DosCode : ImageKind::Invalid;
    // The ZIP's end-of-central-directory record sits in its last bytes before its comment.
    constexpr uint64_t kEnd = zip::EndRecord::kBytes, kReach = kEnd + zip::kMaxComment;
    const uint64_t from = size > kReach ? size - kReach : 0;
    std::string tail(static_cast<std::size_t>(size - from), '\0');
    tail.resize(read_at(from, tail.data(), tail.size()));
    const auto* bytes = reinterpret_cast<const unsigned char*>(tail.data());
    for (std::size_t i = tail.size() >= kEnd ? tail.size() - kEnd + 1 : 0; i-- > 0;)
        if (zip::has_signature(bytes + i, zip::EndRecord::kSignature))
            return ImageKind::SelfExtracting;
    return ImageKind::DosCode;
}

int exit_status_of(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return kCannotRun;
}

bool process_running(pid_t pid) {
    if (pid <= 0) return false;
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;  // no /proc to ask: it answers signals
    char buf[512];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return true;
    buf[n] = '\0';
    // "pid (name) S ...": the name may hold anything, so the state follows the last ')'.
    const char* close = std::strrchr(buf, ')');
    if (!close || close[1] != ' ') return true;
    const char state = close[2];
    return state != 'Z' && state != 'X' && state != 'x';
}

pid_t start_program(const Program& program, std::string_view tail, const StartOptions& redirect) {
    if (!runnable(program)) {
        errno = ENOEXEC;
        return -1;
    }
    std::vector<TraceField> fields{{"prog", json_string(program.dos_path)},
                                   {"tail", json_string(tail)}};
    if (emulated(program)) {
        const MachineState& m = machine();
        fields.push_back(
            {"emulator", json_string(std::string(m.dos_emulator,
                                                 strnlen(m.dos_emulator, sizeof m.dos_emulator)))});
    }
    trace("run", fields);
    return launch_program(program, tail, redirect);
}

namespace {

// This process's environment as `program` is to see it: its DOS name, whether its standard
// handles are the console, whether it serves.
std::vector<std::string> child_environment(const Program& program, const StartOptions& redirect) {
    const std::string stdout_mode = redirect.stdout_fd < 0 ? "con" : "redir";
    const std::string stdin_mode = redirect.stdin_fd < 0 ? "con" : "redir";
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    drop_named_zone(env);
    set_env(env, kProgramEnv, program.dos_path);
    set_env(env, kStdoutEnv, stdout_mode);
    set_env(env, kStdinEnv, stdin_mode);
    // Serving mode only where this start asks for it, never handed down from a parent.
    if (redirect.serve_fd >= 0)
        set_env(env, kServeEnv, std::to_string(redirect.serve_fd));
    else
        unset_env(env, kServeEnv);
    return env;
}

}  // namespace

pid_t launch_program(const Program& program, std::string_view tail, const StartOptions& redirect) {
    if (!runnable(program)) {
        errno = ENOEXEC;
        return -1;
    }

    // What this program wrote on disk images is there for the one it starts.
    pc::image::commit_all();
    // Everything the child needs is made before fork: the parent may have threads (dosrun).
    std::vector<std::string> env = child_environment(program, redirect);
    // A built-in is its own host build, though the machine knows it by its DOS file; an
    // archive is unpacked by the machine's unpacker, handed the tail and the archive.
    std::string host =
        (program.kind == ImageKind::DosCode ? program.builtin : program.host_path).string();
    std::string tail_arg(tail);
    std::string archive = program.dos_path.find('/') == std::string::npos
                              ? program.dos_path
                              : program.host_path.string();
    // An empty tail is no argument at all, so a host tool started with none sees none.
    std::array<char*, 4> argv{host.data(), tail.empty() ? nullptr : tail_arg.data(), nullptr,
                              nullptr};
    if (program.kind == ImageKind::SelfExtracting) {
        host = unpacker().string();
        argv = {host.data(), tail_arg.data(), archive.data(), nullptr};
    } else if (emulated(program)) {
        // The runner hands the program to the emulator and ends with its status.
        host = emulator_runner().string();
        argv = {host.data(), tail_arg.data(), archive.data(), nullptr};
    }
    // A host program on an image disk runs from a private executable copy of its bytes.
    dosfs::Fd exec_copy;
    if (program.kind == ImageKind::Host && program.host_path.empty()) {
        exec_copy = executable_copy(program.dos_path);
        if (!exec_copy) return -1;
    }
    // A thread that only waits holds itself and one of the machine's programs on one CPU
    // until the program has started; the program takes its CPUs back at once.
    const std::optional<cpu_set_t> wide =
        redirect.waits && !exec_copy && takes_back_cpus(host) ? cpus_to_hold() : std::nullopt;
    if (wide)
        set_env(env, kCpusEnv, cpu_list(*wide));
    else
        unset_env(env, kCpusEnv);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    ChildPlan plan{
        ::getpid(),  &redirect, exec_copy ? exec_copy.get() : -1, host.c_str(), argv.data(),
        envp.data(), {}};
    dosfs::detail::before_child();
    const bool held = wide && hold_cpu(*wide);

    // The child shares our memory until its program starts (we wait that long), so no page
    // of ours is copied for a process that replaces itself at once. No signal reaches it
    // before it has put our handlers aside.
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &plan.mask);
    // dosrun's own interpreter starts in its standby, without an exec, where it can.
    pid_t pid = standby::start(program, argv.data(), envp.data(), redirect, plan.mask,
                               held ? held_cpu() : -1);
    int clone_errno = errno;
    if (pid < 0) {
        void* stack = ::mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (stack != MAP_FAILED)
            pid = ::clone(start_child, static_cast<char*>(stack) + kChildStack,
                          CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
        clone_errno = errno;
        if (stack != MAP_FAILED) ::munmap(stack, kChildStack);
    }
    // The program has started on this CPU (the exec did not move it) and takes back its CPUs
    // itself; this is a backstop should it not.
    if (held && pid > 0) ::sched_setaffinity(pid, sizeof g_held.before, &g_held.before);
    if (held && pid < 0) child_reaped();
    ::pthread_sigmask(SIG_SETMASK, &plan.mask, nullptr);
    errno = clone_errno;
    return pid;
}

int wait_program(const Program& program, pid_t pid) {
    int wait_status = 0;
    int status;
    for (;;) {
        pid_t got = ::waitpid(pid, &wait_status, 0);
        if (got == pid) {
            status = exit_status_of(wait_status);
            break;
        }
        if (got < 0 && errno != EINTR) {
            status = -1;
            break;
        }
    }
    child_reaped();
    trace("exit", {{"prog", json_string(program.dos_path)}, {"status", json_int(status)}});
    return status;
}

int run_program(const Program& program, std::string_view tail, const StartOptions& redirect) {
    StartOptions waiting = redirect;
    waiting.waits = true;
    pid_t pid = start_program(program, tail, waiting);
    if (pid < 0) return -1;
    return wait_program(program, pid);
}

}  // namespace pc
