// Key script parsing: the tokens of DESIGN's key script format.
#include "keyscript.h"

#include <cctype>
#include <charconv>

#include "pc/cp437.h"
#include "pc/keys.h"
#include "pc/result.h"

namespace dosrun {

namespace {

// Keys one word or quoted text may type: far more than any DOS line holds (127), while a
// script of one endless item is refused before it costs memory by the key.
constexpr std::size_t kMaxItemKeys = 4096;

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool parse_int(std::string_view s, long& v) {
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    return ec == std::errc() && end == s.data() + s.size();
}

std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        std::size_t start = i;
        while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

class Parser {
  public:
    Parser(std::string_view text, ScriptError& error) : text_(text), error_(error) {}

    std::optional<std::vector<ScriptItem>> run() {
        std::vector<ScriptItem> items;
        for (;;) {
            skip_space_and_comments();
            if (at_end()) break;
            int line = line_, column = column_;
            bool ahead = false;
            if (peek() == '~') {
                ahead = true;
                advance();
                if (at_end() || std::isspace(static_cast<unsigned char>(peek())) || peek() == '#' ||
                    peek() == '~')
                    return fail(line_, column_, "a key after '~'");
            }
            std::size_t first_new = items.size();
            if (!item(items)) return std::nullopt;
            for (std::size_t k = first_new; k < items.size(); ++k) {
                if (items[k].line == 0) {
                    items[k].line = line;
                    items[k].column = column;
                }
                if (ahead) {
                    if (items[k].kind != ScriptItem::Kind::Key)
                        return fail(line, column, "a key after '~', not an action");
                    items[k].typed_ahead = true;
                }
            }
        }
        return items;
    }

  private:
    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }
    void advance() {
        if (text_[pos_] == '\n') {
            ++line_;
            column_ = 1;
        } else {
            ++column_;
        }
        ++pos_;
    }

    void skip_space_and_comments() {
        while (!at_end()) {
            if (std::isspace(static_cast<unsigned char>(peek()))) {
                advance();
            } else if (peek() == '#') {
                while (!at_end() && peek() != '\n') advance();
            } else {
                break;
            }
        }
    }

    std::nullopt_t fail(int line, int column, std::string expected) {
        error_.line = line;
        error_.column = column;
        error_.expected = std::move(expected);
        return std::nullopt;
    }

    bool too_long(int line, int column) {
        fail(line, column,
             "a word or quoted text of at most " + std::to_string(kMaxItemKeys) + " keys");
        return false;
    }

    static ScriptItem key(uint8_t code) {
        ScriptItem k;
        k.codes = {code};
        return k;
    }
    static ScriptItem key_at(uint8_t code, int line, int column) {
        ScriptItem k = key(code);
        k.line = line;
        k.column = column;
        return k;
    }
    static ScriptItem ext(uint8_t scan) {
        ScriptItem k;
        k.codes = {0, scan};
        return k;
    }

    bool item(std::vector<ScriptItem>& items) {
        char c = peek();
        if (c == '"') return quoted(items);
        if (c == '{') return braced(items);
        // A word: one key per printable character up to white space.
        int line = line_, column = column_;
        const std::size_t first = items.size();
        while (!at_end() && !std::isspace(static_cast<unsigned char>(peek()))) {
            if (items.size() - first == kMaxItemKeys) return too_long(line, column);
            auto ch = static_cast<unsigned char>(peek());
            if (ch < 0x21 || ch > 0x7E) {
                fail(line, column_, "printable ASCII in a word (use {code N} for other codes)");
                return false;
            }
            items.push_back(key_at(ch, line, column_));
            advance();
        }
        return true;
    }

    bool quoted(std::vector<ScriptItem>& items) {
        int line = line_, column = column_;
        const std::size_t first = items.size();
        advance();  // opening quote
        for (;;) {
            if (at_end() || peek() == '\n') {
                fail(line, column, "a closing '\"' on the same line");
                return false;
            }
            auto ch = static_cast<unsigned char>(peek());
            int cline = line_, ccol = column_;
            if (ch == '"') {
                advance();
                break;
            }
            if (ch == '\\') {
                advance();
                if (at_end() || (peek() != '"' && peek() != '\\')) {
                    fail(cline, ccol, "\\\" or \\\\ after a backslash in a quoted text");
                    return false;
                }
                ch = static_cast<unsigned char>(peek());
            } else if (ch < 0x20 || ch > 0x7E) {
                fail(cline, ccol, "printable ASCII in a quoted text");
                return false;
            }
            if (items.size() - first == kMaxItemKeys) return too_long(line, column);
            items.push_back(key_at(ch, cline, ccol));
            advance();
        }
        if (!at_end() && !std::isspace(static_cast<unsigned char>(peek())) && peek() != '#') {
            fail(line_, column_, "white space after a quoted text");
            return false;
        }
        return true;
    }

