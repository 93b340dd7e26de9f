// The hand-over of a DOS program that holds machine code to a DOS emulator (DOSBox and the
// emulators that take its lines): the same machine seen from the emulator, written as files in
// a private folder of the machine's directory, and the program's status and output brought
// back. The loader execs the machine's runner (`emulate`, beside drive Z:'s folder) as
// {runner, tail, program}; the runner starts the emulator, waits for it and ends with the
// program's ERRORLEVEL, so that the interpreter, spawnlp and dosrun wait for it as for any
// program (and read their directories again afterwards, as after any program).
//  - Drives: a folder by `mount` (read-only ones as a CD-ROM drive, which DOSBox never writes),
//    images by `imgmount` from private copies, a disk set's images all, the inserted one first,
//    a hard-disk image whose volume starts the file partitioned in its copy; Z: stays the
//    emulator's own. The copy of an image the machine writes is put back when the emulator has
//    ended normally: the sectors that differ, through the image's journal, so that a crash at
//    any moment leaves the image as it was or with all of them; a copy of any other image is
//    dropped. While the emulator runs, nothing of the machine writes the image (it waits) and
//    dosrun's lock keeps other machines off it.
//  - The private drive (the highest letter the machine leaves free) holds the wrapper batch
//    file, which sets the environment, the version, every drive's current directory and the
//    current drive, runs the program with its tail, and records its ERRORLEVEL there.
// DOS paths here are upper-case DOS paths; host paths are absolute.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pc/machine.h"

namespace pc::emulator {

// The program's start as the runner got it.
struct Request {
    std::string program;          // its DOS path, "C:\HX\HX.EXE"
    std::string tail;             // its command tail, as DOS passes it (" /X")
    bool capture_output = false;  // its standard output comes back (headless or redirected)
    bool input_file = false;      // its standard input is the file INPUT.TXT on the private drive
    bool headless = false;        // no window: no sound either
};

// An image the emulator gets a private copy of.
struct ImageCopy {
    std::filesystem::path from;  // the machine's image
    std::filesystem::path to;    // the copy in the private folder
    // The image's volume starts the file: the copy gets a partition table in front, since
    // DOSBox 0.74 mounts only partitioned hard-disk images.
    bool add_partition_table = false;
    char drive = 0;  // the drive letter it is a disk of
    // The machine writes the image: what the emulator writes to the copy is put back.
    bool write_back = false;

    // Where the image's first byte is in the copy.
    uint64_t offset() const;
};

// What is written for the emulator.
struct Plan {
    char private_drive = 0;             // 'Y', or 0 when every letter is taken
    std::string config;                 // the configuration file
    std::string wrapper;                // RUN.BAT, CR LF lines
    std::vector<ImageCopy> copies;      // made before the emulator starts
    std::vector<std::string> left_out;  // what the emulator does not get, one line each
    // Drives whose images the emulator may write where the machine would not keep it: a fixed
    // drive's image the machine cannot write, or a --writable floppy's (a read-only file, a
    // disk decoded from a container). Said, since the program's writes there seem to succeed.
    std::string dropped;
};

// Names inside the private drive's folder.
inline constexpr const char* kWrapperName = "RUN.BAT";
inline constexpr const char* kStatusName = "STATUS.TXT";
inline constexpr const char* kOutputName = "OUTPUT.TXT";
inline constexpr const char* kInputName = "INPUT.TXT";

// The plan for `request` on machine `m`, its files in `folder` (the private drive is
// folder/drive, the copies folder/images).
Plan plan(const MachineState& m, const Request& request, const std::filesystem::path& folder);

// The status the wrapper recorded ("7 \r\n"): 0..255, or -1 when there is none.
int recorded_status(std::string_view text);

// The emulator's executable for `name` ("dosbox") along PATH; empty when it is not installed.
std::filesystem::path find_executable(std::string_view name);

// The runner's whole work: returns the program's status, or 126 with a message said.
int run(const Request& request);

}  // namespace pc::emulator
