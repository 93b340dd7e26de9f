// The FAT on-disk layout (see pc/fat.h): boot sector fields at their offsets, the standard
// floppy formats, MBR partition entries, 12- and 16-bit FAT entries and directory slots.
// Everything is little-endian; offsets are byte offsets in the sector or slot given.
#include <algorithm>
#include <cstring>

#include "pc/fat.h"

namespace pc::fat {

namespace {

uint16_t get16(std::span<const uint8_t> b, std::size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
uint32_t get32(std::span<const uint8_t> b, std::size_t at) {
    return get16(b, at) | static_cast<uint32_t>(get16(b, at + 2)) << 16;
}
void put16(std::span<uint8_t> b, std::size_t at, unsigned v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::span<uint8_t> b, std::size_t at, uint32_t v) {
    put16(b, at, v & 0xffff);
    put16(b, at + 2, v >> 16);
}

bool power_of_two(unsigned v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// Clusters below this count make a FAT12 volume, below the second a FAT16 one.
constexpr uint32_t kFat12Limit = 4085;
constexpr uint32_t kFat16Limit = 65525;

constexpr Bpb floppy(uint32_t sectors, uint8_t media, uint8_t per_cluster, uint16_t root,
                     uint16_t per_fat, uint16_t per_track, uint16_t heads) {
    Bpb b;
    b.bytes_per_sector = 512;
    b.sectors_per_cluster = per_cluster;
    b.reserved_sectors = 1;
    b.fats = 2;
    b.root_entries = root;
    b.total_sectors = sectors;
    b.media = media;
    b.sectors_per_fat = per_fat;
    b.sectors_per_track = per_track;
    b.heads = heads;
    return b;
}

constexpr FloppyFormat kFloppies[] = {
    {"160K", floppy(320, 0xfe, 1, 64, 1, 8, 1)},
    {"180K", floppy(360, 0xfc, 1, 64, 2, 9, 1)},
    {"320K", floppy(640, 0xff, 2, 112, 1, 8, 2)},
    {"360K", floppy(720, 0xfd, 2, 112, 2, 9, 2)},
    {"720K", floppy(1440, 0xf9, 2, 112, 3, 9, 2)},
    {"1.2M", floppy(2400, 0xf9, 1, 224, 7, 15, 2)},
    {"1.44M", floppy(2880, 0xf0, 1, 224, 9, 18, 2)},
    {"2.88M", floppy(5760, 0xf0, 2, 240, 9, 36, 2)},
};

bool valid_media(unsigned m) {
    return m == 0xf0 || m >= 0xf8;
}

// Boot code at 0x3E: print the message that follows it (at 0x7C00 + its offset) through the BIOS
// teletype, wait for a key, then ask the BIOS to boot from elsewhere (int 19h).
constexpr std::size_t kCode = 0x3e;

}  // namespace

std::span<const FloppyFormat> floppy_formats() {
    return kFloppies;
}

const FloppyFormat* floppy_format_of_size(uint64_t bytes) {
    for (const FloppyFormat& f : kFloppies)
        if (static_cast<uint64_t>(f.bpb.total_sectors) * 512 == bytes) return &f;
    return nullptr;
}

Result<Bpb> parse_boot_sector(std::span<const uint8_t> s, uint64_t image_bytes,
                              int first_fat_byte) {
    if (s.size() < kSectorBytes) return fail("shorter than one boot sector");
    Bpb b;
    b.bytes_per_sector = get16(s, 0x0b);
    b.sectors_per_cluster = s[0x0d];
    b.reserved_sectors = get16(s, 0x0e);
    b.fats = s[0x10];
    b.root_entries = get16(s, 0x11);
    b.total_sectors = get16(s, 0x13);
    b.media = s[0x15];
    b.sectors_per_fat = get16(s, 0x16);
    b.sectors_per_track = get16(s, 0x18);
    b.heads = get16(s, 0x1a);
    b.hidden_sectors = get32(s, 0x1c);
    if (b.total_sectors == 0) b.total_sectors = get32(s, 0x20);
    const bool bpb_ok = (b.bytes_per_sector >= 512 && b.bytes_per_sector <= 4096 &&
                         power_of_two(b.bytes_per_sector)) &&
                        power_of_two(b.sectors_per_cluster) && b.reserved_sectors >= 1 &&
                        (b.fats == 1 || b.fats == 2) && valid_media(b.media) &&
                        b.sectors_per_fat > 0 && b.total_sectors > 0;
    // A FAT32 boot sector: no 16-bit FAT size and no fixed root, its 32-bit FAT size after the
    // DOS 3.31 fields. DOS 5 cannot read such a volume.
    const bool fat32 = b.sectors_per_fat == 0 && b.root_entries == 0 && get32(s, 0x24) != 0 &&
                       b.bytes_per_sector >= 512 && power_of_two(b.bytes_per_sector) &&
                       power_of_two(b.sectors_per_cluster) && b.fats >= 1;
    if (fat32) return fail(kFat32Refused);
    if (!bpb_ok) {
        // A DOS 1.x floppy: no BPB, the format is known from the size and the FAT's media byte.
        const FloppyFormat* f = floppy_format_of_size(image_bytes);
        if (f && first_fat_byte == f->bpb.media) return f->bpb;
        return fail("its boot sector holds no FAT parameter block");
    }
    if (s[0x26] == 0x29) {
        b.extended = true;
        b.drive_number = s[0x24];
        b.volume_id = get32(s, 0x27);
        std::memcpy(b.label.data(), &s[0x2b], 11);
        std::memcpy(b.fs_type.data(), &s[0x36], 8);
    }
    return b;
}

Result<Layout> layout_of(const Bpb& b) {
    Layout l;
    l.sector_bytes = b.bytes_per_sector;
    l.cluster_bytes = static_cast<uint32_t>(b.bytes_per_sector) * b.sectors_per_cluster;
    if (l.sector_bytes == 0 || l.cluster_bytes == 0) return fail("its sector size is zero");
    l.fat_offset = static_cast<uint64_t>(b.reserved_sectors) * l.sector_bytes;
    l.fat_bytes = static_cast<uint32_t>(b.sectors_per_fat) * l.sector_bytes;
    l.root_offset = l.fat_offset + static_cast<uint64_t>(b.fats) * l.fat_bytes;
    l.root_bytes = static_cast<uint32_t>(b.root_entries) * kEntryBytes;
    const uint64_t root_sectors = (l.root_bytes + l.sector_bytes - 1) / l.sector_bytes;
    l.data_offset = l.root_offset + root_sectors * l.sector_bytes;
    l.volume_bytes = static_cast<uint64_t>(b.total_sectors) * l.sector_bytes;
    if (b.root_entries == 0) return fail("it has no root directory (a FAT32 volume?)");
    if (l.data_offset >= l.volume_bytes) return fail("its FATs and root fill the whole volume");
    const uint64_t clusters = (l.volume_bytes - l.data_offset) / l.cluster_bytes;
    if (clusters == 0) return fail("it has no data clusters");
    if (clusters >= kFat16Limit) return fail("it is too large for FAT12 or FAT16 (FAT32?)");
    l.clusters = static_cast<uint32_t>(clusters);
    l.bits = clusters < kFat12Limit ? 12 : 16;
    // The FAT must hold an entry for every cluster, or chains would read past it.
    if (static_cast<uint64_t>(l.clusters + 2) * l.bits > static_cast<uint64_t>(l.fat_bytes) * 8)
        return fail("its FAT is too small for its clusters");
    return l;
}

std::array<uint8_t, kSectorBytes> boot_sector(const Bpb& b, std::string_view message_text) {
    std::array<uint8_t, kSectorBytes> s{};
    s[0] = 0xeb;  // jmp short to the code
    s[1] = kCode - 2;
    s[2] = 0x90;
    std::memcpy(&s[3], "MKDISKS ", 8);
    put16(s, 0x0b, b.bytes_per_sector);
    s[0x0d] = b.sectors_per_cluster;
    put16(s, 0x0e, b.reserved_sectors);
    s[0x10] = b.fats;
    put16(s, 0x11, b.root_entries);
    put16(s, 0x13, b.total_sectors <= 0xffff ? b.total_sectors : 0);
    s[0x15] = b.media;
    put16(s, 0x16, b.sectors_per_fat);
    put16(s, 0x18, b.sectors_per_track);
    put16(s, 0x1a, b.heads);
    put32(s, 0x1c, b.hidden_sectors);
    put32(s, 0x20, b.total_sectors <= 0xffff ? 0 : b.total_sectors);
    s[0x24] = b.drive_number;
    s[0x26] = 0x29;
    put32(s, 0x27, b.volume_id);
    std::memcpy(&s[0x2b], b.label.data(), 11);
    std::memcpy(&s[0x36], b.fs_type.data(), 8);

    const std::size_t message = kCode + 25;
    // clang-format off
    const uint8_t code[] = {
        0x31, 0xc0,              // xor ax, ax
        0x8e, 0xd8,              // mov ds, ax
        0xbe, static_cast<uint8_t>((0x7c00 + message) & 0xff),
              static_cast<uint8_t>((0x7c00 + message) >> 8),  // mov si, message
        0xfc,                    // cld
        0xac,                    // next: lodsb
        0x08, 0xc0,              // or al, al
        0x74, 0x06,              // jz wait
        0xb4, 0x0e,              // mov ah, 0Eh
        0xcd, 0x10,              // int 10h
        0xeb, 0xf5,              // jmp next
        0x31, 0xc0,              // wait: xor ax, ax
        0xcd, 0x16,              // int 16h
        0xcd, 0x19,              // int 19h
    };
    // clang-format on
    static_assert(sizeof code == 25);
    std::copy(std::begin(code), std::end(code), s.begin() + kCode);
    // The message and its NUL, cut to what the sector holds before its signature.
    const std::size_t room = 510 - message - 1;
    const std::string_view text = message_text.substr(0, std::min(message_text.size(), room));
    std::copy(text.begin(), text.end(), s.begin() + static_cast<std::ptrdiff_t>(message));
    s[message + text.size()] = 0;
    s[510] = 0x55;
    s[511] = 0xaa;
    return s;
}

std::optional<uint64_t> first_fat_partition(std::span<const uint8_t> mbr) {
    if (mbr.size() < kSectorBytes || mbr[510] != 0x55 || mbr[511] != 0xaa) return std::nullopt;
    for (int i = 0; i < 4; ++i) {
        const std::size_t e = 0x1be + 16 * static_cast<std::size_t>(i);
        const uint8_t type = mbr[e + 4];
        const uint32_t start = get32(mbr, e + 8);
        // FAT12, FAT16 below 32 MB, FAT16, FAT16 addressed by LBA; FAT32 (CHS, LBA) too, so
        // that its volume is refused for what it is.
        if ((type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0e || type == 0x0b ||
             type == 0x0c) &&
            start != 0)
            return static_cast<uint64_t>(start) * kSectorBytes;
    }
    return std::nullopt;
}

uint32_t fat_entry(std::span<const uint8_t> fat, int bits, uint32_t cluster) {
    if (bits == 16) {
        const std::size_t at = static_cast<std::size_t>(cluster) * 2;
        return at + 1 < fat.size() ? get16(fat, at) : 0;
    }
    const std::size_t at = static_cast<std::size_t>(cluster) * 3 / 2;
    if (at + 1 >= fat.size()) return 0;
    const unsigned word = get16(fat, at);
    return (cluster & 1) ? word >> 4 : word & 0xfff;
}

uint32_t free_entries(std::span<const uint8_t> fat, int bits, uint32_t first, uint32_t end) {
    uint32_t n = 0;
    for (uint32_t c = first; c < end; ++c)
        if (fat_entry(fat, bits, c) == 0) ++n;
    return n;
}

void set_fat_entry(std::span<uint8_t> fat, int bits, uint32_t cluster, uint32_t value) {
    if (bits == 16) {
        put16(fat, static_cast<std::size_t>(cluster) * 2, value & 0xffff);
        return;
    }
    const std::size_t at = static_cast<std::size_t>(cluster) * 3 / 2;
    unsigned word = get16(fat, at);
    word =
        (cluster & 1) ? (word & 0x000f) | (value & 0xfff) << 4 : (word & 0xf000) | (value & 0xfff);
    put16(fat, at, word);
}

uint32_t end_of_chain(int bits) {
    return bits == 16 ? 0xffff : 0xfff;
}
bool is_end_of_chain(uint32_t v, int bits) {
    return v >= (bits == 16 ? 0xfff8u : 0xff8u);
}

Slot decode_entry(std::span<const uint8_t> s, DirEntry& out) {
    if (s[0] == 0x00) return Slot::End;
    if (s[0] == 0xe5) return Slot::Free;
    std::memcpy(out.name.data(), s.data(), 11);
    if (out.name[0] == 0x05) out.name[0] = static_cast<char>(0xe5);
    out.attr = s[0x0b];
    out.time = get16(s, 0x16);
    out.date = get16(s, 0x18);
    out.cluster = get16(s, 0x1a);
    out.size = get32(s, 0x1c);
    return Slot::Used;
}

void encode_entry(const DirEntry& e, std::span<uint8_t> s) {
    std::fill(s.begin(), s.begin() + kEntryBytes, 0);
    std::memcpy(s.data(), e.name.data(), 11);
    if (s[0] == 0xe5) s[0] = 0x05;
    s[0x0b] = e.attr;
    put16(s, 0x16, e.time);
    put16(s, 0x18, e.date);
    put16(s, 0x1a, e.cluster & 0xffff);
    put32(s, 0x1c, e.size);
}

std::string entry_name(const std::array<char, 11>& stored) {
    std::string_view base(stored.data(), 8), ext(stored.data() + 8, 3);
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    while (!ext.empty() && ext.back() == ' ') ext.remove_suffix(1);
    std::string out(base);
    if (!ext.empty()) {
        out += '.';
        out += ext;
    }
    return out;
}

std::string label_text(const std::array<char, 11>& stored) {
    std::string_view text(stored.data(), 11);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
    return std::string(text);
}

std::array<char, 11> stored_name(std::string_view name) {
    std::array<char, 11> out;
    out.fill(' ');
    if (name == "." || name == "..") {
        std::copy(name.begin(), name.end(), out.begin());
        return out;
    }
    const std::size_t dot = name.find('.');
    const std::string_view base = name.substr(0, std::min<std::size_t>(dot, 8));
    std::copy(base.begin(), base.end(), out.begin());
    if (dot != std::string_view::npos) {
        const std::string_view ext = name.substr(dot + 1, 3);
        std::copy(ext.begin(), ext.end(), out.begin() + 8);
    }
    return out;
}

std::array<char, 11> stored_label(std::string_view label) {
    std::array<char, 11> out;
    out.fill(' ');
    std::copy_n(label.begin(), std::min<std::size_t>(label.size(), 11), out.begin());
    return out;
}

}  // namespace pc::fat
