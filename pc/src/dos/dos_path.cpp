// DOS name rules and path text: 8.3 names, refused characters, wildcards, joining and tidying,
// and making a DOS path absolute. Pure functions in DOS coordinates; nothing here touches the
// host.
#include "pc/dos_path.h"

#include <algorithm>
#include <array>

#include "pc/dos.h"

namespace pc::dosfs {

namespace {

constexpr std::string_view kRefused = "\" *+,/:;<=>?[\\]|";

// A name or extension as an FCB field: padded with blanks, '*' filling the rest with '?'.
void fill_field(std::string_view part, char* field, std::size_t width) {
    std::size_t i = 0;
    for (; i < width && i < part.size(); ++i) {
        if (part[i] == '*') {
            std::fill(field + i, field + width, '?');
            return;
        }
        field[i] = part[i];
    }
    std::fill(field + i, field + width, ' ');
}

void to_fcb(std::string_view name, char fcb[kMaxName + kMaxExtension]) {
    std::size_t dot = name.find('.');
    fill_field(name.substr(0, dot), fcb, kMaxName);
    fill_field(dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1),
               fcb + kMaxName, kMaxExtension);
}

// Where a path's root separator would stand: after its drive, or at its start.
std::size_t root_at(std::string_view path) {
    return has_drive(path) ? 2 : 0;
}

}  // namespace

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = upper(c);
    return out;
}

bool has_drive(std::string_view path) {
    return path.size() >= 2 && path[1] == ':' && upper(path[0]) >= 'A' && upper(path[0]) <= 'Z';
}

bool refused_char(unsigned char c, bool wildcards) {
    // A table: every entry of every directory read is checked a character at a time.
    static constexpr auto kTable = [] {
        std::array<bool, 256> t{};
        for (int i = 0; i < 256; ++i) t[i] = i < 0x20 || i >= 0x7f;
        for (char r : kRefused) t[static_cast<unsigned char>(r)] = true;
        return t;
    }();
    if (wildcards && (c == '*' || c == '?')) return false;
    return kTable[c];
}

std::optional<std::string> normalize_name(std::string_view component, bool wildcards) {
    std::size_t dot = component.find('.');
    std::string_view name = component.substr(0, dot);
    std::string_view ext =
        dot == std::string_view::npos ? std::string_view{} : component.substr(dot + 1);
    if (name.empty() || ext.find('.') != std::string_view::npos) return std::nullopt;
    for (char c : component)
        if (c != '.' && refused_char(static_cast<unsigned char>(c), wildcards)) return std::nullopt;
    std::string out;
    for (char c : name.substr(0, kMaxName)) out += upper(c);
    if (!ext.empty()) {
        out += '.';
        for (char c : ext.substr(0, kMaxExtension)) out += upper(c);
    }
    return out;
}

