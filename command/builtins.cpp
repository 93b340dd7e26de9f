// The table of built-in commands (name -> handler + one line of help; aliases are extra rows)
// and the handlers that need no more than a call or two: CD, CLS, ECHO, EXIT, HELP, MD, RD, REM,
// VER. Drives are letters; the DOS calls take 1 = A for getcurdir.
#include <algorithm>
#include <array>

#include "handlers.h"
#include "pc/conio.h"
#include "pc/dos.h"

namespace cmd {

namespace {

constexpr std::array<Builtin, 17> kBuiltins{{
    {"CD", cmd_cd, "Shows or changes the current directory (CD [D:][PATH], CD..)"},
    {"CHDIR", cmd_cd, "Same as CD"},
    {"CLS", cmd_cls, "Clears the screen"},
    {"COPY", cmd_copy, "Copies files (COPY SOURCE [DESTINATION]); * and ? in SOURCE"},
    {"DEL", cmd_del, "Deletes files (DEL NAME); * and ? allowed"},
    {"DIR", cmd_dir, "Lists the files of a directory (DIR [D:][PATH][NAME])"},
    {"ECHO", cmd_echo, "Shows a message (ECHO TEXT), or turns the prompt ON or OFF"},
    {"ERASE", cmd_del, "Same as DEL"},
    {"EXIT", cmd_exit, "Ends the command interpreter"},
    {"HELP", cmd_help, "Lists the built-in commands"},
    {"MD", cmd_md, "Makes a directory (MD PATH)"},
    {"MKDIR", cmd_md, "Same as MD"},
    {"RD", cmd_rd, "Removes an empty directory (RD PATH)"},
    {"REM", cmd_rem, "A remark: does nothing"},
    {"RMDIR", cmd_rd, "Same as RD"},
    {"TYPE", cmd_type, "Shows the contents of a text file (TYPE NAME)"},
    {"VER", cmd_ver, "Shows the DOS version"},
}};

int fail(Output& out, std::string_view message) {
    out.line(message);
    return 1;
}

}  // namespace

std::span<const Builtin> builtins() {
    return kBuiltins;
}

const Builtin* find_builtin(std::string_view name) {
    auto it = std::find_if(kBuiltins.begin(), kBuiltins.end(),
                           [name](const Builtin& b) { return b.name == name; });
    return it == kBuiltins.end() ? nullptr : &*it;
}

int cmd_cd(const BuiltinWord& word, Output& out, Session&) {
    auto request = parse_cd(word.args);
    if (!request) return fail(out, "Too many parameters");
    switch (request->kind) {
        case CdRequest::Kind::ShowCurrent:
            out.line(current_directory(current_drive()));
            return 0;
        case CdRequest::Kind::ShowDrive:
            if (auto problem = drive_problem(request->drive)) return fail(out, *problem);
            out.line(current_directory(request->drive));
            return 0;
        case CdRequest::Kind::Change:
            if (request->drive)
                if (auto problem = drive_problem(request->drive)) return fail(out, *problem);
            if (dos::chdir(request->path.c_str()) != 0) return fail(out, "Invalid directory");
            return 0;
    }
    return 1;
}

int cmd_cls(const BuiltinWord&, Output&, Session&) {
    conio::clrscr();
    return 0;
}

int cmd_echo(const BuiltinWord& word, Output& out, Session& session) {
    std::string arg = upper(word.args);
    if (word.args.empty()) {
        out.line(session.echo ? "ECHO is on" : "ECHO is off");
    } else if (arg == "ON" || arg == "OFF") {
        session.echo = arg == "ON";
    } else {
        // Everything after the one delimiter that ends the word "ECHO" ("ECHO." is a blank line).
        out.line(std::string_view(word.raw).substr(1));
    }
    return 0;
}

int cmd_exit(const BuiltinWord&, Output&, Session& session) {
    session.exit_requested = true;
    return 0;
}

int cmd_help(const BuiltinWord&, Output& out, Session&) {
    for (const Builtin& b : kBuiltins)
        out.print("%-8s %.*s\n", std::string(b.name).c_str(), static_cast<int>(b.help.size()),
                  b.help.data());
    out.line("Any other name runs a program (.COM, then .EXE; current directory, then PATH).");
    return 0;
}

int cmd_md(const BuiltinWord& word, Output& out, Session&) {
    if (word.args.empty()) return fail(out, "Required parameter missing");
    if (dos::mkdir(tidy_path(word.args).c_str()) != 0)
        return fail(out, "Unable to create directory");
    return 0;
}

int cmd_rd(const BuiltinWord& word, Output& out, Session&) {
    if (word.args.empty()) return fail(out, "Required parameter missing");
    if (dos::rmdir(tidy_path(word.args).c_str()) != 0)
        return fail(out, "Invalid path, not directory,\nor directory not empty");
    return 0;
}

int cmd_rem(const BuiltinWord&, Output&, Session&) {
    return 0;
}

int cmd_ver(const BuiltinWord&, Output& out, Session&) {
    out.print("\nDOS Version %d.%02d\n", dos::_osmajor, dos::_osminor);
    return 0;
}

}  // namespace cmd
