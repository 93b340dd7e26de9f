// The hand-over to a DOS emulator: the configuration and wrapper written from the machine's
// state, the emulator's start and end, and the terminal's hand-over with dosrun through the
// machine's shared words. Host paths here; DOS paths as the emulator's shell reads them.
#include "pc/emulator.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "pc/dos.h"
#include "pc/dosfs.h"
#include "pc/fat_image.h"
#include "pc/fat_writer.h"
#include "pc/local_zone.h"
#include "pc/machine.h"
#include "pc/mount.h"

extern char** environ;

namespace fs = std::filesystem;

namespace pc::emulator {

namespace {

constexpr int kCannotRun = 126;
// DOSBox 0.74 reads floppy images by their size; anything larger is a hard disk to it.
constexpr uint64_t kLargestFloppy = 2949120;

// The hard-disk geometry of a partitioned copy: 16 heads, 63 sectors a track, the partition
// from the second track on, as DOS's FDISK lays a disk out.
constexpr unsigned kHeads = 16;
constexpr unsigned kTrackSectors = 63;

std::string letter_of(int drive) {
    return std::string(1, static_cast<char>('A' + drive));
}

// A host path as one word of a mount line; nullopt for one the emulator's shell would take
// apart (a quote, or '%', which its batch files expand).
std::optional<std::string> quoted(const fs::path& host) {
    const std::string s = host.string();
    if (s.find_first_of("\"%\r\n") != std::string::npos) return std::nullopt;
    return "\"" + s + "\"";
}

bool is_file(const fs::path& host) {
    struct stat st;
    return ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A hard-disk image whose first sector is a partition table rather than a volume's boot
// sector: DOSBox 0.74 mounts only those as hard disks.
bool partitioned(const fs::path& image) {
    unsigned char sector[512] = {};
    std::ifstream in(image, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(sector), sizeof sector)) return false;
    if (sector[510] != 0x55 || sector[511] != 0xAA) return false;
    const bool boot_jump = sector[0] == 0xEB || sector[0] == 0xE9;
    const unsigned bytes_per_sector = sector[11] | sector[12] << 8;
    return !(boot_jump && bytes_per_sector == 512);
}

uint64_t size_of(const fs::path& file) {
    std::error_code ec;
    auto n = fs::file_size(file, ec);
    return ec ? 0 : n;
}

// Lines of a batch file for the emulator's shell.
struct Lines {
    std::string text;
    void add(const std::string& line) { text += line + "\r\n"; }
};

// The environment block's variables, in order.
std::vector<std::pair<std::string, std::string>> variables(const MachineState& m) {
    std::vector<std::pair<std::string, std::string>> out;
    const char* p = m.env;
    const char* end = m.env + sizeof m.env;
    while (p < end && *p) {
        std::string entry(p, strnlen(p, static_cast<std::size_t>(end - p)));
        p += entry.size() + 1;
        auto eq = entry.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        out.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return out;
}

// The ERRORLEVEL as a number in the status file: IF ERRORLEVEL N is true from N up, so the
// first true one from the top names it.
void record_status(Lines& run, const std::string& status_file) {
    for (int n = 255; n >= 1; --n)
        run.add("if errorlevel " + std::to_string(n) + " goto s" + std::to_string(n));
    for (int n = 0; n <= 255; ++n) {
        if (n > 0) run.add(":s" + std::to_string(n));
        run.add("echo " + std::to_string(n) + " > " + status_file);
        run.add("goto done");
    }
    run.add(":done");
}

}  // namespace

uint64_t ImageCopy::offset() const {
    return add_partition_table ? uint64_t{kTrackSectors} * 512 : 0;
}

namespace {

// A path of the machine's pool; empty for an offset outside it.
std::string pooled(const MachineState& m, uint32_t offset) {
    return offset < sizeof m.path_pool ? std::string(m.path_pool + offset) : std::string();
}

// The private drive: the highest letter below Z: that the machine leaves free.
char free_letter(const MachineState& m) {
    for (int d = kSystemDrive - 1; d >= 2; --d)
        if (m.drives[d].kind == DriveKind::None) return static_cast<char>('A' + d);
    return 0;
}

// What the autoexec mounts, drive by drive, and what the plan leaves out or drops meanwhile.
struct Mounts {
    Plan& plan;
    Lines& autoexec;
    const std::string mount_log;
    const fs::path& folder;
    int last_cdrom = -2;

