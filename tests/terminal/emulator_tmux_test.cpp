// A DOS program handed to DOSBox from dosrun in a terminal (tmux): the terminal names what runs
// while DOSBox has it, the machine's prompt comes back drawn when DOSBox ends, and without a
// display the machine says so instead of starting DOSBox. DOSBox runs with SDL's dummy video
// here, as the user's own SDL_VIDEODRIVER. Skipped where tmux or dosbox is not installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "com_program.h"
#include "pc/emulator.h"
#include "scenario.h"
#include "tmux_session.h"

namespace {

namespace fs = std::filesystem;

using tmux_test::Tmux;

// DOSBox takes a while to start: up to 15 s.
template <typename F>
bool eventually(F done) {
    return tmux_test::eventually(done, 150);
}

TEST(TerminalEmulator, HandsTheTerminalOverAndComesBackToThePrompt) {
    if (!tmux_test::installed()) GTEST_SKIP() << "no tmux here";
    if (pc::emulator::find_executable("dosbox").empty())
        GTEST_SKIP() << "dosbox is not installed: not run in DOSBox";
    struct Case {
        int rows;         // 26: with a status line; 24: the message on the last row
        const char* env;  // what the shell gives dosrun
        const char* said;
    };
    const Case cases[] = {
        {26, "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy",
         "HX.COM runs in DOSBox; close its window to come back"},
        {24, "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy",
         "HX.COM runs in DOSBox; close its window to come back"},
        {26, "", "HX.COM cannot run in DOSBox here: there is no display"},
    };
    for (const Case& c : cases) {
        fs::path dir = scenario::scratch("tmux_emulator");
        fs::create_directories(dir / "c" / "HX");
        scenario::write_file(dir / "c" / "HX" / "HX.COM", com::slow_program());
        std::string command = "cd " + dir.string() +
                              " && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER " + c.env +
                              " LANG=C.UTF-8 " + scenario::bin("dosrun").string() +
                              " --dos-emulator dosbox --drive C=" + (dir / "c").string() +
                              " -c 'CD \\HX' -c HX; echo \\$? > status";
        Tmux tmux("dosrun-emu-" + std::to_string(getpid()));
        ASSERT_EQ(tmux.run("new-session -d -s dos -x 80 -y " + std::to_string(c.rows) + " \"" +
                           command + "\""),
                  0);
        EXPECT_TRUE(eventually([&] { return tmux.shows(c.said); })) << tmux.capture();
        // Back at the prompt, drawn again, after the program's ERRORLEVEL came back.
        EXPECT_TRUE(eventually([&] {
            return !tmux.shows("close its window") && tmux.shows("C:\\HX>") &&
                   tmux.capture().rfind("C:\\HX>") > tmux.capture().find("C:\\HX>HX");
        })) << tmux.capture();
        const bool ran = *c.env != '\0';
        tmux.run("send-keys -t dos 'IF ERRORLEVEL 126 ECHO refused' Enter");
        tmux.run("send-keys -t dos 'IF ERRORLEVEL 7 ECHO seven' Enter");
        EXPECT_TRUE(eventually([&] { return tmux.shows("\nseven"); })) << tmux.capture();
        EXPECT_EQ(tmux.shows("\nrefused"), !ran) << tmux.capture();
        tmux.run("send-keys -t dos EXIT Enter");
        EXPECT_TRUE(eventually([&] { return !tmux.alive(); })) << tmux.capture();
        EXPECT_EQ(scenario::read_file(dir / "status"), "0\n") << c.said;
    }
}

}  // namespace
