// The drive's disk (looked at on every lookup, or once while a DiskHold lasts) and the disk
// services that differ by its kind (see disk.h): the volume cache, and for image disks the
// lookups, listings, file contents (handed out as sealed memory files, so that a DOS handle
// stays a host descriptor), free space, label and BIOS sectors.
#include "disk.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>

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
    std::shared_ptr<const image::Volume> volume;
    std::string why;
};

std::map<std::string, CachedVolume>& volume_cache() {
    static std::map<std::string, CachedVolume> cache;
    return cache;
}

std::time_t time_of(uint16_t date, uint16_t time) {
    std::tm tm{};
    tm.tm_year = 80 + (date >> 9);
    tm.tm_mon = ((date >> 5) & 0xf) - 1;
    tm.tm_mday = date & 0x1f;
    tm.tm_hour = time >> 11;
    tm.tm_min = (time >> 5) & 0x3f;
    tm.tm_sec = (time & 0x1f) * 2;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

Entry entry_of(const image::Node& n) {
    Entry e;
    e.dos_name = n.name;
    e.host_name = n.name;
    e.is_dir = n.is_dir();
    e.writable = (n.attr & fat::kReadOnly) == 0;
    e.size = n.size;
    e.mtime = time_of(n.date, n.time);
    e.dos_attrib = n.attr;
    e.dos_time = n.time;
    e.dos_date = n.date;
    return e;
}

// A floppy drive's folder stands for a 1.44 MB disk: its figures are those of that disk with
// the folder's files and subdirectories on it, in whole clusters.
constexpr int kMaxDepth = 32;  // links inside a drive may make a directory its own descendant

unsigned long long clusters_below(int dir_fd, const fs::path& root, uint32_t cluster_bytes,
                                  int depth) {
    auto clusters_of = [cluster_bytes](unsigned long long bytes) {
        return (bytes + cluster_bytes - 1) / cluster_bytes;
    };
    unsigned long long used = 0;
    for (const auto& entry : list_directory(dir_fd, root)) {
        if (!entry.is_dir) {
            used += clusters_of(entry.size);
            continue;
        }
        if (depth >= kMaxDepth) continue;
        Fd sub(::openat(dir_fd, entry.host_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!sub) continue;
        auto inside = list_directory(sub.get(), root);
        // A subdirectory is itself a file of entries, "." and ".." among them.
        used +=
            std::max<unsigned long long>(1, clusters_of((inside.size() + 2) * fat::kEntryBytes));
        used += clusters_below(sub.get(), root, cluster_bytes, depth + 1);
    }
    return used;
}

FreeSpace floppy_figures(const fs::path& root) {
    const fat::Bpb& bpb = fat::floppy_format_of_size(fat::kFloppy144Bytes)->bpb;
    const fat::Layout layout = *fat::layout_of(bpb, nullptr);
    Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    unsigned long long used = dir ? clusters_below(dir.get(), root, layout.cluster_bytes, 0) : 0;
    auto avail = static_cast<unsigned>(layout.clusters -
                                       std::min<unsigned long long>(used, layout.clusters));
    return FreeSpace{avail, layout.clusters, layout.sector_bytes, bpb.sectors_per_cluster};
}

}  // namespace

std::shared_ptr<const image::Volume> volume_at(const fs::path& file, std::string* why) {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) {
        if (why) *why = std::strerror(errno);
        return nullptr;
    }
    CachedVolume& c = volume_cache()[file.string()];
    const bool same = c.dev == st.st_dev && c.ino == st.st_ino && c.size == st.st_size &&
                      c.mtime.tv_sec == st.st_mtim.tv_sec &&
                      c.mtime.tv_nsec == st.st_mtim.tv_nsec && (c.volume || !c.why.empty());
    if (!same) {
        c = CachedVolume{st.st_dev, st.st_ino, st.st_size, st.st_mtim, nullptr, {}};
        c.volume = image::Volume::open(file, &c.why);
    }
    if (why) *why = c.why;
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
    held.path = disk.path.native();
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

Disk look_at(int drive) {
    Disk disk;
    if (drive < 0 || drive >= kDrives || machine().drives[drive].kind == DriveKind::None) {
        disk.error = dos::E_INVALID_DRIVE;
        return disk;
    }
    const Drive& d = machine().drives[drive];
    auto path = drive_root(drive);
    if (!path) {
        disk.error = d.kind == DriveKind::Floppy ? dos::E_NOT_READY : dos::E_INVALID_DRIVE;
        return disk;
    }
    disk.path = *path;
    struct stat st;
    if (::stat(path->c_str(), &st) != 0) {
        disk.error = dos::E_NOT_READY;  // the disk's folder or file is gone: as good as no disk
    } else if (S_ISREG(st.st_mode)) {
        disk.image = volume_at(*path);
        if (!disk.image) disk.error = dos::E_GENERAL_FAILURE;
    } else if (!S_ISDIR(st.st_mode)) {
        disk.error = dos::E_NOT_READY;
    } else {
        disk.dev = st.st_dev;
        disk.ino = st.st_ino;
    }
    return disk;
}

}  // namespace

