// The screen dump: video memory and cursor as one JSON object (screen coordinates from 1).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "pc/machine.h"

namespace dosrun {

std::string screen_json(const pc::MachineState& m);
// Writes atomically (a temporary beside it, then rename); a device or pipe such as /dev/stdout
// is written into instead. It fails with a reason.
pc::Result<void> write_screen(const pc::MachineState& m, const std::filesystem::path& file);
// The same for any bytes (pictures).
pc::Result<void> write_output_file(const std::filesystem::path& file, std::string_view bytes);
// The screen's 25 text lines, code page 437 as UTF-8, trailing blanks cut (--print).
std::string screen_text(const pc::MachineState& m);

}  // namespace dosrun
