// Fuzz target: the disk containers (archival floppy formats, compressed images, archives of
// images) as dosrun mounts them. The input is the container file; whatever it holds, mounting
// either refuses it with a reason naming it, or gives disks that the FAT reader opens and reads
// whole, and no decoder's crash, hang or flood of output reaches this process.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "containers/containers.h"
#include "pc/fat_image.h"

namespace {

void walk(const pc::image::Volume& v, const pc::image::Node& dir, int depth) {
    if (depth > 64) std::abort();  // a cycle the reader let through
    std::vector<pc::image::Node> entries;
    if (v.list(dir, entries) != 0) return;
    for (const auto& e : entries) {
        if (e.is_dir()) {
            walk(v, e, depth + 1);
            continue;
        }
        std::string data;
        if (v.read(e, data) == 0 && data.size() != e.size) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = ::memfd_create("fuzz-container", MFD_CLOEXEC);
    if (fd < 0) return 0;
    for (size_t at = 0; at < size;) {
        ssize_t n = ::write(fd, data + at, size - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (auto disks = pc::containers::open_disks(path, "FUZZ.DSK")) {
        for (const auto& d : *disks) {
            auto v = pc::image::Volume::open("/proc/self/fd/" + std::to_string(d.image.get()));
            if (!v) std::abort();  // a disk handed out must be a volume
            walk(**v, (*v)->root(), 0);
        }
    } else if (disks.why().rfind("FUZZ.DSK", 0) != 0) {
        std::abort();  // the reason names the file
    }
    ::close(fd);
    return 0;
}
