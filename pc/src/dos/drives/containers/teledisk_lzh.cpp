// TeleDisk's advanced compression, decoded (see teledisk_lzh.h). The Huffman tree has a leaf
// per symbol (256 bytes and 58 match lengths) and is kept sorted by frequency as symbols are
// decoded; every frequency halves when the root's reaches 0x8000. Bits are read from the most
// significant one of each byte; past the end of the input they read as zero.
#include "teledisk_lzh.h"

#include <array>
#include <cstring>

namespace pc::containers {

namespace lzh {

// The high 6 bits of a match position are a prefix code of 3 to 8 bits: the first byte read
// says which value and how long its code is; the code's remaining bits and the low 6 bits of
// the position follow. Values 0..63 in groups of equal code length: 1 of 3 bits, 3 of 4, 8 of
// 5, 12 of 6, 24 of 7 and 16 of 8, in increasing order.
PositionCodes::PositionCodes() {
    const int groups[][2] = {{1, 3}, {3, 4}, {8, 5}, {12, 6}, {24, 7}, {16, 8}};
    int v = 0, at = 0;
    for (const auto& [count, bits] : groups)
        for (int n = 0; n < count; ++n, ++v)
            for (int k = 0; k < (1 << (8 - bits)); ++k, ++at) {
                value[at] = static_cast<uint8_t>(v);
                length[at] = static_cast<uint8_t>(bits);
            }
}

const PositionCodes& position_codes() {
    static const PositionCodes codes;
    return codes;
}

namespace {

int decode_position(BitReader& bits) {
    const PositionCodes& codes = position_codes();
    unsigned i = bits.byte();
    const unsigned high = codes.value[i];
    for (int n = codes.length[i] - 2; n > 0; --n) i = (i << 1) | bits.bit();
    return static_cast<int>(high << 6 | (i & 0x3f));
}

}  // namespace

LzhTree::LzhTree() {
    for (int i = 0; i < kSymbols; ++i) {
        freq_[i] = 1;
        son_[i] = i + kNodes;
        parent_[i + kNodes] = i;
    }
    for (int i = 0, j = kSymbols; j <= kRoot; i += 2, ++j) {
        freq_[j] = freq_[i] + freq_[i + 1];
        son_[j] = i;
        parent_[i] = parent_[i + 1] = j;
    }
    freq_[kNodes] = 0xffff;
    parent_[kRoot] = 0;
}

int LzhTree::decode(BitReader& bits) {
    int c = son_[kRoot];
    while (c < kNodes) c = son_[c + static_cast<int>(bits.bit())];
    c -= kNodes;
    update(c);
    return c;
}

void LzhTree::encode(int symbol, BitWriter& bits) {
    // The path from the leaf up: a node at an odd place is its parent's second child (a 1).
    std::vector<unsigned> path;
    for (int k = parent_[symbol + kNodes]; k != kRoot; k = parent_[k]) path.push_back(k & 1);
    for (auto it = path.rbegin(); it != path.rend(); ++it) bits.put(*it, 1);
    update(symbol);
}

// Halves every leaf's frequency and builds the inner nodes again in frequency order.
void LzhTree::rebuild() {
    int j = 0;
    for (int i = 0; i < kNodes; ++i)
        if (son_[i] >= kNodes) {
            freq_[j] = (freq_[i] + 1) / 2;
            son_[j] = son_[i];
            ++j;
        }
    for (int i = 0, k = kSymbols; k < kNodes; i += 2, ++k) {
        const unsigned f = freq_[i] + freq_[i + 1];
        freq_[k] = f;
        int at = k - 1;
        while (f < freq_[at]) --at;
        ++at;
        std::memmove(&freq_[at + 1], &freq_[at], (k - at) * sizeof freq_[0]);
        freq_[at] = f;
        std::memmove(&son_[at + 1], &son_[at], (k - at) * sizeof son_[0]);
        son_[at] = i;
    }
    for (int i = 0; i < kNodes; ++i) {
        const int k = son_[i];
        parent_[k] = i;
        if (k < kNodes) parent_[k + 1] = i;
    }
}

// Counts symbol `c` once more, swapping nodes up so that frequencies stay in order.
void LzhTree::update(int c) {
    if (freq_[kRoot] == kMaxFrequency) rebuild();
    c = parent_[c + kNodes];
    do {
        const unsigned k = ++freq_[c];
        int l = c + 1;
        if (k > freq_[l]) {
            while (k > freq_[++l]) {
            }
            --l;
            freq_[c] = freq_[l];
            freq_[l] = k;
            const int i = son_[c];
            parent_[i] = l;
            if (i < kNodes) parent_[i + 1] = l;
            const int j = son_[l];
            son_[l] = i;
            parent_[j] = c;
            if (j < kNodes) parent_[j + 1] = c;
            son_[c] = j;
            c = l;
        }
    } while ((c = parent_[c]) != 0);
}

unsigned BitReader::take(int n) {
    while (count_ < n) {
        const bool real = at_ < in_.size();
        buffer_ = (buffer_ << 8) | (real ? in_[at_++] : 0);
        count_ += 8;
        if (real) real_ += 8;
    }
    count_ -= n;
    real_ = real_ > n ? real_ - n : 0;
    return (buffer_ >> count_) & ((1u << n) - 1);
}

void BitWriter::put(unsigned value, int n) {
    for (int i = n - 1; i >= 0; --i) {
        byte_ = static_cast<uint8_t>(byte_ << 1 | ((value >> i) & 1));
        if (++bits_ == 8) {
            out_.push_back(byte_);
            bits_ = 0;
            byte_ = 0;
        }
    }
}

void BitWriter::finish() {
    if (bits_ > 0) put(0, 8 - bits_);
}

}  // namespace lzh

using namespace lzh;

uint16_t teledisk_crc(std::span<const uint8_t> bytes) {
    unsigned crc = 0;
    for (uint8_t b : bytes) {
        crc ^= static_cast<unsigned>(b) << 8;
        for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? (crc << 1) ^ 0xa097 : crc << 1;
    }
    return static_cast<uint16_t>(crc);
}

bool unpack_teledisk(std::span<const uint8_t> file, std::vector<uint8_t>& out, std::size_t limit) {
    out.clear();
    if (file.size() < 12) return true;
    out.assign(file.begin(), file.begin() + 12);
    out[0] = 'T';
    out[1] = 'D';
    const uint16_t crc = teledisk_crc(std::span<const uint8_t>(out).first(10));
    out[10] = static_cast<uint8_t>(crc);
    out[11] = static_cast<uint8_t>(crc >> 8);
    BitReader bits(file.subspan(12));
    LzhTree tree;
    std::array<uint8_t, kWindow> window;
    window.fill(' ');
    int r = kWindow - kLookahead;
    auto put = [&](uint8_t c) {
        out.push_back(c);
        window[r] = c;
        r = (r + 1) & (kWindow - 1);
    };
    while (!bits.exhausted()) {
        if (out.size() >= limit) return false;
        const int c = tree.decode(bits);
        if (c < 256) {
            put(static_cast<uint8_t>(c));
            continue;
        }
        const int from = (r - decode_position(bits) - 1) & (kWindow - 1);
        const int length = c - 255 + kThreshold;
        for (int k = 0; k < length; ++k) put(window[(from + k) & (kWindow - 1)]);
    }
    return true;
}

}  // namespace pc::containers
