// A program's start on the machine (attaching, the CPUs it was held from), the per-program DOS
// values set then: the command tail and the reported DOS version; and a program's start again
// in its own process.
#include "pc/program.h"

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../dos/dos_internal.h"
#include "../dos/drives/host/dos_dircache.h"
#include "pc/conio.h"
#include "pc/dos.h"
#include "pc/dosfs.h"
#include "pc/local_zone.h"
#include "pc/machine.h"

namespace dos {

unsigned char _osmajor = 0;
unsigned char _osminor = 0;

namespace {
std::string& tail_storage() {
    static std::string tail;
    return tail;
}
}  // namespace

const char* command_tail() {
    return tail_storage().c_str();
}

}  // namespace dos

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

}  // namespace

namespace pc {

void enter_machine(int argc, char** argv) {
    name_local_zone();
    take_back_cpus();
    if (auto attached = attach(); !attached) {
        std::fprintf(stderr, "%s: %s\n", argc > 0 ? argv[0] : "program", attached.why().c_str());
        std::_Exit(125);
    }
    program_started(argc > 1 ? argv[1] : "");
}

void program_started(std::string_view tail) {
    dos::tail_storage().assign(tail);
    // DOS keeps at most 127 characters of tail and ends it at the carriage return.
    auto& t = dos::tail_storage();
    if (auto cr = t.find('\r'); cr != std::string::npos) t.resize(cr);
    if (t.size() > 127) t.resize(127);
    dos::_osmajor = machine().dos_major;
    dos::_osminor = machine().dos_minor;
}

void program_restarted(std::string_view tail) {
    dos::fflush(dos::std_out());
    dosfs::reset_std_streams();
    console_state() = ConsoleState{};
    dos::detail::forget_searches();
    dosfs::detail::before_child();
    dos::doserrno = dos::E_OK;
    program_started(tail);
}

}  // namespace pc
