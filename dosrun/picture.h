// Pictures of the screen (--shot, {shot NAME}, Ctrl-F5): 640x400 PNG, each of the 80x25 cells
// 8x16 pixels: the cell's code page 437 glyph from a VGA-style console font (converted from
// the installed font at build time), in the VGA palette's colours of its attribute (text
// colour in bits 0-3, background in bits 4-7: the blink bit shows as a bright background),
// and the cursor as an underline in its cell.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pc/machine.h"

namespace dosrun {

inline constexpr int kPictureWidth = 640;
inline constexpr int kPictureHeight = 400;
inline constexpr int kGlyphWidth = 8;
inline constexpr int kGlyphHeight = 16;
// The cursor's underline: the cell's pixel rows 14 and 15 (from 1), as VGA text mode's
// default cursor lies.
inline constexpr int kCursorFirstRow = 13, kCursorLastRow = 14;  // from 0

// Glyph rows, the leftmost pixel in bit 7 (generated at build time).
extern const uint8_t kCp437Font[256][16];

struct Rgb8 {
    uint8_t r, g, b;
    bool operator==(const Rgb8&) const = default;
};
// The VGA palette, in the PC's colour order.
Rgb8 vga_colour(int pc_colour);

// The picture's pixels, row by row, three bytes (R, G, B) a pixel.
std::vector<uint8_t> picture_pixels(const pc::MachineState& m);
// The picture as PNG bytes; a failure when libpng fails.
pc::Result<std::string> picture_png(const pc::MachineState& m);
// Writes the PNG as write_screen writes a dump (atomically, or into a device or pipe).
pc::Result<void> write_picture(const pc::MachineState& m, const std::filesystem::path& file);

}  // namespace dosrun
