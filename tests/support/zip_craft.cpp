// The crafted archives of zip_craft.h, written field by field.
#include "zip_craft.h"

namespace zipcraft {

namespace {

void put(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

}  // namespace

std::uint32_t crc32(const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const char c : data) {
        crc ^= static_cast<unsigned char>(c);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

std::string unicode_path(const std::string& name, const std::string& stored_name) {
    std::string body(1, '\x01');  // version
    put(body, crc32(stored_name), 4);
    body += name;
    std::string field;
    put(field, 0x7075, 2);
    put(field, body.size(), 2);
    return field + body;
}

std::string zip(const std::vector<Entry>& entries, const Layout& layout) {
    std::string out = layout.prefix;
    const std::size_t base = layout.from_zip_start ? layout.prefix.size() : 0;
    std::vector<std::string> records;
    for (const Entry& e : entries) {
        Header h;
        h.name = e.name;
        h.method = e.method;
        h.flags = e.descriptor ? 8 : 0;
        h.crc = crc32(e.data);
        h.compressed = h.size = static_cast<std::uint32_t>(e.data.size());
        Header local = h, central = h;
        if (e.descriptor) local.crc = local.compressed = local.size = 0;
        if (e.local) e.local(local);
        if (e.central) e.central(central);
        const std::size_t offset = out.size() - base;
        put(out, 0x04034b50, 4);
        put(out, 20, 2);
        put(out, local.flags, 2);
        put(out, local.method, 2);
        put(out, 0x6000, 2);  // 12:00
        put(out, 0x2821, 2);  // 1 January 2000
        put(out, local.crc, 4);
        put(out, local.compressed, 4);
        put(out, local.size, 4);
        put(out, local.name.size(), 2);
        put(out, local.extra.size(), 2);
        out += local.name + local.extra + e.data;
        if (e.descriptor) {
            put(out, 0x08074b50, 4);
            put(out, h.crc, 4);
            put(out, h.compressed, 4);
            put(out, h.size, 4);
        }
        std::string r;
        put(r, 0x02014b50, 4);
        put(r, 20, 2);  // made by: DOS
        put(r, 20, 2);
        put(r, central.flags, 2);
        put(r, central.method, 2);
        put(r, 0x6000, 2);
        put(r, 0x2821, 2);
        put(r, central.crc, 4);
        put(r, central.compressed, 4);
        put(r, central.size, 4);
        put(r, central.name.size(), 2);
        put(r, central.extra.size(), 2);
        put(r, 0, 2);  // comment
        put(r, 0, 2);  // disk
        put(r, 0, 2);  // internal attributes
        put(r, central.attributes, 4);
        put(r, offset, 4);
        records.push_back(r + central.name + central.extra);
    }
    const std::size_t cd_offset = out.size() - base;
    std::vector<std::size_t> order = layout.central_order;
    if (order.empty())
        for (std::size_t i = 0; i < records.size(); ++i) order.push_back(i);
    for (const std::size_t i : order) out += records[i];
    const std::size_t cd_size = out.size() - base - cd_offset;
    out += layout.before_end;
    put(out, 0x06054b50, 4);
    put(out, 0, 2);
    put(out, 0, 2);
    put(out, order.size(), 2);
    put(out, order.size(), 2);
    put(out, cd_size, 4);
    put(out, cd_offset, 4);
    put(out, 0, 2);
    return out;
}

}  // namespace zipcraft
