// Seams between the DOS service files: the handle layer hands the standard handles to the
// stream layer, which owns the standard devices.
#pragma once

namespace dos::detail {

// Handles 1 and 2 are DOS standard output and standard error, wherever they lead.
inline bool is_std_device(int handle) {
    return handle == 1 || handle == 2;
}
// Raw write to a standard device (no text translation, as the DOS device does it).
int std_device_write(int handle, const void* buf, unsigned len);
// Read from DOS standard input: keyboard lines, echoed, ending in CR LF.
int std_in_read(void* buf, unsigned len);

// Drops every directory search under way (a program starting again in the same process).
void forget_searches();

}  // namespace dos::detail
