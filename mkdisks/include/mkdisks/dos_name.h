// DOS 8.3 name rules as the disk set builder applies them to host names: a name must already be
// a valid DOS name (nothing is cut); case is free, names are stored upper case.
#pragma once

#include <string>
#include <string_view>

namespace mkdisks {

// True when `name` (one path component) is a valid DOS file or directory name: 1 to 8
// characters, optionally a dot and 1 to 3 more, printable ASCII without the characters DOS
// refuses, and not a device name (CON, NUL, ...).
bool is_dos_name(std::string_view name);

// `name` in upper case, as DOS stores it.
std::string dos_upper(std::string_view name);

}  // namespace mkdisks