    // {expect "TEXT"}, {expect ROW "TEXT"}, {expect-not ...}: the verb after the brace.
    bool at_expect() const {
        std::size_t end = pos_ + 1;
        while (end < text_.size() && !std::isspace(static_cast<unsigned char>(text_[end])) &&
               text_[end] != '}')
            ++end;
        std::string_view verb = text_.substr(pos_ + 1, end - pos_ - 1);
        return iequals(verb, "expect") || iequals(verb, "expect-not");
    }

    void skip_blanks() {
        while (!at_end() && (peek() == ' ' || peek() == '\t')) advance();
    }

    // A check of the screen: its TEXT is quoted (blanks and braces inside), any character the
    // screen can show (code page 437, written in UTF-8), matched against the screen's cells.
    bool expect(std::vector<ScriptItem>& items) {
        int line = line_, column = column_;
        const std::string form = "{expect \"TEXT\"}, {expect ROW \"TEXT\"} or {expect-not ...}";
        auto bad = [&](int l, int c, std::string what) {
            fail(l, c, std::move(what));
            return false;
        };
        advance();  // {
        ScriptItem it;
        it.kind = ScriptItem::Kind::Expect;
        std::size_t verb_start = pos_;
        while (!at_end() && peek() != ' ' && peek() != '\t' && peek() != '}') advance();
        if (pos_ - verb_start == 10) it.kind = ScriptItem::Kind::ExpectNot;
        skip_blanks();
        if (!at_end() && std::isdigit(static_cast<unsigned char>(peek()))) {
            int row_column = column_;
            std::size_t start = pos_;
            while (!at_end() && std::isdigit(static_cast<unsigned char>(peek()))) advance();
            long v;
            if (!parse_int(text_.substr(start, pos_ - start), v) || v < 1 || v > 25)
                return bad(line_, row_column, "a ROW from 1 to 25 in " + form);
            it.row = static_cast<int>(v);
            skip_blanks();
        }
        if (at_end() || peek() != '"') return bad(line_, column_, "a quoted TEXT in " + form);
        int quote_line = line_, quote_column = column_;
        advance();
        std::string utf8;
        for (;;) {
            if (at_end() || peek() == '\n')
                return bad(quote_line, quote_column, "a closing '\"' on the same line");
            auto ch = static_cast<unsigned char>(peek());
            if (ch == '"') break;
            if (ch == '\\') {
                int l = line_, c = column_;
                advance();
                if (at_end() || (peek() != '"' && peek() != '\\'))
                    return bad(l, c, "\\\" or \\\\ after a backslash in a quoted text");
                ch = static_cast<unsigned char>(peek());
            } else if (ch < 0x20 || ch == 0x7F) {
                return bad(line_, column_, "a TEXT of characters the screen can show");
            }
            utf8 += static_cast<char>(ch);
            advance();
        }
        advance();  // closing quote
        auto codes = utf8_to_cp437(utf8);
        if (!codes)
            return bad(quote_line, quote_column,
                       "a TEXT of characters the screen can show "
                       "(code page 437, in UTF-8)");
        if (codes->empty()) return bad(quote_line, quote_column, "a TEXT that is not empty");
        skip_blanks();
        if (at_end() || peek() != '}') return bad(line_, column_, "a closing '}' after the TEXT");
        advance();
        if (!at_end() && !std::isspace(static_cast<unsigned char>(peek())) && peek() != '#')
            return bad(line_, column_, "white space after '}'");
        it.name = std::move(utf8);
        it.screen_codes = std::move(*codes);
        it.line = line;
        it.column = column;
        items.push_back(std::move(it));
        return true;
    }

