// The ZIP layout of a self-extracting archive, read before libarchive sees it: where the end of
// central directory record is (behind a comment of up to 65,535 bytes), where the ZIP's offsets
// count from, what each central directory record says of its entry, whether every local header
// says the same, and whether the entries' data overlap one another or the central directory (a
// zip-bomb shape that readers disagree on).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/result.h"

namespace pc::sfxzip {

// An entry as its central directory record gives it (its local header says the same, or the
// archive is refused), offsets in the file.
struct Entry {
    std::string name;  // the stored bytes as they are (a NUL among them too)
    std::uint16_t method = 0;
    std::uint16_t flags = 0;  // general purpose flags
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t size = 0;   // what it unpacks to: no more may be written
    std::uint64_t local = 0;  // its local header
    std::uint64_t data = 0;   // its compressed data, after the local header's name and extra field
};

struct Layout {
    // The archive as libarchive is to see it: the ZIP from where its offsets count (after a DOS
    // program they leave out) to the end of the end record, its comment length read as 0, so
    // that the record lies where every ZIP reader looks first.
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t comment_length_at = 0;  // offset of the record's comment length field
    // What the view leaves out, [skip_from, skip_to): bytes between the central directory and the
    // end record (which readers would take for a wrong offset).
    std::uint64_t skip_from = 0, skip_to = 0;
    // Every entry, in the order of their local headers: the order in which the archive is read.
    std::vector<Entry> entries;
};

// Reads `len` bytes of the archive from `at`: the bytes read (fewer at its end), or -1.
using ReadAt = std::function<long long(std::uint64_t at, void* buf, std::size_t len)>;

// Check the archive that `read` reads, of `size` bytes: its layout, or why the archive is
// refused ("damaged archive: ..." follows it in messages).
Result<Layout> check(const ReadAt& read, std::uint64_t size);

// A stored name as messages show it: a long one cut, so that the reason stays on the screen, and
// control characters (a NUL too) as '?'.
std::string shown(std::string_view name);

// The compression methods the unpacker reads; an archive holding a file in any other is refused
// before anything is written.
bool method_supported(std::uint16_t method);

// "Unsupported ZIP compression method (6: imploded)": why a file in `method` is not unpacked.
std::string unsupported_method(std::uint16_t method);

}  // namespace pc::sfxzip
