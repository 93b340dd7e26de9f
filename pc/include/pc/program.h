// What DOS keeps for the running program: its command tail and the version it was told, and
// its start again in the same process.
#pragma once

#include <string_view>

namespace pc {

// The start-up code of a program of the machine, before its main (an exec'd program's start,
// or dosrun's standby taking one over, pc/standby.h): names the local zone, takes back the CPUs
// it was held from, attaches to the machine (a program outside one ends here with a message
// and status 125) and takes over the command tail argv[1].
void enter_machine(int argc, char** argv);

// Called by the start-up code once the machine is attached.
void program_started(std::string_view tail);

// The same program begins again with `tail` without a new process (a resident interpreter's
// next command): what a fresh process would start with is set up again: the tail and version,
// the console window and colours, the standard devices as the environment says, no DOS error,
// no directory search under way, and directories remembered only where no other process can
// have changed them unseen.
void program_restarted(std::string_view tail);

}  // namespace pc
