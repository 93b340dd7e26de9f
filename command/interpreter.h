// The interpreter's main, as COMMAND.COM's own main runs it once the start-up code has attached
// the program to the machine; dosrun's standby process runs the same (pc/standby.h).
#pragma once

namespace cmd {

// Runs the interpreter as its environment and command tail say; returns its exit status.
int interpreter_main();

}  // namespace cmd
