// A host stat(2) that does not ask for the file's times, for the lookups and checks that need
// only what an entry is (its type, mode, links, size, identity). Reading a file's change time
// makes the kernel give its next change a fine-grained time stamp (multigrain time stamps),
// and that costs every write after such a look a full inode update; a batch line appending to
// a file looks it up, opens it and writes each time. Host paths; `flags` as for fstatat(2).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

namespace pc::drives::host {

// As fstatat(2), with st_atim, st_mtim and st_ctim left zero (filled where the host has no
// statx). 0, or -1 with errno.
inline int stat_untimed(int dir_fd, const char* name, int flags, struct stat& st) {
    static bool has_statx = true;
    if (has_statx) {
        struct statx sx;
        constexpr unsigned kMask = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_GID |
                                   STATX_INO | STATX_SIZE | STATX_BLOCKS;
        if (::statx(dir_fd, name, flags, kMask, &sx) == 0) {
            st = {};
            st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
            st.st_ino = sx.stx_ino;
            st.st_mode = sx.stx_mode;
            st.st_nlink = sx.stx_nlink;
            st.st_uid = sx.stx_uid;
            st.st_gid = sx.stx_gid;
            st.st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
            st.st_size = static_cast<off_t>(sx.stx_size);
            st.st_blksize = static_cast<blksize_t>(sx.stx_blksize);
            st.st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
            return 0;
        }
        // A host without it, or a system-call filter that refuses it.
        if (errno != ENOSYS && errno != EPERM) return -1;
        if (errno == ENOSYS) has_statx = false;
    }
    return ::fstatat(dir_fd, name, &st, flags);
}

// As fstat(2) of an open descriptor, without its times.
inline int fstat_untimed(int fd, struct stat& st) {
    return stat_untimed(fd, "", AT_EMPTY_PATH, st);
}

}  // namespace pc::drives::host
