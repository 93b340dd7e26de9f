// DIR: the listing of a directory in the DOS 5 layout (volume header, "Directory of", "." and
// ".." in subdirectories, the name, size and date columns, file and byte totals, bytes free),
// with /W /P /B /S /A /O /L. DOS paths throughout; drives are letters 'A'..'Z'.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "handlers.h"
#include "pc/dos.h"
#include "pc/dosfs.h"
#include "pc/machine.h"

namespace cmd {

namespace {

// DOS 5's COMMAND.COM, the size a DOS user knows it by; the machine's own programs on drive Z:
// are host executables many times larger.
constexpr long kDosCommandSize = 47'845;
constexpr long kLargestComSize = 65'280;

struct Found {
    std::string name;
    char attrib = 0;
    uint16_t time = 0, date = 0;
    long size = 0;

    bool is_dir() const { return attrib & dos::FA_DIREC; }
    std::string extension() const {
        auto dot = name.find('.');
        return dot == std::string::npos || name == "." || name == ".." ? "" : name.substr(dot + 1);
    }
};

struct Totals {
    long long files = 0, bytes = 0;
};

std::string lowered(std::string s, bool lower) {
    if (lower)
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool has_attribute(const Found& f, char letter) {
    switch (letter) {
        case 'D':
            return f.is_dir();
        case 'R':
            return f.attrib & dos::FA_RDONLY;
        case 'H':
            return f.attrib & dos::FA_HIDDEN;
        case 'S':
            return f.attrib & dos::FA_SYSTEM;
        case 'A':
            return f.attrib & dos::FA_ARCH;
    }
    return false;
}

bool wanted(const Found& f, const DirOptions& o) {
    if (o.attributes.empty()) return o.all || !(f.attrib & (dos::FA_HIDDEN | dos::FA_SYSTEM));
    for (std::size_t i = 0; i < o.attributes.size(); ++i) {
        bool negated = o.attributes[i] == '-';
        if (negated) ++i;
        if (has_attribute(f, o.attributes[i]) == negated) return false;
    }
    return true;
}

// -1, 0, 1 for one order letter.
int compare_by(const Found& a, const Found& b, char key) {
    auto cmp = [](const auto& x, const auto& y) { return x < y ? -1 : (y < x ? 1 : 0); };
    switch (key) {
        case 'N': {
            auto base = [](const Found& f) { return f.name.substr(0, f.name.find('.')); };
            return cmp(a.name == "." || a.name == ".." ? a.name : base(a),
                       b.name == "." || b.name == ".." ? b.name : base(b));
        }
        case 'E':
            return cmp(a.extension(), b.extension());
        case 'S':
            return cmp(a.is_dir() ? 0 : a.size, b.is_dir() ? 0 : b.size);
        case 'D':
            return cmp((uint32_t{a.date} << 16) | a.time, (uint32_t{b.date} << 16) | b.time);
        case 'G':
            return cmp(!a.is_dir(), !b.is_dir());
    }
    return 0;
}

void sort_found(std::vector<Found>& found, const std::string& order) {
    // /O alone: directories first, then by name.
    std::string keys = order.empty() ? "GN" : order;
    std::stable_sort(found.begin(), found.end(), [&keys](const Found& a, const Found& b) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            bool reversed = keys[i] == '-';
            if (reversed) ++i;
            int c = compare_by(a, b, keys[i]);
            if (c != 0) return reversed ? c > 0 : c < 0;
        }
        return false;
    });
}

long shown_size(char drive, const Found& f) {
    if (drive != 'Z') return f.size;
    if (f.name == "COMMAND.COM") return kDosCommandSize;
    return std::min(f.size, kLargestComSize);
}

// `value` (0 to 99) as two digits, or with `blank` a blank for the tens when it has none.
void two_digits(std::string& out, int value, bool blank = false) {
    out += value >= 10 || !blank ? static_cast<char>('0' + value / 10) : ' ';
    out += static_cast<char>('0' + value % 10);
}

// One line of DIR: name, size or <DIR>, date and time. Put together by hand: a listing of
// thousands of entries spent most of its time formatting them.
std::string dir_line(const Found& f, long size, bool lower) {
    const int year = ((f.date >> 9) + 1980) % 100, month = (f.date >> 5) & 15;
    const int day = f.date & 31, hour = f.time >> 11, minute = (f.time >> 5) & 63;
    std::string line = lowered(dir_name_column(f.name), lower);
    if (f.is_dir()) {
        line += "  <DIR>    ";
    } else {
        // Right-aligned in ten columns, as printf's %10ld.
        char digits[24];
        const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, size);
        const auto width = static_cast<std::size_t>(end - digits);
        line += ' ';
        if (width < 10) line.append(10 - width, ' ');
        line.append(digits, width);
    }
    line += ' ';
    two_digits(line, month);
    line += '-';
    two_digits(line, day);
    line += '-';
    two_digits(line, year);
    line += "  ";
    two_digits(line, hour % 12 == 0 ? 12 : hour % 12, true);
    line += ':';
    two_digits(line, minute);
    line += hour < 12 ? 'a' : 'p';
    return line;
}

