// Fuzz target: the FAT image reader on damaged images. The input overwrites the start of a
// small valid 160 KB floppy image (boot sector, FATs, root, then the data of a file and a
// subdirectory); an input longer than the image is the whole image. Whatever it holds, opening
// either refuses it or gives a volume whose every directory lists and every file reads without
// a hang, a crash or a read outside the file.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pc/fat.h"
#include "pc/fat_image.h"

namespace fs = std::filesystem;
namespace fat = pc::fat;

namespace {

// A.TXT (cluster 2), SUB (cluster 3) holding B.TXT (cluster 4), label FUZZ.
std::vector<uint8_t> base_image() {
    fat::Bpb bpb = fat::floppy_formats()[0].bpb;
    bpb.extended = true;
    bpb.label = fat::stored_label("FUZZ");
    const fat::Layout l = fat::layout_of(bpb).value();
    std::vector<uint8_t> img(l.volume_bytes, 0);
    const auto boot = fat::boot_sector(bpb);
    std::copy(boot.begin(), boot.end(), img.begin());
    for (uint32_t copy = 0; copy < bpb.fats; ++copy) {
        std::span<uint8_t> table(img.data() + l.fat_offset + copy * l.fat_bytes, l.fat_bytes);
        fat::set_fat_entry(table, 12, 0, 0xf00 | bpb.media);
        fat::set_fat_entry(table, 12, 1, fat::end_of_chain(12));
        for (uint32_t c = 2; c <= 4; ++c) fat::set_fat_entry(table, 12, c, fat::end_of_chain(12));
    }
    auto put = [&](uint64_t at, const char* name, uint8_t attr, uint32_t cluster, uint32_t size) {
        fat::DirEntry e;
        e.name = attr == fat::kVolumeLabel ? fat::stored_label(name) : fat::stored_name(name);
        e.attr = attr;
        e.cluster = cluster;
        e.size = size;
        fat::encode_entry(e, {img.data() + at, fat::kEntryBytes});
    };
    put(l.root_offset, "FUZZ", fat::kVolumeLabel, 0, 0);
    put(l.root_offset + 32, "A.TXT", fat::kArchive, 2, 5);
    put(l.root_offset + 64, "SUB", fat::kDirectory, 3, 0);
    put(l.cluster_offset(3), ".", fat::kDirectory, 3, 0);
    put(l.cluster_offset(3) + 32, "..", fat::kDirectory, 0, 0);
    put(l.cluster_offset(3) + 64, "B.TXT", fat::kArchive, 4, 3);
    std::copy_n("alpha", 5, img.begin() + static_cast<std::ptrdiff_t>(l.cluster_offset(2)));
    std::copy_n("bet", 3, img.begin() + static_cast<std::ptrdiff_t>(l.cluster_offset(4)));
    return img;
}

void walk(const pc::image::Volume& v, const pc::image::Node& dir, int depth) {
    if (depth > 64) std::abort();  // a cycle the reader let through
    std::vector<pc::image::Node> entries;
    if (v.list(dir, entries) != 0) return;
    for (const auto& n : entries) {
        if (n.is_dir()) {
            walk(v, n, depth + 1);
        } else {
            std::string data;
            if (v.read(n, data) == 0 && data.size() != n.size) std::abort();
        }
    }
}

// The image file the reader opens, removed at exit.
struct TempFile {
    fs::path path;
    TempFile() {
        std::string templ = (fs::temp_directory_path() / "fuzz-fat-XXXXXX").string();
        const int fd = ::mkstemp(templ.data());
        if (fd < 0) std::abort();
        ::close(fd);
        path = templ;
    }
    ~TempFile() {
        std::error_code ec;
        fs::remove(path, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<uint8_t> base = base_image();
    static TempFile temp;
    const fs::path& file = temp.path;
    std::vector<uint8_t> img = size >= base.size() ? std::vector<uint8_t>(data, data + size) : base;
    if (size < base.size()) std::copy(data, data + size, img.begin());
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
    auto v = pc::image::Volume::open(file).value_or(nullptr);
    if (v) {
        walk(*v, v->root(), 0);
        std::vector<uint8_t> sector(fat::kSectorBytes);
        for (uint64_t s : {uint64_t{0}, uint64_t{1}, v->file_bytes() / sector.size()})
            v->read_sectors(s, 1, sector.data());
        (void)v->label();
        (void)v->free_clusters();
    }
    return 0;
}
