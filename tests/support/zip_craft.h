// Crafted ZIP archives for tests: entries whose local header and central directory record can
// each be made to say something else, bytes between the parts, offsets counted from the start of
// the file or of the ZIP: the shapes no ZIP tool writes. The data is stored as given, whatever
// method the headers name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zipcraft {

// What one header (local or central) says of its entry.
struct Header {
    std::string name;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressed = 0;
    std::uint32_t size = 0;
    std::string extra;
    std::uint32_t attributes = 0;  // external attributes (central only): 0x10 is a directory
};

struct Entry {
    std::string name;
    std::string data;
    std::uint16_t method = 0;
    // The CRC and sizes in a data descriptor after the data, 0 in the local header (flag bit 3).
    bool descriptor = false;
    // Changes to what each header says, after it is filled in from the above.
    std::function<void(Header&)> local = {}, central = {};
};

struct Layout {
    std::string prefix;  // before the ZIP (a DOS program)
    // Offsets counted from the start of the ZIP (after the prefix), not from the start of the file.
    bool from_zip_start = false;
    std::vector<std::size_t> central_order;  // the records' order, when not the entries'
    std::string before_end;                  // bytes between the central directory and its end
};

std::uint32_t crc32(const std::string& data);

// The extra field holding a Unicode path for `stored_name`.
std::string unicode_path(const std::string& name, const std::string& stored_name);

std::string zip(const std::vector<Entry>& entries, const Layout& layout = {});

}  // namespace zipcraft
