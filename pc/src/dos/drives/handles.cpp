// The process's open files by DOS handle, and host descriptors as open files. A handle is the
// number of a host descriptor: the file's own on a host folder (so that it can be handed to a
// child as its standard output), a spare one that only numbers it otherwise. Handles the
// services did not open (the standard ones, a descriptor handed in) are host descriptors.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>

#include "drive.h"
#include "pc/dos.h"

namespace pc::dosfs {

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

int Fd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

}  // namespace pc::dosfs

namespace pc::drives {

namespace {

int fail(int code) {
    dos::doserrno = code;
    return -1;
}

class HostFile : public OpenFile {
  public:
    HostFile(int fd, bool owned, Known known = {}) : fd_(fd), owned_(owned), known_(known) {}
    ~HostFile() override {
        if (owned_ && fd_ >= 0) ::close(fd_);
    }
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;

    int number() const override { return fd_; }
    int host_fd() const override { return fd_; }

    int read(void* buf, unsigned len) override {
        for (;;) {
            ssize_t n = ::read(fd_, buf, len);
            if (n >= 0) return static_cast<int>(n);
            if (errno != EINTR) return fail(dosfs::dos_error_of(errno));
        }
    }

    long long read_at(std::uint64_t offset, void* buf, std::size_t len) override {
        auto* p = static_cast<char*>(buf);
        std::size_t done = 0;
        while (done < len) {
            ssize_t n = ::pread(fd_, p + done, len - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(dosfs::dos_error_of(errno));
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        return static_cast<long long>(done);
    }

    int write(const void* buf, unsigned len) override {
        const char* p = static_cast<const char*>(buf);
        unsigned done = 0;
        while (done < len) {
            ssize_t n = ::write(fd_, p + done, len - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                int e = n == 0 ? ENOSPC : errno;
                dos::doserrno = e == EBADF ? dos::E_INVALID_HANDLE : dosfs::dos_error_of(e);
                if (dos::doserrno == dos::E_ACCESS_DENIED) dos::doserrno = dos::E_WRITE_FAULT;
                return -1;
            }
            done += static_cast<unsigned>(n);
        }
        return static_cast<int>(done);
    }

    long long seek(long long offset, int whence) override {
        off_t pos = ::lseek(fd_, static_cast<off_t>(offset), whence);
        if (pos < 0) return fail(errno == EBADF ? dos::E_INVALID_HANDLE : dos::E_INVALID_FUNCTION);
        return pos;
    }

    long long length() override {
        struct stat st;
        if (::fstat(fd_, &st) != 0) return fail(dos::E_INVALID_HANDLE);
        return st.st_size;
    }

    int truncate_here() override {
        off_t pos = ::lseek(fd_, 0, SEEK_CUR);
        if (pos < 0 || ::ftruncate(fd_, pos) != 0) return fail(dosfs::dos_error_of(errno));
        return 0;
    }

    int stamp(FileStamp& out) override {
        if (known_.times) {
            out = *known_.times;
            return 0;
        }
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return dosfs::dos_error_of(errno);
        out.mode = st.st_mode & 07777;
        out.accessed = st.st_atim;
        out.modified = st.st_mtim;
        return 0;
    }

    int set_stamp(const FileStamp& s) override {
        if (known_.mode != s.mode) ::fchmod(fd_, static_cast<mode_t>(s.mode));
        known_ = {};
        const timespec times[2] = {s.accessed, s.modified};
        ::futimens(fd_, times);
        return 0;
    }

    void hold() override { ::flock(fd_, LOCK_EX); }
    void abandon() override { owned_ = false; }

  private:
    int fd_;
    bool owned_;
    Known known_;
};

// The table by handle number, in chunks that never move once made: a reading thread (the
// unpacker's) may look up its file while this thread opens others. Only one thread opens and
// closes files.
constexpr std::size_t kChunk = 1024;
constexpr std::size_t kChunks = 1024;
using Chunk = std::array<std::unique_ptr<OpenFile>, kChunk>;
std::array<std::atomic<Chunk*>, kChunks> g_chunks{};

std::unique_ptr<OpenFile>* slot(int handle, bool make) {
    if (handle < 0 || static_cast<std::size_t>(handle) >= kChunk * kChunks) return nullptr;
    std::atomic<Chunk*>& chunk = g_chunks[static_cast<std::size_t>(handle) / kChunk];
    Chunk* c = chunk.load(std::memory_order_acquire);
    if (!c && make) {
        c = new Chunk;  // kept to the process's end
        chunk.store(c, std::memory_order_release);
    }
    return c ? &(*c)[static_cast<std::size_t>(handle) % kChunk] : nullptr;
}

}  // namespace

std::unique_ptr<OpenFile> host_file(int fd, bool owned) {
    return std::make_unique<HostFile>(fd, owned);
}

std::unique_ptr<OpenFile> host_file(int fd, const Known& known) {
    return std::make_unique<HostFile>(fd, true, known);
}

int install(std::unique_ptr<OpenFile> file) {
    const int n = file->number();
    std::unique_ptr<OpenFile>* at = slot(n, true);
    // A number handed out again was closed elsewhere: what had it is let go, closing nothing.
    if (*at) (*at)->abandon();
    *at = std::move(file);
    return n;
}

OpenFile* file_of(int handle) {
    std::unique_ptr<OpenFile>* at = slot(handle, false);
    return at ? at->get() : nullptr;
}

std::unique_ptr<OpenFile> take(int handle) {
    std::unique_ptr<OpenFile>* at = slot(handle, false);
    return at ? std::move(*at) : nullptr;
}

int open_null_device(int access) {
    int host = O_RDONLY;
    if (access & dos::o_rdwr)
        host = O_RDWR;
    else if (access & dos::o_wronly)
        host = O_WRONLY;
    int fd = ::open("/dev/null", host | O_CLOEXEC);
    if (fd < 0) return fail(dos::E_ACCESS_DENIED);
    return install(host_file(fd));
}

int close_host(int handle) {
    if (::close(handle) != 0 && errno == EBADF) return fail(dos::E_INVALID_HANDLE);
    return 0;
}

int spare_number() {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(dosfs::dos_error_of(errno));
    return fd;
}

}  // namespace pc::drives

namespace pc::dosfs {

long long read_at(int handle, std::uint64_t offset, void* buf, std::size_t len) {
    if (drives::OpenFile* f = drives::file_of(handle)) return f->read_at(offset, buf, len);
    return drives::host_file(handle, false)->read_at(offset, buf, len);
}

long long file_size(int handle) {
    if (drives::OpenFile* f = drives::file_of(handle)) return f->length();
    return drives::host_file(handle, false)->length();
}

}  // namespace pc::dosfs
