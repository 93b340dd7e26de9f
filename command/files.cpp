// The built-in commands that work on files: COPY, DEL/ERASE and TYPE. They speak DOS paths
// and go through the DOS file services (the permission bits and time a copy keeps included).
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "handlers.h"
#include "pc/dos.h"
#include "pc/dosfs.h"
#include "pc/pending_file.h"
#include "pc/pending_writers.h"

namespace cmd {

namespace {

int fail(Output& out, std::string_view message) {
    out.line(message);
    return 1;
}

char drive_of(std::string_view path) {
    return path_drive(path).value_or(current_drive());
}

// The plain files (not directories) a pattern names, as the directory search gives them.
// Leaves dos::doserrno as the search left it when nothing was found.
std::vector<std::string> find_files(const std::string& pattern) {
    std::vector<std::string> names;
    dos::ffblk block{};
    if (dos::findfirst(pattern.c_str(), &block, 0) != 0) return names;
    do {
        if (!(block.ff_attrib & (dos::FA_DIREC | dos::FA_LABEL))) names.emplace_back(block.ff_name);
    } while (dos::findnext(&block) == 0);
    if (names.empty()) dos::doserrno = dos::E_FILE_NOT_FOUND;
    return names;
}

// A pattern for "every file" when `path` names a directory, else the path itself. `listed`
// tells whether the pattern may name many files (DOS then shows each name it handles).
std::string files_pattern(const std::string& path, bool* listed) {
    *listed = has_wildcards(split_path(path).name);
    if (!*listed && is_directory(path)) {
        *listed = true;
        return join_path(path, "*.*");
    }
    return path;
}

// The message for a search that found nothing.
std::string not_found_message(const std::string& written) {
    if (dos::doserrno == dos::E_NOT_READY || dos::doserrno == dos::E_INVALID_DRIVE ||
        dos::doserrno == dos::E_PATH_NOT_FOUND)
        return dos_error_message(drive_of(written), false);
    return "File not found - " + written;
}

bool same_file(const std::string& a, const std::string& b) {
    pc::dosfs::Resolved ra, rb;
    return pc::dosfs::resolve(a, ra) == 0 && pc::dosfs::resolve(b, rb) == 0 && ra.exists &&
           rb.exists && pc::dosfs::same_entry(ra, rb);
}

// A destination being written: it replaces the destination only when complete, so that a
// failed copy (a full disk) leaves neither a half-written file nor a lost old one (the
// pending-file service: written without a name, or under a temporary name beside it).
class Destination {
  public:
    explicit Destination(std::string destination) : destination_(std::move(destination)) {}

    // `looked_up`: the destination as the caller looked it up; `absent` when it is not there.
    bool open(const pc::dosfs::Resolved& looked_up, bool absent, std::string* error) {
        if (file_.open(looked_up, absent, destination_) == 0) return true;
        *error = dos_error_message(drive_of(destination_), true);
        return false;
    }

    // Appends the whole of the open source handle; a text file (`text`) up to its end-of-file
    // mark (Ctrl-Z).
    bool append(int source, bool text, std::string* error) {
        char buf[1 << 16];
        for (;;) {
            int n = dos::read(source, buf, sizeof buf);
            if (n < 0) {
                *error = dos_error_message(drive_of(destination_), false);
                return false;
            }
            if (n == 0) return true;
            std::string_view chunk(buf, static_cast<std::size_t>(n));
            const std::size_t eof = text ? chunk.find('\x1a') : std::string_view::npos;
            if (!write(chunk.substr(0, eof), error)) return false;
            if (eof != std::string_view::npos) return true;
        }
    }

    bool write(std::string_view bytes, std::string* error) {
        if (bytes.empty()) return true;
        if (dos::write(file_.handle(), bytes.data(), static_cast<unsigned>(bytes.size())) !=
            static_cast<int>(bytes.size())) {
            if (dos::doserrno == dos::E_OK) dos::doserrno = dos::E_DISK_FULL;
            *error = dos_error_message(drive_of(destination_), true);
            return false;
        }
        return true;
    }

    void keep_attributes_of(int source) { pc::dosfs::keep_stamp(source, file_.handle()); }

