// Test-only encoders of Shrink and Implode; see old_zip_encoders.h.
#include "old_zip_encoders.h"

#include <algorithm>
#include <array>
#include <functional>
#include <queue>
#include <set>
#include <unordered_map>

namespace testenc {

namespace {

constexpr unsigned kCodes = 8192;
constexpr unsigned kFirstFree = 257;

}  // namespace

std::vector<std::uint8_t> shrink(std::span<const std::uint8_t> data) {
    BitWriter out;
    if (data.empty()) return out.take();
    struct Node {
        unsigned parent = 0;
        std::uint8_t last = 0;
        bool used = false;
        unsigned children = 0;
    };
    std::vector<Node> nodes(kCodes);
    std::unordered_map<std::uint32_t, unsigned> dict;  // prefix code << 8 | character -> code
    std::set<unsigned> free_codes;
    for (unsigned c = kFirstFree; c < kCodes; ++c) free_codes.insert(c);
    unsigned width = 9;
    auto emit = [&](unsigned code) {
        while (code >= (1u << width)) {
            out.bits(256, width);
            out.bits(1, width);
            ++width;
        }
        out.bits(code, width);
    };
    auto prune = [&] {
        std::vector<unsigned> leaves;
        for (unsigned c = kFirstFree; c < kCodes; ++c)
            if (nodes[c].used && nodes[c].children == 0) leaves.push_back(c);
        for (unsigned c : leaves) {
            Node& n = nodes[c];
            n.used = false;
            dict.erase(n.parent << 8 | n.last);
            if (n.parent >= kFirstFree) --nodes[n.parent].children;
            free_codes.insert(c);
        }
    };
    unsigned w = data[0];
    for (std::size_t i = 1; i < data.size(); ++i) {
        const std::uint8_t c = data[i];
        if (auto it = dict.find(w << 8 | c); it != dict.end()) {
            w = it->second;
            continue;
        }
        emit(w);
        // A full table is cleared at once, as unzip expects: the string just sent may be a
        // leaf and freed, and the new string then extends a free code, as the decoder's
        // table does too.
        if (free_codes.empty()) {
            out.bits(256, width);
            out.bits(2, width);
            prune();
        }
        if (!free_codes.empty()) {
            const unsigned f = *free_codes.begin();
            free_codes.erase(free_codes.begin());
            nodes[f] = Node{w, c, true, nodes[f].children};
            if (w >= kFirstFree) ++nodes[w].children;
            dict[w << 8 | c] = f;
        }
        w = c;
    }
    emit(w);
    return out.take();
}

namespace {

// Huffman code lengths of `freq` (every one above 0), none above 16; failing that, all equal.
std::vector<unsigned> code_lengths(const std::vector<std::uint64_t>& freq) {
    const std::size_t n = freq.size();
    std::vector<unsigned> parent(2 * n, 0);
    using Item = std::pair<std::uint64_t, unsigned>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
    for (unsigned i = 0; i < n; ++i) heap.push({freq[i], i});
    unsigned next = static_cast<unsigned>(n);
    while (heap.size() > 1) {
        const Item a = heap.top();
        heap.pop();
        const Item b = heap.top();
        heap.pop();
        parent[a.second] = parent[b.second] = next;
        heap.push({a.first + b.first, next++});
    }
    const unsigned root = next - 1;
    std::vector<unsigned> lengths(n);
    bool too_long = false;
    for (unsigned i = 0; i < n; ++i) {
        unsigned depth = 0;
        for (unsigned at = i; at != root; at = parent[at]) ++depth;
        lengths[i] = depth;
        too_long |= depth > 16;
    }
    if (too_long) std::fill(lengths.begin(), lengths.end(), n == 256 ? 8u : 6u);
    return lengths;
}

// The tree's description (run lengths of code lengths) and each value's code, given from the
// longest lengths down and within a length from the highest value down.
struct SfTree {
    std::vector<unsigned> lengths, codes;

