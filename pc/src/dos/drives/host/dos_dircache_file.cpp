// The directory memory's files (see dos_dircache_file.h): one per large directory in the cache
// folder, named after the directory's device and inode. A file is a header (magic, version, the
// directory's device, inode, change times to the nanosecond, size, link count, and its file
// system's type and id, the number of names, a checksum of it all) and then the names as
// fixed-size records, sorted, so that one name is found by a binary search without parsing
// the rest. Files are written to a temporary and renamed into place, so that machines running
// side by side only ever see whole files; the folder holds at most kMaxFiles of them.
//
// Only file systems whose times come from this machine's clock and whose inode numbers stay
// with their directory are trusted (a network file system's server may run another clock, FAT's
// inode numbers are made up per mount). The checksum catches a damaged file, and a file whose
// names are not in strictly increasing order is refused; a file that is sound but lies (someone
// wrote it on purpose) can only hide or invent spellings: the resolver checks what it gives on
// the host, and before a name it says is absent is made, the directory itself is read (so a
// hidden name is never made a second time in another case). Names are checked only when handed
// out.
#include "dos_dircache_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "pc/dosfs.h"

namespace pc::dosfs::detail::dirfile {

namespace {

// The environment variable that turns the files off ("off") or puts them elsewhere (a folder).
constexpr const char* kLocationEnv = "DOSRUN_DIR_MEMORY";

// A listing of fewer bytes costs about what reading a file does (ext4 holds some 700 names in
// 16 KiB; a directory's size there never shrinks, and reading it costs by its size).
constexpr off_t kLargeBytes = 16 * 1024;

constexpr std::size_t kMaxNames = 100'000;     // 1.2 MB; larger directories are read as they are
constexpr std::size_t kMaxFiles = 32;          // in the folder, the oldest dropped first
constexpr std::time_t kStaleTemporary = 3600;  // a temporary this old was left by a crash

constexpr char kMagic[8] = {'H', 'X', 'D', 'I', 'R', 'M', 'E', 'M'};
constexpr std::uint32_t kVersion = 1;

// Read back in the byte order it was written in: another machine's file fails its version.
struct Header {
    char magic[8];
    std::uint32_t version;
    std::uint32_t name_size;
    std::uint64_t dev;
    std::uint64_t ino;
    std::int64_t ctime_sec;
    std::int64_t ctime_nsec;
    std::int64_t mtime_sec;
    std::int64_t mtime_nsec;
    std::uint64_t size;
    std::uint64_t nlink;
    std::uint64_t fs_type;
    std::uint64_t fs_id;
    std::uint64_t count;
    std::uint64_t checksum;  // of the header (this field 0) and the names
};
static_assert(sizeof(Header) == 112);

// File systems whose directory times come from this machine's clock and whose inode numbers
// belong to one directory for its whole life.
bool reliable(const struct statfs& fs) {
    constexpr std::uint32_t kZfs = 0x2FC12FC1, kBcachefs = 0xCA451A4E;
    switch (static_cast<std::uint32_t>(fs.f_type)) {
        case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case F2FS_SUPER_MAGIC:
        case OVERLAYFS_SUPER_MAGIC:
        case kZfs:
        case kBcachefs:
            return true;
        default:
            return false;
    }
}

Header header_of(const struct stat& dir, const struct statfs& fs, std::size_t count) {
    Header h{};
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.version = kVersion;
    h.name_size = sizeof(HostName);
    h.dev = dir.st_dev;
    h.ino = dir.st_ino;
    h.ctime_sec = dir.st_ctim.tv_sec;
    h.ctime_nsec = dir.st_ctim.tv_nsec;
    h.mtime_sec = dir.st_mtim.tv_sec;
    h.mtime_nsec = dir.st_mtim.tv_nsec;
    h.size = static_cast<std::uint64_t>(dir.st_size);
    h.nlink = dir.st_nlink;
    h.fs_type = static_cast<std::uint32_t>(fs.f_type);
    static_assert(sizeof fs.f_fsid == sizeof h.fs_id);
    std::memcpy(&h.fs_id, &fs.f_fsid, sizeof h.fs_id);
    h.count = count;
    return h;
}

// Four independent lanes of multiply-rotate over 8-byte words, so that a 100 KB file is summed
// in a few microseconds.
std::uint64_t hash_bytes(std::uint64_t seed, const void* data, std::size_t n) {
    constexpr std::uint64_t k1 = 0x9E3779B185EBCA87ULL, k2 = 0xC2B2AE3D27D4EB4FULL;
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint64_t lane[4] = {seed + k1, seed ^ k2, seed - k1, ~seed};
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32)
        for (int j = 0; j < 4; ++j) {
            std::uint64_t w;
            std::memcpy(&w, p + i + 8 * j, 8);
            lane[j] = std::rotl(lane[j] + w * k2, 31) * k1;
        }
    std::uint64_t h = std::rotl(lane[0], 1) + std::rotl(lane[1], 7) + std::rotl(lane[2], 12) +
                      std::rotl(lane[3], 18) + n;
    for (; i < n; ++i) {
        h = (h ^ p[i]) * k1;
        h ^= h >> 29;
    }
    h ^= h >> 33;
    h *= k2;
    h ^= h >> 29;
    return h;
}

std::uint64_t checksum(Header h, const HostName* names, std::size_t count) {
    h.checksum = 0;
    return hash_bytes(hash_bytes(0, &h, sizeof h), names, count * sizeof(HostName));
}

std::string_view text_of(const HostName& name) {
    return {name.data(), ::strnlen(name.data(), name.size())};
}

// A visible host name, NUL-padded.
bool valid(const HostName& name) {
    std::string_view text = text_of(name);
    for (std::size_t i = text.size(); i < name.size(); ++i)
        if (name[i] != '\0') return false;
    return is_dos_name(text);
}

// Compared as unsigned bytes, so that codes from 0x80 on sort after ASCII.
unsigned char upper(char c) {
    return static_cast<unsigned char>(dosfs::upper(c));
}

// Listing's order: by DOS name, then the exact upper-case spelling, then byte order.
int compare_listed(const HostName& a, const HostName& b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char ua = upper(a[i]), ub = upper(b[i]);
        if (ua != ub) return ua < ub ? -1 : 1;
    }
    auto exact = [](const HostName& n) {
        return std::none_of(n.begin(), n.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    };
    if (const bool ea = exact(a); ea != exact(b)) return ea ? -1 : 1;
    return std::memcmp(a.data(), b.data(), a.size());
}

// Compares a record's DOS name with `want` (an upper-case DOS name, NUL-padded).
int compare_dos(const HostName& name, const HostName& want) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        unsigned char a = upper(name[i]), b = static_cast<unsigned char>(want[i]);
        if (a != b) return a < b ? -1 : 1;
    }
    return 0;
}

