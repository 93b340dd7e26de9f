// ATTRIB, drive Z:'s external command for file attributes: with no change it lists each
// matching file with its attribute letters in DOS 5's columns and its full DOS path; with
// +R -R +A -A +H -H +S -S it sets them, /S in every directory below too. Hidden and system
// files are found like any other; directories never are. DOS paths throughout.
#include <string>
#include <vector>

#include "handlers.h"
#include "pc/dos.h"
#include "pc/dosfs.h"

namespace cmd {

namespace {

struct AttribRequest {
    unsigned set = 0, clear = 0;  // dos::FA_* bits
    std::string pattern;          // as written; empty for every file here
    bool subdirs = false;
    std::string error;
};

unsigned attribute_bit(char letter) {
    switch (letter) {
        case 'R':
            return dos::FA_RDONLY;
        case 'A':
            return dos::FA_ARCH;
        case 'H':
            return dos::FA_HIDDEN;
        case 'S':
            return dos::FA_SYSTEM;
    }
    return 0;
}

AttribRequest parse_attrib(std::string_view tail) {
    AttribRequest r;
    Words words = split_words(tail);
    for (const auto& sw : words.switches) {
        if (sw != "S") {
            r.error = "Invalid switch - /" + sw;
            return r;
        }
        r.subdirs = true;
    }
    for (const auto& word : words.words) {
        if (word[0] == '+' || word[0] == '-') {
            const unsigned bit = word.size() == 2 ? attribute_bit(upper(word)[1]) : 0;
            // One attribute both set and cleared says nothing DOS could do.
            if (bit == 0 || ((word[0] == '+' ? r.clear : r.set) & bit)) {
                r.error = "Invalid parameter - " + upper(word);
                return r;
            }
            (word[0] == '+' ? r.set : r.clear) |= bit;
        } else if (r.pattern.empty()) {
            r.pattern = word;
        } else {
            r.error = "Too many parameters - " + word;
            return r;
        }
    }
    return r;
}

// "  A  SHR     C:\IO.SYS": the letters in their columns, then the path.
std::string attrib_line(unsigned attrib, const std::string& path) {
    std::string line = "             ";
    if (attrib & dos::FA_ARCH) line[2] = 'A';
    if (attrib & dos::FA_SYSTEM) line[5] = 'S';
    if (attrib & dos::FA_HIDDEN) line[6] = 'H';
    if (attrib & dos::FA_RDONLY) line[7] = 'R';
    return line + path;
}

class AttribRun {
  public:
    AttribRun(const AttribRequest& request, Output& out) : r_(request), out_(out) {}

    // The files of `directory` (absolute) that `name` matches, and with /S those below.
    void directory(const pc::dosfs::DosPath& where, const std::string& name) {
        if (stopped_) return;
        std::string pattern = join_path(where.str(), name);
        const int files = dos::FA_RDONLY | dos::FA_HIDDEN | dos::FA_SYSTEM | dos::FA_ARCH;
        std::vector<dos::ffblk> found;
        dos::ffblk block{};
        if (dos::findfirst(pattern.c_str(), &block, files) == 0) {
            do {
                if (!(block.ff_attrib & (dos::FA_DIREC | dos::FA_LABEL))) found.push_back(block);
            } while (dos::findnext(&block) == 0);
        }
        for (const auto& f : found) {
            if (stopped_) return;
            file(join_path(where.str(), f.ff_name), static_cast<unsigned char>(f.ff_attrib));
        }
        if (!r_.subdirs) return;
        for (const auto& sub : subdirectories(where)) directory(sub, name);
    }

    bool any() const { return matched_; }
    int status() const { return failed_ ? 1 : 0; }

  private:
    void file(const std::string& path, unsigned attrib) {
        matched_ = true;
        if (r_.set == 0 && r_.clear == 0) {
            out_.line(attrib_line(attrib, path));
            return;
        }
        const unsigned kept = dos::FA_RDONLY | dos::FA_HIDDEN | dos::FA_SYSTEM | dos::FA_ARCH;
        const unsigned wanted = ((attrib & kept) | r_.set) & ~r_.clear;
        if (wanted == (attrib & kept)) return;
        if (dos::_dos_setfileattr(path.c_str(), wanted) == 0) return;
        failed_ = true;
        if (dos::doserrno == dos::E_ACCESS_DENIED) {
            out_.line("Access denied - " + path);
            return;
        }
        // The disk itself refuses (write-protected, gone): the other files would say the same.
        out_.line(dos_error_message(path[0], true));
        stopped_ = true;
    }

    const AttribRequest& r_;
    Output& out_;
    bool matched_ = false, failed_ = false, stopped_ = false;
};

}  // namespace

int run_attrib(std::string_view tail, Output& out) {
    AttribRequest r = parse_attrib(tail);
    if (!r.error.empty()) {
        out.line(r.error);
        return 1;
    }
    const char drive = path_drive(r.pattern).value_or(current_drive());
    if (auto problem = drive_problem(drive)) {
        out.line(*problem);
        return 1;
    }
    std::string pattern = r.pattern.empty() || names_directory_only(r.pattern)
                              ? join_path(r.pattern, "*.*")
                              : r.pattern;
    PathParts parts = split_path(pattern);
    pc::dosfs::Resolved where;
    if (pc::dosfs::resolve(parts.directory.empty() ? "." : parts.directory, where) != 0 ||
        !where.is_dir) {
        out.line("Path not found - " + upper(r.pattern));
        return 1;
    }
    AttribRun run(r, out);
    run.directory(where.dos, parts.name);
    if (!run.any()) {
        out.line("File not found - " + upper(r.pattern.empty() ? "*.*" : r.pattern));
        return 1;
    }
    return run.status();
}

}  // namespace cmd
