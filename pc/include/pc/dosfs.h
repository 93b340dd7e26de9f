// DOS paths and their resolution through the machine's drive table. The names and the path text
// themselves are pc/dos_path.h (pure, DOS coordinates); the resolver hands a DOS path to the
// drive interface (pc/src/dos/drives/drive.h), whose backend for the drive's disk (a host
// folder or a FAT image) finds the entry and keeps every result inside the drive.
//
// Which kind a drive's disk is, is decided in one place (drives/disk.cpp) and every function
// here works on both, so no caller asks.
//
// For the interpreter and the archive extractor: prefer the dos:: services (open/creat/write,
// mkdir, findfirst, ...), which apply the names, the sandbox and read-only drives, and the
// pending-file service (pc/pending_file.h) for a file that must appear only when complete.
// Use resolve() to ask what is at a path, and host_fd() where a host descriptor must be handed
// on (a child's standard output).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pc/dos_path.h"

namespace pc::drives {
class Drive;
class Place;
}  // namespace pc::drives

namespace pc::dosfs {

// ---- Resolution through the machine ----

// An owned host descriptor.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();
    int get() const { return fd_; }
    int release();
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// Check that drive `drive` (0 = A) can be used: 0, E_INVALID_DRIVE (nothing mounted) or
// E_NOT_READY (empty floppy drive, or its directory is gone). Gives the canonical host root.
int drive_state(int drive, std::filesystem::path* root = nullptr);

int current_drive();
bool drive_readonly(int drive);

// While one is alive in this process, each drive's disk (the folder or image file mounted
// there) is looked at once instead of at every lookup: for one DOS operation over many files (a
// wildcard COPY, an unpack), which works on the disk that was in the drive when it began for
// as long as the drive table names that disk. Every lookup still checks each directory below
// the drive's folder and everything it opens or makes there. Holds nest.
class DiskHold {
  public:
    DiskHold();
    ~DiskHold();
    DiskHold(const DiskHold&) = delete;
    DiskHold& operator=(const DiskHold&) = delete;
};

// What a lookup found: the DOS path, what is there, and where on its drive's disk (recorded by
// the drive's backend in a form of its own, so that the file services can act on the entry
// without looking it up again).
struct Resolved {
    DosPath dos;       // the absolute DOS path
    std::string name;  // the entry's name on the disk: the existing one, or the upper-case DOS
                       // name when absent; empty for the root itself
    bool exists = false;
    bool is_dir = false;
    bool device = false;  // the last component names a device: nothing on the disk (NUL, CON, ...)
    bool readonly_drive = false;
    std::shared_ptr<drives::Drive> drive;  // the drive that found it
    std::shared_ptr<drives::Place> place;  // where on it, as that drive records it

