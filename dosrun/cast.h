// --cast: an asciicast v2 recording (asciinema's format: a JSON header line, then one
// [seconds, "o", "text"] line for each piece of terminal output). In a terminal it holds what
// the terminal was sent, timed by the clock; headless, the machine's screen as a terminal
// would be sent it, one frame at each wait, frames a fixed time apart. Host paths; screen
// coordinates from 1.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "pc/machine.h"
#include "terminal_render.h"

namespace dosrun {

class CastWriter {
  public:
    CastWriter() = default;
    ~CastWriter();
    CastWriter(const CastWriter&) = delete;
    CastWriter& operator=(const CastWriter&) = delete;

    // Creates `file` and writes the header for a terminal of cols x rows of type `term` (null:
    // $TERM); it fails with the reason when it cannot. The one place the file is opened.
    pc::Result<void> open(const std::filesystem::path& file, int cols, int rows,
                          const char* term = nullptr);
    bool is_open() const { return out_ != nullptr; }

    // Output sent now (seconds since open), or at `seconds`.
    void output(std::string_view bytes);
    void output_at(double seconds, std::string_view bytes);
    // The terminal is cols x rows from now on (a resize event; players that do not know it
    // skip it).
    void resize(int cols, int rows);

    // Fails with the reason when the file could not be written whole.
    pc::Result<void> close();

  private:
    std::FILE* out_ = nullptr;
    std::filesystem::path file_;
    std::chrono::steady_clock::time_point start_{};
    int cols_ = 0, rows_ = 0;
    bool failed_ = false;
};

// The headless recording: the screen drawn into a cast as a terminal of 80x25 would show it
// (true colour, UTF-8), only what changed, each frame `spacing_ms` after the one before.
class ScreenCast {
  public:
    explicit ScreenCast(int spacing_ms)
        : renderer_(ColourMode::TrueColour, GlyphMode::Utf8), spacing_ms_(spacing_ms) {}
    pc::Result<void> open(const std::filesystem::path& file);
    void frame(const pc::MachineState& m);
    pc::Result<void> close() { return cast_.close(); }

  private:
    CastWriter cast_;
    TerminalRenderer renderer_;
    int spacing_ms_;
    int frames_ = 0;
};

// JSON text of `bytes` as a string (quotes included): UTF-8 kept, control codes escaped,
// bytes that are not UTF-8 as U+FFFD, so that a reader of the cast always finds valid text.
std::string cast_json_string(std::string_view bytes);

}  // namespace dosrun
