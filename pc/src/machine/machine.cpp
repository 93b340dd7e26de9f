// The shared machine file: creating it (dosrun), attaching to it (programs), and the small
// operations on its drive table, path pool and environment. Drive numbers here count A as 0.
#include "pc/machine.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "../dos/drives/disk.h"
#include "pc/cell.h"
#include "pc/trace.h"

namespace pc {

namespace {

MachineState* g_machine = nullptr;

MachineState* map_file(int fd) {
    void* p = mmap(nullptr, sizeof(MachineState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return nullptr;
    return static_cast<MachineState*>(p);
}

}  // namespace

MachineState& machine() {
    if (!g_machine) {
        if (auto attached = attach(); !attached) {
            std::fprintf(stderr, "%s\n", attached.why().c_str());
            std::_Exit(125);
        }
    }
    return *g_machine;
}

bool attached() {
    return g_machine != nullptr;
}

Result<void> attach() {
    if (g_machine) return {};
    const char* file = std::getenv(kMachineEnv);
    if (!file || !*file)
        return fail("this program runs only inside the DOS machine: start it with dosrun");
    int fd = ::open(file, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return fail(std::string("cannot open the machine ") + file + ": " + std::strerror(errno));
    struct stat st {};
    MachineState* m = nullptr;
    if (fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) >= sizeof(MachineState))
        m = map_file(fd);
    ::close(fd);
    if (!m || m->magic != kMagic || m->layout_version != kLayoutVersion) {
        if (m) munmap(m, sizeof(MachineState));
        return fail(std::string("not a machine of this dosrun: ") + file);
    }
    g_machine = m;
    return {};
}

Result<MachineState*> create_machine(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(file.string() + ": " + std::strerror(errno));
    if (ftruncate(fd, sizeof(MachineState)) != 0) {
        int e = errno;
        ::close(fd);
        return fail("ftruncate " + file.string() + ": " + std::strerror(e));
    }
    MachineState* m = map_file(fd);
    int e = errno;
    ::close(fd);
    if (!m) return fail("mmap " + file.string() + ": " + std::strerror(e));
    if (g_machine) munmap(g_machine, sizeof(MachineState));
    g_machine = m;
    // The file is zero-filled: only what is not zero at power-on is set here.
    for (auto& row : m->cells)
        for (auto& cell : row) cell = pc::kBlankCell;
    m->cursor_x = 1;
    m->cursor_y = 1;
    m->dos_major = 5;
    m->dos_minor = 0;
    m->memory_kb = 640;
    for (auto& d : m->drives) std::strcpy(d.cwd, "\\");
    m->magic = kMagic;
    m->layout_version = kLayoutVersion;
    return m;
}

Result<uint32_t> pool_add(std::string_view host_path) {
    MachineState& m = machine();
    if (m.pool_used + host_path.size() + 1 > kPoolSize)
        return fail("too many or too long drive paths");
    uint32_t at = m.pool_used;
    std::memcpy(m.path_pool + at, host_path.data(), host_path.size());
    m.path_pool[at + host_path.size()] = '\0';
    m.pool_used += static_cast<uint32_t>(host_path.size() + 1);
    return at;
}

const char* pool_str(uint32_t offset) {
    return machine().path_pool + offset;
}

std::optional<std::filesystem::path> drive_root(int drive) {
    if (drive < 0 || drive >= kDrives) return std::nullopt;
    const Drive& d = machine().drives[drive];
    if (d.kind == DriveKind::None || d.current_disk == 0 || d.current_disk > d.disk_count)
        return std::nullopt;
    return std::filesystem::path(pool_str(d.disk_path[d.current_disk - 1]));
}

std::string disk_name(int drive, int disk) {
    if (drive < 0 || drive >= kDrives) return {};
    const Drive& d = machine().drives[drive];
    if (d.kind == DriveKind::None || disk < 1 || disk > d.disk_count) return {};
    const uint32_t shown = d.disk_shown[disk - 1];
    if (shown != 0 && (d.archive_disks >> (disk - 1) & 1)) return pool_str(shown - 1);
    const std::filesystem::path path(pool_str(d.disk_path[disk - 1]));
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec))
        if (auto volume = dosfs::detail::volume_at(path); volume && !(*volume)->label().empty())
            return (*volume)->label();
    if (shown != 0) return pool_str(shown - 1);
    return path.filename().string();
}

namespace {

// Finds NAME= in the block; returns the offset of the entry or -1. Names compare upper case.
long env_find(const MachineState& m, std::string_view name) {
    std::size_t i = 0;
    while (i < kEnvSize && m.env[i]) {
        std::string_view entry(m.env + i);
        auto eq = entry.find('=');
        if (eq != std::string_view::npos && eq == name.size()) {
            bool same = true;
            for (std::size_t k = 0; k < eq && same; ++k)
                same = dosfs::upper(entry[k]) == dosfs::upper(name[k]);
            if (same) return static_cast<long>(i);
        }
        i += entry.size() + 1;
    }
    return -1;
}

std::size_t env_end(const MachineState& m) {
    std::size_t i = 0;
    while (i < kEnvSize && m.env[i]) i += std::strlen(m.env + i) + 1;
    return i;
}

}  // namespace

std::optional<std::string> env_get(std::string_view name) {
    const MachineState& m = machine();
    long at = env_find(m, name);
    if (at < 0) return std::nullopt;
    std::string_view entry(m.env + at);
    return std::string(entry.substr(name.size() + 1));
}

void env_unset(std::string_view name) {
    MachineState& m = machine();
    long at = env_find(m, name);
    if (at < 0) return;
    std::size_t len = std::strlen(m.env + at) + 1;
    std::size_t end = env_end(m);
    std::memmove(m.env + at, m.env + at + len, end - at - len);
    std::memset(m.env + end - len, 0, len);
}

bool env_set(std::string_view name, std::string_view value) {
    MachineState& m = machine();
    env_unset(name);
    std::size_t end = env_end(m);
    std::size_t need = name.size() + 1 + value.size() + 1;
    if (end + need + 1 > kEnvSize) return false;
    std::string entry = dosfs::upper(name);
    entry += '=';
    entry += value;
    std::memcpy(m.env + end, entry.c_str(), entry.size() + 1);
    m.env[end + entry.size() + 1] = '\0';
    return true;
}

void insert_disk(int drive, int disk) {
    MachineState& m = machine();
    if (drive < 0 || drive >= kDrives) return;
    Drive& d = m.drives[drive];
    if (disk < 0 || disk > d.disk_count) return;
    d.current_disk = static_cast<uint8_t>(disk);
    std::strcpy(d.cwd, "\\");
    const std::string letter(1, static_cast<char>('A' + drive));
    // A disk of an archive is named: its number alone does not say which file it is.
    if (disk > 0 && (d.archive_disks >> (disk - 1) & 1) && d.disk_shown[disk - 1] != 0)
        trace("disk", {{"drive", json_string(letter)},
                       {"disk", json_int(disk)},
                       {"name", json_string(pool_str(d.disk_shown[disk - 1] - 1))}});
    else
        trace("disk", {{"drive", json_string(letter)}, {"disk", json_int(disk)}});
}

void futex_wait(std::atomic<uint32_t>& word, uint32_t expected, int timeout_ms) {
    timespec ts{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT, expected,
            timeout_ms >= 0 ? &ts : nullptr, nullptr, 0);
}

void futex_wake(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE, INT_MAX, nullptr, nullptr,
            0);
}

void notify_controller() {
    MachineState& m = machine();
    m.events.fetch_add(1);
    futex_wake(m.events);
}

void images_changed() {
    if (attached()) machine().image_generation.fetch_add(1, std::memory_order_seq_cst);
}

uint32_t images_generation() {
    return attached() ? machine().image_generation.load(std::memory_order_seq_cst) : 0;
}

void notify_screen_changed(MachineState& m) {
    // Pairs with dosrun's store of controller_idle and its second look at the screen: one of
    // the two sides sees the other's write (both sequentially consistent).
    if (m.controller_idle.load(std::memory_order_seq_cst) == 0) return;
    if (m.controller_idle.exchange(0, std::memory_order_seq_cst) == 0) return;
    m.events.fetch_add(1, std::memory_order_seq_cst);
    futex_wake(m.events);
}

struct timespec machine_clock() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (attached()) now.tv_sec += static_cast<std::time_t>(machine().clock_offset.load());
    return now;
}

void set_machine_clock(std::time_t when) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    machine().clock_offset.store(static_cast<int64_t>(when) - static_cast<int64_t>(now.tv_sec));
}

}  // namespace pc
