// Self-extracting archives: a small DOS program followed by a ZIP whose offsets count from the
// start of the file. The machine unpacks them itself, through the DOS file services.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pc {

struct SfxOptions {
    bool overwrite = false;      // -o: replace existing files without asking
    bool directories = false;    // -d: recreate the stored directories
    std::string target;          // DOS directory; empty = the current directory
};

// Parse the command tail of an archive run ("-o -d D:\HX\"). Returns false with a message.
bool parse_sfx_tail(std::string_view tail, SfxOptions& options, std::string& error);

// Unpack the archive at `host_path`. Messages go to DOS standard output. Returns the exit
// status: 0 when every entry was unpacked, non-zero otherwise (no half-written file stays).
int run_sfx(const std::filesystem::path& host_path, std::string_view tail);
// The same for the archive at DOS path `dos_path`, read through the DOS file services.
int run_sfx_dos(std::string_view dos_path, std::string_view tail);

}  // namespace pc