    bool commit(std::string* error) {
        if (file_.commit(true) == 0) return true;
        *error = dos_error_message(drive_of(destination_), true);
        return false;
    }

  private:
    std::string destination_;
    pc::dosfs::PendingFile file_{pc::dosfs::TempNames::Copy};
};

// An open source file.
class SourceFile {
  public:
    explicit SourceFile(const std::string& path)
        : handle_(dos::open(path.c_str(), dos::o_rdonly | dos::o_binary)) {}
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;
    ~SourceFile() {
        if (handle_ >= 0) dos::close(handle_);
    }
    int handle() const { return handle_; }

  private:
    int handle_;
};

// Where COPY puts each file.
struct CopyTarget {
    enum class Kind { Directory, Pattern, File, Null } kind = Kind::Directory;
    std::string path;  // the directory, the pattern or the file

    std::string for_source(const std::string& name) const {
        switch (kind) {
            case Kind::Directory:
                return join_path(path, name);
            case Kind::Pattern: {
                PathParts parts = split_path(path);
                return parts.directory + apply_name_pattern(parts.name, name);
            }
            case Kind::File:
            case Kind::Null:
                return path;
        }
        return path;
    }
};

CopyTarget copy_target(const std::optional<std::string>& destination) {
    if (!destination) return {CopyTarget::Kind::Directory, ""};
    if (is_null_device(*destination)) return {CopyTarget::Kind::Null, *destination};
    if (has_wildcards(split_path(*destination).name))
        return {CopyTarget::Kind::Pattern, *destination};
    if (is_directory(*destination)) return {CopyTarget::Kind::Directory, *destination};
    return {CopyTarget::Kind::File, *destination};
}

// How COPY writes a destination: its sources as text (each up to its Ctrl-Z, one Ctrl-Z
// ending the destination) or byte for byte; `onto_first`: the destination is the first
// source, which is read before it is replaced (COPY A+B).
struct CopyMode {
    bool text = false;
    bool onto_first = false;
};

// Copies the sources (all into `destination` one after another when `sources` has more than
// one); the message of a failure in *error.
bool copy_into(const std::vector<std::string>& sources, const std::string& destination,
               const CopyMode& mode, std::string* error) {
    // Looked up once: a destination not there is none of the sources.
    pc::dosfs::Resolved looked_up;
    const bool resolved = pc::dosfs::resolve(destination, looked_up) == 0;
    if (resolved) pc::dosfs::confirm_absent(looked_up);
    const bool absent = resolved && !looked_up.exists;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (absent || (i == 0 && mode.onto_first) || !same_file(sources[i], destination)) continue;
        *error = sources.size() > 1 ? "Content of destination lost before copy"
                                    : "File cannot be copied onto itself";
        return false;
    }
    Destination target(destination);
    if (!target.open(looked_up, absent, error)) return false;
    for (const auto& path : sources) {
        SourceFile source(path);
        if (source.handle() < 0) {
            *error = dos_error_message(drive_of(path), false);
            return false;
        }
        if (!target.append(source.handle(), mode.text, error)) return false;
        if (sources.size() == 1 && !mode.text) target.keep_attributes_of(source.handle());
    }
    if (mode.text && !target.write("\x1a", error)) return false;
    return target.commit(error);
}

// COPY CON: the lines typed until the end-of-file mark (Ctrl-Z or F6), as a text file.
bool copy_from_console(const std::string& destination, std::string* error) {
    std::string text;
    for (;;) {
        char line[130] = {};
        if (!dos::gets_line(line, sizeof line)) break;
        std::string_view typed(line);
        if (auto eof = typed.find('\x1a'); eof != std::string_view::npos) {
            text += typed.substr(0, eof);
            break;
        }
        text += std::string(typed) + "\r\n";
    }
    pc::dosfs::Resolved looked_up;
    const bool resolved = pc::dosfs::resolve(destination, looked_up) == 0;
    if (resolved) pc::dosfs::confirm_absent(looked_up);
    Destination target(destination);
    if (!target.open(looked_up, resolved && !looked_up.exists, error)) return false;
    return target.write(text + "\x1a", error) && target.commit(error);
}

// Fewer files are copied one by one: the writers are woken for a batch of files (32), and a
// copy of fewer than a few batches (the installer's) gains less than the thread costs.
constexpr std::size_t kManyFiles = 128;
// How far ahead of the file being named copies are started: a few of the writers' batches, so
// that one is being written while the oldest are named; few enough open files. Two writers:
// the second keeps the copy going while the first waits for a processor on a busy machine;
// more gain nothing, they contend for the directory on the host.
constexpr std::size_t kCopiesAhead = 128;
constexpr unsigned kCopyWriters = 2;

// Where copy_ahead() left off: the next file to copy one by one (all done when past the last),
// and whether its name is shown already.
struct LeftOff {
    std::size_t next = 0;
    bool shown = false;
};

// Many files into one directory, each a new name there: the writer thread opens and reads
// each source into an unnamed file while the ones after it are started, and each is named
// in its turn, in order, after a lookup of its own name at that moment, just as one by one. So
// what is shown, and what is on the disk at any moment and after a failure, is what copying
// them one by one gives. Stops at the first file it cannot start that way (a name the
// directory held when the copy began, an overwrite; a source it cannot open), and at the first
// whose writing failed, once the ones started after it are dropped (a full disk is then met as
// one by one): that file and the rest are left to be copied one by one. A failure to name a
// file is the copy's failure, with its message in *error.
LeftOff copy_ahead(const std::vector<std::string>& names, const std::string& directory,
                   const CopyTarget& target, bool listed, Output& out, int* copied,
                   std::string* error) {
    using Step = pc::dosfs::PendingWriters::Outcome::Step;
    LeftOff left;
    pc::dosfs::Resolved beside;  // a lookup in the destination directory, for the writer
    if (pc::dosfs::resolve(target.for_source(names.front()), beside) != 0 ||
        !pc::dosfs::PendingWriters::writes_beside(beside))
        return left;
    const auto held = pc::dosfs::directory_names(beside);
    pc::dosfs::PendingWriters writers(kCopyWriters);
    std::deque<std::size_t> started;
    auto finish_oldest = [&] {
        const std::size_t i = started.front();
        started.pop_front();
        const std::string destination = target.for_source(names[i]);
        pc::dosfs::Resolved at;
        const bool resolved = pc::dosfs::resolve(destination, at) == 0;
        if (resolved) pc::dosfs::confirm_absent(at);
        if (!resolved || at.exists || at.device) {
            left.next = i;
            return false;
        }
        if (listed) out.line(join_path(directory, names[i]));
        const auto outcome = writers.finish_oldest(at, true, pc::dosfs::TempNames::Copy);
        if (outcome.error == 0) {
            ++*copied;
            return true;
        }
        if (outcome.step == Step::Name) {
            dos::doserrno = outcome.error;
            *error = dos_error_message(drive_of(destination), true);
            left.next = names.size();
        } else {
            left = {i, listed};
        }
        return false;
    };
    // The writer opens each source by its DOS name, which is its name on the disk first of all,
    // in the directory of a lookup of the first (a source under another spelling, a link, or
    // whatever the writer cannot open is copied one by one); where the drive does not let it,
    // the source is opened here.
    pc::dosfs::Resolved in;
    const bool looked_in = pc::dosfs::resolve(join_path(directory, names.front()), in) == 0;
    auto start = [&](const std::string& name) {
        if (looked_in && writers.start_copy(beside, in, name)) return true;
        const std::string source = join_path(directory, name);
        const int handle = dos::open(source.c_str(), dos::o_rdonly | dos::o_binary);
        if (handle >= 0 && writers.start_copy(beside, handle)) return true;
        if (handle >= 0) dos::close(handle);
        return false;
    };
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string name = split_path(target.for_source(names[i])).name;
        if (held->may_hold(upper(name)) || !start(names[i])) {
            while (!started.empty())
                if (!finish_oldest()) return left;
            left.next = i;
            return left;
        }
        started.push_back(i);
        while (started.size() >= kCopiesAhead)
            if (!finish_oldest()) return left;
    }
    while (!started.empty())
        if (!finish_oldest()) return left;
    left.next = names.size();
    return left;
}

