// The disk set builder: scanning the source trees (host paths, DOS names), spreading the
// package over the five archives, and writing DISK1..DISK5 and SAMPLE.
#include "mkdisks/disk_set.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <system_error>
#include <tuple>

#include "mkdisks/dos_program.h"
#include "mkdisks/floppy_image.h"
#include "pc/dos_path.h"
#include "pc/fat.h"

namespace fs = std::filesystem;

namespace mkdisks {

using pc::fail;
using pc::Result;

namespace {

const pc::fat::Bpb& floppy() {
    return pc::fat::floppy_format_of_size(kFloppyImageBytes)->bpb;
}
const pc::fat::Layout& floppy_layout() {
    static const pc::fat::Layout layout = pc::fat::layout_of(floppy()).value();
    return layout;
}

}  // namespace

const std::size_t kDiskBytes =
    static_cast<std::size_t>(floppy_layout().clusters) * floppy_layout().cluster_bytes;
const std::size_t kClusterBytes = floppy_layout().cluster_bytes;
const std::size_t kRootEntries = floppy().root_entries;

namespace {

std::size_t clusters(std::uintmax_t bytes) {
    return static_cast<std::size_t>((bytes + kClusterBytes - 1) / kClusterBytes) * kClusterBytes;
}

Result<void> scan_into(const fs::path& dir, const std::string& prefix, const std::string& what,
                       std::vector<TreeEntry>& out) {
    std::error_code ec;
    std::vector<fs::directory_entry> children;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        children.push_back(*it);
    if (ec) return fail("cannot read " + what + " directory " + dir.string() + ": " + ec.message());
    std::sort(children.begin(), children.end(), [](const auto& a, const auto& b) {
        return a.path().filename() < b.path().filename();
    });

    std::map<std::string, fs::path> seen;
    for (const fs::directory_entry& child : children) {
        const std::string host_name = child.path().filename().string();
        if (!pc::dosfs::is_dos_name(host_name))
            return fail("not a DOS 8.3 name in the " + what + ": " + child.path().string());
        const std::string name = pc::dosfs::upper(host_name);
        if (auto [it, fresh] = seen.emplace(name, child.path()); !fresh)
            return fail("two names in the " + what + " are the same to DOS: " +
                        it->second.string() + " and " + child.path().string());
        const fs::file_status st = child.symlink_status(ec);
        TreeEntry entry;
        entry.dos_path = prefix + name;
        entry.host_path = child.path();
        if (!ec && fs::is_directory(st)) {
            entry.directory = true;
            out.push_back(entry);
            if (auto r = scan_into(child.path(), entry.dos_path + "/", what, out); !r) return r;
        } else if (!ec && fs::is_regular_file(st)) {
            entry.size = child.file_size(ec);
            if (ec) return fail("cannot read " + child.path().string() + ": " + ec.message());
            out.push_back(entry);
        } else {
            return fail("not a plain file or directory in the " + what + ": " +
                        child.path().string());
        }
    }
    return {};
}

Result<std::vector<uint8_t>> read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return fail("cannot read " + file.string());
    return bytes;
}

// Parent directories of a DOS path, outermost first: "A/B/F" -> "A/", "A/B/".
std::vector<std::string> parents_of(const std::string& dos_path) {
    std::vector<std::string> parents;
    for (std::size_t at = dos_path.find('/'); at != std::string::npos && at + 1 < dos_path.size();
         at = dos_path.find('/', at + 1))
        parents.push_back(dos_path.substr(0, at + 1));
    return parents;
}

// An archive being filled: the members so far and its size as a file.
struct Bin {
    std::vector<const Member*> files;
    std::set<std::string> dirs;  // directory members it carries ("A/")
    std::size_t bytes = archive_base_cost();
    std::size_t reserved = 0;  // other files on the same disk, whole clusters

