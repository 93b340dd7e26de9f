// The unpacker's plan, check and unpack: every entry of the archive is read and checked (names,
// links, methods, what is in the way on the disk, paths deeper than DOS keeps, the room the
// drive says it has) before anything is written, so that a refused archive changes nothing;
// then the files are written through the DOS file services, each without a name until it is
// complete (pending_file.h), small ones by a few threads at once (pending_writers.h). Targets
// are DOS paths, so the drive's name rules, sandbox and write protection apply.
#include "extractor.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "archive_source.h"
#include "entry_reader.h"
#include "pc/dos.h"
#include "pc/dos_path.h"
#include "pc/dosfs.h"
#include "pc/machine.h"
#include "pc/pending_file.h"
#include "pc/pending_writers.h"
#include "pc/zip_methods.h"
#include "sfx_zip.h"
#include "stop_signals.h"

namespace pc::sfx {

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

namespace {

// In an archive of many small files, files up to kSmallFile are made and written by a few
// threads while the ones before them are named: the work of a small file is mostly the host's
// calls to make it, not its bytes.
constexpr std::size_t kSmallFile = 64 * 1024;
constexpr std::size_t kManySmallFiles = 64;
constexpr unsigned kWriters = 3;
// Files given to the writers, not yet named: four of their batches, so that one is always
// being written while the oldest is named.
constexpr std::size_t kMaxStarted = 128;
constexpr std::size_t kMaxStartedBytes = 2u << 20;  // and their bytes at most
// An archive of fewer files, holding no more than this altogether, is read by the unpacking
// thread as it goes: a reading thread's start and hand-overs cost more there than reading
// ahead saves (the installer's disks are such archives).
constexpr std::size_t kReadHereBytes = 256 * 1024;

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

class Extractor {
  public:
    Extractor(std::string archive_name, SfxOptions options)
        : name_(std::move(archive_name)), options_(std::move(options)) {
        options_.target = dosfs::drop_trailing_separators(options_.target);
    }

    int run(int fd) {
        // One operation on the disks as they are when it starts.
        dosfs::DiskHold hold;
        if (auto opened = source_.open(fd); !opened) {
            dos::printf("%s: damaged archive: %s\n", name_.c_str(), opened.why().c_str());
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
        auto opened = source_.reader();
        if (!opened) {
            dos::printf("%s: damaged archive: %s\n", name_.c_str(), opened.why().c_str());
            return false;
        }
        ArchivePtr a = std::move(*opened);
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
        auto opened = source_.reader();
        if (!opened) {
            dos::printf("%s: damaged archive: %s\n", name_.c_str(), opened.why().c_str());
            return false;
        }
        ArchivePtr a = std::move(*opened);
        std::vector<bool> wants_data;
        std::vector<const sfxzip::Entry*> own;
        std::size_t small = 0;
        std::uint64_t bytes = 0;
        for (const Planned& p : planned_) {
            wants_data.push_back(!p.target.empty() && !p.directory);
            own.push_back(p.entry && zipmethods::decodes(p.entry->method) ? p.entry : nullptr);
            if (wants_data.back() && p.size <= static_cast<la_int64_t>(kSmallFile)) ++small;
            if (wants_data.back()) bytes += static_cast<std::uint64_t>(p.size);
        }
        // A few files are written here as they come: threads would cost more than they save.
        if (small >= kManySmallFiles) writers_.emplace(kWriters);
        const bool read_ahead = small >= kManySmallFiles || bytes > kReadHereBytes;
        EntryReader reader(std::move(a), std::move(wants_data), std::move(own), source_,
                           read_ahead);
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
    std::set<std::string> cleaned_;                 // directories already rid of stale temporaries
    std::optional<dosfs::PendingWriters> writers_;  // for an archive of many small files
    std::deque<const Planned*> started_;            // given to the writers, not yet named
    std::string start_dir_;                         // the directory of the last file given to them
    dosfs::Resolved start_at_;                      // a lookup there
    bool have_start_dir_ = false;
};

}  // namespace

int extract(int handle, const std::string& name, SfxOptions options) {
    return Extractor(name, std::move(options)).run(handle);
}

}  // namespace pc::sfx
