// DOS drive, directory and handle services over the drive interface (drives/drive.h): current
// drive and directories (kept in the machine, so every program sees the same), directory and
// file management with DOS's rules, and positioned binary handles. Each change is handed to the
// backend of the drive the path lies on; no service here asks what kind of disk that is. Paths
// in and out are DOS paths.
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "dos_internal.h"
#include "drives/drive.h"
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

// 0, or -1 with the DOS error `code` in doserrno.
int result(int code) {
    return code == E_OK ? 0 : fail(code);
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

// Resolve for a change made by name in the directory: one found by an earlier lookup is asked
// again whether it still lies inside the drive.
bool resolve_to_change(const char* path, Resolved& out) {
    if (!resolve_or_fail(path, out)) return false;
    if (!pc::drives::drive_of(out).still_inside(out)) {
        doserrno = E_PATH_NOT_FOUND;
        return false;
    }
    return true;
}

// The open file behind `handle`: one the services opened, or the host descriptor the handle
// is (a standard handle, one handed in). `raw` holds the latter for the call.
pc::drives::OpenFile* file_for(int handle, std::unique_ptr<pc::drives::OpenFile>& raw) {
    if (pc::drives::OpenFile* f = pc::drives::file_of(handle)) return f;
    raw = pc::drives::host_file(handle, false);
    return raw.get();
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
    pc::drives::drive_of(r).confirm_absent(r);
    if (r.exists || r.device || r.dos.parts.empty()) return fail(E_ACCESS_DENIED);
    // A directory that could never be made current is not made (DOS says path not found).
    if (!pc::dosfs::within_dos_limits(r.dos, true)) return fail(E_PATH_NOT_FOUND);
    if (r.readonly_drive) return fail(E_WRITE_PROTECTED);
    return result(pc::drives::drive_of(r).mkdir(r));
}

int rmdir(const char* path) {
    Resolved r;
    if (!resolve_to_change(path, r)) return -1;
    if (!r.exists || !r.is_dir) return fail(E_PATH_NOT_FOUND);
    if (r.dos.parts.empty()) return fail(E_ACCESS_DENIED);
    if (r.dos.dir() == pc::machine().drives[r.dos.drive].cwd) return fail(E_CURRENT_DIRECTORY);
    if (r.readonly_drive) return fail(E_WRITE_PROTECTED);
    return result(pc::drives::drive_of(r).rmdir(r));
}

int chdir(const char* path) {
    Resolved r;
    if (!resolve_or_fail(path, r)) return -1;
    if (!r.exists || !r.is_dir) return fail(E_PATH_NOT_FOUND);
    std::string dir = r.dos.dir();
    if (dir.size() > pc::dosfs::kMaxDirectory) return fail(E_PATH_NOT_FOUND);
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
    cwd = cwd.substr(0, pc::dosfs::kMaxDirectory);
    std::memcpy(directory, cwd.data(), cwd.size());
    directory[cwd.size()] = '\0';
    return 0;
}

int access(const char* path, int mode) {
    Resolved r;
    if (!resolve_or_fail(path, r)) return -1;
    if (r.device) return 0;  // a device is there in every directory that exists
    if (!r.exists) return fail(E_FILE_NOT_FOUND);
    if ((mode & 2) && !r.is_dir && (r.readonly_drive || !pc::drives::drive_of(r).writable(r)))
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
    if (!pc::drives::drive_of(r).writable(r)) return fail(E_ACCESS_DENIED);
    return result(pc::drives::drive_of(r).remove(r));
}

unsigned _dos_setfileattr(const char* path, unsigned attrib) {
    Resolved r;
    if (!resolve_to_change(path, r)) return static_cast<unsigned>(doserrno);
    int e = E_OK;
    if (r.device || r.dos.parts.empty() ||
        (attrib & ~unsigned{FA_RDONLY | FA_HIDDEN | FA_SYSTEM | FA_ARCH}))
        e = E_ACCESS_DENIED;
    else if (!r.exists)
        e = E_FILE_NOT_FOUND;
    else if (r.readonly_drive)
        e = E_WRITE_PROTECTED;
    else
        e = pc::drives::drive_of(r).set_attributes(r, static_cast<uint8_t>(attrib));
    doserrno = e;
    return static_cast<unsigned>(e);
}

int unlink(const char* path) {
    return remove(path);
}

int rename(const char* from, const char* to) {
    Resolved a, b;
    if (!resolve_to_change(from, a) || !resolve_to_change(to, b)) return -1;
    pc::drives::drive_of(b).confirm_absent(b);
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
    return result(pc::drives::drive_of(a).rename(a, b));
}

namespace {

// The drive's own one-step open of an existing file (Drive::open_existing), where it has one
// for this path: its handle, or -1 when the path is to be looked up instead.
int open_in_one_step(const char* path, int access) {
    if (!path || (access & o_excl)) return -1;
    auto parsed = pc::dosfs::parse_path(path);
    if (!parsed) return -1;
    const int drive = parsed->drive < 0 ? pc::dosfs::current_drive() : parsed->drive;
    std::shared_ptr<pc::drives::Drive> known = pc::drives::drive_known(drive);
    if (!known) return -1;
    pc::dosfs::DosPath dos_path;
    if (pc::dosfs::normalize_path(*parsed, drive, pc::machine().drives[drive].cwd, false,
                                  dos_path) != E_OK)
        return -1;
    std::unique_ptr<pc::drives::OpenFile> file;
    if (known->open_existing(dos_path, access, file) != E_OK) return -1;
    return pc::drives::install(std::move(file));
}

}  // namespace

int open(const char* path, int access, unsigned mode) {
    if (const int handle = open_in_one_step(path, access); handle >= 0) return handle;
    Resolved r;
    if (!resolve_or_fail(path, r)) return -1;
    const bool writes = (access & (o_rdwr | o_wronly | o_trunc)) != 0;
    if (access & o_creat) pc::drives::drive_of(r).confirm_absent(r);

    // NUL swallows what is written and gives nothing to read; the other devices (console,
    // ports, clock) are not reachable as files here. Neither ever becomes a file on the disk.
    if (r.device) {
        if (std::string_view(r.name).substr(0, r.name.find('.')) != "NUL")
            return fail(E_ACCESS_DENIED);
        return pc::drives::open_null_device(access);
    }
    std::unique_ptr<pc::drives::OpenFile> file;
    if (!r.exists) {
        if (r.dos.parts.empty()) return fail(E_ACCESS_DENIED);
        if (!(access & o_creat)) return fail(E_FILE_NOT_FOUND);
        if (r.readonly_drive) return fail(E_WRITE_PROTECTED);
        if (int e = pc::drives::drive_of(r).create(r, access, !(mode & s_iwrite), file))
            return fail(e);
        return pc::drives::install(std::move(file));
    }
    if (r.is_dir) return fail(E_ACCESS_DENIED);
    if ((access & o_creat) && (access & o_excl)) return fail(E_FILE_EXISTS);
    if (writes && r.readonly_drive) return fail(E_WRITE_PROTECTED);
    if (writes && !pc::drives::drive_of(r).writable(r)) return fail(E_ACCESS_DENIED);
    if (int e = pc::drives::drive_of(r).open(r, access, file)) return fail(e);
    return pc::drives::install(std::move(file));
}

int creat(const char* path, unsigned mode) {
    return open(path, o_rdwr | o_creat | o_trunc | o_binary, mode);
}

int read(int handle, void* buf, unsigned len) {
    if (handle == 0) return detail::std_in_read(buf, len);
    return detail::handle_read(handle, buf, len);
}

int write(int handle, const void* buf, unsigned len) {
    if (detail::is_std_device(handle)) return detail::std_device_write(handle, buf, len);
    std::unique_ptr<pc::drives::OpenFile> raw;
    pc::drives::OpenFile* f = file_for(handle, raw);
    // DOS truncates the file at the current position on a write of nothing.
    if (len == 0) return f->truncate_here();
    return f->write(buf, len);
}

long lseek(int handle, long offset, int whence) {
    if (whence != seek_set && whence != seek_cur && whence != seek_end)
        return fail(E_INVALID_FUNCTION);
    return static_cast<long>(detail::handle_seek(handle, offset, whence));
}

long filelength(int handle) {
    std::unique_ptr<pc::drives::OpenFile> raw;
    return static_cast<long>(file_for(handle, raw)->length());
}

int close(int handle) {
    return detail::handle_close(handle);
}

namespace detail {

int handle_read(int handle, void* buf, unsigned len) {
    std::unique_ptr<pc::drives::OpenFile> raw;
    return file_for(handle, raw)->read(buf, len);
}

int handle_write(int handle, const void* buf, unsigned len) {
    std::unique_ptr<pc::drives::OpenFile> raw;
    return file_for(handle, raw)->write(buf, len);
}

long long handle_seek(int handle, long long offset, int whence) {
    std::unique_ptr<pc::drives::OpenFile> raw;
    const int host = whence == seek_cur ? SEEK_CUR : whence == seek_end ? SEEK_END : SEEK_SET;
    return file_for(handle, raw)->seek(offset, host);
}

int handle_close(int handle) {
    if (auto file = pc::drives::take(handle)) {
        if (int e = file->close()) return fail(e);
        return 0;
    }
    return pc::drives::close_host(handle);
}

}  // namespace detail

}  // namespace dos
