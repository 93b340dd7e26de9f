// DOS message programs: the hand-assembled MZ image shared by the archives' stub and DISK1's
// program stand-ins. Byte offsets here are file offsets.
#include "mkdisks/dos_program.h"

#include <stdexcept>

namespace mkdisks {

namespace {

constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kCodeSize = 14;

}  // namespace

std::vector<uint8_t> message_program(std::string_view text, uint8_t status) {
    if (text.empty() || text.back() != '$' || text.find('$') != text.size() - 1)
        throw std::invalid_argument("a DOS message ends in its only '$'");
    const std::size_t size = kHeaderSize + kCodeSize + text.size();
    std::vector<uint8_t> s(size);
    auto put16 = [&s](std::size_t at, unsigned v) {
        s[at] = static_cast<uint8_t>(v & 0xff);
        s[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    s[0] = 'M';
    s[1] = 'Z';
    put16(0x02, size % 512);          // bytes in the last page
    put16(0x04, (size + 511) / 512);  // pages in the image
    put16(0x06, 0);                   // relocations
    put16(0x08, kHeaderSize / 16);    // header paragraphs
    put16(0x0a, 0x0010);              // minimum extra paragraphs: room for the stack
    put16(0x0c, 0xffff);              // maximum extra paragraphs
    put16(0x0e, 0x0000);              // SS (relative)
    put16(0x10, 0x0100);              // SP
    put16(0x12, 0);                   // checksum
    put16(0x14, 0x0000);              // IP
    put16(0x16, 0x0000);              // CS (relative)
    put16(0x18, 0x001c);              // relocation table (empty)
    put16(0x1a, 0);                   // overlay number
    const uint8_t code[kCodeSize] = {
        0x0e,                   // push cs
        0x1f,                   // pop ds: the text lies in the code segment
        0xba, kCodeSize, 0x00,  // mov dx, offset text
        0xb4, 0x09,             // mov ah, 09h
        0xcd, 0x21,             // int 21h
        0xb8, status,    0x4c,  // mov ax, 4Cxxh
        0xcd, 0x21,             // int 21h
    };
    for (std::size_t i = 0; i < kCodeSize; ++i) s[kHeaderSize + i] = code[i];
    for (std::size_t i = 0; i < text.size(); ++i)
        s[kHeaderSize + kCodeSize + i] = static_cast<uint8_t>(text[i]);
    return s;
}

std::vector<uint8_t> builtin_stub(std::string_view name) {
    // Status 1: run anywhere else, it did not do its work.
    return message_program(std::string(name) + " runs on the Helixar installer's own machine; " +
                               "start it there with dosrun.\r\n$",
                           1);
}

}  // namespace mkdisks
