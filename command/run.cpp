// Running one command line: redirection, drive switches, built-ins through the table, and
// programs through the loader (their output on the console, the null device or a DOS file).
// Drives are letters 'A'..'Z' here; dos:: and dosfs calls take 0 = A (getdisk, setdisk,
// drive_state) or 1 = A (getcurdir, getdfree).
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "handlers.h"
#include "pc/dos.h"
#include "pc/dosfs.h"
#include "pc/loader.h"
#include "pc/machine.h"

namespace cmd {

namespace {

// Where a program's output goes when the line does not redirect it: the console, or wherever
// this interpreter's own output was sent by whoever started it.
int inherited_stdout() {
    const char* mode = std::getenv(pc::kStdoutEnv);
    return (mode && std::strcmp(mode, "redir") == 0) ? 1 : -1;
}

int bad_command() {
    Output::standard().line("Bad command or file name");
    return 1;
}

int run_program(std::string_view line, const std::optional<Redirection>& redir, Session& session) {
    ProgramWord word = program_word(line);
    auto program = pc::find_program(word.name);
    if (!program) {
        // Batch lines write where their own commands send them.
        if (auto batch = find_batch(word.name)) return run_batch(*batch, word, session);
        return bad_command();
    }
    if (program->kind == pc::ImageKind::Invalid) return bad_command();
    if (!pc::runnable(*program)) {
        Output::standard().line(pc::no_builtin_message(*program));
        return 1;
    }
    if (program->kind == pc::ImageKind::Host && ::access(program->host_path.c_str(), X_OK) != 0) {
        // The host will not execute it (a copy that lost its execute bits): said, not silent.
        Output::standard().line("Access denied");
        return 1;
    }

    pc::StartOptions options;
    options.stdout_fd = inherited_stdout();
    pc::dosfs::Fd null_fd;
    Output file = Output::null();
    if (redir && is_null_device(redir->target)) {
        null_fd = pc::dosfs::Fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        options.stdout_fd = null_fd.get();
    } else if (redir && is_console_device(redir->target)) {
        options.stdout_fd = -1;
    } else if (redir) {
        // A file created through the DOS services, so that its name, the drive's sandbox and a
        // read-only drive apply; the program writes to the host descriptor behind the handle.
        std::string error;
        file = Output::file(redir->target, redir->append, &error);
        if (!file.is_open()) {
            Output::standard().line(error);
            return 1;
        }
        options.stdout_fd = pc::dosfs::host_fd(file.handle());
    }
    int status = pc::run_program(*program, word.tail, options);
    return status < 0 ? bad_command() : status;
}

int switch_drive(char drive) {
    if (auto problem = drive_problem(drive)) {
        Output::standard().line(*problem);
        return 1;
    }
    dos::setdisk(drive - 'A');
    if (dos::getdisk() != drive - 'A') {
        Output::standard().line("Invalid drive specification");
        return 1;
    }
    return 0;
}

Output output_for(const std::optional<Redirection>& redir, std::string* error) {
    if (!redir || is_console_device(redir->target)) return Output::standard();
    if (is_null_device(redir->target)) return Output::null();
    return Output::file(redir->target, redir->append, error);
}

}  // namespace

char current_drive() {
    return static_cast<char>('A' + dos::getdisk());
}

std::string current_directory(char drive) {
    return pc::dosfs::current_directory(drive - 'A');
}

std::optional<std::string> drive_problem(char drive, bool writing) {
    if (drive < 'A' || drive > 'Z') return "Invalid drive specification";
    int state = pc::dosfs::drive_state(drive - 'A');
    if (state == 0) return std::nullopt;
    dos::doserrno = state;
    return dos_error_message(drive, writing);
}

std::string dos_error_message(char drive, bool writing) {
    std::string letter(1, drive);
    switch (dos::doserrno) {
        case dos::E_FILE_NOT_FOUND:
        case dos::E_NO_MORE_FILES:
            return "File not found";
        case dos::E_PATH_NOT_FOUND:
            return "Path not found";
        case dos::E_ACCESS_DENIED:
            return "Access denied";
        case dos::E_INVALID_DRIVE:
            return "Invalid drive specification";
        case dos::E_WRITE_PROTECTED:
            return "Write protect error writing drive " + letter;
        case dos::E_NOT_READY:
            return std::string("Not ready ") + (writing ? "writing" : "reading") + " drive " +
                   letter;
        case dos::E_DISK_FULL:
            return "Insufficient disk space";
        case dos::E_INVALID_NAME:
            return writing ? "File creation error" : "Invalid filename";
        default:
            return writing ? "File creation error" : "File not found";
    }
}

std::string prompt() {
    return current_directory(current_drive()) + ">";
}

int run_line(std::string_view line, Session& session) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '@'))
        line.remove_prefix(1);
    if (line.empty()) return 0;
    RedirectedLine parsed = take_redirection(line);
    if (!parsed.error.empty()) {
        Output::standard().line(parsed.error);
        return 1;
    }
    if (parsed.command.empty()) return 0;
    if (auto drive = drive_switch(parsed.command)) return switch_drive(*drive);

    if (auto word = builtin_word(parsed.command)) {
        if (const Builtin* builtin = find_builtin(word->name)) {
            std::string error;
            Output out = output_for(parsed.output, &error);
            if (!out.is_open()) {
                Output::standard().line(error);
                return 1;
            }
            return builtin->run(*word, out, session);
        }
    }
    return run_program(parsed.command, parsed.output, session);
}

}  // namespace cmd