    // A folder. DOSBox writes to every folder it mounts but a CD-ROM drive's, and needs its
    // CD-ROM drives' letters to follow each other.
    void folder_drive(const Drive& drive, int d, const fs::path& inserted) {
        const std::string x = letter_of(d);
        auto path = quoted(inserted);
        if (!path) {
            plan.left_out.push_back(x + ": its folder's name holds a quote or '%'");
            return;
        }
        if (drive.readonly && last_cdrom >= 0 && last_cdrom != d - 1) {
            plan.left_out.push_back(x +
                                    ": read-only, and DOSBox gives read-only folders "
                                    "only to CD-ROM drives of adjacent letters");
            return;
        }
        std::string line = "mount " + x + " " + *path;
        if (drive.readonly) {
            line += " -t cdrom";
            last_cdrom = d;
        } else if (drive.kind == DriveKind::Floppy) {
            line += " -t floppy";
        }
        autoexec.add(line + mount_log);
        if (drive.disk_count > 1)
            plan.left_out.push_back(x +
                                    ": only the disk in it (DOSBox swaps images, not "
                                    "folders)");
    }

    // Images: private copies, the inserted one first, then the rest of the set.
    void image_drive(const MachineState& m, const Drive& drive, int d, const fs::path& inserted) {
        const std::string x = letter_of(d);
        const bool floppy = drive.kind == DriveKind::Floppy;
        std::vector<fs::path> copies;
        bool folders_in_set = false;
        for (int i = 0; i < drive.disk_count; ++i) {
            const int disk = (drive.current_disk - 1 + i) % drive.disk_count;
            const fs::path from = pooled(m, drive.disk_path[disk]);
            if (!is_file(from)) {
                folders_in_set = true;
                continue;
            }
            fs::path to = folder / "images" / (x + std::to_string(disk + 1) + ".IMG");
            const bool kept = image::writes_image(drive, disk + 1, from);
            // Two copies of one image written would each be put back, the second undoing
            // the first: an image DOSBox writes is handed over once.
            const bool twice = std::any_of(
                plan.copies.begin(), plan.copies.end(),
                [&](const ImageCopy& c) { return c.from == from && (c.write_back || kept); });
            if (twice) {
                plan.left_out.push_back(x + ": the image " + from.string() +
                                        " a second time (DOSBox writes it once)");
                if (i == 0) break;  // the disk in the drive: the drive is left out
                continue;
            }
            plan.copies.push_back({from, to, false, x[0], kept});
            // A drive that is written, or would be but for its file; not one the user
            // made read-only (a decoded hard disk is read-only by the machine's choice).
            const bool meant = !floppy || drive.writable != 0;
            if (!kept && meant && (drive.readonly == 0 || drive.disk_shown[disk] != 0) &&
                plan.dropped.find(x[0]) == std::string::npos)
                plan.dropped += x[0];
            copies.push_back(to);
        }
        if (folders_in_set)
            plan.left_out.push_back(x +
                                    ": the folders of its disk set (DOSBox swaps only "
                                    "images)");
        if (copies.empty()) return;
        const uint64_t bytes = size_of(inserted);
        const bool hard_disk = !floppy && bytes > kLargestFloppy;
        const std::string type = hard_disk ? "hdd" : "floppy";
        if (hard_disk && !partitioned(inserted)) plan.copies.back().add_partition_table = true;
        std::string all;
        for (const auto& c : copies) all += " " + *quoted(c);
        // Older DOSBoxes take one floppy image at a time: the inserted one alone is tried
        // after the whole set, and mounts when the set did not.
        autoexec.add("imgmount " + x + all + " -t " + type + mount_log);
        if (copies.size() > 1)
            autoexec.add("imgmount " + x + " " + *quoted(copies.front()) + " -t " + type +
                         mount_log);
    }
};

// The autoexec: the private drive, then every drive the machine has that DOSBox can take.
std::string autoexec_of(const MachineState& m, Plan& plan, const fs::path& folder) {
    const std::string priv(1, plan.private_drive);
    Lines autoexec;
    autoexec.add("@echo off");
    Mounts mounts{plan, autoexec, " >> " + priv + ":\\MOUNTS.TXT", folder};
    autoexec.add("mount " + priv + " " + *quoted(folder / "drive") + mounts.mount_log);
    for (int d = 0; d < kSystemDrive; ++d) {
        const Drive& drive = m.drives[d];
        if (drive.kind == DriveKind::None) continue;
        if (drive.current_disk == 0 || drive.current_disk > drive.disk_count) {
            plan.left_out.push_back(letter_of(d) + ": has no disk in it");
            continue;
        }
        const fs::path inserted = pooled(m, drive.disk_path[drive.current_disk - 1]);
        if (!is_file(inserted))
            mounts.folder_drive(drive, d, inserted);
        else
            mounts.image_drive(m, drive, d, inserted);
    }
    autoexec.add(priv + ":\\" + kWrapperName);
    return autoexec.text;
}

// The program's own line, its input and output redirected to the private drive's files.
std::string program_line(const Request& request, const std::string& priv) {
    std::string tail = request.tail;
    if (auto cr = tail.find('\r'); cr != std::string::npos) tail.resize(cr);
    if (!tail.empty() && tail.front() != ' ' && tail.front() != '\t' && tail.front() != '/')
        tail.insert(tail.begin(), ' ');
    std::string line = request.program + tail;
    if (request.input_file)
        line += " < " + priv + ":\\" + kInputName;
    else if (request.headless)
        line += " < NUL";
    if (request.capture_output) line += " > " + priv + ":\\" + kOutputName;
    return line;
}

// The wrapper: the machine's environment, DOS version and current directories, the program,
// and its status recorded.
std::string wrapper_of(const MachineState& m, const Request& request, Plan& plan) {
    const std::string priv(1, plan.private_drive);
    Lines run;
    run.add("@echo off");
    // The environment is the machine's: the emulator's own extras go.
    bool has_blaster = false;
    for (const auto& [name, value] : variables(m)) {
        if (name == "BLASTER") has_blaster = true;
        if ((name + value).find_first_of("%<>|\"") != std::string::npos) {
            plan.left_out.push_back("the variable " + name +
                                    " (its value holds a character DOSBox's SET cannot take)");
            continue;
        }
        run.add("set " + name + "=" + value);
    }
    if (!has_blaster) run.add("set BLASTER=");
    run.add("ver set " + std::to_string(m.dos_major) + " " + std::to_string(m.dos_minor) +
            " > NUL");
    for (int d = 0; d < kSystemDrive; ++d) {
        const Drive& drive = m.drives[d];
        std::string cwd(drive.cwd, strnlen(drive.cwd, sizeof drive.cwd));
        if (drive.kind == DriveKind::None || cwd.empty() || cwd == "\\") continue;
        run.add("cd " + letter_of(d) + ":" + cwd);
    }
    if (m.current_drive < kSystemDrive && m.drives[m.current_drive].kind != DriveKind::None)
        run.add(letter_of(m.current_drive) + ":");
    run.add(program_line(request, priv));
    record_status(run, priv + ":\\" + kStatusName);
    run.add("exit");
    return run.text;
}

std::string config_of(const Request& request, const std::string& autoexec) {
    std::ostringstream conf;
    conf << "# Written by dosrun for one program; removed when it ends.\n";
    if (request.headless) {
        conf << "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
                "[sblaster]\nsbtype=none\n[gus]\ngus=false\n[midi]\nmpu401=none\n"
                "mididevice=none\n";
    }
    conf << "[autoexec]\n" << autoexec;
    return conf.str();
}

}  // namespace

Plan plan(const MachineState& m, const Request& request, const fs::path& folder) {
    Plan plan;
    plan.private_drive = free_letter(m);
    if (!plan.private_drive) return plan;
    const std::string autoexec = autoexec_of(m, plan, folder);
    plan.wrapper = wrapper_of(m, request, plan);
    plan.config = config_of(request, autoexec);
    return plan;
}

int recorded_status(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    int n = 0, digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4; ++i, ++digits)
        n = n * 10 + (text[i] - '0');
    if (digits == 0 || n > 255) return -1;
    return n;
}

fs::path find_executable(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        auto colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (dir.empty()) continue;
        fs::path candidate = fs::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0 && is_file(candidate)) return candidate;
    }
    return {};
}

