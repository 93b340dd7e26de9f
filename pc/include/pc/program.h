// What DOS keeps for the running program: its command tail and the version it was told.
#pragma once

#include <string_view>

namespace pc {

// Called by the start-up code once the machine is attached.
void program_started(std::string_view tail);

}  // namespace pc
