// Parsing of the interpreter's command lines, apart from doing anything with them: the /C tail,
// pipes and redirection, the split into a command word and its arguments, the argument forms of
// CD, COPY, DIR, DEL, IF, FOR and SET, batch line expansion and PROMPT's codes. Everything here
// works on DOS paths as text (drive letter, '\'), touches no drive and is a pure function, so that
// it can be checked with tables of cases.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/dos_path.h"

namespace cmd {

// DOS names and path text are the machine's: upper case, wildcards, joining and tidying.
using pc::dosfs::has_wildcards;
using pc::dosfs::join_path;
using pc::dosfs::tidy_path;
using pc::dosfs::upper;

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
    std::optional<std::string> input;  // "<": the file read as standard input, as written
    std::string error;                 // not empty: the line cannot run, and this is the message
};
RedirectedLine take_redirection(std::string_view line);

// A command line cut at its pipes ('|' outside quotes), each stage as written, trimmed. An
// empty stage ("DIR |", "| MORE") is a syntax error.
struct Pipeline {
    std::vector<std::string> stages;
    std::string error;
};
Pipeline split_pipeline(std::string_view line);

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
// Only the name builtin_word() would give.
std::optional<std::string> builtin_name(std::string_view line);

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

// Arguments of COPY.
// COPY's sources are joined with '+' (blanks around it allowed): A+B C, A + B, *.TXT+X.LOG.
// /A and /B say whether the files are text, cut at their Ctrl-Z, or binary; joined files are
// text unless /B is given.
struct CopyRequest {
    std::string source;              // the first source
    std::vector<std::string> added;  // the sources after a '+'
    std::optional<std::string> destination;
    bool ascii = false, binary = false;  // /A, /B
    bool joins() const { return !added.empty(); }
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

// True when `path` can only name a directory: "", "D:", "\", "D:\", ".", "..", or ending in '\'.
bool names_directory_only(std::string_view path);

// The name a file gets when copied with a destination pattern ("*.BAK", "X?.*"): each '?' takes
// the source's character at its place, '*' the rest of that part.
std::string apply_name_pattern(std::string_view pattern, std::string_view name);

// DIR's name column: "NAME     EXT" (8 + blank + 3); "." and ".." as they are.
std::string dir_name_column(std::string_view name);

// DIR's pattern for its argument: a name without extension means every extension.
std::string dir_pattern(std::string_view arg);

// A batch line with %0..%9 from `args`, %% as %, and %NAME% from `variable` (an unset one
// gives nothing, and a lone '%' that opens no name is dropped), as DOS expands a batch line.
std::string substitute_batch_line(
    std::string_view line, const std::vector<std::string>& args,
    const std::function<std::optional<std::string>(std::string_view)>& variable);

// IF [NOT] EXIST file / ERRORLEVEL n / a==b, then the command to run.
struct IfTest {
    enum class Kind { Exist, Errorlevel, Equal };
    Kind kind = Kind::Equal;
    bool negate = false;
    std::string left, right;  // Exist: left is the file; Equal: both sides
    int level = 0;            // Errorlevel: true when the status is at least this
    std::string command;
};
std::optional<IfTest> parse_if(std::string_view args);  // nullopt: "Syntax error"

// FOR %V IN (set) DO command (in a batch file %%V, given here after its expansion to %V).
struct ForLoop {
    char variable = 0;
    std::vector<std::string> set;  // the words between the parentheses
    std::string command;
};
std::optional<ForLoop> parse_for(std::string_view args);  // nullopt: "Syntax error"
// The command of a FOR loop for one item: each %V replaced by `item`.
std::string for_command(const ForLoop& loop, std::string_view item);

// The switches of DIR (DIRCMD's first, then the command's; "/-W" turns one off). An attribute
// filter letter is one of D H S R A; order letters N E S D G.
struct DirOptions {
    bool wide = false, pause = false, bare = false, subdirs = false, lower = false;
    bool all = false;                  // /A alone: hidden and system entries too
    std::string attributes;            // e.g. "D", "-D", "R-D" as pairs of [-]letter
    std::optional<std::string> order;  // /O: letters with '-' for reversed; "" for /O alone
};
struct DirParse {
    DirOptions options;
    std::string error;  // "Invalid switch - /X", "Parameter format not correct - ..."
};
DirParse parse_dir_switches(const std::vector<std::string>& switches);

// PROMPT's $ codes expanded: $P drive and directory, $N drive, $G > $L < $B | $Q = $$ $,
// $T time, $D date, $V version, $H backspace, $E escape, $_ new line; other $ codes nothing.
struct PromptContext {
    std::string directory;  // "C:\HX"
    std::string time;       // "13:05:09.12"
    std::string date;       // "Thu 12-24-2026"
    std::string version;    // "DOS Version 5.00"
};
std::string expand_prompt(std::string_view pattern, const PromptContext& context);

// SET's argument: NAME=VALUE (name upper case, value as written; empty value removes).
struct SetRequest {
    std::string name, value;
};
std::optional<SetRequest> parse_set(std::string_view args);  // nullopt: no '=' or no name

// What DATE and TIME take: mm-dd-yy or mm-dd-yyyy ('-', '/' or '.' between), a two-digit year
// 80-99 in the 1900s and 00-79 in the 2000s; hh[:mm[:ss[.cc]]] with an optional a or p (12-hour
// clock). Nullopt for anything else. Whether the day exists is the clock's to say.
struct DateEntry {
    int year, month, day;
};
std::optional<DateEntry> parse_date_entry(std::string_view text);
struct TimeEntry {
    int hour, minute, second, hundredths;
};
std::optional<TimeEntry> parse_time_entry(std::string_view text);

}  // namespace cmd
