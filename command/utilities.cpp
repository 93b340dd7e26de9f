// The external commands of the DOS disk that drive Z: holds beside COMMAND.COM: TREE, FIND and
// SORT here, XCOPY in xcopy.cpp, ATTRIB and LABEL in files of their own. They are the
// interpreter's own program under other names (one program, several files), and run as
// separate programs the way DOS runs its externals: found along PATH, with a command tail,
// their standard input and output redirectable. DOS paths throughout.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "handlers.h"
#include "pc/dos.h"

namespace cmd {

namespace {

// The lines of a text stream, line ends (CR LF, LF) cut, ending at Ctrl-Z as DOS text does.
std::vector<std::string> read_text_lines(dos::FILE* in) {
    std::vector<std::string> lines;
    std::string line;
    bool any = false;
    for (int c; (c = dos::fgetc(in)) != -1;) {
        if (c == 0x1a) break;
        any = true;
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
            line.clear();
            any = false;
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    if (any) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// ---- TREE ----

struct TreeOptions {
    bool files = false;  // /F
    bool ascii = false;  // /A: +--- \--- | instead of the line-drawing characters
};

std::vector<dos::ffblk> entries(const std::string& directory, bool directories) {
    std::vector<dos::ffblk> out;
    dos::ffblk block{};
    std::string pattern = join_path(directory, "*.*");
    int attrib = directories ? dos::FA_DIREC : 0;
    if (dos::findfirst(pattern.c_str(), &block, attrib) != 0) return out;
    do {
        std::string name = block.ff_name;
        bool is_dir = block.ff_attrib & dos::FA_DIREC;
        if (block.ff_attrib & dos::FA_LABEL || name == "." || name == "..") continue;
        if (is_dir == directories) out.push_back(block);
    } while (dos::findnext(&block) == 0);
    return out;
}

// Draws the directories under `directory` (and with /F its files), each line after `indent`.
// Returns whether anything below the top directory was a directory.
bool draw_tree(Output& out, const std::string& directory, const std::string& indent,
               const TreeOptions& o) {
    const std::string branch = o.ascii ? "+---" : "\xc3\xc4\xc4\xc4";
    const std::string last = o.ascii ? "\\---" : "\xc0\xc4\xc4\xc4";
    const std::string through = o.ascii ? "|   " : "\xb3   ";
    std::vector<dos::ffblk> subdirs = entries(directory, true);
    if (o.files) {
        std::vector<dos::ffblk> files = entries(directory, false);
        for (const auto& f : files)
            out.line(indent + (subdirs.empty() ? "    " : through) + f.ff_name);
        if (!files.empty()) out.line(indent + (subdirs.empty() ? "" : through));
    }
    for (std::size_t i = 0; i < subdirs.size(); ++i) {
        const bool final = i + 1 == subdirs.size();
        out.line(indent + (final ? last : branch) + subdirs[i].ff_name);
        draw_tree(out, join_path(directory, subdirs[i].ff_name),
                  indent + (final ? "    " : through), o);
    }
    return !subdirs.empty();
}

int run_tree(std::string_view tail, Output& out) {
    Words words = split_words(tail);
    TreeOptions o;
    for (const auto& sw : words.switches) {
        if (sw == "F") {
            o.files = true;
        } else if (sw == "A") {
            o.ascii = true;
        } else {
            out.line("Invalid switch - /" + sw);
            return 1;
        }
    }
    if (words.words.size() > 1) {
        out.line("Too many parameters - " + words.words[1]);
        return 1;
    }
    std::string path = words.words.empty() ? "" : words.words[0];
    char drive = path_drive(path).value_or(current_drive());
    if (auto problem = drive_problem(drive)) {
        out.line(*problem);
        return 1;
    }
    if (path.empty() || (path.size() == 2 && path[1] == ':'))
        path = current_directory(drive);
    else if (!is_directory(path)) {
        out.line("Invalid path - " + upper(path));
        return 1;
    }
    std::string label = volume_label(drive);
    out.line(label.empty() ? "Directory PATH listing"
                           : "Directory PATH listing for Volume " + label);
    // The directory as a full path, as TREE names it.
    std::string rest = tidy_path(path.size() >= 2 && path[1] == ':' ? path.substr(2) : path);
    std::string shown = rest.rfind('\\', 0) == 0 ? std::string(1, drive) + ":" + rest
                                                 : join_path(current_directory(drive), rest);
    out.line(upper(shown));
    if (!draw_tree(out, path, "", o) && !o.files) {
        out.line("No subdirectories exist");
        out.line("");
    }
    return 0;
}

// ---- FIND ----

struct FindRequest {
    bool invert = false, count = false, numbers = false, ignore_case = false;
    std::string text;
    std::vector<std::string> files;
    std::string error;
};

FindRequest parse_find(std::string_view tail) {
    FindRequest r;
    std::size_t i = 0;
    auto skip_blanks = [&] {
        while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t')) ++i;
    };
    bool have_text = false;
    for (skip_blanks(); i < tail.size(); skip_blanks()) {
        if (tail[i] == '/') {
            char sw = i + 1 < tail.size() ? tail[i + 1] : ' ';
            switch (sw) {
                case 'v':
                case 'V':
                    r.invert = true;
                    break;
                case 'c':
                case 'C':
                    r.count = true;
                    break;
                case 'n':
                case 'N':
                    r.numbers = true;
                    break;
                case 'i':
                case 'I':
                    r.ignore_case = true;
                    break;
                default:
                    r.error = std::string("FIND: Invalid switch");
                    return r;
            }
            i += 2;
            continue;
        }
        if (tail[i] == '"' && !have_text) {
            std::size_t end = tail.find('"', i + 1);
            // "" inside the text stands for one quote, as DOS takes it.
            std::string text;
            for (++i; i < tail.size(); ++i) {
                if (tail[i] == '"') {
                    if (i + 1 < tail.size() && tail[i + 1] == '"') {
                        text.push_back('"');
                        ++i;
                        continue;
                    }
                    break;
                }
                text.push_back(tail[i]);
            }
            if (end == std::string_view::npos || i >= tail.size()) {
                r.error = "FIND: Parameter format not correct";
                return r;
            }
            ++i;
            r.text = text;
            have_text = true;
            continue;
        }
        std::size_t end = tail.find_first_of(" \t", i);
        std::string word(
            tail.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
        if (!have_text) {
            r.error = "FIND: Parameter format not correct";
            return r;
        }
        r.files.push_back(word);
        i = end == std::string_view::npos ? tail.size() : end;
    }
    if (!have_text) r.error = "FIND: Required parameter missing";
    return r;
}

// Finds in one stream; returns how many lines it showed (or counted).
long find_in(const std::vector<std::string>& lines, const FindRequest& r, Output& out) {
    const std::string wanted = r.ignore_case ? upper(r.text) : r.text;
    long shown = 0;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string hay = r.ignore_case ? upper(lines[n]) : lines[n];
        bool hit = hay.find(wanted) != std::string::npos;
        if (hit == r.invert) continue;
        ++shown;
        if (r.count) continue;
        out.line(r.numbers ? "[" + std::to_string(n + 1) + "]" + lines[n] : lines[n]);
    }
    return shown;
}

int run_find(std::string_view tail, Output& out) {
    FindRequest r = parse_find(tail);
    if (!r.error.empty()) {
        out.line(r.error);
        return 2;
    }
    long total = 0;
    if (r.files.empty()) {
        long n = find_in(read_text_lines(dos::std_in()), r, out);
        if (r.count) out.line(std::to_string(n));
        return n > 0 ? 0 : 1;
    }
    int status = 1;
    for (const auto& name : r.files) {
        dos::FILE* f = dos::fopen(name.c_str(), "rb");
        if (!f) {
            out.line("File not found - " + upper(name));
            status = 2;
            continue;
        }
        std::vector<std::string> lines = read_text_lines(f);
        dos::fclose(f);
        std::string header = "---------- " + upper(name);
        if (r.count) {
            long n = find_in(lines, r, out);
            out.line("");
            out.line(header + ": " + std::to_string(n));
            total += n;
        } else {
            out.line("");
            out.line(header);
            total += find_in(lines, r, out);
        }
    }
    if (total > 0 && status != 2) status = 0;
    return status;
}

// ---- SORT ----

int run_sort(std::string_view tail, Output& out) {
    Words words = split_words(tail);
    bool reverse = false;
    std::size_t column = 0;
    for (const auto& sw : words.switches) {
        if (sw == "R") {
            reverse = true;
        } else if (sw.size() > 1 && sw[0] == '+' &&
                   std::all_of(sw.begin() + 1, sw.end(),
                               [](char c) { return c >= '0' && c <= '9'; }) &&
                   sw.size() < 6) {
            column = static_cast<std::size_t>(std::stoi(sw.substr(1)));
            column = column > 0 ? column - 1 : 0;
        } else {
            out.line("Invalid switch - /" + sw);
            return 1;
        }
    }
    if (!words.words.empty()) {
        out.line("Invalid parameter - " + words.words[0]);
        return 1;
    }
    std::vector<std::string> lines = read_text_lines(dos::std_in());
    auto key = [column](const std::string& s) {
        return upper(column < s.size() ? std::string_view(s).substr(column) : "");
    };
    std::stable_sort(lines.begin(), lines.end(), [&](const std::string& a, const std::string& b) {
        return reverse ? key(b) < key(a) : key(a) < key(b);
    });
    for (const auto& line : lines) out.line(line);
    return 0;
}

struct Utility {
    const char* file;  // its name on drive Z:
    int (*run)(std::string_view tail, Output& out);
    const char* help;
    const char* usage;
};

constexpr Utility kUtilities[] = {
    {"ATTRIB.COM", run_attrib, "Shows or changes the attributes of files",
     "ATTRIB [+R | -R] [+A | -A] [+H | -H] [+S | -S] [[D:][PATH]NAME] [/S]\n"
     "  +  gives an attribute   -  takes it away\n"
     "  R  read-only   A  archive   H  hidden   S  system\n"
     "  /S  the matching files of every directory below too"},
    {"FIND.COM", run_find, "Finds a text in files or in its input",
     "FIND [/V] [/C] [/N] [/I] \"TEXT\" [[D:][PATH]NAME ...]\n"
     "  /V  the lines without TEXT   /C  only how many lines\n"
     "  /N  each line's number       /I  upper and lower case alike"},
    {"LABEL.COM", run_label, "Shows or changes the volume label of a disk",
     "LABEL [D:][LABEL]\n  LABEL  up to 11 characters; without it, LABEL asks"},
    {"SORT.COM", run_sort, "Sorts its input line by line",
     "SORT [/R] [/+N] < [D:][PATH]NAME\nCOMMAND | SORT [/R] [/+N]\n"
     "  /R  reversed   /+N  from column N"},
    {"TREE.COM", run_tree, "Draws the directories of a drive as a tree",
     "TREE [D:][PATH] [/F] [/A]\n  /F  the files of each directory too\n"
     "  /A  plain ASCII lines"},
    {"XCOPY.COM", run_xcopy, "Copies files (not hidden or system ones) and directory trees",
     "XCOPY SOURCE [DESTINATION] [/P] [/S [/E]] [/V]\n"
     "  SOURCE       the file or files to copy, or a directory: all its files\n"
     "  DESTINATION  where they go, or the one name they get; without it the\n"
     "               current directory\n"
     "  /P  asks before each file        /S  the directories below SOURCE too\n"
     "  /E  with /S, the empty ones too  /V  accepted (a failed write is always told)"},
};

}  // namespace

std::optional<int> run_utility(std::string_view program, std::string_view tail) {
    std::size_t slash = program.find_last_of("\\:");
    std::string name = upper(slash == std::string_view::npos ? program : program.substr(slash + 1));
    for (const auto& u : kUtilities) {
        if (name != u.file) continue;
        Output out = Output::standard();
        Words words = split_words(tail);
        if (std::find(words.switches.begin(), words.switches.end(), "?") != words.switches.end()) {
            out.line(u.help);
            out.line("");
            out.line(u.usage);
            return 0;
        }
        return u.run(tail, out);
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> utilities() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& u : kUtilities) {
        std::string name = u.file;
        out.emplace_back(name.substr(0, name.find('.')), u.help);
    }
    return out;
}

}  // namespace cmd