// Where the files live: "" when nowhere.
std::string location() {
    const char* set = std::getenv(kLocationEnv);
    if (set && *set) return std::strcmp(set, "off") != 0 && set[0] == '/' ? set : "";
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/helixar-setup";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.cache/helixar-setup";
    return "";
}

// The folder, when it is the user's own: a directory (not a link) owned by us, mode 0700.
Fd open_folder(const std::string& where) {
    Fd fd(::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 07777) != 0700)
        return Fd();
    return fd;
}

struct Folder {
    std::string where;
    Fd fd;
    bool made = false;  // tried to make it once in this process
};

// The cache folder, opened (kept open for the process), or -1. `create`: make it when missing.
int folder(bool create) {
    static auto* state = new Folder;  // kept to the process's end
    std::string where = location();
    if (where != state->where) *state = Folder{where, Fd(), false};
    if (where.empty()) return -1;
    if (!state->fd) {
        state->fd = open_folder(where);
        if (!state->fd && create && !state->made) {
            state->made = true;
            // The parent too, as $HOME/.cache may not exist yet; a missing home stays missing.
            if (::mkdir(where.c_str(), 0700) != 0 && errno == ENOENT) {
                ::mkdir(std::filesystem::path(where).parent_path().c_str(), 0700);
                ::mkdir(where.c_str(), 0700);
            }
            state->fd = open_folder(where);
        }
    }
    return state->fd ? state->fd.get() : -1;
}

std::string file_name(const struct stat& dir) {
    char name[48];
    std::snprintf(name, sizeof name, "d%llx-%llx", static_cast<unsigned long long>(dir.st_dev),
                  static_cast<unsigned long long>(dir.st_ino));
    return name;
}

bool is_file_name(std::string_view name) {
    return name.size() > 1 && name[0] == 'd' &&
           name.find_first_not_of("0123456789abcdef-", 1) == std::string_view::npos;
}

constexpr std::string_view kTemporaryPrefix = ".tmp-";

// Keeps the folder to kMaxFiles files (the newest, and `kept` whatever its age) and drops
// temporaries that crashed writers left behind.
void trim(int cache, const std::string& kept) {
    int dup = ::fcntl(cache, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return;
    DIR* d = ::fdopendir(dup);
    if (!d) {
        ::close(dup);
        return;
    }
    ::rewinddir(d);
    std::vector<std::pair<timespec, std::string>> files;
    const std::time_t now = std::time(nullptr);
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        struct stat st;
        const bool ours = is_file_name(name), temporary = name.starts_with(kTemporaryPrefix);
        if ((!ours && !temporary) || name == kept ||
            ::fstatat(cache, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (temporary) {
            if (now - st.st_mtime > kStaleTemporary) ::unlinkat(cache, e->d_name, 0);
        } else {
            files.emplace_back(st.st_mtim, std::string(name));
        }
    }
    ::closedir(d);
    if (files.size() < kMaxFiles) return;
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        if (a.first.tv_sec != b.first.tv_sec) return a.first.tv_sec < b.first.tv_sec;
        return a.first.tv_nsec < b.first.tv_nsec;
    });
    for (std::size_t i = 0; i + kMaxFiles - 1 < files.size(); ++i)
        ::unlinkat(cache, files[i].second.c_str(), 0);
}

}  // namespace

