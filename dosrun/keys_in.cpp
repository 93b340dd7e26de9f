// Terminal input to PC keys: one table of the sequences terminals send, one table of the codes
// the PC keyboard gives for those keys, and a small reader that holds back a sequence's start
// until it is complete or the ESC timeout says it was a key of its own.
#include "keys_in.h"

#include <optional>

#include "pc/cp437.h"

namespace dosrun {

namespace {

constexpr char kEsc = '\x1b';

// clang-format off
enum class Key : uint8_t {
    Up, Down, Left, Right, Home, End, PgUp, PgDn, Ins, Del,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    BackTab, KeypadEnter,
};
// clang-format on

struct Sequence {
    std::string_view bytes;
    Key key;
};

// What terminals send, written without modifiers. A modified key carries its modifier as a
// further parameter (xterm: CSI 1;5A is Ctrl-Up, CSI 15;5~ Ctrl-F5, CSI 1;2P Shift-F1; SS3
// forms may carry it as digits: SS3 5P) or, in rxvt, as the final byte (^ Ctrl, $ Shift,
// @ Ctrl-Shift instead of ~). The reader strips the modifier and looks the rest up here.
// clang-format off
constexpr Sequence kSequences[] = {
    // Cursor keys: normal (CSI) and application (SS3) mode.
    {"\x1b[A", Key::Up},     {"\x1bOA", Key::Up},
    {"\x1b[B", Key::Down},   {"\x1bOB", Key::Down},
    {"\x1b[C", Key::Right},  {"\x1bOC", Key::Right},
    {"\x1b[D", Key::Left},   {"\x1bOD", Key::Left},
    {"\x1b[H", Key::Home},   {"\x1bOH", Key::Home},
    {"\x1b[F", Key::End},    {"\x1bOF", Key::End},
    // Editing keys, VT220 style; rxvt and the Linux console send 1~ 4~ (7~ 8~) for Home, End.
    {"\x1b[1~", Key::Home},  {"\x1b[7~", Key::Home},
    {"\x1b[4~", Key::End},   {"\x1b[8~", Key::End},
    {"\x1b[2~", Key::Ins},   {"\x1b[3~", Key::Del},
    {"\x1b[5~", Key::PgUp},  {"\x1b[6~", Key::PgDn},
    // F1-F4: SS3 P-S (xterm), CSI P-S when modified (xterm), CSI 11~-14~ (VT220, rxvt),
    // CSI [A-[E (Linux console, which also sends F5 that way).
    {"\x1bOP", Key::F1},     {"\x1b[P", Key::F1},     {"\x1b[11~", Key::F1},  {"\x1b[[A", Key::F1},
    {"\x1bOQ", Key::F2},     {"\x1b[Q", Key::F2},     {"\x1b[12~", Key::F2},  {"\x1b[[B", Key::F2},
    {"\x1bOR", Key::F3},     {"\x1b[R", Key::F3},     {"\x1b[13~", Key::F3},  {"\x1b[[C", Key::F3},
    {"\x1bOS", Key::F4},     {"\x1b[S", Key::F4},     {"\x1b[14~", Key::F4},  {"\x1b[[D", Key::F4},
    {"\x1b[15~", Key::F5},   {"\x1b[[E", Key::F5},
    // F6-F12: the VT220 numbers, with their historical gaps (16 and 22 are not keys).
    {"\x1b[17~", Key::F6},   {"\x1b[18~", Key::F7},   {"\x1b[19~", Key::F8},
    {"\x1b[20~", Key::F9},   {"\x1b[21~", Key::F10},  {"\x1b[23~", Key::F11},
    {"\x1b[24~", Key::F12},
    // Shift-Tab, and Enter on the keypad in application mode.
    {"\x1b[Z", Key::BackTab}, {"\x1bOM", Key::KeypadEnter},
};
// clang-format on

// Scan codes the PC gives for a key alone, with Shift, with Ctrl and with Alt (the enhanced
// keyboard's codes; Shift does not change the grey cursor and editing keys).
struct PcCodes {
    Key key;
    uint8_t plain, shift, ctrl, alt;
};

// clang-format off
constexpr PcCodes kPcCodes[] = {
    {Key::F1, 0x3B, 0x54, 0x5E, 0x68},    {Key::F2, 0x3C, 0x55, 0x5F, 0x69},
    {Key::F3, 0x3D, 0x56, 0x60, 0x6A},    {Key::F4, 0x3E, 0x57, 0x61, 0x6B},
    {Key::F5, 0x3F, 0x58, 0x62, 0x6C},    {Key::F6, 0x40, 0x59, 0x63, 0x6D},
    {Key::F7, 0x41, 0x5A, 0x64, 0x6E},    {Key::F8, 0x42, 0x5B, 0x65, 0x6F},
    {Key::F9, 0x43, 0x5C, 0x66, 0x70},    {Key::F10, 0x44, 0x5D, 0x67, 0x71},
    {Key::F11, 0x85, 0x87, 0x89, 0x8B},   {Key::F12, 0x86, 0x88, 0x8A, 0x8C},
    {Key::Up, 0x48, 0x48, 0x8D, 0x98},    {Key::Down, 0x50, 0x50, 0x91, 0xA0},
    {Key::Left, 0x4B, 0x4B, 0x73, 0x9B},  {Key::Right, 0x4D, 0x4D, 0x74, 0x9D},
    {Key::Home, 0x47, 0x47, 0x77, 0x97},  {Key::End, 0x4F, 0x4F, 0x75, 0x9F},
    {Key::PgUp, 0x49, 0x49, 0x84, 0x99},  {Key::PgDn, 0x51, 0x51, 0x76, 0xA1},
    {Key::Ins, 0x52, 0x52, 0x92, 0xA2},   {Key::Del, 0x53, 0x53, 0x93, 0xA3},
    {Key::BackTab, 0x0F, 0x0F, 0x0F, 0x0F},
};
// clang-format on

// Alt with a character key gives 0 and that key's scan code (Alt with a digit: 0x78 on).
struct AltRow {
    std::string_view chars;
    uint8_t first_scan;
};

constexpr AltRow kAltRows[] = {
    {"qwertyuiop[]", 0x10},
    {"asdfghjkl;'`", 0x1E},
    {"\\zxcvbnm,./", 0x2B},
    {"1234567890-=", 0x78},
};

// Alt with the control keys a terminal sends as control codes.
constexpr struct {
    char ch;
    uint8_t scan;
} kAltControls[] = {{'\x7f', 0x0E}, {'\x08', 0x0E}, {'\t', 0xA5}, {'\r', 0x1C}};

uint8_t alt_scan(char c) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& row : kAltRows)
        if (auto at = row.chars.find(c); at != std::string_view::npos)
            return static_cast<uint8_t>(row.first_scan + at);
    for (const auto& k : kAltControls)
        if (k.ch == c) return k.scan;
    return 0;
}

