// A probe for interpreter tests, in two modes chosen by its command tail:
//   "-x FILE": runs the host file FILE, one operation a line, reporting on host standard error:
//       system CMD   -> "system STATUS" (dos::system, so the interpreter runs as a child)
//       where        -> "where C:\DIR" (the current drive and its directory, as this program
//                        sees them afterwards)
//       cwd X        -> "cwd X:\DIR" (the current directory of drive X)
//       access NAME  -> "access NAME 0|-1" (a relative name, resolved where the last command left
//       us)
//       children     -> "children N" (this program's live child processes: a resident
//                        interpreter between two system() calls)
//       fds          -> "fds N" (host descriptors its live children hold open)
//       kill SIG     -> "kill N" (signal SIG sent to each live child, N of them; waits until each
//                        has ended, and leaves it unreaped for its parent's own wait)
//   "-r": reads DOS standard input a line at a time up to its end (or a line "end"), printing
//       "in=[LINE]" for each on DOS standard output; ends with the number of lines read.
//   anything else: prints "tail=[TAIL]" on DOS standard output and ends with status 42, so that
//   a test sees the tail it was given, where its output went and that its status came back.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pc/dos.h"

namespace fs = std::filesystem;

namespace {

std::string directory_of(int drive_number) {  // 1 = A
    char buf[256] = {};
    dos::getcurdir(drive_number, buf);
    return std::string(1, static_cast<char>('A' + drive_number - 1)) + ":\\" + buf;
}

// The child processes of this program that have not ended (a zombie has).
std::vector<int> live_children() {
    std::vector<int> out;
    std::ifstream list("/proc/self/task/" + std::to_string(::getpid()) + "/children");
    for (int pid; list >> pid;) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z')
            out.push_back(pid);
    }
    return out;
}

int run_script(const std::string& file) {
    std::ifstream in(file);
    if (!in) {
        std::fprintf(stderr, "cmdprobe: cannot read %s\n", file.c_str());
        return 2;
    }
    std::string line;
    while (std::getline(in, line)) {
        auto space = line.find(' ');
        std::string op = line.substr(0, space);
        std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
        if (op == "system") {
            std::fprintf(stderr, "system %d\n", dos::system(arg.c_str()));
        } else if (op == "where") {
            std::fprintf(stderr, "where %s\n", directory_of(dos::getdisk() + 1).c_str());
        } else if (op == "cwd" && !arg.empty()) {
            std::fprintf(stderr, "cwd %s\n", directory_of(arg[0] - 'A' + 1).c_str());
        } else if (op == "children") {
            std::fprintf(stderr, "children %zu\n", live_children().size());
        } else if (op == "fds") {
            std::size_t fds = 0;
            for (int pid : live_children()) {
                std::error_code ec;
                for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
                     !ec && it != fs::directory_iterator(); it.increment(ec))
                    ++fds;
            }
            std::fprintf(stderr, "fds %zu\n", fds);
        } else if (op == "kill") {
            const auto children = live_children();
            for (int pid : children) ::kill(pid, std::atoi(arg.c_str()));
            while (!live_children().empty()) ::usleep(1000);
            std::fprintf(stderr, "kill %zu\n", children.size());
        } else if (op == "access") {
            std::fprintf(stderr, "access %s %d\n", arg.c_str(), dos::access(arg.c_str(), 0));
        }
    }
    return 0;
}

}  // namespace

int main() {
    std::string tail = dos::command_tail();
    std::string trimmed = tail.substr(std::min(tail.find_first_not_of(' '), tail.size()));
    if (trimmed.rfind("-x ", 0) == 0) return run_script(trimmed.substr(3));
    if (trimmed == "-r") {
        int lines = 0;
        char buf[256];
        while (dos::gets_line(buf, sizeof buf) && std::string(buf) != "end") {
            dos::printf("in=[%s]\n", buf);
            ++lines;
        }
        return lines;
    }
    dos::printf("tail=[%s]\n", tail.c_str());
    return 42;
}
