// The terminal loop's wake-ups: the eventfd, and the thread that turns the machine's futex
// word into a write to it. The thread only ever waits (on its arm word or the machine's
// event word), so an idle machine costs no wake-up at all.
#include "machine_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dosrun {

namespace {

volatile int g_wakeup_fd = -1;

}  // namespace

int wakeup_fd() {
    if (g_wakeup_fd < 0) {
        int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "dosrun: cannot make an eventfd: %s\n", std::strerror(errno));
            std::exit(125);
        }
        g_wakeup_fd = fd;
    }
    return g_wakeup_fd;
}

void wake_up() noexcept {
    int fd = g_wakeup_fd;
    if (fd < 0) return;
    int saved = errno;
    uint64_t one = 1;
    ssize_t ignored = write(fd, &one, sizeof one);
    (void)ignored;
    errno = saved;
}

void drain_wakeup() {
    uint64_t count;
    while (read(wakeup_fd(), &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
    }
}

MachineWatch::MachineWatch(pc::MachineState& m) : m_(m) {
    wakeup_fd();
    // The thread takes no signal: the handlers' wake-ups go through the loop's own thread.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    thread_ = std::thread([this] { run(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

MachineWatch::~MachineWatch() {
    stop_.store(true);
    armed_.store(1);
    armed_.notify_one();
    m_.events.fetch_add(1);
    pc::futex_wake(m_.events);
    thread_.join();
    m_.controller_idle.store(0);
}

void MachineWatch::arm(const MachineSeen& seen) {
    seen_events_.store(seen.events, std::memory_order_relaxed);
    seen_video_.store(seen.video, std::memory_order_relaxed);
    seen_bells_.store(seen.bells, std::memory_order_relaxed);
    armed_.store(1, std::memory_order_release);
    armed_.notify_one();
}

bool MachineWatch::differs() const {
    return m_.events.load(std::memory_order_seq_cst) != seen_events_.load() ||
           m_.video_seq.load(std::memory_order_seq_cst) != seen_video_.load() ||
           m_.bell_count.load(std::memory_order_seq_cst) != seen_bells_.load();
}

void MachineWatch::run() {
    for (;;) {
        armed_.wait(0, std::memory_order_acquire);
        if (stop_.load()) return;
        for (;;) {
            uint32_t events = m_.events.load(std::memory_order_seq_cst);
            // Idle first, then the second look: a program's change after that look sees the
            // flag and bumps the event word, which ends the futex wait below.
            m_.controller_idle.store(1, std::memory_order_seq_cst);
            if (stop_.load() || differs()) break;
            pc::futex_wait(m_.events, events, -1);
        }
        m_.controller_idle.store(0, std::memory_order_seq_cst);
        if (stop_.load()) return;
        armed_.store(0, std::memory_order_relaxed);
        wake_up();
    }
}

}  // namespace dosrun
