// The ZIP on-disk layout, shared by the machine's archive check (pc/src/sfx/sfx_zip.cpp) and the
// disk set's archive writer (mkdisks/src/sfx_archive.cpp): the local file header, the central
// directory record, the end of central directory record and its ZIP64 forms, the data
// descriptor and the extra fields used. Pure functions over bytes, all values little-endian;
// a record's offsets are from its first byte (its signature). Nothing here reads a file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc::zip {

// Little-endian fields of `bytes` bytes (2, 4 or 8).
inline std::uint64_t get_le(const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
inline void put_le(unsigned char* p, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}

// A 32-bit size or offset of this value, or a 16-bit count of kWide16, is in the ZIP64 field.
inline constexpr std::uint64_t kWide = 0xFFFF'FFFF;
inline constexpr std::uint64_t kWide16 = 0xFFFF;
inline constexpr std::uint64_t kMaxComment = 0xFFFF;  // an end record's comment, at most

// General purpose flags.
inline constexpr std::uint16_t kEncrypted = 1 << 0;
inline constexpr std::uint16_t kDataDescriptor = 1 << 3;  // CRC and sizes follow the data

// Version needed to extract: 2.0 (deflate, directories). The host a record was made on, in the
// high byte of "version made by": 0, MS-DOS (FAT attributes in the external attributes).
inline constexpr std::uint16_t kVersion20 = 20;
inline constexpr std::uint16_t kMadeOnDos = 0 << 8;

// Extra fields: a 2-byte id and a 2-byte length, then the data.
inline constexpr std::size_t kExtraHeaderBytes = 4;
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;  // 8-byte sizes (and offset) in turn

// The local file header; the name and the extra field follow it, then the data.
struct LocalHeader {
    static constexpr std::uint32_t kSignature = 0x04034b50;  // "PK\3\4"
    static constexpr std::size_t kBytes = 30;
    std::uint16_t version_needed = kVersion20;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t time = 0;  // DOS time and date
    std::uint16_t date = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressed = 0;
    std::uint32_t size = 0;
    std::uint16_t name_length = 0;
    std::uint16_t extra_length = 0;
};

// The central directory record; the name, the extra field and the comment follow it.
struct CentralHeader {
    static constexpr std::uint32_t kSignature = 0x02014b50;  // "PK\1\2"
    static constexpr std::size_t kBytes = 46;
    std::uint16_t made_by = kMadeOnDos | kVersion20;
    std::uint16_t version_needed = kVersion20;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressed = 0;
    std::uint32_t size = 0;
    std::uint16_t name_length = 0;
    std::uint16_t extra_length = 0;
    std::uint16_t comment_length = 0;
    std::uint16_t disk_start = 0;
    std::uint16_t internal_attributes = 0;
    std::uint32_t external_attributes = 0;  // made on DOS: the FAT attribute byte
    std::uint32_t local_offset = 0;         // of its local header
};

// The end of central directory record, the last record of the archive; its comment follows.
struct EndRecord {
    static constexpr std::uint32_t kSignature = 0x06054b50;  // "PK\5\6"
    static constexpr std::size_t kBytes = 22;
    static constexpr std::size_t kCommentLengthAt = 20;  // where a reader may blank it
    std::uint16_t disk = 0;
    std::uint16_t central_disk = 0;  // the disk the central directory starts on
    std::uint16_t disk_entries = 0;
    std::uint16_t entries = 0;
    std::uint32_t central_size = 0;
    std::uint32_t central_offset = 0;
    std::uint16_t comment_length = 0;
};

// The ZIP64 end of central directory record, just before its locator (fields read here: the
// counts, the central directory's size and offset).
struct Zip64End {
    static constexpr std::uint32_t kSignature = 0x06064b50;  // "PK\6\6"
    static constexpr std::size_t kBytes = 56;
    std::uint64_t entries = 0;
    std::uint64_t central_size = 0;
    std::uint64_t central_offset = 0;
};

// The ZIP64 end of central directory locator, just before the end record.
struct Zip64Locator {
    static constexpr std::uint32_t kSignature = 0x07064b50;  // "PK\6\7"
    static constexpr std::size_t kBytes = 20;
};

// The data descriptor after an entry's data when kDataDescriptor is set: its signature is
// optional; CRC, then the sizes in 4 bytes each (8 in a ZIP64 entry).
struct DataDescriptor {
    static constexpr std::uint32_t kSignature = 0x08074b50;  // "PK\7\x08"
};

// Whether the record at `p` (at least 4 bytes) starts with `signature`.
inline bool has_signature(const unsigned char* p, std::uint32_t signature) {
    return get_le(p, 4) == signature;
}

// Encoders write the record's fixed part, signature first, to `out` (kBytes of it); decoders
// read it from `in` (kBytes of it) and return false when the signature is not there.

inline void encode(const LocalHeader& h, unsigned char* out) {
    put_le(out + 0, LocalHeader::kSignature, 4);
    put_le(out + 4, h.version_needed, 2);
    put_le(out + 6, h.flags, 2);
    put_le(out + 8, h.method, 2);
    put_le(out + 10, h.time, 2);
    put_le(out + 12, h.date, 2);
    put_le(out + 14, h.crc, 4);
    put_le(out + 18, h.compressed, 4);
    put_le(out + 22, h.size, 4);
    put_le(out + 26, h.name_length, 2);
    put_le(out + 28, h.extra_length, 2);
}

inline bool decode(const unsigned char* in, LocalHeader& h) {
    if (!has_signature(in, LocalHeader::kSignature)) return false;
    h.version_needed = static_cast<std::uint16_t>(get_le(in + 4, 2));
    h.flags = static_cast<std::uint16_t>(get_le(in + 6, 2));
    h.method = static_cast<std::uint16_t>(get_le(in + 8, 2));
    h.time = static_cast<std::uint16_t>(get_le(in + 10, 2));
    h.date = static_cast<std::uint16_t>(get_le(in + 12, 2));
    h.crc = static_cast<std::uint32_t>(get_le(in + 14, 4));
    h.compressed = static_cast<std::uint32_t>(get_le(in + 18, 4));
    h.size = static_cast<std::uint32_t>(get_le(in + 22, 4));
    h.name_length = static_cast<std::uint16_t>(get_le(in + 26, 2));
    h.extra_length = static_cast<std::uint16_t>(get_le(in + 28, 2));
    return true;
}

inline void encode(const CentralHeader& h, unsigned char* out) {
    put_le(out + 0, CentralHeader::kSignature, 4);
    put_le(out + 4, h.made_by, 2);
    put_le(out + 6, h.version_needed, 2);
    put_le(out + 8, h.flags, 2);
    put_le(out + 10, h.method, 2);
    put_le(out + 12, h.time, 2);
    put_le(out + 14, h.date, 2);
    put_le(out + 16, h.crc, 4);
    put_le(out + 20, h.compressed, 4);
    put_le(out + 24, h.size, 4);
    put_le(out + 28, h.name_length, 2);
    put_le(out + 30, h.extra_length, 2);
    put_le(out + 32, h.comment_length, 2);
    put_le(out + 34, h.disk_start, 2);
    put_le(out + 36, h.internal_attributes, 2);
    put_le(out + 38, h.external_attributes, 4);
    put_le(out + 42, h.local_offset, 4);
}

inline bool decode(const unsigned char* in, CentralHeader& h) {
    if (!has_signature(in, CentralHeader::kSignature)) return false;
    h.made_by = static_cast<std::uint16_t>(get_le(in + 4, 2));
    h.version_needed = static_cast<std::uint16_t>(get_le(in + 6, 2));
    h.flags = static_cast<std::uint16_t>(get_le(in + 8, 2));
    h.method = static_cast<std::uint16_t>(get_le(in + 10, 2));
    h.time = static_cast<std::uint16_t>(get_le(in + 12, 2));
    h.date = static_cast<std::uint16_t>(get_le(in + 14, 2));
    h.crc = static_cast<std::uint32_t>(get_le(in + 16, 4));
    h.compressed = static_cast<std::uint32_t>(get_le(in + 20, 4));
    h.size = static_cast<std::uint32_t>(get_le(in + 24, 4));
    h.name_length = static_cast<std::uint16_t>(get_le(in + 28, 2));
    h.extra_length = static_cast<std::uint16_t>(get_le(in + 30, 2));
    h.comment_length = static_cast<std::uint16_t>(get_le(in + 32, 2));
    h.disk_start = static_cast<std::uint16_t>(get_le(in + 34, 2));
    h.internal_attributes = static_cast<std::uint16_t>(get_le(in + 36, 2));
    h.external_attributes = static_cast<std::uint32_t>(get_le(in + 38, 4));
    h.local_offset = static_cast<std::uint32_t>(get_le(in + 42, 4));
    return true;
}

inline void encode(const EndRecord& r, unsigned char* out) {
    put_le(out + 0, EndRecord::kSignature, 4);
    put_le(out + 4, r.disk, 2);
    put_le(out + 6, r.central_disk, 2);
    put_le(out + 8, r.disk_entries, 2);
    put_le(out + 10, r.entries, 2);
    put_le(out + 12, r.central_size, 4);
    put_le(out + 16, r.central_offset, 4);
    put_le(out + EndRecord::kCommentLengthAt, r.comment_length, 2);
}

inline bool decode(const unsigned char* in, EndRecord& r) {
    if (!has_signature(in, EndRecord::kSignature)) return false;
    r.disk = static_cast<std::uint16_t>(get_le(in + 4, 2));
    r.central_disk = static_cast<std::uint16_t>(get_le(in + 6, 2));
    r.disk_entries = static_cast<std::uint16_t>(get_le(in + 8, 2));
    r.entries = static_cast<std::uint16_t>(get_le(in + 10, 2));
    r.central_size = static_cast<std::uint32_t>(get_le(in + 12, 4));
    r.central_offset = static_cast<std::uint32_t>(get_le(in + 16, 4));
    r.comment_length = static_cast<std::uint16_t>(get_le(in + EndRecord::kCommentLengthAt, 2));
    return true;
}

inline bool decode(const unsigned char* in, Zip64End& r) {
    if (!has_signature(in, Zip64End::kSignature)) return false;
    r.entries = get_le(in + 32, 8);
    r.central_size = get_le(in + 40, 8);
    r.central_offset = get_le(in + 48, 8);
    return true;
}

inline bool decode(const unsigned char* in, Zip64Locator&) {
    return has_signature(in, Zip64Locator::kSignature);
}

}  // namespace pc::zip
