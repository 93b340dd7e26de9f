// Shrink (method 1): LZW with codes of 9 to 13 bits, least significant bit first. Code 256
// announces a control code: 1 widens the codes by a bit (only then, never by itself), 2 frees
// every leaf of the string tree (a code no other code extends); freed codes are given again,
// lowest first. A string is kept as its last character and the code of the rest, so a code
// spells what its prefix code spells at the time; a spelling that loops is damage.
#include <array>
#include <bit>
#include <memory>

#include "stream.h"

namespace pc::zipmethods {

namespace {

constexpr unsigned kCodes = 8192;  // 13 bits
constexpr unsigned kFirstFree = 257;
constexpr unsigned kNone = kCodes;

class Table {
  public:
    Table() {
        for (unsigned c = kFirstFree; c < kCodes; ++c) set_free(c, true);
    }

    bool used(unsigned c) const { return c < 256 || (c >= kFirstFree && used_[c]); }

    // The lowest free code, or kNone when every code is taken.
    unsigned lowest_free() const {
        for (unsigned s = 0; s < summary_.size(); ++s) {
            if (!summary_[s]) continue;
            const unsigned word = s * 64 + std::countr_zero(summary_[s]);
            return word * 64 + std::countr_zero(free_[word]);
        }
        return kNone;
    }

    void add(unsigned code, unsigned parent, unsigned char last) {
        parent_[code] = static_cast<std::uint16_t>(parent);
        last_[code] = last;
        used_[code] = true;
        set_free(code, false);
        if (children_[code] == 0) add_leaf(code);
        if (parent >= kFirstFree && children_[parent]++ == 0) remove_leaf(parent);
    }

    // Free every code that is a leaf now; the codes this makes leaves stay until the next time.
    void partial_clear() {
        const unsigned count = leaf_count_;
        std::copy_n(leaves_.begin(), count, snapshot_.begin());
        for (unsigned i = 0; i < count; ++i) leaf_at_[snapshot_[i]] = kNone;
        leaf_count_ = 0;
        for (unsigned i = 0; i < count; ++i) {
            const unsigned c = snapshot_[i];
            used_[c] = false;
            set_free(c, true);
            const unsigned p = parent_[c];
            if (p >= kFirstFree && --children_[p] == 0 && used_[p]) add_leaf(p);
        }
    }

    // Spell `code` backwards into `out`; its length, or 0 when the spelling loops.
    unsigned spell(unsigned code, std::array<unsigned char, kCodes>& out) const {
        unsigned n = 0;
        while (code >= kFirstFree) {
            if (n == kCodes - 1) return 0;
            out[n++] = last_[code];
            code = parent_[code];
        }
        out[n++] = static_cast<unsigned char>(code);
        return n;
    }

  private:
    void set_free(unsigned c, bool free) {
        const std::uint64_t bit = std::uint64_t{1} << (c % 64);
        std::uint64_t& word = free_[c / 64];
        word = free ? word | bit : word & ~bit;
        const std::uint64_t sbit = std::uint64_t{1} << (c / 64 % 64);
        std::uint64_t& s = summary_[c / 64 / 64];
        s = word ? s | sbit : s & ~sbit;
    }
    void add_leaf(unsigned c) {
        leaf_at_[c] = static_cast<std::uint16_t>(leaf_count_);
        leaves_[leaf_count_++] = static_cast<std::uint16_t>(c);
    }
    void remove_leaf(unsigned c) {
        const unsigned at = leaf_at_[c];
        if (at == kNone) return;
        const unsigned last = leaves_[--leaf_count_];
        leaves_[at] = static_cast<std::uint16_t>(last);
        leaf_at_[last] = static_cast<std::uint16_t>(at);
        leaf_at_[c] = kNone;
    }

    std::array<std::uint16_t, kCodes> parent_{};
    std::array<unsigned char, kCodes> last_{};
    std::array<bool, kCodes> used_{};
    std::array<std::uint16_t, kCodes> children_{};  // used codes whose prefix is this code
    std::array<std::uint64_t, kCodes / 64> free_{};
    std::array<std::uint64_t, 2> summary_{};
    // The used codes no code extends, and where each stands in that list (kNone: not there).
    std::array<std::uint16_t, kCodes> leaves_{}, snapshot_{};
    std::array<std::uint16_t, kCodes> leaf_at_ = [] {
        std::array<std::uint16_t, kCodes> a;
        a.fill(kNone);
        return a;
    }();
    unsigned leaf_count_ = 0;
};

}  // namespace

Outcome unshrink(BitReader& in, Window& out) {
    auto table = std::make_unique<Table>();
    auto spelled = std::make_unique<std::array<unsigned char, kCodes>>();
    unsigned width = 9;
    int prev = -1;
    unsigned char prev_first = 0;  // the first character of what `prev` spelled
    while (!out.full()) {
        const unsigned code = in.bits(width);
        if (in.overrun()) break;
        if (code == 256) {
            const unsigned control = in.bits(width);
            if (in.overrun()) break;
            if (control == 1) {
                if (++width > 13) return damaged("Shrink code wider than 13 bits");
            } else if (control == 2) {
                table->partial_clear();
            } else {
                return damaged("unknown Shrink control code");
            }
            continue;
        }
        if (prev < 0) {
            if (code > 255) return damaged("Shrink data starts with a string code");
            out.put(static_cast<unsigned char>(code));
            prev = static_cast<int>(code);
            prev_first = static_cast<unsigned char>(code);
            continue;
        }
        const unsigned next = table->lowest_free();
        unsigned n = 0;
        if (table->used(code)) {
            // The new string is the previous one and this one's first character.
            n = table->spell(code, *spelled);
            if (n == 0) return damaged("Shrink codes loop");
            if (next != kNone) table->add(next, static_cast<unsigned>(prev), (*spelled)[n - 1]);
        } else if (code == next) {
            // The code being defined by this very step: the previous string and its own first.
            table->add(next, static_cast<unsigned>(prev), prev_first);
            n = table->spell(code, *spelled);
            if (n == 0) return damaged("Shrink codes loop");
        } else {
            return damaged("Shrink code not defined");
        }
        for (unsigned i = n; i-- > 0;) out.put((*spelled)[i]);
        if (out.failed()) break;
        prev = static_cast<int>(code);
        prev_first = (*spelled)[n - 1];
    }
    if (auto why = broken(out, in)) return *why;
    return {};
}

}  // namespace pc::zipmethods
