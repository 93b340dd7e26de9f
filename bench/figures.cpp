// The machine's speed figures: each a piece of work done on the machine (A) against the bare
// host tools doing the same file work (B), measured in one run with A and B interleaved (the
// order alternating), printed as the medians of both and the median of the pairs' ratios.
// Fixtures are made at run time in a scratch directory: the demo disk set with a 221-name
// sample disk, directories of 250 and 2,000 files of 2 KB and of 10,000 files, and archives
// written by the disk set's own archive writer (one of them with its files imploded by the
// test-only encoder), a batch file of 1,000 lines, and a 2 GB FAT16 image (mkfs.fat) with
// 16,000 entries and a 400 MB file. Memory figures count what a process holds in shared memory
// and in-memory files besides its resident pages. A measurement, never a test: it prints and
// checks nothing but that the work succeeded.
//
// usage: figures [--runs N] [--bin DIR] [--disks DIR] [--only NAME]...
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "mkdisks/sfx_archive.h"
#include "old_zip_encoders.h"
#include "pc/fat.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

using Args = std::vector<std::string>;

struct Run {
    double ms = 0;
    long max_rss_kb = 0;  // the largest process of the run's tree
    int status = 0;
};

// Starts `args` with standard input and output on /dev/null; -1 when it cannot. posix_spawn,
// so that the start costs the same whatever this process holds (a fork would copy its tables).
pid_t spawn(const Args& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

int status_of(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs `args` (spawn) and waits for it.
Run run(const Args& args) {
    auto start = std::chrono::steady_clock::now();
    const pid_t pid = spawn(args);
    Run r;
    if (pid < 0) {
        r.status = 127;
        return r;
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    auto end = std::chrono::steady_clock::now();
    r.ms = std::chrono::duration<double, std::milli>(end - start).count();
    r.max_rss_kb = usage.ru_maxrss;
    r.status = status_of(status);
    return r;
}

// Memory that process `pid` holds now, in KB, shared memory counted: its resident pages
// (anonymous, file-backed and shared ones mapped) and the in-memory files it has open (unnamed
// memfd files, files under /dev/shm), which no resident figure shows while they are only read
// and written. 0 when the process is gone.
long held_kb(pid_t pid) {
    const fs::path proc = "/proc/" + std::to_string(pid);
    std::ifstream status(proc / "status");
    long kb = 0;
    bool seen = false;
    for (std::string line; std::getline(status, line);)
        for (const char* field : {"RssAnon:", "RssFile:", "RssShmem:"})
            if (line.rfind(field, 0) == 0) {
                kb += std::atol(line.c_str() + std::strlen(field));
                seen = true;
            }
    if (!seen) return 0;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator(proc / "fd", ec)) {
        const std::string to = fs::read_symlink(fd.path(), ec).string();
        if (ec || (to.rfind("/memfd:", 0) != 0 && to.rfind("/dev/shm/", 0) != 0)) continue;
        struct stat st;
        if (::stat(fd.path().c_str(), &st) == 0) kb += static_cast<long>(st.st_blocks / 2);
    }
    return kb;
}

// The processes descended from `root`, itself included, found from every process's parent.
std::vector<pid_t> tree_of(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> parents;  // pid, its parent
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto name_end = line.rfind(')');  // the command name may hold anything
        char state = 0;
        int parent = 0;
        if (name_end != std::string::npos &&
            std::sscanf(line.c_str() + name_end + 1, " %c %d", &state, &parent) == 2)
            parents.emplace_back(std::atoi(name.c_str()), parent);
    }
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (const auto& [pid, parent] : parents)
            if (parent == tree[i]) tree.push_back(pid);
    return tree;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// One side of a figure: what is run, and what is made ready before each run (not timed).
struct Side {
    Args args;
    std::function<void()> prepare = [] {};
    std::function<bool()> done = [] { return true; };  // the work succeeded
};

struct Measured {
    double a_ms, b_ms, ratio;
    long a_rss_kb;
};

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "figures: %s\n", why.c_str());
    std::exit(1);
}

