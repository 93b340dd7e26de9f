// Self-extracting archives: the machine unpacks an archive program itself. The archive is read
// from its host file with libarchive (the ZIP's central directory, so the DOS program in front
// does not matter); everything it writes goes through the DOS file services, so targets are DOS
// paths and the drive's name rules, sandbox and write protection apply.
//
// Safety: every entry is checked before anything is written (names, links, existing files and
// directories in the way), so a refused archive changes nothing. Each file is written under a
// temporary name in its target directory and renamed when complete; a failed write removes it, so
// no partial file remains.
#include "pc/sfx.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "pc/dos.h"
#include "pc/dosfs.h"

namespace pc {

namespace {

constexpr std::size_t kChunk = 16 * 1024;

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

const char* reason_of(int doserr) {
    static constexpr std::pair<int, const char*> reasons[] = {
        {dos::E_DISK_FULL, "disk full"},
        {dos::E_WRITE_PROTECTED, "write-protected drive"},
        {dos::E_ACCESS_DENIED, "access denied"},
        {dos::E_PATH_NOT_FOUND, "path not found"},
        {dos::E_FILE_NOT_FOUND, "file not found"},
        {dos::E_INVALID_DRIVE, "invalid drive"},
        {dos::E_NOT_READY, "drive not ready"},
        {dos::E_INVALID_NAME, "invalid name"},
        {dos::E_FILE_EXISTS, "file exists"},
        {dos::E_TOO_MANY_OPEN, "too many open files"},
    };
    for (const auto& [code, text] : reasons)
        if (code == doserr) return text;
    return "write fault";
}

// An entry as it will be unpacked: its DOS name parts and where it lands.
struct Planned {
    std::string name;                // as stored, for messages
    std::vector<std::string> parts;  // directories and the file name
    bool directory = false;
    std::string target;    // DOS path of the file (empty: nothing to do)
    la_int64_t size = -1;  // the size the archive declares, -1 when it does not say
};

enum class OnDisk { Nothing, File, Directory };

OnDisk on_disk(const std::string& dos_path) {
    dosfs::Resolved r;
    if (dosfs::resolve(dos_path, r) != dos::E_OK || !r.exists) return OnDisk::Nothing;
    return r.is_dir ? OnDisk::Directory : OnDisk::File;
}

// Why an entry name may not be unpacked, or nullopt when it is safe.
std::optional<std::string> check_entry_name(std::string_view name,
                                            std::vector<std::string>& parts) {
    if (name.empty()) return "an empty name";
    if (name.front() == '/' || name.front() == '\\') return "an absolute path";
    if (name.find(':') != std::string_view::npos) return "a drive";
    parts.clear();
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(start, end - start);
        if (part == "..") return "a path leading out of the target";
        if (!part.empty()) {
            if (!dosfs::is_dos_name(part)) return "a name that is not a DOS name";
            parts.push_back(upper(part));
        } else if (end != name.size()) {
            return "an empty directory name";
        }
        start = end + 1;
    }
    if (parts.empty()) return "an empty name";
    return std::nullopt;
}

// DOS path of `name` inside `dir` ("" = current directory, "C:", "C:\", "C:\HX").
std::string join(const std::string& dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    const char last = dir.back();
    if (last == '\\' || last == '/' || last == ':') return dir + std::string(name);
    return dir + "\\" + std::string(name);
}

// The target as given, without trailing separators; a root (\ or C:\) keeps its one.
std::string normal_target(std::string target) {
    const std::size_t root = target.size() >= 2 && target[1] == ':' ? 3 : 1;
    while (target.size() > root && (target.back() == '\\' || target.back() == '/'))
        target.pop_back();
    return target;
}

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

ArchivePtr open_archive(const std::filesystem::path& host_path, std::string& error) {
    ArchivePtr a(archive_read_new());
    // Seekable ZIP reading starts from the end of central directory record and the offsets in
    // it, so the DOS program in front of the ZIP is simply skipped.
    archive_read_support_format_zip_seekable(a.get());
    if (archive_read_open_filename(a.get(), host_path.c_str(), kChunk) != ARCHIVE_OK) {
        const char* why = archive_error_string(a.get());
        error = why ? why : "not a ZIP archive";
        return nullptr;
    }
    return a;
}

class Extractor {
  public:
    Extractor(std::string archive_name, SfxOptions options)
        : name_(std::move(archive_name)), options_(std::move(options)) {
        options_.target = normal_target(options_.target);
    }

    int run(const std::filesystem::path& host_path) {
        if (!plan(host_path)) return 1;
        return unpack(host_path) ? 0 : 1;
    }

  private:
    void say_damaged(archive* a) {
        const char* why = archive_error_string(a);
        dos::printf("%s: damaged archive: %s\n", name_.c_str(), why ? why : "unreadable");
    }

