// Placeholder until the terminal front end lands: a terminal session runs headless.
#include "frontend.h"

namespace dosrun {

int run_terminal(Session& session) {
    if (auto status = session.start()) return session.finish(*status);
    return run_headless(session);
}

}  // namespace dosrun
