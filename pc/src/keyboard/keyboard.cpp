// The keyboard as a program sees it: the machine-wide type-ahead ring, filled by dosrun.
// A program that finds nothing typed ahead marks itself waiting and sleeps on the machine's
// key sequence word; only then does a key script hand over its next key, which keeps scripted
// runs deterministic whatever the timing.
#include <unistd.h>

#include "pc/conio.h"
#include "pc/machine.h"

namespace conio {

int kbhit() {
    auto& m = pc::machine();
    return m.kbd_head.load(std::memory_order_acquire) != m.kbd_tail.load(std::memory_order_acquire)
               ? 1
               : 0;
}

int getch() {
    // The code after a 0 is an extended key's scan code, never a Ctrl-C.
    static bool scan_code_next = false;
    auto& m = pc::machine();
    for (;;) {
        uint32_t tail = m.kbd_tail.load(std::memory_order_acquire);
        if (m.kbd_head.load(std::memory_order_acquire) != tail) {
            m.kbd_waiting.store(0, std::memory_order_release);
            int code = m.kbd[tail % pc::kKeyBufferSize];
            m.kbd_tail.store(tail + 1, std::memory_order_release);
            if (code == 3 && !scan_code_next) m.break_count.fetch_add(1, std::memory_order_relaxed);
            scan_code_next = code == 0 && !scan_code_next;
            return code;
        }
        uint32_t seq = m.kbd_seq.load(std::memory_order_acquire);
        // The pid, not a flag: a program killed while waiting must not look like one waiting.
        m.kbd_waiting.store(static_cast<uint32_t>(getpid()), std::memory_order_release);
        pc::notify_controller();
        if (m.kbd_head.load(std::memory_order_acquire) != tail) continue;
        // No timeout: dosrun bumps the word with every key, and ends the machine by SIGKILL.
        pc::futex_wait(m.kbd_seq, seq, -1);
    }
}

}  // namespace conio
