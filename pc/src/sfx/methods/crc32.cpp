// CRC-32 of ZIP entries (the IEEE polynomial, reflected), for the entries the old methods'
// decoders unpack: libarchive checks the others itself.
#include <array>

#include "pc/zip_methods.h"

namespace pc::zipmethods {

namespace {

constexpr std::array<std::array<std::uint32_t, 256>, 4> kTables = [] {
    std::array<std::array<std::uint32_t, 256>, 4> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][i] = c;
    }
    for (std::uint32_t i = 0; i < 256; ++i)
        for (std::size_t k = 1; k < 4; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}();

}  // namespace

std::uint32_t crc32(std::uint32_t crc, std::span<const unsigned char> data) {
    crc = ~crc;
    std::size_t i = 0;
    // Four bytes a step.
    for (; i + 4 <= data.size(); i += 4) {
        crc ^= std::uint32_t{data[i]} | std::uint32_t{data[i + 1]} << 8 |
               std::uint32_t{data[i + 2]} << 16 | std::uint32_t{data[i + 3]} << 24;
        crc = kTables[3][crc & 0xFF] ^ kTables[2][(crc >> 8) & 0xFF] ^
              kTables[1][(crc >> 16) & 0xFF] ^ kTables[0][crc >> 24];
    }
    for (; i < data.size(); ++i) crc = kTables[0][(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

}  // namespace pc::zipmethods
