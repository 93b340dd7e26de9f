// XCOPY, drive Z:'s external command that copies files and whole directory trees: the files a
// source names (with /S those of every directory below it, with /E also the empty ones) into a
// directory, made when it is missing, or onto one name. Each file is written as COPY writes one
// (it appears only when complete, with its source's date), so a full disk costs the file being
// written and nothing else. DOS paths throughout, as written by the user, upper case when shown.
#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "handlers.h"
#include "pc/conio.h"
#include "pc/dos.h"
#include "pc/dosfs.h"

namespace cmd {

namespace {

// DOS's XCOPY exit codes, which batch files test with IF ERRORLEVEL.
enum Status : int {
    kCopied = 0,
    kNoneFound = 1,
    kStopped = 2,      // Ctrl-C at a question
    kCannotStart = 4,  // the command line, the drives, a cyclic copy, the disk's space
    kWriteFailed = 5,
};

struct XcopyRequest {
    std::string source;
    std::string destination;  // "" when none is given
    bool subdirectories = false, empty_too = false, ask_each = false;
    std::string error;  // not empty: nothing is copied, and this is why
};

XcopyRequest parse_xcopy(std::string_view tail) {
    Words words = split_words(tail);
    XcopyRequest r;
    for (const auto& sw : words.switches) {
        if (sw == "S") {
            r.subdirectories = true;
        } else if (sw == "E") {
            r.empty_too = true;
        } else if (sw == "P") {
            r.ask_each = true;
        } else if (sw != "V") {  // /V: a failed write is reported anyway
            r.error = "Invalid switch - /" + sw;
            return r;
        }
    }
    if (words.words.empty() || words.words.size() > 2) {
        r.error = "Invalid number of parameters";
        return r;
    }
    r.source = words.words[0];
    if (words.words.size() == 2) r.destination = words.words[1];
    return r;
}

// Waits for one of `answers` (upper-case letters), shows it and ends the line; 0 for Ctrl-C
// or a keyboard that has nothing more to give.
char ask_key(Output& out, std::string_view answers) {
    for (;;) {
        int code = conio::getch();
        if (code < 0 || code == 3) {
            out.text("^C\n");
            return 0;
        }
        if (code == 0) {  // an extended key: its scan code follows, and it answers nothing
            if (conio::getch() < 0) return 0;
            continue;
        }
        const char typed = static_cast<char>(code);
        const char key = upper(typed);
        if (answers.find(key) != std::string_view::npos) {
            out.text(std::string(1, typed) + "\n");
            return key;
        }
    }
}

// The absolute form of a DOS path, whether or not it exists yet; nullopt for one DOS refuses.
std::optional<pc::dosfs::DosPath> absolute(const std::string& path) {
    auto parsed = pc::dosfs::parse_path(path.empty() ? "." : path);
    if (!parsed) return std::nullopt;
    const int drive = parsed->drive >= 0 ? parsed->drive : pc::dosfs::current_drive();
    const std::string cwd = pc::dosfs::current_directory(drive).substr(2);
    pc::dosfs::DosPath out;
    if (pc::dosfs::normalize_path(*parsed, drive, cwd, true, out) != 0) return std::nullopt;
    return out;
}

// True when `inner` is `outer` or lies below it.
bool lies_within(const pc::dosfs::DosPath& inner, const pc::dosfs::DosPath& outer) {
    if (inner.drive != outer.drive || inner.parts.size() < outer.parts.size()) return false;
    return std::equal(outer.parts.begin(), outer.parts.end(), inner.parts.begin());
}

// True when the directory `path` is there (the forms that always name one included).
bool directory_exists(const std::string& path) {
    return is_directory(tidy_path(path));
}

// Makes the directory `path` and any missing above it; false when one cannot be made.
bool make_directories(const std::string& path) {
    const std::string tidy = tidy_path(path);
    if (directory_exists(tidy)) return true;
    const std::string parent = tidy_path(split_path(tidy).directory);
    if (!parent.empty() && !make_directories(parent)) return false;
    return dos::mkdir(tidy.c_str()) == 0;
}

// Where the files go.
struct Target {
    enum class Kind { Directory, Pattern, File, Null } kind = Kind::Directory;
    std::string path;  // the directory, the name pattern with its directory, or the file

