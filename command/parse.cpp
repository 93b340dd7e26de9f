// Parsing of command lines and their arguments (DOS paths as text; no drive is touched).
#include "parse.h"

#include <algorithm>

namespace cmd {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}
// Characters DOS reads like a blank between a command and its arguments.
bool is_separator(char c) {
    return is_blank(c) || c == ';' || c == ',' || c == '=';
}
bool is_slash(char c) {
    return c == '\\' || c == '/';
}
bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char to_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string_view trim_leading(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    return s;
}

std::string_view trim(std::string_view s) {
    s = trim_leading(s);
    while (!s.empty() && (is_blank(s.back()) || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool has_drive(std::string_view path) {
    return path.size() >= 2 && is_letter(path[0]) && path[1] == ':';
}

// The last component of a path, without a trailing ':' (device names may carry one).
std::string_view last_component(std::string_view target) {
    target = trim(target);
    if (!target.empty() && target.back() == ':') target.remove_suffix(1);
    if (auto slash = target.find_last_of("\\/:"); slash != std::string_view::npos)
        target.remove_prefix(slash + 1);
    return target;
}

// A device name ignores any extension written after it.
bool is_device(std::string_view target, std::string_view device) {
    std::string_view name = last_component(target);
    if (auto dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);
    return upper(name) == device;
}

std::string pattern_part(std::string_view pattern, std::string_view source) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '*') {
            if (i < source.size()) out.append(source.substr(i));
            break;
        }
        if (pattern[i] == '?') {
            if (i < source.size()) out.push_back(source[i]);
        } else {
            out.push_back(pattern[i]);
        }
    }
    return out;
}

std::pair<std::string_view, std::string_view> base_and_extension(std::string_view name) {
    auto dot = name.find('.');
    if (dot == std::string_view::npos) return {name, {}};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace

std::string upper(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), to_upper);
    return out;
}

Invocation parse_invocation(std::string_view tail) {
    if (auto cr = tail.find_first_of("\r\n"); cr != std::string_view::npos)
        tail = tail.substr(0, cr);
    Invocation inv;
    for (tail = trim_leading(tail); !tail.empty(); tail = trim_leading(tail)) {
        if (tail.size() >= 2 && tail[0] == '/') {
            char sw = to_upper(tail[1]);
            if (sw == 'C' || sw == 'K') {
                inv.mode =
                    sw == 'C' ? Invocation::Mode::RunOnce : Invocation::Mode::RunThenInteractive;
                inv.command = std::string(trim(tail.substr(2)));
                return inv;
            }
        }
        // Other switches (/P, /E:nnnn) and the interpreter's own directory are not used here.
        auto end = tail.find_first_of(" \t", 1);
        tail = end == std::string_view::npos ? std::string_view{} : tail.substr(end);
    }
    return inv;
}

RedirectedLine take_redirection(std::string_view line) {
    RedirectedLine out;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size();) {
        char c = line[i];
        if (c == '"') quoted = !quoted;
        if (quoted || (c != '>' && c != '<' && c != '|')) {
            out.command.push_back(c);
            ++i;
            continue;
        }
        if (c == '|') {
            out.error = "Pipes are not supported";
            return out;
        }
        bool append = c == '>' && i + 1 < line.size() && line[i + 1] == '>';
        i += append ? 2 : 1;
        while (i < line.size() && is_blank(line[i])) ++i;
        std::size_t start = i;
        while (i < line.size() && !is_blank(line[i]) && line[i] != '>' && line[i] != '<' &&
               line[i] != '|')
            ++i;
        if (i == start) {
            out.error = "Syntax error";
            return out;
        }
        if (c == '<') {
            out.error = "Input redirection is not supported";
            return out;
        }
        out.output = Redirection{std::string(line.substr(start, i - start)), append};
    }
    out.command = std::string(trim(out.command));
    return out;
}

bool is_null_device(std::string_view target) {
    return is_device(target, "NUL");
}
bool is_console_device(std::string_view target) {
    return is_device(target, "CON");
}

std::optional<char> drive_switch(std::string_view line) {
    line = trim(line);
    if (line.size() == 2 && has_drive(line)) return to_upper(line[0]);
    return std::nullopt;
}

std::optional<BuiltinWord> builtin_word(std::string_view line) {
    line = trim_leading(line);
    std::size_t n = 0;
    while (n < line.size() && is_letter(line[n])) ++n;
    if (n == 0) return std::nullopt;
    if (n < line.size()) {
        static constexpr std::string_view delimiters = " \t\\./;,=+[]\"";
        if (delimiters.find(line[n]) == std::string_view::npos) return std::nullopt;
    }
    BuiltinWord w;
    w.name = upper(line.substr(0, n));
    w.raw = std::string(line.substr(n));
    std::string_view args = line.substr(n);
    while (!args.empty() && is_separator(args.front())) args.remove_prefix(1);
    w.args = std::string(trim(args));
    return w;
}

ProgramWord program_word(std::string_view line) {
    line = trim_leading(line);
    auto end = line.find_first_of(" \t/;,=");
    if (end == std::string_view::npos) end = line.size();
    return {std::string(line.substr(0, end)), std::string(line.substr(end))};
}

