// The resolver's memory of host directories (per process). A directory's names are trusted while
// its change times are those seen when it was read, and only once the clock has moved past its
// last change by more than the file system's timestamp granularity: until then a change made at
// the same instant could carry the same time, so the directory is read again. Other processes
// (a child that unpacked into the directory, the host) thereby show at the next lookup.
// This process's own changes are written into the memory as it makes them, which keeps it
// trusted although its change time is recent; before a child program starts, such memories go
// back to being read again, since the child's changes could carry the same time as ours. What
// is left is a change by some other process in the same instant as one of ours (well under a
// clock tick): that can go unseen until the directory changes again.
// A large directory's listing, when it was sure, is also written to a file that later
// processes use instead of reading the directory while its times stay exactly those seen
// (dos_dircache_file.h); what such a file holds is sure by the same rule.
#include "dos_dircache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "dos_dircache_file.h"

namespace pc::dosfs::detail {

namespace {

// Enough for an installation's directories; past it everything is forgotten at once.
constexpr std::size_t kMaxDirs = 64;

// A visible host name and its DOS name, NUL-padded: a visible name is at most 12 characters.
struct Found {
    std::array<char, 13> dos{};
    std::array<char, 13> host{};
};

// Scans of the plain listing before the names are sorted into a map: a process that looks up
// a name or two in a large directory (a program searched for in the current directory) pays
// no sorting.
constexpr int kScansBeforeIndex = 4;

struct Memory {
    timespec ctime{};
    timespec mtime{};
    bool sure = false;             // read (or kept current) at a moment no unseen change can share
    std::vector<Found> listing;    // as read, until `names` is made from it
    std::shared_ptr<Names> names;  // null until first needed
    int scans = 0;
    // Instead of `listing`: what an earlier process's listing left in a file, until `names`.
    std::unique_ptr<const dirfile::Listing> stored;
    // The names came from such a file (and stay so as this process's changes are added): what
    // it leaves out may still be there.
    bool from_file = false;
};

using Key = std::pair<dev_t, ino_t>;

std::map<Key, Memory>& memories() {
    // Never destroyed: a process ends without freeing every remembered name one by one.
    static auto* m = new std::map<Key, Memory>;
    return *m;
}

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool same_times(const Memory& m, const DirStamp& s) {
    return same_time(m.ctime, s.ctime) && same_time(m.mtime, s.mtime);
}

// True when `now` lies far enough past `changed` that a later change must carry a later time.
// Whole seconds suggest a file system that keeps no finer times (FAT keeps two seconds).
bool settled(const timespec& changed, const timespec& now) {
    const long long grain = changed.tv_nsec == 0 ? 2'000'000'000LL : 20'000'000LL;
    long long diff = (static_cast<long long>(now.tv_sec) - changed.tv_sec) * 1'000'000'000LL +
                     (now.tv_nsec - changed.tv_nsec);
    return diff > grain;
}

// The preferred spelling first: the exact upper-case one, then byte order.
bool preferred(const std::string& dos_name, const std::string& a, const std::string& b) {
    bool ea = a == dos_name, eb = b == dos_name;
    if (ea != eb) return ea;
    return a < b;
}

// The DOS name of a visible host name: the same, upper case.
std::string dos_name_of(std::string_view host) {
    return dosfs::upper(host);
}

void add_spelling(Names& names, const std::string& host) {
    if (!is_dos_name(host)) return;
    auto dos = dos_name_of(host);
    auto& list = names[dos];
    if (std::find(list.begin(), list.end(), host) != list.end()) return;
    list.insert(std::upper_bound(list.begin(), list.end(), host,
                                 [&](const std::string& a, const std::string& b) {
                                     return preferred(dos, a, b);
                                 }),
                host);
}

void remove_spelling(Names& names, const std::string& host) {
    if (!is_dos_name(host)) return;
    auto it = names.find(dos_name_of(host));
    if (it == names.end()) return;
    auto& list = it->second;
    list.erase(std::remove(list.begin(), list.end(), host), list.end());
    if (list.empty()) names.erase(it);
}

// A visible host name with its DOS name.
Found found_of(std::string_view host) {
    Found f;
    for (std::size_t i = 0; i < host.size(); ++i) {
        char c = host[i];
        f.host[i] = c;
        f.dos[i] = dosfs::upper(c);
    }
    return f;
}

// The listing in the names' order: by DOS name, the pairs sorted as fixed arrays (the padding
// keeps the strings' order), the preferred spelling first.
void sort_listing(std::vector<Found>& found) {
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (int c = std::memcmp(a.dos.data(), b.dos.data(), a.dos.size())) return c < 0;
        bool ea = a.host == a.dos, eb = b.host == b.dos;
        if (ea != eb) return ea;
        return std::memcmp(a.host.data(), b.host.data(), a.host.size()) < 0;
    });
}

