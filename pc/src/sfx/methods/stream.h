// What every decoder of the old ZIP methods reads from and writes to: a reader of bits, least
// significant first, over the pieces of compressed data, and the output window, 64 KB of the
// latest output that matches copy from, handed on in pieces as it fills.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "pc/zip_methods.h"

namespace pc::zipmethods {

class BitReader {
  public:
    explicit BitReader(const Input& input) : input_(input) {}

    // The next `n` bits (n <= 32), the first read in the lowest bit. Past the end of the data
    // the bits read as 0 and overrun() turns true: decoders check it once per symbol.
    std::uint32_t bits(unsigned n) {
        if (count_ < n) fill(n);
        const std::uint32_t v = static_cast<std::uint32_t>(buffer_ & ((std::uint64_t{1} << n) - 1));
        buffer_ >>= n;
        count_ -= n;
        return v;
    }
    unsigned bit() { return bits(1); }

    // Drop the bits left of the current byte.
    void align() {
        buffer_ >>= count_ % 8;
        count_ -= count_ % 8;
    }

    bool overrun() const { return overrun_; }

  private:
    void fill(unsigned n) {
        while (count_ < n) {
            if (at_ == piece_.size()) {
                if (!ended_) {
                    piece_ = input_();
                    at_ = 0;
                    ended_ = piece_.empty();
                }
                if (ended_) {
                    overrun_ = true;
                    count_ += 8;  // zeros
                    continue;
                }
            }
            buffer_ |= std::uint64_t{piece_[at_++]} << count_;
            count_ += 8;
        }
    }

    const Input& input_;
    std::span<const unsigned char> piece_;
    std::size_t at_ = 0;
    bool ended_ = false, overrun_ = false;
    std::uint64_t buffer_ = 0;
    unsigned count_ = 0;
};

class Window {
  public:
    static constexpr std::uint32_t kSize = 1u << 16;

    Window(std::uint64_t size, const Output& output) : size_(size), output_(output) {}

    bool full() const { return written_ == size_; }
    std::uint64_t written() const { return written_; }
    // The output said stop, or the data gave more than the entry's size.
    bool stopped() const { return stopped_; }
    bool too_long() const { return too_long_; }
    bool failed() const { return stopped_ || too_long_; }

    void put(unsigned char c) {
        if (written_ == size_) {
            too_long_ = true;
            return;
        }
        ring_[pos_++] = c;
        ++written_;
        if (pos_ == kSize) flush();
    }

    // `length` bytes from `distance` back (1 to 64 KB); what lies before the start of the
    // output reads as zeros.
    void copy(std::uint32_t distance, std::uint32_t length) {
        if (length > size_ - written_) {
            too_long_ = true;
            return;
        }
        // Before the start there is nothing in the ring: zeros, so the ring needs no clearing.
        if (distance > written_) {
            const auto zeros =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(length, distance - written_));
            for (std::uint32_t i = 0; i < zeros; ++i) put(0);
            length -= zeros;
        }
        written_ += length;
        while (length > 0) {
            // In runs that neither wrap the ring nor pass the next flush.
            std::uint32_t from = (pos_ - distance) & (kSize - 1);
            std::uint32_t run = std::min({length, kSize - pos_, kSize - from});
            if (distance >= run) {
                std::memmove(ring_.get() + pos_, ring_.get() + from, run);
            } else {
                for (std::uint32_t i = 0; i < run; ++i) ring_[pos_ + i] = ring_[from + i];
            }
            pos_ += run;
            length -= run;
            if (pos_ == kSize) flush();
        }
    }

    // Hand on what is not handed on yet.
    void flush() {
        if (pos_ > flushed_ && !stopped_ &&
            !output_(std::span<const unsigned char>(ring_.get() + flushed_, pos_ - flushed_)))
            stopped_ = true;
        flushed_ = pos_;
        if (pos_ == kSize) pos_ = flushed_ = 0;
    }

  private:
    std::uint64_t size_, written_ = 0;
    const Output& output_;
    std::unique_ptr<unsigned char[]> ring_{
        new unsigned char[kSize]};  // only what was written is read
    std::uint32_t pos_ = 0, flushed_ = 0;
    bool stopped_ = false, too_long_ = false;
};

inline Outcome damaged(std::string why) {
    return {Outcome::Status::Damaged, std::move(why)};
}

// Why a decoding cannot go on, or nullopt while it can: the data ran out or gave too much, or
// the output said stop.
std::optional<Outcome> broken(const Window& out, const BitReader& in);

Outcome unshrink(BitReader& in, Window& out);
Outcome unreduce(BitReader& in, Window& out, unsigned factor);
Outcome explode(BitReader& in, Window& out, bool big_dictionary, bool literal_tree);
Outcome inflate64(BitReader& in, Window& out);

}  // namespace pc::zipmethods
