// The two front ends of a session: headless (keys only from the script) and the terminal.
#pragma once

#include <atomic>

#include "cast.h"
#include "session.h"

namespace dosrun {

// The signal that asked dosrun to stop (SIGTERM, SIGINT, SIGHUP, SIGQUIT), or 0.
extern std::atomic<int> g_stop_signal;

// Runs until the first program ends, the script runs out at a wait, or a signal; returns the
// exit status (after Session::finish).
// `cast`: the --cast recording, already open, or null.
int run_headless(Session& session, ScreenCast* cast = nullptr);
int run_terminal(Session& session);

// The first PC row a 24-row terminal shows (1 or 2): always the cursor's row, and rows 2-25
// once the last row holds anything.
int first_row_shown(const pc::MachineState& m);

}  // namespace dosrun
