// The headless front end: nothing is rendered (but into a --cast recording, at each wait and at
// the end); keys come only from the script. The loop sleeps on the machine's event word
// between looks, with no tick: programs' waits and the signal handlers (a child's end, a stop)
// bump it.
#include <cstdio>

#include "frontend.h"
#include "pc/trace.h"

namespace dosrun {

int run_headless(Session& session, ScreenCast* cast) {
    // The recording ends with the last screen, once nothing can change it any more.
    auto finish = [&session, cast](int status) {
        if (cast) {
            session.kill_all();
            cast->frame(session.machine());
            if (auto closed = cast->close(); !closed) {
                std::fprintf(stderr, "dosrun: %s\n", closed.why().c_str());
                if (status == 0) status = kExitUsage;
            }
        }
        return session.finish(status);
    };
    for (;;) {
        if (int sig = g_stop_signal.load()) return finish(128 + sig);
        if (pc::trace_error()) return finish(kExitUsage);
        if (auto status = session.poll_exit()) return finish(*status);
        Session::Feed fed = Session::Feed::Gave;
        if (session.waiting_for_key()) {
            if (cast) cast->frame(session.machine());
            fed = session.feed_script();
        }
        if (fed == Session::Feed::CheckFailed) return finish(kExitScriptRanOut);
        if (fed == Session::Feed::RanOut) {
            const pc::MachineState& m = session.machine();
            std::fprintf(stderr,
                         "dosrun: the key script ran out while a program waited for a key; the "
                         "cursor is on row %d: %s\n",
                         m.cursor_y, session.cursor_row_text().c_str());
            return finish(kExitScriptRanOut);
        }
        session.wait_events();
    }
}

}  // namespace dosrun
