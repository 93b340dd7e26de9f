// Machine events as JSON lines, appended by every process of the machine to the trace file that
// dosrun named (--trace). Each event is written with one write() so lines never interleave.
// The first write that fails (a full disk, a pipe whose reader left, /dev/full) is a machine
// error: it is noted in the machine for dosrun, which ends the run, and nothing more is traced.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

// A JSON string literal (with quotes) for `s`; bytes >= 0x80 are taken as code page 437.
std::string json_string(std::string_view s);

// One field of an event, its value already JSON (use json_string for text).
struct TraceField {
    std::string_view name;
    std::string value;
};

bool tracing();
// The errno of the first event of this machine that could not be written, 0 while none was.
int trace_error();
void trace(std::string_view ev, std::initializer_list<TraceField> fields = {});
void trace(std::string_view ev, std::span<const TraceField> fields);

// Helpers for field values.
std::string json_int(long v);
std::string json_bool(bool v);
std::string json_string_or_null(const std::optional<std::string>& s);
std::string json_string_array(const std::vector<std::string>& items);

}  // namespace pc
