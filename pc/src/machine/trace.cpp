// Trace events: JSON lines appended to the machine's trace file by whichever process causes them.
#include "pc/trace.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "pc/cp437.h"
#include "pc/machine.h"

namespace pc {

std::string json_string(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else if (c >= 0x80) {
                    append_utf8(out, cp437_to_unicode(c));
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::string json_int(long v) {
    return std::to_string(v);
}
std::string json_bool(bool v) {
    return v ? "true" : "false";
}

std::string json_string_or_null(const std::optional<std::string>& s) {
    return s ? json_string(*s) : "null";
}

std::string json_string_array(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        out += json_string(items[i]);
    }
    return out + "]";
}

bool tracing() {
    return attached() && machine().trace_path[0] != '\0' &&
           machine().trace_error.load(std::memory_order_relaxed) == 0;
}

int trace_error() {
    return attached() ? machine().trace_error.load(std::memory_order_acquire) : 0;
}

namespace {

// The first failure wins; dosrun is woken to end the machine.
void trace_failed(int error) {
    int32_t none = 0;
    machine().trace_error.compare_exchange_strong(none, error ? error : EIO);
    notify_controller();
}

// One whole line, or false with errno. A pipe whose reader has gone gives EPIPE here instead of
// ending this process with SIGPIPE.
bool write_line(int fd, std::string_view line) {
    sigset_t pipe_signal, before;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    ssize_t n;
    do {
        n = ::write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    const int error = n < 0 ? errno : ENOSPC;
    if (n < 0 && errno == EPIPE && !sigismember(&before, SIGPIPE)) {
        const timespec now{0, 0};
        sigtimedwait(&pipe_signal, nullptr, &now);  // the SIGPIPE this write raised
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (n == static_cast<ssize_t>(line.size())) return true;
    errno = error;
    return false;
}

}  // namespace

void trace(std::string_view ev, std::initializer_list<TraceField> fields) {
    trace(ev, std::span<const TraceField>(fields.begin(), fields.size()));
}

void trace(std::string_view ev, std::span<const TraceField> fields) {
    if (!tracing()) return;
    std::string line = "{\"ev\":" + json_string(ev);
    for (const auto& f : fields) {
        line += ',';
        line += json_string(f.name);
        line += ':';
        line += f.value;
    }
    line += "}\n";
    // Opened per event: programs come and go, and O_APPEND keeps whole lines in order.
    // Not blocking at the open: a pipe whose reader has gone (ENXIO) would hold every program
    // there. Written blocking, so that a slow reader is waited for.
    int fd = ::open(machine().trace_path, O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        trace_failed(errno == ENXIO ? EPIPE : errno);
        return;
    }
    ::fcntl(fd, F_SETFL, O_APPEND);
    const bool written = write_line(fd, line);
    const int error = errno;
    if (::close(fd) != 0 && written && errno != EINTR) {
        trace_failed(errno);  // a file system that reports at close (NFS)
    } else if (!written) {
        trace_failed(error);
    }
}

}  // namespace pc
