// Build step: turns an installed 8x16 PC console font (PSF 1 or 2, gzip-compressed, as Debian
// ships them in /usr/share/consolefonts) into the C++ table of the picture writer's code page
// 437 glyphs. Each code's glyph is found by its Unicode character in the font's table; a font
// laid out in code page 437 order gives the code's own glyph where its table lacks one.
//
// Usage: psf_font FONT.psf.gz OUT.cpp
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "pc/cp437.h"

namespace {

struct Font {
    int width = 0, height = 0;
    std::vector<std::vector<uint8_t>> glyphs;  // one byte a row (8 wide)
    std::map<char32_t, int> glyph_of;          // single characters only, first glyph wins
};

bool fail(const std::string& message) {
    std::fprintf(stderr, "psf_font: %s\n", message.c_str());
    return false;
}

bool read_gz(const char* file, std::string& out) {
    gzFile in = gzopen(file, "rb");
    if (!in) return fail(std::string("cannot open ") + file);
    char buf[65536];
    int n;
    while ((n = gzread(in, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    bool ok = n == 0;
    gzclose(in);
    return ok || fail(std::string("cannot read ") + file);
}

uint32_t le32(const std::string& d, std::size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(d[at + i]);
    return v;
}

// One UTF-8 character from `d` at `i`; advances `i`.
char32_t utf8_at(const std::string& d, std::size_t& i) {
    auto b = static_cast<uint8_t>(d[i++]);
    int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    char32_t cp = more == 0 ? b : b & (0x3F >> more);
    for (; more > 0 && i < d.size(); --more) cp = cp << 6 | (static_cast<uint8_t>(d[i++]) & 0x3F);
    return cp;
}

bool parse(const std::string& d, Font& f) {
    std::size_t glyphs = 0, bytes_per_glyph = 0, start = 0;
    bool table = false, psf2 = false;
    if (d.size() >= 4 && static_cast<uint8_t>(d[0]) == 0x36 && static_cast<uint8_t>(d[1]) == 0x04) {
        auto mode = static_cast<uint8_t>(d[2]);
        f.width = 8;
        f.height = static_cast<uint8_t>(d[3]);
        glyphs = (mode & 1) ? 512 : 256;
        bytes_per_glyph = static_cast<std::size_t>(f.height);
        table = (mode & 6) != 0;
        start = 4;
    } else if (d.size() >= 32 && le32(d, 0) == 0x864ab572) {
        psf2 = true;
        start = le32(d, 8);
        table = le32(d, 12) & 1;
        glyphs = le32(d, 16);
        bytes_per_glyph = le32(d, 20);
        f.height = static_cast<int>(le32(d, 24));
        f.width = static_cast<int>(le32(d, 28));
    } else {
        return fail("not a PSF font");
    }
    if (f.width != 8 || f.height != 16 || bytes_per_glyph != 16)
        return fail("expected an 8x16 font, got " + std::to_string(f.width) + "x" +
                    std::to_string(f.height));
    if (start + glyphs * bytes_per_glyph > d.size()) return fail("the font is cut short");
    for (std::size_t g = 0; g < glyphs; ++g) {
        auto at = d.begin() + static_cast<long>(start + g * bytes_per_glyph);
        f.glyphs.emplace_back(at, at + 16);
    }
    if (!table) return true;
    std::size_t i = start + glyphs * bytes_per_glyph;
    for (std::size_t g = 0; g < glyphs && i < d.size(); ++g) {
        bool in_sequence = false;
        if (psf2) {  // UTF-8; 0xFE starts sequences, 0xFF ends the glyph's entry
            while (i < d.size() && static_cast<uint8_t>(d[i]) != 0xFF) {
                if (static_cast<uint8_t>(d[i]) == 0xFE) {
                    in_sequence = true;
                    ++i;
                    continue;
                }
                char32_t cp = utf8_at(d, i);
                if (!in_sequence) f.glyph_of.emplace(cp, static_cast<int>(g));
            }
            ++i;
        } else {  // 16-bit units; 0xFFFE starts sequences, 0xFFFF ends the glyph's entry
            while (i + 1 < d.size()) {
                unsigned u = static_cast<uint8_t>(d[i]) | static_cast<uint8_t>(d[i + 1]) << 8;
                i += 2;
                if (u == 0xFFFF) break;
                if (u == 0xFFFE)
                    in_sequence = true;
                else if (!in_sequence)
                    f.glyph_of.emplace(u, static_cast<int>(g));
            }
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: psf_font FONT.psf.gz OUT.cpp\n");
        return 2;
    }
    std::string data;
    Font font;
    if (!read_gz(argv[1], data) || !parse(data, font)) return 1;

    int in_order = 0;  // codes whose character the table gives to the glyph of that number
    for (int c = 0x20; c < 256; ++c) {
        auto it = font.glyph_of.find(pc::cp437_to_unicode(static_cast<uint8_t>(c)));
        in_order += it != font.glyph_of.end() && it->second == c;
    }
    bool cp437_order = font.glyphs.size() >= 256 && in_order >= 200;

    std::string out =
        "// Generated at build time by dosrun/tools/psf_font from " + std::string(argv[1]) +
        ".\n// Code page 437 glyphs, 8x16, one byte a row, the leftmost pixel in bit 7.\n"
        "#include \"picture.h\"\n\nnamespace dosrun {\n\nconst uint8_t kCp437Font[256][16] = {\n";
    for (int c = 0; c < 256; ++c) {
        std::vector<uint8_t> rows(16, 0);  // code 0 shows as a blank, as on the PC
        if (c != 0) {
            char32_t cp = pc::cp437_to_unicode(static_cast<uint8_t>(c));
            auto it = font.glyph_of.find(cp);
            if (it != font.glyph_of.end()) {
                rows = font.glyphs[static_cast<std::size_t>(it->second)];
            } else if (cp437_order) {
                rows = font.glyphs[static_cast<std::size_t>(c)];
            } else {
                char hex[64];
                std::snprintf(hex, sizeof hex, "code 0x%02X (U+%04X)", c,
                              static_cast<unsigned>(cp));
                fail(std::string(argv[1]) + " has no glyph for " + hex);
                return 1;
            }
        }
        out += "    {";
        for (int r = 0; r < 16; ++r) {
            char b[8];
            std::snprintf(b, sizeof b, "0x%02X%s", rows[r], r < 15 ? ", " : "");
            out += b;
        }
        out += "},\n";
    }
    out += "};\n\n}  // namespace dosrun\n";
    std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
    file << out;
    return file ? 0 : (fail(std::string("cannot write ") + argv[2]), 1);
}
