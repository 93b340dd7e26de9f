// Start-up of a program that runs on the machine, linked into every such executable: attaches
// to the machine before main and takes over what DOS hands a program (command tail, version).
// The loader execs a host program as {host_path, tail}.
#include "pc/program.h"

namespace {

__attribute__((constructor)) void start_on_machine(int argc, char** argv, char**) {
    pc::enter_machine(argc, argv);
}

}  // namespace
