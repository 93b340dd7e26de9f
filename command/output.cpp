// Output of built-in commands: DOS standard output, the null device, or a DOS file (handles of
// the DOS file services; text with CR LF line ends).
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "pc/dos.h"
#include "pc/dosfs.h"
#include "pc/format.h"
#include "shell.h"

namespace cmd {

Output Output::standard() {
    return Output(Kind::Standard);
}
Output Output::null() {
    return Output(Kind::Null);
}

Output Output::file(const std::string& dos_path, bool append, std::string* error) {
    int flags = dos::o_wronly | dos::o_creat | dos::o_binary | (append ? 0 : dos::o_trunc);
    // A file appended to was there when it opens without being made (no look at its name
    // beforehand: a batch line appending costs one lookup, not two).
    int handle = append ? dos::open(dos_path.c_str(), dos::o_wronly | dos::o_binary) : -1;
    const bool existed = handle >= 0;
    if (handle < 0) handle = dos::open(dos_path.c_str(), flags);
    if (handle < 0) {
        if (error) *error = dos_error_message(path_drive(dos_path).value_or(current_drive()), true);
        return Output(Kind::Closed);
    }
    Output out(Kind::File, handle);
    out.path_ = dos_path;
    if (append) {
        const long end = dos::lseek(handle, 0, dos::seek_end);
        if (existed) out.kept_ = end;
    }
    return out;
}

Output::Output(Output&& other) noexcept
    : kind_(other.kind_),
      handle_(other.handle_),
      path_(std::move(other.path_)),
      kept_(other.kept_),
      error_(other.error_) {
    other.kind_ = Kind::Closed;
    other.handle_ = -1;
}

Output& Output::operator=(Output&& other) noexcept {
    if (this != &other) {
        if (kind_ == Kind::File) dos::close(handle_);
        kind_ = other.kind_;
        handle_ = other.handle_;
        path_ = std::move(other.path_);
        kept_ = other.kept_;
        error_ = other.error_;
        other.kind_ = Kind::Closed;
        other.handle_ = -1;
    }
    return *this;
}

void Output::write_file(std::string_view bytes) {
    if (error_) return;
    if (dos::write(handle_, bytes.data(), static_cast<unsigned>(bytes.size())) !=
        static_cast<int>(bytes.size()))
        error_ = dos::doserrno != dos::E_OK ? dos::doserrno : dos::E_DISK_FULL;
}

void Output::fail(int error) {
    if (kind_ == Kind::File && !error_) error_ = error;
}

std::string Output::abandon() {
    dos::doserrno = error_;
    std::string message = dos_error_message(path_drive(path_).value_or(current_drive()), true);
    if (kind_ != Kind::File) return message;
    // A short file is worse than none: what was asked for is not there.
    if (kept_ >= 0 && ::ftruncate(pc::dosfs::host_fd(handle_), kept_) == 0) {
        dos::close(handle_);
    } else {
        dos::close(handle_);
        dos::remove(path_.c_str());
    }
    kind_ = Kind::Closed;
    handle_ = -1;
    return message;
}

Output::~Output() {
    if (kind_ == Kind::File) dos::close(handle_);
}

void Output::text(std::string_view text) {
    switch (kind_) {
        case Kind::Standard:
            dos::fwrite(text.data(), 1, text.size(), dos::std_out());
            dos::fflush(dos::std_out());
            break;
        case Kind::File: {
            std::string crlf;
            crlf.reserve(text.size() + 16);
            for (char c : text) {
                if (c == '\n') crlf.push_back('\r');
                crlf.push_back(c);
            }
            write_file(crlf);
            break;
        }
        case Kind::Null:
        case Kind::Closed:
            break;
    }
}

void Output::raw(std::string_view bytes) {
    if (kind_ == Kind::File)
        write_file(bytes);
    else
        text(bytes);
}

void Output::print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string buf = pc::vformat(format, args);
    va_end(args);
    text(buf);
}

// One write for the line and its end, as a redirected ECHO makes one write per line.
void Output::line(std::string_view text_line) {
    if (kind_ == Kind::File) {
        std::string crlf;
        crlf.reserve(text_line.size() + 16);
        for (char c : text_line) {
            if (c == '\n') crlf.push_back('\r');
            crlf.push_back(c);
        }
        crlf += "\r\n";
        write_file(crlf);
        return;
    }
    std::string whole;
    whole.reserve(text_line.size() + 1);
    whole.append(text_line);
    whole.push_back('\n');
    text(whole);
}

}  // namespace cmd

namespace cmd {

Pager::Pager(Output& out, bool active, std::string_view message, int rows)
    : out_(out), active_(active && out.is_console()), message_(message), page_(rows) {}

void Pager::line(std::string_view text) {
    if (stopped_) return;
    out_.line(text);
    if (!active_) return;
    // A line longer than the screen is wide takes more rows.
    rows_ += text.empty() ? 1 : static_cast<int>((text.size() + 79) / 80);
    if (rows_ < page_) return;
    rows_ = 0;
    out_.text(message_);
    if (!wait_key()) {
        out_.text("^C\n");
        stopped_ = true;
        return;
    }
    out_.text("\n");
    if (continuing_.empty()) return;
    out_.line("");
    out_.line("(continuing " + continuing_ + ")");
    rows_ = 2;
}

}  // namespace cmd
