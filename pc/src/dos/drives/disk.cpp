// The drive's disk (looked at on every lookup, or once while a DiskHold lasts): which backend
// serves it (see disk.h), and the volume cache of image files.
#include "disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>

#include "host/host_drive.h"
#include "host/untimed_stat.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace fs = std::filesystem;

namespace pc::dosfs::detail {

namespace {

struct CachedVolume {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    uint32_t generation = 0;  // images_generation() when it was read
    std::shared_ptr<const image::Volume> volume;
    std::string why;
};

std::map<std::string, CachedVolume>& volume_cache() {
    static std::map<std::string, CachedVolume> cache;
    return cache;
}

}  // namespace

Result<std::shared_ptr<const image::Volume>> volume_at(const fs::path& file) {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) return pc::fail(std::strerror(errno));
    CachedVolume& c = volume_cache()[file.string()];
    const uint32_t generation = images_generation();
    const bool same = c.dev == st.st_dev && c.ino == st.st_ino && c.size == st.st_size &&
                      c.mtime.tv_sec == st.st_mtim.tv_sec &&
                      c.mtime.tv_nsec == st.st_mtim.tv_nsec && c.generation == generation &&
                      (c.volume || !c.why.empty());
    if (!same) {
        c = CachedVolume{st.st_dev, st.st_ino, st.st_size, st.st_mtim, generation, nullptr, {}};
        if (auto opened = image::Volume::open(file))
            c.volume = std::move(*opened);
        else
            c.why = opened.why();
    }
    if (!c.volume) return pc::fail(c.why);
    return c.volume;
}

namespace {

// The disks looked at while a DiskHold is alive: each drive's as found at its first lookup,
// with the drive table's entry it was found for.
struct HeldDisk {
    bool held = false;
    uint8_t current_disk = 0;
    std::string path;
    Disk disk;
};

struct Holds {
    int count = 0;
    unsigned id = 0;  // changes with each outermost hold and when directories move
    std::array<HeldDisk, kDrives> disks;
};

Holds& holds() {
    static auto* h = new Holds;  // kept to the process's end
    return *h;
}

Disk look_at(int drive);

}  // namespace

Disk disk_in(int drive) {
    Holds& h = holds();
    if (h.count == 0 || drive < 0 || drive >= kDrives) return look_at(drive);
    const Drive& d = machine().drives[drive];
    HeldDisk& held = h.disks[drive];
    // Still the disk the drive table named when it was looked at: the same slot, the same path.
    const bool same = held.held && d.kind != DriveKind::None && held.current_disk != 0 &&
                      held.current_disk == d.current_disk && d.current_disk <= d.disk_count &&
                      held.path == pool_str(d.disk_path[d.current_disk - 1]);
    if (same) return held.disk;
    held = HeldDisk{};
    Disk disk = look_at(drive);
    if (disk.error) return disk;  // looked at again next time: the disk may come
    held.held = true;
    held.current_disk = d.current_disk;
    held.path = disk.path;
    held.disk = disk;
    return disk;
}

}  // namespace pc::dosfs::detail

namespace pc::dosfs {

DiskHold::DiskHold() {
    detail::Holds& h = detail::holds();
    if (h.count++ == 0) ++h.id;
}

DiskHold::~DiskHold() {
    detail::Holds& h = detail::holds();
    if (--h.count != 0) return;
    h.disks = {};
    detail::forget_walked();
}

}  // namespace pc::dosfs

namespace pc::dosfs::detail {

unsigned hold_id() {
    const Holds& h = holds();
    return h.count ? h.id : 0;
}

void directories_changed() {
    ++holds().id;
}

namespace {

// The host-folder drive of each letter, kept while the letter holds the same folder: a lookup
// outside a DiskHold looks at the folder again (one stat) but makes no new drive for it.
struct KnownFolder {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    std::shared_ptr<drives::Drive> drive;
};

std::array<KnownFolder, kDrives>& known_folders() {
    static auto* known = new std::array<KnownFolder, kDrives>;  // kept to the process's end
    return *known;
}

std::shared_ptr<drives::Drive> host_drive(int drive, const std::string& path,
                                          const struct stat& st) {
    KnownFolder& k = known_folders()[drive];
    if (!k.drive || k.dev != st.st_dev || k.ino != st.st_ino || k.path != path)
        k = KnownFolder{path, st.st_dev, st.st_ino,
                        drives::host::make_drive(drive, path, st.st_dev, st.st_ino)};
    return k.drive;
}

Disk look_at(int drive) {
    Disk disk;
    if (drive < 0 || drive >= kDrives || machine().drives[drive].kind == DriveKind::None) {
        disk.error = dos::E_INVALID_DRIVE;
        return disk;
    }
    const Drive& d = machine().drives[drive];
    // The path as the drive table holds it (as drive_root() gives it), without making a
    // filesystem path of it on every lookup.
    if (d.current_disk == 0 || d.current_disk > d.disk_count) {
        disk.error = d.kind == DriveKind::Floppy ? dos::E_NOT_READY : dos::E_INVALID_DRIVE;
        return disk;
    }
    disk.path = pool_str(d.disk_path[d.current_disk - 1]);
    struct stat st;
    if (drives::host::stat_untimed(AT_FDCWD, disk.path.c_str(), 0, st) != 0) {
        disk.error = dos::E_NOT_READY;  // the disk's folder or file is gone: as good as no disk
    } else if (S_ISREG(st.st_mode)) {
        disk.drive = drives::image::make_drive(drive, disk.path, st);
        if (!disk.drive) disk.error = dos::E_GENERAL_FAILURE;
    } else if (!S_ISDIR(st.st_mode)) {
        disk.error = dos::E_NOT_READY;
    } else {
        disk.drive = host_drive(drive, disk.path, st);
    }
    return disk;
}

}  // namespace

}  // namespace pc::dosfs::detail

namespace pc::drives {

DriveAt drive_at(int letter) {
    dosfs::detail::Disk disk = dosfs::detail::disk_in(letter);
    return DriveAt{disk.error, std::move(disk.drive)};
}

std::shared_ptr<Drive> drive_known(int letter) {
    // While a hold lasts its lookups keep to the disk it found, and so does every open.
    if (letter < 0 || letter >= kDrives || dosfs::detail::hold_id() != 0) return nullptr;
    const pc::Drive& d = machine().drives[letter];
    if (d.kind == DriveKind::None || d.current_disk == 0 || d.current_disk > d.disk_count)
        return nullptr;
    const dosfs::detail::KnownFolder& k = dosfs::detail::known_folders()[letter];
    if (!k.drive || k.path != pool_str(d.disk_path[d.current_disk - 1])) return nullptr;
    return k.drive;
}

}  // namespace pc::drives
