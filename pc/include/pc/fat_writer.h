// A FAT12/FAT16 disk image written as a DOS volume, safe against a crash at any moment. Every
// change is made in a transaction that a commit ends (closing a written file, a DOS commit, the
// end of a program); until then the image's committed state is never overwritten: new data goes
// to clusters that are free in it, and everything else (FAT sectors of both copies, directory
// sectors, clusters of committed files written over) goes to a redo journal beside the image
// (IMAGE.dosrun-journal). A commit completes the journal with a checksummed index, copies it
// into the image and empties it; a journal found complete at the next mount (by any process) is
// copied in again, an incomplete one is dropped. docs/image-writes.md says why this holds.
//
// Paths are lists of DOS 8.3 names, upper case, from the volume's root; the caller has checked
// them. Results are 0 or a DOS error, as the DOS services return them. Offsets in bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pc/fat.h"
#include "pc/fat_image.h"
#include "pc/machine.h"
#include "pc/result.h"

namespace pc::image {

using Path = std::vector<std::string>;

// Where the journal of `image` lives.
std::filesystem::path journal_path(const std::filesystem::path& image);

// Brings `image` to its last committed state: a complete journal beside it is copied in and
// removed, an incomplete one removed. Succeeds when the image is consistent afterwards (also
// when there was nothing to do); the reason when a complete journal cannot be applied (the
// image cannot be written), and then the image must not be read as it is.
Result<void> recover(const std::filesystem::path& image);

// Commits every writer of this process: before another program of the machine starts, and at
// the process's end (registered with the first writer).
void commit_all();

// Whether the machine writes `file`, disk `disk` (1-based) of drive `drive`: a fixed drive's
// image when the file may be written and the drive is not --readonly, a floppy's only with
// --writable; never a disk decoded from a container (an archival or compressed image), which
// has no sectors of its own to write to.
bool writes_image(const Drive& drive, int disk, const std::filesystem::path& file);

// `image` made the same as the bytes of `copy` from `copy_offset` on (a DOS emulator's copy of
// it), as one change that a crash leaves whole or not at all: the sectors that differ go
// through the journal as a commit's blocks do. `completing` is called just before the journal
// becomes complete, from when on recovery finishes the change. Bytes of the copy past the
// image's size are not taken. The number of bytes that changed, or why the image could not
// be changed (and is then as it was, or is finished by recovery where it says so).
Result<uint64_t> write_back(const std::filesystem::path& image, const std::filesystem::path& copy,
                            uint64_t copy_offset, const std::function<void()>& completing);

// Fault injection for tests: called before every call that changes the image or its journal
// (pwrite, ftruncate, unlink); returns 0 to let it happen, or an errno to make it fail.
void set_write_hook(std::function<int()> hook);

// DOS packed date and time.
struct DosStamp {
    uint16_t date = 0;
    uint16_t time = 0;
};

class Writer;

// A file open on the volume. Reads and writes go through the volume a run of clusters at a time;
// what is written is the file's contents at the volume's next commit.
class WFile {
  public:
    ~WFile();
    WFile(const WFile&) = delete;
    WFile& operator=(const WFile&) = delete;

    uint32_t size();   // as it stands now, after another program's commit too
    DosStamp stamp();  // the entry's date and time as the next commit gives them
    uint8_t attributes() const { return attr_; }
    // Up to `n` bytes from `at` into `buffer`; `got` is how many (fewer at the end of the file).
    int read(uint64_t at, void* buffer, std::size_t n, std::size_t& got);
    // `n` bytes at `at` (the gap past the end, if any, reads as zeros); `put` is how many were
    // placed: fewer when the disk fills (E_DISK_FULL when none). Never more than the file's
    // 4 GB limit allows.
    int write(uint64_t at, const void* buffer, std::size_t n, std::size_t& put);
    // The file cut or grown (with zeros) to `size` bytes.
    int truncate(uint64_t size);
    // The date and time the entry is given at the next commit instead of the clock's.
    void set_stamp(DosStamp stamp);
    // The volume's commit.
    int commit();
    // Commits and lets the file go (DOS's close); the error of the commit, if any. A file never
    // closed is closed when it is destroyed.
    int close();

