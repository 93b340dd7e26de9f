// A FAT12/FAT16 disk image read as a DOS volume: a floppy image, or a hard-disk image whose
// volume starts the file or sits in the first FAT partition of its MBR. The image file is only
// ever read (opened read-only, never written). Opening checks the whole volume once: every FAT
// chain (loops, clusters out of range, chains that cross) and every directory (cycles), so
// that later reads of damaged parts fail with a DOS error instead of hanging or reading
// garbage; no read ever reaches outside the file. Names are DOS 8.3 names, upper case.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "pc/fat.h"

namespace pc::image {

// A directory entry of the volume.
struct Node {
    std::string name;  // "HX1.EXE"; empty for the root
    uint8_t attr = fat::kDirectory;
    uint16_t time = 0;  // DOS packed time and date
    uint16_t date = 0;
    uint32_t cluster = 0;  // first cluster; 0 for the root and for empty files
    uint32_t size = 0;
    bool damaged = false;  // its chain loops, crosses another, leaves the volume or is short

    bool is_dir() const { return (attr & fat::kDirectory) != 0; }
    bool is_root() const { return name.empty(); }
};

class Volume {
  public:
    // What opening reads: the FAT, checking every chain, or only the boot sector and the label.
    // Only the image writer opens a volume unchecked: it reads no file or directory through it
    // (only its figures, label and sectors; there would be nothing but damaged chains and no
    // free cluster), keeps its own FAT and bounds every chain it walks.
    enum class Check { Chains, None };
    // Open the image at `file`. The reason when it is no FAT volume (the boot sector and MBR
    // say so) or its FAT cannot be read; any other damage is found per entry.
    static Result<std::shared_ptr<const Volume>> open(const std::filesystem::path& file,
                                                      Check check = Check::Chains);

    ~Volume();
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;

    const fat::Bpb& bpb() const { return bpb_; }
    const fat::Layout& layout() const { return layout_; }
    uint64_t file_bytes() const { return file_bytes_; }
    uint64_t base() const { return base_; }  // where the volume starts in the file

    // The volume label ("HX DISK 1"): the root's label entry, else the boot sector's; empty
    // when there is none.
    const std::string& label() const { return label_; }

    Node root() const { return Node{}; }

    // The entries of directory `dir` in their stored order, without the label, ".", "..",
    // free and long-name slots, and without names DOS could not reach. 0 or a DOS error
    // (E_GENERAL_FAILURE for a damaged directory).
    int list(const Node& dir, std::vector<Node>& out) const;
    // The entry `name` (upper case 8.3) in `dir`: 0 and `out` set, E_FILE_NOT_FOUND, or a
    // DOS error.
    int find(const Node& dir, std::string_view name, Node& out) const;
    // The whole contents of the file `file`. 0 or a DOS error.
    int read(const Node& file, std::string& out) const;
    // The contents of `file` written to `out_fd` at its current offset, one run of adjacent
    // clusters at a time, so that a large file never has to fit in this process's memory.
    // 0 or a DOS error; on an error part of the file may have been written.
    int copy_to(const Node& file, int out_fd) const;

    // A run of adjacent clusters of a file, as far as they hold it: where it starts on the
    // volume and how many of the file's bytes it holds.
    struct Extent {
        uint64_t offset = 0;
        uint64_t bytes = 0;
    };
    // The runs of the file `file`, in order, up to its size: for reading it a run at a time
    // without holding it. 0 or a DOS error.
    int extents(const Node& file, std::vector<Extent>& out) const;
    // `bytes` bytes of the volume from `volume_offset` (from its boot sector). False when any
    // lies outside the volume or the file.
    bool read_volume(uint64_t volume_offset, void* buffer, std::size_t bytes) const {
        return read_at(volume_offset, buffer, bytes);
    }

    uint32_t free_clusters() const { return free_clusters_; }

    // `count` 512-byte sectors from sector `first` of the image file (as the BIOS sees the
    // disk). False when any of them lies outside the file.
    bool read_sectors(uint64_t first, unsigned count, void* buffer) const;

  private:
    Volume() = default;
    bool read_at(uint64_t volume_offset, void* buffer, std::size_t bytes) const;
    // The clusters of the chain from `first`, or nullopt when it is damaged.
    std::optional<std::vector<uint32_t>> chain(uint32_t first) const;
    int directory_bytes(const Node& dir, std::string& out) const;
    // Calls `piece(volume_offset, bytes)` for each run of adjacent clusters of the file, in
    // order, up to its size; stops at the first false. 0 or a DOS error.
    template <class Piece>
    int for_each_run(const Node& file, Piece&& piece) const;
    void scan();
    void find_label();

    int fd_ = -1;
    uint64_t file_bytes_ = 0;
    uint64_t base_ = 0;  // where the volume starts in the file
    fat::Bpb bpb_;
    fat::Layout layout_;
    std::vector<uint8_t> fat_;
    std::string label_;
    uint32_t free_clusters_ = 0;
    std::unordered_set<uint32_t> damaged_;  // first clusters of damaged chains
};

// A directory entry as the machine shows it, or nullopt for the slots DOS programs never see:
// the label, long-name pieces, "." and "..", and names DOS could not reach. The reader and the
// writer list directories through it alike.
std::optional<Node> visible_node(const fat::DirEntry& e);

// Whether `file` holds a FAT volume, as dosrun checks an image before it mounts it; the reason
// when not.
Result<void> is_fat_image(const std::filesystem::path& file);

}  // namespace pc::image
