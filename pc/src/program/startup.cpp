// Start-up of a program that runs on the machine, linked into every such executable: attaches
// to the machine before main and takes over what DOS hands a program (command tail, version).
// The loader execs a host program as {host_path, tail}.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pc/machine.h"
#include "pc/program.h"

namespace {

__attribute__((constructor)) void start_on_machine(int argc, char** argv, char**) {
    std::string why;
    if (!pc::attach(&why)) {
        std::fprintf(stderr, "%s: %s\n", argc > 0 ? argv[0] : "program", why.c_str());
        std::_Exit(125);
    }
    pc::program_started(argc > 1 ? argv[1] : "");
}

}  // namespace
