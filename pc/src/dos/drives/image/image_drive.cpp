// The FAT-image backend of the drive interface: a drive whose disk is a FAT12/FAT16 image
// file, read through its volume (pc/fat_image.h). Lookups walk the volume's directories; a file
// is read a run of clusters at a time straight from the image, so that what a handle costs does
// not grow with the file. A drive that may be written (a fixed drive whose image file is
// writable and not --readonly, a floppy drive with --writable) does all of it through the image
// writer (pc/fat_writer.h) instead, so that a program sees its own changes; every change of a
// directory is committed at once, as DOS writes it, and a file's contents at its close.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <unordered_map>
#include <utility>

#include "../disk.h"
#include "../drive.h"
#include "pc/dos.h"
#include "pc/fat.h"
#include "pc/fat_writer.h"
#include "pc/machine.h"

namespace fs = std::filesystem;

namespace pc::drives::image {

namespace {

using dosfs::has_wildcards;
using dosfs::is_device_name;
using pc::image::Node;
using pc::image::Volume;
using pc::image::WFile;
using pc::image::Writer;

std::time_t local_time(uint16_t date, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = 80 + (date >> 9);
    tm.tm_mon = ((date >> 5) & 0xf) - 1;
    tm.tm_mday = date & 0x1f;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// The host time of a DOS date and time (local). A mktime for each entry listed would cost a
// zone lookup each, so each date's local midnight is worked out once: on a day of 24 hours
// every time of it is that midnight plus its seconds. A day the clocks change, and a time
// out of range, take mktime's own answer.
std::time_t time_of(uint16_t date, uint16_t time) {
    const int hour = time >> 11, minute = (time >> 5) & 0x3f, second = (time & 0x1f) * 2;
    if (hour > 23 || minute > 59 || second > 59) return local_time(date, hour, minute, second);
    struct Day {
        std::time_t midnight = 0;
        bool plain = false;  // 24 hours long
    };
    static std::unordered_map<uint16_t, Day> days;
    if (days.size() >= 4096) days.clear();  // a disk of many dates costs no more than this
    auto [at, added] = days.try_emplace(date);
    if (added) {
        at->second.midnight = local_time(date, 0, 0, 0);
        at->second.plain = local_time(date, 24, 0, 0) - at->second.midnight == 24 * 3600;
    }
    if (!at->second.plain) return local_time(date, hour, minute, second);
    return at->second.midnight + hour * 3600 + minute * 60 + second;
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
// exists; on a written image also their paths on the volume.
struct ImagePlace : Place {
    Node dir;
    Node entry;
    pc::image::Path dir_path;
    pc::image::Path path;
};

// A DOS date and time from a host time (local time, as DOS keeps it).
pc::image::DosStamp dos_stamp(std::time_t t) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    const int year = std::clamp(tm.tm_year + 1900, 1980, 2107);
    return {static_cast<uint16_t>((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday),
            static_cast<uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2)};
}

// One writer per image file and process, kept while the file stays the same (the writer
// itself takes other programs' commits, and reads the image again after images_changed()).
std::shared_ptr<Writer> writer_at(const fs::path& file, const struct stat& st) {
    struct Cached {
        dev_t dev = 0;
        ino_t ino = 0;
        bool tried = false;       // a file that is no raw FAT volume is not tried again...
        uint32_t generation = 0;  // ...until the image is changed from outside the machine
        std::shared_ptr<Writer> writer;
    };
    static std::map<std::string, Cached> cache;
    Cached& c = cache[file.string()];
    const uint32_t generation = images_generation();
    const bool changed = c.tried && c.generation != generation;
    // A writer that cannot read the image again (no FAT volume any more) is not used again.
    if (changed && (!c.writer || c.writer->reload() != 0)) c.tried = false;
    c.generation = generation;
    if (!c.tried || c.dev != st.st_dev || c.ino != st.st_ino) {
        c = Cached{st.st_dev, st.st_ino, true, generation, Writer::open(file).value_or(nullptr)};
        // Entries are stamped by the machine's clock, as DOS stamps them.
        if (c.writer) c.writer->set_clock([] { return dos_stamp(machine_clock().tv_sec); });
    }
    return c.writer;
}

// A file of a written image behind a DOS handle.
class WrittenFile : public OpenFile {
  public:
    WrittenFile(int number, std::unique_ptr<WFile> file, int access)
        : number_(number), file_(std::move(file)) {
        can_write_ = (access & (dos::o_wronly | dos::o_rdwr)) != 0;
        can_read_ = (access & dos::o_wronly) == 0;
        append_ = (access & dos::o_append) != 0;
    }
    ~WrittenFile() override { close(); }

    int number() const override { return number_.get(); }

    int read(void* buf, unsigned len) override {
        const long long n = read_at(position_, buf, len);
        if (n > 0) position_ += static_cast<std::uint64_t>(n);
        return static_cast<int>(n);
    }

    long long read_at(std::uint64_t offset, void* buf, std::size_t len) override {
        if (!can_read_) return failed(dos::E_ACCESS_DENIED);
        std::size_t got = 0;
        if (int e = file_->read(offset, buf, len, got)) return failed(e);
        return static_cast<long long>(got);
    }

    int write(const void* buf, unsigned len) override {
        if (!can_write_) return failed(dos::E_ACCESS_DENIED);
        if (append_) position_ = file_->size();
        std::size_t put = 0;
        int e = file_->write(position_, buf, len, put);
        position_ += put;
        // All of it or an error, as on a folder (the bytes that fitted stay in the file).
        if (e == 0 && put < len) e = dos::E_DISK_FULL;
        if (e) return failed(e);
        return static_cast<int>(put);
    }

    long long seek(long long offset, int whence) override {
        const long long base = whence == SEEK_CUR   ? static_cast<long long>(position_)
                               : whence == SEEK_END ? static_cast<long long>(file_->size())
                                                    : 0;
        if (offset < 0 && -offset > base) return failed(dos::E_INVALID_FUNCTION);
        position_ = static_cast<std::uint64_t>(base + offset);
        return static_cast<long long>(position_);
    }

    long long length() override { return file_->size(); }

    int truncate_here() override {
        if (!can_write_) return failed(dos::E_ACCESS_DENIED);
        if (int e = file_->truncate(position_)) return failed(e);
        return 0;
    }

    int stamp(FileStamp& out) override {
        out.mode = (file_->attributes() & fat::kReadOnly) ? 0444 : 0644;
        const pc::image::DosStamp s = file_->stamp();
        const std::time_t t = time_of(s.date, s.time);
        out.accessed = out.modified = timespec{t, 0};
        return 0;
    }

    int set_stamp(const FileStamp& stamp) override {
        file_->set_stamp(dos_stamp(stamp.modified.tv_sec));
        return 0;
    }

    int close() override { return file_ ? file_->close() : 0; }

    void abandon() override { number_.release(); }

  private:
    static long long failed(int e) {
        dos::doserrno = e;
        return -1;
    }

    dosfs::Fd number_;
    std::unique_ptr<WFile> file_;
    std::uint64_t position_ = 0;
    bool can_read_ = true, can_write_ = false, append_ = false;
};

// The directory a file of a written image is finished in before it takes its name: under a
// temporary name, renamed in one commit.
class WrittenPending : public PendingDirectory {
  public:
    WrittenPending(std::shared_ptr<Writer> writer, pc::image::Path dir)
        : writer_(std::move(writer)), dir_(std::move(dir)) {}

    int open_unnamed(std::unique_ptr<OpenFile>&) override { return dos::E_INVALID_FUNCTION; }

    int create(const std::string& name, unsigned mode, std::unique_ptr<OpenFile>& out) override {
        std::unique_ptr<WFile> file;
        Node there;
        if (writer_->find(at(name), there) == 0) return dos::E_FILE_EXISTS;
        if (int e = writer_->create(at(name), (mode & 0200) ? 0 : fat::kReadOnly, file)) return e;
        const int number = spare_number();
        if (number < 0) return dos::doserrno;
        out = std::make_unique<WrittenFile>(number, std::move(file), dos::o_rdwr);
        return 0;
    }

    int link(OpenFile&, const std::string&, bool) override { return dos::E_INVALID_FUNCTION; }

    int rename(const std::string& from, const std::string& to, bool replace) override {
        Node there;
        if (writer_->find(at(to), there) == 0) {
            if (!replace || there.is_dir()) return dos::E_FILE_EXISTS;
            // Replaced in the same commit as the rename: never neither, never both.
            if (there.attr & fat::kReadOnly) writer_->set_attributes(at(to), 0);
            if (int e = writer_->remove(at(to))) return e;
        }
        if (int e = writer_->rename(at(from), at(to))) return e;
        return writer_->commit();
    }

    int remove(const std::string& name) override {
        if (int e = writer_->remove(at(name))) return e;
        return writer_->commit();
    }

    bool inside() override { return true; }

  private:
    pc::image::Path at(const std::string& name) const {
        pc::image::Path p = dir_;
        p.push_back(name);
        return p;
    }

    std::shared_ptr<Writer> writer_;
    pc::image::Path dir_;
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
    ImageDrive(fs::path file, std::shared_ptr<const Volume> volume, std::shared_ptr<Writer> writer)
        : file_(std::move(file)), volume_(std::move(volume)), writer_(std::move(writer)) {}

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
        out.readonly_drive = !writer_;
        if (writer_) return resolve_written(wildcards, out, *place);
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
        if (writer_ ? writer_->list(place_of(dir).dir_path, nodes) != 0
                    : volume_->list(place_of(dir).dir, nodes) != 0)
            return out;
        // "*.*" matches every name: the common listing is spared a match per entry.
        const bool every = pattern == "*.*";
        out.reserve(nodes.size());
        for (const Node& n : nodes) {
            if ((n.attr & (fat::kHidden | fat::kSystem)) & ~attributes) continue;
            if (every || dosfs::wildcard_match(pattern, n.name)) out.push_back(entry_of(n));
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
        if (writer_) {
            std::unique_ptr<WFile> file;
            if (int e = writer_->open_file(place_of(r).path, file)) return e;
            if (access & dos::o_trunc)
                if (int e = file->truncate(0)) return e;
            const int number = spare_number();
            if (number < 0) return dos::doserrno;
            out = std::make_unique<WrittenFile>(number, std::move(file), access);
            return dos::E_OK;
        }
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

    // ---- Changes: through the image writer, each committed at once ----
    int create(const Resolved& r, int access, bool read_only,
               std::unique_ptr<OpenFile>& out) override {
        if (!writer_) return write_protected();
        std::unique_ptr<WFile> file;
        if (int e = writer_->create(place_of(r).path, read_only ? fat::kReadOnly : 0, file))
            return e;
        const int number = spare_number();
        if (number < 0) return dos::doserrno;
        out = std::make_unique<WrittenFile>(number, std::move(file), access | dos::o_rdwr);
        return dos::E_OK;
    }
    int mkdir(const Resolved& r) override { return change(writer_ ? writer_->mkdir(path(r)) : 0); }
    int rmdir(const Resolved& r) override { return change(writer_ ? writer_->rmdir(path(r)) : 0); }
    int remove(const Resolved& r) override {
        return change(writer_ ? writer_->remove(path(r)) : 0);
    }
    int rename(const Resolved& from, const Resolved& to) override {
        return change(writer_ ? writer_->rename(path(from), path(to)) : 0);
    }
    int set_attributes(const Resolved& r, std::uint8_t attributes) override {
        return change(writer_ ? writer_->set_attributes(path(r), attributes) : 0);
    }
    int pending_directory(const Resolved& at, std::shared_ptr<PendingDirectory>& out) override {
        if (!writer_) return write_protected();
        out = std::make_shared<WrittenPending>(writer_, place_of(at).dir_path);
        return dos::E_OK;
    }
    // Within one machine programs run one after another: a temporary found is one a killed run
    // left.
    void remove_if_unheld(const Resolved& r) override {
        if (writer_ && r.exists && !r.is_dir) change(writer_->remove(path(r)));
    }
    int commit() override { return writer_ ? writer_->commit() : 0; }

    // ---- The disk ----
    std::optional<FreeSpace> free_space() override {
        const fat::Layout& l = volume_->layout();
        return FreeSpace{writer_ ? writer_->free_clusters() : volume_->free_clusters(), l.clusters,
                         l.sector_bytes, volume_->bpb().sectors_per_cluster};
    }

    std::string label() override { return writer_ ? writer_->label() : volume_->label(); }

    int set_label(std::string_view label, bool check_only) override {
        if (!writer_) return write_protected();
        return check_only ? dos::E_OK : change(writer_->set_label(label));
    }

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
        if (writer_) writer_->commit();  // the BIOS reads the disk as it is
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
    static const pc::image::Path& path(const Resolved& r) { return place_of(r).path; }
    // A change of a directory is on the disk when the call returns, as under DOS.
    int change(int e) {
        if (!writer_) return write_protected();
        if (e) return e;
        return writer_->commit();
    }

    // resolve() on a written image: the same walk, through the writer.
    int resolve_written(bool wildcards, Resolved& out, ImagePlace& place) {
        const auto& parts = out.dos.parts;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i)
            if (is_device_name(parts[i])) return dos::E_PATH_NOT_FOUND;
        if (parts.empty()) {
            place.entry = place.dir = Node{};
            out.exists = out.is_dir = true;
            return dos::E_OK;
        }
        const std::string& last = parts.back();
        place.path = parts;
        place.dir_path.assign(parts.begin(), parts.end() - 1);
        out.name = last;
        const bool pattern = wildcards && has_wildcards(last);
        out.device = !pattern && is_device_name(last);
        bool exists = false;
        // A pattern or a device names no entry: only the directories on the way are looked up.
        const pc::image::Path& walked = pattern || out.device ? place.dir_path : place.path;
        Node found;
        int e = writer_->lookup(walked, place.dir, found, exists);
        if (e) return e;
        if (pattern || out.device) {
            if (!walked.empty() && (!exists || !found.is_dir())) return dos::E_PATH_NOT_FOUND;
            if (!walked.empty()) place.dir = found;
            return dos::E_OK;
        }
        if (!exists) return dos::E_OK;
        place.entry = found;
        out.exists = true;
        out.is_dir = found.is_dir();
        return dos::E_OK;
    }

    fs::path file_;
    std::shared_ptr<const Volume> volume_;
    std::shared_ptr<Writer> writer_;  // set when the drive may be written
};

}  // namespace

}  // namespace pc::drives::image

namespace pc::image {

bool writes_image(const Drive& drive, int disk, const fs::path& file) {
    // Fixed drives are written when the file can be; floppies, like distribution disks, only
    // with --writable.
    if (drive.readonly != 0 || (drive.kind != DriveKind::Fixed && drive.writable == 0))
        return false;
    if (disk < 1 || disk > kMaxDisks || drive.disk_shown[disk - 1] != 0) return false;
    return ::access(file.c_str(), W_OK) == 0;
}

}  // namespace pc::image

namespace pc::drives::image {

std::shared_ptr<Drive> make_drive(int letter, const fs::path& file, const struct stat& st) {
    const pc::Drive& d = machine().drives[letter];
    const bool may_write = pc::image::writes_image(d, d.current_disk, file);
    if (std::shared_ptr<Writer> writer = may_write ? writer_at(file, st) : nullptr)
        return std::make_shared<ImageDrive>(file, writer->volume(), writer);
    auto volume = dosfs::detail::volume_at(file);
    if (!volume) return nullptr;
    return std::make_shared<ImageDrive>(file, std::move(*volume), nullptr);
}

}  // namespace pc::drives::image
