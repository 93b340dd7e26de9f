// The decoders of the old ZIP methods: round trips through the test encoders, the same bytes
// as Info-ZIP unzip gives for the same archives, hand-made Reduce and Deflate64 streams, and
// damaged data (cut short, bits flipped, sizes that lie) ending in a reason.
#include "pc/zip_methods.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "mkdisks/sfx_archive.h"
#include "old_zip_encoders.h"
#include "scenario.h"

namespace fs = std::filesystem;
using pc::zipmethods::Outcome;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Decode `data` fed in pieces of `piece` bytes.
Outcome decode(unsigned method, unsigned flags, std::uint64_t size, const Bytes& data, Bytes& out,
               std::size_t piece = 1000) {
    std::size_t at = 0;
    out.clear();
    return pc::zipmethods::decode(
        method, flags, size,
        [&] {
            const std::size_t n = std::min(piece, data.size() - at);
            std::span<const unsigned char> s(data.data() + at, n);
            at += n;
            return s;
        },
        [&](std::span<const unsigned char> s) {
            out.insert(out.end(), s.begin(), s.end());
            return true;
        });
}

Bytes text(std::size_t n, unsigned seed) {
    static const char* words[] = {"HELIXAR ", "analysis ", "of ",   "the ",  "sample ", "disk ",
                                  "\r\n",     "SETUP ",    "0123 ", "data ", "set ",    "MSTADD "};
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        const char* w = words[rng() % std::size(words)];
        b.insert(b.end(), w, w + std::char_traits<char>::length(w));
    }
    b.resize(n);
    return b;
}

Bytes random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& c : b) c = static_cast<std::uint8_t>(rng());
    return b;
}

struct Sample {
    const char* name;
    Bytes data;
};

