// Writing a FAT12/FAT16 volume in transactions (see pc/fat_writer.h). Volume offsets count from
// the volume's boot sector, which sits at base_ in the image file.
//
// The working state is the FAT and the root directory in memory (fat_, root_) beside their
// committed copies, plus the clusters of the committed state written over, whose new contents
// wait in the journal (journaled_). A cluster free in the committed FAT is written in place at
// once: nothing committed points at it, so a crash leaves only a free cluster with new bytes.
// Reads look at the journal first, so a process sees its own transaction.
#include "pc/fat_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "fat_journal.h"
#include "pc/dos.h"
#include "pc/dosfs.h"

namespace fs = std::filesystem;

namespace pc::image {

namespace {

constexpr uint64_t kMaxFileBytes = 0xffffffffull;
constexpr std::size_t kRunBytes = 256 * 1024;  // the most read or written in one call

// Whether `e` is the entry a DOS name finds (labels, long-name pieces and "." entries never).
bool names(const fat::DirEntry& e, const std::array<char, 11>& stored) {
    if (e.attr == fat::kLongName || e.is_label() || e.name[0] == '.') return false;
    for (int i = 0; i < 11; ++i)
        if (dosfs::upper(e.name[i]) != stored[i]) return false;
    return true;
}

// Whether the used slot `raw` holds the name `stored`, looked at before it is decoded: a
// lookup passes over every other slot of the directory, most of them at their first letters.
bool slot_has_name(std::span<const uint8_t> raw, const std::array<char, 11>& stored) {
    const char first = raw[0] == 0x05 ? static_cast<char>(0xe5) : static_cast<char>(raw[0]);
    if (dosfs::upper(first) != stored[0]) return false;
    for (int i = 1; i < 11; ++i)
        if (dosfs::upper(static_cast<char>(raw[i])) != stored[i]) return false;
    return true;
}

Node node_of(const fat::DirEntry& e) {
    Node n;
    n.name = dosfs::upper(fat::entry_name(e.name));
    n.attr = e.attr;
    n.time = e.time;
    n.date = e.date;
    n.cluster = e.cluster;
    n.size = e.is_dir() ? 0 : e.size;
    return n;
}

std::vector<std::weak_ptr<Writer>>& live_writers() {
    static std::vector<std::weak_ptr<Writer>> writers;
    return writers;
}

int64_t ns_of(const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

// ---- opening, the clock, other processes' commits

void commit_all() {
    auto& writers = live_writers();
    for (auto& w : writers)
        if (auto writer = w.lock()) writer->commit();
    std::erase_if(writers, [](const std::weak_ptr<Writer>& w) { return w.expired(); });
}

Result<std::shared_ptr<Writer>> Writer::open(const fs::path& image) {
    if (auto recovered = recover(image); !recovered) return recovered.failure();
    std::shared_ptr<Writer> w(new Writer);
    w->file_ = image;
    w->journal_file_ = journal_path(image);
    w->images_seen_ = images_generation();
    w->fd_ = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (w->fd_ < 0) return pc::fail(std::strerror(errno));
    // The volume's place and shape as the reader finds them (its chains the writer checks as
    // it walks them).
    auto opened = Volume::open(image, Volume::Check::None);
    if (!opened) return opened.failure();
    const std::shared_ptr<const Volume>& volume = *opened;
    w->bpb_ = volume->bpb();
    w->layout_ = volume->layout();
    w->base_ = volume->base();
    w->volume_ = volume;
    if (w->base_ + w->layout_.volume_bytes > volume->file_bytes())
        return pc::fail("its volume runs past the end of the file");
    if (int e = w->load())
        return pc::fail(e == dos::E_GENERAL_FAILURE ? "its FAT cannot be read"
                                                    : "it cannot be read");
    return w;
}

Writer::~Writer() {
    commit();
    if (journal_fd_ >= 0) ::close(journal_fd_);  // and with it the lock of an open transaction
    // The empty journal goes, and so does whatever a killed program left there (completed).
    if (fd_ >= 0) (void)recover(file_);
    if (fd_ >= 0) ::close(fd_);
}

int Writer::load() {
    fat_.resize(layout_.fat_bytes);
    root_.resize(layout_.root_bytes);
    boot_.resize(fat::kSectorBytes);
    if (pread_image(layout_.fat_offset, fat_.data(), fat_.size()) != 0 ||
        pread_image(layout_.root_offset, root_.data(), root_.size()) != 0 ||
        pread_image(0, boot_.data(), boot_.size()) != 0)
        return dos::E_GENERAL_FAILURE;
    committed_fat_ = fat_;
    committed_root_ = root_;
    committed_boot_ = boot_;
    fat_changed_ = root_changed_ = Changed{};
    journaled_.clear();
    journal_memory_ = 0;
    dirs_.clear();
    touched_ = false;
    struct stat st;
    if (::fstat(fd_, &st) != 0) return dos::E_GENERAL_FAILURE;
    stamp_ = Stamp{ns_of(st.st_mtim), ns_of(st.st_ctim), static_cast<uint64_t>(st.st_size),
                   static_cast<uint64_t>(st.st_ino)};
    ++generation_;
    return 0;
}

// A write of the transaction failed on the host: the transaction is given up whole, so that
// the image and this process's view of it stay at the last commit. The error DOS reports.
int Writer::failed() {
    const int e = errno == ENOSPC ? dos::E_DISK_FULL : dos::E_WRITE_FAULT;
    end_journal();
    drop_transaction();
    return e;
}

// The transaction's journal is done with: nothing in it is needed any more, and other
// programs may recover it.
void Writer::end_journal() {
    journal_end_ = 0;
    if (journal_fd_ >= 0) ::flock(journal_fd_, LOCK_UN);
}

void Writer::drop_transaction() {
    for (WFile* f : files_) f->dirty_ = f->written_ = false;
    load();
}

// Another program of the machine may have committed since: its changes are taken before
// anything is looked at. A transaction of this process is never open across another program's
// run (the caller commits before starting one).
int Writer::sync() {
    if (lost_) return dos::E_GENERAL_FAILURE;
    if (images_seen_ != images_generation()) return reload();
    if (broken_) {
        if (!recover(file_)) return dos::E_WRITE_FAULT;
        broken_ = false;
        drop_transaction();
        return 0;
    }
    // Within a transaction of this process no other program runs (and its own writes are
    // what changed the file).
    if (touched_) return 0;
    struct stat st;
    if (::fstat(fd_, &st) != 0) return dos::E_GENERAL_FAILURE;
    const Stamp now{ns_of(st.st_mtim), ns_of(st.st_ctim), static_cast<uint64_t>(st.st_size),
                    static_cast<uint64_t>(st.st_ino)};
    if (now == stamp_) return 0;
    if (!recover(file_)) return dos::E_GENERAL_FAILURE;
    drop_transaction();
    return 0;
}

int Writer::reload() {
    images_seen_ = images_generation();
    end_journal();
    if (!recover(file_)) {
        broken_ = true;  // tried again at the next look
        return dos::E_GENERAL_FAILURE;
    }
    broken_ = false;
    auto volume = Volume::open(file_, Volume::Check::None).value_or(nullptr);
    if (!volume || volume->base() + volume->layout().volume_bytes > volume->file_bytes()) {
        lost_ = true;
        return dos::E_GENERAL_FAILURE;
    }
    // Its shape too: the emulator's program may have formatted it anew.
    bpb_ = volume->bpb();
    layout_ = volume->layout();
    base_ = volume->base();
    volume_ = std::move(volume);
    hint_ = 2;
    for (WFile* f : files_) f->dirty_ = f->written_ = false;
    if (int e = load()) {
        lost_ = true;
        return e;
    }
    return 0;
}

DosStamp Writer::now() const {
    if (clock_) return clock_();
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    DosStamp s;
    const int year = std::clamp(tm.tm_year + 1900, 1980, 2107);
    s.date = static_cast<uint16_t>((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    s.time = static_cast<uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    return s;
}

// ---- raw I/O

int Writer::pread_image(uint64_t at, void* data, std::size_t n) const {
    if (at > layout_.volume_bytes || n > layout_.volume_bytes - at) return dos::E_GENERAL_FAILURE;
    return journal::pread_all(fd_, data, n, base_ + at) ? 0 : dos::E_GENERAL_FAILURE;
}

int Writer::pwrite_image(uint64_t at, const void* data, std::size_t n) {
    if (at > layout_.volume_bytes || n > layout_.volume_bytes - at) return dos::E_GENERAL_FAILURE;
    touched_ = true;
    if (journal::pwrite_all(fd_, data, n, base_ + at) < 0) return failed();
    return 0;
}

// The transaction's journal file, locked while it lasts so that recovery leaves it alone while
// its writer lives; what an earlier transaction left there (already in the image) goes. With
// `header`, the header is written and the journal goes on after it.
int Writer::open_journal(bool header) {
    bool empty = false;
    if (journal_fd_ >= 0) {
        // Another program of the machine may have removed it when it ended.
        struct stat st;
        if (::fstat(journal_fd_, &st) != 0 || st.st_nlink == 0) {
            ::close(journal_fd_);
            journal_fd_ = -1;
        } else {
            empty = st.st_size == 0;
        }
    }
    if (journal_fd_ < 0) {
        journal_fd_ = ::open(journal_file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (journal_fd_ < 0) return failed();
    }
    if (::flock(journal_fd_, LOCK_EX | LOCK_NB) != 0) return failed();
    if (!empty && journal::truncate_file(journal_fd_, 0) != 0) return failed();
    if (header) {
        if (journal::pwrite_all(journal_fd_, journal::kHeader, journal::kHeaderBytes, 0) < 0)
            return failed();
        journal_end_ = journal::kHeaderBytes;
    }
    return 0;
}

// A block's bytes written to the journal file, at the end or over its earlier place there.
int Writer::journal_put(const void* data, std::size_t n, Journaled& where) {
    touched_ = true;
    if (journal_end_ == 0)
        if (int e = open_journal(true)) return e;
    if (where.at == 0) {
        where.at = journal_end_;
        journal_end_ += n;
    }
    if (journal::pwrite_all(journal_fd_, data, n, where.at) < 0) return failed();
    where.crc = journal::crc32(data, n);
    return 0;
}

// The journaled clusters held in memory go to the journal file: a transaction that writes over
// much of the committed state never holds more than a little of it.
int Writer::spill() {
    for (auto& [cluster, j] : journaled_) {
        if (j.bytes.empty()) continue;
        std::vector<uint8_t> bytes = std::move(j.bytes);
        j.bytes.clear();
        if (int e = journal_put(bytes.data(), bytes.size(), j)) return e;
    }
    journal_memory_ = 0;
    return 0;
}

// ---- clusters

uint32_t Writer::next(uint32_t cluster) const {
    return fat::fat_entry(fat_, layout_.bits, cluster);
}

bool Writer::committed_free(uint32_t cluster) const {
    return fat::fat_entry(committed_fat_, layout_.bits, cluster) == 0;
}

int Writer::chain_of(uint32_t first, std::vector<uint32_t>& out) const {
    out.clear();
    if (first == 0) return 0;
    for (uint32_t c = first;;) {
        if (!layout_.valid_cluster(c) || out.size() >= layout_.clusters)
            return dos::E_GENERAL_FAILURE;
        out.push_back(c);
        const uint32_t n = next(c);
        if (fat::is_end_of_chain(n, layout_.bits)) return 0;
        c = n;
    }
}

uint32_t Writer::free_clusters() {
    sync();
    return fat::free_entries(fat_, layout_.bits, 2, layout_.clusters + 2);
}

// A free cluster, marked as the end of a chain; 0 when the disk is full. The one after `after`
// when it is free (files stay in runs), else the first free one, preferring clusters free in
// the committed state too (those are written in place, not through the journal).
uint32_t Writer::allocate(uint32_t after) {
    const uint32_t limit = layout_.clusters + 2;
    uint32_t found = 0;
    if (after != 0 && after + 1 < limit && next(after + 1) == 0 && committed_free(after + 1))
        found = after + 1;
    // From where the last one was found, then from the start.
    const uint32_t from = std::clamp<uint32_t>(hint_, 2, limit - 1);
    for (uint32_t c = from; !found && c < limit; ++c)
        if (next(c) == 0 && committed_free(c)) found = c;
    for (uint32_t c = 2; !found && c < from; ++c)
        if (next(c) == 0 && committed_free(c)) found = c;
    for (uint32_t c = 2; !found && c < limit; ++c)
        if (next(c) == 0) found = c;
    if (found) {
        touched_ = true;
        set_next(found, fat::end_of_chain(layout_.bits));
        hint_ = found;
    }
    return found;
}

void Writer::set_next(uint32_t cluster, uint32_t value) {
    touched_ = true;
    fat::set_fat_entry(fat_, layout_.bits, cluster, value);
    // A FAT12 entry shares its two bytes with a neighbour; a FAT16 one has two of its own.
    fat_changed_.add(static_cast<std::size_t>(cluster) * layout_.bits / 8, 2);
}

void Writer::link(uint32_t from, uint32_t to) {
    set_next(from, to);
}

void Writer::free_chain(uint32_t first) {
    std::vector<uint32_t> chain;
    chain_of(first, chain);  // a damaged chain is freed as far as it is sound
    touched_ = true;
    for (uint32_t c : chain) set_next(c, 0);
}

int Writer::read_cluster_part(uint32_t cluster, uint32_t at, void* buffer, std::size_t n) {
    auto j = journaled_.find(cluster);
    if (j != journaled_.end()) {
        if (!j->second.bytes.empty()) {
            std::memcpy(buffer, j->second.bytes.data() + at, n);
            return 0;
        }
        return journal::pread_all(journal_fd_, buffer, n, j->second.at + at)
                   ? 0
                   : dos::E_GENERAL_FAILURE;
    }
    return pread_image(layout_.cluster_offset(cluster) + at, buffer, n);
}

int Writer::write_cluster_part(uint32_t cluster, uint32_t at, const void* data, std::size_t n) {
    const uint64_t where = layout_.cluster_offset(cluster);
    if (committed_free(cluster)) return pwrite_image(where + at, data, n);
    // A cluster of the committed state: its whole new contents wait for the commit, in memory
    // or in the journal file.
    touched_ = true;
    auto known = journaled_.find(cluster);
    if (known != journaled_.end() && !known->second.bytes.empty()) {
        std::memcpy(known->second.bytes.data() + at, data, n);
        return 0;
    }
    std::vector<uint8_t> bytes(layout_.cluster_bytes);
    if (at != 0 || n != bytes.size())
        if (int e = read_cluster_part(cluster, 0, bytes.data(), bytes.size())) return e;
    std::memcpy(bytes.data() + at, data, n);
    if (known != journaled_.end()) return journal_put(bytes.data(), bytes.size(), known->second);
    constexpr std::size_t kJournalMemory = 1 << 20;
    if (journal_memory_ + bytes.size() > kJournalMemory)
        if (int e = spill()) return e;
    Journaled& j = journaled_[cluster];
    if (journal_memory_ + bytes.size() <= kJournalMemory) {
        journal_memory_ += bytes.size();
        j.bytes = std::move(bytes);
        return 0;
    }
    return journal_put(bytes.data(), bytes.size(), j);
}

// ---- directories

int Writer::load_dir(uint32_t first, Dir& out) {
    out.first = first;
    if (first == 0) {
        out.clusters.clear();
        out.bytes = root_;
        return 0;
    }
    if (auto known = dirs_.find(first); known != dirs_.end()) {
        out = known->second;
        return 0;
    }
    if (int e = chain_of(first, out.clusters)) return e;
    out.bytes.resize(out.clusters.size() * layout_.cluster_bytes);
    for (std::size_t i = 0; i < out.clusters.size(); ++i)
        if (int e =
                read_cluster_part(out.clusters[i], 0, out.bytes.data() + i * layout_.cluster_bytes,
                                  layout_.cluster_bytes))
            return e;
    dirs_[first] = out;
    return 0;
}

int Writer::dir_bytes(uint32_t first, std::span<const uint8_t>& out) {
    if (first == 0) {
        out = root_;
        return 0;
    }
    auto known = dirs_.find(first);
    if (known == dirs_.end()) {
        Dir loaded;
        if (int e = load_dir(first, loaded)) return e;
        known = dirs_.find(first);
    }
    out = known->second.bytes;
    return 0;
}

namespace {

uint32_t slots_of(std::span<const uint8_t> dir) {
    return static_cast<uint32_t>(dir.size() / fat::kEntryBytes);
}

std::span<const uint8_t> slot_of(std::span<const uint8_t> dir, uint32_t i) {
    return dir.subspan(static_cast<std::size_t>(i) * fat::kEntryBytes, fat::kEntryBytes);
}

}  // namespace

int Writer::store_slot(Dir& dir, uint32_t slot) {
    const std::size_t at = static_cast<std::size_t>(slot) * fat::kEntryBytes;
    touched_ = true;
    if (dir.first == 0) {
        std::memcpy(root_.data() + at, dir.bytes.data() + at, fat::kEntryBytes);
        root_changed_.add(at, fat::kEntryBytes);
        return 0;
    }
    dirs_[dir.first] = dir;
    const std::size_t index = at / layout_.cluster_bytes;
    const auto within = static_cast<uint32_t>(at % layout_.cluster_bytes);
    return write_cluster_part(dir.clusters[index], within, dir.bytes.data() + at, fat::kEntryBytes);
}

// The first cluster of the directory made of the first `parts` names of `path`.
int Writer::walk(const Path& path, std::size_t parts, uint32_t& dir_first) {
    dir_first = 0;
    for (std::size_t i = 0; i < parts; ++i) {
        std::span<const uint8_t> dir;
        if (int e = dir_bytes(dir_first, dir)) return e;
        const auto stored = fat::stored_name(path[i]);
        bool found = false;
        for (uint32_t s = 0; s < slots_of(dir) && !found; ++s) {
            const auto raw = slot_of(dir, s);
            if (raw[0] == 0) break;  // the end of the directory
            if (raw[0] == 0xe5 || !slot_has_name(raw, stored)) continue;
            fat::DirEntry e;
            const fat::Slot kind = fat::decode_entry(raw, e);
            if (kind != fat::Slot::Used || !names(e, stored)) continue;
            if (!e.is_dir() || e.cluster == 0) return dos::E_PATH_NOT_FOUND;
            dir_first = e.cluster;
            found = true;
        }
        if (!found) return dos::E_PATH_NOT_FOUND;
    }
    return 0;
}

// The entry at `path` (not the root): its directory, slot and contents.
int Writer::locate(const Path& path, uint32_t& dir_first, uint32_t& slot, fat::DirEntry& entry) {
    if (path.empty()) return dos::E_ACCESS_DENIED;
    if (int e = walk(path, path.size() - 1, dir_first)) return e;
    std::span<const uint8_t> dir;
    if (int e = dir_bytes(dir_first, dir)) return e;
    const auto stored = fat::stored_name(path.back());
    for (uint32_t s = 0; s < slots_of(dir); ++s) {
        const auto raw = slot_of(dir, s);
        if (raw[0] == 0) break;  // the end of the directory
        if (raw[0] == 0xe5 || !slot_has_name(raw, stored)) continue;
        const fat::Slot kind = fat::decode_entry(raw, entry);
        if (kind == fat::Slot::Used && names(entry, stored)) {
            slot = s;
            return 0;
        }
    }
    return dos::E_FILE_NOT_FOUND;
}

// A free slot of `dir`, growing a subdirectory by a zeroed cluster when it is full.
int Writer::new_slot(Dir& dir, uint32_t& slot) {
    for (uint32_t s = 0; s < dir.slots(); ++s) {
        fat::DirEntry e;
        if (fat::decode_entry(dir.slot(s), e) != fat::Slot::Used) {
            slot = s;
            return 0;
        }
    }
    // The fixed root cannot grow, nor can a directory past DOS's 65,536 entries.
    if (dir.first == 0 || dir.slots() >= 65536) return dos::E_ACCESS_DENIED;
    const uint32_t c = allocate(dir.clusters.back());
    if (c == 0) return dos::E_ACCESS_DENIED;
    std::vector<uint8_t> zeros(layout_.cluster_bytes, 0);
    if (int e = write_cluster_part(c, 0, zeros.data(), zeros.size())) return e;
    link(dir.clusters.back(), c);
    slot = dir.slots();
    dir.clusters.push_back(c);
    dir.bytes.resize(dir.bytes.size() + zeros.size(), 0);
    dirs_[dir.first] = dir;  // grown, whether or not the caller goes on
    return 0;
}

// Frees `slot` and the long-name pieces just before it, which would be orphans without it.
int Writer::unlink_slot(Dir& dir, uint32_t slot) {
    dir.slot(slot)[0] = 0xe5;
    if (int e = store_slot(dir, slot)) return e;
    for (uint32_t s = slot; s-- > 0;) {
        auto bytes = dir.slot(s);
        if (bytes[0] == 0xe5 || bytes[0] == 0 || bytes[11] != fat::kLongName) break;
        bytes[0] = 0xe5;
        if (int e = store_slot(dir, s)) return e;
    }
    return 0;
}

int Writer::write_entry(uint32_t dir_first, uint32_t slot, const fat::DirEntry& entry) {
    Dir dir;
    if (int e = load_dir(dir_first, dir)) return e;
    if (slot >= dir.slots()) return dos::E_GENERAL_FAILURE;
    fat::encode_entry(entry, dir.slot(slot));
    return store_slot(dir, slot);
}

// ---- the operations

int Writer::find(const Path& path, Node& out) {
    if (int e = sync()) return e;
    if (path.empty()) {
        out = Node{};
        return 0;
    }
    uint32_t dir = 0, slot = 0;
    fat::DirEntry e;
    if (int err = locate(path, dir, slot, e)) return err;
    out = node_of(e);
    return 0;
}

int Writer::lookup(const Path& path, Node& dir, Node& entry, bool& exists) {
    exists = false;
    if (int e = sync()) return e;
    dir = Node{};
    if (path.empty()) {
        entry = dir;
        exists = true;
        return 0;
    }
    uint32_t first = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        std::span<const uint8_t> d;
        if (int e = dir_bytes(first, d)) return e;
        const auto stored = fat::stored_name(path[i]);
        fat::DirEntry found;
        bool there = false;
        for (uint32_t s = 0; s < slots_of(d) && !there; ++s) {
            const auto raw = slot_of(d, s);
            if (raw[0] == 0) break;  // the end of the directory
            if (raw[0] == 0xe5 || !slot_has_name(raw, stored)) continue;
            there = fat::decode_entry(raw, found) == fat::Slot::Used && names(found, stored);
        }
        const bool last = i + 1 == path.size();
        if (!there) return last ? 0 : dos::E_PATH_NOT_FOUND;
        if (last) {
            entry = node_of(found);
            exists = true;
            return 0;
        }
        if (!found.is_dir() || found.cluster == 0) return dos::E_PATH_NOT_FOUND;
        dir = node_of(found);
        first = found.cluster;
    }
    return 0;
}

int Writer::list(const Path& path, std::vector<Node>& out) {
    out.clear();
    if (int e = sync()) return e;
    uint32_t first = 0;
    if (int e = walk(path, path.size(), first)) return e;
    std::span<const uint8_t> dir;
    if (int e = dir_bytes(first, dir)) return e;
    for (uint32_t s = 0; s < slots_of(dir); ++s) {
        fat::DirEntry e;
        const fat::Slot kind = fat::decode_entry(slot_of(dir, s), e);
        if (kind == fat::Slot::End) break;
        if (kind != fat::Slot::Used) continue;
        if (auto n = visible_node(e)) out.push_back(std::move(*n));
    }
    return 0;
}

int Writer::create(const Path& path, uint8_t attr, std::unique_ptr<WFile>& out) {
    if (int e = sync()) return e;
    if (path.empty()) return dos::E_ACCESS_DENIED;
    uint32_t dir_first = 0, slot = 0;
    fat::DirEntry entry;
    int found = locate(path, dir_first, slot, entry);
    if (found == 0) {
        if (entry.is_dir() || (entry.attr & fat::kReadOnly)) return dos::E_ACCESS_DENIED;
        free_chain(entry.cluster);
        for (WFile* f : files_)
            if (f->dir_ == dir_first && f->slot_ == slot) f->gone_ = true;
    } else if (found != dos::E_FILE_NOT_FOUND) {
        return found;
    } else {
        Dir dir;
        if (int e = load_dir(dir_first, dir)) return e;
        if (int e = new_slot(dir, slot)) return e;
        entry = fat::DirEntry{};
        entry.name = fat::stored_name(path.back());
    }
    const DosStamp t = now();
    entry.attr =
        static_cast<uint8_t>((attr & ~(fat::kDirectory | fat::kVolumeLabel)) | fat::kArchive);
    entry.cluster = 0;
    entry.size = 0;
    entry.date = t.date;
    entry.time = t.time;
    if (int e = write_entry(dir_first, slot, entry)) return e;
    std::unique_ptr<WFile> f(new WFile(shared_from_this()));
    f->dir_ = dir_first;
    f->slot_ = slot;
    f->attr_ = entry.attr;
    f->entry_stamp_ = t;
    f->generation_ = generation_;
    files_.push_back(f.get());
    out = std::move(f);
    return 0;
}

int Writer::open_file(const Path& path, std::unique_ptr<WFile>& out) {
    if (int e = sync()) return e;
    uint32_t dir_first = 0, slot = 0;
    fat::DirEntry entry;
    if (int e = locate(path, dir_first, slot, entry)) return e;
    if (entry.is_dir()) return dos::E_ACCESS_DENIED;
    std::unique_ptr<WFile> f(new WFile(shared_from_this()));
    f->dir_ = dir_first;
    f->slot_ = slot;
    f->generation_ = 0;  // read at the first use
    if (int e = f->refresh()) return e;
    files_.push_back(f.get());
    out = std::move(f);
    return 0;
}

int Writer::mkdir(const Path& path) {
    if (int e = sync()) return e;
    if (path.empty()) return dos::E_ACCESS_DENIED;
    uint32_t parent = 0, slot = 0;
    fat::DirEntry entry;
    int found = locate(path, parent, slot, entry);
    if (found == 0) return dos::E_ACCESS_DENIED;
    if (found != dos::E_FILE_NOT_FOUND) return found;
    Dir dir;
    if (int e = load_dir(parent, dir)) return e;
    if (int e = new_slot(dir, slot)) return e;
    const uint32_t c = allocate(0);
    if (c == 0) return dos::E_ACCESS_DENIED;
    const DosStamp t = now();
    std::vector<uint8_t> bytes(layout_.cluster_bytes, 0);
    fat::DirEntry dot;
    dot.name = fat::stored_name(".");
    dot.attr = fat::kDirectory;
    dot.date = t.date;
    dot.time = t.time;
    dot.cluster = c;
    fat::encode_entry(dot, {bytes.data(), fat::kEntryBytes});
    dot.name = fat::stored_name("..");
    dot.cluster = parent;
    fat::encode_entry(dot, {bytes.data() + fat::kEntryBytes, fat::kEntryBytes});
    if (int e = write_cluster_part(c, 0, bytes.data(), bytes.size())) return e;
    entry = fat::DirEntry{};
    entry.name = fat::stored_name(path.back());
    entry.attr = fat::kDirectory;
    entry.date = t.date;
    entry.time = t.time;
    entry.cluster = c;
    fat::encode_entry(entry, dir.slot(slot));
    return store_slot(dir, slot);
}

int Writer::rmdir(const Path& path) {
    if (int e = sync()) return e;
    uint32_t parent = 0, slot = 0;
    fat::DirEntry entry;
    if (int e = locate(path, parent, slot, entry))
        return e == dos::E_FILE_NOT_FOUND ? dos::E_PATH_NOT_FOUND : e;
    if (!entry.is_dir()) return dos::E_PATH_NOT_FOUND;
    Dir inside;
    if (entry.cluster != 0) {
        if (int e = load_dir(entry.cluster, inside)) return e;
        for (uint32_t s = 0; s < inside.slots(); ++s) {
            fat::DirEntry e;
            const fat::Slot kind = fat::decode_entry(inside.slot(s), e);
            if (kind == fat::Slot::End) break;
            if (kind == fat::Slot::Used && e.name[0] != '.') return dos::E_ACCESS_DENIED;
        }
    }
    Dir dir;
    if (int e = load_dir(parent, dir)) return e;
    free_chain(entry.cluster);
    dirs_.erase(entry.cluster);
    return unlink_slot(dir, slot);
}

int Writer::remove(const Path& path) {
    if (int e = sync()) return e;
    uint32_t parent = 0, slot = 0;
    fat::DirEntry entry;
    if (int e = locate(path, parent, slot, entry)) return e;
    if (entry.is_dir() || (entry.attr & fat::kReadOnly)) return dos::E_ACCESS_DENIED;
    Dir dir;
    if (int e = load_dir(parent, dir)) return e;
    free_chain(entry.cluster);
    if (int e = unlink_slot(dir, slot)) return e;
    for (WFile* f : files_)
        if (f->dir_ == parent && f->slot_ == slot) f->gone_ = true;
    return 0;
}

int Writer::rename(const Path& from, const Path& to) {
    if (int e = sync()) return e;
    if (from.empty() || to.empty()) return dos::E_ACCESS_DENIED;
    uint32_t from_dir = 0, from_slot = 0, to_dir = 0, to_slot = 0;
    fat::DirEntry entry, other;
    if (int e = locate(from, from_dir, from_slot, entry)) return e;
    int there = locate(to, to_dir, to_slot, other);
    if (there == 0) return dos::E_ACCESS_DENIED;
    if (there != dos::E_FILE_NOT_FOUND) return there;
    if (entry.is_dir() && to.size() > from.size() &&
        std::equal(from.begin(), from.end(), to.begin()))
        return dos::E_ACCESS_DENIED;  // into itself
    // The entry's open files follow it to its new place.
    auto follow = [&](uint32_t dir, uint32_t slot) {
        for (WFile* f : files_)
            if (f->dir_ == from_dir && f->slot_ == from_slot) {
                f->dir_ = dir;
                f->slot_ = slot;
            }
    };
    fat::DirEntry moved = entry;
    moved.name = fat::stored_name(to.back());
    if (from_dir == to_dir) {
        Dir dir;
        if (int e = load_dir(from_dir, dir)) return e;
        // The old long name no longer belongs to the new short one.
        if (int e = unlink_slot(dir, from_slot)) return e;
        fat::encode_entry(moved, dir.slot(from_slot));
        return store_slot(dir, from_slot);
    }
    Dir target;
    if (int e = load_dir(to_dir, target)) return e;
    if (int e = new_slot(target, to_slot)) return e;
    fat::encode_entry(moved, target.slot(to_slot));
    if (int e = store_slot(target, to_slot)) return e;
    Dir source;
    if (int e = load_dir(from_dir, source)) return e;
    if (int e = unlink_slot(source, from_slot)) return e;
    follow(to_dir, to_slot);
    if (entry.is_dir() && entry.cluster != 0) {
        // Its ".." names its new parent.
        Dir inside;
        if (int e = load_dir(entry.cluster, inside)) return e;
        fat::DirEntry dotdot;
        if (inside.slots() > 1 && fat::decode_entry(inside.slot(1), dotdot) == fat::Slot::Used &&
            dotdot.name[0] == '.' && dotdot.name[1] == '.') {
            dotdot.cluster = to_dir;
            fat::encode_entry(dotdot, inside.slot(1));
            if (int e = store_slot(inside, 1)) return e;
        }
    }
    return 0;
}

int Writer::set_attributes(const Path& path, uint8_t attr) {
    if (int e = sync()) return e;
    uint32_t dir = 0, slot = 0;
    fat::DirEntry entry;
    if (int e = locate(path, dir, slot, entry)) return e;
    const uint8_t kept = fat::kDirectory | fat::kVolumeLabel;
    entry.attr = static_cast<uint8_t>((entry.attr & kept) | (attr & ~kept));
    for (WFile* f : files_)
        if (f->dir_ == dir && f->slot_ == slot) f->attr_ = entry.attr;
    return write_entry(dir, slot, entry);
}

int Writer::set_stamp(const Path& path, DosStamp stamp) {
    if (int e = sync()) return e;
    uint32_t dir = 0, slot = 0;
    fat::DirEntry entry;
    if (int e = locate(path, dir, slot, entry)) return e;
    entry.date = stamp.date;
    entry.time = stamp.time;
    return write_entry(dir, slot, entry);
}

namespace {

constexpr std::size_t kBootLabelAt = 0x2b;  // the extended fields' label in the boot sector

}  // namespace

std::string Writer::label() {
    sync();
    for (std::size_t at = 0; at + fat::kEntryBytes <= root_.size(); at += fat::kEntryBytes) {
        fat::DirEntry e;
        const fat::Slot kind = fat::decode_entry({root_.data() + at, fat::kEntryBytes}, e);
        if (kind == fat::Slot::End) break;
        if (kind == fat::Slot::Used && e.is_label()) return fat::label_text(e.name);
    }
    if (!bpb_.extended) return {};
    std::array<char, 11> stored;
    std::memcpy(stored.data(), boot_.data() + kBootLabelAt, stored.size());
    std::string text = fat::label_text(stored);
    return text == "NO NAME" ? std::string() : text;
}

int Writer::set_label(std::string_view label) {
    if (int e = sync()) return e;
    Dir root;
    if (int e = load_dir(0, root)) return e;
    uint32_t slot = 0;
    bool found = false;
    fat::DirEntry entry;
    for (uint32_t s = 0; s < root.slots() && !found; ++s) {
        const fat::Slot kind = fat::decode_entry(root.slot(s), entry);
        if (kind == fat::Slot::End) break;
        found = kind == fat::Slot::Used && entry.is_label();
        if (found) slot = s;
    }
    if (label.empty()) {
        if (found)
            if (int e = unlink_slot(root, slot)) return e;
    } else {
        if (!found) {
            if (int e = new_slot(root, slot)) return e;
            entry = fat::DirEntry{};
        }
        const DosStamp t = now();
        entry.name = fat::stored_label(label);
        entry.attr = fat::kVolumeLabel;
        entry.date = t.date;
        entry.time = t.time;
        entry.cluster = 0;
        entry.size = 0;
        fat::encode_entry(entry, root.slot(slot));
        if (int e = store_slot(root, slot)) return e;
    }
    if (bpb_.extended) {
        const auto stored = fat::stored_label(label.empty() ? "NO NAME" : label);
        std::memcpy(boot_.data() + kBootLabelAt, stored.data(), stored.size());
        touched_ = true;
    }
    return 0;
}

// The entries of open files that changed, as they stand now.
int Writer::flush_files() {
    for (WFile* f : files_) {
        if (!f->dirty_ || f->gone_) continue;
        Dir dir;
        if (int e = load_dir(f->dir_, dir)) return e;
        fat::DirEntry entry;
        if (f->slot_ >= dir.slots() ||
            fat::decode_entry(dir.slot(f->slot_), entry) != fat::Slot::Used)
            return dos::E_GENERAL_FAILURE;
        entry.cluster = f->first_;
        entry.size = f->size_;
        entry.attr = f->attr_;
        if (f->written_ || f->own_stamp_) {
            const DosStamp t = f->own_stamp_ ? f->stamp_ : now();
            entry.date = t.date;
            entry.time = t.time;
            f->entry_stamp_ = t;
        }
        fat::encode_entry(entry, dir.slot(f->slot_));
        if (int e = store_slot(dir, f->slot_)) return e;
        f->dirty_ = f->written_ = false;
    }
    return 0;
}

int Writer::commit() {
    if (fd_ < 0) return 0;
    if (broken_) return sync();
    if (int e = flush_files()) {
        drop_transaction();
        return e;
    }
    auto same = [](const std::vector<uint8_t>& now, const std::vector<uint8_t>& before,
                   const Changed& changed) {
        return changed.empty() ||
               std::memcmp(now.data() + changed.from, before.data() + changed.from,
                           changed.to - changed.from) == 0;
    };
    if (same(fat_, committed_fat_, fat_changed_) && same(root_, committed_root_, root_changed_) &&
        boot_ == committed_boot_ && journaled_.empty())
        return 0;
    if (int e = apply()) return e;
    return 0;
}

namespace {

// A transaction as it goes into the journal: its blocks, and the bytes of those that are in
// memory, in the order the journal holds them from `base` on.
struct Transaction {
    uint64_t base = 0;
    std::string body;
    std::vector<journal::Block> blocks;
    std::vector<bool> in_body;  // its bytes are in `body` (else only in the journal file)

    void add(uint64_t image_at, const uint8_t* bytes, std::size_t n) {
        blocks.push_back(
            {image_at, static_cast<uint32_t>(n), base + body.size(), journal::crc32(bytes, n)});
        in_body.push_back(true);
        body.append(reinterpret_cast<const char*>(bytes), n);
    }

    // The sectors of `now` that differ from `before`, in runs, once for each of its copies in
    // the image (from `image_at`, `copy_bytes` apart). Only the sectors holding the bytes from
    // `from` to `to` are looked at: nothing else has changed.
    void add_changes(const std::vector<uint8_t>& now, const std::vector<uint8_t>& before,
                     std::size_t from, std::size_t to, std::size_t sector, uint64_t image_at,
                     unsigned copies, uint64_t copy_bytes) {
        if (from >= to) return;
        const std::size_t last = std::min(now.size(), (to + sector - 1) / sector * sector);
        for (std::size_t s = from / sector * sector; s < last; s += sector) {
            const std::size_t n = std::min(sector, last - s);
            if (std::memcmp(now.data() + s, before.data() + s, n) == 0) continue;
            std::size_t end = s + n;
            while (end < last && std::memcmp(now.data() + end, before.data() + end,
                                             std::min(sector, last - end)) != 0)
                end += std::min(sector, last - end);
            for (unsigned copy = 0; copy < copies; ++copy)
                add(image_at + copy * copy_bytes + s, now.data() + s, end - s);
            s = end - sector;
        }
    }
};

// The transaction's blocks copied from the journal into the image; false when a read or a
// write failed.
bool copy_in(const Transaction& t, int journal_fd, int image_fd) {
    std::vector<uint8_t> spilled;
    for (std::size_t i = 0; i < t.blocks.size(); ++i) {
        const journal::Block& b = t.blocks[i];
        const void* bytes = t.body.data() + (b.journal_at - t.base);
        if (!t.in_body[i]) {
            spilled.resize(b.length);
            if (!journal::pread_all(journal_fd, spilled.data(), b.length, b.journal_at))
                return false;
            bytes = spilled.data();
        }
        if (journal::pwrite_all(image_fd, bytes, b.length, b.image_at) < 0) return false;
    }
    return true;
}

// The image's modification time moved on, so that it says that it changed to every other
// process, even within one tick of the host's clock.
void mark_changed(int fd, int64_t last_mtime_ns) {
    timespec now_ts;
    ::clock_gettime(CLOCK_REALTIME, &now_ts);
    if (ns_of(now_ts) <= last_mtime_ns) {
        const int64_t ns = last_mtime_ns + 1;
        now_ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        now_ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    }
    const timespec times[2] = {{0, UTIME_OMIT}, now_ts};
    ::futimens(fd, times);
}

}  // namespace

// The transaction's blocks completed in the journal (what is still in memory, the changed
// sectors, the index and the trailer in one write), then copied into the image.
int Writer::apply() {
    const bool header = journal_end_ == 0;
    if (header)
        if (int e = open_journal(false)) return e;
    Transaction t;
    t.base = header ? 0 : journal_end_;
    if (header) t.body.assign(journal::kHeader, journal::kHeaderBytes);
    t.blocks.reserve(journaled_.size() + 8);
    for (const auto& [cluster, j] : journaled_) {
        const uint64_t image_at = base_ + layout_.cluster_offset(cluster);
        if (!j.bytes.empty()) {
            t.add(image_at, j.bytes.data(), j.bytes.size());
        } else {
            t.blocks.push_back({image_at, layout_.cluster_bytes, j.at, j.crc});
            t.in_body.push_back(false);
        }
    }
    // The FAT in every copy, the root and the boot sector.
    const std::size_t sector = layout_.sector_bytes;
    t.add_changes(fat_, committed_fat_, fat_changed_.from, fat_changed_.to, sector,
                  base_ + layout_.fat_offset, bpb_.fats, layout_.fat_bytes);
    t.add_changes(root_, committed_root_, root_changed_.from, root_changed_.to, sector,
                  base_ + layout_.root_offset, 1, 0);
    t.add_changes(boot_, committed_boot_, 0, boot_.size(), sector, base_, 1, 0);
    t.body += journal::index_and_trailer(t.blocks, volume_->file_bytes());
    if (journal::pwrite_all(journal_fd_, t.body.data(), t.body.size(), t.base) < 0) {
        // Not complete: the image is as it was committed before; so is this process's view.
        journal::truncate_file(journal_fd_, 0);
        end_journal();
        drop_transaction();
        return dos::E_WRITE_FAULT;
    }
    // From here the transaction is committed: a failure copying it leaves it to recovery.
    if (!copy_in(t, journal_fd_, fd_)) {
        broken_ = true;
        end_journal();  // complete: recovery copies it in
        return dos::E_WRITE_FAULT;
    }
    auto take = [](const std::vector<uint8_t>& now, std::vector<uint8_t>& before,
                   Changed& changed) {
        if (!changed.empty())
            std::memcpy(before.data() + changed.from, now.data() + changed.from,
                        changed.to - changed.from);
        changed = Changed{};
    };
    take(fat_, committed_fat_, fat_changed_);
    take(root_, committed_root_, root_changed_);
    committed_boot_ = boot_;
    journaled_.clear();
    journal_memory_ = 0;
    touched_ = false;
    // Left complete when this fails: replaying it again changes nothing.
    journal::truncate_file(journal_fd_, 0);
    end_journal();
    mark_changed(fd_, stamp_.mtime_ns);
    struct stat st;
    if (::fstat(fd_, &st) == 0)
        stamp_ = Stamp{ns_of(st.st_mtim), ns_of(st.st_ctim), static_cast<uint64_t>(st.st_size),
                       static_cast<uint64_t>(st.st_ino)};
    return 0;
}

// ---- files

WFile::~WFile() {
    close();
}

int WFile::close() {
    if (closed_) return 0;
    const int e = volume_->commit();
    closed_ = gone_ = true;
    auto& files = volume_->files_;
    files.erase(std::remove(files.begin(), files.end(), this), files.end());
    return e;
}

// The entry as it is now, after another program's commit.
int WFile::refresh() {
    if (int e = volume_->sync()) return e;
    if (gone_) return dos::E_INVALID_HANDLE;
    if (generation_ == volume_->generation_) return 0;
    Writer::Dir dir;
    if (int e = volume_->load_dir(dir_, dir)) return e;
    fat::DirEntry entry;
    if (slot_ >= dir.slots() || fat::decode_entry(dir.slot(slot_), entry) != fat::Slot::Used ||
        entry.is_dir() || entry.is_label()) {
        gone_ = true;
        return dos::E_INVALID_HANDLE;
    }
    first_ = entry.cluster;
    size_ = entry.size;
    attr_ = entry.attr;
    entry_stamp_ = DosStamp{entry.date, entry.time};
    if (int e = volume_->chain_of(first_, chain_)) return e;
    if (static_cast<uint64_t>(chain_.size()) * volume_->layout_.cluster_bytes < size_)
        return dos::E_GENERAL_FAILURE;
    generation_ = volume_->generation_;
    return 0;
}

DosStamp WFile::stamp() {
    refresh();
    if (own_stamp_) return stamp_;
    return written_ ? volume_->now() : entry_stamp_;
}

uint32_t WFile::size() {
    refresh();
    return size_;
}

int WFile::read(uint64_t at, void* buffer, std::size_t n, std::size_t& got) {
    got = 0;
    if (int e = refresh()) return e;
    if (at >= size_) return 0;
    n = static_cast<std::size_t>(std::min<uint64_t>(n, size_ - at));
    const uint32_t cb = volume_->layout_.cluster_bytes;
    auto* out = static_cast<uint8_t*>(buffer);
    while (got < n) {
        const uint64_t pos = at + got;
        const auto index = static_cast<std::size_t>(pos / cb);
        const auto within = static_cast<uint32_t>(pos % cb);
        // A run of adjacent clusters none of which waits in the journal is one read.
        std::size_t last = index;
        while (last + 1 < chain_.size() && chain_[last + 1] == chain_[last] + 1 &&
               !volume_->journaled_.count(chain_[last]) &&
               !volume_->journaled_.count(chain_[last + 1]) && (last + 1 - index) * cb < kRunBytes)
            ++last;
        const std::size_t room = (last - index + 1) * cb - within;
        const std::size_t piece = std::min(room, n - got);
        int e = last == index
                    ? volume_->read_cluster_part(chain_[index], within, out + got, piece)
                    : volume_->pread_image(volume_->layout_.cluster_offset(chain_[index]) + within,
                                           out + got, piece);
        if (e) return e;
        got += piece;
    }
    return 0;
}

// Clusters enough for `bytes`, as many as the disk has. E_DISK_FULL when short.
int WFile::ensure_clusters(uint64_t bytes) {
    const uint32_t cb = volume_->layout_.cluster_bytes;
    const uint64_t need = (bytes + cb - 1) / cb;
    while (chain_.size() < need) {
        const uint32_t c = volume_->allocate(chain_.empty() ? 0 : chain_.back());
        if (c == 0) return dos::E_DISK_FULL;
        if (chain_.empty())
            first_ = c;
        else
            volume_->link(chain_.back(), c);
        chain_.push_back(c);
        dirty_ = true;
    }
    return 0;
}

int WFile::put_bytes(uint64_t at, const uint8_t* data, std::size_t n) {
    const uint32_t cb = volume_->layout_.cluster_bytes;
    std::size_t done = 0;
    while (done < n) {
        const uint64_t pos = at + done;
        const auto index = static_cast<std::size_t>(pos / cb);
        const auto within = static_cast<uint32_t>(pos % cb);
        // Adjacent clusters that are written in place make one write.
        std::size_t last = index;
        while (last + 1 < chain_.size() && chain_[last + 1] == chain_[last] + 1 &&
               volume_->committed_free(chain_[last]) && volume_->committed_free(chain_[last + 1]) &&
               (last + 1 - index) * cb < kRunBytes)
            ++last;
        const std::size_t room = (last - index + 1) * cb - within;
        const std::size_t piece = std::min(room, n - done);
        int e = last == index
                    ? volume_->write_cluster_part(chain_[index], within, data + done, piece)
                    : volume_->pwrite_image(volume_->layout_.cluster_offset(chain_[index]) + within,
                                            data + done, piece);
        if (e) return e;
        done += piece;
    }
    return 0;
}

int WFile::zero_fill(uint64_t from, uint64_t to) {
    static const std::vector<uint8_t> zeros(64 * 1024, 0);
    while (from < to) {
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(to - from, zeros.size()));
        if (int e = put_bytes(from, zeros.data(), n)) return e;
        from += n;
    }
    return 0;
}

int WFile::write(uint64_t at, const void* buffer, std::size_t n, std::size_t& put) {
    put = 0;
    if (int e = refresh()) return e;
    if (n == 0) return 0;
    if (at >= kMaxFileBytes) return dos::E_DISK_FULL;
    n = static_cast<std::size_t>(std::min<uint64_t>(n, kMaxFileBytes - at));
    const uint32_t cb = volume_->layout_.cluster_bytes;
    int full = ensure_clusters(at + n);
    const uint64_t room = static_cast<uint64_t>(chain_.size()) * cb;
    if (full && room <= at) {
        // Not even the gap fits: nothing is written, and the clusters taken go back.
        truncate(size_);
        return dos::E_DISK_FULL;
    }
    if (full) n = static_cast<std::size_t>(room - at);
    if (at > size_)
        if (int e = zero_fill(size_, at)) return e;
    if (int e = put_bytes(at, static_cast<const uint8_t*>(buffer), n)) return e;
    put = n;
    size_ = static_cast<uint32_t>(std::max<uint64_t>(size_, at + n));
    dirty_ = written_ = true;
    attr_ |= fat::kArchive;
    return 0;
}

int WFile::truncate(uint64_t size) {
    if (int e = refresh()) return e;
    if (size > kMaxFileBytes) return dos::E_DISK_FULL;
    const uint32_t cb = volume_->layout_.cluster_bytes;
    if (size > size_) {
        if (int e = ensure_clusters(size)) {
            truncate(size_);
            return e;
        }
        if (int e = zero_fill(size_, size)) return e;
        size_ = static_cast<uint32_t>(size);
        dirty_ = written_ = true;
        return 0;
    }
    const auto keep = static_cast<std::size_t>((size + cb - 1) / cb);
    if (keep < chain_.size()) {
        volume_->touched_ = true;
        for (std::size_t i = keep; i < chain_.size(); ++i) volume_->set_next(chain_[i], 0);
        chain_.resize(keep);
        if (keep == 0)
            first_ = 0;
        else
            volume_->set_next(chain_.back(), fat::end_of_chain(volume_->layout_.bits));
        dirty_ = true;
    }
    if (size != size_) {
        size_ = static_cast<uint32_t>(size);
        dirty_ = written_ = true;
    }
    return 0;
}

void WFile::set_stamp(DosStamp stamp) {
    stamp_ = stamp;
    own_stamp_ = true;
    dirty_ = true;
}

int WFile::commit() {
    return volume_->commit();
}

}  // namespace pc::image
