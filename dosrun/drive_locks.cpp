// The machine's locks (drive_locks.h): one open file description per locked file or folder,
// held until dosrun ends, whatever drives it is mounted as.
#include "drive_locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dosrun {

namespace fs = std::filesystem;
using pc::fail;
using pc::Result;

bool mounted_writable(char letter, const DriveOptions& drive, const fs::path& path) {
    std::error_code ec;
    if (drive.readonly) return false;
    if (fs::is_directory(path, ec)) return true;
    // An image is written when its file may be, a floppy's only with --writable.
    if (is_floppy(letter) && !drive.writable) return false;
    return ::access(path.c_str(), W_OK) == 0;
}

MachineLocks::~MachineLocks() {
    for (auto& [key, held] : held_) close(held.fd);
    for (int fd : outputs_) close(fd);
}

Result<void> MachineLocks::take(Held& held) const {
    const std::string drive = std::string(1, held.letters[0]) + ":";
    const std::string what = (held.image ? "the image " : "the folder ") + held.path.string();
    if (flock(held.fd, (held.exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return {};
    if (errno != EWOULDBLOCK) return {};  // a file system without locks: nothing to tell
    // Someone only reads it (a machine that mounted it --readonly): this one may read too.
    const bool shared = held.exclusive && flock(held.fd, LOCK_SH | LOCK_NB) == 0;
    if (shared) flock(held.fd, LOCK_UN);
    if (shared || !held.exclusive)
        return fail("drive " + drive + " " + what +
                    (shared ? " is in use by another machine, which reads it; to share it, mount "
                              "it read-only here too (--readonly " +
                                  std::string(1, held.letters[0]) + ")"
                            : " is being written by another program running now; it can be "
                              "shared only once that program has ended"));
    return fail("drive " + drive + " " + what +
                " is being written by another machine running now; to share it, mount it "
                "read-only here (--readonly " +
                std::string(1, held.letters[0]) + ")");
}

Result<void> MachineLocks::lock_drives(const Options& options) {
    for (const auto& [letter, drive] : options.drives) {
        for (const auto& path : drive.disks) {
            const bool writable = mounted_writable(letter, drive, path);
            std::error_code ec;
            const bool image = !fs::is_directory(path, ec);
            // A folder only read takes no lock, nor does a floppy drive's folder: a disk set is
            // read by every machine installing from it at once.
            if (!image && (!writable || is_floppy(letter))) continue;
            int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | (image ? O_NOCTTY : O_DIRECTORY));
            struct stat st;
            if (fd < 0 || fstat(fd, &st) != 0 || (image && !S_ISREG(st.st_mode))) {
                if (fd >= 0) close(fd);
                continue;  // found missing or unfit where it is mounted, with its own message
            }
            auto [it, fresh] = held_.try_emplace({st.st_dev, st.st_ino});
            Held& held = it->second;
            if (!fresh) {
                close(fd);
                held.letters += letter;
                if (!writable || held.exclusive) continue;
                held.exclusive = true;  // one of its mounts writes: the lock becomes exclusive
                if (auto taken = take(held); !taken) return taken;
                continue;
            }
            held = Held{fd, writable, std::string(1, letter), path, image};
            if (auto taken = take(held); !taken) return taken;
        }
    }
    return {};
}

Result<int> MachineLocks::open_output(const fs::path& file, const std::string& option) {
    // Emptied only once it is known that no other machine writes it.
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail(option + ": cannot write " + file.string() + ": " + std::strerror(errno));
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        close(fd);
        return fail(option + ": " + file.string() +
                    " is being written by another machine running now; give each machine a file "
                    "of its own");
    }
    if (ftruncate(fd, 0) != 0) {
        const int e = errno;
        close(fd);
        return fail(option + ": cannot write " + file.string() + ": " + std::strerror(e));
    }
    outputs_.push_back(fd);
    return fd;
}

}  // namespace dosrun
