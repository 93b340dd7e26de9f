// Signal cleanup of the unpacker: while it names files, a stop signal (TERM, HUP, INT, QUIT)
// removes the named temporary being written before the process ends as the signal says.
#pragma once

#include <array>
#include <csignal>

namespace pc::sfx {

// While one lives, the stop signals remove the named temporary first; the handlers before it
// return after.
class StopSignals {
  public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

  private:
    static constexpr std::array<int, 4> kSignals = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
    std::array<struct sigaction, 4> old_{};
};

}  // namespace pc::sfx
