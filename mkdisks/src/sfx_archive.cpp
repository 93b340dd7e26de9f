// Self-extracting archive files: the DOS stub in front and a ZIP writer whose offsets
// count from the first byte of the file (stub included). Byte offsets here are file offsets.
#include "mkdisks/sfx_archive.h"

#include <zlib.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "mkdisks/dos_program.h"
#include "pc/fat.h"
#include "pc/zip_layout.h"

namespace mkdisks {

namespace {

// The stub prints this and ends with status 1: nothing was unpacked by running it. The ZIP
// after its image is an overlay DOS does not load.
constexpr char kStubText[] = "This archive is unpacked by the Helixar installer.\r\n$";

// Packs members into a ZIP archive behind a small DOS program. file_member and directory_member
// prepare each entry in memory, with its checksum, packed data and DOS time stamp; build_archive
// then writes the stub, the local headers with their data, the central directory and the end
// record. member_cost and archive_base_cost give the exact size in advance, so they must change
// along with the layout in build_archive. The stub is built once, on first use, and shared from
// then on.
const std::vector<uint8_t>& stub() {
    static const std::vector<uint8_t> bytes = message_program(kStubText, 1);
    return bytes;
}

std::vector<uint8_t> deflate_raw(std::span<const uint8_t> in) {
    z_stream z{};
    // Negative window bits make zlib write bare deflate data without its own header and checksum,
    // the form a ZIP member needs.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflate: cannot start");
    // deflateBound gives the worst case, so a single deflate call with Z_FINISH can complete the
    // stream.
    std::vector<uint8_t> out(deflateBound(&z, in.size()));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate: failed");
    return out;
}

class Writer {
  public:
    // A record's fixed part as the ZIP layout encodes it.
    template <typename Record>
    void record(const Record& r) {
        const std::size_t at = bytes_.size();
        bytes_.resize(at + Record::kBytes);
        pc::zip::encode(r, bytes_.data() + at);
    }
    void raw(std::span<const uint8_t> b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
    void text(const std::string& s) { bytes_.insert(bytes_.end(), s.begin(), s.end()); }
    std::size_t offset() const { return bytes_.size(); }
    std::vector<uint8_t> take() { return std::move(bytes_); }

  private:
    std::vector<uint8_t> bytes_;
};

uint32_t checked32(std::size_t v) {
    // All ones would tell a reader to look in a ZIP64 field this writer never makes.
    if (v >= pc::zip::kWide) throw std::runtime_error("archive too large for ZIP");
    return static_cast<uint32_t>(v);
}

}  // namespace

std::optional<std::time_t> source_date_epoch() {
    const char* text = std::getenv("SOURCE_DATE_EPOCH");
    if (!text || !*text) return std::nullopt;
    std::time_t t = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9' || t > (std::time_t{1} << 40)) return std::nullopt;
        t = t * 10 + (*p - '0');
    }
    return t;
}

void dos_date_time_of(std::time_t t, uint16_t& date, uint16_t& time) {
    std::tm tm{};
    if (source_date_epoch())
        gmtime_r(&t, &tm);
    else
        localtime_r(&t, &tm);
    if (tm.tm_year < 80) {  // DOS dates start in 1980
        tm = std::tm{};
        tm.tm_year = 80;
        tm.tm_mday = 1;
    }
    if (tm.tm_year > 80 + 127) {  // and end in 2107
        tm = std::tm{};
        tm.tm_year = 80 + 127;
        tm.tm_mon = 11;
        tm.tm_mday = 31;
        tm.tm_hour = 23;
        tm.tm_min = 59;
        tm.tm_sec = 58;
    }
    date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

void dos_date_time(std::filesystem::file_time_type mtime, uint16_t& date, uint16_t& time) {
    if (auto epoch = source_date_epoch()) return dos_date_time_of(*epoch, date, time);
    const auto sys = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        std::chrono::file_clock::to_sys(mtime));
    dos_date_time_of(std::chrono::system_clock::to_time_t(sys), date, time);
}

std::span<const uint8_t> dos_stub() {
    return stub();
}

Member file_member(std::string name, std::span<const uint8_t> contents,
                   std::filesystem::file_time_type mtime) {
    Member m;
    m.name = std::move(name);
    m.size = checked32(contents.size());
    // ZIP wants the checksum of the unpacked contents, whichever method is chosen below.
    m.crc = static_cast<uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), contents.data(), static_cast<uInt>(contents.size())));
    std::vector<uint8_t> packed = deflate_raw(contents);
    // Deflate is kept only when it saves bytes; empty, equal or larger results are stored as they
    // are.
    if (!contents.empty() && packed.size() < contents.size()) {
        m.method = 8;
        m.data = std::move(packed);
    } else {
        m.method = 0;
        m.data.assign(contents.begin(), contents.end());
    }
    dos_date_time(mtime, m.dos_date, m.dos_time);
    return m;
}

Member directory_member(std::string name, std::filesystem::file_time_type mtime) {
    Member m;
    m.name = std::move(name);
    // In a ZIP the closing slash is what marks a name as a directory.
    if (m.name.empty() || m.name.back() != '/') m.name += '/';
    m.directory = true;
    dos_date_time(mtime, m.dos_date, m.dos_time);
    return m;
}

std::size_t member_cost(const Member& member) {
    return pc::zip::LocalHeader::kBytes + pc::zip::CentralHeader::kBytes + 2 * member.name.size() +
           member.data.size();
}

std::size_t archive_base_cost() {
    return stub().size() + pc::zip::EndRecord::kBytes;
}

namespace {

// What a member's local header and its central record both say of it.
template <class Header>
void describe(Header& h, const Member& m) {
    h.flags = m.flags;
    h.method = m.method;
    h.time = m.dos_time;
    h.date = m.dos_date;
    h.crc = m.crc;
    h.compressed = checked32(m.data.size());
    h.size = m.size;
    h.name_length = static_cast<uint16_t>(m.name.size());
}

}  // namespace

std::vector<uint8_t> build_archive(const std::vector<Member>& members) {
    if (members.size() >= pc::zip::kWide16)
        throw std::runtime_error("too many members for one archive");
    Writer w;
    w.raw(stub());
    std::vector<uint32_t> local_offsets;
    for (const Member& m : members) {
        local_offsets.push_back(checked32(w.offset()));
        pc::zip::LocalHeader h;
        describe(h, m);
        w.record(h);
        w.text(m.name);
        w.raw(m.data);
    }
    const uint32_t central_offset = checked32(w.offset());
    for (std::size_t i = 0; i < members.size(); ++i) {
        const Member& m = members[i];
        pc::zip::CentralHeader h;
        describe(h, m);
        h.external_attributes = m.directory ? pc::fat::kDirectory : pc::fat::kArchive;
        h.local_offset = local_offsets[i];
        w.record(h);
        w.text(m.name);
    }
    pc::zip::EndRecord end;
    end.disk_entries = end.entries = static_cast<uint16_t>(members.size());
    end.central_size = checked32(w.offset() - central_offset);
    // An archive of no entries has its offset count from the ZIP's own start: unzip reads it so
    // (with a warning of the program in front, as for any empty ZIP), where an offset past the
    // program sends it looking for a central directory that is not there.
    end.central_offset = members.empty() ? 0 : central_offset;
    w.record(end);
    return w.take();
}

}  // namespace mkdisks
