// Running one command line: pipes (through files on the current drive), redirection, drive
// switches, built-ins through the table, and programs through the loader (their output on the
// console, the null device or a DOS file; self-extracting archives unpacked in this process);
// and the prompt.
// Drives are letters 'A'..'Z' here; dos:: and dosfs calls take 0 = A (getdisk, setdisk,
// drive_state) or 1 = A (getcurdir, getdfree).
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "handlers.h"
#include "pc/conio.h"
#include "pc/dos.h"
#include "pc/dosfs.h"
#include "pc/format.h"
#include "pc/loader.h"
#include "pc/machine.h"
#include "pc/sfx.h"

namespace cmd {

namespace {

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = pc::vformat(format, args);
    va_end(args);
    return text;
}

// Where a program's output goes when the line does not redirect it: the console, or wherever
// this interpreter's own output was sent by whoever started it.
int inherited_stdout() {
    const char* mode = std::getenv(pc::kStdoutEnv);
    return (mode && std::strcmp(mode, "redir") == 0) ? 1 : -1;
}

// Where a program's input comes from when the line does not redirect it: the keyboard, or the
// file this interpreter's own input comes from.
int inherited_stdin() {
    const char* mode = std::getenv(pc::kStdinEnv);
    return (mode && std::strcmp(mode, "redir") == 0) ? 0 : -1;
}

// A file read as a program's standard input, opened through the DOS services. A file with no
// host descriptor of its own (one on a disk image) reaches the program through a socket that a
// thread here fills from the file while the program runs.
class InputFile {
  public:
    explicit InputFile(const std::string& dos_path)
        : handle_(dos::open(dos_path.c_str(), dos::o_rdonly | dos::o_binary)) {
        if (handle_ < 0 || pc::dosfs::host_fd(handle_) >= 0) return;
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        reading_ = pc::dosfs::Fd(ends[0]);
        writing_ = pc::dosfs::Fd(ends[1]);
        ::shutdown(reading_.get(), SHUT_WR);
        feeder_ = std::thread([this] {
            char buf[1 << 14];
            for (int n; (n = dos::read(handle_, buf, sizeof buf)) > 0;)
                for (int put = 0; put < n;) {
                    const ssize_t w = ::send(writing_.get(), buf + put,
                                             static_cast<std::size_t>(n - put), MSG_NOSIGNAL);
                    if (w < 0 && errno == EINTR) continue;
                    if (w <= 0) return;  // the program stopped reading
                    put += static_cast<int>(w);
                }
            ::shutdown(writing_.get(), SHUT_WR);  // the end of the file
        });
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() {
        if (feeder_.joinable()) {
            // The program has ended: what it did not read is not sent.
            ::shutdown(writing_.get(), SHUT_RDWR);
            feeder_.join();
        }
        if (handle_ >= 0) dos::close(handle_);
    }
    int host_fd() const {
        if (handle_ < 0) return -1;
        return reading_ ? reading_.get() : pc::dosfs::host_fd(handle_);
    }

  private:
    int handle_;
    pc::dosfs::Fd reading_, writing_;
    std::thread feeder_;
};

int bad_command() {
    Output::standard().line("Bad command or file name");
    return 1;
}

// After a command whose output went to a file: when a write to it failed, the file goes and the
// DOS message is shown; true then (the command failed, whatever its own status).
bool output_lost(Output& out, bool* failed) {
    if (!out.failed()) return false;
    Output::standard().line(out.abandon());
    if (failed) *failed = true;
    return true;
}

int run_program(std::string_view line, const std::optional<Redirection>& redir, Session& session,
                bool* output_failed) {
    ProgramWord word = program_word(line);
    auto program = pc::find_program(word.name);
    if (!program) {
        // Batch lines write where their own commands send them; a file the line redirects to
        // is still made, empty, as DOS makes it.
        if (auto batch = find_batch(word.name)) {
            if (redir && !is_null_device(redir->target) && !is_console_device(redir->target)) {
                std::string error;
                if (!Output::file(redir->target, redir->append, &error).is_open()) {
                    Output::standard().line(error);
                    return 1;
                }
            }
            return run_batch(*batch, word, session);
        }
        return bad_command();
    }
    if (program->kind == pc::ImageKind::Invalid) return bad_command();
    if (!pc::runnable(*program)) {
        Output::standard().line(pc::no_builtin_message(*program));
        return 1;
    }
    if (program->kind == pc::ImageKind::Host && !program->host_path.empty() &&
        ::access(program->host_path.c_str(), X_OK) != 0) {
        // The host will not execute it (a copy that lost its execute bits): said, not silent.
        Output::standard().line("Access denied");
        return 1;
    }

    pc::StartOptions options;
    options.stdout_fd = inherited_stdout();
    options.stdin_fd = inherited_stdin();
    std::optional<InputFile> input;
    if (session.input) {
        input.emplace(*session.input);
        if (input->host_fd() < 0) {
            Output::standard().line("File not found");
            return 1;
        }
        options.stdin_fd = input->host_fd();
    }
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
    // A failed write to the file is noted by the program's own DOS services; one noted for an
    // outer redirection before is kept for it.
    const int outer_error = file.is_open() ? pc::machine().redirect_error.exchange(0) : 0;
    // An archive is unpacked here rather than by a process of its own: the same events, output
    // and status, one process start fewer for each disk of an installation.
    const uint32_t breaks = pc::machine().break_count.load(std::memory_order_relaxed);
    int status = program->kind == pc::ImageKind::SelfExtracting
                     ? pc::run_archive_here(*program, word.tail, options)
                     : pc::run_program(*program, word.tail, options);
    if (file.is_open()) file.fail(pc::machine().redirect_error.exchange(outer_error));
    if (status < 0) return bad_command();
    session.errorlevel = status;  // only a program that ran sets ERRORLEVEL
    // A Ctrl-C the program took is a break, after which a batch file may be ended.
    if (pc::machine().break_count.load(std::memory_order_relaxed) != breaks)
        ask_to_end_batch(session);
    if (output_lost(file, output_failed)) return status != 0 ? status : 1;
    return status;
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
        case dos::E_GENERAL_FAILURE:
            return std::string("General failure ") + (writing ? "writing" : "reading") + " drive " +
                   letter;
        case dos::E_INVALID_NAME:
            return writing ? "File creation error" : "Invalid filename";
        default:
            return writing ? "File creation error" : "File not found";
    }
}

std::string prompt() {
    std::string directory = current_directory(current_drive());
    auto pattern = pc::env_get("PROMPT");
    if (!pattern || pattern->empty()) return directory + ">";
    PromptContext context;
    context.directory = directory;
    context.time = dos_time_text();
    context.date = dos_date_text();
    context.version = formatted("DOS Version %d.%02d", dos::_osmajor, dos::_osminor);
    return expand_prompt(*pattern, context);
}

bool wait_key() {
    int code = conio::getch();
    if (code == 0) code = conio::getch() < 0 ? -1 : 0;
    return code >= 0 && code != 3;
}

namespace {

bool asks_help(const BuiltinWord& word) {
    if (word.args.find("/?") == std::string::npos) return false;  // most lines: no words split
    const auto switches = split_words(word.args).switches;
    return std::find(switches.begin(), switches.end(), "?") != switches.end();
}

// The standard input of the command running now: a line's '<' or pipe file for as long as the
// command runs (CON is the keyboard again); without one, what the command around it had.
class InputScope {
  public:
    InputScope(Session& session, const std::optional<std::string>& input)
        : session_(session), outer_(session.input) {
        if (input) session.input = is_console_device(*input) ? std::nullopt : input;
    }
    InputScope(const InputScope&) = delete;
    InputScope& operator=(const InputScope&) = delete;
    ~InputScope() { session_.input = outer_; }