Memory& remember(const DirStamp& stamp, Memory memory) {
    auto& all = memories();
    if (all.size() >= kMaxDirs) all.clear();
    Memory& m = all[{stamp.dev, stamp.ino}];
    m = std::move(memory);
    return m;
}

// Reads the directory afresh (or, when it is large and `use_file`, takes what an earlier
// listing left in its file) and remembers it; `stamp` becomes what was read.
Memory* read_dir(int dir_fd, DirStamp& stamp, bool use_file = true) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct stat st;
    if (::fstat(dir_fd, &st) != 0) return nullptr;
    stamp = DirStamp{st.st_dev, st.st_ino, st.st_ctim, st.st_mtim, false};
    const bool large = dirfile::large(st);
    if (large && use_file) {
        if (auto stored = dirfile::Listing::load(dir_fd, st)) {
            Memory& m = remember(
                stamp,
                Memory{stamp.ctime, stamp.mtime, true, {}, nullptr, 0, std::move(stored), true});
            stamp.current = true;
            return &m;
        }
    }
    int dup = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return nullptr;
    DIR* d = ::fdopendir(dup);
    if (!d) {
        ::close(dup);
        return nullptr;
    }
    ::rewinddir(d);
    std::vector<Found> found;
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        std::string_view host = e->d_name;
        if (is_dos_name(host)) found.push_back(found_of(host));
    }
    // A listing cut short by an error is used this once, never trusted again.
    const bool whole = errno == 0;
    ::closedir(d);

    const bool sure = whole && settled(stamp.ctime, now);
    if (large && sure) {
        dirfile::save(dir_fd, st, [&] {
            sort_listing(found);
            std::vector<dirfile::HostName> hosts(found.size());
            for (std::size_t i = 0; i < found.size(); ++i)
                std::memcpy(hosts[i].data(), found[i].host.data(), hosts[i].size());
            return hosts;
        });
    }
    Memory& m =
        remember(stamp, Memory{stamp.ctime, stamp.mtime, sure, std::move(found), nullptr, 0, {}});
    stamp.current = true;
    return &m;
}

// The names map, made from the listing (or the file's names) when first needed; null when the
// file's names prove damaged, and then the memory must go.
Names* index(Memory& m) {
    if (m.names) return m.names.get();
    if (m.stored) {
        auto hosts = m.stored->all();
        m.stored.reset();
        if (!hosts) return nullptr;
        m.listing.reserve(hosts->size());
        for (const auto& host : *hosts) m.listing.push_back(found_of(host));
    }
    auto& found = m.listing;
    sort_listing(found);
    auto names = std::make_shared<Names>();
    for (const Found& f : found) {
        std::string host(f.host.data());
        if (!names->empty() && std::prev(names->end())->first == f.dos.data())
            std::prev(names->end())->second.push_back(std::move(host));
        else
            names->emplace_hint(names->end(), std::string(f.dos.data()),
                                std::vector{std::move(host)});
    }
    m.names = std::move(names);
    std::vector<Found>().swap(m.listing);
    return m.names.get();
}

// The memory behind a stamp when it can be used as it is.
Memory* current_memory(const DirStamp& stamp) {
    auto& all = memories();
    auto it = all.find({stamp.dev, stamp.ino});
    if (it == all.end()) return nullptr;
    if (!same_times(it->second, stamp)) {
        all.erase(it);
        return nullptr;
    }
    return it->second.sure ? &it->second : nullptr;
}

Memory* memory_for(int dir_fd, DirStamp& stamp) {
    if (Memory* m = current_memory(stamp)) {
        stamp.current = true;
        return m;
    }
    return read_dir(dir_fd, stamp);
}

