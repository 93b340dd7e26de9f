// The machine's runner for DOS machine code: the loader execs it as {runner, tail, program}
// for a DOS program with no built-in when a DOS emulator is configured (pc/emulator.h). It
// ends with the program's ERRORLEVEL, or 126 with a message when the emulator cannot run it.
#include <cstdio>

#include "pc/emulator.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "%s: the machine runs this for a DOS program in a DOS emulator\n",
                     argc > 0 ? argv[0] : "emulate");
        return 125;
    }
    pc::emulator::Request request;
    request.tail = argv[1];
    request.program = argv[2];
    return pc::emulator::run(request);
}
