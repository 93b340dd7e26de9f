// Parsing of command lines and their arguments (DOS paths as text; no drive is touched).
#include "parse.h"

#include <algorithm>

namespace cmd {

using pc::dosfs::has_drive;

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}
// Characters DOS reads like a blank between a command and its arguments.
bool is_separator(char c) {
    return is_blank(c) || c == ';' || c == ',' || c == '=';
}
bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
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

// The last component of a path, without a trailing ':' (device names may carry one).
std::string_view last_component(std::string_view target) {
    target = trim(target);
    if (!target.empty() && target.back() == ':') target.remove_suffix(1);
    for (std::size_t i = target.size(); i > 0; --i)
        if (target[i - 1] == '\\' || target[i - 1] == '/' || target[i - 1] == ':')
            return target.substr(i);
    return target;
}

// A device name ignores any extension written after it.
bool is_device(std::string_view target, std::string_view device) {
    std::string_view name = last_component(target);
    if (auto dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);
    return std::equal(name.begin(), name.end(), device.begin(), device.end(),
                      [](char a, char b) { return upper(a) == b; });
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

Invocation parse_invocation(std::string_view tail) {
    if (auto cr = tail.find_first_of("\r\n"); cr != std::string_view::npos)
        tail = tail.substr(0, cr);
    Invocation inv;
    for (tail = trim_leading(tail); !tail.empty(); tail = trim_leading(tail)) {
        if (tail.size() >= 2 && tail[0] == '/') {
            char sw = upper(tail[1]);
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
        if (c == '|') {  // split_pipeline takes the pipes off first
            out.error = "Syntax error";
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
        std::string target(line.substr(start, i - start));
        if (c == '<')
            out.input = target;
        else
            out.output = Redirection{target, append};
    }
    out.command = std::string(trim(out.command));
    return out;
}

Pipeline split_pipeline(std::string_view line) {
    Pipeline out;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= line.size(); ++i) {
        if (i < line.size() && line[i] == '"') quoted = !quoted;
        if (i < line.size() && (quoted || line[i] != '|')) continue;
        out.stages.emplace_back(trim(line.substr(start, i - start)));
        start = i + 1;
    }
    if (out.stages.size() > 1)
        for (const auto& stage : out.stages)
            if (stage.empty()) out.error = "Syntax error";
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
    if (line.size() == 2 && has_drive(line)) return upper(line[0]);
    return std::nullopt;
}

namespace {

// The length of the built-in command's name `line` starts with (blanks taken off), 0 for none.
std::size_t builtin_name_length(std::string_view line) {
    std::size_t n = 0;
    while (n < line.size() && is_letter(line[n])) ++n;
    if (n == 0) return 0;
    if (n < line.size()) {
        static constexpr std::string_view delimiters = " \t\\./;,=+[]\"";
        if (delimiters.find(line[n]) == std::string_view::npos) return 0;
    }
    return n;
}

}  // namespace

std::optional<std::string> builtin_name(std::string_view line) {
    line = trim_leading(line);
    const std::size_t n = builtin_name_length(line);
    if (n == 0) return std::nullopt;
    return upper(line.substr(0, n));
}

std::optional<BuiltinWord> builtin_word(std::string_view line) {
    line = trim_leading(line);
    const std::size_t n = builtin_name_length(line);
    if (n == 0) return std::nullopt;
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

std::optional<CdRequest> parse_cd(std::string_view args) {
    args = trim(args);
    CdRequest req;
    if (args.empty()) return req;
    if (args.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
    if (args.size() == 2 && has_drive(args)) {
        req.kind = CdRequest::Kind::ShowDrive;
        req.drive = upper(args[0]);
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
    CopyRequest req;
    for (const auto& sw : w.switches) {
        if (sw != "A" && sw != "B" && sw != "V" && sw != "Y" && sw != "-Y") {
            out.error = "Invalid switch - /" + sw;
            return out;
        }
        if (sw == "A") req.ascii = true;
        if (sw == "B") req.binary = true;
    }
    // The words joined by '+' into the sources; what follows them is the destination.
    std::vector<std::string> sources;
    std::size_t i = 0;
    bool joined = false;
    for (; i < w.words.size(); ++i) {
        const std::string& word = w.words[i];
        if (!sources.empty() && !joined && word.front() != '+') break;
        std::size_t start = 0;
        for (std::size_t plus; (plus = word.find('+', start)) != std::string::npos;
             start = plus + 1)
            if (plus > start) sources.push_back(word.substr(start, plus - start));
        if (start < word.size()) sources.push_back(word.substr(start));
        joined = word.back() == '+';
    }
    if (sources.empty()) {
        out.error = "Required parameter missing";
        return out;
    }
    if (w.words.size() > i + 1) {
        out.error = "Too many parameters - " + w.words[i + 1];
        return out;
    }
    req.source = sources.front();
    req.added.assign(sources.begin() + 1, sources.end());
    if (i < w.words.size()) req.destination = w.words[i];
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
    if (has_drive(path)) return upper(path[0]);
    return std::nullopt;
}

bool names_directory_only(std::string_view path) {
    if (path.empty() || (path.size() == 2 && has_drive(path)) ||
        pc::dosfs::is_separator(path.back()))
        return true;
    // The parts are owned strings: keep them alive while the name is compared.
    const PathParts parts = split_path(path);
    return parts.name == "." || parts.name == "..";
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

std::string substitute_batch_line(
    std::string_view line, const std::vector<std::string>& args,
    const std::function<std::optional<std::string>(std::string_view)>& variable) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '%') {
            out.push_back(line[i]);
            continue;
        }
        if (i + 1 >= line.size()) break;
        char next = line[i + 1];
        if (next == '%') {
            out.push_back('%');
            ++i;
        } else if (next >= '0' && next <= '9') {
            std::size_t n = static_cast<std::size_t>(next - '0');
            if (n < args.size()) out += args[n];
            ++i;
        } else if (auto close = line.find('%', i + 1); close != std::string_view::npos) {
            if (auto value = variable(upper(line.substr(i + 1, close - i - 1)))) out += *value;
            i = close;
        }  // a '%' that opens no name is dropped
    }
    return out;
}

namespace {

// The next word of `s` (blanks and separators before it skipped), taken off `s`.
std::string take_word(std::string_view& s) {
    while (!s.empty() && is_separator(s.front())) s.remove_prefix(1);
    std::size_t n = 0;
    while (n < s.size() && !is_separator(s[n])) ++n;
    std::string word(s.substr(0, n));
    s.remove_prefix(n);
    return word;
}

}  // namespace

std::optional<IfTest> parse_if(std::string_view args) {
    IfTest test;
    std::string_view rest = args;
    std::string_view before = rest;
    std::string word = take_word(rest);
    if (upper(word) == "NOT") {
        test.negate = true;
        before = rest;
        word = take_word(rest);
    }
    std::string keyword = upper(word);
    if (keyword == "EXIST" || keyword == "ERRORLEVEL") {
        std::string operand = take_word(rest);
        if (operand.empty()) return std::nullopt;
        if (keyword == "EXIST") {
            test.kind = IfTest::Kind::Exist;
            test.left = operand;
        } else {
            test.kind = IfTest::Kind::Errorlevel;
            if (operand.find_first_not_of("0123456789") != std::string::npos || operand.size() > 3)
                return std::nullopt;
            test.level = std::stoi(operand);
        }
    } else {
        // a==b: the sides are taken as written, blanks around "==" allowed.
        rest = before;
        while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
        auto eq = rest.find("==");
        if (eq == std::string_view::npos) return std::nullopt;
        test.kind = IfTest::Kind::Equal;
        test.left = std::string(trim(rest.substr(0, eq)));
        rest.remove_prefix(eq + 2);
        while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
        std::size_t n = 0;
        while (n < rest.size() && !is_blank(rest[n])) ++n;
        test.right = std::string(rest.substr(0, n));
        rest.remove_prefix(n);
        if (test.left.find_first_of(" \t") != std::string::npos) return std::nullopt;
    }
    test.command = std::string(trim(rest));
    if (test.command.empty()) return std::nullopt;
    return test;
}

std::optional<ForLoop> parse_for(std::string_view args) {
    ForLoop loop;
    std::string_view rest = trim(args);
    if (rest.size() < 2 || rest[0] != '%' || is_separator(rest[1]) || rest[1] == '%')
        return std::nullopt;
    loop.variable = rest[1];
    rest.remove_prefix(2);
    if (!rest.empty() && !is_blank(rest.front())) return std::nullopt;
    while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
    if (rest.size() < 2 || upper(rest.substr(0, 2)) != "IN") return std::nullopt;
    rest.remove_prefix(2);
    while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
    if (rest.empty() || rest.front() != '(') return std::nullopt;
    auto close = rest.find(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view set = rest.substr(1, close - 1);
    rest.remove_prefix(close + 1);
    for (std::string word; !(word = take_word(set)).empty();) loop.set.push_back(word);
    if (upper(take_word(rest)) != "DO") return std::nullopt;
    loop.command = std::string(trim(rest));
    if (loop.command.empty()) return std::nullopt;
    return loop;
}

std::string for_command(const ForLoop& loop, std::string_view item) {
    std::string out;
    for (std::size_t i = 0; i < loop.command.size(); ++i) {
        if (loop.command[i] == '%' && i + 1 < loop.command.size() &&
            loop.command[i + 1] == loop.variable) {
            out += item;
            ++i;
        } else {
            out.push_back(loop.command[i]);
        }
    }
    return out;
}

DirParse parse_dir_switches(const std::vector<std::string>& switches) {
    DirParse out;
    DirOptions& o = out.options;
    for (const auto& sw : switches) {
        if (sw.empty()) {
            out.error = "Invalid switch - /";
            return out;
        }
        std::string_view rest = std::string_view(sw).substr(1);
        if (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
        // "/-W" turns off a switch that DIRCMD set.
        bool on = sw[0] != '-' || sw.size() == 1;
        std::string_view flag = on ? std::string_view(sw) : std::string_view(sw).substr(1);
        char letter = flag[0];
        bool plain = flag.size() == 1;
        if (letter == 'W' && plain) {
            o.wide = on;
        } else if (letter == 'P' && plain) {
            o.pause = on;
        } else if (letter == 'B' && plain) {
            o.bare = on;
        } else if (letter == 'S' && plain) {
            o.subdirs = on;
        } else if (letter == 'L' && plain) {
            o.lower = on;
        } else if (letter == 'A' && !on && plain) {
            o.all = false;
            o.attributes.clear();
        } else if (letter == 'O' && !on && plain) {
            o.order.reset();
        } else if (letter == 'A') {
            o.all = rest.empty();
            for (std::size_t i = 0; i < rest.size(); ++i) {
                bool negated = rest[i] == '-';
                if (negated && ++i == rest.size()) break;
                if (std::string_view("DHSRA").find(rest[i]) == std::string_view::npos) {
                    out.error = "Parameter format not correct - " + std::string(rest.substr(i));
                    return out;
                }
                if (negated) o.attributes.push_back('-');
                o.attributes.push_back(rest[i]);
            }
        } else if (letter == 'O') {
            std::string order;
            for (std::size_t i = 0; i < rest.size(); ++i) {
                bool negated = rest[i] == '-';
                if (negated && ++i == rest.size()) break;
                if (std::string_view("NESDG").find(rest[i]) == std::string_view::npos) {
                    out.error = "Parameter format not correct - " + std::string(rest.substr(i));
                    return out;
                }
                if (negated) order.push_back('-');
                order.push_back(rest[i]);
            }
            o.order = order;
        } else {
            out.error = "Invalid switch - /" + sw;
            return out;
        }
    }
    return out;
}

std::string expand_prompt(std::string_view pattern, const PromptContext& context) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '$') {
            out.push_back(pattern[i]);
            continue;
        }
        if (++i == pattern.size()) break;
        switch (upper(pattern[i])) {
            case 'P':
                out += context.directory;
                break;
            case 'N':
                out += context.directory.substr(0, 1);
                break;
            case 'G':
                out += '>';
                break;
            case 'L':
                out += '<';
                break;
            case 'B':
                out += '|';
                break;
            case 'Q':
                out += '=';
                break;
            case '$':
                out += '$';
                break;
            case 'T':
                out += context.time;
                break;
            case 'D':
                out += context.date;
                break;
            case 'V':
                out += context.version;
                break;
            case 'H':
                out += '\b';
                break;
            case 'E':
                out += '\x1b';
                break;
            case '_':
                out += '\n';
                break;
            default:
                break;
        }
    }
    return out;
}

std::optional<SetRequest> parse_set(std::string_view args) {
    args = trim_leading(args);
    auto eq = args.find('=');
    if (eq == std::string_view::npos || eq == 0) return std::nullopt;
    std::string_view name = args.substr(0, eq);
    return SetRequest{upper(name), std::string(args.substr(eq + 1))};
}

namespace {

// The digits at the front of `text`, at most `most` of them, taken off it.
std::optional<int> leading_number(std::string_view& text, std::size_t most) {
    std::size_t n = 0;
    while (n < text.size() && n < most && text[n] >= '0' && text[n] <= '9') ++n;
    if (n == 0) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) value = value * 10 + (text[i] - '0');
    text.remove_prefix(n);
    return value;
}

bool take_separator(std::string_view& text, std::string_view separators) {
    if (text.empty() || separators.find(text.front()) == std::string_view::npos) return false;
    text.remove_prefix(1);
    return true;
}

}  // namespace

std::optional<DateEntry> parse_date_entry(std::string_view text) {
    text = trim(text);
    auto month = leading_number(text, 2);
    if (!month || !take_separator(text, "-/.")) return std::nullopt;
    auto day = leading_number(text, 2);
    if (!day || !take_separator(text, "-/.")) return std::nullopt;
    const std::size_t digits = text.size();
    auto year = leading_number(text, 4);
    if (!year || !text.empty() || (digits != 2 && digits != 4)) return std::nullopt;
    if (digits == 2) *year += *year >= 80 ? 1900 : 2000;
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *year < 1980 || *year > 2099)
        return std::nullopt;
    return DateEntry{*year, *month, *day};
}

std::optional<TimeEntry> parse_time_entry(std::string_view text) {
    text = trim(text);
    TimeEntry t{0, 0, 0, 0};
    auto hour = leading_number(text, 2);
    if (!hour) return std::nullopt;
    t.hour = *hour;
    int* rest[] = {&t.minute, &t.second};
    for (int* part : rest) {
        if (!take_separator(text, ":.")) break;
        auto value = leading_number(text, 2);
        if (!value) return std::nullopt;
        *part = *value;
    }
    if (take_separator(text, ".")) {
        std::size_t digits = text.size();
        auto value = leading_number(text, 2);
        if (!value) return std::nullopt;
        digits -= text.size();
        t.hundredths = digits == 1 ? *value * 10 : *value;
    }
    if (!text.empty()) {
        char half = upper(text.front());
        text.remove_prefix(1);
        if ((half != 'A' && half != 'P') || !(text.empty() || ((text == "M" || text == "m"))))
            return std::nullopt;
        if (t.hour < 1 || t.hour > 12) return std::nullopt;
        if (half == 'A' && t.hour == 12) t.hour = 0;
        if (half == 'P' && t.hour != 12) t.hour += 12;
    }
    if (t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
    return t;
}

}  // namespace cmd
