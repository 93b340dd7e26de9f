// Mounting disks at the machine's drives: what dosrun does before anything runs, and where the
// loader finds drive Z:. Drives are numbered from 0 (A:); disks are host paths (folders or image
// files), as the drive table keeps them.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/result.h"

namespace pc {

// Drive Z:, the machine's own programs (the interpreter and its commands), mounted read-only.
inline constexpr int kSystemDrive = 'Z' - 'A';

// One disk of a drive.
struct MountedDisk {
    std::filesystem::path path;  // absolute host folder or image file
    // The name it came by when it was decoded from a container ("DISK1.IMD", "SET.ZIP:DISK2.IMG"),
    // else empty; `archive_member`: one of an archive's disks, always called by that name.
    std::string shown;
    bool archive_member = false;
};

// What is mounted at a drive.
struct Mount {
    DriveKind kind = DriveKind::Fixed;
    std::vector<MountedDisk> disks;  // a floppy drive's set holds at most kMaxDisks
    bool readonly = false;
    bool writable = false;  // a floppy drive's images may be written
    bool empty = false;     // a floppy drive starts with no disk in it
    // Free clusters, total clusters, bytes per sector, sectors per cluster: reported instead of
    // the disk's own figures.
    std::optional<std::array<uint16_t, 4>> dfree;
};

// Mounts `what` at `drive`, its first disk in the drive (unless `empty`), at its root. Fails when
// it cannot be (no such drive, too many disks, the machine's path pool full); the drive then
// stays as it was.
Result<void> mount(int drive, const Mount& what);
void unmount(int drive);

// The drive's entry, or null when nothing is mounted there (or there is no such drive).
const Drive* mounted(int drive);

// The host folder of drive Z:; empty when it is not mounted.
std::filesystem::path system_folder();

}  // namespace pc
