// Reading a FAT image file as a volume (see pc/fat_image.h). Offsets given to read_at count from
// the volume's boot sector; the volume starts at base_ in the file. Every read is checked
// against the file's size first, and every chain walk is bounded by the cluster count.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>

#include "pc/dos.h"
#include "pc/dosfs.h"
#include "pc/fat_image.h"
#include "pc/fat_writer.h"

namespace fs = std::filesystem;

namespace pc::image {

namespace {

struct Header {
    uint64_t base = 0;
    fat::Bpb bpb;
    fat::Layout layout;
};

bool pread_all(int fd, uint64_t at, void* buffer, std::size_t bytes) {
    auto* p = static_cast<char*>(buffer);
    while (bytes > 0) {
        ssize_t n = ::pread(fd, p, bytes, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        at += static_cast<uint64_t>(n);
        bytes -= static_cast<std::size_t>(n);
    }
    return true;
}

// The volume header of the image open at `fd` (`size` bytes): a boot sector at the start, or
// the first FAT partition of an MBR.
Result<Header> read_header(int fd, uint64_t size) {
    uint8_t sector[fat::kSectorBytes];
    if (size < fat::kSectorBytes || !pread_all(fd, 0, sector, sizeof sector))
        return pc::fail("it is shorter than one sector");
    uint8_t media = 0;
    const int first_fat_byte =
        size > fat::kSectorBytes && pread_all(fd, fat::kSectorBytes, &media, 1) ? media : -1;
    Header h;
    auto bpb = fat::parse_boot_sector(sector, size, first_fat_byte);
    if (!bpb) {
        auto partition = fat::first_fat_partition(sector);
        if (partition && *partition + fat::kSectorBytes <= size &&
            pread_all(fd, *partition, sector, sizeof sector)) {
            h.base = *partition;
            bpb = fat::parse_boot_sector(sector, 0, -1);
            if (!bpb && bpb.why() != fat::kFat32Refused)
                bpb = pc::fail("its first FAT partition " +
                               bpb.why().substr(bpb.why().find(' ') + 1));
        }
    }
    if (!bpb) return bpb.failure();
    auto layout = fat::layout_of(*bpb);
    if (!layout) return layout.failure();
    h.bpb = *bpb;
    h.layout = *layout;
    return h;
}

class FileFd {
  public:
    explicit FileFd(const fs::path& file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~FileFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileFd(const FileFd&) = delete;
    FileFd& operator=(const FileFd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// The size of the regular file open at `fd`, or nullopt.
std::optional<uint64_t> regular_size(int fd) {
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

}  // namespace

std::optional<Node> visible_node(const fat::DirEntry& e) {
    if (e.attr == fat::kLongName || e.is_label()) return std::nullopt;
    if (e.name[0] == '.') return std::nullopt;  // "." and ".."
    std::optional<Node> n(std::in_place);
    n->name = dosfs::upper(fat::entry_name(e.name));
    if (!dosfs::is_dos_name(n->name)) return std::nullopt;
    n->attr = e.attr;
    n->time = e.time;
    n->date = e.date;
    n->cluster = e.cluster;
    n->size = e.is_dir() ? 0 : e.size;
    return n;
}

Result<void> is_fat_image(const fs::path& file) {
    FileFd fd(file);
    auto size = regular_size(fd.get());
    if (!size) return pc::fail(fd.get() < 0 ? std::strerror(errno) : "it is not a regular file");
    if (auto header = read_header(fd.get(), *size); !header) return header.failure();
    return {};
}

Result<std::shared_ptr<const Volume>> Volume::open(const fs::path& file, Check check) {
    // A write of a program that was ended in the middle is completed (or dropped) first.
    if (auto recovered = recover(file); !recovered) return recovered.failure();
    FileFd fd(file);
    auto size = regular_size(fd.get());
    if (!size) return pc::fail(fd.get() < 0 ? std::strerror(errno) : "it is not a regular file");
    auto header = read_header(fd.get(), *size);
    if (!header) return header.failure();
    std::shared_ptr<Volume> v(new Volume);
    v->fd_ = fd.release();
    v->file_bytes_ = *size;
    v->base_ = header->base;
    v->bpb_ = header->bpb;
    v->layout_ = header->layout;
    const fat::Layout& l = v->layout_;
    if (l.fat_offset + l.fat_bytes > v->file_bytes_ - v->base_)
        return pc::fail("its FAT lies past the end of the file");
    if (check == Check::None) {
        v->find_label();
        return v;
    }
    v->fat_.resize(l.fat_bytes);
    if (!v->read_at(l.fat_offset, v->fat_.data(), v->fat_.size()))
        return pc::fail("its FAT cannot be read");
    v->scan();
    return v;
}

Volume::~Volume() {
    if (fd_ >= 0) ::close(fd_);
}

bool Volume::read_at(uint64_t offset, void* buffer, std::size_t bytes) const {
    if (offset > layout_.volume_bytes || bytes > layout_.volume_bytes - offset) return false;
    const uint64_t at = base_ + offset;
    if (at > file_bytes_ || bytes > file_bytes_ - at) return false;
    return pread_all(fd_, at, buffer, bytes);
}

bool Volume::read_sectors(uint64_t first, unsigned count, void* buffer) const {
    const uint64_t bytes = static_cast<uint64_t>(count) * fat::kSectorBytes;
    if (first > file_bytes_ / fat::kSectorBytes) return false;
    const uint64_t at = first * fat::kSectorBytes;
    if (bytes > file_bytes_ - at) return false;
    return pread_all(fd_, at, buffer, bytes);
}

std::optional<std::vector<uint32_t>> Volume::chain(uint32_t first) const {
    std::vector<uint32_t> out;
    for (uint32_t c = first;;) {
        if (!layout_.valid_cluster(c) || out.size() >= layout_.clusters) return std::nullopt;
        out.push_back(c);
        const uint32_t next = fat::fat_entry(fat_, layout_.bits, c);
        if (fat::is_end_of_chain(next, layout_.bits)) return out;
        c = next;
    }
}

int Volume::directory_bytes(const Node& dir, std::string& out) const {
    out.clear();
    if (dir.is_root()) {
        out.resize(layout_.root_bytes);
        return read_at(layout_.root_offset, out.data(), out.size()) ? 0 : dos::E_GENERAL_FAILURE;
    }
    if (dir.damaged || !dir.is_dir()) return dos::E_GENERAL_FAILURE;
    auto clusters = chain(dir.cluster);
    if (!clusters) return dos::E_GENERAL_FAILURE;
    out.resize(clusters->size() * layout_.cluster_bytes);
    for (std::size_t i = 0; i < clusters->size(); ++i)
        if (!read_at(layout_.cluster_offset((*clusters)[i]), out.data() + i * layout_.cluster_bytes,
                     layout_.cluster_bytes))
            return dos::E_GENERAL_FAILURE;
    return 0;
}

int Volume::list(const Node& dir, std::vector<Node>& out) const {
    out.clear();
    std::string bytes;
    if (int e = directory_bytes(dir, bytes)) return e;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    for (std::size_t at = 0; at + fat::kEntryBytes <= bytes.size(); at += fat::kEntryBytes) {
        fat::DirEntry e;
        const fat::Slot slot = fat::decode_entry({data + at, fat::kEntryBytes}, e);
        if (slot == fat::Slot::End) break;
        if (slot == fat::Slot::Free) continue;
        auto node = visible_node(e);
        if (!node) continue;
        node->damaged = damaged_.count(node->cluster) != 0 ||
                        (node->cluster == 0 && (node->is_dir() || node->size > 0));
        out.push_back(std::move(*node));
    }
    return 0;
}

int Volume::find(const Node& dir, std::string_view name, Node& out) const {
    std::vector<Node> entries;
    if (int e = list(dir, entries)) return e;
    for (Node& n : entries)
        if (n.name == name) {
            out = std::move(n);
            return 0;
        }
    return dos::E_FILE_NOT_FOUND;
}

template <class Piece>
int Volume::for_each_run(const Node& file, Piece&& piece) const {
    if (file.is_dir()) return dos::E_ACCESS_DENIED;
    if (file.damaged) return dos::E_GENERAL_FAILURE;
    if (file.size == 0) return 0;
    auto clusters = chain(file.cluster);
    if (!clusters || static_cast<uint64_t>(clusters->size()) * layout_.cluster_bytes < file.size)
        return dos::E_GENERAL_FAILURE;
    uint64_t left = file.size;
    for (std::size_t i = 0; left > 0;) {
        // A run: clusters that follow one another on the volume are one piece.
        std::size_t j = i + 1;
        while (j < clusters->size() && (*clusters)[j] == (*clusters)[j - 1] + 1) ++j;
        const uint64_t bytes =
            std::min<uint64_t>(static_cast<uint64_t>(j - i) * layout_.cluster_bytes, left);
        if (!piece(layout_.cluster_offset((*clusters)[i]), bytes)) return dos::E_GENERAL_FAILURE;
        left -= bytes;
        i = j;
    }
    return 0;
}

int Volume::extents(const Node& file, std::vector<Extent>& out) const {
    out.clear();
    int e = for_each_run(file, [&](uint64_t at, uint64_t bytes) {
        out.push_back(Extent{at, bytes});
        return true;
    });
    if (e) out.clear();
    return e;
}

int Volume::read(const Node& file, std::string& out) const {
    out.clear();
    std::size_t done = 0;
    int e = for_each_run(file, [&](uint64_t at, uint64_t bytes) {
        // Sized only once the chain is known to hold the whole file.
        if (done == 0) out.resize(file.size);
        if (!read_at(at, out.data() + done, bytes)) return false;
        done += bytes;
        return true;
    });
    if (e) out.clear();
    return e;
}

int Volume::copy_to(const Node& file, int out_fd) const {
    constexpr std::size_t kPiece = 64 * 1024;
    std::vector<char> buffer;
    int write_error = 0;
    int e = for_each_run(file, [&](uint64_t at, uint64_t bytes) {
        if (buffer.empty())
            buffer.resize(static_cast<std::size_t>(std::min<uint64_t>(kPiece, file.size)));
        while (bytes > 0) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<uint64_t>(bytes, buffer.size()));
            if (!read_at(at, buffer.data(), n)) return false;
            for (std::size_t put = 0; put < n;) {
                ssize_t w = ::write(out_fd, buffer.data() + put, n - put);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    write_error = w < 0 ? errno : ENOSPC;
                    return false;
                }
                put += static_cast<std::size_t>(w);
            }
            at += n;
            bytes -= n;
        }
        return true;
    });
    return e && write_error ? dosfs::dos_error_of(write_error) : e;
}

// The free clusters and the label, and one pass over every reachable chain: each cluster may
// belong to one chain only. A chain that leaves the data area, ends in a free or bad cluster,
// meets itself (a loop) or another chain (crossed; a directory reached twice is a cycle), or is
// shorter than its file, is damaged, and so is the one it crossed.
void Volume::scan() {
    const uint32_t limit = layout_.clusters + 2;
    free_clusters_ = fat::free_entries(fat_, layout_.bits, 2, limit);
    find_label();

    std::vector<uint32_t> owner(limit, 0);  // chain number that holds each cluster, 0: none
    std::vector<uint32_t> first_of{0};      // chain number -> its first cluster
    auto claim = [&](uint32_t first, uint64_t& count) {
        const auto id = static_cast<uint32_t>(first_of.size());
        first_of.push_back(first);
        count = 0;
        for (uint32_t c = first;;) {
            if (!layout_.valid_cluster(c) || owner[c] == id) break;
            if (owner[c] != 0) {
                damaged_.insert(first_of[owner[c]]);
                break;
            }
            owner[c] = id;
            ++count;
            const uint32_t next = fat::fat_entry(fat_, layout_.bits, c);
            if (fat::is_end_of_chain(next, layout_.bits)) return true;
            c = next;
        }
        damaged_.insert(first);
        return false;
    };

    std::deque<Node> dirs{root()};
    std::vector<Node> entries;
    while (!dirs.empty()) {
        const Node dir = dirs.front();
        dirs.pop_front();
        if (list(dir, entries) != 0) continue;
        for (const Node& n : entries) {
            if (n.cluster == 0) continue;  // empty file; a directory at 0 is marked damaged
            uint64_t count = 0;
            if (!claim(n.cluster, count)) continue;
            if (!n.is_dir() && count * layout_.cluster_bytes < n.size) {
                damaged_.insert(n.cluster);
                continue;
            }
            if (n.is_dir()) dirs.push_back(n);
        }
    }
}

// The root's label entry, else the boot sector's label.
void Volume::find_label() {
    std::string bytes;
    if (directory_bytes(root(), bytes) == 0) {
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        for (std::size_t at = 0; at + fat::kEntryBytes <= bytes.size(); at += fat::kEntryBytes) {
            fat::DirEntry e;
            const fat::Slot slot = fat::decode_entry({data + at, fat::kEntryBytes}, e);
            if (slot == fat::Slot::End) break;
            if (slot == fat::Slot::Used && e.is_label()) {
                label_ = fat::label_text(e.name);
                return;
            }
        }
    }
    if (bpb_.extended) {
        label_ = fat::label_text(bpb_.label);
        if (label_ == "NO NAME") label_.clear();
    }
}

}  // namespace pc::image
