// One machine at a time on what it writes: every fixed drive mounted writable (a folder or a
// disk image) and the --trace and --cast files are locked with flock(2) by dosrun for the
// machine's whole life, so that a second machine (or any tool that takes an flock on an image,
// as flock(1) does) is refused at its start instead of two writers spoiling each other's files.
// A folder mounted read-only, or as a floppy disk, takes no lock (a reader sees what any host
// program would; a floppy disk set is read by every machine installing from it at once); an
// image mounted read-only takes a shared lock, as it must not change under the reader. The
// programs of the machine take no locks. The locks stay held while a program runs in a DOS
// emulator: the emulator writes only copies of the images, which the machine puts back while
// it still holds them. Host paths are canonical here.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "options.h"

namespace dosrun {

class MachineLocks {
  public:
    MachineLocks() = default;
    ~MachineLocks();
    MachineLocks(const MachineLocks&) = delete;
    MachineLocks& operator=(const MachineLocks&) = delete;

    // Locks every disk of every drive in `options`; fails with the message when one is in use
    // by another machine in a way this mount cannot share.
    pc::Result<void> lock_drives(const Options& options);

    // Opens the regular file `file` (made when missing) for writing, locked, and empties it:
    // the descriptor, kept by this object, or the message (`option` names it there).
    pc::Result<int> open_output(const std::filesystem::path& file, const std::string& option);

  private:
    struct Held {
        int fd = -1;
        bool exclusive = false;
        std::string letters;  // the drives it is mounted as
        std::filesystem::path path;
        bool image = false;
    };
    pc::Result<void> take(Held& held) const;
    std::map<std::pair<dev_t, ino_t>, Held> held_;
    std::vector<int> outputs_;
};

// Whether disk `path` of drive `letter` is mounted writable: a folder unless --readonly; an
// image when its file is writable, a floppy's only with --writable.
bool mounted_writable(char letter, const DriveOptions& drive, const std::filesystem::path& path);

}  // namespace dosrun
