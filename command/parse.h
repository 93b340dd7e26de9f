// Parsing of the interpreter's command lines, apart from doing anything with them: the /C tail,
// redirection, the split into a command word and its arguments, and the argument forms of CD,
// COPY, DIR and DEL. Everything here works on DOS paths as text (drive letter, '\'), touches no
// drive and is a pure function, so that it can be checked with tables of cases.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cmd {

// What the interpreter was asked to do by its own command tail.
struct Invocation {
    enum class Mode { Interactive, RunOnce, RunThenInteractive };
    Mode mode = Mode::Interactive;
    std::string command;  // for RunOnce (/C) and RunThenInteractive (/K)
};
Invocation parse_invocation(std::string_view tail);

// Output redirection taken off a command line.
struct Redirection {
    std::string target;   // as written, e.g. "nul", "C:\OUT.TXT"
    bool append = false;  // ">>"
};
struct RedirectedLine {
    std::string command;  // the line without the redirection, trailing blanks removed
    std::optional<Redirection> output;
    std::string error;  // not empty: the line cannot run, and this is the message
};
RedirectedLine take_redirection(std::string_view line);

// True when `target` names the null device (NUL, NUL:, NUL.EXT, any directory before it).
bool is_null_device(std::string_view target);
// True when `target` names the console device.
bool is_console_device(std::string_view target);

// "D:" alone on the line: the drive letter (upper case).
std::optional<char> drive_switch(std::string_view line);

// A built-in command as the line names it: the leading letters are the name when a delimiter
// follows them ("CD\X", "CD..", "ECHO.", "DIR/W", "COPY A B").
struct BuiltinWord {
    std::string name;  // upper case
    std::string raw;   // the rest exactly, starting at the delimiter ("" at the end of line)
    std::string args;  // the rest with leading blanks and separators removed
};
std::optional<BuiltinWord> builtin_word(std::string_view line);

// A program as the line names it: the word up to a blank or switch character, and the tail
// that the program receives (the rest of the line, its leading blank kept).
struct ProgramWord {
    std::string name;
    std::string tail;
};
ProgramWord program_word(std::string_view line);

// Whitespace-separated words of an argument string; switches ("/B", also glued as "X/B")
// apart from the words.
struct Words {
    std::vector<std::string> words;
    std::vector<std::string> switches;  // upper case, without the '/'
};
Words split_words(std::string_view args);

// The argument of CD/CHDIR.
struct CdRequest {
    enum class Kind { ShowCurrent, ShowDrive, Change };
    Kind kind = Kind::ShowCurrent;
    char drive = 0;    // ShowDrive: the drive; Change: the drive written, or 0
    std::string path;  // Change: what dos::chdir gets (drive kept), repeated and trailing '\' gone
};
std::optional<CdRequest> parse_cd(std::string_view args);  // nullopt: more than one word

// Repeated backslashes made one and trailing backslashes dropped (a root keeps its one).
std::string tidy_path(std::string_view path);

// Arguments of COPY.
struct CopyRequest {
    std::string source;
    std::optional<std::string> destination;
};
struct CopyParse {
    std::optional<CopyRequest> request;
    std::string error;  // when there is no request
};
CopyParse parse_copy(std::string_view args);

// A DOS path split before its last component: "A:\X\*.DAT" -> {"A:\X\", "*.DAT"},
// "A:*.DAT" -> {"A:", "*.DAT"}, "X" -> {"", "X"}.
struct PathParts {
    std::string directory;  // drive and directory with their separator, or ""
    std::string name;
};
PathParts split_path(std::string_view path);

// The drive a DOS path names (upper case), or nullopt for the current drive.
std::optional<char> path_drive(std::string_view path);

bool has_wildcards(std::string_view name);

// True when `path` can only name a directory: "", "D:", "\", "D:\", ".", "..", or ending in '\'.
bool names_directory_only(std::string_view path);

// Joins a directory (as split_path gives it, or a directory path without separator) and a name.
std::string join_path(std::string_view directory, std::string_view name);

// The name a file gets when copied with a destination pattern ("*.BAK", "X?.*"): each '?' takes
// the source's character at its place, '*' the rest of that part.
std::string apply_name_pattern(std::string_view pattern, std::string_view name);

// DIR's name column: "NAME     EXT" (8 + blank + 3); "." and ".." as they are.
std::string dir_name_column(std::string_view name);

// DIR's pattern for its argument: a name without extension means every extension.
std::string dir_pattern(std::string_view arg);

// A batch file's line with %0..%9 replaced by `args` (missing ones by nothing) and %% by %.
std::string substitute_batch_args(std::string_view line, const std::vector<std::string>& args);

std::string upper(std::string_view s);

}  // namespace cmd
