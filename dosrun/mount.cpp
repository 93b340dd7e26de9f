// The drives' containers decoded into disks before anything runs (see options.h), so that the
// key script's disk numbers and the drive table both see the disks an archive holds.
#include "containers/containers.h"
#include "options.h"

namespace dosrun {

pc::Result<void> mount_containers(Options& options) {
    for (auto& [letter, d] : options.drives) {
        std::vector<pc::containers::Mounted> disks;
        for (const auto& path : d.disks) {
            if (auto mounted = pc::containers::mount_disks(path, disks); !mounted) {
                return pc::fail("--drive " + std::string(1, letter) + ": '" + path.string() +
                                "' is a damaged image: " + mounted.why());
            }
        }
        if (!is_floppy(letter) && disks.size() > 1) {
            return pc::fail("--drive " + std::string(1, letter) +
                            ": only the floppy drives A and B take a disk set");
        }
        d.disks.clear();
        d.names.clear();
        d.archive_members.clear();
        for (auto& m : disks) {
            d.disks.push_back(std::move(m.path));
            d.names.push_back(std::move(m.name));
            d.archive_members.push_back(m.archive_member);
        }
    }
    return {};
}

}  // namespace dosrun
