// SET, PATH and PROMPT: the machine's DOS environment (shared by every program of the machine,
// so a PATH set at the prompt is the one SETUP's system() calls see).
#include <cstring>

#include "handlers.h"
#include "pc/machine.h"

namespace cmd {

namespace {

int fail(Output& out, std::string_view message) {
    out.line(message);
    return 1;
}

// Sets NAME to VALUE, or removes it when VALUE is empty.
int set_variable(std::string_view name, std::string_view value, Output& out) {
    if (value.empty()) {
        pc::env_unset(name);
        return 0;
    }
    if (!pc::env_set(name, value)) return fail(out, "Out of environment space");
    return 0;
}

}  // namespace

int cmd_set(const BuiltinWord& word, Output& out, Session&) {
    if (word.args.empty()) {
        const char* env = pc::machine().env;
        for (const char* entry = env; *entry && entry < env + pc::kEnvSize;
             entry += std::strlen(entry) + 1)
            out.line(entry);
        return 0;
    }
    auto request = parse_set(word.args);
    if (!request) return fail(out, "Syntax error");
    return set_variable(request->name, request->value, out);
}

int cmd_path(const BuiltinWord& word, Output& out, Session&) {
    if (word.args.empty()) {
        auto path = pc::env_get("PATH");
        out.line(path && !path->empty() ? "PATH=" + *path : "No Path");
        return 0;
    }
    std::string value = upper(word.args);
    return set_variable("PATH", value == ";" ? "" : value, out);
}

int cmd_prompt(const BuiltinWord& word, Output& out, Session&) {
    // The text as written after the one delimiter, so that leading blanks of a prompt stay.
    std::string_view text =
        word.raw.empty() ? std::string_view{} : std::string_view(word.raw).substr(1);
    return set_variable("PROMPT", word.args.empty() ? std::string_view{} : text, out);
}

}  // namespace cmd
