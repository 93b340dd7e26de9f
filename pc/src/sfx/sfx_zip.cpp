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

#include "pc/zip_layout.h"
#include "pc/zip_methods.h"

namespace pc::sfxzip {

namespace {

using zip::CentralHeader;
using zip::EndRecord;
using zip::kWide;
using zip::LocalHeader;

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

// The local headers as the central directory leads to them, mostly one after the other: read
// a window at a time rather than twice an entry.
class LocalReader {
  public:
    explicit LocalReader(const ReadAt& fd) : fd_(fd) {}
    bool read(std::uint64_t at, void* buf, std::size_t len) {
        if (len > kWindow) return read_at(fd_, at, buf, len);
        if (at < from_ || at + len > from_ + window_.size()) {
            window_.resize(kWindow);
            const long long n = fd_(at, window_.data(), kWindow);
            window_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            from_ = at;
            if (window_.size() < len) return read_at(fd_, at, buf, len);
        }
        std::memcpy(buf, window_.data() + (at - from_), len);
        return true;
    }

  private:
    static constexpr std::size_t kWindow = 64 * 1024;
    const ReadAt& fd_;
    std::vector<unsigned char> window_;
    std::uint64_t from_ = 0;
};

bool signature_at(const ReadAt& fd, std::uint64_t at, std::uint32_t signature) {
    unsigned char p[4];
    return read_at(fd, at, p, sizeof p) && zip::has_signature(p, signature);
}

// Whether, with offsets counted from `base`, a central directory record lies at `cd_offset` and
// the local header of its entry where it says.
bool central_at(const ReadAt& fd, std::uint64_t base, std::uint64_t cd_offset) {
    unsigned char bytes[CentralHeader::kBytes];
    CentralHeader h;
    if (!read_at(fd, base + cd_offset, bytes, sizeof bytes) || !zip::decode(bytes, h)) return false;
    return h.local_offset == kWide ||
           signature_at(fd, base + h.local_offset, LocalHeader::kSignature);
}

// The ZIP64 extended information field of an extra field: the sizes (and the offset) whose
// 32-bit fields say they are here. A central record holds only those, in the order given; a
// local header holds both sizes whenever it has the field.
bool wide_fields(const unsigned char* extra, std::uint64_t length,
                 std::initializer_list<std::uint64_t*> fields, bool local) {
    for (std::uint64_t e = 0; e + zip::kExtraHeaderBytes <= length;) {
        const std::uint64_t id = zip::get_le(extra + e, 2), len = zip::get_le(extra + e + 2, 2);
        const std::uint64_t f_end = std::min(e + zip::kExtraHeaderBytes + len, length);
        if (id == zip::kZip64ExtraId) {
            std::uint64_t f = e + zip::kExtraHeaderBytes;
            const bool all = local && f_end - f >= 8 * fields.size();
            for (std::uint64_t* field : fields) {
                if (*field == kWide) {
                    if (f + 8 > f_end) return false;
                    *field = zip::get_le(extra + f, 8);
                    f += 8;
                } else if (all) {
                    f += 8;
                }
            }
        }
        e += zip::kExtraHeaderBytes + len;
    }
    return true;
}

// Reads the local header at `at` (in the file) of `e`, setting e.data. Why the entry is refused,
// or nullopt; `disagreement` is set when the header describes the entry otherwise than its
// central record (entries written with a data descriptor may leave the CRC and the sizes 0).
std::optional<std::string> read_local(LocalReader& fd, std::uint64_t at, std::uint64_t cd_start,
                                      Entry& e, std::optional<std::string>& disagreement) {
    unsigned char bytes[LocalHeader::kBytes];
    LocalHeader h;
    if (!fd.read(at, bytes, sizeof bytes) || !zip::decode(bytes, h))
        return "entry without its local header";
    const std::uint64_t name_len = h.name_length, extra_len = h.extra_length;
    e.data = at + LocalHeader::kBytes + name_len + extra_len;
    if (e.data > cd_start || e.compressed > cd_start - e.data)
        return "entry data overlaps the central directory";
    std::vector<unsigned char> rest(name_len + extra_len);
    if (!fd.read(at + LocalHeader::kBytes, rest.data(), rest.size())) return "cannot be read";
    const bool later = (h.flags & zip::kDataDescriptor) != 0;
    const std::uint64_t crc = h.crc;
    std::uint64_t compressed = h.compressed, size = h.size;
    if (!wide_fields(rest.data() + name_len, extra_len, {&size, &compressed}, true))
        return "bad ZIP64 field";
    auto given = [&](std::uint64_t v) { return !(later && (v == 0 || v == kWide)); };
    const char* what = nullptr;
    if (name_len != e.name.size() || std::memcmp(rest.data(), e.name.data(), name_len) != 0)
        what = "name";
    else if (h.method != e.method)
        what = "method";
    else if (h.flags != e.flags)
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

// Where the central directory is, as the end records say.
struct Directory {
    std::uint64_t record = 0;  // the end of central directory record
    std::uint64_t entries = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;  // as stored: counted from wherever the offsets count from
    std::uint64_t end = 0;     // where the records begin
};

// The end of central directory record: the one nearest the end whose comment ends exactly at
// the end of the file; failing that, the nearest one whose comment fits (bytes after it are
// not the ZIP's). Sets the layout's end and clears its entries.
std::optional<std::string> find_end(const ReadAt& fd, std::uint64_t size, Layout& out,
                                    Directory& dir, EndRecord& eocd) {
    if (size < EndRecord::kBytes) return "no end of central directory";
    const std::uint64_t window = std::min(size, EndRecord::kBytes + zip::kMaxComment);
    std::vector<unsigned char> tail(window);
    if (!read_at(fd, size - window, tail.data(), tail.size())) return "cannot be read";

    std::optional<std::uint64_t> exact, fits;
    for (std::uint64_t i = window - EndRecord::kBytes + 1; i-- > 0;) {
        EndRecord r;
        if (!zip::decode(tail.data() + i, r)) continue;
        if (i + EndRecord::kBytes + r.comment_length == window) {
            exact = i;
            break;
        }
        if (!fits && i + EndRecord::kBytes + r.comment_length <= window) fits = i;
    }
    if (!exact && !fits) return "no end of central directory";
    const std::uint64_t in_tail = exact ? *exact : *fits;
    dir.record = size - window + in_tail;
    zip::decode(tail.data() + in_tail, eocd);
    out.end = dir.record + EndRecord::kBytes;
    out.comment_length_at = dir.record + EndRecord::kCommentLengthAt;
    out.entries.clear();
    return std::nullopt;
}

// The ZIP64 end record, when the end record's fields say it holds the real ones and its
// locator is there.
std::optional<std::string> read_wide_end(const ReadAt& fd, Directory& dir) {
    const std::uint64_t record = dir.record;
    const bool wide = dir.entries == zip::kWide16 || dir.size == kWide || dir.offset == kWide;
    if (!wide || record < zip::Zip64Locator::kBytes) return std::nullopt;
    unsigned char loc[zip::Zip64Locator::kBytes];
    if (!read_at(fd, record - sizeof loc, loc, sizeof loc)) return "cannot be read";
    zip::Zip64Locator locator;
    if (!zip::decode(loc, locator)) return std::nullopt;
    // The ZIP64 end record lies just before its locator.
    if (record < zip::Zip64Locator::kBytes + zip::Zip64End::kBytes) return "bad ZIP64 end record";
    const std::uint64_t at = record - zip::Zip64Locator::kBytes - zip::Zip64End::kBytes;
    unsigned char z[zip::Zip64End::kBytes];
    zip::Zip64End wide_end;
    if (!read_at(fd, at, z, sizeof z) || !zip::decode(z, wide_end)) return "bad ZIP64 end record";
    dir.entries = wide_end.entries;
    dir.size = wide_end.central_size;
    dir.offset = wide_end.central_offset;
    dir.end = at;
    return std::nullopt;
}

// Where the offsets count from: what lies before the central directory beyond its stored
// offset (a DOS program they leave out), unless the central directory and its first entry
// are not there but are where the offsets say when counted from the start of the file.
std::uint64_t offsets_base(const ReadAt& fd, const Directory& dir) {
    const std::uint64_t base = dir.end - dir.size - dir.offset;
    if (dir.entries > 0 && base != 0 && !central_at(fd, base, dir.offset) &&
        central_at(fd, 0, dir.offset))
        return 0;
    return base;
}

// Walks the central directory at `cd_start`, each entry held against its local header, into
// out.entries in the directory's order.
std::optional<std::string> read_entries(const ReadAt& fd, const Directory& dir, std::uint64_t base,
                                        Layout& out, std::optional<std::string>& disagreement) {
    const std::uint64_t cd_start = base + dir.offset;
    std::vector<unsigned char> cd(dir.size);
    if (!read_at(fd, cd_start, cd.data(), cd.size())) return "cannot be read";
    out.entries.reserve(dir.entries);
    LocalReader locals(fd);
    std::uint64_t at = 0;
    for (std::uint64_t n = 0; n < dir.entries; ++n) {
        CentralHeader h;
        if (at + CentralHeader::kBytes > cd.size() || !zip::decode(cd.data() + at, h))
            return "central directory too short";
        const unsigned char* record_at = cd.data() + at;
        Entry e;
        e.flags = h.flags;
        e.method = h.method;
        e.crc = h.crc;
        e.compressed = h.compressed;
        e.size = h.size;
        const std::uint64_t name_len = h.name_length, extra_len = h.extra_length;
        std::uint64_t offset = h.local_offset;
        const std::uint64_t next =
            at + CentralHeader::kBytes + name_len + extra_len + h.comment_length;
        if (next > cd.size()) return "central directory too short";
        if (!wide_fields(record_at + CentralHeader::kBytes + name_len, extra_len,
                         {&e.size, &e.compressed, &offset}, false))
            return "bad ZIP64 field";
        e.name.assign(reinterpret_cast<const char*>(record_at) + CentralHeader::kBytes, name_len);
        if (offset > cd_start || base + offset + LocalHeader::kBytes > cd_start)
            return "entry outside the archive";
        e.local = base + offset;
        if (auto why = read_local(locals, e.local, cd_start, e, disagreement)) return why;
        // Stored data is the file itself (encrypted, it has its 12-byte header in front).
        if (e.method == 0 && !(e.flags & zip::kEncrypted) && e.compressed != e.size &&
            !disagreement)
            disagreement = "the sizes of stored " + shown(e.name) + " differ";
        out.entries.push_back(std::move(e));
        at = next;
    }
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

Result<Layout> check(const ReadAt& fd, std::uint64_t size) {
    Layout out;
    Directory dir;
    EndRecord eocd;
    if (auto why = find_end(fd, size, out, dir, eocd)) return pc::fail(*why);
    dir.entries = eocd.entries;
    dir.size = eocd.central_size;
    dir.offset = eocd.central_offset;
    dir.end = dir.record;  // the central directory ends where the records begin
    if (eocd.disk != 0 || eocd.central_disk != 0 || eocd.disk_entries != dir.entries)
        return pc::fail("split over several disks");
    if (auto why = read_wide_end(fd, dir)) return pc::fail(*why);
    if (dir.size > dir.end || dir.offset > dir.end - dir.size)
        return pc::fail("central directory outside the file");
    const std::uint64_t base = offsets_base(fd, dir);
    const std::uint64_t cd_start = base + dir.offset;
    out.start = base;
    out.skip_from = out.skip_to = 0;
    if (cd_start + dir.size < dir.record && dir.end == dir.record) {
        out.skip_from = cd_start + dir.size;
        out.skip_to = dir.record;
    }
    if (dir.entries > dir.size / CentralHeader::kBytes)
        return pc::fail("central directory too short");

    std::optional<std::string> disagreement;
    if (auto why = read_entries(fd, dir, base, out, disagreement)) return pc::fail(*why);
    std::stable_sort(out.entries.begin(), out.entries.end(),
                     [](const Entry& a, const Entry& b) { return a.local < b.local; });
    for (std::size_t i = 1; i < out.entries.size(); ++i)
        if (out.entries[i].local < out.entries[i - 1].data + out.entries[i - 1].compressed)
            return pc::fail("entries overlap one another (overlapped components)");
    // Said after the overlaps: many records for one local header disagree with it too.
    if (disagreement) return pc::fail(*disagreement);
    return out;
}

}  // namespace pc::sfxzip
