// Deflate64 (method 9): the deflate format with a 64 KB window, length code 285 taking 16 extra
// bits over a base of 3 (lengths up to 65,538), and distance codes 30 and 31 (14 extra bits each,
// distances up to 65,536). Canonical Huffman codes, read a bit at a time.
#include <array>
#include <memory>

#include "stream.h"

namespace pc::zipmethods {

namespace {

constexpr unsigned kMaxBits = 15;

class Huffman {
  public:
    // From code lengths (0: not used). False when the lengths ask for more codes than there are.
    bool build(const unsigned char* lengths, unsigned n) {
        count_.fill(0);
        for (unsigned i = 0; i < n; ++i) ++count_[lengths[i]];
        count_[0] = 0;
        int left = 1;
        for (unsigned l = 1; l <= kMaxBits; ++l) {
            left = left * 2 - count_[l];
            if (left < 0) return false;
        }
        std::array<unsigned, kMaxBits + 2> offset{};
        for (unsigned l = 1; l <= kMaxBits; ++l) offset[l + 1] = offset[l] + count_[l];
        for (unsigned i = 0; i < n; ++i)
            if (lengths[i]) symbols_[offset[lengths[i]]++] = static_cast<std::uint16_t>(i);
        return true;
    }

    // The next symbol, or -1 when the bits are no code.
    int decode(BitReader& in) const {
        int code = 0, first = 0, index = 0;
        for (unsigned l = 1; l <= kMaxBits; ++l) {
            code |= static_cast<int>(in.bit());
            const int count = count_[l];
            if (code - first < count) return symbols_[index + code - first];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }

  private:
    std::array<std::uint16_t, kMaxBits + 1> count_{};
    std::array<std::uint16_t, 288> symbols_{};
};

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<unsigned char, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::array<std::uint32_t, 32> kDistanceBase = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<unsigned char, 32> kDistanceExtra = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3, 4,
                                                          4,  5,  5,  6,  6,  7,  7,  8,  8,  9, 9,
                                                          10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

struct Codes {
    Huffman literal, distance;
};

// The block's data up to its end code. nullopt when it ended well.
std::optional<Outcome> inflate_block(BitReader& in, Window& out, const Codes& codes) {
    for (;;) {
        const int symbol = codes.literal.decode(in);
        if (auto why = broken(out, in)) return why;
        if (symbol < 0) return damaged("bad Deflate64 code");
        if (symbol < 256) {
            out.put(static_cast<unsigned char>(symbol));
            continue;
        }
        if (symbol == 256) return std::nullopt;
        if (symbol > 285) return damaged("bad Deflate64 length code");
        const unsigned l = static_cast<unsigned>(symbol) - 257;
        const std::uint32_t length = kLengthBase[l] + in.bits(kLengthExtra[l]);
        const int d = codes.distance.decode(in);
        if (d < 0) return damaged("bad Deflate64 distance code");
        const std::uint32_t distance = kDistanceBase[static_cast<unsigned>(d)] +
                                       in.bits(kDistanceExtra[static_cast<unsigned>(d)]);
        if (auto why = broken(out, in)) return why;
        if (distance > out.written()) return damaged("Deflate64 distance before the start");
        out.copy(distance, length);
    }
}

bool fixed_codes(Codes& codes) {
    std::array<unsigned char, 288> lengths{};
    for (unsigned i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    std::array<unsigned char, 32> distances;
    distances.fill(5);
    return codes.literal.build(lengths.data(), 288) && codes.distance.build(distances.data(), 32);
}

// A dynamic block's code lengths, or why they are damaged.
std::optional<Outcome> dynamic_codes(BitReader& in, Codes& codes) {
    static constexpr std::array<unsigned char, 19> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                             11, 4,  12, 3, 13, 2, 14, 1, 15};
    const unsigned literals = in.bits(5) + 257, distances = in.bits(5) + 1,
                   code_lengths = in.bits(4) + 4;
    if (literals > 286) return damaged("too many Deflate64 length codes");
    std::array<unsigned char, 19> lengths_of_lengths{};
    for (unsigned i = 0; i < code_lengths; ++i) lengths_of_lengths[kOrder[i]] = in.bits(3);
    Huffman lengths_code;
    if (!lengths_code.build(lengths_of_lengths.data(), 19))
        return damaged("bad Deflate64 code length code");
    std::array<unsigned char, 286 + 32> lengths{};
    for (unsigned n = 0; n < literals + distances;) {
        const int symbol = lengths_code.decode(in);
        if (in.overrun()) return damaged("compressed data ends early");
        if (symbol < 0) return damaged("bad Deflate64 code length");
        if (symbol < 16) {
            lengths[n++] = static_cast<unsigned char>(symbol);
            continue;
        }
        unsigned repeat, value = 0;
        if (symbol == 16) {
            if (n == 0) return damaged("Deflate64 repeat with nothing before");
            value = lengths[n - 1];
            repeat = 3 + in.bits(2);
        } else if (symbol == 17) {
            repeat = 3 + in.bits(3);
        } else {
            repeat = 11 + in.bits(7);
        }
        if (n + repeat > literals + distances) return damaged("Deflate64 code lengths overrun");
        while (repeat--) lengths[n++] = static_cast<unsigned char>(value);
    }
    if (lengths[256] == 0) return damaged("Deflate64 block without an end code");
    if (!codes.literal.build(lengths.data(), literals) ||
        !codes.distance.build(lengths.data() + literals, distances))
        return damaged("bad Deflate64 codes");
    return std::nullopt;
}

}  // namespace

Outcome inflate64(BitReader& in, Window& out) {
    auto codes = std::make_unique<Codes>();
    for (bool last = false; !last;) {
        last = in.bit();
        const unsigned type = in.bits(2);
        if (auto why = broken(out, in)) return *why;
        if (type == 0) {
            in.align();
            const unsigned length = in.bits(16), check = in.bits(16);
            if (auto why = broken(out, in)) return *why;
            if (length != (~check & 0xFFFF)) return damaged("bad Deflate64 stored block length");
            for (unsigned i = 0; i < length; ++i) out.put(static_cast<unsigned char>(in.bits(8)));
        } else if (type == 1) {
            fixed_codes(*codes);
            if (auto why = inflate_block(in, out, *codes)) return *why;
        } else if (type == 2) {
            if (auto why = dynamic_codes(in, *codes)) return *why;
            if (auto why = inflate_block(in, out, *codes)) return *why;
        } else {
            return damaged("bad Deflate64 block type");
        }
        if (auto why = broken(out, in)) return *why;
    }
    return {};
}

}  // namespace pc::zipmethods
