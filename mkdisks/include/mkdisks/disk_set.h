// The disk set: which package file goes into which of the five archives, what each disk holds
// and whether it fits a 1.44 MB floppy. Host paths in, the directory tree DISK1..DISK5 and
// SAMPLE out. Every problem is a failed Result with a message for the person running the build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mkdisks/archival_image.h"
#include "mkdisks/sfx_archive.h"
#include "pc/fat.h"
#include "pc/result.h"

namespace mkdisks {

inline constexpr int kProgramDisks = 5;
// The disk set's floppy as the machine's FAT layout has it (pc/fat.h): the 1.44 MB format's data
// area (1,457,664 bytes), its cluster size and its root directory's entries.
extern const std::size_t kDiskBytes;
extern const std::size_t kClusterBytes;
extern const std::size_t kRootEntries;
// The image size of that floppy.
inline constexpr std::size_t kFloppyImageBytes = pc::fat::kFloppy144Bytes;

// A file or directory below a source directory, by its DOS path ('/' separated, upper case).
struct TreeEntry {
    std::string dos_path;
    std::filesystem::path host_path;
    bool directory = false;
    std::uintmax_t size = 0;
};

// Every entry below `dir`, parents before children, sorted by name. It fails for a missing
// directory, a name that is not a DOS 8.3 name, two names that differ only in case, and
// anything but plain files and directories.
pc::Result<std::vector<TreeEntry>> scan_tree(const std::filesystem::path& dir,
                                             const std::string& what);

// Space a set of files and directories takes on a floppy: whole clusters for every file and
// subdirectory. It fails when the root directory would overflow.
pc::Result<std::size_t> disk_usage(const std::vector<TreeEntry>& entries, const std::string& disk);

struct Options {
    std::filesystem::path package_dir;
    std::filesystem::path out_dir;
    std::optional<std::filesystem::path> sample_dir;
    // DISK1's SETUP.EXE and MSTADD.EXE: these files when given (a DOS original), else the small
    // DOS programs for which the machine runs its built-ins.
    std::optional<std::filesystem::path> setup;
    std::optional<std::filesystem::path> mstadd;
    bool without_setup = false;   // leave SETUP.EXE off DISK1
    bool without_mstadd = false;  // leave MSTADD.EXE off DISK1
    bool images = false;          // DISK1.IMG .. DISK5.IMG, SAMPLE.IMG instead of directories
    ImageFormat image_format = ImageFormat::Raw;  // with images: DISK1.IMD, DISK1.TD0, ...
};

// A file on a disk beside its archive: given bytes, or a copy of a host file (its permissions
// kept).
struct ExtraFile {
    std::string name;
    std::vector<uint8_t> bytes;
    std::optional<std::filesystem::path> source;
    pc::Result<std::uintmax_t> size() const;
};

// One program disk as planned.
struct ProgramDisk {
    std::vector<Member> members;  // of its archive HXn.EXE
    std::vector<ExtraFile> extra_files;
    std::size_t used = 0;  // bytes on the floppy, whole clusters
};

// Spread the package over the five archives so that each disk fits, with `disk1_extra` bytes
// (whole clusters) already taken on disk 1. Every archive gets at least one file (so a package
// of fewer than five is refused) where its disk has room: disk 1's archive holds no entries
// when its programs leave no room for any file.
pc::Result<std::vector<ProgramDisk>> plan_program_disks(const std::vector<TreeEntry>& package,
                                                        std::size_t disk1_extra);

// Build the whole disk set into options.out_dir, which must lie apart from the source
// directories. Nothing is written before every check passed, and the new disks replace the old
// ones only once all of them are written (beside them, in OUT_DIR/.mkdisks.new).
pc::Result<void> build_disk_set(const Options& options);

}  // namespace mkdisks
