// DOS machine code handed to DOSBox (skipped, with a note, where dosbox is not installed): real
// .COM programs, assembled here by hand, run headless from dosrun's command line, from the
// interpreter, from a batch file and through spawnlp, on folders and floppy images. Their
// files, status, environment and current directory must come back as under DOS; a read-only
// drive must stay unwritten; without an emulator the machine refuses and says how.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mkdisks/floppy_image.h"
#include "pc/emulator.h"
#include "scenario.h"

namespace fs = std::filesystem;

namespace {

// A .COM program (loaded at 100h) from hand-written 8086 opcodes, with labels for jumps,
// calls and data addresses.
class Com {
  public:
    Com& op(std::initializer_list<uint8_t> bytes) {
        code_.insert(code_.end(), bytes);
        return *this;
    }
    Com& label(const std::string& name) {
        labels_[name] = code_.size();
        return *this;
    }
    // An opcode then the 16-bit address of `name` (mov dx, offset name).
    Com& addr(std::initializer_list<uint8_t> bytes, const std::string& name) {
        op(bytes);
        fixups_.push_back({code_.size(), name, Kind::Absolute});
        return op({0, 0});
    }
    // A short conditional or unconditional jump (72 jc, 74 jz, EB jmp) to `name`.
    Com& jump(uint8_t opcode, const std::string& name) {
        op({opcode});
        fixups_.push_back({code_.size(), name, Kind::Short});
        return op({0});
    }
    Com& call(const std::string& name) {
        op({0xE8});
        fixups_.push_back({code_.size(), name, Kind::Near});
        return op({0, 0});
    }
    Com& text(const std::string& s) {
        code_.insert(code_.end(), s.begin(), s.end());
        return op({0});
    }
    std::string bytes() const {
        std::vector<uint8_t> out = code_;
        for (const auto& f : fixups_) {
            const std::size_t to = labels_.at(f.name);
            if (f.kind == Kind::Absolute) {
                out[f.at] = static_cast<uint8_t>((0x100 + to) & 0xFF);
                out[f.at + 1] = static_cast<uint8_t>((0x100 + to) >> 8);
            } else if (f.kind == Kind::Short) {
                out[f.at] = static_cast<uint8_t>(static_cast<int>(to) - static_cast<int>(f.at + 1));
            } else {
                const int rel = static_cast<int>(to) - static_cast<int>(f.at + 2);
                out[f.at] = static_cast<uint8_t>(rel & 0xFF);
                out[f.at + 1] = static_cast<uint8_t>((rel >> 8) & 0xFF);
            }
        }
        return std::string(out.begin(), out.end());
    }

