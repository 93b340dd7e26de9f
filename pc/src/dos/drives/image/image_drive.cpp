// The FAT-image backend of the drive interface: a drive whose disk is a FAT12/FAT16 image
// file, read through its volume (pc/fat_image.h). Lookups walk the volume's directories; a file
// is read a run of clusters at a time straight from the image, so that what a handle costs does
// not grow with the file. Every change a DOS service asks of an image goes to one place below
// (the image writer), which refuses it for now: images are write-protected.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <utility>

#include "../disk.h"
#include "../drive.h"
#include "pc/dos.h"
#include "pc/fat.h"
#include "pc/machine.h"

namespace fs = std::filesystem;

namespace pc::drives::image {

namespace {

using dosfs::has_wildcards;
using dosfs::is_device_name;
using pc::image::Node;
using pc::image::Volume;

std::time_t time_of(uint16_t date, uint16_t time) {
    std::tm tm{};
    tm.tm_year = 80 + (date >> 9);
    tm.tm_mon = ((date >> 5) & 0xf) - 1;
    tm.tm_mday = date & 0x1f;
    tm.tm_hour = time >> 11;
    tm.tm_min = (time >> 5) & 0x3f;
    tm.tm_sec = (time & 0x1f) * 2;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

Entry entry_of(const Node& n) {
    Entry e;
    e.dos_name = n.name;
    e.host_name = n.name;
    e.is_dir = n.is_dir();
    e.writable = (n.attr & fat::kReadOnly) == 0;
    e.size = n.size;
    e.mtime = time_of(n.date, n.time);
    e.dos_attrib = n.attr;
    e.dos_time = n.time;
    e.dos_date = n.date;
    return e;
}

// Where a lookup on an image ended: the directory holding the entry, and the entry when it
// exists.
struct ImagePlace : Place {
    Node dir;
    Node entry;
};

const ImagePlace& place_of(const Resolved& r) {
    return static_cast<const ImagePlace&>(*r.place);
}

// A file of the image open for reading: its runs of clusters, read as they are asked for.
class ImageFile : public OpenFile {
  public:
    ImageFile(int number, std::shared_ptr<const Volume> volume, Node node,
              std::vector<Volume::Extent> extents)
        : number_(number),
          volume_(std::move(volume)),
          node_(std::move(node)),
          extents_(std::move(extents)) {
        std::uint64_t at = 0;
        for (const Volume::Extent& run : extents_) {
            starts_.push_back(at);
            at += run.bytes;
        }
    }

    int number() const override { return number_.get(); }

    int read(void* buf, unsigned len) override {
        const long long n = read_at(position_, buf, len);
        if (n > 0) position_ += static_cast<std::uint64_t>(n);
        return static_cast<int>(n);
    }

    long long read_at(std::uint64_t offset, void* buf, std::size_t len) override {
        auto* out = static_cast<char*>(buf);
        std::size_t done = 0;
        // The run holding `offset`: the last one starting at or before it.
        auto i = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) -
                                          starts_.begin());
        for (i = i == 0 ? 0 : i - 1; i < extents_.size() && done < len; ++i) {
            const std::uint64_t at = offset + done;
            const Volume::Extent& run = extents_[i];
            if (at < starts_[i] || at >= starts_[i] + run.bytes) continue;
            const std::uint64_t into = at - starts_[i];
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(run.bytes - into, len - done));
            if (!volume_->read_volume(run.offset + into, out + done, n)) {
                dos::doserrno = dos::E_GENERAL_FAILURE;
                return -1;
            }
            done += n;
        }
        return static_cast<long long>(done);
    }

    // Opened for reading only (images are write-protected).
    int write(const void*, unsigned) override { return refused(); }
    int truncate_here() override { return refused(); }
    int set_stamp(const FileStamp&) override { return dos::E_ACCESS_DENIED; }

    long long seek(long long offset, int whence) override {
        long long base = whence == SEEK_CUR   ? static_cast<long long>(position_)
                         : whence == SEEK_END ? static_cast<long long>(node_.size)
                                              : 0;
        if (offset < 0 && -offset > base) {
            dos::doserrno = dos::E_INVALID_FUNCTION;
            return -1;
        }
        position_ = static_cast<std::uint64_t>(base + offset);
        return static_cast<long long>(position_);
    }

    long long length() override { return node_.size; }

    int stamp(FileStamp& out) override {
        // What a copy keeps of it: plain permissions and the file's DOS date.
        out.mode = (node_.attr & fat::kReadOnly) ? 0444 : 0644;
        const std::time_t t = time_of(node_.date, node_.time);
        out.accessed = out.modified = timespec{t, 0};
        return 0;
    }

    void abandon() override { number_.release(); }

  private:
    static int refused() {
        dos::doserrno = dos::E_ACCESS_DENIED;
        return -1;
    }

    dosfs::Fd number_;
    std::shared_ptr<const Volume> volume_;
    Node node_;
    std::vector<Volume::Extent> extents_;
    std::vector<std::uint64_t> starts_;  // where each run starts in the file
    std::uint64_t position_ = 0;
};

class ImageDrive : public Drive, public std::enable_shared_from_this<ImageDrive> {
  public:
    ImageDrive(fs::path file, std::shared_ptr<const Volume> volume)
        : file_(std::move(file)), volume_(std::move(volume)) {}

    int state(fs::path* root) override {
        if (root) *root = file_;
        return dos::E_OK;
    }

