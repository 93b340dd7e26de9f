// DOS free-space query. A drive with reported figures (--dfree) gives exactly those; a floppy
// drive's folder gives the figures of the 1.44 MB disk it stands for; otherwise the host file
// system's figures are put in the form a FAT16 disk would give them: 512-byte sectors, at most
// 65,535 clusters of at most 64 sectors, so at most 2 GiB.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>

#include "pc/dos.h"
#include "pc/dosfs.h"
#include "pc/machine.h"

namespace {

constexpr unsigned kSector = 512;
constexpr unsigned kMaxClusters = 65535;
constexpr unsigned kMaxSectorsPerCluster = 64;

// A 1.44 MB floppy: 2,847 data clusters of one sector.
constexpr unsigned kFloppyClusters = 2847;
constexpr unsigned kDirEntryBytes = 32;
constexpr int kMaxDepth = 32;  // links inside a drive may make a directory its own descendant

unsigned long long clusters_of(unsigned long long bytes) {
    return (bytes + kSector - 1) / kSector;
}

// The clusters the files and subdirectories below an open directory would take on the floppy.
unsigned long long clusters_below(int dir_fd, const std::filesystem::path& root, int depth) {
    unsigned long long used = 0;
    for (const auto& entry : pc::dosfs::list_directory(dir_fd, root)) {
        if (!entry.is_dir) {
            used += clusters_of(entry.size);
            continue;
        }
        if (depth >= kMaxDepth) continue;
        pc::dosfs::Fd sub(
            ::openat(dir_fd, entry.host_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!sub) continue;
        auto inside = pc::dosfs::list_directory(sub.get(), root);
        // A subdirectory is itself a file of entries, "." and ".." among them.
        used += std::max<unsigned long long>(1, clusters_of((inside.size() + 2) * kDirEntryBytes));
        used += clusters_below(sub.get(), root, depth + 1);
    }
    return used;
}

dos::dfree floppy_figures(const std::filesystem::path& root) {
    pc::dosfs::Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    unsigned long long used = dir ? clusters_below(dir.get(), root, 0) : 0;
    auto avail = static_cast<unsigned>(kFloppyClusters -
                                       std::min<unsigned long long>(used, kFloppyClusters));
    return dos::dfree{avail, kFloppyClusters, kSector, 1};
}

}  // namespace

namespace pc::dosfs {

FreeSpace fat16_form(unsigned long long total_bytes, unsigned long long avail_bytes) {
    unsigned sclus = 1;
    while (sclus < kMaxSectorsPerCluster && total_bytes / (kSector * sclus) > kMaxClusters)
        sclus *= 2;
    unsigned long long cluster = static_cast<unsigned long long>(kSector) * sclus;
    auto total =
        static_cast<unsigned>(std::min<unsigned long long>(total_bytes / cluster, kMaxClusters));
    auto avail = static_cast<unsigned>(std::min<unsigned long long>(avail_bytes / cluster, total));
    return FreeSpace{avail, total, kSector, sclus};
}

}  // namespace pc::dosfs

namespace dos {

void getdfree(unsigned char drive, dfree* info) {
    *info = dfree{0, 0, 0, 0xFFFF};
    int d = drive == 0 ? getdisk() : drive - 1;
    std::filesystem::path root;
    if (pc::dosfs::drive_state(d, &root) != E_OK) return;
    const pc::Drive& entry = pc::machine().drives[d];
    if (entry.has_dfree) {
        *info = dfree{entry.dfree[0], entry.dfree[1], entry.dfree[2], entry.dfree[3]};
        return;
    }
    if (entry.kind == pc::DriveKind::Floppy && std::filesystem::is_directory(root)) {
        *info = floppy_figures(root);
        return;
    }
    struct statvfs vfs;
    if (::statvfs(root.c_str(), &vfs) != 0) return;
    auto f = pc::dosfs::fat16_form(static_cast<unsigned long long>(vfs.f_blocks) * vfs.f_frsize,
                                   static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize);
    *info = dfree{f.avail, f.total, f.bsec, f.sclus};
}

}  // namespace dos