  private:
    Session& session_;
    std::optional<std::string> outer_;
};

// One command of a line (a stage of a pipe), with the pipe's input and output files where the
// command itself does not redirect.
int run_stage(std::string_view text, const std::optional<std::string>& pipe_in,
              const std::optional<std::string>& pipe_out, Session& session,
              bool* output_failed = nullptr) {
    RedirectedLine parsed = take_redirection(text);
    if (!parsed.error.empty()) {
        Output::standard().line(parsed.error);
        return 1;
    }
    if (parsed.command.empty()) return 0;
    std::optional<Redirection> output = parsed.output;
    if (!output && pipe_out) output = Redirection{*pipe_out, false};
    std::optional<std::string> input = parsed.input ? parsed.input : pipe_in;
    if (input && !is_console_device(*input) && dos::access(input->c_str(), 0) != 0) {
        Output::standard().line("File not found");
        return 1;
    }
    if (auto drive = drive_switch(parsed.command)) return switch_drive(*drive);

    if (auto word = builtin_word(parsed.command)) {
        if (const Builtin* builtin = find_builtin(word->name)) {
            std::string error;
            Output out = output_for(output, &error);
            if (!out.is_open()) {
                Output::standard().line(error);
                return 1;
            }
            if (asks_help(*word)) {
                show_help(*builtin, out);
                return 0;
            }
            InputScope scope(session, input);
            const int status = builtin->run(*word, out, session);
            if (output_lost(out, output_failed)) return status != 0 ? status : 1;
            return status;
        }
    }
    InputScope scope(session, input);
    return run_program(parsed.command, output, session, output_failed);
}

// The files that carry a pipe's data from one command to the next, made now on the current
// drive (in TEMP when it names a directory) and removed when the line is done.
class PipeFiles {
  public:
    explicit PipeFiles(std::size_t count) {
        std::string directory;
        if (auto temp = pc::env_get("TEMP"); temp && !temp->empty()) {
            dos::ffblk block{};
            if (names_directory_only(*temp) ||
                (dos::findfirst(temp->c_str(), &block, dos::FA_DIREC) == 0 &&
                 (block.ff_attrib & dos::FA_DIREC)))
                directory = *temp;
            dos::findclose(&block);
        }
        unsigned n = static_cast<unsigned>(::getpid()) % 10000;
        for (unsigned tries = 0; names_.size() < count && tries < 10000;
             ++tries, n = (n + 1) % 10000) {
            std::string name = join_path(directory, formatted("~PIP%04u.$$$", n));
            int handle = dos::open(name.c_str(), dos::o_wronly | dos::o_creat | dos::o_excl);
            if (handle >= 0) {
                dos::close(handle);
                names_.push_back(name);
            } else if (dos::doserrno != dos::E_FILE_EXISTS) {
                break;
            }
        }
    }
    PipeFiles(const PipeFiles&) = delete;
    PipeFiles& operator=(const PipeFiles&) = delete;
    ~PipeFiles() {
        for (const auto& name : names_) dos::remove(name.c_str());
    }
    bool ready(std::size_t count) const { return names_.size() == count; }
    const std::string& operator[](std::size_t i) const { return names_[i]; }

