// Pictures of the screen: the cells drawn into pixels, and the pixels into a PNG by libpng.
#include "picture.h"

#include <png.h>

#include <csetjmp>

#include "pc/cell.h"
#include "screen_dump.h"

namespace dosrun {

namespace {

constexpr Rgb8 kVga[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

void append_to_string(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}

void flush_nothing(png_structp) {}

}  // namespace

Rgb8 vga_colour(int pc_colour) {
    return kVga[pc_colour & 15];
}

std::vector<uint8_t> picture_pixels(const pc::MachineState& m) {
    std::vector<uint8_t> px(static_cast<std::size_t>(kPictureWidth) * kPictureHeight * 3);
    for (int row = 0; row < pc::kRows; ++row)
        for (int col = 0; col < pc::kCols; ++col) {
            uint16_t cell = m.cells[row][col];
            uint8_t code = pc::cell_char(cell);
            int attr = pc::cell_attr(cell);
            Rgb8 fg = kVga[attr & 15], bg = kVga[(attr >> 4) & 15];
            bool cursor = m.cursor_y == row + 1 && m.cursor_x == col + 1;
            for (int y = 0; y < kGlyphHeight; ++y) {
                uint8_t bits = kCp437Font[code][y];
                if (cursor && y >= kCursorFirstRow && y <= kCursorLastRow) bits = 0xFF;
                uint8_t* p =
                    &px[((static_cast<std::size_t>(row) * kGlyphHeight + y) * kPictureWidth +
                         static_cast<std::size_t>(col) * kGlyphWidth) *
                        3];
                for (int x = 0; x < kGlyphWidth; ++x, p += 3) {
                    const Rgb8& c = (bits & (0x80 >> x)) ? fg : bg;
                    p[0] = c.r;
                    p[1] = c.g;
                    p[2] = c.b;
                }
            }
        }
    return px;
}

pc::Result<std::string> picture_png(const pc::MachineState& m) {
    std::vector<uint8_t> px = picture_pixels(m);
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        return pc::fail("libpng cannot start");
    }
    std::vector<png_bytep> rows(kPictureHeight);
    for (int y = 0; y < kPictureHeight; ++y)
        rows[y] = &px[static_cast<std::size_t>(y) * kPictureWidth * 3];
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return pc::fail("libpng failed to write the picture");
    }
    png_set_write_fn(png, &out, append_to_string, flush_nothing);
    png_set_IHDR(png, info, kPictureWidth, kPictureHeight, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

pc::Result<void> write_picture(const pc::MachineState& m, const std::filesystem::path& file) {
    const pc::Result<std::string> png = picture_png(m);
    if (!png) return png.failure();
    return write_output_file(file, *png);
}

}  // namespace dosrun
