// Terminal input to PC keys: one table of the sequences terminals send, one table of the codes
// the PC keyboard gives for those keys, and a small reader that holds back a sequence's start
// until it is complete or the ESC timeout says it was a key of its own.
#include "keys_in.h"

#include <optional>

#include "pc/cp437.h"
#include "pc/keys.h"

namespace dosrun {

namespace {

constexpr char kEsc = '\x1b';

using pc::Key;
using pc::Special;

struct Sequence {
    std::string_view bytes;
    Special key;
};

// What terminals send, written without modifiers. A modified key carries its modifier as a
// further parameter (xterm: CSI 1;5A is Ctrl-Up, CSI 15;5~ Ctrl-F5, CSI 1;2P Shift-F1; SS3
// forms may carry it as digits: SS3 5P) or, in rxvt, as the final byte (^ Ctrl, $ Shift,
// @ Ctrl-Shift instead of ~). The reader strips the modifier and looks the rest up here.
// clang-format off
constexpr Sequence kSequences[] = {
    // Cursor keys: normal (CSI) and application (SS3) mode.
    {"\x1b[A", Special::Up},     {"\x1bOA", Special::Up},
    {"\x1b[B", Special::Down},   {"\x1bOB", Special::Down},
    {"\x1b[C", Special::Right},  {"\x1bOC", Special::Right},
    {"\x1b[D", Special::Left},   {"\x1bOD", Special::Left},
    {"\x1b[H", Special::Home},   {"\x1bOH", Special::Home},
    {"\x1b[F", Special::End},    {"\x1bOF", Special::End},
    // Editing keys, VT220 style; rxvt and the Linux console send 1~ 4~ (7~ 8~) for Home, End.
    {"\x1b[1~", Special::Home},  {"\x1b[7~", Special::Home},
    {"\x1b[4~", Special::End},   {"\x1b[8~", Special::End},
    {"\x1b[2~", Special::Ins},   {"\x1b[3~", Special::Del},
    {"\x1b[5~", Special::PgUp},  {"\x1b[6~", Special::PgDn},
    // F1-F4: SS3 P-S (xterm), CSI P-S when modified (xterm), CSI 11~-14~ (VT220, rxvt),
    // CSI [A-[E (Linux console, which also sends F5 that way).
    {"\x1bOP", Special::F1},  {"\x1b[P", Special::F1},
    {"\x1b[11~", Special::F1}, {"\x1b[[A", Special::F1},
    {"\x1bOQ", Special::F2},  {"\x1b[Q", Special::F2},
    {"\x1b[12~", Special::F2}, {"\x1b[[B", Special::F2},
    {"\x1bOR", Special::F3},  {"\x1b[R", Special::F3},
    {"\x1b[13~", Special::F3}, {"\x1b[[C", Special::F3},
    {"\x1bOS", Special::F4},  {"\x1b[S", Special::F4},
    {"\x1b[14~", Special::F4}, {"\x1b[[D", Special::F4},
    {"\x1b[15~", Special::F5}, {"\x1b[[E", Special::F5},
    // F6-F12: the VT220 numbers, with their historical gaps (16 and 22 are not keys).
    {"\x1b[17~", Special::F6},   {"\x1b[18~", Special::F7},   {"\x1b[19~", Special::F8},
    {"\x1b[20~", Special::F9},   {"\x1b[21~", Special::F10},  {"\x1b[23~", Special::F11},
    {"\x1b[24~", Special::F12},
    // Shift-Tab.
    {"\x1b[Z", Special::BackTab},
};
// clang-format on

// Enter on the keypad in application mode, modified or not.
constexpr char kKeypadEnterFinal = 'M';

// Alt with a character: the terminal's Backspace is DEL.
uint8_t alt_scan(char c) {
    return pc::alt_scan(c == '\x7f' ? static_cast<char>(pc::code::Backspace) : c);
}

std::optional<Special> find_sequence(std::string_view bytes) {
    for (const auto& s : kSequences)
        if (s.bytes == bytes) return s.key;
    return std::nullopt;
}

// `modifier` as xterm numbers it: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta).
Key pc_key(Special key, int modifier) {
    int bits = modifier > 1 ? modifier - 1 : 0;
    const pc::SpecialKey& k = pc::special_key(key);
    if (bits & 4) return Key::extended(k.ctrl);
    if (bits & (2 | 8)) return Key::extended(k.alt);
    if (bits & 1) return Key::extended(k.shift);
    return Key::extended(k.plain);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int to_int(std::string_view digits) {
    int v = 0;
    for (char c : digits) {
        if (!is_digit(c) || v > 1000) return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

// Length of the UTF-8 character starting with `lead`; 0 for a byte that cannot start one.
std::size_t utf8_length(uint8_t lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Longest parameter string worth waiting for; longer is garbage and dropped.
constexpr std::size_t kMaxSequence = 24;

class Reader {
  public:
    Reader(bool utf8, std::vector<Key>& keys) : utf8_(utf8), keys_(keys) {}

    // Decodes the first key of `s`; returns the bytes used, 0 when more are needed.
    std::size_t one(std::string_view s) {
        if (s[0] != kEsc) return character(s);
        if (s.size() < 2) return 0;
        switch (s[1]) {
            case kEsc:
                keys_.push_back(Key::plain(pc::code::Esc));
                return 1;
            case '[':
                return csi(s);
            case 'O':
                return ss3(s);
            default:
                return alt(s);
        }
    }

  private:
    std::size_t character(std::string_view s) {
        auto c = static_cast<uint8_t>(s[0]);
        if (c == 0x7F || c == 0x08) {
            keys_.push_back(Key::plain(pc::code::Backspace));
        } else if (c == 0) {
            keys_.push_back(Key::extended(0x03));  // Ctrl-@
        } else if (c < 0x80) {
            keys_.push_back(Key::plain(c));
        } else if (!utf8_) {
            push_unicode(c);  // Latin-1
        } else {
            std::size_t n = utf8_length(c);
            if (n == 0) return 1;
            if (s.size() < n) return 0;
            char32_t cp = c & (0xFF >> (n + 1));
            for (std::size_t i = 1; i < n; ++i) {
                auto b = static_cast<uint8_t>(s[i]);
                if ((b & 0xC0) != 0x80) return i;  // broken: drop what was read
                cp = (cp << 6) | (b & 0x3F);
            }
            push_unicode(cp);
            return n;
        }
        return 1;
    }

    void push_unicode(char32_t cp) {
        int code = pc::unicode_to_cp437(cp);
        if (code > 0) keys_.push_back(Key::plain(static_cast<uint8_t>(code)));
    }

    std::size_t csi(std::string_view s) {
        if (s.size() < 3) return 0;
        if (s[2] == '[') {  // Linux console F1-F5
            if (s.size() < 4) return 0;
            if (auto key = find_sequence(s.substr(0, 4))) keys_.push_back(pc_key(*key, 1));
            return 4;
        }
        std::size_t i = 2;
        while (i < s.size() && s[i] >= 0x30 && s[i] <= 0x3F) ++i;
        while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x2F && s[i] != '$') ++i;
        if (i >= s.size()) return s.size() > kMaxSequence ? s.size() : 0;
        char final = s[i];
        if ((final < 0x40 || final > 0x7E) && final != '$') return i;  // broken: drop it
        std::string_view params = s.substr(2, i - 2);
        std::size_t used = i + 1;
        auto semi = params.find(';');
        std::string_view first = params.substr(0, semi);
        int modifier = semi == std::string_view::npos ? 1 : to_int(params.substr(semi + 1));
        if (modifier < 0) return used;
        std::string base = "\x1b[";
        int rxvt_modifier = final == '^' ? 5 : final == '$' ? 2 : final == '@' ? 6 : 0;
        if (final == '~' || rxvt_modifier) {
            base += first;
            base += '~';
            if (rxvt_modifier) modifier = rxvt_modifier;
        } else {
            if (!first.empty() && first != "1") return used;
            base += final;
        }
        if (auto key = find_sequence(base)) keys_.push_back(pc_key(*key, modifier));
        return used;
    }

    std::size_t ss3(std::string_view s) {
        std::size_t i = 2;
        while (i < s.size() && is_digit(s[i])) ++i;
        if (i >= s.size()) return s.size() > kMaxSequence ? s.size() : 0;
        int modifier = i > 2 ? to_int(s.substr(2, i - 2)) : 1;
        if (s[i] == kKeypadEnterFinal) {
            if (modifier >= 0) keys_.push_back(Key::plain(pc::code::Enter));
            return i + 1;
        }
        std::string base = "\x1bO";
        base += s[i];
        if (auto key = find_sequence(base); key && modifier >= 0)
            keys_.push_back(pc_key(*key, modifier));
        return i + 1;
    }

    // ESC before a character: Alt with that key. Before a control code it is no Alt
    // combination but the Esc key typed just ahead of it.
    std::size_t alt(std::string_view s) {
        auto c = static_cast<uint8_t>(s[1]);
        if (uint8_t scan = alt_scan(static_cast<char>(c))) {
            keys_.push_back(Key::extended(scan));
            return 2;
        }
        if (c < 0x20) {
            keys_.push_back(Key::plain(pc::code::Esc));
            return 1;
        }
        if (c >= 0x80 && utf8_) {  // Alt with a character the PC has no Alt code for
            std::size_t n = utf8_length(c);
            if (n == 0) return 2;
            return s.size() < 1 + n ? 0 : 1 + n;
        }
        return 2;
    }

    bool utf8_;
    std::vector<Key>& keys_;
};

}  // namespace

void KeyDecoder::feed(std::string_view bytes, std::vector<Key>& keys) {
    held_ += bytes;
    Reader reader(utf8_, keys);
    std::size_t at = 0;
    while (at < held_.size()) {
        std::size_t used = reader.one(std::string_view(held_).substr(at));
        if (used == 0) break;
        at += used;
    }
    held_.erase(0, at);
}

void KeyDecoder::flush(std::vector<Key>& keys) {
    if (held_ == "\x1b") {
        keys.push_back(Key::plain(pc::code::Esc));
    } else if (held_.size() == 2 && held_[0] == kEsc) {
        if (uint8_t scan = alt_scan(held_[1])) keys.push_back(Key::extended(scan));
    }
    held_.clear();
}

}  // namespace dosrun
