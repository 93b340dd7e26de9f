// A folder disk as an image (see folder_disk.h): the files in their archive order, each
// parent folder before what it holds, DOS dates from the members' times.
#include "folder_disk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <set>

#include "mkdisks/disk_set.h"
#include "mkdisks/floppy_image.h"
#include "pc/dos_path.h"
#include "sandbox.h"

namespace pc::containers {

namespace {

void dos_time(int64_t t, uint16_t& date, uint16_t& time) {
    const std::time_t when = static_cast<std::time_t>(t);
    std::tm tm{};
    if (!::localtime_r(&when, &tm) || tm.tm_year < 80 || tm.tm_year > 207) {
        date = (0 << 9) | (1 << 5) | 1;  // 1980-01-01, the first date DOS has
        time = 0;
        return;
    }
    date = static_cast<uint16_t>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    time = static_cast<uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
}

bool read_all(int fd, std::vector<uint8_t>& out) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t at = 0;
    while (at < out.size()) {
        ssize_t n = ::pread(fd, out.data() + at, out.size() - at, static_cast<off_t>(at));
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

Result<dosfs::Fd> folder_image(const std::vector<FolderFile>& files) {
    std::vector<mkdisks::ImageEntry> entries;
    std::set<std::string> folders;
    uint16_t newest_date = 0, newest_time = 0;
    for (const FolderFile& f : files) {
        std::string path;
        std::string_view rest = f.path;
        while (!rest.empty()) {
            const auto slash = rest.find('/');
            const std::string_view part = rest.substr(0, slash);
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
            if (part.empty()) continue;
            if (!dosfs::is_dos_name(part))
                return fail(f.path + ": '" + std::string(part) + "' is no DOS name");
            path += dosfs::upper(part);
            if (rest.empty()) break;
            path += '/';
            if (folders.insert(path).second) entries.push_back(mkdisks::ImageEntry{path, {}, 0, 0});
        }
        if (path.empty() || path.back() == '/') continue;
        mkdisks::ImageEntry e{path, {}, 0, 0};
        if (!read_all(f.data_fd, e.data)) return fail(f.path + ": it cannot be read");
        dos_time(f.mtime, e.date, e.time);
        if (e.date > newest_date || (e.date == newest_date && e.time > newest_time)) {
            newest_date = e.date;
            newest_time = e.time;
        }
        entries.push_back(std::move(e));
    }
    auto made = mkdisks::floppy_image("", entries, newest_date, newest_time);
    if (!made) return made.failure();
    const std::vector<uint8_t>& image = *made;
    dosfs::Fd fd = memory_file("dos-folder-disk");
    std::size_t at = 0;
    while (fd && at < image.size()) {
        ssize_t n = ::write(fd.get(), image.data() + at, image.size() - at);
        if (n <= 0) return fail("no room for it here");
        at += static_cast<std::size_t>(n);
    }
    if (!fd) return fail("no room for it here");
    return fd;
}

}  // namespace pc::containers
