// The machine's unpacker: a self-extracting archive run as a program of its own. The loader
// execs it as {unpacker, tail, archive's host path}; its messages and status are the archive's.
#include <cstdio>
#include <string_view>

#include "pc/dos.h"
#include "pc/sfx.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "%s: the machine runs this for a self-extracting archive\n",
                     argc > 0 ? argv[0] : "unpack");
        return 125;
    }
    int status = pc::run_sfx(argv[2], argv[1]);
    dos::fflush(dos::std_out());
    return status & 0xff;
}
