// Parsing dosrun's options: one table of options, each with its value handler.
#include "options.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <system_error>

#include "containers/containers.h"
#include "pc/fat_image.h"
#include "revision.h"

namespace dosrun {

using pc::fail;
using pc::Result;

namespace {

namespace fs = std::filesystem;

bool parse_number(std::string_view text, long lo, long hi, long& out) {
    if (text.empty()) return false;
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
    if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) return false;
    out = v;
    return true;
}

// A drive letter as the options take it: one letter, either case.
bool parse_letter(std::string_view text, char& letter) {
    if (text.size() == 2 && text[1] == ':') text.remove_suffix(1);
    if (text.size() != 1 || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return true;
}

using Handler = std::function<Result<void>(Options&, const std::string& value)>;

// The DOS emulators whose command lines the machine writes (they take the same configuration
// and mount lines); "none" says there is none, over DOSRUN_DOS_EMULATOR.
Result<void> dos_emulator_named(const std::string& v, const char* where, std::string& out) {
    for (const char* known : {"dosbox", "dosbox-x", "dosbox-staging"})
        if (v == known) {
            out = v;
            return {};
        }
    if (v == "none") {
        out.clear();
        return {};
    }
    return fail(std::string(where) + ": expected dosbox, dosbox-x, dosbox-staging or none, got '" +
                v + "'");
}

// An option, with what --help says of it.
struct OptionRow {
    const char* name;
    const char* value;  // the value's name in the usage; nullptr: the option takes none
    const char* help;   // the usage's lines for it, '\n' between them
    Handler handle;
    const char* alias = nullptr;  // a short name that stands for it
};

Result<void> drive_letter_for_mount(const std::string& text, char& letter, const char* option) {
    if (!parse_letter(text, letter)) {
        return fail(std::string(option) + ": '" + text + "' is not a drive letter");
    }
    if (letter == 'Z') {
        return fail(std::string(option) + ": drive Z: is the machine's own and cannot be changed");
    }
    return {};
}

const std::vector<OptionRow>& option_table() {
    static const std::vector<OptionRow> table = {
        {"--drive", "X=PATH",
         "mount folder or FAT image PATH as drive X (repeat A or B\n"
         "for a disk set); a floppy image is write-protected unless\n"
         "--writable X",
         [](Options& o, const std::string& v) -> Result<void> {
             auto eq = v.find('=');
             char letter;
             if (eq == std::string::npos) {
                 return fail("--drive: expected X=PATH, got '" + v + "'");
             }
             if (auto r = drive_letter_for_mount(v.substr(0, eq), letter, "--drive"); !r) return r;
             fs::path p = v.substr(eq + 1);
             std::error_code ec;
             if (!p.empty() && fs::is_regular_file(p, ec)) {
                 // A disk image: refused now, at start, when it is no FAT volume at all and
                 // no container of disks (decoded when the machine is set up).
                 if (auto fat = pc::image::is_fat_image(p);
                     !fat && !pc::containers::is_container(p)) {
                     return fail("--drive " + std::string(1, letter) + ": '" + p.string() +
                                 "' is not a FAT disk image: " + fat.why());
                 }
             } else if (p.empty() || !fs::is_directory(p, ec)) {
                 return fail("--drive " + std::string(1, letter) + ": '" + p.string() +
                             "' is not an existing directory or disk image");
             }
             auto& d = o.drives[letter];
             if (!is_floppy(letter) && !d.disks.empty()) {
                 return fail("--drive " + std::string(1, letter) +
                             ": only the floppy drives A and B take a disk set");
             }
             d.disks.push_back(fs::canonical(p, ec));
             if (ec) {
                 return fail("--drive " + std::string(1, letter) + ": " + ec.message());
             }
             return {};
         }},
        {"--empty", "X", "floppy drive X starts with no disk inserted",
         [](Options& o, const std::string& v) -> Result<void> {
             char letter;
             if (auto r = drive_letter_for_mount(v, letter, "--empty"); !r) return r;
             if (!is_floppy(letter)) {
                 return fail("--empty: " + std::string(1, letter) +
                             ": is not a floppy drive (A or B)");
             }
             o.drives[letter].empty = true;
             return {};
         }},
        {"--readonly", "X", "drive X refuses every write",
         [](Options& o, const std::string& v) -> Result<void> {
             char letter;
             if (auto r = drive_letter_for_mount(v, letter, "--readonly"); !r) return r;
             o.drives[letter].readonly = true;
             return {};
         }},
        {"--writable", "X", "floppy drive X's images may be written",
         [](Options& o, const std::string& v) -> Result<void> {
             char letter;
             if (auto r = drive_letter_for_mount(v, letter, "--writable"); !r) return r;
             if (!is_floppy(letter)) {
                 return fail("--writable: " + std::string(1, letter) +
                             ": is not a floppy drive (A or B); fixed-drive images are writable");
             }
             o.drives[letter].writable = true;
             return {};
         }},
        {"--dfree", "X=AVAIL,TOTAL,BSEC,SCLUS", "free-space figures reported for drive X",
         [](Options& o, const std::string& v) -> Result<void> {
             auto eq = v.find('=');
             char letter;
             if (eq == std::string::npos) {
                 return fail("--dfree: expected X=AVAIL,TOTAL,BSEC,SCLUS, got '" + v + "'");
             }
             if (auto r = drive_letter_for_mount(v.substr(0, eq), letter, "--dfree"); !r) return r;
             std::array<uint16_t, 4> f{};
             std::string_view rest = std::string_view(v).substr(eq + 1);
             for (int i = 0; i < 4; ++i) {
                 auto comma = rest.find(',');
                 std::string_view part = rest.substr(0, comma);
                 long n;
                 if (!parse_number(part, 0, 65535, n) || (i < 3 && comma == std::string::npos) ||
                     (i == 3 && comma != std::string::npos)) {
                     return fail(
                         "--dfree: expected four numbers 0-65535 AVAIL,TOTAL,BSEC,SCLUS, got '" +
                         v.substr(eq + 1) + "'");
                 }
                 f[i] = static_cast<uint16_t>(n);
                 rest = comma == std::string::npos ? std::string_view() : rest.substr(comma + 1);
             }
             o.drives[letter].dfree = f;
             return {};
         }},
        {"--cd", "X:\\DIR", "current drive and directory at start (default C:\\)",
         [](Options& o, const std::string& v) -> Result<void> {
             char letter;
             if (v.size() < 2 || v[1] != ':' || !parse_letter(v.substr(0, 1), letter)) {
                 return fail("--cd: expected X:\\DIR, got '" + v + "'");
             }
             o.cd = std::string(1, letter) + v.substr(1);
             return {};
         }},
        {"--env", "NAME=VALUE",
         "set a DOS environment variable (defaults\n"
         "COMSPEC=Z:\\COMMAND.COM, PATH=Z:\\)",
         [](Options& o, const std::string& v) -> Result<void> {
             auto eq = v.find('=');
             if (eq == std::string::npos || eq == 0) {
                 return fail("--env: expected NAME=VALUE, got '" + v + "'");
             }
             o.env.push_back({v.substr(0, eq), v.substr(eq + 1)});
             return {};
         }},
        {"--unset", "NAME", "remove a DOS environment variable",
         [](Options& o, const std::string& v) -> Result<void> {
             if (v.empty() || v.find('=') != std::string::npos) {
                 return fail("--unset: expected a variable NAME, got '" + v + "'");
             }
             o.env.push_back({v, std::nullopt});
             return {};
         }},
        {"--dos-version", "M.NN", "DOS version reported to programs (default 5.00)",
         [](Options& o, const std::string& v) -> Result<void> {
             auto dot = v.find('.');
             long major, minor;
             if (dot == std::string::npos || dot + 3 != v.size() ||
                 !parse_number(v.substr(0, dot), 2, 9, major) ||
                 !std::isdigit(static_cast<unsigned char>(v[dot + 1])) ||
                 !parse_number(v.substr(dot + 1), 0, 99, minor)) {
                 return fail("--dos-version: expected M.NN such as 5.00 or 3.30, got '" + v + "'");
             }
             o.dos_major = static_cast<int>(major);
             o.dos_minor = static_cast<int>(minor);
             return {};
         }},
        {"--dos-emulator", "NAME",
         "run DOS machine code in that emulator (dosbox) on the\n"
         "same drives; also DOSRUN_DOS_EMULATOR",
         [](Options& o, const std::string& v) -> Result<void> {
             return dos_emulator_named(v, "--dos-emulator", o.dos_emulator);
         }},
        {"--memory", "KB", "conventional memory reported by the BIOS (default 640)",
         [](Options& o, const std::string& v) -> Result<void> {
             long kb;
             if (!parse_number(v, 1, 1024, kb) || v.rfind("0x", 0) == 0) {
                 return fail("--memory: expected kilobytes 1-1024, got '" + v + "'");
             }
             o.memory_kb = static_cast<int>(kb);
             return {};
         }},
        {"--keys", "FILE", "key script (- for standard input)",
         [](Options& o, const std::string& v) -> Result<void> {
             if (v.empty()) {
                 return fail("--keys: expected a file or -");
             }
             o.keys = v;
             return {};
         }},
        {"--headless", nullptr, "no terminal: keys come only from the script",
         [](Options& o, const std::string&) -> Result<void> {
             o.headless = true;
             return {};
         }},
        {"--dump", "FILE", "write the screen as JSON when dosrun ends",
         [](Options& o, const std::string& v) -> Result<void> {
             if (v.empty()) return fail("--dump: expected a file");
             // Found out now, not after the whole run.
             std::error_code ec;
             fs::path parent = fs::path(v).parent_path();
             if (!parent.empty() && !fs::is_directory(parent, ec)) {
                 return fail("--dump: '" + parent.string() + "' is not an existing directory");
             }
             if (fs::is_directory(v, ec)) {
                 return fail("--dump: '" + v + "' is a directory, not a file");
             }
             o.dump = v;
             return {};
         }},
        {"--snap-dir", "DIR",
         "where {snap NAME}, {shot NAME} and Ctrl-F5 write, made\n"
         "when missing (default . ; Ctrl-F5: $XDG_PICTURES_DIR)",
         [](Options& o, const std::string& v) -> Result<void> {
             std::error_code ec;
             if (v.empty()) return fail("--snap-dir: expected a directory");
             // A missing folder is made at start (one level), so its parent must be there.
             fs::path dir = v;
             if (!dir.has_filename()) dir = dir.parent_path();
             fs::path parent = dir.parent_path();
             if (fs::exists(fs::status(v, ec)) ? !fs::is_directory(v, ec)
                                               : !parent.empty() && !fs::is_directory(parent, ec)) {
                 return fail("--snap-dir: '" + v +
                             "' is not a directory, nor one that can be made");
             }
             o.snap_dir = v;
             o.snap_dir_given = true;
             return {};
         }},
        {"--trace", "FILE", "machine events as JSON lines",
         [](Options& o, const std::string& v) -> Result<void> {
             if (v.empty()) return fail("--trace: expected a file");
             o.trace = v;
             return {};
         }},
        {"--record", "FILE", "with a terminal: record the session as a key script",
         [](Options& o, const std::string& v) -> Result<void> {
             if (v.empty()) return fail("--record: expected a file");
             o.record = v;
             return {};
         }},
        {"--cast", "FILE",
         "write an asciicast v2 recording: in a terminal what it was\n"
         "sent, headless the screen at each wait (--pace MS apart)",
         [](Options& o, const std::string& v) -> Result<void> {
             std::error_code ec;
             fs::path parent = fs::path(v).parent_path();
             if (v.empty() || fs::is_directory(v, ec) ||
                 (!parent.empty() && !fs::is_directory(parent, ec))) {
                 return fail("--cast: expected a file in an existing directory, got '" + v + "'");
             }
             o.cast = v;
             return {};
         }},
        {"-c", "CMD",
         "the interpreter runs CMD as if typed at its prompt\n"
         "(repeatable)",
         [](Options& o, const std::string& v) -> Result<void> {
             if (v.find_first_of("\r\n") != std::string::npos)
                 return fail("-c: a command is one line");
             o.commands.push_back(v);
             return {};
         }},
        {"--exit", nullptr, "with -c: end after the last CMD, with its status",
         [](Options& o, const std::string&) -> Result<void> {
             o.exit_after_commands = true;
             return {};
         }},
        {"--print", nullptr, "write the last screen's text to standard output",
         [](Options& o, const std::string&) -> Result<void> {
             o.print = true;
             return {};
         }},
        {"--shot", "FILE", "write the last screen as a PNG picture",
         [](Options& o, const std::string& v) -> Result<void> {
             std::error_code ec;
             fs::path parent = fs::path(v).parent_path();
             if (v.empty() || fs::is_directory(v, ec) ||
                 (!parent.empty() && !fs::is_directory(parent, ec))) {
                 return fail("--shot: expected a file in an existing directory, got '" + v + "'");
             }
             o.shot = v;
             return {};
         }},
        {"--pace", "MS",
         "with a terminal: give each scripted key MS ms after its\n"
         "wait",
         [](Options& o, const std::string& v) -> Result<void> {
             long ms;
             if (!parse_number(v, 0, 60000, ms) || v.rfind("0x", 0) == 0) {
                 return fail("--pace: expected milliseconds 0-60000, got '" + v + "'");
             }
             o.pace_ms = static_cast<int>(ms);
             return {};
         }},
        {"--help", nullptr, "this text",
         [](Options& o, const std::string&) -> Result<void> {
             o.help = true;
             return {};
         },
         "-h"},
        {"--version", nullptr, "the version and the source revision",
         [](Options& o, const std::string&) -> Result<void> {
             o.version = true;
             return {};
         },
         "-V"},
    };
    return table;
}

}  // namespace

Result<Options> parse_options(const std::vector<std::string>& args) {
    Options o;
    // The environment's emulator, which --dos-emulator overrides.
    if (const char* env = std::getenv("DOSRUN_DOS_EMULATOR"); env && *env)
        if (auto r = dos_emulator_named(env, "DOSRUN_DOS_EMULATOR", o.dos_emulator); !r)
            return r.failure();
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        std::string a = args[i];
        for (const auto& r : option_table())
            if (r.alias && a == r.alias) a = r.name;
        if (a == "--") {
            ++i;
            break;
        }
        if ((a.size() < 2 || a[0] != '-' || a[1] != '-') && a != "-c") {
            if (!a.empty() && a[0] == '-' && a != "-") {
                return fail("unknown option '" + a + "'");
            }
            break;  // PROGRAM
        }
        std::string name = a, value;
        bool inline_value = false;
        if (auto eq = a.find('='); eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            inline_value = true;
        }
        const OptionRow* row = nullptr;
        for (const auto& r : option_table())
            if (name == r.name) row = &r;
        if (!row) {
            return fail("unknown option '" + name + "'");
        }
        if (row->value && !inline_value) {
            if (i + 1 >= args.size()) {
                return fail("option '" + name + "' needs a value");
            }
            value = args[++i];
        } else if (!row->value && inline_value) {
            return fail("option '" + name + "' takes no value");
        }
        if (auto r = row->handle(o, value); !r) return r.failure();
    }
    for (; i < args.size(); ++i) o.program.push_back(args[i]);
    if (!o.commands.empty() && !o.program.empty()) {
        return fail("-c types commands at the interpreter's prompt; it takes no PROGRAM");
    }
    if (o.exit_after_commands && o.commands.empty()) {
        return fail("--exit ends the interpreter after the -c commands; give one with -c CMD");
    }

