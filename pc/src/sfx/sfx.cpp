// Self-extracting archives: the machine unpacks an archive program itself. The archive is read
// from its host file with libarchive (the ZIP's central directory, so the DOS program in front
// does not matter); everything it writes goes through the DOS file services, so targets are DOS
// paths and the drive's name rules, sandbox and write protection apply.
//
// Safety: every entry is checked before anything is written (names, links, methods, existing
// files and directories in the way, paths deeper than DOS keeps, the room the drive says it has,
// the ZIP layout itself with every local header against its central record), so a refused
// archive changes nothing; what an entry writes is bounded by its central record. Each file is
// written without a name in its target directory and named when complete (where the host has no
// unnamed files, under a temporary ~SFXnnnn.TMP name); a failed write or an interruption leaves
// no partial file, and temporaries left by an unpack that was killed are removed by the next
// one. Unpacks running at once into one directory do not trip over each other's directories and
// names.
#include "pc/sfx.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "pc/dos.h"
#include "pc/dosfs.h"
#include "pc/machine.h"
#include "pc/pending_file.h"
#include "pc/pending_writers.h"
#include "pc/zip_methods.h"
#include "sfx_zip.h"

namespace pc {

namespace {

// What is read of the archive and written of an entry at a time: large files go in a quarter
// of the calls of 16 KB pieces.
constexpr std::size_t kChunk = 64 * 1024;

// In an archive of many small files, files up to kSmallFile are made and written by a few
// threads while the ones before them are named: the work of a small file is mostly the host's
// calls to make it, not its bytes.
constexpr std::size_t kSmallFile = 64 * 1024;
constexpr std::size_t kManySmallFiles = 64;
constexpr unsigned kWriters = 3;
constexpr std::size_t kMaxStarted = 64;             // files given to the writers, not yet named
constexpr std::size_t kMaxStartedBytes = 2u << 20;  // and their bytes

const char* reason_of(int doserr) {
    static constexpr std::pair<int, const char*> reasons[] = {
        {dos::E_DISK_FULL, "disk full"},
        {dos::E_WRITE_PROTECTED, "write-protected drive"},
        {dos::E_ACCESS_DENIED, "access denied"},
        {dos::E_PATH_NOT_FOUND, "path not found"},
        {dos::E_FILE_NOT_FOUND, "file not found"},
        {dos::E_INVALID_DRIVE, "invalid drive"},
        {dos::E_NOT_READY, "drive not ready"},
        {dos::E_INVALID_NAME, "invalid name"},
        {dos::E_FILE_EXISTS, "file exists"},
        {dos::E_TOO_MANY_OPEN, "too many open files"},
    };
    for (const auto& [code, text] : reasons)
        if (code == doserr) return text;
    return "write fault";
}

using sfxzip::shown;

// An entry as it will be unpacked: its DOS name parts and where it lands.
struct Planned {
    std::string name;                // as stored, for messages
    std::vector<std::string> parts;  // directories and the file name
    bool directory = false;
    std::string target;                    // DOS path of the file (empty: nothing to do)
    la_int64_t size = 0;                   // what its central directory record says it unpacks to
    const sfxzip::Entry* entry = nullptr;  // that record
};

enum class OnDisk { Nothing, File, Directory };

OnDisk on_disk(const std::string& dos_path) {
    dosfs::Resolved r;
    if (dosfs::resolve(dos_path, r) != dos::E_OK || !r.exists) return OnDisk::Nothing;
    return r.is_dir ? OnDisk::Directory : OnDisk::File;
}

// on_disk() for many paths, most of them in a few directories: each directory is looked up
// and its names taken once, and a name it does not hold is not there without a lookup of its
// own; only names it holds are looked up one by one.
class OnDiskMany {
  public:
    OnDisk at(const std::string& dos_path) {
        auto parsed = dosfs::parse_path(dos_path);
        dosfs::DosPath full;
        const int drive = parsed && parsed->drive >= 0 ? parsed->drive : dosfs::current_drive();
        if (!parsed ||
            dosfs::normalize_path(*parsed, drive, machine().drives[drive].cwd, false, full) !=
                dos::E_OK ||
            full.parts.empty())
            return on_disk(dos_path);
        const std::string& name = full.parts.back();
        if (!dosfs::is_dos_name(name) || dosfs::is_device_name(name)) return on_disk(dos_path);
        std::string key(1, static_cast<char>('A' + full.drive));
        for (std::size_t i = 0; i + 1 < full.parts.size(); ++i) key += "\\" + full.parts[i];
        auto known = dirs_.find(key);
        if (known == dirs_.end()) {
            dosfs::Resolved r;
            const int e = dosfs::resolve(dos_path, r);
            if (e == dos::E_PATH_NOT_FOUND) dirs_.emplace(key, nullptr);
            if (e != dos::E_OK) return OnDisk::Nothing;
            const OnDisk there = !r.exists  ? OnDisk::Nothing
                                 : r.is_dir ? OnDisk::Directory
                                            : OnDisk::File;
            dirs_.emplace(key, dosfs::directory_names(r));
            return there;
        }
        if (!known->second) return OnDisk::Nothing;  // no such directory
        if (!known->second->may_hold(name)) return OnDisk::Nothing;
        return on_disk(dos_path);
    }