    // The directory that mirrors the source's directory `below` (a path relative to the
    // source, "" for the source itself).
    std::string directory(const std::string& below) const {
        if (kind == Kind::File || kind == Kind::Null) return split_path(path).directory;
        const std::string top = kind == Kind::Directory ? path : split_path(path).directory;
        return below.empty() ? top : join_path(top, below);
    }
    // Whether the source's directories are made again below the target.
    bool mirrors() const { return kind == Kind::Directory || kind == Kind::Pattern; }
    std::string for_file(const std::string& below, const std::string& name) const {
        switch (kind) {
            case Kind::Directory:
                return join_path(directory(below), name);
            case Kind::Pattern:
                return join_path(directory(below), apply_name_pattern(split_path(path).name, name));
            case Kind::File:
            case Kind::Null:
                break;
        }
        return path;
    }
};

// One XCOPY run over the source tree.
class Run {
  public:
    Run(const XcopyRequest& request, Target target, std::string pattern, Output& out)
        : request_(request), target_(std::move(target)), pattern_(std::move(pattern)), out_(out) {}

    // Copies the matching files of the source directory `from` (as written) and, with /S, of
    // the directories below it; `below` is `from` relative to the source. False once the run
    // has to end (a failure, or Ctrl-C), with the status set.
    bool copy_directory(const std::string& from, const std::string& below) {
        std::vector<std::string> files, directories;
        if (!list(from, files, directories)) return below.empty() ? not_found_at_top() : true;
        found_ += static_cast<int>(files.size());
        if (target_.mirrors() &&
            (!files.empty() || (request_.empty_too && request_.subdirectories)) &&
            !make_directories(target_.directory(below)))
            return fail("Unable to create directory", kCannotStart);
        for (const auto& name : files)
            if (!copy_file_named(from, below, name)) return false;
        if (!request_.subdirectories) return true;
        for (const auto& name : directories)
            if (!copy_directory(join_path(from, name),
                                below.empty() ? name : join_path(below, name)))
                return false;
        return true;
    }

    int copied() const { return copied_; }
    int found() const { return found_; }
    int status() const { return status_; }

  private:
    // The plain files of `from` that match the pattern and, for /S, all its directories, in
    // the order the directory search gives them. False when `from` cannot be searched.
    bool list(const std::string& from, std::vector<std::string>& files,
              std::vector<std::string>& directories) {
        dos::ffblk block{};
        const std::string files_pattern = join_path(from, pattern_);
        if (dos::findfirst(files_pattern.c_str(), &block, 0) == 0) {
            do {
                if (!(block.ff_attrib & (dos::FA_DIREC | dos::FA_LABEL)))
                    files.emplace_back(block.ff_name);
            } while (dos::findnext(&block) == 0);
        } else if (dos::doserrno != dos::E_FILE_NOT_FOUND &&
                   dos::doserrno != dos::E_NO_MORE_FILES) {
            search_error_ = dos::doserrno;
            return false;
        }
        if (!request_.subdirectories) return true;
        const std::string all = join_path(from, "*.*");
        if (dos::findfirst(all.c_str(), &block, dos::FA_DIREC) != 0) return true;
        do {
            const std::string name = block.ff_name;
            if ((block.ff_attrib & dos::FA_DIREC) && name != "." && name != "..")
                directories.push_back(name);
        } while (dos::findnext(&block) == 0);
        return true;
    }

    // The source's own directory could not be searched: DOS's message for why.
    bool not_found_at_top() {
        dos::doserrno = search_error_;
        const char drive = path_drive(request_.source).value_or(current_drive());
        std::string message = dos::doserrno == dos::E_PATH_NOT_FOUND
                                  ? "Invalid path"
                                  : dos_error_message(drive, false);
        return fail(message, kCannotStart);
    }

    bool copy_file_named(const std::string& from, const std::string& below,
                         const std::string& name) {
        const std::string source = join_path(from, name);
        const std::string destination = target_.for_file(below, name);
        const bool onto_null = target_.kind == Target::Kind::Null;
        if (!onto_null && same_file(source, destination))
            return fail("File cannot be copied onto itself", kCannotStart);
        if (request_.ask_each) {
            out_.text(upper(source) + " (Y/N)?");
            const char answer = ask_key(out_, "YN");
            if (answer == 0) {
                status_ = kStopped;
                return false;
            }
            if (answer == 'N') return true;
        } else {
            out_.line(upper(source));
        }
        std::string error;
        if (onto_null) {
            dos::ffblk block{};
            if (dos::findfirst(source.c_str(), &block, 0) != 0)
                return fail(dos_error_message(drive_of(source), false), kWriteFailed);
            dos::findclose(&block);
        } else if (!copy_file(source, destination, &error)) {
            return fail(error, error == "Insufficient disk space" ? kCannotStart : kWriteFailed);
        }
        ++copied_;
        return true;
    }

