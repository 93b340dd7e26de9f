// Key scripts: the text format (items separated by white space, # comments) parsed into a list
// of keys and actions, and the player that hands them to the machine one wait at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dosrun {

struct ScriptItem {
    enum class Kind { Key, Disk, Eject, Snap, Shot, Expect, ExpectNot } kind = Kind::Key;
    std::vector<uint8_t> codes;  // Key: 1 code, or 0 and the scan code for an extended key
    bool typed_ahead = false;    // Key: written with ~
    char drive = 0;              // Disk, Eject
    int disk = 0;                // Disk: 1-based
    std::string name;            // Snap, Shot; Expect, ExpectNot: the TEXT (UTF-8)
    std::string screen_codes;    // Expect, ExpectNot: the TEXT in code page 437
    int row = 0;                 // Expect, ExpectNot: the row it must be on (1-25), 0 any
    int line = 0, column = 0;    // where it stands, for messages
};

struct ScriptError {
    int line = 0, column = 0;
    std::string expected;
};

// Parses a whole script. On error returns nullopt and fills `error`.
std::optional<std::vector<ScriptItem>> parse_script(std::string_view text, ScriptError& error);

// Text for an item as the script would write it, for --record and messages ("{Enter}", "y",
// "{expect 9 \"C:\\\\>\"}").
std::string script_item_text(const ScriptItem& item);
// The script token for a key given as codes (1 code, or 0 + scan code).
std::string key_token(const std::vector<uint8_t>& codes);

}  // namespace dosrun