    std::size_t cost_of(const Member& m, const std::map<std::string, Member>& dir_members) const {
        std::size_t cost = member_cost(m);
        for (const std::string& parent : parents_of(m.name))
            if (!dirs.count(parent)) cost += member_cost(dir_members.at(parent));
        return cost;
    }
    std::size_t used_with(std::size_t extra) const { return reserved + clusters(bytes + extra); }
    void add(const Member& m, const std::map<std::string, Member>& dir_members) {
        bytes += cost_of(m, dir_members);
        for (const std::string& parent : parents_of(m.name)) dirs.insert(parent);
        if (m.directory) {
            dirs.insert(m.name);
        } else {
            files.push_back(&m);
        }
    }
};

Result<void> write_file(const fs::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return fail("cannot write " + file.string() + ": " + std::strerror(errno));
    return {};
}

Result<void> copy_program(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    const fs::file_status kept = ec ? fs::file_status() : fs::status(from, ec);
    if (!ec) fs::permissions(to, kept.permissions(), ec);
    if (ec)
        return fail("cannot copy " + from.string() + " to " + to.string() + ": " + ec.message());
    return {};
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// DISK1's program `name` ("SETUP"): the file given, or the stand-in for the built-in.
Result<ExtraFile> disk1_program(const std::optional<fs::path>& given, const std::string& name) {
    ExtraFile f;
    f.name = name + ".EXE";
    if (!given) {
        f.bytes = builtin_stub(name);
        return f;
    }
    std::error_code ec;
    if (!fs::is_regular_file(*given, ec))
        return fail("the " + lower(name) + " program is not there: " + given->string());
    f.source = *given;
    return f;
}

Result<void> reset_directory(const fs::path& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (!ec) fs::create_directories(dir, ec);
    if (ec) return fail("cannot make " + dir.string() + ": " + ec.message());
    return {};
}

// `p` made absolute with links resolved as far as it exists, without a trailing separator.
fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path r = fs::weakly_canonical(fs::absolute(p), ec);
    if (ec) r = fs::absolute(p).lexically_normal();
    return r.has_filename() ? r : r.parent_path();
}

bool within(const fs::path& inner, const fs::path& outer) {
    return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first ==
           outer.end();
}

// The output is replaced wholesale: it must not hold a source (which would be removed), nor lie
// inside one (the next build would pack the disks of this one).
Result<void> check_apart(const fs::path& out_dir, const fs::path& source, const std::string& what) {
    const fs::path out = resolved(out_dir), src = resolved(source);
    if (within(out, src) || within(src, out))
        return fail("the output directory " + out_dir.string() + " and the " + what +
                    " directory " + source.string() + " overlap; put the disk set somewhere else");
    return {};
}

// The set is written beside the old one and swapped in when complete, so a failed build (a full
// disk) leaves the earlier set as it was and no half-written disk.
class Staging {
  public:
    explicit Staging(const fs::path& out_dir) : out_(out_dir), dir_(out_dir / ".mkdisks.new") {}
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    ~Staging() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // The output directory made, and what a build that was killed left beside it removed.
    Result<void> open() {
        std::error_code ec;
        fs::create_directories(out_, ec);
        if (!ec) fs::remove_all(dir_, ec);
        if (ec) return fail("cannot make " + dir_.string() + ": " + ec.message());
        return {};
    }

    // A fresh directory for the disk `name` (DISK1, SAMPLE).
    Result<fs::path> disk(const std::string& name) {
        const fs::path d = dir_ / name;
        if (auto r = reset_directory(d); !r) return r.failure();
        names_.push_back(name);
        return d;
    }

    // The staged path of the disk image file `name` (DISK1.IMG).
    Result<fs::path> file(const std::string& name) {
        std::error_code ec;
        fs::create_directories(dir_, ec);
        if (ec) return fail("cannot make " + dir_.string() + ": " + ec.message());
        names_.push_back(name);
        return dir_ / name;
    }

    Result<void> commit() {
        for (const std::string& name : names_) {
            std::error_code ec;
            fs::remove_all(out_ / name, ec);
            if (!ec) fs::rename(dir_ / name, out_ / name, ec);
            if (ec) return fail("cannot replace " + (out_ / name).string() + ": " + ec.message());
        }
        return {};
    }

