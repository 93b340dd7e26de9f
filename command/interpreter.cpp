// COMMAND.COM, the machine's command interpreter: "/C command" runs one command and ends with its
// status; "/K command" runs it and stays; otherwise a prompt loop until EXIT. dosrun's -c
// commands come first, each shown after the prompt as if typed. Started for system() with a
// serving channel (pc/resident.h), it stays and runs each command the caller hands it.
// Its main is here, apart from the program's own main, so that dosrun can run it too in a
// process of its own forked without an exec (pc/standby.h).
#include "interpreter.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "handlers.h"
#include "line_edit.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/resident.h"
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

// One start of the interpreter with `tail`, as a process of its own runs it. `again` tells a
// resident interpreter whether it may take another command afterwards: only after a single
// command that did not end it.
int run_tail(std::string_view tail, const Typed& typed, bool& again) {
    again = false;
    cmd::Invocation invocation = cmd::parse_invocation(tail);
    cmd::Session session;
    cmd::LineEditor editor;
    switch (invocation.mode) {
        case cmd::Invocation::Mode::RunOnce: {
            int status = exit_code(cmd::run_line(invocation.command, session));
            again = !session.exit_requested;
            return status;
        }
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

}  // namespace

int cmd::interpreter_main() {
    // Started as one of drive Z:'s external commands: that command, not the interpreter.
    if (const char* program = std::getenv(pc::kProgramEnv))
        if (auto status = cmd::run_utility(program, dos::command_tail())) return exit_code(*status);
    Typed typed = take_typed_commands();
    // Started for system() to stay: each command the caller hands over runs as in a fresh
    // interpreter, until one ends it or the caller does.
    if (int channel = pc::take_serving_channel(); channel >= 0) {
        auto serve = [](std::string_view tail, bool& again, void* context) {
            return run_tail(tail, *static_cast<const Typed*>(context), again);
        };
        return pc::serve_commands(channel, serve, &typed);
    }
    bool again;
    return run_tail(dos::command_tail(), typed, again);
}