    static char drive_of(const std::string& path) {
        return path_drive(path).value_or(current_drive());
    }

    static bool same_file(const std::string& a, const std::string& b) {
        pc::dosfs::Resolved ra, rb;
        return pc::dosfs::resolve(a, ra) == 0 && pc::dosfs::resolve(b, rb) == 0 && ra.exists &&
               rb.exists && pc::dosfs::same_entry(ra, rb);
    }

    bool fail(const std::string& message, int status) {
        out_.line(message);
        status_ = status;
        return false;
    }

    const XcopyRequest& request_;
    Target target_;
    std::string pattern_;
    Output& out_;
    int copied_ = 0, found_ = 0;
    int status_ = kCopied;
    int search_error_ = dos::E_OK;
};

// Where the files go, as the destination says: a directory (one that does not exist yet when
// the name ends in '\'), a name pattern, one file, or the null device. A name that is not
// there is a file for a single source file; for more, the user says which it is, as DOS asks.
std::optional<Target> choose_target(const XcopyRequest& r, bool many, Output& out, int* status) {
    const std::string& d = r.destination;
    if (d.empty()) return Target{Target::Kind::Directory, current_directory(current_drive())};
    if (is_null_device(d)) return Target{Target::Kind::Null, d};
    if (has_wildcards(split_path(d).name)) return Target{Target::Kind::Pattern, d};
    if (names_directory_only(d) || is_directory(d)) return Target{Target::Kind::Directory, d};
    if (!many || path_exists(d)) return Target{Target::Kind::File, d};
    out.line("Does " + upper(d) + " specify a file name");
    out.line("or directory name on the target");
    out.text("(F = file, D = directory)?");
    switch (ask_key(out, "FD")) {
        case 'F':
            return Target{Target::Kind::File, d};
        case 'D':
            return Target{Target::Kind::Directory, d};
        default:
            *status = kStopped;
            return std::nullopt;
    }
}

}  // namespace

int run_xcopy(std::string_view tail, Output& out) {
    XcopyRequest request = parse_xcopy(tail);
    if (!request.error.empty()) {
        out.line(request.error);
        return kCannotStart;
    }
    // One operation on the disks as they are when it starts.
    pc::dosfs::DiskHold hold;
    const char source_drive = path_drive(request.source).value_or(current_drive());
    if (auto problem = drive_problem(source_drive)) {
        out.line(*problem);
        return kCannotStart;
    }
    if (!request.destination.empty() && !is_null_device(request.destination)) {
        const char drive = path_drive(request.destination).value_or(current_drive());
        if (auto problem = drive_problem(drive, true)) {
            out.line(*problem);
            return kCannotStart;
        }
    }

    // A directory stands for every file in it.
    const bool whole_directory =
        !has_wildcards(request.source) &&
        (names_directory_only(request.source) || is_directory(request.source));
    const std::string from =
        whole_directory ? request.source : split_path(request.source).directory;
    const std::string pattern = whole_directory ? "*.*" : split_path(request.source).name;
    const bool many = whole_directory || has_wildcards(pattern) || request.subdirectories;

    int status = kCopied;
    auto target = choose_target(request, many, out, &status);
    if (!target) return status;

    // With /S a destination in the source's tree would be copied into itself without end.
    if (request.subdirectories && target->kind != Target::Kind::Null) {
        auto source_at = absolute(tidy_path(from));
        auto target_at = absolute(tidy_path(target->directory("")));
        if (source_at && target_at && lies_within(*target_at, *source_at)) {
            out.line("Cannot perform a cyclic copy");
            return kCannotStart;
        }
    }

    out.line("Reading source file(s)...");
    Run run(request, *target, pattern, out);
    run.copy_directory(from, "");
    if (run.status() == kCopied && run.found() == 0) {
        out.line("File not found - " + upper(request.source));
        status = kNoneFound;
    } else {
        status = run.status();
    }
    if (status != kStopped) out.print("%9d File(s) copied\n", run.copied());
    return status;
}

}  // namespace cmd