    // The host path of the entry, where its disk is a host folder (the target for a link);
    // empty on any other disk.
    std::filesystem::path host() const;
};

// Resolve `dos_path` (relative to the machine's current drive and directory). Every directory
// on the way must exist; the last component need not. Host links are followed only while they
// stay inside the drive; a link leading outside (or nowhere) is absent. Returns 0 or a DOS error
// (E_INVALID_DRIVE, E_NOT_READY, E_PATH_NOT_FOUND, E_INVALID_NAME).
int resolve(std::string_view dos_path, Resolved& out, bool wildcards = false);

// Before a new entry is made for `at`, which the lookup found absent: where the lookup trusted
// a memory of the directory that may leave names out, the directory itself is looked at and the
// entry looked up again, so that one there under another spelling is found instead of being
// made a second time.
void confirm_absent(Resolved& at);

// The DOS names a directory holds, as it is at one moment: for asking after many names of one
// directory without a lookup or a look at the directory for each.
class DirectoryNames {
  public:
    virtual ~DirectoryNames() = default;
    // False when the directory has no entry `dos_name`; true when it has, or when that cannot
    // be told without a lookup.
    virtual bool may_hold(const std::string& dos_name) const = 0;
};
// The names of the directory holding the entry of `at`.
std::shared_ptr<const DirectoryNames> directory_names(const Resolved& at);

// True when two lookups found the same file (two names of one host file count as one).
bool same_entry(const Resolved& a, const Resolved& b);

// The size of the existing file `entry` in bytes (0 for a directory or when it cannot be told).
std::uint64_t entry_size(const Resolved& entry);

// A host path for a DOS path, sandbox-checked, for readers that need a path (a program the
// host runs). nullopt with the DOS error in `error`, and on a disk with no host paths.
std::optional<std::filesystem::path> host_path(std::string_view dos_path, int* error = nullptr);

// The entries of the directory holding `dir`'s entry whose DOS names match the wildcard
// `pattern`. On a host folder sorted by DOS name, links followed while they stay inside the
// drive, anything but files and directories left out; on an image in the order its directory
// stores them, as DOS finds them, and its hidden and system entries only when `attributes`
// (FA_HIDDEN, FA_SYSTEM) asks for them.
struct Entry {
    std::string dos_name;  // upper case
    std::string host_name;
    bool is_dir = false;
    bool writable = true;  // owner write permission: DOS read-only attribute when false
    std::uint64_t size = 0;
    std::time_t mtime = 0;
    // On an image: the entry's own attributes and DOS date and time, as stored.
    std::optional<uint8_t> dos_attrib;
    uint16_t dos_time = 0;
    uint16_t dos_date = 0;
};
std::vector<Entry> list_entries(const Resolved& dir, std::string_view pattern, int attributes);

// Host file system figures in the form a FAT16 disk gives them: 512-byte sectors, the smallest
// power-of-two sectors per cluster (at most 64) that keeps the disk within 65,535 clusters;
// larger disks report 65,535 clusters (just under 2 GiB).
struct FreeSpace {
    unsigned avail, total, bsec, sclus;
};
FreeSpace fat16_form(unsigned long long total_bytes, unsigned long long avail_bytes);

// The volume label of the disk in drive `drive` (0 = A); empty when it has none (a directory
// disk never has one).
std::string volume_label(int drive);

// The volume serial number of the disk in `drive` (0 = A), as DOS 4 and later show it: an
// image's from its boot sector when that has the extended fields, a folder's a number of its
// own that stays the same for that folder; nullopt when the disk has none or none is usable.
std::optional<std::uint32_t> volume_serial(int drive);

// Gives the disk in `drive` the volume label `label` (normalize_label's rules; empty removes
// it). With `check_only` nothing changes: only whether it could. 0, or E_INVALID_NAME for a
// refused label, E_INVALID_FUNCTION for a disk that holds no label (a folder),
// E_WRITE_PROTECTED, E_ACCESS_DENIED (no room in the root), or why the drive cannot be used.
int set_volume_label(int drive, std::string_view label, bool check_only = false);

// Free-space figures of the disk in `drive` as getdfree gives them; nullopt when no disk is
// usable there.
std::optional<FreeSpace> disk_free_space(int drive);

// BIOS sectors of the disk in `drive`: `count` 512-byte sectors from cylinder/head/sector.
// 0, or a BIOS status (0x04 sector not found, 0x80 not ready). A directory disk reads zeros.
int read_disk_sectors(int drive, int head, int track, int sector, int count, void* buffer);

// "C:\X\Y" for drive `drive` (0 = A), from the machine's table.
std::string current_directory(int drive);

// The DOS error for a host errno (writes: ENOSPC -> E_DISK_FULL, EROFS -> E_WRITE_PROTECTED).
int dos_error_of(int host_errno);

// ---- Standard devices ----

// The host descriptor behind a DOS handle (for a file on a host folder and the standard
// handles, the same number), or -1 when the file has none (a file on an image).
int host_fd(int handle);

// `len` bytes of the file behind `handle` from `offset`, its position unchanged (pread(2) for
// DOS handles; safe on another thread while this one opens and closes other files): the bytes
// read, fewer at its end, or -1 with the DOS error in dos::doserrno.
long long read_at(int handle, std::uint64_t offset, void* buf, std::size_t len);
// The size of the file behind `handle`, or -1 with dos::doserrno.
long long file_size(int handle);

// What a copy keeps of its source beyond the bytes: the permission bits, so that a copied
// program still runs, and the times, as DOS keeps a file's date. Owner write is kept so that
// the copy can be replaced later; set-user and set-group bits are not.
void keep_stamp(int from_handle, int to_handle);

// Route DOS standard output of this process: `host_fd` -1 is the console, else that
// descriptor (for the interpreter's built-in commands under "> file"). Returns the previous
// setting. Standard error always stays on the console.
int redirect_std_out(int host_fd);
// True while DOS standard output of this process goes to the console (not to a file).
bool std_out_is_console();

// Forget how the standard devices were set up and look at DOSRUN_STDOUT again (a forked child
// that keeps running in-process, such as an archive run).
void reset_std_streams();

}  // namespace pc::dosfs
