// Pictures of the screen read back: --shot and {shot NAME} give a 640x400 PNG whose every
// cell shows the dump's glyph in the dump's colours (the blink bit a bright background), the
// cursor underlined; and the font's line and block characters fill their cells edge to edge.
#include "picture.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <sstream>

#include "scenario.h"

namespace {

namespace fs = std::filesystem;

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    dosrun::Rgb8 at(int x, int y) const {
        const uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

// Decodes a PNG into 8-bit RGB (libpng's simplified reader); empty on any error.
Image read_png(const fs::path& file) {
    Image img;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return img;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return img;
    img.width = static_cast<int>(image.width);
    img.height = static_cast<int>(image.height);
    img.rgb = std::move(rgb);
    return img;
}

// The VGA palette as its colours are known, written out here rather than taken from dosrun.
const dosrun::Rgb8 kPalette[16] = {
    {0, 0, 0},     {0, 0, 170},     {0, 170, 0},    {0, 170, 170},   {170, 0, 0},   {170, 0, 170},
    {170, 85, 0},  {170, 170, 170}, {85, 85, 85},   {85, 85, 255},   {85, 255, 85}, {85, 255, 255},
    {255, 85, 85}, {255, 85, 255},  {255, 255, 85}, {255, 255, 255},
};

// Every code with every attribute somewhere, the line and block characters in a row, and the
// cursor at (40, 20).
std::string picture_ops() {
    std::ostringstream ops;
    ops << "attr 7\nclrscr\n";
    for (int a = 0; a < 256; ++a) {
        int code = (a == 7 || a == 8 || a == 10 || a == 13) ? 0xFE : a;
        ops << "gotoxy " << 1 + a % 64 << " " << 1 + a / 64 << "\nattr " << a << "\nputch " << code
            << "\n";
    }
    ops << "attr 30\ngotoxy 1 10\nputs \\xC9\\xCD\\xCB\\xBB\\xC4\\xC5\\xB3\\xBA\\xDB\\xDC\\xDF\\xDD"
           "\\xDE\\xB0\\xB1\\xB2\n";
    ops << "attr 158\ngotoxy 1 11\nputs blinking\n";
    ops << "attr 7\ngotoxy 40 20\ngetch\n";
    return ops.str();
}

// Differences between a picture and a dump, cell by cell (the first few), or "".
std::string differences(const Image& img, const scenario::Dump& d) {
    if (img.width != 640 || img.height != 400)
        return "picture is " + std::to_string(img.width) + "x" + std::to_string(img.height);
    std::ostringstream out;
    int bad = 0;
    for (int row = 1; row <= 25; ++row)
        for (int col = 1; col <= 80; ++col) {
            uint8_t code = d.code(col, row), attr = d.attr(col, row);
            dosrun::Rgb8 fg = kPalette[attr & 15], bg = kPalette[attr >> 4];
            bool cursor = d.cursor_x == col && d.cursor_y == row;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 8; ++x) {
                    bool on = dosrun::kCp437Font[code][y] & (0x80 >> x);
                    if (cursor && (y == 13 || y == 14)) on = true;
                    dosrun::Rgb8 px = img.at((col - 1) * 8 + x, (row - 1) * 16 + y);
                    if (px == (on ? fg : bg)) continue;
                    if (bad++ < 5)
                        out << "cell " << col << "," << row << " (code " << int(code) << ", attr "
                            << int(attr) << ") pixel " << x << "," << y << "\n";
                }
        }
    if (bad) out << bad << " pixels differ";
    return out.str();
}

TEST(Picture, ShowsTheDumpCellByCell) {
    auto dir = scenario::scratch("picture");
    scenario::write_file(dir / "ops.txt", picture_ops());
    auto r = scenario::run(dir,
                           {"--shot", (dir / "last.png").string(), "--snap-dir", dir.string(), "--",
                            scenario::bin("conprobe").string(), (dir / "ops.txt").string()},
                           "{shot at-wait} x");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"last.png", "at-wait.png"}) {
        SCOPED_TRACE(name);
        Image img = read_png(dir / name);
        EXPECT_EQ(differences(img, r.dump), "");
        // The blink bit is a bright background: light blue behind "blinking".
        EXPECT_EQ(img.at(0, 10 * 16), kPalette[9]);
    }
}

// What the pixels of one glyph are, a row of 8 bits each.
bool pixel(uint8_t code, int x, int y) {
    return dosrun::kCp437Font[code][y] & (0x80 >> x);
}

TEST(Picture, LineAndBlockCharactersReachTheCellsEdges) {
    struct Case {
        uint8_t code;
        bool left, right, top, bottom;  // touches that edge of the cell
    };
    const Case cases[] = {
        {0xC4, true, true, false, false}, {0xCD, true, true, false, false},
        {0xB3, false, false, true, true}, {0xBA, false, false, true, true},
        {0xC5, true, true, true, true},   {0xCE, true, true, true, true},
        {0xC9, false, true, false, true}, {0xBC, true, false, true, false},
        {0xDB, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        bool left = false, right = false, top = false, bottom = false;
        for (int i = 0; i < 16; ++i) {
            left |= pixel(c.code, 0, i);
            right |= pixel(c.code, 7, i);
        }
        for (int i = 0; i < 8; ++i) {
            top |= pixel(c.code, i, 0);
            bottom |= pixel(c.code, i, 15);
        }
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(right, c.right);
        EXPECT_EQ(top, c.top);
        EXPECT_EQ(bottom, c.bottom);
    }
    // Blocks fill their part of the cell wholly; the shades neither nothing nor all.
    auto count = [](uint8_t code, int x0, int x1, int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += pixel(code, x, y);
        return n;
    };
    EXPECT_EQ(count(0xDB, 0, 8, 0, 16), 128);
    // The lower and the upper half (VGA's split them 9 and 7 rows) and the left and the right
    // half each fill the cell together, without a gap or an overlap.
    for (auto [a, b] : {std::pair<uint8_t, uint8_t>{0xDC, 0xDF}, {0xDD, 0xDE}}) {
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_NE(pixel(a, x, y), pixel(b, x, y)) << int(a) << " " << x << "," << y;
    }
    EXPECT_EQ(count(0xDC, 0, 8, 15, 16), 8);
    EXPECT_EQ(count(0xDF, 0, 8, 0, 1), 8);
    EXPECT_EQ(count(0xDD, 0, 1, 0, 16), 16);
    EXPECT_EQ(count(0xDE, 7, 8, 0, 16), 16);
    for (uint8_t shade : {0xB0, 0xB1, 0xB2}) {
        EXPECT_GT(count(shade, 0, 8, 0, 16), 0);
        EXPECT_LT(count(shade, 0, 8, 0, 16), 128);
    }
    EXPECT_LT(count(0xB0, 0, 8, 0, 16), count(0xB1, 0, 8, 0, 16));
    EXPECT_LT(count(0xB1, 0, 8, 0, 16), count(0xB2, 0, 8, 0, 16));
    // Blanks are blank; letters differ from one another.
    for (uint8_t blank : {0x00, 0x20, 0xFF}) EXPECT_EQ(count(blank, 0, 8, 0, 16), 0) << int(blank);
    for (int c = 'A'; c < 'Z'; ++c)
        EXPECT_NE(std::memcmp(dosrun::kCp437Font[c], dosrun::kCp437Font[c + 1], 16), 0) << c;
}

}  // namespace
