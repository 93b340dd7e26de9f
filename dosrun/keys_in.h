// Terminal input to PC keys: the byte sequences a terminal sends for its keys (CSI and SS3
// forms with xterm modifiers, VT220, rxvt and Linux console function keys, Alt as an ESC
// prefix, UTF-8 characters) decoded into the codes the PC keyboard gives: one ordinary code,
// or 0 and a scan code for an extended key. Knows nothing of the machine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/keys.h"

namespace dosrun {

// A lone ESC is a key of its own once this long has passed without the rest of a sequence.
inline constexpr int kEscTimeoutMs = 50;

class KeyDecoder {
  public:
    // `utf8`: input characters above ASCII come as UTF-8, else as Latin-1 bytes.
    explicit KeyDecoder(bool utf8) : utf8_(utf8) {}

    // Decodes `bytes` (appended to what was held back) into `keys`. The start of a sequence
    // that may go on is held back until more bytes come or flush() is called.
    void feed(std::string_view bytes, std::vector<pc::Key>& keys);
    // True while bytes are held back; the caller calls flush() after kEscTimeoutMs.
    bool pending() const { return !held_.empty(); }
    // The ESC timeout passed: a held ESC is the Esc key, ESC and one character an Alt key,
    // anything longer an incomplete sequence that is dropped.
    void flush(std::vector<pc::Key>& keys);

  private:
    std::string held_;
    bool utf8_;
};

}  // namespace dosrun
