// Decoders of the ZIP compression methods of the DOS years that libarchive does not read:
// Shrink (1), Reduce (2 to 5), Implode (6) and Deflate64 (9). They are pure: the compressed
// bytes come from a callback in pieces and the output goes to another in pieces; nothing else is
// read or written. Memory is fixed per decoder (a 64 KB window and the method's tables, never
// sized by the input) and time is linear in input and output; damaged data ends in a reason,
// never in a read or write outside the decoder's own storage.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace pc::zipmethods {

// The next piece of compressed data; an empty span when there is no more.
using Input = std::function<std::span<const unsigned char>()>;
// A piece of output, in order; false stops the decoding.
using Output = std::function<bool(std::span<const unsigned char>)>;

// True for the methods decode() reads.
bool decodes(unsigned method);

struct Outcome {
    enum class Status { Done, Damaged, Stopped } status = Status::Done;
    std::string why;  // Damaged: what is wrong with the data
};

// Decode one entry's data, compressed with `method` and the entry's general-purpose `flags`
// (Implode's dictionary size and tree count), to exactly `size` bytes. Done only when the data
// gave exactly that many; Stopped when `output` said so.
Outcome decode(unsigned method, unsigned flags, std::uint64_t size, const Input& input,
               const Output& output);

// The CRC-32 of ZIP entries: `crc` (0 to start) carried on over `data`.
std::uint32_t crc32(std::uint32_t crc, std::span<const unsigned char> data);

}  // namespace pc::zipmethods
