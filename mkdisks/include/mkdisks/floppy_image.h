// A 1.44 MB FAT12 floppy image written in memory from a list of files and directories, laid
// out by the machine's own FAT rules (pc/fat.h): boot sector, two FATs, the root with the volume
// label first, then each directory and file in the order given, each in consecutive clusters.
// DOS paths with '/' between directories, upper case; parents come before their children.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/result.h"

namespace mkdisks {

struct ImageEntry {
    std::string dos_path;  // "HX1.EXE", "HELP/", "HELP/KEYS.HLP"; a directory ends in '/'
    std::vector<uint8_t> data;
    uint16_t date = 0;  // DOS packed
    uint16_t time = 0;
};

// The image bytes. It fails when the entries do not fit (root or data area full), a
// parent is missing, or the label is longer than 11 characters.
pc::Result<std::vector<uint8_t>> floppy_image(const std::string& label,
                                              const std::vector<ImageEntry>& entries, uint16_t date,
                                              uint16_t time);

}  // namespace mkdisks
