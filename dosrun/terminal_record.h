// --record: the key script of a terminal session, written as it happens so that replaying it
// headless (--keys) drives the machine through the same session: the keys a person typed
// (`~` before one typed while no program waited for it), the disk changes of the Ctrl-F4
// hotkey, and the items of a --keys script the session used before the keyboard took over.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "keyscript.h"

namespace dosrun {

class SessionRecorder {
  public:
    // Creates `file`; false with the reason when it cannot.
    bool open(const std::filesystem::path& file, std::string& why);
    bool is_open() const { return out_.is_open(); }

    void key(const std::vector<uint8_t>& codes, bool typed_ahead);
    void disk(char drive, int disk);
    void script_item(const ScriptItem& item);

    // Ends the script with a newline; false with the reason when it could not be written.
    bool close(std::string& why);

  private:
    void token(const std::string& text);

    std::ofstream out_;
    std::filesystem::path file_;
    std::size_t line_length_ = 0;
    // Ordinary printable keys in a row join into one word (`y`, `stocks`); `~` marks a whole
    // word, so only keys of the same kind join.
    bool in_word_ = false;
    bool word_typed_ahead_ = false;
};

}  // namespace dosrun
