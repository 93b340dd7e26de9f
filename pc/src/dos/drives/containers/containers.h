// Disk containers: what turns a file that is not itself a raw FAT image into raw FAT images
// before the FAT layer sees it. An archival floppy format (ImageDisk, TeleDisk, CopyQM, CFI,
// APRIDISK, LDBS, QRST, through libdsk; TeleDisk's advanced compression unpacked by our own
// decoder first), a raw image compressed with gzip, xz, bzip2 or zstd, or an
// archive (ZIP, 7z, tar, tar.gz) holding a whole disk set. The format is known by content,
// whatever the name says. Every container is parsed in a child process of its own (sandbox.h),
// so that a damaged or hostile one ends as a clear error, never a crash or a hang here. Host
// paths; names of disks are what a person calls them ("SET.ZIP:DISK2.IMG").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pc/dosfs.h"
#include "pc/result.h"

namespace pc::containers {

enum class Format {
    Unknown,
    Fat,  // a raw FAT image: nothing to decode
    ImageDisk,
    TeleDisk,
    CopyQm,
    Cfi,
    ApriDisk,
    Ldbs,
    Qrst,
    Gzip,
    Xz,
    Bzip2,
    Zstd,
    Zip,
    SevenZip,
    Tar,
};

// The format of a file from its first bytes (`head`, at least the first 512 when the file has
// them) and its size. Fat only when the boot sector holds a FAT parameter block (the FAT layer
// decides finally); Unknown for anything else.
Format format_of(std::span<const uint8_t> head, uint64_t size);
std::string_view format_name(Format f);  // "ImageDisk", "gzip", ...
bool is_floppy_format(Format f);         // read through libdsk
bool is_compressed(Format f);            // a compressed stream
bool is_archive(Format f);               // a disk set

// The format of the file at `file` (Unknown when it cannot be read).
Format format_of_file(const std::filesystem::path& file);

// Whether `file` is a container of disks by its first bytes (not whether it decodes).
bool is_container(const std::filesystem::path& file);

// Natural name order: digit runs compare as numbers, letters without regard to case
// ("DISK2" before "DISK10").
bool natural_less(std::string_view a, std::string_view b);

// One decoded disk: a raw FAT image, read-only, held open here.
struct Disk {
    std::string name;     // "DISK1.IMD", "SET.ZIP:DISK2.IMG"
    bool archive_member;  // one of an archive's disks: `name` names it everywhere
    dosfs::Fd image;      // a sealed memory file, or an unnamed temporary file on disk
};

// The disks of the container at `file` (shown as `shown`, its own file name): one for a floppy
// format or a compressed image, each floppy image (and each folder of one disk's files) of an
// archive in natural name order. It fails when the container is damaged or holds no disk; the
// reason names the file (and the member) it is about.
Result<std::vector<Disk>> open_disks(const std::filesystem::path& file, const std::string& shown);

// What a mounted path stands for on a drive (dosrun's drive table).
struct Mounted {
    std::filesystem::path path;   // a folder, an image file, or this process's decoded copy
    std::string name;             // for a decoded disk the name it came by; else empty
    bool archive_member = false;  // one of an archive's disks
};

// The disks `file` mounts as: itself when it is a folder or a raw FAT image (or anything that
// is no container: the FAT layer judges it), else the disks its container holds, appended to
// `out`. A decoded disk is held open by this process for its whole life and reached by every
// process of the machine as /proc/PID/fd/N. It fails with the reason when the container is
// damaged.
Result<void> mount_disks(const std::filesystem::path& file, std::vector<Mounted>& out);

}  // namespace pc::containers
