// The ZIP layout check of self-extracting archives: finds the end of central directory record
// (and its ZIP64 form), walks the central directory and refuses entries whose local header and
// data overlap another entry's or the central directory. Offsets may count from the start of
// the file or from the start of the ZIP behind the DOS program; the difference is found the way
// ZIP readers find it, from where the central directory really lies.
#include "sfx_zip.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace pc::sfxzip {

namespace {

constexpr std::uint64_t kEndRecord = 22;
constexpr std::uint64_t kMaxComment = 65'535;
constexpr std::uint64_t kZip64Locator = 20;
constexpr std::uint64_t kZip64End = 56;
constexpr std::uint64_t kCentralHeader = 46;
constexpr std::uint64_t kLocalHeader = 30;

std::uint64_t le(const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

bool read_at(int fd, std::uint64_t at, void* buf, std::size_t len) {
    auto* p = static_cast<char*>(buf);
    while (len > 0) {
        const ssize_t n = ::pread(fd, p, len, static_cast<off_t>(at));
        if (n <= 0) return false;
        p += n;
        at += static_cast<std::uint64_t>(n);
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

bool signature(const unsigned char* p, char a, char b) {
    return p[0] == 'P' && p[1] == 'K' && p[2] == a && p[3] == b;
}

struct Span {
    std::uint64_t from, to;  // [from, to) in the file
};

}  // namespace

std::optional<std::string> check(int fd, std::uint64_t size, Layout& out) {
    if (size < kEndRecord) return "no end of central directory";
    const std::uint64_t window = std::min(size, kEndRecord + kMaxComment);
    std::vector<unsigned char> tail(window);
    if (!read_at(fd, size - window, tail.data(), tail.size())) return "cannot be read";

    // The record nearest the end whose comment ends exactly at the end of the file; failing
    // that, the nearest one whose comment fits (bytes after it are not the ZIP's).
    std::optional<std::uint64_t> exact, fits;
    for (std::uint64_t i = window - kEndRecord + 1; i-- > 0;) {
        const unsigned char* p = tail.data() + i;
        if (!signature(p, 5, 6)) continue;
        const std::uint64_t comment = le(p + 20, 2);
        if (i + kEndRecord + comment == window) {
            exact = i;
            break;
        }
        if (!fits && i + kEndRecord + comment <= window) fits = i;
    }
    if (!exact && !fits) return "no end of central directory";
    const std::uint64_t in_tail = exact ? *exact : *fits;
    const std::uint64_t record = size - window + in_tail;
    const unsigned char* eocd = tail.data() + in_tail;
    out.end = record + kEndRecord;
    out.comment_length_at = record + 20;

    std::uint64_t entries = le(eocd + 10, 2);
    std::uint64_t cd_size = le(eocd + 12, 4);
    std::uint64_t cd_offset = le(eocd + 16, 4);
    std::uint64_t cd_end = record;  // the central directory ends where the records begin
    if (le(eocd + 4, 2) != 0 || le(eocd + 6, 2) != 0 || le(eocd + 8, 2) != entries)
        return "split over several disks";
    const bool wide = entries == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF;
    if (wide && record >= kZip64Locator) {
        unsigned char loc[kZip64Locator];
        if (!read_at(fd, record - kZip64Locator, loc, sizeof loc)) return "cannot be read";
        if (signature(loc, 6, 7)) {
            // The ZIP64 end record lies just before its locator.
            if (record < kZip64Locator + kZip64End) return "bad ZIP64 end record";
            const std::uint64_t at = record - kZip64Locator - kZip64End;
            unsigned char z[kZip64End];
            if (!read_at(fd, at, z, sizeof z) || !signature(z, 6, 6)) return "bad ZIP64 end record";
            entries = le(z + 32, 8);
            cd_size = le(z + 40, 8);
            cd_offset = le(z + 48, 8);
            cd_end = at;
        }
    }
    if (cd_size > cd_end) return "central directory outside the file";
    const std::uint64_t cd_start = cd_end - cd_size;
    if (cd_offset > cd_start) return "central directory outside the file";
    const std::uint64_t base = cd_start - cd_offset;  // what the stored offsets leave out
    out.start = base;
    if (entries > cd_size / kCentralHeader) return "central directory too short";

    std::vector<unsigned char> cd(cd_size);
    if (!read_at(fd, cd_start, cd.data(), cd.size())) return "cannot be read";
    std::vector<Span> spans;
    spans.reserve(entries);
    std::uint64_t at = 0;
    for (std::uint64_t n = 0; n < entries; ++n) {
        if (at + kCentralHeader > cd.size() || !signature(cd.data() + at, 1, 2))
            return "central directory too short";
        const unsigned char* h = cd.data() + at;
        std::uint64_t csize = le(h + 20, 4);
        std::uint64_t usize = le(h + 24, 4);
        const std::uint64_t name_len = le(h + 28, 2), extra_len = le(h + 30, 2),
                            comment_len = le(h + 32, 2);
        std::uint64_t offset = le(h + 42, 4);
        const std::uint64_t next = at + kCentralHeader + name_len + extra_len + comment_len;
        if (next > cd.size()) return "central directory too short";
        // ZIP64 sizes and offset, for the fields that say they are elsewhere, in this order.
        for (std::uint64_t e = at + kCentralHeader + name_len;
             e + 4 <= at + kCentralHeader + name_len + extra_len;) {
            const std::uint64_t id = le(cd.data() + e, 2), len = le(cd.data() + e + 2, 2);
            std::uint64_t f = e + 4;
            const std::uint64_t f_end =
                std::min(f + len, at + kCentralHeader + name_len + extra_len);
            if (id == 1) {
                for (std::uint64_t* field : {&usize, &csize, &offset}) {
                    if (*field != 0xFFFFFFFF) continue;
                    if (f + 8 > f_end) return "bad ZIP64 field";
                    *field = le(cd.data() + f, 8);
                    f += 8;
                }
            }
            e += 4 + len;
        }
        const std::string name(reinterpret_cast<const char*>(h) + kCentralHeader, name_len);
        auto [it, fresh] = out.sizes.emplace(name, usize);
        if (!fresh) it->second = std::max(it->second, usize);
        if (offset > cd_start || base + offset + kLocalHeader > cd_start)
            return "entry outside the archive";
        unsigned char local[kLocalHeader];
        if (!read_at(fd, base + offset, local, sizeof local) || !signature(local, 3, 4))
            return "entry without its local header";
        const std::uint64_t from = base + offset;
        const std::uint64_t to =
            from + kLocalHeader + le(local + 26, 2) + le(local + 28, 2) + csize;
        if (to > cd_start) return "entry data overlaps the central directory";
        spans.push_back({from, to});
        at = next;
    }
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.from < b.from; });
    for (std::size_t i = 1; i < spans.size(); ++i)
        if (spans[i].from < spans[i - 1].to)
            return "entries overlap one another (overlapped components)";
    return std::nullopt;
}

}  // namespace pc::sfxzip
