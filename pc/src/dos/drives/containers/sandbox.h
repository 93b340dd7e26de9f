// Running a container's parser in a child process of its own, so that whatever the parser does
// with a hostile file stays there: it gets limits on CPU time, memory and open files, may not
// grow any file (RLIMIT_FSIZE 0), and where the kernel allows, a system-call filter that lets it
// write only to its output pipe, open files only for reading and start nothing. Its output is
// read here up to a limit, with a deadline; a crash, a hang, too much output or a failure all
// end as false with a reason.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "pc/dosfs.h"
#include "pc/result.h"

namespace pc::containers {

struct Limits {
    int cpu_seconds = 20;
    int wall_ms = 30'000;
    uint64_t memory_bytes = uint64_t{1} << 30;  // address space (not enforced under ASan)
    uint64_t output_bytes = 0;
};

// Output kept in memory up to this size, in an unnamed temporary file on disk beyond it.
inline constexpr uint64_t kInMemoryBytes = 64ull << 20;

// Runs `parse(input_fd, output_fd)` in a child that holds only those two descriptors (and
// /dev/null as its standard ones); what it writes, in a fresh memory file (moved to disk past
// kInMemoryBytes) at its start. The child's own status must be 0.
Result<dosfs::Fd> run_sandboxed(int input_fd,
                                const std::function<int(int input_fd, int output_fd)>& parse,
                                const Limits& limits);

// A memory file that refuses every change from now on; false when `fd` is no memory file.
bool seal(int fd);
// A fresh memory file ("name" shows in /proc); invalid on failure.
dosfs::Fd memory_file(const char* name);

}  // namespace pc::containers
