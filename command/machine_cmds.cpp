// The commands about the machine itself: VOL (the drive's label and serial), MEM (the BIOS
// memory figure) and SWAP (the disk sets of the floppy drives). Drives are letters 'A'..'Z'
// here; pc:: calls take 0 = A.
#include <charconv>
#include <cstdio>
#include <string>

#include "handlers.h"
#include "pc/dos.h"
#include "pc/dosfs.h"
#include "pc/machine.h"
#include "pc/mount.h"

namespace cmd {

namespace {

// What DOS and this interpreter keep resident below the programs they run.
constexpr long kResidentBytes = 65'888;

int fail(Output& out, std::string_view message) {
    out.line(message);
    return 1;
}

std::optional<int> number(std::string_view text) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

void list_disks(Output& out) {
    bool any = false;
    for (int d = 0; d < 2; ++d) {
        const pc::Drive* mounted = pc::mounted(d);
        if (!mounted || mounted->kind != pc::DriveKind::Floppy || mounted->disk_count == 0)
            continue;
        const pc::Drive& drive = *mounted;
        any = true;
        char letter = static_cast<char>('A' + d);
        if (drive.current_disk == 0)
            out.print("Drive %c: (no disk in the drive)\n", letter);
        else
            out.print("Drive %c:\n", letter);
        for (int n = 1; n <= drive.disk_count; ++n)
            out.print(" %c %2d  %s\n", n == drive.current_disk ? '*' : ' ', n,
                      pc::disk_name(d, n).c_str());
    }
    if (!any) out.line("No floppy drive has a disk set");
}

}  // namespace

std::string volume_label(char drive) {
    std::string pattern = std::string(1, drive) + ":\\*.*";
    dos::ffblk block{};
    if (dos::findfirst(pattern.c_str(), &block, dos::FA_LABEL) != 0) return "";
    std::string label;
    do {
        if (block.ff_attrib & dos::FA_LABEL) {
            label = block.ff_name;
            break;
        }
    } while (dos::findnext(&block) == 0);
    dos::findclose(&block);
    // A label is eleven characters; the search gives it as a name with a dot after eight.
    if (label.size() > 8 && label[8] == '.') label.erase(8, 1);
    while (!label.empty() && label.back() == ' ') label.pop_back();
    return label;
}

std::string volume_line(char drive) {
    std::string label = volume_label(drive);
    std::string head = " Volume in drive " + std::string(1, drive);
    return label.empty() ? head + " has no label" : head + " is " + label;
}

std::optional<std::string> serial_line(char drive) {
    auto serial = pc::dosfs::volume_serial(drive - 'A');
    if (!serial) return std::nullopt;
    char line[40];
    std::snprintf(line, sizeof line, " Volume Serial Number is %04X-%04X", *serial >> 16,
                  *serial & 0xffff);
    return line;
}

int cmd_vol(const BuiltinWord& word, Output& out, Session&) {
    Words words = split_words(word.args);
    if (words.words.size() > 1) return fail(out, "Too many parameters - " + words.words[1]);
    char drive = current_drive();
    if (!words.words.empty()) {
        auto letter = drive_switch(words.words[0]);
        if (!letter) return fail(out, "Invalid drive specification");
        drive = *letter;
    }
    if (auto problem = drive_problem(drive)) return fail(out, *problem);
    out.line("");
    out.line(volume_line(drive));
    if (auto serial = serial_line(drive)) out.line(*serial);
    return 0;
}

int cmd_mem(const BuiltinWord&, Output& out, Session&) {
    dos::REGS regs{};
    dos::int86(0x12, &regs, &regs);
    long total = 1024L * regs.x.ax;
    long largest = total > kResidentBytes ? total - kResidentBytes : 0;
    out.print(
        "\n%10ld bytes total conventional memory\n%10ld bytes available to MS-DOS\n"
        "%10ld largest executable program size\n",
        total, total, largest);
    return 0;
}

int cmd_swap(const BuiltinWord& word, Output& out, Session&) {
    Words words = split_words(word.args);
    if (words.words.empty()) {
        list_disks(out);
        return 0;
    }
    if (words.words.size() > 2) return fail(out, "Too many parameters - " + words.words[2]);
    std::string written = upper(words.words[0]);
    if (written.size() == 1) written += ':';
    auto letter = drive_switch(written);
    if (!letter) return fail(out, "Invalid drive specification");
    int d = *letter - 'A';
    const pc::Drive* mounted = pc::mounted(d);
    if (!mounted || mounted->kind != pc::DriveKind::Floppy || mounted->disk_count == 0)
        return fail(out, "Drive " + written + " has no disk set");
    const pc::Drive& drive = *mounted;
    int disk = drive.current_disk % drive.disk_count + 1;
    if (words.words.size() == 2) {
        auto n = number(words.words[1]);
        if (!n || *n < 1 || *n > drive.disk_count)
            return fail(out,
                        "Drive " + written + " has disks 1 to " + std::to_string(drive.disk_count));
        disk = *n;
    }
    pc::insert_disk(d, disk);
    out.print("Drive %s now holds disk %d, %s\n", written.c_str(), disk,
              pc::disk_name(d, disk).c_str());
    return 0;
}

}  // namespace cmd