bool large(const struct stat& dir) {
    return dir.st_size >= kLargeBytes;
}

std::unique_ptr<Listing> Listing::load(int dir_fd, const struct stat& dir) {
    struct statfs fs;
    if (::fstatfs(dir_fd, &fs) != 0 || !reliable(fs)) return nullptr;
    int cache = folder(false);
    if (cache < 0) return nullptr;
    std::string name = file_name(dir);
    Fd fd(::openat(cache, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0) return nullptr;
    auto damaged = [&] {
        ::unlinkat(cache, name.c_str(), 0);
        return nullptr;
    };
    // Someone else's, or not a file: not read, and replaced by the next listing.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) return nullptr;
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size < sizeof(Header) || (size - sizeof(Header)) % sizeof(HostName) != 0 ||
        (size - sizeof(Header)) / sizeof(HostName) > kMaxNames)
        return damaged();
    const std::size_t count = (size - sizeof(Header)) / sizeof(HostName);
    Header h;
    auto names = std::make_unique_for_overwrite<HostName[]>(count);
    iovec parts[2] = {{&h, sizeof h}, {names.get(), count * sizeof(HostName)}};
    if (::readv(fd.get(), parts, 2) != static_cast<ssize_t>(size)) return damaged();
    if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.version != kVersion ||
        h.name_size != sizeof(HostName) || h.count != count ||
        h.checksum != checksum(h, names.get(), count))
        return damaged();
    Header now = header_of(dir, fs, count);
    now.checksum = h.checksum;
    if (std::memcmp(&now, &h, sizeof h) != 0) return nullptr;  // the directory changed since
    // Out of order (or a name twice), a lookup's binary search could miss a name that is there:
    // no listing ever written looks like that.
    for (std::size_t i = 1; i < count; ++i)
        if (compare_listed(names[i - 1], names[i]) >= 0) return damaged();
    std::unique_ptr<Listing> out(new Listing);
    out->names_ = std::move(names);
    out->count_ = count;
    out->file_ = std::move(name);
    return out;
}

std::optional<std::vector<std::string>> Listing::spellings(std::string_view dos_name) const {
    std::vector<std::string> out;
    HostName want{};
    if (dos_name.size() > want.size()) return out;
    std::memcpy(want.data(), dos_name.data(), dos_name.size());
    const HostName* begin = names_.get();
    const HostName* end = begin + count_;
    const HostName* it = std::lower_bound(
        begin, end, want,
        [](const HostName& a, const HostName& b) { return compare_dos(a, b) < 0; });
    for (; it != end && compare_dos(*it, want) == 0; ++it) {
        if (!valid(*it)) {
            discard();
            return std::nullopt;
        }
        out.emplace_back(text_of(*it));
    }
    return out;
}

std::optional<std::vector<std::string>> Listing::all() const {
    std::vector<std::string> out;
    out.reserve(count_);
    for (std::size_t i = 0; i < count_; ++i) {
        if (!valid(names_[i])) {
            discard();
            return std::nullopt;
        }
        out.emplace_back(text_of(names_[i]));
    }
    return out;
}

void Listing::discard() const {
    if (int cache = folder(false); cache >= 0) ::unlinkat(cache, file_.c_str(), 0);
}

void save(int dir_fd, const struct stat& dir, const std::function<std::vector<HostName>()>& names) {
    struct statfs fs;
    if (::fstatfs(dir_fd, &fs) != 0 || !reliable(fs)) return;
    int cache = folder(true);
    if (cache < 0) return;
    const std::vector<HostName> sorted = names();
    if (sorted.size() > kMaxNames) return;
    Header h = header_of(dir, fs, sorted.size());
    h.checksum = checksum(h, sorted.data(), sorted.size());
    const std::string name = file_name(dir);
    const std::string temporary =
        std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "-" + name;
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    Fd fd(::openat(cache, temporary.c_str(), kFlags, 0600));
    if (!fd && errno == EEXIST) {  // left by an earlier process of the same number
        ::unlinkat(cache, temporary.c_str(), 0);
        fd = Fd(::openat(cache, temporary.c_str(), kFlags, 0600));
    }
    if (!fd) return;
    const std::size_t size = sizeof h + sorted.size() * sizeof(HostName);
    iovec parts[2] = {{&h, sizeof h},
                      {const_cast<HostName*>(sorted.data()), sorted.size() * sizeof(HostName)}};
    const bool written = ::writev(fd.get(), parts, 2) == static_cast<ssize_t>(size);
    const bool closed = ::close(fd.release()) == 0;
    if (!written || !closed || ::renameat(cache, temporary.c_str(), cache, name.c_str()) != 0) {
        ::unlinkat(cache, temporary.c_str(), 0);
        return;
    }
    trim(cache, name);
}

}  // namespace pc::dosfs::detail::dirfile
