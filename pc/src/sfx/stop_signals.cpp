// The unpacker's stop signals (stop_signals.h).
#include "stop_signals.h"

#include "pc/pending_file.h"

namespace pc::sfx {

namespace {

void remove_temp_and_stop(int sig) {
    dosfs::remove_pending_temporary_now();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

StopSignals::StopSignals() {
    struct sigaction sa {};
    sa.sa_handler = remove_temp_and_stop;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &sa, &old_[i]);
}

StopSignals::~StopSignals() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &old_[i], nullptr);
}

}  // namespace pc::sfx
