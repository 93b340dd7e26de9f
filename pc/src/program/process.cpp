// Program start as the C run-time offers it: system() hands a command line to the interpreter
// named by COMSPEC (the machine's own stays resident between calls), spawnlp/spawnvp run a
// program in wait mode. Children inherit where this program's standard output goes, as DOS
// children inherit their handles.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/loader.h"
#include "pc/machine.h"
#include "pc/resident.h"
#include "pc/trace.h"

namespace dos {

namespace {

// DOS holds a command tail of at most 127 characters before its CR; system() adds
// switch, "c " and the CR to the command, hence 123.
constexpr std::size_t kMaxCommand = 123;
constexpr std::size_t kMaxTail = 126;

pc::StartOptions inherited_output() {
    pc::StartOptions r;
    const char* where = std::getenv(pc::kStdoutEnv);
    if (where && *where && std::strcmp(where, "con") != 0) r.stdout_fd = 1;
    return r;
}

}  // namespace

// The interpreter gets "/c COMMAND" as its tail: DOS would add a CR, which ends the tail
// anyway, so it is left out.
int system(const char* command) {
    std::string cmd = command ? command : "";
    auto comspec = pc::env_get("COMSPEC");
    std::optional<pc::Program> shell;
    if (comspec && cmd.size() <= kMaxCommand) shell = pc::find_dos_program(*comspec);
    int status = -1;
    // The machine's own interpreter stays resident for the next call (pc/resident.h).
    if (shell)
        status = pc::serves_commands(*shell)
                     ? pc::run_resident(*shell, "/c " + cmd, inherited_output())
                     : pc::run_program(*shell, "/c " + cmd, inherited_output());
    if (!shell) doserrno = cmd.size() > kMaxCommand ? E_INVALID_FUNCTION : E_FILE_NOT_FOUND;
    pc::trace("system", {{"cmd", pc::json_string(cmd)},
                         {"ran", pc::json_bool(shell.has_value())},
                         {"status", pc::json_int(status)}});
    return status;
}

int spawnvp(int mode, const char* path, const char* const* argv) {
    std::vector<std::string> args;
    for (const char* const* a = argv; a && *a; ++a) args.emplace_back(*a);
    std::string tail;
    for (std::size_t i = 1; i < args.size(); ++i) tail += " " + args[i];

    std::optional<pc::Program> program;
    int status = -1;
    if (mode != P_WAIT) {
        doserrno = E_INVALID_FUNCTION;
    } else if (tail.size() > kMaxTail) {
        doserrno = E_INVALID_FUNCTION;
    } else {
        program = pc::find_dos_program(path ? path : "");
        if (!program)
            doserrno = E_FILE_NOT_FOUND;
        else
            status = pc::run_program(*program, tail, inherited_output());
    }
    std::vector<pc::TraceField> fields{
        {"name", pc::json_string(path ? path : "")},
        {"args", pc::json_string_array(args)},
        {"found", pc::json_string_or_null(program ? std::optional<std::string>(program->dos_path)
                                                  : std::nullopt)},
        {"status", pc::json_int(status)}};
    // Said only when it happened, so that every other spawn reads as it always has.
    if (program && program->kind == pc::ImageKind::DosCode && !program->builtin.empty())
        fields.push_back({"builtin", pc::json_bool(true)});
    pc::trace("spawn", fields);
    return status;
}

int spawnlp(int mode, const char* path, const char* arg0, ...) {
    std::vector<const char*> argv{arg0};
    if (arg0) {
        va_list args;
        va_start(args, arg0);
        while (const char* a = va_arg(args, const char*)) argv.push_back(a);
        va_end(args);
    }
    argv.push_back(nullptr);
    return spawnvp(mode, path, argv.data());
}

}  // namespace dos
