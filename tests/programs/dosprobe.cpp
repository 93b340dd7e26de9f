// A probe program for the DOS services and program start: does what its command tail says
// (after an optional "/c ", so it can stand in for the interpreter) and reports on DOS standard
// output.
//   tail FILE          write the whole command tail into the DOS file FILE
//   exit N             end with status N
//   where              print the current drive and directory ("C:\HX")
//   cd PATH | drive X  chdir / setdisk, print the result
//   print TEXT         print TEXT and a new line
//   spawn NAME ARG...  spawnlp in wait mode, print "status N"
//   system CMD         system(CMD), print "status N"
//   kill               end by SIGKILL
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "pc/dos.h"

int main() {
    std::string tail = dos::command_tail();
    std::string rest = tail;
    while (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    if (rest.compare(0, 3, "/c ") == 0 || rest.compare(0, 3, "/C ") == 0) rest.erase(0, 3);
    std::istringstream words(rest);
    std::string verb, arg;
    words >> verb;
    std::getline(words >> std::ws, arg);

    if (verb == "tail") {
        dos::FILE* f = dos::fopen(arg.c_str(), "wb");
        if (!f) return 2;
        dos::fputs(tail.c_str(), f);
        return dos::fclose(f) == 0 ? 0 : 3;
    }
    if (verb == "exit") return std::atoi(arg.c_str());
    if (verb == "where") {
        char dir[65];
        dos::getcurdir(0, dir);
        dos::printf("%c:\\%s\n", 'A' + dos::getdisk(), dir);
        return 0;
    }
    if (verb == "cd") {
        dos::printf("cd %d\n", dos::chdir(arg.c_str()));
        return 0;
    }
    if (verb == "drive") {
        dos::setdisk(std::toupper(static_cast<unsigned char>(arg[0])) - 'A');
        return 0;
    }
    if (verb == "print") {
        dos::printf("%s\n", arg.c_str());
        return 0;
    }
    if (verb == "spawn") {
        std::istringstream parts(arg);
        std::vector<std::string> args;
        for (std::string w; parts >> w;) args.push_back(w);
        if (args.empty()) return 2;
        std::vector<const char*> argv;
        for (const auto& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        dos::printf("status %d\n", dos::spawnvp(dos::P_WAIT, argv[0], argv.data()));
        return 0;
    }
    if (verb == "system") {
        dos::printf("status %d\n", dos::system(arg.c_str()));
        return 0;
    }
    if (verb == "kill") ::kill(::getpid(), SIGKILL);
    dos::printf("dosprobe: unknown verb '%s'\n", verb.c_str());
    return 1;
}