  private:
    // Drive and directory -> its names, or nothing when the directory is not there.
    std::map<std::string, std::shared_ptr<const dosfs::DirectoryNames>> dirs_;
};

// Why an entry name may not be unpacked, or nullopt when it is safe.
std::optional<std::string> check_entry_name(std::string_view name,
                                            std::vector<std::string>& parts) {
    if (name.empty()) return "an empty name";
    if (name.front() == '/' || name.front() == '\\') return "an absolute path";
    if (name.find(':') != std::string_view::npos) return "a drive";
    parts.clear();
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(start, end - start);
        if (part == "..") return "a path leading out of the target";
        if (!part.empty()) {
            if (!dosfs::is_dos_name(part)) return "a name that is not a DOS name";
            parts.push_back(dosfs::upper(part));
        } else if (end != name.size()) {
            return "an empty directory name";
        }
        start = end + 1;
    }
    if (parts.empty()) return "an empty name";
    // 64 characters of directory hold at most 32 levels: deeper is refused before any path is
    // built, however long the name.
    if (parts.size() > dosfs::kMaxDirectory / 2 + 1) return "a path deeper than DOS allows";
    return std::nullopt;
}

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

// The archive file as libarchive reads it: the checked ZIP layout's view (from where the offsets
// count up to the end record, its comment not counted, nothing between the central directory and
// the record), so that a comment of any length leaves the record where the reader looks for it.
class ArchiveSource {
  public:
    ArchiveSource() = default;
    ArchiveSource(const ArchiveSource&) = delete;
    ArchiveSource& operator=(const ArchiveSource&) = delete;
    ~ArchiveSource() {
        if (handle_ >= 0) dos::close(handle_);
    }

    // Takes `handle`, the archive opened for reading (a DOS handle, or a host descriptor).
    bool open(int handle, std::string& error) {
        handle_ = handle;
        const long long size = handle_ >= 0 ? dosfs::file_size(handle_) : -1;
        if (size < 0) {
            error = std::strerror(errno);
            return false;
        }
        const sfxzip::ReadAt read = [h = handle_](std::uint64_t at, void* buf, std::size_t len) {
            return dosfs::read_at(h, at, buf, len);
        };
        if (auto why = sfxzip::check(read, static_cast<std::uint64_t>(size), layout_)) {
            error = *why;
            return false;
        }
        return true;
    }

    ArchivePtr reader(std::string& error) {
        ArchivePtr a(archive_read_new());
        // Seekable ZIP reading starts from the end of central directory record and the offsets
        // in it, so the DOS program in front of the ZIP is simply skipped.
        archive_read_support_format_zip_seekable(a.get());
        pos_ = 0;
        archive_read_set_callback_data(a.get(), this);
        archive_read_set_read_callback(a.get(), &ArchiveSource::read);
        archive_read_set_seek_callback(a.get(), &ArchiveSource::seek);
        archive_read_set_skip_callback(a.get(), &ArchiveSource::skip);
        if (archive_read_open1(a.get()) != ARCHIVE_OK) {
            const char* why = archive_error_string(a.get());
            error = why ? why : "not a ZIP archive";
            return nullptr;
        }
        return a;
    }

    // The entries as the central directory lists them, in the order the reader meets them.
    const std::vector<sfxzip::Entry>& entries() const { return layout_.entries; }

    // `len` bytes of the file from `at`; false (errno set) when they cannot be read.
    bool read_at(std::uint64_t at, unsigned char* buf, std::size_t len) const {
        while (len > 0) {
            const long long n = dosfs::read_at(handle_, at, buf, len);
            if (n <= 0) {
                if (n == 0) errno = EIO;
                return false;
            }
            buf += n;
            at += static_cast<std::uint64_t>(n);
            len -= static_cast<std::size_t>(n);
        }
        return true;
    }

  private:
    // Positions are in the view: 0 is the layout's start, and what it skips is not there.
    std::uint64_t size() const {
        return layout_.end - layout_.start - (layout_.skip_to - layout_.skip_from);
    }
    std::uint64_t in_file(std::uint64_t pos) const {
        const std::uint64_t at = layout_.start + pos;
        return at < layout_.skip_from ? at : at + (layout_.skip_to - layout_.skip_from);
    }

