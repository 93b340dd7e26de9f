// Fuzz target: the decoders of the old ZIP methods on any bytes. The input's first byte picks
// the method (Shrink, Reduce 1-4, Implode, Deflate64), the second the general-purpose flags,
// the next three the declared size (below 1 MB); the rest is the compressed data, read in
// pieces of a size the first byte also gives. No decoding hands on more than the declared size
// or calls on after it has stopped.
#include <cstddef>
#include <cstdint>
#include <span>

#include "pc/zip_methods.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static constexpr unsigned kMethods[] = {1, 2, 3, 4, 5, 6, 9};
    if (size < 5) return 0;
    const unsigned method = kMethods[data[0] % 7];
    const std::size_t piece = 1 + data[0] / 7 * 97;
    const unsigned flags = data[1];
    const std::uint64_t declared = (data[2] | data[3] << 8 | data[4] << 16) % (1u << 20);
    const std::span<const uint8_t> packed(data + 5, size - 5);
    std::size_t at = 0;
    std::uint64_t out = 0;
    bool stop_seen = false;
    const auto outcome = pc::zipmethods::decode(
        method, flags, declared,
        [&] {
            const std::size_t n = std::min(piece, packed.size() - at);
            const auto s = packed.subspan(at, n);
            at += n;
            return s;
        },
        [&](std::span<const unsigned char> s) {
            if (stop_seen || s.empty()) __builtin_trap();
            out += s.size();
            if (out > declared) __builtin_trap();
            // Stop once at half way on some inputs: the decoder must not call again.
            stop_seen = (data[1] & 0x80) && out >= declared / 2;
            return !stop_seen;
        });
    using Status = pc::zipmethods::Outcome::Status;
    if (outcome.status == Status::Done && out != declared) __builtin_trap();
    if (outcome.status == Status::Damaged && outcome.why.empty()) __builtin_trap();
    return 0;
}
