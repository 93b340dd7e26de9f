// The parsers that run inside the sandbox's child (sandbox.h): each reads the container open at
// `in` and writes what it holds to `out`, and returns the child's exit status (0: all of it was
// read). They trust nothing they read; the parent checks what comes out again.
#pragma once

#include <cstdint>
#include <string>

namespace pc::containers {

// Every sector of an archival floppy image, read through libdsk as driver `libdsk_type`
// ("imd", "tele", ...), written as the raw image (cylinder, head, sector order).
int decode_floppy(int in, int out, const char* libdsk_type);

// A TeleDisk file in advanced compression ("td") unpacked into a plain one ("TD"); at most
// `limit` bytes of it.
int unpack_advanced_teledisk(int in, int out, uint64_t limit);

// The stream of a gzip, xz, bzip2 or zstd file, uncompressed.
int decompress(int in, int out);

// The regular files of a ZIP, 7z or tar archive, one record each:
//   kind (1 byte: kMemberData, kMemberTooLarge, kMemberUnreadable), name length (2 bytes),
//   name, modification time (8 bytes, seconds), data length (8 bytes), data.
// Little-endian. Data only for kMemberData; a member larger than kMaxMemberBytes is only named.
inline constexpr uint8_t kMemberData = 1;
inline constexpr uint8_t kMemberTooLarge = 2;
inline constexpr uint8_t kMemberUnreadable = 3;
inline constexpr uint64_t kMaxMemberBytes = 8u << 20;  // room for any floppy in any format
int list_members(int in, int out);

}  // namespace pc::containers