    static la_ssize_t read(archive* a, void* data, const void** out) {
        auto* self = static_cast<ArchiveSource*>(data);
        const std::uint64_t left = self->size() - std::min(self->pos_, self->size());
        const std::uint64_t from = self->in_file(self->pos_);
        // One piece of the file at a time: up to what the view skips, or from its end.
        const std::uint64_t piece =
            from < self->layout_.skip_from ? self->layout_.skip_from - from : left;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>({left, piece, kChunk}));
        const long long n =
            want ? dosfs::read_at(self->handle_, from, self->buffer_.data(), want) : 0;
        if (n < 0) {
            archive_set_error(a, errno, "cannot read the archive: %s", std::strerror(errno));
            return -1;
        }
        // The comment length reads as 0: the comment is left out of the view.
        const std::uint64_t at = self->layout_.comment_length_at - self->layout_.start -
                                 (self->layout_.skip_to - self->layout_.skip_from);
        for (std::uint64_t i = at; i < at + 2; ++i)
            if (i >= self->pos_ && i < self->pos_ + static_cast<std::uint64_t>(n))
                self->buffer_[i - self->pos_] = 0;
        self->pos_ += static_cast<std::uint64_t>(n);
        *out = self->buffer_.data();
        return n;
    }

    static la_int64_t seek(archive*, void* data, la_int64_t offset, int whence) {
        auto* self = static_cast<ArchiveSource*>(data);
        const auto end = static_cast<la_int64_t>(self->size());
        la_int64_t to = whence == SEEK_SET   ? offset
                        : whence == SEEK_CUR ? static_cast<la_int64_t>(self->pos_) + offset
                                             : end + offset;
        if (to < 0) return ARCHIVE_FATAL;
        self->pos_ = static_cast<std::uint64_t>(std::min(to, end));
        return static_cast<la_int64_t>(self->pos_);
    }

    static la_int64_t skip(archive*, void* data, la_int64_t request) {
        auto* self = static_cast<ArchiveSource*>(data);
        const auto left =
            static_cast<la_int64_t>(self->size() - std::min(self->pos_, self->size()));
        const la_int64_t n = std::clamp<la_int64_t>(request, 0, left);
        self->pos_ += static_cast<std::uint64_t>(n);
        return n;
    }

    int handle_ = -1;
    sfxzip::Layout layout_;
    std::uint64_t pos_ = 0;
    std::vector<char> buffer_ = std::vector<char>(kChunk);  // off the stack: it is large
};

