// From DOS paths to host paths: the drive table, case-blind lookup of visible 8.3 names, and the
// sandbox. Every directory on the way is opened and then asked where it really is
// (/proc/self/fd), so neither a host link nor a rename racing with us can lead outside the
// drive's host directory; final entries are opened with O_NOFOLLOW relative to that directory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "pc/dos.h"
#include "pc/dosfs.h"
#include "pc/machine.h"

namespace fs = std::filesystem;

namespace pc::dosfs {

// Maps DOS paths to host files and keeps them inside a drive's root directory. resolve checks the
// drive, then steps through the directories by descriptor, comparing the real place of each with
// the root, and leaves an open directory, a final name and perhaps a link target in Resolved.
// open_entry and host_path work from that result, while list_directory applies the same name and
// link rules to a whole directory. The root must be in canonical form throughout, because it is
// compared as text with paths reported by the kernel. Fd carries the ownership of directory
// descriptors between these steps.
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

// The caller takes over closing the descriptor; this object is left empty, which the destructor
// accepts.
int Fd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

namespace {

// Resolves links and ".." parts on the way; a path that does not exist, including a dangling link,
// gives nullopt.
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
    // readlink adds no terminating zero, so the string is built from the returned length.
    ssize_t n = ::readlink(link, buf, sizeof buf - 1);
    if (n <= 0) return std::nullopt;
    return fs::path(std::string(buf, static_cast<std::size_t>(n)));
}

// Compares plain text, so both paths must be canonical. With root /srv/dos, /srv/dos/GAMES is
// inside, but /srv/dosold is not, as the character after the prefix is no slash.
bool inside(const fs::path& p, const fs::path& root) {
    const std::string& r = root.native();
    const std::string& s = p.native();
    // The root "/" already ends in the slash that the general test looks for after the prefix, so
    // it needs its own case.
    if (r == "/") return !s.empty() && s[0] == '/';
    return s == r || (s.size() > r.size() && s.compare(0, r.size(), r) == 0 && s[r.size()] == '/');
}

// The visible host name in `dir_fd` for the DOS name `dos_name`; an exact upper-case host name
// wins over other spellings so that the choice does not depend on directory order.
std::optional<std::string> find_entry(int dir_fd, const std::string& dos_name) {
    // closedir also closes the descriptor it works on, so the caller's is duplicated first. The
    // two share one read position, hence the rewinddir before reading.
    int dup = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return std::nullopt;
    DIR* d = ::fdopendir(dup);
    if (!d) {
        ::close(dup);
        return std::nullopt;
    }
    ::rewinddir(d);
    std::optional<std::string> found;
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        // Equal lengths are needed before std::equal, which takes the length from the first range
        // only.
        if (!is_dos_name(name) || name.size() != dos_name.size()) continue;
        // Only the host name is converted, so dos_name must be in upper case already.
        if (!std::equal(name.begin(), name.end(), dos_name.begin(), [](char a, char b) {
                return std::toupper(static_cast<unsigned char>(a)) == b;
            }))
            continue;
        if (name == dos_name) {
            found = std::string(name);
            break;
        }
        // Without an exact match the smallest name in byte order wins: "Readme.txt" comes before
        // "readme.txt", whichever the host lists first.
        if (!found || name < *found) found = std::string(name);
    }
    ::closedir(d);
    return found;
}

// The target of the link `name` in the directory at `dir_path`, when it exists inside `root`.
std::optional<fs::path> link_inside(const fs::path& dir_path, const std::string& name,
                                    const fs::path& root) {
    auto target = real_path(dir_path / name);
    if (!target || !inside(*target, root)) return std::nullopt;
    return target;
}

}  // namespace

int current_drive() {
    return machine().current_drive;
}

// A drive number out of range counts as not read-only; whether the drive exists is for drive_state
// to tell.
bool drive_readonly(int drive) {
    return drive >= 0 && drive < kDrives && machine().drives[drive].readonly != 0;
}

