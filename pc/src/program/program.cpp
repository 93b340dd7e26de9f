// Per-program DOS values set at start: the command tail and the reported DOS version; and a
// program's start again in its own process.
#include "pc/program.h"

#include <string>

#include "../dos/dos_internal.h"
#include "../dos/drives/host/dos_dircache.h"
#include "pc/conio.h"
#include "pc/dos.h"
#include "pc/dosfs.h"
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

namespace pc {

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
