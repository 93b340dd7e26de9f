// Batch files (NAME.BAT): found after programs, in the current directory and then along PATH;
// every line runs as if typed, with %0..%9 and %NAME% replaced. ECHO starts ON in a batch file
// and is restored at its end. The commands that steer a batch file (GOTO, SHIFT, CALL) and the
// conditions and loops that also work at the prompt (IF, FOR) live here. Paths are DOS paths.
#include <string>
#include <vector>

#include "handlers.h"
#include "pc/dos.h"
#include "pc/dosfs.h"
#include "pc/machine.h"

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

int fail(Output& out, std::string_view message) {
    out.line(message);
    return 1;
}

std::vector<std::string> read_lines(dos::FILE* file) {
    std::vector<std::string> lines;
    char buf[1024];
    while (dos::fgets(buf, sizeof buf, file)) {
        std::string line = buf;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// A label line's name as GOTO compares it: upper case, its first eight characters.
std::string label_of(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == ':'))
        text.remove_prefix(1);
    auto end = text.find_first_of(" \t;,=");
    return upper(text.substr(0, end).substr(0, 8));
}

// Shows a command the way DOS echoes a batch line: a blank line, the prompt and the line.
void echo_line(const Session& session, std::string_view text) {
    if (session.echo) Output::standard().text("\n" + prompt() + std::string(text) + "\n");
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
    BatchContext context;
    context.lines = read_lines(file);
    dos::fclose(file);
    context.args = split_words(word.tail).words;
    context.args.insert(context.args.begin(), word.name);

    // Without CALL, a batch file started from another one takes its place: the first one
    // does not go on afterwards.
    BatchContext* outer = session.batch;
    bool chained = outer && !session.calling;
    session.calling = false;
    bool echo_before = session.echo;
    if (!outer) session.echo = true;
    session.batch = &context;
    ++g_nesting;
    int status = 0;
    auto variable = [](std::string_view name) { return pc::env_get(name); };
    while (!context.ended && !session.batch_terminated && context.next < context.lines.size() &&
           !session.exit_requested) {
        std::string text =
            substitute_batch_line(context.lines[context.next++], context.args, variable);
        std::string_view command = text;
        while (!command.empty() && (command.front() == ' ' || command.front() == '\t'))
            command.remove_prefix(1);
        if (command.empty() || command.front() == ':') continue;  // blank lines and labels
        if (command.front() != '@') echo_line(session, text);
        status = run_line(command, session);
    }
    --g_nesting;
    session.batch = outer;
    if (!outer) session.batch_terminated = false;
    if (!outer) session.echo = echo_before;
    if (chained) outer->ended = true;
    return status;
}

bool path_exists(const std::string& path) {
    if (is_null_device(path)) {
        // DIR\NUL: the way a batch file asks whether a directory is there.
        std::string directory = tidy_path(split_path(path).directory);
        if (directory.empty()) return true;
        pc::dosfs::Resolved where;
        return pc::dosfs::resolve(directory, where) == 0 &&
               (where.is_dir || where.dos.parts.empty());
    }
    dos::ffblk block{};
    if (dos::findfirst(path.c_str(), &block, 0) != 0) return false;
    do {
        if (!(block.ff_attrib & (dos::FA_DIREC | dos::FA_LABEL))) {
            dos::findclose(&block);
            return true;
        }
    } while (dos::findnext(&block) == 0);
    return false;
}

int cmd_call(const BuiltinWord& word, Output&, Session& session) {
    if (word.args.empty()) return 0;
    session.calling = true;
    int status = run_line(word.args, session);
    session.calling = false;
    return status;
}

int cmd_goto(const BuiltinWord& word, Output& out, Session& session) {
    if (!session.batch) return 0;
    std::string label = label_of(word.args);
    if (label.empty()) return 0;
    BatchContext& batch = *session.batch;
    for (std::size_t i = 0; i < batch.lines.size(); ++i) {
        std::string_view line = batch.lines[i];
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (!line.empty() && line.front() == ':' && label_of(line) == label) {
            batch.next = i + 1;
            return 0;
        }
    }
    batch.ended = true;
    return fail(out, "Label not found");
}

int cmd_shift(const BuiltinWord&, Output&, Session& session) {
    if (session.batch && !session.batch->args.empty())
        session.batch->args.erase(session.batch->args.begin());
    return 0;
}

int cmd_if(const BuiltinWord& word, Output& out, Session& session) {
    auto test = parse_if(word.args);
    if (!test) return fail(out, "Syntax error");
    bool holds = false;
    switch (test->kind) {
        case IfTest::Kind::Exist:
            holds = path_exists(test->left);
            break;
        case IfTest::Kind::Errorlevel:
            holds = session.errorlevel >= test->level;
            break;
        case IfTest::Kind::Equal:
            holds = test->left == test->right;
            break;
    }
    if (holds == test->negate) return 0;
    return run_line(test->command, session);
}

int cmd_for(const BuiltinWord& word, Output& out, Session& session) {
    auto loop = parse_for(word.args);
    if (!loop) return fail(out, "Syntax error");
    int status = 0;
    for (const auto& item : loop->set) {
        std::vector<std::string> names;
        if (has_wildcards(split_path(item).name)) {
            std::string directory = split_path(item).directory;
            dos::ffblk block{};
            if (dos::findfirst(item.c_str(), &block, 0) == 0) {
                do {
                    if (!(block.ff_attrib & (dos::FA_DIREC | dos::FA_LABEL)))
                        names.push_back(directory + block.ff_name);
                } while (dos::findnext(&block) == 0);
            }
        } else {
            names.push_back(item);
        }
        for (const auto& name : names) {
            if (session.exit_requested || session.batch_terminated ||
                (session.batch && session.batch->ended))
                return status;
            std::string command = for_command(*loop, name);
            echo_line(session, command);
            status = run_line(command, session);
        }
    }
    return status;
}

}  // namespace cmd