    explicit SfTree(std::vector<unsigned> l) : lengths(std::move(l)), codes(lengths.size()) {
        std::uint32_t code = 0;
        for (unsigned len = 16; len >= 1; --len)
            for (std::size_t v = lengths.size(); v-- > 0;)
                if (lengths[v] == len) {
                    codes[v] = code >> (16 - len);
                    code += 1u << (16 - len);
                }
    }
    void describe(BitWriter& out) const {
        std::vector<std::uint8_t> runs;
        for (std::size_t v = 0; v < lengths.size();) {
            std::size_t k = 1;
            while (k < 16 && v + k < lengths.size() && lengths[v + k] == lengths[v]) ++k;
            runs.push_back(static_cast<std::uint8_t>((k - 1) << 4 | (lengths[v] - 1)));
            v += k;
        }
        out.bits(static_cast<std::uint32_t>(runs.size() - 1), 8);
        for (std::uint8_t b : runs) out.bits(b, 8);
    }
    void put(BitWriter& out, unsigned v) const { out.code_msb_first(codes[v], lengths[v]); }
};

}  // namespace

std::vector<std::uint8_t> implode(std::span<const std::uint8_t> data, bool big_dictionary,
                                  bool literal_tree) {
    const std::size_t window = big_dictionary ? 8192 : 4096;
    const unsigned low_bits = big_dictionary ? 7 : 6;
    const std::size_t min_match = literal_tree ? 3 : 2;
    const std::size_t max_match = min_match + 63 + 255;
    struct Token {
        bool literal;
        unsigned value;     // the literal, or the length less the minimum
        unsigned distance;  // less 1
    };
    std::vector<Token> tokens;
    std::vector<std::int64_t> head(65536, -1), prev(data.size(), -1);
    auto key = [&](std::size_t i) { return data[i] << 8 | data[i + 1]; };
    auto insert = [&](std::size_t i) {
        if (i + 1 >= data.size()) return;
        prev[i] = head[key(i)];
        head[key(i)] = static_cast<std::int64_t>(i);
    };
    for (std::size_t i = 0; i < data.size();) {
        std::size_t best = 0, best_at = 0;
        if (i + min_match <= data.size()) {
            int chain = 256;
            for (std::int64_t at = head[key(i)]; at >= 0 && i - at <= window && chain-- > 0;
                 at = prev[at]) {
                std::size_t len = 0;
                while (len < max_match && i + len < data.size() && data[at + len] == data[i + len])
                    ++len;
                if (len > best) best = len, best_at = static_cast<std::size_t>(at);
            }
        }
        if (best >= min_match) {
            tokens.push_back({false, static_cast<unsigned>(best - min_match),
                              static_cast<unsigned>(i - best_at - 1)});
            for (std::size_t k = 0; k < best; ++k) insert(i + k);
            i += best;
        } else {
            tokens.push_back({true, data[i], 0});
            insert(i);
            ++i;
        }
    }
    std::vector<std::uint64_t> lit_freq(256, 1), len_freq(64, 1), dist_freq(64, 1);
    for (const Token& t : tokens) {
        if (t.literal) {
            ++lit_freq[t.value];
        } else {
            ++len_freq[std::min(t.value, 63u)];
            ++dist_freq[t.distance >> low_bits];
        }
    }
    BitWriter out;
    const SfTree lit(code_lengths(lit_freq)), len(code_lengths(len_freq)),
        dist(code_lengths(dist_freq));
    if (literal_tree) lit.describe(out);
    len.describe(out);
    dist.describe(out);
    for (const Token& t : tokens) {
        if (t.literal) {
            out.bit(1);
            if (literal_tree)
                lit.put(out, t.value);
            else
                out.bits(t.value, 8);
        } else {
            out.bit(0);
            out.bits(t.distance & ((1u << low_bits) - 1), low_bits);
            dist.put(out, t.distance >> low_bits);
            len.put(out, std::min(t.value, 63u));
            if (t.value >= 63) out.bits(t.value - 63, 8);
        }
    }
    return out.take();
}

}  // namespace testenc
