// Implode (method 6): LZ77 over a 4 KB or 8 KB dictionary (general-purpose flag bit 1) with
// Shannon-Fano coded match lengths and distance high bits, and with coded literals when a third
// tree is there (flag bit 2; then matches are 3 bytes or more, else 2). Each tree comes first
// as run lengths of code lengths; codes are given from the longest lengths down, the highest
// value of a length first, and read from the stream's bits most significant first.
#include <array>
#include <memory>

#include "stream.h"

namespace pc::zipmethods {

namespace {

constexpr unsigned kMaxLength = 16;

class Tree {
  public:
    // Read a tree of `values` code lengths. False when it is damaged.
    bool read(BitReader& in, unsigned values) {
        std::array<unsigned char, 256> lengths{};
        const unsigned bytes = in.bits(8) + 1;
        unsigned n = 0;
        for (unsigned i = 0; i < bytes; ++i) {
            const unsigned b = in.bits(8);
            const unsigned length = (b & 15) + 1, count = (b >> 4) + 1;
            if (n + count > values) return false;
            for (unsigned k = 0; k < count; ++k) lengths[n++] = static_cast<unsigned char>(length);
        }
        if (n != values || in.overrun()) return false;
        // Within a length, codes rise as values fall; lengths rise as codes fall.
        count_.fill(0);
        for (unsigned v = 0; v < values; ++v) ++count_[lengths[v]];
        unsigned at = 0;
        for (unsigned l = kMaxLength; l >= 1; --l) {
            offset_[l] = at;
            for (unsigned v = values; v-- > 0;)
                if (lengths[v] == l) symbols_[at++] = static_cast<unsigned char>(v);
        }
        std::uint32_t code = 0;
        for (unsigned l = kMaxLength; l >= 1; --l) {
            if (count_[l] == 0) continue;
            const std::uint32_t step = 1u << (kMaxLength - l);
            if (code + count_[l] * step > (1u << kMaxLength)) return false;  // overfull
            first_[l] = code >> (kMaxLength - l);
            code += count_[l] * step;
        }
        return true;
    }

    // The next value, or -1 when the bits are no code of the tree.
    int decode(BitReader& in) const {
        std::uint32_t code = 0;
        for (unsigned l = 1; l <= kMaxLength; ++l) {
            code = (code << 1) | in.bit();
            if (count_[l] && code >= first_[l] && code - first_[l] < count_[l])
                return symbols_[offset_[l] + code - first_[l]];
        }
        return -1;
    }

  private:
    std::array<unsigned, kMaxLength + 1> count_{}, first_{}, offset_{};
    std::array<unsigned char, 256> symbols_{};
};

struct Trees {
    Tree literal, length, distance;
};

}  // namespace

Outcome explode(BitReader& in, Window& out, bool big_dictionary, bool literal_tree) {
    auto trees = std::make_unique<Trees>();
    if (literal_tree && !trees->literal.read(in, 256)) return damaged("bad Implode literal tree");
    if (!trees->length.read(in, 64)) return damaged("bad Implode length tree");
    if (!trees->distance.read(in, 64)) return damaged("bad Implode distance tree");
    const unsigned low_bits = big_dictionary ? 7 : 6;
    const unsigned min_match = literal_tree ? 3 : 2;
    while (!out.full()) {
        if (in.bit()) {
            const int c = literal_tree ? trees->literal.decode(in) : static_cast<int>(in.bits(8));
            if (c < 0) return damaged("bad Implode literal code");
            out.put(static_cast<unsigned char>(c));
        } else {
            const unsigned low = in.bits(low_bits);
            const int high = trees->distance.decode(in);
            if (high < 0) return damaged("bad Implode distance code");
            int length = trees->length.decode(in);
            if (length < 0) return damaged("bad Implode length code");
            if (length == 63) length += static_cast<int>(in.bits(8));
            out.copy(((static_cast<unsigned>(high) << low_bits) | low) + 1,
                     static_cast<unsigned>(length) + min_match);
        }
        if (in.overrun() || out.failed()) break;
    }
    if (auto why = broken(out, in)) return *why;
    return {};
}

}  // namespace pc::zipmethods