Measured measure(const std::string& name, const Side& a, const Side& b, int runs) {
    std::vector<double> as, bs, ratios, rss;
    auto once = [&](const Side& side, const char* which) {
        side.prepare();
        Run r = run(side.args);
        if (r.status != 0 || !side.done())
            fail(name + ": side " + which + " failed (status " + std::to_string(r.status) + ")");
        return r;
    };
    once(a, "A");  // warm the caches
    once(b, "B");
    for (int i = 0; i < runs; ++i) {
        Run ra, rb;
        if (i % 2 == 0) {
            ra = once(a, "A");
            rb = once(b, "B");
        } else {
            rb = once(b, "B");
            ra = once(a, "A");
        }
        as.push_back(ra.ms);
        bs.push_back(rb.ms);
        ratios.push_back(ra.ms / rb.ms);
        rss.push_back(static_cast<double>(ra.max_rss_kb));
    }
    return {median(as), median(bs), median(ratios), static_cast<long>(median(rss))};
}

// Runs `side` once, untimed, looking every millisecond at the memory each process of its tree
// holds (held_kb); gives the most any one of them held.
long peak_held_kb(const std::string& name, const Side& side) {
    side.prepare();
    const pid_t pid = spawn(side.args);
    if (pid < 0) fail(name + ": cannot start");
    long peak = 0;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        for (pid_t p : tree_of(pid)) peak = std::max(peak, held_kb(p));
        ::usleep(1000);
    }
    if (status_of(status) != 0 || !side.done()) fail(name + ": the memory run failed");
    return peak;
}

void write_bytes(const fs::path& file, const std::string& data) {
    std::ofstream out(file, std::ios::binary);
    out << data;
    if (!out) fail("cannot write " + file.string());
}

// Text of `size` bytes that compresses about as a data file does.
std::string data_text(std::mt19937& rng, std::size_t size) {
    static const char* words[] = {"OPEN ",  "HIGH ", "LOW ", "CLOSE ", "1987 ", "12.50 ",
                                  "13.25 ", "VOL ",  "\r\n", "DOW ",   "GOLD ", "0.875 "};
    std::string s;
    while (s.size() < size) s += words[rng() % 12];
    s.resize(size);
    return s;
}

void empty_dir(const fs::path& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
}

std::string slurp_dir_names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names) out += n + "\n";
    return out;
}

// A FAT16 image of 2,000 MB made by mkfs.fat holding `dirs` directories of `per_dir` empty
// files each and, when `big` is not 0, BIG.DAT of `big` bytes in one run of clusters. The
// file's data is left a hole in the image file: what is timed is the reading of the image, not
// the host's disk.
void fat16_image(const fs::path& image, int dirs, int per_dir, uint32_t big) {
    fs::remove(image);
    if (run({"mkfs.fat", "-F", "16", "-C", image.string(), "2048000"}).status != 0)
        fail("cannot make a FAT16 image with mkfs.fat");
    std::fstream io(image, std::ios::binary | std::ios::in | std::ios::out);
    std::vector<uint8_t> head(pc::fat::kSectorBytes);
    io.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    const auto bpb = pc::fat::parse_boot_sector(head, fs::file_size(image), -1);
    if (!bpb) fail("mkfs.fat made no FAT16 volume");
    const auto layout = pc::fat::layout_of(*bpb);
    if (!layout || layout->bits != 16) fail("mkfs.fat made no FAT16 volume");
    const pc::fat::Layout& l = *layout;
    std::vector<uint8_t> table(l.fat_bytes), root(l.root_bytes);
    io.seekg(static_cast<std::streamoff>(l.fat_offset))
        .read(reinterpret_cast<char*>(table.data()), l.fat_bytes);
    const uint16_t date = (20 << 9) | (1 << 5) | 1, time = (12 << 11);
    uint32_t next = 2, slot = 0;
    auto put = [&](std::span<uint8_t> dir, uint32_t& at, pc::fat::DirEntry e) {
        e.date = date;
        e.time = time;
        pc::fat::encode_entry(e, dir.subspan(at * pc::fat::kEntryBytes, pc::fat::kEntryBytes));
        ++at;
    };
    for (int d = 0; d < dirs; ++d) {
        // One cluster each: ".", ".." and the files.
        const uint32_t cluster = next++;
        pc::fat::set_fat_entry(table, 16, cluster, pc::fat::end_of_chain(16));
        std::vector<uint8_t> data(l.cluster_bytes);
        if ((per_dir + 2) * pc::fat::kEntryBytes > data.size()) fail("too many files a directory");
        uint32_t at = 0;
        pc::fat::DirEntry e;
        e.attr = pc::fat::kDirectory;
        e.name = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
        e.cluster = cluster;
        put(data, at, e);
        e.name = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
        e.cluster = 0;
        put(data, at, e);
        for (int f = 0; f < per_dir; ++f) {
            char name[16];
            std::snprintf(name, sizeof name, "F%05d.DAT", f);
            pc::fat::DirEntry file;
            file.name = pc::fat::stored_name(name);
            file.attr = pc::fat::kArchive;
            put(data, at, file);
        }
        io.seekp(static_cast<std::streamoff>(l.cluster_offset(cluster)))
            .write(reinterpret_cast<const char*>(data.data()), l.cluster_bytes);
        char name[16];
        std::snprintf(name, sizeof name, "D%04d", d);
        e.name = pc::fat::stored_name(name);
        e.cluster = cluster;
        put(root, slot, e);
    }
    if (big) {
        const uint32_t first = next, clusters = (big + l.cluster_bytes - 1) / l.cluster_bytes;
        for (uint32_t c = first; c < first + clusters; ++c)
            pc::fat::set_fat_entry(table, 16, c,
                                   c + 1 < first + clusters ? c + 1 : pc::fat::end_of_chain(16));
        pc::fat::DirEntry e;
        e.name = pc::fat::stored_name("BIG.DAT");
        e.attr = pc::fat::kArchive;
        e.cluster = first;
        e.size = big;
        put(root, slot, e);
    }
    for (int i = 0; i < bpb->fats; ++i)
        io.seekp(static_cast<std::streamoff>(l.fat_offset + uint64_t{l.fat_bytes} * i))
            .write(reinterpret_cast<const char*>(table.data()), l.fat_bytes);
    io.seekp(static_cast<std::streamoff>(l.root_offset))
        .write(reinterpret_cast<const char*>(root.data()), l.root_bytes);
    if (!io) fail("cannot write " + image.string());
}

