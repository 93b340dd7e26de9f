// Fuzz target: the key-script parser, and the script text of every key and check it gives
// back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "keyscript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    dosrun::ScriptError error;
    if (auto items = dosrun::parse_script(text, error)) {
        for (const auto& item : *items) {
            if (item.kind == dosrun::ScriptItem::Kind::Expect ||
                item.kind == dosrun::ScriptItem::Kind::ExpectNot) {
                // A check written back (as --record writes one) reads as the same check.
                dosrun::ScriptError error2;
                auto reread = dosrun::parse_script(dosrun::script_item_text(item), error2);
                if (!reread || reread->size() != 1 || (*reread)[0].kind != item.kind ||
                    (*reread)[0].row != item.row || (*reread)[0].name != item.name ||
                    (*reread)[0].screen_codes != item.screen_codes)
                    __builtin_trap();
                continue;
            }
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
