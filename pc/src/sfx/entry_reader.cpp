// The unpacker's reading thread (entry_reader.h).
#include "entry_reader.h"

#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <span>

#include "pc/zip_methods.h"

namespace pc::sfx {

EntryReader::EntryReader(ArchivePtr archive, std::vector<bool> wants_data,
                         std::vector<const sfxzip::Entry*> own, const ArchiveSource& source)
    : archive_(std::move(archive)),
      wants_data_(std::move(wants_data)),
      own_(std::move(own)),
      source_(source) {
    // The stop signals are the unpacking thread's to take.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &before);
    thread_ = std::thread([this] { run(); });
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

EntryReader::~EntryReader() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    room_.notify_one();
    thread_.join();
}

Piece EntryReader::next() {
    std::unique_lock<std::mutex> lock(mutex_);
    taker_waits_ = true;
    ready_.wait(lock, [this] { return !pieces_.empty(); });
    taker_waits_ = false;
    Piece piece = std::move(pieces_.front());
    pieces_.pop_front();
    bytes_ -= piece.data.size();
    // The reader is woken once half the room is free, not for every piece taken.
    const bool wake = reader_waits_ && pieces_.size() <= kMaxPieces / 2 && bytes_ <= kMaxBytes / 2;
    lock.unlock();
    if (wake) room_.notify_one();
    return piece;
}

bool EntryReader::put(Piece piece) {
    std::unique_lock<std::mutex> lock(mutex_);
    reader_waits_ = true;
    room_.wait(lock,
               [this] { return stop_ || (pieces_.size() < kMaxPieces && bytes_ < kMaxBytes); });
    reader_waits_ = false;
    if (stop_) return false;
    bytes_ += piece.data.size();
    pieces_.push_back(std::move(piece));
    const bool wake = taker_waits_;
    lock.unlock();
    if (wake) ready_.notify_one();
    return true;
}

std::string EntryReader::why_of(archive* a) {
    const char* why = archive_error_string(a);
    return why ? why : "unreadable";
}

void EntryReader::run() {
    archive* a = archive_.get();
    archive_entry* entry = nullptr;
    std::vector<char> buffer(kChunk);
    for (std::size_t i = 0; i < wants_data_.size(); ++i) {
        const bool wants_data = wants_data_[i];
        if (archive_read_next_header(a, &entry) < ARCHIVE_WARN) {
            put({Piece::Kind::HeaderDamaged, {}, why_of(a)});
            return;
        }
        if (!put({Piece::Kind::Header, {}, {}})) return;
        if (!wants_data) continue;
        if (own_[i]) {
            if (!decode(*own_[i])) return;
            continue;
        }
        for (;;) {
            const la_ssize_t got = archive_read_data(a, buffer.data(), buffer.size());
            if (got == 0) break;
            if (got < 0) {
                put({Piece::Kind::DataDamaged, {}, why_of(a)});
                return;
            }
            if (!put({Piece::Kind::Data, {buffer.begin(), buffer.begin() + got}, {}})) return;
        }
        if (!put({Piece::Kind::End, {}, {}})) return;
    }
}

bool EntryReader::decode(const sfxzip::Entry& record) {
    std::vector<unsigned char>& in = packed_;
    std::uint64_t at = record.data, left = record.compressed;
    std::string unreadable;
    bool stopped = false;
    std::uint32_t crc = 0;
    const zipmethods::Outcome outcome = zipmethods::decode(
        record.method, record.flags, record.size,
        [&]() -> std::span<const unsigned char> {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, in.size()));
            if (n == 0) return {};
            if (!source_.read_at(at, in.data(), n)) {
                unreadable = std::strerror(errno);
                left = 0;
                return {};
            }
            at += n;
            left -= n;
            return {in.data(), n};
        },
        [&](std::span<const unsigned char> piece) {
            crc = zipmethods::crc32(crc, piece);
            stopped = !put({Piece::Kind::Data, {piece.begin(), piece.end()}, {}});
            return !stopped;
        });
    if (stopped) return false;
    std::string why;
    if (!unreadable.empty())
        why = "cannot read the archive: " + unreadable;
    else if (outcome.status != zipmethods::Outcome::Status::Done)
        why = outcome.why;
    else if (crc != record.crc)
        why = "bad CRC";
    if (!why.empty()) {
        put({Piece::Kind::DataDamaged, {}, why});
        return false;
    }
    return put({Piece::Kind::End, {}, {}});
}

}  // namespace pc::sfx
