// One cell of the text screen as video memory holds it: the code page 437 character in the low
// byte, the attribute (background colour high nibble, foreground low) in the high byte.
#pragma once

#include <cstdint>

namespace pc {

constexpr uint8_t cell_char(uint16_t cell) {
    return static_cast<uint8_t>(cell & 0xFF);
}
constexpr uint8_t cell_attr(uint16_t cell) {
    return static_cast<uint8_t>(cell >> 8);
}
constexpr uint16_t make_cell(uint8_t ch, uint8_t attr) {
    return static_cast<uint16_t>(ch | attr << 8);
}

// Every cell of the screen at power-on: a blank, light grey on black.
inline constexpr uint16_t kBlankCell = make_cell(' ', 0x07);

// Code 0 shows as a blank too; both are what an erase leaves.
constexpr bool cell_is_blank(uint16_t cell) {
    return cell_char(cell) == 0x20 || cell_char(cell) == 0;
}

}  // namespace pc
