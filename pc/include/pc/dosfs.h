// DOS paths and names, and their resolution to host paths through the machine's drive table.
// The pure layer (names, paths, wildcards) speaks DOS coordinates only; the resolver turns a DOS
// path into an opened host directory plus a host name inside it, and is the only way any part of
// the machine reaches the host file system for a DOS path: it keeps every result inside the
// drive's host directory.
//
// A drive's disk is a host directory or a FAT disk image (write-protected); which one is decided
// in one place (drives/disk.cpp) and every function here works on both, so no caller asks.
//
// For the interpreter and the archive extractor: prefer the dos:: services (open/creat/write,
// mkdir, findfirst, ...), which apply the names, the sandbox and read-only drives. Use resolve()
// when a host-side operation has no DOS service (a permission copy, a libarchive reader), and
// host_fd() to reach the host descriptor behind a DOS handle (handles are host descriptors).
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

#include "pc/fat_image.h"

namespace pc::dosfs {

// ---- Names (pure) ----

// True for a character DOS refuses in a name: control codes, blank, `" * + , / : ; < = > ? [ \ ]
// |`, DEL, and (our choice: host names stay plain ASCII) every code from 0x80 on. With
// `wildcards`, '*' and '?' are accepted.
bool refused_char(unsigned char c, bool wildcards = false);

// One path component as DOS stores it: name cut to 8 characters and extension to 3, upper case,
// "NAME." taken as "NAME". nullopt when DOS refuses it (empty name, a second '.', a refused
// character). "." and ".." are not names; the path layer handles them.
std::optional<std::string> normalize_name(std::string_view component, bool wildcards = false);

// DOS's character devices: a name whose part before the dot is CON, PRN, AUX, NUL, COM1..COM4,
// LPT1..LPT3 or CLOCK$ (any case) names the device in every directory, whatever follows the dot.
bool is_device_name(std::string_view name);

// A host directory entry is visible on a drive only when it already is a valid 8.3 name (in any
// case): nothing to cut, nothing refused, and not a device name (DOS could never reach it).
bool is_dos_name(std::string_view host_name);

bool has_wildcards(std::string_view s);

// DOS wildcard matching on normalized names: both sides are taken as 8 + 3 blank-padded fields;
// '*' fills the rest of its field with '?', '?' matches any character including the padding.
// So "HX?.EXE" matches HX1.EXE and HX.EXE, "*.*" everything, "*" and "*." only names without an
// extension.
bool wildcard_match(std::string_view pattern, std::string_view name);

// ---- Paths (pure) ----

struct ParsedPath {
    int drive = -1;  // 0 = A; -1: no drive given
    bool absolute = false;
    bool trailing_separator = false;
    std::vector<std::string> parts;  // raw components; empty ones (repeated separators) dropped
};

// Split a DOS path. nullopt for an empty path or a drive part that is not a letter.
std::optional<ParsedPath> parse_path(std::string_view path);

// An absolute DOS path: drive and normalized components ("." and ".." applied).
struct DosPath {
    int drive = 0;
    std::vector<std::string> parts;
    std::string str() const;  // "C:\X\Y"; the root is "C:\"
    std::string dir() const;  // without the drive: "\X\Y", the root "\"
};

// DOS keeps at most 64 characters of directory ("\X\Y", the form of a current directory): a file
// lies in a directory of at most that length, and a directory is made or entered only when its
// own path fits. With 8.3 names a whole path then stays within DOS's 80 characters.
inline constexpr std::size_t kMaxDirectory = 64;
// True when `path` fits: its directory (or, `as_directory`, the path itself) within kMaxDirectory.
bool within_dos_limits(const DosPath& path, bool as_directory);

// Make `parsed` absolute against `cwd` (the drive's "\X\Y") and normalize every component;
// ".." at the root stays at the root. The last component may hold wildcards when `wildcards`.
// Returns 0 or the DOS error: E_PATH_NOT_FOUND for a refused directory component or a directory
// part longer than DOS keeps, E_INVALID_NAME for a refused last component.
int normalize_path(const ParsedPath& parsed, int drive, std::string_view cwd, bool wildcards,
                   DosPath& out);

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

// A host descriptor several holders share (the drive's folder, held by this process and by
// every lookup that ends in it): closed when the last one lets go. No holder closes it early.
class SharedFd {
  public:
    SharedFd() = default;
    explicit SharedFd(Fd fd) : fd_(std::make_shared<const Fd>(std::move(fd))) {}
    int get() const { return fd_ ? fd_->get() : -1; }
    explicit operator bool() const { return fd_ && *fd_; }
    bool same(const SharedFd& other) const { return fd_ && fd_ == other.fd_; }

  private:
    std::shared_ptr<const Fd> fd_;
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

// A host directory as a lookup saw it: its identity and change times, and whether this
// process's memory of its names was up to date at that moment (so that the file services can
// keep that memory current after their own changes instead of reading the directory again).
struct DirStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    timespec ctime{};
    timespec mtime{};
    bool current = false;
};

struct Resolved {
    DosPath dos;                     // the absolute DOS path
    std::filesystem::path root;      // the drive's host directory (canonical)
    SharedFd dir;                    // the directory holding the entry, opened, inside `root`
    bool dir_is_root = false;        // `dir` is the drive's folder itself, as this process
                                     // holds it open: whatever is made in it is inside
    bool dir_remembered = false;     // `dir` was walked to by an earlier lookup under the same
                                     // DiskHold (so it was checked then, not now)
    std::filesystem::path dir_path;  // its canonical host path
    std::string name;                // host name of the entry in `dir`: the existing one, or the
                                     // upper-case DOS name when absent; empty for the root itself
    bool exists = false;
    bool is_dir = false;
    bool device = false;  // the last component names a device: nothing on the host (NUL, CON, ...)
    bool readonly_drive = false;
    // For an entry that is a host link leading to somewhere inside the drive: its target.
    std::optional<std::filesystem::path> link_target;
    DirStamp dir_stamp;  // `dir` as the lookup saw it, when it needed the memory (else empty)

