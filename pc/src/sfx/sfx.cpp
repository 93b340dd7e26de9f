// Self-extracting archives: the machine unpacks an archive program itself. The archive is read
// from its file (through the DOS file services, or a host file) with libarchive and our decoders
// of the old methods; everything it writes goes through the DOS file services. The unpacker's
// parts: the ZIP layout check (sfx_zip.h), the libarchive adapter (archive_source.h), the
// reading thread (entry_reader.h), the stop signals (stop_signals.h) and the plan, check and
// unpack (extractor.h). Here: the archive's command tail and where an archive is started.
#include "pc/sfx.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "extractor.h"
#include "pc/dos.h"
#include "pc/dos_path.h"

namespace pc {

Result<SfxOptions> parse_sfx_tail(std::string_view tail) {
    SfxOptions options;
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
                    return fail("unknown option " + std::string(word));
                }
            }
        } else if (have_target) {
            return fail("more than one target directory");
        } else {
            options.target = std::string(word);
            have_target = true;
        }
    }
    return options;
}

namespace {

// Takes `handle`, the archive opened for reading.
int run_archive(int handle, const std::string& name, std::string_view tail) {
    auto options = parse_sfx_tail(tail);
    if (!options) {
        dos::printf("%s: %s\nUsage: %s [-o] [-d] [target directory]\n", name.c_str(),
                    options.why().c_str(), name.c_str());
        if (handle >= 0) dos::close(handle);
        return 1;
    }
    return sfx::extract(handle, name, std::move(*options));
}

}  // namespace

int run_sfx(const std::filesystem::path& host_path, std::string_view tail) {
    return run_archive(::open(host_path.c_str(), O_RDONLY | O_CLOEXEC),
                       dosfs::upper(host_path.filename().string()), tail);
}

int run_sfx_dos(std::string_view dos_path, std::string_view tail) {
    const std::string path(dos_path);
    const std::size_t cut = path.find_last_of("\\/:");
    const std::string name = dosfs::upper(cut == std::string::npos ? path : path.substr(cut + 1));
    // Through the file services, so that an archive on a disk image reads as one on a folder.
    const int fd = dos::open(path.c_str(), dos::o_rdonly | dos::o_binary);
    if (fd < 0) {
        dos::printf("%s: cannot read the archive: %s\n", name.c_str(),
                    sfx::reason_of(dos::doserrno));
        return 1;
    }
    return run_archive(fd, name, tail);
}

}  // namespace pc
