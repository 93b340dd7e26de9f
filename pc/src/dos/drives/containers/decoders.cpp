// The child-side parsers (see decoders.h): libdsk for the archival floppy formats, libarchive
// for compressed streams and archives. They write as they read, so that the parent's output
// limit stops a container that decodes to too much.
#include "decoders.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "teledisk_lzh.h"

extern "C" {
#include <libdsk.h>
}

namespace pc::containers {

namespace {

bool write_all(int fd, const void* data, std::size_t n) {
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

void put(std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// Floppies as DOS formats them: 512-byte sectors, one or two sides, at most 86 cylinders of at
// most 44 sectors (beyond 2.88 MB and the DMF formats with room to spare).
constexpr unsigned kMaxCylinders = 86, kMaxHeads = 2, kMaxSectors = 44;

struct Archive {
    archive* a = archive_read_new();
    ~Archive() { archive_read_free(a); }
};

void support_compression(archive* a) {
    archive_read_support_filter_gzip(a);
    archive_read_support_filter_xz(a);
    archive_read_support_filter_bzip2(a);
    archive_read_support_filter_zstd(a);
}

}  // namespace

int decode_floppy(int in, int out, const char* libdsk_type) {
    const std::string name = "/proc/self/fd/" + std::to_string(in);
    DSK_PDRIVER drive = nullptr;
    if (dsk_open(&drive, name.c_str(), libdsk_type, nullptr) != DSK_ERR_OK || !drive) return 2;
    DSK_GEOMETRY g;
    if (dsk_getgeom(drive, &g) != DSK_ERR_OK || g.dg_secsize != 512 || g.dg_heads < 1 ||
        g.dg_heads > kMaxHeads || g.dg_cylinders < 1 || g.dg_cylinders > kMaxCylinders ||
        g.dg_sectors < 1 || g.dg_sectors > kMaxSectors)
        return 3;
    std::vector<unsigned char> track(static_cast<std::size_t>(g.dg_sectors) * 512);
    for (dsk_pcyl_t c = 0; c < g.dg_cylinders; ++c)
        for (dsk_phead_t h = 0; h < g.dg_heads; ++h) {
            for (dsk_psect_t s = 0; s < g.dg_sectors; ++s)
                if (dsk_pread(drive, &g, track.data() + static_cast<std::size_t>(s) * 512, c, h,
                              g.dg_secbase + s) != DSK_ERR_OK)
                    return 4;
            if (!write_all(out, track.data(), track.size())) return 5;
        }
    dsk_close(&drive);
    return 0;
}

int unpack_advanced_teledisk(int in, int out, uint64_t limit) {
    std::vector<uint8_t> file;
    std::vector<uint8_t> buffer(1 << 16);
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return 2;
        if (n == 0) break;
        if (file.size() + static_cast<std::size_t>(n) > limit) return 3;
        file.insert(file.end(), buffer.begin(), buffer.begin() + n);
    }
    std::vector<uint8_t> plain;
    if (!unpack_teledisk(file, plain, limit)) return 4;
    return write_all(out, plain.data(), plain.size()) ? 0 : 5;
}

int decompress(int in, int out) {
    Archive ar;
    support_compression(ar.a);
    archive_read_support_format_raw(ar.a);
    archive_entry* entry = nullptr;
    if (archive_read_open_fd(ar.a, in, 1 << 16) != ARCHIVE_OK ||
        archive_read_next_header(ar.a, &entry) != ARCHIVE_OK)
        return 2;
    if (archive_filter_count(ar.a) < 2) return 3;  // nothing was compressed
    std::vector<char> buffer(1 << 16);
    for (;;) {
        la_ssize_t n = archive_read_data(ar.a, buffer.data(), buffer.size());
        if (n == 0) return 0;
        if (n < 0) return 4;
        if (!write_all(out, buffer.data(), static_cast<std::size_t>(n))) return 5;
    }
}

int list_members(int in, int out) {
    Archive ar;
    support_compression(ar.a);
    archive_read_support_format_zip(ar.a);
    archive_read_support_format_7zip(ar.a);
    archive_read_support_format_tar(ar.a);
    if (archive_read_open_fd(ar.a, in, 1 << 16) != ARCHIVE_OK) return 2;
    std::vector<char> data;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(ar.a, &entry);
        if (r == ARCHIVE_EOF) return 0;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return 3;
        const char* path = archive_entry_pathname(entry);
        if (!path || archive_entry_filetype(entry) != AE_IFREG) continue;
        uint8_t kind = kMemberData;
        data.clear();
        if (archive_entry_size_is_set(entry) &&
            static_cast<uint64_t>(archive_entry_size(entry)) > kMaxMemberBytes) {
            kind = kMemberTooLarge;
        } else {
            for (;;) {
                la_ssize_t n = archive_read_data(ar.a, buffer.data(), buffer.size());
                if (n == 0) break;
                if (n < 0) {
                    kind = kMemberUnreadable;
                    break;
                }
                if (data.size() + static_cast<std::size_t>(n) > kMaxMemberBytes) {
                    kind = kMemberTooLarge;
                    break;
                }
                data.insert(data.end(), buffer.data(), buffer.data() + n);
            }
        }
        const std::string name = std::string(path).substr(0, 0xffff);
        std::string head;
        head += static_cast<char>(kind);
        put(head, name.size(), 2);
        head += name;
        put(head, static_cast<uint64_t>(archive_entry_mtime(entry)), 8);
        put(head, kind == kMemberData ? data.size() : 0, 8);
        if (!write_all(out, head.data(), head.size())) return 5;
        if (kind == kMemberData && !write_all(out, data.data(), data.size())) return 5;
        if (kind == kMemberUnreadable) return 0;  // what follows may not be found again
    }
}

}  // namespace pc::containers
