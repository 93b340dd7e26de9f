// The ZIP layout of a self-extracting archive, read before libarchive sees it: where the end of
// central directory record is (behind a comment of up to 65,535 bytes), and whether the entries'
// data overlap one another or the central directory (a zip-bomb shape that readers disagree on).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace pc::sfxzip {

struct Layout {
    // The archive as libarchive is to see it: the ZIP from where its offsets count (after a DOS
    // program they leave out) to the end of the end record, its comment length read as 0, so
    // that the record lies where every ZIP reader looks first.
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t comment_length_at = 0;  // offset of the record's comment length field
    // What the central directory declares each name unpacks to (the largest, for a name given
    // twice): the local headers may say otherwise, and the smaller word counts.
    std::map<std::string, std::uint64_t> sizes;
};

// Check the archive in the open host file `fd` of `size` bytes. nullopt with `out` set, or why
// the archive is refused ("damaged archive: ..." follows it in messages).
std::optional<std::string> check(int fd, std::uint64_t size, Layout& out);

}  // namespace pc::sfxzip