std::optional<Key> find_sequence(std::string_view bytes) {
    for (const auto& s : kSequences)
        if (s.bytes == bytes) return s.key;
    return std::nullopt;
}

// `modifier` as xterm numbers it: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta).
PcKey pc_key(Key key, int modifier) {
    if (key == Key::KeypadEnter) return PcKey::plain('\r');
    int bits = modifier > 1 ? modifier - 1 : 0;
    for (const auto& c : kPcCodes) {
        if (c.key != key) continue;
        if (bits & 4) return PcKey::extended(c.ctrl);
        if (bits & (2 | 8)) return PcKey::extended(c.alt);
        if (bits & 1) return PcKey::extended(c.shift);
        return PcKey::extended(c.plain);
    }
    return PcKey::extended(0);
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
    Reader(bool utf8, std::vector<PcKey>& keys) : utf8_(utf8), keys_(keys) {}

    // Decodes the first key of `s`; returns the bytes used, 0 when more are needed.
    std::size_t one(std::string_view s) {
        if (s[0] != kEsc) return character(s);
        if (s.size() < 2) return 0;
        switch (s[1]) {
            case kEsc:
                keys_.push_back(PcKey::plain(27));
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
            keys_.push_back(PcKey::plain(8));
        } else if (c == 0) {
            keys_.push_back(PcKey::extended(0x03));  // Ctrl-@
        } else if (c < 0x80) {
            keys_.push_back(PcKey::plain(c));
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
        if (code > 0) keys_.push_back(PcKey::plain(static_cast<uint8_t>(code)));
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
            keys_.push_back(PcKey::extended(scan));
            return 2;
        }
        if (c < 0x20) {
            keys_.push_back(PcKey::plain(27));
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
    std::vector<PcKey>& keys_;
};

}  // namespace

void KeyDecoder::feed(std::string_view bytes, std::vector<PcKey>& keys) {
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

void KeyDecoder::flush(std::vector<PcKey>& keys) {
    if (held_ == "\x1b") {
        keys.push_back(PcKey::plain(27));
    } else if (held_.size() == 2 && held_[0] == kEsc) {
        if (uint8_t scan = alt_scan(held_[1])) keys.push_back(PcKey::extended(scan));
    }
    held_.clear();
}

}  // namespace dosrun