    for (auto& [letter, d] : o.drives) {
        if (d.disks.empty() && !is_floppy(letter)) {
            return fail("drive " + std::string(1, letter) +
                        ": is named by an option but not mounted (--drive " +
                        std::string(1, letter) + "=PATH)");
        }
    }
    if (o.cd && !o.drives.count((*o.cd)[0]) && (*o.cd)[0] != 'Z') {
        return fail("--cd: drive " + o.cd->substr(0, 2) + " is not mounted");
    }
    return o;
}

std::string usage_text() {
    std::string text = R"(Usage: dosrun [OPTIONS] [--] [PROGRAM [ARG ...]]
Runs PROGRAM (a DOS command such as A:SETUP, or a host program path containing
'/') on a PC/DOS machine; without PROGRAM, the interpreter at a DOS prompt.

)";
    // An option's lines: its name and value, then its help from column 23 (on a line of its own
    // when the name and value leave no room).
    constexpr std::size_t kHelpColumn = 22;
    for (const auto& r : option_table()) {
        std::string line = "  ";
        if (r.alias) line += std::string(r.alias) + ", ";
        line += r.name;
        if (r.value) line += std::string(" ") + r.value;
        if (line.size() < kHelpColumn)
            line.resize(kHelpColumn, ' ');
        else
            line += "\n" + std::string(kHelpColumn, ' ');
        for (const char* h = r.help; *h; ++h) {
            line += *h;
            if (*h == '\n') line += std::string(kHelpColumn, ' ');
        }
        text += line + "\n";
    }
    return text + R"(