    // UTF-8 text as code page 437 bytes; nullopt when it is not UTF-8 or holds a character
    // that code page has not.
    static std::optional<std::string> utf8_to_cp437(std::string_view s) {
        std::string out;
        for (std::size_t i = 0; i < s.size();) {
            auto b = static_cast<unsigned char>(s[i]);
            int extra = b < 0x80             ? 0
                        : (b & 0xE0) == 0xC0 ? 1
                        : (b & 0xF0) == 0xE0 ? 2
                        : (b & 0xF8) == 0xF0 ? 3
                                             : -1;
            if (extra < 0 || s.size() - i <= static_cast<std::size_t>(extra)) return std::nullopt;
            char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
            for (int k = 1; k <= extra; ++k) {
                auto c = static_cast<unsigned char>(s[i + k]);
                if ((c & 0xC0) != 0x80) return std::nullopt;
                cp = cp << 6 | (c & 0x3F);
            }
            constexpr char32_t kShortest[] = {0, 0x80, 0x800, 0x10000};
            if (cp < kShortest[extra]) return std::nullopt;  // an overlong form
            i += static_cast<std::size_t>(extra) + 1;
            int code = pc::unicode_to_cp437(cp);
            if (code < 0) return std::nullopt;
            out += static_cast<char>(code);
        }
        return out;
    }

    // A braced key or action: {Enter}, {Alt-X}, {code N}, {disk A 2}, {snap NAME}, {expect ...}.
    bool braced(std::vector<ScriptItem>& items) {
        if (at_expect()) return expect(items);
        int line = line_, column = column_;
        advance();
        std::size_t start = pos_;
        while (!at_end() && peek() != '}' && peek() != '\n') advance();
        if (at_end() || peek() != '}') {
            fail(line, column, "a closing '}' on the same line");
            return false;
        }
        std::string_view inside = text_.substr(start, pos_ - start);
        advance();
        if (!at_end() && !std::isspace(static_cast<unsigned char>(peek())) && peek() != '#') {
            fail(line_, column_, "white space after '}'");
            return false;
        }
        auto w = words(inside);
        Form it = std::nullopt;
        if (w.empty()) it = pc::fail("a key or action name inside {}");
        if (it && !*it && w.size() == 1) it = named_key(w[0]);
        if (it && !*it && !w.empty()) it = key_code(w);
        if (it && !*it && !w.empty()) it = action(w);
        if (it && !*it)
            it = pc::fail(
                "a key name (Enter, Esc, F1, Alt-X, Ctrl-X, code N, ext N) or an action "
                "(disk X N, eject X, snap NAME, shot NAME, expect \"TEXT\") inside {}");
        if (!it) {
            fail(line, column, it.why());
            return false;
        }
        ScriptItem& item = **it;
        item.line = line;
        item.column = column;
        items.push_back(std::move(item));
        return true;
    }

    // The braced forms below give the item, or fail with what was expected, or give nothing
    // when the words are not of their form.
    using Form = pc::Result<std::optional<ScriptItem>>;

    // A key by its name: Enter, F1, Alt-X, Ctrl-X.
    static Form named_key(std::string_view n) {
        if (auto named = pc::key_named(n))
            return named->is_extended() ? ext(named->scan) : key(named->code);
        if (n.size() == 5 && iequals(n.substr(0, 4), "Alt-")) {
            if (std::isalnum(static_cast<unsigned char>(n[4]))) return ext(pc::alt_scan(n[4]));
            return pc::fail("a letter or digit after Alt-");
        } else if (n.size() == 6 && iequals(n.substr(0, 5), "Ctrl-")) {
            auto c = static_cast<unsigned char>(n[5]);
            if (std::isalpha(c)) return key(static_cast<uint8_t>(std::toupper(c) - 'A' + 1));
            return pc::fail("a letter after Ctrl-");
        }
        return std::nullopt;
    }

    // {code N}, {ext N}: a key by its codes.
    static Form key_code(const std::vector<std::string_view>& w) {
        long v;
        if (iequals(w[0], "code")) {
            if (w.size() == 2 && parse_int(w[1], v) && v >= 1 && v <= 255)
                return key(static_cast<uint8_t>(v));
            return pc::fail("{code N} with N from 1 to 255");
        } else if (iequals(w[0], "ext")) {
            if (w.size() == 2 && parse_int(w[1], v) && v >= 0 && v <= 255)
                return ext(static_cast<uint8_t>(v));
            return pc::fail("{ext N} with N from 0 to 255");
        }
        return std::nullopt;
    }

