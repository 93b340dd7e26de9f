// A self-extracting archive file as the installer's disks carry it: a small real DOS program
// (the stub) followed by a ZIP whose offsets count from the start of the whole file, so that
// ordinary ZIP tools read it without complaint. Member names are DOS paths with '/' between
// directories, upper case; a directory member's name ends in '/'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mkdisks {

// SOURCE_DATE_EPOCH when it is set to a whole number of seconds since 1970: the one time every
// date on the disks then takes (files, directories, labels, archive members), so that a build
// comes out byte for byte the same whenever and wherever it runs.
std::optional<std::time_t> source_date_epoch();

// A host time as DOS packs it: date yyyyyyymmmmddddd from 1980, time hhhhhmmmmmmsssss
// (seconds / 2), in local time (in UTC under SOURCE_DATE_EPOCH, which is UTC); times before
// 1980 become 1 January 1980.
void dos_date_time_of(std::time_t t, uint16_t& date, uint16_t& time);
// The same for a file's time, or SOURCE_DATE_EPOCH when it is set.
void dos_date_time(std::filesystem::file_time_type mtime, uint16_t& date, uint16_t& time);

// The DOS program in front of every archive: prints that the installer unpacks it and ends.
std::span<const uint8_t> dos_stub();

// One member, compressed once when it is made so that its stored size is known for packing.
struct Member {
    std::string name;  // "HXMAIN.TXT", "HELP/HXHELP.HLP", "HELP/"
    bool directory = false;
    uint16_t method = 0;  // 0 stored, 8 deflated
    uint16_t flags = 0;   // general-purpose bits (how some methods were set)
    uint32_t crc = 0;
    uint32_t size = 0;          // uncompressed
    std::vector<uint8_t> data;  // as stored in the archive
    uint16_t dos_time = 0;
    uint16_t dos_date = 0;
};

// A file member from `contents` (deflated when that is smaller), dated `mtime`.
Member file_member(std::string name, std::span<const uint8_t> contents,
                   std::filesystem::file_time_type mtime);
Member directory_member(std::string name, std::filesystem::file_time_type mtime);

// Bytes a member adds to an archive (local header, data, central directory record).
std::size_t member_cost(const Member& member);
// Bytes of an archive with no members: the stub and the end of central directory record.
std::size_t archive_base_cost();

// The complete archive file.
std::vector<uint8_t> build_archive(const std::vector<Member>& members);

}  // namespace mkdisks