// The spellings of `dos_name` in a memory whose names are no longer records of a file.
std::vector<std::string> spellings_in(Memory& m, const std::string& dos_name) {
    if (!m.names && ++m.scans <= kScansBeforeIndex) {
        std::vector<std::string> hosts;
        if (dos_name.size() >= sizeof(Found::dos)) return hosts;
        std::array<char, 13> want{};
        std::memcpy(want.data(), dos_name.data(), dos_name.size());
        for (const Found& f : m.listing)
            if (f.dos == want) hosts.emplace_back(f.host.data());
        std::sort(hosts.begin(), hosts.end(), [&](const std::string& a, const std::string& b) {
            return preferred(dos_name, a, b);
        });
        return hosts;
    }
    const Names& names = *index(m);  // a listing read here always makes its map
    auto it = names.find(dos_name);
    return it == names.end() ? std::vector<std::string>{} : it->second;
}

}  // namespace

bool stamp_dir(int dir_fd, DirStamp& out) {
    struct stat st;
    if (::fstat(dir_fd, &st) != 0) return false;
    out = DirStamp{st.st_dev, st.st_ino, st.st_ctim, st.st_mtim, false};
    return true;
}

std::vector<std::string> spellings(int dir_fd, DirStamp& stamp, const std::string& dos_name) {
    Memory* m = memory_for(dir_fd, stamp);
    if (!m) return {};
    if (m->stored) {
        if (auto hosts = m->stored->spellings(dos_name)) {
            std::sort(hosts->begin(), hosts->end(),
                      [&](const std::string& a, const std::string& b) {
                          return preferred(dos_name, a, b);
                      });
            return std::move(*hosts);
        }
        m = read_dir(dir_fd, stamp, false);
        if (!m) return {};
    }
    return spellings_in(*m, dos_name);
}

std::vector<std::string> spellings_on_host(int dir_fd, DirStamp& stamp,
                                           const std::string& dos_name) {
    Memory* m = read_dir(dir_fd, stamp, false);
    return m ? spellings_in(*m, dos_name) : std::vector<std::string>{};
}

std::shared_ptr<const Names> names(int dir_fd, DirStamp& stamp) {
    Memory* m = memory_for(dir_fd, stamp);
    if (m && !index(*m)) m = read_dir(dir_fd, stamp, false);
    if (!m) return std::make_shared<const Names>();
    index(*m);
    return m->names;
}

bool stamp_now(int dir_fd, DirStamp& stamp) {
    if (!stamp_dir(dir_fd, stamp)) return false;
    stamp.current = current_memory(stamp) != nullptr;
    return true;
}

bool from_file(const DirStamp& stamp) {
    if (stamp.dev == 0 && stamp.ino == 0) return false;
    auto& all = memories();
    auto it = all.find({stamp.dev, stamp.ino});
    return it != all.end() && it->second.from_file;
}

void before_child() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    for (auto& [key, m] : memories())
        if (!settled(m.ctime, now)) m.sure = false;
}

void forget(dev_t dev, ino_t ino) {
    auto& all = memories();
    auto it = all.find({dev, ino});
    if (it == all.end()) return;
    // A name the file gave is gone while the directory's times are still those it recorded
    // (or the directory itself is gone): the file is wrong for every process.
    if (it->second.stored) it->second.stored->discard();
    all.erase(it);
}

void note_change(int dir_fd, const DirStamp& before, const std::string* removed,
                 const std::string* added) {
    auto& all = memories();
    if (before.dev == 0 && before.ino == 0) {
        // The lookup found its name without the memory: what it remembers is not known to
        // have been current, so it goes.
        DirStamp now;
        if (stamp_dir(dir_fd, now)) forget(now.dev, now.ino);
        return;
    }
    auto it = all.find({before.dev, before.ino});
    if (it == all.end()) return;
    Memory& m = it->second;
    DirStamp after;
    if (!before.current || !same_times(m, before) || !stamp_dir(dir_fd, after) ||
        after.dev != before.dev || after.ino != before.ino) {
        all.erase(it);
        return;
    }
    if (!index(m)) {
        all.erase(it);
        return;
    }
    // A listing still handed out stays as it was.
    if (m.names.use_count() > 1) m.names = std::make_shared<Names>(*m.names);
    if (removed) remove_spelling(*m.names, *removed);
    if (added) add_spelling(*m.names, *added);
    m.ctime = after.ctime;
    m.mtime = after.mtime;
    m.sure = true;
}

}  // namespace pc::dosfs::detail