int resolve_on_image(Resolved& out, bool wildcards) {
    const image::Volume& v = *out.image;
    out.readonly_drive = true;
    out.image_dir = v.root();
    const auto& parts = out.dos.parts;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        image::Node next;
        int e = is_device_name(parts[i]) ? dos::E_FILE_NOT_FOUND
                                         : v.find(out.image_dir, parts[i], next);
        if (e == dos::E_FILE_NOT_FOUND || (e == 0 && !next.is_dir())) return dos::E_PATH_NOT_FOUND;
        if (e) return e;
        out.image_dir = std::move(next);
    }
    if (parts.empty()) {
        out.image_entry = out.image_dir;
        out.exists = out.is_dir = true;
        return dos::E_OK;
    }
    const std::string& last = parts.back();
    out.name = last;
    out.device = !(wildcards && has_wildcards(last)) && is_device_name(last);
    if (wildcards && has_wildcards(last)) {
        // The directory must be readable for a search in it to mean anything.
        std::vector<image::Node> entries;
        return v.list(out.image_dir, entries);
    }
    if (out.device) return dos::E_OK;
    int e = v.find(out.image_dir, last, out.image_entry);
    if (e == dos::E_FILE_NOT_FOUND) return dos::E_OK;
    if (e) return e;
    out.exists = true;
    out.is_dir = out.image_entry.is_dir();
    return dos::E_OK;
}

int open_on_image(const Resolved& entry) {
    Fd mem(::memfd_create("dos-image-file", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!mem) {
        dos::doserrno = dos_error_of(errno);
        return -1;
    }
    if (int e = entry.image->copy_to(entry.image_entry, mem.get())) {
        dos::doserrno = e;
        return -1;
    }
    // What a copy keeps of it: plain permissions and the file's DOS date.
    ::fchmod(mem.get(), (entry.image_entry.attr & fat::kReadOnly) ? 0444 : 0644);
    const std::time_t t = time_of(entry.image_entry.date, entry.image_entry.time);
    const timespec times[2] = {{t, 0}, {t, 0}};
    ::futimens(mem.get(), times);
    ::fcntl(mem.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    // A read-only descriptor of it, at its start.
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", mem.get());
    int fd = ::open(self, O_RDONLY | O_CLOEXEC);
    if (fd < 0) dos::doserrno = dos_error_of(errno);
    return fd;
}

std::vector<Entry> list_on_image(const Resolved& dir, std::string_view pattern, int attributes) {
    std::vector<Entry> out;
    std::vector<image::Node> nodes;
    if (dir.image->list(dir.image_dir, nodes) != 0) return out;
    for (const image::Node& n : nodes) {
        if ((n.attr & (fat::kHidden | fat::kSystem)) & ~attributes) continue;
        if (wildcard_match(pattern, n.name)) out.push_back(entry_of(n));
    }
    return out;  // in the order the directory stores them, as DOS finds them
}

}  // namespace pc::dosfs::detail

namespace pc::dosfs {

std::vector<Entry> list_entries(const Resolved& dir, std::string_view pattern, int attributes) {
    if (dir.image) return detail::list_on_image(dir, pattern, attributes);
    return list_directory(dir.dir.get(), dir.root, pattern);
}

std::string volume_label(int drive) {
    detail::Disk disk = detail::disk_in(drive);
    return disk.image ? disk.image->label() : std::string();
}

std::optional<FreeSpace> disk_free_space(int drive) {
    detail::Disk disk = detail::disk_in(drive);
    if (disk.error) return std::nullopt;
    if (disk.image) {
        const fat::Layout& l = disk.image->layout();
        return FreeSpace{disk.image->free_clusters(), l.clusters, l.sector_bytes,
                         disk.image->bpb().sectors_per_cluster};
    }
    if (machine().drives[drive].kind == DriveKind::Floppy) return detail::floppy_figures(disk.path);
    struct statvfs vfs;
    if (::statvfs(disk.path.c_str(), &vfs) != 0) return std::nullopt;
    return fat16_form(static_cast<unsigned long long>(vfs.f_blocks) * vfs.f_frsize,
                      static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize);
}

int read_disk_sectors(int drive, int head, int track, int sector, int count, void* buffer) {
    constexpr int kNotReady = 0x80, kSectorNotFound = 0x04;
    detail::Disk disk = detail::disk_in(drive);
    if (!disk.image) {
        if (disk.error) return kNotReady;
        // A directory disk has no sectors to give: an inserted one reads zeros.
        if (buffer && count > 0) std::memset(buffer, 0, static_cast<std::size_t>(count) * 512);
        return 0;
    }
    const fat::Bpb& b = disk.image->bpb();
    if (sector < 1 || sector > b.sectors_per_track || head < 0 || head >= b.heads || track < 0)
        return kSectorNotFound;
    if (count <= 0) return 0;
    const uint64_t lba = (static_cast<uint64_t>(track) * b.heads + static_cast<uint64_t>(head)) *
                             b.sectors_per_track +
                         static_cast<uint64_t>(sector - 1);
    // A verify (no buffer) reads into a scratch buffer: the sectors must be there all the same.
    std::vector<uint8_t> scratch;
    if (!buffer) {
        scratch.resize(static_cast<std::size_t>(count) * fat::kSectorBytes);
        buffer = scratch.data();
    }
    return disk.image->read_sectors(lba, static_cast<unsigned>(count), buffer) ? 0
                                                                               : kSectorNotFound;
}

}  // namespace pc::dosfs
