// The host-folder backend (host_drive.h): from DOS paths to host paths, case-blind lookup of
// visible 8.3 names (the exact upper-case host name tried first, other spellings from the
// directory memory), the sandbox, and every change a DOS service makes on a folder. Every
// directory on the way is opened and then asked where it really is (/proc/self/fd), so neither a
// host link nor a rename racing with us can lead outside the drive's host directory; final
// entries are opened with O_NOFOLLOW relative to that directory, and asked again where they are
// unless that directory is the drive's folder itself (whatever is opened or made right in it is
// inside the drive, wherever the folder has been moved).
#include "host_drive.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "../disk.h"
#include "dos_dircache.h"
#include "pc/dos.h"
#include "pc/dosfs.h"
#include "pc/fat.h"
#include "pc/machine.h"
#include "pc/pending_file.h"
#include "untimed_stat.h"

namespace fs = std::filesystem;

namespace pc::drives::host {

using namespace pc::dosfs;
using dosfs::detail::DirStamp;

namespace {

std::optional<fs::path> real_path(const fs::path& p) {
    char buf[PATH_MAX];
    if (!::realpath(p.c_str(), buf)) return std::nullopt;
    return fs::path(buf);
}

// Where an open descriptor really is on the host.
std::optional<fs::path> fd_path(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buf[PATH_MAX];
    ssize_t n = ::readlink(link, buf, sizeof buf - 1);
    if (n <= 0) return std::nullopt;
    return fs::path(std::string(buf, static_cast<std::size_t>(n)));
}

bool inside(const fs::path& p, const fs::path& root) {
    const std::string& r = root.native();
    const std::string& s = p.native();
    if (r == "/") return !s.empty() && s[0] == '/';
    return s == r || (s.size() > r.size() && s.compare(0, r.size(), r) == 0 && s[r.size()] == '/');
}

// A drive's host directory as this process opened it: it is opened and asked where it really
// is once, and after that only checked (one stat of its path) to be still the same directory.
struct OpenRoot {
    std::string host;  // the path the drive table gave
    SharedFd fd;       // opened for reading, or O_PATH when it cannot be read
    bool readable = false;
    fs::path canonical;
    dev_t dev = 0;
    ino_t ino = 0;
};

OpenRoot& open_root_of(int drive) {
    static auto* roots = new std::array<OpenRoot, kDrives>;  // kept to the process's end
    return (*roots)[drive];
}

// The folder `host` in drive `drive` (identity `dev`/`ino`, as disk_in() found it): 0 with `root`
// (its canonical path) and, when `fd` is given, the process's descriptor on it, shared; else the
// DOS error. `readable` tells whether it can be listed.
int open_root(int drive, const fs::path& host, dev_t dev, ino_t ino, fs::path& root, SharedFd* fd,
              bool* readable = nullptr) {
    OpenRoot& open = open_root_of(drive);
    if (!open.fd || open.host != host.native() || open.dev != dev || open.ino != ino) {
        open = OpenRoot{};
        dosfs::Fd opened_fd(::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        open.readable = static_cast<bool>(opened_fd);
        if (!opened_fd)
            opened_fd = dosfs::Fd(::open(host.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat opened;
        auto where = opened_fd ? fd_path(opened_fd.get()) : std::nullopt;
        if (!where || ::fstat(opened_fd.get(), &opened) != 0) {
            open = OpenRoot{};
            return dos::E_NOT_READY;
        }
        open.fd = SharedFd(std::move(opened_fd));
        open.host = host.native();
        open.canonical = std::move(*where);
        open.dev = opened.st_dev;
        open.ino = opened.st_ino;
    }
    root = open.canonical;
    if (readable) *readable = open.readable;
    if (fd) *fd = open.fd;
    return dos::E_OK;
}

// Directories below the drives' folders that lookups walked to while a DiskHold lasts, by drive
// and DOS path: a later lookup of an entry in one of them starts there instead of walking the
// path again. Whatever is opened or named in them is still asked where it is (they are never
// the drive's folder itself), so one moved out of the drive meanwhile costs nothing.
struct WalkedDir {
    dev_t root_dev = 0;  // the drive's folder it lies in
    ino_t root_ino = 0;
    SharedFd fd;
    fs::path path;  // canonical, when walked
};

struct Walked {
    unsigned hold = 0;  // dosfs::detail::hold_id() when they were walked
    std::map<std::string, WalkedDir> dirs;
};

Walked& walked() {
    static auto* w = new Walked;  // kept to the process's end
    return *w;
}

// The key of the directory the first `count` of `parts` name on drive `drive`: "C:\X\Y".
std::string walked_key(int drive, const std::vector<std::string>& parts, std::size_t count) {
    std::string key(1, static_cast<char>('A' + drive));
    key += ':';
    for (std::size_t i = 0; i < count; ++i) {
        key += '\\';
        key += parts[i];
    }
    return key;
}

// Whether `where` lies inside the drive's root `root`. The root's canonical path is taken once
// per process; should the folder itself have been moved meanwhile (it is still the same folder
// by its path), its path is asked for again before an answer of no.
bool inside_drive(const fs::path& where, int drive, const fs::path& root) {
    if (inside(where, root)) return true;
    if (drive < 0 || drive >= kDrives) return false;
    OpenRoot& open = open_root_of(drive);
    if (!open.fd || open.canonical != root) return false;
    auto now = fd_path(open.fd.get());
    if (!now || *now == open.canonical) return false;
    open.canonical = std::move(*now);
    return inside(where, open.canonical);
}

// Opens the directory `dos_name` in `dir_fd`: its exact upper-case host name first, another
// spelling only when that is absent.
dosfs::Fd open_subdir(int dir_fd, const std::string& dos_name) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (!is_dos_name(dos_name)) return dosfs::Fd();  // a device name: no host directory behind it
    // Following a link here is fine: where we landed is checked by the caller.
    dosfs::Fd next(::openat(dir_fd, dos_name.c_str(), kFlags));
    if (next || errno != ENOENT) return next;
    dosfs::detail::DirStamp stamp;
    if (!dosfs::detail::stamp_dir(dir_fd, stamp)) return next;
    auto names = dosfs::detail::spellings(dir_fd, stamp, dos_name);
    if (names.empty() || names.front() == dos_name) return next;
    next = dosfs::Fd(::openat(dir_fd, names.front().c_str(), kFlags));
    if (!next && errno == ENOENT) dosfs::detail::forget(stamp.dev, stamp.ino);  // gone meanwhile
    return next;
}

// The target of the link `name` in the directory at `dir_path`, when it exists inside `root`.
std::optional<fs::path> link_inside(const fs::path& dir_path, const std::string& name,
                                    const fs::path& root) {
    auto target = real_path(dir_path / name);
    if (!target || !inside(*target, root)) return std::nullopt;
    return target;
}

// The entry for host name `host` (DOS name `dos_name`) when it is visible as a file or a
// directory; `dir_path` is found only when a link needs it.
std::optional<Entry> entry_of(int dir_fd, std::optional<fs::path>& dir_path, const fs::path& root,
                              const std::string& dos_name, const std::string& host) {
    struct stat st;
    if (::fstatat(dir_fd, host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    if (S_ISLNK(st.st_mode)) {
        if (!dir_path) dir_path = fd_path(dir_fd);
        if (!dir_path) return std::nullopt;
        auto target = link_inside(*dir_path, host, root);
        if (!target || ::stat(target->c_str(), &st) != 0) return std::nullopt;
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return std::nullopt;
    Entry entry;
    entry.dos_name = dos_name;
    entry.host_name = host;
    entry.is_dir = S_ISDIR(st.st_mode);
    entry.writable = (st.st_mode & S_IWUSR) != 0;
    entry.size = static_cast<std::uint64_t>(st.st_size);
    entry.mtime = st.st_mtime;
    return entry;
}

std::vector<Entry> list_directory_impl(int dir_fd, const fs::path& root, std::string_view pattern) {
    std::vector<Entry> out;
    std::optional<fs::path> dir_path;
    dosfs::detail::DirStamp stamp;
    if (!dosfs::detail::stamp_dir(dir_fd, stamp)) return out;
    // One entry per DOS name: its first spelling that is visible, the exact upper-case one
    // before the others, as in lookups.
    auto first_visible = [&](const std::string& dos_name, const std::vector<std::string>& hosts,
                             std::size_t from) {
        for (std::size_t i = from; i < hosts.size(); ++i)
            if (auto e = entry_of(dir_fd, dir_path, root, dos_name, hosts[i])) {
                out.push_back(std::move(*e));
                return;
            }
    };
    if (!has_wildcards(pattern)) {
        // One name: only its own entries are looked at, its upper-case spelling first.
        std::string dos_name(pattern);
        if (!is_dos_name(dos_name) || normalize_name(dos_name) != dos_name) return out;
        if (auto e = entry_of(dir_fd, dir_path, root, dos_name, dos_name)) {
            out.push_back(std::move(*e));
            return out;
        }
        auto hosts = dosfs::detail::spellings(dir_fd, stamp, dos_name);
        first_visible(dos_name, hosts, !hosts.empty() && hosts.front() == dos_name ? 1 : 0);
        return out;
    }
    auto names = dosfs::detail::names(dir_fd, stamp);
    for (const auto& [dos_name, hosts] : *names)
        if (wildcard_match(pattern, dos_name)) first_visible(dos_name, hosts, 0);
    return out;
}

int link_descriptor(int fd, int dir_fd, const char* name) {
    // By the descriptor itself where the host lets this process (it may link any open file);
    // else through its /proc name, which costs a lookup of that name.
    static bool by_descriptor = true;
    if (by_descriptor) {
        if (::linkat(fd, "", dir_fd, name, AT_EMPTY_PATH) == 0) return 0;
        if (errno != ENOENT && errno != EPERM && errno != EINVAL) return -1;
        by_descriptor = false;
    }
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, proc, dir_fd, name, AT_SYMLINK_FOLLOW);
}

int fail(int code) {
    dos::doserrno = code;
    return -1;
}

// The permission bits a file made with `mode` gets: the process's creation mask applied, as
// read once (umask(2) can only be read by changing it). Unknown when it cannot be read.
std::optional<unsigned> made_mode(mode_t mode) {
    static const std::optional<unsigned> mask = [] {
        std::optional<unsigned> found;
        if (FILE* status = std::fopen("/proc/self/status", "re")) {
            char line[128];
            unsigned value = 0;
            while (!found && std::fgets(line, sizeof line, status))
                if (std::sscanf(line, "Umask: %o", &value) == 1) found = value & 0777;
            std::fclose(status);
        }
        return found;
    }();
    if (!mask) return std::nullopt;
    return mode & 07777 & ~*mask;
}

// A file this process made with `mode`, as an open file.
std::unique_ptr<OpenFile> made_file(int fd, mode_t mode) {
    Known known;
    known.mode = made_mode(mode);
    return host_file(fd, known);
}

// The host open(2) flags for DOS access flags.
int host_flags(int access) {
    int host = O_RDONLY;
    if (access & dos::o_rdwr)
        host = O_RDWR;
    else if (access & dos::o_wronly)
        host = O_WRONLY;
    if (access & dos::o_append) host |= O_APPEND;
    if (access & dos::o_trunc) host |= O_TRUNC;
    return host;
}

// The names of one host directory as its memory had them.
class HostNames : public DirectoryNames {
  public:
    explicit HostNames(std::shared_ptr<const dosfs::detail::Names> names)
        : names_(std::move(names)) {}
    bool may_hold(const std::string& dos_name) const override {
        return !names_ || names_->count(dos_name) != 0;
    }

  private:
    std::shared_ptr<const dosfs::detail::Names> names_;  // null: any
};

// A host directory where a file is written before it is named: the directory of a lookup
// (`place`, whose memory of names follows what is named here), or a bare directory descriptor
// (a link's target directory) with no memory to keep.
class HostDirectory : public PendingDirectory {
  public:
    HostDirectory(std::shared_ptr<HostPlace> place, int letter)
        : place_(std::move(place)), letter_(letter), dir_fd_(place_->dir.get()) {}
    explicit HostDirectory(dosfs::Fd dir) : bare_(std::move(dir)), dir_fd_(bare_.get()) {}

    int open_unnamed(std::unique_ptr<OpenFile>& out) override {
        dosfs::Fd fd;
        if (int e = make_unnamed(fd)) return e;
        out = made_file(fd.release(), 0666);
        return dos::E_OK;
    }

    int create(const std::string& name, unsigned mode, std::unique_ptr<OpenFile>& out) override {
        const int fd = ::openat(dir_fd_, name.c_str(),
                                O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) return dos_error_of(errno);
        out = made_file(fd, mode);
        return dos::E_OK;
    }

    int link(OpenFile& file, const std::string& name, bool temporary) override {
        if (link_descriptor(file.host_fd(), dir_fd_, name.c_str()) != 0)
            return errno == EEXIST ? dos::E_FILE_EXISTS : dos_error_of(errno);
        if (temporary || !place_) return dos::E_OK;
        // Right in the drive's folder the name is inside; elsewhere the directory is asked
        // where it is now.
        if (!place_->dir_is_root && !inside()) {
            // The directory was moved out under us: the name this call made there goes again.
            ::unlinkat(dir_fd_, name.c_str(), 0);
            return dos::E_ACCESS_DENIED;
        }
        dosfs::detail::note_change(dir_fd_, place_->dir_stamp, nullptr, &name);
        return dos::E_OK;
    }

    int rename(const std::string& from, const std::string& to, bool replace) override {
        const unsigned flags = replace ? 0 : RENAME_NOREPLACE;
        if (::renameat2(dir_fd_, from.c_str(), dir_fd_, to.c_str(), flags) != 0)
            return dos_error_of(errno);
        // The lookups' memory of names follows (a temporary name was never in it).
        if (place_) dosfs::detail::note_change(dir_fd_, place_->dir_stamp, nullptr, &to);
        return dos::E_OK;
    }

    int remove(const std::string& name) override {
        return ::unlinkat(dir_fd_, name.c_str(), 0) == 0 ? dos::E_OK : dos_error_of(errno);
    }

    bool inside() override {
        if (!place_ || place_->dir_is_root) return true;
        auto where = fd_path(dir_fd_);
        return where && inside_drive(*where, letter_, place_->root);
    }

    int signal_dir_fd() const override { return dir_fd_; }
    // An unnamed file is made by the directory's descriptor alone and written through its own.
    bool unnamed_on_any_thread() const override { return true; }

    int unnamed_holding(std::span<const char> data, std::unique_ptr<OpenFile>& out,
                        bool& made) override {
        made = false;
        dosfs::Fd fd;
        if (int e = make_unnamed(fd)) return e;
        made = true;
        if (int e = write_all(fd.get(), data)) return e;
        out = host_file(fd.release());
        return dos::E_OK;
    }

    int unnamed_copy(OpenFile& source, std::optional<std::uint64_t> size, const FileStamp* stamp,
                     std::unique_ptr<OpenFile>& out, MadeStep& failed) override {
        failed = MadeStep::Create;
        const int from = source.host_fd();
        if (from < 0) return dos::E_INVALID_FUNCTION;
        dosfs::Fd fd;
        if (int e = make_unnamed(fd)) return e;
        char buf[1 << 16];
        for (std::uint64_t done = 0;;) {
            const ssize_t n = ::read(from, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                failed = MadeStep::Read;
                return dos_error_of(errno);
            }
            if (n == 0) break;
            if (int e = write_all(fd.get(), {buf, static_cast<std::size_t>(n)})) {
                failed = MadeStep::Write;
                return e;
            }
            done += static_cast<std::uint64_t>(n);
            if (size && done >= *size && static_cast<std::size_t>(n) < sizeof buf) break;
        }
        out = made_file(fd.release(), 0666);
        if (stamp) out->set_stamp(*stamp);
        return dos::E_OK;
    }

  private:
    // Touches nothing of the process but the new file, so that any thread may call it.
    int make_unnamed(dosfs::Fd& fd) const {
        fd = dosfs::Fd(::openat(dir_fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
        if (fd) return dos::E_OK;
        const bool unsupported = errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL;
        return unsupported ? dos::E_INVALID_FUNCTION : dos_error_of(errno);
    }

    static int write_all(int fd, std::span<const char> data) {
        for (std::size_t done = 0; done < data.size();) {
            const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // As a write through the file's handle says it.
                const int e = n == 0 ? dos::E_DISK_FULL : dos_error_of(errno);
                return e == dos::E_ACCESS_DENIED ? dos::E_WRITE_FAULT : e;
            }
            done += static_cast<std::size_t>(n);
        }
        return dos::E_OK;
    }

    std::shared_ptr<HostPlace> place_;
    int letter_ = -1;
    dosfs::Fd bare_;
    int dir_fd_ = -1;
};

bool entry_writable(const Resolved& r) {
    const HostPlace& p = place_of(r);
    if (p.entry_mode != 0) return (p.entry_mode & S_IWUSR) != 0;
    struct stat st;
    int rc = p.link_target ? stat_untimed(AT_FDCWD, p.link_target->c_str(), 0, st)
                           : stat_untimed(p.dir.get(), r.name.c_str(), AT_SYMLINK_NOFOLLOW, st);
    return rc == 0 && (st.st_mode & S_IWUSR) != 0;
}

// A file with other host names (hard links, perhaps outside the drive) is never written in
// place, so that the other names keep their bytes: a private copy (empty when the file is to be
// emptied anyway) replaces it under its own name, and the copy is opened with `flags`. Takes
// `fd` (the open file); returns the new descriptor, or -1 and doserrno with the
// file unchanged.
int break_link(const Resolved& r, int fd, const struct stat& st, int flags, bool keep_contents) {
    const HostPlace& p = place_of(r);
    dosfs::Fd old(fd);
    dosfs::Fd dir;
    std::string name;
    if (p.link_target) {
        dir = dosfs::Fd(
            ::open(p.link_target->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        name = p.link_target->filename();
    } else {
        dir = dosfs::Fd(::fcntl(p.dir.get(), F_DUPFD_CLOEXEC, 0));
        name = r.name;
    }
    if (!dir) return fail(dos::E_ACCESS_DENIED);
    PendingFile copy(TempNames::Hidden);
    if (int e = copy.open_in(std::make_shared<HostDirectory>(std::move(dir)), name)) return fail(e);
    if (keep_contents) {
        // The handle may be write-only: the contents are read through one of their own.
        char proc[64];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", old.get());
        old = dosfs::Fd(::open(proc, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (!old) return fail(dos_error_of(errno));
        char buf[1 << 16];
        for (;;) {
            const ssize_t n = ::read(old.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(dos_error_of(errno));
            if (n == 0) break;
            for (ssize_t done = 0; done < n;) {
                const ssize_t w =
                    ::write(host_fd(copy.handle()), buf + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) return fail(w == 0 ? dos::E_DISK_FULL : dos_error_of(errno));
                done += w;
            }
        }
    }
    ::fchmod(host_fd(copy.handle()), st.st_mode & 07777);
    // A handle of its own on the copy, with the access asked for.
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", host_fd(copy.handle()));
    dosfs::Fd opened(::open(proc, (flags & ~(O_CREAT | O_EXCL)) | O_CLOEXEC));
    if (!opened) return fail(dos_error_of(errno));
    if (int e = copy.commit(true)) return fail(e);
    return opened.release();
}

// Whether two lookups ended in the same host directory.
bool same_directory(const Resolved& a, const Resolved& b) {
    auto identity = [](const Resolved& r) {
        const HostPlace& p = place_of(r);
        if (p.dir_stamp.dev != 0 || p.dir_stamp.ino != 0)
            return std::pair{p.dir_stamp.dev, p.dir_stamp.ino};
        struct stat st;
        if (::fstat(p.dir.get(), &st) != 0) return std::pair<dev_t, ino_t>{0, 0};
        return std::pair{st.st_dev, st.st_ino};
    };
    return identity(a) == identity(b);
}

// Before this process changes the directory of `at` when the lookup found its entry without
// the memory: notes the directory as it is now, so that note_change() can keep the memory
// current instead of dropping it (each overwrite in a large directory would read it again).
void before_change(const Resolved& at) {
    HostPlace& p = place_of(at);
    if (!p.dir || p.dir_stamp.dev != 0 || p.dir_stamp.ino != 0) return;
    if (!dosfs::detail::stamp_now(p.dir.get(), p.dir_stamp)) p.dir_stamp = DirStamp{};
}

void note_change(const Resolved& at, const std::string* removed, const std::string* added) {
    const HostPlace& p = place_of(at);
    dosfs::detail::note_change(p.dir.get(), p.dir_stamp, removed, added);
}

// A floppy drive's folder stands for a 1.44 MB disk: its figures are those of that disk with
// the folder's files and subdirectories on it, in whole clusters.
constexpr int kMaxDepth = 32;  // links inside a drive may make a directory its own descendant

unsigned long long clusters_below(int dir_fd, const fs::path& root, uint32_t cluster_bytes,
                                  int depth) {
    auto clusters_of = [cluster_bytes](unsigned long long bytes) {
        return (bytes + cluster_bytes - 1) / cluster_bytes;
    };
    unsigned long long used = 0;
    for (const auto& entry : list_directory(dir_fd, root)) {
        if (!entry.is_dir) {
            used += clusters_of(entry.size);
            continue;
        }
        if (depth >= kMaxDepth) continue;
        dosfs::Fd sub(
            ::openat(dir_fd, entry.host_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!sub) continue;
        auto inside = list_directory(sub.get(), root);
        // A subdirectory is itself a file of entries, "." and ".." among them.
        used +=
            std::max<unsigned long long>(1, clusters_of((inside.size() + 2) * fat::kEntryBytes));
        used += clusters_below(sub.get(), root, cluster_bytes, depth + 1);
    }
    return used;
}

FreeSpace floppy_figures(const fs::path& root) {
    const fat::Bpb& bpb = fat::floppy_format_of_size(fat::kFloppy144Bytes)->bpb;
    const fat::Layout layout = fat::layout_of(bpb).value();
    dosfs::Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    unsigned long long used = dir ? clusters_below(dir.get(), root, layout.cluster_bytes, 0) : 0;
    auto avail = static_cast<unsigned>(layout.clusters -
                                       std::min<unsigned long long>(used, layout.clusters));
    return FreeSpace{avail, layout.clusters, layout.sector_bytes, bpb.sectors_per_cluster};
}

// The last part of `out`'s path in its directory: its host name, and what it is. `on_host`:
// other spellings come from reading the directory, not from its memory.
void look_up_entry(Resolved& out, bool wildcards, bool on_host = false) {
    HostPlace& p = place_of(out);
    const std::string& last = out.dos.parts.back();
    const int dir = p.dir.get();
    out.name = last;
    out.device = !(wildcards && has_wildcards(last)) && is_device_name(last);
    if ((wildcards && has_wildcards(last)) || out.device) return;
    // The exact upper-case host name wins over other spellings, so it is tried first.
    struct stat st;
    bool found = stat_untimed(dir, last.c_str(), AT_SYMLINK_NOFOLLOW, st) == 0;
    // Only a name not there under that spelling needs the directory's memory.
    if (!found && dosfs::detail::stamp_dir(dir, p.dir_stamp)) {
        auto names = on_host ? dosfs::detail::spellings_on_host(dir, p.dir_stamp, last)
                             : dosfs::detail::spellings(dir, p.dir_stamp, last);
        if (!names.empty() && names.front() != last) {
            out.name = names.front();
            found = stat_untimed(dir, out.name.c_str(), AT_SYMLINK_NOFOLLOW, st) == 0;
            if (!found && errno == ENOENT) {  // gone meanwhile
                dosfs::detail::forget(p.dir_stamp.dev, p.dir_stamp.ino);
                p.dir_stamp.current = false;
            }
        }
    }
    if (!found) return;
    if (S_ISLNK(st.st_mode)) {
        auto target = link_inside(p.dir_path, out.name, p.root);
        if (target && stat_untimed(AT_FDCWD, target->c_str(), 0, st) == 0 &&
            (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
            p.link_target = target;
            p.entry_mode = st.st_mode;
            out.exists = true;
            out.is_dir = S_ISDIR(st.st_mode);
        }
    } else if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        p.entry_mode = st.st_mode;
        out.exists = true;
        out.is_dir = S_ISDIR(st.st_mode);
    }
}

class HostDrive : public Drive, public std::enable_shared_from_this<HostDrive> {
  public:
    HostDrive(int letter, fs::path folder, dev_t dev, ino_t ino)
        : letter_(letter), folder_(std::move(folder)), dev_(dev), ino_(ino) {}

    int state(fs::path* root) override {
        fs::path where;
        int e = open_root(letter_, folder_, dev_, ino_, where, nullptr);
        if (e == dos::E_OK && root) *root = std::move(where);
        return e;
    }

    int resolve(const ParsedPath& parsed, int drive, bool wildcards, Resolved& out) override;

    std::vector<Entry> list(const Resolved& dir, std::string_view pattern, int) override {
        const HostPlace& p = place_of(dir);
        return list_directory(p.dir.get(), p.root, pattern);
    }

    std::shared_ptr<const DirectoryNames> names(const Resolved& at) override {
        const HostPlace& p = place_of(at);
        DirStamp stamp;
        if (!p.dir || !dosfs::detail::stamp_dir(p.dir.get(), stamp))
            return std::make_shared<HostNames>(nullptr);
        return std::make_shared<HostNames>(dosfs::detail::names(p.dir.get(), stamp));
    }

    void confirm_absent(Resolved& at) override {
        HostPlace& p = place_of(at);
        if (at.exists || at.device || !p.dir || at.dos.parts.empty() ||
            !dosfs::detail::from_file(p.dir_stamp))
            return;
        p.link_target.reset();
        p.entry_mode = 0;
        look_up_entry(at, false, true);
    }

    bool writable(const Resolved& entry) override { return entry_writable(entry); }

    std::uint64_t size(const Resolved& entry) override {
        struct stat st;
        const fs::path path = entry.host();
        if (path.empty() || ::stat(path.c_str(), &st) != 0) return 0;
        return static_cast<std::uint64_t>(st.st_size);
    }

    bool same_entry(const Resolved& a, const Resolved& b) override {
        std::error_code ec;
        return std::filesystem::equivalent(a.host(), b.host(), ec);
    }

    bool still_inside(const Resolved& at) override {
        const HostPlace& p = place_of(at);
        if (!p.dir_remembered || p.dir_is_root) return true;
        auto where = fd_path(p.dir.get());
        return where && inside_drive(*where, at.dos.drive, p.root);
    }

    std::optional<fs::path> host_path(const Resolved& r) override {
        const HostPlace& p = place_of(r);
        if (p.link_target) return *p.link_target;
        return r.name.empty() ? p.dir_path : p.dir_path / r.name;
    }

    int open(const Resolved& r, int access, std::unique_ptr<OpenFile>& out) override {
        int host = host_flags(access);
        const bool writes = (host & (O_WRONLY | O_RDWR)) != 0 || (access & dos::o_trunc);
        // Non-blocking so that a FIFO planted on the host cannot hang the program (on the
        // plain file that is let through the flag changes nothing). Emptied only once it is
        // known to be a plain file of this drive with no other names.
        int fd = open_entry(r, (host & ~O_TRUNC) | O_NONBLOCK);
        if (fd < 0) return dos::doserrno;
        // A file opened to be written needs no times (asking would make each of its writes
        // dearer); one opened for reading keeps them as its stamp.
        struct stat st;
        if ((writes ? fstat_untimed(fd, st) : ::fstat(fd, &st)) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return dos::E_ACCESS_DENIED;
        }
        if (writes && st.st_nlink > 1) {
            fd = break_link(r, fd, st, host & ~O_TRUNC, (host & O_TRUNC) == 0);
            if (fd < 0) return dos::doserrno;
        } else if ((host & O_TRUNC) && ::ftruncate(fd, 0) != 0) {
            const int e = errno;
            ::close(fd);
            return dos_error_of(e);
        }
        if (writes) {
            out = host_file(fd);
        } else {
            // Its stamp stays as opened while only this handle, which cannot write, has it.
            Known known;
            known.times = FileStamp{st.st_mode & 07777, st.st_atim, st.st_mtim};
            out = host_file(fd, known);
        }
        return dos::E_OK;
    }

    // A plain file found under its own name (no link): opened by name in the directory the
    // lookup proved inside the drive, then proven a plain file and, unless that directory is
    // the drive's folder, inside the drive by where it is. Whatever cannot be proven so is left
    // to open(), which also sees a drive folder that has moved.
    AnyThreadOpener opener(const Resolved& at, const std::string& name) override {
        const HostPlace& p = place_of(at);
        if (name.empty() || is_device_name(name) || !p.dir || (name == at.name && p.link_target))
            return {};
        return [dir = p.dir, name, root = p.root, anywhere = p.dir_is_root](
                   std::unique_ptr<OpenFile>& out, std::uint64_t& size) -> int {
            dosfs::Fd fd(
                ::openat(dir.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
            if (!fd) return errno == ELOOP ? dos::E_ACCESS_DENIED : dos_error_of(errno);
            if (!anywhere) {
                auto where = fd_path(fd.get());
                if (!where || !inside(*where, root)) return dos::E_ACCESS_DENIED;
            }
            struct stat st;
            if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return dos::E_ACCESS_DENIED;
            Known known;
            known.times = FileStamp{st.st_mode & 07777, st.st_atim, st.st_mtim};
            out = host_file(fd.release(), known);
            size = static_cast<std::uint64_t>(st.st_size);
            return dos::E_OK;
        };
    }

    int open_existing(const DosPath& path, int access, std::unique_ptr<OpenFile>& out) override;

    int create(const Resolved& r, int access, bool read_only,
               std::unique_ptr<OpenFile>& out) override {
        const mode_t mode = read_only ? 0444 : 0666;
        const int fd = open_entry(r, host_flags(access) | O_CREAT | O_EXCL, mode);
        if (fd < 0) return dos::doserrno;
        out = made_file(fd, mode);
        return dos::E_OK;
    }

    int mkdir(const Resolved& r) override {
        if (::mkdirat(place_of(r).dir.get(), r.name.c_str(), 0777) != 0)
            return errno == ENOSPC ? dos::E_DISK_FULL : dos::E_ACCESS_DENIED;
        note_change(r, nullptr, &r.name);
        return dos::E_OK;
    }

    int rmdir(const Resolved& r) override {
        const HostPlace& p = place_of(r);
        if (p.link_target) return dos::E_ACCESS_DENIED;
        struct stat gone;
        bool known = ::fstatat(p.dir.get(), r.name.c_str(), &gone, AT_SYMLINK_NOFOLLOW) == 0;
        if (::unlinkat(p.dir.get(), r.name.c_str(), AT_REMOVEDIR) != 0) return dos::E_ACCESS_DENIED;
        dosfs::detail::directories_changed();
        note_change(r, &r.name, nullptr);
        if (known) dosfs::detail::forget(gone.st_dev, gone.st_ino);
        return dos::E_OK;
    }

    int remove(const Resolved& r) override {
        before_change(r);
        // A link is removed itself, never what it leads to.
        if (::unlinkat(place_of(r).dir.get(), r.name.c_str(), 0) != 0) return dos_error_of(errno);
        note_change(r, &r.name, nullptr);
        return dos::E_OK;
    }

    int rename(const Resolved& a, const Resolved& b) override {
        before_change(a);
        before_change(b);
        if (::renameat2(place_of(a).dir.get(), a.name.c_str(), place_of(b).dir.get(),
                        b.name.c_str(), RENAME_NOREPLACE) != 0)
            return dos::E_ACCESS_DENIED;
        if (a.is_dir) dosfs::detail::directories_changed();
        if (same_directory(a, b)) {
            note_change(b, &a.name, &b.name);  // b was looked at last
        } else {
            note_change(a, &a.name, nullptr);
            note_change(b, nullptr, &b.name);
        }
        return dos::E_OK;
    }

    // A folder holds only the read-only attribute, as the owner's write permission: a file
    // always shows the archive bit and never hidden or system, a directory none of them.
    // Whatever else is asked is refused whole, never half done.
    int set_attributes(const Resolved& r, std::uint8_t attributes) override {
        const auto asked = static_cast<std::uint8_t>(attributes & ~dos::FA_DIREC);
        const auto held =
            static_cast<std::uint8_t>(r.is_dir ? 0 : dos::FA_ARCH | (asked & dos::FA_RDONLY));
        if (asked != held) return dos::E_ACCESS_DENIED;
        if (r.is_dir) return dos::E_OK;
        dosfs::Fd fd(open_entry(r, O_PATH));
        if (!fd) return dos::doserrno;
        struct stat st;
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return dos::E_ACCESS_DENIED;
        // Another host name of the file may lie outside the drive: its permissions are not
        // this drive's to change.
        if (st.st_nlink > 1) return dos::E_ACCESS_DENIED;
        const mode_t mode = (asked & dos::FA_RDONLY) ? st.st_mode & ~mode_t{0222}
                            : (st.st_mode & S_IWUSR) ? st.st_mode
                                                     : st.st_mode | S_IWUSR;
        if (mode == st.st_mode) return dos::E_OK;
        char proc[64];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd.get());
        return ::chmod(proc, mode & 07777) == 0 ? dos::E_OK : dos_error_of(errno);
    }

    int pending_directory(const Resolved& at, std::shared_ptr<PendingDirectory>& out) override {
        auto place = std::static_pointer_cast<HostPlace>(at.place);
        if (!place || !place->dir) return dos::E_ACCESS_DENIED;
        out = std::make_shared<HostDirectory>(std::move(place), at.dos.drive);
        return dos::E_OK;
    }

    void remove_if_unheld(const Resolved& r) override {
        const HostPlace& p = place_of(r);
        if (p.link_target || !still_inside(r)) return;
        dosfs::Fd fd(::openat(p.dir.get(), r.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;  // alive, or not ours
        struct stat held, named;
        if (::fstat(fd.get(), &held) == 0 &&
            ::fstatat(p.dir.get(), r.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_ino == named.st_ino && held.st_dev == named.st_dev)
            ::unlinkat(p.dir.get(), r.name.c_str(), 0);
    }

    std::optional<FreeSpace> free_space() override {
        if (machine().drives[letter_].kind == DriveKind::Floppy) return floppy_figures(folder_);
        struct statvfs vfs;
        if (::statvfs(folder_.c_str(), &vfs) != 0) return std::nullopt;
        return fat16_form(static_cast<unsigned long long>(vfs.f_blocks) * vfs.f_frsize,
                          static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize);
    }

    std::string label() override { return {}; }  // a folder never has one
    int set_label(std::string_view, bool) override { return dos::E_INVALID_FUNCTION; }
    // Made from the folder's identity, so that it names this folder the way a serial names a
    // disk: the same at every mount, another for another folder. Mixed so that nearby inode
    // numbers give serials as unlike as two formatted disks'.
    std::optional<std::uint32_t> serial() override {
        std::uint64_t x = static_cast<std::uint64_t>(dev_) * 0x9e3779b97f4a7c15ull ^
                          static_cast<std::uint64_t>(ino_);
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
        x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
        x ^= x >> 31;
        return static_cast<std::uint32_t>(x ^ (x >> 32));
    }

    int read_sectors(int, int, int, int count, void* buffer) override {
        // A directory disk has no sectors to give: an inserted one reads zeros.
        if (buffer && count > 0) std::memset(buffer, 0, static_cast<std::size_t>(count) * 512);
        return 0;
    }

  private:
    int letter_;
    fs::path folder_;
    dev_t dev_;
    ino_t ino_;
};

}  // namespace

int HostDrive::resolve(const ParsedPath& parsed, int drive, bool wildcards, Resolved& out) {
    auto place = std::make_shared<HostPlace>();
    HostPlace& p = *place;
    out.drive = shared_from_this();
    out.place = place;
    SharedFd dir;
    bool readable = false;
    if (int e = open_root(drive, folder_, dev_, ino_, p.root, &dir, &readable)) return e;
    if (int e = normalize_path(parsed, drive, machine().drives[drive].cwd, wildcards, out.dos))
        return e;
    if (!readable) return dos::E_NOT_READY;  // there, but it cannot be read
    out.readonly_drive = drive_readonly(drive);

    fs::path dir_path = p.root;
    const auto& parts = out.dos.parts;
    p.dir_is_root = parts.size() <= 1;
    std::size_t walk_from = 0;
    const unsigned hold = p.dir_is_root ? 0 : dosfs::detail::hold_id();
    Walked* held = hold ? &walked() : nullptr;
    if (held && held->hold != hold) *held = Walked{hold, {}};
    if (held) {
        auto known = held->dirs.find(walked_key(drive, parts, parts.size() - 1));
        if (known != held->dirs.end() && known->second.root_dev == dev_ &&
            known->second.root_ino == ino_) {
            dir = known->second.fd;
            dir_path = known->second.path;
            walk_from = parts.size() - 1;
            p.dir_remembered = true;
        }
    }
    for (std::size_t i = walk_from; i + 1 < parts.size(); ++i) {
        dosfs::Fd next = open_subdir(dir.get(), parts[i]);
        if (!next) return dos::E_PATH_NOT_FOUND;
        auto where = fd_path(next.get());
        if (!where || !inside_drive(*where, drive, p.root)) return dos::E_PATH_NOT_FOUND;
        p.root = open_root_of(drive).canonical;
        dir = SharedFd(std::move(next));
        dir_path = std::move(*where);
        if (held)
            held->dirs.insert_or_assign(walked_key(drive, parts, i + 1),
                                        WalkedDir{dev_, ino_, dir, dir_path});
    }
    p.dir_path = std::move(dir_path);
    if (parts.empty()) {
        p.dir = std::move(dir);
        out.exists = out.is_dir = true;
        return dos::E_OK;
    }
    p.dir = std::move(dir);
    look_up_entry(out, wildcards);
    return dos::E_OK;
}

namespace {

// The file `below` (a relative path without links, each part its exact upper-case name) opened
// in the folder `dir_fd` with `flags`, never leaving it: -1 when that cannot be done so.
int open_below(int dir_fd, const std::string& below, int flags, bool nested) {
    if (!nested) return ::openat(dir_fd, below.c_str(), flags | O_NOFOLLOW);
    static bool has_openat2 = true;
    if (!has_openat2) return -1;
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, dir_fd, below.c_str(), &how, sizeof how);
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) has_openat2 = false;
    return static_cast<int>(fd);
}

}  // namespace

// A file of the drive under the exact upper-case names of its path, opened in one step. Right in
// the drive's folder it is looked at through the folder's mounted path, which is what a lookup
// would look at first (the folder put there now, whatever was there before), and the file opened
// must be the one found so (the same identity). Deeper down the mounted path must still name
// the folder this process holds, and the file is reached below it without a link, through
// directories that can be read (as a lookup walks them). It is a plain file with no other names
// where it is to be written. Anything else (a link on the way, another spelling, a device, a
// directory, a file being changed meanwhile, a folder this process could not read) is left to
// the lookup.
int HostDrive::open_existing(const DosPath& path, int access, std::unique_ptr<OpenFile>& out) {
    constexpr int kLookUp = dos::E_INVALID_FUNCTION;
    if (path.parts.empty() || (access & dos::o_excl)) return kLookUp;
    std::string below;
    for (const auto& part : path.parts) {
        // As a lookup: a device has no entry of its own, nor a directory behind it (a plain
        // DOS name holds no wildcard either).
        if (!is_dos_name(part)) return kLookUp;
        if (!below.empty()) below += '/';
        below += part;
    }
    const int host = host_flags(access);
    const bool writes = (host & (O_WRONLY | O_RDWR)) != 0 || (access & dos::o_trunc);
    if (writes && drive_readonly(letter_)) return kLookUp;
    const OpenRoot& root = open_root_of(letter_);
    if (!root.fd || !root.readable || root.dev != dev_ || root.ino != ino_) return kLookUp;

    const bool nested = path.parts.size() > 1;
    struct stat named;
    if (nested) {
        if (stat_untimed(AT_FDCWD, folder_.c_str(), 0, named) != 0 || named.st_dev != dev_ ||
            named.st_ino != ino_ ||
            stat_untimed(root.fd.get(), below.c_str(), AT_SYMLINK_NOFOLLOW, named) != 0)
            return kLookUp;
    } else {
        std::string file;
        file.reserve(folder_.native().size() + 1 + below.size());
        file += folder_.native();
        file += '/';
        file += below;
        if (stat_untimed(AT_FDCWD, file.c_str(), AT_SYMLINK_NOFOLLOW, named) != 0) return kLookUp;
    }
    if (!S_ISREG(named.st_mode) || (writes && (!(named.st_mode & S_IWUSR) || named.st_nlink > 1)))
        return kLookUp;
    for (std::size_t end = below.find('/'); end != std::string::npos;
         end = below.find('/', end + 1))
        if (::faccessat(root.fd.get(), below.substr(0, end).c_str(), R_OK,
                        AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
            return kLookUp;
    // Opened in the folder as this process holds it, which walks the mounted path no more: right
    // in it, should that no longer be the folder the path names, the file there is another one.
    dosfs::Fd fd(open_below(root.fd.get(), below,
                            (host & ~O_TRUNC) | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, nested));
    if (!fd) return kLookUp;
    struct stat st;
    if ((writes ? fstat_untimed(fd.get(), st) : ::fstat(fd.get(), &st)) != 0 ||
        !S_ISREG(st.st_mode) || st.st_dev != named.st_dev || st.st_ino != named.st_ino ||
        (writes && st.st_nlink > 1))
        return kLookUp;
    if ((host & O_TRUNC) && ::ftruncate(fd.get(), 0) != 0) return kLookUp;
    if (writes) {
        out = host_file(fd.release());
    } else {
        Known known;
        known.times = FileStamp{st.st_mode & 07777, st.st_atim, st.st_mtim};
        out = host_file(fd.release(), known);
    }
    return dos::E_OK;
}

int open_entry(const Resolved& entry, int flags, mode_t mode) {
    const HostPlace& p = place_of(entry);
    // A file this call makes is new and empty: emptying it again would only make ext4 write it
    // out at its close, as it does for a file truncated to nothing and written again.
    const bool makes = (flags & O_CREAT) && (flags & O_EXCL);
    const bool truncate = (flags & O_TRUNC) != 0 && !makes;
    flags = (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC;
    int fd;
    if (p.link_target)
        fd = ::open(p.link_target->c_str(), flags, mode);
    else
        fd = ::openat(p.dir.get(), entry.name.empty() ? "." : entry.name.c_str(), flags, mode);
    if (fd < 0) {
        dos::doserrno = errno == ELOOP ? dos::E_ACCESS_DENIED : dos_error_of(errno);
        return -1;
    }
    // Right in the drive's folder it is inside; elsewhere it is asked where it is.
    const bool inside = p.dir_is_root && !p.link_target;
    std::optional<fs::path> where;
    if (!inside) where = fd_path(fd);
    if (!inside && (!where || !inside_drive(*where, entry.dos.drive, p.root))) {
        // The directory was moved out under us: a file this call made there goes again.
        if ((flags & O_CREAT) && (flags & O_EXCL) && !p.link_target)
            ::unlinkat(p.dir.get(), entry.name.c_str(), 0);
        ::close(fd);
        dos::doserrno = dos::E_ACCESS_DENIED;
        return -1;
    }
    if ((flags & O_CREAT) && (flags & O_EXCL) && !p.link_target)
        note_change(entry, nullptr, &entry.name);
    // Emptied only now that it is known to lie inside: a link turned elsewhere between
    // resolving and opening must not cost a file outside its contents.
    struct stat st;
    if (truncate && fstat_untimed(fd, st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
        dos::doserrno = dos_error_of(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

std::vector<Entry> list_directory(int dir_fd, const fs::path& root, std::string_view pattern) {
    return list_directory_impl(dir_fd, root, pattern);
}

std::shared_ptr<Drive> make_drive(int letter, const fs::path& folder, dev_t dev, ino_t ino) {
    return std::make_shared<HostDrive>(letter, folder, dev, ino);
}

}  // namespace pc::drives::host

namespace pc::dosfs::detail {

void forget_walked() {
    drives::host::walked() = drives::host::Walked{};
}

}  // namespace pc::dosfs::detail
