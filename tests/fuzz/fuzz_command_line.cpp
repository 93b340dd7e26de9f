// Fuzz target: the interpreter's line parsing, every parser on the same line as a DOS user
// could type it (and as a batch file could hold it).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    (void)cmd::parse_invocation(line);
    const cmd::RedirectedLine r = cmd::take_redirection(line);
    if (r.output) (void)cmd::is_null_device(r.output->target);
    (void)cmd::split_pipeline(line);
    (void)cmd::drive_switch(line);
    if (auto word = cmd::builtin_word(line)) {
        const cmd::Words w = cmd::split_words(word->args);
        (void)cmd::parse_dir_switches(w.switches);
        (void)cmd::parse_cd(word->args);
        (void)cmd::parse_copy(word->args);
        (void)cmd::parse_set(word->args);
        (void)cmd::parse_if(word->args);
        if (auto loop = cmd::parse_for(word->args))
            for (const auto& item : loop->set) (void)cmd::for_command(*loop, item);
        for (const auto& path : w.words) {
            const cmd::PathParts parts = cmd::split_path(path);
            (void)cmd::join_path(parts.directory, parts.name);
            (void)cmd::names_directory_only(path);
            (void)cmd::dir_pattern(path);
            (void)cmd::tidy_path(path);
            (void)cmd::path_drive(path);
            (void)cmd::dir_name_column(parts.name);
            (void)cmd::apply_name_pattern(parts.name, "SOURCE.DAT");
        }
    }
    (void)cmd::program_word(line);
    (void)cmd::substitute_batch_line(line, {"HX"}, [](std::string_view name) {
        return name == "PATH" ? std::optional<std::string>("Z:\\") : std::nullopt;
    });
    (void)cmd::expand_prompt(line, {"C:\\HX", "13:05:09.12", "Thu 12-24-2026", "MS-DOS 5.00"});
    return 0;
}