// The absolute DOS form of a directory ("C:\HX"), or nullopt when it is not there.
std::optional<pc::dosfs::DosPath> absolute_directory(const std::string& directory) {
    pc::dosfs::Resolved where;
    if (pc::dosfs::resolve(directory.empty() ? "." : directory, where) != 0) return std::nullopt;
    if (!where.dos.parts.empty() && !where.is_dir) return std::nullopt;
    return where.dos;
}

// The entries of `directory` (absolute) that `name` matches, "." and ".." first where DOS
// shows them.
std::vector<Found> search(const pc::dosfs::DosPath& directory, const std::string& name) {
    std::vector<Found> found;
    std::string pattern = join_path(directory.str(), name);
    dos::ffblk block{};
    int attrib = dos::FA_DIREC | dos::FA_HIDDEN | dos::FA_SYSTEM | dos::FA_RDONLY | dos::FA_ARCH;
    if (dos::findfirst(pattern.c_str(), &block, attrib) == 0) {
        do {
            if (block.ff_attrib & dos::FA_LABEL) continue;
            std::string n = block.ff_name;
            if (n == "." || n == "..") continue;
            found.push_back({n, block.ff_attrib, block.ff_ftime, block.ff_fdate, block.ff_fsize});
        } while (dos::findnext(&block) == 0);
    }
    // A subdirectory holds "." and ".."; a pattern of wildcards only ("*.*", "*") shows them,
    // with the directory's own date.
    if (!directory.parts.empty() && name.find_first_not_of("*?.") == std::string::npos &&
        dos::findfirst(directory.str().c_str(), &block, dos::FA_DIREC) == 0) {
        dos::findclose(&block);
        Found dot{".", dos::FA_DIREC, block.ff_ftime, block.ff_fdate, 0};
        Found dotdot{"..", dos::FA_DIREC, block.ff_ftime, block.ff_fdate, 0};
        found.insert(found.begin(), {dot, dotdot});
    }
    return found;
}

class Listing {
  public:
    Listing(Output& out, const DirOptions& options, char drive)
        : o_(options),
          drive_(drive),
          pager_(out, options.pause, "Press any key to continue . . .") {}

    // Lists one directory, and with /S those below it, until the pager is stopped.
    void directory(const pc::dosfs::DosPath& where, const std::string& name) {
        std::vector<Found> found = search(where, name);
        std::erase_if(found, [this](const Found& f) {
            return !wanted(f, o_) || (o_.bare && (f.name == "." || f.name == ".."));
        });
        if (o_.order) sort_found(found, *o_.order);
        if (!found.empty()) {
            pager_.continuing(where.str());
            show(where, found);
        }
        if (o_.subdirs)
            for (const auto& sub : subdirectories(where)) {
                if (pager_.stopped()) return;
                directory(sub, name);
            }
    }

    const Totals& totals() const { return all_; }
    int directories_shown() const { return shown_; }
    Pager& pager() { return pager_; }