namespace {

std::string base_name(const std::string& dos_path) {
    auto at = dos_path.find_last_of("\\/:");
    return at == std::string::npos ? dos_path : dos_path.substr(at + 1);
}

// Said on the machine's screen (where the program's output would have gone) and on the host's
// standard error (headless runs, and dosrun's log in a terminal).
int cannot_run(const std::string& text) {
    dos::fputs((text + "\n").c_str(), dos::std_out());
    dos::fflush(dos::std_out());
    std::fprintf(stderr, "dosrun: %s\n", text.c_str());
    return kCannotRun;
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool write_file(const fs::path& file, std::string_view text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out);
}

void put_chs(unsigned char* at, uint64_t lba) {
    const uint64_t cylinder = std::min<uint64_t>(lba / (kHeads * kTrackSectors), 1023);
    at[0] = static_cast<unsigned char>((lba / kTrackSectors) % kHeads);
    at[1] = static_cast<unsigned char>((lba % kTrackSectors + 1) | ((cylinder >> 2) & 0xC0));
    at[2] = static_cast<unsigned char>(cylinder & 0xFF);
}

// A partition table holding one primary FAT partition of `sectors` sectors at track 1, and
// the zeros up to it; `total` is the whole disk, whole cylinders.
std::string partition_table(uint64_t sectors, uint64_t total, int fat_bits) {
    std::string head(kTrackSectors * 512, '\0');
    auto* mbr = reinterpret_cast<unsigned char*>(head.data());
    unsigned char* entry = mbr + 0x1BE;
    entry[0] = 0x80;
    put_chs(entry + 1, kTrackSectors);
    entry[4] = fat_bits == 12 ? 0x01 : sectors < 65536 ? 0x04 : 0x06;
    put_chs(entry + 5, total - 1);
    for (int i = 0; i < 4; ++i) {
        entry[8 + i] = static_cast<unsigned char>(uint64_t{kTrackSectors} >> (8 * i));
        entry[12 + i] = static_cast<unsigned char>(sectors >> (8 * i));
    }
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    return head;
}

bool write_at(int fd, const char* data, std::size_t n, uint64_t at) {
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, data, n, static_cast<off_t>(at));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<std::size_t>(w);
        at += static_cast<uint64_t>(w);
    }
    return true;
}