    // On an image disk (then `dir` is not open, `root` is the image file and the drive is
    // write-protected): the volume, the directory holding the entry, and the entry when it
    // exists.
    std::shared_ptr<const image::Volume> image;
    image::Node image_dir;
    image::Node image_entry;

    // The host path of the entry (the link target for a link); empty on an image disk.
    std::filesystem::path host() const;
};

// Resolve `dos_path` (relative to the machine's current drive and directory). Every directory
// on the way must exist; the last component need not. Host links are followed only while they
// stay inside the drive; a link leading outside (or nowhere) is absent. Returns 0 or a DOS error
// (E_INVALID_DRIVE, E_NOT_READY, E_PATH_NOT_FOUND, E_INVALID_NAME).
int resolve(std::string_view dos_path, Resolved& out, bool wildcards = false);

// Open the entry of a resolved path on the host (`flags` as for open(2); O_NOFOLLOW and
// O_CLOEXEC are added) and check that what was opened lies inside the drive. -1 and a DOS
// error in dos::doserrno on failure.
int open_entry(const Resolved& entry, int flags, mode_t mode = 0666);

// A new file for the entry of `at`, which does not exist: written without a name in its
// directory and named by link_unnamed() only once complete, so that a write that fails or is
// cut short leaves nothing behind. The descriptor, or -1 with dos::doserrno: E_INVALID_FUNCTION
// when the host file system has no nameless files (write under a temporary name instead).
int open_unnamed(const Resolved& at, mode_t mode = 0666);

// Gives the nameless file `fd` the name of `at` (checked to lie inside the drive): 0, or -1
// with dos::doserrno (E_FILE_EXISTS when an entry of that name appeared meanwhile).
int link_unnamed(const Resolved& at, int fd);

// True when the directory of `at` lies inside its drive now: always for the drive's folder
// itself, else it is asked where it is. For a change made by name in a directory that was not
// checked just now (dir_remembered, or looked up long before).
bool dir_inside(const Resolved& at);

// linkat(2) of the open file `fd` as `name` in the directory `dir_fd`, by the descriptor itself
// where the host allows this process that, else by its /proc name: 0, or -1 with errno.
int link_descriptor(int fd, int dir_fd, const char* name);

// After this process removed the host entry `removed` from and/or added `added` to the
// directory of `at` (either may be null): keeps the process's memory of that directory's names
// current. A change not reported here only costs the next lookup a fresh read of the directory.
void note_change(const Resolved& at, const std::string* removed, const std::string* added);

// Before a new entry is made for `at`, which the lookup found absent: when only a file of names
// an earlier process left said so, the directory itself is read and the entry looked up again,
// so that a name such a file left out (damaged or forged) is found under its host spelling
// instead of being made a second time in another case.
void confirm_absent(Resolved& at);

// Before this process changes the directory of `at` when the lookup found its entry without
// the memory: notes the directory as it is now, so that note_change() can keep the memory
// current instead of dropping it (each overwrite in a large directory would read it again).
void before_change(Resolved& at);

// The DOS names the directory of `at` (the one holding its entry) has host names for, as the
// memory of its names has them when this is made (read again when it may be out of date): for
// asking after many names of one directory, as it is at one moment, without a lookup or a look
// at the directory for each.
class DirNames {
  public:
    explicit DirNames(const Resolved& at);
    // False when the directory had no host name for `dos_name`; true when it had one, or when
    // that cannot be told (an image disk).
    bool may_hold(const std::string& dos_name) const;

  private:
    std::shared_ptr<const std::map<std::string, std::vector<std::string>>> names_;  // null: any
};

// A host path for a DOS path, sandbox-checked, for readers that need a path (libarchive).
// nullopt with the DOS error in `error`.
std::optional<std::filesystem::path> host_path(std::string_view dos_path, int* error = nullptr);

// The visible entries of a host directory opened inside a drive whose DOS names match the
// wildcard `pattern`, sorted by DOS name. Links are followed while they stay inside `root`;
// anything but files and directories is left out.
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
std::vector<Entry> list_directory(int dir_fd, const std::filesystem::path& root,
                                  std::string_view pattern = "*.*");
// The same for the directory of a resolved path, on any kind of disk; an image's entries come in
// the order its directory stores them, as DOS finds them, and its hidden and system entries
// only when `attributes` (FA_HIDDEN, FA_SYSTEM) asks for them.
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

// The host descriptor behind a DOS handle (they are the same number).
inline int host_fd(int handle) {
    return handle;
}

// Route DOS standard output of this process: `host_fd` -1 is the console, else that
// descriptor (for the interpreter's built-in commands under "> file"). Returns the previous
// setting. Standard error always stays on the console.
int redirect_std_out(int host_fd);

// Forget how the standard devices were set up and look at DOSRUN_STDOUT again (a forked child
// that keeps running in-process, such as an archive run).
void reset_std_streams();

}  // namespace pc::dosfs
