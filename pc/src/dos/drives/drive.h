// The drive interface: what a DOS drive offers the DOS services, whatever its disk is. One
// backend per kind of disk implements it: a host folder (drives/host/) and a FAT image
// (drives/image/); disk.cpp chooses the backend from what is mounted. The DOS services, COPY,
// the unpacker and every program reach disks only through this interface and never ask which
// kind they are on; a backend's caches stay its own. Paths in are DOS paths already parsed and
// checked against the name rules; names handed back are the entry's names on that disk.
// Errors are DOS error codes (pc/dos.h), 0 for success.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pc/dos.h"
#include "pc/dosfs.h"

namespace pc::drives {

using dosfs::Entry;
using dosfs::FreeSpace;
using dosfs::ParsedPath;
using dosfs::Resolved;

// Where a lookup ended, as its backend records it (a host directory descriptor, an image's
// directory entry): each backend has its own kind and only it looks inside.
class Place {
  public:
    virtual ~Place() = default;
};

// What a copy keeps of a file beyond its bytes: its permission bits (an image file gives
// 0444 or 0644 by its read-only attribute) and its times.
struct FileStamp {
    unsigned mode = 0644;
    timespec accessed{};
    timespec modified{};
};

// Where making and writing a file away from the caller failed.
enum class MadeStep { Create, Read, Write };

class OpenFile;
// Opens one file for reading on any thread (Drive::opener), giving its size as opened: touches
// nothing of the process but the new descriptor (dos::doserrno neither). 0 or a DOS error.
using AnyThreadOpener = std::function<int(std::unique_ptr<OpenFile>& out, std::uint64_t& size)>;

// An open file of a drive behind one DOS handle. Positions and lengths are in bytes.
class OpenFile {
  public:
    virtual ~OpenFile() = default;
    // The handle number: the host descriptor where the file has one, else a number of its own.
    virtual int number() const = 0;
    // The host descriptor behind the handle, or -1 (a file on an image has none).
    virtual int host_fd() const { return -1; }
    // Bytes read (0 at the end), or -1 with the DOS error in dos::doserrno.
    virtual int read(void* buf, unsigned len) = 0;
    // Bytes read at `offset`, the file's position unchanged; -1 with dos::doserrno.
    virtual long long read_at(std::uint64_t offset, void* buf, std::size_t len) = 0;
    // Bytes written (all of them), or -1 with dos::doserrno.
    virtual int write(const void* buf, unsigned len) = 0;
    // `whence` as for lseek(2): the new position, or -1 with dos::doserrno.
    virtual long long seek(long long offset, int whence) = 0;
    virtual long long length() = 0;  // -1 with dos::doserrno
    // Cut the file at its position (DOS: a write of nothing). 0 or -1 with dos::doserrno.
    virtual int truncate_here() = 0;
    virtual int stamp(FileStamp& out) = 0;  // 0 or a DOS error
    virtual int set_stamp(const FileStamp& stamp) = 0;
    // Held by a file being written under a temporary name, so that a later writer can tell a
    // live temporary from one a killed run left.
    virtual void hold() {}
    // Its number was closed behind the services' back (and is handed out again): let it go
    // without closing anything.
    virtual void abandon() = 0;
    // DOS's close, before the file is let go: 0 or the DOS error of what it had to finish.
    virtual int close() { return 0; }
};

// A directory where a file is written in full before it takes its name (pending_file.h): the
// steps a backend gives the one atomic-write service. Names are names in this directory.
class PendingDirectory {
  public:
    virtual ~PendingDirectory() = default;
    // A new file without any name here; E_INVALID_FUNCTION when the disk has no such files.
    virtual int open_unnamed(std::unique_ptr<OpenFile>& out) = 0;
    // A new file of this name, which must not exist (E_FILE_EXISTS); `mode` its permissions.
    virtual int create(const std::string& name, unsigned mode, std::unique_ptr<OpenFile>& out) = 0;
    // Gives the unnamed `file` the name (E_FILE_EXISTS when it is taken). A `temporary` name
    // is only a step before rename(): it is not checked to lie inside the drive, nor kept in
    // any memory of the directory's names.
    virtual int link(OpenFile& file, const std::string& name, bool temporary) = 0;
    // Renames the temporary `from` to `to`, replacing what is there only with `replace`.
    virtual int rename(const std::string& from, const std::string& to, bool replace) = 0;
    virtual int remove(const std::string& name) = 0;
    // True when the directory still lies inside its drive.
    virtual bool inside() = 0;
    // A host directory descriptor a stop-signal handler may remove a temporary in, or -1.
    virtual int signal_dir_fd() const { return -1; }
    // True when unnamed_holding() may run on another thread while this one goes on.
    virtual bool unnamed_on_any_thread() const { return false; }
    // A new unnamed file (open_unnamed()) holding `data`, made and written touching nothing of
    // the process but that file (dos::doserrno neither). 0, or the DOS error with `made` set
    // when the file was made and its write failed; E_INVALID_FUNCTION where the disk has no
    // unnamed files.
    virtual int unnamed_holding(std::span<const char> data, std::unique_ptr<OpenFile>& out,
                                bool& made) {
        made = false;
        (void)data;
        (void)out;
        return dos::E_INVALID_FUNCTION;
    }
    // The same holding what `source` reads from its position to its end (through its host
    // descriptor), then given `stamp` when there is one. `size`, when known, is what the source
    // held as opened: a short read that has reached it is its end. 0, or the DOS error and the
    // step that failed; E_INVALID_FUNCTION at Create where the disk has no unnamed files or
    // the source no host descriptor.
    virtual int unnamed_copy(OpenFile& source, std::optional<std::uint64_t> size,
                             const FileStamp* stamp, std::unique_ptr<OpenFile>& out,
                             MadeStep& failed) {
        (void)source;
        (void)size;
        (void)stamp;
        (void)out;
        failed = MadeStep::Create;
        return dos::E_INVALID_FUNCTION;
    }
};

// One drive's disk.
class Drive {
  public:
    virtual ~Drive() = default;