Words split_words(std::string_view args) {
    Words out;
    std::size_t i = 0;
    while (i < args.size()) {
        if (is_separator(args[i])) {
            ++i;
            continue;
        }
        std::string word;
        bool quoted = false;
        while (i < args.size() && (quoted || (!is_separator(args[i]) && args[i] != '/'))) {
            if (args[i] == '"')
                quoted = !quoted;
            else
                word.push_back(args[i]);
            ++i;
        }
        if (!word.empty()) out.words.push_back(word);
        while (i < args.size() && args[i] == '/') {
            std::size_t start = ++i;
            while (i < args.size() && !is_separator(args[i]) && args[i] != '/') ++i;
            out.switches.push_back(upper(args.substr(start, i - start)));
        }
    }
    return out;
}

std::string tidy_path(std::string_view path) {
    std::string out;
    for (char c : trim(path)) {
        if (is_slash(c)) {
            if (!out.empty() && out.back() == '\\') continue;
            c = '\\';
        }
        out.push_back(c);
    }
    // The separator right after the drive (or at the start) is the root and stays.
    std::size_t root_end = has_drive(out) ? 2 : 0;
    std::size_t keep = (out.size() > root_end && out[root_end] == '\\') ? root_end + 1 : root_end;
    while (out.size() > keep && out.back() == '\\') out.pop_back();
    return out;
}

std::optional<CdRequest> parse_cd(std::string_view args) {
    args = trim(args);
    CdRequest req;
    if (args.empty()) return req;
    if (args.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
    if (args.size() == 2 && has_drive(args)) {
        req.kind = CdRequest::Kind::ShowDrive;
        req.drive = to_upper(args[0]);
        return req;
    }
    req.kind = CdRequest::Kind::Change;
    req.path = tidy_path(args);
    req.drive = path_drive(req.path).value_or(0);
    return req;
}

CopyParse parse_copy(std::string_view args) {
    CopyParse out;
    Words w = split_words(args);
    for (const auto& sw : w.switches) {
        if (sw != "A" && sw != "B" && sw != "V" && sw != "Y" && sw != "-Y") {
            out.error = "Invalid switch - /" + sw;
            return out;
        }
    }
    if (w.words.empty()) {
        out.error = "Required parameter missing";
        return out;
    }
    if (w.words.size() > 2) {
        out.error = "Too many parameters - " + w.words[2];
        return out;
    }
    if (w.words[0].find('+') != std::string::npos) {
        out.error = "Combining files is not supported";
        return out;
    }
    CopyRequest req{w.words[0], std::nullopt};
    if (w.words.size() == 2) req.destination = w.words[1];
    out.request = req;
    return out;
}

PathParts split_path(std::string_view path) {
    auto slash = path.find_last_of("\\/");
    if (slash != std::string_view::npos)
        return {std::string(path.substr(0, slash + 1)), std::string(path.substr(slash + 1))};
    if (has_drive(path)) return {std::string(path.substr(0, 2)), std::string(path.substr(2))};
    return {"", std::string(path)};
}

std::optional<char> path_drive(std::string_view path) {
    if (has_drive(path)) return to_upper(path[0]);
    return std::nullopt;
}

bool has_wildcards(std::string_view name) {
    return name.find_first_of("*?") != std::string_view::npos;
}

bool names_directory_only(std::string_view path) {
    if (path.empty() || (path.size() == 2 && has_drive(path)) || is_slash(path.back())) return true;
    // The parts are owned strings: keep them alive while the name is compared.
    const PathParts parts = split_path(path);
    return parts.name == "." || parts.name == "..";
}

std::string join_path(std::string_view directory, std::string_view name) {
    std::string out(directory);
    if (!out.empty() && !is_slash(out.back()) && !(out.size() == 2 && has_drive(out)))
        out.push_back('\\');
    out.append(name);
    return out;
}

std::string apply_name_pattern(std::string_view pattern, std::string_view name) {
    auto [pbase, pext] = base_and_extension(pattern);
    auto [nbase, next] = base_and_extension(name);
    std::string out = pattern_part(pbase, nbase);
    std::string ext = pattern_part(pext, next);
    if (!ext.empty()) out += "." + ext;
    return out;
}

std::string dir_name_column(std::string_view name) {
    std::string out;
    if (name == "." || name == "..") {
        out = name;
    } else {
        auto [base, ext] = base_and_extension(name);
        out = std::string(base);
        out.resize(std::max<std::size_t>(out.size(), 8), ' ');
        out += ' ';
        out += ext;
    }
    out.resize(std::max<std::size_t>(out.size(), 12), ' ');
    return out;
}

std::string dir_pattern(std::string_view arg) {
    arg = trim(arg);
    if (names_directory_only(arg)) return join_path(arg, "*.*");
    PathParts parts = split_path(arg);
    if (parts.name.find('.') == std::string::npos) parts.name += ".*";
    return parts.directory + parts.name;
}

std::string substitute_batch_args(std::string_view line, const std::vector<std::string>& args) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '%' || i + 1 >= line.size()) {
            out.push_back(line[i]);
            continue;
        }
        char next = line[i + 1];
        if (next == '%') {
            out.push_back('%');
            ++i;
        } else if (next >= '0' && next <= '9') {
            std::size_t n = static_cast<std::size_t>(next - '0');
            if (n < args.size()) out += args[n];
            ++i;
        } else {
            out.push_back('%');
        }
    }
    return out;
}

}  // namespace cmd
