// Self-extracting archives: a small DOS program followed by a ZIP whose offsets count from the
// start of the file. The machine unpacks them itself, through the DOS file services.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "pc/loader.h"
#include "pc/result.h"

namespace pc {

struct SfxOptions {
    bool overwrite = false;    // -o: replace existing files without asking
    bool directories = false;  // -d: recreate the stored directories
    std::string target;        // DOS directory; empty = the current directory
};

// Parse the command tail of an archive run ("-o -d D:\HX\"); the message when it is wrong.
Result<SfxOptions> parse_sfx_tail(std::string_view tail);

// Unpack the archive at `host_path`. Messages go to DOS standard output. Returns the exit
// status: 0 when every entry was unpacked, non-zero otherwise (no half-written file stays).
int run_sfx(const std::filesystem::path& host_path, std::string_view tail);
// The same for the archive at DOS path `dos_path`, read through the DOS file services.
int run_sfx_dos(std::string_view dos_path, std::string_view tail);

// The archive named as the loader hands it to the unpacker (a DOS path, or a host path starting
// with '/'), unpacked here with `tail`: the unpacker's whole work. Returns its status, 0..255.
int unpack_archive(const std::string& archive, std::string_view tail);

// The self-extracting archive `program` run in this process as start_program + wait_program
// would run it in the unpacker: the `run` and `exit` events, DOS standard output sent where
// `redirect.stdout_fd` says (-1 the console), the same status. For the interpreter, which so
// starts no process per archive.
int run_archive_here(const Program& program, std::string_view tail, const StartOptions& redirect);

}  // namespace pc