    static bool is_drive_letter(std::string_view w) {
        return w.size() == 1 && std::isalpha(static_cast<unsigned char>(w[0]));
    }

    // {disk X N}, {eject X}, {snap NAME}, {shot NAME}.
    static Form action(const std::vector<std::string_view>& w) {
        std::string_view verb = w[0];
        ScriptItem it;
        long v;
        if (iequals(verb, "disk")) {
            if (w.size() != 3 || !is_drive_letter(w[1]) || !parse_int(w[2], v) || v < 1 ||
                v > 255) {
                return pc::fail("{disk X N} with a drive letter and a disk number from 1");
            }
            it.kind = ScriptItem::Kind::Disk;
            it.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(w[1][0])));
            it.disk = static_cast<int>(v);
            return it;
        }
        if (iequals(verb, "eject")) {
            if (w.size() != 2 || !is_drive_letter(w[1])) {
                return pc::fail("{eject X} with a drive letter");
            }
            it.kind = ScriptItem::Kind::Eject;
            it.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(w[1][0])));
            return it;
        }
        if (iequals(verb, "snap") || iequals(verb, "shot")) {
            bool snap = iequals(verb, "snap");
            std::string form = snap ? "{snap NAME}" : "{shot NAME}";
            if (w.size() != 2) {
                return pc::fail(form + " with one name");
            }
            std::string_view n = w[1];
            bool ok = n != "." && n != "..";
            for (char ch : n)
                ok = ok && (std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' ||
                            ch == '_' || ch == '.');
            if (!ok) {
                return pc::fail(form + " with a name of letters, digits, '-', '_' and '.'");
            }
            it.kind = snap ? ScriptItem::Kind::Snap : ScriptItem::Kind::Shot;
            it.name = std::string(n);
            return it;
        }
        return std::nullopt;
    }

    std::string_view text_;
    ScriptError& error_;
    std::size_t pos_ = 0;
    int line_ = 1, column_ = 1;
};

}  // namespace

std::optional<std::vector<ScriptItem>> parse_script(std::string_view text, ScriptError& error) {
    return Parser(text, error).run();
}

std::string key_token(const std::vector<uint8_t>& codes) {
    if (codes.size() == 2 && codes[0] == 0) {
        if (auto name = pc::key_name(pc::Key::extended(codes[1])); !name.empty())
            return "{" + std::string(name) + "}";
        for (char c : std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"))
            if (pc::alt_scan(c) == codes[1]) return std::string("{Alt-") + c + "}";
        return "{ext " + std::to_string(codes[1]) + "}";
    }
    if (codes.size() != 1) return "";
    uint8_t c = codes[0];
    if (auto name = pc::key_name(pc::Key::plain(c)); !name.empty())
        return "{" + std::string(name) + "}";
    if (c >= 1 && c <= 26) return std::string("{Ctrl-") + static_cast<char>('A' + c - 1) + "}";
    if (c > 0x20 && c < 0x7F && c != '{' && c != '"' && c != '#' && c != '~')
        return std::string(1, static_cast<char>(c));
    return "{code " + std::to_string(c) + "}";
}

std::string script_item_text(const ScriptItem& item) {
    switch (item.kind) {
        case ScriptItem::Kind::Key:
            return (item.typed_ahead ? "~" : "") + key_token(item.codes);
        case ScriptItem::Kind::Disk:
            return "{disk " + std::string(1, item.drive) + " " + std::to_string(item.disk) + "}";
        case ScriptItem::Kind::Eject:
            return "{eject " + std::string(1, item.drive) + "}";
        case ScriptItem::Kind::Snap:
            return "{snap " + item.name + "}";
        case ScriptItem::Kind::Shot:
            return "{shot " + item.name + "}";
        case ScriptItem::Kind::Expect:
        case ScriptItem::Kind::ExpectNot: {
            std::string text = item.kind == ScriptItem::Kind::Expect ? "{expect " : "{expect-not ";
            if (item.row > 0) text += std::to_string(item.row) + " ";
            text += '"';
            for (char c : item.name) {
                if (c == '"' || c == '\\') text += '\\';
                text += c;
            }
            return text + "\"}";
        }
    }
    return "";
}

}  // namespace dosrun
