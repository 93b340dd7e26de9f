// What a copy keeps of its source beyond the bytes, on the host side of two DOS handles (host
// descriptors): the permission bits, so that a copied program still runs, and the time, as DOS
// keeps a file's date. Owner write is kept so that the copy can be replaced later; set-user and
// set-group bits are not, since the copy belongs to whoever runs the machine.
#include <sys/stat.h>

#include "handlers.h"
#include "pc/dosfs.h"

namespace cmd {

void keep_host_attributes(int from, int to) {
    struct stat st {};
    if (::fstat(pc::dosfs::host_fd(from), &st) != 0) return;
    ::fchmod(pc::dosfs::host_fd(to), (st.st_mode & 01777) | S_IWUSR);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(pc::dosfs::host_fd(to), times);
}

}  // namespace cmd
