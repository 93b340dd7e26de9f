// getenv over the machine's DOS environment. DOS hands out pointers into the environment
// block; here each name keeps its own copies, and a value that changed gets a new copy, so
// every pointer handed out stays valid for the life of the process.
#include <list>
#include <map>
#include <string>

#include "pc/dos.h"
#include "pc/machine.h"

namespace dos {

const char* getenv(const char* name) {
    static std::map<std::string, std::list<std::string>> cache;
    if (!name) return nullptr;
    auto value = pc::env_get(name);
    if (!value) return nullptr;
    auto& copies = cache[name];
    if (copies.empty() || copies.back() != *value) copies.push_back(*value);
    return copies.back().c_str();
}

}  // namespace dos
