// The libarchive adapter (archive_source.h): libarchive reads the view through these callbacks,
// and our decoders read the file itself at the offsets the layout check found.
#include "archive_source.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pc/dos.h"
#include "pc/dosfs.h"

namespace pc::sfx {

ArchiveSource::~ArchiveSource() {
    if (handle_ >= 0) dos::close(handle_);
}

Result<void> ArchiveSource::open(int handle) {
    handle_ = handle;
    const long long size = handle_ >= 0 ? dosfs::file_size(handle_) : -1;
    if (size < 0) return pc::fail(std::strerror(errno));
    const sfxzip::ReadAt read = [h = handle_](std::uint64_t at, void* buf, std::size_t len) {
        return dosfs::read_at(h, at, buf, len);
    };
    auto layout = sfxzip::check(read, static_cast<std::uint64_t>(size));
    if (!layout) return layout.failure();
    layout_ = std::move(*layout);
    return {};
}

Result<ArchivePtr> ArchiveSource::reader() {
    ArchivePtr a(archive_read_new());
    // Seekable ZIP reading starts from the end of central directory record and the offsets
    // in it, so the DOS program in front of the ZIP is simply skipped.
    archive_read_support_format_zip_seekable(a.get());
    pos_ = 0;
    archive_read_set_callback_data(a.get(), this);
    archive_read_set_read_callback(a.get(), &ArchiveSource::read);
    archive_read_set_seek_callback(a.get(), &ArchiveSource::seek);
    archive_read_set_skip_callback(a.get(), &ArchiveSource::skip);
    if (archive_read_open1(a.get()) != ARCHIVE_OK) {
        const char* why = archive_error_string(a.get());
        return pc::fail(why ? why : "not a ZIP archive");
    }
    return a;
}

bool ArchiveSource::read_at(std::uint64_t at, unsigned char* buf, std::size_t len) const {
    while (len > 0) {
        const long long n = dosfs::read_at(handle_, at, buf, len);
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        buf += n;
        at += static_cast<std::uint64_t>(n);
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

la_ssize_t ArchiveSource::read(archive* a, void* data, const void** out) {
    auto* self = static_cast<ArchiveSource*>(data);
    const std::uint64_t left = self->size() - std::min(self->pos_, self->size());
    const std::uint64_t from = self->in_file(self->pos_);
    // One piece of the file at a time: up to what the view skips, or from its end.
    const std::uint64_t piece =
        from < self->layout_.skip_from ? self->layout_.skip_from - from : left;
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>({left, piece, kChunk}));
    const long long n = want ? dosfs::read_at(self->handle_, from, self->buffer_.data(), want) : 0;
    if (n < 0) {
        archive_set_error(a, errno, "cannot read the archive: %s", std::strerror(errno));
        return -1;
    }
    // The comment length reads as 0: the comment is left out of the view.
    const std::uint64_t at = self->layout_.comment_length_at - self->layout_.start -
                             (self->layout_.skip_to - self->layout_.skip_from);
    for (std::uint64_t i = at; i < at + 2; ++i)
        if (i >= self->pos_ && i < self->pos_ + static_cast<std::uint64_t>(n))
            self->buffer_[i - self->pos_] = 0;
    self->pos_ += static_cast<std::uint64_t>(n);
    *out = self->buffer_.data();
    return n;
}

la_int64_t ArchiveSource::seek(archive*, void* data, la_int64_t offset, int whence) {
    auto* self = static_cast<ArchiveSource*>(data);
    const auto end = static_cast<la_int64_t>(self->size());
    la_int64_t to = whence == SEEK_SET   ? offset
                    : whence == SEEK_CUR ? static_cast<la_int64_t>(self->pos_) + offset
                                         : end + offset;
    if (to < 0) return ARCHIVE_FATAL;
    self->pos_ = static_cast<std::uint64_t>(std::min(to, end));
    return static_cast<la_int64_t>(self->pos_);
}

la_int64_t ArchiveSource::skip(archive*, void* data, la_int64_t request) {
    auto* self = static_cast<ArchiveSource*>(data);
    const auto left = static_cast<la_int64_t>(self->size() - std::min(self->pos_, self->size()));
    const la_int64_t n = std::clamp<la_int64_t>(request, 0, left);
    self->pos_ += static_cast<std::uint64_t>(n);
    return n;
}

}  // namespace pc::sfx
