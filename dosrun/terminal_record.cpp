// --record: key script tokens written one by one and flushed, so that what was typed up to a
// sudden end is on disk; a wait's comment ends its line. Key tokens come from the key
// script's own writer (key_token).
#include "terminal_record.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace dosrun {

pc::Result<void> SessionRecorder::open(const std::filesystem::path& file) {
    out_.open(file, std::ios::binary | std::ios::trunc);
    if (!out_)
        return pc::fail("--record: cannot write " + file.string() + ": " + std::strerror(errno));
    file_ = file;
    out_ << "# Recorded by dosrun --record: one line for each wait for a key, the cursor's row\n"
            "# as it was (a replay stops where the screen differs), then the keys given there\n"
            "# (~ typed ahead) and disk changes.\n";
    out_.flush();
    return {};
}

void SessionRecorder::end_word() {
    if (word_.empty()) return;
    std::string text = word_typed_ahead_ ? "~" : "";
    char first = word_[0];
    if (word_.find(' ') == std::string::npos && first != '{' && first != '"' && first != '#' &&
        first != '~') {
        text += word_;
    } else {
        text += '"';
        for (char c : word_) {
            if (c == '"' || c == '\\') text += '\\';
            text += c;
        }
        text += '"';
    }
    word_.clear();
    token(text);
}

void SessionRecorder::end_line() {
    end_word();
    if (line_length_ == 0) return;  // nothing was given at that wait
    out_ << '\n';
    out_.flush();
    line_length_ = 0;
}

void SessionRecorder::wait_started(int x, int y, const std::string& codes, const std::string& row) {
    if (!out_.is_open()) return;
    std::size_t prompt = static_cast<std::size_t>(std::max(0, std::min(x, last_x_) - 1));
    bool goes_on = (line_length_ > 0 || !word_.empty()) && entry_goes_on_ && y == last_y_ &&
                   codes.compare(0, prompt, last_codes_, 0, prompt) == 0;
    last_x_ = x;
    last_y_ = y;
    last_codes_ = codes;
    if (goes_on) return;
    end_line();
    // The prompt the keys answer: checked at the same wait of a replay, before its keys.
    if (row.empty()) return;
    ScriptItem check;
    check.kind = ScriptItem::Kind::Expect;
    check.row = y;
    check.name = row;
    token(script_item_text(check));
}

void SessionRecorder::token(const std::string& text) {
    if (line_length_ > 0) {
        out_ << ' ';
        ++line_length_;
    }
    out_ << text;
    line_length_ += text.size();
    out_.flush();
}

void SessionRecorder::key(const std::vector<uint8_t>& codes, bool typed_ahead) {
    if (!out_.is_open()) return;
    entry_goes_on_ = codes.size() == 1 && (codes[0] == 8 || (codes[0] >= 0x20 && codes[0] != 0x7F));
    if (codes.size() == 1 && codes[0] >= 0x20 && codes[0] < 0x7F) {
        if (!word_.empty() && word_typed_ahead_ != typed_ahead) end_word();
        word_ += static_cast<char>(codes[0]);
        word_typed_ahead_ = typed_ahead;
        return;
    }
    std::string text = key_token(codes);
    if (text.empty()) return;
    end_word();
    token((typed_ahead ? "~" : "") + text);
}

void SessionRecorder::disk(char drive, int disk) {
    if (!out_.is_open()) return;
    ScriptItem item;
    item.kind = disk > 0 ? ScriptItem::Kind::Disk : ScriptItem::Kind::Eject;
    item.drive = drive;
    item.disk = disk;
    end_word();
    token(script_item_text(item));
    entry_goes_on_ = false;
}

void SessionRecorder::script_item(const ScriptItem& item) {
    if (item.kind == ScriptItem::Kind::Key) {
        key(item.codes, item.typed_ahead);
        return;
    }
    // The recording checks each wait's prompt itself.
    if (item.kind == ScriptItem::Kind::Expect || item.kind == ScriptItem::Kind::ExpectNot) return;
    if (!out_.is_open()) return;
    end_word();
    token(script_item_text(item));
    entry_goes_on_ = false;
}

pc::Result<void> SessionRecorder::close() {
    if (!out_.is_open()) return {};
    end_line();
    out_.close();
    if (!out_) return pc::fail("--record: writing " + file_.string() + " failed");
    return {};
}

}  // namespace dosrun
