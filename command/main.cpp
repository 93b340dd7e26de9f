// COMMAND.COM, the machine's command interpreter: "/C command" runs one command and ends with its
// status; "/K command" runs it and stays; otherwise a prompt loop until EXIT. dosrun's -c
// commands come first, each shown after the prompt as if typed.
#include <cstdlib>
#include <string>
#include <vector>

#include "line_edit.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "prompt_line.h"
#include "shell.h"

namespace {

int exit_code(int status) {
    return status < 0 ? 1 : status & 0xFF;
}

// One command line as the prompt runs it: the command, then a blank line before the next
// prompt unless the line was empty.
int run_typed(std::string_view text, cmd::Session& session, cmd::Output& console) {
    int status = cmd::run_line(text, session);
    if (!session.exit_requested && text.find_first_not_of(" \t") != std::string_view::npos)
        console.text("\n");
    return status;
}

void interact(cmd::Session& session, cmd::LineEditor& editor) {
    cmd::Output console = cmd::Output::standard();
    while (!session.exit_requested) {
        if (session.echo) console.text(cmd::prompt());
        bool interrupted = false;
        auto line = cmd::read_command_line(editor, &interrupted);
        if (!line) break;
        if (interrupted) continue;
        run_typed(*line, session, console);
    }
}

// dosrun's -c commands, taken out of the environment so that no program started here sees them.
struct Typed {
    std::vector<std::string> commands;
    bool exit_after = false;
};
Typed take_typed_commands() {
    Typed typed;
    if (const char* text = std::getenv(pc::kTypedEnv)) {
        std::string_view rest = text;
        for (auto end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
            typed.commands.emplace_back(rest.substr(0, end));
            rest.remove_prefix(end + 1);
        }
        if (!rest.empty()) typed.commands.emplace_back(rest);
    }
    typed.exit_after = std::getenv(pc::kTypedExitEnv) != nullptr;
    ::unsetenv(pc::kTypedEnv);
    ::unsetenv(pc::kTypedExitEnv);
    return typed;
}

}  // namespace

int main() {
    Typed typed = take_typed_commands();
    cmd::Invocation invocation = cmd::parse_invocation(dos::command_tail());
    cmd::Session session;
    cmd::LineEditor editor;
    switch (invocation.mode) {
        case cmd::Invocation::Mode::RunOnce:
            return exit_code(cmd::run_line(invocation.command, session));
        case cmd::Invocation::Mode::RunThenInteractive:
            cmd::run_line(invocation.command, session);
            break;
        case cmd::Invocation::Mode::Interactive:
            break;
    }
    if (!typed.commands.empty()) {
        cmd::Output console = cmd::Output::standard();
        int status = 0;
        for (const auto& command : typed.commands) {
            if (session.exit_requested) break;
            if (session.echo) console.text(cmd::prompt());
            console.text(command + "\n");
            editor.remember(command);
            status = run_typed(command, session, console);
        }
        if (typed.exit_after || session.exit_requested) return exit_code(status);
    }
    interact(session, editor);
    return 0;
}