  private:
    enum class Kind { Absolute, Short, Near };
    struct Fixup {
        std::size_t at;
        std::string name;
        Kind kind;
    };
    std::vector<uint8_t> code_;
    std::map<std::string, std::size_t> labels_;
    std::vector<Fixup> fixups_;
};

// Creates OUT.TXT in the current directory, writes its command tail and CR LF there, and ends
// with exit code 7 (1 when the file cannot be made).
std::string write_program() {
    Com c;
    c.op({0xB4, 0x3C, 0x31, 0xC9})  // mov ah,3Ch (create); xor cx,cx
        .addr({0xBA}, "name")       // mov dx,name
        .op({0xCD, 0x21})
        .jump(0x72, "fail")
        .op({0x89, 0xC3})  // mov bx,ax
        .op({0xB4, 0x40, 0x8A, 0x0E, 0x80, 0x00, 0x30,
             0xED})                          // mov ah,40h; mov cl,[80h]; xor ch,ch
        .op({0xBA, 0x81, 0x00, 0xCD, 0x21})  // mov dx,81h (the tail); int 21h
        .op({0xB4, 0x40, 0xB9, 0x02, 0x00})  // mov ah,40h; mov cx,2
        .addr({0xBA}, "crlf")
        .op({0xCD, 0x21})
        .op({0xB4, 0x3E, 0xCD, 0x21})        // close
        .op({0xB8, 0x07, 0x4C, 0xCD, 0x21})  // exit 7
        .label("fail")
        .op({0xB8, 0x01, 0x4C, 0xCD, 0x21})  // exit 1
        .label("crlf")
        .op({0x0D, 0x0A})
        .label("name")
        .text("OUT.TXT");
    return c.bytes();
}

// Copies A:\IN.TXT (up to 200 bytes) to its standard output; exit code 3 when it cannot.
std::string read_program() {
    Com c;
    c.op({0xB8, 0x00, 0x3D})  // mov ax,3D00h (open for reading)
        .addr({0xBA}, "name")
        .op({0xCD, 0x21})
        .jump(0x72, "fail")
        .op({0x89, 0xC3, 0xB4, 0x3F, 0xB9, 0xC8, 0x00})  // mov bx,ax; mov ah,3Fh; mov cx,200
        .addr({0xBA}, "buffer")
        .op({0xCD, 0x21})
        .jump(0x72, "fail")
        .op({0x89, 0xC1, 0xBB, 0x01, 0x00, 0xB4, 0x40})  // mov cx,ax; mov bx,1; mov ah,40h
        .addr({0xBA}, "buffer")
        .op({0xCD, 0x21})
        .op({0xB8, 0x00, 0x4C, 0xCD, 0x21})  // exit 0
        .label("fail")
        .op({0xB8, 0x03, 0x4C, 0xCD, 0x21})  // exit 3
        .label("name")
        .text("A:\\IN.TXT")
        .label("buffer");
    return c.bytes();
}

// Prints the DOS version ("6.22"), the current drive and directory ("C:\SUB") and every
// variable of its environment block, one a line.
std::string where_program() {
    Com c;
    c.op({0xB4, 0x30, 0xCD, 0x21})  // mov ah,30h: al major, ah minor
        .op({0x88, 0xE3})           // mov bl,ah
        .op({0x04, 0x30, 0x88, 0xC2})
        .call("putc")  // add al,'0'; mov dl,al
        .op({0xB2, 0x2E})
        .call("putc")                  // '.'
        .op({0x88, 0xD8, 0xD4, 0x0A})  // mov al,bl; aam: ah tens, al units
        .op({0x88, 0xC7})              // mov bh,al
        .op({0x88, 0xE2, 0x80, 0xC2, 0x30})
        .call("putc")  // mov dl,ah; add dl,'0'
        .op({0x88, 0xFA, 0x80, 0xC2, 0x30})
        .call("putc")  // mov dl,bh; add dl,'0'
        .call("crlf")
        .op({0xB4, 0x19, 0xCD, 0x21, 0x04, 0x41, 0x88, 0xC2})
        .call("putc")  // drive letter
        .op({0xB2, 0x3A})
        .call("putc")
        .op({0xB2, 0x5C})
        .call("putc")
        .op({0xB4, 0x47, 0x30, 0xD2})  // mov ah,47h; xor dl,dl (current drive)
        .addr({0xBE}, "buffer")
        .op({0xCD, 0x21})
        .addr({0xBE}, "buffer")
        .call("puts")
        .call("crlf")
        .op({0x8E, 0x06, 0x2C, 0x00, 0x31, 0xF6})  // mov es,[2Ch]; xor si,si
        .label("variable")
        .op({0x26, 0x8A, 0x14, 0x84, 0xD2})  // mov dl,es:[si]; test dl,dl
        .jump(0x74, "done")
        .label("char")
        .op({0x26, 0x8A, 0x14, 0x46, 0x84, 0xD2})  // mov dl,es:[si]; inc si; test dl,dl
        .jump(0x74, "end")
        .call("putc")
        .jump(0xEB, "char")
        .label("end")
        .call("crlf")
        .jump(0xEB, "variable")
        .label("done")
        .op({0xB8, 0x00, 0x4C, 0xCD, 0x21})
        .label("putc")
        .op({0xB4, 0x02, 0xCD, 0x21, 0xC3})
        .label("puts")  // DS:SI
        .op({0x8A, 0x14, 0x46, 0x84, 0xD2})
        .jump(0x74, "ret")
        .call("putc")
        .jump(0xEB, "puts")
        .label("ret")
        .op({0xC3})
        .label("crlf")
        .op({0xB2, 0x0D})
        .call("putc")
        .op({0xB2, 0x0A})
        .call("putc")
        .op({0xC3})
        .label("buffer");
    return c.bytes();
}

bool have_dosbox() {
    return !pc::emulator::find_executable("dosbox").empty();
}

#define NEED_DOSBOX()                                                                     \
    do {                                                                                  \
        if (!have_dosbox()) GTEST_SKIP() << "dosbox is not installed: not run in DOSBox"; \
    } while (0)

std::string crlf(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\r\n";
    return out;
}

// A scratch folder with drive C holding the three programs.
fs::path machine_folder(const std::string& name) {
    fs::path dir = scenario::scratch(name);
    fs::create_directories(dir / "c" / "SUB");
    scenario::write_file(dir / "c" / "WRITE.COM", write_program());
    scenario::write_file(dir / "c" / "READ.COM", read_program());
    scenario::write_file(dir / "c" / "WHERE.COM", where_program());
    return dir;
}

std::string screen(const scenario::Result& r) {
    return r.dump.str();
}

}  // namespace

