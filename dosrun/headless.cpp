// The headless front end: nothing is rendered; keys come only from the script. The loop sleeps
// on the machine's event word between looks, with no tick: programs' waits and the signal
// handlers (a child's end, a stop) bump it.
#include <cstdio>

#include "frontend.h"

namespace dosrun {

int run_headless(Session& session) {
    for (;;) {
        if (int sig = g_stop_signal.load()) return session.finish(128 + sig);
        if (auto status = session.poll_exit()) return session.finish(*status);
        Session::Feed fed = session.waiting_for_key() ? session.feed_script() : Session::Feed::Gave;
        if (fed == Session::Feed::CheckFailed) return session.finish(kExitScriptRanOut);
        if (fed == Session::Feed::RanOut) {
            const pc::MachineState& m = session.machine();
            std::fprintf(stderr,
                         "dosrun: the key script ran out while a program waited for a key; the "
                         "cursor is on row %d: %s\n",
                         m.cursor_y, session.cursor_row_text().c_str());
            return session.finish(kExitScriptRanOut);
        }
        session.wait_events();
    }
}

}  // namespace dosrun
