// DOS 8.3 name rules for host names going onto a disk set (one path component at a time).
#include "mkdisks/dos_name.h"

#include <algorithm>
#include <array>

namespace mkdisks {

namespace {

// Decides whether a single path component can stand as a DOS name as it is; nothing is converted
// or shortened. is_dos_name splits the name into base and extension, checks their lengths, then
// passes their characters through is_name_char and the base through is_device. Lower case is
// accepted.
bool is_name_char(unsigned char c) {
    constexpr std::string_view refused = "\"*+,/:;<=>?[\\]|.";
    return c > 0x20 && c < 0x7f && refused.find(static_cast<char>(c)) == std::string_view::npos;
}

bool is_device(std::string_view base) {
    static constexpr std::array<std::string_view, 12> devices = {"CON",  "PRN",  "AUX",  "NUL",
                                                                 "COM1", "COM2", "COM3", "COM4",
                                                                 "LPT1", "LPT2", "LPT3", "CLOCK$"};
    const std::string upper = dos_upper(base);
    return std::find(devices.begin(), devices.end(), upper) != devices.end();
}

}  // namespace

std::string dos_upper(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool is_dos_name(std::string_view name) {
    // Splitting at the first dot leaves a later one in the extension, where is_name_char refuses
    // it: A.B.C gives the extension B.C, short enough but still refused.
    const auto dot = name.find('.');
    const std::string_view base = name.substr(0, dot);
    const std::string_view ext =
        dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    if (base.empty() || base.size() > 8) return false;
    if (dot != std::string_view::npos && (ext.empty() || ext.size() > 3)) return false;
    if (!std::all_of(base.begin(), base.end(), [](char c) { return is_name_char(c); }))
        return false;
    if (!std::all_of(ext.begin(), ext.end(), [](char c) { return is_name_char(c); })) return false;
    // The extension does not matter here, so con.txt is refused like CON.
    return !is_device(base);
}

}  // namespace mkdisks
