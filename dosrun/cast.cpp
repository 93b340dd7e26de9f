// --cast: asciicast v2 written line by line and flushed, so that a recording cut short by a
// crash is readable up to there.
#include "cast.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace dosrun {

std::string cast_json_string(std::string_view bytes) {
    std::string out = "\"";
    for (std::size_t i = 0; i < bytes.size();) {
        auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            if (b == '"' || b == '\\') {
                out += '\\';
                out += static_cast<char>(b);
            } else if (b < 0x20 || b == 0x7F) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", b);
                out += esc;
            } else {
                out += static_cast<char>(b);
            }
            ++i;
            continue;
        }
        // A whole UTF-8 sequence (no overlong forms, no surrogates) is kept as it is.
        std::size_t n = (b & 0xE0) == 0xC0   ? 2
                        : (b & 0xF0) == 0xE0 ? 3
                        : (b & 0xF8) == 0xF0 ? 4
                                             : 0;
        bool whole = n > 0 && i + n <= bytes.size();
        char32_t cp = n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
        for (std::size_t k = 1; whole && k < n; ++k) {
            auto c = static_cast<unsigned char>(bytes[i + k]);
            whole = (c & 0xC0) == 0x80;
            cp = cp << 6 | (c & 0x3F);
        }
        constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (whole && cp >= kShortest[n] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out += "\\ufffd";
            ++i;
        }
    }
    return out + "\"";
}

CastWriter::~CastWriter() {
    if (out_) std::fclose(out_);
}

pc::Result<void> CastWriter::open(const std::filesystem::path& file, int cols, int rows,
                                  const char* term) {
    out_ = std::fopen(file.c_str(), "w");
    if (!out_)
        return pc::fail("--cast: cannot write " + file.string() + ": " + std::strerror(errno));
    file_ = file;
    start_ = std::chrono::steady_clock::now();
    cols_ = cols;
    rows_ = rows;
    if (!term) term = std::getenv("TERM");
    std::fprintf(out_,
                 "{\"version\": 2, \"width\": %d, \"height\": %d, \"timestamp\": %lld, "
                 "\"env\": {\"TERM\": %s}}\n",
                 cols, rows, static_cast<long long>(std::time(nullptr)),
                 cast_json_string(term && *term ? term : "xterm-256color").c_str());
    failed_ = std::fflush(out_) != 0;
    return {};
}

void CastWriter::output(std::string_view bytes) {
    std::chrono::duration<double> since = std::chrono::steady_clock::now() - start_;
    output_at(since.count(), bytes);
}

void CastWriter::output_at(double seconds, std::string_view bytes) {
    if (!out_ || bytes.empty()) return;
    std::string line = cast_json_string(bytes);
    if (std::fprintf(out_, "[%.6f, \"o\", %s]\n", seconds, line.c_str()) < 0 ||
        std::fflush(out_) != 0)
        failed_ = true;
}

void CastWriter::resize(int cols, int rows) {
    if (!out_ || (cols == cols_ && rows == rows_)) return;
    cols_ = cols;
    rows_ = rows;
    std::chrono::duration<double> since = std::chrono::steady_clock::now() - start_;
    if (std::fprintf(out_, "[%.6f, \"r\", \"%dx%d\"]\n", since.count(), cols, rows) < 0 ||
        std::fflush(out_) != 0)
        failed_ = true;
}

pc::Result<void> CastWriter::close() {
    if (!out_) return {};
    bool ok = !failed_ && !std::ferror(out_);
    ok = std::fclose(out_) == 0 && ok;
    out_ = nullptr;
    if (!ok) return pc::fail("--cast: writing " + file_.string() + " failed");
    return {};
}

pc::Result<void> ScreenCast::open(const std::filesystem::path& file) {
    if (auto opened = cast_.open(file, pc::kCols, pc::kRows, "xterm-256color"); !opened)
        return opened;
    // A terminal as it is when a recording starts: cleared, the next frame drawn whole.
    cast_.output_at(0, "\x1b[0m\x1b[H\x1b[2J");
    renderer_.invalidate();
    return {};
}

void ScreenCast::frame(const pc::MachineState& m) {
    Frame f;
    for (int r = 0; r < pc::kRows; ++r)
        for (int c = 0; c < pc::kCols; ++c) f.cells[r][c] = m.cells[r][c];
    f.cursor_x = m.cursor_x;
    f.cursor_y = m.cursor_y;
    std::string out = renderer_.update(f);
    if (out.empty()) return;
    cast_.output_at(frames_ * static_cast<double>(spacing_ms_) / 1000.0, out);
    ++frames_;
}

}  // namespace dosrun
