// The PC keyboard's vocabulary, one for every part that speaks of keys (the terminal's key
// decoder and hotkeys, key scripts and --record, the prompt's line editor): a key as the BIOS
// gives it (one ordinary code, or 0 and a scan code), the scan codes of the grey and function
// keys alone and with Shift, Ctrl and Alt, their names, and the Alt rows of the character keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

namespace pc {

struct Key {
    uint8_t code = 0;  // 0: extended, `scan` says which key
    uint8_t scan = 0;

    static constexpr Key plain(uint8_t code) { return {code, 0}; }
    static constexpr Key extended(uint8_t scan) { return {0, scan}; }
    constexpr bool is_extended() const { return code == 0; }
    // What a program reads for the key, one code after another.
    std::vector<uint8_t> codes() const {
        return is_extended() ? std::vector<uint8_t>{0, scan} : std::vector<uint8_t>{code};
    }
    bool operator==(const Key&) const = default;
};

// Ordinary codes of the keys that have a name.
namespace code {
inline constexpr uint8_t CtrlC = 3, Backspace = 8, Tab = 9, Enter = 13, Esc = 27, Space = 32;
}

// Scan codes of the grey and function keys pressed alone (Shift-Tab too).
namespace scan {
inline constexpr uint8_t F1 = 0x3B, F2 = 0x3C, F3 = 0x3D, F4 = 0x3E, F5 = 0x3F, F6 = 0x40,
                         F7 = 0x41, F8 = 0x42, F9 = 0x43, F10 = 0x44, F11 = 0x85, F12 = 0x86,
                         Home = 0x47, Up = 0x48, PgUp = 0x49, Left = 0x4B, Right = 0x4D, End = 0x4F,
                         Down = 0x50, PgDn = 0x51, Ins = 0x52, Del = 0x53, BackTab = 0x0F;
}

// The extended keys, in the order of the table below.
// clang-format off
enum class Special : uint8_t {
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    Up, Down, Left, Right, Home, End, PgUp, PgDn, Ins, Del,
    BackTab,
};
// clang-format on

// A key's name (empty: it has none a script may write) and its scan codes alone, with Shift,
// with Ctrl and with Alt: the enhanced keyboard's, where Shift does not change the grey keys.
struct SpecialKey {
    Special key;
    std::string_view name;
    uint8_t plain, shift, ctrl, alt;
};

// clang-format off
inline constexpr SpecialKey kSpecialKeys[] = {
    {Special::F1, "F1", scan::F1, 0x54, 0x5E, 0x68},
    {Special::F2, "F2", scan::F2, 0x55, 0x5F, 0x69},
    {Special::F3, "F3", scan::F3, 0x56, 0x60, 0x6A},
    {Special::F4, "F4", scan::F4, 0x57, 0x61, 0x6B},
    {Special::F5, "F5", scan::F5, 0x58, 0x62, 0x6C},
    {Special::F6, "F6", scan::F6, 0x59, 0x63, 0x6D},
    {Special::F7, "F7", scan::F7, 0x5A, 0x64, 0x6E},
    {Special::F8, "F8", scan::F8, 0x5B, 0x65, 0x6F},
    {Special::F9, "F9", scan::F9, 0x5C, 0x66, 0x70},
    {Special::F10, "F10", scan::F10, 0x5D, 0x67, 0x71},
    {Special::F11, "F11", scan::F11, 0x87, 0x89, 0x8B},
    {Special::F12, "F12", scan::F12, 0x88, 0x8A, 0x8C},
    {Special::Up, "Up", scan::Up, scan::Up, 0x8D, 0x98},
    {Special::Down, "Down", scan::Down, scan::Down, 0x91, 0xA0},
    {Special::Left, "Left", scan::Left, scan::Left, 0x73, 0x9B},
    {Special::Right, "Right", scan::Right, scan::Right, 0x74, 0x9D},
    {Special::Home, "Home", scan::Home, scan::Home, 0x77, 0x97},
    {Special::End, "End", scan::End, scan::End, 0x75, 0x9F},
    {Special::PgUp, "PgUp", scan::PgUp, scan::PgUp, 0x84, 0x99},
    {Special::PgDn, "PgDn", scan::PgDn, scan::PgDn, 0x76, 0xA1},
    {Special::Ins, "Ins", scan::Ins, scan::Ins, 0x92, 0xA2},
    {Special::Del, "Del", scan::Del, scan::Del, 0x93, 0xA3},
    {Special::BackTab, "", scan::BackTab, scan::BackTab, scan::BackTab, scan::BackTab},
};
// clang-format on

constexpr const SpecialKey& special_key(Special key) {
    return kSpecialKeys[static_cast<std::size_t>(key)];
}

constexpr bool special_keys_in_order() {
    for (std::size_t i = 0; i < std::size(kSpecialKeys); ++i)
        if (static_cast<std::size_t>(kSpecialKeys[i].key) != i) return false;
    return true;
}
static_assert(special_keys_in_order());

// The ordinary keys a script names.
struct NamedCode {
    std::string_view name;
    uint8_t code;
};

inline constexpr NamedCode kNamedCodes[] = {
    {"Enter", code::Enter},         {"Esc", code::Esc},     {"Tab", code::Tab},
    {"Backspace", code::Backspace}, {"Space", code::Space},
};

// The key a name gives ("Enter", "F1", any case), or nothing.
std::optional<Key> key_named(std::string_view name);
// The name of a key, empty when it has none.
std::string_view key_name(Key key);

// Alt with a character key (letters in either case, digits, the punctuation keys of the
// letter rows) or with Backspace, Tab or Enter gives 0 and this scan code; 0 for a key with no
// Alt code.
uint8_t alt_scan(char c);

}  // namespace pc
