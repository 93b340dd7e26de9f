// The resolver's memory of host directories: for each directory this process has read, its
// visible DOS names and their host spellings, so that a lookup does not read the directory
// again while it has not changed; for a large directory, also what an earlier process read
// (dos_dircache_file.h). Only names are kept, never what they lead to: every entry is still
// opened and checked by the resolver, so the memory can cost a lookup but never the sandbox.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pc/dosfs.h"

namespace pc::dosfs::detail {

// A host directory as a lookup saw it: its identity and change times, and whether this
// process's memory of its names was up to date at that moment (so that the file services can
// keep that memory current after their own changes instead of reading the directory again).
struct DirStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    timespec ctime{};
    timespec mtime{};
    bool current = false;
};

// Every visible DOS name of a directory with its host spellings, the preferred first (the exact
// upper-case spelling, then in byte order).
using Names = std::map<std::string, std::vector<std::string>>;

// Fills `out` from the open directory (identity and change times; `current` false). False when
// the directory cannot be looked at.
bool stamp_dir(int dir_fd, DirStamp& out);

// The host spellings of `dos_name` in the directory, preferred first; empty when none. Reads
// the directory unless its memory is up to date for `stamp`; leaves `stamp` as the names were
// seen, and current.
std::vector<std::string> spellings(int dir_fd, DirStamp& stamp, const std::string& dos_name);

// Every visible name of the directory, as for spellings().
std::shared_ptr<const Names> names(int dir_fd, DirStamp& stamp);

// Whether what the memory holds of the directory `stamp` names came from the file an earlier
// process left (dos_dircache_file.h) rather than from reading the directory: a name such a file
// leaves out may still be there.
bool from_file(const DirStamp& stamp);

// spellings() from the directory read afresh (never from a file), which the memory then holds.
std::vector<std::string> spellings_on_host(int dir_fd, DirStamp& stamp,
                                           const std::string& dos_name);

// A child program is about to start: what only this process's own changes keep current is read
// again before it is trusted.
void before_child();

// Fills `stamp` from the open directory as stamp_dir() does, current when the memory of the
// directory can be used as it is. False when the directory cannot be looked at.
bool stamp_now(int dir_fd, DirStamp& stamp);

// Drops what is remembered of the directory with this identity.
void forget(dev_t dev, ino_t ino);

// This process removed and/or added a host entry of the directory at `dir_fd` that `before`
// described: the memory follows when it was current then, and is dropped otherwise.
void note_change(int dir_fd, const DirStamp& before, const std::string* removed,
                 const std::string* added);

}  // namespace pc::dosfs::detail
