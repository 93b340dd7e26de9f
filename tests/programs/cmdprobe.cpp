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
//       parent       -> "parent exe=FILE comm=NAME leader=0|1 ign=HEX blk=HEX cgt=HEX fds=LIST"
//                        (the process that started this one, as the host shows it once it waits
//                        for this one: its
//                        executable's file name, its process name, whether it leads its process
//                        group, its ignored, blocked and caught signals, and each open descriptor
//                        as N:TARGET, a machine directory's or a pipe's own name left out)
//   "-r": reads DOS standard input a line at a time up to its end (or a line "end"), printing
//       "in=[LINE]" for each on DOS standard output; ends with the number of lines read.
//   anything else: prints "tail=[TAIL]" on DOS standard output and ends with status 42, so that
//   a test sees the tail it was given, where its output went and that its status came back.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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

std::string first_line(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// A descriptor's target without what differs from run to run.
std::string steady_target(std::string target) {
    if (auto at = target.find("/dosrun-"); at != std::string::npos)
        target.replace(at + 8, std::min<std::size_t>(6, target.size() - at - 8), "*");
    if (auto open = target.find(":["); open != std::string::npos)
        target.erase(open + 2, target.find(']', open) - open - 2);
    return target;
}

std::string parent_summary() {
    const fs::path proc = "/proc/" + std::to_string(::getppid());
    // Read once it waits for this program: while it starts one it blocks every signal.
    for (int i = 0; i < 2000 && first_line(proc / "wchan") != "do_wait"; ++i) ::usleep(1000);
    std::error_code ec;
    std::string out = "exe=" + fs::read_symlink(proc / "exe", ec).filename().string();
    out += " comm=" + first_line(proc / "comm");
    std::string stat = first_line(proc / "stat");
    int pgrp = 0;
    const auto close = stat.rfind(')');
    if (close != std::string::npos) std::sscanf(stat.c_str() + close + 2, "%*c %*d %d", &pgrp);
    out += " leader=" + std::to_string(pgrp == ::getppid());
    std::ifstream status(proc / "status");
    for (std::string line; std::getline(status, line);)
        for (const char* field : {"SigIgn:", "SigBlk:", "SigCgt:"})
            if (line.rfind(field, 0) == 0) {
                std::string name(field + 3, 3);
                name[0] = static_cast<char>(std::tolower(name[0]));
                out += " " + name + "=" + line.substr(line.find_first_not_of(" \t", 7));
            }
    std::vector<std::pair<int, std::string>> fds;
    for (auto it = fs::directory_iterator(proc / "fd", ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        fds.emplace_back(std::atoi(it->path().filename().c_str()),
                         steady_target(fs::read_symlink(it->path(), ec).string()));
    std::sort(fds.begin(), fds.end());
    out += " fds=";
    for (const auto& [fd, target] : fds) out += std::to_string(fd) + ":" + target + ",";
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
        } else if (op == "parent") {
            std::fprintf(stderr, "parent %s\n", parent_summary().c_str());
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
