// The redo journal's format, its checks and its replay (see fat_journal.h), recover(), and the
// write-back of an emulator's copy through it.
#include "fat_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>

#include "pc/dosfs.h"
#include "pc/fat_writer.h"
#include "pc/machine.h"

namespace fs = std::filesystem;

namespace pc::image {

namespace {

std::function<int()>& write_hook() {
    static std::function<int()> hook;
    return hook;
}

// For the tests of whole installations killed at every write: DOSRUN_TEST_IMAGE_KILL=NAME:N
// makes the program NAME of the machine ("MSTADD.EXE", the last part of its DOS path) kill
// itself with SIGKILL just before its N-th change of an image or journal. 0 when not asked.
long kill_countdown() {
    const char* ask = std::getenv("DOSRUN_TEST_IMAGE_KILL");
    const char* prog = std::getenv(kProgramEnv);
    if (!ask || !prog) return 0;
    const std::string_view a(ask), p(prog);
    const auto colon = a.rfind(':');
    const auto slash = p.rfind('\\');
    if (colon == std::string_view::npos ||
        a.substr(0, colon) != (slash == std::string_view::npos ? p : p.substr(slash + 1)))
        return 0;
    return std::atol(ask + colon + 1);
}

void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void put64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint64_t get64(const uint8_t* p) {
    return static_cast<uint64_t>(get32(p)) | static_cast<uint64_t>(get32(p + 4)) << 32;
}

}  // namespace

void set_write_hook(std::function<int()> hook) {
    write_hook() = std::move(hook);
}

fs::path journal_path(const fs::path& image) {
    fs::path j = image;
    j += ".dosrun-journal";
    return j;
}

namespace journal {

// Eight bytes a step with eight tables (table k: a byte followed by k zero bytes), as every
// block a commit writes is checked: a byte at a time costs a tenth of a commit.
uint32_t crc32(const void* data, std::size_t n, uint32_t crc) {
    using Tables = std::array<std::array<uint32_t, 256>, 8>;
    static const Tables t = [] {
        Tables t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (std::size_t k = 1; k < 8; ++k)
                t[k][i] = t[0][t[k - 1][i] & 0xff] ^ (t[k - 1][i] >> 8);
        return t;
    }();
    const auto* p = static_cast<const uint8_t*>(data);
    crc = ~crc;
    for (; n >= 8; n -= 8, p += 8) {
        const uint32_t lo = crc ^ get32(p), hi = get32(p + 4);
        crc = t[7][lo & 0xff] ^ t[6][(lo >> 8) & 0xff] ^ t[5][(lo >> 16) & 0xff] ^ t[4][lo >> 24] ^
              t[3][hi & 0xff] ^ t[2][(hi >> 8) & 0xff] ^ t[1][(hi >> 16) & 0xff] ^ t[0][hi >> 24];
    }
    for (; n > 0; --n, ++p) crc = t[0][(crc ^ *p) & 0xff] ^ (crc >> 8);
    return ~crc;
}

std::string index_and_trailer(const std::vector<Block>& blocks, uint64_t image_bytes) {
    std::string out;
    out.reserve(blocks.size() * kIndexEntryBytes + kTrailerBytes);
    for (const Block& b : blocks) {
        put64(out, b.image_at);
        put32(out, b.length);
        put64(out, b.journal_at);
        put32(out, b.crc);
    }
    const uint32_t index_crc = crc32(out.data(), out.size());
    std::string trailer;
    put32(trailer, kTrailerMagic);
    put32(trailer, static_cast<uint32_t>(blocks.size()));
    put32(trailer, index_crc);
    put64(trailer, image_bytes);
    put32(trailer, crc32(trailer.data(), trailer.size()));
    return out + trailer;
}

int hooked() {
    static long countdown = kill_countdown();
    if (countdown > 0 && --countdown == 0) ::raise(SIGKILL);
    if (write_hook()) {
        if (int e = write_hook()()) {
            errno = e;
            return -1;
        }
    }
    return 0;
}

ssize_t pwrite_all(int fd, const void* data, std::size_t n, uint64_t at) {
    if (hooked() != 0) return -1;
    const auto* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < n) {
        ssize_t w = ::pwrite(fd, p + done, n - done, static_cast<off_t>(at + done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return -1;
        if (w == 0) {
            errno = ENOSPC;
            return -1;
        }
        done += static_cast<std::size_t>(w);
    }
    return static_cast<ssize_t>(done);
}

bool pread_all(int fd, void* data, std::size_t n, uint64_t at) {
    auto* p = static_cast<char*>(data);
    while (n > 0) {
        ssize_t r = ::pread(fd, p, n, static_cast<off_t>(at));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        at += static_cast<uint64_t>(r);
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

int truncate_file(int fd, uint64_t size) {
    if (hooked() != 0) return -1;
    return ::ftruncate(fd, static_cast<off_t>(size));
}

int unlink_file(const fs::path& file) {
    if (hooked() != 0) return -1;
    return ::unlink(file.c_str());
}

State inspect(int journal_fd, uint64_t image_bytes, std::vector<Block>& blocks) {
    blocks.clear();
    struct stat st;
    if (::fstat(journal_fd, &st) != 0 || st.st_size == 0) return State::None;
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size < kHeaderBytes + kTrailerBytes) return State::Incomplete;
    char header[kHeaderBytes];
    uint8_t trailer[kTrailerBytes];
    if (!pread_all(journal_fd, header, sizeof header, 0) ||
        std::memcmp(header, kHeader, kHeaderBytes) != 0 ||
        !pread_all(journal_fd, trailer, sizeof trailer, size - kTrailerBytes))
        return State::Incomplete;
    if (get32(trailer) != kTrailerMagic || crc32(trailer, 20) != get32(trailer + 20) ||
        get64(trailer + 12) != image_bytes)
        return State::Incomplete;
    const uint32_t count = get32(trailer + 4);
    const uint64_t index_bytes = static_cast<uint64_t>(count) * kIndexEntryBytes;
    if (index_bytes > size - kHeaderBytes - kTrailerBytes) return State::Incomplete;
    const uint64_t index_at = size - kTrailerBytes - index_bytes;
    std::vector<uint8_t> index(index_bytes);
    if (!pread_all(journal_fd, index.data(), index.size(), index_at) ||
        crc32(index.data(), index.size()) != get32(trailer + 8))
        return State::Incomplete;
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = index.data() + i * kIndexEntryBytes;
        Block b{get64(e), get32(e + 8), get64(e + 12), get32(e + 20)};
        if (b.journal_at < kHeaderBytes || b.journal_at > index_at ||
            b.length > index_at - b.journal_at || b.image_at > image_bytes ||
            b.length > image_bytes - b.image_at)
            return State::Incomplete;
        bytes.resize(b.length);
        if (!pread_all(journal_fd, bytes.data(), b.length, b.journal_at) ||
            crc32(bytes.data(), b.length) != b.crc)
            return State::Incomplete;
        blocks.push_back(b);
    }
    return State::Complete;
}

int apply(int journal_fd, int image_fd, const std::vector<Block>& blocks) {
    std::vector<uint8_t> bytes;
    for (const Block& b : blocks) {
        bytes.resize(b.length);
        if (!pread_all(journal_fd, bytes.data(), b.length, b.journal_at)) return EIO;
        if (pwrite_all(image_fd, bytes.data(), b.length, b.image_at) < 0) return errno;
    }
    return 0;
}

}  // namespace journal

Result<void> recover(const fs::path& image) {
    const fs::path jpath = journal_path(image);
    int jfd = ::open(jpath.c_str(), O_RDONLY | O_CLOEXEC);
    if (jfd < 0) return {};  // nothing was left
    // A program that lives holds its transaction's journal locked: the image is as committed
    // until it commits, and it is not ours to touch.
    if (::flock(jfd, LOCK_EX | LOCK_NB) != 0) {
        ::close(jfd);
        return {};
    }
    struct stat st;
    std::vector<journal::Block> blocks;
    journal::State state = journal::State::Incomplete;
    if (::stat(image.c_str(), &st) == 0)
        state = journal::inspect(jfd, static_cast<uint64_t>(st.st_size), blocks);
    if (state == journal::State::Complete) {
        int ifd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
        int e = ifd < 0 ? errno : journal::apply(jfd, ifd, blocks);
        if (ifd >= 0) ::close(ifd);
        if (e != 0) {
            ::close(jfd);
            return pc::fail("its journal " + jpath.filename().string() +
                            " holds writes that cannot be completed (" + std::strerror(e) + ")");
        }
    }
    // Empty or incomplete: the image was never touched by it. Where it cannot be removed it is
    // left for a later mount, which finds the same again (the image's size is part of the
    // check). A writer that had it open between two transactions opens a new one.
    journal::unlink_file(jpath);
    ::close(jfd);
    return {};
}

Result<uint64_t> write_back(const fs::path& image, const fs::path& copy, uint64_t copy_offset,
                            const std::function<void()>& completing) {
    // What a killed program left goes in first: the image is then as last committed, which is
    // what the copy was made from.
    if (auto recovered = recover(image); !recovered) return recovered.failure();
    dosfs::Fd image_fd(::open(image.c_str(), O_RDWR | O_CLOEXEC));
    if (!image_fd) return pc::fail(std::strerror(errno));
    dosfs::Fd copy_fd(::open(copy.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat image_st, copy_st;
    if (!copy_fd || ::fstat(copy_fd.get(), &copy_st) != 0 ||
        ::fstat(image_fd.get(), &image_st) != 0)
        return pc::fail(std::string("its copy cannot be read: ") + std::strerror(errno));
    const auto image_bytes = static_cast<uint64_t>(image_st.st_size);
    if (static_cast<uint64_t>(copy_st.st_size) < copy_offset + image_bytes)
        return pc::fail("its copy is shorter than the image");

    // Sectors that differ, runs of them with gaps of a few equal sectors between joined (fewer
    // blocks in the index), one block at most per piece read.
    constexpr std::size_t kPiece = 1 << 20;
    constexpr std::size_t kSector = 512;
    constexpr std::size_t kJoinedGap = 32 * kSector;
    const fs::path jpath = journal_path(image);
    dosfs::Fd journal_fd;
    uint64_t journal_end = 0;
    std::vector<journal::Block> blocks;
    uint64_t changed = 0;
    auto give_up = [&](const std::string& reason) {
        // Incomplete: the image never saw it.
        if (journal_fd) journal::unlink_file(jpath);
        return pc::fail(reason);
    };
    auto put = [&](const uint8_t* bytes, std::size_t n, uint64_t image_at) {
        if (!journal_fd) {
            journal_fd = dosfs::Fd(::open(jpath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
            if (!journal_fd) return false;
            // Recovery leaves a locked journal alone while it is being written.
            const int fd = journal_fd.get();
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || journal::truncate_file(fd, 0) != 0 ||
                journal::pwrite_all(fd, journal::kHeader, journal::kHeaderBytes, 0) < 0)
                return false;
            journal_end = journal::kHeaderBytes;
        }
        if (journal::pwrite_all(journal_fd.get(), bytes, n, journal_end) < 0) return false;
        blocks.push_back(
            {image_at, static_cast<uint32_t>(n), journal_end, journal::crc32(bytes, n)});
        journal_end += n;
        changed += n;
        return true;
    };
    // A piece that is a hole in both files is zeros in both: not read (a hard-disk image is
    // mostly empty, and so is its copy).
    auto hole = [](int fd, uint64_t at, uint64_t n) {
        const off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
        return data < 0 ? errno == ENXIO : static_cast<uint64_t>(data) >= at + n;
    };
    std::vector<uint8_t> was(kPiece), now(kPiece);
    for (uint64_t at = 0; at < image_bytes; at += kPiece) {
        const auto n = static_cast<std::size_t>(std::min<uint64_t>(kPiece, image_bytes - at));
        const bool copy_hole = hole(copy_fd.get(), copy_offset + at, n);
        if (copy_hole && hole(image_fd.get(), at, n)) continue;
        if (!journal::pread_all(image_fd.get(), was.data(), n, at))
            return give_up(std::string("it cannot be read: ") + std::strerror(errno));
        if (copy_hole)
            std::fill_n(now.begin(), n, uint8_t{0});
        else if (!journal::pread_all(copy_fd.get(), now.data(), n, copy_offset + at))
            return give_up(std::string("its copy cannot be read: ") + std::strerror(errno));
        std::size_t run_start = 0, run_end = 0;  // run_end 0: no run open
        for (std::size_t s = 0; s < n; s += kSector) {
            const std::size_t len = std::min(kSector, n - s);
            if (std::memcmp(was.data() + s, now.data() + s, len) == 0) continue;
            if (run_end != 0 && s - run_end > kJoinedGap) {
                if (!put(now.data() + run_start, run_end - run_start, at + run_start))
                    return give_up(std::string("its journal cannot be written: ") +
                                   std::strerror(errno));
                run_end = 0;
            }
            if (run_end == 0) run_start = s;
            run_end = s + len;
        }
        if (run_end != 0 && !put(now.data() + run_start, run_end - run_start, at + run_start))
            return give_up(std::string("its journal cannot be written: ") + std::strerror(errno));
    }
    if (blocks.empty()) return uint64_t{0};

    completing();
    const std::string tail = journal::index_and_trailer(blocks, image_bytes);
    if (journal::pwrite_all(journal_fd.get(), tail.data(), tail.size(), journal_end) < 0)
        return give_up(std::string("its journal cannot be written: ") + std::strerror(errno));
    // Complete: from here on a failure leaves it to recovery, which copies it in again.
    if (int e = journal::apply(journal_fd.get(), image_fd.get(), blocks))
        return pc::fail(std::string("it cannot be written (") + std::strerror(e) +
                        "); its journal is copied in at its next mount");
    journal::unlink_file(jpath);
    return changed;
}

}  // namespace pc::image
