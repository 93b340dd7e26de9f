// --record: key script tokens written one by one and flushed, so that what was typed up to a
// sudden end is on disk. Key tokens come from the key script's own writer (key_token).
#include "terminal_record.h"

#include <cerrno>
#include <cstring>

namespace dosrun {

namespace {

constexpr std::size_t kLineLength = 72;

}  // namespace

bool SessionRecorder::open(const std::filesystem::path& file, std::string& why) {
    out_.open(file, std::ios::binary | std::ios::trunc);
    if (!out_) {
        why = "--record: cannot write " + file.string() + ": " + std::strerror(errno);
        return false;
    }
    file_ = file;
    out_ << "# Recorded by dosrun --record: keys as typed (~ typed ahead), disk changes.\n";
    out_.flush();
    return true;
}

void SessionRecorder::token(const std::string& text) {
    if (line_length_ > 0 && line_length_ + 1 + text.size() > kLineLength) {
        out_ << '\n';
        line_length_ = 0;
    } else if (line_length_ > 0) {
        out_ << ' ';
        ++line_length_;
    }
    out_ << text;
    line_length_ += text.size();
    out_.flush();
}

void SessionRecorder::key(const std::vector<uint8_t>& codes, bool typed_ahead) {
    if (!out_.is_open()) return;
    std::string text = key_token(codes);
    if (text.empty()) return;
    bool joins = text.size() == 1;  // key_token writes a lone character only where a word may
    if (joins && in_word_ && word_typed_ahead_ == typed_ahead && line_length_ < kLineLength) {
        out_ << text;
        ++line_length_;
        out_.flush();
        return;
    }
    token((typed_ahead ? "~" : "") + text);
    in_word_ = joins;
    word_typed_ahead_ = typed_ahead;
}

void SessionRecorder::disk(char drive, int disk) {
    if (!out_.is_open()) return;
    ScriptItem item;
    item.kind = disk > 0 ? ScriptItem::Kind::Disk : ScriptItem::Kind::Eject;
    item.drive = drive;
    item.disk = disk;
    token(script_item_text(item));
    in_word_ = false;
}

void SessionRecorder::script_item(const ScriptItem& item) {
    if (item.kind == ScriptItem::Kind::Key) {
        key(item.codes, item.typed_ahead);
        return;
    }
    if (!out_.is_open()) return;
    token(script_item_text(item));
    in_word_ = false;
}

bool SessionRecorder::close(std::string& why) {
    if (!out_.is_open()) return true;
    out_ << '\n';
    out_.close();
    if (!out_) {
        why = "--record: writing " + file_.string() + " failed";
        return false;
    }
    return true;
}

}  // namespace dosrun
