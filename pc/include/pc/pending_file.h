// The one way a file is written so that it appears only when complete: it is written without
// a name where the disk allows that, else under one temporary name beside its target, and gets
// the target's name when complete; a failed write or an interruption leaves no partial file
// and no lost old one. COPY, the unpacker and the file services (a private copy that replaces
// a file with other host names) all write this way, each with its own temporary names.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "pc/dosfs.h"

namespace pc::drives {
class OpenFile;
class PendingDirectory;
}  // namespace pc::drives

namespace pc::dosfs {

enum class TempNames {
    // ~CPnnnnn.$$$ beside the target, counted on from the process id; made, and the old target
    // replaced, through the DOS services (the old file removed, then the new one renamed).
    Copy,
    // ~SFXnnnn.TMP counted from 0; held while it has the name, so that a later unpack can tell
    // a live one from one a killed run left (remove_stale_temporaries); the old target replaced
    // in one rename; removed by remove_pending_temporary_now() from a stop-signal handler.
    Unpack,
    // .~dos<pid>.n, a host name DOS never shows, made at once; replaced in one rename.
    Hidden,
};

class PendingFile {
  public:
    explicit PendingFile(TempNames names) : names_(names) {}
    ~PendingFile() { discard(); }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Starts the file for `target`, as looked up (it need not exist): without a name when
    // `unnamed` and the disk has such files, else under a temporary name. With Copy names,
    // `written` is the target as the user wrote it (its lookup may have failed): the
    // temporary lies beside that, and that is what is replaced. 0 or the DOS error (also left
    // in dos::doserrno).
    int open(const Resolved& target, bool unnamed = true, std::string written = {});
    // The same in a directory a drive's backend gives (for its own use): under a temporary
    // name at once.
    int open_in(std::shared_ptr<drives::PendingDirectory> dir, std::string target_name);

    // Takes `file`, an unnamed file made and written elsewhere (PendingWriters) on the disk of
    // `target`, as open() would have started it for `target`. 0 or the DOS error (what open()
    // says), `file` then dropped.
    int adopt(const Resolved& target, std::unique_ptr<drives::OpenFile> file);

    // The DOS handle to write to; -1 before open().
    int handle() const { return handle_; }

    // Gives the complete file the target's name, replacing what is there only with `replace`
    // (COPY always replaces), and closes the handle. 0 or the DOS error (E_FILE_EXISTS: the
    // target is there), also left in dos::doserrno.
    int commit(bool replace);

    // Drops the file (and its temporary name): what is there under the target stays.
    void discard();

  private:
    int make_named(bool link);
    int copy_named();
    int copy_name_unnamed();
    void close_handle();
    void forget_name();

    TempNames names_;
    Resolved target_;  // the target as looked up (Copy and Unpack)
    std::shared_ptr<drives::PendingDirectory> dir_;
    std::string target_name_;  // its name in dir_
    std::string written_;      // Copy: the target as written
    int handle_ = -1;
    bool unnamed_ = false;  // written without a name so far
    std::string temp_;      // the temporary's name in dir_ (Unpack, Hidden) or DOS path (Copy)
};

// Removes the temporaries of earlier unpacks (TempNames::Unpack) in the DOS directory `dir`
// that no live unpack holds: what a killed run (SIGKILL, a power cut) left. The DOS paths in
// `keep` (upper case) stay.
void remove_stale_temporaries(const std::string& dir, const std::set<std::string>& keep);

// For a stop-signal handler: removes the temporary name of the file being unpacked now, if
// any. Async-signal-safe.
void remove_pending_temporary_now();

}  // namespace pc::dosfs
