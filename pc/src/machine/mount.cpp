// Mounting disks at the machine's drives (pc/mount.h): drives come into the drive table and leave
// it only here.
#include "pc/mount.h"

#include <cstring>

namespace pc {

Result<void> mount(int drive, const Mount& what) {
    if (drive < 0 || drive >= kDrives) return fail("no such drive");
    if (what.disks.size() > static_cast<std::size_t>(kMaxDisks))
        return fail("drive " + std::string(1, static_cast<char>('A' + drive)) + ": more than " +
                    std::to_string(kMaxDisks) + " disks");
    // Built apart and put in place whole: a mount that fails leaves the drive as it was.
    Drive d{};
    d.kind = what.kind;
    d.readonly = what.readonly;
    d.writable = what.writable;
    d.disk_count = static_cast<uint8_t>(what.disks.size());
    for (std::size_t i = 0; i < what.disks.size(); ++i) {
        const MountedDisk& disk = what.disks[i];
        const Result<uint32_t> path = pool_add(disk.path.string());
        if (!path) return path.failure();
        d.disk_path[i] = *path;
        if (disk.shown.empty()) continue;
        const Result<uint32_t> shown = pool_add(disk.shown);
        if (!shown) return shown.failure();
        d.disk_shown[i] = *shown + 1;
        if (disk.archive_member) d.archive_disks |= 1u << i;
    }
    d.current_disk = what.empty || what.disks.empty() ? 0 : 1;
    if (what.dfree) {
        d.has_dfree = 1;
        for (std::size_t i = 0; i < what.dfree->size(); ++i) d.dfree[i] = (*what.dfree)[i];
    }
    std::strcpy(d.cwd, "\\");
    machine().drives[drive] = d;
    return {};
}

void unmount(int drive) {
    if (drive < 0 || drive >= kDrives) return;
    Drive& d = machine().drives[drive];
    d = Drive{};
    std::strcpy(d.cwd, "\\");
}

const Drive* mounted(int drive) {
    if (drive < 0 || drive >= kDrives) return nullptr;
    const Drive& d = machine().drives[drive];
    return d.kind == DriveKind::None ? nullptr : &d;
}

std::filesystem::path system_folder() {
    const Drive* z = mounted(kSystemDrive);
    if (!z || z->disk_count == 0) return {};
    return pool_str(z->disk_path[0]);
}

}  // namespace pc
