// mkdisks: builds the installer's disk set from a package directory and sample data, or an
// empty disk image (host paths on the command line).
#include <cstdio>
#include <ctime>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mkdisks/blank_image.h"
#include "mkdisks/disk_set.h"
#include "mkdisks/sfx_archive.h"
#include "revision.h"

namespace {

constexpr const char* kUsage =
    "usage: mkdisks PACKAGE_DIR OUT_DIR [--sample SAMPLE_DIR] [--setup FILE] [--mstadd FILE]\n"
    "               [--without-setup] [--without-mstadd] [--images [--format raw|imd|td0]]\n"
    "       mkdisks --blank FILE --size SIZE [--label NAME] [--partitioned]\n"
    "Builds DISK1..DISK5 (HXn.EXE; DISK1 also SETUP.EXE and MSTADD.EXE) and SAMPLE in OUT_DIR.\n"
    "SETUP.EXE and MSTADD.EXE are small DOS programs for which the machine runs its own\n"
    "SETUP and MSTADD, unless --setup/--mstadd name files to put there instead.\n"
    "--images: write each disk as a 1.44 MB FAT12 floppy image (DISK1.IMG .. SAMPLE.IMG).\n"
    "--format: the images' format: raw (the default), imd (ImageDisk, DISK1.IMD ..) or td0\n"
    "(TeleDisk, DISK1.TD0 ..).\n"
    "--blank: write an empty FAT image FILE of SIZE: a floppy (360K, 720K, 1.2M, 1.44M, 2.88M)\n"
    "or a hard disk up to 2G (FAT12 below 16M, else FAT16), with an MBR partition table when\n"
    "--partitioned, labelled NAME.\n"
    "-h, --help: this text; -V, --version: the version. See mkdisks(1).\n";

int usage_error(const std::string& why) {
    std::fprintf(stderr, "mkdisks: %s\n%s", why.c_str(), kUsage);
    return 2;
}

int failed(const std::string& why) {
    std::fprintf(stderr, "mkdisks: %s\n", why.c_str());
    return 1;
}

int run(int argc, char** argv) {
    mkdisks::Options options;
    std::vector<std::string> positional;
    bool format_given = false;
    std::optional<std::string> blank, size, label;
    bool partitioned = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--format") {
            const char* v = value();
            if (!v) return usage_error("--format needs a value");
            auto format = mkdisks::image_format_named(v);
            if (!format)
                return usage_error("--format: expected raw, imd or td0, got '" + std::string(v) +
                                   "'");
            options.image_format = *format;
            format_given = true;
        } else if (arg == "--sample" || arg == "--setup" || arg == "--mstadd") {
            const char* v = value();
            if (!v) return usage_error(std::string(arg) + " needs a value");
            if (arg == "--sample") options.sample_dir = v;
            if (arg == "--setup") options.setup = v;
            if (arg == "--mstadd") options.mstadd = v;
        } else if (arg == "--blank" || arg == "--size" || arg == "--label") {
            const char* v = value();
            if (!v) return usage_error(std::string(arg) + " needs a value");
            (arg == "--blank" ? blank : arg == "--size" ? size : label) = v;
        } else if (arg == "--partitioned") {
            partitioned = true;
        } else if (arg == "--without-setup") {
            options.without_setup = true;
        } else if (arg == "--without-mstadd") {
            options.without_mstadd = true;
        } else if (arg == "--images") {
            options.images = true;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "-V" || arg == "--version") {
            std::printf("mkdisks %s%s%s%s\n", PROJECT_VERSION,
                        *PROJECT_REVISION ? " (revision " : "", PROJECT_REVISION,
                        *PROJECT_REVISION ? ")" : "");
            return 0;
        } else if (arg.starts_with("-")) {
            return usage_error("unknown option " + std::string(arg));
        } else {
            positional.emplace_back(arg);
        }
    }
    if (blank) {
        if (!positional.empty()) return usage_error("--blank takes no PACKAGE_DIR or OUT_DIR");
        if (!size) return usage_error("--blank needs --size");
        const auto when = mkdisks::source_date_epoch().value_or(std::time(nullptr));
        const auto bytes = mkdisks::parse_size(*size);
        if (!bytes) return failed(bytes.why());
        const auto written = mkdisks::write_blank_image(
            *blank, *bytes, label.value_or(""), partitioned, static_cast<std::int64_t>(when));
        return written ? 0 : failed(written.why());
    }
    if (size || label || partitioned)
        return usage_error("--size, --label and --partitioned go with --blank");
    if (positional.size() != 2) return usage_error("PACKAGE_DIR and OUT_DIR are needed");
    if (format_given && !options.images) return usage_error("--format needs --images");
    options.package_dir = positional[0];
    options.out_dir = positional[1];
    const auto built = mkdisks::build_disk_set(options);
    return built ? 0 : failed(built.why());
}

}  // namespace

// Failures come back as results; what still throws (memory running out, the library's own
// errors) ends with the same one-line message and status, never an abort.
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        return failed(e.what());
    }
}
