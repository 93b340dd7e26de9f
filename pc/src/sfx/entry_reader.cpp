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
                         std::vector<const sfxzip::Entry*> own, const ArchiveSource& source,
                         bool on_thread)
    : archive_(std::move(archive)),
      wants_data_(std::move(wants_data)),
      own_(std::move(own)),
      source_(source),
      on_thread_(on_thread) {
    if (!on_thread_) return;
    // The stop signals are the unpacking thread's to take.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &before);
    thread_ = std::thread([this] { run(); });
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

EntryReader::~EntryReader() {
    if (!on_thread_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    room_.notify_one();
    thread_.join();
}

Piece EntryReader::next() {
    if (!on_thread_) {
        while (pieces_.empty())
            // The plan asks for no more than the archive holds: past it, as a damaged header.
            if (!step() && pieces_.empty())
                return {Piece::Kind::HeaderDamaged, {}, "entries listed but not found"};
        Piece piece = std::move(pieces_.front());
        pieces_.pop_front();
        return piece;
    }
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
    if (!on_thread_) {
        pieces_.push_back(std::move(piece));
        return true;
    }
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

bool EntryReader::step() {
    if (over_) return false;
    archive* a = archive_.get();
    // Reading is over after the last piece, or once the taker wants no more.
    auto over = [this] {
        over_ = true;
        return false;
    };
    auto last = [&](Piece piece) {
        put(std::move(piece));
        return over();
    };
    auto more = [&](Piece piece) { return put(std::move(piece)) || over(); };
    if (!in_data_) {
        if (entry_ == wants_data_.size()) return over();
        const std::size_t i = entry_;
        archive_entry* entry = nullptr;
        if (archive_read_next_header(a, &entry) < ARCHIVE_WARN)
            return last({Piece::Kind::HeaderDamaged, {}, why_of(a)});
        if (!more({Piece::Kind::Header, {}, {}})) return false;
        if (!wants_data_[i]) {
            ++entry_;
            return true;
        }
        if (own_[i]) {
            ++entry_;
            return decode(*own_[i]) || over();
        }
        in_data_ = true;
        return true;
    }
    const la_ssize_t got = archive_read_data(a, buffer_.data(), buffer_.size());
    if (got < 0) return last({Piece::Kind::DataDamaged, {}, why_of(a)});
    if (got > 0) return more({Piece::Kind::Data, {buffer_.begin(), buffer_.begin() + got}, {}});
    in_data_ = false;
    ++entry_;
    return more({Piece::Kind::End, {}, {}});
}

void EntryReader::run() {
    while (step()) {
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
