// A self-extracting archive run in the process that starts it (the interpreter), as the
// separate unpacker would run it in a child: the same `run` and `exit` events, DOS standard
// output where the child's would go, the same status. Linked only where the archive reader is.
#include <string>

#include "pc/dos.h"
#include "pc/dosfs.h"
#include "pc/loader.h"
#include "pc/sfx.h"
#include "pc/trace.h"

namespace pc {

int unpack_archive(const std::string& archive, std::string_view tail) {
    int status = archive[0] == '/' ? run_sfx(archive, tail) : run_sfx_dos(archive, tail);
    dos::fflush(dos::std_out());
    return status & 0xff;
}

int run_archive_here(const Program& program, std::string_view tail, const StartOptions& redirect) {
    trace("run", {{"prog", json_string(program.dos_path)}, {"tail", json_string(tail)}});
    // Where the child's host descriptor 1 would have been: the console, or the descriptor.
    const int previous = dosfs::redirect_std_out(redirect.stdout_fd);
    const std::string archive = program.dos_path.find('/') == std::string::npos
                                    ? program.dos_path
                                    : program.host_path.string();
    const int status = unpack_archive(archive, tail);
    dosfs::redirect_std_out(previous);
    trace("exit", {{"prog", json_string(program.dos_path)}, {"status", json_int(status)}});
    return status;
}

}  // namespace pc