  private:
    void show(const pc::dosfs::DosPath& where, const std::vector<Found>& found) {
        ++shown_;
        Totals here;
        for (const auto& f : found) {
            ++here.files;
            if (!f.is_dir()) here.bytes += shown_size(drive_, f);
        }
        all_.files += here.files;
        all_.bytes += here.bytes;
        if (o_.bare) {
            for (const auto& f : found)
                pager_.line(
                    lowered(o_.subdirs ? join_path(where.str(), f.name) : f.name, o_.lower));
            return;
        }
        if (o_.subdirs) {
            if (shown_ > 1) pager_.line("");
            pager_.line(" Directory of " + where.str());
            pager_.line("");
        }
        if (o_.wide) {
            std::string row;
            for (std::size_t i = 0; i < found.size(); ++i) {
                const Found& f = found[i];
                std::string item = lowered(f.is_dir() ? "[" + f.name + "]" : f.name, o_.lower);
                if (i % 5 != 4 && i + 1 < found.size()) item.resize(16, ' ');
                row += item;
                if (i % 5 == 4 || i + 1 == found.size()) {
                    pager_.line(row);
                    row.clear();
                }
            }
        } else {
            for (const auto& f : found) pager_.line(dir_line(f, shown_size(drive_, f), o_.lower));
        }
        if (o_.subdirs) {
            char line[64];
            std::snprintf(line, sizeof line, "%9lld file(s) %10lld bytes", here.files, here.bytes);
            pager_.line(line);
        }
    }

    const DirOptions& o_;
    char drive_;
    Pager pager_;
    Totals all_;
    int shown_ = 0;
};

}  // namespace

std::vector<pc::dosfs::DosPath> subdirectories(const pc::dosfs::DosPath& directory) {
    std::vector<pc::dosfs::DosPath> out;
    std::string pattern = join_path(directory.str(), "*.*");
    dos::ffblk block{};
    if (dos::findfirst(pattern.c_str(), &block, dos::FA_DIREC | dos::FA_HIDDEN | dos::FA_SYSTEM) !=
        0)
        return out;
    do {
        std::string n = block.ff_name;
        if (!(block.ff_attrib & dos::FA_DIREC) || n == "." || n == "..") continue;
        pc::dosfs::DosPath sub = directory;
        sub.parts.push_back(n);
        out.push_back(sub);
    } while (dos::findnext(&block) == 0);
    return out;
}

int cmd_dir(const BuiltinWord& word, Output& out, Session& session) {
    Words words = split_words(word.args);
    // DIRCMD holds the switches a user wants every time.
    std::vector<std::string> switches;
    if (auto preset = pc::env_get("DIRCMD")) switches = split_words(*preset).switches;
    switches.insert(switches.end(), words.switches.begin(), words.switches.end());
    DirParse parsed = parse_dir_switches(switches);
    if (!parsed.error.empty()) {
        out.line(parsed.error);
        return 1;
    }
    const DirOptions& o = parsed.options;
    if (words.words.size() > 1) {
        out.line("Too many parameters - " + words.words[1]);
        return 1;
    }
    std::string arg = words.words.empty() ? "" : words.words[0];
    char drive = path_drive(arg).value_or(current_drive());
    if (auto problem = drive_problem(drive)) {
        out.line(*problem);
        return 1;
    }
    std::string pattern = (!arg.empty() && !has_wildcards(arg) && is_directory(arg))
                              ? join_path(arg, "*.*")
                              : dir_pattern(arg);
    PathParts parts = split_path(pattern);
    auto where = absolute_directory(parts.directory);
    // The header is on the first page with the rest, as the pages count it.
    Listing listing(out, o, drive);
    if (!o.bare) {
        listing.pager().line("");
        listing.pager().line(volume_line(drive));
        if (auto serial = serial_line(drive)) listing.pager().line(*serial);
        if (!o.subdirs || !where) {
            listing.pager().line(" Directory of " + (where ? where->str() : parts.directory));
            listing.pager().line("");
        }
    }
    if (!where) {
        out.line("File not found");
        return 1;
    }
    listing.directory(*where, parts.name);
    if (listing.pager().stopped()) {
        ask_to_end_batch(session);
        return 1;
    }
    if (listing.directories_shown() == 0) {
        out.line("File not found");
        return 1;
    }
    if (o.bare) return 0;
    dos::dfree info{};
    dos::getdfree(static_cast<unsigned char>(drive - 'A' + 1), &info);
    unsigned long long free_bytes =
        drive == 'Z' ? 0 : 1ULL * info.df_avail * info.df_bsec * info.df_sclus;
    char line[80];
    if (o.subdirs) {
        listing.pager().line("");
        listing.pager().line("Total files listed:");
    }
    std::snprintf(line, sizeof line, "%9lld file(s) %10lld bytes", listing.totals().files,
                  listing.totals().bytes);
    listing.pager().line(line);
    std::snprintf(line, sizeof line, "%27llu bytes free", free_bytes);
    listing.pager().line(line);
    return 0;
}

}  // namespace cmd
