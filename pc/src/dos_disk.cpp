// DOS free-space query. A drive with reported figures (--dfree) gives exactly those; otherwise
// the host file system's figures are put in the form a FAT16 disk would give them: 512-byte
// sectors, at most 65,535 clusters of at most 64 sectors, so at most 2 GiB.
#include <sys/statvfs.h>

#include <algorithm>

#include "pc/dos.h"
#include "pc/dosfs.h"
#include "pc/machine.h"

namespace {

constexpr unsigned kSector = 512;
constexpr unsigned kMaxClusters = 65535;
constexpr unsigned kMaxSectorsPerCluster = 64;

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
    struct statvfs vfs;
    if (::statvfs(root.c_str(), &vfs) != 0) return;
    auto f = pc::dosfs::fat16_form(static_cast<unsigned long long>(vfs.f_blocks) * vfs.f_frsize,
                                   static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize);
    *info = dfree{f.avail, f.total, f.bsec, f.sclus};
}

}  // namespace dos
