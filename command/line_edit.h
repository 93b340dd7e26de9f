// The prompt's line editing as DOS and its history keys give it, apart from the screen: a line
// and a cursor in it (character positions from 0), the template of the last line for F1 to F5,
// earlier lines for Up and Down. Keys are PC keys (pc/keys.h). The screen side
// (command/prompt_line.cpp) draws what changed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "pc/keys.h"

namespace cmd {

using pc::Key;

class LineEditor {
  public:
    // DOS reads a command line into 128 bytes, its CR included.
    static constexpr std::size_t kLimit = 127;

    enum class Outcome {
        Editing,    // keep reading keys
        Done,       // Enter: line() is the command
        Cancelled,  // Esc: the line was thrown away; DOS shows '\' and goes on on a new line
        Break,      // Ctrl-C: no command; DOS shows ^C and a fresh prompt
        Templated,  // F5: the line became the template; DOS shows '@' and goes on on a new line
    };
    struct Effect {
        Outcome outcome = Outcome::Editing;
        bool bell = false;  // the key was refused (the line is full)
    };

    explicit LineEditor(std::size_t limit = kLimit) : limit_(limit) {}

    // A new line: empty, overwrite mode, history position after the newest line.
    void start();
    Effect press(Key key);
    // A line entered some other way (dosrun's -c): recalled and used as the template as if typed.
    void remember(const std::string& line);

    const std::string& line() const { return line_; }
    std::size_t cursor() const { return cursor_; }
    bool inserting() const { return insert_; }
    const std::vector<std::string>& history() const { return history_; }

  private:
    bool put(char c);  // false: refused
    void recall(std::size_t index);
    Effect end_copy_or_skip(Key key);  // the key after F2 or F4
    Effect extended(Key key);          // function and cursor keys
    Effect plain(Key key);             // characters and the control keys

    std::size_t limit_;
    std::string line_;
    std::size_t cursor_ = 0;
    bool insert_ = false;
    std::string template_;  // the last line entered
    std::vector<std::string> history_;
    std::size_t recalled_ = 0;  // history position for Up/Down; history_.size(): none
    bool copy_to_ = false;      // F2 was pressed: the next key names where copying stops
    bool skip_to_ = false;      // F4 was pressed: the next key names where the template goes on
    std::size_t skip_ = 0;      // template characters passed over (F4) ahead of the cursor
    std::size_t at() const { return cursor_ + skip_; }  // the template's position
};

}  // namespace cmd
