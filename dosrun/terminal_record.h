// --record: the key script of a terminal session, written as it happens so that replaying it
// headless (--keys) drives the machine through the same session. One line for each wait of
// a program: an {expect ROW "TEXT"} of the cursor's row when the wait began (so that a
// recording reads as the dialogue it was, and a replay onto a machine that answers
// otherwise stops at the first screen that differs), then the keys given at that wait (a
// person's, or a --keys script's before the keyboard took over; `~` before those typed while
// no program waited) and the disk changes made meanwhile. The waits of one line entry (a name
// typed key by key on one row, with its Backspaces, up to the Enter) share a line, so that
// the name reads as typed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "keyscript.h"
#include "pc/result.h"

namespace dosrun {

class SessionRecorder {
  public:
    // Creates `file`; it fails with the reason when it cannot.
    pc::Result<void> open(const std::filesystem::path& file);
    bool is_open() const { return out_.is_open(); }

    // A program began waiting for a key with the cursor at column `x` of row `y`; `codes`
    // are that row's 80 character codes, `row` its text for the check (UTF-8, trimmed). Ends
    // the line of the wait before, unless this wait goes on with its entry: the same row, and
    // the same characters left of the cursor (the prompt) as at the wait before.
    void wait_started(int x, int y, const std::string& codes, const std::string& row);
    void key(const std::vector<uint8_t>& codes, bool typed_ahead);
    void disk(char drive, int disk);
    void script_item(const ScriptItem& item);

    // Ends the last line; it fails with the reason when the file could not be written.
    pc::Result<void> close();

  private:
    void token(const std::string& text);
    void end_line();

    std::ofstream out_;
    std::filesystem::path file_;
    std::size_t line_length_ = 0;  // of the current line's tokens
    int last_x_ = 0, last_y_ = 0;  // the cursor and its row at the last wait
    std::string last_codes_;
    bool entry_goes_on_ = false;  // the line's last item was a character or a Backspace
    // Printable keys in a row join into one word (`y`, `stocks`), or a quoted text where
    // they hold a blank (`"copy a:one.txt c:\\"`); `~` marks a whole word, so only keys of
    // the same kind join. Written when it ends.
    void end_word();
    std::string word_;
    bool word_typed_ahead_ = false;
};

}  // namespace dosrun
