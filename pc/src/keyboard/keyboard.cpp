// The keyboard: the machine-wide type-ahead ring, filled by dosrun and emptied by the program
// at the keyboard, each end of it here. A program that finds nothing typed ahead marks itself
// waiting and sleeps on the ring's sequence word; only then does a key script hand over its
// next key, which keeps scripted runs deterministic whatever the timing.
#include <unistd.h>

#include "pc/conio.h"
#include "pc/keys.h"
#include "pc/machine.h"

namespace pc {

bool KeyRing::push(std::span<const uint8_t> codes) {
    uint32_t head = head_.load(std::memory_order_acquire);
    uint32_t tail = tail_.load(std::memory_order_acquire);
    if (head - tail + codes.size() > kKeyBufferSize) return false;
    for (uint8_t c : codes) codes_[head++ % kKeyBufferSize] = c;
    head_.store(head, std::memory_order_release);
    waiting_.store(0, std::memory_order_release);
    seq_.fetch_add(1, std::memory_order_acq_rel);
    futex_wake(seq_);
    return true;
}

uint8_t KeyRing::take() {
    for (;;) {
        uint32_t tail = tail_.load(std::memory_order_acquire);
        if (head_.load(std::memory_order_acquire) != tail) {
            waiting_.store(0, std::memory_order_release);
            uint8_t code = codes_[tail % kKeyBufferSize];
            tail_.store(tail + 1, std::memory_order_release);
            return code;
        }
        uint32_t seq = seq_.load(std::memory_order_acquire);
        waiting_.store(static_cast<uint32_t>(getpid()), std::memory_order_release);
        notify_controller();
        if (head_.load(std::memory_order_acquire) != tail) continue;
        // No timeout: dosrun bumps the word with every key, and ends the machine by SIGKILL.
        futex_wait(seq_, seq, -1);
    }
}

bool KeyRing::has_keys() const {
    return head_.load(std::memory_order_acquire) != tail_.load(std::memory_order_acquire);
}

pid_t KeyRing::waiting() const {
    // The ring first: a program clears its mark before it moves the tail on, so a mark seen
    // after the tail that took the last code is a wait begun since.
    if (has_keys()) return 0;
    return static_cast<pid_t>(waiting_.load(std::memory_order_acquire));
}

}  // namespace pc

namespace conio {

int kbhit() {
    return pc::machine().keys.has_keys() ? 1 : 0;
}

int getch() {
    // The code after a 0 is an extended key's scan code, never a Ctrl-C.
    static bool scan_code_next = false;
    auto& m = pc::machine();
    int code = m.keys.take();
    if (code == pc::code::CtrlC && !scan_code_next)
        m.break_count.fetch_add(1, std::memory_order_relaxed);
    scan_code_next = code == 0 && !scan_code_next;
    return code;
}

}  // namespace conio