// Inputs that reach each decoder's corners: nothing, one byte, runs longer than the longest
// match, text, and random data (which fills the Shrink table and has it cleared, many times).
std::vector<Sample> samples() {
    Bytes runs(70'000, 'A');
    for (std::size_t i = 0; i < runs.size(); i += 997) runs[i] = 'B';
    Bytes mixed = text(40'000, 3);
    const Bytes noise = random_bytes(30'000, 4);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    return {{"empty", {}},
            {"one byte", {'x'}},
            {"runs", runs},
            {"text", text(100'000, 1)},
            {"long text", text(400'000, 11)},
            {"random", random_bytes(60'000, 2)},
            {"text then noise", mixed}};
}

struct Encoding {
    const char* name;
    unsigned method, flags;
    Bytes (*encode)(const Bytes&);
};

const Encoding kEncodings[] = {
    {"shrink", 1, 0, [](const Bytes& d) { return testenc::shrink(d); }},
    {"implode 4K 2 trees", 6, testenc::implode_flags(false, false),
     [](const Bytes& d) { return testenc::implode(d, false, false); }},
    {"implode 8K 2 trees", 6, testenc::implode_flags(true, false),
     [](const Bytes& d) { return testenc::implode(d, true, false); }},
    {"implode 4K 3 trees", 6, testenc::implode_flags(false, true),
     [](const Bytes& d) { return testenc::implode(d, false, true); }},
    {"implode 8K 3 trees", 6, testenc::implode_flags(true, true),
     [](const Bytes& d) { return testenc::implode(d, true, true); }},
};

using Command = scenario::Shell;

Command run_command(const std::string& line) {
    return scenario::shell(line);
}

mkdisks::Member member(std::string name, unsigned method, unsigned flags, const Bytes& contents,
                       Bytes data) {
    mkdisks::Member m;
    m.name = std::move(name);
    m.method = static_cast<std::uint16_t>(method);
    m.flags = static_cast<std::uint16_t>(flags);
    m.size = static_cast<std::uint32_t>(contents.size());
    m.crc = static_cast<std::uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), contents.data(), static_cast<uInt>(contents.size())));
    m.data = std::move(data);
    m.dos_date = (10 << 9) | (1 << 5) | 1;
    return m;
}

// What Info-ZIP unzip makes of one member of an archive holding it: -t's verdict and -p's bytes.
void expect_unzip_agrees(const mkdisks::Member& m, const Bytes& contents, const std::string& what) {
    // One scratch folder per test: the tests run at once.
    static const fs::path dir =
        scenario::scratch(std::string("zip-methods.") +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    const fs::path zip = dir / "one.zip";
    const Bytes archive = mkdisks::build_archive({m});
    std::ofstream(zip, std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.data()),
               static_cast<std::streamsize>(archive.size()));
    const Command test = run_command("unzip -tqq '" + zip.string() + "' 2>&1");
    EXPECT_EQ(test.status, 0) << what << "\n" << test.output;
    const Command piped = run_command("unzip -p '" + zip.string() + "' '" + m.name + "'");
    EXPECT_EQ(piped.status, 0) << what;
    EXPECT_TRUE(Bytes(piped.output.begin(), piped.output.end()) == contents)
        << what << ": unzip gives " << piped.output.size() << " bytes of " << contents.size();
}

TEST(ZipMethods, TestEncodingsRoundTripAndUnzipReadsThemAlike) {
    for (const Sample& s : samples()) {
        for (const Encoding& e : kEncodings) {
            const std::string what = std::string(e.name) + " of " + s.name;
            const Bytes packed = e.encode(s.data);
            Bytes out;
            // Pieces of one byte and of many: the reading across pieces must not matter.
            for (std::size_t piece : {std::size_t{1}, std::size_t{4096}}) {
                if (piece == 1 && s.data.size() > 40'000) continue;
                const Outcome o = decode(e.method, e.flags, s.data.size(), packed, out, piece);
                ASSERT_EQ(o.status, Outcome::Status::Done) << what << ": " << o.why;
                ASSERT_TRUE(out == s.data) << what;
            }
            expect_unzip_agrees(member("A.DAT", e.method, e.flags, s.data, packed), s.data, what);
        }
    }
}

// Reduce, factor 1 (method 2), by hand: "ABCABCABCA" then a DLE of its own.
//   Follower sets, for 255 down to 0: all empty but 'A' -> {'B'} and 'B' -> {'C'}.
//   Then: 'A' (no set after 0: 8 bits), 'B' and 'C' from the sets (bit 0, 1-bit index 0),
//   a copy (DLE, then length 7 - 3 = 4 in the low 7 bits, distance 3 - 1 in the next byte),
//   DLE 0 for a DLE of its own.
Bytes hand_reduced() {
    testenc::BitWriter w;
    for (unsigned c = 256; c-- > 0;) {
        if (c == 'A' || c == 'B') {
            w.bits(1, 6);
            w.bits(c + 1, 8);
        } else {
            w.bits(0, 6);
        }
    }
    w.bits('A', 8);          // after 0: no set
    w.bit(0), w.bits(0, 1);  // 'B', the only follower of 'A'
    w.bit(0), w.bits(0, 1);  // 'C', the only follower of 'B'
    w.bits(144, 8);          // after 'C': no set
    w.bits(4, 8);            // length 4 + 3, high bit of distance 0
    w.bits(2, 8);            // distance 2 + 1
    w.bits(144, 8);          // after the last byte (2): no set
    w.bits(0, 8);            // a DLE of its own
    return w.take();
}

TEST(ZipMethods, HandMadeReduceStreamDecodes) {
    const Bytes packed = hand_reduced();
    const std::string expected = "ABCABCABCA\x90";
    Bytes out;
    const Outcome o = decode(2, 0, expected.size(), packed, out);
    ASSERT_EQ(o.status, Outcome::Status::Done) << o.why;
    EXPECT_EQ(std::string(out.begin(), out.end()), expected);
}

// The factors differ in how many high bits of a copy's first byte are its distance: the same
// copy (length 5, distance 0x123 + 1) in each factor's layout, after 0x124 bytes.
TEST(ZipMethods, ReduceFactorsSplitTheCopyByteAsDeclared) {
    for (unsigned factor = 1; factor <= 4; ++factor) {
        testenc::BitWriter w;
        for (unsigned c = 0; c < 256; ++c) w.bits(0, 6);
        Bytes expected;
        for (unsigned i = 0; i < 0x124; ++i) {
            w.bits(i % 2 ? 'z' : 'y', 8);
            expected.push_back(i % 2 ? 'z' : 'y');
        }
        w.bits(144, 8);
        w.bits((1u << (8 - factor)) | 2, 8);  // distance high 1, length 2 + 3
        w.bits(0x23, 8);
        for (unsigned k = 0; k < 5; ++k) expected.push_back(expected[expected.size() - 0x124]);
        Bytes out;
        const Outcome o = decode(1 + factor, 0, expected.size(), w.take(), out);
        ASSERT_EQ(o.status, Outcome::Status::Done) << factor << ": " << o.why;
        EXPECT_TRUE(out == expected) << "factor " << factor;
    }
}

// Deflate64 by hand: 40,000 random bytes in two stored blocks, then a fixed-code block that
// copies 1,003 bytes from 40,000 back (distance code 30) with length code 285 and its 16 extra
// bits, and a copy of 258 from 65,536 back... once there are 65,536 bytes behind.
Bytes hand_deflated64(Bytes& expected) {
    testenc::BitWriter w;
    expected = random_bytes(70'000, 9);
    auto stored = [&](std::size_t from, std::size_t n) {
        w.bit(0), w.bits(0, 2);
        w.align();
        w.bits(static_cast<std::uint32_t>(n), 16);
        w.bits(static_cast<std::uint32_t>(~n & 0xFFFF), 16);
        for (std::size_t i = 0; i < n; ++i) w.bits(expected[from + i], 8);
    };
    stored(0, 40'000);
    stored(40'000, 30'000);
    // Fixed codes: 280..287 are 8 bits from 0xC0; distances are 5 bits.
    w.bit(1), w.bits(1, 2);
    w.code_msb_first(0xC0 + (285 - 280), 8);
    w.bits(1000, 16);  // length 3 + 1000
    w.code_msb_first(30, 5);
    w.bits(40'000 - 32'769, 14);  // distance 40,000
    for (unsigned k = 0; k < 1003; ++k) expected.push_back(expected[expected.size() - 40'000]);
    w.code_msb_first(0xC0 + (285 - 280), 8);
    w.bits(65'535, 16);  // length 65,538
    w.code_msb_first(31, 5);
    w.bits(65'536 - 49'153, 14);  // distance 65,536
    for (unsigned k = 0; k < 65'538; ++k) expected.push_back(expected[expected.size() - 65'536]);
    w.code_msb_first(0, 7);  // end of block (256)
    return w.take();
}

TEST(ZipMethods, HandMadeDeflate64StreamDecodesAsUnzipReadsIt) {
    Bytes expected;
    const Bytes packed = hand_deflated64(expected);
    Bytes out;
    const Outcome o = decode(9, 0, expected.size(), packed, out, 777);
    ASSERT_EQ(o.status, Outcome::Status::Done) << o.why;
    ASSERT_TRUE(out == expected);
    expect_unzip_agrees(member("D.DAT", 9, 0, expected, packed), expected, "deflate64");
}

// Deflate without matches of 258 bytes (whose code 285 Deflate64 reads otherwise) is Deflate64
// too: zlib's dynamic blocks check the dynamic-code path, against unzip as well.
TEST(ZipMethods, DynamicBlocksFromZlibDecodeAsDeflate64) {
    const Bytes data = text(200'000, 12);
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes packed(deflateBound(&z, data.size()));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    packed.resize(z.total_out);
    deflateEnd(&z);
    Bytes out;
    const Outcome o = decode(9, 0, data.size(), packed, out, 333);
    ASSERT_EQ(o.status, Outcome::Status::Done) << o.why;
    ASSERT_TRUE(out == data);
    expect_unzip_agrees(member("Z.DAT", 9, 0, data, packed), data, "zlib's deflate as deflate64");
}

struct Packed {
    std::string name;
    unsigned method, flags;
    Bytes contents, data;
};

std::vector<Packed> packed_samples() {
    const Bytes t = text(3000, 7);
    std::vector<Packed> all;
    for (const Encoding& e : kEncodings) all.push_back({e.name, e.method, e.flags, t, e.encode(t)});
    all.push_back({"reduce", 2, 0, {}, hand_reduced()});
    const std::string r = "ABCABCABCA\x90";
    all.back().contents.assign(r.begin(), r.end());
    Bytes d64;
    Bytes data = hand_deflated64(d64);
    all.push_back({"deflate64", 9, 0, d64, std::move(data)});
    return all;
}

TEST(ZipMethods, DataCutShortEndsInAReasonAtEveryLength) {
    for (const Packed& p : packed_samples()) {
        const std::size_t step = p.data.size() > 5000 ? 97 : 1;
        for (std::size_t n = 0; n < p.data.size(); n += step) {
            const Bytes cut(p.data.begin(), p.data.begin() + static_cast<std::ptrdiff_t>(n));
            Bytes out;
            const Outcome o = decode(p.method, p.flags, p.contents.size(), cut, out);
            ASSERT_EQ(o.status, Outcome::Status::Damaged) << p.name << " cut to " << n;
            ASSERT_FALSE(o.why.empty());
        }
    }
}

// Flipped bits and random data: any outcome but never more output than declared (and, under
// the sanitizers, never a bad read or write).
TEST(ZipMethods, FlippedBitsAndNoiseStayWithinTheDeclaredSize) {
    std::mt19937 rng(5);
    for (const Packed& p : packed_samples()) {
        for (int round = 0; round < 60; ++round) {
            Bytes bad = p.data;
            for (int k = 0; k < 1 + round % 4; ++k) bad[rng() % bad.size()] ^= 1u << (rng() % 8);
            Bytes out;
            const Outcome o = decode(p.method, p.flags, p.contents.size(), bad, out);
            EXPECT_LE(out.size(), p.contents.size()) << p.name;
            if (o.status == Outcome::Status::Done) {
                EXPECT_EQ(out.size(), p.contents.size());
            }
        }
    }
    for (unsigned method : {1u, 2u, 3u, 4u, 5u, 6u, 9u}) {
        for (unsigned flags : {0u, 2u, 4u, 6u}) {
            Bytes out;
            decode(method, flags, 100'000, random_bytes(5000, method * 8 + flags), out);
            EXPECT_LE(out.size(), 100'000u);
        }
    }
}

TEST(ZipMethods, SizesThatLieAndAnOutputThatStops) {
    const Packed p = packed_samples()[0];  // shrink
    Bytes out;
    // More declared than the data holds.
    EXPECT_EQ(decode(p.method, 0, p.contents.size() + 1, p.data, out).status,
              Outcome::Status::Damaged);
    // A Deflate64 stream holds its own end: less declared is damage too.
    Bytes d64;
    const Bytes data = hand_deflated64(d64);
    const Outcome shorter = decode(9, 0, d64.size() - 1, data, out);
    EXPECT_EQ(shorter.status, Outcome::Status::Damaged);
    EXPECT_EQ(shorter.why, "more data than declared");
    EXPECT_EQ(decode(7, 0, 1, data, out).status, Outcome::Status::Damaged);
    // The output stops it.
    std::size_t calls = 0;
    std::size_t at = 0;
    const Outcome stopped = pc::zipmethods::decode(
        9, 0, d64.size(),
        [&] {
            std::span<const unsigned char> s(data.data() + at, data.size() - at);
            at = data.size();
            return s;
        },
        [&](std::span<const unsigned char>) { return ++calls < 2; });
    EXPECT_EQ(stopped.status, Outcome::Status::Stopped);
    EXPECT_EQ(calls, 2u);
}

// Shrink's control codes: a code widened past 13 bits, an unknown control, a first code that
// is a string, a code not yet defined.
TEST(ZipMethods, ShrinkControlCodesAndUndefinedCodesAreDamage) {
    struct Case {
        const char* name;
        std::vector<std::pair<unsigned, unsigned>> codes;  // value, width
        const char* why;
    };
    std::vector<std::pair<unsigned, unsigned>> widen;
    for (unsigned width = 9; width <= 13; ++width)
        widen.push_back({256, width}), widen.push_back({1, width});
    const Case cases[] = {
        {"widened past 13 bits", widen, "Shrink code wider than 13 bits"},
        {"unknown control", {{'a', 9}, {256, 9}, {3, 9}}, "unknown Shrink control code"},
        {"first code a string", {{300, 9}}, "Shrink data starts with a string code"},
        {"undefined code", {{'a', 9}, {'b', 9}, {300, 9}}, "Shrink code not defined"},
    };
    for (const Case& c : cases) {
        testenc::BitWriter w;
        for (auto [value, width] : c.codes) w.bits(value, width);
        Bytes out;
        const Outcome o = decode(1, 0, 10, w.take(), out);
        EXPECT_EQ(o.status, Outcome::Status::Damaged) << c.name;
        EXPECT_EQ(o.why, c.why) << c.name;
    }
}

// Implode trees that describe no code: more or fewer values than the tree has, lengths that
// ask for more codes than there are.
TEST(ZipMethods, BadImplodeTreesAreDamage) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> length_tree;  // the description, as stored
        const char* why;
    };
    const Case cases[] = {
        {"too many values", {4, 0xF5, 0xF5, 0xF5, 0xF5, 0x05}, "bad Implode length tree"},
        {"too few values", {2, 0xF5, 0xF5, 0xF5}, "bad Implode length tree"},
        {"overfull", {3, 0xF0, 0xF0, 0xF0, 0xF0}, "bad Implode length tree"},
        {"cut short", {3, 0xF5, 0xF5}, "bad Implode length tree"},
    };
    for (const Case& c : cases) {
        Bytes out;
        const Outcome o = decode(6, 0, 10, c.length_tree, out);
        EXPECT_EQ(o.status, Outcome::Status::Damaged) << c.name;
        EXPECT_EQ(o.why, c.why) << c.name;
    }
}

// Reduce and Deflate64 streams that break a rule of their own, each by hand.
TEST(ZipMethods, StreamsBreakingTheirMethodsRulesAreDamage) {
    struct Case {
        const char* name;
        unsigned method;
        void (*write)(testenc::BitWriter&);
        const char* why;
    };
    // Deflate's fixed codes: literals 0-143 are 8 bits from 0x30, 256-279 7 bits from 0,
    // 280-287 8 bits from 0xC0, distances 5 bits.
    const Case cases[] = {
        {"a follower set of 33", 2, [](testenc::BitWriter& w) { w.bits(33, 6); },
         "Reduce follower set longer than 32"},
        {"an index past the follower set", 3,
         [](testenc::BitWriter& w) {
             for (unsigned c = 255; c >= 1; --c) w.bits(0, 6);
             w.bits(3, 6);  // the set after 0: three members
             for (unsigned k = 0; k < 3; ++k) w.bits('a' + k, 8);
             w.bit(0);
             w.bits(3, 2);
         },
         "Reduce follower index out of its set"},
        {"block type 3", 9, [](testenc::BitWriter& w) { w.bit(1), w.bits(3, 2); },
         "bad Deflate64 block type"},
        {"stored length and its complement disagree", 9,
         [](testenc::BitWriter& w) {
             w.bit(1), w.bits(0, 2);
             w.align();
             w.bits(5, 16);
             w.bits(5, 16);
         },
         "bad Deflate64 stored block length"},
        {"a copy from before the start", 9,
         [](testenc::BitWriter& w) {
             w.bit(1), w.bits(1, 2);
             w.code_msb_first(0x30 + 'a', 8);
             w.code_msb_first(1, 7);  // length 3
             w.code_msb_first(1, 5);  // distance 2
         },
         "Deflate64 distance before the start"},
        {"length code 286", 9,
         [](testenc::BitWriter& w) {
             w.bit(1), w.bits(1, 2);
             w.code_msb_first(0xC0 + 6, 8);
         },
         "bad Deflate64 length code"},
    };
    for (const Case& c : cases) {
        testenc::BitWriter w;
        c.write(w);
        Bytes out;
        const Outcome o = decode(c.method, 0, 10, w.take(), out);
        EXPECT_EQ(o.status, Outcome::Status::Damaged) << c.name;
        EXPECT_EQ(o.why, c.why) << c.name;
    }
}

}  // namespace