// Copies each file to its own destination, naming each when `listed`; returns how many.
int copy_each(const std::vector<std::string>& names, const std::string& directory,
              const CopyTarget& target, bool listed, bool ascii, Output& out, std::string* error) {
    int copied = 0;
    LeftOff left;
    // Messages sent to a file could be one of the sources, read at its turn.
    const bool messages_to_file =
        out.handle() >= 0 || (out.is_console() && !pc::dosfs::std_out_is_console());
    if (names.size() >= kManyFiles && !ascii && !messages_to_file &&
        (target.kind == CopyTarget::Kind::Directory || target.kind == CopyTarget::Kind::Pattern)) {
        left = copy_ahead(names, directory, target, listed, out, &copied, error);
        if (!error->empty()) return copied;
    }
    for (std::size_t i = left.next; i < names.size(); ++i) {
        const std::string& name = names[i];
        std::string source = join_path(directory, name);
        if (listed && !(i == left.next && left.shown)) out.line(source);
        if (target.kind == CopyTarget::Kind::Null) {
            if (SourceFile(source).handle() < 0) {
                *error = dos_error_message(drive_of(source), false);
                break;
            }
        } else if (!copy_into({source}, target.for_source(name), CopyMode{ascii, false}, error)) {
            break;
        }
        ++copied;
    }
    return copied;
}

