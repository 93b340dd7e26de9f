// What wakes dosrun's terminal loop, as one file descriptor that poll() waits on beside the
// terminal: an eventfd that signal handlers (a child ended, a resize, a stop) and the machine
// watcher write to. The watcher is a thread that sleeps on the machine's event word until a
// program changes the screen, rings the bell or starts waiting for a key, and then wakes the
// loop; nothing wakes on a timer.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "pc/machine.h"

namespace dosrun {

// The wake-up descriptor of this process (made on first use; readable after a wake-up).
int wakeup_fd();
// Async-signal-safe: makes wakeup_fd() readable.
void wake_up() noexcept;
// Empties wakeup_fd() before looking at what woke the loop.
void drain_wakeup();

// What the loop has seen; the watcher wakes it as soon as the machine differs from this.
struct MachineSeen {
    uint32_t events = 0, video = 0, bells = 0;
};

class MachineWatch {
  public:
    explicit MachineWatch(pc::MachineState& m);
    ~MachineWatch();
    MachineWatch(const MachineWatch&) = delete;
    MachineWatch& operator=(const MachineWatch&) = delete;

    // The loop has looked at everything up to `seen` and is about to sleep: wake it (once)
    // at the next change after that.
    void arm(const MachineSeen& seen);

  private:
    void run();
    bool differs() const;

    pc::MachineState& m_;
    std::atomic<uint32_t> armed_{0};
    std::atomic<bool> stop_{false};
    std::atomic<uint32_t> seen_events_{0}, seen_video_{0}, seen_bells_{0};
    std::thread thread_;
};

}  // namespace dosrun
