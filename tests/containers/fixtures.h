// Containers made at test time by other tools than ours: a small FAT floppy by mkfs.fat and
// mcopy, its archival forms by libdsk's dsktrans, compressed forms by the usual compressors.
// Host paths.
#pragma once

#include <filesystem>
#include <string>

namespace containers_test {

namespace fs = std::filesystem;

// True when dsktrans, mkfs.fat, mcopy and the compressors are all there.
bool tools_present();

// Runs a shell command; true when it exits 0.
bool sh(const std::string& command);

// A floppy image of `kilobytes` in `dir` (mkfs.fat given `options` too), labelled "HX TEST",
// holding HELLO.TXT ("hello\r\n") and SUB/DATA.BIN (20,000 bytes of a pattern); made once.
fs::path raw_floppy(const fs::path& dir, const std::string& name = "A.IMG",
                    const std::string& options = "", int kilobytes = 1440);

// `raw` converted by dsktrans into libdsk's `type` ("imd", "tele", ...) as `out`.
bool convert(const fs::path& raw, const std::string& type, const fs::path& out);

std::string read_file(const fs::path& file);
void write_file(const fs::path& file, const std::string& data);

}  // namespace containers_test