  private:
    friend class Writer;
    explicit WFile(std::shared_ptr<Writer> volume) : volume_(std::move(volume)) {}
    int refresh();
    int ensure_clusters(uint64_t bytes);
    int put_bytes(uint64_t at, const uint8_t* data, std::size_t n);
    int zero_fill(uint64_t from, uint64_t to);

    std::shared_ptr<Writer> volume_;
    uint32_t dir_ = 0;    // first cluster of the directory holding the entry; 0: the root
    uint32_t slot_ = 0;   // the entry's slot in it
    uint32_t first_ = 0;  // first cluster, 0 while empty
    uint32_t size_ = 0;
    uint8_t attr_ = 0;
    DosStamp entry_stamp_;  // as the entry holds it
    std::vector<uint32_t> chain_;
    bool dirty_ = false;    // the entry needs writing at the next commit
    bool written_ = false;  // contents changed since the entry's stamp
    bool own_stamp_ = false;
    DosStamp stamp_;
    bool gone_ = false;  // removed under the handle
    bool closed_ = false;
    unsigned generation_ = 0;
};

class Writer : public std::enable_shared_from_this<Writer> {
  public:
    // Opens `image` for writing after recover(). The reason when it is no FAT12/16 volume,
    // cannot be written, or its journal cannot be made beside it.
    static Result<std::shared_ptr<Writer>> open(const std::filesystem::path& image);
    // Commits what is left and removes the empty journal.
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    const fat::Layout& layout() const { return layout_; }
    // The volume as it was opened: its boot sector's figures, label and serial (the figures
    // and serial the writer never changes), and the image's sectors as the BIOS reads them.
    const std::shared_ptr<const Volume>& volume() const { return volume_; }
    uint32_t free_clusters();

    // The entry at `path` (the root for an empty path).
    int find(const Path& path, Node& out);
    // The directory holding the last name of `path` (every one before it a directory, else
    // E_PATH_NOT_FOUND) and the entry, when `exists`; one walk.
    int lookup(const Path& path, Node& dir, Node& entry, bool& exists);
    // The entries of directory `dir` in their stored order, as Volume::list gives them.
    int list(const Path& dir, std::vector<Node>& out);

    // A new empty file, or the existing one emptied (E_ACCESS_DENIED for a directory or a
    // read-only file; the root full or no room to grow the directory: E_ACCESS_DENIED, as DOS).
    // `attr` is given to it with the archive bit.
    int create(const Path& path, uint8_t attr, std::unique_ptr<WFile>& out);
    // The existing file at `path`.
    int open_file(const Path& path, std::unique_ptr<WFile>& out);
    int mkdir(const Path& path);
    int rmdir(const Path& path);   // E_ACCESS_DENIED when not empty
    int remove(const Path& path);  // E_ACCESS_DENIED for a read-only file or a directory
    // A file or directory renamed or moved within the volume (E_ACCESS_DENIED when `to` exists
    // or a directory would go inside itself).
    int rename(const Path& from, const Path& to);
    // Read-only, hidden, system and archive bits; the directory and label bits stay as they are.
    int set_attributes(const Path& path, uint8_t attr);
    int set_stamp(const Path& path, DosStamp stamp);
    // The volume label as it stands now: the root's label entry, else the boot sector's.
    std::string label();
    // The root's label entry made, renamed or (for an empty `label`) removed, and the boot
    // sector's label field to match when it has the extended fields ("NO NAME" for none).
    // `label` is a checked label of up to 11 characters; E_ACCESS_DENIED when the root is full.
    int set_label(std::string_view label);

    // Ends the transaction: everything done so far is in the image and survives a crash.
    int commit();

    // Something other than the machine's writers changed the image (images_changed()): the
    // volume, its FAT and directories are read again and open files find their entries again.
    // What this process had not committed is dropped (there is nothing: a program commits
    // before it starts another). E_GENERAL_FAILURE when the image holds no FAT volume any more.
    int reload();

    // The clock that stamps entries; the host's local time unless set.
    void set_clock(std::function<DosStamp()> clock) { clock_ = std::move(clock); }

  private:
    friend class WFile;
    // A directory read whole: its clusters and bytes (the root: the fixed area's bytes).
    struct Dir {
        uint32_t first = 0;
        std::vector<uint32_t> clusters;
        std::vector<uint8_t> bytes;

