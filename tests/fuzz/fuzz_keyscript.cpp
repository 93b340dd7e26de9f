// Fuzz target: the key-script parser, and the script text of every key it gives back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "keyscript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    dosrun::ScriptError error;
    if (auto items = dosrun::parse_script(text, error)) {
        for (const auto& item : *items) {
            if (item.kind != dosrun::ScriptItem::Kind::Key) continue;
            // A key written back as script text reads as the same key.
            const std::string again = dosrun::script_item_text(item);
            dosrun::ScriptError error2;
            auto reread = dosrun::parse_script(again, error2);
            if (!reread || reread->size() != 1 || (*reread)[0].codes != item.codes)
                __builtin_trap();
        }
    }
    return 0;
}
