// The pending-file service (pc/pending_file.h) over the drive interface: the protocol is here
// once, each step is the drive backend's (drives/drive.h: PendingDirectory), and the three
// kinds of temporary names differ only in how they are made and replaced.
#include "pc/pending_file.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "drives/drive.h"
#include "pc/dos.h"

namespace pc::dosfs {

namespace {

// The named temporary of an unpack, for the stop signals: it goes before the process ends.
// Plain storage, as a signal handler may read it.
struct SignalTemp {
    volatile sig_atomic_t dir_fd = -1;
    char name[16] = {};
};
SignalTemp g_signal_temp;

int failed(int code) {
    dos::doserrno = code;
    return code;
}

// The DOS path of `name` beside the DOS path `path`: in the directory it names (up to its
// last separator, or its drive).
std::string beside(std::string_view path, const std::string& name) {
    const auto slash = path.find_last_of("\\/");
    if (slash != std::string_view::npos) return std::string(path.substr(0, slash + 1)) + name;
    const bool drive = path.size() >= 2 && path[1] == ':' &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    return (drive ? std::string(path.substr(0, 2)) : std::string()) + name;
}

// Exactly the names the unpacker gives its temporaries: ~SFX, four digits, .TMP.
bool is_unpack_temp(std::string_view name) {
    if (name.size() != 12 || name.substr(0, 4) != "~SFX" || name.substr(8) != ".TMP") return false;
    return std::all_of(name.begin() + 4, name.begin() + 8,
                       [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

int PendingFile::open(const Resolved& target, bool unnamed, std::string written) {
    discard();
    target_ = target;
    target_name_ = target.name;
    written_ = written.empty() ? target.dos.str() : std::move(written);
    if (names_ == TempNames::Copy) {
        if (unnamed && !target.device && !target.dos.parts.empty()) {
            int e = target.readonly_drive ? dos::E_WRITE_PROTECTED
                    : target.exists       ? dos::E_ACCESS_DENIED
                                    : drives::drive_of(target).pending_directory(target, dir_);
            std::unique_ptr<drives::OpenFile> file;
            if (!e) e = dir_->open_unnamed(file);
            if (!e) {
                handle_ = drives::install(std::move(file));
                unnamed_ = true;
                return dos::E_OK;
            }
            if (e != dos::E_INVALID_FUNCTION) return failed(e);
        }
        return copy_named();
    }
    drives::drive_of(target_).confirm_absent(target_);
    target_name_ = target_.name;
    if (target.readonly_drive) return failed(dos::E_WRITE_PROTECTED);
    if (int e = drives::drive_of(target_).pending_directory(target_, dir_)) return failed(e);
    if (unnamed) {
        std::unique_ptr<drives::OpenFile> file;
        const int e = dir_->open_unnamed(file);
        if (!e) {
            handle_ = drives::install(std::move(file));
            unnamed_ = true;
            return dos::E_OK;
        }
        if (e != dos::E_INVALID_FUNCTION) return failed(e);
    }
    // No unnamed files on this disk: a named temporary from the start.
    return make_named(false);
}

int PendingFile::open_in(std::shared_ptr<drives::PendingDirectory> dir, std::string target_name) {
    discard();
    dir_ = std::move(dir);
    target_name_ = std::move(target_name);
    return make_named(false);
}

int PendingFile::adopt(const Resolved& target, std::unique_ptr<drives::OpenFile> file) {
    discard();
    target_ = target;
    written_ = target.dos.str();
    drives::drive_of(target_).confirm_absent(target_);
    target_name_ = target_.name;
    if (target.readonly_drive) return failed(dos::E_WRITE_PROTECTED);
    if (int e = drives::drive_of(target_).pending_directory(target_, dir_)) return failed(e);
    handle_ = drives::install(std::move(file));
    unnamed_ = true;
    return dos::E_OK;
}

// Copy: the first free ~CPnnnnn.$$$ beside the target, made through the DOS services.
int PendingFile::copy_named() {
    for (unsigned n = static_cast<unsigned>(::getpid()) % 100000, tries = 0; tries < 100;
         ++tries, n = (n + 1) % 100000) {
        char name[16];
        std::snprintf(name, sizeof name, "~CP%05u.$$$", n);
        temp_ = beside(written_, name);
        handle_ =
            dos::open(temp_.c_str(), dos::o_wronly | dos::o_creat | dos::o_excl | dos::o_binary);
        if (handle_ >= 0 || dos::doserrno != dos::E_FILE_EXISTS) break;
    }
    if (handle_ < 0) {
        temp_.clear();
        return dos::doserrno;
    }
    return dos::E_OK;
}

// Copy: the unnamed file under a free ~CPnnnnn.$$$ beside the target (the target appeared
// meanwhile, and is replaced as any existing one is).
int PendingFile::copy_name_unnamed() {
    drives::OpenFile* file = drives::file_of(handle_);
    for (unsigned n = static_cast<unsigned>(::getpid()) % 100000, tries = 0; file && tries < 100;
         ++tries, n = (n + 1) % 100000) {
        char name[16];
        std::snprintf(name, sizeof name, "~CP%05u.$$$", n);
        const std::string temp = beside(written_, name);
        Resolved at;
        if (resolve(temp, at) != 0) break;
        if (at.exists) continue;
        std::shared_ptr<drives::PendingDirectory> dir;
        int e = drives::drive_of(at).pending_directory(at, dir);
        if (!e) e = dir->link(*file, at.name, false);
        if (!e) {
            temp_ = temp;
            unnamed_ = false;
            return dos::E_OK;
        }
        dos::doserrno = e;
        if (e != dos::E_FILE_EXISTS) break;
    }
    return dos::doserrno;
}

// Unpack and Hidden: a free temporary name in the directory: a new file, or (`link`) the
// unnamed one linked there.
int PendingFile::make_named(bool link) {
    const bool hidden = names_ == TempNames::Hidden;
    const int count = hidden ? 100 : 10000;
    const std::string target = upper(target_name_);
    for (int n = 0; n < count; ++n) {
        std::array<char, 32> name{};
        if (hidden)
            std::snprintf(name.data(), name.size(), ".~dos%d.%d", static_cast<int>(::getpid()), n);
        else
            std::snprintf(name.data(), name.size(), "~SFX%04d.TMP", n);
        if (!hidden && target == name.data()) continue;  // an entry may carry such a name
        if (!hidden) {
            std::memcpy(g_signal_temp.name, name.data(), sizeof g_signal_temp.name);
            g_signal_temp.dir_fd = dir_->signal_dir_fd();
        }
        int e;
        if (link) {
            // Held before it has a name: no unpack takes a live one for a stale one.
            drives::OpenFile* file = drives::file_of(handle_);
            file->hold();
            e = dir_->link(*file, name.data(), true);
        } else {
            std::unique_ptr<drives::OpenFile> file;
            e = dir_->create(name.data(), hidden ? 0600 : 0666, file);
            if (!e) {
                if (!hidden) file->hold();
                close_handle();
                handle_ = drives::install(std::move(file));
            }
        }
        if (!e) {
            temp_ = name.data();
            unnamed_ = false;
            return dos::E_OK;
        }
        g_signal_temp.dir_fd = -1;
        if (e != dos::E_FILE_EXISTS) return failed(e);
    }
    return failed(dos::E_ACCESS_DENIED);
}

int PendingFile::commit(bool replace) {
    if (handle_ < 0) return failed(dos::E_INVALID_HANDLE);
    if (names_ == TempNames::Copy) {
        if (unnamed_) {
            int e = dir_->link(*drives::file_of(handle_), target_name_, false);
            if (!e) {
                unnamed_ = false;
                close_handle();
                return dos::E_OK;
            }
            if (e != dos::E_FILE_EXISTS) return failed(e);
            if (int e2 = copy_name_unnamed()) return e2;
        }
        close_handle();
        const std::string& destination = written_;
        if (dos::access(destination.c_str(), 0) == 0 && dos::remove(destination.c_str()) != 0)
            return dos::doserrno;
        if (dos::rename(temp_.c_str(), destination.c_str()) != 0) return dos::doserrno;
        temp_.clear();
        return dos::E_OK;
    }
    if (temp_.empty()) {
        // A new name is given in one step (and checked to lie inside the drive, the memory of
        // the directory's names following); only a file to replace needs a temporary name
        // first, for the moment until the rename.
        const int e = dir_->link(*drives::file_of(handle_), target_name_, false);
        if (!e) {
            unnamed_ = false;
            close_handle();
            return dos::E_OK;
        }
        if (e != dos::E_FILE_EXISTS) return failed(e);
        if (!replace) return failed(dos::E_FILE_EXISTS);
        // The directory was looked up when the file was opened: before anything in it is
        // replaced, it must still lie inside the drive.
        if (!dir_->inside()) return failed(dos::E_ACCESS_DENIED);
        if (int e2 = make_named(true)) return e2;
    } else if (!dir_->inside()) {
        return failed(dos::E_ACCESS_DENIED);
    }
    if (int e = dir_->rename(temp_, target_name_, replace)) return failed(e);
    forget_name();
    close_handle();
    return dos::E_OK;
}

void PendingFile::close_handle() {
    if (handle_ >= 0) dos::close(handle_);
    handle_ = -1;
}

void PendingFile::forget_name() {
    if (names_ == TempNames::Unpack) g_signal_temp.dir_fd = -1;
    temp_.clear();
}

void PendingFile::discard() {
    close_handle();
    if (!temp_.empty()) {
        if (names_ == TempNames::Copy)
            dos::remove(temp_.c_str());
        else if (dir_)
            dir_->remove(temp_);
    }
    forget_name();
    unnamed_ = false;
}

void remove_stale_temporaries(const std::string& dir, const std::set<std::string>& keep) {
    auto join = [&dir](const std::string& name) {
        if (dir.empty()) return name;
        const char last = dir.back();
        return last == '\\' || last == '/' || last == ':' ? dir + name : dir + "\\" + name;
    };
    dos::ffblk block;
    std::vector<std::string> found;
    for (int rc = dos::findfirst(join("~SFX????.TMP").c_str(), &block, 0); rc == 0;
         rc = dos::findnext(&block))
        found.emplace_back(block.ff_name);
    for (const std::string& name : found) {
        const std::string path = join(name);
        if (!is_unpack_temp(name) || keep.count(upper(path))) continue;
        Resolved r;
        if (resolve(path, r) != dos::E_OK || !r.exists || r.is_dir || r.readonly_drive) continue;
        drives::drive_of(r).remove_if_unheld(r);
    }
}

void remove_pending_temporary_now() {
    if (g_signal_temp.dir_fd >= 0) ::unlinkat(g_signal_temp.dir_fd, g_signal_temp.name, 0);
}

}  // namespace pc::dosfs
