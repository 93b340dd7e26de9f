// The prompt's line editing, apart from the screen (see line_edit.h).
#include "line_edit.h"

namespace cmd {

namespace scan = pc::scan;
namespace code = pc::code;

void LineEditor::start() {
    copy_to_ = skip_to_ = false;
    skip_ = 0;
    line_.clear();
    cursor_ = 0;
    insert_ = false;
    recalled_ = history_.size();
}

bool LineEditor::put(char c) {
    if (cursor_ < line_.size() && !insert_) {
        line_[cursor_++] = c;
        return true;
    }
    if (line_.size() >= limit_) return false;
    line_.insert(cursor_++, 1, c);
    return true;
}

void LineEditor::recall(std::size_t index) {
    recalled_ = index;
    line_ = index < history_.size() ? history_[index] : std::string();
    cursor_ = line_.size();
}

void LineEditor::remember(const std::string& line) {
    template_ = line;
    if (!line.empty() && (history_.empty() || history_.back() != line)) history_.push_back(line);
}

LineEditor::Effect LineEditor::press(Key key) {
    if (copy_to_ || skip_to_) return end_copy_or_skip(key);
    return key.is_extended() ? extended(key) : plain(key);
}

LineEditor::Effect LineEditor::end_copy_or_skip(Key key) {
    // F2's or F4's character: its next place in the template after the template's position.
    Effect effect;
    bool copy = copy_to_;
    copy_to_ = skip_to_ = false;
    if (key.is_extended()) return effect;
    auto end = template_.find(static_cast<char>(key.code), at() + 1);
    if (end == std::string::npos) return effect;
    if (!copy) {
        skip_ = end - cursor_;  // F4: the template's characters before it are passed over
        return effect;
    }
    while (at() < end && !effect.bell) effect.bell = !put(template_[at()]);
    return effect;
}

LineEditor::Effect LineEditor::extended(Key key) {
    Effect effect;
    switch (key.scan) {
        case scan::F1:
            if (at() < template_.size()) effect.bell = !put(template_[at()]);
            break;
        case scan::F2:
            copy_to_ = true;
            break;
        case scan::F3:
            while (at() < template_.size())
                if (!put(template_[at()])) break;
            break;
        case scan::F4:
            skip_to_ = true;
            break;
        case scan::F5:
            // The line becomes the template without running; DOS shows '@' and goes on below.
            template_ = line_;
            line_.clear();
            cursor_ = skip_ = 0;
            effect.outcome = Outcome::Templated;
            break;
        case scan::Left:
            if (cursor_ > 0) --cursor_;
            break;
        case scan::Right:
            // Past the end, Right takes the template's next character, as F1 does.
            if (cursor_ < line_.size())
                ++cursor_;
            else if (at() < template_.size())
                effect.bell = !put(template_[at()]);
            break;
        case scan::Home:
            cursor_ = 0;
            break;
        case scan::End:
            cursor_ = line_.size();
            break;
        case scan::Ins:
            insert_ = !insert_;
            break;
        case scan::Del:
            if (cursor_ < line_.size()) line_.erase(cursor_, 1);
            break;
        case scan::Up:
            if (recalled_ > 0) recall(recalled_ - 1);
            break;
        case scan::Down:
            if (recalled_ < history_.size()) recall(recalled_ + 1);
            break;
        default:
            break;
    }
    return effect;
}

LineEditor::Effect LineEditor::plain(Key key) {
    Effect effect;
    switch (key.code) {
        case code::Enter:
            remember(line_);
            effect.outcome = Outcome::Done;
            return effect;
        case code::Esc:
            line_.clear();
            cursor_ = skip_ = 0;
            recalled_ = history_.size();
            effect.outcome = Outcome::Cancelled;
            return effect;
        case code::CtrlC:
            line_.clear();
            cursor_ = 0;
            effect.outcome = Outcome::Break;
            return effect;
        case code::Backspace:
            if (cursor_ > 0) line_.erase(--cursor_, 1);
            return effect;
        default:
            break;
    }
    if (key.code >= 0x20 || key.code == code::Tab) effect.bell = !put(static_cast<char>(key.code));
    return effect;
}

}  // namespace cmd
