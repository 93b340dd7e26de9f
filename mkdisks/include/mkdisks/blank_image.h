// An empty FAT disk image: a standard floppy, or a hard disk (FAT12 below 16 MB, FAT16 up to
// 2 GB) either as one volume from the file's first sector or behind an MBR partition table
// with one active partition, as PC emulators expect of a hard disk. Laid out by the machine's
// own FAT rules (pc/fat.h). Sizes in bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/fat.h"
#include "pc/result.h"

namespace mkdisks {

inline constexpr uint64_t kMaxBlankBytes = uint64_t{2} << 30;  // FAT16's 2 GB
inline constexpr uint64_t kMinHardDiskBytes = uint64_t{1} << 20;

// "1.44M" and the other floppy names (pc/fat.h's formats, any case), or a whole number of
// bytes with K, M or G (1024-based); anything else fails.
pc::Result<uint64_t> parse_size(std::string_view text);

// The layout of a blank image of `bytes`: the file's size (a hard disk's rounded down to whole
// cylinders), the volume's BPB, where the volume starts in the file (0, or behind the MBR) and
// the MBR sector when partitioned. It fails for a size that is
// neither a floppy nor a hard disk from 1 MB to 2 GB (more needs FAT32), and for a floppy that
// is to be partitioned.
struct BlankLayout {
    uint64_t file_bytes = 0;
    pc::fat::Bpb bpb;
    uint64_t volume_offset = 0;
    std::optional<std::vector<uint8_t>> mbr;
};
pc::Result<BlankLayout> blank_layout(uint64_t bytes, bool partitioned);

// Writes the empty image `file` (which must not exist) of `bytes` with the volume label `label`
// (empty: none; at most 11 characters DOS takes in a label, upper-cased). `volume_time` is the
// label's date and the volume serial's seed (seconds since 1970). A failure leaves no file.
pc::Result<void> write_blank_image(const std::filesystem::path& file, uint64_t bytes,
                                   const std::string& label, bool partitioned,
                                   std::int64_t volume_time);

}  // namespace mkdisks