    // Read every entry header and decide what each becomes; refuse the archive when any entry
    // is unsafe or would replace a file without -o.
    bool plan(const std::filesystem::path& host_path) {
        std::string error;
        ArchivePtr a = open_archive(host_path, error);
        if (!a) {
            dos::printf("%s: damaged archive: %s\n", name_.c_str(), error.c_str());
            return false;
        }
        bool ok = true;
        archive_entry* entry = nullptr;
        for (;;) {
            const int rc = archive_read_next_header(a.get(), &entry);
            if (rc == ARCHIVE_EOF) break;
            if (rc < ARCHIVE_WARN) {
                say_damaged(a.get());
                return false;
            }
            Planned p;
            const char* raw = archive_entry_pathname(entry);
            p.name = raw ? raw : "?";
            const auto type = archive_entry_filetype(entry);
            std::optional<std::string> why;
            if (!raw) {
                why = "a name that cannot be read";
            } else if (archive_entry_hardlink(entry) || archive_entry_symlink(entry) ||
                       type == AE_IFLNK) {
                why = "a link";
            } else if (type != AE_IFREG && type != AE_IFDIR) {
                why = "not a plain file or directory";
            } else if (archive_entry_is_encrypted(entry)) {
                why = "encrypted";
            } else {
                why = check_entry_name(p.name, p.parts);
            }
            if (why) {
                dos::printf("%s: entry refused, %s: %s\n", name_.c_str(), why->c_str(),
                            p.name.c_str());
                ok = false;
            } else {
                p.directory = type == AE_IFDIR;
                p.target = target_of(p);
                if (archive_entry_size_is_set(entry)) p.size = archive_entry_size(entry);
            }
            planned_.push_back(std::move(p));
        }
        return ok && check_targets();
    }

    // Where everything lands: the target must be a directory, and no name may be wanted as a
    // file and as a directory, by two entries or by an entry and what the disk holds. Files
    // already there are replaced only with -o and only when they may be written; two entries
    // landing on one name (flat) count as replacing a file.
    bool check_targets() {
        const std::string into = options_.target.empty() ? "." : options_.target;
        dosfs::Resolved where;
        int e = dosfs::resolve(into, where);
        if (e == dos::E_OK && !(where.exists && where.is_dir)) e = dos::E_PATH_NOT_FOUND;
        if (e != dos::E_OK) {
            dos::printf("%s: cannot unpack into %s: %s\n", name_.c_str(), into.c_str(),
                        reason_of(e));
            return false;
        }
        std::map<std::string, std::string> dirs;  // upper case -> as written
        for (const Planned& p : planned_) {
            if (p.target.empty()) continue;
            if (p.directory) dirs.emplace(upper(p.target), p.target);
            std::string path = options_.target;
            for (std::size_t i = 0; options_.directories && i + 1 < p.parts.size(); ++i) {
                path = join(path, p.parts[i]);
                dirs.emplace(upper(path), path);
            }
        }
        bool ok = true;
        auto refuse = [&](const std::string& path, const char* why) {
            dos::printf("%s: %s %s\n", name_.c_str(), path.c_str(), why);
            ok = false;
        };
        for (const auto& [key, path] : dirs)
            if (on_disk(path) == OnDisk::File) refuse(path, "is a file, not a directory");
        std::set<std::string> files;
        for (const Planned& p : planned_) {
            if (p.directory || p.target.empty()) continue;
            const std::string key = upper(p.target);
            const bool twice = !files.insert(key).second;
            const OnDisk there = on_disk(p.target);
            if (dirs.count(key))
                refuse(p.target, "is both a file and a directory in the archive");
            else if (there == OnDisk::Directory)
                refuse(p.target, "is a directory, not replaced by a file");
            else if (!options_.overwrite && (twice || there == OnDisk::File))
                refuse(p.target, "exists, not replaced (-o replaces it)");
            else if (there == OnDisk::File && !where.readonly_drive &&
                     dos::access(p.target.c_str(), 2) != 0)
                refuse(p.target, "is read-only, not replaced");
        }
        return ok;
    }

    std::string target_of(const Planned& p) const {
        if (!options_.directories) {
            if (p.directory) return {};
            return join(options_.target, p.parts.back());
        }
        std::string path = options_.target;
        for (const std::string& part : p.parts) path = join(path, part);
        return path;
    }

    bool make_directories(const Planned& p) {
        if (!options_.directories) return true;
        const std::size_t count = p.directory ? p.parts.size() : p.parts.size() - 1;
        std::string path = options_.target;
        for (std::size_t i = 0; i < count; ++i) {
            path = join(path, p.parts[i]);
            if (dos::access(path.c_str(), 0) == 0) continue;
            if (dos::mkdir(path.c_str()) != 0) {
                dos::printf("%s: cannot make directory %s: %s\n", name_.c_str(), path.c_str(),
                            reason_of(dos::doserrno));
                return false;
            }
        }
        return true;
    }

