// LABEL, drive Z:'s external command for a disk's volume label: "LABEL [D:][LABEL]" gives the
// disk the label; without one it shows the label and serial and asks for a new one, Enter
// alone offering to delete the label there is. Only a disk with a volume can hold a label (an
// image that may be written): a folder drive or a write-protected disk is said so before
// anything is asked. Drives are letters 'A'..'Z'; pc:: calls take 0 = A.
#include <algorithm>
#include <optional>
#include <string>

#include "handlers.h"
#include "pc/dos.h"
#include "pc/dosfs.h"

namespace cmd {

namespace {

constexpr const char* kInvalidLabel = "Invalid characters in volume label";

// Why the disk in `drive` cannot take a label, for the DOS error the drive gave.
std::string refusal(char drive, int error) {
    if (error == dos::E_INVALID_FUNCTION) return "Cannot LABEL a host folder drive";
    dos::doserrno = error;
    return dos_error_message(drive, true);
}

int write_label(char drive, const std::string& label, Output& out) {
    if (int e = pc::dosfs::set_volume_label(drive - 'A', label)) {
        out.line(refusal(drive, e));
        return 1;
    }
    return 0;
}

// Reads a line typed at the keyboard (at most `limit` characters); nullopt when input ends.
std::optional<std::string> typed_line(int limit) {
    char typed[64] = {};
    if (!dos::gets_line(typed, limit + 1)) return std::nullopt;
    return std::string(typed);
}

// No label given: the disk's label and serial, then the question, until an answer DOS takes.
int ask_for_label(char drive, Output& out) {
    out.line(volume_line(drive));
    if (auto serial = serial_line(drive)) out.line(*serial);
    for (;;) {
        out.text("Volume label (11 characters, ENTER for none)? ");
        auto typed = typed_line(11);
        if (!typed) return 1;
        auto label = pc::dosfs::normalize_label(*typed);
        if (!label) {
            out.line(kInvalidLabel);
            continue;
        }
        if (!label->empty()) return write_label(drive, *label, out);
        if (volume_label(drive).empty()) return 0;
        for (;;) {
            out.text("\nDelete current volume label (Y/N)? ");
            auto answer = typed_line(8);
            if (!answer) return 1;
            std::string word = upper(*answer);
            word.erase(0, word.find_first_not_of(' '));
            if (word.starts_with('Y')) return write_label(drive, "", out);
            if (word.starts_with('N')) return 0;
        }
    }
}

}  // namespace

int run_label(std::string_view tail, Output& out) {
    std::string_view rest = tail;
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
    char drive = current_drive();
    if (rest.size() >= 2 && rest[1] == ':') {
        auto letter = drive_switch(rest.substr(0, 2));
        if (!letter) {
            out.line("Invalid drive specification");
            return 1;
        }
        drive = *letter;
        rest.remove_prefix(2);
    }
    if (auto problem = drive_problem(drive)) {
        out.line(*problem);
        return 1;
    }
    if (int e = pc::dosfs::set_volume_label(drive - 'A', "", true)) {
        out.line(refusal(drive, e));
        return 1;
    }
    const std::size_t first = rest.find_first_not_of(" \t");
    if (first == std::string_view::npos) return ask_for_label(drive, out);
    auto label =
        pc::dosfs::normalize_label(rest.substr(first, rest.find_last_not_of(" \t") + 1 - first));
    if (!label) {
        out.line(kInvalidLabel);
        return 1;
    }
    return write_label(drive, *label, out);
}

}  // namespace cmd