  private:
    fs::path out_, dir_;
    std::vector<std::string> names_;
};

fs::path host_below(const fs::path& root, const std::string& dos_path) {
    fs::path p = root;
    std::size_t start = 0;
    for (std::size_t at; (at = dos_path.find('/', start)) != std::string::npos; start = at + 1)
        if (at > start) p /= dos_path.substr(start, at - start);
    if (start < dos_path.size()) p /= dos_path.substr(start);
    return p;
}

// The time a file gets on an image: its host file's, or now for what the build made.
void stamp(ImageEntry& e, const std::optional<fs::path>& host) {
    std::error_code ec;
    const auto mtime = host ? fs::last_write_time(*host, ec) : fs::file_time_type::clock::now();
    dos_date_time(ec ? fs::file_time_type::clock::now() : mtime, e.date, e.time);
}

// DISK1.IMG .. DISK5.IMG and SAMPLE.IMG, labelled HX DISK 1 .. HX DISK 5 and HX SAMPLE.
// In an archival format (`format`) each is DISK1.IMD or DISK1.TD0 instead.
Result<void> write_images(Staging& staging, const std::vector<std::vector<uint8_t>>& archives,
                          const std::vector<ProgramDisk>& disks,
                          const std::vector<TreeEntry>& sample, ImageFormat format) {
    uint16_t date, time;
    dos_date_time(fs::file_time_type::clock::now(), date, time);
    auto write = [&](const std::string& name, const std::string& label,
                     const std::vector<ImageEntry>& entries) -> Result<void> {
        const Result<fs::path> file = staging.file(name + image_extension(format));
        if (!file) return file.failure();
        const auto image = floppy_image(label, entries, date, time);
        if (!image) return image.failure();
        if (format == ImageFormat::Raw) return write_file(*file, *image);
        return write_archival_image(*file, *image, format);
    };
    for (int i = 0; i < kProgramDisks; ++i) {
        const std::string n = std::to_string(i + 1);
        std::vector<ImageEntry> entries;
        entries.push_back(ImageEntry{"HX" + n + ".EXE", archives[i], 0, 0});
        stamp(entries.back(), std::nullopt);
        for (const ExtraFile& f : disks[i].extra_files) {
            auto bytes = f.source ? read_bytes(*f.source) : Result<std::vector<uint8_t>>(f.bytes);
            if (!bytes) return bytes.failure();
            ImageEntry e{f.name, std::move(bytes).value(), 0, 0};
            stamp(e, f.source);
            entries.push_back(std::move(e));
        }
        if (auto r = write("DISK" + n, "HX DISK " + n, entries); !r) return r;
    }
    if (sample.empty()) return {};
    std::vector<ImageEntry> entries;
    for (const TreeEntry& t : sample) {
        auto bytes = t.directory ? Result<std::vector<uint8_t>>(std::vector<uint8_t>{})
                                 : read_bytes(t.host_path);
        if (!bytes) return bytes.failure();
        ImageEntry e{t.dos_path + (t.directory ? "/" : ""), std::move(bytes).value(), 0, 0};
        stamp(e, t.host_path);
        entries.push_back(std::move(e));
    }
    return write("SAMPLE", "HX SAMPLE", entries);
}

// DISK1 .. DISK5 and SAMPLE as directories.
Result<void> write_directories(Staging& staging, const std::vector<std::vector<uint8_t>>& archives,
                               const std::vector<ProgramDisk>& disks,
                               const std::vector<TreeEntry>& sample, bool with_sample) {
    for (int i = 0; i < kProgramDisks; ++i) {
        const std::string n = std::to_string(i + 1);
        const Result<fs::path> dir = staging.disk("DISK" + n);
        if (!dir) return dir.failure();
        if (auto r = write_file(*dir / ("HX" + n + ".EXE"), archives[i]); !r) return r;
        for (const ExtraFile& f : disks[i].extra_files) {
            auto r = f.source ? copy_program(*f.source, *dir / f.name)
                              : write_file(*dir / f.name, f.bytes);
            if (!r) return r;
        }
    }
    if (!with_sample) return {};
    const Result<fs::path> dir = staging.disk("SAMPLE");
    if (!dir) return dir.failure();
    for (const TreeEntry& e : sample) {
        const fs::path to = host_below(*dir, e.dos_path);
        std::error_code ec;
        if (e.directory) {
            fs::create_directory(to, ec);
        } else {
            fs::copy_file(e.host_path, to, fs::copy_options::overwrite_existing, ec);
        }
        if (ec) return fail("cannot copy " + e.host_path.string() + ": " + ec.message());
    }
    return {};
}

// The sample data, checked to fit its floppy (none without a sample directory).
Result<std::vector<TreeEntry>> sample_of(const Options& options) {
    if (!options.sample_dir) return std::vector<TreeEntry>{};
    auto sample = scan_tree(*options.sample_dir, "sample data");
    if (!sample) return sample;
    const Result<std::size_t> used = disk_usage(*sample, "SAMPLE");
    if (!used) return used.failure();
    if (*used > kDiskBytes)
        return fail("the sample data takes " + std::to_string(*used) +
                    " bytes and does not fit one floppy of " + std::to_string(kDiskBytes));
    return sample;
}

// DISK1's SETUP.EXE and MSTADD.EXE as asked for, checked to leave room for HX1.EXE.
Result<std::vector<ExtraFile>> disk1_programs(const Options& options, std::size_t& disk1_extra) {
    std::vector<ExtraFile> programs;
    for (const auto& [left_off, given, name] :
         {std::tuple{options.without_setup, &options.setup, "SETUP"},
          std::tuple{options.without_mstadd, &options.mstadd, "MSTADD"}}) {
        if (left_off) continue;
        auto program = disk1_program(*given, name);
        if (!program) return program.failure();
        programs.push_back(std::move(program).value());
    }
    disk1_extra = 0;
    for (const ExtraFile& f : programs) {
        const Result<std::uintmax_t> size = f.size();
        if (!size) return size.failure();
        disk1_extra += clusters(*size);
    }
    if (disk1_extra > kDiskBytes)
        return fail("SETUP.EXE and MSTADD.EXE alone take " + std::to_string(disk1_extra) +
                    " bytes, more than a floppy holds");
    // Its archive takes a cluster even when no file has room beside them (it then holds none).
    if (disk1_extra + clusters(archive_base_cost()) > kDiskBytes)
        return fail("SETUP.EXE and MSTADD.EXE take " + std::to_string(disk1_extra) +
                    " bytes and leave no room for HX1.EXE on the floppy");
    return programs;
}

// The package as archive members: its directories by name ("A/"), and its files.
struct PackageMembers {
    std::map<std::string, Member> dirs;
    std::vector<Member> files;
};
Result<PackageMembers> package_members(const std::vector<TreeEntry>& package) {
    PackageMembers out;
    for (const TreeEntry& e : package) {
        std::error_code ec;
        const auto mtime = fs::last_write_time(e.host_path, ec);
        if (ec) return fail("cannot read " + e.host_path.string() + ": " + ec.message());
        if (e.directory) {
            out.dirs.emplace(e.dos_path + "/", directory_member(e.dos_path + "/", mtime));
        } else {
            const auto bytes = read_bytes(e.host_path);
            if (!bytes) return bytes.failure();
            out.files.push_back(file_member(e.dos_path, *bytes, mtime));
        }
    }
    return out;
}

}  // namespace

