// The interpreter's running parts: where a command's output goes, the session state, the table
// of built-in commands and the running of one command line. Paths are DOS paths throughout;
// drives are letters 'A'..'Z' here and converted at the DOS calls.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parse.h"

namespace cmd {

// Where a built-in command writes: DOS standard output (the console, or where this interpreter's
// own output was sent), the null device, or a file written through the DOS services. Text goes
// out with '\n' as CR LF in files, as DOS text output does.
class Output {
  public:
    static Output standard();
    static Output null();
    // Opens `dos_path` for writing (at its end with `append`); on failure the DOS message.
    static Output file(const std::string& dos_path, bool append, std::string* error);

    Output(Output&& other) noexcept;
    Output& operator=(Output&& other) noexcept;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output();

    bool is_open() const { return kind_ != Kind::Closed; }
    bool is_console() const { return kind_ == Kind::Standard; }
    int handle() const { return handle_; }  // the DOS handle of a file, else -1
    void text(std::string_view text);
    void raw(std::string_view bytes);  // unchanged, for data that has its own line ends
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // A whole line of text (a line end is added).
    void line(std::string_view text);

    // A write to the file failed (a full disk): nothing more is written to it. `error` is the
    // DOS error, for a failure a program met writing to the file's host descriptor.
    bool failed() const { return error_ != 0; }
    void fail(int error);
    // After a failure: the file goes (one appended to is cut back to what it held before) and
    // the DOS message for the error is returned.
    std::string abandon();

  private:
    enum class Kind { Standard, Null, File, Closed };
    explicit Output(Kind kind, int handle = -1) : kind_(kind), handle_(handle) {}
    void write_file(std::string_view bytes);
    Kind kind_;
    int handle_;
    std::string path_;  // a file's DOS path
    long kept_ = -1;    // appending: the file's size before, which it keeps on a failure
    int error_ = 0;
};

// A batch file being run: its lines, where it is, and its arguments (%0 first; SHIFT drops one).
struct BatchContext {
    std::vector<std::string> lines;
    std::size_t next = 0;
    std::vector<std::string> args;
    bool ended = false;  // GOTO found no label, or another batch file took over
};

struct Session {
    bool echo = true;  // the prompt is shown (in a batch file: its lines are shown)
    bool exit_requested = false;
    int errorlevel = 0;                // the status of the last program, for IF ERRORLEVEL
    std::optional<std::string> input;  // "<" or a pipe: the DOS file read as standard input
    BatchContext* batch = nullptr;     // the batch file whose line is running, if any
    bool calling = false;              // CALL: the next batch file returns to this one
    bool batch_terminated = false;     // Ctrl-C and Y: every batch file running ends
};

using Handler = int (*)(const BuiltinWord& word, Output& out, Session& session);

struct Builtin {
    std::string_view name;
    Handler run;
    std::string_view help;        // one line, for HELP and the first line of /?
    std::string_view usage = {};  // the forms, for /?
    bool whole_line = false;      // gets its line with redirection in it (IF, FOR)
};

// Waits for a key after each screenful of lines written to the console (DIR /P, MORE); does
// nothing when the output is not the console or paging is off.
class Pager {
  public:
    // `rows`: lines shown before each pause.
    Pager(Output& out, bool active, std::string_view message, int rows = 23);
    void line(std::string_view text);
    bool stopped() const { return stopped_; }  // Ctrl-C at a pause
    // After each pause, "(continuing WHAT)" says where the listing goes on (DIR's directory).
    void continuing(std::string what) { continuing_ = std::move(what); }

  private:
    Output& out_;
    bool active_;
    std::string_view message_;
    int page_;
    int rows_ = 0;
    bool stopped_ = false;
    std::string continuing_;
};

std::span<const Builtin> builtins();
const Builtin* find_builtin(std::string_view name);  // name in upper case

// Runs one command line: a drive switch, a built-in or a program, with its redirection.
// Returns the exit status: the program's, 0 for success, 1 when the command failed.
int run_line(std::string_view line, Session& session);

// The prompt: PROMPT's $ codes expanded, or without PROMPT the current drive and directory,
// e.g. "C:\HX>".
std::string prompt();

// Waits for a key; false for Ctrl-C (or no keyboard left).
bool wait_key();

// Helpers shared by the handlers.
char current_drive();
std::string current_directory(char drive);  // "C:\HX", the root "C:\"
// Why `drive` cannot be used ("Invalid drive specification", "Not ready reading drive A"), or
// nullopt when it can.
std::optional<std::string> drive_problem(char drive, bool writing = false);
// The DOS message for the last failed call (dos::doserrno), naming `drive` where DOS does.
std::string dos_error_message(char drive, bool writing);

}  // namespace cmd
