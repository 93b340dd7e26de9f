// Test-only encoders of the old ZIP methods, for archives to unpack: Shrink (LZW with partial
// clearing when the table is full) and Implode (greedy matches, Huffman-built Shannon-Fano
// trees), any valid encoding, plus the bit writer they share with hand-made streams.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace testenc {

// Bits least significant first, as every one of these methods packs them.
class BitWriter {
  public:
    void bits(std::uint32_t value, unsigned n) {
        for (unsigned i = 0; i < n; ++i) bit((value >> i) & 1);
    }
    void bit(unsigned b) {
        if (count_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= static_cast<std::uint8_t>(1u << (count_ % 8));
        ++count_;
    }
    // A code of `n` bits, its most significant bit first.
    void code_msb_first(std::uint32_t code, unsigned n) {
        for (unsigned i = n; i-- > 0;) bit((code >> i) & 1);
    }
    void align() { count_ = (count_ + 7) / 8 * 8; }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

  private:
    std::vector<std::uint8_t> bytes_;
    std::size_t count_ = 0;
};

std::vector<std::uint8_t> shrink(std::span<const std::uint8_t> data);

// Imploded `data` with an 8 KB dictionary (else 4 KB) and a literal tree (else 2 trees). The
// entry's general-purpose flags for these are implode_flags().
std::vector<std::uint8_t> implode(std::span<const std::uint8_t> data, bool big_dictionary,
                                  bool literal_tree);
inline std::uint16_t implode_flags(bool big_dictionary, bool literal_tree) {
    return static_cast<std::uint16_t>((big_dictionary ? 2 : 0) | (literal_tree ? 4 : 0));
}

}  // namespace testenc
