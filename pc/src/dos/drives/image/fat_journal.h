// The redo journal of a written image (see pc/fat_writer.h), its file format and the calls
// that touch the image or the journal on the way to the disk. Offsets in the journal's index
// are byte offsets in the image file (not the volume), so that recovery needs no volume.
//
//   header   16 bytes   "DOSRUN-JOURNAL1\n"
//   blocks   ...        the blocks' new contents, one after the other
//   index    n * 24     image offset (8), length (4), journal offset (8), CRC-32 of the bytes (4)
//   trailer  24 bytes   "TAIL" (4), n (4), CRC-32 of the index (4), the image's size (8),
//                       CRC-32 of the trailer's first 20 bytes (4)
// Numbers are little-endian. A journal is complete when it ends in a trailer that checks and
// whose index and every block check; anything else is an incomplete one, never applied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pc::image::journal {

inline constexpr char kHeader[16] = {'D', 'O', 'S', 'R', 'U', 'N', '-', 'J',
                                     'O', 'U', 'R', 'N', 'A', 'L', '1', '\n'};
inline constexpr std::size_t kHeaderBytes = sizeof kHeader;
inline constexpr std::size_t kIndexEntryBytes = 24;
inline constexpr uint32_t kTrailerMagic = 0x4c494154;  // "TAIL"
inline constexpr std::size_t kTrailerBytes = 24;       // magic, count, index CRC, image size, CRC

struct Block {
    uint64_t image_at = 0;
    uint32_t length = 0;
    uint64_t journal_at = 0;
    uint32_t crc = 0;
};

uint32_t crc32(const void* data, std::size_t n, uint32_t crc = 0);

// The index and trailer that complete a journal holding `blocks`.
std::string index_and_trailer(const std::vector<Block>& blocks, uint64_t image_bytes);

// Calls that change a file, each passed through the test hook first. -1 and errno on failure.
int hooked();
ssize_t pwrite_all(int fd, const void* data, std::size_t n, uint64_t at);
bool pread_all(int fd, void* data, std::size_t n, uint64_t at);
int truncate_file(int fd, uint64_t size);
int unlink_file(const std::filesystem::path& file);

enum class State { None, Incomplete, Complete };
// What the journal open at `journal_fd` holds; for Complete, its blocks.
State inspect(int journal_fd, uint64_t image_bytes, std::vector<Block>& blocks);
// Copies the blocks of a complete journal into the image. 0 or an errno.
int apply(int journal_fd, int image_fd, const std::vector<Block>& blocks);

}  // namespace pc::image::journal
