// From DOS paths to host paths: the drive table, case-blind lookup of visible 8.3 names (the
// exact upper-case host name tried first, other spellings from the directory memory), and the
// sandbox. Every directory on the way is opened and then asked where it really is
// (/proc/self/fd), so neither a host link nor a rename racing with us can lead outside the
// drive's host directory; final entries are opened with O_NOFOLLOW relative to that directory,
// and asked again where they are unless that directory is the drive's folder itself (whatever
// is opened or made right in it is inside the drive, wherever the folder has been moved).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>

#include "../disk.h"
#include "dos_dircache.h"
#include "pc/dos.h"
#include "pc/dosfs.h"
#include "pc/machine.h"

namespace fs = std::filesystem;

namespace pc::dosfs {

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

int Fd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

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

// The folder in drive `drive` (`disk`, as disk_in() found it): 0 with `root` (its canonical
// path) and, when `fd` is given, the process's descriptor on it, shared; else the DOS error.
// `readable` tells whether it can be listed.
int open_root(int drive, const detail::Disk& disk, fs::path& root, SharedFd* fd,
              bool* readable = nullptr) {
    const fs::path& host = disk.path;
    OpenRoot& open = open_root_of(drive);
    if (!open.fd || open.host != host.native() || open.dev != disk.dev || open.ino != disk.ino) {
        open = OpenRoot{};
        Fd opened_fd(::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        open.readable = static_cast<bool>(opened_fd);
        if (!opened_fd) opened_fd = Fd(::open(host.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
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
    unsigned hold = 0;  // detail::hold_id() when they were walked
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
Fd open_subdir(int dir_fd, const std::string& dos_name) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (!is_dos_name(dos_name)) return Fd();  // a device name: no host directory behind it
    // Following a link here is fine: where we landed is checked by the caller.
    Fd next(::openat(dir_fd, dos_name.c_str(), kFlags));
    if (next || errno != ENOENT) return next;
    DirStamp stamp;
    if (!detail::stamp_dir(dir_fd, stamp)) return next;
    auto names = detail::spellings(dir_fd, stamp, dos_name);
    if (names.empty() || names.front() == dos_name) return next;
    next = Fd(::openat(dir_fd, names.front().c_str(), kFlags));
    if (!next && errno == ENOENT) detail::forget(stamp.dev, stamp.ino);  // gone meanwhile
    return next;
}

// The target of the link `name` in the directory at `dir_path`, when it exists inside `root`.
std::optional<fs::path> link_inside(const fs::path& dir_path, const std::string& name,
                                    const fs::path& root) {
    auto target = real_path(dir_path / name);
    if (!target || !inside(*target, root)) return std::nullopt;
    return target;
}

// The last part of `out`'s path in its directory `out.dir`: its host name, and what it is.
// `on_host`: other spellings come from reading the directory, not from its memory.
void look_up_entry(Resolved& out, bool wildcards, bool on_host = false) {
    const std::string& last = out.dos.parts.back();
    const int dir = out.dir.get();
    out.name = last;
    out.device = !(wildcards && has_wildcards(last)) && is_device_name(last);
    if ((wildcards && has_wildcards(last)) || out.device) return;
    // The exact upper-case host name wins over other spellings, so it is tried first.
    struct stat st;
    bool found = ::fstatat(dir, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    // Only a name not there under that spelling needs the directory's memory.
    if (!found && detail::stamp_dir(dir, out.dir_stamp)) {
        auto names = on_host ? detail::spellings_on_host(dir, out.dir_stamp, last)
                             : detail::spellings(dir, out.dir_stamp, last);
        if (!names.empty() && names.front() != last) {
            out.name = names.front();
            found = ::fstatat(dir, out.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
            if (!found && errno == ENOENT) {  // gone meanwhile
                detail::forget(out.dir_stamp.dev, out.dir_stamp.ino);
                out.dir_stamp.current = false;
            }
        }
    }
    if (!found) return;
    if (S_ISLNK(st.st_mode)) {
        auto target = link_inside(out.dir_path, out.name, out.root);
        if (target && ::stat(target->c_str(), &st) == 0 &&
            (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
            out.link_target = target;
            out.exists = true;
            out.is_dir = S_ISDIR(st.st_mode);
        }
    } else if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        out.exists = true;
        out.is_dir = S_ISDIR(st.st_mode);
    }
}

}  // namespace

void detail::forget_walked() {
    walked() = Walked{};
}

int current_drive() {
    return machine().current_drive;
}

bool drive_readonly(int drive) {
    return drive >= 0 && drive < kDrives && machine().drives[drive].readonly != 0;
}

int drive_state(int drive, fs::path* root) {
    detail::Disk disk = detail::disk_in(drive);
    if (disk.image || disk.error) {
        if (!disk.error && root) *root = disk.path;
        return disk.error;
    }
    fs::path where;
    int e = open_root(drive, disk, where, nullptr);
    if (e == dos::E_OK && root) *root = std::move(where);
    return e;
}

fs::path Resolved::host() const {
    if (image) return {};
    if (link_target) return *link_target;
    return name.empty() ? dir_path : dir_path / name;
}

int resolve(std::string_view dos_path, Resolved& out, bool wildcards) {
    auto parsed = parse_path(dos_path);
    if (!parsed) return dos_path.empty() ? dos::E_PATH_NOT_FOUND : dos::E_INVALID_DRIVE;
    int drive = parsed->drive < 0 ? current_drive() : parsed->drive;
    out = Resolved{};
    detail::Disk disk = detail::disk_in(drive);
    if (disk.image || disk.error == dos::E_GENERAL_FAILURE) {
        if (int e = normalize_path(*parsed, drive, machine().drives[drive].cwd, wildcards, out.dos))
            return e;
        if (disk.error) return disk.error;  // an image that cannot be read at all
        out.root = disk.path;
        out.image = std::move(disk.image);
        return detail::resolve_on_image(out, wildcards);
    }
    if (disk.error) return disk.error;
    SharedFd dir;
    bool readable = false;
    if (int e = open_root(drive, disk, out.root, &dir, &readable)) return e;
    if (int e = normalize_path(*parsed, drive, machine().drives[drive].cwd, wildcards, out.dos))
        return e;
    if (!readable) return dos::E_NOT_READY;  // there, but it cannot be read
    out.readonly_drive = drive_readonly(drive);

    fs::path dir_path = out.root;
    const auto& parts = out.dos.parts;
    out.dir_is_root = parts.size() <= 1;
    std::size_t walk_from = 0;
    const unsigned hold = out.dir_is_root ? 0 : detail::hold_id();
    Walked* held = hold ? &walked() : nullptr;
    if (held && held->hold != hold) *held = Walked{hold, {}};
    if (held) {
        auto known = held->dirs.find(walked_key(drive, parts, parts.size() - 1));
        if (known != held->dirs.end() && known->second.root_dev == disk.dev &&
            known->second.root_ino == disk.ino) {
            dir = known->second.fd;
            dir_path = known->second.path;
            walk_from = parts.size() - 1;
            out.dir_remembered = true;
        }
    }
    for (std::size_t i = walk_from; i + 1 < parts.size(); ++i) {
        Fd next = open_subdir(dir.get(), parts[i]);
        if (!next) return dos::E_PATH_NOT_FOUND;
        auto where = fd_path(next.get());
        if (!where || !inside_drive(*where, drive, out.root)) return dos::E_PATH_NOT_FOUND;
        out.root = open_root_of(drive).canonical;
        dir = SharedFd(std::move(next));
        dir_path = std::move(*where);
        if (held)
            held->dirs.insert_or_assign(walked_key(drive, parts, i + 1),
                                        WalkedDir{disk.dev, disk.ino, dir, dir_path});
    }
    out.dir_path = std::move(dir_path);
    if (parts.empty()) {
        out.dir = std::move(dir);
        out.exists = out.is_dir = true;
        return dos::E_OK;
    }
    out.dir = std::move(dir);
    look_up_entry(out, wildcards);
    return dos::E_OK;
}

int open_entry(const Resolved& entry, int flags, mode_t mode) {
    if (entry.image) {
        // Write-protected: the file services refuse every write before they get here.
        if ((flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC))) {
            dos::doserrno = dos::E_WRITE_PROTECTED;
            return -1;
        }
        return detail::open_on_image(entry);
    }
    const bool truncate = (flags & O_TRUNC) != 0;
    flags = (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC;
    int fd;
    if (entry.link_target)
        fd = ::open(entry.link_target->c_str(), flags, mode);
    else
        fd = ::openat(entry.dir.get(), entry.name.empty() ? "." : entry.name.c_str(), flags, mode);
    if (fd < 0) {
        dos::doserrno = errno == ELOOP ? dos::E_ACCESS_DENIED : dos_error_of(errno);
        return -1;
    }
    // Right in the drive's folder it is inside; elsewhere it is asked where it is.
    const bool inside = entry.dir_is_root && !entry.link_target;
    std::optional<fs::path> where;
    if (!inside) where = fd_path(fd);
    if (!inside && (!where || !inside_drive(*where, entry.dos.drive, entry.root))) {
        // The directory was moved out under us: a file this call made there goes again.
        if ((flags & O_CREAT) && (flags & O_EXCL) && !entry.link_target)
            ::unlinkat(entry.dir.get(), entry.name.c_str(), 0);
        ::close(fd);
        dos::doserrno = dos::E_ACCESS_DENIED;
        return -1;
    }
    if ((flags & O_CREAT) && (flags & O_EXCL) && !entry.link_target)
        note_change(entry, nullptr, &entry.name);
    // Emptied only now that it is known to lie inside: a link turned elsewhere between
    // resolving and opening must not cost a file outside its contents.
    struct stat st;
    if (truncate && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
        dos::doserrno = dos_error_of(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

int open_unnamed(const Resolved& at, mode_t mode) {
    if (at.readonly_drive) {
        dos::doserrno = dos::E_WRITE_PROTECTED;
        return -1;
    }
    if (at.exists || at.device || at.dos.parts.empty() || at.link_target) {
        dos::doserrno = dos::E_ACCESS_DENIED;
        return -1;
    }
    int fd = ::openat(at.dir.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0) {
        const bool unsupported = errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL;
        dos::doserrno = unsupported ? dos::E_INVALID_FUNCTION : dos_error_of(errno);
        return -1;
    }
    return fd;
}

bool dir_inside(const Resolved& at) {
    if (at.image || at.dir_is_root) return true;
    auto where = fd_path(at.dir.get());
    return where && inside_drive(*where, at.dos.drive, at.root);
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

int link_unnamed(const Resolved& at, int fd) {
    if (link_descriptor(fd, at.dir.get(), at.name.c_str()) != 0) {
        dos::doserrno = errno == EEXIST ? dos::E_FILE_EXISTS : dos_error_of(errno);
        return -1;
    }
    // Right in the drive's folder the name is inside; elsewhere the directory is asked where
    // it is now.
    std::optional<fs::path> where;
    if (!at.dir_is_root) where = fd_path(at.dir.get());
    if (!at.dir_is_root && (!where || !inside_drive(*where, at.dos.drive, at.root))) {
        // The directory was moved out under us: the name this call made there goes again.
        ::unlinkat(at.dir.get(), at.name.c_str(), 0);
        dos::doserrno = dos::E_ACCESS_DENIED;
        return -1;
    }
    note_change(at, nullptr, &at.name);
    return 0;
}

std::optional<fs::path> host_path(std::string_view dos_path, int* error) {
    Resolved r;
    int e = resolve(dos_path, r);
    if (e == dos::E_OK && !r.exists) e = dos::E_FILE_NOT_FOUND;
    if (error) *error = e;
    if (e != dos::E_OK) return std::nullopt;
    return r.host();
}

void confirm_absent(Resolved& at) {
    if (at.image || at.exists || at.device || !at.dir || at.dos.parts.empty() ||
        !detail::from_file(at.dir_stamp))
        return;
    at.link_target.reset();
    look_up_entry(at, false, true);
}

void before_change(Resolved& at) {
    if (at.image || !at.dir || at.dir_stamp.dev != 0 || at.dir_stamp.ino != 0) return;
    if (!detail::stamp_now(at.dir.get(), at.dir_stamp)) at.dir_stamp = DirStamp{};
}

DirNames::DirNames(const Resolved& at) {
    if (at.image || !at.dir) return;
    DirStamp stamp;
    if (detail::stamp_dir(at.dir.get(), stamp)) names_ = detail::names(at.dir.get(), stamp);
}

bool DirNames::may_hold(const std::string& dos_name) const {
    return !names_ || names_->count(dos_name) != 0;
}

void note_change(const Resolved& at, const std::string* removed, const std::string* added) {
    detail::note_change(at.dir.get(), at.dir_stamp, removed, added);
}

namespace {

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

}  // namespace

std::vector<Entry> list_directory(int dir_fd, const fs::path& root, std::string_view pattern) {
    std::vector<Entry> out;
    std::optional<fs::path> dir_path;
    DirStamp stamp;
    if (!detail::stamp_dir(dir_fd, stamp)) return out;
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
        auto hosts = detail::spellings(dir_fd, stamp, dos_name);
        first_visible(dos_name, hosts, !hosts.empty() && hosts.front() == dos_name ? 1 : 0);
        return out;
    }
    auto names = detail::names(dir_fd, stamp);
    for (const auto& [dos_name, hosts] : *names)
        if (wildcard_match(pattern, dos_name)) first_visible(dos_name, hosts, 0);
    return out;
}

std::string current_directory(int drive) {
    return std::string(1, static_cast<char>('A' + drive)) + ":" + machine().drives[drive].cwd;
}

int dos_error_of(int host_errno) {
    switch (host_errno) {
        case 0:
            return dos::E_OK;
        case ENOENT:
            return dos::E_FILE_NOT_FOUND;
        case ENOTDIR:
            return dos::E_PATH_NOT_FOUND;
        case EEXIST:
            return dos::E_FILE_EXISTS;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return dos::E_DISK_FULL;
        case EROFS:
            return dos::E_WRITE_PROTECTED;
        case EMFILE:
        case ENFILE:
            return dos::E_TOO_MANY_OPEN;
        case EBADF:
            return dos::E_INVALID_HANDLE;
        case EIO:
            return dos::E_WRITE_FAULT;
        case EINVAL:
            return dos::E_INVALID_FUNCTION;
        default:
            return dos::E_ACCESS_DENIED;
    }
}

}  // namespace pc::dosfs
