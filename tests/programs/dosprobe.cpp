// A probe program for the DOS services and program start: does what its command tail says
// (after an optional "/c ", so it can stand in for the interpreter) and reports on DOS standard
// output.
//   tail FILE          write the whole command tail into the DOS file FILE
//   exit N             end with status N
//   where              print the current drive and directory ("C:\HX")
//   cd PATH | drive X  chdir / setdisk, print the result
//   print TEXT         print TEXT and a new line
//   spawn NAME ARG...  spawnlp in wait mode, print "status N in D:\DIR" (where it is after)
//   system CMD         system(CMD), print "status N in D:\DIR"
//   dir PATTERN        print the names findfirst/findnext give, one a line
//   del FILE           remove FILE, print the result
//   ren FROM TO        rename FROM to TO, print the result
//   kill               end by SIGKILL
//   killparent N       send signal N to the process that started this one, then wait for
//                      the end that brings (the death signal every program of the machine gets)
//   host               print "serve=VALUE fds=N": DOSRUN_SERVE in the host environment ("-"
//                      when unset) and how many host descriptors this program has open
//   cpus               print "cpus N": how many CPUs this program may run on
//   machine            report what the machine tells a program: floppy A through the BIOS, free
//                      space of C, memory, version, a write to read-only drive D; then wait for
//                      a key and look at floppy A again
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "pc/conio.h"
#include "pc/dos.h"

namespace {

std::string where() {
    char dir[65];
    dos::getcurdir(0, dir);
    return std::string(1, static_cast<char>('A' + dos::getdisk())) + ":\\" + dir;
}

}  // namespace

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
        dos::printf("%s\n", where().c_str());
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
        int status = dos::spawnvp(dos::P_WAIT, argv[0], argv.data());
        dos::printf("status %d in %s\n", status, where().c_str());
        return 0;
    }
    if (verb == "system") {
        int status = dos::system(arg.c_str());
        dos::printf("status %d in %s\n", status, where().c_str());
        return 0;
    }
    if (verb == "dir") {
        dos::ffblk block;
        for (int rc = dos::findfirst(arg.c_str(), &block, dos::FA_DIREC); rc == 0;
             rc = dos::findnext(&block))
            dos::printf("%s\n", block.ff_name);
        return 0;
    }
    if (verb == "del") {
        dos::printf("del %d\n", dos::remove(arg.c_str()));
        return 0;
    }
    if (verb == "ren") {
        std::istringstream parts(arg);
        std::string from, to;
        parts >> from >> to;
        dos::printf("ren %d\n", dos::rename(from.c_str(), to.c_str()));
        return 0;
    }
    if (verb == "kill") ::kill(::getpid(), SIGKILL);
    if (verb == "killparent") {
        ::kill(::getppid(), std::atoi(arg.c_str()));
        for (;;) ::pause();
    }
    if (verb == "host") {
        const char* serve = std::getenv("DOSRUN_SERVE");
        int fds = 0;
        for (int fd = 0; fd < 1024; ++fd) fds += ::fcntl(fd, F_GETFD) != -1;
        dos::printf("serve=%s fds=%d\n", serve ? serve : "-", fds);
        return 0;
    }
    if (verb == "cpus") {
        cpu_set_t cpus;
        if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 2;
        dos::printf("cpus %d\n", CPU_COUNT(&cpus));
        return 0;
    }
    if (verb == "machine") {
        char sector[512];
        dos::printf("bios A %d\n", bios::biosdisk(4, 0, 0, 0, 1, 1, sector));
        dos::dfree df;
        dos::getdfree(3, &df);
        dos::printf("dfree C %u %u %u %u\n", df.df_avail, df.df_total, df.df_bsec, df.df_sclus);
        dos::REGS regs{};
        dos::int86(0x12, &regs, &regs);
        dos::printf("mem %u ver %u.%02u\n", regs.x.ax, dos::_osmajor, dos::_osminor);
        int rc = dos::mkdir("D:\\NEW");
        dos::printf("mkdir D %d %d\n", rc, rc ? dos::doserrno : 0);
        conio::getch();
        dos::printf("bios A %d\n", bios::biosdisk(2, 0, 0, 0, 1, 1, sector));
        return 0;
    }
    dos::printf("dosprobe: unknown verb '%s'\n", verb.c_str());
    return 1;
}
