// The machine's unpacker: a self-extracting archive run as a program of its own. The loader
// execs it as {unpacker, tail, archive}: the archive's DOS path as found on a drive ("A:\HX1.EXE",
// read through the file services, so from a folder or a disk image alike), or a host path
// ("/...") for an archive named by one. Its messages and status are the archive's.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "pc/dos.h"
#include "pc/sfx.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "%s: the machine runs this for a self-extracting archive\n",
                     argc > 0 ? argv[0] : "unpack");
        return 125;
    }
    // The archive reader turns each entry's DOS time into host time, and the C library looks
    // at the zone file again at every turn while TZ is unset; named, it is read once. The
    // same file, so the same times.
    if (!std::getenv("TZ")) ::setenv("TZ", ":/etc/localtime", 0);
    int status =
        argv[2][0] == '/' ? pc::run_sfx(argv[2], argv[1]) : pc::run_sfx_dos(argv[2], argv[1]);
    dos::fflush(dos::std_out());
    return status & 0xff;
}
