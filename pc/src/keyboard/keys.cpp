// The PC keyboard's names and Alt rows (see pc/keys.h).
#include "pc/keys.h"

namespace pc {

namespace {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
        if (x != y) return false;
    }
    return true;
}

// Alt with a character key gives 0 and that key's scan code; the rows run left to right
// (Alt with a digit: 0x78 on).
struct AltRow {
    std::string_view chars;
    uint8_t first_scan;
};

constexpr AltRow kAltRows[] = {
    {"qwertyuiop[]", 0x10},
    {"asdfghjkl;'`", 0x1E},
    {"\\zxcvbnm,./", 0x2B},
    {"1234567890-=", 0x78},
};

constexpr struct {
    uint8_t code;
    uint8_t scan;
} kAltControls[] = {{code::Backspace, 0x0E}, {code::Tab, 0xA5}, {code::Enter, 0x1C}};

}  // namespace

std::optional<Key> key_named(std::string_view name) {
    for (const auto& k : kNamedCodes)
        if (iequals(name, k.name)) return Key::plain(k.code);
    for (const auto& k : kSpecialKeys)
        if (!k.name.empty() && iequals(name, k.name)) return Key::extended(k.plain);
    return std::nullopt;
}

std::string_view key_name(Key key) {
    if (key.is_extended()) {
        for (const auto& k : kSpecialKeys)
            if (!k.name.empty() && k.plain == key.scan) return k.name;
        return {};
    }
    for (const auto& k : kNamedCodes)
        if (k.code == key.code) return k.name;
    return {};
}

uint8_t alt_scan(char c) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& row : kAltRows)
        if (auto at = row.chars.find(c); at != std::string_view::npos)
            return static_cast<uint8_t>(row.first_scan + at);
    for (const auto& k : kAltControls)
        if (k.code == static_cast<uint8_t>(c)) return k.scan;
    return 0;
}

}  // namespace pc
