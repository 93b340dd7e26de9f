// The headless front end: nothing is rendered; keys come only from the script.
#include "frontend.h"

namespace dosrun {

int run_headless(Session& session) {
    for (;;) {
        if (int sig = g_stop_signal.load()) return session.finish(128 + sig);
        if (auto status = session.poll_exit()) return session.finish(*status);
        if (session.waiting_for_key() && session.feed_script() == Session::Feed::RanOut)
            return session.finish(kExitScriptRanOut);
        session.wait_events(50);
    }
}

}  // namespace dosrun
