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

using pc::Result;

namespace {

namespace fat = pc::fat;

// Builds the whole floppy image in memory, in two passes over the entries and one over the
// directories. The first pass counts the names in each directory, the second hands out clusters,
// copies file contents and collects directory entries, and the last writes those entries into the
// space reserved for them. Directories are keyed by their path with its closing slash, the root by
// the empty string. A directory must come before its contents in the list, and whatever does not
// fit ends in an Error.
struct Dir {
    uint32_t cluster = 0;  // 0: the root
    uint32_t parent = 0;
    std::vector<fat::DirEntry> entries;
    uint32_t clusters = 0;
};

std::string parent_of(const std::string& path) {
    // The closing slash goes first, so that a directory yields its parent and not itself: A/B/
    // gives A/, and A/ gives the empty root key. The result keeps its slash to match the keys of
    // dirs. The path must not be empty.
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
    // 32-bit FNV-1a over the label; the date is then mixed into the upper half and the time into
    // the lower.
    uint32_t h = 2166136261u;
    for (char c : label) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
    return h ^ (static_cast<uint32_t>(date) << 16 | time);
}

// The image as it is written: boot sector and FAT head at once, then clusters handed out from
// 2 upwards, and the second FAT copied from the first at the end.
class Floppy {
  public:
    Floppy(const std::string& label, uint16_t date, uint16_t time) : label_(label) {
        fat::Bpb bpb = fat::floppy_format_of_size(kFloppyImageBytes)->bpb;
        bpb.extended = true;
        bpb.volume_id = volume_id(label, date, time);
        bpb.label = fat::stored_label(label);
        std::memcpy(bpb.fs_type.data(), "FAT12   ", 8);
        layout_ = fat::layout_of(bpb).value();
        image_.assign(layout_.volume_bytes, 0);
        const auto boot = fat::boot_sector(bpb);
        std::copy(boot.begin(), boot.end(), image_.begin());
        fat::set_fat_entry(fat_table(), 12, 0, 0xf00 | bpb.media);
        fat::set_fat_entry(fat_table(), 12, 1, fat::end_of_chain(12));
    }

    // Consecutive clusters for `bytes`, chained: the first (0 for no bytes), or a failure
    // naming `what` when the disk is full.
    Result<uint32_t> allocate(std::size_t bytes, const std::string& what) {
        if (bytes == 0) return 0u;
        const auto count =
            static_cast<uint32_t>((bytes + layout_.cluster_bytes - 1) / layout_.cluster_bytes);
        if (next_ + count > layout_.clusters + 2)
            return pc::fail(label_ + ": " + what + " does not fit on a 1.44 MB floppy");
        const uint32_t first = next_;
        for (uint32_t c = first; c < first + count; ++c)
            fat::set_fat_entry(fat_table(), 12, c,
                               c + 1 < first + count ? c + 1 : fat::end_of_chain(12));
        next_ += count;
        return first;
    }

    void write_data(uint32_t cluster, const std::vector<uint8_t>& data) {
        std::copy(data.begin(), data.end(),
                  image_.begin() + static_cast<std::ptrdiff_t>(layout_.cluster_offset(cluster)));
    }

    // The slots of directory `path` ("" the root) with its entries.
    Result<void> write_directory(const std::string& path, const Dir& dir, uint16_t date,
                                 uint16_t time) {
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
        uint64_t at = path.empty() ? layout_.root_offset : layout_.cluster_offset(dir.cluster);
        if (path.empty()) {
            const std::size_t room = layout_.root_bytes / fat::kEntryBytes;
            if (slots.size() > room)
                return pc::fail(label_ + ": " + std::to_string(slots.size()) +
                                " names in the root, a floppy takes " + std::to_string(room));
        }
        for (const fat::DirEntry& slot : slots) {
            fat::encode_entry(slot, {image_.data() + at, fat::kEntryBytes});
            at += fat::kEntryBytes;
        }
        return {};
    }

    std::vector<uint8_t> finish() && {
        std::copy(
            fat_table().begin(), fat_table().end(),
            image_.begin() + static_cast<std::ptrdiff_t>(layout_.fat_offset + layout_.fat_bytes));
        return std::move(image_);
    }

  private:
    std::span<uint8_t> fat_table() {
        return {image_.data() + layout_.fat_offset, layout_.fat_bytes};
    }

    std::string label_;
    fat::Layout layout_;
    std::vector<uint8_t> image_;
    uint32_t next_ = 2;
};

// The directories by path ("" the root, "HELP/"), the root holding the label; and how many
// entries each will hold, since a directory's size must be known before its clusters are.
Result<std::map<std::string, Dir>> directories_of(const std::string& label,
                                                  const std::vector<ImageEntry>& entries,
                                                  uint16_t date, uint16_t time,
                                                  std::map<std::string, std::size_t>& count_in) {
    std::map<std::string, Dir> dirs;
    dirs[""];
    fat::DirEntry volume;
    volume.name = fat::stored_label(label);
    volume.attr = fat::kVolumeLabel;
    volume.date = date;
    volume.time = time;
    if (!label.empty()) dirs[""].entries.push_back(volume);
    for (const ImageEntry& e : entries) {
        const std::string parent = parent_of(e.dos_path);
        if (!dirs.count(parent) && parent != "")
            return pc::fail("image " + label + ": " + e.dos_path + " comes before its directory");
        ++count_in[parent];
        if (e.dos_path.back() == '/') dirs[e.dos_path];
    }
    return dirs;
}

}  // namespace

Result<std::vector<uint8_t>> floppy_image(const std::string& label,
                                          const std::vector<ImageEntry>& entries, uint16_t date,
                                          uint16_t time) {
    if (label.size() > 11) return pc::fail("the volume label " + label + " is longer than 11");
    Floppy floppy(label, date, time);
    std::map<std::string, std::size_t> count_in;
    auto planned = directories_of(label, entries, date, time, count_in);
    if (!planned) return planned.failure();
    std::map<std::string, Dir>& dirs = *planned;
    for (const ImageEntry& e : entries) {
        fat::DirEntry d;
        d.name = fat::stored_name(name_of(e.dos_path));
        d.date = e.date;
        d.time = e.time;
        const bool directory = e.dos_path.back() == '/';
        const auto cluster = floppy.allocate(
            directory ? (count_in[e.dos_path] + 2) * fat::kEntryBytes : e.data.size(), e.dos_path);
        if (!cluster) return cluster.failure();
        d.cluster = *cluster;
        if (directory) {
            Dir& dir = dirs[e.dos_path];
            dir.parent = dirs[parent_of(e.dos_path)].cluster;
            dir.cluster = *cluster;
            d.attr = fat::kDirectory;
        } else {
            d.attr = fat::kArchive;
            d.size = static_cast<uint32_t>(e.data.size());
            if (d.cluster) floppy.write_data(d.cluster, e.data);
        }
        dirs[parent_of(e.dos_path)].entries.push_back(d);
    }
    for (const auto& [path, dir] : dirs)
        if (auto written = floppy.write_directory(path, dir, date, time); !written)
            return written.failure();
    return std::move(floppy).finish();
}

}  // namespace mkdisks
