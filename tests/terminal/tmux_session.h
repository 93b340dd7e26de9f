// A private tmux server for the terminal tests: one session named "dos" whose pane is read back
// as text, and a wait for what the pane should come to show.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "scenario.h"

namespace tmux_test {

class Tmux {
  public:
    explicit Tmux(std::string socket) : socket_(std::move(socket)) {}
    ~Tmux() { run("kill-server 2>/dev/null"); }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    int run(const std::string& args) const {
        return std::system(("tmux -L " + socket_ + " -f /dev/null " + args).c_str());
    }
    std::string capture() const {
        std::filesystem::path file = std::filesystem::temp_directory_path() / (socket_ + ".pane");
        run("capture-pane -p -t dos > " + file.string());
        std::string text = scenario::read_file(file);
        std::filesystem::remove(file);
        return text;
    }
    bool shows(const std::string& text) const { return capture().find(text) != std::string::npos; }
    bool alive() const { return run("has-session -t dos 2>/dev/null") == 0; }

  private:
    std::string socket_;
};

inline bool installed() {
    return std::system("command -v tmux >/dev/null 2>&1") == 0;
}

// Waits until `done` holds, polling every 100 ms, `tries` times at most.
template <typename F>
bool eventually(F done, int tries = 100) {
    for (int i = 0; i < tries; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

}  // namespace tmux_test