    // A fresh name in the directory of `target` for writing before the rename.
    int create_temporary(const std::string& target, std::string& temp) {
        const auto cut = target.find_last_of("\\/:");
        const std::string dir = cut == std::string::npos ? "" : target.substr(0, cut + 1);
        for (int n = 0; n < 10000; ++n) {
            std::array<char, 16> name{};
            std::snprintf(name.data(), name.size(), "~SFX%04d.TMP", n);
            temp = dir + name.data();
            if (upper(temp) == upper(target)) continue;  // an entry may carry such a name
            const int h =
                dos::open(temp.c_str(), dos::o_wronly | dos::o_creat | dos::o_excl | dos::o_binary);
            if (h >= 0 || dos::doserrno != dos::E_FILE_EXISTS) return h;
        }
        return -1;
    }

    bool unpack_file(archive* a, const Planned& p) {
        std::string temp;
        const int h = create_temporary(p.target, temp);
        if (h < 0) {
            dos::printf("%s: cannot create %s: %s\n", name_.c_str(), p.target.c_str(),
                        reason_of(dos::doserrno));
            return false;
        }
        auto fail = [&](const std::string& why, bool open) {
            if (open) dos::close(h);
            dos::remove(temp.c_str());
            dos::printf("%s: %s not unpacked: %s\n", name_.c_str(), p.target.c_str(), why.c_str());
            return false;
        };
        std::vector<char> buffer(kChunk);
        la_int64_t written = 0;
        for (;;) {
            const la_ssize_t got = archive_read_data(a, buffer.data(), buffer.size());
            if (got == 0) break;
            if (got < 0) {
                const char* why = archive_error_string(a);
                return fail(std::string("damaged archive: ") + (why ? why : "unreadable"), true);
            }
            // Never more than the entry declares: a lying header must not fill the disk.
            written += got;
            if (p.size >= 0 && written > p.size)
                return fail("damaged archive: more data than declared", true);
            const int put = dos::write(h, buffer.data(), static_cast<unsigned>(got));
            if (put != got) return fail(put < 0 ? reason_of(dos::doserrno) : "disk full", true);
        }
        if (dos::close(h) != 0) return fail(reason_of(dos::doserrno), false);
        if (dos::access(p.target.c_str(), 0) == 0 && dos::remove(p.target.c_str()) != 0)
            return fail(std::string("cannot replace it: ") + reason_of(dos::doserrno), false);
        if (dos::rename(temp.c_str(), p.target.c_str()) != 0)
            return fail(reason_of(dos::doserrno), false);
        dos::printf("  unpacked: %s\n", p.target.c_str());
        return true;
    }

    bool unpack(const std::filesystem::path& host_path) {
        std::string error;
        ArchivePtr a = open_archive(host_path, error);
        if (!a) {
            dos::printf("%s: damaged archive: %s\n", name_.c_str(), error.c_str());
            return false;
        }
        archive_entry* entry = nullptr;
        for (const Planned& p : planned_) {
            if (archive_read_next_header(a.get(), &entry) < ARCHIVE_WARN) {
                say_damaged(a.get());
                return false;
            }
            if (p.target.empty()) continue;
            if (!make_directories(p)) return false;
            if (!p.directory && !unpack_file(a.get(), p)) return false;
        }
        return true;
    }

    std::string name_;
    SfxOptions options_;
    std::vector<Planned> planned_;
};

}  // namespace

bool parse_sfx_tail(std::string_view tail, SfxOptions& options, std::string& error) {
    options = SfxOptions{};
    bool have_target = false;
    std::size_t at = 0;
    while (at < tail.size()) {
        if (tail[at] == ' ' || tail[at] == '\t' || tail[at] == '\r' || tail[at] == '\n') {
            ++at;
            continue;
        }
        const std::size_t end = std::min(tail.find_first_of(" \t\r\n", at), tail.size());
        const std::string_view word = tail.substr(at, end - at);
        at = end;
        if (word.size() > 1 && word.front() == '-') {
            for (char c : word.substr(1)) {
                if (c == 'o' || c == 'O') {
                    options.overwrite = true;
                } else if (c == 'd' || c == 'D') {
                    options.directories = true;
                } else {
                    error = "unknown option " + std::string(word);
                    return false;
                }
            }
        } else if (have_target) {
            error = "more than one target directory";
            return false;
        } else {
            options.target = std::string(word);
            have_target = true;
        }
    }
    return true;
}

int run_sfx(const std::filesystem::path& host_path, std::string_view tail) {
    const std::string name = upper(host_path.filename().string());
    SfxOptions options;
    std::string error;
    if (!parse_sfx_tail(tail, options, error)) {
        dos::printf("%s: %s\nUsage: %s [-o] [-d] [target directory]\n", name.c_str(), error.c_str(),
                    name.c_str());
        return 1;
    }
    return Extractor(name, std::move(options)).run(host_path);
}

}  // namespace pc
