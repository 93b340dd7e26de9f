// The host-folder backend of the drive interface: a drive whose disk is a host directory. Its
// lookups, the sandbox that keeps every result inside the folder, and its memory of directory
// names (dos_dircache.h) are its own; the rest of the machine sees only drives::Drive. Speaks
// host paths and host names below the drive's folder.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../drive.h"
#include "dos_dircache.h"
#include "pc/dosfs.h"

namespace pc::drives::host {

// A host descriptor several holders share (the drive's folder, held by this process and by
// every lookup that ends in it): closed when the last one lets go. No holder closes it early.
class SharedFd {
  public:
    SharedFd() = default;
    explicit SharedFd(dosfs::Fd fd) : fd_(std::make_shared<const dosfs::Fd>(std::move(fd))) {}
    int get() const { return fd_ ? fd_->get() : -1; }
    explicit operator bool() const { return fd_ && *fd_; }

  private:
    std::shared_ptr<const dosfs::Fd> fd_;
};

// Where a lookup on a host folder ended.
struct HostPlace : Place {
    std::filesystem::path root;      // the drive's host directory (canonical)
    SharedFd dir;                    // the directory holding the entry, opened, inside `root`
    bool dir_is_root = false;        // `dir` is the drive's folder itself, as this process
                                     // holds it open: whatever is made in it is inside
    bool dir_remembered = false;     // `dir` was walked to by an earlier lookup under the same
                                     // DiskHold (so it was checked then, not now)
    std::filesystem::path dir_path;  // its canonical host path
    // For an entry that is a host link leading to somewhere inside the drive: its target.
    std::optional<std::filesystem::path> link_target;
    // The entry's mode as the lookup found it (of a link's target), 0 when it found none: the
    // service asking right after whether it may write needs no look of its own.
    mode_t entry_mode = 0;
    dosfs::detail::DirStamp dir_stamp;  // `dir` as the lookup saw it, when it needed the memory
};

inline HostPlace& place_of(const Resolved& r) {
    return static_cast<HostPlace&>(*r.place);
}

// The drive for the folder `folder` in drive `letter`, as disk.cpp found it (its identity).
std::shared_ptr<Drive> make_drive(int letter, const std::filesystem::path& folder, dev_t dev,
                                  ino_t ino);

// Opens the entry of a resolved path on the host (`flags` as for open(2); O_NOFOLLOW and
// O_CLOEXEC are added) and checks that what was opened lies inside the drive. -1 and a DOS
// error in dos::doserrno on failure.
int open_entry(const Resolved& entry, int flags, mode_t mode = 0666);

// The visible entries of a host directory opened inside a drive whose DOS names match the
// wildcard `pattern`, sorted by DOS name. Links are followed while they stay inside `root`;
// anything but files and directories is left out.
std::vector<Entry> list_directory(int dir_fd, const std::filesystem::path& root,
                                  std::string_view pattern = "*.*");

}  // namespace pc::drives::host
