// The table of built-in commands (name -> handler + one line of help and its forms; aliases are
// extra rows) and the handlers that need no more than a call or two: CD, CLS, ECHO, EXIT, HELP,
// MD, RD, REM, VER, PAUSE, and the /? help of every command. Drives are letters; the DOS calls
// take 1 = A for getcurdir.
#include <algorithm>
#include <array>
#include <string>

#include "handlers.h"
#include "pc/conio.h"
#include "pc/dos.h"

namespace cmd {

namespace {

constexpr std::array<Builtin, 34> kBuiltins{{
    {"CALL", cmd_call, "Runs a batch file from another one and comes back",
     "CALL [D:][PATH]NAME [ARGUMENTS]"},
    {"CD", cmd_cd, "Shows or changes the current directory (CD [D:][PATH], CD..)",
     "CD [D:][PATH]\nCD ..\nCD D:          shows the current directory of drive D"},
    {"CHDIR", cmd_cd, "Same as CD", "CHDIR [D:][PATH]"},
    {"CLS", cmd_cls, "Clears the screen", "CLS"},
    {"COPY", cmd_copy, "Copies files (COPY SOURCE [DESTINATION]); * and ? in SOURCE",
     "COPY SOURCE [DESTINATION]\n  SOURCE       the files to copy; * and ? allowed\n"
     "  DESTINATION  a directory, a file name or a name pattern (*.BAK);\n"
     "               the current directory when left out"},
    {"DATE", cmd_date, "Shows or sets the date",
     "DATE [MM-DD-YY]\n  Enter at the question keeps the date"},
    {"DEL", cmd_del, "Deletes files (DEL NAME); * and ? allowed",
     "DEL [D:][PATH]NAME\n  *.* asks before it deletes every file of the directory"},
    {"DIR", cmd_dir, "Lists the files of a directory (DIR [D:][PATH][NAME] [/W /P ...])",
     "DIR [D:][PATH][NAME] [/P] [/W] [/A[[:]ATTR]] [/O[[:]ORDER]] [/S] [/B] [/L]\n"
     "  /P  waits after each screenful        /W  wide: names only, five a line\n"
     "  /A  by attributes: D directories, R read-only, H hidden, S system, A archive\n"
     "      (- before a letter: not)\n"
     "  /O  sorted: N name, E extension, S size, D date, G directories first\n"
     "      (- before a letter: reversed)\n"
     "  /S  subdirectories too    /B  bare names    /L  lower case"},
    {"ECHO", cmd_echo, "Shows a message (ECHO TEXT), or turns the prompt ON or OFF",
     "ECHO [ON | OFF]\nECHO [MESSAGE]\nECHO.          an empty line"},
    {"ERASE", cmd_del, "Same as DEL", "ERASE [D:][PATH]NAME"},
    {"EXIT", cmd_exit, "Ends the command interpreter", "EXIT"},
    {"FOR", cmd_for, "Runs a command for each of a set of names",
     "FOR %V IN (SET) DO COMMAND [ARGUMENTS]\n"
     "  %V   a one-letter variable (%%V in a batch file)\n"
     "  SET  names and patterns (* and ?); COMMAND gets each in place of %V",
     true},
    {"GOTO", cmd_goto, "Goes on at a label of a batch file", "GOTO LABEL   (the line :LABEL)"},
    {"HELP", cmd_help, "Lists the built-in commands", "HELP"},
    {"IF", cmd_if, "Runs a command when a condition holds, in a batch file",
     "IF [NOT] ERRORLEVEL N COMMAND   the last program ended with N or more\n"
     "IF [NOT] TEXT1==TEXT2 COMMAND   the texts are the same\n"
     "IF [NOT] EXIST NAME COMMAND     the file exists",
     true},
    {"MD", cmd_md, "Makes a directory (MD PATH)", "MD [D:]PATH"},
    {"MEM", cmd_mem, "Shows the memory of the machine", "MEM"},
    {"MKDIR", cmd_md, "Same as MD", "MKDIR [D:]PATH"},
    {"MORE", cmd_more, "Shows its input a screenful at a time",
     "MORE < [D:][PATH]NAME\nCOMMAND | MORE"},
    {"PATH", cmd_path, "Shows or sets where programs are looked for",
     "PATH [[D:]PATH[;...]]\nPATH ;         no path: the current directory only"},
    {"PAUSE", cmd_pause, "Waits for a key", "PAUSE"},
    {"PROMPT", cmd_prompt, "Sets the prompt",
     "PROMPT [TEXT]\n  $P drive and directory  $N drive  $G >  $L <  $B |  $Q =  $$ $\n"
     "  $T time  $D date  $V version  $H backspace  $E escape  $_ new line\n"
     "  PROMPT alone: the drive and directory, then >"},
    {"RD", cmd_rd, "Removes an empty directory (RD PATH)", "RD [D:]PATH"},
    {"REM", cmd_rem, "A remark: does nothing", "REM [COMMENT]"},
    {"REN", cmd_ren, "Renames files (REN NAME NEWNAME); * and ? allowed",
     "REN [D:][PATH]NAME NEWNAME\n  NEWNAME may hold * and ? to keep parts of each name"},
    {"RENAME", cmd_ren, "Same as REN", "RENAME [D:][PATH]NAME NEWNAME"},
    {"RMDIR", cmd_rd, "Same as RD", "RMDIR [D:]PATH"},
    {"SET", cmd_set, "Shows or sets environment variables",
     "SET [NAME=[VALUE]]\n  SET alone lists them; an empty VALUE removes NAME"},
    {"SHIFT", cmd_shift, "Moves a batch file's arguments down by one (%1 becomes %0)", "SHIFT"},
    {"SWAP", cmd_swap, "Shows the disk sets, or changes the disk in a floppy drive",
     "SWAP          lists each floppy drive's disks, the one in the drive marked\n"
     "SWAP D:       puts the next disk of drive D's set in\nSWAP D: N     puts disk N in"},
    {"TIME", cmd_time, "Shows or sets the time",
     "TIME [HH:MM[:SS[.CC]][A|P]]\n  Enter at the question keeps the time"},
    {"TYPE", cmd_type, "Shows the contents of a text file (TYPE NAME)", "TYPE [D:][PATH]NAME"},
    {"VER", cmd_ver, "Shows the DOS version", "VER"},
    {"VOL", cmd_vol, "Shows the volume label of a disk", "VOL [D:]"},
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

void show_help(const Builtin& builtin, Output& out) {
    out.line(builtin.help);
    out.line("");
    out.line(builtin.usage);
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
    // Only a word of two or three letters can be ON or OFF.
    const std::string arg = word.args.size() <= 3 ? upper(word.args) : std::string();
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
    Pager pager(out, true, "Press any key to continue . . .");
    for (const Builtin& b : builtins()) {
        std::string name(b.name);
        name.resize(std::max<std::size_t>(name.size(), 8), ' ');
        pager.line(name + " " + std::string(b.help));
    }
    pager.line("");
    pager.line("Programs on drive Z:");
    for (const auto& [utility, help] : utilities()) {
        std::string name = utility;
        name.resize(std::max<std::size_t>(name.size(), 8), ' ');
        pager.line(name + " " + help);
    }
    pager.line("");
    pager.line("Any other name runs a program: .COM, then .EXE, then .BAT, in the current");
    pager.line("directory, then along PATH. NAME /? shows how the built-in command NAME is used.");
    return 0;
}

int cmd_md(const BuiltinWord& word, Output& out, Session&) {
    if (word.args.empty()) return fail(out, "Required parameter missing");
    if (dos::mkdir(tidy_path(word.args).c_str()) != 0)
        return fail(out, "Unable to create directory");
    return 0;
}

int cmd_pause(const BuiltinWord&, Output& out, Session& session) {
    out.text("Press any key to continue . . .");
    if (wait_key()) {
        out.text("\n");
        return 0;
    }
    out.text("^C\n");
    ask_to_end_batch(session);
    return 0;
}

void ask_to_end_batch(Session& session) {
    if (!session.batch) return;
    // DOS takes only Y or N here.
    for (;;) {
        Output::standard().text("\nTerminate batch job (Y/N)? ");
        char answer[16] = {};
        if (!dos::gets_line(answer, sizeof answer)) return;
        std::string reply = upper(answer);
        if (reply == "Y") session.batch_terminated = true;
        if (reply == "Y" || reply == "N") return;
    }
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
