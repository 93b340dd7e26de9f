// Scenario tests: run dosrun headless with a key script in a scratch directory and read back
// what it left: exit status, standard error, the screen dump, the trace and the files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json.h"

namespace scenario {

std::filesystem::path bin_dir();                     // <build>/bin
std::filesystem::path bin(const std::string& name);  // <build>/bin/NAME
std::filesystem::path demo_disks();                  // <build>/disks (DISK1..DISK5, SAMPLE)
std::filesystem::path demo_images();                 // <build>/disk-images (DISK1.IMG..SAMPLE.IMG)

// A screen dump as dosrun writes it.
struct Dump {
    int cursor_x = 0, cursor_y = 0;  // from 1
    uint8_t codes[25][80] = {};
    uint8_t attrs[25][80] = {};
    std::vector<std::string> text;  // the "text" rows as written (UTF-8)

    // Code page 437 bytes of row y (1-based), columns x .. x+len-1 (1-based).
    std::string row(int y, int x = 1, int len = 80) const;
    uint8_t code(int x, int y) const { return codes[y - 1][x - 1]; }
    uint8_t attr(int x, int y) const { return attrs[y - 1][x - 1]; }
    // Row y with trailing blanks removed.
    std::string line(int y) const;
    // The first row (1-based) containing `s`, or 0.
    int find(const std::string& s) const;
    // Everything as rows joined with '\n', for failure messages.
    std::string str() const;
};

std::optional<Dump> parse_dump(const std::string& json_text, std::string* error = nullptr);
std::optional<Dump> read_dump(const std::filesystem::path& file);

struct Result {
    int status = -1;
    std::string out, err;
    Dump dump;                       // from --dump (always requested)
    std::vector<json::Value> trace;  // from --trace (always requested)
    std::filesystem::path dir;       // the scratch directory of this run

    // Trace events named `ev`, in order.
    std::vector<json::Value> events(const std::string& ev) const;
    // The `cmd` of every `system` event, in order.
    std::vector<std::string> commands() const;
};

// A scratch directory under the build tree, made fresh for one test (removed first).
std::filesystem::path scratch(const std::string& name);

// Run `dosrun --headless --keys <keys> --dump D --trace T <args...>` in `dir` (made when
// missing). `args` are dosrun's options and program, as on its command line.
Result run(const std::filesystem::path& dir, const std::vector<std::string>& args,
           const std::string& keys, int timeout_seconds = 60);
// The same with another dosrun executable (an installed one).
Result run_with(const std::filesystem::path& dosrun, const std::filesystem::path& dir,
                const std::vector<std::string>& args, const std::string& keys,
                int timeout_seconds = 60);

// Host file contents, and writing a file (parents made).
std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, const std::string& data);

// The host's own tools, for the tests that make or check fixtures with them: a /bin/sh command
// line's exit status (-1 when it did not exit) and its standard output (append " 2>&1" for its
// errors too).
struct Shell {
    int status = -1;
    std::string output;
};
Shell shell(const std::string& line);
// A command line run for its status alone, all its output dropped: std::system's status.
int sh(const std::string& line);
// Whether every one of the space-separated commands is installed.
bool have(const std::string& tools);
// A host path quoted for a command line (test paths hold no quote).
std::string quoted(const std::filesystem::path& p);

// A small tmpfs mounted on `where` (made when missing) for as long as the object lives, for the
// cases of a full disk; `options` are tmpfs's own ("size=64k", "size=4m,nr_inodes=80"). Mounting
// needs root: where it cannot be mounted, mounted() is false and why() says why, for the test to
// skip with.
class SmallDisk {
  public:
    SmallDisk(const std::filesystem::path& where, const std::string& options);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    const char* why() const;
    // Fills what is free with one file, leaving `keep` (a file of one byte) to be emptied and
    // reused: then it is the only page there is.
    void fill(const std::filesystem::path& keep) const;

  private:
    std::filesystem::path where_;
    bool root_ = false, mounted_ = false;
};

}  // namespace scenario
