// The in-process test machine (see dos_machine.h).
#include "dos_machine.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "pc/dosfs.h"
#include "pc/mount.h"
#include "scenario.h"

namespace dostest {

TestMachine::TestMachine() {
    // One directory per test under the build tree: tests run in parallel processes.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "dos";
    dir_ = fs::canonical(scenario::scratch("dos_unit/" + name));
    pc::create_machine(dir_ / "machine").value();
    ::setenv(pc::kMachineEnv, (dir_ / "machine").c_str(), 1);
    ::unsetenv(pc::kStdoutEnv);
    pc::dosfs::reset_std_streams();
}

TestMachine::~TestMachine() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

fs::path TestMachine::fixed(char letter, bool readonly, const fs::path& host) {
    fs::path root = host.empty() ? dir_ / std::string(1, letter) : host;
    fs::create_directories(root);
    root = fs::canonical(root);
    pc::Mount mount;
    mount.readonly = readonly;
    mount.disks.push_back({root, {}, false});
    const pc::Result<void> mounted = pc::mount(letter - 'A', mount);
    EXPECT_TRUE(mounted) << mounted.why();
    return root;
}

std::vector<fs::path> TestMachine::floppy(char letter, int disks, int inserted) {
    std::vector<fs::path> out;
    pc::Mount mount;
    mount.kind = pc::DriveKind::Floppy;
    mount.empty = inserted == 0;
    for (int i = 0; i < disks; ++i) {
        fs::path root = dir_ / (std::string(1, letter) + std::to_string(i + 1));
        fs::create_directories(root);
        out.push_back(fs::canonical(root));
        mount.disks.push_back({out.back(), {}, false});
    }
    const pc::Result<void> mounted = pc::mount(letter - 'A', mount);
    EXPECT_TRUE(mounted) << mounted.why();
    if (inserted > 1) pc::insert_disk(letter - 'A', inserted);
    return out;
}

void TestMachine::current(char letter) {
    state().current_drive = static_cast<uint8_t>(letter - 'A');
}

fs::path TestMachine::trace_to(const std::string& name) {
    fs::path file = dir_ / name;
    write_file(file, "");  // the trace is appended to, never created
    std::strncpy(state().trace_path, file.c_str(), sizeof state().trace_path - 1);
    return file;
}

void write_file(const fs::path& file, const std::string& data) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << data;
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace dostest
