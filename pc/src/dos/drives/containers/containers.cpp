// Knowing a container by its bytes, and turning it into disks (see containers.h). Each layer
// (an archive's member, a compressed stream, a floppy format) is decoded by its own sandboxed
// child; what comes out is looked at again here, and a raw image must pass the FAT layer's own
// check before it becomes a disk. Layers nest at most kMaxDepth deep (a zipped .IMD.GZ).
#include "containers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

#include "decoders.h"
#include "folder_disk.h"
#include "pc/fat.h"
#include "pc/fat_image.h"
#include "sandbox.h"

namespace fs = std::filesystem;
using namespace std::literals;

namespace pc::containers {

namespace {

using dosfs::Fd;

constexpr int kMaxDepth = 3;
constexpr uint64_t kMaxFloppyBytes = 4u << 20;          // any floppy, raw
constexpr uint64_t kMaxImageBytes = uint64_t{4} << 30;  // a FAT16 hard disk with 64 KB clusters
constexpr uint64_t kMaxArchiveBytes = 512u << 20;       // the members of one disk set

bool starts_with(std::span<const uint8_t> head, std::string_view magic) {
    return head.size() >= magic.size() && std::memcmp(head.data(), magic.data(), magic.size()) == 0;
}

uint16_t get16(std::span<const uint8_t> b, std::size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// A CFI file has no signature: it is a run of tracks, each a 16-bit length and that many bytes
// of blocks (a 16-bit count, then that many bytes, or with the top bit set one byte repeated),
// which must end exactly at the end of the file. Only the first track is walked here; libdsk
// reads the rest.
bool looks_like_cfi(std::span<const uint8_t> head, uint64_t size) {
    if (head.size() < 4) return false;
    const std::size_t track = get16(head, 0);
    if (track < 3 || 2 + track > size || 2 + track > head.size()) return false;
    std::size_t at = 2, end = 2 + track, unpacked = 0;
    while (at < end) {
        if (at + 2 > end) return false;
        const unsigned n = get16(head, at);
        at += 2;
        if (n & 0x8000) {
            at += 1;
            unpacked += n & 0x7fff;
        } else {
            at += n;
            unpacked += n;
        }
        if (n == 0 || at > end) return false;
    }
    return unpacked >= 512 && unpacked % 128 == 0;
}

bool looks_like_fat(std::span<const uint8_t> head, uint64_t size) {
    if (head.size() < fat::kSectorBytes) return false;
    const int first_fat_byte = head.size() > fat::kSectorBytes ? head[fat::kSectorBytes] : -1;
    if (auto bpb = fat::parse_boot_sector(head, size, first_fat_byte))
        return fat::layout_of(*bpb).ok();
    return fat::first_fat_partition(head).has_value();
}

const char* libdsk_type(Format f) {
    switch (f) {
        case Format::ImageDisk:
            return "imd";
        case Format::TeleDisk:
            return "tele";
        case Format::CopyQm:
            return "copyqm";
        case Format::Cfi:
            return "cfi";
        case Format::ApriDisk:
            return "apridisk";
        case Format::Ldbs:
            return "ldbs";
        case Format::Qrst:
            return "qrst";
        default:
            return nullptr;
    }
}

std::string proc_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

uint64_t size_of(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

Format format_of_fd(int fd) {
    std::vector<uint8_t> head(16384);  // a whole first CFI track
    ssize_t n = ::pread(fd, head.data(), head.size(), 0);
    if (n < 0) return Format::Unknown;
    head.resize(static_cast<std::size_t>(n));
    return format_of(head, size_of(fd));
}

// A TeleDisk file whose signature says the rest is packed ("td"; plain ones say "TD").
bool is_advanced_teledisk(int fd) {
    char signature[2];
    return ::pread(fd, signature, 2, 0) == 2 && signature[0] == 't' && signature[1] == 'd';
}

struct Member {
    std::string name;  // as the archive stores it, '/' between folders
    uint8_t kind = 0;
    int64_t mtime = 0;
    Fd data;
};

class Opener {
  public:
    std::vector<Disk> disks;

    // Decodes what `fd` holds (format `f`), shown as `name`, into disks.
    Result<void> open(int fd, Format f, const std::string& name, bool member, int depth) {
        if (depth > kMaxDepth) return fail(name, "it is packed too many times over");
        if (f == Format::Fat) return add_raw(fd, name, member);
        if (f == Format::TeleDisk && is_advanced_teledisk(fd)) {
            const Result<Fd> plain = decode(fd, name, kMaxFloppyBytes * 2, [](int in, int out) {
                return unpack_advanced_teledisk(in, out, kMaxFloppyBytes * 2);
            });
            if (!plain) return plain.failure();
            return open(plain->get(), Format::TeleDisk, name, member, depth + 1);
        }
        if (is_floppy_format(f)) {
            Result<Fd> raw = decode(
                fd, name, kMaxFloppyBytes,
                [type = libdsk_type(f)](int in, int out) { return decode_floppy(in, out, type); });
            if (!raw) return raw.failure();
            const int raw_fd = raw->get();
            return add_raw(raw_fd, name, member, std::move(raw).value());
        }
        if (is_compressed(f)) {
            Result<Fd> decoded = decode(fd, name, kMaxImageBytes, decompress);
            if (!decoded) return decoded.failure();
            Fd inner = std::move(decoded).value();
            const Format g = format_of_fd(inner.get());
            if (g == Format::Unknown || is_compressed(g))
                return fail(name, "it holds no disk image");
            if (g == Format::Fat) return add_raw(inner.get(), name, member, std::move(inner));
            return open(inner.get(), g, name, member, depth + 1);
        }
        if (is_archive(f)) {
            if (member) return fail(name, "an archive of disks inside an archive of disks");
            return open_archive(fd, name, depth);
        }
        return fail(name, "it is no disk image");
    }

  private:
    static pc::Failure fail(const std::string& name, const std::string& reason) {
        return pc::fail(name + ": " + reason);
    }

    template <class Parse>
    static Result<Fd> decode(int fd, const std::string& name, uint64_t limit, Parse parse) {
        Limits limits;
        limits.output_bytes = limit;
        ::lseek(fd, 0, SEEK_SET);  // the child shares this descriptor's offset
        return run_sandboxed(fd, parse, limits).context(name + ": ");
    }

    // A raw image that must pass the FAT layer's check; `keep` is the descriptor that holds it
    // when it is a fresh one (a member's or a decoder's), else `fd` is duplicated.
    Result<void> add_raw(int fd, const std::string& name, bool member, Fd keep = Fd()) {
        if (!keep) keep = Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
        if (!keep) return fail(name, "it cannot be read");
        if (auto fat = image::is_fat_image(proc_path(keep.get())); !fat)
            return fail(name, fat.why());
        if (auto volume = image::Volume::open(proc_path(keep.get())); !volume)
            return fail(name, volume.why());
        seal(keep.get());
        ::lseek(keep.get(), 0, SEEK_SET);
        disks.push_back(Disk{name, member, std::move(keep)});
        return {};
    }

    Result<void> open_archive(int fd, const std::string& name, int depth) {
        std::vector<Member> members;
        {
            const Result<Fd> listing = decode(fd, name, kMaxArchiveBytes, list_members);
            if (!listing) return listing.failure();
            if (auto read = read_members(listing->get(), name, members); !read) return read;
        }

        // Files in folders make one disk per top folder; the rest must be images themselves.
        std::map<std::string, std::vector<Member*>> folders;
        std::vector<Member*> files;
        for (Member& m : members) {
            std::string path = m.name;
            while (path.starts_with("./")) path.erase(0, 2);
            m.name = path;
            if (auto slash = path.find('/'); slash != std::string::npos)
                folders[path.substr(0, slash)].push_back(&m);
            else
                files.push_back(&m);
        }
        struct Item {
            std::string key;
            Member* file = nullptr;
            const std::vector<Member*>* folder = nullptr;
        };
        std::vector<Item> items;
        for (Member* m : files) items.push_back({m->name, m, nullptr});
        for (const auto& [folder, inside] : folders) items.push_back({folder, nullptr, &inside});
        std::sort(items.begin(), items.end(),
                  [](const Item& a, const Item& b) { return natural_less(a.key, b.key); });

        const std::size_t before = disks.size();
        for (const Item& item : items) {
            const std::string shown = name + ":" + item.key;
            if (item.folder) {
                if (auto added = add_folder(item.key, *item.folder, shown); !added) return added;
                continue;
            }
            Member& m = *item.file;
            if (m.kind == kMemberUnreadable)
                return fail(shown, "it cannot be read from the archive");
            if (m.kind == kMemberTooLarge) continue;  // too large for a floppy: not a disk
            const Format f = format_of_fd(m.data.get());
            if (f == Format::Unknown || is_archive(f)) continue;  // a note beside the images
            if (auto opened = open(m.data.get(), f, shown, true, depth + 1); !opened) return opened;
        }
        if (disks.size() == before) return fail(name, "it holds no disk images");
        return {};
    }

    Result<void> add_folder(const std::string& folder, const std::vector<Member*>& inside,
                            const std::string& shown) {
        std::vector<FolderFile> files;
        for (Member* m : inside) {
            if (m->kind != kMemberData)
                return fail(name_in(shown, m->name, folder), "it cannot be read from the archive");
            files.push_back(FolderFile{m->name.substr(folder.size() + 1), m->mtime, m->data.get()});
        }
        Result<Fd> image = folder_image(files);
        if (!image) return fail(shown, image.why());
        const int image_fd = image->get();
        return add_raw(image_fd, shown, true, std::move(image).value());
    }

    static std::string name_in(const std::string& shown, const std::string& path,
                               const std::string& folder) {
        return shown + path.substr(folder.size());
    }

    // The listing's records (decoders.h), each member's data in a memory file of its own.
    static Result<void> read_members(int fd, const std::string& name, std::vector<Member>& out) {
        const uint64_t size = size_of(fd);
        uint64_t at = 0;
        auto read_exact = [&](void* to, uint64_t n) {
            if (n > size - at) return false;
            bool ok = ::pread(fd, to, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
            at += n;
            return ok;
        };
        auto number = [&](int bytes, uint64_t& v) {
            uint8_t b[8];
            if (!read_exact(b, static_cast<uint64_t>(bytes))) return false;
            v = 0;
            for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[i];
            return true;
        };
        while (at < size) {
            Member m;
            uint64_t length = 0, mtime = 0, bytes = 0;
            if (!read_exact(&m.kind, 1) || !number(2, length))
                return fail(name, "its listing is cut short");
            m.name.resize(length);
            if (!read_exact(m.name.data(), length) || !number(8, mtime) || !number(8, bytes) ||
                bytes > kMaxMemberBytes || bytes > size - at)
                return fail(name, "its listing is cut short");
            m.mtime = static_cast<int64_t>(mtime);
            m.data = memory_file("dos-disk-member");
            if (!m.data) return fail(name, std::strerror(errno));
            off_t from = static_cast<off_t>(at);
            uint64_t left = bytes;
            while (left > 0) {
                ssize_t n = ::copy_file_range(fd, &from, m.data.get(), nullptr, left, 0);
                if (n <= 0) return fail(name, "its members cannot be kept here");
                left -= static_cast<uint64_t>(n);
            }
            at += bytes;
            seal(m.data.get());
            out.push_back(std::move(m));
        }
        return {};
    }
};

}  // namespace

Format format_of(std::span<const uint8_t> head, uint64_t size) {
    if (starts_with(head, "IMD ")) return Format::ImageDisk;
    if ((starts_with(head, "TD") || starts_with(head, "td")) && head.size() >= 12 && head[2] == 0)
        return Format::TeleDisk;
    if (starts_with(head, "CQ\x14")) return Format::CopyQm;
    if (starts_with(head, "LBS\x01")) return Format::Ldbs;
    if (starts_with(head, "QRST")) return Format::Qrst;
    if (starts_with(head, "ACT Apricot disk image\x1a\x04")) return Format::ApriDisk;
    if (starts_with(head, "\x1f\x8b")) return Format::Gzip;
    if (starts_with(head,
                    "\xfd"
                    "7zXZ\0"sv))
        return Format::Xz;
    if (starts_with(head, "BZh") && head.size() > 3 && head[3] >= '1' && head[3] <= '9')
        return Format::Bzip2;
    if (starts_with(head, "\x28\xb5\x2f\xfd")) return Format::Zstd;
    if (starts_with(head, "PK\x03\x04") || starts_with(head, "PK\x05\x06")) return Format::Zip;
    if (starts_with(head, "7z\xbc\xaf\x27\x1c")) return Format::SevenZip;
    if (head.size() >= 263 && std::memcmp(head.data() + 257, "ustar", 5) == 0) return Format::Tar;
    if (looks_like_fat(head, size)) return Format::Fat;
    if (looks_like_cfi(head, size)) return Format::Cfi;
    return Format::Unknown;
}

std::string_view format_name(Format f) {
    switch (f) {
        case Format::Unknown:
            return "unknown";
        case Format::Fat:
            return "raw FAT image";
        case Format::ImageDisk:
            return "ImageDisk";
        case Format::TeleDisk:
            return "TeleDisk";
        case Format::CopyQm:
            return "CopyQM";
        case Format::Cfi:
            return "CFI";
        case Format::ApriDisk:
            return "APRIDISK";
        case Format::Ldbs:
            return "LDBS";
        case Format::Qrst:
            return "QRST";
        case Format::Gzip:
            return "gzip";
        case Format::Xz:
            return "xz";
        case Format::Bzip2:
            return "bzip2";
        case Format::Zstd:
            return "zstd";
        case Format::Zip:
            return "ZIP";
        case Format::SevenZip:
            return "7z";
        case Format::Tar:
            return "tar";
    }
    return "unknown";
}

bool is_floppy_format(Format f) {
    return libdsk_type(f) != nullptr;
}

bool is_compressed(Format f) {
    return f == Format::Gzip || f == Format::Xz || f == Format::Bzip2 || f == Format::Zstd;
}

bool is_archive(Format f) {
    return f == Format::Zip || f == Format::SevenZip || f == Format::Tar;
}

Format format_of_file(const fs::path& file) {
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    return fd ? format_of_fd(fd.get()) : Format::Unknown;
}

bool is_container(const fs::path& file) {
    const Format f = format_of_file(file);
    return f != Format::Unknown && f != Format::Fat;
}

bool natural_less(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i]));
        const bool db = std::isdigit(static_cast<unsigned char>(b[j]));
        if (da && db) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
            std::string_view na = a.substr(i, ie - i), nb = b.substr(j, je - j);
            while (na.size() > 1 && na.front() == '0') na.remove_prefix(1);
            while (nb.size() > 1 && nb.front() == '0') nb.remove_prefix(1);
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (na != nb) return na < nb;
            i = ie;
            j = je;
            continue;
        }
        const int ca = std::toupper(static_cast<unsigned char>(a[i]));
        const int cb = std::toupper(static_cast<unsigned char>(b[j]));
        if (ca != cb) return ca < cb;
        ++i;
        ++j;
    }
    if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
    return a < b;  // equal but for case or leading zeros: a stable, total order
}

Result<std::vector<Disk>> open_disks(const fs::path& file, const std::string& shown) {
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return pc::fail(shown + ": " + std::strerror(errno));
    Opener opener;
    if (auto opened = opener.open(fd.get(), format_of_fd(fd.get()), shown, false, 0); !opened)
        return opened.failure();
    return std::move(opener.disks);
}

Result<void> mount_disks(const fs::path& file, std::vector<Mounted>& out) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec) || image::is_fat_image(file).ok()) {
        out.push_back(Mounted{file, {}, false});
        return {};
    }
    const Format f = format_of_file(file);
    if (f == Format::Unknown || f == Format::Fat) {
        out.push_back(Mounted{file, {}, false});
        return {};
    }
    auto disks = open_disks(file, file.filename().string());
    if (!disks) return disks.failure();
    // Kept to the process's end: the machine's programs read them while it runs.
    static auto* held = new std::vector<Fd>;
    for (Disk& d : *disks) {
        const std::string path =
            "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(d.image.get());
        out.push_back(Mounted{path, d.name, d.archive_member});
        held->push_back(std::move(d.image));
    }
    return {};
}

}  // namespace pc::containers
