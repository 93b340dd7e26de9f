// Batch files (NAME.BAT), so that a person can start the package the way its completion screen
// says: found after programs, in the current directory and then along PATH; every line runs as
// if typed, with %0..%9 replaced. ECHO starts ON in a batch file and is restored at its end.
// Paths are DOS paths.
#include <string>
#include <vector>

#include "handlers.h"
#include "pc/dos.h"

namespace cmd {

namespace {

constexpr int kMaxNesting = 8;
int g_nesting = 0;  // batch files running inside one another in this interpreter

bool is_file(const std::string& path) {
    dos::ffblk block{};
    if (dos::findfirst(path.c_str(), &block, 0) != 0) return false;
    dos::findclose(&block);
    return true;
}

}  // namespace

std::optional<std::string> find_batch(std::string_view name) {
    PathParts parts = split_path(name);
    if (parts.name.empty() || has_wildcards(parts.name)) return std::nullopt;
    auto dot = parts.name.find('.');
    if (dot != std::string::npos && upper(parts.name.substr(dot)) != ".BAT") return std::nullopt;
    std::string file(name);
    if (dot == std::string::npos) file += ".BAT";
    if (is_file(file)) return file;
    if (!parts.directory.empty()) return std::nullopt;
    const char* path = dos::getenv("PATH");
    for (std::string_view rest = path ? path : ""; !rest.empty();) {
        auto end = rest.find(';');
        std::string_view entry = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (entry.empty()) continue;
        std::string candidate = join_path(entry, file);
        if (is_file(candidate)) return candidate;
    }
    return std::nullopt;
}

int run_batch(const std::string& path, const ProgramWord& word, Session& session) {
    if (g_nesting >= kMaxNesting) {
        Output::standard().line("Batch files nested too deeply");
        return 1;
    }
    dos::FILE* file = dos::fopen(path.c_str(), "r");
    if (!file) {
        Output::standard().line("Batch file missing");
        return 1;
    }
    std::vector<std::string> args = split_words(word.tail).words;
    args.insert(args.begin(), word.name);
    bool echo_before = session.echo;
    session.echo = true;
    ++g_nesting;
    int status = 0;
    char line[256];
    Output console = Output::standard();
    while (!session.exit_requested && dos::fgets(line, sizeof line, file)) {
        std::string text = substitute_batch_args(line, args);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        std::string_view command = text;
        while (!command.empty() && (command.front() == ' ' || command.front() == '\t'))
            command.remove_prefix(1);
        if (command.empty() || command.front() == ':') continue;  // blank lines and labels
        if (session.echo && command.front() != '@') console.text("\n" + prompt() + text + "\n");
        status = run_line(command, session);
    }
    --g_nesting;
    dos::fclose(file);
    session.echo = echo_before;
    return status;
}

}  // namespace cmd