Key script: items separated by white space; # starts a comment to the end of the
line.
  y  stocks  "two words"      one key per character
  {Enter} {Esc} {Tab} {Backspace} {Space} {F1}..{F12} {Up} {Down} {Left}
  {Right} {Home} {End} {PgUp} {PgDn} {Ins} {Del} {Alt-X} {Ctrl-X} {code N}
  {ext N}                     named keys and codes
  ~KEY                        typed ahead, before the program waits for it
  {disk X N} {eject X} {snap NAME} {shot NAME}
  {expect [ROW] "TEXT"} {expect-not [ROW] "TEXT"}
                              actions, run when a program next waits; a
                              failed expect ends dosrun with status 124
Each key is given when a program waits for one; headless, a script that runs
out while a program waits ends dosrun with status 124.

In a terminal: Ctrl-F4 and Ctrl-F3 next and previous disk of drive A, Ctrl-F5
a picture, Ctrl-F9 switches the machine off; or Ctrl-] then n, p, s or q
(? lists them).
Exit status: the program's own; 124 key script ran out; 125 usage or machine
error; 126 cannot run PROGRAM; 127 PROGRAM not found; 130 switched off; 128+N
ended by signal N. The whole of it: dosrun(1).
)";
}

std::string version_text() {
    std::string text = "dosrun " PROJECT_VERSION;
    if (*PROJECT_REVISION) text += " (revision " PROJECT_REVISION ")";
    return text + "\n";
}

}  // namespace dosrun
