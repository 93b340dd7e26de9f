// What is in a drive: a host directory or a FAT disk image. The choice is made here, from the
// mounted path itself (a directory, or a regular file), and nowhere else; the resolver and the
// disk services ask disk_in() and hand image disks to the image backend below. Drives count
// A as 0.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pc/dosfs.h"
#include "pc/fat_image.h"

namespace pc::dosfs::detail {

struct Disk {
    int error = 0;                               // 0, E_INVALID_DRIVE, E_NOT_READY or
                                                 // E_GENERAL_FAILURE (an unreadable image)
    std::filesystem::path path;                  // the folder or image file as mounted
    std::shared_ptr<const image::Volume> image;  // set for an image disk
    dev_t dev = 0;                               // a folder's identity, as looked at here
    ino_t ino = 0;
};
Disk disk_in(int drive);

// While a DiskHold lasts: a number that stays the same for as long as what was looked at in it
// may be used again (each outermost hold has its own, and directories_changed() gives a new
// one); 0 when no hold lasts.
unsigned hold_id();
// This process removed or moved a directory: what lookups remembered of directories under a
// hold is not used again.
void directories_changed();
// The last hold ended: the directories lookups walked to under it are let go (the resolver).
void forget_walked();

// The volume of the image file `file`, opened once per process while the file stays the same.
std::shared_ptr<const image::Volume> volume_at(const std::filesystem::path& file,
                                               std::string* why = nullptr);

// The image backend of the resolver and the file services (the host backend is the
// resolver's own code). `out.dos` and `out.image` are set; fills the rest as resolve() does.
int resolve_on_image(Resolved& out, bool wildcards);
// A read-only host descriptor holding the contents of the existing file `entry`.
int open_on_image(const Resolved& entry);
std::vector<Entry> list_on_image(const Resolved& dir, std::string_view pattern, int attributes);

}  // namespace pc::dosfs::detail
