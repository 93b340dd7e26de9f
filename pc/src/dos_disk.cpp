// DOS free-space query. A drive with reported figures (--dfree) gives exactly those; otherwise
// the host file system's figures are put in the form a FAT16 disk would give them: 512-byte
// sectors, at most 65,535 clusters of at most 64 sectors, so at most 2 GiB.
#include <sys/statvfs.h>

#include <algorithm>

#include "pc/dos.h"
#include "pc/dosfs.h"
#include "pc/machine.h"

namespace dos {

namespace {

constexpr unsigned kSector = 512;
constexpr unsigned kMaxClusters = 65535;
constexpr unsigned kMaxSectorsPerCluster = 64;

}  // namespace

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
    unsigned long long total = static_cast<unsigned long long>(vfs.f_blocks) * vfs.f_frsize;
    unsigned long long avail = static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
    unsigned sclus = 1;
    while (sclus < kMaxSectorsPerCluster && total / (kSector * sclus) > kMaxClusters) sclus *= 2;
    unsigned long long cluster = static_cast<unsigned long long>(kSector) * sclus;
    unsigned total_clusters = static_cast<unsigned>(std::min<unsigned long long>(total / cluster, kMaxClusters));
    unsigned avail_clusters = static_cast<unsigned>(std::min<unsigned long long>(avail / cluster, total_clusters));
    *info = dfree{avail_clusters, total_clusters, kSector, sclus};
}

}  // namespace dos
