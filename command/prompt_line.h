// Reading one command line at the prompt with DOS line editing (see line_edit.h).
#pragma once

#include <optional>
#include <string>

#include "line_edit.h"

namespace cmd {

// The line typed, shown on the screen as typed and ended with a new line; nullopt when the
// keyboard has no more keys. *interrupted: Ctrl-C ended it (an empty line).
std::optional<std::string> read_command_line(LineEditor& editor, bool* interrupted);

}  // namespace cmd
