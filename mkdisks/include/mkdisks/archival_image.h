// A raw floppy image written in one of the archival formats people keep old disks in, through
// libdsk: ImageDisk (.IMD) or TeleDisk (.TD0), track by track with the geometry its boot
// sector gives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/result.h"

namespace mkdisks {

enum class ImageFormat { Raw, ImageDisk, TeleDisk };

// "raw", "imd", "td0" -> the format; nullopt for anything else.
std::optional<ImageFormat> image_format_named(std::string_view name);
// The file name extension of a format: ".IMG", ".IMD", ".TD0".
std::string image_extension(ImageFormat format);

// Writes `raw` (a FAT floppy image) to `file` in `format` (not Raw). Fails when libdsk
// refuses it or the boot sector gives no floppy geometry.
pc::Result<void> write_archival_image(const std::filesystem::path& file,
                                      const std::vector<uint8_t>& raw, ImageFormat format);

}  // namespace mkdisks
