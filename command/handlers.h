// The handlers of the built-in commands; the table in builtins.cpp names them. Each takes the
// command word as parsed, writes to `out` and returns the exit status.
#pragma once

#include "pc/dosfs.h"
#include "shell.h"

namespace cmd {

int cmd_call(const BuiltinWord& word, Output& out, Session& session);
int cmd_cd(const BuiltinWord& word, Output& out, Session& session);
int cmd_cls(const BuiltinWord& word, Output& out, Session& session);
int cmd_copy(const BuiltinWord& word, Output& out, Session& session);
int cmd_del(const BuiltinWord& word, Output& out, Session& session);
int cmd_dir(const BuiltinWord& word, Output& out, Session& session);
int cmd_echo(const BuiltinWord& word, Output& out, Session& session);
int cmd_exit(const BuiltinWord& word, Output& out, Session& session);
int cmd_for(const BuiltinWord& word, Output& out, Session& session);
int cmd_goto(const BuiltinWord& word, Output& out, Session& session);
int cmd_help(const BuiltinWord& word, Output& out, Session& session);
int cmd_if(const BuiltinWord& word, Output& out, Session& session);
int cmd_md(const BuiltinWord& word, Output& out, Session& session);
int cmd_mem(const BuiltinWord& word, Output& out, Session& session);
int cmd_more(const BuiltinWord& word, Output& out, Session& session);
int cmd_path(const BuiltinWord& word, Output& out, Session& session);
int cmd_pause(const BuiltinWord& word, Output& out, Session& session);
int cmd_prompt(const BuiltinWord& word, Output& out, Session& session);
int cmd_rd(const BuiltinWord& word, Output& out, Session& session);
int cmd_rem(const BuiltinWord& word, Output& out, Session& session);
int cmd_ren(const BuiltinWord& word, Output& out, Session& session);
int cmd_set(const BuiltinWord& word, Output& out, Session& session);
int cmd_shift(const BuiltinWord& word, Output& out, Session& session);
int cmd_swap(const BuiltinWord& word, Output& out, Session& session);
int cmd_type(const BuiltinWord& word, Output& out, Session& session);
int cmd_ver(const BuiltinWord& word, Output& out, Session& session);
int cmd_vol(const BuiltinWord& word, Output& out, Session& session);

int cmd_date(const BuiltinWord& word, Output& out, Session& session);
int cmd_time(const BuiltinWord& word, Output& out, Session& session);

// The machine's date ("Fri 01-01-2027") and time ("13:05:09.12") as DATE and PROMPT show them.
std::string dos_date_text();
std::string dos_time_text();

// The external commands on drive Z: (TREE.COM, ...), which are this program under other names:
// runs the one `program` (its DOS path) names with `tail`, or nullopt when it names none.
std::optional<int> run_utility(std::string_view program, std::string_view tail);
// ATTRIB and LABEL (attrib.cpp, label.cpp), run by run_utility.
int run_attrib(std::string_view tail, Output& out);
int run_label(std::string_view tail, Output& out);
// Each external command's name and line of help, for HELP.
std::vector<std::pair<std::string, std::string>> utilities();
// XCOPY.COM, one of them (xcopy.cpp).
int run_xcopy(std::string_view tail, Output& out);

// Copies one file byte for byte as COPY does: the copy appears only when complete, with its
// source's date; false with DOS's message in *error.
bool copy_file(const std::string& source, const std::string& destination, std::string* error);

// The subdirectories of `directory`, hidden and system ones too, in the order the disk keeps
// them; for the walks of DIR /S, ATTRIB /S and the like.
std::vector<pc::dosfs::DosPath> subdirectories(const pc::dosfs::DosPath& directory);

// After Ctrl-C in a batch file: asks "Terminate batch job (Y/N)?"; Y ends every batch file.
void ask_to_end_batch(Session& session);

// The /? text of a command: its line of help and its forms.
void show_help(const Builtin& builtin, Output& out);

// The volume label of `drive` ('A'..'Z'), or "" when its disk has none.
std::string volume_label(char drive);
// " Volume in drive C is LABEL" / " Volume in drive C has no label".
std::string volume_line(char drive);
// " Volume Serial Number is 1A2B-3C4D", or nullopt when the disk in `drive` has no serial.
std::optional<std::string> serial_line(char drive);

// A batch file for the command word `name` (NAME.BAT in the current directory, then along
// PATH), and running one: each line as if typed, %0..%9 from the command's words.
std::optional<std::string> find_batch(std::string_view name);
int run_batch(const std::string& path, const ProgramWord& word, Session& session);

// True when `path` names a directory: a form that can only name one (names_directory_only), or
// an existing directory, wildcards never.
bool is_directory(const std::string& path);

// True when a file or directory `path` exists (IF EXIST; wildcards allowed).
bool path_exists(const std::string& path);

}  // namespace cmd
