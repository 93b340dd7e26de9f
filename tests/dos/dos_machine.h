// A machine made in the test process for service tests: a scratch directory (one per test,
// under the build tree) holding the machine file and one host directory per mounted disk. Child
// programs started by a test attach to the same machine (DOSRUN_MACHINE is set). Host paths.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "pc/machine.h"

namespace dostest {

namespace fs = std::filesystem;

class TestMachine {
  public:
    TestMachine();
    ~TestMachine();
    TestMachine(const TestMachine&) = delete;
    TestMachine& operator=(const TestMachine&) = delete;

    const fs::path& dir() const { return dir_; }
    pc::MachineState& state() { return pc::machine(); }

    // Mount a fresh host directory (or `host` when given) as fixed drive `letter`.
    fs::path fixed(char letter, bool readonly = false, const fs::path& host = {});
    // Mount a floppy drive with `disks` fresh disk directories, `inserted` in it (0: empty).
    std::vector<fs::path> floppy(char letter, int disks, int inserted);
    void current(char letter);
    // Trace events go to this file from now on.
    fs::path trace_to(const std::string& name);

  private:
    fs::path dir_;
};

void write_file(const fs::path& file, const std::string& data);
std::string read_file(const fs::path& file);

}  // namespace dostest
