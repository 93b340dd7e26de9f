// TZ named for this process only: children are handed the environment without it, and name
// the zone themselves if they are the machine's.
#include "pc/local_zone.h"

#include <cstdlib>
#include <cstring>

namespace pc {

namespace {

// The C library's zone file when TZ is unset; a leading ':' says a file follows.
constexpr const char* kNamed = ":/etc/localtime";

bool g_named = false;

}  // namespace

void name_local_zone() {
    if (std::getenv("TZ") || ::setenv("TZ", kNamed, 0) != 0) return;
    g_named = true;
}

void drop_named_zone(std::vector<std::string>& env) {
    if (!g_named) return;
    const std::string ours = std::string("TZ=") + kNamed;
    std::erase(env, ours);
}

}  // namespace pc