    // ---- Lookups ----
    // 0 when the disk can be used (the canonical host folder or the image file in `root`),
    // else E_NOT_READY.
    virtual int state(std::filesystem::path* root) = 0;
    // Resolves `parsed` on drive `letter` (0 = A) as dosfs::resolve() describes; `out` is
    // fresh and carries this drive.
    virtual int resolve(const ParsedPath& parsed, int letter, bool wildcards, Resolved& out) = 0;
    // The entries of the directory holding `dir`'s entry that match `pattern`.
    virtual std::vector<Entry> list(const Resolved& dir, std::string_view pattern,
                                    int attributes) = 0;
    // The names the directory of `at` holds now, for many questions about one directory.
    virtual std::shared_ptr<const dosfs::DirectoryNames> names(const Resolved& at) = 0;
    // Before a new entry is made for `at`, which the lookup found absent: a backend whose
    // lookup trusted a memory of the directory that may leave names out (a file an earlier
    // process left) looks at the directory itself, so that an entry there under another
    // spelling is found instead of being made a second time.
    virtual void confirm_absent(Resolved&) {}
    // The entry's read-only attribute is clear.
    virtual bool writable(const Resolved& entry) = 0;
    // The entry's size in bytes (0 for a directory, or when it cannot be told).
    virtual std::uint64_t size(const Resolved& entry) = 0;
    // The two lookups found the same file.
    virtual bool same_entry(const Resolved& a, const Resolved& b) = 0;
    // False when the directory `at` was found in was walked to by an earlier lookup (under a
    // DiskHold) and has left the drive since: a change made by name there asks this first.
    virtual bool still_inside(const Resolved& at) = 0;
    // The host path of the entry where there is one (a program the host runs needs it).
    virtual std::optional<std::filesystem::path> host_path(const Resolved&) { return std::nullopt; }

    // ---- Files (`access` in dos::o_* flags) ----
    virtual int open(const Resolved& entry, int access, std::unique_ptr<OpenFile>& out) = 0;
    // What opens the plain file `name` (its name on the disk) in the directory the lookup `at`
    // ended in, for reading as open() would, on any thread while this one goes on; empty where
    // the drive cannot (open() then).
    virtual AnyThreadOpener opener(const Resolved& at, const std::string& name) {
        (void)at;
        (void)name;
        return {};
    }
    // Opens the existing file at `path` (absolute, normalized, on this drive's letter) in one
    // step, where the backend can prove by that open alone everything a lookup followed by
    // open() would: E_OK with `out` then, exactly the file open() would have opened; any other
    // answer (E_INVALID_FUNCTION) means only "not this way", and the caller looks the path up.
    // Called on the drive drive_known() gives, which may no longer be the disk in the drive.
    virtual int open_existing(const dosfs::DosPath& path, int access,
                              std::unique_ptr<OpenFile>& out) {
        (void)path;
        (void)access;
        (void)out;
        return dos::E_INVALID_FUNCTION;
    }
    // A new file for the absent `entry`; `read_only` gives it the read-only attribute.
    virtual int create(const Resolved& entry, int access, bool read_only,
                       std::unique_ptr<OpenFile>& out) = 0;

