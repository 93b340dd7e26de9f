// Fuzz target: the self-extractor on archives of any bytes, unpacking into a drive of a machine
// made in this process (a scratch directory, removed at exit). Whatever the archive holds,
// nothing appears outside the target directory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "pc/machine.h"
#include "pc/mount.h"
#include "pc/sfx.h"

namespace fs = std::filesystem;

namespace {

struct Scratch {
    fs::path dir;
    Scratch() {
        std::string templ = (fs::temp_directory_path() / "fuzz-sfx-XXXXXX").string();
        if (!::mkdtemp(templ.data())) std::abort();
        dir = templ;
        fs::create_directories(dir / "C" / "OUT");
        pc::create_machine(dir / "machine").value();
        pc::Mount c;
        c.disks.push_back({fs::canonical(dir / "C"), {}, false});
        // A small disk as DOS reports it: what the archive may fill stays small.
        c.dfree = std::array<uint16_t, 4>{256, 1024, 512, 4};
        if (!pc::mount(2, c)) std::abort();
        pc::machine().current_drive = 2;
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Scratch scratch;
    const fs::path archive = scratch.dir / "HX1.EXE";
    std::ofstream(archive, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    (void)pc::parse_sfx_tail(std::string_view(reinterpret_cast<const char*>(data), size));
    (void)pc::run_sfx(archive, "-o -d C:\\OUT");
    // Only OUT may have changed.
    for (const auto& e : fs::directory_iterator(scratch.dir / "C"))
        if (e.path().filename() != "OUT") __builtin_trap();
    std::error_code ec;
    fs::remove_all(scratch.dir / "C" / "OUT", ec);
    fs::create_directories(scratch.dir / "C" / "OUT");
    return 0;
}
