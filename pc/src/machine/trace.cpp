// Trace events: JSON lines appended to the machine's trace file by whichever process causes them.
#include "pc/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "pc/cp437.h"
#include "pc/machine.h"

namespace pc {

std::string json_string(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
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

std::string json_int(long v) { return std::to_string(v); }
std::string json_bool(bool v) { return v ? "true" : "false"; }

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

bool tracing() { return attached() && machine().trace_path[0] != '\0'; }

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
    int fd = ::open(machine().trace_path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return;
    ssize_t ignored = ::write(fd, line.data(), line.size());
    (void)ignored;
    ::close(fd);
}

}  // namespace pc
