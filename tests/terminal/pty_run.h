// dosrun on a pseudo-terminal for the terminal tests: started with a given window size and
// environment, typed at, resized and signalled like a person's terminal; what it writes is
// kept and read back through pyte (pyte_screen.py), a terminal emulator, as the screen a
// person would see. Screen coordinates from 1.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json.h"
#include "pc/machine.h"

namespace term_test {

// What pyte shows: one character (UTF-8) and colours per cell.
struct Screen {
    int cols = 0, rows = 0;
    int cursor_x = 0, cursor_y = 0;
    std::vector<std::vector<std::string>> text;  // [row][col]
    std::vector<std::vector<std::string>> fg, bg;
    std::vector<std::vector<bool>> blink;
    std::string title;  // as the last OSC 0 or 2 set it

    std::string line(int y) const;  // row y (from 1) as UTF-8, trailing blanks kept
};

// The screen after `bytes`, as pyte sees it on a terminal of cols x rows.
Screen pyte_screen(const std::string& bytes, int cols, int rows);

struct PtyOptions {
    int cols = 80, rows = 26;
    std::map<std::string, std::string> env;  // set in dosrun's environment (others unset)
};

class PtyRun {
  public:
    // Starts dosrun with `args` on a new pseudo-terminal, in `dir`. TERM is xterm-256color;
    // COLORTERM, LANG, LC_ALL and LC_CTYPE are unset unless `options.env` sets them.
    PtyRun(const std::filesystem::path& dir, const std::vector<std::string>& args,
           PtyOptions options = {});
    ~PtyRun();
    PtyRun(const PtyRun&) = delete;
    PtyRun& operator=(const PtyRun&) = delete;

    void type(const std::string& bytes);
    // Reads what dosrun writes until it has written nothing for `quiet_ms`.
    void settle(int quiet_ms = 300, int max_ms = 15000);
    // Reads what dosrun writes until `done` holds (looked at every millisecond or so); false
    // when `max_ms` passed first.
    bool until(const std::function<bool()>& done, int max_ms = 15000);
    // Waits for dosrun to end (reading all it writes); its exit status, or nullopt on timeout.
    std::optional<int> wait_exit(int max_ms = 20000);
    void resize(int cols, int rows);
    void signal(int sig);
    pid_t pid() const { return pid_; }

    const std::string& output() const { return output_; }
    // What dosrun wrote before it put the terminal's modes back (the screen it left).
    std::string output_before_restore() const;
    // `stty -g` of the terminal before dosrun started and now.
    const std::string& modes_before() const { return modes_before_; }
    std::string modes_now() const;

  private:
    void read_available(int timeout_ms);

    pid_t pid_ = -1;
    int master_ = -1;
    int slave_ = -1;  // kept open so that the terminal outlives dosrun for `stty`
    std::string slave_name_;
    std::string output_;
    std::string modes_before_;
    std::optional<int> status_;
};

// The machine of a dosrun started with TMPDIR set to `tmp` (its only one there), mapped to be
// looked at, so that a test types when a program waits instead of after a guessed pause.
class MachineView {
  public:
    // Waits (up to 15 s) for dosrun to have made its machine; throws when it does not.
    explicit MachineView(const std::filesystem::path& tmp);
    ~MachineView();
    MachineView(const MachineView&) = delete;
    MachineView& operator=(const MachineView&) = delete;

    const pc::MachineState& machine() const { return *m_; }
    // Codes given to programs so far (keys typed ahead and taken alike).
    uint32_t codes_given() const;
    // The program waiting for a key with nothing typed ahead, once `codes` codes were given
    // in all; 0 while there is none.
    pid_t waiting_after(uint32_t codes) const;

  private:
    const pc::MachineState* m_ = nullptr;
};

}  // namespace term_test
