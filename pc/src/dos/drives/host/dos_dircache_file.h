// The resolver's memory of large host directories beyond one process: a file per directory in
// the user's cache folder ($DOSRUN_DIR_MEMORY, else $XDG_CACHE_HOME/helixar-setup, else
// $HOME/.cache/helixar-setup) holding the visible host names a listing saw, with the identity
// and change times the directory had then. A later process uses it instead of reading the
// directory only while those are exactly the directory's own. Host names only, never contents:
// whatever a file says, each entry is still opened and checked by the resolver, so a wrong file
// can cost a lookup but never the sandbox.
#pragma once

#include <sys/stat.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pc::dosfs::detail::dirfile {

// A visible host name, NUL-padded: such a name has at most 12 characters.
using HostName = std::array<char, 12>;

// Whether the directory (as fstat saw it) is large enough for a file: reading the file must cost
// well under listing the directory. Small directories never touch the cache folder.
bool large(const struct stat& dir);

// The names a file recorded, sorted by DOS name, each name's preferred spelling first (the exact
// upper-case one, then byte order).
class Listing {
  public:
    // The file of the open directory `dir_fd` (`dir` its fstat) when there is one, sound, and
    // recorded for exactly this directory as it is now; else null. A damaged or foreign file is
    // removed, to be replaced by the next listing.
    static std::unique_ptr<Listing> load(int dir_fd, const struct stat& dir);

    // The host spellings of `dos_name`, preferred first; nullopt when the file proves damaged
    // (then it is removed).
    std::optional<std::vector<std::string>> spellings(std::string_view dos_name) const;

    // Every name in order, each checked; nullopt when one is not a visible name (the file is
    // then removed).
    std::optional<std::vector<std::string>> all() const;

    // The file lied (a name it gave is not there although the directory's times are those it
    // recorded): it is removed.
    void discard() const;

  private:
    Listing() = default;
    std::unique_ptr<HostName[]> names_;
    std::size_t count_ = 0;
    std::string file_;  // its name in the cache folder
};

// Records the visible names of the open directory `dir_fd` (`dir` its fstat taken before it was
// listed, its last change settled by then), as `sorted` gives them in Listing's order; it is
// called only when they are to be written. Nothing happens when there is no usable cache
// folder, the file system's times cannot be relied on, or a write fails.
void save(int dir_fd, const struct stat& dir, const std::function<std::vector<HostName>()>& sorted);

}  // namespace pc::dosfs::detail::dirfile
