// Writing a 1.44 MB FAT12 floppy image (see mkdisks/floppy_image.h). Clusters are handed out
// from 2 upwards, directories and files alike in the order given; every slot and FAT entry is
// written through pc/fat.h, the same rules the machine reads images with.
#include "mkdisks/floppy_image.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "mkdisks/disk_set.h"
#include "pc/fat.h"

namespace mkdisks {

namespace {

namespace fat = pc::fat;

struct Dir {
    uint32_t cluster = 0;  // 0: the root
    uint32_t parent = 0;
    std::vector<fat::DirEntry> entries;
    uint32_t clusters = 0;
};

std::string parent_of(const std::string& path) {
    const std::string p = path.back() == '/' ? path.substr(0, path.size() - 1) : path;
    const std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? "" : p.substr(0, slash + 1);
}

std::string name_of(const std::string& path) {
    const std::string p = path.back() == '/' ? path.substr(0, path.size() - 1) : path;
    const std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// A volume id from the label and the time, so that two disks of one set differ.
uint32_t volume_id(const std::string& label, uint16_t date, uint16_t time) {
    uint32_t h = 2166136261u;
    for (char c : label) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
    return h ^ (static_cast<uint32_t>(date) << 16 | time);
}

}  // namespace

pc::Result<std::vector<uint8_t>> floppy_image(const std::string& label,
                                              const std::vector<ImageEntry>& entries, uint16_t date,
                                              uint16_t time) {
    if (label.size() > 11) return pc::fail("the volume label " + label + " is longer than 11");
    const fat::FloppyFormat* format = fat::floppy_format_of_size(kFloppyImageBytes);
    fat::Bpb bpb = format->bpb;
    bpb.extended = true;
    bpb.volume_id = volume_id(label, date, time);
    bpb.label = fat::stored_label(label);
    std::memcpy(bpb.fs_type.data(), "FAT12   ", 8);
    const fat::Layout layout = *fat::layout_of(bpb, nullptr);
    const uint32_t cluster_bytes = layout.cluster_bytes;

    std::vector<uint8_t> image(layout.volume_bytes, 0);
    const auto boot = fat::boot_sector(bpb);
    std::copy(boot.begin(), boot.end(), image.begin());
    std::span<uint8_t> fat_table(image.data() + layout.fat_offset, layout.fat_bytes);
    fat::set_fat_entry(fat_table, 12, 0, 0xf00 | bpb.media);
    fat::set_fat_entry(fat_table, 12, 1, fat::end_of_chain(12));

    uint32_t next = 2;
    auto allocate = [&](std::size_t bytes, const std::string& what) -> pc::Result<uint32_t> {
        if (bytes == 0) return 0u;
        const auto count = static_cast<uint32_t>((bytes + cluster_bytes - 1) / cluster_bytes);
        if (next + count > layout.clusters + 2)
            return pc::fail(label + ": " + what + " does not fit on a 1.44 MB floppy");
        const uint32_t first = next;
        for (uint32_t c = first; c < first + count; ++c)
            fat::set_fat_entry(fat_table, 12, c,
                               c + 1 < first + count ? c + 1 : fat::end_of_chain(12));
        next += count;
        return first;
    };

    // Entries per directory first: a directory's size must be known before its clusters are.
    std::map<std::string, Dir> dirs;
    dirs[""];
    fat::DirEntry volume;
    volume.name = fat::stored_label(label);
    volume.attr = fat::kVolumeLabel;
    volume.date = date;
    volume.time = time;
    if (!label.empty()) dirs[""].entries.push_back(volume);
    std::map<std::string, std::size_t> count_in;
    for (const ImageEntry& e : entries) {
        const std::string parent = parent_of(e.dos_path);
        if (!dirs.count(parent) && parent != "")
            return pc::fail("image " + label + ": " + e.dos_path + " comes before its directory");
        ++count_in[parent];
        if (e.dos_path.back() == '/') dirs[e.dos_path];
    }
    for (const ImageEntry& e : entries) {
        fat::DirEntry d;
        d.name = fat::stored_name(name_of(e.dos_path));
        d.date = e.date;
        d.time = e.time;
        if (e.dos_path.back() == '/') {
            Dir& dir = dirs[e.dos_path];
            dir.parent = dirs[parent_of(e.dos_path)].cluster;
            const auto cluster =
                allocate((count_in[e.dos_path] + 2) * fat::kEntryBytes, e.dos_path);
            if (!cluster) return cluster.failure();
            dir.cluster = *cluster;
            d.attr = fat::kDirectory;
            d.cluster = dir.cluster;
        } else {
            d.attr = fat::kArchive;
            d.size = static_cast<uint32_t>(e.data.size());
            const auto cluster = allocate(e.data.size(), e.dos_path);
            if (!cluster) return cluster.failure();
            d.cluster = *cluster;
            if (d.cluster)
                std::copy(
                    e.data.begin(), e.data.end(),
                    image.begin() + static_cast<std::ptrdiff_t>(layout.cluster_offset(d.cluster)));
        }
        dirs[parent_of(e.dos_path)].entries.push_back(d);
    }

    for (auto& [path, dir] : dirs) {
        std::vector<fat::DirEntry> slots;
        if (!path.empty()) {
            fat::DirEntry dot;
            dot.attr = fat::kDirectory;
            dot.date = date;
            dot.time = time;
            dot.name = fat::stored_name(".");
            dot.cluster = dir.cluster;
            slots.push_back(dot);
            dot.name = fat::stored_name("..");
            dot.cluster = dir.parent;
            slots.push_back(dot);
        }
        slots.insert(slots.end(), dir.entries.begin(), dir.entries.end());
        uint64_t at;
        std::size_t room;
        if (path.empty()) {
            at = layout.root_offset;
            room = layout.root_bytes / fat::kEntryBytes;
            if (slots.size() > room)
                return pc::fail(label + ": " + std::to_string(slots.size()) +
                                " names in the root, a floppy takes " + std::to_string(room));
        } else {
            at = layout.cluster_offset(dir.cluster);
        }
        for (const fat::DirEntry& slot : slots) {
            fat::encode_entry(slot, {image.data() + at, fat::kEntryBytes});
            at += fat::kEntryBytes;
        }
    }
    // The second FAT is a copy of the first.
    std::copy(fat_table.begin(), fat_table.end(),
              image.begin() + static_cast<std::ptrdiff_t>(layout.fat_offset + layout.fat_bytes));
    return image;
}

}  // namespace mkdisks
