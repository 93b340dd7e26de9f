// Code page 437: the PC's character set, as Unicode and as ASCII stand-ins.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

char32_t cp437_to_unicode(uint8_t code);
void append_utf8(std::string& out, char32_t cp);
std::string cp437_to_utf8(std::string_view bytes);
// The closest printable ASCII character, for terminals that are not UTF-8.
char cp437_to_ascii(uint8_t code);
// Code page 437 byte for a Unicode character, or -1.
int unicode_to_cp437(char32_t cp);

}  // namespace pc
