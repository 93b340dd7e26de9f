// dosrun's command line: parsing and validation into Options. Drive letters are upper case;
// host paths are made absolute and canonical here, so later code never sees a relative one.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pc/result.h"

namespace dosrun {

struct DriveOptions {
    std::vector<std::filesystem::path> disks;  // --drive X=PATH, in order
    // After mount_containers: each disk decoded from a container by the name it came by
    // ("SET.ZIP:DISK2.IMG"; empty for a folder or raw image), and whether an archive held it.
    std::vector<std::string> names;
    std::vector<bool> archive_members;
    bool empty = false;     // --empty X
    bool readonly = false;  // --readonly X
    bool writable = false;  // --writable X (floppy drives)
    std::optional<std::array<uint16_t, 4>> dfree;
};

struct EnvChange {
    std::string name;
    std::optional<std::string> value;  // nullopt: --unset
};

struct Options {
    std::map<char, DriveOptions> drives;
    std::optional<std::string> cd;  // X:\DIR
    std::vector<EnvChange> env;
    int dos_major = 5;
    int dos_minor = 0;
    int memory_kb = 640;
    std::string dos_emulator;         // --dos-emulator / DOSRUN_DOS_EMULATOR; empty: none
    std::optional<std::string> keys;  // a file, or "-" for standard input
    bool headless = false;
    std::optional<std::filesystem::path> dump;
    std::filesystem::path snap_dir = ".";
    bool snap_dir_given = false;  // --snap-dir: made when missing, and Ctrl-F5 writes there too
    std::optional<std::filesystem::path> trace;
    std::optional<std::filesystem::path> record;
    std::optional<std::filesystem::path> cast;  // --cast FILE
    bool print = false;                         // --print
    std::optional<std::filesystem::path> shot;  // --shot FILE
    int pace_ms = 0;                            // --pace MS
    std::vector<std::string> program;           // PROGRAM and its arguments; empty: the interpreter
    std::vector<std::string> commands;          // -c: typed at the interpreter's prompt, in order
    bool exit_after_commands = false;           // --exit
    bool help = false;
    bool version = false;
};

// Parses argv; a usage error fails with one line.
pc::Result<Options> parse_options(const std::vector<std::string>& args);

// Decodes every container among the drives' disks (an archival floppy format, a compressed
// image, an archive of images) into the disks it holds, once for the whole machine: `disks`
// then name the decoded copies and `names` what they came as. It fails with the reason (naming
// the file) when one is damaged.
pc::Result<void> mount_containers(Options& options);

std::string usage_text();
std::string version_text();

// True for the floppy drives A and B.
inline bool is_floppy(char letter) {
    return letter == 'A' || letter == 'B';
}

}  // namespace dosrun
