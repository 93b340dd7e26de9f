// The FAT12/FAT16 on-disk layout, shared by the machine's image reader and mkdisks' image
// writer: boot sector and BIOS parameter block, the standard floppy formats, the MBR partition
// table, FAT entries and 32-byte directory entries. Pure functions over bytes; offsets are in
// bytes from the start of the volume (its boot sector) unless said otherwise. Nothing here
// reads a file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pc/result.h"

namespace pc::fat {

inline constexpr std::size_t kSectorBytes = 512;  // boot sector and MBR size, BIOS sector size
inline constexpr std::size_t kEntryBytes = 32;    // one directory entry
inline constexpr uint64_t kFloppy144Bytes = 1'474'560;  // the 1.44 MB floppy, the disk set's

// Directory entry attributes.
inline constexpr uint8_t kReadOnly = 0x01;
inline constexpr uint8_t kHidden = 0x02;
inline constexpr uint8_t kSystem = 0x04;
inline constexpr uint8_t kVolumeLabel = 0x08;
inline constexpr uint8_t kDirectory = 0x10;
inline constexpr uint8_t kArchive = 0x20;
inline constexpr uint8_t kLongName = 0x0f;  // a long-name piece, never a DOS name

// The BIOS parameter block as the boot sector holds it (DOS 2.0 fields, the DOS 3.31 32-bit
// counts, and the DOS 4.0 extended fields when the signature 0x29 is there).
struct Bpb {
    uint16_t bytes_per_sector = 512;
    uint8_t sectors_per_cluster = 1;
    uint16_t reserved_sectors = 1;
    uint8_t fats = 2;
    uint16_t root_entries = 224;
    uint32_t total_sectors = 2880;
    uint8_t media = 0xf0;
    uint16_t sectors_per_fat = 9;
    uint16_t sectors_per_track = 18;
    uint16_t heads = 2;
    uint32_t hidden_sectors = 0;
    // Extended boot record.
    bool extended = false;
    uint8_t drive_number = 0;
    uint32_t volume_id = 0;
    std::array<char, 11> label{};   // blank-padded
    std::array<char, 8> fs_type{};  // "FAT12   "
};

// Where things are, derived from a BPB.
struct Layout {
    int bits = 12;  // 12 or 16
    uint32_t sector_bytes = 512;
    uint32_t cluster_bytes = 512;
    uint64_t fat_offset = 0;   // first FAT
    uint32_t fat_bytes = 0;    // one FAT
    uint64_t root_offset = 0;  // fixed root directory
    uint32_t root_bytes = 0;
    uint64_t data_offset = 0;   // cluster 2
    uint32_t clusters = 0;      // data clusters: valid numbers are 2 .. clusters + 1
    uint64_t volume_bytes = 0;  // total sectors * sector size

    uint64_t cluster_offset(uint32_t cluster) const {
        return data_offset + static_cast<uint64_t>(cluster - 2) * cluster_bytes;
    }
    bool valid_cluster(uint32_t c) const { return c >= 2 && c < clusters + 2; }
};

// One standard floppy format.
struct FloppyFormat {
    std::string_view name;  // "1.44M"
    Bpb bpb;                // label and id left blank
};
std::span<const FloppyFormat> floppy_formats();
const FloppyFormat* floppy_format_of_size(uint64_t bytes);

// Why a FAT32 volume is refused: the machine is DOS 5, and FAT32 came with DOS 7.1.
inline constexpr const char* kFat32Refused = "FAT32 needs DOS 7.1; this machine is DOS 5";

// The BPB of a boot sector, or the reason there is none. A boot sector of a DOS 1.x floppy (no
// BPB) is taken from the standard format whose size is `image_bytes` and whose media byte the
// first FAT byte (`first_fat_byte`, at offset 512) names.
Result<Bpb> parse_boot_sector(std::span<const uint8_t> sector, uint64_t image_bytes,
                              int first_fat_byte);

// The layout of a BPB, or the reason it has none (FAT32-sized volumes are refused).
Result<Layout> layout_of(const Bpb& bpb);

// A boot sector for `bpb` (extended fields written), with boot code that says the disk is not
// a system disk (and what it holds, in `message`) and waits for a key.
inline constexpr std::string_view kInstallerDiskMessage =
    "\r\nThis is not a system disk: it holds Helixar installer files.\r\n"
    "Take it out and press any key.\r\n";
std::array<uint8_t, kSectorBytes> boot_sector(const Bpb& bpb,
                                              std::string_view message = kInstallerDiskMessage);

// The byte offset of the first FAT partition (FAT12, FAT16 or FAT32) in an MBR sector, or
// nullopt.
std::optional<uint64_t> first_fat_partition(std::span<const uint8_t> mbr);

// FAT entries.
uint32_t fat_entry(std::span<const uint8_t> fat, int bits, uint32_t cluster);
void set_fat_entry(std::span<uint8_t> fat, int bits, uint32_t cluster, uint32_t value);
// How many of the clusters from `first` to before `end` are free (their entry 0).
uint32_t free_entries(std::span<const uint8_t> fat, int bits, uint32_t first, uint32_t end);
uint32_t end_of_chain(int bits);  // the value written for the last cluster
bool is_end_of_chain(uint32_t value, int bits);

// A directory entry.
struct DirEntry {
    std::array<char, 11> name{};  // blank-padded name and extension, as stored
    uint8_t attr = 0;
    uint16_t time = 0;  // hhhhhmmmmmmsssss, seconds / 2
    uint16_t date = 0;  // yyyyyyymmmmddddd from 1980
    uint32_t cluster = 0;
    uint32_t size = 0;

    bool is_dir() const { return (attr & kDirectory) != 0; }
    bool is_label() const { return (attr & kVolumeLabel) != 0 && attr != kLongName; }
};

enum class Slot { End, Free, Used };
// What a 32-byte slot holds; `out` is filled for Used. A leading 0x05 stands for 0xE5.
Slot decode_entry(std::span<const uint8_t> slot, DirEntry& out);
void encode_entry(const DirEntry& entry, std::span<uint8_t> slot);

// "NAME.EXT" from the stored form ("NAME    EXT"); a label keeps its inner blanks and loses the
// trailing ones ("HX DISK 1").
std::string entry_name(const std::array<char, 11>& stored);
std::string label_text(const std::array<char, 11>& stored);
// The stored form of an 8.3 name ("HX1.EXE") or of a label (up to 11 characters).
std::array<char, 11> stored_name(std::string_view name);
std::array<char, 11> stored_label(std::string_view label);

}  // namespace pc::fat
