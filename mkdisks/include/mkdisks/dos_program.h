// Small real DOS programs that the disk set carries: each prints one message and ends with a
// status. The archives' stub is one; DISK1's SETUP.EXE and MSTADD.EXE are others, so that the
// disks hold DOS programs (for which the machine runs its built-ins) rather than host builds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mkdisks {

// An MZ program: a 32-byte header (no relocations; the image is header, code and text), then
//   push cs / pop ds / mov dx, text / mov ah, 09h / int 21h / mov ax, 4Cxxh / int 21h
// and `text` ending in '$' (which it must not hold otherwise).
std::vector<uint8_t> message_program(std::string_view text, uint8_t status);

// DISK1's stand-in for the program `name` ("SETUP", "MSTADD").
std::vector<uint8_t> builtin_stub(std::string_view name);

}  // namespace mkdisks