Result<std::uintmax_t> ExtraFile::size() const {
    if (!source) return std::uintmax_t{bytes.size()};
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(*source, ec);
    if (ec) return fail("cannot read " + source->string() + ": " + ec.message());
    return size;
}

Result<std::vector<TreeEntry>> scan_tree(const fs::path& dir, const std::string& what) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return fail("the " + what + " directory is not there: " + dir.string());
    std::vector<TreeEntry> out;
    if (auto r = scan_into(dir, "", what, out); !r) return r.failure();
    return out;
}

Result<std::size_t> disk_usage(const std::vector<TreeEntry>& entries, const std::string& disk) {
    std::map<std::string, std::size_t> entries_in;  // directory -> entries it holds
    std::size_t used = 0, root = 0;
    for (const TreeEntry& e : entries) {
        const auto parents = parents_of(e.dos_path);
        if (parents.empty()) {
            ++root;
        } else {
            ++entries_in[parents.back()];
        }
        if (!e.directory) used += clusters(e.size);
    }
    for (const TreeEntry& e : entries)
        if (e.directory) used += clusters((entries_in[e.dos_path + "/"] + 2) * 32);
    if (root > kRootEntries)
        return fail(disk + " would hold " + std::to_string(root) +
                    " names in its root; a floppy takes " + std::to_string(kRootEntries));
    return used;
}

