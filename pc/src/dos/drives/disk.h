// What is in a drive: a host directory or a FAT disk image. The choice is made here, from the
// mounted path itself (a directory, or a regular file), and nowhere else: disk_in() hands out
// the backend (drive.h) for what it found. Drives count A as 0.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "drive.h"
#include "pc/fat_image.h"

namespace pc::dosfs::detail {

struct Disk {
    int error = 0;     // 0, E_INVALID_DRIVE, E_NOT_READY or E_GENERAL_FAILURE (an
                       // unreadable image)
    std::string path;  // the folder or image file as mounted
    std::shared_ptr<drives::Drive> drive;  // set when error is 0
};
Disk disk_in(int drive);

// While a DiskHold lasts: a number that stays the same for as long as what was looked at in it
// may be used again (each outermost hold has its own, and directories_changed() gives a new
// one); 0 when no hold lasts.
unsigned hold_id();
// This process removed or moved a directory: what lookups remembered of directories under a
// hold is not used again.
void directories_changed();
// The last hold ended: the directories lookups walked to under it are let go (the host backend).
void forget_walked();

// The volume of the image file `file`, opened once per process while the file stays the same.
Result<std::shared_ptr<const image::Volume>> volume_at(const std::filesystem::path& file);

}  // namespace pc::dosfs::detail

namespace pc::drives::image {
// The drive for the image file `file` (as stat() found it) in drive `letter`; null when its
// volume cannot be read.
std::shared_ptr<Drive> make_drive(int letter, const std::filesystem::path& file,
                                  const struct stat& st);
}  // namespace pc::drives::image