std::optional<std::string> normalize_label(std::string_view typed) {
    const std::size_t first = typed.find_first_not_of(' ');
    if (first == std::string_view::npos) return std::string();
    typed = typed.substr(first, typed.find_last_not_of(' ') + 1 - first);
    for (char c : typed)
        if (c == '.' || (c != ' ' && refused_char(static_cast<unsigned char>(c))))
            return std::nullopt;
    std::string out;
    for (char c : typed.substr(0, 11)) out += upper(c);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

bool is_device_name(std::string_view name) {
    static constexpr std::array<std::string_view, 12> kDevices = {"CON",  "PRN",  "AUX",  "NUL",
                                                                  "COM1", "COM2", "COM3", "COM4",
                                                                  "LPT1", "LPT2", "LPT3", "CLOCK$"};
    std::string_view base = name.substr(0, name.find('.'));
    if (base.size() != 3 && base.size() != 4 && base.size() != 6) return false;
    return std::any_of(kDevices.begin(), kDevices.end(), [&](std::string_view device) {
        return std::equal(base.begin(), base.end(), device.begin(), device.end(),
                          [](char a, char b) { return upper(a) == b; });
    });
}

bool is_dos_name(std::string_view host_name) {
    // Nothing to cut: 1 to 8 characters, then optionally a dot and 1 to 3 more. (Every entry of
    // a directory read passes here, so it is done without building the normalized name.)
    std::size_t dot = host_name.find('.');
    std::size_t name_size = dot == std::string_view::npos ? host_name.size() : dot;
    if (name_size == 0 || name_size > kMaxName) return false;
    if (dot != std::string_view::npos) {
        std::size_t ext_size = host_name.size() - dot - 1;
        if (ext_size == 0 || ext_size > kMaxExtension ||
            host_name.find('.', dot + 1) != std::string_view::npos)
            return false;
    }
    for (char c : host_name)
        if (c != '.' && refused_char(static_cast<unsigned char>(c))) return false;
    return !is_device_name(host_name);
}

bool has_wildcards(std::string_view s) {
    return s.find_first_of("*?") != std::string_view::npos;
}

bool wildcard_match(std::string_view pattern, std::string_view name) {
    char p[kMaxName + kMaxExtension], n[kMaxName + kMaxExtension];
    to_fcb(pattern, p);
    to_fcb(name, n);
    for (std::size_t i = 0; i < kMaxName + kMaxExtension; ++i)
        if (p[i] != '?' && upper(p[i]) != upper(n[i])) return false;
    return true;
}

std::string join_path(std::string_view directory, std::string_view name) {
    std::string out(directory);
    if (!out.empty() && !is_separator(out.back()) && !(out.size() == 2 && has_drive(out)))
        out.push_back('\\');
    out.append(name);
    return out;
}

std::string drop_trailing_separators(std::string_view path) {
    const std::size_t root = root_at(path);
    const std::size_t keep = path.size() > root && is_separator(path[root]) ? root + 1 : root;
    while (path.size() > keep && is_separator(path.back())) path.remove_suffix(1);
    return std::string(path);
}

std::string tidy_path(std::string_view path) {
    std::string out;
    for (char c : path) {
        if (is_separator(c)) {
            if (!out.empty() && out.back() == '\\') continue;
            c = '\\';
        }
        out.push_back(c);
    }
    return drop_trailing_separators(out);
}

std::optional<ParsedPath> parse_path(std::string_view path) {
    if (path.empty()) return std::nullopt;
    ParsedPath out;
    if (path.size() >= 2 && path[1] == ':') {
        if (!has_drive(path)) return std::nullopt;
        out.drive = upper(path[0]) - 'A';
        path.remove_prefix(2);
    }
    out.absolute = !path.empty() && is_separator(path[0]);
    out.trailing_separator = !path.empty() && is_separator(path.back());
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t j = i;
        while (j < path.size() && !is_separator(path[j])) ++j;
        if (j > i) out.parts.emplace_back(path.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

std::string DosPath::dir() const {
    if (parts.empty()) return "\\";
    std::string out;
    for (const auto& p : parts) out += "\\" + p;
    return out;
}

std::string DosPath::str() const {
    return std::string(1, static_cast<char>('A' + drive)) + ":" + dir();
}

int normalize_path(const ParsedPath& parsed, int drive, std::string_view cwd, bool wildcards,
                   DosPath& out) {
    out.drive = drive;
    out.parts.clear();
    if (!parsed.absolute) {
        // The machine's directories are already normal; split them again all the same.
        auto base = parse_path(cwd);
        if (base)
            for (const auto& p : base->parts) out.parts.push_back(p);
    }
    for (std::size_t i = 0; i < parsed.parts.size(); ++i) {
        const std::string& part = parsed.parts[i];
        bool last = i + 1 == parsed.parts.size();
        if (part == ".") continue;
        if (part == "..") {
            if (!out.parts.empty()) out.parts.pop_back();
            continue;
        }
        auto name = normalize_name(part, wildcards && last);
        if (!name) return last ? dos::E_INVALID_NAME : dos::E_PATH_NOT_FOUND;
        out.parts.push_back(*name);
    }
    // A path that DOS could not hold (its directory part longer than DOS keeps) is not there.
    return within_dos_limits(out, false) ? dos::E_OK : dos::E_PATH_NOT_FOUND;
}

bool within_dos_limits(const DosPath& path, bool as_directory) {
    const std::size_t count =
        as_directory || path.parts.empty() ? path.parts.size() : path.parts.size() - 1;
    std::size_t length = count == 0 ? 1 : 0;  // the root is "\"
    for (std::size_t i = 0; i < count; ++i) length += 1 + path.parts[i].size();
    return length <= kMaxDirectory;
}

}  // namespace pc::dosfs
