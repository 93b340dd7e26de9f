// The ZIP layout check of self-extracting archives: finds the end of central directory record
// (and its ZIP64 form), walks the central directory, holds every entry's local header against
// its central record, and refuses entries whose local header and data overlap another entry's
// or the central directory. Offsets may count from the start of the file (what our archives and
// `zip -A` write) or from the start of the ZIP behind the DOS program (what tools of the early
// 1990s wrote); which one is found the way ZIP readers find it, from where the central directory
// and the first local header really lie.
#include "sfx_zip.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "pc/zip_methods.h"

namespace pc::sfxzip {

namespace {

constexpr std::uint64_t kEndRecord = 22;
constexpr std::uint64_t kMaxComment = 65'535;
constexpr std::uint64_t kZip64Locator = 20;
constexpr std::uint64_t kZip64End = 56;
constexpr std::uint64_t kCentralHeader = 46;
constexpr std::uint64_t kLocalHeader = 30;
constexpr std::uint64_t kWide = 0xFFFFFFFF;  // a 32-bit field whose value is in the ZIP64 field
constexpr std::uint16_t kEncrypted = 1 << 0;
constexpr std::uint16_t kDataDescriptor = 1 << 3;  // CRC and sizes follow the data

std::uint64_t le(const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

bool read_at(const ReadAt& fd, std::uint64_t at, void* buf, std::size_t len) {
    auto* p = static_cast<char*>(buf);
    while (len > 0) {
        const long long n = fd(at, p, len);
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

bool signature_at(const ReadAt& fd, std::uint64_t at, char a, char b) {
    unsigned char p[4];
    return read_at(fd, at, p, sizeof p) && signature(p, a, b);
}

// Whether, with offsets counted from `base`, a central directory record lies at `cd_offset` and
// the local header of its entry where it says.
bool central_at(const ReadAt& fd, std::uint64_t base, std::uint64_t cd_offset) {
    unsigned char h[kCentralHeader];
    if (!read_at(fd, base + cd_offset, h, sizeof h) || !signature(h, 1, 2)) return false;
    const std::uint64_t local = le(h + 42, 4);
    return local == kWide || signature_at(fd, base + local, 3, 4);
}

// The ZIP64 extended information field of an extra field: the sizes (and the offset) whose
// 32-bit fields say they are here. A central record holds only those, in the order given; a
// local header holds both sizes whenever it has the field.
bool wide_fields(const unsigned char* extra, std::uint64_t length,
                 std::initializer_list<std::uint64_t*> fields, bool local) {
    for (std::uint64_t e = 0; e + 4 <= length;) {
        const std::uint64_t id = le(extra + e, 2), len = le(extra + e + 2, 2);
        const std::uint64_t f_end = std::min(e + 4 + len, length);
        if (id == 1) {
            std::uint64_t f = e + 4;
            const bool all = local && f_end - f >= 8 * fields.size();
            for (std::uint64_t* field : fields) {
                if (*field == kWide) {
                    if (f + 8 > f_end) return false;
                    *field = le(extra + f, 8);
                    f += 8;
                } else if (all) {
                    f += 8;
                }
            }
        }
        e += 4 + len;
    }
    return true;
}

// Reads the local header at `at` (in the file) of `e`, setting e.data. Why the entry is refused,
// or nullopt; `disagreement` is set when the header describes the entry otherwise than its
// central record (entries written with a data descriptor may leave the CRC and the sizes 0).
std::optional<std::string> read_local(const ReadAt& fd, std::uint64_t at, std::uint64_t cd_start,
                                      Entry& e, std::optional<std::string>& disagreement) {
    unsigned char h[kLocalHeader];
    if (!read_at(fd, at, h, sizeof h) || !signature(h, 3, 4))
        return "entry without its local header";
    const std::uint64_t name_len = le(h + 26, 2), extra_len = le(h + 28, 2);
    e.data = at + kLocalHeader + name_len + extra_len;
    if (e.data > cd_start || e.compressed > cd_start - e.data)
        return "entry data overlaps the central directory";
    std::vector<unsigned char> rest(name_len + extra_len);
    if (!read_at(fd, at + kLocalHeader, rest.data(), rest.size())) return "cannot be read";
    const std::uint16_t flags = static_cast<std::uint16_t>(le(h + 6, 2));
    const bool later = (flags & kDataDescriptor) != 0;
    const std::uint64_t crc = le(h + 14, 4);
    std::uint64_t compressed = le(h + 18, 4), size = le(h + 22, 4);
    if (!wide_fields(rest.data() + name_len, extra_len, {&size, &compressed}, true))
        return "bad ZIP64 field";
    auto given = [&](std::uint64_t v) { return !(later && (v == 0 || v == kWide)); };
    const char* what = nullptr;
    if (name_len != e.name.size() || std::memcmp(rest.data(), e.name.data(), name_len) != 0)
        what = "name";
    else if (le(h + 8, 2) != e.method)
        what = "method";
    else if (flags != e.flags)
        what = "flags";
    else if (given(crc) && crc != e.crc)
        what = "CRC";
    else if (given(compressed) && compressed != e.compressed)
        what = "compressed size";
    else if (given(size) && size != e.size)
        what = "size";
    if (what && !disagreement)
        disagreement = "the local header of " + shown(e.name) +
                       " disagrees with the central directory (" + what + ")";
    return std::nullopt;
}

}  // namespace

std::string shown(std::string_view name) {
    constexpr std::size_t kShown = 60;
    std::string out(name.substr(0, kShown));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    return name.size() <= kShown ? out : out + "...";
}

bool method_supported(std::uint16_t method) {
    // Stored and deflated through libarchive; the methods of the DOS years through ours.
    return method == 0 || method == 8 || zipmethods::decodes(method);
}

std::string unsupported_method(std::uint16_t method) {
    static constexpr std::pair<std::uint16_t, const char*> kNames[] = {
        {0, "stored"},
        {1, "shrinking"},
        {2, "reduced-1"},
        {3, "reduced-2"},
        {4, "reduced-3"},
        {5, "reduced-4"},
        {6, "imploded"},
        {7, "reserved"},
        {8, "deflation"},
        {9, "deflation-64-bit"},
        {10, "ibm-terse"},
        {11, "reserved"},
        {12, "bzip2"},
        {13, "reserved"},
        {14, "lzma"},
        {15, "reserved"},
        {16, "reserved"},
        {17, "reserved"},
        {18, "ibm-terse-new"},
        {19, "ibm-lz77"},
        {93, "zstd"},
        {94, "mp3"},
        {95, "xz"},
        {96, "jpeg"},
        {97, "wav-pack"},
        {98, "ppmd"},
        {99, "aes"},
    };
    const char* name = "??";
    for (const auto& [code, text] : kNames)
        if (code == method) name = text;
    return "Unsupported ZIP compression method (" + std::to_string(method) + ": " + name + ")";
}

std::optional<std::string> check(const ReadAt& fd, std::uint64_t size, Layout& out) {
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
    out.entries.clear();

    std::uint64_t entries = le(eocd + 10, 2);
    std::uint64_t cd_size = le(eocd + 12, 4);
    std::uint64_t cd_offset = le(eocd + 16, 4);
    std::uint64_t cd_end = record;  // the central directory ends where the records begin
    if (le(eocd + 4, 2) != 0 || le(eocd + 6, 2) != 0 || le(eocd + 8, 2) != entries)
        return "split over several disks";
    const bool wide = entries == 0xFFFF || cd_size == kWide || cd_offset == kWide;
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
    if (cd_size > cd_end || cd_offset > cd_end - cd_size)
        return "central directory outside the file";
    // Where the offsets count from: what lies before the central directory beyond its stored
    // offset (a DOS program they leave out), unless the central directory and its first entry
    // are not there but are where the offsets say when counted from the start of the file.
    std::uint64_t base = cd_end - cd_size - cd_offset;
    if (entries > 0 && base != 0 && !central_at(fd, base, cd_offset) &&
        central_at(fd, 0, cd_offset))
        base = 0;
    const std::uint64_t cd_start = base + cd_offset;
    out.start = base;
    out.skip_from = out.skip_to = 0;
    if (cd_start + cd_size < record && cd_end == record) {
        out.skip_from = cd_start + cd_size;
        out.skip_to = record;
    }
    if (entries > cd_size / kCentralHeader) return "central directory too short";

    std::vector<unsigned char> cd(cd_size);
    if (!read_at(fd, cd_start, cd.data(), cd.size())) return "cannot be read";
    out.entries.reserve(entries);
    std::optional<std::string> disagreement;
    std::uint64_t at = 0;
    for (std::uint64_t n = 0; n < entries; ++n) {
        if (at + kCentralHeader > cd.size() || !signature(cd.data() + at, 1, 2))
            return "central directory too short";
        const unsigned char* h = cd.data() + at;
        Entry e;
        e.flags = static_cast<std::uint16_t>(le(h + 8, 2));
        e.method = static_cast<std::uint16_t>(le(h + 10, 2));
        e.crc = static_cast<std::uint32_t>(le(h + 16, 4));
        e.compressed = le(h + 20, 4);
        e.size = le(h + 24, 4);
        const std::uint64_t name_len = le(h + 28, 2), extra_len = le(h + 30, 2),
                            comment_len = le(h + 32, 2);
        std::uint64_t offset = le(h + 42, 4);
        const std::uint64_t next = at + kCentralHeader + name_len + extra_len + comment_len;
        if (next > cd.size()) return "central directory too short";
        if (!wide_fields(h + kCentralHeader + name_len, extra_len,
                         {&e.size, &e.compressed, &offset}, false))
            return "bad ZIP64 field";
        e.name.assign(reinterpret_cast<const char*>(h) + kCentralHeader, name_len);
        if (offset > cd_start || base + offset + kLocalHeader > cd_start)
            return "entry outside the archive";
        e.local = base + offset;
        if (auto why = read_local(fd, e.local, cd_start, e, disagreement)) return why;
        // Stored data is the file itself (encrypted, it has its 12-byte header in front).
        if (e.method == 0 && !(e.flags & kEncrypted) && e.compressed != e.size && !disagreement)
            disagreement = "the sizes of stored " + shown(e.name) + " differ";
        out.entries.push_back(std::move(e));
        at = next;
    }
    std::stable_sort(out.entries.begin(), out.entries.end(),
                     [](const Entry& a, const Entry& b) { return a.local < b.local; });
    for (std::size_t i = 1; i < out.entries.size(); ++i)
        if (out.entries[i].local < out.entries[i - 1].data + out.entries[i - 1].compressed)
            return "entries overlap one another (overlapped components)";
    // Said after the overlaps: many records for one local header disagree with it too.
    if (disagreement) return disagreement;
    return std::nullopt;
}

}  // namespace pc::sfxzip
