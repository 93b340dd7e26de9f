// DOS streams (the C run-time's FILE) over handles, and the standard devices: text mode
// translation (LF <-> CR LF, Ctrl-Z ends text input), buffering, and standard output to the
// console teletype or to a host descriptor, standard input from the keyboard line editor.

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dos_internal.h"
#include "pc/conio.h"
#include "pc/dos.h"
#include "pc/dosfs.h"
#include "pc/format.h"
#include "pc/keys.h"
#include "pc/machine.h"

namespace dos {

struct FILE {
    enum class Kind { File, Console, Keyboard };
    Kind kind = Kind::File;
    int fd = -1;
    bool text = true;
    bool can_read = false;
    bool can_write = false;
    bool unbuffered = false;  // the standard devices: output appears at once, in order
    bool standard = false;    // never closed on the host
    bool error = false;
    int error_code = E_OK;  // the DOS error that put the stream in error
    bool eof = false;
    std::string wbuf;        // bytes as they go to the host (already translated)
    std::vector<char> rbuf;  // bytes read ahead from the host, untranslated
    std::size_t rpos = 0;
};

namespace {

constexpr std::size_t kBufferSize = 4096;
constexpr int kEof = -1;

FILE g_std_in, g_std_out, g_std_err;
bool g_std_ready = false;

void init_std() {
    if (g_std_ready) return;
    g_std_ready = true;
    g_std_in = FILE{};
    // A file sent with '<' (or a pipe's) is read as a text file; otherwise the keyboard.
    const char* from = std::getenv(pc::kStdinEnv);
    bool keyboard = !from || std::strcmp(from, "redir") != 0;
    g_std_in.kind = keyboard ? FILE::Kind::Keyboard : FILE::Kind::File;
    g_std_in.fd = 0;
    g_std_in.can_read = g_std_in.standard = true;

    g_std_out = FILE{};
    const char* where = std::getenv(pc::kStdoutEnv);
    bool console = !where || !*where || std::strcmp(where, "con") == 0;
    g_std_out.kind = console ? FILE::Kind::Console : FILE::Kind::File;
    g_std_out.fd = 1;
    g_std_out.can_write = g_std_out.unbuffered = g_std_out.standard = true;

    g_std_err = FILE{};
    g_std_err.kind = FILE::Kind::Console;
    g_std_err.fd = 2;
    g_std_err.can_write = g_std_err.unbuffered = g_std_err.standard = true;
}

bool write_all(int fd, const char* p, std::size_t len) {
    while (len > 0) {
        const auto piece = static_cast<unsigned>(std::min<std::size_t>(len, 1u << 30));
        if (detail::handle_write(fd, p, piece) < 0) return false;
        p += piece;
        len -= piece;
    }
    return true;
}

// Sends the write buffer on. A failed write loses the buffer (the disk is full: there is no
// later moment when it would fit) and leaves the stream in error.
int flush(FILE* f) {
    if (f->wbuf.empty()) return 0;
    bool ok = true;
    if (f->kind == FILE::Kind::Console)
        pc::teletype_write(f->wbuf.data(), f->wbuf.size());
    else
        ok = write_all(f->fd, f->wbuf.data(), f->wbuf.size());
    f->wbuf.clear();
    if (!ok) {
        f->error = true;
        f->error_code = doserrno;
        // Standard output sent to a file: the interpreter that sent it there says so.
        if (f == &g_std_out && pc::attached()) {
            int32_t none = 0;
            pc::machine().redirect_error.compare_exchange_strong(none, doserrno);
        }
        return kEof;
    }
    return 0;
}

// Gives the host position back the bytes read ahead but not taken, before a write or a seek.
void drop_read_ahead(FILE* f) {
    std::size_t left = f->rbuf.size() - f->rpos;
    if (left > 0 && f->kind == FILE::Kind::File)
        detail::handle_seek(f->fd, -static_cast<long long>(left), seek_cur);
    f->rbuf.clear();
    f->rpos = 0;
}

// One keyboard line as DOS reads it: echoed, backspace edits, Enter ends; at most `limit`
// characters (a full line rings the bell instead of taking more).
std::string read_keyboard_line(std::size_t limit) {
    std::string line;
    for (;;) {
        int c = conio::getch();
        if (c < 0) break;
        if (c == 0) {
            // An extended key: its scan code follows; F6 types the end-of-file mark, as
            // Ctrl-Z does, and the others have no place in a line.
            if (conio::getch() != pc::scan::F6) continue;
            c = 0x1a;
        }
        if (c == 0x1a) {  // the end-of-file mark, shown as DOS shows it
            if (line.size() >= limit) continue;
            line += '\x1a';
            pc::teletype_write("^Z", 2);
            continue;
        }
        if (c == '\r' || c == '\n') {
            pc::teletype_write("\r\n", 2);
            break;
        }
        if (c == '\b') {
            if (!line.empty()) {
                line.pop_back();
                pc::teletype_write("\b \b", 3);
            }
            continue;
        }
        if (c < 0x20 && c != '\t') continue;
        if (line.size() >= limit) {
            pc::teletype_write("\a", 1);
            continue;
        }
        char ch = static_cast<char>(c);
        line += ch;
        pc::teletype_write(&ch, 1);
    }
    return line;
}

bool refill(FILE* f) {
    if (f->kind == FILE::Kind::Keyboard) {
        std::string line = read_keyboard_line(126) + "\r\n";
        f->rbuf.assign(line.begin(), line.end());
        f->rpos = 0;
        return true;
    }
    if (flush(f) != 0) return false;
    f->rbuf.resize(kBufferSize);
    f->rpos = 0;
    const int n = detail::handle_read(f->fd, f->rbuf.data(), kBufferSize);
    if (n < 0) {
        f->error = true;
        f->rbuf.clear();
        return false;
    }
    f->rbuf.resize(static_cast<std::size_t>(n));
    return n > 0;
}

int raw_get(FILE* f) {
    if (f->rpos == f->rbuf.size() && !refill(f)) return kEof;
    return static_cast<unsigned char>(f->rbuf[f->rpos++]);
}

int stream_getc(FILE* f) {
    if (!f || !f->can_read) {
        if (f) f->error = true;
        return kEof;
    }
    if (f->eof) return kEof;
    int c = raw_get(f);
    if (c == kEof) {
        f->eof = true;
        return kEof;
    }
    if (f->text) {
        if (c == 0x1a) {  // Ctrl-Z ends a text file; it stays there for the next read
            --f->rpos;
            f->eof = true;
            return kEof;
        }
        if (c == '\r') {
            int next = raw_get(f);
            if (next == '\n') return '\n';
            if (next != kEof) --f->rpos;
        }
    }
    return c;
}

// Returns false when the data could not be written (the stream is then in error).
bool stream_write(FILE* f, const char* data, std::size_t len) {
    if (!f || !f->can_write) {
        if (f) f->error = true;
        doserrno = E_ACCESS_DENIED;
        return false;
    }
    drop_read_ahead(f);
    if (f->text) {
        for (std::size_t i = 0; i < len; ++i) {
            if (data[i] == '\n') f->wbuf += '\r';
            f->wbuf += data[i];
        }
    } else {
        f->wbuf.append(data, len);
    }
    if (f->unbuffered || f->wbuf.size() >= kBufferSize) return flush(f) == 0;
    return true;
}

}  // namespace

FILE* fopen(const char* path, const char* mode) {
    if (!path || !mode) {
        doserrno = E_INVALID_FUNCTION;
        return nullptr;
    }
    std::string_view m = mode;
    bool plus = m.find('+') != std::string_view::npos;
    bool binary = m.find('b') != std::string_view::npos;
    int access;
    switch (m.empty() ? '\0' : m[0]) {
        case 'r':
            access = plus ? o_rdwr : o_rdonly;
            break;
        case 'w':
            access = (plus ? o_rdwr : o_wronly) | o_creat | o_trunc;
            break;
        case 'a':
            access = (plus ? o_rdwr : o_wronly) | o_creat | o_append;
            break;
        default:
            doserrno = E_INVALID_FUNCTION;
            return nullptr;
    }
    int fd = open(path, access, s_iread | s_iwrite);
    if (fd < 0) return nullptr;
    auto* f = new FILE;
    f->fd = fd;
    f->text = !binary;
    f->can_read = m[0] == 'r' || plus;
    f->can_write = m[0] != 'r' || plus;
    return f;
}

int fclose(FILE* f) {
    if (!f) return kEof;
    int rc = flush(f) == 0 && !f->error ? 0 : kEof;
    if (rc != 0 && f->error_code != E_OK) doserrno = f->error_code;
    if (f->standard) return rc;
    if (detail::handle_close(f->fd) != 0) rc = kEof;
    delete f;
    return rc;
}

int fflush(FILE* f) {
    if (!f) return 0;
    drop_read_ahead(f);
    return flush(f);
}

int fputs(const char* s, FILE* f) {
    return stream_write(f, s, std::strlen(s)) ? 0 : kEof;
}

int fputc(int c, FILE* f) {
    char ch = static_cast<char>(c);
    return stream_write(f, &ch, 1) ? static_cast<unsigned char>(ch) : kEof;
}

int fgetc(FILE* f) {
    return stream_getc(f);
}

char* fgets(char* s, int n, FILE* f) {
    if (n <= 0) return nullptr;
    int i = 0;
    while (i < n - 1) {
        // Bytes already read ahead that no translation touches are taken as a run; a line end,
        // a CR and a Ctrl-Z go through stream_getc.
        if (f && f->can_read && !f->eof) {
            while (i < n - 1 && f->rpos < f->rbuf.size()) {
                const char c = f->rbuf[f->rpos];
                if (c == '\n' || c == '\r' || c == 0x1a) break;
                s[i++] = c;
                ++f->rpos;
            }
            if (i == n - 1) break;
        }
        int c = stream_getc(f);
        if (c == kEof) break;
        s[i++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    s[i] = '\0';
    return i == 0 ? nullptr : s;
}

std::size_t fread(void* buf, std::size_t size, std::size_t n, FILE* f) {
    if (size == 0 || n == 0) return 0;
    char* out = static_cast<char*>(buf);
    std::size_t want = size * n, got = 0;
    while (got < want) {
        int c = stream_getc(f);
        if (c == kEof) break;
        out[got++] = static_cast<char>(c);
    }
    return got / size;
}

std::size_t fwrite(const void* buf, std::size_t size, std::size_t n, FILE* f) {
    if (size == 0 || n == 0) return 0;
    return stream_write(f, static_cast<const char*>(buf), size * n) ? n : 0;
}

int fprintf(FILE* f, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = pc::vformat(format, args);
    va_end(args);
    return stream_write(f, text.data(), text.size()) ? static_cast<int>(text.size()) : -1;
}

int fseek(FILE* f, long offset, int whence) {
    if (!f || f->kind != FILE::Kind::File) return -1;
    if (flush(f) != 0) return -1;
    if (whence == seek_cur) offset -= static_cast<long>(f->rbuf.size() - f->rpos);
    f->rbuf.clear();
    f->rpos = 0;
    if (lseek(f->fd, offset, whence) < 0) return -1;
    f->eof = false;
    return 0;
}

long ftell(FILE* f) {
    if (!f || f->kind != FILE::Kind::File) return -1;
    const long long pos = detail::handle_seek(f->fd, 0, seek_cur);
    if (pos < 0) return -1;
    return static_cast<long>(pos) - static_cast<long>(f->rbuf.size() - f->rpos) +
           static_cast<long>(f->wbuf.size());
}

int ferror(FILE* f) {
    return f && f->error ? 1 : 0;
}
int feof(FILE* f) {
    return f && f->eof ? 1 : 0;
}

FILE* std_in() {
    init_std();
    return &g_std_in;
}
FILE* std_out() {
    init_std();
    return &g_std_out;
}
FILE* std_err() {
    init_std();
    return &g_std_err;
}

int printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = pc::vformat(format, args);
    va_end(args);
    return stream_write(std_out(), text.data(), text.size()) ? static_cast<int>(text.size()) : -1;
}

int puts(const char* s) {
    std::string line = std::string(s) + "\n";
    return stream_write(std_out(), line.data(), line.size()) ? 0 : kEof;
}

int putchar(int c) {
    return fputc(c, std_out());
}

char* gets_line(char* buf, int size) {
    if (!buf || size <= 0) return nullptr;
    FILE* in = std_in();
    std::string line;
    if (in->kind != FILE::Kind::Keyboard) {
        // Standard input is a file: its next line, nothing at its end.
        int c = stream_getc(in);
        if (c == kEof) return nullptr;
        for (; c != kEof && c != '\n'; c = stream_getc(in))
            if (line.size() < static_cast<std::size_t>(size - 1))
                line.push_back(static_cast<char>(c));
    } else if (in->rpos < in->rbuf.size()) {
        // Whatever a handle read left of the current line comes first.
        line.assign(in->rbuf.begin() + static_cast<long>(in->rpos), in->rbuf.end());
        in->rbuf.clear();
        in->rpos = 0;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.size() > static_cast<std::size_t>(size - 1)) line.resize(size - 1);
    } else {
        line = read_keyboard_line(static_cast<std::size_t>(size - 1));
    }
    std::memcpy(buf, line.data(), line.size());
    buf[line.size()] = '\0';
    return buf;
}

namespace detail {

int std_device_write(int handle, const void* buf, unsigned len) {
    FILE* f = handle == 2 ? std_err() : std_out();
    bool text = f->text;
    f->text = false;
    bool ok = stream_write(f, static_cast<const char*>(buf), len);
    f->text = text;
    return ok ? static_cast<int>(len) : -1;
}

int std_in_read(void* buf, unsigned len) {
    FILE* in = std_in();
    if (in->rpos == in->rbuf.size()) refill(in);
    std::size_t n = std::min<std::size_t>(len, in->rbuf.size() - in->rpos);
    std::memcpy(buf, in->rbuf.data() + in->rpos, n);
    in->rpos += n;
    return static_cast<int>(n);
}

}  // namespace detail

}  // namespace dos

namespace pc::dosfs {

int redirect_std_out(int host_fd) {
    dos::FILE* out = dos::std_out();
    dos::fflush(out);
    int previous = out->kind == dos::FILE::Kind::Console ? -1 : out->fd;
    out->kind = host_fd < 0 ? dos::FILE::Kind::Console : dos::FILE::Kind::File;
    out->fd = host_fd < 0 ? 1 : host_fd;
    out->error = false;
    return previous;
}

bool std_out_is_console() {
    return dos::std_out()->kind == dos::FILE::Kind::Console;
}

void reset_std_streams() {
    dos::g_std_ready = false;
}

}  // namespace pc::dosfs
