// The machine's unpacker: a self-extracting archive run as a program of its own. The loader
// execs it as {unpacker, tail, archive}: the archive's DOS path as found on a drive ("A:\HX1.EXE",
// read through the file services, so from a folder or a disk image alike), or a host path
// ("/...") for an archive named by one. Its messages and status are the archive's. The
// interpreter unpacks the archives it runs itself (run_archive_here); this is for every other
// start of an archive (spawnlp, dosrun's PROGRAM).
#include <cstdio>
#include <string_view>

#include "pc/sfx.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "%s: the machine runs this for a self-extracting archive\n",
                     argc > 0 ? argv[0] : "unpack");
        return 125;
    }
    return pc::unpack_archive(argv[2], argv[1]);
}
