#include "fixtures.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace containers_test {

bool sh(const std::string& command) {
    return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

bool tools_present() {
    return sh("command -v dsktrans mkfs.fat mcopy gzip xz bzip2 zstd zip");
}

fs::path raw_floppy(const fs::path& dir, const std::string& name, const std::string& options,
                    int kilobytes) {
    fs::create_directories(dir);
    const fs::path img = dir / name;
    if (fs::exists(img)) return img;
    std::string data(20000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
    write_file(dir / "HELLO.TXT", "hello\r\n");
    write_file(dir / "DATA.BIN", data);
    const std::string q = "'" + img.string() + "'";
    const std::string make =
        "mkfs.fat -C -n 'HX TEST' " + options + " " + q + " " + std::to_string(kilobytes);
    if (!sh(make) || !sh("mcopy -i " + q + " '" + (dir / "HELLO.TXT").string() + "' ::/") ||
        !sh("mmd -i " + q + " ::/SUB") ||
        !sh("mcopy -i " + q + " '" + (dir / "DATA.BIN").string() + "' ::/SUB/"))
        return {};
    return img;
}

bool convert(const fs::path& raw, const std::string& type, const fs::path& out) {
    return sh("dsktrans -itype raw -otype " + type + " '" + raw.string() + "' '" + out.string() +
              "'");
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& file, const std::string& data) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << data;
}

}  // namespace containers_test
