// Reading a command line at the prompt: the keys through the line editor, and on the screen
// the part of the line that changed. Screen coordinates from 1; the line starts where the
// prompt left the cursor and wraps at column 80, and the teletype may scroll it up.
#include "prompt_line.h"

#include <string>

#include "line_edit.h"
#include "pc/conio.h"
#include "pc/machine.h"

namespace cmd {

namespace {

constexpr int kCols = pc::kCols;

class LineView {
  public:
    LineView() { anchor(); }

    // The line starts at the cursor now.
    void anchor() {
        start_ = pc::machine().cursor_x - 1;
        row_ = pc::machine().cursor_y;
    }

    // Shows `now` where `before` was, then puts the cursor at character `cursor`.
    void update(const std::string& before, const std::string& now, std::size_t cursor) {
        std::size_t same = 0;
        while (same < before.size() && same < now.size() && before[same] == now[same]) ++same;
        if (same < now.size() || before.size() > now.size()) {
            int old_end = offset(before, before.size()), new_end = offset(now, now.size());
            int pad = old_end > new_end ? old_end - new_end : 0;
            std::string text = now.substr(same);
            text.append(static_cast<std::size_t>(pad), ' ');
            move_to(offset(now, same));
            write(text, new_end + pad);
        }
        move_to(offset(now, cursor));
    }

    // Writes `text` after the line's character `at` (the cursor there already).
    void finish(const std::string& line, const char* text) {
        move_to(offset(line, line.size()));
        pc::teletype_write(text, std::char_traits<char>::length(text));
    }

  private:
    // Screen offset of character `i` from the row the line starts on (tabs to the next 8).
    int offset(const std::string& line, std::size_t i) const {
        int p = start_;
        for (std::size_t k = 0; k < i && k < line.size(); ++k)
            p += line[k] == '\t' ? 8 - (p % kCols) % 8 : 1;
        return p;
    }

    void move_to(int p) {
        int row = row_ + p / kCols;
        if (row > pc::kRows) row = pc::kRows;
        conio::gotoxy(p % kCols + 1, row);
    }

    // Writes through the teletype and follows the line up when the screen scrolled; `end` is
    // the offset the cursor reaches.
    void write(const std::string& text, int end) {
        pc::teletype_write(text.data(), text.size());
        int expected = row_ + end / kCols;
        if (expected > pc::machine().cursor_y) row_ -= expected - pc::machine().cursor_y;
    }

    int start_ = 0;  // offset of the line's first character in its first row
    int row_ = 1;    // that row; above the screen when the line scrolled past it
};

}  // namespace

std::optional<std::string> read_command_line(LineEditor& editor, bool* interrupted) {
    *interrupted = false;
    editor.start();
    LineView view;
    for (;;) {
        int code = conio::getch();
        if (code < 0) return std::nullopt;
        Key key = Key::plain(static_cast<uint8_t>(code));
        if (code == 0) {
            int scan = conio::getch();
            if (scan < 0) return std::nullopt;
            key = Key::extended(static_cast<uint8_t>(scan));
        }
        std::string before = editor.line();
        LineEditor::Effect effect = editor.press(key);
        if (effect.bell) pc::teletype_write("\a", 1);
        switch (effect.outcome) {
            case LineEditor::Outcome::Done:
                view.finish(editor.line(), "\r\n");
                return editor.line();
            case LineEditor::Outcome::Cancelled:
                view.finish(before, "\\\r\n");
                view.anchor();
                continue;
            case LineEditor::Outcome::Templated:
                view.finish(before, "@\r\n");
                view.anchor();
                continue;
            case LineEditor::Outcome::Break:
                view.finish(before, "^C\r\n");
                *interrupted = true;
                return std::string();
            case LineEditor::Outcome::Editing:
                view.update(before, editor.line(), editor.cursor());
                break;
        }
    }
}

}  // namespace cmd
