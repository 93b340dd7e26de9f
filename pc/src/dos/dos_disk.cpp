// DOS free-space query. A drive with reported figures (--dfree) gives exactly those; otherwise
// the disk's own (see disk_free_space: an image its real figures, a floppy drive's folder those
// of the 1.44 MB disk it stands for, any other folder the host file system's in FAT16 form).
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
    if (pc::dosfs::drive_state(d) != E_OK) return;
    const pc::Drive& entry = pc::machine().drives[d];
    if (entry.has_dfree) {
        *info = dfree{entry.dfree[0], entry.dfree[1], entry.dfree[2], entry.dfree[3]};
        return;
    }
    if (auto f = pc::dosfs::disk_free_space(d))
        *info = dfree{f->avail, f->total, f->bsec, f->sclus};
}

}  // namespace dos