// Many files onto one file name: DOS joins them into it, as text unless /B says otherwise,
// each named as it is read.
int copy_joined(const std::vector<std::string>& sources, const std::string& destination,
                const CopyMode& mode, Output& out, std::string* error) {
    for (const auto& source : sources) out.line(source);
    return copy_into(sources, destination, mode, error) ? 1 : 0;
}

// COPY A+B[+...] [DESTINATION]: every file each source names, joined into the destination (a
// file, or the first source's name in a directory); without one, onto the first source.
int copy_combined(const CopyRequest& request, Output& out, std::string* error) {
    std::vector<std::string> sources;
    std::vector<std::string> written{request.source};
    written.insert(written.end(), request.added.begin(), request.added.end());
    for (const auto& source : written) {
        bool listed = false;
        std::string pattern = files_pattern(source, &listed);
        std::string directory = split_path(pattern).directory;
        for (const auto& name : find_files(pattern)) sources.push_back(join_path(directory, name));
    }
    if (sources.empty()) {
        *error = not_found_message(request.source);
        return 0;
    }
    CopyMode mode{!request.binary, false};
    std::string destination;
    if (!request.destination) {
        destination = sources.front();
        mode.onto_first = true;
    } else if (is_directory(*request.destination)) {
        destination = join_path(*request.destination, split_path(sources.front()).name);
    } else {
        destination = *request.destination;
    }
    mode.onto_first = mode.onto_first || same_file(sources.front(), destination);
    return copy_joined(sources, destination, mode, out, error);
}

}  // namespace

bool is_directory(const std::string& path) {
    if (names_directory_only(path)) return true;
    if (has_wildcards(path)) return false;
    dos::ffblk block{};
    if (dos::findfirst(path.c_str(), &block, dos::FA_DIREC) != 0) return false;
    bool dir = block.ff_attrib & dos::FA_DIREC;
    dos::findclose(&block);
    return dir;
}

bool copy_file(const std::string& source, const std::string& destination, std::string* error) {
    return copy_into({source}, destination, CopyMode{}, error);
}

