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

// A handle's own file, wherever it lies (the standard handles' host descriptors included):
// what the streams read, write and seek through. -1 with doserrno on failure; `whence` is
// dos::seek_set, seek_cur or seek_end.
int handle_read(int handle, void* buf, unsigned len);
int handle_write(int handle, const void* buf, unsigned len);
long long handle_seek(int handle, long long offset, int whence);
int handle_close(int handle);

// Drops every directory search under way (a program starting again in the same process).
void forget_searches();

}  // namespace dos::detail
