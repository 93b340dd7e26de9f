// Screen dumps: text as Unicode, codes and attributes as two hex digits a cell.
#include "screen_dump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "pc/cell.h"
#include "pc/cp437.h"
#include "pc/trace.h"

namespace dosrun {

namespace {

std::u32string row32(const std::string& codes) {
    std::u32string out;
    for (unsigned char c : codes) out += pc::cp437_to_unicode(c);
    return out;
}

}  // namespace

std::string screen_json(const pc::MachineState& m) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text = "[", codes = "[", attrs = "[";
    for (int y = 0; y < pc::kRows; ++y) {
        std::string row, c, a;
        for (int x = 0; x < pc::kCols; ++x) {
            uint16_t cell = m.cells[y][x];
            uint8_t ch = pc::cell_char(cell);
            uint8_t at = pc::cell_attr(cell);
            row += static_cast<char>(ch);
            c += kHex[ch >> 4];
            c += kHex[ch & 15];
            a += kHex[at >> 4];
            a += kHex[at & 15];
        }
        const char* sep = y ? ",\n  " : "\n  ";
        text += sep;
        // Every code maps to a visible character, so the row stays 80 characters long; only
        // the quote and the backslash need escaping.
        text += '"';
        for (char32_t cp : row32(row)) {
            if (cp == '"' || cp == '\\') text += '\\';
            pc::append_utf8(text, cp);
        }
        text += '"';
        codes += sep;
        codes += "\"" + c + "\"";
        attrs += sep;
        attrs += "\"" + a + "\"";
    }
    return "{\"cols\": 80, \"rows\": 25,\n \"cursor\": {\"x\": " + std::to_string(m.cursor_x) +
           ", \"y\": " + std::to_string(m.cursor_y) + "},\n \"text\": " + text +
           "],\n \"codes\": " + codes + "],\n \"attr\": " + attrs + "]}\n";
}

std::string screen_text(const pc::MachineState& m) {
    std::string out;
    for (int y = 0; y < pc::kRows; ++y) {
        int end = pc::kCols;
        while (end > 0 && pc::cell_is_blank(m.cells[y][end - 1])) --end;
        for (int x = 0; x < end; ++x) {
            uint8_t ch = pc::cell_char(m.cells[y][x]);
            pc::append_utf8(out, ch == 0 ? U' ' : pc::cp437_to_unicode(ch));
        }
        out += '\n';
    }
    return out;
}

namespace {

// A temporary beside `file`, then renamed over it: a reader never sees half a file. Its name is
// unique (mkstemp), so that runs writing the same file at once do not take each other's.
pc::Result<void> replace_with(const std::filesystem::path& file, std::string_view bytes) {
    std::string tmp = file.string() + ".XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        return pc::fail("cannot write " + file.string() + ": " + std::strerror(errno));
    }
    // The permissions a file made by name would get.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    std::error_code ec;
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int e = n < 0 ? errno : ENOSPC;
            ::close(fd);
            std::filesystem::remove(tmp, ec);
            return pc::fail("cannot write " + tmp + ": " + std::strerror(e));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        const int e = errno;
        std::filesystem::remove(tmp, ec);
        return pc::fail("cannot write " + tmp + ": " + std::strerror(e));
    }
    std::filesystem::rename(tmp, file, ec);
    if (ec) {
        const std::string why = "cannot write " + file.string() + ": " + ec.message();
        std::filesystem::remove(tmp, ec);
        return pc::fail(why);
    }
    return {};
}

}  // namespace

pc::Result<void> write_output_file(const std::filesystem::path& file, std::string_view bytes) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::file_status status = fs::status(file, ec);
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        // A device or a pipe (/dev/stdout): written into, never replaced by a file.
        std::ofstream out(file, std::ios::binary);
        if (!out) {
            return pc::fail("cannot write " + file.string() + ": " + std::strerror(errno));
        }
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) return pc::fail("cannot write " + file.string());
        return {};
    }
    // Through a link, the file it names is replaced, not the link.
    fs::path target = file;
    if (fs::is_symlink(fs::symlink_status(file, ec))) {
        fs::path resolved = fs::weakly_canonical(file, ec);
        if (!ec) target = resolved;
    }
    return replace_with(target, bytes);
}

pc::Result<void> write_screen(const pc::MachineState& m, const std::filesystem::path& file) {
    return write_output_file(file, screen_json(m));
}

}  // namespace dosrun