        uint32_t slots() const { return static_cast<uint32_t>(bytes.size() / fat::kEntryBytes); }
        std::span<uint8_t> slot(uint32_t i) { return {bytes.data() + i * fat::kEntryBytes, 32}; }
    };
    struct Journaled {
        uint64_t at = 0;  // where its bytes are in the journal, once they are there
        uint32_t crc = 0;
        std::vector<uint8_t> bytes;  // until then (a transaction's first MB stays in memory)
    };

    Writer() = default;
    int load();
    int sync();
    void drop_transaction();
    int failed();
    void end_journal();
    DosStamp now() const;

    // Clusters.
    uint32_t next(uint32_t cluster) const;
    // The FAT entry of `cluster` set to `value` in the transaction.
    void set_next(uint32_t cluster, uint32_t value);
    int chain_of(uint32_t first, std::vector<uint32_t>& out) const;
    uint32_t allocate(uint32_t after);
    void link(uint32_t from, uint32_t to);
    void free_chain(uint32_t first);
    bool committed_free(uint32_t cluster) const;
    int read_cluster_part(uint32_t cluster, uint32_t at, void* buffer, std::size_t n);
    int write_cluster_part(uint32_t cluster, uint32_t at, const void* data, std::size_t n);

    // Directories.
    int load_dir(uint32_t first, Dir& out);
    // The bytes of that directory as this process has them now, not copied (for lookups):
    // valid until the next change of the volume.
    int dir_bytes(uint32_t first, std::span<const uint8_t>& out);
    int store_slot(Dir& dir, uint32_t slot);
    int walk(const Path& path, std::size_t parts, uint32_t& dir_first);
    int locate(const Path& path, uint32_t& dir_first, uint32_t& slot, fat::DirEntry& entry);
    int new_slot(Dir& dir, uint32_t& slot);
    int unlink_slot(Dir& dir, uint32_t slot);
    int write_entry(uint32_t dir_first, uint32_t slot, const fat::DirEntry& entry);
    int flush_files();

    // Raw I/O on the image file (volume offsets) and on the journal.
    int pwrite_image(uint64_t at, const void* data, std::size_t n);
    int pread_image(uint64_t at, void* data, std::size_t n) const;
    int open_journal(bool header);
    int journal_put(const void* data, std::size_t n, Journaled& where);
    int spill();
    int apply();

    std::shared_ptr<const Volume> volume_;
    std::filesystem::path file_;
    std::filesystem::path journal_file_;
    int fd_ = -1;
    int journal_fd_ = -1;
    uint64_t journal_end_ = 0;        // 0: the transaction has no journal file yet
    std::size_t journal_memory_ = 0;  // bytes of journaled clusters held in memory
    uint64_t base_ = 0;
    fat::Bpb bpb_;
    fat::Layout layout_;
    std::vector<uint8_t> fat_, committed_fat_;
    std::vector<uint8_t> root_, committed_root_;
    // The bytes of fat_ and root_ that the transaction may have changed, [from, to): a commit
    // compares and copies only those.
    struct Changed {
        std::size_t from = SIZE_MAX, to = 0;
        void add(std::size_t at, std::size_t n) {
            from = std::min(from, at);
            to = std::max(to, at + n);
        }
        bool empty() const { return from >= to; }
    } fat_changed_, root_changed_;
    std::vector<uint8_t> boot_, committed_boot_;  // the boot sector (its label field changes)
    std::unordered_map<uint32_t, Journaled> journaled_;  // committed clusters written over
    std::unordered_map<uint32_t, Dir> dirs_;  // subdirectories as this process has them now
    bool touched_ = false;                    // the transaction has changed something
    uint32_t hint_ = 2;                       // where the last cluster was allocated
    bool broken_ = false;       // a commit's copy into the image failed: recover before going on
    bool lost_ = false;         // the image holds no FAT volume any more
    uint32_t images_seen_ = 0;  // images_generation() when the image was last read
    unsigned generation_ = 1;
    struct Stamp {
        int64_t mtime_ns = 0, ctime_ns = 0;
        uint64_t size = 0, ino = 0;
        bool operator==(const Stamp&) const = default;
    } stamp_;
    std::vector<WFile*> files_;
    std::function<DosStamp()> clock_;
};

}  // namespace pc::image
