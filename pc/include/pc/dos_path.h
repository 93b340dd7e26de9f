// DOS names and DOS path text: which characters a name may hold, 8.3 names, upper case as DOS
// stores it, wildcards, and the text of paths (joining, tidying, making absolute) with the
// lengths DOS keeps. Pure functions in DOS coordinates: nothing here touches the host or the
// machine, so the interpreter's parser, the disk set builder and the installer apply the very
// rules the drives do.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pc::dosfs {

// ---- Lengths DOS keeps ----

inline constexpr std::size_t kMaxName = 8;       // a name's part before the dot
inline constexpr std::size_t kMaxExtension = 3;  // and after it
// DOS keeps at most 64 characters of directory ("\X\Y", the form of a current directory): a file
// lies in a directory of at most that length, and a directory is made or entered only when its
// own path fits. With 8.3 names a whole path then stays within DOS's 80 characters.
inline constexpr std::size_t kMaxDirectory = 64;

// ---- Characters ----

// Upper case as DOS stores names. Names hold plain ASCII only (refused_char), so only a-z
// change; every other code stays as it is, whatever the host's locale.
constexpr char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string upper(std::string_view s);

// DOS takes '/' for '\' between path components.
constexpr bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// True when `path` starts with a drive: a letter and ':'.
bool has_drive(std::string_view path);

// ---- Names ----

// True for a character DOS refuses in a name: control codes, blank, `" * + , / : ; < = > ? [ \ ]
// |`, DEL, and (our choice: host names stay plain ASCII) every code from 0x80 on. With
// `wildcards`, '*' and '?' are accepted.
bool refused_char(unsigned char c, bool wildcards = false);

// One path component as DOS stores it: name cut to 8 characters and extension to 3, upper case,
// "NAME." taken as "NAME". nullopt when DOS refuses it (empty name, a second '.', a refused
// character). "." and ".." are not names; the path layer handles them.
std::optional<std::string> normalize_name(std::string_view component, bool wildcards = false);

// A volume label as DOS stores it: blanks before and after it cut, upper case, at most 11
// characters (the rest cut). nullopt when it holds a character DOS refuses in a label: those it
// refuses in a name (blanks inside are allowed) and the dot. Empty for an empty label (none).
std::optional<std::string> normalize_label(std::string_view typed);

// DOS's character devices: a name whose part before the dot is CON, PRN, AUX, NUL, COM1..COM4,
// LPT1..LPT3 or CLOCK$ (any case) names the device in every directory, whatever follows the dot.
bool is_device_name(std::string_view name);

// True when `name` already is a valid 8.3 name (in any case): nothing to cut, nothing refused,
// and not a device name (DOS could never reach it). A host directory entry is visible on a drive
// only then, and a disk set takes only such names.
bool is_dos_name(std::string_view name);

bool has_wildcards(std::string_view s);

// DOS wildcard matching on normalized names: both sides are taken as 8 + 3 blank-padded fields;
// '*' fills the rest of its field with '?', '?' matches any character including the padding.
// So "HX?.EXE" matches HX1.EXE and HX.EXE, "*.*" everything, "*" and "*." only names without an
// extension.
bool wildcard_match(std::string_view pattern, std::string_view name);

// ---- Path text ----

// Joins a directory ("", "D:", "D:\", "D:\HX", "D:\HX\") and a name: a separator between them
// only where the directory does not already end in one or is a bare drive.
std::string join_path(std::string_view directory, std::string_view name);

// `path` without trailing separators; a root ("\", "D:\") keeps its one.
std::string drop_trailing_separators(std::string_view path);

// `path` with '\' for every separator, repeated ones made one, and trailing ones dropped (a root
// keeps its one): "D://HX\\" -> "D:\HX".
std::string tidy_path(std::string_view path);

struct ParsedPath {
    int drive = -1;  // 0 = A; -1: no drive given
    bool absolute = false;
    bool trailing_separator = false;
    std::vector<std::string> parts;  // raw components; empty ones (repeated separators) dropped
};

// Split a DOS path. nullopt for an empty path or a drive part that is not a letter.
std::optional<ParsedPath> parse_path(std::string_view path);

// An absolute DOS path: drive and normalized components ("." and ".." applied).
struct DosPath {
    int drive = 0;
    std::vector<std::string> parts;
    std::string str() const;  // "C:\X\Y"; the root is "C:\"
    std::string dir() const;  // without the drive: "\X\Y", the root "\"
};

// True when `path` fits: its directory (or, `as_directory`, the path itself) within kMaxDirectory.
bool within_dos_limits(const DosPath& path, bool as_directory);

// Make `parsed` absolute against `cwd` (the drive's "\X\Y") and normalize every component;
// ".." at the root stays at the root. The last component may hold wildcards when `wildcards`.
// Returns 0 or the DOS error: E_PATH_NOT_FOUND for a refused directory component or a directory
// part longer than DOS keeps, E_INVALID_NAME for a refused last component.
int normalize_path(const ParsedPath& parsed, int drive, std::string_view cwd, bool wildcards,
                   DosPath& out);

}  // namespace pc::dosfs