// A raw copy of the image's sectors, as the machine reads them (whatever holds them). Runs of
// zeros stay holes in it: a hard-disk image that is mostly empty costs little room or time.
Result<void> copy_image(const ImageCopy& c) {
    auto opened = image::Volume::open(c.from);
    if (!opened) return opened.failure();
    const std::shared_ptr<const image::Volume>& volume = *opened;
    dosfs::Fd out(::open(c.to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out) return pc::fail(std::strerror(errno));
    constexpr unsigned kSectors = 128;  // read at a time
    std::vector<char> buf(kSectors * 512);
    static const std::vector<char> zeros(kSectors * 512, '\0');
    const uint64_t sectors = volume->file_bytes() / 512;
    uint64_t total = sectors * 512;
    if (c.add_partition_table) {
        const uint64_t cylinder = kHeads * kTrackSectors;
        const uint64_t disk = (kTrackSectors + sectors + cylinder - 1) / cylinder * cylinder;
        const std::string table = partition_table(sectors, disk, volume->layout().bits);
        if (!write_at(out.get(), table.data(), table.size(), 0))
            return pc::fail(std::strerror(errno));
        total = disk * 512;
    }
    const uint64_t base = c.offset();
    for (uint64_t at = 0; at < sectors;) {
        const unsigned n = static_cast<unsigned>(std::min<uint64_t>(kSectors, sectors - at));
        const std::size_t bytes = std::size_t{n} * 512;
        if (!volume->read_sectors(at, n, buf.data())) return pc::fail("cannot read its sectors");
        if (std::memcmp(buf.data(), zeros.data(), bytes) != 0 &&
            !write_at(out.get(), buf.data(), bytes, base + at * 512))
            return pc::fail(std::strerror(errno));
        at += n;
    }
    if (::ftruncate(out.get(), static_cast<off_t>(total)) != 0)
        return pc::fail(std::strerror(errno));
    return {};
}

// The folder of the hand-over, inside the machine's own (mode 0700, removed by dosrun too).
class Folder {
  public:
    Folder() {
        const char* machine_file = std::getenv(kMachineEnv);
        fs::path dir =
            machine_file ? fs::path(machine_file).parent_path() : fs::temp_directory_path();
        path_ = dir / ("emulator." + std::to_string(::getpid()));
        std::error_code ec;
        fs::remove_all(path_, ec);
        ok_ = ::mkdir(path_.c_str(), 0700) == 0;
        ok_ = ok_ && fs::create_directory(path_ / "drive", ec) &&
              fs::create_directory(path_ / "images", ec);
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    bool ok() const { return ok_; }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
    bool ok_ = false;
};

// The terminal, handed to the user while the emulator's window is open: dosrun gives it up
// and names what runs, and takes it back when the runner clears its pid.
class TerminalHandOver {
  public:
    explicit TerminalHandOver(const std::string& name) : m_(machine()), on_(m_.on_terminal != 0) {
        if (!on_) return;
        std::snprintf(m_.emulator_prog, sizeof m_.emulator_prog, "%s", name.c_str());
        m_.emulator_terminal_free.store(0, std::memory_order_seq_cst);
        m_.emulator_runner.store(static_cast<uint32_t>(::getpid()), std::memory_order_seq_cst);
        notify_controller();
        // dosrun answers at once; a dosrun that does not (stopped) is not waited for long.
        for (int i = 0; i < 20 && m_.emulator_terminal_free.load() == 0; ++i)
            futex_wait(m_.emulator_terminal_free, 0, 100);
    }
    ~TerminalHandOver() {
        if (!on_) return;
        m_.emulator_runner.store(0, std::memory_order_seq_cst);
        notify_controller();
    }
    TerminalHandOver(const TerminalHandOver&) = delete;
    TerminalHandOver& operator=(const TerminalHandOver&) = delete;

  private:
    MachineState& m_;
    bool on_;
};

bool has_display() {
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("SDL_VIDEODRIVER");
}

// Whether the program runs without a window, and where its input and output go.
void set_streams(Request& request, const MachineState& m) {
    request.headless = m.on_terminal == 0;
    const char* out_mode = std::getenv(kStdoutEnv);
    const char* in_mode = std::getenv(kStdinEnv);
    const bool out_redirected = out_mode && std::strcmp(out_mode, "redir") == 0;
    request.capture_output = request.headless || out_redirected;
    request.input_file = in_mode && std::strcmp(in_mode, "redir") == 0;
}

// dosrun's own standard input, whole, for the program's redirected input.
std::string all_input() {
    std::string input;
    char buf[65536];
    for (ssize_t n; (n = ::read(0, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        input.append(buf, static_cast<std::size_t>(n));
    }
    return input;
}

// What the plan could not hand over, said before the window opens.
void tell_left_out(const std::string& name, const Plan& p) {
    for (const auto& what : p.left_out)
        std::fprintf(stderr, "dosrun: %s in DOSBox: not handed over: %s\n", name.c_str(),
                     what.c_str());
    for (char x : p.dropped)
        std::fprintf(stderr,
                     "dosrun: %s in DOSBox: drive %c: is a copy of its image; what DOSBox "
                     "writes there is not kept\n",
                     name.c_str(), x);
}

// The emulator's environment: the host's, without the machine's variables, and with SDL's
// dummy drivers when there is no window.
std::vector<std::string> child_environment(bool headless) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view v(*e);
        if (v.rfind("DOSRUN_", 0) == 0) continue;  // the machine's, not the emulator's
        if (headless &&
            (v.rfind("SDL_VIDEODRIVER=", 0) == 0 || v.rfind("SDL_AUDIODRIVER=", 0) == 0))
            continue;
        env.emplace_back(v);
    }
    if (headless) {
        env.emplace_back("SDL_VIDEODRIVER=dummy");
        env.emplace_back("SDL_AUDIODRIVER=dummy");
    }
    drop_named_zone(env);
    return env;
}

// The emulator started in the folder, its output in the log; its pid, or -1 with errno.
// Everything the child needs is made before it starts.
pid_t start(const std::string& exe, const fs::path& conf, const fs::path& log,
            const fs::path& folder, bool headless) {
    std::vector<std::string> env = child_environment(headless);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe_s = exe, conf_flag = "-conf", conf_s = conf.string();
    std::vector<char*> argv{exe_s.data(), conf_flag.data(), conf_s.data(), nullptr};
    const pid_t parent = ::getpid();
    dos::fflush(dos::std_out());
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(kCannotRun);
        int null_fd = ::open("/dev/null", O_RDONLY);
        int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (null_fd >= 0) ::dup2(null_fd, 0);
        if (log_fd >= 0) {
            ::dup2(log_fd, 1);
            ::dup2(log_fd, 2);
        }
        ::chdir(folder.c_str());
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

// What DOSBox wrote on the images the machine writes, put back only after a normal end: a
// DOSBox that crashed may not have written out what it held, and one that ended before the
// program did left the disk as a PC switched off does. The drives not put back go in
// `not_kept`; false when one could not be put back.
bool put_back(const std::string& name, const Plan& p, bool ended_normally, std::string& not_kept) {
    bool kept = true;
    for (const auto& c : p.copies) {
        if (!c.write_back) continue;
        if (!ended_normally) {
            if (not_kept.find(c.drive) == std::string::npos) not_kept += c.drive;
            continue;
        }
        if (auto put = image::write_back(c.from, c.to, c.offset(), images_changed); !put) {
            cannot_run(name + ": what it wrote on drive " + std::string(1, c.drive) +
                       ": cannot be kept in " + c.from.string() + ": " + put.why());
            kept = false;
        }
    }
    for (char x : not_kept)
        std::fprintf(stderr,
                     "dosrun: %s in DOSBox: what it wrote on drive %c: is not kept: DOSBox did "
                     "not end normally\n",
                     name.c_str(), x);
    return kept;
}

// The failure of an emulator that did not record the program's status, said.
int not_ended(const std::string& name, const std::string& exe, int wait_status) {
    if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 127)
        return cannot_run(name + " cannot run in DOSBox: " + exe + " did not start");
    if (WIFSIGNALED(wait_status))
        return cannot_run(name + ": DOSBox crashed (signal " +
                          std::to_string(WTERMSIG(wait_status)) + ") while it ran");
    return cannot_run(name + ": DOSBox ended before the program did (status " +
                      std::to_string(WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1) + ")");
}

// The program's captured output on the machine's standard output, in the host's line ends.
void pass_output(const fs::path& file) {
    std::string output = read_file(file);
    std::erase(output, '\r');
    if (!output.empty()) dos::fwrite(output.data(), 1, output.size(), dos::std_out());
    dos::fflush(dos::std_out());
}

}  // namespace

int run(const Request& given) {
    MachineState& m = machine();
    Request request = given;
    const std::string name = base_name(request.program);
    const std::string emulator(m.dos_emulator, strnlen(m.dos_emulator, sizeof m.dos_emulator));
    const fs::path exe = find_executable(emulator);
    if (exe.empty())
        return cannot_run(name + " cannot run: the DOS emulator " + emulator + " is not installed");
    set_streams(request, m);
    if (!request.headless && !has_display())
        return cannot_run(name +
                          " cannot run in DOSBox here: there is no display for its "
                          "window (neither DISPLAY nor WAYLAND_DISPLAY is set)");

    Folder folder;
    if (!folder.ok())
        return cannot_run(name + " cannot run in DOSBox: cannot make its folder " +
                          folder.path().string());
    Plan p = plan(m, request, folder.path());
    if (!p.private_drive)
        return cannot_run(name +
                          " cannot run in DOSBox: no drive letter is free for its "
                          "wrapper");
    const fs::path drive = folder.path() / "drive";
    for (const auto& c : p.copies) {
        if (auto copied = copy_image(c); !copied)
            return cannot_run(name + " cannot run in DOSBox: cannot copy the image " +
                              c.from.string() + ": " + copied.why());
    }
    const fs::path conf = folder.path() / "dosbox.conf";
    const fs::path log = folder.path() / "dosbox.log";
    if (request.input_file) write_file(drive / kInputName, all_input());
    if (!write_file(conf, p.config) || !write_file(drive / kWrapperName, p.wrapper))
        return cannot_run(name + " cannot run in DOSBox: cannot write its configuration");
    tell_left_out(name, p);

    const std::string exe_s = exe.string();
    TerminalHandOver terminal(name);
    const pid_t pid = start(exe_s, conf, log, folder.path(), request.headless);
    if (pid < 0)
        return cannot_run(name + " cannot run in DOSBox: cannot start " + exe_s + ": " +
                          std::strerror(errno));
    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    const int status = recorded_status(read_file(drive / kStatusName));
    const bool ended_normally = status >= 0 && WIFEXITED(wait_status);
    std::string not_kept;
    if (!put_back(name, p, ended_normally, not_kept)) return kCannotRun;
    if (status >= 0 && !not_kept.empty())
        return cannot_run(name + ": DOSBox crashed (signal " +
                          std::to_string(WTERMSIG(wait_status)) + ") after the program ended");
    if (status < 0) return not_ended(name, exe_s, wait_status);
    if (request.capture_output) pass_output(drive / kOutputName);
    return status;
}

}  // namespace pc::emulator
