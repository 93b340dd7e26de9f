// The standby: a process dosrun forks first thing, before it has done anything else, that waits
// to become the machine's interpreter, so that dosrun's first program, when that is drive Z:'s
// own COMMAND.COM, starts without an exec (an exec of a program and its start-up are most of a
// short command's time). Its memory is dosrun's as it was at that moment, untouched by
// dosrun's machine, drives, images, trace or errors, and it has one thread, so what it runs is
// what an exec'd COMMAND.COM would run: the interpreter linked into dosrun as into COMMAND.COM.
//
// The loader hands it the start over a socket: argv and environment as an exec would have
// them, the standard handles, the signal mask and which signals are ignored (caught ones go
// back to the default, as an exec does), the process group. The standby then makes itself what
// the exec would have made (descriptors the exec would close are closed, the process name is
// the program's), runs the start-up code of a program of the machine and the interpreter's
// main, and ends with exit() as the program would. Whatever it cannot take (another program,
// a serving interpreter, a standby that is gone) is exec'd as before.
//
// DOSRUN_EXEC_ALWAYS (any value) in dosrun's environment: no standby, every program is exec'd
// (tests compare the two starts); it is taken out of the environment, so no program sees it.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include "pc/loader.h"

namespace pc::standby {

inline constexpr const char* kExecAlwaysEnv = "DOSRUN_EXEC_ALWAYS";

using Main = int (*)();

// dosrun, while it has no other thread: forks the standby, which runs `interpreter` when it is
// handed a start. Without it (the fork failed, DOSRUN_EXEC_ALWAYS) every start is an exec.
void prepare(Main interpreter);

// The loader: starts {argv, envp} in the standby, with `redirect`'s handles and process group
// and `mask` as its signal mask, when `program` is the very file of drive Z:'s COMMAND.COM (its
// links among drive Z:'s commands too) and the standby is there; `held_cpu` >= 0: it starts on
// that one CPU (StartOptions::waits). The pid, or -1 with nothing started: exec it instead.
pid_t start(const Program& program, char* const* argv, char* const* envp,
            const StartOptions& redirect, const sigset_t& mask, int held_cpu);

// The standby is not wanted (dosrun's first program has started, or dosrun ends): it ends and
// is waited for, so dosrun's only children are the machine's programs. Harmless when there is
// none.
void dismiss();

// The standby's pid while it waits, else 0 (for tests).
pid_t waiting_pid();

}  // namespace pc::standby
