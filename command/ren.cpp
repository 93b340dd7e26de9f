// REN/RENAME: renames the files a name (with * and ?) matches in their own directory, each new
// name made from the pattern as COPY makes destination names. DOS paths.
#include <string>
#include <vector>

#include "handlers.h"
#include "pc/dos.h"

namespace cmd {

namespace {

int fail(Output& out, std::string_view message) {
    out.line(message);
    return 1;
}

}  // namespace

int cmd_ren(const BuiltinWord& word, Output& out, Session&) {
    Words words = split_words(word.args);
    if (!words.switches.empty()) return fail(out, "Invalid switch - /" + words.switches[0]);
    if (words.words.size() < 2) return fail(out, "Required parameter missing");
    if (words.words.size() > 2) return fail(out, "Too many parameters - " + words.words[2]);
    const std::string& from = words.words[0];
    const std::string& to = words.words[1];
    // The new name stays in the file's directory: it names neither a drive nor a path.
    if (to.find_first_of("\\/:") != std::string::npos) return fail(out, "Invalid parameter");
    char drive = path_drive(from).value_or(current_drive());
    if (auto problem = drive_problem(drive, true)) return fail(out, *problem);

    std::string directory = split_path(from).directory;
    std::vector<std::string> names;
    dos::ffblk block{};
    if (dos::findfirst(from.c_str(), &block, 0) == 0) {
        do {
            if (!(block.ff_attrib & (dos::FA_DIREC | dos::FA_LABEL)))
                names.emplace_back(block.ff_name);
        } while (dos::findnext(&block) == 0);
    }
    if (names.empty()) return fail(out, "Duplicate file name or file not found");
    int status = 0;
    for (const auto& name : names) {
        std::string target = upper(apply_name_pattern(to, name));
        if (target == name) continue;
        std::string old_path = join_path(directory, name), new_path = join_path(directory, target);
        if (dos::access(new_path.c_str(), 0) == 0 ||
            dos::rename(old_path.c_str(), new_path.c_str()) != 0) {
            if (dos::doserrno == dos::E_WRITE_PROTECTED || dos::doserrno == dos::E_NOT_READY)
                return fail(out, dos_error_message(drive, true));
            status = 1;
        }
    }
    if (status) out.line("Duplicate file name or file not found");
    return status;
}

}  // namespace cmd
