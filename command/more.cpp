// MORE: shows its standard input (a file sent with '<', or the output of the command before it
// in a pipe) a screenful at a time. DOS paths.
#include <string>

#include "handlers.h"
#include "pc/dos.h"

namespace cmd {

int cmd_more(const BuiltinWord&, Output& out, Session& session) {
    if (!session.input) return 0;  // the keyboard is no file to page through
    int handle = dos::open(session.input->c_str(), dos::o_rdonly | dos::o_binary);
    if (handle < 0) {
        out.line("File not found - " + *session.input);
        return 1;
    }
    std::string text;
    char buf[4096];
    for (int n; (n = dos::read(handle, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    dos::close(handle);
    if (auto eof = text.find('\x1a'); eof != std::string::npos) text.resize(eof);

    Pager pager(out, true, "-- More --", 24);
    std::size_t start = 0;
    while (start < text.size() && !pager.stopped()) {
        auto end = text.find('\n', start);
        std::string line =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pager.line(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (pager.stopped()) ask_to_end_batch(session);
    return 0;
}

}  // namespace cmd