void remove_temp_and_stop(int sig) {
    dosfs::remove_pending_temporary_now();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Stop signals remove the named temporary while an unpack runs; the earlier handlers return after.
class StopSignals {
  public:
    StopSignals() {
        struct sigaction sa {};
        sa.sa_handler = remove_temp_and_stop;
        sigemptyset(&sa.sa_mask);
        for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &sa, &old_[i]);
    }
    ~StopSignals() {
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            ::sigaction(kSignals[i], &old_[i], nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

  private:
    static constexpr std::array<int, 4> kSignals = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
    std::array<struct sigaction, 4> old_{};
};

// What the reading thread hands over, in archive order, for the entries the plan lists: an
// entry's header read, a piece of its data, its end, or why reading stopped there.
struct Piece {
    enum class Kind { Header, HeaderDamaged, Data, End, DataDamaged } kind;
    std::vector<char> data;  // Data
    std::string why;         // HeaderDamaged, DataDamaged: the reader's message
};

// Reads and inflates the archive's entries on a thread of its own while the caller writes the
// ones before, so that the file work is not held up by the reading. It reads what the unpack
// reads, in the same order and pieces, but only hands it over: every check and every write
// stays with the caller, who stops it at the first piece it refuses. What it holds is bounded,
// so an entry that inflates without end fills no memory. The data of entries in the methods of
// the DOS years that libarchive lacks (Shrink, Reduce, Implode, Deflate64) it reads itself from
// where the central record puts it and decodes with our decoders, checking their CRC.
class EntryReader {
  public:
    // `wants_data[i]`: the plan's entry i is a file to be written (else only its header is read);
    // `own[i]`: its central record when our decoders read it (else libarchive does).
    EntryReader(ArchivePtr archive, std::vector<bool> wants_data,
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
    ~EntryReader() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        room_.notify_one();
        thread_.join();
    }
    EntryReader(const EntryReader&) = delete;
    EntryReader& operator=(const EntryReader&) = delete;

    // The next piece (waits for it).
    Piece next() {
        std::unique_lock<std::mutex> lock(mutex_);
        taker_waits_ = true;
        ready_.wait(lock, [this] { return !pieces_.empty(); });
        taker_waits_ = false;
        Piece piece = std::move(pieces_.front());
        pieces_.pop_front();
        bytes_ -= piece.data.size();
        // The reader is woken once half the room is free, not for every piece taken.
        const bool wake =
            reader_waits_ && pieces_.size() <= kMaxPieces / 2 && bytes_ <= kMaxBytes / 2;
        lock.unlock();
        if (wake) room_.notify_one();
        return piece;
    }

  private:
    static constexpr std::size_t kMaxPieces = 512;
    static constexpr std::size_t kMaxBytes = 4u << 20;

    // False when told to stop.
    bool put(Piece piece) {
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

    static std::string why_of(archive* a) {
        const char* why = archive_error_string(a);
        return why ? why : "unreadable";
    }

    void run() {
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

    // Hand over the entry's data as our decoders give it; false when told to stop or when the
    // data is damaged (said in the last piece).
    bool decode(const sfxzip::Entry& record) {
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

    ArchivePtr archive_;
    std::vector<bool> wants_data_;
    std::vector<const sfxzip::Entry*> own_;
    const ArchiveSource& source_;
    std::vector<unsigned char> packed_ = std::vector<unsigned char>(kChunk);  // read to decode
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<Piece> pieces_;
    std::size_t bytes_ = 0;
    bool stop_ = false, taker_waits_ = false, reader_waits_ = false;
    std::thread thread_;
};

class Extractor {
  public:
    Extractor(std::string archive_name, SfxOptions options)
        : name_(std::move(archive_name)), options_(std::move(options)) {
        options_.target = dosfs::drop_trailing_separators(options_.target);
    }

    int run(int fd) {
        // One operation on the disks as they are when it starts.
        dosfs::DiskHold hold;
        std::string error;
        if (!source_.open(fd, error)) {
            dos::printf("%s: damaged archive: %s\n", name_.c_str(), error.c_str());
            return 1;
        }
        if (!plan()) return 1;
        StopSignals stop_signals;
        return unpack() ? 0 : 1;
    }

  private:
    void say_damaged(archive* a) {
        const char* why = archive_error_string(a);
        dos::printf("%s: damaged archive: %s\n", name_.c_str(), why ? why : "unreadable");
    }

    // Read every entry header and decide what each becomes; refuse the archive when any entry
    // is unsafe, is in a method not read, or would replace a file without -o.
    bool plan() {
        const std::vector<sfxzip::Entry>& entries = source_.entries();
        // No entries: nothing to read (and no reader takes such an archive); it unpacks to
        // nothing, into a target that must still be there.
        if (entries.empty()) return check_targets();
        std::string error;
        ArchivePtr a = source_.reader(error);
        if (!a) {
            dos::printf("%s: damaged archive: %s\n", name_.c_str(), error.c_str());
            return false;
        }
        bool ok = true, unsupported = false;
        archive_entry* entry = nullptr;
        for (std::size_t n = 0;; ++n) {
            const int rc = archive_read_next_header(a.get(), &entry);
            if (rc != ARCHIVE_EOF && rc < ARCHIVE_WARN) {
                say_damaged(a.get());
                return false;
            }
            // The reader meets the entries in the order of their local headers, each once.
            if ((rc == ARCHIVE_EOF) != (n == entries.size())) {
                dos::printf("%s: damaged archive: %s\n", name_.c_str(),
                            rc == ARCHIVE_EOF ? "entries listed but not found"
                                              : "entries found but not listed");
                return false;
            }
            if (rc == ARCHIVE_EOF) break;
            Planned p;
            p.entry = &entries[n];
            // The stored name counts: the reader's name ends at a NUL, and it may take another
            // from an extra field.
            p.name = p.entry->name;
            const char* raw = archive_entry_pathname(entry);
            const auto type = archive_entry_filetype(entry);
            std::optional<std::string> why;
            if (!raw) {
                why = "a name that cannot be read";
            } else if (archive_entry_hardlink(entry) || archive_entry_symlink(entry) ||
                       type == AE_IFLNK) {
                why = "a link";
            } else if (type != AE_IFREG && type != AE_IFDIR) {
                why = "not a plain file or directory";
            } else if (archive_entry_is_encrypted(entry)) {
                why = "encrypted";
            } else {
                why = check_entry_name(p.name, p.parts);
                if (!why && !same_name(p.name, raw)) why = "a name its extra field changes";
            }
            if (why) {
                dos::printf("%s: entry refused, %s: %s\n", name_.c_str(), why->c_str(),
                            shown(p.name).c_str());
                ok = false;
            } else {
                p.directory = type == AE_IFDIR;
                p.target = target_of(p);
                p.size = static_cast<la_int64_t>(
                    std::min<std::uint64_t>(p.entry->size, std::uint64_t{INT64_MAX}));
                // One file is enough to say why: an archive of another era has all of them so.
                if (!p.directory && !sfxzip::method_supported(p.entry->method)) {
                    if (!unsupported)
                        dos::printf("%s: %s not unpacked: %s\n", name_.c_str(), p.target.c_str(),
                                    sfxzip::unsupported_method(p.entry->method).c_str());
                    unsupported = true;
                    ok = false;
                }
            }
            planned_.push_back(std::move(p));
        }
        return ok && check_targets();
    }

    // The reader's name for an entry is its stored name, with '/' for '\\' and a directory's
    // trailing '/' when its attributes make it one.
    static bool same_name(std::string_view stored, std::string_view read) {
        auto trimmed = [](std::string_view s) {
            return !s.empty() && (s.back() == '/' || s.back() == '\\') ? s.substr(0, s.size() - 1)
                                                                       : s;
        };
        stored = trimmed(stored);
        read = trimmed(read);
        return stored.size() == read.size() &&
               std::equal(stored.begin(), stored.end(), read.begin(), [](char a, char b) {
                   return a == b || ((a == '\\' || a == '/') && (b == '\\' || b == '/'));
               });
    }

    // True when the DOS path `path` fits what DOS keeps (as a directory, or as a file).
    static bool fits_dos(const std::string& path, bool as_directory) {
        auto parsed = dosfs::parse_path(path);
        dosfs::DosPath full;
        const int drive = parsed && parsed->drive >= 0 ? parsed->drive : dosfs::current_drive();
        return parsed &&
               dosfs::normalize_path(*parsed, drive, machine().drives[drive].cwd, false, full) ==
                   dos::E_OK &&
               dosfs::within_dos_limits(full, as_directory);
    }

    // Where everything lands: the target must be a directory, and no name may be wanted as a
    // file and as a directory, by two entries or by an entry and what the disk holds. Files
    // already there are replaced only with -o and only when they may be written; two entries
    // landing on one name (flat) count as replacing a file. Every path must fit DOS, and the
    // whole must fit the room the drive reports.
    bool check_targets() {
        const std::string into = options_.target.empty() ? "." : options_.target;
        dosfs::Resolved where;
        int e = dosfs::resolve(into, where);
        if (e == dos::E_OK && !(where.exists && where.is_dir)) e = dos::E_PATH_NOT_FOUND;
        if (e != dos::E_OK) {
            dos::printf("%s: cannot unpack into %s: %s\n", name_.c_str(), into.c_str(),
                        reason_of(e));
            return false;
        }
        drive_ = where.dos.drive;
        std::map<std::string, std::string> dirs;  // upper case -> as written
        for (const Planned& p : planned_) {
            if (p.target.empty()) continue;
            if (p.directory) dirs.emplace(dosfs::upper(p.target), p.target);
            std::string path = options_.target;
            for (std::size_t i = 0; options_.directories && i + 1 < p.parts.size(); ++i) {
                path = dosfs::join_path(path, p.parts[i]);
                dirs.emplace(dosfs::upper(path), path);
            }
        }
        bool ok = true;
        auto refuse = [&](const std::string& path, const char* why) {
            dos::printf("%s: %s %s\n", name_.c_str(), shown(path).c_str(), why);
            ok = false;
        };
        // One path deeper than DOS allows is said; the ones below it would only repeat it.
        bool too_deep = false;
        auto deep = [&](const std::string& path, bool as_directory) {
            if (fits_dos(path, as_directory)) return false;
            if (!too_deep) refuse(path, "is deeper than DOS allows (path not found)");
            too_deep = true;
            ok = false;
            return true;
        };
        std::uint64_t new_dirs = 0;
        for (const auto& [key, path] : dirs) {
            if (deep(path, true)) continue;
            const OnDisk there = on_disk(path);
            if (there == OnDisk::File) refuse(path, "is a file, not a directory");
            if (there == OnDisk::Nothing) ++new_dirs;
        }
        std::set<std::string> files;
        std::vector<std::pair<la_int64_t, std::uint64_t>> sizes;  // new, replaced
        OnDiskMany targets;
        for (const Planned& p : planned_) {
            if (p.directory || p.target.empty()) continue;
            const std::string key = dosfs::upper(p.target);
            const bool twice = !files.insert(key).second;
            if (deep(p.target, false)) continue;
            const OnDisk there = targets.at(p.target);
            if (dirs.count(key))
                refuse(p.target, "is both a file and a directory in the archive");
            else if (there == OnDisk::Directory)
                refuse(p.target, "is a directory, not replaced by a file");
            else if (!options_.overwrite && (twice || there == OnDisk::File))
                refuse(p.target, "exists, not replaced (-o replaces it)");
            else if (there == OnDisk::File && !where.readonly_drive &&
                     dos::access(p.target.c_str(), 2) != 0)
                refuse(p.target, "is read-only, not replaced");
            sizes.emplace_back(p.size, there == OnDisk::File && !twice ? host_size(p.target) : 0);
        }
        // A write-protected drive refuses the first write and says so; its room is not the point.
        return ok && (where.readonly_drive || check_room(sizes, new_dirs));
    }

    static std::uint64_t host_size(const std::string& path) {
        dosfs::Resolved r;
        if (dosfs::resolve(path, r) != dos::E_OK || !r.exists) return 0;
        return dosfs::entry_size(r);
    }

    // The drive's reported free space (getdfree, in clusters, as DOS counts it) must hold every
    // file and every new directory, less what the files replaced free.
    bool check_room(const std::vector<std::pair<la_int64_t, std::uint64_t>>& sizes,
                    std::uint64_t new_dirs) {
        dos::dfree df;
        dos::getdfree(static_cast<unsigned char>(drive_ + 1), &df);
        if (df.df_sclus == 0xFFFF || df.df_sclus == 0 || df.df_bsec == 0) return true;
        const std::uint64_t cluster = std::uint64_t{df.df_bsec} * df.df_sclus;
        auto clusters = [&](std::uint64_t bytes) { return (bytes + cluster - 1) / cluster; };
        std::uint64_t need = new_dirs, freed = 0;
        for (const auto& [size, replaced] : sizes) {
            need += clusters(static_cast<std::uint64_t>(size));
            freed += clusters(replaced);
        }
        need = need > freed ? need - freed : 0;
        if (need <= df.df_avail) return true;
        dos::printf("%s: not enough room on drive %c: (needs %llu bytes, %llu free)\n",
                    name_.c_str(), 'A' + drive_, static_cast<unsigned long long>(need * cluster),
                    static_cast<unsigned long long>(std::uint64_t{df.df_avail} * cluster));
        return false;
    }

    std::string target_of(const Planned& p) const {
        if (!options_.directories) {
            if (p.directory) return {};
            return dosfs::join_path(options_.target, p.parts.back());
        }
        std::string path = options_.target;
        for (const std::string& part : p.parts) path = dosfs::join_path(path, part);
        return path;
    }

    bool make_directories(const Planned& p) {
        if (!options_.directories) return true;
        const std::size_t count = p.directory ? p.parts.size() : p.parts.size() - 1;
        std::string path = options_.target;
        for (std::size_t i = 0; i < count; ++i) {
            path = dosfs::join_path(path, p.parts[i]);
            if (dos::access(path.c_str(), 0) == 0) continue;
            // The files before it are named before anything of the ones after it is made.
            if (!finish_started()) return false;
            // Made meanwhile by another unpack into the same place: as good as made here.
            if (dos::mkdir(path.c_str()) != 0 && on_disk(path) != OnDisk::Directory) {
                dos::printf("%s: cannot make directory %s: %s\n", name_.c_str(), path.c_str(),
                            reason_of(dos::doserrno));
                return false;
            }
        }
        return true;
    }

    void clean_directory_of(const std::string& target) {
        const auto cut = target.find_last_of("\\/:");
        const std::string dir = cut == std::string::npos ? "" : target.substr(0, cut + 1);
        if (!cleaned_.insert(dosfs::upper(dir)).second) return;
        std::set<std::string> keep;
        for (const Planned& p : planned_) keep.insert(dosfs::upper(p.target));
        dosfs::remove_stale_temporaries(dir, keep);
    }

    // The pieces of an entry: those already taken from the reader first, then the reader's.
    class Pieces {
      public:
        explicit Pieces(EntryReader& reader) : reader_(reader) {}
        void put_back(Piece piece) { taken_.push_back(std::move(piece)); }
        Piece next() {
            if (taken_.empty()) return reader_.next();
            Piece piece = std::move(taken_.front());
            taken_.pop_front();
            return piece;
        }

      private:
        EntryReader& reader_;
        std::deque<Piece> taken_;
    };

    // A file small enough to be held whole is taken from the reader and handed to the writers,
    // which make and write it while the next ones are read; it is named (and said to be
    // unpacked) in its turn by finish_started(). True when so started; else what was taken is
    // put back in `pieces` and the file is written here.
    bool start_small(Pieces& pieces, const Planned& p) {
        if (p.size > static_cast<la_int64_t>(kSmallFile)) return false;
        std::vector<char> data;
        for (;;) {
            Piece piece = pieces.next();
            if (piece.kind == Piece::Kind::Data &&
                data.size() + piece.data.size() <= static_cast<std::size_t>(p.size)) {
                data.insert(data.end(), piece.data.begin(), piece.data.end());
                continue;
            }
            const bool whole =
                piece.kind == Piece::Kind::End && data.size() == static_cast<std::size_t>(p.size);
            if (whole && start_in_directory_of(p.target, std::move(data))) {
                started_.push_back(&p);
                return true;
            }
            if (!data.empty()) pieces.put_back({Piece::Kind::Data, std::move(data), {}});
            pieces.put_back(std::move(piece));
            return false;
        }
    }

    // The writers make the file in its directory, as looked up for an earlier file there; it
    // is named from a lookup of its own name in its turn, after the ones before it.
    bool start_in_directory_of(const std::string& target, std::vector<char>&& data) {
        const auto cut = target.find_last_of("\\/:");
        const std::string dir = cut == std::string::npos ? "" : target.substr(0, cut + 1);
        if (!have_start_dir_ || dir != start_dir_) {
            have_start_dir_ = dosfs::resolve(target, start_at_) == dos::E_OK;
            start_dir_ = dir;
        }
        return have_start_dir_ && writers_->start(start_at_, std::move(data));
    }

    // Names the oldest file the writers were given; false when it fails (said as writing it
    // here would say it), and the unpack ends there.
    bool finish_oldest() {
        using Outcome = dosfs::PendingWriters::Outcome;
        using Step = Outcome::Step;
        const Planned& p = *started_.front();
        started_.pop_front();
        dosfs::Resolved at;
        const int e = dosfs::resolve(p.target, at);
        const Outcome outcome =
            e ? Outcome{Step::Create, e} : writers_->finish_oldest(at, options_.overwrite);
        if (outcome.error == 0) {
            dos::printf("  unpacked: %s\n", p.target.c_str());
            return true;
        }
        if (outcome.step == Step::Create) {
            dos::printf("%s: cannot create %s: %s\n", name_.c_str(), p.target.c_str(),
                        reason_of(outcome.error));
        } else {
            dos::printf("%s: %s not unpacked: %s\n", name_.c_str(), p.target.c_str(),
                        outcome.step == Step::Name && outcome.error == dos::E_FILE_EXISTS
                            ? "exists, not replaced (-o replaces it)"
                            : reason_of(outcome.error));
        }
        return false;
    }

    // Names every file the writers were given, in their order.
    bool finish_started() {
        while (!started_.empty())
            if (!finish_oldest()) return false;
        return true;
    }

    bool unpack_file(EntryReader& reader, const Planned& p) {
        clean_directory_of(p.target);
        Pieces pieces(reader);
        if (writers_ && start_small(pieces, p)) {
            // Far enough ahead: the oldest are named before more are read.
            while (started_.size() >= kMaxStarted || writers_->bytes() >= kMaxStartedBytes)
                if (!finish_oldest()) return false;
            return true;
        }
        if (!finish_started()) return false;
        dosfs::PendingFile file(dosfs::TempNames::Unpack);
        dosfs::Resolved at;
        int e = dosfs::resolve(p.target, at);
        if (!e) e = file.open(at);
        if (e) {
            dos::printf("%s: cannot create %s: %s\n", name_.c_str(), p.target.c_str(),
                        reason_of(e));
            return false;
        }
        auto fail = [&](const std::string& why) {
            dos::printf("%s: %s not unpacked: %s\n", name_.c_str(), p.target.c_str(), why.c_str());
            return false;
        };
        la_int64_t written = 0;
        for (;;) {
            Piece piece = pieces.next();
            if (piece.kind == Piece::Kind::End) break;
            if (piece.kind != Piece::Kind::Data) return fail("damaged archive: " + piece.why);
            const auto got = static_cast<la_int64_t>(piece.data.size());
            // Never more than the central directory declares: a lying header must not fill
            // the disk.
            written += got;
            if (written > p.size) return fail("damaged archive: more data than declared");
            const int put =
                dos::write(file.handle(), piece.data.data(), static_cast<unsigned>(got));
            if (put != got) return fail(put < 0 ? reason_of(dos::doserrno) : "disk full");
        }
        // A reader that stops short of what the entry declares has misread it.
        if (written < p.size) return fail("damaged archive: less data than declared");
        if (int e = file.commit(options_.overwrite))
            return fail(e == dos::E_FILE_EXISTS ? "exists, not replaced (-o replaces it)"
                                                : reason_of(e));
        dos::printf("  unpacked: %s\n", p.target.c_str());
        return true;
    }

    bool unpack() {
        if (planned_.empty()) return true;
        std::string error;
        ArchivePtr a = source_.reader(error);
        if (!a) {
            dos::printf("%s: damaged archive: %s\n", name_.c_str(), error.c_str());
            return false;
        }
        std::vector<bool> wants_data;
        std::vector<const sfxzip::Entry*> own;
        std::size_t small = 0;
        for (const Planned& p : planned_) {
            wants_data.push_back(!p.target.empty() && !p.directory);
            own.push_back(p.entry && zipmethods::decodes(p.entry->method) ? p.entry : nullptr);
            if (wants_data.back() && p.size <= static_cast<la_int64_t>(kSmallFile)) ++small;
        }
        // A few files are written here as they come: threads would cost more than they save.
        if (small >= kManySmallFiles) writers_.emplace(kWriters);
        EntryReader reader(std::move(a), std::move(wants_data), std::move(own), source_);
        for (const Planned& p : planned_) {
            Piece header = reader.next();
            if (header.kind == Piece::Kind::HeaderDamaged) {
                if (!finish_started()) return false;
                dos::printf("%s: damaged archive: %s\n", name_.c_str(), header.why.c_str());
                return false;
            }
            if (p.target.empty()) continue;
            if (!make_directories(p)) return false;
            if (!p.directory && !unpack_file(reader, p)) return false;
        }
        return finish_started();
    }

    std::string name_;
    SfxOptions options_;
    ArchiveSource source_;
    std::vector<Planned> planned_;
    int drive_ = 0;
    std::set<std::string> cleaned_;  // directories already rid of stale temporaries
    std::optional<dosfs::PendingWriters> writers_;  // for an archive of many small files
    std::deque<const Planned*> started_;            // given to the writers, not yet named
    std::string start_dir_;                         // the directory of the last file given to them
    dosfs::Resolved start_at_;                      // a lookup there
    bool have_start_dir_ = false;
};

}  // namespace

bool parse_sfx_tail(std::string_view tail, SfxOptions& options, std::string& error) {
    options = SfxOptions{};
    bool have_target = false;
    std::size_t at = 0;
    while (at < tail.size()) {
        if (tail[at] == ' ' || tail[at] == '\t' || tail[at] == '\r' || tail[at] == '\n') {
            ++at;
            continue;
        }
        const std::size_t end = std::min(tail.find_first_of(" \t\r\n", at), tail.size());
        const std::string_view word = tail.substr(at, end - at);
        at = end;
        if (word.size() > 1 && word.front() == '-') {
            for (char c : word.substr(1)) {
                if (c == 'o' || c == 'O') {
                    options.overwrite = true;
                } else if (c == 'd' || c == 'D') {
                    options.directories = true;
                } else {
                    error = "unknown option " + std::string(word);
                    return false;
                }
            }
        } else if (have_target) {
            error = "more than one target directory";
            return false;
        } else {
            options.target = std::string(word);
            have_target = true;
        }
    }
    return true;
}

namespace {

// Takes `handle`, the archive opened for reading.
int run_archive(int handle, const std::string& name, std::string_view tail) {
    SfxOptions options;
    std::string error;
    if (!parse_sfx_tail(tail, options, error)) {
        dos::printf("%s: %s\nUsage: %s [-o] [-d] [target directory]\n", name.c_str(), error.c_str(),
                    name.c_str());
        if (handle >= 0) dos::close(handle);
        return 1;
    }
    return Extractor(name, std::move(options)).run(handle);
}

}  // namespace

int run_sfx(const std::filesystem::path& host_path, std::string_view tail) {
    return run_archive(::open(host_path.c_str(), O_RDONLY | O_CLOEXEC),
                       dosfs::upper(host_path.filename().string()), tail);
}

int run_sfx_dos(std::string_view dos_path, std::string_view tail) {
    const std::string path(dos_path);
    const std::size_t cut = path.find_last_of("\\/:");
    const std::string name = dosfs::upper(cut == std::string::npos ? path : path.substr(cut + 1));
    // Through the file services, so that an archive on a disk image reads as one on a folder.
    const int fd = dos::open(path.c_str(), dos::o_rdonly | dos::o_binary);
    if (fd < 0) {
        dos::printf("%s: cannot read the archive: %s\n", name.c_str(), reason_of(dos::doserrno));
        return 1;
    }
    return run_archive(fd, name, tail);
}

}  // namespace pc
