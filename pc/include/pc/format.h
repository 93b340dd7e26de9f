// printf-style formatting into a string of the length needed, for the console and DOS output.
#pragma once

#include <cstdarg>
#include <string>

namespace pc {

std::string vformat(const char* format, va_list args);

}  // namespace pc
