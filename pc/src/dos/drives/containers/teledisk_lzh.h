// TeleDisk's "advanced compression": everything after the 12-byte file header is one stream
// of LZSS (a 4 KB window, matches of 3 to 60 bytes) whose literals, match lengths and the
// high bits of match positions are coded by an adaptive Huffman tree (the LZHUF scheme). A
// file so packed has the signature "td" instead of "TD". Pure functions over bytes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace pc::containers {

// The file unpacked: the header with signature "TD" (its check recomputed), then the stream
// uncompressed. Stops at `limit` output bytes (false) or when the input is used up (true).
bool unpack_teledisk(std::span<const uint8_t> file, std::vector<uint8_t>& out, std::size_t limit);

namespace lzh {

inline constexpr int kWindow = 4096;
inline constexpr int kLookahead = 60;
inline constexpr int kThreshold = 2;
inline constexpr int kSymbols = 256 - kThreshold + kLookahead;  // literals and match lengths
inline constexpr int kNodes = kSymbols * 2 - 1;
inline constexpr int kRoot = kNodes - 1;
inline constexpr unsigned kMaxFrequency = 0x8000;

// Bits from the most significant one of each byte; past the end they read as zero.
class BitReader {
  public:
    explicit BitReader(std::span<const uint8_t> in) : in_(in) {}
    bool exhausted() const { return at_ >= in_.size() && real_ == 0; }
    unsigned bit() { return take(1); }
    unsigned byte() { return take(8); }

  private:
    unsigned take(int n);
    std::span<const uint8_t> in_;
    std::size_t at_ = 0;
    uint32_t buffer_ = 0;
    int count_ = 0;
    int real_ = 0;  // bits in the buffer that came from the input
};

class BitWriter {
  public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
    void put(unsigned value, int bits);  // the low `bits` of value, highest first
    void finish();                       // the last byte filled with zeros

  private:
    std::vector<uint8_t>& out_;
    uint8_t byte_ = 0;
    int bits_ = 0;
};

// The adaptive Huffman tree: a leaf per symbol, kept in frequency order as symbols pass.
// Encoding is for the tests' packer; the machine only decodes.
class LzhTree {
  public:
    LzhTree();
    int decode(BitReader& bits);
    void encode(int symbol, BitWriter& bits);

  private:
    void rebuild();
    void update(int symbol);
    std::array<unsigned, kNodes + 1> freq_{};
    std::array<int, kNodes + kSymbols> parent_{};
    std::array<int, kNodes> son_{};
};

// The prefix code of a match position's high 6 bits, by the first 8 bits read: the value and
// the code's length (3 to 8 bits).
struct PositionCodes {
    std::array<uint8_t, 256> value{}, length{};
    PositionCodes();
};
const PositionCodes& position_codes();

}  // namespace lzh

// The 16-bit check TeleDisk keeps of its headers (polynomial 0xA097, starting at 0).
uint16_t teledisk_crc(std::span<const uint8_t> bytes);

}  // namespace pc::containers
