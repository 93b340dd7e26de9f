// Start-up of a program that runs on the machine, linked into every such executable: attaches
// to the machine before main and takes over what DOS hands a program (command tail, version).
// The loader execs a host program as {host_path, tail}.
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "pc/local_zone.h"
#include "pc/machine.h"
#include "pc/program.h"

namespace {

// The CPUs the parent held this program from while it started ("0-3,8"), taken back.
void take_back_cpus() {
    const char* list = std::getenv(pc::kCpusEnv);
    if (!list) return;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    bool ok = *list != '\0';
    for (const char* at = list; ok && *at;) {
        char* end = nullptr;
        const long first = std::strtol(at, &end, 10);
        long last = first;
        if (end == at) ok = false;
        if (ok && *end == '-') {
            at = end + 1;
            last = std::strtol(at, &end, 10);
            ok = end != at;
        }
        ok = ok && first >= 0 && first <= last && last < CPU_SETSIZE && (*end == ',' || !*end);
        for (long cpu = first; ok && cpu <= last; ++cpu) CPU_SET(static_cast<int>(cpu), &cpus);
        at = *end == ',' ? end + 1 : end;
    }
    if (ok) ::sched_setaffinity(0, sizeof cpus, &cpus);
    ::unsetenv(pc::kCpusEnv);
}

__attribute__((constructor)) void start_on_machine(int argc, char** argv, char**) {
    pc::name_local_zone();
    take_back_cpus();
    if (auto attached = pc::attach(); !attached) {
        std::fprintf(stderr, "%s: %s\n", argc > 0 ? argv[0] : "program", attached.why().c_str());
        std::_Exit(125);
    }
    pc::program_started(argc > 1 ? argv[1] : "");
}

}  // namespace
