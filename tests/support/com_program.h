// Real DOS programs for the tests that hand machine code to a DOS emulator: .COM files (loaded
// at 100h) from hand-written 8086 opcodes, with labels for jumps, calls and data addresses.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace com {

// A program being written, opcode by opcode.
class Com {
  public:
    Com& op(std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) code_.push_back(b);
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
std::string write_program();
// Copies A:\IN.TXT (up to 200 bytes) to its standard output; exit code 3 when it cannot.
std::string read_program();
// Prints the DOS version ("6.22"), the current drive and directory ("C:\SUB") and every
// variable of its environment block, one a line.
std::string where_program();
// Waits about two seconds by the BIOS clock, then ends with exit code 7.
std::string slow_program();

}  // namespace com
