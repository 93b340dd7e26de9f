// Writing an empty FAT image (see mkdisks/blank_image.h). A hard disk gets the geometry a BIOS
// of the period would give it (63 sectors a track, the fewest heads that keep it within 1,024
// cylinders); a partitioned one starts its partition on the second track and ends it on a
// cylinder, as FDISK did. The clusters are the smallest that keep FAT12 within 4,084 and FAT16
// within 65,524 of them. A hard disk's size is whole cylinders: the size asked for, rounded down.
// Only the boot sectors, the FATs and the root are written; the data
// area is left a hole in the file.
#include "mkdisks/blank_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "mkdisks/disk_set.h"
#include "mkdisks/sfx_archive.h"
#include "pc/dos_path.h"

namespace mkdisks {

using pc::Result;

namespace {

namespace fat = pc::fat;

constexpr uint32_t kSector = 512;
constexpr uint32_t kTrackSectors = 63;
constexpr uint32_t kPartitionStart = kTrackSectors;  // the second track
constexpr uint64_t kFat12Below = uint64_t{16} << 20;
constexpr uint32_t kMaxFat12Clusters = 4084;
constexpr uint32_t kMaxFat16Clusters = 65524;
constexpr uint16_t kHardDiskRootEntries = 512;
constexpr std::string_view kBlankDiskMessage =
    "\r\nThis is not a system disk.\r\nPress any key to start from another disk.\r\n";

void put16(std::vector<uint8_t>& b, std::size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t>& b, std::size_t at, uint32_t v) {
    put16(b, at, v & 0xffff);
    put16(b, at + 2, v >> 16);
}

// The fewest heads (of 16, 32, 64, 128, 255) that keep the disk within 1,024 cylinders.
uint16_t heads_for(uint64_t sectors) {
    for (uint16_t heads : {16, 32, 64, 128})
        if (sectors / (uint64_t{heads} * kTrackSectors) <= 1024) return heads;
    return 255;
}

// A sector's CHS address as a partition entry holds it (cylinders past 1,023 held at 1,023).
void put_chs(std::vector<uint8_t>& b, std::size_t at, uint64_t lba, uint16_t heads) {
    uint64_t cylinder = lba / (uint64_t{heads} * kTrackSectors);
    uint32_t head = static_cast<uint32_t>((lba / kTrackSectors) % heads);
    uint32_t sector = static_cast<uint32_t>(lba % kTrackSectors) + 1;
    if (cylinder > 1023) {
        cylinder = 1023;
        head = heads - 1u;
        sector = kTrackSectors;
    }
    b[at] = static_cast<uint8_t>(head);
    b[at + 1] = static_cast<uint8_t>(sector | ((cylinder >> 2) & 0xc0));
    b[at + 2] = static_cast<uint8_t>(cylinder & 0xff);
}

// The hard-disk BPB for a volume of `sectors` (at most; a volume too large for FAT16's
// clusters is made as large as they allow), FAT12 or FAT16.
fat::Bpb hard_disk_bpb(uint64_t sectors, uint16_t heads, uint32_t hidden, bool fat12) {
    const int bits = fat12 ? 12 : 16;
    const uint32_t max_clusters = fat12 ? kMaxFat12Clusters : kMaxFat16Clusters;
    fat::Bpb b;
    b.bytes_per_sector = kSector;
    b.reserved_sectors = 1;
    b.fats = 2;
    b.root_entries = kHardDiskRootEntries;
    b.media = 0xf8;
    b.sectors_per_track = kTrackSectors;
    b.heads = heads;
    b.hidden_sectors = hidden;
    b.extended = true;
    b.drive_number = 0x80;
    std::memcpy(b.fs_type.data(), fat12 ? "FAT12   " : "FAT16   ", 8);
    const uint32_t root_sectors = kHardDiskRootEntries * fat::kEntryBytes / kSector;
    for (uint32_t spc = 1; spc <= 64; spc *= 2) {
        // The FAT's size and the clusters it covers depend on each other: grown until it holds
        // an entry for each cluster.
        uint32_t fat_sectors = 1;
        uint64_t clusters = 0;
        for (;;) {
            const uint64_t overhead = 1 + 2ull * fat_sectors + root_sectors;
            clusters = sectors > overhead ? (sectors - overhead) / spc : 0;
            const uint64_t need = ((clusters + 2) * bits / 8 + kSector - 1) / kSector;
            if (need <= fat_sectors) break;
            fat_sectors = static_cast<uint32_t>(need);
        }
        if (clusters > max_clusters && spc < 64) continue;
        if (clusters > max_clusters) {
            // The largest clusters and still too many: the volume ends where FAT16 does.
            clusters = max_clusters;
            fat_sectors =
                static_cast<uint32_t>(((clusters + 2) * bits / 8 + kSector - 1) / kSector);
            sectors = 1 + 2ull * fat_sectors + root_sectors + clusters * spc;
        }
        b.sectors_per_cluster = static_cast<uint8_t>(spc);
        b.sectors_per_fat = static_cast<uint16_t>(fat_sectors);
        b.total_sectors = static_cast<uint32_t>(sectors);
        return b;
    }
    return b;
}

// The MBR: no boot code (the disk is not bootable), one active partition of `type`.
std::vector<uint8_t> mbr_sector(uint32_t start, uint32_t count, uint8_t type, uint16_t heads) {
    std::vector<uint8_t> s(kSector, 0);
    const std::size_t e = 0x1be;
    s[e] = 0x80;
    put_chs(s, e + 1, start, heads);
    s[e + 4] = type;
    put_chs(s, e + 5, uint64_t{start} + count - 1, heads);
    put32(s, e + 8, start);
    put32(s, e + 12, count);
    s[510] = 0x55;
    s[511] = 0xaa;
    return s;
}

// The label as DOS stores it: upper case, characters DOS takes in a name.
Result<std::string> label_of(const std::string& label) {
    if (label.size() > 11) return pc::fail("the volume label " + label + " is longer than 11");
    std::string out;
    for (char c : label) {
        const auto u = static_cast<unsigned char>(c);
        const bool ok = std::isalnum(u) || c == ' ' || std::strchr("!#$%&'()-@^_`{}~", c);
        if (!ok || u >= 0x80)
            return pc::fail("the volume label " + label +
                            " holds a character DOS refuses: " + std::string(1, c));
        out += pc::dosfs::upper(c);
    }
    if (!out.empty() && out.front() == ' ')
        return pc::fail("the volume label " + label + " starts with a blank");
    return out;
}

Result<void> write_at(int fd, uint64_t at, const void* data, std::size_t bytes) {
    const auto* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t n = ::pwrite(fd, p, bytes, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return pc::fail(std::string("cannot write the image: ") + std::strerror(errno));
        p += n;
        at += static_cast<uint64_t>(n);
        bytes -= static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

Result<uint64_t> parse_size(std::string_view text) {
    for (const fat::FloppyFormat& f : fat::floppy_formats()) {
        if (f.name.size() != text.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < text.size(); ++i)
            same = same && std::toupper(static_cast<unsigned char>(text[i])) ==
                               std::toupper(static_cast<unsigned char>(f.name[i]));
        if (same) return uint64_t{f.bpb.total_sectors} * kSector;
    }
    uint64_t n = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (n > (uint64_t{1} << 50))
            return pc::fail("--size " + std::string(text) + " is too large");
        n = n * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    const std::string_view unit = text.substr(i);
    const int shift = unit.empty()                 ? 0
                      : unit == "K" || unit == "k" ? 10
                      : unit == "M" || unit == "m" ? 20
                      : unit == "G" || unit == "g" ? 30
                                                   : -1;
    if (i == 0 || shift < 0)
        return pc::fail("--size " + std::string(text) +
                        ": a floppy (360K, 720K, 1.2M, 1.44M, 2.88M) or a size such as 40M");
    return n << shift;
}

Result<BlankLayout> blank_layout(uint64_t bytes, bool partitioned) {
    BlankLayout out;
    out.file_bytes = bytes;
    if (const fat::FloppyFormat* f = fat::floppy_format_of_size(bytes)) {
        if (partitioned)
            return pc::fail(std::string(f->name) + " is a floppy, which has no partition table");
        out.bpb = f->bpb;
        out.bpb.extended = true;
        std::memcpy(out.bpb.fs_type.data(), "FAT12   ", 8);
        return out;
    }
    if (bytes > kMaxBlankBytes)
        return pc::fail("more than 2 GB needs FAT32: " + std::string(fat::kFat32Refused));
    if (bytes < kMinHardDiskBytes || bytes % kSector != 0)
        return pc::fail("a hard disk image takes from 1M to 2G in whole sectors; " +
                        std::to_string(bytes) + " bytes is no floppy either");
    // Whole cylinders, as a BIOS sees a disk (and as emulators size one from its file).
    const uint16_t heads = heads_for(bytes / kSector);
    // The kind by the size asked for: a 16 MB disk is FAT16 though its cylinders end short of it.
    const bool fat12 = bytes < kFat12Below;
    const uint64_t cylinder = uint64_t{heads} * kTrackSectors;
    const uint64_t end = bytes / kSector / cylinder * cylinder;
    out.file_bytes = end * kSector;
    if (!partitioned) {
        out.bpb = hard_disk_bpb(end, heads, 0, fat12);
        return out;
    }
    // The first track is left to the MBR.
    out.bpb = hard_disk_bpb(end - kPartitionStart, heads, kPartitionStart, fat12);
    out.volume_offset = uint64_t{kPartitionStart} * kSector;
    const uint8_t type = fat12 ? 0x01 : out.bpb.total_sectors < 65536 ? 0x04 : 0x06;
    out.mbr = mbr_sector(kPartitionStart, out.bpb.total_sectors, type, heads);
    return out;
}

namespace {

// The boot sector, the FATs and the root of the blank volume `l` into the new file `fd`.
Result<void> fill_blank(int fd, const BlankLayout& l, const fat::Layout& layout,
                        const std::string& stored, uint16_t date, uint16_t time) {
    if (::ftruncate(fd, static_cast<off_t>(l.file_bytes)) != 0)
        return pc::fail(std::string("cannot size the image: ") + std::strerror(errno));
    if (l.mbr)
        if (auto r = write_at(fd, 0, l.mbr->data(), l.mbr->size()); !r) return r;
    const uint64_t base = l.volume_offset;
    const auto boot = fat::boot_sector(l.bpb, kBlankDiskMessage);
    if (auto r = write_at(fd, base, boot.data(), boot.size()); !r) return r;
    std::vector<uint8_t> table(layout.fat_bytes, 0);
    const uint32_t media_entry = (layout.bits == 12 ? 0xf00u : 0xff00u) | l.bpb.media;
    fat::set_fat_entry(table, layout.bits, 0, media_entry);
    fat::set_fat_entry(table, layout.bits, 1, fat::end_of_chain(layout.bits));
    for (int i = 0; i < l.bpb.fats; ++i)
        if (auto r = write_at(fd, base + layout.fat_offset + uint64_t{layout.fat_bytes} * i,
                              table.data(), table.size());
            !r)
            return r;
    std::vector<uint8_t> root(layout.root_bytes, 0);
    if (!stored.empty()) {
        fat::DirEntry volume;
        volume.name = fat::stored_label(stored);
        volume.attr = fat::kVolumeLabel;
        volume.date = date;
        volume.time = time;
        fat::encode_entry(volume, {root.data(), fat::kEntryBytes});
    }
    if (auto r = write_at(fd, base + layout.root_offset, root.data(), root.size()); !r) return r;
    if (::fsync(fd) != 0)
        return pc::fail(std::string("cannot write the image: ") + std::strerror(errno));
    return {};
}

}  // namespace

Result<void> write_blank_image(const std::filesystem::path& file, uint64_t bytes,
                               const std::string& label, bool partitioned,
                               std::int64_t volume_time) {
    const Result<std::string> stored = label_of(label);
    if (!stored) return stored.failure();
    Result<BlankLayout> laid = blank_layout(bytes, partitioned);
    if (!laid) return laid.failure();
    BlankLayout& l = *laid;
    uint16_t date = 0, time = 0;
    dos_date_time_of(static_cast<std::time_t>(volume_time), date, time);
    l.bpb.label = fat::stored_label(stored->empty() ? "NO NAME" : *stored);
    // A serial from the time and the size, so that two disks made one after another differ.
    l.bpb.volume_id = (static_cast<uint32_t>(date) << 16 | time) ^
                      static_cast<uint32_t>(bytes >> 9) * 2654435761u;
    const auto layout = fat::layout_of(l.bpb);
    if (!layout) return pc::fail("no FAT layout for " + std::to_string(bytes) + " bytes");

    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return pc::fail("cannot create " + file.string() + ": " + std::strerror(errno) +
                        (errno == EEXIST ? " (it is not replaced)" : ""));
    if (auto r = fill_blank(fd, l, *layout, *stored, date, time); !r) {
        ::close(fd);
        ::unlink(file.c_str());
        return r;
    }
    if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(file.c_str());
        return pc::fail(std::string("cannot write the image: ") + std::strerror(e));
    }
    return {};
}

}  // namespace mkdisks
