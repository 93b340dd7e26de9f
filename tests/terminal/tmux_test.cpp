// dosrun inside tmux, a terminal multiplexer with its own idea of the terminal: the screen
// shows up in the pane, keys sent by tmux reach the program, Ctrl-F9 as tmux encodes it
// switches the machine off. Skipped where tmux is not installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "scenario.h"
#include "tmux_session.h"

namespace {

namespace fs = std::filesystem;

using tmux_test::eventually;
using tmux_test::Tmux;

TEST(TerminalTmux, RunsInAPane) {
    if (!tmux_test::installed()) GTEST_SKIP() << "no tmux here";
    fs::path dir = scenario::scratch("tmux");
    scenario::write_file(dir / "ops.txt",
                         "attr 31\nclrscr\ngotoxy 10 2\nputs Hello \\xC9\\xCD\\xBB tmux\ngetch\n"
                         "gotoxy 10 3\nputs got a key\ngetch\nexit 9\n");
    std::string command = "cd " + dir.string() + " && LANG=C.UTF-8 " +
                          scenario::bin("dosrun").string() + " -- " +
                          scenario::bin("conprobe").string() + " ops.txt; echo \\$? > status";
    Tmux tmux("dosrun-test-" + std::to_string(getpid()));
    ASSERT_EQ(tmux.run("new-session -d -s dos -x 80 -y 26 \"" + command + "\""), 0);

    EXPECT_TRUE(eventually([&] { return tmux.capture().find("Hello") != std::string::npos; }))
        << tmux.capture();
    EXPECT_NE(tmux.capture().find("\u2554\u2550\u2557"), std::string::npos) << tmux.capture();
    EXPECT_NE(tmux.capture().find("Ctrl-F9 switch off"), std::string::npos) << tmux.capture();
    tmux.run("send-keys -t dos z");
    EXPECT_TRUE(eventually([&] { return tmux.capture().find("got a key") != std::string::npos; }))
        << tmux.capture();
    tmux.run("send-keys -t dos C-F9");
    EXPECT_TRUE(eventually([&] { return !tmux.alive(); }));
    EXPECT_EQ(scenario::read_file(dir / "status"), "130\n");
}

}  // namespace
