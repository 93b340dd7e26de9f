#include "teledisk_packer.h"

#include <algorithm>
#include <unordered_map>

#include "containers/teledisk_lzh.h"

namespace containers_test {

using namespace pc::containers::lzh;

std::vector<uint8_t> pack_teledisk(std::span<const uint8_t> plain) {
    std::vector<uint8_t> out(plain.begin(),
                             plain.begin() + std::min<std::size_t>(12, plain.size()));
    if (out.size() < 12) return out;
    out[0] = 't';
    out[1] = 'd';
    const uint16_t crc = pc::containers::teledisk_crc(std::span<const uint8_t>(out).first(10));
    out[10] = static_cast<uint8_t>(crc);
    out[11] = static_cast<uint8_t>(crc >> 8);
    const std::span<const uint8_t> data = plain.subspan(12);

    // The code of each position's high bits: the first of the 256 entries naming it.
    const PositionCodes& codes = position_codes();
    unsigned code_of[64] = {}, length_of[64] = {};
    for (int i = 255; i >= 0; --i) {
        length_of[codes.value[i]] = codes.length[i];
        code_of[codes.value[i]] = static_cast<unsigned>(i) >> (8 - codes.length[i]);
    }

    BitWriter bits(out);
    LzhTree tree;
    std::unordered_map<uint32_t, std::vector<std::size_t>> seen;
    constexpr std::size_t kReach = kWindow - kLookahead - 1;
    for (std::size_t at = 0; at < data.size();) {
        std::size_t best = 0, from = 0;
        if (at + 3 <= data.size()) {
            const uint32_t key = data[at] | data[at + 1] << 8 | data[at + 2] << 16;
            auto& places = seen[key];
            for (auto it = places.rbegin(); it != places.rend() && it - places.rbegin() < 16;
                 ++it) {
                if (at - *it > kReach) break;
                std::size_t n = 0;
                while (n < static_cast<std::size_t>(kLookahead) && at + n < data.size() &&
                       data[*it + n] == data[at + n])
                    ++n;
                if (n > best) {
                    best = n;
                    from = *it;
                }
            }
        }
        const std::size_t step = best > static_cast<std::size_t>(kThreshold) ? best : 1;
        if (step == 1) {
            tree.encode(data[at], bits);
        } else {
            tree.encode(static_cast<int>(step) + 255 - kThreshold, bits);
            const unsigned position = static_cast<unsigned>(at - from - 1);
            bits.put(code_of[position >> 6], static_cast<int>(length_of[position >> 6]));
            bits.put(position & 0x3f, 6);
        }
        for (std::size_t k = at; k < at + step; ++k)
            if (k + 3 <= data.size())
                seen[data[k] | data[k + 1] << 8 | data[k + 2] << 16].push_back(k);
        at += step;
    }
    bits.finish();
    return out;
}

}  // namespace containers_test