    int resolve(const ParsedPath& parsed, int drive, bool wildcards, Resolved& out) override {
        if (int e = dosfs::normalize_path(parsed, drive, machine().drives[drive].cwd, wildcards,
                                          out.dos))
            return e;
        auto place = std::make_shared<ImagePlace>();
        out.drive = shared_from_this();
        out.place = place;
        out.readonly_drive = true;
        const Volume& v = *volume_;
        place->dir = v.root();
        const auto& parts = out.dos.parts;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            Node next;
            int e = is_device_name(parts[i]) ? dos::E_FILE_NOT_FOUND
                                             : v.find(place->dir, parts[i], next);
            if (e == dos::E_FILE_NOT_FOUND || (e == 0 && !next.is_dir()))
                return dos::E_PATH_NOT_FOUND;
            if (e) return e;
            place->dir = std::move(next);
        }
        if (parts.empty()) {
            place->entry = place->dir;
            out.exists = out.is_dir = true;
            return dos::E_OK;
        }
        const std::string& last = parts.back();
        out.name = last;
        out.device = !(wildcards && has_wildcards(last)) && is_device_name(last);
        if (wildcards && has_wildcards(last)) {
            // The directory must be readable for a search in it to mean anything.
            std::vector<Node> entries;
            return v.list(place->dir, entries);
        }
        if (out.device) return dos::E_OK;
        int e = v.find(place->dir, last, place->entry);
        if (e == dos::E_FILE_NOT_FOUND) return dos::E_OK;
        if (e) return e;
        out.exists = true;
        out.is_dir = place->entry.is_dir();
        return dos::E_OK;
    }

    std::vector<Entry> list(const Resolved& dir, std::string_view pattern,
                            int attributes) override {
        std::vector<Entry> out;
        std::vector<Node> nodes;
        if (volume_->list(place_of(dir).dir, nodes) != 0) return out;
        for (const Node& n : nodes) {
            if ((n.attr & (fat::kHidden | fat::kSystem)) & ~attributes) continue;
            if (dosfs::wildcard_match(pattern, n.name)) out.push_back(entry_of(n));
        }
        return out;  // in the order the directory stores them, as DOS finds them
    }

    std::shared_ptr<const dosfs::DirectoryNames> names(const Resolved&) override {
        // Every name may be there: each is looked up (a lookup on an image is a walk of the
        // directories read from the image, as cheap as a listing).
        struct Any : dosfs::DirectoryNames {
            bool may_hold(const std::string&) const override { return true; }
        };
        return std::make_shared<Any>();
    }

    bool writable(const Resolved& r) override {
        return (place_of(r).entry.attr & fat::kReadOnly) == 0;
    }

    std::uint64_t size(const Resolved& r) override {
        return r.exists && !r.is_dir ? place_of(r).entry.size : 0;
    }

    bool same_entry(const Resolved& a, const Resolved& b) override {
        return a.drive == b.drive && a.exists && b.exists && a.dos.str() == b.dos.str();
    }

    bool still_inside(const Resolved&) override { return true; }

    int open(const Resolved& r, int access, std::unique_ptr<OpenFile>& out) override {
        if ((access & (dos::o_wronly | dos::o_rdwr | dos::o_trunc | dos::o_append)) != 0)
            return write_protected();
        const Node& node = place_of(r).entry;
        std::vector<Volume::Extent> extents;
        if (int e = volume_->extents(node, extents)) return e;
        const int number = spare_number();
        if (number < 0) return dos::doserrno;
        out = std::make_unique<ImageFile>(number, volume_, node, std::move(extents));
        return dos::E_OK;
    }

    // ---- Changes: the image writer's place. Images are write-protected for now. ----
    int create(const Resolved&, int, bool, std::unique_ptr<OpenFile>&) override {
        return write_protected();
    }
    int mkdir(const Resolved&) override { return write_protected(); }
    int rmdir(const Resolved&) override { return write_protected(); }
    int remove(const Resolved&) override { return write_protected(); }
    int rename(const Resolved&, const Resolved&) override { return write_protected(); }
    int pending_directory(const Resolved&, std::shared_ptr<PendingDirectory>&) override {
        return write_protected();
    }
    void remove_if_unheld(const Resolved&) override {}

    // ---- The disk ----
    std::optional<FreeSpace> free_space() override {
        const fat::Layout& l = volume_->layout();
        return FreeSpace{volume_->free_clusters(), l.clusters, l.sector_bytes,
                         volume_->bpb().sectors_per_cluster};
    }

    std::string label() override { return volume_->label(); }

    std::optional<std::uint32_t> serial() override {
        if (!volume_->bpb().extended) return std::nullopt;
        return volume_->bpb().volume_id;
    }

    int read_sectors(int head, int track, int sector, int count, void* buffer) override {
        constexpr int kSectorNotFound = 0x04;
        const fat::Bpb& b = volume_->bpb();
        if (sector < 1 || sector > b.sectors_per_track || head < 0 || head >= b.heads || track < 0)
            return kSectorNotFound;
        if (count <= 0) return 0;
        const uint64_t lba =
            (static_cast<uint64_t>(track) * b.heads + static_cast<uint64_t>(head)) *
                b.sectors_per_track +
            static_cast<uint64_t>(sector - 1);
        // A verify (no buffer) reads into a scratch buffer: the sectors must be there all the
        // same.
        std::vector<uint8_t> scratch;
        if (!buffer) {
            scratch.resize(static_cast<std::size_t>(count) * fat::kSectorBytes);
            buffer = scratch.data();
        }
        return volume_->read_sectors(lba, static_cast<unsigned>(count), buffer) ? 0
                                                                                : kSectorNotFound;
    }

  private:
    static int write_protected() { return dos::E_WRITE_PROTECTED; }

    fs::path file_;
    std::shared_ptr<const Volume> volume_;
};

}  // namespace

std::shared_ptr<Drive> make_drive(int, const fs::path& file, std::shared_ptr<const Volume> volume) {
    return std::make_shared<ImageDrive>(file, std::move(volume));
}

}  // namespace pc::drives::image