Result<std::vector<ProgramDisk>> plan_program_disks(const std::vector<TreeEntry>& package,
                                                    std::size_t disk1_extra) {
    Result<PackageMembers> members = package_members(package);
    if (!members) return members.failure();
    const std::map<std::string, Member>& dir_members = members->dirs;
    const std::vector<Member>& files = members->files;
    if (files.size() < kProgramDisks)
        return fail("the package holds " + std::to_string(files.size()) +
                    " files; each of the five program disks needs at least one");

    // Largest first, each onto an archive that has none yet, else onto the least filled disk.
    std::vector<const Member*> order;
    for (const Member& m : files) order.push_back(&m);
    std::stable_sort(order.begin(), order.end(), [](const Member* a, const Member* b) {
        return a->data.size() > b->data.size();
    });
    std::vector<Bin> bins(kProgramDisks);
    bins[0].reserved = disk1_extra;
    for (const Member* m : order) {
        Bin* best = nullptr;
        for (Bin& bin : bins) {
            const std::size_t used = bin.used_with(bin.cost_of(*m, dir_members));
            if (used > kDiskBytes) continue;
            const bool better = !best || (bin.files.empty() != best->files.empty()
                                              ? bin.files.empty()
                                              : bin.used_with(0) < best->used_with(0));
            if (better) best = &bin;
        }
        if (!best)
            return fail(m->name + " (" + std::to_string(m->data.size()) +
                        " bytes packed) does not fit: the package does not fit on five disks");
        best->add(*m, dir_members);
    }
    // Directories that no file needs (empty ones) still travel, in the emptiest archive.
    for (const auto& [name, member] : dir_members) {
        bool carried = false;
        for (const Bin& bin : bins) carried = carried || bin.dirs.count(name);
        if (carried) continue;
        Bin* best = &bins[0];
        for (Bin& bin : bins)
            if (bin.used_with(bin.cost_of(member, dir_members)) <
                best->used_with(best->cost_of(member, dir_members)))
                best = &bin;
        if (best->used_with(best->cost_of(member, dir_members)) > kDiskBytes)
            return fail("directory " + name +
                        " does not fit: the package does not fit on five disks");
        best->add(member, dir_members);
    }

    std::vector<ProgramDisk> disks(kProgramDisks);
    for (int i = 0; i < kProgramDisks; ++i) {
        Bin& bin = bins[i];
        for (const std::string& dir : bin.dirs) disks[i].members.push_back(dir_members.at(dir));
        std::vector<const Member*> sorted = bin.files;
        std::sort(sorted.begin(), sorted.end(),
                  [](const Member* a, const Member* b) { return a->name < b->name; });
        for (const Member* m : sorted) disks[i].members.push_back(*m);
        disks[i].used = bin.used_with(0);
    }
    return disks;
}

Result<void> build_disk_set(const Options& options) {
    const auto package = scan_tree(options.package_dir, "package");
    if (!package) return package.failure();
    if (auto r = check_apart(options.out_dir, options.package_dir, "package"); !r) return r;
    if (options.sample_dir)
        if (auto r = check_apart(options.out_dir, *options.sample_dir, "sample data"); !r) return r;
    const auto sample = sample_of(options);
    if (!sample) return sample.failure();

    std::size_t disk1_extra = 0;
    auto programs = disk1_programs(options, disk1_extra);
    if (!programs) return programs.failure();
    auto disks = plan_program_disks(*package, disk1_extra);
    if (!disks) return disks.failure();
    (*disks)[0].extra_files = std::move(programs).value();

    std::vector<std::vector<uint8_t>> archives;
    for (const ProgramDisk& disk : *disks) archives.push_back(build_archive(disk.members));

    Staging staging(options.out_dir);
    if (auto r = staging.open(); !r) return r;
    auto written =
        options.images
            ? write_images(staging, archives, *disks, *sample, options.image_format)
            : write_directories(staging, archives, *disks, *sample, options.sample_dir.has_value());
    if (!written) return written;
    return staging.commit();
}

}  // namespace mkdisks