    // ---- Changes (the services have checked the DOS rules; the backend does the change) ----
    virtual int mkdir(const Resolved& entry) = 0;
    virtual int rmdir(const Resolved& entry) = 0;
    virtual int remove(const Resolved& entry) = 0;
    virtual int rename(const Resolved& from, const Resolved& to) = 0;
    // Gives the existing `entry` the DOS attributes `attributes` (read-only, hidden, system,
    // archive; the directory bit as it is). A disk that cannot hold them all changes nothing
    // and says E_ACCESS_DENIED, as a network drive answers DOS.
    virtual int set_attributes(const Resolved& entry, std::uint8_t attributes) = 0;
    // The directory of `at`'s entry, for writing a file there before it is named.
    virtual int pending_directory(const Resolved& at, std::shared_ptr<PendingDirectory>& out) = 0;
    // Removes the temporary `entry` when no live writer holds it (what a killed run left).
    virtual void remove_if_unheld(const Resolved& entry) = 0;
    // Everything written so far is on the disk.
    virtual int commit() { return 0; }

    // ---- The disk ----
    virtual std::optional<FreeSpace> free_space() = 0;
    virtual std::string label() = 0;  // empty when it has none
    virtual std::optional<std::uint32_t> serial() = 0;
    // Gives the disk the volume label `label` (checked, upper case; empty: none). With
    // `check_only` nothing changes: only whether it could. E_INVALID_FUNCTION for a disk that
    // holds no label (a folder), E_WRITE_PROTECTED, E_ACCESS_DENIED when the root is full.
    virtual int set_label(std::string_view label, bool check_only) = 0;
    // BIOS sectors: 0, or a BIOS status (0x04 sector not found, 0x80 not ready).
    virtual int read_sectors(int head, int track, int sector, int count, void* buffer) = 0;
};

// The drive in `letter` (0 = A) and the DOS error when it cannot be used (E_INVALID_DRIVE,
// E_NOT_READY, E_GENERAL_FAILURE for an image that cannot be read: then the drive is null).
struct DriveAt {
    int error = 0;
    std::shared_ptr<Drive> drive;
};
DriveAt drive_at(int letter);
// The drive last found in `letter` while the drive table still names the same disk there, without
// looking at the disk now (null when there is none, and while a DiskHold lasts): only for
// Drive::open_existing(), whose open proves by itself what it reaches.
std::shared_ptr<Drive> drive_known(int letter);

// The backend of an entry that was looked up.
inline Drive& drive_of(const Resolved& r) {
    return *r.drive;
}

// ---- Handles (handles.cpp): the process's open files by DOS handle ----

// Registers `file`; its handle number.
int install(std::unique_ptr<OpenFile> file);
// The open file behind `handle`, or null for a handle not opened through the services (the
// standard handles, a descriptor handed in from outside): those are host descriptors.
OpenFile* file_of(int handle);
// Takes the file behind `handle` out of the table (null when there is none).
std::unique_ptr<OpenFile> take(int handle);

// A host descriptor as an open file: what a host-folder drive hands out, and what the services
// use for handles they did not open. `owned` closes it at the end.
std::unique_ptr<OpenFile> host_file(int fd, bool owned = true);
// What the opener of a host file knows of it, which holds while only its own handle changes
// the file: the stamp of a file opened for reading only (as it was opened), the permission bits
// of a file it made. Each spares a host call when a copy keeps a file's stamp.
struct Known {
    std::optional<FileStamp> times;
    std::optional<unsigned> mode;
};
// An owned host descriptor with what its opener knows of it.
std::unique_ptr<OpenFile> host_file(int fd, const Known& known);
// What a copy of `from` keeps of it (dosfs::keep_stamp): false when it cannot be told.
bool stamp_to_keep(OpenFile& from, FileStamp& out);
// The NUL device opened with DOS `access` flags: its handle, or -1 with dos::doserrno.
int open_null_device(int access);
// Closes a handle the services did not open (a host descriptor): 0, or -1 with dos::doserrno.
int close_host(int handle);
// A spare host descriptor to number a file that has none (the number stays taken while it
// lives). -1 with dos::doserrno when none is left.
int spare_number();

}  // namespace pc::drives
