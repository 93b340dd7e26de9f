// The resident interpreter: a program's system() calls run by one interpreter process that it
// starts at the first call and hands every later command line to, instead of starting the
// interpreter again for each (an installation hands it seventeen). It is still a host process
// of its own, the machine's COMMAND.COM, started by the caller and its child; each command runs
// in it as in a fresh `COMMAND /C`: the `run` and `exit` events, its output, its status and what
// it leaves on the machine are those of a fresh interpreter.
//
// The channel is a socket pair; the interpreter learns its descriptor from DOSRUN_SERVE in its
// host environment, which only the loader sets (never a command tail or the DOS environment, so
// no DOS program or user can ask for the mode). Each command: the caller sends the tail
// ("/c CD\HX"); the interpreter answers that it took it, runs it, and sends its status. An
// interpreter that ends instead (EXIT, a crash, a signal) closes the channel: the caller waits
// for it and reports its exit status as for a fresh one, and the next call starts a new one.
// When the caller ends, the channel's end of file ends the interpreter (and the death signal
// every child of the machine gets).
#pragma once

#include <string_view>

#include "pc/loader.h"

namespace pc {

// Whether `shell` (what COMSPEC names) is the machine's own interpreter, Z:\COMMAND.COM, which
// can serve.
bool serves_commands(const Program& shell);

// system()'s run of `shell` with `tail` ("/c COMMAND"): as run_program, but through the
// resident interpreter, started at the first call. Returns the status, or -1 when no
// interpreter could be started.
int run_resident(const Program& shell, std::string_view tail, const StartOptions& redirect);

// ---- The interpreter's side ----

// The channel this interpreter was started to serve on, taken out of the environment (so no
// program it starts inherits the mode or the descriptor); -1 when it was started to run once.
int take_serving_channel();

// One command tail run as a fresh interpreter would run it: its exit status (0..255), and in
// `again` whether the interpreter may take another command afterwards (false after EXIT, or when
// the tail was not one command to run once).
using ServedCommand = int (*)(std::string_view tail, bool& again, void* context);

// Serves on `channel`: runs this process's own command tail first, then each tail the caller
// sends, every one on the machine state a fresh interpreter would start with (see
// program_restarted). Returns the exit status for main: the last command's when it may not go
// on, 0 at the caller's end of file.
int serve_commands(int channel, ServedCommand run, void* context);

}  // namespace pc
