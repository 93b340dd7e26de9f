// A self-extracting archive run in the process that starts it (the interpreter), as the
// separate unpacker would run it in a child: the same `run` and `exit` events, DOS standard
// output where the child's would go, the same status. Linked only where the archive reader is.
#include <cstdlib>
#include <string>

#include "pc/dos.h"
#include "pc/dosfs.h"
#include "pc/loader.h"
#include "pc/sfx.h"
#include "pc/trace.h"

namespace pc {

namespace {

// The archive reader turns each entry's DOS time into host time, and the C library looks at
// the zone file again at every turn while TZ is unset; named, it is read once. The same file,
// so the same times. Put back afterwards, so that programs started later see the environment
// as it was.
class NamedZone {
  public:
    NamedZone() : set_(std::getenv("TZ") == nullptr) {
        if (set_) ::setenv("TZ", ":/etc/localtime", 0);
    }
    ~NamedZone() {
        if (set_) ::unsetenv("TZ");
    }
    NamedZone(const NamedZone&) = delete;
    NamedZone& operator=(const NamedZone&) = delete;

  private:
    bool set_;
};

}  // namespace

int unpack_archive(const std::string& archive, std::string_view tail) {
    NamedZone zone;
    int status = archive[0] == '/' ? run_sfx(archive, tail) : run_sfx_dos(archive, tail);
    dos::fflush(dos::std_out());
    return status & 0xff;
}

int run_archive_here(const Program& program, std::string_view tail, const Redirect& redirect) {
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
