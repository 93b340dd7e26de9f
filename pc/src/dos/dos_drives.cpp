// The DOS side of the drive interface: lookups, listings and disk figures by drive letter,
// each handed to the backend of the drive's disk (drives/drive.h). Nothing here knows which
// kind of disk a drive has.
#include <cerrno>
#include <string>

#include "drives/disk.h"
#include "drives/drive.h"
#include "pc/dos.h"
#include "pc/dosfs.h"
#include "pc/machine.h"

namespace fs = std::filesystem;

namespace pc::dosfs {

int current_drive() {
    return machine().current_drive;
}

bool drive_readonly(int drive) {
    return drive >= 0 && drive < kDrives && machine().drives[drive].readonly != 0;
}

int drive_state(int drive, fs::path* root) {
    drives::DriveAt at = drives::drive_at(drive);
    if (at.error) return at.error;
    return at.drive->state(root);
}

int resolve(std::string_view dos_path, Resolved& out, bool wildcards) {
    auto parsed = parse_path(dos_path);
    if (!parsed) return dos_path.empty() ? dos::E_PATH_NOT_FOUND : dos::E_INVALID_DRIVE;
    int drive = parsed->drive < 0 ? current_drive() : parsed->drive;
    out = Resolved{};
    drives::DriveAt at = drives::drive_at(drive);
    if (at.error == dos::E_GENERAL_FAILURE) {
        // An image that cannot be read at all: a name DOS refuses is still said first.
        if (int e = normalize_path(*parsed, drive, machine().drives[drive].cwd, wildcards, out.dos))
            return e;
        return at.error;
    }
    if (at.error) return at.error;
    return at.drive->resolve(*parsed, drive, wildcards, out);
}

fs::path Resolved::host() const {
    if (!drive) return {};
    return drive->host_path(*this).value_or(fs::path());
}

void confirm_absent(Resolved& at) {
    if (at.drive) at.drive->confirm_absent(at);
}

std::shared_ptr<const DirectoryNames> directory_names(const Resolved& at) {
    return drives::drive_of(at).names(at);
}

bool same_entry(const Resolved& a, const Resolved& b) {
    return a.drive && b.drive && a.drive == b.drive && a.drive->same_entry(a, b);
}

std::uint64_t entry_size(const Resolved& entry) {
    return entry.drive && entry.exists ? entry.drive->size(entry) : 0;
}

std::optional<fs::path> host_path(std::string_view dos_path, int* error) {
    Resolved r;
    int e = resolve(dos_path, r);
    if (e == dos::E_OK && !r.exists) e = dos::E_FILE_NOT_FOUND;
    if (error) *error = e;
    if (e != dos::E_OK) return std::nullopt;
    return r.drive->host_path(r);
}

std::vector<Entry> list_entries(const Resolved& dir, std::string_view pattern, int attributes) {
    return drives::drive_of(dir).list(dir, pattern, attributes);
}

std::string volume_label(int drive) {
    drives::DriveAt at = drives::drive_at(drive);
    return at.drive ? at.drive->label() : std::string();
}

std::optional<std::uint32_t> volume_serial(int drive) {
    drives::DriveAt at = drives::drive_at(drive);
    return at.drive ? at.drive->serial() : std::nullopt;
}

int set_volume_label(int drive, std::string_view label, bool check_only) {
    auto checked = normalize_label(label);
    if (!checked) return dos::E_INVALID_NAME;
    drives::DriveAt at = drives::drive_at(drive);
    if (at.error) return at.error;
    if (int e = at.drive->state(nullptr)) return e;
    return at.drive->set_label(*checked, check_only);
}

std::optional<FreeSpace> disk_free_space(int drive) {
    drives::DriveAt at = drives::drive_at(drive);
    if (at.error) return std::nullopt;
    return at.drive->free_space();
}

int read_disk_sectors(int drive, int head, int track, int sector, int count, void* buffer) {
    constexpr int kNotReady = 0x80;
    drives::DriveAt at = drives::drive_at(drive);
    if (at.error) return kNotReady;
    return at.drive->read_sectors(head, track, sector, count, buffer);
}

std::string current_directory(int drive) {
    return std::string(1, static_cast<char>('A' + drive)) + ":" + machine().drives[drive].cwd;
}

int host_fd(int handle) {
    if (drives::OpenFile* f = drives::file_of(handle)) return f->host_fd();
    return handle;
}

void keep_stamp(int from_handle, int to_handle) {
    auto from_raw = drives::file_of(from_handle) ? nullptr : drives::host_file(from_handle, false);
    auto to_raw = drives::file_of(to_handle) ? nullptr : drives::host_file(to_handle, false);
    drives::OpenFile* from = from_raw ? from_raw.get() : drives::file_of(from_handle);
    drives::OpenFile* to = to_raw ? to_raw.get() : drives::file_of(to_handle);
    drives::FileStamp stamp;
    if (drives::stamp_to_keep(*from, stamp)) to->set_stamp(stamp);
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

namespace pc::drives {

bool stamp_to_keep(OpenFile& from, FileStamp& out) {
    if (from.stamp(out) != 0) return false;
    out.mode = (out.mode & 01777) | 0200;  // owner write kept, set-id bits not
    return true;
}

}  // namespace pc::drives
