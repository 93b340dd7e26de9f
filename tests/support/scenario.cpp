// Running dosrun for scenario tests: a child process with a time limit, its outputs captured,
// the dump and trace parsed.
#include "scenario.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace scenario {

namespace fs = std::filesystem;

namespace {

// The machines of tests keep their memory of large directories in the build tree, never in the
// user's cache folder, also when a test program is run by hand (ctest sets it as well).
[[maybe_unused]] const bool kDirMemoryInBuildTree = [] {
    const fs::path folder = fs::path(DOSRUN_BIN_DIR).parent_path() / "scratch" / "dir-memory";
    return ::setenv("DOSRUN_DIR_MEMORY", folder.c_str(), 0) == 0;
}();

}  // namespace

fs::path bin_dir() {
    return DOSRUN_BIN_DIR;
}
fs::path bin(const std::string& name) {
    return bin_dir() / name;
}
fs::path demo_disks() {
    return DEMO_DISKS_DIR;
}
fs::path demo_images() {
    return fs::path(DEMO_DISKS_DIR).parent_path() / "disk-images";
}

std::string Dump::row(int y, int x, int len) const {
    std::string out;
    for (int i = 0; i < len && x + i <= 80; ++i) out += static_cast<char>(codes[y - 1][x - 1 + i]);
    return out;
}

std::string Dump::line(int y) const {
    std::string r = row(y);
    while (!r.empty() && r.back() == ' ') r.pop_back();
    return r;
}

int Dump::find(const std::string& s) const {
    for (int y = 1; y <= 25; ++y)
        if (row(y).find(s) != std::string::npos) return y;
    return 0;
}

std::string Dump::str() const {
    std::string out;
    for (int y = 1; y <= 25; ++y) out += row(y) + "|\n";
    out += "cursor " + std::to_string(cursor_x) + "," + std::to_string(cursor_y) + "\n";
    return out;
}

namespace {

bool hex_row(const json::Value& v, uint8_t out[80]) {
    if (v.type != json::Value::Type::String || v.string.size() != 160) return false;
    for (int x = 0; x < 80; ++x)
        out[x] = static_cast<uint8_t>(std::stoi(v.string.substr(2 * x, 2), nullptr, 16));
    return true;
}

}  // namespace

std::optional<Dump> parse_dump(const std::string& text, std::string* error) {
    auto v = json::parse(text, error);
    if (!v) return std::nullopt;
    Dump d;
    const auto& codes = (*v)["codes"];
    const auto& attrs = (*v)["attr"];
    if (codes.array.size() != 25 || attrs.array.size() != 25 || (*v)["text"].array.size() != 25) {
        if (error) *error = "dump without 25 rows";
        return std::nullopt;
    }
    for (int y = 0; y < 25; ++y) {
        if (!hex_row(codes[y], d.codes[y]) || !hex_row(attrs[y], d.attrs[y])) {
            if (error) *error = "bad hex row " + std::to_string(y + 1);
            return std::nullopt;
        }
        d.text.push_back((*v)["text"][y].str());
    }
    d.cursor_x = static_cast<int>((*v)["cursor"]["x"].as_int());
    d.cursor_y = static_cast<int>((*v)["cursor"]["y"].as_int());
    return d;
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& file, const std::string& data) {
    if (file.has_parent_path()) fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << data;
}

std::optional<Dump> read_dump(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::nullopt;
    return parse_dump(read_file(file));
}

fs::path scratch(const std::string& name) {
    fs::path dir = fs::path(DOSRUN_BIN_DIR).parent_path() / "scratch" / name;
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    return dir;
}

std::vector<json::Value> Result::events(const std::string& ev) const {
    std::vector<json::Value> out;
    for (const auto& e : trace)
        if (e["ev"].str() == ev) out.push_back(e);
    return out;
}

std::vector<std::string> Result::commands() const {
    std::vector<std::string> out;
    for (const auto& e : events("system")) out.push_back(e["cmd"].str());
    return out;
}

Result run(const fs::path& dir, const std::vector<std::string>& args, const std::string& keys,
           int timeout_seconds) {
    return run_with(bin("dosrun"), dir, args, keys, timeout_seconds);
}

Result run_with(const fs::path& dosrun, const fs::path& dir, const std::vector<std::string>& args,
                const std::string& keys, int timeout_seconds) {
    fs::create_directories(dir);
    Result r;
    r.dir = dir;
    fs::path keys_file = dir / "keys.txt", dump = dir / "dump.json", trace = dir / "trace.jsonl";
    fs::path out_file = dir / "stdout.txt", err_file = dir / "stderr.txt";
    write_file(keys_file, keys);
    std::error_code ec;
    fs::remove(dump, ec);
    fs::remove(trace, ec);

    std::vector<std::string> argv_s = {dosrun.string(),    "--headless",  "--keys",
                                       keys_file.string(), "--dump",      dump.string(),
                                       "--trace",          trace.string()};
    bool has_snap_dir = false;
    for (const auto& a : args) has_snap_dir = has_snap_dir || a == "--snap-dir";
    if (!has_snap_dir) {
        argv_s.push_back("--snap-dir");
        argv_s.push_back(dir.string());
    }
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    std::string cwd = fs::current_path().string();
    fs::current_path(dir);
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    fs::current_path(cwd);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        r.err = "cannot start dosrun";
        return r;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    int st = 0;
    for (;;) {
        pid_t w = waitpid(pid, &st, WNOHANG);
        if (w == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGTERM);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            r.err = "dosrun timed out\n";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = read_file(out_file);
    r.err += read_file(err_file);
    if (auto d = read_dump(dump)) r.dump = *d;
    std::istringstream lines(read_file(trace));
    std::string line;
    while (std::getline(lines, line))
        if (auto v = json::parse(line)) r.trace.push_back(*v);
    return r;
}

Shell shell(const std::string& line) {
    Shell out;
    FILE* p = popen(line.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.output.append(buf, n);
    const int st = pclose(p);
    out.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

int sh(const std::string& line) {
    return std::system(("(" + line + ") >/dev/null 2>&1").c_str());
}

bool have(const std::string& tools) {
    return sh("command -v " + tools) == 0;
}

std::string quoted(const std::filesystem::path& p) {
    return "'" + p.string() + "'";
}

SmallDisk::SmallDisk(const std::filesystem::path& where, const std::string& options)
    : where_(where), root_(::geteuid() == 0) {
    if (!root_) return;
    std::filesystem::create_directories(where_);
    mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
}

const char* SmallDisk::why() const {
    return root_ ? "cannot mount a tmpfs here" : "mounting a small tmpfs needs root";
}

void SmallDisk::fill(const std::filesystem::path& keep) const {
    write_file(keep, "x");
    const int fd = ::open((where_ / "FILLER").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string chunk(4096, 'f');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    while (::write(fd, "f", 1) > 0) {
    }
    ::close(fd);
}

}  // namespace scenario
