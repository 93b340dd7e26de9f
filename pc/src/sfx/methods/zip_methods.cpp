// The entry point of the old methods' decoders: picks the decoder for the method and says how
// the decoding ended.
#include "pc/zip_methods.h"

#include <memory>

#include "stream.h"

namespace pc::zipmethods {

bool decodes(unsigned method) {
    return (method >= 1 && method <= 6) || method == 9;
}

std::optional<Outcome> broken(const Window& out, const BitReader& in) {
    if (out.stopped()) return Outcome{Outcome::Status::Stopped, {}};
    if (out.too_long()) return damaged("more data than declared");
    if (in.overrun()) return damaged("compressed data ends early");
    return std::nullopt;
}

Outcome decode(unsigned method, unsigned flags, std::uint64_t size, const Input& input,
               const Output& output) {
    BitReader in(input);
    auto out = std::make_unique<Window>(size, output);
    Outcome outcome;
    switch (method) {
        case 1:
            outcome = unshrink(in, *out);
            break;
        case 2:
        case 3:
        case 4:
        case 5:
            outcome = unreduce(in, *out, method - 1);
            break;
        case 6:
            outcome = explode(in, *out, flags & 2, flags & 4);
            break;
        case 9:
            outcome = inflate64(in, *out);
            break;
        default:
            return damaged("compression method " + std::to_string(method) + " unknown");
    }
    if (outcome.status != Outcome::Status::Done) return outcome;
    out->flush();
    if (auto why = broken(*out, in)) return *why;
    if (!out->full()) return damaged("less data than declared");
    return outcome;
}

}  // namespace pc::zipmethods