  private:
    std::vector<std::string> names_;
};

}  // namespace

int run_line(std::string_view line, Session& session) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '@'))
        line.remove_prefix(1);
    if (line.empty()) return 0;
    // IF and FOR hold a command that carries its own redirection and pipes.
    if (auto name = builtin_name(line)) {
        const Builtin* builtin = find_builtin(*name);
        auto word = builtin && builtin->whole_line ? builtin_word(line) : std::nullopt;
        if (word && !asks_help(*word)) {
            Output out = Output::standard();
            return builtin->run(*word, out, session);
        }
    }
    Pipeline pipeline = split_pipeline(line);
    if (!pipeline.error.empty()) {
        Output::standard().line(pipeline.error);
        return 1;
    }
    if (pipeline.stages.size() == 1) return run_stage(pipeline.stages[0], {}, {}, session);

    PipeFiles files(pipeline.stages.size() - 1);
    if (!files.ready(pipeline.stages.size() - 1)) {
        Output::standard().line("Intermediate file error during pipe");
        return 1;
    }
    int status = 0;
    bool output_failed = false;
    // A stage whose output did not all reach its pipe file ends the line: the next would read
    // only part of it.
    for (std::size_t i = 0; i < pipeline.stages.size() && !session.exit_requested && !output_failed;
         ++i) {
        std::optional<std::string> in, out;
        if (i > 0) in = files[i - 1];
        if (i + 1 < pipeline.stages.size()) out = files[i];
        status = run_stage(pipeline.stages[i], in, out, session, &output_failed);
    }
    return status;
}

}  // namespace cmd
