// The libarchive adapter of the unpacker: the archive file, checked as a ZIP (sfx_zip.h), as
// libarchive reads it. Offsets are in the archive file unless said to be in the view.
#pragma once

#include <archive.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sfx_zip.h"

namespace pc::sfx {

// What is read of the archive and written of an entry at a time: large files go in a quarter
// of the calls of 16 KB pieces.
inline constexpr std::size_t kChunk = 64 * 1024;

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

// The archive file as libarchive reads it: the checked ZIP layout's view (from where the offsets
// count up to the end record, its comment not counted, nothing between the central directory and
// the record), so that a comment of any length leaves the record where the reader looks for it.
class ArchiveSource {
  public:
    ArchiveSource() = default;
    ArchiveSource(const ArchiveSource&) = delete;
    ArchiveSource& operator=(const ArchiveSource&) = delete;
    ~ArchiveSource();

    // Takes `handle`, the archive opened for reading (a DOS handle, or a host descriptor).
    Result<void> open(int handle);

    // A reader of the view, opened; the reason when libarchive refuses it.
    Result<ArchivePtr> reader();

    // The entries as the central directory lists them, in the order the reader meets them.
    const std::vector<sfxzip::Entry>& entries() const { return layout_.entries; }

    // `len` bytes of the file from `at`; false (errno set) when they cannot be read.
    bool read_at(std::uint64_t at, unsigned char* buf, std::size_t len) const;

  private:
    // Positions are in the view: 0 is the layout's start, and what it skips is not there.
    std::uint64_t size() const {
        return layout_.end - layout_.start - (layout_.skip_to - layout_.skip_from);
    }
    std::uint64_t in_file(std::uint64_t pos) const {
        const std::uint64_t at = layout_.start + pos;
        return at < layout_.skip_from ? at : at + (layout_.skip_to - layout_.skip_from);
    }

    static la_ssize_t read(archive* a, void* data, const void** out);
    static la_int64_t seek(archive*, void* data, la_int64_t offset, int whence);
    static la_int64_t skip(archive*, void* data, la_int64_t request);

    int handle_ = -1;
    sfxzip::Layout layout_;
    std::uint64_t pos_ = 0;
    std::vector<char> buffer_ = std::vector<char>(kChunk);  // off the stack: it is large
};

}  // namespace pc::sfx