int cmd_copy(const BuiltinWord& word, Output& out, Session&) {
    // One operation on the disks as they are when it starts: each drive's folder is looked at
    // once, not for every file.
    pc::dosfs::DiskHold hold;
    CopyParse parsed = parse_copy(word.args);
    if (!parsed.request) return fail(out, parsed.error);
    const CopyRequest& request = *parsed.request;
    if (auto problem = drive_problem(drive_of(request.source))) return fail(out, *problem);
    if (request.destination)
        if (auto problem = drive_problem(drive_of(*request.destination), true))
            return fail(out, *problem);

    std::string error;
    int copied = 0;
    if (is_console_device(request.source) && !request.joins()) {
        if (!request.destination) return fail(out, "File cannot be copied onto itself");
        copied = copy_from_console(*request.destination, &error) ? 1 : 0;
        if (!error.empty()) out.line(error);
        out.print("%9d file(s) copied\n", copied);
        return error.empty() ? 0 : 1;
    }
    if (request.joins()) {
        copied = copy_combined(request, out, &error);
        if (!error.empty()) out.line(error);
        out.print("%9d file(s) copied\n", copied);
        return error.empty() ? 0 : 1;
    }

    bool listed = false;
    std::string pattern = files_pattern(request.source, &listed);
    std::vector<std::string> names = find_files(pattern);
    if (names.empty()) {
        out.line(not_found_message(request.source));
        out.print("%9d file(s) copied\n", 0);
        return 1;
    }
    std::string directory = split_path(pattern).directory;
    CopyTarget target = copy_target(request.destination);

    if (target.kind == CopyTarget::Kind::File && names.size() > 1) {
        std::vector<std::string> sources;
        for (const auto& name : names) sources.push_back(join_path(directory, name));
        copied = copy_joined(sources, target.path, CopyMode{!request.binary, false}, out, &error);
    } else {
        copied = copy_each(names, directory, target, listed, request.ascii, out, &error);
    }
    if (!error.empty()) out.line(error);
    out.print("%9d file(s) copied\n", copied);
    return error.empty() ? 0 : 1;
}

int cmd_del(const BuiltinWord& word, Output& out, Session&) {
    Words words = split_words(word.args);
    if (words.words.empty()) return fail(out, "Required parameter missing");
    if (words.words.size() > 1) return fail(out, "Too many parameters - " + words.words[1]);
    const std::string& written = words.words[0];
    if (auto problem = drive_problem(drive_of(written), true)) return fail(out, *problem);
    bool listed = false;
    std::string pattern = files_pattern(written, &listed);
    PathParts parts = split_path(pattern);
    if (parts.name.starts_with('*') && (parts.name.size() == 1 || parts.name.substr(1) == ".*")) {
        Output console = Output::standard();
        console.text("All files in directory will be deleted!\nAre you sure (Y/N)?");
        char answer[16] = {};
        if (!dos::gets_line(answer, sizeof answer) || upper(answer).rfind('Y', 0) != 0) return 0;
    }
    std::vector<std::string> names = find_files(pattern);
    if (names.empty()) {
        std::string message = not_found_message(written);
        return fail(out, message.rfind("File not found", 0) == 0 ? "File not found" : message);
    }
    int status = 0;
    for (const auto& found : names) {
        std::string path = join_path(parts.directory, found);
        if (dos::remove(path.c_str()) != 0) {
            out.line(dos_error_message(drive_of(path), true));
            status = 1;
            if (dos::doserrno == dos::E_WRITE_PROTECTED) break;
        }
    }
    return status;
}

int cmd_type(const BuiltinWord& word, Output& out, Session&) {
    Words words = split_words(word.args);
    if (words.words.empty()) return fail(out, "Required parameter missing");
    if (words.words.size() > 1) return fail(out, "Too many parameters - " + words.words[1]);
    const std::string& path = words.words[0];
    if (has_wildcards(path)) return fail(out, "Invalid filename or file not found");
    if (auto problem = drive_problem(drive_of(path))) return fail(out, *problem);
    SourceFile file(path);
    if (file.handle() < 0) return fail(out, "File not found - " + path);
    // Large pieces: a file on a disk image is read straight into them, a run of clusters at
    // a time.
    std::vector<char> buf(256 * 1024);
    for (int n;
         (n = dos::read(file.handle(), buf.data(), static_cast<unsigned>(buf.size()))) > 0;) {
        std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
        // A text file ends at its end-of-file mark (Ctrl-Z).
        if (auto eof = chunk.find('\x1a'); eof != std::string_view::npos) {
            out.raw(chunk.substr(0, eof));
            break;
        }
        out.raw(chunk);
    }
    return 0;
}

}  // namespace cmd
