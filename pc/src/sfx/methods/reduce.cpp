// Reduce (methods 2 to 5, compression factors 1 to 4): bytes coded against the follower set of
// the byte before them (up to 32 likely successors, given for each byte value from 255 down to
// 0 at the start), then read as a stream in which DLE (144) starts a copy of earlier output;
// the factor says how many bits of the copy's first byte belong to its distance.
#include <array>
#include <memory>

#include "stream.h"

namespace pc::zipmethods {

namespace {

constexpr unsigned kDle = 144;

// Bits of an index into a follower set of `n` members.
unsigned index_bits(unsigned n) {
    unsigned bits = 1;
    while ((1u << bits) < n) ++bits;
    return bits;
}

struct FollowerSets {
    std::array<std::array<unsigned char, 32>, 256> members{};
    std::array<unsigned char, 256> count{}, bits{};
};

}  // namespace

Outcome unreduce(BitReader& in, Window& out, unsigned factor) {
    auto sets = std::make_unique<FollowerSets>();
    for (unsigned c = 256; c-- > 0;) {
        const unsigned n = in.bits(6);
        if (n > 32) return damaged("Reduce follower set longer than 32");
        sets->count[c] = static_cast<unsigned char>(n);
        sets->bits[c] = static_cast<unsigned char>(index_bits(n));
        for (unsigned i = 0; i < n; ++i)
            sets->members[c][i] = static_cast<unsigned char>(in.bits(8));
    }
    if (auto why = broken(out, in)) return *why;

    const unsigned length_mask = 0x7Fu >> (factor - 1);
    enum class State { Plain, AfterDle, LongLength, Distance } state = State::Plain;
    unsigned last = 0, first = 0, length = 0;
    while (!out.full()) {
        unsigned c;
        if (sets->count[last] == 0 || in.bit()) {
            c = in.bits(8);
        } else {
            const unsigned index = in.bits(sets->bits[last]);
            if (index >= sets->count[last]) return damaged("Reduce follower index out of its set");
            c = sets->members[last][index];
        }
        if (in.overrun()) break;
        last = c;
        switch (state) {
            case State::Plain:
                if (c == kDle)
                    state = State::AfterDle;
                else
                    out.put(static_cast<unsigned char>(c));
                break;
            case State::AfterDle:
                if (c == 0) {
                    out.put(kDle);
                    state = State::Plain;
                } else {
                    first = c;
                    length = c & length_mask;
                    state = length == length_mask ? State::LongLength : State::Distance;
                }
                break;
            case State::LongLength:
                length += c;
                state = State::Distance;
                break;
            case State::Distance:
                out.copy(((first >> (8 - factor)) << 8) + c + 1, length + 3);
                state = State::Plain;
                break;
        }
        if (out.failed()) break;
    }
    if (auto why = broken(out, in)) return *why;
    return {};
}

}  // namespace pc::zipmethods
