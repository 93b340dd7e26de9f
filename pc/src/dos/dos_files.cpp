// DOS drive, directory and handle services over the resolver: current drive and directories
// (kept in the machine, so every program sees the same), directory and file management, and
// positioned binary handles. Handles are host descriptors. Paths in and out are DOS paths.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "dos_internal.h"
#include "drives/disk.h"
#include "drives/host/dos_dircache.h"
#include "pc/dos.h"
#include "pc/dosfs.h"
#include "pc/machine.h"

namespace dos {

int doserrno = E_OK;

namespace {

using pc::dosfs::Resolved;

int fail(int code) {
    doserrno = code;
    return -1;
}

// Resolve, leaving the error in doserrno.
bool resolve_or_fail(const char* path, Resolved& out) {
    if (!path) {
        doserrno = E_PATH_NOT_FOUND;
        return false;
    }
    if (int e = pc::dosfs::resolve(path, out)) {
        doserrno = e;
        return false;
    }
    return true;
}

// Resolve for a change made by name in the directory: one walked to by an earlier lookup is
// asked again whether it still lies inside the drive.
bool resolve_to_change(const char* path, Resolved& out) {
    if (!resolve_or_fail(path, out)) return false;
    if (out.dir_remembered && !pc::dosfs::dir_inside(out)) {
        doserrno = E_PATH_NOT_FOUND;
        return false;
    }
    return true;
}

bool entry_writable(const Resolved& r) {
    struct stat st;
    int rc = r.link_target ? ::stat(r.link_target->c_str(), &st)
                           : ::fstatat(r.dir.get(), r.name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    return rc == 0 && (st.st_mode & S_IWUSR) != 0;
}

// A file with other host names (hard links, perhaps outside the drive) is never written in
// place, so that the other names keep their bytes: a private copy (empty when the file is to be
// emptied anyway) replaces it under its own name, and the copy is opened with `flags`. Takes
// `fd` (the open file); returns the new descriptor, or -1 and doserrno with the
// file unchanged.
int break_link(const Resolved& r, int fd, const struct stat& st, int flags, bool keep_contents) {
    pc::dosfs::Fd old(fd);
    pc::dosfs::Fd dir;
    std::string name;
    if (r.link_target) {
        dir = pc::dosfs::Fd(
            ::open(r.link_target->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        name = r.link_target->filename();
    } else {
        dir = pc::dosfs::Fd(::fcntl(r.dir.get(), F_DUPFD_CLOEXEC, 0));
        name = r.name;
    }
    if (!dir) return fail(E_ACCESS_DENIED);
    // A host name DOS never shows (it starts with a dot).
    pc::dosfs::Fd copy;
    std::string temp;
    for (unsigned n = 0; n < 100 && !copy; ++n) {
        temp = ".~dos" + std::to_string(::getpid()) + "." + std::to_string(n);
        copy = pc::dosfs::Fd(::openat(dir.get(), temp.c_str(),
                                      O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!copy && errno != EEXIST) return fail(pc::dosfs::dos_error_of(errno));
    }
    if (!copy) return fail(E_ACCESS_DENIED);
    auto give_up = [&](int code) {
        ::unlinkat(dir.get(), temp.c_str(), 0);
        return fail(code);
    };
    if (keep_contents) {
        // The handle may be write-only: the contents are read through one of their own.
        char proc[64];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", old.get());
        old = pc::dosfs::Fd(::open(proc, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (!old) return give_up(pc::dosfs::dos_error_of(errno));
        char buf[1 << 16];
        for (;;) {
            const ssize_t n = ::read(old.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return give_up(pc::dosfs::dos_error_of(errno));
            if (n == 0) break;
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::write(copy.get(), buf + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) return give_up(w == 0 ? E_DISK_FULL : pc::dosfs::dos_error_of(errno));
                done += w;
            }
        }
    }
    ::fchmod(copy.get(), st.st_mode & 07777);
    if (::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0)
        return give_up(pc::dosfs::dos_error_of(errno));
    // A handle of its own on the copy, with the access asked for.
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", copy.get());
    const int opened = ::open(proc, (flags & ~(O_CREAT | O_EXCL)) | O_CLOEXEC);
    if (opened < 0) return fail(pc::dosfs::dos_error_of(errno));
    return opened;
}

// Whether two lookups ended in the same host directory.
bool same_directory(const Resolved& a, const Resolved& b) {
    auto identity = [](const Resolved& r) {
        if (r.dir_stamp.dev != 0 || r.dir_stamp.ino != 0)
            return std::pair{r.dir_stamp.dev, r.dir_stamp.ino};
        struct stat st;
        if (::fstat(r.dir.get(), &st) != 0) return std::pair<dev_t, ino_t>{0, 0};
        return std::pair{st.st_dev, st.st_ino};
    };
    return identity(a) == identity(b);
}

}  // namespace

int getdisk() {
    return pc::machine().current_drive;
}

int setdisk(int drive) {
    if (drive >= 0 && drive < pc::kDrives &&
        pc::machine().drives[drive].kind != pc::DriveKind::None)
        pc::machine().current_drive = static_cast<uint8_t>(drive);
    return pc::kDrives;
}

int mkdir(const char* path) {
    Resolved r;
    if (!resolve_to_change(path, r)) return -1;
    pc::dosfs::confirm_absent(r);
    if (r.exists || r.device || r.dos.parts.empty()) return fail(E_ACCESS_DENIED);
    // A directory that could never be made current is not made (DOS says path not found).
    if (!pc::dosfs::within_dos_limits(r.dos, true)) return fail(E_PATH_NOT_FOUND);
    if (r.readonly_drive) return fail(E_WRITE_PROTECTED);
    if (::mkdirat(r.dir.get(), r.name.c_str(), 0777) != 0)
        return fail(errno == ENOSPC ? E_DISK_FULL : E_ACCESS_DENIED);
    pc::dosfs::note_change(r, nullptr, &r.name);
    return 0;
}

int rmdir(const char* path) {
    Resolved r;
    if (!resolve_to_change(path, r)) return -1;
    if (!r.exists || !r.is_dir) return fail(E_PATH_NOT_FOUND);
    if (r.dos.parts.empty() || r.link_target) return fail(E_ACCESS_DENIED);
    if (r.dos.dir() == pc::machine().drives[r.dos.drive].cwd) return fail(E_CURRENT_DIRECTORY);
    if (r.readonly_drive) return fail(E_WRITE_PROTECTED);
    struct stat gone;
    bool known = ::fstatat(r.dir.get(), r.name.c_str(), &gone, AT_SYMLINK_NOFOLLOW) == 0;
    if (::unlinkat(r.dir.get(), r.name.c_str(), AT_REMOVEDIR) != 0) return fail(E_ACCESS_DENIED);
    pc::dosfs::detail::directories_changed();
    pc::dosfs::note_change(r, &r.name, nullptr);
    if (known) pc::dosfs::detail::forget(gone.st_dev, gone.st_ino);
    return 0;
}

int chdir(const char* path) {
    Resolved r;
    if (!resolve_or_fail(path, r)) return -1;
    if (!r.exists || !r.is_dir) return fail(E_PATH_NOT_FOUND);
    std::string dir = r.dos.dir();
    if (dir.size() > 64) return fail(E_PATH_NOT_FOUND);
    auto& cwd = pc::machine().drives[r.dos.drive].cwd;
    std::memset(cwd, 0, sizeof cwd);
    std::memcpy(cwd, dir.data(), dir.size());
    return 0;
}

int getcurdir(int drive, char* directory) {
    int d = drive == 0 ? getdisk() : drive - 1;
    if (d < 0 || d >= pc::kDrives || pc::machine().drives[d].kind == pc::DriveKind::None)
        return fail(E_INVALID_DRIVE);
    // The caller's buffer holds 64 characters and the NUL, as DOS asks; write no more than used.
    std::string_view cwd(pc::machine().drives[d].cwd,
                         strnlen(pc::machine().drives[d].cwd, pc::kCwdSize - 1));
    if (!cwd.empty() && cwd.front() == '\\') cwd.remove_prefix(1);
    if (cwd.size() > 64) cwd = cwd.substr(0, 64);
    std::memcpy(directory, cwd.data(), cwd.size());
    directory[cwd.size()] = '\0';
    return 0;
}

int access(const char* path, int mode) {
    Resolved r;
    if (!resolve_or_fail(path, r)) return -1;
    if (r.device) return 0;  // a device is there in every directory that exists
    if (!r.exists) return fail(E_FILE_NOT_FOUND);
    if ((mode & 2) && !r.is_dir && (r.readonly_drive || !entry_writable(r)))
        return fail(E_ACCESS_DENIED);
    return 0;
}

int remove(const char* path) {
    Resolved r;
    if (!resolve_to_change(path, r)) return -1;
    if (r.device) return fail(E_ACCESS_DENIED);
    if (!r.exists) return fail(E_FILE_NOT_FOUND);
    if (r.is_dir) return fail(E_ACCESS_DENIED);
    if (r.readonly_drive) return fail(E_WRITE_PROTECTED);
    if (!entry_writable(r)) return fail(E_ACCESS_DENIED);
    pc::dosfs::before_change(r);
    // A link is removed itself, never what it leads to.
    if (::unlinkat(r.dir.get(), r.name.c_str(), 0) != 0)
        return fail(pc::dosfs::dos_error_of(errno));
    pc::dosfs::note_change(r, &r.name, nullptr);
    return 0;
}

int unlink(const char* path) {
    return remove(path);
}

int rename(const char* from, const char* to) {
    Resolved a, b;
    if (!resolve_to_change(from, a) || !resolve_to_change(to, b)) return -1;
    pc::dosfs::confirm_absent(b);
    if (a.device || b.device) return fail(E_ACCESS_DENIED);
    if (!a.exists) return fail(E_FILE_NOT_FOUND);
    if (a.dos.parts.empty()) return fail(E_ACCESS_DENIED);
    if (a.dos.drive != b.dos.drive) return fail(E_NOT_SAME_DEVICE);
    if (b.exists || b.dos.parts.empty()) return fail(E_ACCESS_DENIED);
    if (a.is_dir && !pc::dosfs::within_dos_limits(b.dos, true)) return fail(E_PATH_NOT_FOUND);
    if (a.readonly_drive) return fail(E_WRITE_PROTECTED);
    if (a.is_dir) {
        // Moving a directory that is some drive's current directory (or holds it) would leave
        // that drive nowhere.
        std::string moved = a.dos.dir();
        std::string_view cwd = pc::machine().drives[a.dos.drive].cwd;
        if (cwd == moved || (cwd.size() > moved.size() && cwd.substr(0, moved.size()) == moved &&
                             cwd[moved.size()] == '\\'))
            return fail(E_ACCESS_DENIED);
    }
    pc::dosfs::before_change(a);
    pc::dosfs::before_change(b);
    if (::renameat2(a.dir.get(), a.name.c_str(), b.dir.get(), b.name.c_str(), RENAME_NOREPLACE) !=
        0)
        return fail(E_ACCESS_DENIED);
    if (a.is_dir) pc::dosfs::detail::directories_changed();
    if (same_directory(a, b)) {
        pc::dosfs::note_change(b, &a.name, &b.name);  // b was looked at last
    } else {
        pc::dosfs::note_change(a, &a.name, nullptr);
        pc::dosfs::note_change(b, nullptr, &b.name);
    }
    return 0;
}

int open(const char* path, int access, unsigned mode) {
    Resolved r;
    if (!resolve_or_fail(path, r)) return -1;
    int host = O_RDONLY;
    if (access & o_rdwr)
        host = O_RDWR;
    else if (access & o_wronly)
        host = O_WRONLY;
    if (access & o_append) host |= O_APPEND;
    if (access & o_trunc) host |= O_TRUNC;
    bool writes = (host & (O_WRONLY | O_RDWR)) != 0 || (access & o_trunc);
    if (access & o_creat) pc::dosfs::confirm_absent(r);

    // NUL swallows what is written and gives nothing to read; the other devices (console,
    // ports, clock) are not reachable as files here. Neither ever becomes a host file.
    if (r.device) {
        if (std::string_view(r.name).substr(0, r.name.find('.')) != "NUL")
            return fail(E_ACCESS_DENIED);
        int fd = ::open("/dev/null", (host & O_ACCMODE) | O_CLOEXEC);
        return fd >= 0 ? fd : fail(E_ACCESS_DENIED);
    }
    if (!r.exists) {
        if (r.dos.parts.empty()) return fail(E_ACCESS_DENIED);
        if (!(access & o_creat)) return fail(E_FILE_NOT_FOUND);
        if (r.readonly_drive) return fail(E_WRITE_PROTECTED);
        host |= O_CREAT | O_EXCL;
        mode_t perm = (mode & s_iwrite) ? 0666 : 0444;
        return pc::dosfs::open_entry(r, host, perm);
    }
    if (r.is_dir) return fail(E_ACCESS_DENIED);
    if ((access & o_creat) && (access & o_excl)) return fail(E_FILE_EXISTS);
    if (writes && r.readonly_drive) return fail(E_WRITE_PROTECTED);
    if (writes && !entry_writable(r)) return fail(E_ACCESS_DENIED);
    // Non-blocking so that a FIFO planted on the host cannot hang the program (on the plain
    // file that is let through the flag changes nothing). Emptied only once it is known to be a
    // plain file of this drive with no other names.
    int fd = pc::dosfs::open_entry(r, (host & ~O_TRUNC) | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(E_ACCESS_DENIED);
    }
    if (writes && st.st_nlink > 1) {
        fd = break_link(r, fd, st, host & ~O_TRUNC, (host & O_TRUNC) == 0);
        if (fd < 0) return -1;
    } else if ((host & O_TRUNC) && ::ftruncate(fd, 0) != 0) {
        const int e = errno;
        ::close(fd);
        return fail(pc::dosfs::dos_error_of(e));
    }
    return fd;
}

int creat(const char* path, unsigned mode) {
    return open(path, o_rdwr | o_creat | o_trunc | o_binary, mode);
}

int read(int handle, void* buf, unsigned len) {
    if (handle == 0) return detail::std_in_read(buf, len);
    for (;;) {
        ssize_t n = ::read(handle, buf, len);
        if (n >= 0) return static_cast<int>(n);
        if (errno != EINTR) return fail(pc::dosfs::dos_error_of(errno));
    }
}

int write(int handle, const void* buf, unsigned len) {
    if (detail::is_std_device(handle)) return detail::std_device_write(handle, buf, len);
    if (len == 0) {
        // DOS truncates the file at the current position on a write of nothing.
        off_t pos = ::lseek(handle, 0, SEEK_CUR);
        if (pos < 0 || ::ftruncate(handle, pos) != 0) return fail(pc::dosfs::dos_error_of(errno));
        return 0;
    }
    const char* p = static_cast<const char*>(buf);
    unsigned done = 0;
    while (done < len) {
        ssize_t n = ::write(handle, p + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int e = n == 0 ? ENOSPC : errno;
            doserrno = e == EBADF ? E_INVALID_HANDLE : pc::dosfs::dos_error_of(e);
            if (doserrno == E_ACCESS_DENIED) doserrno = E_WRITE_FAULT;
            return -1;
        }
        done += static_cast<unsigned>(n);
    }
    return static_cast<int>(done);
}

long lseek(int handle, long offset, int whence) {
    if (whence != seek_set && whence != seek_cur && whence != seek_end)
        return fail(E_INVALID_FUNCTION);
    int host = whence == seek_cur ? SEEK_CUR : whence == seek_end ? SEEK_END : SEEK_SET;
    off_t pos = ::lseek(handle, offset, host);
    if (pos < 0) return fail(errno == EBADF ? E_INVALID_HANDLE : E_INVALID_FUNCTION);
    return static_cast<long>(pos);
}

long filelength(int handle) {
    struct stat st;
    if (::fstat(handle, &st) != 0) return fail(E_INVALID_HANDLE);
    return static_cast<long>(st.st_size);
}

int close(int handle) {
    if (::close(handle) != 0 && errno == EBADF) return fail(E_INVALID_HANDLE);
    return 0;
}

}  // namespace dos
