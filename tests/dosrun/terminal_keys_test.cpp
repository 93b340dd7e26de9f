// The terminal key decoder: what terminals send for their keys, in, PC codes out; the ESC
// timeout; sequences split across reads; unknown sequences and characters dropped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keys_in.h"

namespace {

using dosrun::KeyDecoder;
using pc::Key;

// Codes of all keys from `chunks` fed one after another, then the timeout.
std::vector<uint8_t> decode(const std::vector<std::string>& chunks, bool utf8 = true) {
    KeyDecoder decoder(utf8);
    std::vector<Key> keys;
    for (const auto& c : chunks) decoder.feed(c, keys);
    decoder.flush(keys);
    std::vector<uint8_t> codes;
    for (const auto& k : keys)
        for (uint8_t c : k.codes()) codes.push_back(c);
    return codes;
}

struct Case {
    const char* name;
    std::string in;
    std::vector<uint8_t> out;
};

TEST(KeyDecoder, SequencesGivePcCodes) {
    const Case cases[] = {
        {"letters", "aZ", {'a', 'Z'}},
        {"Enter", "\r", {13}},
        {"Backspace as DEL", "\x7f", {8}},
        {"Backspace as BS", "\x08", {8}},
        {"Tab", "\t", {9}},
        {"Ctrl-C", "\x03", {3}},
        {"Ctrl-Z", "\x1a", {26}},
        {"Ctrl-@", std::string(1, '\0'), {0, 0x03}},
        {"Up (CSI)", "\x1b[A", {0, 0x48}},
        {"Up (SS3)", "\x1bOA", {0, 0x48}},
        {"Down", "\x1b[B", {0, 0x50}},
        {"Right", "\x1b[C", {0, 0x4D}},
        {"Left", "\x1bOD", {0, 0x4B}},
        {"Home", "\x1b[H", {0, 0x47}},
        {"Home (VT220)", "\x1b[1~", {0, 0x47}},
        {"Home (rxvt)", "\x1b[7~", {0, 0x47}},
        {"End (SS3)", "\x1bOF", {0, 0x4F}},
        {"End (VT220)", "\x1b[4~", {0, 0x4F}},
        {"Ins", "\x1b[2~", {0, 0x52}},
        {"Del", "\x1b[3~", {0, 0x53}},
        {"PgUp", "\x1b[5~", {0, 0x49}},
        {"PgDn", "\x1b[6~", {0, 0x51}},
        {"F1 (xterm)", "\x1bOP", {0, 0x3B}},
        {"F4 (xterm)", "\x1bOS", {0, 0x3E}},
        {"F1 (VT220)", "\x1b[11~", {0, 0x3B}},
        {"F1 (Linux console)", "\x1b[[A", {0, 0x3B}},
        {"F5 (Linux console)", "\x1b[[E", {0, 0x3F}},
        {"F5", "\x1b[15~", {0, 0x3F}},
        {"F6", "\x1b[17~", {0, 0x40}},
        {"F10", "\x1b[21~", {0, 0x44}},
        {"F11", "\x1b[23~", {0, 0x85}},
        {"F12", "\x1b[24~", {0, 0x86}},
        {"Shift-F1", "\x1b[1;2P", {0, 0x54}},
        {"Shift-F1 (old xterm SS3)", "\x1bO2P", {0, 0x54}},
        {"Ctrl-F4 (xterm)", "\x1b[1;5S", {0, 0x61}},
        {"Ctrl-F4 (rxvt)", "\x1b[14^", {0, 0x61}},
        {"Shift-F3 (rxvt)", "\x1b[13$", {0, 0x56}},
        {"Alt-F4", "\x1b[1;3S", {0, 0x6B}},
        {"Ctrl-F9", "\x1b[20;5~", {0, 0x66}},
        {"Shift-F12", "\x1b[24;2~", {0, 0x88}},
        {"Ctrl-Alt-F12: Ctrl wins", "\x1b[24;7~", {0, 0x8A}},
        {"Ctrl-Up", "\x1b[1;5A", {0, 0x8D}},
        {"Ctrl-Left", "\x1b[1;5D", {0, 0x73}},
        {"Ctrl-Home", "\x1b[1;5H", {0, 0x77}},
        {"Ctrl-PgUp", "\x1b[5;5~", {0, 0x84}},
        {"Alt-Down", "\x1b[1;3B", {0, 0xA0}},
        {"Shift-Up: the grey key's code", "\x1b[1;2A", {0, 0x48}},
        {"Shift-Tab", "\x1b[Z", {0, 0x0F}},
        {"keypad Enter", "\x1bOM", {13}},
        {"Alt-x", "\x1bx", {0, 0x2D}},
        {"Alt-X", "\x1bX", {0, 0x2D}},
        {"Alt-q", "\x1bq", {0, 0x10}},
        {"Alt-m", "\x1bm", {0, 0x32}},
        {"Alt-1",
         "\x1b"
         "1",
         {0, 0x78}},
        {"Alt-0",
         "\x1b"
         "0",
         {0, 0x81}},
        {"Alt-Backspace", "\x1b\x7f", {0, 0x0E}},
        {"Alt-Enter", "\x1b\r", {0, 0x1C}},
        {"lone ESC", "\x1b", {27}},
        {"ESC ESC: the first at once", "\x1b\x1b", {27, 27}},
        {"ESC then a sequence", "\x1b\x1b[A", {27, 0, 0x48}},
        {"ESC before a control code", "\x1b\x03", {27, 3}},
        {"Alt-[ (after the timeout)", "\x1b[", {0, 0x1A}},
        {"Alt-O (after the timeout)", "\x1bO", {0, 0x18}},
        {"unknown CSI dropped", "a\x1b[99~b", {'a', 'b'}},
        {"focus events dropped", "\x1b[I\x1b[O", {}},
        {"mouse report dropped", "\x1b[<0;12;5M", {}},
        {"unknown SS3 dropped", "\x1bOz", {}},
        {"incomplete CSI dropped at the timeout", "\x1b[1;", {}},
        {"broken CSI: the rest is read", "\x1b[1\x03", {3}},
        {"a key after a sequence", "\x1b[Ax", {0, 0x48, 'x'}},
        {"UTF-8 e acute", "\xc3\xa9", {0x82}},
        {"UTF-8 box drawing", "\xe2\x95\x90", {0xCD}},
        {"UTF-8 without a code page 437 code dropped", "\xe2\x82\xac", {}},
        {"broken UTF-8 dropped", "\xc3x", {'x'}},
        {"Alt with a character PC has no Alt code for", "\x1b\xc3\xa9z", {'z'}},
    };
    for (const auto& c : cases) EXPECT_EQ(decode({c.in}), c.out) << c.name;
}

TEST(KeyDecoder, SequencesSplitAcrossReadsAreWaitedFor) {
    EXPECT_EQ(decode({"\x1b", "[", "1", ";5", "S"}), (std::vector<uint8_t>{0, 0x61}));
    EXPECT_EQ(decode({"\xe2", "\x95", "\x90"}), (std::vector<uint8_t>{0xCD}));

    KeyDecoder decoder(true);
    std::vector<Key> keys;
    decoder.feed("\x1b", keys);
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(decoder.pending());
    decoder.flush(keys);  // the timeout: it was the Esc key
    EXPECT_FALSE(decoder.pending());
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0], Key::plain(27));
}

TEST(KeyDecoder, Latin1InputWithoutUtf8) {
    EXPECT_EQ(decode({"\xe9"}, false), (std::vector<uint8_t>{0x82}));
    EXPECT_EQ(decode({"\xa4"}, false), (std::vector<uint8_t>{}));  // no currency sign in 437
}

}  // namespace