// The three ways a person starts a program, each with the status and file checked.
TEST(DosboxRun, WrittenFileAndStatusComeBackFromEveryStart) {
    NEED_DOSBOX();
    struct Case {
        const char* how;
        std::vector<std::string> args;  // after the drives
        int status;                     // dosrun's; -1: not looked at
        bool level_file;                // IF ERRORLEVEL 7 wrote LEVEL.TXT
        const char* on_screen;          // what the starting program says of the status
    };
    const std::vector<Case> cases = {
        {"command line", {"--", "WRITE one two"}, 7, false, ""},
        {"interpreter",
         {"-c", "WRITE one two", "-c", "IF ERRORLEVEL 7 ECHO seven> LEVEL.TXT", "--exit"},
         -1,
         true,
         ""},
        {"batch file", {"--", "RUN"}, -1, true, ""},
        {"spawnlp", {"--", "PROBE spawn WRITE one two"}, 0, false, "status 7 in C:\\"},
    };
    for (const Case& c : cases) {
        fs::path dir = machine_folder("dosbox_run_starts");
        scenario::write_file(dir / "c" / "RUN.BAT",
                             crlf({"@ECHO OFF", "WRITE one two", "IF ERRORLEVEL 8 GOTO wrong",
                                   "IF ERRORLEVEL 7 ECHO seven> LEVEL.TXT", ":wrong"}));
        fs::copy_file(scenario::bin("dosprobe"), dir / "c" / "PROBE.COM");
        std::vector<std::string> args = {"--dos-emulator", "dosbox", "--drive",
                                         "C=" + (dir / "c").string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        scenario::Result r = scenario::run(dir, args, "");
        if (c.status >= 0) {
            EXPECT_EQ(r.status, c.status) << c.how << "\n" << r.err << screen(r);
        }
        EXPECT_EQ(scenario::read_file(dir / "c" / "OUT.TXT"), " one two\r\n") << c.how;
        if (c.level_file) {
            EXPECT_EQ(scenario::read_file(dir / "c" / "LEVEL.TXT"), "seven\r\n") << c.how;
        }
        if (*c.on_screen) {
            EXPECT_NE(r.dump.find(c.on_screen), 0) << screen(r);
        }
        auto runs = r.events("run");
        bool emulated = false;
        for (const auto& e : runs)
            if (e["prog"].str() == "C:\\WRITE.COM") {
                EXPECT_EQ(e["emulator"].str(), "dosbox");
                emulated = true;
            }
        EXPECT_TRUE(emulated) << c.how;
        bool exit_seen = false;
        for (const auto& e : r.events("exit"))
            if (e["prog"].str() == "C:\\WRITE.COM") exit_seen = e["status"].as_int() == 7;
        EXPECT_TRUE(exit_seen) << c.how;
    }
}

// What DOSBox is told: the current drive and directory, the version, the environment with a
// variable a batch file set, and the standard output copied back onto the machine's screen.
TEST(DosboxRun, EnvironmentDirectoryAndVersionArrive) {
    NEED_DOSBOX();
    fs::path dir = machine_folder("dosbox_run_where");
    fs::create_directories(dir / "d" / "DEEP");
    scenario::write_file(dir / "c" / "SUB" / "GO.BAT",
                         crlf({"@ECHO OFF", "SET FROMBATCH=set here", "WHERE"}));
    scenario::Result r = scenario::run(
        dir,
        {"--dos-emulator", "dosbox", "--drive", "C=" + (dir / "c").string(), "--drive",
         "D=" + (dir / "d").string(), "--env", "HXVAR=hello world", "--env", "PATH=Z:\\;C:\\",
         "--dos-version", "6.22", "--cd", "C:\\SUB", "-c", "CD D:\\DEEP", "-c", "GO", "--exit"},
        "");
    EXPECT_EQ(r.status, 0) << r.err << screen(r);
    for (const char* want : {"6.22", "C:\\SUB", "HXVAR=hello world", "PATH=Z:\\;C:\\",
                             "FROMBATCH=set here", "COMSPEC=Z:\\COMMAND.COM"})
        EXPECT_NE(r.dump.find(want), 0) << want << "\n" << screen(r);
    EXPECT_EQ(r.dump.find("BLASTER"), 0) << "DOSBox's own variables stay out\n" << screen(r);

    // Another drive's directory, as the machine keeps it, and the output redirected to a file.
    r = scenario::run(dir,
                      {"--dos-emulator", "dosbox", "--drive", "C=" + (dir / "c").string(),
                       "--drive", "D=" + (dir / "d").string(), "-c", "CD D:\\DEEP", "-c",
                       "D:", "-c", "C:\\WHERE > C:\\WHERE.TXT", "--exit"},
                      "");
    EXPECT_EQ(r.status, 0) << r.err << screen(r);
    const std::string where = scenario::read_file(dir / "c" / "WHERE.TXT");
    EXPECT_NE(where.find("\r\nD:\\DEEP\r\n"), std::string::npos) << where;
}

// A floppy image is read as the machine reads it; what DOSBox writes to a write-protected image
// or a read-only folder never reaches it.
TEST(DosboxRun, ImagesAndReadOnlyDrivesStayAsTheyWere) {
    NEED_DOSBOX();
    fs::path dir = machine_folder("dosbox_run_images");
    std::vector<uint8_t> in = {'f', 'r', 'o', 'm', ' ', 'A', '\r', '\n'};
    std::vector<uint8_t> other = {'d', 'i', 's', 'k', ' ', '2', '\r', '\n'};
    auto image = mkdisks::floppy_image("IN", {{"IN.TXT", in, 0, 0}}, 0x5A21, 0);
    auto second = mkdisks::floppy_image("OTHER", {{"IN.TXT", other, 0, 0}}, 0x5A21, 0);
    const std::string image_bytes(image.begin(), image.end());
    scenario::write_file(dir / "A1.IMG", image_bytes);
    scenario::write_file(dir / "A2.IMG", std::string(second.begin(), second.end()));
    fs::create_directories(dir / "ro");
    const std::vector<std::string> drives = {"--dos-emulator", "dosbox",
                                             "--drive",        "C=" + (dir / "c").string(),
                                             "--drive",        "A=" + (dir / "A1.IMG").string(),
                                             "--drive",        "A=" + (dir / "A2.IMG").string(),
                                             "--drive",        "E=" + (dir / "ro").string(),
                                             "--readonly",     "E"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = drives;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };

    scenario::Result r = scenario::run(dir, with({"-c", "READ", "--exit"}), "");
    EXPECT_EQ(r.status, 0) << r.err << screen(r);
    EXPECT_NE(r.dump.find("from A"), 0) << screen(r);

    // The disk in the drive is the one DOSBox reads.
    r = scenario::run(dir, with({"-c", "SWAP A 2", "-c", "READ", "--exit"}), "");
    EXPECT_EQ(r.status, 0) << r.err << screen(r);
    EXPECT_NE(r.dump.find("disk 2"), 0) << screen(r);

    // Writes: to the image DOSBox's copy takes them, to the read-only folder DOSBox refuses.
    r = scenario::run(dir, with({"-c", "A:", "-c", "C:WRITE x", "--exit"}), "");
    EXPECT_EQ(scenario::read_file(dir / "A1.IMG"), image_bytes);
    r = scenario::run(dir, with({"-c", "E:", "-c", "C:WRITE x", "--exit"}), "");
    EXPECT_EQ(r.status, 1) << r.err << screen(r);
    EXPECT_TRUE(fs::is_empty(dir / "ro"));
}

// Without an emulator the program is refused with the way to run it; with one that is not
// installed the machine says so, with status 126, and goes on.
TEST(DosboxRun, RefusedOrMissingEmulatorSaysWhy) {
    fs::path dir = machine_folder("dosbox_run_refused");
    const std::string refusal =
        "C:\\WRITE.COM is a DOS program; this machine cannot run DOS "
        "machine code (--dos-emulator dosbox runs it in DOSBox)";
    scenario::Result r =
        scenario::run(dir, {"--drive", "C=" + (dir / "c").string(), "--", "WRITE x"}, "");
    EXPECT_EQ(r.status, 126);
    EXPECT_NE(r.err.find(refusal), std::string::npos) << r.err;
    r = scenario::run(dir, {"--drive", "C=" + (dir / "c").string(), "-c", "WRITE x", "--exit"}, "");
    EXPECT_NE(r.dump.str().find(refusal.substr(0, 60)), std::string::npos) << screen(r);
    EXPECT_FALSE(fs::exists(dir / "c" / "OUT.TXT"));

    // The emulator named in the environment, but not on the PATH dosrun's programs see.
    const char* old_path = std::getenv("PATH");
    const std::string saved = old_path ? old_path : "";
    ::setenv("DOSRUN_DOS_EMULATOR", "dosbox", 1);
    ::setenv("PATH", (dir / "nowhere").c_str(), 1);
    r = scenario::run(dir,
                      {"--drive", "C=" + (dir / "c").string(), "-c", "WRITE x", "-c",
                       "ECHO went on> C:\\ON.TXT", "--exit"},
                      "");
    ::setenv("PATH", saved.c_str(), 1);
    ::unsetenv("DOSRUN_DOS_EMULATOR");
    EXPECT_NE(r.err.find("WRITE.COM cannot run: the DOS emulator dosbox is not installed"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.dump.find("the DOS emulator dosbox is not installed"), 0) << screen(r);
    EXPECT_TRUE(fs::exists(dir / "c" / "ON.TXT"));
}

// The wrapper's status file as the emulator's ECHO leaves it.
TEST(DosboxRun, RecordedStatusIsRead) {
    struct Case {
        const char* text;
        int status;
    };
    for (const Case& c : std::vector<Case>{{"7 \r\n", 7},
                                           {"0 \r\n", 0},
                                           {"255 \r\n", 255},
                                           {"", -1},
                                           {"x\r\n", -1},
                                           {"256 \r\n", -1}})
        EXPECT_EQ(pc::emulator::recorded_status(c.text), c.status) << c.text;
}