std::string quoted(const fs::path& p) {
    std::string out = "'";
    for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct Options {
    int runs = 11;
    fs::path bin = DOSRUN_BIN_DIR;
    fs::path disks = DEMO_DISKS_DIR;
    std::vector<std::string> only;
};

struct Figure {
    std::string name;
    std::string what;
    std::string target;
};

void print_row(const Figure& f, const std::string& a, const std::string& b, const std::string& r) {
    std::printf("%-9s %-58s %11s %11s %9s  %s\n", f.name.c_str(), f.what.c_str(), a.c_str(),
                b.c_str(), r.c_str(), f.target.c_str());
    std::fflush(stdout);
}

std::string ms(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f ms", v);
    return buf;
}

std::string times(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2fx", v);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--runs")
            o.runs = std::max(1, std::atoi(value().c_str()));
        else if (arg == "--bin")
            o.bin = value();
        else if (arg == "--disks")
            o.disks = value();
        else if (arg == "--only")
            o.only.push_back(value());
        else
            fail("usage: figures [--runs N] [--bin DIR] [--disks DIR] [--only NAME]...");
    }
    auto wanted = [&](const std::string& name) {
        return o.only.empty() || std::find(o.only.begin(), o.only.end(), name) != o.only.end();
    };
    const std::string dosrun = (o.bin / "dosrun").string();
    if (::access(dosrun.c_str(), X_OK) != 0) fail("no dosrun in " + o.bin.string());

    const char* tmp_env = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp_env && *tmp_env ? tmp_env : "/tmp") + "/figures-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) fail("cannot make a scratch directory");
    const fs::path work = buf.data();
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{work};
    // The machine's memory of large directories starts empty in each run and stays out of the
    // user's cache (unless told where it is).
    ::setenv("DOSRUN_DIR_MEMORY", (work / "dir-memory").c_str(), 0);
    std::mt19937 rng(1987);

    std::printf("%-9s %-58s %11s %11s %9s  %s\n", "figure", "A: on the machine / B: the host tools",
                "A median", "B median", "A/B", "target");

    // The demo disk set, its sample disk grown to 221 names, and the answers of a whole
    // default installation: dosrun's arguments for an installation into C=`c`.
    const fs::path sample = work / "SAMPLE";
    const fs::path keys = work / "install.keys";
    auto install_args = [&](const fs::path& c) {
        if (!fs::exists(sample)) {
            fs::create_directories(sample);
            for (const auto& e : fs::directory_iterator(o.disks / "SAMPLE"))
                fs::copy_file(e.path(), sample / e.path().filename());
            std::size_t names = 0;
            for ([[maybe_unused]] const auto& e : fs::directory_iterator(sample)) ++names;
            for (int n = 0; names < 221; ++n) {
                char name[24];
                std::snprintf(name, sizeof name, "S%04d.%s", n / 2, n % 2 ? "DOP" : "DAT");
                write_bytes(sample / name, data_text(rng, 1024));
                ++names;
            }
            write_bytes(
                keys,
                "{Enter} {Enter} {Enter} {Enter}\n"
                "{disk A 2} {Enter} {disk A 3} {Enter} {disk A 4} {Enter} {disk A 5} {Enter}\n"
                "n {Enter} {Enter} {disk A 6} y {Enter} 2 y\n");
        }
        Args args = {dosrun, "--headless", "--keys", keys.string()};
        for (int n = 1; n <= 5; ++n) {
            args.push_back("--drive");
            args.push_back("A=" + (o.disks / ("DISK" + std::to_string(n))).string());
        }
        args.insert(args.end(), {"--drive", "A=" + sample.string(), "--drive", "C=" + c.string(),
                                 "--", "A:SETUP"});
        return args;
    };

    if (wanted("install")) {
        const fs::path hd = work / "HD";
        Side a;
        a.args = install_args(hd);
        a.prepare = [&] { empty_dir(hd); };
        a.done = [&] {
            return fs::exists(hd / "HX" / "SYSCONST") && fs::exists(hd / "HX-DATA" / "SAMPLE");
        };
        // The same file work: the five archives unpacked, MSTADD and the task files copied, the
        // sample data copied.
        std::string script = "set -e\n";
        for (int n = 1; n <= 5; ++n)
            script += "unzip -o -qq " +
                      quoted(o.disks / ("DISK" + std::to_string(n)) /
                             ("HX" + std::to_string(n) + ".EXE")) +
                      " -d " + quoted(hd / "HX") + "\n";
        script += "cp " + quoted(o.disks / "DISK1" / "MSTADD.EXE") + " " + quoted(hd / "HX") + "\n";
        script += "mkdir -p " + quoted(hd / "HX-DATA" / "SAMPLE") + "\n";
        script += "cp " + quoted(hd / "HX") + "/*.TSK " + quoted(hd / "HX-DATA") + "\n";
        script += "cp " + quoted(sample) + "/MASTER " + quoted(sample) + "/*.DAT " +
                  quoted(sample) + "/*.DOP " + quoted(hd / "HX-DATA" / "SAMPLE") + "\n";
        Side b{{"sh", "-c", script}, [&] { empty_dir(hd); }};
        Measured m = measure("install", a, b, o.runs);
        print_row(
            {"install", "whole default installation, 221-name sample / unzip + cp", "<= 0.5x"},
            ms(m.a_ms), ms(m.b_ms), times(m.ratio));
        char rss[32];
        std::snprintf(rss, sizeof rss, "%.2f MB", m.a_rss_kb / 1024.0);
        print_row({"memory", "peak resident memory of a process of the installation", "<= 4 MB"},
                  rss, "", "");
        std::snprintf(rss, sizeof rss, "%.2f MB", peak_held_kb("install", a) / 1024.0);
        print_row({"held", "the same with shared memory and in-memory files counted", "<= 16 MB"},
                  rss, "", "");
    }

    if (wanted("install-img")) {
        // The same installation into a new 40 MB FAT16 hard-disk image, and into a folder.
        const fs::path img = work / "C.IMG", blank = work / "BLANK.IMG", hd = work / "HD";
        if (std::system(
                ("mkfs.fat -C -F 16 '" + blank.string() + "' 40960 >/dev/null 2>&1").c_str()) != 0)
            fail("install-img: needs mkfs.fat");
        Side a;
        a.args = install_args(img);
        a.prepare = [&] { fs::copy_file(blank, img, fs::copy_options::overwrite_existing); };
        a.done = [&] {
            return std::system(
                       ("mdir -i '" + img.string() + "' ::/HX-DATA/SAMPLE/MASTER >/dev/null 2>&1")
                           .c_str()) == 0;
        };
        Side b;
        b.args = install_args(hd);
        b.prepare = [&] { empty_dir(hd); };
        b.done = [&] { return fs::exists(hd / "HX-DATA" / "SAMPLE" / "MASTER"); };
        Measured m = measure("install-img", a, b, o.runs);
        print_row({"inst-img", "whole installation into a FAT16 image / into a folder", "<= 1.5x"},
                  ms(m.a_ms), ms(m.b_ms), times(m.ratio));
    }
    // Directories of 2 KB files, copied by COPY and by cp.
    auto files_dir = [&](int count) {
        fs::path dir = work / ("FILES" + std::to_string(count));
        fs::create_directories(dir);
        for (int n = 0; n < count; ++n) {
            char name[16];
            std::snprintf(name, sizeof name, "F%04d.DAT", n);
            write_bytes(dir / name, data_text(rng, 2048));
        }
        return dir;
    };
    auto copy_side = [&](const fs::path& from, const fs::path& to) {
        Side s;
        s.args = {dosrun,    "--headless",       "--drive", "C=" + from.string(),
                  "--drive", "D=" + to.string(), "--",      "COMMAND /C COPY C:\\*.DAT D:\\"};
        s.prepare = [to] { empty_dir(to); };
        s.done = [from, to] { return slurp_dir_names(from) == slurp_dir_names(to); };
        return s;
    };
    auto cp_side = [&](const fs::path& from, const fs::path& to) {
        Side s;
        s.args = {"cp"};
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(from)) names.push_back(e.path().string());
        std::sort(names.begin(), names.end());
        s.args.insert(s.args.end(), names.begin(), names.end());
        s.args.push_back(to.string());
        s.prepare = [to] { empty_dir(to); };
        return s;
    };
    if (wanted("copy") || wanted("growth")) {
        const fs::path f2000 = files_dir(2000), f250 = files_dir(250);
        const fs::path out = work / "OUT";
        if (wanted("copy")) {
            Measured m = measure("copy", copy_side(f2000, out), cp_side(f2000, out), o.runs);
            print_row(
                {"copy", "COMMAND /C COPY C:\\*.DAT D:\\ of 2,000 files of 2 KB / cp", "<= 1.0x"},
                ms(m.a_ms), ms(m.b_ms), times(m.ratio));
        }
        if (wanted("growth")) {
            // The pair here is COPY of 2,000 files against COPY of 250: 8 times the files.
            Measured m = measure("growth", copy_side(f2000, out), copy_side(f250, out), o.runs);
            print_row(
                {"growth", "COPY of 2,000 files / COPY of 250 files (8 times as many)", "<= 9x"},
                ms(m.a_ms), ms(m.b_ms), times(m.ratio));
        }
    }

    // Self-extracting archives written by the disk set's writer, unpacked by the machine
    // (the archive run as a program) and by unzip.
    auto archive_sides = [&](const fs::path& archive) {
        const fs::path out = work / "UNPACKED";
        Side a;
        a.args = {dosrun,    "--headless",
                  "--drive", "C=" + archive.parent_path().string(),
                  "--drive", "D=" + out.string(),
                  "--",      "C:\\" + archive.filename().string(),
                  "-o",      "-d",
                  "D:\\"};
        a.prepare = [out] { empty_dir(out); };
        Side b{{"unzip", "-o", "-qq", archive.string(), "-d", out.string()},
               [out] { empty_dir(out); }};
        return std::make_pair(a, b);
    };
    const auto now = fs::file_time_type::clock::now();
    if (wanted("sfx")) {
        fs::create_directories(work / "SMALL");
        std::vector<mkdisks::Member> members;
        for (int n = 0; n < 2000; ++n) {
            char name[16];
            std::snprintf(name, sizeof name, "F%04d.DAT", n);
            std::string text = data_text(rng, 512 + rng() % 1536);
            members.push_back(mkdisks::file_member(
                name, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, now));
        }
        auto bytes = mkdisks::build_archive(members);
        write_bytes(work / "SMALL" / "SMALL.EXE", std::string(bytes.begin(), bytes.end()));
        auto [a, b] = archive_sides(work / "SMALL" / "SMALL.EXE");
        a.done = [&] { return fs::exists(work / "UNPACKED" / "F1999.DAT"); };
        Measured m = measure("sfx", a, b, o.runs);
        print_row({"sfx", "self-extracting archive of 2,000 small files / unzip", "<= 0.7x"},
                  ms(m.a_ms), ms(m.b_ms), times(m.ratio));
    }
    if (wanted("implode")) {
        // The same kind of archive with its files imploded (8 KB dictionary, three trees), as
        // archives of the early 1990s hold them: our decoder against unzip's.
        fs::create_directories(work / "IMPLODED");
        std::vector<mkdisks::Member> members;
        for (int n = 0; n < 2000; ++n) {
            char name[16];
            std::snprintf(name, sizeof name, "F%04d.DAT", n);
            const std::string text = data_text(rng, 512 + rng() % 1536);
            const std::span<const uint8_t> contents(reinterpret_cast<const uint8_t*>(text.data()),
                                                    text.size());
            mkdisks::Member m = mkdisks::file_member(name, contents, now);
            m.method = 6;
            m.flags = testenc::implode_flags(true, true);
            m.data = testenc::implode(contents, true, true);
            members.push_back(std::move(m));
        }
        auto bytes = mkdisks::build_archive(members);
        write_bytes(work / "IMPLODED" / "IMPLODED.EXE", std::string(bytes.begin(), bytes.end()));
        auto [a, b] = archive_sides(work / "IMPLODED" / "IMPLODED.EXE");
        a.done = [&] { return fs::exists(work / "UNPACKED" / "F1999.DAT"); };
        Measured m = measure("implode", a, b, o.runs);
        print_row({"implode", "self-extracting archive of 2,000 imploded files / unzip", "<= 1.0x"},
                  ms(m.a_ms), ms(m.b_ms), times(m.ratio));
    }
    if (wanted("large")) {
        fs::create_directories(work / "LARGE");
        std::string text = data_text(rng, 50u << 20);
        std::vector<mkdisks::Member> members{mkdisks::file_member(
            "LARGE.DAT", {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, now)};
        auto bytes = mkdisks::build_archive(members);
        write_bytes(work / "LARGE" / "LARGE.EXE", std::string(bytes.begin(), bytes.end()));
        auto [a, b] = archive_sides(work / "LARGE" / "LARGE.EXE");
        a.done = [&] { return fs::file_size(work / "UNPACKED" / "LARGE.DAT") == text.size(); };
        Measured m = measure("large", a, b, std::max(3, o.runs / 2));
        print_row(
            {"large", "self-extracting archive of one 50 MB file / unzip", "stays well under 1x"},
            ms(m.a_ms), ms(m.b_ms), times(m.ratio));
    }
    if (wanted("batch")) {
        // A batch file of 1,000 lines each appending to a file, against dash running the same
        // lines (the batch file's own lines are not shown, as dash shows none).
        const fs::path dir = work / "BATCH", sh_dir = work / "SH";  // apart: F.TXT is f.txt
        fs::create_directories(dir);
        fs::create_directories(sh_dir);
        std::string bat = "@ECHO OFF\r\n", sh;
        for (int n = 0; n < 1000; ++n) {
            bat += "ECHO x >> F.TXT\r\n";
            sh += "echo x >> " + quoted(sh_dir / "f.txt") + "\n";
        }
        write_bytes(dir / "APPEND.BAT", bat);
        write_bytes(sh_dir / "append.sh", sh);
        auto size_is = [](fs::path file, std::uintmax_t size) {
            return [file, size] {
                std::error_code ec;
                return fs::file_size(file, ec) == size;
            };
        };
        Side a{{dosrun, "--headless", "--drive", "C=" + dir.string(), "--",
                "COMMAND /C C:\\APPEND.BAT"},
               [dir] { fs::remove(dir / "F.TXT"); },
               size_is(dir / "F.TXT", 3000)};
        Side b{{"dash", (sh_dir / "append.sh").string()},
               [sh_dir] { fs::remove(sh_dir / "f.txt"); },
               size_is(sh_dir / "f.txt", 2000)};
        Measured m = measure("batch", a, b, o.runs);
        print_row({"batch", "batch file of 1,000 lines ECHO x >> F.TXT / dash", "<= 1.2x"},
                  ms(m.a_ms), ms(m.b_ms), times(m.ratio));
    }
    if (wanted("dir")) {
        const fs::path big = work / "BIG";
        fs::create_directories(big);
        for (int n = 0; n < 10000; ++n) {
            char name[16];
            std::snprintf(name, sizeof name, "F%05d.DAT", n);
            write_bytes(big / name, "x");
        }
        Side a{{dosrun, "--headless", "--drive", "C=" + big.string(), "--",
                "COMMAND /C DIR C:\\F09999.DAT"}};
        Side b{{"ls", "-l", (big / "F09999.DAT").string()}};
        Measured m = measure("dir", a, b, o.runs);
        print_row({"dir", "DIR C:\\F09999.DAT in a 10,000-file directory / ls -l of it", "<= 3x"},
                  ms(m.a_ms), ms(m.b_ms), times(m.ratio));
    }
    if (wanted("imagedir") || wanted("imagetype") || wanted("imagecopy") || wanted("imageheld")) {
        // 40 directories of 399 files and the directories: 16,000 entries; and a 400 MB file.
        const fs::path image = work / "FAT16.IMG", out = work / "OFFIMAGE";
        constexpr uint32_t kBig = 400u << 20;
        fat16_image(image, 40, 399, kBig);
        Side dir{{dosrun, "--headless", "--drive", "D=" + image.string(), "--",
                  "COMMAND /C DIR /S D:\\ > NUL"}};
        Side type{{dosrun, "--headless", "--drive", "D=" + image.string(), "--",
                   "COMMAND /C TYPE D:\\BIG.DAT > NUL"}};
        Side copy{{dosrun, "--headless", "--drive", "D=" + image.string(), "--drive",
                   "C=" + out.string(), "--", "COMMAND /C COPY D:\\BIG.DAT C:\\"},
                  [out] { empty_dir(out); },
                  [out] {
                      std::error_code ec;
                      return fs::file_size(out / "BIG.DAT", ec) == kBig;
                  }};
        if (wanted("imagedir")) {
            Side b{{"mdir", "-/", "-i", image.string(), "::/"}};
            Measured m = measure("imagedir", dir, b, o.runs);
            print_row(
                {"imagedir", "DIR /S of 16,000 entries on a 2 GB FAT16 image / mdir -/", "<= 1.0x"},
                ms(m.a_ms), ms(m.b_ms), times(m.ratio));
        }
        if (wanted("imagetype")) {
            Side b{{"mtype", "-i", image.string(), "::/BIG.DAT"}};
            Measured m = measure("imagetype", type, b, std::max(3, o.runs / 2));
            print_row({"imagetype", "TYPE of a 400 MB file on that image > NUL / mtype", "<= 1.0x"},
                      ms(m.a_ms), ms(m.b_ms), times(m.ratio));
        }
        if (wanted("imagecopy")) {
            Side b{{"mcopy", "-n", "-i", image.string(), "::/BIG.DAT", (out / "BIG.DAT").string()},
                   [out] { empty_dir(out); }};
            Measured m = measure("imagecopy", copy, b, std::max(3, o.runs / 2));
            print_row(
                {"imagecopy", "COPY of that file off the image to a folder / mcopy", "<= 1.0x"},
                ms(m.a_ms), ms(m.b_ms), times(m.ratio));
        }
        if (wanted("imageheld")) {
            long held = 0;
            for (const auto& [name, side] :
                 {std::pair{"DIR", &dir}, {"TYPE", &type}, {"COPY", &copy}})
                held = std::max(held, peak_held_kb(name, *side));
            char text[32];
            std::snprintf(text, sizeof text, "%.2f MB", held / 1024.0);
            print_row({"imageheld", "peak memory of a process of those three, shared counted",
                       "<= 16 MB"},
                      text, "", "");
        }
        std::error_code ec;
        fs::remove(image, ec);
        fs::remove_all(out, ec);
    }
    if (wanted("start")) {
        Side a{{dosrun, "--headless", "--", "COMMAND /C REM"}};
        Side b{{"sh", "-c", "true"}};
        Measured m = measure("start", a, b, std::max(o.runs, 31));
        print_row({"start", "dosrun --headless -- 'COMMAND /C REM' / sh -c true", "<= 1.2x"},
                  ms(m.a_ms), ms(m.b_ms), times(m.ratio));
    }
    return 0;
}