// Drives count from 0. `root` may be null and is written only on success.
int drive_state(int drive, fs::path* root) {
    if (drive < 0 || drive >= kDrives) return dos::E_INVALID_DRIVE;
    const Drive& d = machine().drives[drive];
    if (d.kind == DriveKind::None) return dos::E_INVALID_DRIVE;
    auto host = drive_root(drive);
    // A floppy drive without a host directory is a drive with no disk in it, while any other kind
    // is reported as no drive at all.
    if (!host) return d.kind == DriveKind::Floppy ? dos::E_NOT_READY : dos::E_INVALID_DRIVE;
    // The links in the root are resolved here because fd_path reports link-free paths, and inside
    // would otherwise reject everything below a linked root.
    auto canonical = real_path(*host);
    struct stat st;
    if (!canonical || ::stat(canonical->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return dos::E_NOT_READY;
    if (root) *root = *canonical;
    return dos::E_OK;
}

// For a followed link this is its checked target, not the link's own path. An empty name stands
// for the drive's root directory.
fs::path Resolved::host() const {
    if (link_target) return *link_target;
    return name.empty() ? dir_path : dir_path / name;
}

// A missing last part is not an error: the result is E_OK with `exists` false, so that a caller
// can create the file. A missing directory on the way does fail. When an error is returned, `out`
// may be partly filled.
int resolve(std::string_view dos_path, Resolved& out, bool wildcards) {
    auto parsed = parse_path(dos_path);
    if (!parsed) return dos_path.empty() ? dos::E_PATH_NOT_FOUND : dos::E_INVALID_DRIVE;
    // A negative drive means the path named none, so the current drive is used.
    int drive = parsed->drive < 0 ? current_drive() : parsed->drive;
    out = Resolved{};
    if (int e = drive_state(drive, &out.root)) return e;
    if (int e = normalize_path(*parsed, drive, machine().drives[drive].cwd, wildcards, out.dos))
        return e;
    out.readonly_drive = drive_readonly(drive);

    Fd dir(::open(out.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return dos::E_NOT_READY;
    fs::path dir_path = out.root;
    const auto& parts = out.dos.parts;
    // Walks all parts but the last: for GAMES, OLD, SAVE.DAT it enters GAMES and OLD. Writing i +
    // 1 on the left keeps an empty list from wrapping, as size() - 1 would.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        auto host = find_entry(dir.get(), parts[i]);
        if (!host) return dos::E_PATH_NOT_FOUND;
        // Following a link here is fine: where we landed is checked right after.
        Fd next(::openat(dir.get(), host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!next) return dos::E_PATH_NOT_FOUND;
        auto where = fd_path(next.get());
        // Tested on the opened descriptor, not on a path, so a link changed after the open makes
        // no difference to what was checked.
        if (!where || !inside(*where, out.root)) return dos::E_PATH_NOT_FOUND;
        dir = std::move(next);
        // Takes the real location, so after a linked directory the path continues from the link's
        // target.
        dir_path = *where;
    }
    out.dir_path = dir_path;
    if (parts.empty()) {
        out.dir = std::move(dir);
        out.exists = out.is_dir = true;
        return dos::E_OK;
    }
    const std::string& last = parts.back();
    out.name = last;
    // A wildcard pattern is never taken for a device or looked up on the host; it stays in `name`
    // for the caller to match.
    out.device = !(wildcards && has_wildcards(last)) && is_device_name(last);
    if (!(wildcards && has_wildcards(last)) && !out.device) {
        if (auto host = find_entry(dir.get(), last)) {
            out.name = *host;
            struct stat st;
            // Looks at the entry itself, so a link shows up as a link and its target can be
            // checked before it is used.
            if (::fstatat(dir.get(), host->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISLNK(st.st_mode)) {
                    auto target = link_inside(dir_path, *host, out.root);
                    // This overwrites st with the target's data, from which is_dir is then set.
                    // Targets outside the root, or neither file nor directory, leave `exists`
                    // false.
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
        }
    }
    // The open directory goes along with the result, so open_entry works in the very directory
    // that was checked, even if its path is renamed meanwhile.
    out.dir = std::move(dir);
    return dos::E_OK;
}

// Returns a descriptor that the caller must close, or -1 with the reason in doserrno.
int open_entry(const Resolved& entry, int flags, mode_t mode) {
    const bool truncate = (flags & O_TRUNC) != 0;
    flags = (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC;
    int fd;
    if (entry.link_target)
        fd = ::open(entry.link_target->c_str(), flags, mode);
    else
        fd = ::openat(entry.dir.get(), entry.name.empty() ? "." : entry.name.c_str(), flags, mode);
    if (fd < 0) {
        // With O_NOFOLLOW, ELOOP is what open gives when the final name is a link.
        dos::doserrno = errno == ELOOP ? dos::E_ACCESS_DENIED : dos_error_of(errno);
        return -1;
    }
    auto where = fd_path(fd);
    if (!where || !inside(*where, entry.root)) {
        // The directory was moved out under us: a file this call made there goes again.
        if ((flags & O_CREAT) && (flags & O_EXCL) && !entry.link_target)
            ::unlinkat(entry.dir.get(), entry.name.c_str(), 0);
        ::close(fd);
        dos::doserrno = dos::E_ACCESS_DENIED;
        return -1;
    }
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

// Succeeds only for something that exists. `error` may be null; otherwise it is set on success as
// well.
std::optional<fs::path> host_path(std::string_view dos_path, int* error) {
    Resolved r;
    int e = resolve(dos_path, r);
    if (e == dos::E_OK && !r.exists) e = dos::E_FILE_NOT_FOUND;
    if (error) *error = e;
    if (e != dos::E_OK) return std::nullopt;
    return r.host();
}

// Gives the visible entries sorted by DOS name. A directory that cannot be read gives an empty
// list, just like an empty one.
std::vector<Entry> list_directory(int dir_fd, const fs::path& root) {
    std::vector<Entry> out;
    auto dir_path = fd_path(dir_fd);
    int dup = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (!dir_path || dup < 0) {
        if (dup >= 0) ::close(dup);
        return out;
    }
    DIR* d = ::fdopendir(dup);
    if (!d) {
        ::close(dup);
        return out;
    }
    ::rewinddir(d);
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (!is_dos_name(name)) continue;
        struct stat st;
        if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            auto target = link_inside(*dir_path, name, root);
            // For a link inside the root, st now describes the target, so the size, time and type
            // listed are the target's.
            if (!target || ::stat(target->c_str(), &st) != 0) continue;
        }
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
        Entry entry;
        // is_dos_name has accepted the name above, which is why the result is used without a test.
        entry.dos_name = *normalize_name(name);
        entry.host_name = name;
        entry.is_dir = S_ISDIR(st.st_mode);
        entry.writable = (st.st_mode & S_IWUSR) != 0;
        entry.size = static_cast<std::uint64_t>(st.st_size);
        entry.mtime = st.st_mtime;
        out.push_back(std::move(entry));
    }
    ::closedir(d);
    // One entry per DOS name; the exact upper-case spelling wins, as in lookups.
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
        if (a.dos_name != b.dos_name) return a.dos_name < b.dos_name;
        // Among README.TXT, Readme.txt and readme.txt the exact spelling sorts first. unique below
        // keeps the first of each group, and it needs equal DOS names side by side, which this
        // order ensures.
        bool ea = a.host_name == a.dos_name, eb = b.host_name == b.dos_name;
        if (ea != eb) return ea;
        return a.host_name < b.host_name;
    });
    out.erase(std::unique(out.begin(), out.end(),
                          [](const Entry& a, const Entry& b) { return a.dos_name == b.dos_name; }),
              out.end());
    return out;
}

// Does no range check, so `drive` must be a valid index into the drive table.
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
        // Permission errors such as EACCES and EPERM end up here, along with every code not
        // listed.
        default:
            return dos::E_ACCESS_DENIED;
    }
}

}  // namespace pc::dosfs
