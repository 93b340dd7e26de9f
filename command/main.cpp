// COMMAND.COM, the machine's command interpreter: "/C command" runs one command and ends with its
// status; "/K command" runs it and stays; otherwise a prompt loop until EXIT.
#include <string>

#include "pc/dos.h"
#include "shell.h"

namespace {

int exit_code(int status) {
    return status < 0 ? 1 : status & 0xFF;
}

void interact(cmd::Session& session) {
    cmd::Output console = cmd::Output::standard();
    char line[256];
    while (!session.exit_requested) {
        if (session.echo) console.text(cmd::prompt());
        if (!dos::gets_line(line, sizeof line)) break;
        std::string_view text(line);
        cmd::run_line(text, session);
        if (!session.exit_requested && text.find_first_not_of(" \t") != std::string_view::npos)
            console.text("\n");
    }
}

}  // namespace

int main() {
    cmd::Invocation invocation = cmd::parse_invocation(dos::command_tail());
    cmd::Session session;
    switch (invocation.mode) {
        case cmd::Invocation::Mode::RunOnce:
            return exit_code(cmd::run_line(invocation.command, session));
        case cmd::Invocation::Mode::RunThenInteractive:
            cmd::run_line(invocation.command, session);
            break;
        case cmd::Invocation::Mode::Interactive:
            break;
    }
    interact(session);
    return 0;
}
